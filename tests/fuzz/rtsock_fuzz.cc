// Routing-socket requests as any process writes them: each input is a run of messages
// (a byte choosing the super-user or not, a 16-bit length, the bytes) through route_output
// over a family-2 table of a few routes on one interface. Nothing may be read past a
// message, and afterwards every route's references are back, no route is out of the table
// and unfreed, and the table is exactly the routes a walk finds.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kern/systm.h"
#include "kern/callout.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/cred.h"
#include "kern/socket.h"
#include "net/if.h"
#include "net/radix.h"
#include "net/raw_cb.h"
#include "net/route.h"
#include "net/rtsock.h"

using namespace vx;

namespace {
// Plays the kernel around the routing code: memory from the host's allocator, one kind of message
// buffer, one interface address, and a panic that aborts. The entry function builds a small table,
// cuts the input into requests and hands them to route_output; messages sent come back through
// raw_input, which checks and frees them. The globals link the two sides, so g_root, g_req and
// g_req_len must be set before route_output runs. After the last request the references are
// counted and the table is emptied route by route.
bool g_root;
int g_sent;
struct ucred g_uc;
struct pcred g_pc;
struct proc g_proc;
struct lwp g_lwp;
struct ifnet g_ifp;
struct ifaddr g_ifa;
struct sockaddr g_addr, g_mask;
struct raw_control_block g_rcb;
struct socket g_so;
const uint8_t *g_req;
size_t g_req_len;

bool
on_net(const struct sockaddr *sa)
{
	return sa != nullptr && sa->sa_family == 2 && sa->sa_len >= 8 &&
	    ::memcmp(sa->sa_data + 2, g_addr.sa_data + 2, 3) == 0;
}
} // namespace

namespace vx {
struct lwp *curlwp;
int hz = 100;
struct timeval mono_time;
struct domainhead domains;
const uint32_t ipl_sr_bits[NIPL] = {};
KERNEL_ASMLINKAGE int _splraise(int) { return 0; }
KERNEL_ASMLINKAGE int _splset(int) { return 0; }
// Ends in abort so that the fuzzer records the input as a crash; failed kernel assertions arrive
// here through __assert.
[[noreturn]] void
panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	fprintf(stderr, "panic: ");
	vfprintf(stderr, fmt, ap);
	fprintf(stderr, "\n");
	va_end(ap);
	abort();
}
[[noreturn]] void
__assert(const char *, const char *file, int line, const char *e)
{
	panic("assertion %s at %s:%d", e, file, line);
}
int printf(const char *, ...) { return 0; }
void log(int, const char *, ...) {}
void *memcpy(void *d, const void *s, size_t n) { return ::memcpy(d, s, n); }
void *memmove(void *d, const void *s, size_t n) { return ::memmove(d, s, n); }
void *memset(void *d, int c, size_t n) { return ::memset(d, c, n); }
int memcmp(const void *a, const void *b, size_t n) { return ::memcmp(a, b, n); }
// Returns the full source length, so a caller can tell that the copy was cut: "eth0" with n = 3
// stores "et" and returns 4. With n = 0 nothing is written.
size_t
strlcpy(char *d, const char *s, size_t n)
{
	size_t l = ::strlen(s);
	if (n) {
		size_t c = l < n - 1 ? l : n - 1;
		::memcpy(d, s, c);
		d[c] = 0;
	}
	return l;
}
struct malloc_type M_PCB[1];
// A size of 0 becomes 1, so that a null result means the allocation failed and not that it was
// empty.
void *
malloc(unsigned long size, struct malloc_type *, int flags)
{
	void *p = ::malloc(size ? size : 1);
	if (flags & M_ZEROED)
		::memset(p, 0, size);
	return p;
}
void free(void *p, struct malloc_type *) { ::free(p); }
// The pool's own item size is not consulted: an item must fit in 512 bytes, and it arrives zeroed.
void *pool_get(struct pool *pp, int) { return ::calloc(1, 512); }
void pool_put(struct pool *, void *v) { ::free(v); }
void callout_init(struct callout *) {}
void callout_reset(struct callout *, int, void (*)(void *), void *) {}
int suser(struct ucred *, u_short *) { return g_root ? 0 : EPERM; }

/* One interface with one address, 192.168.1.1/24. */
struct ifaddr *ifa_ifwithnet(const struct sockaddr *sa) { return on_net(sa) ? &g_ifa : nullptr; }
// All 16 bytes must match, port and padding included. The length test guards the comparison, which
// would otherwise read past a short address.
struct ifaddr *
ifa_ifwithaddr(const struct sockaddr *sa)
{
	return sa != nullptr && sa->sa_len == g_addr.sa_len && memcmp(sa, &g_addr, 16) == 0 ?
	    &g_ifa : nullptr;
}
struct ifaddr *ifa_ifwithdstaddr(const struct sockaddr *) { return nullptr; }
struct ifaddr *
ifaof_ifpforaddr(const struct sockaddr *sa, struct ifnet *ifp)
{
	return ifp == &g_ifp && sa != nullptr && sa->sa_family == 2 ? &g_ifa : nullptr;
}
// The setup gives the address one reference of its own, so one release too many shows up here as a
// panic.
void
ifa_delref_at(struct ifaddr *ifa, const char *, int)
{
	if (ifa->ifa_refcnt <= 0)
		panic("ifa_refcnt <= 0");
	ifa->ifa_refcnt--;
}

