// The network fuzz targets' world (see net_fuzz_world.h).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "net_fuzz_world.h"
#include "kern/callout.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "machine/intr.h"
#include "uvm/uvm_km.h"
#include "net/if.h"
#include "net/if_loop.h"

namespace {
// Counts what pool_cache_get_paddr gave out less what came back. An mbuf with a cluster counts as
// two, and memory from malloc below is not counted.
long g_out;
bool g_superuser = true;
// Null until set_user_area is called, and until then each copyin and copyout answers EFAULT, even
// for zero bytes.
const uint8_t *g_user;
size_t g_user_len;
}

namespace vx {

struct malloc_type M_DEVBUF[1], M_TEMP[1], M_FREE[1], M_PCB[1];
/* Logged lines are not kept, unless a target records them with its own. */
__attribute__((weak)) void log(int, const char *, ...) {}
struct vm_map *mb_map;
struct domainhead domains;
struct timeval time;
int hz = 100;
volatile int netisr;
// An empty tail queue needs its last pointer aimed at its own first pointer; doing it in the
// initialiser makes the queue usable without a set-up call.
struct soft_intr g_softnet_q = {{nullptr, &g_softnet_q.softintr_q.tqh_first}, {}, IPL_SOFTNET};
struct soft_intrhand g_softnet = {{nullptr, nullptr}, &g_softnet_q, nullptr, nullptr, 0};
void *softnet_intrhand = &g_softnet;
const uint32_t ipl_si_to_sr[4] = {0x100, 0x100, 0x200, 0x200};
const uint32_t ipl_sr_bits[9] = {};

void *
pool_cache_get_paddr(struct pool_cache *pc, int, paddr_t *pap)
{
	g_out++;
	// The cache's address alone picks the size: mclpool_cache gives clusters, any other cache an
	// object the size of an mbuf. The contents are not cleared.
	const size_t size = pc == &mclpool_cache ? MCLBYTES : sizeof(struct mbuf);
	void *p = std::malloc(size);
	if (pap != nullptr)
		*pap = 0;
	return p;
}
void
pool_cache_put_paddr(struct pool_cache *, void *v, paddr_t)
{
	g_out--;
	std::free(v);
}
void *
malloc(unsigned long size, struct malloc_type *, int flags)
{
	// A zero size still asks for one byte, as std::malloc(0) may return null and a caller could
	// take that for failure.
	void *p = std::malloc(size ? size : 1);
	if (flags & M_ZEROED)
		std::memset(p, 0, size);
	return p;
}
void free(void *p, struct malloc_type *) { std::free(p); }

[[noreturn]] void
panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::vfprintf(stderr, fmt, ap);
	va_end(ap);
	std::abort();
}
[[noreturn]] void
__assert(const char *t, const char *f, int l, const char *e)
{
	std::fprintf(stderr, "%sassertion \"%s\" failed: %s:%d\n", t, e, f, l);
	std::abort();
}
/* Weak: a target that reads the console defines its own. */
__attribute__((weak)) int printf(const char *, ...) { return 0; }
int
snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const int n = std::vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}
// The std:: prefix is needed in these wrappers: a plain memcpy here would name this very function
// and recurse.
void *memcpy(void *d, const void *s, size_t n) { return std::memcpy(d, s, n); }
void *memmove(void *d, const void *s, size_t n) { return std::memmove(d, s, n); }
void *memset(void *d, int c, size_t n) { return std::memset(d, c, n); }
int memcmp(const void *a, const void *b, size_t n) { return std::memcmp(a, b, n); }
size_t strlen(const char *s) { return std::strlen(s); }
size_t strnlen(const char *s, size_t n) { return ::strnlen(s, n); }
int strcmp(const char *a, const char *b) { return std::strcmp(a, b); }
char *strncpy(char *d, const char *s, size_t n) { return std::strncpy(d, s, n); }
char *strchr(const char *s, int c) { return const_cast<char *>(std::strchr(s, c)); }
size_t
strlcpy(char *d, const char *s, size_t n)
{
	const size_t len = std::strlen(s);
	if (n != 0) {
		// One byte is kept for the terminator. Copying "tlp0" with n of 3 stores "tl" and returns
		// 4, and a result not below n tells the caller that the text was cut.
		const size_t c = len < n - 1 ? len : n - 1;
		std::memcpy(d, s, c);
		d[c] = '\0';
	}
	return len;
}
// Levels guard nothing here, and _setsoftintr drops its request, so queued input stays put until
// something dequeues it.
int _splraise(int) { return 0; }
int _spllower(int) { return 0; }
int _splset(int) { return 0; }
void _setsoftintr(uint32_t) {}
void microtime(struct timeval *tv) { *tv = {1, 2}; }
// Weak, so that a target with a clock of its own can replace all three; with these in place no
// callout ever fires.
__attribute__((weak)) void callout_init(struct callout *) {}
__attribute__((weak)) void callout_reset(struct callout *, int, void (*)(void *), void *) {}
__attribute__((weak)) void callout_stop(struct callout *) {}
int suser(struct ucred *, u_short *) { return g_superuser ? 0 : EPERM; }
struct lwp *curlwp;
int lwp_suser(struct lwp *) { return g_superuser ? 0 : EPERM; }
/* User space is one registered area; anything else faults. */
static bool
in_user(const void *u, size_t len)
{
	const auto *p = static_cast<const uint8_t *>(u);
	// The length is compared with the area first, so the subtraction cannot wrap, and no sum of
	// pointer and length is formed. In a 16-byte area at offset 10, a length of 6 passes (10 <=
	// 10) and 7 faults (10 <= 9 is false).
	return g_user != nullptr && p >= g_user && len <= g_user_len &&
	    (size_t)(p - g_user) <= g_user_len - len;
}
// Writes through the caller's pointer, although the area is registered as const, so an area meant
// for copyout must be writable memory.
int
copyout(const void *k, void *u, size_t len)
{
	if (!in_user(u, len))
		return EFAULT;
	std::memcpy(u, k, len);
	return 0;
}
int
copyin(const void *u, void *k, size_t len)
{
	if (!in_user(u, len))
		return EFAULT;
	std::memcpy(k, u, len);
	return 0;
}
int sysctl_createv(struct sysctllog **, int, const struct sysctlnode **,
    const struct sysctlnode **, int, int, const char *, const char *, sysctlfn, u_quad_t,
    void *, size_t, ...)
{
	return 0;
}
struct domain *pffinddomain(int) { return nullptr; }
void pfctlinput(int, struct sockaddr *) {}
void pool_init(struct pool *, size_t, unsigned int, unsigned int, int, const char *,
    struct pool_allocator *) {}
