#include "zqsuite_fe/port_base.h"

#include "shared/port_plan.h"

#include <QDebug>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

bool probePort(int port, PortProbe *probe)
{
    probe->port = port;
    probe->socket = -1;
    // Anything else would wrap onto some other port (or onto 0: any port).
    if (port < 1 || port > 65535)
        return false;
    const protoent *tcp = getprotobyname("tcp");
    probe->socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, tcp ? tcp->p_proto : 0);
    if (probe->socket < 0)
        return false;
    // A port in TIME_WAIT from an earlier run is free for a listener.
    const int on = 1;
    setsockopt(probe->socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    // Where the server listens; a probe on every address would also find
    // ports in use on other addresses, and open them to the network.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(quint16(port));
    return ::bind(probe->socket, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0
        && ::listen(probe->socket, 5) == 0;
}

void closeProbe(PortProbe *probe)
{
    if (probe->socket >= 0)
        ::close(probe->socket);
    probe->socket = -1;
}

bool portIsFree(int port)
{
    PortProbe probe;
    const bool ok = probePort(port, &probe);
    closeProbe(&probe);
    return ok;
}

int findFreePortBase(int first, int last, int step)
{
    if (step <= 0)
        return -1;
    for (int base = first; base < last; base += step) {
        bool ok = true;
        for (int offset : zq::ports::ProbeOffsets) {
            if (!portIsFree(base + offset))
                ok = false;
        }
        if (ok)
            return base;
    }
    return -1;
}

int choosePortBase(const QVariant &setting)
{
    bool isNumber = false;
    const int value = setting.isValid() ? setting.toInt(&isNumber) : -1;
    if (isNumber && value != -1) {
        if (value >= 1 && value <= zq::ports::MaxPortBase)
            return value;
        qDebug().noquote() << "portbase setting out of range, searching:" << setting.toString();
    }
    return findFreePortBase(zq::ports::SearchFirstBase, zq::ports::SearchEndBase, zq::ports::SearchStep);
}
