/*
** Socket options that the programs set. Exports the prefix socket_.
*/
#ifndef CSUPPORT_SOCKET_OPTION_H
#define CSUPPORT_SOCKET_OPTION_H

#ifdef __cplusplus
extern "C" {
#endif

/* Turns on TCP keep-alive probes for the socket; 1 on success. */
int socket_set_keepalive(int socket);

#ifdef __cplusplus
}
#endif

#endif
