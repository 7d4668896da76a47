// The mbuf tests' world (see mbuf_world.h).
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "machine/host.h"
#include "machine/standin_alloc.h"

#include "mbuf_world.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "kern/systm.h"

using namespace vx;

namespace {
std::function<bool(bool)> g_hook;
// Counts down the requests still let through before the one that fails; a negative value is
// disarmed. Set to 2, two requests pass, the third finds 0 and fails, and the counter stays at -1,
// so one arming fails one request.
int g_mbuf_at = -1, g_cluster_at = -1;
bool g_all_clusters;
} // namespace

// With the linker's symbol wrapping, calls to the pool function land in the __wrap_ version, and
// the __real_ name reaches the function itself. Both names embed the mangled signature, so
// changing the function's parameters means changing them here too.
extern "C" void *__real__ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm(pool_cache *, int,
    paddr_t *);

extern "C" void *
__wrap__ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm(pool_cache *pc, int flags,
    paddr_t *pap)
{
	bool cluster = pc == &mclpool_cache;
	if (pc == &mbpool_cache || cluster) {
		int &at = cluster ? g_cluster_at : g_mbuf_at;
		if (at >= 0 && at-- == 0)
			return nullptr;
		if (cluster && g_all_clusters)
			return nullptr;
		// The hook is asked last: a request already failed by a countdown or by g_all_clusters
		// does not reach it.
		if (g_hook && g_hook(cluster))
			return nullptr;
	}
	return __real__ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm(pc, flags, pap);
}

namespace {
// Net blocks, not bytes, per type. start() leaves these counts alone, so compare values from
// before and after the step under test.
std::map<const malloc_type *, long> g_live;
const malloc_type *g_fail_type;
int g_fail_type_at = -1;
}

extern "C" void *__real__ZN2vx6mallocEmPNS_11malloc_typeEi(unsigned long, malloc_type *, int);
extern "C" void __real__ZN2vx4freeEPvPNS_11malloc_typeE(void *, malloc_type *);

extern "C" void *
__wrap__ZN2vx6mallocEmPNS_11malloc_typeEi(unsigned long size, malloc_type *type, int flags)
{
	// The type is compared first so that requests of other types do not use up the countdown.
	if (type == g_fail_type && g_fail_type_at >= 0 && g_fail_type_at-- == 0)
		return nullptr;
	void *p = __real__ZN2vx6mallocEmPNS_11malloc_typeEi(size, type, flags);
	if (p != nullptr)
		g_live[type]++;
	return p;
}

extern "C" void
__wrap__ZN2vx4freeEPvPNS_11malloc_typeE(void *addr, malloc_type *type)
{
	// Freeing null changes no count, matching malloc, where a failed request is not counted
	// either.
	if (addr != nullptr)
		g_live[type]--;
	__real__ZN2vx4freeEPvPNS_11malloc_typeE(addr, type);
}

