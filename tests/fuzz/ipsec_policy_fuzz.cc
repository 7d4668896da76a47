// The IPsec packet path's policy side under outside input, over the real key engine and
// transforms with a fixed database made at start-up through PF_KEY (ESP, AH and IPComp
// SAs, transport and tunnel policies of both families, discard and none policies, a
// required policy without an SA). The first byte chooses:
//   bit 0 clear: a packet (bit 1: IPv6; bit 2: the forwarding flag; the second byte the
//     chain's cuts) through the selector and the by-address lookup of both directions,
//     the inbound check, the header size and the output procedures of its family;
//   bit 0 set: a policy record (bit 1: IPv6; bit 2: a privileged caller; bit 3: the
//     inbound direction kept as given) through the socket option's set, then back
//     through get.
// After each input every policy and SA holds exactly the references it held before, the
// tunnels' cached routes are all the route references out, and no mbuf is left but what
// the key socket's buffer holds.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "net_fuzz_world.h"

#include "kern/cred.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/resource.h"
#include "kern/select.h"
#include "kern/sigio.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keydb.h"
#include "netkey/keysock.h"

using namespace vx;

namespace {
struct ucred g_uc;
struct pcred g_pc;
struct proc g_proc;
struct lwp g_lwp;
struct socket g_so;
// The single route that rtalloc1 hands out and rtfree takes back. Its count starts at zero and is
// compared after an input with the number of SA heads that cache a route.
struct rtentry g_rt;

void
take_input(struct mbuf *m, ...)
{
	m_freem(m);
}

[[noreturn]] void
fail(const char *what)
{
	std::fprintf(stderr, "ipsec_policy_fuzz: %s\n", what);
	std::abort();
}
} // namespace

namespace vx {
TailQHead<in_ifaddr> in_ifaddrhead = {nullptr, &in_ifaddrhead.tqh_first};
const char *ip6_sprintf(const struct in6_addr *) { return "addr"; }
uint16_t ip_id = 1000;
int ip_do_randomid = 0;
struct ipstat ipstat;
struct ip6stat ip6stat;
uint16_t ip_randomid(void) { return 0x4242; }
/* One route to everywhere: the tunnels' SA heads cache it. */
struct rtentry *
rtalloc1(const struct sockaddr *, int)
{
	g_rt.rt_refcnt++;
	return &g_rt;
}
void rtalloc(struct route_cache *ro) { ro->rc_rt = rtalloc1(&ro->rc_dst, 1); }
void
rtfree(struct rtentry *rt)
{
	// A foreign route, or one release too many, stops here at the faulty call instead of surfacing
	// later as a wrong total.
	if (rt != &g_rt || rt->rt_refcnt <= 0)
		fail("a route freed that was not taken");
	rt->rt_refcnt--;
}
void icmp6_error(struct mbuf *m, int, int, int) { m_freem(m); }
// Entry 0 is blank and has no input routine; entry 1 ends a header chain and frees the packet.
// ip_protox starts as zeros, so a protocol reaches take_input only where start-up has set its slot
// to 1.
const struct protosw inetsw[2] = {
	[] { struct protosw p{}; return p; }(),
	[] { struct protosw p{}; p.pr_flags = PRF_LASTHDR; p.pr_input = take_input; return p; }(),
};
uint8_t ip_protox[IPPROTO_MAX];
struct pool socket_pool;
ListHead<uidinfo> *uihashtbl;
u_long uihash;
int chgsbsize(struct uidinfo *, u_long *hiwat, u_long to, rlim_t) { *hiwat = to; return 1; }
// The pool is ignored: an item gets 1024 zeroed bytes whatever its type, so a type taken from a
// pool here must fit in that.
void *pool_get(struct pool *, int) { return std::calloc(1, 1024); }
void pool_put(struct pool *, void *v) { std::free(v); }
void fownsignal(pid_t, int, int, int, void *) {}
void knote(struct knote *, long) {}
void selwakeup(struct select_info *) {}
void wakeup(const volatile void *) {}
void sofree(struct socket *) {}
// Returns 0 at once, as if the sleeper had been woken, so a wait never blocks the single thread.
int ltsleep(const volatile void *, int, const char *, int, volatile struct simplelock *) { return 0; }
// A repeatable byte sequence instead of real randomness: from 1 it gives 48, 251, 82 and so on.
// The state lives on between calls, so the bytes an input sees depend on what was drawn before it.
void
arc4randbytes(void *buf, size_t len)
{
	static uint8_t x = 1;
	auto *p = static_cast<uint8_t *>(buf);
	for (size_t i = 0; i < len; i++)
		p[i] = x = (uint8_t)(x * 37 + 11);
}
void kernfs_revoke_sa(struct secasvar *) {}
void kernfs_revoke_sp(uint32_t) {}
struct timeval mono_time;
/* The debug and log texts are formatted (the formats run) and dropped. */
int
vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
	return ::vsnprintf(buf, size, fmt, ap);
}
int
printf(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	const int n = ::vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return n;
}
void
log(int, const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	(void)::vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
}
} // namespace vx

