// The packet filter's tests' world (see tarvex_fixture.h).
#include <gtest/gtest.h>

#include <cstring>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/time.h"
#include "net/pfil.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"
#include "netinet/tcp.h"
#include "netinet6/in6.h"
#include "netinet6/ip6_var.h"

using namespace vx;

namespace {
std::vector<pfx::Out> g_outs;
struct pfil_head g_head6;
long g_mbufs;
alignas(16) char g_lwp[4096];

int
record_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *)
{
	uint32_t hop = 0;
	if (dst != nullptr && dst->sa_family == AF_INET)
		hop = ntohl(reinterpret_cast<const sockaddr_in *>(dst)->sin_addr.s_addr);
	g_outs.push_back({ifp, inetfx::bytes(m), hop, m->m_pkthdr.csum_flags});
	m_freem(m);
	return 0;
}

uint32_t
sum16(const uint8_t *p, size_t n, uint32_t s = 0)
{
	for (size_t i = 0; i + 1 < n; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		s += (uint32_t)p[n - 1] << 8;
	return s;
}
uint16_t
fin(uint32_t s)
{
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}
} // namespace

namespace vx {
/* The TCP layer's generator, as the filter calls it: a digest of what it was given. */
tcp_seq
tcp_new_iss1(const void *laddr, const void *faddr, uint16_t lport, uint16_t fport, size_t addrsz,
    tcp_seq addin)
{
	uint32_t h = 0x811c9dc5u ^ (uint32_t)addrsz;
	auto mix = [&](const void *p, size_t n) {
		for (size_t i = 0; i < n; i++)
			h = (h ^ static_cast<const uint8_t *>(p)[i]) * 16777619u;
	};
	mix(laddr, addrsz);
	mix(faddr, addrsz);
	mix(&lport, 2);
	mix(&fport, 2);
	return h + addin;
}
/* IPv6 output is recorded like the interfaces' own. */
int
nd6_output(struct ifnet *ifp, struct ifnet *, struct mbuf *m, const struct sockaddr_in6 *,
    struct rtentry *)
{
	g_outs.push_back({ifp, inetfx::bytes(m), 0, m->m_pkthdr.csum_flags});
	m_freem(m);
	return 0;
}
/* IPv6 output, which this world lacks: a re-sent held packet is recorded without interface. */
int
ip6_output(struct mbuf *m, struct ip6_options *, struct route_cache6 *, int, struct ip6_moptions *,
    struct socket *, struct ifnet **)
{
	g_outs.push_back({nullptr, inetfx::bytes(m), 0, 0});
	m_freem(m);
	return 0;
}
} // namespace vx

