/*
 * IPv6 sockets for the network fuzz targets: the socket layer's outside ends, the IPv4
 * half that mapped addresses reach (ip_output checks and frees), UDP and raw IPv6
 * sockets made through their rows, and the checks of what their buffers hold.
 */
#ifndef _TESTS_FUZZ_SOCK6_FUZZ_WORLD_H_
#define _TESTS_FUZZ_SOCK6_FUZZ_WORLD_H_

#include <cstddef>
#include <cstdint>

namespace vx {
struct in6_ifaddr;
struct mbuf;
struct socket;
}

namespace sock6fz {

/* Once: the tables; src is the address every interface offers as a source. */
void start(vx::in6_ifaddr *src);
/* A socket of the IPv6 row of that type and protocol, attached as the super-user. */
vx::socket *make(int type, int proto);
void close(vx::socket *so);
/* Checks every record of the receive buffer (a 28-byte IPv6 name, whole control
 * messages, data) and empties it. */
void drain(vx::socket *so);
/* IPv4 datagrams handed to ip_output so far. */
long ipv4_out();
/* Control blocks allocated now. */
long pcbs();

} // namespace sock6fz

#endif