namespace {

/* ---- The database, made through PF_KEY ---- */

uint8_t g_msg[512];
// Bytes of g_msg used so far, which is also where the next extension starts. A whole message must
// fit in the 512 bytes; the longest built here, an IPv6 ESP SA or an IPv6 tunnel policy, takes
// 184.
int g_len;

void
put16(uint8_t *p, uint16_t v)
{
	// Copied bytewise in host order, so p needs no alignment.
	std::memcpy(p, &v, 2);
}

void
begin(uint8_t type, uint8_t satype)
{
	// Clearing the whole buffer matters because the builders write only the fields they care
	// about; the reserved fields and padding would otherwise keep bytes of the previous message.
	std::memset(g_msg, 0, sizeof(g_msg));
	g_msg[0] = 2;
	g_msg[1] = type;
	g_msg[3] = satype;
	g_len = 16;
}

// Reserves len bytes at the end of the message and returns their start for the caller to fill from
// offset 4 on. The length is stored in 8-byte units, so len must be a multiple of 8: 24 bytes are
// stored as 3.
uint8_t *
ext(uint16_t type, int len)
{
	uint8_t *e = g_msg + g_len;
	put16(e, (uint16_t)(len / 8));
	put16(e + 2, type);
	g_len += len;
	return e;
}

/* A socket address: IPv4 when a6 is null. */
int
sockaddr_at(uint8_t *p, const uint8_t *a4, const uint8_t *a6)
{
	if (a6 == nullptr) {
		p[0] = 16;
		p[1] = AF_INET;
		std::memcpy(p + 4, a4, 4);
		return 16;
	}
	p[0] = 28;
	p[1] = AF_INET6;
	std::memcpy(p + 8, a6, 16);
	// The address itself is 28 bytes long, but 32 are reported so that what follows stays on an
	// 8-byte boundary.
	return 32;
}

void
address(uint16_t type, const uint8_t *a4, const uint8_t *a6, uint8_t plen)
{
	// Eight bytes of extension header plus the padded address: 8 + 16 for IPv4, 8 + 32 for IPv6.
	uint8_t *e = ext(type, a6 == nullptr ? 24 : 40);
	e[4] = 255;
	e[5] = plen;
	(void)sockaddr_at(e + 8, a4, a6);
}

void
send()
{
	// The total is known only once the last extension is in, so it is filled in here, again in
	// 8-byte units: 184 bytes give 23.
	put16(g_msg + 4, (uint16_t)(g_len / 8));
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	// The mbuf starts out empty and m_copyback grows the chain to the message's length.
	m->m_len = m->m_pkthdr.len = 0;
	if (m_copyback(m, 0, g_len, g_msg) != 0)
		fail("no mbuf for a start-up message");
	// A refusal has to be fatal: the packets would otherwise run against a smaller database than
	// the one intended.
	if (key_output(m, &g_so) != 0)
		fail("a start-up message refused");
	// Drops what the key engine queued for the key socket in reply, since nothing reads it.
	sbflush(&g_so.so_rcv);
}

const uint8_t kA1[4] = {10, 0, 0, 1}, kA2[4] = {10, 0, 0, 2}, kA4[4] = {10, 0, 0, 4};
const uint8_t kA5[4] = {10, 0, 0, 5}, kA6[4] = {10, 0, 0, 6}, kA7[4] = {10, 0, 0, 7};
const uint8_t kNet8[4] = {10, 0, 0, 0}, kNet9[4] = {10, 9, 0, 0};
const uint8_t kT1[4] = {192, 168, 9, 1}, kT2[4] = {192, 168, 9, 2};
const uint8_t kB1[16] = {0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const uint8_t kB2[16] = {0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
const uint8_t kBnet[16] = {0x20, 1, 0xd, 0xb8};
// The unlisted bytes are zero. The six listed are exactly what the 48-bit prefix of its policy
// covers.
const uint8_t kB9[16] = {0x20, 1, 0xd, 0xb8, 0, 9};
const uint8_t kBa[16] = {0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xa};
const uint8_t kBb[16] = {0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xb};

/* An SA: ESP rijndael-cbc with hmac-sha1, AH hmac-sha1 or IPComp deflate. */
void
add_sa(uint8_t satype, uint32_t spi, const uint8_t *s4, const uint8_t *d4, const uint8_t *s6,
    const uint8_t *d6, uint8_t mode)
{
	begin(SADB_ADD, satype);
	uint8_t *sa = ext(SADB_EXT_SA, 16);
	uint32_t nspi = htonl(spi);
	std::memcpy(sa + 4, &nspi, 4);
	sa[8] = 16;
	// Byte 10 names the authentication algorithm and byte 11 the cipher; IPComp puts its
	// compression algorithm in byte 11 too.
	if (satype == SADB_SATYPE_ESP) {
		sa[10] = 3;
		sa[11] = 12;
	} else if (satype == SADB_SATYPE_AH) {
		sa[10] = 3;
	} else {
		sa[11] = 2;
	}
	address(SADB_EXT_ADDRESS_SRC, s4, s6, s6 ? 128 : 32);
	address(SADB_EXT_ADDRESS_DST, d4, d6, d6 ? 128 : 32);
	if (satype != SADB_X_SATYPE_IPCOMP) {
		// A 160-bit key is 20 bytes; with the 8-byte header that makes 28, padded to 32. The
		// 128-bit cipher key below fills its 24 bytes exactly.
		uint8_t *k = ext(SADB_EXT_KEY_AUTH, 32);
		put16(k + 4, 160);
		std::memset(k + 8, 0x5a, 20);
	}
	if (satype == SADB_SATYPE_ESP) {
		uint8_t *k = ext(SADB_EXT_KEY_ENCRYPT, 24);
		put16(k + 4, 128);
		std::memset(k + 8, 0xa5, 16);
	}
	uint8_t *s2 = ext(SADB_X_EXT_SA2, 16);
	s2[4] = mode;
	send();
}

// One transform a policy asks for. A transport request leaves the four ends null; a tunnel sets
// both ends of one family.
struct Req {
	uint16_t proto;
	uint8_t mode, level;
	const uint8_t *t4s, *t4d, *t6s, *t6d;	/* tunnel ends, or null */
};

void
add_policy(uint8_t dir, uint16_t type, const uint8_t *s4, const uint8_t *d4, const uint8_t *s6,
    const uint8_t *d6, uint8_t splen, uint8_t dplen, std::initializer_list<Req> reqs)
{
	begin(SADB_X_SPDADD, 0);
	address(SADB_EXT_ADDRESS_SRC, s4, s6, splen);
	address(SADB_EXT_ADDRESS_DST, d4, d6, dplen);
	// Laid out by hand rather than through ext, because the length depends on the requests that
	// follow and is written after the loop.
	uint8_t *p = g_msg + g_len;
	g_len += 16;
	put16(p + 2, SADB_X_EXT_POLICY);
	put16(p + 4, type);
	p[6] = dir;
	for (const Req &r : reqs) {
		uint8_t *q = g_msg + g_len;
		// A request's own length is in bytes, unlike an extension's. An IPv4 tunnel takes 8 + 16 +
		// 16 = 40, an IPv6 one 8 + 32 + 32 = 72.
		int len = 8;
		if (r.t4s != nullptr || r.t6s != nullptr) {
			len += sockaddr_at(q + len, r.t4s, r.t6s);
			len += sockaddr_at(q + len, r.t4d, r.t6d);
		}
		put16(q, (uint16_t)len);
		put16(q + 2, r.proto);
		q[4] = r.mode;
		q[5] = r.level;
		g_len += len;
	}
	// Covers the 16-byte policy header and its requests: with one IPv4 tunnel, 56 bytes give 7.
	// Request lengths are multiples of 8, so the division loses nothing.
	put16(p, (uint16_t)((g_len - (int)(p - g_msg)) / 8));
	send();
}

void
make_database()
{
	const uint8_t T = IPSEC_MODE_TRANSPORT, U = IPSEC_MODE_TUNNEL;
	add_sa(SADB_SATYPE_ESP, 0x1001, kA1, kA2, nullptr, nullptr, T);
	add_sa(SADB_SATYPE_ESP, 0x1002, kA2, kA1, nullptr, nullptr, T);
	add_sa(SADB_SATYPE_AH, 0x1003, kA1, kA2, nullptr, nullptr, T);
	add_sa(SADB_SATYPE_ESP, 0x1004, kT1, kT2, nullptr, nullptr, U);
	add_sa(SADB_X_SATYPE_IPCOMP, 0x3001, kA1, kA4, nullptr, nullptr, T);
	add_sa(SADB_SATYPE_ESP, 0x1005, nullptr, nullptr, kB1, kB2, T);
	add_sa(SADB_SATYPE_AH, 0x1006, nullptr, nullptr, kB2, kB1, T);
	add_sa(SADB_SATYPE_ESP, 0x1007, nullptr, nullptr, kBa, kBb, U);
	add_sa(SADB_X_SATYPE_IPCOMP, 0x3002, nullptr, nullptr, kB1, kB2, T);
	const uint8_t O = IPSEC_DIR_OUTBOUND, I = IPSEC_DIR_INBOUND;
	const uint16_t P = IPSEC_POLICY_IPSEC;
	const uint8_t REQ = IPSEC_LEVEL_REQUIRE, USE = IPSEC_LEVEL_USE;
	// The selector takes any source in the /8, while the matching SAs, 0x1001 and 0x1003, exist
	// only from kA1.
	add_policy(O, P, kNet8, kA2, nullptr, nullptr, 8, 32,
	    {{IPPROTO_ESP, T, REQ, nullptr, nullptr, nullptr, nullptr},
	     {IPPROTO_AH, T, USE, nullptr, nullptr, nullptr, nullptr}});
	add_policy(O, P, kNet8, kNet9, nullptr, nullptr, 8, 16,
	    {{IPPROTO_ESP, U, REQ, kT1, kT2, nullptr, nullptr}});
	// Only the IPComp request has an SA to this host; the ESP one, at the use level, has none.
	add_policy(O, P, kNet8, kA4, nullptr, nullptr, 8, 32,
	    {{IPPROTO_IPCOMP, T, USE, nullptr, nullptr, nullptr, nullptr},
	     {IPPROTO_ESP, T, USE, nullptr, nullptr, nullptr, nullptr}});
	add_policy(O, IPSEC_POLICY_DISCARD, kNet8, kA5, nullptr, nullptr, 8, 32, {});
	add_policy(O, IPSEC_POLICY_NONE, kNet8, kA6, nullptr, nullptr, 8, 32, {});
	// This is a required transform without an SA: none of those added above leads to kA7.
	add_policy(O, P, kNet8, kA7, nullptr, nullptr, 8, 32,
	    {{IPPROTO_AH, T, REQ, nullptr, nullptr, nullptr, nullptr}});
	add_policy(I, P, kA2, kNet8, nullptr, nullptr, 32, 8,
	    {{IPPROTO_ESP, T, REQ, nullptr, nullptr, nullptr, nullptr}});
	add_policy(I, P, kNet9, kNet8, nullptr, nullptr, 16, 8,
	    {{IPPROTO_AH, T, REQ, nullptr, nullptr, nullptr, nullptr},
	     {IPPROTO_IPCOMP, T, REQ, nullptr, nullptr, nullptr, nullptr}});
	// In the IPv6 policies kA1 is just a filler: sockaddr_at ignores the IPv4 address once an IPv6
	// one is given. The AH request here has no SA in this direction, as 0x1006 runs from kB2 to
	// kB1.
	add_policy(O, P, nullptr, kA1, kBnet, kB2, 32, 128,
	    {{IPPROTO_IPCOMP, T, USE, nullptr, nullptr, nullptr, nullptr},
	     {IPPROTO_ESP, T, REQ, nullptr, nullptr, nullptr, nullptr},
	     {IPPROTO_AH, T, USE, nullptr, nullptr, nullptr, nullptr}});
	add_policy(O, P, nullptr, kA1, kBnet, kB9, 32, 48,
	    {{IPPROTO_ESP, U, REQ, nullptr, nullptr, kBa, kBb}});
	add_policy(O, P, nullptr, kA1, kBnet, kB1, 32, 128,
	    {{IPPROTO_ESP, T, REQ, nullptr, nullptr, nullptr, nullptr}});
	add_policy(I, P, nullptr, kA1, kB2, kBnet, 128, 32,
	    {{IPPROTO_ESP, T, REQ, nullptr, nullptr, nullptr, nullptr}});
}

int
no_receive(struct socket *, struct mbuf **, struct uio *, struct mbuf **, struct mbuf **, int *)
{
	return 0;
}

/* ---- The references the database holds, to compare after each input ---- */

struct Held {
	// Pairing address and count lets one set comparison notice a policy added, lost or holding a
	// different number of references.
	std::set<std::pair<const void *, int>> policies;
	int routes = 0;
};

/*
 * The policies with their counts; every SA checked on the way: the database's reference
 * and one for each request that caches it, nothing else.
 */
Held
held_now()
{
	Held h;
	// How many requests cache a given SA. An SA that none caches reads as zero below, so it must
	// hold exactly 1; one cached by two requests must hold 3.
	std::map<const void *, int> cached;
	for (struct secpolicy *sp = tailq_first(&sptailq); sp != nullptr;
	    sp = tailq_next(sp, &secpolicy::tailq)) {
		h.policies.insert({sp, sp->refcnt});
		for (struct ipsecrequest *isr = sp->req; isr != nullptr; isr = isr->next)
			if (isr->sav != nullptr)
				cached[isr->sav]++;
	}
	for (struct secasvar *sav = tailq_first(&satailq); sav != nullptr;
	    sav = tailq_next(sav, &secasvar::tailq))
		if (sav->refcnt != 1 + cached[sav])
			fail("an SA holds references beyond the database and the requests caching it");
	for (struct secashead *sah = list_first(&key_sah_list); sah != nullptr;
	    sah = list_next(sah, &secashead::chain))
		h.routes += sah->sa_route.rc_rt != nullptr;
	return h;
}

/* ---- A control block of either family with its IPsec record ---- */

struct Pcb {
	// The members point at one another (control block to socket, socket to protocol, protocol to
	// domain), so a Pcb must stay where it was built and not be copied.
	struct domain dom{};
	struct protosw pr{};
	struct socket so{};
	struct inpcb inp{};
	struct in6pcb in6p{};
	bool v6;
	bool ok;
	explicit Pcb(bool v6_) : v6(v6_)
	{
		dom.dom_family = v6 ? AF_INET6 : AF_INET;
		pr.pr_domain = &dom;
		so.so_protosw = &pr;
		// The policy code is given the common header; the family is found through the socket's
		// protocol and domain.
		struct pcb_header *ph = v6 ? &in6p.in6p_head : &inp.inp_head;
		ph->ph_socket = &so;
		so.so_ctlblock = ph;
		ok = ipsec_init_pcbpolicy(&so, &ph->ph_sp) == 0;
	}
	~Pcb()
	{
		// If the policy record could not be set up, there is nothing to release.
		if (!ok)
			return;
		if (v6)
			ipsec6_delete_pcbpolicy(&in6p);
		else
			ipsec4_delete_pcbpolicy(&inp);
	}
};

void
policy_record(uint8_t op, const uint8_t *data, size_t size)
{
	const bool v6 = op & 2, priv = op & 4;
	uint8_t buf[1024];
	if (size > sizeof(buf))
		size = sizeof(buf);
	// A private copy, because the header is rewritten below and the fuzzer's input must stay
	// unchanged. Longer records are cut to 1024 bytes.
	std::memcpy(buf, data, size);
	/* Mostly a well-formed length and direction, so the parser's depths are reached. */
	if (size >= 8 && (op & 16) == 0) {
		// Length field and size are rounded down together: 21 bytes become a field of 2 and a size
		// of 16. With bit 4 of op set, the record goes in exactly as given.
		put16(buf, (uint16_t)(size / 8));
		if ((op & 8) == 0)
			buf[6] = (uint8_t)(1 + (buf[6] & 1));
		size &= ~size_t(7);
	}
	// Its destructor gives the policy references back on every return below, including the early
	// ones.
	Pcb p(v6);
	if (!p.ok)
		return;
	const int error = v6 ? ipsec6_set_policy(&p.in6p, IPV6_SECURITY_POLICY, buf, size, priv) :
	    ipsec4_set_policy(&p.inp, IP_IPSEC_POLICY, buf, size, priv);
	// Get is handed the same bytes as its request, so only a record that set accepted and that is
	// at least 8 bytes long goes on.
	if (error != 0 || size < 8)
		return;
	struct mbuf *m = nullptr;
	const int got = v6 ? ipsec6_get_policy(&p.in6p, buf, size, &m) :
	    ipsec4_get_policy(&p.inp, buf, size, &m);
	if (got != 0 && m != nullptr)
		fail("get failed but returned a record");
	if (m != nullptr)
		m_freem(m);
}

/* The IPv6 header alone in the first mbuf, as IPv6 output splits it for IPsec. */
struct mbuf *
split6(struct mbuf *m)
{
	// There is nothing to split off; after the pull-up in packet6 this means exactly 40 bytes.
	if (m->m_len <= 40)
		return m;
	struct mbuf *mh = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (mh == nullptr) {
		// The chain is freed here on failure, so the caller must not touch it again.
		m_freem(m);
		return nullptr;
	}
	// The packet header moves first, leaving m an ordinary mbuf. The 40 bytes are then copied
	// before m's data pointer steps over them; the total length stays the same.
	m_move_pkthdr(mh, m);
	// Puts the header at the end of the buffer, leaving the space in front free for prepending.
	m_align(mh, 40);
	std::memcpy(mh->m_data, m->m_data, 40);
	m->m_data += 40;
	m->m_len -= 40;
	mh->m_len = 40;
	mh->m_next = m;
	return mh;
}

// Takes ownership of m: each way out frees it, or leaves that to a call that consumed it.
void
packet4(struct mbuf *m, int flag)
{
	if ((m = m_pullup(m, 20)) == nullptr)
		return;
	auto *ip = reinterpret_cast<struct ip *>(m->m_data);
	/* What output has made of it: version 4, the header inside the first mbuf. */
	ip->ip_v = 4;
	const int hl = ip->ip_hl << 2;
	// A failed pull-up has already freed the chain and left m null, but a bad header length leaves
	// m intact, hence the test before freeing.
	if (hl < 20 || hl > m->m_pkthdr.len || (m = m_pullup(m, hl)) == nullptr) {
		if (m != nullptr)
			m_freem(m);
		return;
	}
	// The second pull-up may have moved the header, so the old pointer cannot be used.
	ip = reinterpret_cast<struct ip *>(m->m_data);
	ip->ip_len = htons((uint16_t)m->m_pkthdr.len);
	(void)ipsec4_in_reject(m, nullptr);
	(void)ipsec4_hdrsiz(m, IPSEC_DIR_OUTBOUND, nullptr);
	int error = 0;
	struct secpolicy *sp = ipsec4_getpolicybyaddr(m, IPSEC_DIR_INBOUND, flag, &error);
	if (sp != nullptr)
		key_freesp(sp);
	sp = ipsec4_getpolicybyaddr(m, IPSEC_DIR_OUTBOUND, flag, &error);
	// Only an IPsec policy with at least one request goes on to output; otherwise the reference
	// and the packet are given back here.
	if (sp == nullptr || sp->policy != IPSEC_POLICY_IPSEC || sp->req == nullptr) {
		if (sp != nullptr)
			key_freesp(sp);
		m_freem(m);
		return;
	}
	struct route_cache ro{};
	struct ipsec_output_state st{m, &ro, &ro.rc_dst, 0};
	(void)ipsec4_output(&st, sp, 0);
	key_freesp(sp);
	// Output may replace or consume the chain, so what is left is found in st.m and no longer in
	// m.
	if (st.m != nullptr)
		m_freem(st.m);
	// A route left in the local cache holds a reference that would show up as one no SA head owns.
	if (ro.rc_rt != nullptr)
		rtfree(ro.rc_rt);
}

void
packet6(struct mbuf *m, int flag)
{
	if ((m = m_pullup(m, 40)) == nullptr)
		return;
	auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	// Sets the version to 6 and keeps the traffic class and flow label: 0x12345678 becomes
	// 0x62345678.
	ip6->ip6_flow = htonl((ntohl(ip6->ip6_flow) & 0x0fffffff) | 0x60000000);
	ip6->ip6_plen = htons((uint16_t)(m->m_pkthdr.len - 40));
	(void)ipsec6_in_reject(m, nullptr);
	(void)ipsec6_hdrsiz(m, IPSEC_DIR_OUTBOUND, nullptr);
	int error = 0;
	struct secpolicy *sp = ipsec6_getpolicybyaddr(m, IPSEC_DIR_INBOUND, flag, &error);
	if (sp != nullptr)
		key_freesp(sp);
	sp = ipsec6_getpolicybyaddr(m, IPSEC_DIR_OUTBOUND, flag, &error);
	if (sp == nullptr || sp->policy != IPSEC_POLICY_IPSEC || sp->req == nullptr) {
		if (sp != nullptr)
			key_freesp(sp);
		m_freem(m);
		return;
	}
	if ((m = split6(m)) == nullptr) {
		key_freesp(sp);
		return;
	}
	// After the split the header may lie in a new mbuf, so the pointer is taken again.
	ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	struct ipsec_output_state6 st{};
	st.m = m;
	// Set by the transport pass when a tunnel request remains; the tunnel pass runs only then, and
	// only if a packet is still there.
	int tun = 0;
	error = ipsec6_output_trans(&st, &ip6->ip6_nxt, m, sp, 0, &tun);
	if (error == 0 && tun && st.m != nullptr) {
		struct route_cache6 ro{};
		st.ro = &ro;
		st.dst = reinterpret_cast<const struct sockaddr *>(&ro.rc_dst);
		(void)ipsec6_output_tunnel(&st, sp, 0);
		if (ro.rc_rt != nullptr)
			rtfree(ro.rc_rt);
	}
	key_freesp(sp);
	if (st.m != nullptr)
		m_freem(st.m);
}

Held g_start;

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool started;
	if (!started) {
		// The order counts: mbufs must work before the first message, and the key engine and its
		// socket must be up before make_database sends through g_so.
		mbinit();
		raw_init();
		g_pc.pc_ucred = &g_uc;
		g_proc.p_cred = &g_pc;
		g_lwp.l_proc = &g_proc;
		curlwp = &g_lwp;
		netfuzz::set_superuser(true);
		key_init();
		g_so.so_protosw = keysw;
		g_so.so_owneruid = SO_OWNER_NONE;
		g_so.so_recvfn = no_receive;
		// Attach takes the protocol number in an mbuf pointer argument; the 2 is a number and is
		// never a real mbuf.
		if (key_usrreq(&g_so, REQ_ATTACH, nullptr, reinterpret_cast<struct mbuf *>((intptr_t)2),
			nullptr, &g_proc) != 0)
			fail("no key socket");
		make_database();
		ip_protox[IPPROTO_ICMP] = 1;
		ip_protox[IPPROTO_UDP] = 1;
		ip_protox[IPPROTO_TCP] = 1;
		/* The shared entrust policies come with the first control block: count them in. */
		{
			// It is destroyed at the end of this block, so the baseline below does not count its
			// own references.
			Pcb first(false);
		}
		g_start = held_now();
		started = true;
	}
	if (size < 2 || size > 4096)
		return 0;
	const uint8_t op = data[0];
	if (op & 1) {
		// A record starts right after op, while a packet starts one byte later because its second
		// byte steers the cuts.
		policy_record(op, data + 1, size - 1);
	} else {
		struct mbuf *m = netfuzz::chain(data + 2, size - 2, data[1], nullptr);
		if (m != nullptr) {
			if (op & 2)
				packet6(m, (op >> 2) & 1);
			else
				packet4(m, (op >> 2) & 1);
		}
	}
	// Has to come before the buffer count, as messages still queued on the key socket would be
	// counted as leaked mbufs.
	sbflush(&g_so.so_rcv);
	const Held now = held_now();
	if (now.policies != g_start.policies)
		fail("a policy was added, lost or holds another reference count");
	if (g_rt.rt_refcnt != now.routes)
		fail("route references out that no SA head holds");
	if (netfuzz::buffers_out() != 0)
		fail("mbufs or clusters left");
	return 0;
}
