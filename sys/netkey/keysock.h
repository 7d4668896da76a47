/*
 * PF_KEY sockets: the per-socket control block, the delivery of messages to one, all or
 * the registered sockets, and the statistics.
 */
#ifndef _NETKEY_KEYSOCK_H_
#define _NETKEY_KEYSOCK_H_

#include "kern/types.h"
#include "net/raw_cb.h"

/* Declares the state that the PF_KEY socket code keeps and the entry points into it. Each attached
   socket has a key_sockcb, reached from the socket with sotokeycb and from the raw-socket list by
   a cast, while the counters in pfkeystat cover all sockets together. */
KERNEL_BEGIN

struct mbuf;
struct proc;
struct socket;
struct domain;
struct protosw;

/* The sent counters are about messages written by processes, the delivered ones about messages to
   sockets; delivered_msgs rises once per key_sendup_mbuf call, however many copies are made. */
struct pfkeystat {
	uint64_t	sent_msgs;
	uint64_t	sent_bytes;
	uint64_t	sent_by_type[256];
	uint64_t	bad_length;
	uint64_t	bad_version;
	uint64_t	bad_type;
	uint64_t	too_short;
	uint64_t	no_memory_in;
	uint64_t	dup_ext;
	uint64_t	bad_ext_type;
	uint64_t	bad_satype;
	uint64_t	bad_address;
	uint64_t	delivered_msgs;
	uint64_t	delivered_bytes;
	uint64_t	delivered_by_type[256];
	uint64_t	delivered_by_target[3];
	uint64_t	no_memory_out;
	uint64_t	attach_failures;
};

struct key_sockcb {
	/* Has to stay first: key_sendup_mbuf casts entries of the rawcb list to key_sockcb. */
	struct raw_control_block kp_raw;
	int		kp_promisc;
	int		kp_registered;
	/* What so_recvfn held before attach; key_receive_hook calls it to do the actual read. */
	int		(*kp_receive)(struct socket *, struct mbuf **, struct uio *, struct mbuf **,
			    struct mbuf **, int *);
	struct mbuf	*kp_queue;	/* backlog, linked through m_nextpkt */
};

/* Sockets whose protocol number is 29 (none), and all attached PF_KEY sockets. */
struct key_cb {
	int		key_count;
	int		any_count;
};

extern struct pfkeystat pfkeystat;
extern struct key_cb key_cb;
extern struct domain keydomain;
extern const struct protosw keysw[];
extern const struct sockaddr key_src;
extern const struct sockaddr key_dst;

int key_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct proc *p);
int key_output(struct mbuf *m, ...);
int key_sendup_mbuf(struct socket *so, struct mbuf *m, int target);
int key_deliver(struct key_sockcb *kp, struct mbuf *m, int promisc, int canwait);
int key_receive_hook(struct socket *so, struct mbuf **paddr, struct uio *uio, struct mbuf **mp0,
    struct mbuf **controlp, int *flagsp);

inline struct key_sockcb *
sotokeycb(struct socket *so)
{
	return static_cast<struct key_sockcb *>(so->so_ctlblock);
}

KERNEL_END

#endif