/* Packet headers over one 4 KB buffer each: enough for any message here. */
constexpr int kBuf = 4096;
struct pool_cache mbpool_cache;
struct mbstat mbstat;
// Header and data are a single block, which is why m_freem needs one free and follows no chain.
// The physical address is left unset.
void *
pool_cache_get_paddr(struct pool_cache *, int, paddr_t *)
{
	return ::calloc(1, sizeof(struct mbuf) + kBuf);
}
void
m_freem(struct mbuf *m)
{
	::free(m);
}
// With one buffer there is nothing to gather from: a message shorter than len is freed, and the
// caller must not use it after the null return.
struct mbuf *m_pullup(struct mbuf *m, int len) { return m->m_len >= len ? m : (m_freem(m), nullptr); }
void
m_copydata(struct mbuf *m, int off, int len, void *cp)
{
	if (off < 0 || len < 0 || off + len > m->m_len)
		panic("m_copydata past the chain");
	::memcpy(cp, m->m_data + off, (size_t)len);
}
// Grows the message when the copy ends past it: 20 bytes at offset 96 of a 100-byte message make
// it 116 long. A copy past the buffer changes nothing and returns ENOBUFS.
int
m_copyback(struct mbuf *m, int off, int len, const void *cp)
{
	if (off + len > kBuf)
		return ENOBUFS;
	::memcpy(m->m_data + off, cp, (size_t)len);
	if (off + len > m->m_len)
		m->m_len = m->m_pkthdr.len = off + len;
	return 0;
}
// Trims from the tail only: -4 turns 100 bytes into 96, and a positive count has no effect.
void
m_adj(struct mbuf *m, int req)
{
	if (req < 0)
		m->m_len = m->m_pkthdr.len = m->m_len + req;
}
/*
 * Every message sent is whole (its length field is the chain's length), or the request
 * echoed as it was written.
 */
void
raw_input(struct mbuf *m, ...)
{
	auto *h = reinterpret_cast<struct rtsock_header *>(m->m_data);
	// The length field is read only if its bytes are there. A message that fails this test has to
	// equal the request byte for byte.
	if (m->m_pkthdr.len < 4 || h->rsh_msglen != m->m_pkthdr.len) {
		if ((size_t)m->m_pkthdr.len != g_req_len ||
		    ::memcmp(m->m_data, g_req, g_req_len) != 0)
			panic("sent %d bytes, length field %d", m->m_pkthdr.len,
			    m->m_pkthdr.len >= 4 ? h->rsh_msglen : -1);
	}
	g_sent++;
	m_freem(m);
}
int raw_attach(struct socket *, int) { return 0; }
int raw_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *, struct proc *)
{
	return EOPNOTSUPP;
}
void *raw_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
void raw_init(void) {}
void soisconnected(struct socket *) {}
} // namespace vx

namespace {

// The octets land in bytes 4 to 7, so a length of 8 just covers them; the masks use that short
// form, the addresses the full 16.
struct sockaddr
sa4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t len = 16)
{
	struct sockaddr s{};
	s.sa_len = len;
	s.sa_family = 2;
	s.sa_data[2] = (char)a;
	s.sa_data[3] = (char)b;
	s.sa_data[4] = (char)c;
	s.sa_data[5] = (char)d;
	return s;
}

/* Each route's references are exactly those other routes hold: gateway and parent. */
int
collect(struct radix_node *rn, void *w)
{
	// The cast relies on a route entry starting with its radix node.
	auto *rt = reinterpret_cast<struct rtentry *>(rn);
	if (!(rn->rn_flags & RNODE_ACTIVE) || !(rt->rt_flags & ROUTE_UP))
		panic("a walked route is not linked and up");
	static_cast<std::vector<struct rtentry *> *>(w)->push_back(rt);
	return 0;
}

// A nonzero return stops the walk at the first route; on an empty table the caller's null pointer
// stays as it was.
int
first(struct radix_node *rn, void *w)
{
	*static_cast<struct rtentry **>(w) = reinterpret_cast<struct rtentry *>(rn);
	return 1;
}

