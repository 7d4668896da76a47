// Mbufs on the board: physical addresses of mbufs and clusters on managed pages, DMA
// loads of chains from the real allocator through the PCI tag's window, a short chain
// oracle with the board's pointers, the tuned checksum against a byte-wise reference,
// the cluster limit, kern.mbuf and the protocol timers over 100 ticks.
#include "ktest.h"
#include "kern/domain.h"
#include "kern/un.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/msgbuf.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/sysctl.h"
#include "machine/bus_dma.h"
#include "machine/in_cksum.h"
#include "machine/intr.h"
#include "uvm/uvm_page.h"
#include "net/rtsock.h"
#include "netinet/if_inarp.h"
#include "netinet/ip_var.h"
#include "netinet6/ip6_var.h"
#include "net/pfkeyv2.h"
#include "netkey/keysock.h"
#include "vorir/p5064var.h"

// The 540 is also the length mbuf_sysctl_nodes expects back from the MBUF_STATS read, so a change
// to struct mbstat has to change both places.
static_assert(sizeof(struct mbstat) == 540, "mbstat");
static_assert(sizeof(struct m_tag) == 8, "tag head");
static_assert(sizeof(struct mbuf) == MSIZE, "mbuf");

namespace {

// mbuf_oracle_short seeds this before its first draw, so its sequence of operations is the same on
// each run.
uint32_t lcg_state;
uint32_t lcg()
{
	lcg_state = lcg_state * 1103515245u + 12345u;
	// The product wraps modulo 2^32, and the lowest bits of such a generator repeat after very few
	// draws, so the low eight are dropped.
	return lcg_state >> 8;
}
// Both ends are included and hi must not be below lo: hi == lo - 1 would divide by zero. rnd(0, 0)
// gives 0 but still advances the generator.
int rnd(int lo, int hi) { return lo + (int)(lcg() % (uint32_t)(hi - lo + 1)); }

// KSEG0 is mapped directly, so this is plain address arithmetic. It gives a physical address to
// hold against the ones stored in mbufs and DMA maps, and p must be a KSEG0 address.
paddr_t kseg0_pa(const void *p) { return (paddr_t)MIPS_KSEG0_TO_PHYS(p); }

/* RFC 1071 over bytes in network order, as the CPU reads the stored result. */
uint16_t ref_cksum(const uint8_t *b, int n, const uint8_t *pre = nullptr, int npre = 0)
{
	uint32_t sum = 0;
	auto add = [&](const uint8_t *p, int len) {
		// An odd last byte is the high half of a word padded with zero: 01 02 03 adds 0x0102 +
		// 0x0300 = 0x0402. A piece followed by another must therefore have even length.
		for (int i = 0; i < len; i += 2)
			sum += (uint32_t)p[i] << 8 | (i + 1 < len ? p[i + 1] : 0);
	};
	add(pre, npre);	/* the pseudo-header is 12 bytes: the data stays word-aligned */
	add(b, n);
	// One fold can carry again: 0x1ffff becomes 0x10000, which needs a second pass to become 1.
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	sum = ~sum & 0xffff;
	// The result is laid out high byte first and read back in the CPU's own order, so 0x1234 comes
	// back as 0x3412 on a little-endian CPU.
	uint8_t st[2] = { (uint8_t)(sum >> 8), (uint8_t)sum };
	uint16_t v;
	memcpy(&v, st, 2);
	return v;
}

// Sums the per-type counts, each read as signed 16 bits so that 0xffff counts as -1. Several cases
// end by expecting 0, so an mbuf still held from an earlier case fails them too.
long in_use()
{
	long n = 0;
	for (int t = 0; t < 256; t++)
		n += (int16_t)mbstat.m_mtypes[t];
	return n;
}

/*
 * The bus pieces of a chain (each mbuf's data moved into the window) and the map's
 * segments, both with physically adjacent neighbours merged, must be the same list.
 */
void check_load(int *failures, bus_dma_tag_t t, bus_dmamap_t map, struct mbuf *m)
{
	bus_addr_t want_a[32];
	bus_size_t want_l[32];
	int n = 0;
	for (; m != nullptr; m = m->m_next) {
		// An empty mbuf has no bytes to map; entering it would add a zero-length piece that no
		// segment matches.
		if (m->m_len == 0)
			continue;
		// Physical address to bus address: with _physbase 0 and _wbase 0x80000000, physical 0x1000
		// would be 0x80001000 on the bus.
		bus_addr_t a = kseg0_pa(m->m_data) - t->_physbase + t->_wbase;
		if (n > 0 && want_a[n - 1] + want_l[n - 1] == a) {
			want_l[n - 1] += (bus_size_t)m->m_len;
		} else if (n < 32) {
			want_a[n] = a;
			want_l[n++] = (bus_size_t)m->m_len;
		}
	}
	// k is the next expected piece; a and l are the run of adjacent segments still being gathered.
	int k = 0;
	bus_addr_t a = 0;
	bus_size_t l = 0;
	for (int i = 0; i < map->dm_nsegs; i++) {
		// Segments (0x1000, 0x800) and (0x1800, 0x100) become one run (0x1000, 0x900). Merging
		// both lists the same way makes the comparison independent of where the loader chose to
		// split.
		if (i > 0 && a + l == map->dm_segs[i].ds_addr) {
			l += map->dm_segs[i].ds_len;
			continue;
		}
		// A gap closes the run gathered so far, which is compared before a new one starts. The
		// first segment has nothing to close.
		if (i > 0) {
			KT_CHECK(k < n);
			KT_CHECK_EQ(a, want_a[k]);
			KT_CHECK_EQ(l, want_l[k]);
			k++;
		}
		a = map->dm_segs[i].ds_addr;
		l = map->dm_segs[i].ds_len;
	}
	// The loop compares a run only when another one follows, so the last is compared here; a map
	// without segments has none.
	if (map->dm_nsegs > 0) {
		KT_CHECK(k < n);
		KT_CHECK_EQ(a, want_a[k]);
		KT_CHECK_EQ(l, want_l[k]);
		k++;
	}
	// Catches a map that ends early, with expected pieces left over.
	KT_CHECK_EQ(k, n);
}

uint8_t pkt[1500];

/* Occurrences of text in what the message buffer took since write index from. */
int count_in_log(int from, const char *text)
{
	// Static, to keep 4 KB off the kernel stack.
	static char seen[4096];
	int n = 0;
	// The buffer is a ring, so the index wraps at msg_bufs and the walk ends at the current write
	// index. At most 4095 characters are taken, leaving room for the terminator.
	for (int i = from; i != msgbufp->msg_bufx && n < (int)sizeof seen - 1;
	    i = (i + 1) % msgbufp->msg_bufs)
		seen[n++] = msgbufp->msg_bufc[i];
	seen[n] = 0;
	int count = 0;
	int tl = (int)strlen(text);
	for (int i = 0; i + tl <= n; i++)
		if (memcmp(seen + i, text, (size_t)tl) == 0)
			count++;
	return count;
}

} // namespace

