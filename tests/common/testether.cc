// The recording test Ethernet driver (see testether.h).
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "machine/intr.h"
#include "testether.h"

// Plays an Ethernet card whose wire is a linked list of frames. The interface layer reaches the
// te_ entries through the operation pointers that test_ether_attach fills in; te_start appends to
// the tail of the sent list and the test takes frames off its head, so they come back in transmit
// order. The entries find their test_ether by casting the ifnet pointer, which holds only while
// the interface comes first in the structure.
KERNEL_BEGIN

static void
te_start(struct ifnet *ifp)
{
	auto *te = reinterpret_cast<struct test_ether *>(ifp);
	for (struct mbuf *m; (m = ifq_dequeue(&ifp->if_sendq)) != nullptr;) {
		ifp->if_stats.ifs_out_packets++;
		if (ifp->if_status_flags & IFFL_LINK0) {
			// A looped frame goes up as received on this same interface and never joins the sent
			// list or its count.
			m->m_pkthdr.rcvif = ifp;
			(*ifp->if_op_input)(ifp, m);
			continue;
		}
		if (te->te_sent_last == nullptr)
			te->te_sent_first = m;
		else
			te->te_sent_last->m_nextpkt = m;
		te->te_sent_last = m;
		te->te_sent_count++;
	}
}

static int
te_init(struct ifnet *ifp)
{
	auto *te = reinterpret_cast<struct test_ether *>(ifp);
	te->te_inits++;
	if (te->te_init_error == 0)
		ifp->if_status_flags |= IFFL_RUNNING;
	return te->te_init_error;
}

static void
te_stop(struct ifnet *ifp, int)
{
	auto *te = reinterpret_cast<struct test_ether *>(ifp);
	te->te_stops++;
	ifp->if_status_flags &= ~IFFL_RUNNING;
}

static int
te_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	auto *te = reinterpret_cast<struct test_ether *>(ifp);
	te->te_ioctls++;
	te->te_last_ioctl = cmd;
	if (cmd == SIOCSIFFLAGS)
		te->te_last_flags = (uint16_t) static_cast<struct if_request *>(data)->ifr_u.ifru_flags;
	// The command and flags are recorded above, so a request refused here still shows in
	// te_last_ioctl.
	if (te->te_ioctl_error != 0)
		return te->te_ioctl_error;
	const int error = ether_ioctl(ifp, cmd, data);
	/* A changed filter is programmed at once. */
	return error == ENETRESET ? 0 : error;
}

static void
te_watchdog(struct ifnet *ifp)
{
	reinterpret_cast<struct test_ether *>(ifp)->te_watchdogs++;
}

static void
te_drain(struct ifnet *ifp)
{
	reinterpret_cast<struct test_ether *>(ifp)->te_drains++;
}

void
test_ether_attach(struct test_ether *te, const char *name, const uint8_t *lla)
{
	memset(te, 0, sizeof(*te));
	struct ifnet *ifp = &te->te_ec.ec_if;
	strlcpy(ifp->if_fullname, name, sizeof(ifp->if_fullname));
	ifp->if_driver_softc = te;
	ifp->if_status_flags = IFFL_BROADCAST | IFFL_SIMPLEX | IFFL_MULTICAST;
	ifp->if_op_start = te_start;
	ifp->if_op_ioctl = te_ioctl;
	ifp->if_op_init = te_init;
	ifp->if_op_stop = te_stop;
	ifp->if_op_watchdog = te_watchdog;
	ifp->if_op_drain = te_drain;
	// The operations must be in place before the interface is attached; test_ether_detach undoes
	// these two steps in reverse order.
	if_attach(ifp);
	ether_ifattach(ifp, lla);
}

void
test_ether_detach(struct test_ether *te)
{
	ether_ifdetach(&te->te_ec.ec_if);
	if_detach(&te->te_ec.ec_if);
	test_ether_free_sent(te);
}

struct mbuf *
test_ether_take_sent(struct test_ether *te)
{
	struct mbuf *m = te->te_sent_first;
	if (m == nullptr)
		return nullptr;
	te->te_sent_first = m->m_nextpkt;
	// An emptied list must lose its tail too, or te_start would link the next frame behind one the
	// caller now owns.
	if (te->te_sent_first == nullptr)
		te->te_sent_last = nullptr;
	m->m_nextpkt = nullptr;
	te->te_sent_count--;
	return m;
}

void
test_ether_free_sent(struct test_ether *te)
{
	for (struct mbuf *m; (m = test_ether_take_sent(te)) != nullptr;)
		m_freem(m);
}

KERNEL_END
