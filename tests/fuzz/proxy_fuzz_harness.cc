// An application proxy (chosen by the target's name, proxy_<label>_fuzz) under the input: a map
// rule and a redirect rule naming it; the first byte picks the session, then each record
// is a segment of its control connection in either direction (the payload, cut at random,
// sometimes off its expected numbers) through the hook heads. No input stops the system
// or reads past its bytes, every TCP segment that passes carries a right sum, the NAT
// tables agree with a count, and a flush leaves nothing of NAT or the proxy behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net_fuzz_world.h"
#include "tarvex_fuzz_world.h"
#include "tarvex_nat_check.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_proxy.h"

using namespace vx;

namespace {

constexpr uint32_t kInside = 0x0a000005, kServer = 0xc0000201, kMapped = 0xcb007107;
constexpr uint32_t kRdrOut = 0xcb007101, kRdrServer = 0x0a000007;
/* The proxies this harness drives: label, service port, and TCP or UDP for a datagram
 * proxy (then the flags and numbers of a segment are unused). */
struct proxy_case {
	const char *label;
	uint16_t port;
	uint8_t proto;
	const char *target;	/* the target's name, when not the label's */
};
constexpr proxy_case kProxies[] = {
	{"ftp", 21, 6}, {"irc", 6667, 6}, {"rcmd", 514, 6}, {"raudio", 7070, 6}, {"netbios", 138, 17},
	{"ipsec", 500, 17}, {"pptp", 1723, 6}, {"h323", 1720, 6}, {"rpcbu", 111, 17, "rpcb"},
};
const char *kLabel;
uint16_t kPort;
uint8_t kProto;
size_t kL4;

void
check()
{
	if (const char *e = pfcheck::nat_invariants()) {
		std::fprintf(stderr, "NAT tables: %s\n", e);
		std::abort();
	}
}

uint16_t
sum16(const uint8_t *p, size_t n, uint32_t s)
{
	for (size_t i = 0; i + 1 < n; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		s += (uint32_t)p[n - 1] << 8;
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

void
put16(uint8_t *p, uint16_t v) { p[0] = (uint8_t)(v >> 8); p[1] = (uint8_t)v; }
void
put32(uint8_t *p, uint32_t v) { put16(p, (uint16_t)(v >> 16)); put16(p + 2, (uint16_t)v); }

uint8_t pkt[2048];

/* An IPv4 TCP segment (or UDP datagram) with right sums, in pkt; its length. */
size_t
segment(uint32_t src, uint32_t dst, uint16_t sp, uint16_t dp, uint8_t flags, uint32_t seq,
    uint32_t ack, const uint8_t *data, size_t n)
{
	const size_t len = 20 + kL4 + n;
	std::memset(pkt, 0, 40);
	pkt[0] = 0x45;
	put16(pkt + 2, (uint16_t)len);
	pkt[8] = 64;
	pkt[9] = kProto;
	put32(pkt + 12, src);
	put32(pkt + 16, dst);
	put16(pkt + 10, sum16(pkt, 20, 0));
	uint8_t *t = pkt + 20;
	put16(t, sp);
	put16(t + 2, dp);
	if (kProto != 6) {
		put16(t + 4, (uint16_t)(8 + n));
		if (n != 0)
			std::memcpy(t + 8, data, n);
		const uint32_t ph = (src >> 16) + (src & 0xffff) + (dst >> 16) + (dst & 0xffff) + 17 +
		    (uint32_t)(8 + n);
		uint16_t s = sum16(t, 8 + n, ph);
		put16(t + 6, s == 0 ? 0xffff : s);
		return len;
	}
	put32(t + 4, seq);
	put32(t + 8, ack);
	t[12] = 0x50;
	t[13] = flags;
	put16(t + 14, 8192);
	if (n != 0)
		std::memcpy(t + 20, data, n);
	const uint32_t ph = (src >> 16) + (src & 0xffff) + (dst >> 16) + (dst & 0xffff) + 6 + (uint32_t)(20 + n);
	put16(t + 16, sum16(t, 20 + n, ph));
	return len;
}

/* The TCP or UDP sum of an IPv4 packet in a chain is right (a UDP 0 is none). */
bool
sum_ok(struct mbuf *m)
{
	static uint8_t b[70000];
	const int len = m->m_pkthdr.len;
	if (len < 28 || len > (int)sizeof(b))
		return true;
	m_copydata(m, 0, len, b);
	const size_t hl = (size_t)(b[0] & 0xf) * 4;
	const size_t total = (size_t)(b[2] << 8 | b[3]);
	if ((b[9] != 6 && b[9] != 17) || total > (size_t)len || total < hl + (b[9] == 6 ? 20 : 8))
		return true;
	if (b[9] == 17 && b[hl + 6] == 0 && b[hl + 7] == 0)
		return true;
	uint32_t src = (uint32_t)(b[12] << 24 | b[13] << 16 | b[14] << 8 | b[15]);
	uint32_t dst = (uint32_t)(b[16] << 24 | b[17] << 16 | b[18] << 8 | b[19]);
	const uint32_t ph = (src >> 16) + (src & 0xffff) + (dst >> 16) + (dst & 0xffff) + b[9] +
	    (uint32_t)(total - hl);
	return sum16(b + hl, total - hl, ph) == 0;
}

struct pfil_head *h4;

/* Through the head like the stack's input or output; false when it did not pass. */
bool
run(size_t len, bool out, uint8_t cuts)
{
	struct mbuf *m = netfuzz::chain(pkt, len, cuts, nullptr);
	if (m == nullptr)
		return false;
	if (m->m_len < (int)(20 + kL4) && (m = m_pullup(m, (int)(20 + kL4))) == nullptr)
		return false;
	(void)pfil_run_hooks(h4, &m, pffuzz::ifp(1), out ? PFILF_OUT : PFILF_IN);
	if (m == nullptr)
		return false;
	if (!sum_ok(m)) {
		std::fprintf(stderr, "a passed segment has a wrong sum\n");
		std::abort();
	}
	m_freem(m);
	return true;
}

void
add_rule(uint8_t *user, uint32_t kind, uint32_t in, uint32_t out)
{
	auto *r = reinterpret_cast<nat_rule *>(user);
	std::memset(r, 0, sizeof(*r));
	r->in_redir = kind;
	r->in_flags = kProto == 6 ? IPN_TCP : IPN_UDP;
	r->in_v = 4;
	r->in_p = kProto;
	r->in_in[0] = htonl(in);
	r->in_inmsk[0] = kind == NAT_MAP ? htonl(0xffffff00) : 0xffffffff;
	r->in_out[0] = htonl(out);
	r->in_outmsk[0] = 0xffffffff;
	if (kind == NAT_REDIRECT) {
		r->in_pmin = r->in_pmax = htons(kPort);
		r->in_pnext = htons(kPort);
	}
	r->in_tuc.tc_dport.pc_p1 = htons(kPort);
	std::strcpy(r->in_plabel, kLabel);
	std::strcpy(r->in_ifnames[0], "tx1");
	auto *o = reinterpret_cast<fr_ioobj *>(user + 4096);
	std::memset(o, 0, sizeof(*o));
	o->io_size = sizeof(*r);
	o->io_pointer = (uint32_t)(uintptr_t)r;
	o->io_type = QZTOBJ_NATRULE;
	if (pffuzz::ioctl(1, SIOCADNAT, o, 3) != 0)
		std::abort();
}

} // namespace

/* One object serves every proxy's target: the proxy comes from the program's name. */
extern "C" int
LLVMFuzzerInitialize(int *, char ***argv)
{
	const char *name = std::strrchr((*argv)[0], '/');
	name = name != nullptr ? name + 1 : (*argv)[0];
	for (const proxy_case &c : kProxies) {
		char want[40];
		std::snprintf(want, sizeof want, "proxy_%s_fuzz", c.target != nullptr ? c.target : c.label);
		if (std::strcmp(name, want) == 0) {
			kLabel = c.label;
			kPort = c.port;
			kProto = c.proto;
			kL4 = kProto == 6 ? 20 : 8;
			return 0;
		}
	}
	std::fprintf(stderr, "%s: not the name of a proxy's target\n", name);
	std::abort();
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uint8_t *user = pffuzz::start();
	int on = 1;
	if (pffuzz::ioctl(0, QZTIOC_ENABLE, &on, 3) != 0)
		std::abort();
	h4 = pfil_head_get(PFIL_KIND_AF, AF_INET);
	add_rule(user, NAT_MAP, 0x0a000000, kMapped);
	add_rule(user, NAT_REDIRECT, kRdrServer, kRdrOut);
	const bool map = size < 1 || (data[0] & 1) == 0;
	/* The client's and the server's addresses and ports as each side sends. */
	const uint32_t csrc = map ? kInside : kServer, cdst = map ? kServer : kRdrOut;
	const uint32_t ssrc = map ? kServer : kRdrServer;
	const uint16_t cport = 4000;
	const bool cout = map;	/* the client's segments leave (map) or come in (redirect) */
	uint32_t cseq = 1000, sseq = 5000;
	uint16_t nport = cport;
	if (run(segment(csrc, cdst, cport, kPort, 0x02, cseq, 0, nullptr, 0), cout, 0)) {
		if (map && nat_instances != nullptr)
			nport = ntohs(nat_instances->nat_outport);
		const uint32_t sdst = map ? kMapped : kServer;
		(void)run(segment(ssrc, sdst, kPort, map ? nport : cport, 0x12, sseq, cseq + 1, nullptr, 0),
		    !cout, 0);
		cseq++;
		sseq++;
		size_t off = 1;
		while (off + 2 <= size) {
			const uint8_t ctl = data[off], cuts = data[off + 1];
			size_t n = ctl & 0x3f;
			off += 2;
			if (n > size - off)
				n = size - off;
			const bool client = (ctl & 0x40) == 0;
			const uint32_t jitter = (ctl & 0x80) != 0 ? (uint32_t)cuts * 3 : 0;
			bool passed;
			if (client) {
				passed = run(segment(csrc, cdst, cport, kPort, 0x18, cseq + jitter, sseq,
				    data + off, n), cout, cuts);
				if (passed && jitter == 0)
					cseq += (uint32_t)n;
			} else {
				passed = run(segment(ssrc, map ? kMapped : kServer, kPort, map ? nport : cport, 0x18,
				    sseq + jitter, cseq, data + off, n), !cout, cuts);
				if (passed && jitter == 0)
					sseq += (uint32_t)n;
			}
			off += n;
			check();
		}
	}
	int what = 0;
	(void)pffuzz::ioctl(1, SIOCIPFFL, &what, 3);
	check();
	if (nat_instances != nullptr || nat_stats.ns_inuse != 0 || ap_sess_list != nullptr)
		std::abort();
	what = 1;
	(void)pffuzz::ioctl(1, SIOCIPFFL, &what, 3);
	if (nat_list != nullptr || nat_stats.ns_rules != 0)
		std::abort();
	pffuzz::finish();
	return 0;
}
