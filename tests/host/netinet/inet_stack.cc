// The IPv4 layer above the fixture (see inet_stack.h).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "machine/host.h"
#include "../kern/mbuf_world.h"
#include "inet_stack.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/subr.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet/in_pcb.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

using namespace vx;

namespace {

std::vector<stackw::Sent> g_sent;
int g_output_error;
unsigned long g_output_mtu;
std::vector<stackw::Ctl> g_ctls;
std::vector<stackw::Rec> g_recs;
bool g_append_ok = true;
std::vector<const char *> g_socalls;
struct pcred g_pcred;
struct proc g_proc;
std::vector<std::unique_ptr<struct socket>> g_socks;

// Keeps a copy of the quoted datagram, because the caller's buffer need not outlive the call. The
// copy is the IP header plus 8 bytes, 28 for a first byte of 0x45, so v must have that much
// readable; a null v gives an empty quote.
void *
record_ctl(int proto, int cmd, struct sockaddr *sa, void *v)
{
	stackw::Ctl c{proto, cmd, ntohl(reinterpret_cast<sockaddr_in *>(sa)->sin_addr.s_addr), {}};
	if (v != nullptr) {
		const auto *q = static_cast<const uint8_t *>(v);
		c.quote.assign(q, q + (q[0] & 0xf) * 4 + 8);
	}
	g_ctls.push_back(c);
	return nullptr;
}
void *udp_ctl(int cmd, struct sockaddr *sa, void *v) { return record_ctl(17, cmd, sa, v); }
stackw::CtlHook g_tcp_hook;
void *
tcp_ctl(int cmd, struct sockaddr *sa, void *v)
{
	record_ctl(6, cmd, sa, v);
	// The call is recorded before the hook runs, so the hook already finds it in the list.
	if (g_tcp_hook != nullptr)
		g_tcp_hook(cmd, sa, v);
	return nullptr;
}
void
drop_input(struct mbuf *m, ...)
{
	m_freem(m);
}

} // namespace

