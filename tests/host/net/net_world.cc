// The network interface tests' world (see net_world.h).
#include <gtest/gtest.h>

#include <cstring>

#include "machine/host.h"

#include "../kern/mbuf_world.h"
#include "net_world.h"
#include "kern/callout.h"
#include "kern/domain.h"
#include "kern/kernel.h"
#include "kern/errno.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/if_loop.h"

using namespace vx;

namespace {

// These record what the test family's row was asked. tfam_usrreq fills them, the accessors in netw
// hand them out by reference, and start() clears them.
std::vector<netw::Control> g_controls;
std::vector<struct ifnet *> g_purges;
int g_control_result;

// The mbuf arguments carry other things for these requests: m is the request number, nam the
// request data and ctl the interface. They must be cast back and not treated as mbufs.
int tfam_usrreq(struct socket *, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *ctl,
    struct proc *)
{
	auto *ifp = reinterpret_cast<struct ifnet *>(ctl);
	if (req == REQ_PURGEIF) {
		g_purges.push_back(ifp);
		for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list), *next; ifa != nullptr;
		    ifa = next) {
			// The next record is read first, because ifa_delref may free this one. Addresses of
			// other families, such as the link address, stay in the list.
			next = tailq_next(ifa, &ifaddr::ifa_list_link);
			if (ifa->ifa_addr->sa_family != AF_INET)
				continue;
			tailq_remove(&ifp->if_addr_list, ifa, &ifaddr::ifa_list_link);
			// This gives back the reference that add_inet took for the list.
			ifa_delref(ifa);
		}
		return 0;
	}
	if (req == REQ_CONTROL) {
		auto *d = reinterpret_cast<uint8_t *>(nam);
		// The data is copied before a reply can overwrite it, so tests see what was passed in. The
		// copy reads 32 bytes, so the caller's request must be at least that long.
		g_controls.push_back({reinterpret_cast<unsigned long>(m), ifp,
		    std::vector<uint8_t>(d, d + 32)});
		/* A get request answers with a family-2 address. */
		auto *ifr = reinterpret_cast<struct if_request *>(nam);
		// The low byte of the request number selects the get requests, 0x21 to 0x25; the reply is
		// filled in even when g_control_result is an error.
		if ((reinterpret_cast<unsigned long>(m) & 0xff) >= 0x21 &&
		    (reinterpret_cast<unsigned long>(m) & 0xff) <= 0x25) {
			ifr->ifr_u.ifru_addr.sa_len = 16;
			ifr->ifr_u.ifru_addr.sa_family = AF_INET;
		}
		return g_control_result;
	}
	return EOPNOTSUPP;
}

} // namespace

namespace vx {
extern struct domain t_netdomain;
extern const struct protosw tfam_sw[];
const struct protosw tfam_sw[] = {
	{ SOCK_DGRAM, &t_netdomain, 17, PRF_ATOMIC | PRF_ADDR | PRF_PURGEIF, nullptr, nullptr,
	  nullptr, nullptr, tfam_usrreq, nullptr, nullptr, nullptr, nullptr },
};
struct domain t_netdomain = {AF_INET, "tnet", nullptr, nullptr, nullptr, tfam_sw,
    tfam_sw + 1, nullptr, 32, 16, nullptr, nullptr, nullptr};
}

namespace netw {

void
clear_queues()
{
	// Packets left from an earlier test would count as live mbufs in the next one, so they are
	// freed and not just forgotten.
	for (struct ifq *q : {&ipintrq, &ip6intrq, &arpintrq}) {
		for (struct mbuf *m; (m = ifq_dequeue(q)) != nullptr;)
			m_freem(m);
		q->ifq_dropped = 0;
	}
}

void
start()
{
	mbw::start();
	static bool callouts;
	// The callout system is set up once per process, with hz assigned first, while everything
	// below is reset for every test.
	if (!callouts) {
		hz = 100;
		callout_startup();
		callouts = true;
	}
	clear_queues();
	ipintrq.ifq_limit = ip6intrq.ifq_limit = IFQ_MAXLEN;
	arpintrq.ifq_limit = 50;
	// The list is emptied without detaching anything, so interfaces of an earlier test are simply
	// no longer known.
	tailq_init(&ifnet);
	if (ifindex2ifnet != nullptr)
		free(ifindex2ifnet, M_IFADDR);
	if (ifnet_addrs != nullptr)
		free(ifnet_addrs, M_IFADDR);
	// The pointers are nulled with the limit set to 0, so the next attach allocates new tables and
	// the next start() does not free the old ones twice.
	ifindex2ifnet = nullptr;
	ifnet_addrs = nullptr;
	if_indexlim = 0;
	if_next_index = 1;
	if_index_wraps = 0;
	list_init(&if_cloners);
	if_cloners_count = 0;
	// The head list is emptied before if_pfil is registered again; a head of the same kind and key
	// still in it would make the registration answer EEXIST.
	list_init(&pfil_head_list);
	memset(&if_pfil, 0, sizeof(if_pfil));
	if_pfil.ph_kind = PFIL_KIND_IFNET;
	(void)pfil_head_register(&if_pfil);
	lo0ifp = nullptr;
	netisr = 0;
	t_netdomain.dom_next = nullptr;
	domains.dh_first = nullptr;
	// An empty list has its tail pointer at its own head. The test family is not linked in here,
	// so a test that wants it has to add it.
	domains.dh_last = &domains.dh_first;
	g_controls.clear();
	g_purges.clear();
	g_control_result = 0;
	vxhost::set_superuser(true);
}

namespace {
int
testif_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	auto *t = reinterpret_cast<TestIf *>(ifp);
	// Requests are counted, and flags recorded, even when the answer is an error, so tests can see
	// a refused attempt.
	t->ioctls++;
	if (cmd == SIOCSIFFLAGS)
		t->flag_requests.push_back((uint16_t) static_cast<struct if_request *>(data)->ifr_u.ifru_flags);
	return t->ioctl_error;
}
void testif_watchdog(struct ifnet *ifp) { reinterpret_cast<TestIf *>(ifp)->watchdogs++; }
int testif_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	// An output routine owns the packet it is given; without this the mbuf count would not return
	// to 0.
	m_freem(m);
	return 0;
}
}

