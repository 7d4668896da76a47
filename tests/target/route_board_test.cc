// Routes on the board: added, cloned and deleted at the soft-network level with a routing
// socket hearing each change, a timer queue expiring a clone on the real clock, and the
// sizes of the message records as the board lays them out.
#include "ktest.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_loop.h"
#include "net/route.h"
#include "net/rtsock.h"


namespace {

struct sockaddr_in4 {
	uint8_t len, family;
	uint8_t port[2];
	uint8_t addr[4];
	uint8_t zero[8];
};

struct sockaddr_in4
sin4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
	struct sockaddr_in4 s{};
	s.len = 16;
	s.family = 2;
	s.addr[0] = a;
	s.addr[1] = b;
	s.addr[2] = c;
	s.addr[3] = d;
	return s;
}

struct sockaddr *
sa(struct sockaddr_in4 *s)
{
	return reinterpret_cast<struct sockaddr *>(s);
}

/* The next message a routing socket holds, its bytes in buf; its length or 0. */
int
next_msg(struct socket *so, uint8_t *buf, int room)
{
	const int s = splsoftnet();
	struct mbuf *rec = so->so_rcv.sb_mb;
	int n = 0;
	if (rec != nullptr) {
		for (struct mbuf *m = rec; m != nullptr; m = m->m_next) {
			if (m->m_type == MT_SONAME || m->m_type == MT_CONTROL)
				continue;
			for (int i = 0; i < (int)m->m_len && n < room; i++)
				buf[n++] = (uint8_t)m->m_data[i];
		}
		sbdroprecord(&so->so_rcv);
	}
	splx(s);
	return n;
}

/* The destination a route message carries in its first slot, as 0xAABBCCDD. */
uint32_t
msg_dst(const uint8_t *b, int n)
{
	if (n < 76 + 8 || !(b[12] & 1))
		return 0;
	const uint8_t *p = b + 76;
	return (uint32_t)p[4] << 24 | (uint32_t)p[5] << 16 | (uint32_t)p[6] << 8 | p[7];
}

} // namespace