void
mbuf_startup(void)
{
	mbinit();
}

// Holds 40 mbufs at once so that they spread over several pages: at 256 bytes each, a 4096-byte
// page has room for no more than 16. Every second one also gets a cluster, and both stored
// physical addresses are compared with the address arithmetic.
void
mbuf_physaddr(int *failures)
{
	struct mbuf *ms[40];
	for (int i = 0; i < 40; i++) {
		ms[i] = m_get(M_DONTWAIT, MT_DATA);
		KT_CHECK(ms[i] != nullptr);
		if (ms[i] == nullptr)
			return;
		KT_CHECK_EQ(ms[i]->m_physaddr, kseg0_pa(ms[i]));
		KT_CHECK(PHYS_TO_VM_PAGE(ms[i]->m_physaddr) != nullptr);
		if (i % 2 == 0) {
			m_clget(ms[i], M_DONTWAIT);
			KT_CHECK(ms[i]->m_flags & MB_EXTERNAL);
			KT_CHECK_EQ(ms[i]->m_extbuf.eb_paddr, kseg0_pa(ms[i]->m_extbuf.eb_base));
			KT_CHECK(PHYS_TO_VM_PAGE(ms[i]->m_extbuf.eb_paddr) != nullptr);
			// Alignment to its own size keeps a 2048-byte cluster within one page, so a single
			// eb_paddr describes all of it.
			KT_CHECK_EQ((vaddr_t)ms[i]->m_extbuf.eb_base % MCLBYTES, 0u);
		}
	}
	for (auto *m : ms)
		(void)m_free(m);
	/* Reuse keeps the constructor's address. */
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	KT_CHECK_EQ(m->m_physaddr, kseg0_pa(m));
	(void)m_free(m);
	KT_CHECK_EQ(in_use(), 0);
}