void
add(struct sockaddr dst, struct sockaddr *mask, struct sockaddr gw, int flags)
{
	struct route_request_info info{};
	info.rri_info[RTADDR_DST] = &dst;
	info.rri_info[RTADDR_GATEWAY] = &gw;
	info.rri_info[RTADDR_NETMASK] = mask;
	info.rri_flags = flags;
	info.rri_ifa = &g_ifa;
	if (rtrequest1(RTM_REQ_ADD, &info, nullptr) != 0)
		panic("base route not added");
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The interface, address and credentials outlive an input; the table does not, and is built
	// anew below.
	static bool started;
	if (!started) {
		rn_init();
		g_pc.pc_ucred = &g_uc;
		g_proc.p_cred = &g_pc;
		g_lwp.l_proc = &g_proc;
		curlwp = &g_lwp;
		tailq_init(&g_ifp.if_addr_list);
		g_addr = sa4(192, 168, 1, 1);
		g_mask = sa4(255, 255, 255, 0, 8);
		g_ifa.ifa_addr = &g_addr;
		g_ifa.ifa_mask = &g_mask;
		g_ifa.ifa_ifp = &g_ifp;
		g_ifa.ifa_refcnt = 1;
		tailq_insert_tail(&g_ifp.if_addr_list, &g_ifa, &ifaddr::ifa_list_link);
		g_so.so_ctlblock = &g_rcb;
		g_so.so_opts = SO_LOOPBACKCOPY;
		route_cb.any_count = 2;
		started = true;
	}
	// The offset of 32 bits makes the tree skip length, family and port and compare from the
	// address on.
	rt_tables[2] = nullptr;
	if (rn_inithead(reinterpret_cast<void **>(&rt_tables[2]), 32) == 0)
		return 0;
	struct sockaddr m8 = sa4(255, 0, 0, 0, 8), m24 = sa4(255, 255, 255, 0, 8);
	add(sa4(0, 0, 0, 0), &m8, sa4(192, 168, 1, 254), ROUTE_GATEWAY);
	add(sa4(192, 168, 1, 0), &m24, g_addr, ROUTE_CLONING);
	add(sa4(10, 1, 2, 3), nullptr, sa4(192, 168, 1, 2), ROUTE_HOST | ROUTE_GATEWAY);

	// The bytes 01 5c 00 start a super-user message of 92 bytes. A length beyond the input is cut
	// to what is left, and a tail of one or two bytes is ignored.
	for (size_t at = 0; at + 3 <= size;) {
		g_root = data[at] & 1;
		size_t len = (size_t)(data[at + 1] | data[at + 2] << 8);
		at += 3;
		if (len > size - at)
			len = size - at;
		/* An exact-size copy of the message's bytes behind the chain. */
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (len > (size_t)kBuf)
			len = kBuf;
		::memcpy(m->m_data, data + at, len);
		// Points into the input, not the buffer, so that raw_input has the original to compare
		// with even if the buffer was changed.
		g_req = data + at;
		g_req_len = len;
		m->m_len = m->m_pkthdr.len = (int)len;
		(void)route_output(m, &g_so);
		at += len;
	}

	/* Every reference back; then the table taken apart route by route. */
	std::vector<struct rtentry *> routes;
	rt_tables[2]->rnh_walktree(rt_tables[2], collect, &routes);
	/* Out of the table and not freed: only gateway routes a listed route still holds. */
	std::vector<struct rtentry *> held_out;
	// Two routes may hold the same gateway route, which rttrash counts once, hence the search
	// before adding it.
	for (struct rtentry *o : routes)
		if (o->rt_gwroute != nullptr && !(o->rt_gwroute->rt_flags & ROUTE_UP) &&
		    std::find(held_out.begin(), held_out.end(), o->rt_gwroute) == held_out.end())
			held_out.push_back(o->rt_gwroute);
	if (rttrash != (int)held_out.size())
		panic("%d routes out of the table and not freed, %d held", rttrash,
		    (int)held_out.size());
	// A route with two clones and no other holder must count 2. One that is both gateway and
	// parent of the same route counts twice for it.
	for (struct rtentry *rt : routes) {
		int held = 0;
		for (struct rtentry *o : routes)
			held += (o->rt_gwroute == rt) + (o->rt_parent == rt);
		if (rt->rt_refcnt != held)
			panic("route %p holds %d references, %d expected", rt, rt->rt_refcnt, held);
	}
	// The walk starts afresh after each deletion, because deleting changes the tree and may take
	// further routes with it; the list collected above is no longer used.
	for (;;) {
		struct rtentry *rt = nullptr;
		rt_tables[2]->rnh_walktree(rt_tables[2], first, &rt);
		if (rt == nullptr)
			break;
		struct route_request_info info{};
		info.rri_info[RTADDR_DST] = rt_key(rt);
		info.rri_info[RTADDR_NETMASK] = rt_mask(rt);
		info.rri_flags = (int)(rt->rt_flags & ROUTE_HOST);
		struct rtentry *gone = nullptr;
		if (rtrequest1(RTM_REQ_DELETE, &info, &gone) != 0 || gone != rt)
			panic("a walked route could not be deleted");
		// rtfree gives up a reference, and a deleted route may have none left, so one is taken
		// first for it to drop.
		gone->rt_refcnt++;
		rtfree(gone);
	}
	if (rttrash != 0)
		panic("%d routes out of the table and not freed at the end", rttrash);
	// An empty tree has just its two end-marker leaves, nodes 0 and 2, under the top node.
	struct radix_node *top = rt_tables[2]->rnh_top;
	if (top->rn_u.rn_node.rn_left != &rt_tables[2]->rnh_nodes[0] ||
	    top->rn_u.rn_node.rn_right != &rt_tables[2]->rnh_nodes[2])
		panic("the table is not empty after every route was deleted");
	free(rt_tables[2], M_RTABLE);
	rt_tables[2] = nullptr;
	return 0;
}