namespace vx {

// Declared ahead because the table and the domain point to each other.
extern struct domain test_inetdomain;
/* The rows the input paths reach: IP, UDP and TCP (recording), raw, ICMP, wildcard raw. */
const struct protosw inetsw[] = {
	{0, &test_inetdomain, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	    nullptr, nullptr},
	{SOCK_DGRAM, &test_inetdomain, 17, 0x103, drop_input, nullptr, udp_ctl, nullptr, nullptr,
	    nullptr, nullptr, nullptr, nullptr},
	{SOCK_STREAM, &test_inetdomain, 6, 0x1ac, drop_input, nullptr, tcp_ctl, nullptr, nullptr,
	    nullptr, nullptr, nullptr, nullptr},
	{SOCK_RAW, &test_inetdomain, 255, 0x103, rip_input, rip_output, rip_ctlinput,
	    rip_ctloutput, rip_usrreq, nullptr, nullptr, nullptr, nullptr},
	{SOCK_RAW, &test_inetdomain, 1, 0x43, icmp_input, rip_output, rip_ctlinput,
	    rip_ctloutput, rip_usrreq, nullptr, nullptr, nullptr, nullptr},
	{SOCK_RAW, &test_inetdomain, 0, 0x43, rip_input, rip_output, rip_ctlinput,
	    rip_ctloutput, rip_usrreq, nullptr, nullptr, nullptr, nullptr},
};
struct domain test_inetdomain = {AF_INET, "internet", nullptr, nullptr, nullptr, inetsw,
    inetsw + sizeof(inetsw) / sizeof(inetsw[0]), rn_inithead, 32, 16, nullptr, nullptr, nullptr};
// Maps a protocol number to a row of inetsw. The indexes are set in start, so the order of the
// rows above must match them.
uint8_t ip_protox[IPPROTO_MAX];

/* The input path is not part of this stack: nothing is forwarded, no control message built. */
void ip_forward(struct mbuf *m, int) { m_freem(m); }
void ip_savecontrol(struct inpcb *, struct mbuf **, struct ip *, struct mbuf *) {}

int
ip_output(struct mbuf *m, struct mbuf *opt, struct route_cache *ro, int flags,
    struct ip_moptions *, struct socket *, u_long *mtu_p)
{
	// The bytes are copied out before the packet is freed. The packet is consumed even when an
	// error is returned, whereas the options stay with the caller.
	stackw::Sent s{inetfx::bytes(m), opt != nullptr ? inetfx::bytes(opt) : std::vector<uint8_t>{},
	    flags, m->m_pkthdr.rcvif, ro != nullptr};
	g_sent.push_back(s);
	m_freem(m);
	// The MTU is reported only together with EMSGSIZE and only if the caller asked for it.
	if (g_output_error == EMSGSIZE && mtu_p != nullptr)
		*mtu_p = g_output_mtu;
	return g_output_error;
}

/* The socket layer's part, recorded. */
int
sbappendaddr(struct socket_buffer *sb, const struct sockaddr *asa, struct mbuf *m0,
    struct mbuf *control)
{
	// On refusal nothing is freed: the data and control mbufs remain the caller's. On success both
	// are consumed.
	if (!g_append_ok)
		return 0;
	// The socket is recovered from the address of its receive buffer, so sb must be some socket's
	// so_rcv.
	struct socket *so = reinterpret_cast<struct socket *>(
	    reinterpret_cast<char *>(sb) - offsetof(struct socket, so_rcv));
	g_recs.push_back({so, ntohl(reinterpret_cast<const sockaddr_in *>(asa)->sin_addr.s_addr),
	    inetfx::bytes(m0)});
	m_freem(m0);
	if (control != nullptr)
		m_freem(control);
	return 1;
}
int
soreserve(struct socket *so, u_long sndcc, u_long rcvcc)
{
	// Only the limits are stored, and the request is granted whatever its size.
	so->so_snd.sb_himark = (uint32_t)sndcc;
	so->so_rcv.sb_himark = (uint32_t)rcvcc;
	return 0;
}
void so_wake_readers(struct socket *) {}
void
soisconnected(struct socket *so)
{
	so->so_status |= SOS_CONNECTED;
	g_socalls.push_back("soisconnected");
}
void
soisdisconnected(struct socket *so)
{
	so->so_status &= ~SOS_CONNECTED;
	g_socalls.push_back("soisdisconnected");
}
void socantsendmore(struct socket *) { g_socalls.push_back("socantsendmore"); }
void sofree(struct socket *) {}

} // namespace vx