void
mbuf_dma_loads(int *failures)
{
	bus_dma_tag_t t = &p5064_configuration.pci_dma_tag;
	bus_dmamap_t map = nullptr;
	// The one map is reused for all loads below, each unloaded before the next. It takes up to 16
	// segments and four pages in total, and BUS_DMA_NOWAIT makes creation fail rather than sleep.
	KT_CHECK_EQ(_bus_dmamap_create(t, 4 * PAGE_SIZE, 16, 4 * PAGE_SIZE, 0, BUS_DMA_NOWAIT,
	    &map), 0);
	if (map == nullptr)
		return;
	for (int i = 0; i < 1500; i++)
		pkt[i] = (uint8_t)(i * 13 + 5);
	// One length on each side of the cluster threshold: the checks expect 60 bytes to stay inside
	// the mbuf and 1500 to go into a cluster.
	static const int lens[] = { 60, 1500 };
	for (int len : lens) {
		struct mbuf *m = m_devget(reinterpret_cast<char *>(pkt), len, 0, nullptr, nullptr);
		KT_CHECK(m != nullptr);
		if (m == nullptr)
			continue;
		KT_CHECK_EQ(m->m_next, nullptr);
		KT_CHECK_EQ((m->m_flags & MB_CLUSTER) != 0, len == 1500);
		KT_CHECK_EQ(_bus_dmamap_load_mbuf(t, map, m, BUS_DMA_NOWAIT), 0);
		KT_CHECK_EQ(map->dm_mapsize, (bus_size_t)len);
		KT_CHECK_EQ(map->dm_nsegs, 1);
		KT_CHECK_EQ(map->dm_segs[0].ds_addr,
		    kseg0_pa(m->m_data) - t->_physbase + t->_wbase);
		KT_CHECK_EQ(map->dm_segs[0].ds_len, (bus_size_t)len);
		_bus_dmamap_unload(t, map);

		/* A shallow copy from an offset shares the cluster: the same bus addresses. */
		struct mbuf *c = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
		struct mbuf *p = m_prepend(c, 14, M_DONTWAIT);
		KT_CHECK(p != nullptr);
		if (p != nullptr) {
			// m_prepend leaves the packet length alone. The mapped size is expected to include the
			// 14 new bytes, so the header is corrected before the load.
			p->m_pkthdr.len += 14;
			KT_CHECK_EQ(_bus_dmamap_load_mbuf(t, map, p, BUS_DMA_NOWAIT), 0);
			KT_CHECK_EQ(map->dm_mapsize, (bus_size_t)len + 14);
			check_load(failures, t, map, p);
			_bus_dmamap_unload(t, map);
			m_freem(p);
		}
		m_freem(m);
	}
	/* A longer copied chain: header mbuf, plain mbufs and clusters. */
	struct mbuf *m = m_devget(reinterpret_cast<char *>(pkt), 300, 0, nullptr, nullptr);
	struct mbuf *big = m_devget(reinterpret_cast<char *>(pkt), 1500, 0, nullptr, nullptr);
	if (m != nullptr && big != nullptr) {
		// Only the first mbuf of a chain may carry a packet header, so big gives up its own before
		// being joined. m_cat does not add up packet lengths either, hence the += 1500.
		big->m_flags &= ~M_PKTHDR;
		m_cat(m, big);
		m->m_pkthdr.len += 1500;
		// Ends inside the second packet: all 300 bytes of the first and 700 of the 1500 that
		// follow.
		struct mbuf *c = m_copym(m, 0, 1000, M_DONTWAIT);
		KT_CHECK(c != nullptr);
		if (c != nullptr) {
			KT_CHECK_EQ(c->m_pkthdr.len, 1000);
			KT_CHECK_EQ(_bus_dmamap_load_mbuf(t, map, c, BUS_DMA_NOWAIT), 0);
			KT_CHECK_EQ(map->dm_mapsize, 1000u);
			check_load(failures, t, map, c);
			_bus_dmamap_unload(t, map);
			m_freem(c);
		}
	}
	// big was linked behind m by m_cat, so this frees both.
	m_freem(m);
	_bus_dmamap_destroy(t, map);
	KT_CHECK_EQ(in_use(), 0);
}

