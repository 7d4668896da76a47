/*
 * Raw sockets: the generic message sockets of the route and key-management families. A
 * protocol hands each message to raw_input, which gives a copy to every socket whose
 * protocol pair and addresses match.
 */
#ifndef _NET_RAW_CB_H_
#define _NET_RAW_CB_H_

#include "kern/types.h"
#include "kern/socket.h"

KERNEL_BEGIN

struct mbuf;
struct proc;

/* The protocol pair of a socket and of each message; family 0 hides a block. */
struct sockproto {
	uint16_t	sp_family;
	uint16_t	sp_protocol;
};

struct raw_control_block {
	struct raw_control_block *rcb_next;
	struct raw_control_block **rcb_prevp;
	struct socket	*rcb_socket;
	struct sockaddr	*rcb_faddr;	/* foreign address, or null */
	struct sockaddr	*rcb_laddr;	/* local address, or null */
	struct sockproto rcb_proto;
};

static inline struct raw_control_block *
sotorawcb(struct socket *so)
{
	return static_cast<struct raw_control_block *>(so->so_ctlblock);
}

/* Every raw control block, newest first. */
extern struct raw_control_block *rawcb;

constexpr u_long raw_sendspace = 8192;
constexpr u_long raw_recvspace = 8192;

int raw_attach(struct socket *so, int proto);
void raw_detach(struct raw_control_block *rp);
void raw_disconnect(struct raw_control_block *rp);
void raw_setsockaddr(struct raw_control_block *rp, struct mbuf *nam);
void raw_setpeeraddr(struct raw_control_block *rp, struct mbuf *nam);

KERNEL_END

#endif