namespace pfx {

netw::TestIf ifs[3];
std::vector<Out> &outs() { return g_outs; }

uint32_t a4(uint32_t host) { return htonl(host); }

void
start()
{
	vxhost::reset();
	stackw::start();
	static const char *names[] = {"tx0", "tx1", "tx2"};
	for (int i = 0; i < 3; i++) {
		ifs[i] = netw::TestIf{};
		netw::attach(ifs[i], names[i], IFFL_UP | IFFL_BROADCAST | IFFL_RUNNING);
		ifs[i].ifp.if_op_output = record_output;
		ifs[i].ifp.if_stats.ifs_mtu = 1500;
		ASSERT_EQ(stackw::add_addr(&ifs[i].ifp, 0x0a000001u + ((uint32_t)i << 16), 0xffffff00), 0);
	}
	::memset(&inet_pfil_hook, 0, sizeof(inet_pfil_hook));
	inet_pfil_hook.ph_kind = PFIL_KIND_AF;
	inet_pfil_hook.ph_owner_key = AF_INET;
	ASSERT_EQ(pfil_head_register(&inet_pfil_hook), 0);
	::memset(&g_head6, 0, sizeof(g_head6));
	g_head6.ph_kind = PFIL_KIND_AF;
	g_head6.ph_owner_key = AF_INET6;
	ASSERT_EQ(pfil_head_register(&g_head6), 0);
	fr_running = 0;
	fr_checkp = fr_savedcheckp = nullptr;
	fr_active = 0;
	fr_pass = FR_NOMATCH | FR_PASS;
	fr_chksrc = fr_update_ipid = 0;
	fr_minttl = 4;
	fr_flags = 0;
	fr_control_forwarding = 0;
	fr_auth_lock = fr_state_lock = fr_nat_lock = fr_frag_lock = 0;
	::memset(frstats, 0, sizeof(frstats));
	::memset(fr_frouteok, 0, sizeof(fr_frouteok));
	fr_clearcache();
	securelevel = 0;
	ip_mtudisc = 0;
	ipforwarding = 0;
	g_outs.clear();
	/* A fresh second for every test: the answers' rate windows start empty. */
	static vx::time_t clock_base = 1000;
	clock_base += 10;
	vx::mono_time.tv_sec = clock_base;
	vx::mono_time.tv_usec = 0;
	vxhost::set_superuser(true);
	g_mbufs = inetfx::mbufs_in_use();
}

void
finish()
{
	if (fr_running > 0) {
		EXPECT_EQ(enable(false), 0);
	}
	for (int u : {0, 3, 7}) {
		(void)frflush(u, 0, 0x8000c000);
		(void)frflush(u, 0, 0xc000);
	}
	for (auto &row : tarvex) {
		for (auto *h : row) {
			EXPECT_EQ(h, nullptr);
		}
	}
	for (auto &row : qztgroups) {
		for (auto *g : row) {
			EXPECT_EQ(g, nullptr);
		}
	}
	g_outs.clear();
	EXPECT_EQ(inetfx::mbufs_in_use(), g_mbufs);
	stackw::finish({&ifs[0].ifp, &ifs[1].ifp, &ifs[2].ifp});
	for (auto &t : ifs)
		if_detach(&t.ifp);
	vxhost::set_superuser(true);
	securelevel = 0;
}

int
ioctl(u_long cmd, void *data, int minor, int mode)
{
	return iplioctl(makedev(35, (uint32_t)minor), cmd, static_cast<caddr_t>(data), mode,
	    reinterpret_cast<struct lwp *>(g_lwp));
}

int
enable(bool on)
{
	int v = on ? 1 : 0;
	return ioctl(QZTIOC_ENABLE, &v);
}

Rule *
rule(uint32_t flags, int version, bool ipdata)
{
	Rule *r = vxhost::user_new<Rule>();
	::memset(r, 0, sizeof(*r));
	r->r.rl_flags = flags;
	r->r.rl_version = (uint8_t)version;
	if (ipdata) {
		r->r.rl_type = FR_TYPE_IP;
		r->r.rl_data = &r->d;
		r->r.rl_dsize = sizeof(r->d);
		r->d.id_val.im_version = (uint8_t)version;
		r->d.id_mask.im_version = 0xf;
	}
	return r;
}

fr_ioobj *
obj(void *p, uint32_t size, uint32_t type)
{
	auto *o = vxhost::user_new<fr_ioobj>();
	::memset(o, 0, sizeof(*o));
	o->io_size = size;
	o->io_pointer = vxhost::uaddr(p);
	o->io_type = type;
	return o;
}

int
request(u_long cmd, Rule *r, int minor)
{
	fr_ioobj *o = obj(&r->r, sizeof(r->r), QZTOBJ_RULE);
	return ioctl(cmd, o, minor);
}

void
fix_l4(std::vector<uint8_t> &b)
{
	const int hl = (b[0] & 0xf) * 4;
	const int len = inetfx::get16(&b[2]) - hl;
	const uint8_t proto = b[9];
	const int off = proto == 6 ? 16 : proto == 17 ? 6 : 2;
	if (len < off + 2)
		return;
	uint8_t *t = &b[(size_t)hl];
	t[off] = t[off + 1] = 0;
	uint32_t s = 0;
	if (proto != 1)
		s = proto + (uint32_t)len + sum16(&b[12], 8);
	s = sum16(t, (size_t)len, s);
	uint16_t c = fin(s);
	if (proto == 17 && c == 0)
		c = 0xffff;
	inetfx::put16(t + off, c);
}

std::vector<uint8_t>
tcp4(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint8_t flags, uint32_t seq,
    uint32_t ack, size_t payload, uint16_t win)
{
	inetfx::Dgram d;
	d.src = src;
	d.dst = dst;
	d.proto = 6;
	d.payload.assign(20 + payload, 0);
	uint8_t *t = d.payload.data();
	inetfx::put16(t, sport);
	inetfx::put16(t + 2, dport);
	inetfx::put16(t + 4, (uint16_t)(seq >> 16));
	inetfx::put16(t + 6, (uint16_t)seq);
	inetfx::put16(t + 8, (uint16_t)(ack >> 16));
	inetfx::put16(t + 10, (uint16_t)ack);
	t[12] = 0x50;
	t[13] = flags;
	inetfx::put16(t + 14, win);
	for (size_t i = 0; i < payload; i++)
		t[20 + i] = (uint8_t)(i * 7 + 1);
	auto b = inetfx::build(d);
	fix_l4(b);
	return b;
}

std::vector<uint8_t>
udp4(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, size_t payload)
{
	inetfx::Dgram d;
	d.src = src;
	d.dst = dst;
	d.proto = 17;
	d.payload.assign(8 + payload, 0x5a);
	inetfx::put16(&d.payload[0], sport);
	inetfx::put16(&d.payload[2], dport);
	inetfx::put16(&d.payload[4], (uint16_t)(8 + payload));
	auto b = inetfx::build(d);
	fix_l4(b);
	return b;
}

std::vector<uint8_t>
icmp4(uint32_t src, uint32_t dst, uint8_t type, uint8_t code, size_t payload)
{
	inetfx::Dgram d;
	d.src = src;
	d.dst = dst;
	d.proto = 1;
	d.payload.assign(payload, 0);
	if (payload > 0)
		d.payload[0] = type;
	if (payload > 1)
		d.payload[1] = code;
	for (size_t i = 4; i < payload; i++)
		d.payload[i] = (uint8_t)(i + 3);
	auto b = inetfx::build(d);
	fix_l4(b);
	return b;
}

std::vector<uint8_t>
ip6(const uint8_t src[16], const uint8_t dst[16], uint8_t nxt, const std::vector<uint8_t> &payload)
{
	std::vector<uint8_t> b(40);
	b[0] = 0x60;
	inetfx::put16(&b[4], (uint16_t)payload.size());
	b[6] = nxt;
	b[7] = 64;
	::memcpy(&b[8], src, 16);
	::memcpy(&b[24], dst, 16);
	b.insert(b.end(), payload.begin(), payload.end());
	return b;
}

Run
run(struct ifnet *ifp, bool out, const std::vector<uint8_t> &bytes, const std::vector<int> &cuts)
{
	struct mbuf *m = inetfx::chain(bytes, cuts);
	m->m_pkthdr.rcvif = out ? nullptr : ifp;
	struct pfil_head *ph = (bytes[0] >> 4) == 6 ? &g_head6 : &inet_pfil_hook;
	Run r;
	r.error = pfil_run_hooks(ph, &m, ifp, out ? PFILF_OUT : PFILF_IN);
	r.consumed = m == nullptr;
	if (m != nullptr) {
		r.passed = inetfx::bytes(m);
		m_freem(m);
	}
	return r;
}

} // namespace pfx
