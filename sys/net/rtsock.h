/*
 * Routing-socket messages: a common head, then a fixed record by type, then the socket
 * addresses of the address bit set in slot order, each rounded up to 4 bytes.
 */
#ifndef _NET_RTSOCK_H_
#define _NET_RTSOCK_H_

#include "kern/types.h"
#include "net/if.h"
#include "net/route.h"

KERNEL_BEGIN

#define RTSOCK_VERSION	3

struct rtsock_header {
	uint16_t	rsh_msglen;	/* the whole message, addresses included */
	uint8_t		rsh_version;
	uint8_t		rsh_type;
};

struct rtsock_route_msg {
	struct rtsock_header rtm_hdr;
	uint16_t	rtm_index;
	uint16_t	rtm_pad;
	uint32_t	rtm_flags;
	int32_t		rtm_addrs;
	int32_t		rtm_pid;
	int32_t		rtm_seq;
	int32_t		rtm_errno;
	uint32_t	rtm_use;
	uint32_t	rtm_inits;	/* metric bits to set */
	struct route_metrics rtm_rmx;
};
static_assert(sizeof(struct rtsock_route_msg) == 76, "route message is 76 bytes");

struct rtsock_addr_msg {
	struct rtsock_header ifam_hdr;
	int32_t		ifam_addrs;
	int32_t		ifam_flags;
	uint16_t	ifam_index;
	uint16_t	ifam_pad;
	int32_t		ifam_metric;
};
static_assert(sizeof(struct rtsock_addr_msg) == 20, "address message is 20 bytes");

struct rtsock_ifinfo_msg {
	struct rtsock_header ifm_hdr;
	int32_t		ifm_addrs;
	int32_t		ifm_flags;
	uint16_t	ifm_index;
	uint16_t	ifm_pad;
	struct if_stats	ifm_data;
};
static_assert(sizeof(struct rtsock_ifinfo_msg) == 144, "interface message is 144 bytes");

struct rtsock_old_ifinfo_msg {
	struct rtsock_header ifm_hdr;
	int32_t		ifm_addrs;
	int32_t		ifm_flags;
	uint16_t	ifm_index;
	uint16_t	ifm_pad;
	uint8_t		ifm_type;
	uint8_t		ifm_addrlen;
	uint8_t		ifm_hdrlen;
	uint8_t		ifm_pad2;
	uint32_t	ifm_values[14];	/* mtu first, each reduced to 32 bits */
	uint32_t	ifm_last_sec;
	uint32_t	ifm_last_usec;
};
static_assert(sizeof(struct rtsock_old_ifinfo_msg) == 84, "old interface message is 84 bytes");

struct rtsock_announce_msg {
	struct rtsock_header ifan_hdr;
	uint16_t	ifan_index;
	char		ifan_name[16];
	uint16_t	ifan_what;	/* 0 arrival, 1 departure */
};
static_assert(sizeof(struct rtsock_announce_msg) == 24, "announcement is 24 bytes");

/* Listeners of families 2, 24, 23, 6 and 7, and every routing socket. */
struct route_cb {
	int	ip_count;
	int	ip6_count;
	int	f23_count;
	int	f6_count;
	int	f7_count;
	int	any_count;
};
extern struct route_cb route_cb;

struct domain;
extern struct domain routedomain;	/* family 17, "route" */

struct mbuf;
struct socket;
struct proc;

int route_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct proc *p);
int route_output(struct mbuf *m, ...);
int rt_parse_addrs(int type, const char *cp, const char *end, struct route_request_info *info);
void rt_setmetrics(uint32_t which, const struct route_metrics *in, struct route_metrics *out);
struct mbuf *rt_msg_build(int type, struct route_request_info *info, const void *header,
    int header_len);
int rt_msg_header_len(int type);

/* net.route.rtable: records are laid out into a kernel buffer, copied out after the walk. */
struct rtdump_walk_state {
	int	w_op;
	int	w_arg;
	int	w_given;	/* bytes the kernel buffer offers */
	int	w_needed;	/* bytes needed less w_given: negative while there is room */
	char	*w_where;	/* next record's place in the kernel buffer, or null */
	int	w_tmemsize;	/* scratch buffer for one record */
	int	w_tmemneeded;	/* the scratch size a failed no-wait allocation wanted */
	char	*w_tmem;
};

int rt_msg_layout(int type, struct route_request_info *info, char *buf,
    struct rtdump_walk_state *w, int *lenp);
void rt_fill_ifinfo(struct rtsock_ifinfo_msg *ifm, const struct ifnet *ifp);
void rt_fill_old_ifinfo(struct rtsock_old_ifinfo_msg *oifm, const struct ifnet *ifp);

struct lwp;
struct sysctlnode;
int sysctl_route_table(const int *name, unsigned int namelen, void *oldp, size_t *oldlenp,
    const void *newp, size_t newlen, const int *oname, struct lwp *l,
    const struct sysctlnode *rnode);

KERNEL_END

#endif