void pool_set_drain_hook(struct pool *, void (*)(void *, int), void *) {}
void pool_setlowat(struct pool *, int) {}
void pool_sethardlimit(struct pool *, int, const char *, int) {}
void pool_cache_init(struct pool_cache *, struct pool *, int (*)(void *, void *, int),
    void (*)(void *, void *), void *) {}
int sysctl_lookup(SYSCTLFN_ARGS) { return EOPNOTSUPP; }
bool lwp_is_suser(struct lwp *) { return g_superuser; }
/* Handlers are called from the fuzzers with kernel buffers. */
int
copy_out(struct lwp *, const void *k, void *dst, size_t len)
{
	std::memcpy(dst, k, len);
	return 0;
}
/* Pool pages are never asked for: the caches above hand out whole buffers. */
vaddr_t uvm_km_alloc_poolpage1(struct vm_map *, struct uvm_object *, boolean_t) { std::abort(); }
void uvm_km_free_poolpage1(struct vm_map *, vaddr_t) { std::abort(); }

} // namespace vx

using namespace vx;

namespace netfuzz {

long buffers_out() { return g_out; }
void set_superuser(bool on) { g_superuser = on; }
void set_user_area(const void *p, size_t len)
{
	g_user = static_cast<const uint8_t *>(p);
	g_user_len = len;
}

// Builds a packet whose header length is the full size, cut into mbufs as cuts says; the caller
// owns the chain. With size 0 the result is a single empty mbuf.
struct mbuf *
chain(const uint8_t *data, size_t size, uint8_t cuts, struct ifnet *rcvif)
{
	struct mbuf *head = m_gethdr(M_DONTWAIT, MT_DATA);
	head->m_len = 0;
	head->m_pkthdr.len = (int)size;
	head->m_pkthdr.rcvif = rcvif;
	struct mbuf *cur = head;
	size_t off = 0;
	int piece = 0;
	while (off < size) {
		// Each of the first four pieces takes two bits of cuts, lowest first, giving 1, 6, 11 or
		// 16 bytes; the fifth takes the rest. With cuts 0x1b and 40 bytes the pieces are 16, 11,
		// 6, 1 and 6.
		size_t want = (size_t)((cuts >> ((piece & 3) * 2)) & 3) * 5 + 1;
		if (piece >= 4 || want > size - off)
			want = size - off;
		if (cur != head || piece > 0) {
			struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
			n->m_len = 0;
			cur->m_next = n;
			cur = n;
		}
		// Only a piece after the fourth can outgrow a cluster. It is cut at MCLBYTES, and the next
		// turn puts what remains into another mbuf.
		if (want > (size_t)m_trailingspace(cur)) {
			m_clget(cur, M_DONTWAIT);
			if (want > MCLBYTES)
				want = MCLBYTES;
		}
		std::memcpy(cur->m_data, data + off, want);
		cur->m_len = (int)want;
		off += want;
		piece++;
	}
	return head;
}

void
drain_queues()
{
	for (struct ifq *q : {&ipintrq, &ip6intrq, &arpintrq})
		for (struct mbuf *m; (m = ifq_dequeue(q)) != nullptr;)
			m_freem(m);
}

void
reset_interfaces()
{
	// Queued packets may point at an interface through rcvif, so they are freed before the
	// interface list is emptied.
	drain_queues();
	tailq_init(&ifnet);
	// std::free accepts null, so tables not yet allocated do no harm. The pointers and the limit
	// are then cleared together, leaving nothing that refers to freed memory.
	std::free(ifindex2ifnet);
	std::free(ifnet_addrs);
	ifindex2ifnet = nullptr;
	ifnet_addrs = nullptr;
	if_indexlim = 0;
	if_next_index = 1;
	if_index_wraps = 0;
	list_init(&if_cloners);
	if_cloners_count = 0;
	list_init(&pfil_head_list);
	// The list that held this head has just been emptied, so the head is wiped of old hooks and
	// links and registered afresh.
	std::memset(&if_pfil, 0, sizeof(if_pfil));
	if_pfil.ph_kind = PFIL_KIND_IFNET;
	(void)pfil_head_register(&if_pfil);
	lo0ifp = nullptr;
	netisr = 0;
}

} // namespace netfuzz
