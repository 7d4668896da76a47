/*
 * What the IPv6 wire programs of the tests/net harness share (ip6cfg, ndp6): the
 * records of family 24 as this ABI lays them out, an IPv6 datagram socket for the
 * address requests, an address's flags, and integer sysctl nodes. The host side of the
 * addresses here is tests/net/pystack6.py.
 */
#ifndef NET6_H
#define NET6_H

#include "netlib.h"

#define AF_INET6 24
#define SOCK_DGRAM 2
#define SOCK_RAW 3
#define EPROTONOSUPPORT 43
#define EOPNOTSUPP 45
#define EAFNOSUPPORT 47
#define EADDRNOTAVAIL 49

/* Address flags (SIOCGIFAFLAG_IN6). */
#define NET6_TENTATIVE 0x02
#define NET6_DUPLICATED 0x04
#define NET6_NOTREADY (NET6_TENTATIVE | NET6_DUPLICATED)

#define SIOCAIFADDR_IN6 0x8078691aUL
#define SIOCGIFAFLAG_IN6 0xc1206949UL

struct sockaddr_in6x {
	u8 len, family;
	unsigned short port;
	u32 flowinfo;
	u8 addr[16];
	u32 scope_id;
};

/* in6_ifreq: the name, then 272 bytes of value. */
struct in6_ifreqx {
	char name[16];
	union {
		struct sockaddr_in6x addr;
		int flags6;
		u8 pad[272];
	} u;
};

struct in6_lifetimex {
	u32 expire, preferred;	/* seconds; 0: never */
	u32 vltime, pltime;	/* 0xffffffff: infinite */
};

struct in6_aliasreqx {
	char name[16];
	struct sockaddr_in6x addr, dstaddr, prefixmask;
	int flags;
	struct in6_lifetimex lifetime;
};

/* tlp0's link-local address (its EUI-64 from 00:50:64:00:00:01). */
extern const u8 net6_board_ll[16];

/* An IPv6 datagram socket (made once); skips the program without family 24. */
int net6_sock(void);
/* The flags of tlp0's address a, or -1 (errno set). */
int net6_addr_flags(const u8 *a);
/* Polls a's flags every 100 ms for up to ms: the last flags read (or -1). */
int net6_wait_ready(const u8 *a, int ms);
/* Sets an integer sysctl node: 0 or -1. */
int net6_sysctl_set(const int *mib, unsigned int len, int value);
/* a in the usual text form (at most 40 bytes with the NUL). */
void net6_text(const u8 *a, char *buf);

/* Reads the capture descriptor bpf until the peer's control frame holding text. */
void net6_wait_peer(int bpf, const char *text);
/* Fills a 28-byte IPv6 socket address. */
void net6_sin6(struct sockaddr_in6x *sa, const u8 *a, u32 scope);

#endif
