// The ICMPv6 tests' world (icmp6_world.h).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>

#include "machine/host.h"

#include "icmp6_world.h"
#include "kern/kernel.h"
#include "kern/param.h"
#include "kern/mbuf.h"
#include "kern/domain.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "net/route.h"
#include "netinet6/icmp6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"
#include "../net/net_world.h"

using namespace vx;

namespace {

// Held by pointer so that a Sock keeps its address while the vector grows: raw6cbtable links into
// the Sock, and sock_of compares addresses inside it. start() leaves this list alone; finish()
// empties it.
std::vector<std::unique_ptr<i6w::Sock>> g_socks;
std::vector<i6w::Notice> g_notices;
std::vector<int> g_mld;
std::vector<std::pair<int, std::string>> g_pfctl;
int g_keychanges;
std::vector<std::string> g_mtucb;

void
record_mtu(struct in6_addr *a)
{
	g_mtucb.push_back(i6w::text(*a));
}

// Follows m_next only, so packets queued behind the chain are not taken in. A null chain gives no
// bytes.
ndw::Bytes
flat(struct mbuf *m)
{
	ndw::Bytes b;
	for (; m != nullptr; m = m->m_next)
		b.insert(b.end(), m->m_data, m->m_data + m->m_len);
	return b;
}

// The receive buffer lies inside its socket, so its address alone names the Sock. Null means a
// buffer that raw_socket did not make.
i6w::Sock *
sock_of(struct socket_buffer *sb)
{
	for (auto &s : g_socks)
		if (&s->so.so_rcv == sb)
			return s.get();
	return nullptr;
}

// Puts the interface index into the second 16-bit word of link-local addresses: with index 2,
// fe80::1 becomes fe80:2::1. The whole IPv6 header must lie in the first mbuf.
void
embed(struct mbuf *m, struct ifnet *ifp)
{
	auto *h = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	if (in6_is_scope_linklocal(&h->ip6_src))
		h->ip6_src.s6_addr16[1] = htons(ifp->if_table_index);
	if (in6_is_scope_linklocal(&h->ip6_dst))
		h->ip6_dst.s6_addr16[1] = htons(ifp->if_table_index);
}

} // namespace

namespace vx {

struct pcb_table raw6cbtable;

/* The raw sockets' buffers: what arrives is recorded, from the ICMPv6 header on. */
int
sbappendaddr(struct socket_buffer *sb, const struct sockaddr *, struct mbuf *m0,
    struct mbuf *control)
{
	i6w::Sock *s = sock_of(sb);
	// On 0 neither chain has been freed, so both stay with the caller; on 1 both have been.
	if (s == nullptr || s->full)
		return 0;
	s->got.push_back(flat(m0));
	// Pushed together with got, so one index describes one message in both vectors.
	s->got_control.push_back(control != nullptr);
	m_freem(m0);
	if (control != nullptr)
		m_freem(control);
	return 1;
}
void so_wake_readers(struct socket *) {}
void
ip6_savecontrol(struct in6pcb *, struct mbuf **mp, struct ip6_hdr *, struct mbuf *)
{
	*mp = m_get(M_DONTWAIT, MT_DATA);
	// The allocation may fail, which leaves *mp null. An empty mbuf is enough, as only the
	// presence of control data is recorded.
	if (*mp != nullptr)
		(*mp)->m_len = 0;
}

/* The UDP row's control input: what an error told it. */
void *
udp6_ctlinput(int cmd, struct sockaddr *sa, void *param)
{
	if (param == nullptr) {
		/* A notice to every protocol (pfctlinput): no error record comes with it. */
		g_pfctl.emplace_back(cmd, sa == nullptr ? std::string() :
		    i6w::text(reinterpret_cast<struct sockaddr_in6 *>(sa)->sin6_addr));
		return nullptr;
	}
	// Zeroed first: final_dst, src and flowinfo read as zero when the error did not supply them.
	i6w::Notice n{};
	n.cmd = cmd;
	n.dst = reinterpret_cast<struct sockaddr_in6 *>(sa)->sin6_addr;
	n.mtu = -1;
	{
		auto *cp = static_cast<struct icmp6_ctlparam *>(param);
		if (cp->final_dst != nullptr)
			n.final_dst = *cp->final_dst;
		if (cp->src != nullptr) {
			n.src = cp->src->sin6_addr;
			n.flowinfo = ntohl(cp->src->sin6_flowinfo);
		}
		n.offset = cp->offset;
		n.nxt = cp->next_header;
		if (cp->cmd_arg != nullptr)
			n.mtu = *static_cast<uint32_t *>(cp->cmd_arg);
		/* Output's own size notices carry no message. */
		if (cmd == PRC_MSGSIZE && cp->icmp6 != nullptr)
			icmp6_mtudisc_update(cp, 1);
	}
	g_notices.push_back(n);
	return nullptr;
}

void
mld6_input(struct mbuf *m, int off)
{
	uint8_t t = 0;
	// Copied out because the byte at off may lie in a later mbuf of the chain.
	m_copydata(m, off, 1, &t);
	g_mld.push_back(t);
	m_freem(m);
}

void key_sa_routechange(struct sockaddr *) { g_keychanges++; }

} // namespace vx