namespace mbw {

long malloc_live(const malloc_type *type) { return g_live[type]; }

void
fail_malloc_at(const malloc_type *type, int n)
{
	g_fail_type = type;
	g_fail_type_at = n;
}

void
start()
{
	vxhost::reset();
	vxhost::alloc_reset();
	// The pools and malloc state are set up on the first call only and carry over from test to
	// test; the settings below are put back on each call.
	static bool started;
	if (!started) {
		kmeminit();
		mbinit();
		started = true;
	}
	g_hook = nullptr;
	g_mbuf_at = g_cluster_at = -1;
	g_all_clusters = false;
	g_fail_type_at = -1;
	max_linkhdr = 16;
	max_protohdr = 0;
	vxhost::console_clear();
}

void set_fail(std::function<bool(bool)> hook) { g_hook = std::move(hook); }
void fail_mbuf_at(int n) { g_mbuf_at = n; }
void fail_cluster_at(int n) { g_cluster_at = n; }
void fail_all_clusters(bool on) { g_all_clusters = on; }

long
mbufs_in_use()
{
	long n = 0;
	// Reading each count as signed 16 bits makes one that dropped below zero show up: 0xffff adds
	// -1, not 65535.
	for (int t = 0; t < 256; t++)
		n += (int16_t)mbstat.m_mtypes[t];
	return n;
}

namespace {
void
caller_free(struct mbuf *m, caddr_t buf, size_t size, void *arg)
{
	auto *cb = static_cast<CallerBuf *>(arg);
	cb->free_calls++;
	// An mbuf alone in its ring links to itself both ways. The flag is only ever cleared here, so
	// a later good call cannot hide a bad one.
	if (m->m_extbuf.eb_nextref != m || m->m_extbuf.eb_prevref != m)
		cb->ring_alone_at_free = false;
	/* The owner takes the mbuf back as well. */
	pool_cache_put_paddr(&mbpool_cache, m, m->m_physaddr);
}
} // namespace

// The buffer's vector must not be resized while attached, because eb_base points into it. m_len is
// left for the caller to set.
void
attach_caller(struct mbuf *m, CallerBuf *cb, bool writable)
{
	m->m_extbuf.eb_base = reinterpret_cast<caddr_t>(cb->storage.data());
	m->m_extbuf.eb_free = caller_free;
	m->m_extbuf.eb_arg = cb;
	m->m_extbuf.eb_size = cb->storage.size();
	m->m_extbuf.eb_mtype = nullptr;
	m->m_extbuf.eb_nextref = m;
	m->m_extbuf.eb_prevref = m;
	m->m_data = m->m_extbuf.eb_base;
	m->m_flags |= MB_EXTERNAL | (writable ? MB_WRITABLE : 0);
}

// Returns false with m untouched if malloc fails, which fail_malloc_at can force. Recording the
// same type in eb_mtype lets the later free balance malloc_live.
bool
attach_malloc(struct mbuf *m, size_t size)
{
	void *p = vx::malloc(size, mbtypes[m->m_type], M_NOSLEEP);
	if (p == nullptr)
		return false;
	m->m_extbuf.eb_base = static_cast<caddr_t>(p);
	m->m_extbuf.eb_free = nullptr;
	m->m_extbuf.eb_arg = nullptr;
	m->m_extbuf.eb_size = size;
	m->m_extbuf.eb_mtype = mbtypes[m->m_type];
	m->m_extbuf.eb_nextref = m;
	m->m_extbuf.eb_prevref = m;
	m->m_data = m->m_extbuf.eb_base;
	m->m_flags |= MB_EXTERNAL | MB_WRITABLE;
	return true;
}

int
chain_len(struct mbuf *m)
{
	int n = 0;
	for (; m != nullptr; m = m->m_next)
		n += m->m_len;
	return n;
}

int
chain_count(struct mbuf *m)
{
	int n = 0;
	for (; m != nullptr; m = m->m_next)
		n++;
	return n;
}

std::vector<uint8_t>
bytes_of(struct mbuf *m)
{
	std::vector<uint8_t> out((size_t)chain_len(m));
	// An empty or null chain gives an empty vector without calling m_copydata.
	if (!out.empty())
		m_copydata(m, 0, (int)out.size(), out.data());
	return out;
}

std::string
check_chain(struct mbuf *m0)
{
	int i = 0;
	for (struct mbuf *m = m0; m != nullptr; m = m->m_next, i++) {
		std::string at = "mbuf " + std::to_string(i) + ": ";
		if (i > 0 && (m->m_flags & M_PKTHDR))
			return at + "M_PKTHDR after the first mbuf";
		if (m->m_len < 0)
			return at + "negative m_len";
		caddr_t lo, hi;
		if (m->m_flags & MB_EXTERNAL) {
			lo = m->m_extbuf.eb_base;
			hi = lo + m->m_extbuf.eb_size;
		} else if (m->m_flags & M_PKTHDR) {
			lo = m->m_pktdat;
			hi = lo + MHLEN;
		} else {
			lo = m->m_dat;
			hi = lo + MLEN;
		}
		// Data may end exactly at hi, so a zero-length mbuf can point just past its storage.
		// Negative lengths were rejected above, as they could slip through this test.
		if (m->m_data < lo || m->m_data + m->m_len > hi)
			return at + "data outside its storage";
		if ((m->m_flags & MB_EXTERNAL) == 0)
			continue;
		if ((m->m_flags & MB_STORAGE_FLAGS & ~MB_EXTERNAL) == 0 &&
		    m->m_extbuf.eb_free == nullptr && m->m_extbuf.eb_mtype == nullptr)
			return at + "external storage of no kind";
		// Walks the ring from m back to m, comparing each member with m, so a lone mbuf is checked
		// against itself once.
		int members = 0;
		struct mbuf *r = m;
		do {
			if (r->m_extbuf.eb_nextref->m_extbuf.eb_prevref != r)
				return at + "ring not symmetric";
			if (r->m_extbuf.eb_base != m->m_extbuf.eb_base ||
			    r->m_extbuf.eb_size != m->m_extbuf.eb_size ||
			    r->m_extbuf.eb_free != m->m_extbuf.eb_free ||
			    r->m_extbuf.eb_arg != m->m_extbuf.eb_arg ||
			    r->m_extbuf.eb_mtype != m->m_extbuf.eb_mtype)
				return at + "ring members with different descriptors";
			if ((r->m_flags & MB_STORAGE_FLAGS) != (m->m_flags & MB_STORAGE_FLAGS))
				return at + "ring members with different storage flags";
			r = r->m_extbuf.eb_nextref;
			// Bounds the walk: the 100001st member is reported as a ring that does not close.
			if (++members > 100000)
				return at + "ring does not close";
		} while (r != m);
	}
	return "";
}

// Sums big-endian 16-bit words, padding an odd last byte with zero, folds the carries and inverts.
// Bytes 01 02 03 give 0x0102 + 0x0300 = 0x0402, so 0xfbfd; no bytes give 0xffff.
uint16_t
ref_cksum(const std::vector<uint8_t> &b)
{
	uint32_t sum = 0;
	for (size_t i = 0; i < b.size(); i += 2)
		sum += (uint32_t)b[i] << 8 | (i + 1 < b.size() ? b[i + 1] : 0);
	// Folding can carry again, hence the loop.
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)~sum;
}

uint16_t
as_stored(uint16_t r)
{
	// Lays the value out high byte first and reads it back natively: 0x1234 becomes 0x3412 on a
	// little-endian CPU and stays 0x1234 on a big-endian one.
	uint8_t b[2] = { (uint8_t)(r >> 8), (uint8_t)r };
	uint16_t v;
	std::memcpy(&v, b, 2);
	return v;
}

} // namespace mbw