void
net_routes(int *failures)
{
	/* The message records as programs read them. */
	KT_CHECK_EQ(sizeof(struct rtsock_header), 4u);
	KT_CHECK_EQ(sizeof(struct rtsock_route_msg), 76u);
	KT_CHECK_EQ(__builtin_offsetof(struct rtsock_route_msg, rtm_rmx), 36u);
	KT_CHECK_EQ(sizeof(struct rtsock_addr_msg), 20u);
	KT_CHECK_EQ(sizeof(struct rtsock_ifinfo_msg), 144u);
	KT_CHECK_EQ(sizeof(struct rtsock_old_ifinfo_msg), 84u);
	KT_CHECK_EQ(__builtin_offsetof(struct rtsock_old_ifinfo_msg, ifm_last_sec), 76u);
	KT_CHECK_EQ(sizeof(struct rtsock_announce_msg), 24u);
	KT_CHECK_EQ(__builtin_offsetof(struct rtsock_announce_msg, ifan_what), 22u);
	KT_CHECK_EQ(sizeof(struct route_cb), 24u);

	KT_CHECK(lo0ifp != nullptr);
	if (lo0ifp == nullptr)
		return;
	/* The Internet family's table, made when the start-up's domaininit attached it. */
	KT_CHECK(rt_tables[AF_INET] != nullptr);
	if (rt_tables[AF_INET] == nullptr)
		return;
	struct ifaddr *lla = tailq_first(&lo0ifp->if_addr_list);
	KT_CHECK(lla != nullptr && lla->ifa_addr->sa_family == AF_LINK);
	if (lla == nullptr)
		return;

	struct socket *so = nullptr;
	KT_CHECK_EQ(socreate(17, &so, 3, 0, &proc0), 0);
	if (so == nullptr)
		return;
	static uint8_t buf[512];
	const int trash0 = rttrash;

	/* A cloning network route through lo0, added at the soft-network level. */
	struct sockaddr_in4 net = sin4(10, 7, 0, 0), mask = sin4(255, 255, 0, 0);
	struct route_request_info info{};
	info.rri_info[RTADDR_DST] = sa(&net);
	info.rri_info[RTADDR_GATEWAY] = lla->ifa_addr;
	info.rri_info[RTADDR_NETMASK] = sa(&mask);
	info.rri_flags = ROUTE_UP | ROUTE_CLONING;
	info.rri_ifa = lla;
	struct rtentry *parent = nullptr;
	int s = splsoftnet();
	KT_CHECK_EQ(rtrequest1(RTM_REQ_ADD, &info, &parent), 0);
	splx(s);
	KT_CHECK(parent != nullptr);
	if (parent == nullptr) {
		(void)soclose(so);
		return;
	}
	parent->rt_refcnt--;
	/* Nothing is reported of a table change made this way; the socket holds nothing. */
	KT_CHECK_EQ(so->so_rcv.sb_cc, 0u);

	/* First use clones a host route and announces it. */
	struct sockaddr_in4 host = sin4(10, 7, 3, 4);
	s = splsoftnet();
	struct rtentry *clone = rtalloc1(sa(&host), 1);
	splx(s);
	KT_CHECK(clone != nullptr && clone != parent);
	if (clone == nullptr) {
		(void)soclose(so);
		return;
	}
	KT_CHECK_EQ(clone->rt_flags & (ROUTE_CLONED | ROUTE_HOST | ROUTE_CLONING | ROUTE_UP),
	    (unsigned)(ROUTE_CLONED | ROUTE_HOST | ROUTE_UP));
	KT_CHECK_EQ(clone->rt_parent, parent);
	KT_CHECK_EQ(clone->rt_refcnt, 1);
	KT_CHECK_EQ(parent->rt_refcnt, 1);		/* the clone's */
	int n = next_msg(so, buf, sizeof(buf));
	KT_CHECK(n > 76);
	KT_CHECK_EQ(buf[2], 3);
	KT_CHECK_EQ(buf[3], RTMSG_ADD);
	KT_CHECK_EQ(msg_dst(buf, n), 0x0a070304u);
	KT_CHECK_EQ(buf[12] & 0x33, 0x33);	/* destination, gateway, interface and its address */
	/* A second use finds the clone itself. */
	s = splsoftnet();
	struct rtentry *again = rtalloc1(sa(&host), 1);
	splx(s);
	KT_CHECK_EQ(again, clone);
	if (again != nullptr)
		rtfree(again);
	KT_CHECK_EQ(so->so_rcv.sb_cc, 0u);

	/* The clone expires through a 2-second timer queue on the real clock. */
	struct rttimer_queue *q = rt_timer_queue_create(2);
	KT_CHECK(q != nullptr);
	if (q != nullptr) {
		KT_CHECK_EQ(rt_timer_add(clone, nullptr, q), 0);
		KT_CHECK_EQ(rt_timer_count(q), 1u);
		rtfree(clone);
		clone = nullptr;
		static int chan;
		const int start = hardclock_ticks;
		/* Still there after a second; gone within five. */
		while (hardclock_ticks - start < hz)
			(void)tsleep(&chan, PWAIT, "rttimo", hz / 10);
		KT_CHECK_EQ(rt_timer_count(q), 1u);
		while (rt_timer_count(q) != 0 && hardclock_ticks - start < 5 * hz)
			(void)tsleep(&chan, PWAIT, "rttimo", hz / 10);
		const int waited = hardclock_ticks - start;
		KT_CHECK_EQ(rt_timer_count(q), 0u);
		KT_CHECK(waited >= 2 * hz);
		s = splsoftnet();
		struct rtentry *rt = rtalloc1(sa(&host), 0);
		splx(s);
		KT_CHECK_EQ(rt, parent);		/* the network route answers again */
		if (rt != nullptr)
			rtfree(rt);
		KT_CHECK_EQ(parent->rt_refcnt, 0);
		rt_timer_queue_destroy(q, 0);
		free(q, M_RTABLE);
	} else {
		rtfree(clone);
	}

	/* A new clone, then the cloning route deleted: the clone goes first, reported. */
	s = splsoftnet();
	clone = rtalloc1(sa(&host), 1);
	splx(s);
	KT_CHECK(clone != nullptr && clone != parent);
	if (clone != nullptr)
		rtfree(clone);
	n = next_msg(so, buf, sizeof(buf));
	KT_CHECK_EQ(buf[3], RTMSG_ADD);
	struct route_request_info del{};
	del.rri_info[RTADDR_DST] = sa(&net);
	del.rri_info[RTADDR_NETMASK] = sa(&mask);
	s = splsoftnet();
	KT_CHECK_EQ(rtrequest1(RTM_REQ_DELETE, &del, nullptr), 0);
	splx(s);
	n = next_msg(so, buf, sizeof(buf));
	KT_CHECK(n > 76);
	KT_CHECK_EQ(buf[3], RTMSG_DELETE);
	KT_CHECK_EQ(msg_dst(buf, n), 0x0a070304u);
	KT_CHECK_EQ(so->so_rcv.sb_cc, 0u);
	s = splsoftnet();
	struct rtentry *gone = rtalloc1(sa(&host), 0);
	splx(s);
	KT_CHECK(gone == nullptr);
	if (gone != nullptr)
		rtfree(gone);
	/* Every route this case made is freed, none left in the trash. */
	KT_CHECK_EQ(rttrash, trash0);
	(void)soclose(so);
}