void
mbuf_cksum_table(int *failures)
{
	static uint8_t buf[96];
	for (int i = 0; i < 96; i++)
		buf[i] = (uint8_t)(i * 29 + 7);
	struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return;
	// Four starting offsets cover each alignment within a 32-bit word, and lengths 0 to 80 cover
	// the short tails: 324 combinations in the one mbuf.
	for (int lead = 0; lead < 4; lead++)
		for (int len = 0; len <= 80; len++) {
			m->m_data = m->m_dat + lead;
			m->m_len = len;
			memcpy(m->m_data, buf, (size_t)len);
			int got = in_cksum(m, len);
			// Compared by hand first, so that the offset and length are printed ahead of the
			// failed check.
			if (got != ref_cksum(buf, len)) {
				printf("  lead %d len %d\n", lead, len);
				KT_CHECK_EQ(got, ref_cksum(buf, len));
			}
		}
	/* A correct IPv4 header sums to 0; a 3-byte first mbuf; the pseudo-header. */
	static const uint8_t ip[20] = { 0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40,
		0x11, 0xb8, 0x61, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7 };
	// The loop left m_data three bytes into the buffer.
	m->m_data = m->m_dat;
	m->m_len = 20;
	memcpy(m->m_data, ip, 20);
	KT_CHECK_EQ(in_cksum(m, 20), 0);
	struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
	// With 3 bytes in front, the second mbuf begins in the middle of a 16-bit word, so its bytes
	// must be added in swapped positions to match the flat buffer.
	m->m_len = 3;
	n->m_len = 77;
	memcpy(m->m_data, buf, 3);
	memcpy(n->m_data, buf + 3, 77);
	m->m_next = n;
	KT_CHECK_EQ(in_cksum(m, 80), ref_cksum(buf, 80));
	/* The IPv4 header in front, then the segment from the second mbuf. */
	m->m_len = 20;
	memcpy(m->m_data, ip, 20);
	uint8_t pre[12];
	// The pseudo-header: the two addresses from bytes 12 to 19 of the IP header, a zero, protocol
	// 17 (UDP) and the length 50, high byte first.
	memcpy(pre, ip + 12, 8);
	pre[8] = 0, pre[9] = 17, pre[10] = 0, pre[11] = 50;
	KT_CHECK_EQ(in4_cksum(m, 17, 20, 50), ref_cksum(buf + 3, 50, pre, 12));
	// Protocol 0 leaves the pseudo-header out. Offset 21 is one byte into the second mbuf, which
	// itself starts at buf + 3, hence buf + 4.
	KT_CHECK_EQ(in4_cksum(m, 0, 21, 50), ref_cksum(buf + 4, 50));
	m_freem(m);
}

void
mbuf_cluster_limit(int *failures)
{
	static struct mbuf *held[1024];
	// Clusters parked in the cache still count as handed out by the pool. Emptying it first brings
	// pr_nout to 0, so the whole limit of 1024 is available to this case.
	pool_cache_invalidate(&mclpool_cache);
	KT_CHECK_EQ(mclpool.pr_nout, 0u);
	int got = 0;
	for (int i = 0; i < 1024; i++) {
		held[i] = m_get(M_DONTWAIT, MT_DATA);
		if (held[i] == nullptr)
			break;
		m_clget(held[i], M_DONTWAIT);
		// m_clget returns nothing; a refusal shows only as MB_EXTERNAL staying clear.
		if (held[i]->m_flags & MB_EXTERNAL)
			got++;
	}
	KT_CHECK_EQ(got, 1024);
	// Failure count and log position are noted just before the refusals, so that only what x
	// causes is measured.
	unsigned long fails = mclpool.pr_nfail;
	int from = msgbufp->msg_bufx;
	struct mbuf *x = m_get(M_DONTWAIT, MT_DATA);
	m_clget(x, M_WAIT);
	KT_CHECK(!(x->m_flags & MB_EXTERNAL));
	m_clget(x, M_DONTWAIT);
	KT_CHECK(!(x->m_flags & MB_EXTERNAL));
	/* Refused twice, even the waiting request; warned once, the second within the minute. */
	KT_CHECK_EQ(mclpool.pr_nfail, fails + 2);
	KT_CHECK_EQ(count_in_log(from, "WARNING: mclpool limit reached; increase NMBCLUSTERS\n"), 1);
	(void)m_free(x);
	for (int i = 0; i < 1024; i++)
		if (held[i] != nullptr)
			(void)m_free(held[i]);
	pool_cache_invalidate(&mclpool_cache);
	KT_CHECK_EQ(mclpool.pr_nout, 0u);
	KT_CHECK_EQ(in_use(), 0);
}

