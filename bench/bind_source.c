/* Preloaded into a load generator that cannot choose its source address (wrk): every IPv4 TCP
 * socket it connects is first bound to the address in LUMBREL_BIND_SOURCE, so that several
 * generators stand for several clients of a server that limits connections per address. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

int connect(int fd, const struct sockaddr *addr, socklen_t len)
{
    static int (*real_connect)(int, const struct sockaddr *, socklen_t);
    if (!real_connect)
        real_connect = (int (*)(int, const struct sockaddr *, socklen_t))dlsym(RTLD_NEXT, "connect");
    const char *source = getenv("LUMBREL_BIND_SOURCE");
    if (source && addr && addr->sa_family == AF_INET) {
        struct sockaddr_in from = {0};
        from.sin_family = AF_INET;
        if (inet_pton(AF_INET, source, &from.sin_addr) == 1)
            bind(fd, (const struct sockaddr *)&from, sizeof from);
    }
    return real_connect(fd, addr, len);
}
