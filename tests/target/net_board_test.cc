// Network interfaces on the board: the records' sizes, lo0 as the start-up makes it, a
// test interface's watchdog on the real clock, frames through the recording test driver
// completed from a callout into the ARP input queue and ARP's input; a reverse-ARP exchange
// on the real clock, answered from a callout.
#include "ktest.h"
#include "common/testether.h"
#include "kern/callout.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_loop.h"
#include "net/if_media.h"
#include "net/pfil.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet/if_inarp.h"
#include "netinet/in.h"

namespace {

const uint8_t kMac[6] = {0x00, 0xa0, 0xc9, 0x0a, 0x0b, 0x0c};
struct test_ether g_te;
struct callout g_complete;

void
complete(void *arg)
{
	auto *ifp = static_cast<struct ifnet *>(arg);
	const int s = splnet();
	ifp->if_status_flags &= ~IFFL_OUTPUT_BUSY;
	(*ifp->if_op_start)(ifp);
	splx(s);
}

} // namespace

void
net_interfaces(int *failures)
{
	/* The user records' layouts. */
	KT_CHECK_EQ(sizeof(struct if_stats), 128u);
	KT_CHECK_EQ(__builtin_offsetof(struct if_stats, ifs_last_change), 120u);
	KT_CHECK_EQ(sizeof(struct if_request), 32u);
	KT_CHECK_EQ(sizeof(struct if_cap_request), 32u);
	KT_CHECK_EQ(sizeof(struct if_data_request), 144u);
	KT_CHECK_EQ(sizeof(struct if_list_request), 8u);
	KT_CHECK_EQ(sizeof(struct if_cloner_list_request), 12u);
	KT_CHECK_EQ(sizeof(struct if_media_request), 40u);
	KT_CHECK_EQ(sizeof(struct sockaddr_link), 20u);
	KT_CHECK_EQ(sizeof(struct pfil_hook), 20u);
	KT_CHECK_EQ(sizeof(struct radix_node), 24u);
	KT_CHECK_EQ(sizeof(struct route_metrics), 40u);

	/*
	 * The image's main leaves out configure, the pseudo-devices and the interface
	 * start-up: the soft network interrupt configure's interrupt set-up establishes,
	 * then what step 11 would do.
	 */
	if (softnet_intrhand == nullptr)
		softnet_intrhand = softintr_establish(IPL_SOFTNET, netintr, nullptr);
	KT_CHECK(softnet_intrhand != nullptr);
	if (lo0ifp == nullptr) {
		loopattach(1);
		const int s = splnet();
		ifinit();
		if_attachdomain();
		splx(s);
	}
	KT_CHECK(lo0ifp != nullptr);
	if (lo0ifp == nullptr)
		return;
	KT_CHECK_EQ(lo0ifp->if_table_index, 1);
	KT_CHECK_EQ(lo0ifp->if_status_flags, 0x8008);
	KT_CHECK_EQ(lo0ifp->if_stats.ifs_mtu, 33192u);
	KT_CHECK_EQ(lo0ifp->if_sadl->sdl_size, 20);
	KT_CHECK_EQ(ifunit("1"), lo0ifp);
	KT_CHECK_EQ(ifunit("lo0"), lo0ifp);

	test_ether_attach(&g_te, "te0", kMac);
	struct ifnet *ifp = &g_te.te_ec.ec_if;
	KT_CHECK_EQ(ifp->if_table_index, 2);
	ifp->if_status_flags |= IFFL_UP | IFFL_RUNNING | IFFL_LINK0;

	/* The watchdog after two seconds of the real clock. */
	static int chan;
	ifp->if_watchdog_timer = 2;
	const int start = hardclock_ticks;
	while (hardclock_ticks - start < hz * 5 / 2)
		(void)tsleep(&chan, PWAIT, "netdog", hz / 10);
	KT_CHECK_EQ(g_te.te_watchdogs, 1);
	KT_CHECK_EQ(ifp->if_watchdog_timer, 0);

	/* Frames queued while the transmitter is busy, completed by a callout, looped in. */
	const int n = 5;
	const uint64_t arp0 = (uint64_t)arpintrq.ifq_count + arpstat.rcv_total;
	ifp->if_status_flags |= IFFL_OUTPUT_BUSY;
	struct sockaddr dst{};
	dst.sa_len = 16;
	dst.sa_family = AF_UNSPEC;
	for (int i = 0; i < 6; i++)
		dst.sa_data[i] = (char)kMac[i];
	dst.sa_data[12] = 0x08;
	dst.sa_data[13] = 0x06;
	for (int i = 0; i < n; i++) {
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		KT_CHECK(m != nullptr);
		if (m == nullptr)
			return;
		m_align(m, 28);
		m->m_len = m->m_pkthdr.len = 28;
		for (int j = 0; j < 28; j++)
			m->m_data[j] = (char)(i + j);
		KT_CHECK_EQ(ether_send(ifp, m, &dst, nullptr), 0);
	}
	KT_CHECK_EQ(ifp->if_sendq.ifq_count, n);
	callout_init(&g_complete);
	callout_reset(&g_complete, 1, complete, ifp);
	const int t0 = hardclock_ticks;
	while (ifp->if_sendq.ifq_count != 0 && hardclock_ticks - t0 < hz)
		(void)tsleep(&chan, PWAIT, "netcpl", 1);
	KT_CHECK_EQ(ifp->if_sendq.ifq_count, 0);
	/* Each reached the ARP queue, and ARP's input took those it has run for. */
	KT_CHECK_EQ((uint64_t)arpintrq.ifq_count + arpstat.rcv_total - arp0, (uint64_t)n);
	KT_CHECK_EQ(ifp->if_stats.ifs_out_packets, (uint64_t)n);
	KT_CHECK_EQ(ifp->if_stats.ifs_out_bytes, (uint64_t)n * (28 + 14));
	KT_CHECK_EQ(ifp->if_stats.ifs_in_bytes, (uint64_t)n * (28 + 14));

	test_ether_detach(&g_te);
	KT_CHECK_EQ(ifunit("te0"), nullptr);
	KT_CHECK_EQ(ifindex2ifnet[2], nullptr);
}