void
mbuf_sysctl_nodes(int *failures)
{
	// v starts at -1, a value no leaf is expected to have, so a read that stores nothing fails the
	// comparison.
	auto read = [&](int leaf) {
		int name[3] = { CTL_KERN, KERN_MBUF, leaf };
		int v = -1;
		size_t len = sizeof v;
		KT_CHECK_EQ(old_sysctl(name, 3, &v, &len, nullptr, 0, nullptr), 0);
		return v;
	};
	// Returns the error instead of checking it, since some of the writes are meant to be refused.
	auto write = [&](int leaf, int v) {
		int name[3] = { CTL_KERN, KERN_MBUF, leaf };
		return old_sysctl(name, 3, nullptr, nullptr, &v, sizeof v, nullptr);
	};
	KT_CHECK_EQ(read(MBUF_MSIZE), 256);
	KT_CHECK_EQ(read(MBUF_MCLBYTES), 2048);
	KT_CHECK_EQ(read(MBUF_NMBCLUSTERS), 1024);
	KT_CHECK_EQ(read(MBUF_MBLOWAT), 16);
	KT_CHECK_EQ(read(MBUF_MCLLOWAT), 8);
	KT_CHECK_EQ(write(MBUF_NMBCLUSTERS, 1000), EINVAL);
	KT_CHECK_EQ(write(MBUF_MBLOWAT, -1), EINVAL);
	KT_CHECK_EQ(write(MBUF_MCLLOWAT, 9), 0);
	// The write must reach the pool itself, not just the value read back; the next line restores
	// 8.
	KT_CHECK_EQ(mclpool.pr_minitems, 9u);
	KT_CHECK_EQ(write(MBUF_MCLLOWAT, 8), 0);
	int name[3] = { CTL_KERN, KERN_MBUF, MBUF_STATS };
	static struct mbstat st;
	size_t len = sizeof st;
	KT_CHECK_EQ(old_sysctl(name, 3, &st, &len, nullptr, 0, nullptr), 0);
	KT_CHECK_EQ(len, 540u);
}

// ---- A short oracle with the board's pointers ----

namespace {

constexpr int kChains = 6, kMax = 4096;
// A chain and the flat bytes it should hold. Both must be changed together in each step. Chains
// start at 3000 bytes or less and no operation lengthens one, so kMax is enough.
struct BoardModel {
	struct mbuf *m;
	int len;
	uint8_t bytes[kMax];
};
BoardModel models[kChains];
uint8_t scratch[kMax + 2048];

int chain_len(struct mbuf *m)
{
	int n = 0;
	for (; m != nullptr; m = m->m_next)
		n += m->m_len;
	return n;
}

// Checks the structure of a chain, not its contents: a packet header only in front, data inside
// its buffer, and intact links between the mbufs sharing a cluster.
bool sound(struct mbuf *m0)
{
	for (struct mbuf *m = m0; m != nullptr; m = m->m_next) {
		if (m != m0 && (m->m_flags & M_PKTHDR))
			return false;
		caddr_t lo = (m->m_flags & MB_EXTERNAL) ? m->m_extbuf.eb_base : m_area(m);
		caddr_t hi = lo + m_area_size(m);
		if (m->m_data < lo || m->m_data + m->m_len > hi)
			return false;
		if (m->m_flags & MB_EXTERNAL) {
			struct mbuf *r = m;
			int n = 0;
			do {
				// Sharers form a ring, so each one's successor must point back to it. A cluster
				// with a single user passes as a ring of one, and the hop count bounds the walk.
				if (r->m_extbuf.eb_nextref->m_extbuf.eb_prevref != r)
					return false;
				if (r->m_extbuf.eb_base != m->m_extbuf.eb_base)
					return false;
				r = r->m_extbuf.eb_nextref;
			} while (r != m && ++n < 1000);
		}
	}
	return true;
}

void fill(uint8_t *p, int n)
{
	for (int i = 0; i < n; i++)
		p[i] = (uint8_t)lcg();
}

// Overwrites md.m without freeing it, so the old chain must already be gone. If m_devget gives
// nothing, the slot becomes an empty packet, so that it still holds a chain.
void new_model(BoardModel &md)
{
	md.len = rnd(0, 3000);
	fill(md.bytes, md.len);
	md.m = m_devget(reinterpret_cast<char *>(md.bytes), md.len, 0, nullptr, nullptr);
	if (md.m == nullptr) {
		md.m = m_gethdr(M_DONTWAIT, MT_DATA);
		md.m->m_len = md.m->m_pkthdr.len = 0;
		md.len = 0;
	}
}

} // namespace

