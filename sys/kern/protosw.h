/*
 * The protocol switch: one constant row per protocol of a family. The socket layer finds
 * a row at socket creation and afterwards calls only through it.
 */
#ifndef _KERN_PROTOSW_H_
#define _KERN_PROTOSW_H_

#include "kern/types.h"

KERNEL_BEGIN

struct domain;
struct mbuf;
struct proc;
struct sockaddr;
struct socket;

struct protosw {
	int32_t		pr_type;	/* socket type; 0: never found by type */
	struct domain	*pr_domain;
	int16_t		pr_protocol;
	uint16_t	pr_flags;
	void		(*pr_input)(struct mbuf *, ...);
	int		(*pr_output)(struct mbuf *, ...);
	void		*(*pr_ctlinput)(int, struct sockaddr *, void *);
	int		(*pr_ctloutput)(int, struct socket *, int, int, struct mbuf **);
	int		(*pr_usrreq)(struct socket *, int, struct mbuf *, struct mbuf *,
			    struct mbuf *, struct proc *);
	void		(*pr_init)(void);
	void		(*pr_fasttimo)(void);	/* every fifth of a second */
	void		(*pr_slowtimo)(void);	/* every half second */
	void		(*pr_drain)(void);	/* when mbufs run short */
};

/* pr_flags */
#define PRF_ATOMIC	0x0001	/* each send is one record */
#define PRF_ADDR	0x0002	/* records begin with the sender's address */
#define PRF_CONNREQUIRED 0x0004
#define PRF_WANTRCVD	0x0008	/* wants REQ_RCVD after the reader took data */
#define PRF_RIGHTS	0x0010	/* messages may carry descriptors */
#define PRF_LISTEN	0x0020
#define PRF_LASTHDR	0x0040	/* inbound policy is checked before this row */
#define PRF_ABRTACPT	0x0080	/* accepting a dropped connection fails */
#define PRF_PURGEIF	0x0100	/* told when an interface detaches */

/* User requests (codes 18 to 21 are not used). */
#define REQ_ATTACH	0
#define REQ_DETACH	1
#define REQ_BIND	2
#define REQ_LISTEN	3
#define REQ_CONNECT	4
#define REQ_ACCEPT	5
#define REQ_DISCONNECT	6
#define REQ_SHUTDOWN	7
#define REQ_RCVD	8
#define REQ_SEND	9
#define REQ_ABORT	10
#define REQ_CONTROL	11
#define REQ_SENSE	12
#define REQ_RCVOOB	13
#define REQ_SENDOOB	14
#define REQ_SOCKADDR	15
#define REQ_PEERADDR	16
#define REQ_CONNECT2	17
#define REQ_PURGEIF	22

/* Control requests of pr_ctlinput (codes 3 and 12 are not sent). */
#define PRC_IFDOWN		0
#define PRC_ROUTEDEAD		1
#define PRC_IFUP		2
#define PRC_QUENCH		4
#define PRC_MSGSIZE		5
#define PRC_HOSTDEAD		6
#define PRC_HOSTUNREACH		7
#define PRC_UNREACH_NET		8
#define PRC_UNREACH_HOST	9
#define PRC_UNREACH_PROTOCOL	10
#define PRC_UNREACH_PORT	11
#define PRC_UNREACH_SRCFAIL	13
#define PRC_REDIRECT_NET	14
#define PRC_REDIRECT_HOST	15
#define PRC_REDIRECT_TOSNET	16
#define PRC_REDIRECT_TOSHOST	17
#define PRC_TIMXCEED_INTRANS	18
#define PRC_TIMXCEED_REASS	19
#define PRC_PARAMPROB		20
#define PRC_NCMDS		21

/* pr_ctloutput operations */
#define PRCO_GETOPT	0
#define PRCO_SETOPT	1

KERNEL_END

#endif
