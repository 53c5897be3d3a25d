#include "tracescope/remote_mode.h"

namespace tracescope {

namespace {
int g_remotePortBase = -1;
}

int parseRemoteClient(const QStringList &arguments)
{
    const int at = arguments.indexOf(QStringLiteral("-remoteclient"));
    if (at < 0 || at + 1 >= arguments.size())
        return -1;
    bool ok = false;
    const int base = arguments.at(at + 1).toInt(&ok, 10);
    // A negative number would read as "not remote"; the frontend never
    // passes one, so it counts as not a port base.
    return ok && base >= 0 ? base : 0;
}

void setRemotePortBase(int portBase) { g_remotePortBase = portBase; }

int remotePortBase() { return g_remotePortBase; }

bool isRemoteClient() { return g_remotePortBase >= 0; }

} // namespace tracescope