// Applies random operations to six chains and the same changes to their flat copies, then compares
// them all after each step. It stops at the first failure, as further steps would only work on a
// damaged chain.
void
mbuf_oracle_short(int *failures)
{
	lcg_state = 1234567;
	for (auto &md : models)
		new_model(md);
	for (int step = 0; step < 300 && *failures == 0; step++) {
		BoardModel &md = models[rnd(0, kChains - 1)];
		BoardModel &other = models[rnd(0, kChains - 1)];
		int op = rnd(0, 7);
		// off + len stays within the packet: with 100 bytes and off 70, len is 0 to 30. Empty
		// ranges do occur, so several cases test len.
		int off = rnd(0, md.len), len = rnd(0, md.len - off);
		switch (op) {
		case 0: /* share or copy into another slot */
			if (&other != &md) {
				// m_copym shares clusters while m_dup copies them; in either case the two slots
				// must behave as independent packets afterwards.
				struct mbuf *c = rnd(0, 1) ? m_copym(md.m, 0, M_COPYALL, M_DONTWAIT)
							   : m_dup(md.m, 0, M_COPYALL, M_DONTWAIT);
				if (c != nullptr) {
					// The old chain is released only once the copy exists, so a failed allocation
					// leaves the slot as it was.
					m_freem(other.m);
					other.m = c;
					other.len = md.len;
					memcpy(other.bytes, md.bytes, (size_t)md.len);
				}
			}
			break;
		case 1: /* write through a pulled-down view */
			if (len > 0 && len <= 2048) {
				int o = 0;
				// Without an offset pointer the range starts at the returned mbuf's data, so o
				// staying 0 is right in both forms. The limit of 2048 is what one cluster can hold
				// contiguously.
				struct mbuf *n = m_pulldown(md.m, off, len, rnd(0, 1) ? &o : nullptr);
				if (n == nullptr) {
					KT_CHECK(false);
					new_model(md);
					break;
				}
				fill(md.bytes + off, len);
				memcpy(n->m_data + o, md.bytes + off, (size_t)len);
			}
			break;
		case 2: /* copy-on-write */
			if (len > 0) {
				fill(md.bytes + off, len);
				md.m = m_copyback_cow(md.m, off, len, md.bytes + off, M_DONTWAIT);
				KT_CHECK(md.m != nullptr);
				if (md.m == nullptr)
					new_model(md);
			}
			break;
		case 3: /* make writable, then write plainly */
			if (len > 0) {
				// Has to come before m_copyback, which writes in place and would otherwise change
				// other slots sharing the cluster.
				KT_CHECK_EQ(m_makewritable(&md.m, off, len, M_DONTWAIT), 0);
				fill(md.bytes + off, len);
				KT_CHECK_EQ(m_copyback(md.m, off, len, md.bytes + off), 0);
			}
			break;
		case 4: /* trim */
			if (rnd(0, 1)) {
				// A positive count trims the front, a negative one the end. Trimming 30 of 100
				// bytes moves bytes 30 to 99 down to 0, leaving 70.
				m_adj(md.m, off);
				memmove(md.bytes, md.bytes + off, (size_t)(md.len - off));
				md.len -= off;
			} else {
				m_adj(md.m, -len);
				md.len -= len;
			}
			break;
		case 5: /* split and glue back */
		{
			struct mbuf *t = m_split(md.m, off, M_DONTWAIT);
			if (t != nullptr) {
				// The split-off part has a packet header and tags of its own, which must go before
				// it becomes the tail again. The split also shortened the front's packet length,
				// so that is set back to the full length.
				t->m_flags &= ~M_PKTHDR;
				m_tag_delete_chain(t, nullptr);
				m_cat(md.m, t);
				md.m->m_pkthdr.len = md.len;
			}
			break;
		}
		case 6: /* pull up a header */
			// m_pullup fails if asked for more than the packet holds, and up to 40 bytes are
			// requested.
			if (md.len >= 40) {
				md.m = m_pullup(md.m, rnd(1, 40));
				KT_CHECK(md.m != nullptr);
				if (md.m == nullptr)
					new_model(md);
			}
			break;
		case 7: /* checksums */
			KT_CHECK_EQ(in_cksum(md.m, len), ref_cksum(md.bytes, len));
			break;
		}
		// Every slot is checked, not just the one changed: a write that leaks through a shared
		// cluster shows up in another slot's bytes.
		for (auto &x : models) {
			KT_CHECK(sound(x.m));
			KT_CHECK_EQ(chain_len(x.m), x.len);
			KT_CHECK_EQ(x.m->m_pkthdr.len, x.len);
			if (x.len > 0) {
				m_copydata(x.m, 0, x.len, scratch);
				KT_CHECK_EQ(memcmp(scratch, x.bytes, (size_t)x.len), 0);
			}
		}
		if (*failures)
			printf("  at step %d op %d\n", step, op);
	}
	for (auto &md : models)
		m_freem(md.m);
	KT_CHECK_EQ(in_use(), 0);
}

