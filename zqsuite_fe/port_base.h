// Choosing the port base of the local zqsock server: every port of the
// plan (shared/port_plan.h) must be free.
#pragma once

#include <QVariant>

// One bind-and-listen probe; the caller closes the socket (closeProbe).
struct PortProbe
{
    int port = 0;
    int socket = -1; // -1 when no socket could be made
};

// True when a TCP socket could be bound to the loopback address 127.0.0.1 at
// port and listen (backlog 5). probe receives the socket either way.
bool probePort(int port, PortProbe *probe);
void closeProbe(PortProbe *probe);
// One probe, closed again: true when port could be bound and listened on.
bool portIsFree(int port);

// The first base in first, first + step, ... (below last) whose four ports
// are free, or -1. All four ports of a base are probed even after a failure.
int findFreePortBase(int first, int last, int step);

// The "portbase" setting: a value in 1..65454 is used unprobed (the highest
// port, the line port, must exist); -1, a missing or any other value means
// the plan's search (30000 to 50000 by 1000). Returns -1 when no base is free.
int choosePortBase(const QVariant &setting);