namespace stackw {

void
start()
{
	inetfx::start();
	netw::start();
	// Pools, radix code and the raw table are set up once per process; everything after this block
	// is reset for each test.
	static bool once;
	if (!once) {
		link_pool_init();	/* the route and timer pools */
		rn_init();
		pool_init(&inpcb_pool, sizeof(struct inpcb), 0, 0, 0, "inpcbpl", nullptr);
		in_ifaddrhashtbl = static_cast<ListHead<in_ifaddr> *>(
		    hashinit(IN_HASHSIZE, HASH_LIST, M_TEMP, M_WAITOK, &in_ifaddrhash));
		rip_init();
		once = true;
	}
	// Cleared first, because rn_inithead leaves an existing head alone and the previous test's
	// routes would stay in the table.
	rt_tables[AF_INET] = nullptr;
	ASSERT_EQ(rn_inithead(reinterpret_cast<void **>(&rt_tables[AF_INET]), 32), 1);
	test_inetdomain.dom_next = nullptr;
	// The domain list is rebuilt with this one entry, so its tail pointer must refer to that
	// entry's own next field.
	domains.dh_first = &test_inetdomain;
	domains.dh_last = &test_inetdomain.dom_next;
	// Protocols without a row of their own go to row 3, the raw one; UDP, TCP and ICMP are then
	// pointed at rows 1, 2 and 4.
	memset(ip_protox, 3, sizeof(ip_protox));
	ip_protox[IPPROTO_UDP] = 1;
	ip_protox[IPPROTO_TCP] = 2;
	ip_protox[IPPROTO_ICMP] = 4;
	memset(&rtstat, 0, sizeof(rtstat));
	memset(&icmpstat, 0, sizeof(icmpstat));
	g_sent.clear();
	g_output_error = 0;
	g_ctls.clear();
	g_tcp_hook = nullptr;
	g_recs.clear();
	g_append_ok = true;
	g_socalls.clear();
	g_pcred.pc_ucred = nullptr;
	g_proc.p_cred = &g_pcred;
	vxhost::set_superuser(true);
}

// Takes the stack down in order: blocks first, since they may hold memberships on the interfaces,
// then their sockets, then the interfaces' addresses. The checks at the end show whether anything
// was left behind.
void
finish(const std::vector<struct ifnet *> &ifps)
{
	for (auto &so : g_socks) {
		// A socket whose block the test has already detached is skipped.
		if (so->so_ctlblock != nullptr) {
			EXPECT_EQ(rip_usrreq(so.get(), REQ_DETACH, nullptr, nullptr, nullptr, &g_proc), 0);
		}
	}
	// sofree does nothing in this stack, so this list alone owns the sockets and frees them once
	// no block points to them.
	g_socks.clear();
	for (struct ifnet *ifp : ifps)
		in_purgeif(ifp);
	EXPECT_TRUE(tailq_empty(&in_ifaddrhead));
	EXPECT_EQ(in_multientries, 0);
	EXPECT_TRUE(tailq_empty(&rawcbtable.pt_queue));
}

std::vector<Sent> &sent() { return g_sent; }
void
set_output_result(int error, unsigned long mtu)
{
	g_output_error = error;
	g_output_mtu = mtu;
}
std::vector<Ctl> &ctls() { return g_ctls; }
void set_tcp_ctl_hook(CtlHook hook) { g_tcp_hook = hook; }
std::vector<Rec> &recs() { return g_recs; }
void set_append_ok(bool ok) { g_append_ok = ok; }
std::vector<const char *> &socalls() { return g_socalls; }
struct proc *proc() { return &g_proc; }

// The socket stays owned by this stack, and finish detaches it if the test does not.
struct socket *
raw_socket(int proto)
{
	g_socks.push_back(std::make_unique<struct socket>());
	struct socket *so = g_socks.back().get();
	memset(so, 0, sizeof(*so));
	// Row 3 is used for every proto; the protocol itself goes to the attach request as an integer
	// carried in the mbuf pointer argument.
	so->so_protosw = &inetsw[3];
	EXPECT_EQ(rip_usrreq(so, REQ_ATTACH, nullptr, reinterpret_cast<struct mbuf *>((intptr_t)proto),
	    nullptr, &g_proc), 0);
	return so;
}

struct sockaddr_in
sin(uint32_t a, uint8_t len, uint8_t family)
{
	struct sockaddr_in s;
	memset(&s, 0, sizeof(s));
	s.sin_len = len;
	s.sin_family = family;
	s.sin_addr.s_addr = htonl(a);
	return s;
}

// Goes through in_control as a configuration request would, unlike inetfx::add_address, which
// fills in the records by hand. Addresses are in host order, and the result is in_control's error.
int
add_addr(struct ifnet *ifp, uint32_t a, uint32_t mask, uint32_t other)
{
	struct in_aliasreq ifra;
	memset(&ifra, 0, sizeof(ifra));
	memcpy(ifra.ifra_name, ifp->if_fullname, IFNAMSIZ);
	ifra.ifra_addr = sin(a);
	// A mask of 0 leaves ifra_mask all zero, its length included, so the request carries no mask.
	// A given mask has length 8, which reaches just to the end of the address.
	if (mask != 0)
		ifra.ifra_mask = sin(mask, 8);
	if (other != 0)
		ifra.ifra_dstaddr = sin(other);
	return in_control(nullptr, SIOCAIFADDR, &ifra, ifp, &g_proc);
}

struct in_ifaddr *
find(uint32_t a)
{
	return in_ifaddr_lookup(in_addr{htonl(a)});
}

} // namespace stackw
