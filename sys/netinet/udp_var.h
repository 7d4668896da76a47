/*
 * UDP over IPv4: the statistics, the table of every UDP socket, the tunables and the
 * entry points of the protocol switch row.
 */
#ifndef _NETINET_UDP_VAR_H_
#define _NETINET_UDP_VAR_H_

#include "kern/types.h"
#include "netinet/in.h"

KERNEL_BEGIN

struct inpcb;
struct mbuf;
struct pcb_table;
struct proc;
struct sockaddr;
struct sockaddr_in;
struct socket;
struct udphdr;

struct udpstat {
	uint64_t	in_datagrams;
	uint64_t	in_header_drops;	/* header not to be had */
	uint64_t	in_bad_checksum;
	uint64_t	in_bad_length;
	uint64_t	in_no_port;		/* answered with port unreachable */
	uint64_t	in_no_port_bcast;	/* broadcast or multicast nobody took */
	uint64_t	in_full_socket;
	uint64_t	in_hash_misses;		/* connect look-up missed, bind tried */
	uint64_t	out_datagrams;
};
static_assert(sizeof(struct udpstat) == 72, "udpstat is 9 counters");

/* inp_flags of ESP-in-UDP sockets; one at most. */
#define INP_ESP_IN_UDP		0x100
#define INP_ESP_IN_UDP_NON_IKE	0x200

/* The tag that hands the encapsulating ports to ESP input: source, then destination. */
#define PACKET_TAG_IPSEC_NAT_T_PORTS	25

#define UDBHASHSIZE	128
#define UDP_SENDSPACE	9216
#define UDP_RECVSPACE	(40 * (1024 + 16))

/* The sysctl numbers below net.inet.udp. */
#define UDPCTL_CHECKSUM		1
#define UDPCTL_SENDSPACE	2
#define UDPCTL_RECVSPACE	3
#define UDPCTL_LOOPBACKCKSUM	4

extern struct pcb_table udbtable;
extern struct udpstat udpstat;
extern int udpcksum, udp_sendspace, udp_recvspace;

void udp_init(void);
/* udp_input(m, iphlen, proto): consumes m. */
void udp_input(struct mbuf *m, ...);
int udp_input_checksum(int af, struct mbuf *m, const struct udphdr *uh, int off, int len);
int udp_output(struct mbuf *m, struct inpcb *inp);
int udp_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct proc *p);
int udp_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp);
void *udp_ctlinput(int cmd, struct sockaddr *sa, void *v);
void udp_sysctl_setup(void);
/*
 * Sockets that get the datagram *mp (IP header in front); the chain may be replaced, or
 * gone (null) when an ESP-in-UDP pull-up failed.
 */
int udp4_lookup_deliver(const struct sockaddr_in *src, const struct sockaddr_in *dst,
    struct mbuf **mp, int iphlen);
void udp4_deliver(struct mbuf *m, int off, const struct sockaddr_in *src, struct socket *so);
/* 1: handled, not to be delivered; 0: plain UDP. off is the payload's offset. */
int udp4_espinudp(struct mbuf **mp, int off, const struct sockaddr_in *src, struct socket *so);
/* IPv6 sockets that take IPv4 through mapped addresses (28-byte socket addresses). */
int udp6_lookup_deliver(int af, const struct sockaddr *src, const struct sockaddr *dst,
    struct mbuf *m, int off);

KERNEL_END

#endif