/* On the running clock: the start-up's domaininit, then 100 ticks. */
void
mbuf_protocol_timers(int *failures)
{
	// Network interrupts stay blocked while the protocol tables are set up.
	int s = splnet();
	domaininit();
	splx(s);
	/* The image's families: local, Internet, IPv6, ARP and key, the routing one last. */
	int families = 0;
	bool local = false, inet = false, inet6 = false, arp = false, key = false;
	struct domain *last = nullptr;
	for (struct domain *dp = domains.dh_first; dp != nullptr; dp = dp->dom_next) {
		local = local || dp == &unixdomain;
		inet = inet || dp == &inetdomain;
		inet6 = inet6 || dp == &inet6domain;
		arp = arp || dp == &arpdomain;
		key = key || dp == &keydomain;
		last = dp;
		families++;
	}
	KT_CHECK(local);
	KT_CHECK(inet);
	KT_CHECK(arp);
	KT_CHECK(inet6);
	KT_CHECK(key);
	KT_CHECK_EQ(families, 6);
	/* PF_KEY sockets: raw, version 2; the control block is the raw one and four words. */
	KT_CHECK_EQ(pffindproto(AF_KEY, 2, SOCK_RAW), keysw);
	KT_CHECK_EQ(sizeof(struct key_sockcb), 40u);
	KT_CHECK_EQ(sizeof(struct sadb_lifetime), 32u);
	KT_CHECK_EQ(sizeof(struct sadb_comb), 72u);
	KT_CHECK_EQ(last, &routedomain);
	/* The Internet's set-up ran: unknown protocols go to the raw row. */
	KT_CHECK_EQ(ip_protox[47], 3);
	KT_CHECK_EQ(ip_protox[17], 1);
	/* IPv6: the raw row by default, later rows winning (41 is the tunnel, not row 0). */
	KT_CHECK_EQ(ip6_protox[200], 3);
	KT_CHECK_EQ(ip6_protox[17], 1);
	KT_CHECK_EQ(ip6_protox[44], 7);
	KT_CHECK_EQ(ip6_protox[41], 12);
	KT_CHECK_EQ(ip6_protox[103], 13);
	KT_CHECK_EQ(inet6domain.dom_rtoffset, 64);
	KT_CHECK_EQ(inet6domain.dom_maxrtkey, 28);
	int start = hardclock_ticks;
	static int chan;
	// Nothing here wakes chan, so each sleep ends by its one-tick timeout and the loop looks at
	// the clock every tick.
	while (hardclock_ticks - start < 100)
		(void)tsleep(&chan, PWAIT, "mbtimo", 1);
	KT_CHECK_EQ(hardclock_ticks - start, 100);
	// 5 and 2 runs in 100 ticks mean one every 20 and one every 50. The counts are absolute, so
	// the timers must not have run before this case.
	KT_CHECK_EQ(pffasttimo_now, 5u);
	KT_CHECK_EQ(pfslowtimo_now, 2u);
}
