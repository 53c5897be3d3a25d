// Socket options the programs set.
#include "csupport/socket_option.h"

#include <sys/socket.h>

extern "C" {

int socket_set_keepalive(int socket)
{
    const int on = 1;
    return ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
}

} // extern "C"