namespace {

const uint8_t kServerMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
struct test_ether g_rte;
struct callout g_rarp_answer;

/* The server's reverse reply, as the driver would hand it over. */
void
rarp_answer(void *arg)
{
	auto *ifp = static_cast<struct ifnet *>(arg);
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return;
	auto *f = reinterpret_cast<uint8_t *>(m->m_data);
	memset(f, 0, 60);
	memcpy(f, kMac, 6);
	memcpy(f + 6, kServerMac, 6);
	const uint8_t head[] = {0x80, 0x35, 0, 1, 8, 0, 6, 4, 0, 4};
	memcpy(f + 12, head, sizeof(head));
	memcpy(f + 22, kServerMac, 6);
	const uint8_t server[4] = {198, 51, 100, 1}, me[4] = {198, 51, 100, 2};
	memcpy(f + 28, server, 4);
	memcpy(f + 32, kMac, 6);
	memcpy(f + 38, me, 4);
	m->m_len = m->m_pkthdr.len = 60;
	m->m_pkthdr.rcvif = ifp;
	const int s = splnet();
	ether_receive(ifp, m);
	splx(s);
}

} // namespace

void
revarp_board(int *failures)
{
	test_ether_attach(&g_rte, "te0", kMac);
	struct ifnet *ifp = &g_rte.te_ec.ec_if;
	ifp->if_status_flags |= IFFL_UP | IFFL_RUNNING;
	/* Requests at 0, a half and a whole second; the answer during the third sleep. */
	callout_init(&g_rarp_answer);
	callout_reset(&g_rarp_answer, hz + hz / 4, rarp_answer, ifp);
	const int t0 = hardclock_ticks;
	struct in_addr server{}, me{};
	KT_CHECK_EQ(revarpwhoarewe(ifp, &server, &me), 0);
	const int took = hardclock_ticks - t0;
	KT_CHECK(took >= hz + hz / 4 && took < hz * 3 / 2);
	KT_CHECK_EQ(server.s_addr, htonl(0xc6336401u));
	KT_CHECK_EQ(me.s_addr, htonl(0xc6336402u));
	KT_CHECK_EQ(g_rte.te_sent_count, 3);
	struct mbuf *m = test_ether_take_sent(&g_rte);
	KT_CHECK(m != nullptr);
	if (m != nullptr) {
		const uint8_t want[42] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0xa0, 0xc9, 0x0a,
		    0x0b, 0x0c, 0x80, 0x35, 0, 1, 8, 0, 6, 4, 0, 3, 0x00, 0xa0, 0xc9, 0x0a, 0x0b, 0x0c,
		    0, 0, 0, 0, 0x00, 0xa0, 0xc9, 0x0a, 0x0b, 0x0c, 0, 0, 0, 0};
		uint8_t got[42];
		KT_CHECK_EQ(m->m_pkthdr.len, 42);
		m_copydata(m, 0, 42, got);
		KT_CHECK_EQ(memcmp(got, want, 42), 0);
		m_freem(m);
	}
	KT_CHECK(!rarp_in_progress);
	test_ether_detach(&g_rte);
}
