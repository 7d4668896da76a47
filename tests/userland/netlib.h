/*
 * What the wire programs of the tests/net harness share: tlp0 brought up and its media
 * read, capture descriptors bound to it, the control frames the host peer answers, and
 * the case's files read whole. The host side of every constant here is
 * tests/net/pystack.py.
 */
#ifndef NETLIB_H
#define NETLIB_H

#include "u.h"

#define NET_IF "tlp0"

/* Interface requests (on a local datagram socket; a raw IPv4 one for addresses). */
#define SIOCSIFFLAGS 0x80206910UL
#define IFIOC_GET_FLAGS 0xc0206911UL
#define SIOCGIFMEDIA 0xc0286936UL
#define IFIOC_GET_DATA 0xc0906980UL
#define IFFL_UP 0x1
#define IFFL_RUNNING 0x40

/* Media words: Ethernet 100baseTX full duplex; the status bits. */
#define NET_IFM_ETHER 0x20
#define NET_IFM_100_TX 6
#define NET_IFM_FDX 0x100000
#define NET_IFM_AVALID 0x1
#define NET_IFM_ACTIVE 0x2

/* The capture device's requests. */
#define BPFIOC_SET_BUFLEN 0xc0044266UL
#define BPFIOC_SET_FILTER 0x80084267UL
#define BPFIOC_PROMISC 0x20004269UL
#define BPFIOC_SET_IF 0x8020426cUL
#define BPFIOC_GET_STATS 0x4080426fUL
#define BPFIOC_IMMEDIATE 0x80044270UL
#define BPFIOC_SET_HDRCMPLT 0x80044275UL
#define BPFIOC_SET_SEESENT 0x80044279UL
#define NET_BPF_BUFLEN 32768

/* The host peer's station address; control frames carry this type and a text. */
#define NET_CTL_TYPE 0x88b5
extern const u8 net_peer_mac[6];

struct net_insn { unsigned short op; unsigned char jt, jf; unsigned int k; };
struct net_program { unsigned int len; struct net_insn *insns; };

/* One record of a capture read: the 18-byte header, then the data. */
struct net_rec {
	int sec, usec;
	unsigned int caplen, datalen;
	unsigned short hdrlen;
};

/* The interface's counters as IFIOC_GET_DATA reads them. */
struct net_ifdata {
	char name[16];
	u8 type, addrlen, hdrlen, pad;
	int link_state;
	unsigned long long mtu, metric, baudrate;
	unsigned long long in_packets, in_errors, out_packets, out_errors, collisions;
	unsigned long long in_bytes, out_bytes, in_mcasts, out_mcasts, in_drops, no_proto;
	int change_sec, change_usec;
};

int socket(int, int, int);

/* An IPv4 socket address. */
struct sockaddr_in4 {
	u8 len, family;
	unsigned short port;
	u8 addr[4];
	u8 zero[8];
};
ssize_t sendto(int, const void *, size_t, int, const void *, unsigned int);
ssize_t recvfrom(int, void *, size_t, int, void *, unsigned int *);

/* A request record: the name, then 16 bytes of value. */
struct net_ifreq {
	char name[16];
	union {
		u8 bytes[16];
		short flags;
		int value;
	} u;
};
void net_ifreq_named(struct net_ifreq *r, const char *name);

/* A local datagram socket for interface requests (made once). */
int net_ifsock(void);
/* tlp0 up; skips the program when the interface is missing. */
void net_up(void);
/* SIOCGIFMEDIA: 0 with the active word and status, or -1. */
int net_media(int *active, int *status);
/* Polls the media status up to ms milliseconds; skips the program without a link. */
void net_need_link(int ms);
int net_ifdata(struct net_ifdata *d);
int net_ifdata_named(const char *name, struct net_ifdata *d);
/* The Internet checksum of n bytes. */
unsigned int net_cksum(const u8 *p, int n);
/*
 * Routing-socket requests: one of type with its addresses (sas, packed), and the answer
 * to it (this process's, this sequence number) read into net_rtmsg: its length or -1.
 */
#define NET_RTM_HDRLEN 76
#define NET_RTM_OFF_ADDRS 12
#define NET_RTM_OFF_ERRNO 24
#define NET_RTM_OFF_EXPIRE 48
extern u8 net_rtmsg[1024];
int net_route(int r, int type, int flags, int addrs, const u8 *sas, int saslen);
/* Slot's address in the answer of n bytes in net_rtmsg, or NULL. */
const u8 *net_route_addr(int n, int slot);
u32 net_get32(const u8 *p);
/* A capture descriptor bound to tlp0, immediate, not seeing what this host sends. */
int net_bpf(void);
/* The same on another interface. */
int net_bpf_named(const char *ifname);
int net_bpf_program(int fd, struct net_insn *insns, unsigned int len);
/* Sends a control frame of len bytes (at least the text's) holding text to the peer. */
int net_control(int bpf, const char *text, int len);
/*
 * Sends "held" (len bytes) and prints "WHO: held", then reads the capture descriptor
 * until the peer's "done" (the host's part of a case runs meanwhile).
 */
void net_hold(int bpf, const char *who, int len);
/* Is the frame a control frame of the peer holding text? */
int net_is_control(const u8 *f, unsigned int len, const char *text);
/* Reads a whole file into buf: its length, or -1. */
int net_read_file(const char *path, u8 *buf, int max);
/* Sleeps ms milliseconds. */
void net_sleep_ms(int ms);
/*
 * The TCP programs' streams (tests/net/tcp_peer.py's pattern): byte i of the stream with
 * this seed, not periodic in any power of two a segment could be.
 */
static inline u8
net_pattern(u32 i, u32 seed)
{
	return (u8)(i * 131 + (i >> 11) * 7 + (i >> 19) + seed);
}
/* n bytes of the pattern in 8 KiB writes: the count written (a failed write printed). */
u32 net_send_pattern(const char *who, int s, u32 n, u32 seed);
/* Reads to the end of file: the count, -1 after the first byte off the pattern. */
long long net_read_pattern(const char *who, int s, u32 seed);
/* A sysctl node's number among the children of the node mib names: -1 when missing. */
int net_sysctl_node(const int *mib, unsigned int len, const char *name);
/* The little-endian 16-bit word at p (the case files' lengths). */
unsigned int net_le16(const u8 *p);

#endif