namespace i6w {

void
start()
{
	ndw::start();
	// The protocol map and the registered callbacks outlive a single test, so they are set up by
	// the first start only.
	static bool once;
	if (!once) {
		once = true;
		/* The switch's next-header map, as IPv6 start-up fills it. */
		const struct protosw *rows = inet6domain.dom_protosw, *raw = nullptr;
		for (const struct protosw *pr = rows; pr < inet6domain.dom_protoswNPROTOSW; pr++)
			if (pr->pr_protocol == IPPROTO_RAW)
				raw = pr;
		// Every next header first points at the raw row; the pass below then overrides those with
		// a row of their own. Run the other way round, this would wipe the specific entries.
		for (auto &e : ip6_protox)
			e = (uint8_t)(raw - rows);
		for (const struct protosw *pr = rows; pr < inet6domain.dom_protoswNPROTOSW; pr++)
			if (pr->pr_protocol != 0 && pr->pr_protocol != IPPROTO_RAW)
				ip6_protox[pr->pr_protocol & 0xff] = (uint8_t)(pr - rows);
		icmp6_init();
		icmp6_mtudisc_callback_register(record_mtu);
		icmp6_mtudisc_callback_register(record_mtu);	/* once is enough */
	}
	/* The family on the domain list, so that notices to every protocol reach it. */
	bool listed = false;
	for (struct domain *dp = domains.dh_first; dp != nullptr; dp = dp->dom_next)
		listed |= dp == &inet6domain;
	// Linking a domain that is already at the head would make it its own successor, and a walk of
	// the list would not end.
	if (!listed) {
		inet6domain.dom_next = domains.dh_first;
		domains.dh_first = &inet6domain;
	}
	tailq_init(&raw6cbtable.pt_queue);
	icmp6_rediraccept = 1;
	icmp6_nodeinfo = ICMP6_NODEINFO_FQDNOK;
	icmp6errppslim = 100;
	icmp6_mtudisc_hiwat = 1280;
	icmp6_mtudisc_lowat = 256;
	/* A fresh second for the error rate limit, whatever the clock was reset to. */
	static long fresh = 1000000;
	// Static, so it grows over the whole run: 1000010 in the first test, 1000020 in the second.
	fresh += 10;
	vx::mono_time.tv_sec = fresh;
	vx::mono_time.tv_usec = 0;
	set_hostname("host");
	g_notices.clear();
	g_mld.clear();
	g_pfctl.clear();
	g_keychanges = 0;
	g_mtucb.clear();
}

void
finish()
{
	g_socks.clear();
	// The queue still points at the control blocks just freed, so it is emptied before anything
	// can walk it.
	tailq_init(&raw6cbtable.pt_queue);
	ndw::finish();
}

Sock *
raw_socket(bool wants_control)
{
	g_socks.push_back(std::make_unique<Sock>());
	Sock *s = g_socks.back().get();
	s->pcb.in6p_head.ph_af = AF_INET6;
	s->pcb.in6p_head.ph_socket = &s->so;
	s->pcb.in6p_header.ip6_nxt = IPPROTO_ICMPV6;
	s->pcb.in6p_cksum_offset = -1;
	std::memset(&s->filter, 0xff, sizeof(s->filter));
	s->pcb.in6p_icmp6filter = &s->filter;
	if (wants_control)
		s->pcb.in6p_flags = IN6P_PKTINFO;
	s->so.so_ctlblock = &s->pcb;
	tailq_insert_tail(&raw6cbtable.pt_queue, &s->pcb.in6p_head, &pcb_header::ph_queue);
	return s;
}

mbuf *
packet(struct ifnet *ifp, const Bytes &wire, uint32_t mflags)
{
	struct mbuf *m = netw::packet(wire);
	m->m_pkthdr.rcvif = ifp;
	m->m_flags |= mflags;
	// Done after the wire bytes are built, so a checksum in them covers the addresses without the
	// index.
	embed(m, ifp);
	return m;
}

void
receive(struct ifnet *ifp, const in6_addr &src, const in6_addr &dst, const Bytes &msg,
    uint8_t hlim, uint32_t mflags, bool bad_sum)
{
	// A message shorter than 4 bytes has no whole checksum field and goes in as it stands.
	Bytes body = msg.size() >= 4 ? ndw::icmp6(src, dst, msg) : msg;
	// Byte 2 is the first checksum byte, so bad_sum needs a message that reaches it.
	if (bad_sum)
		body[2] ^= 0x01;
	struct mbuf *m = packet(ifp, ndw::ip6(src, dst, IPPROTO_ICMPV6, hlim, body), mflags);
	int off = 40;
	(void)icmp6_input(&m, &off, IPPROTO_ICMPV6);
}

void
receive_ext(struct ifnet *ifp, const in6_addr &src, const in6_addr &dst, uint8_t first_nxt,
    const Bytes &ext, const Bytes &msg, uint8_t hlim)
{
	Bytes payload = ext;
	const Bytes body = ndw::icmp6(src, dst, msg);
	payload.insert(payload.end(), body.begin(), body.end());
	struct mbuf *m = packet(ifp, ndw::ip6(src, dst, first_nxt, hlim, payload));
	// With an 8-byte extension header the message starts at 48. The caller's ext must carry its
	// own next-header bytes.
	int off = 40 + (int)ext.size();
	(void)icmp6_input(&m, &off, IPPROTO_ICMPV6);
}

std::vector<Bytes>
sent()
{
	std::vector<Bytes> out;
	for (Bytes &f : ndw::sent(ndw::tlp0()))
		out.emplace_back(f.begin() + 14, f.end());
	return out;
}

void
neighbour(const in6_addr &a0, const Bytes &mac)
{
	in6_addr a = a0;
	(void)nd6_cache_lladdr(ndw::tlp0(), &a, mac.data(), (int)mac.size(), ND_NEIGHBOR_SOLICIT, 0);
}

std::vector<Notice> &notices() { return g_notices; }
std::vector<int> &mld() { return g_mld; }
std::vector<std::pair<int, std::string>> &pfctl() { return g_pfctl; }
int &key_routechanges() { return g_keychanges; }
std::vector<std::string> &mtu_callbacks() { return g_mtucb; }

void
set_hostname(const std::string &name)
{
	// Clearing the whole buffer ends the name with a zero, so a name must be shorter than
	// MAXHOSTNAMELEN.
	std::memset(vx::hostname, 0, MAXHOSTNAMELEN);
	std::memcpy(vx::hostname, name.data(), name.size());
	vx::hostnamelen = (int)name.size();
}

std::string
text(const in6_addr &a0)
{
	in6_addr a = a0;
	in6_clearscope(&a);
	return ip6_sprintf(&a);
}

Bytes
hex(const char *s)
{
	Bytes b;
	// Holds the first digit of a pair, or -1 between pairs. "60 0" gives the single byte 0x60: an
	// odd last digit is dropped.
	int nib = -1;
	for (; *s; s++) {
		int v;
		if (*s >= '0' && *s <= '9')
			v = *s - '0';
		else if (*s >= 'a' && *s <= 'f')
			v = *s - 'a' + 10;
		else if (*s >= 'A' && *s <= 'F')
			v = *s - 'A' + 10;
		else
			continue;
		if (nib < 0) {
			nib = v;
		} else {
			b.push_back((uint8_t)(nib << 4 | v));
			nib = -1;
		}
	}
	return b;
}

} // namespace i6w