void
attach(TestIf &t, const char *name, uint16_t flags)
{
	static_assert(offsetof(TestIf, ifp) == 0, "the interface first");
	// At most IFNAMSIZ - 1 characters are copied into a zeroed field, so the name stays
	// terminated.
	std::strncpy(t.ifp.if_fullname, name, IFNAMSIZ - 1);
	t.ifp.if_status_flags = flags;
	t.ifp.if_op_output = testif_output;
	t.ifp.if_op_ioctl = testif_ioctl;
	t.ifp.if_op_watchdog = testif_watchdog;
	if_attach(&t.ifp);
}

sockaddr
inet_sa(const uint8_t a[4])
{
	sockaddr sa{};
	sa.sa_len = 16;
	sa.sa_family = AF_INET;
	// The address starts 2 bytes into sa_data, behind the port, as in an internet socket address.
	std::memcpy(sa.sa_data + 2, a, 4);
	return sa;
}

ifaddr *
add_inet(struct ifnet *ifp, const uint8_t a[4], const uint8_t *mask, const uint8_t *peer)
{
	/* One block: the record, then address, mask and peer; freed by ifafree. */
	auto *ifa = static_cast<ifaddr *>(malloc(sizeof(ifaddr) + 3 * sizeof(sockaddr), M_IFADDR,
	    M_WAITOK | M_ZEROED));
	auto *sas = reinterpret_cast<sockaddr *>(ifa + 1);
	sas[0] = inet_sa(a);
	ifa->ifa_addr = &sas[0];
	if (mask != nullptr) {
		sas[1] = inet_sa(mask);
		// A length of 8 covers the 2 bytes of length and family, 2 of port and the 4 mask bytes.
		sas[1].sa_len = 8;
		ifa->ifa_mask = &sas[1];
	}
	if (peer != nullptr) {
		sas[2] = inet_sa(peer);
		ifa->ifa_peer_addr = &sas[2];
	}
	ifa->ifa_ifp = ifp;
	tailq_insert_tail(&ifp->if_addr_list, ifa, &ifaddr::ifa_list_link);
	// The list holds this reference; the returned pointer has none of its own and is invalid once
	// a purge has dropped the last one.
	ifa_addref(ifa);
	return ifa;
}

std::vector<Control> &controls() { return g_controls; }
void set_control_result(int error) { g_control_result = error; }
std::vector<struct ifnet *> &purges() { return g_purges; }

mbuf *
packet(const std::vector<uint8_t> &b, const std::vector<int> &split)
{
	mbuf *head = m_gethdr(M_DONTWAIT, MT_DATA);
	head->m_len = 0;
	head->m_pkthdr.len = (int)b.size();
	mbuf *cur = head;
	size_t off = 0;
	size_t piece = 0;
	// The second condition lets an empty input through once, so the result is still one mbuf of
	// length 0. For 64 bytes and a split of {13, 3} the pieces are 13, 3 and 48.
	while (off < b.size() || cur == head) {
		int want = piece < split.size() ? split[piece] : (int)(b.size() - off);
		if (cur != head || piece > 0) {
			mbuf *n = m_get(M_DONTWAIT, MT_DATA);
			n->m_len = 0;
			cur->m_next = n;
			cur = n;
		}
		int room = cur == head ? MHLEN - 40 : MLEN;
		// A piece too large for the mbuf's own storage gets a cluster. It comes before the 40-byte
		// step below, since m_clget points m_data at the start of the cluster.
		if (want > room) {
			m_clget(cur, M_DONTWAIT);
			room = MCLBYTES;
		}
		if (cur == head)
			cur->m_data += 40;	/* room for a header in front */
		if (want > room)
			want = room;
		std::memcpy(cur->m_data, b.data() + off, (size_t)want);
		cur->m_len = want;
		off += (size_t)want;
		piece++;
		if (off >= b.size())
			break;
	}
	return head;
}

std::vector<uint8_t>
bytes(mbuf *m)
{
	return mbw::bytes_of(m);
}

int queued(const ifq &q) { return q.ifq_count; }

} // namespace netw
