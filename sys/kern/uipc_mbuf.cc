// Mbufs: the two pools, freeing, sharing storage by reference, header moves and copies,
// the basic chain operations, the copies, pull-up, split, device copy-in and copy-back,
// and the kern.mbuf sysctl subtree.
#include "kern/mbuf.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/protosw.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "uvm/uvm_km.h"

// Mbufs come from one pool and their clusters from another, each behind a cache. Mbufs that share
// external storage are linked in a ring through their m_extbuf, and m_free releases the storage
// when the last of them goes. Copies use m_share_ext to avoid moving data, so a writer must first
// check m_readonly or go through the copy-on-write modes of m_copyback0. Many routines consume the
// chain they are given and free it on failure, after which the caller's old pointer is dead. Pool
// draining calls back into the protocols through m_reclaim.
KERNEL_BEGIN

/* Assertions whose text names NULL, which this kernel spells nullptr. */
#define MBUF_ASSERT(e, text)						\
	((e) ? (void)0 : KERNEL_NS_ __assert("diagnostic ", __FILE__, __LINE__, text))

MALLOC_DEFINE(M_MBUF, "mbuf", "mbuf");
MALLOC_DEFINE(M_SONAME, "soname", "socket name");
MALLOC_DEFINE(M_SOOPTS, "soopts", "socket options");
MALLOC_DEFINE(M_FTABLE, "fragtbl", "fragment reassembly header");

struct malloc_type *const mbtypes[NMBTYPES] = {
	M_FREE, M_MBUF, M_MBUF, M_SONAME, M_SOOPTS, M_FTABLE, M_MBUF, M_MBUF,
};

struct mbstat mbstat;
int MPFail, MCFail, MSFail;
const int msize = MSIZE;
const int mclbytes = MCLBYTES;
int nmbclusters = 1024;
int mblowat = 16;
int mcllowat = 8;
int max_linkhdr, max_protohdr, max_hdr, max_datalen;

struct pool mbpool, mclpool;
struct pool_cache mbpool_cache, mclpool_cache;

namespace {

const char mclpool_warnmsg[] = "WARNING: mclpool limit reached; increase NMBCLUSTERS";

void *
mclpool_alloc(struct pool *pp, int flags)
{
	boolean_t waitok = (flags & PR_MAYSLEEP) != 0;
	return reinterpret_cast<void *>(uvm_km_alloc_poolpage1(mb_map, nullptr, waitok));
}

void
mclpool_release(struct pool *pp, void *v)
{
	uvm_km_free_poolpage1(mb_map, reinterpret_cast<vaddr_t>(v));
}

// Stores the address with bits 29 and up cleared. m_free hands this value back to the cache with
// the mbuf, so code that fills an mbuf must leave m_physaddr alone.
int
mbuf_cache_ctor(void *arg, void *object, int flags)
{
	static_cast<struct mbuf *>(object)->m_physaddr =
	    (paddr_t)(reinterpret_cast<uintptr_t>(object) & 0x1fffffff);
	return 0;
}

inline int
imin(int a, int b)
{
	return a < b ? a : b;
}

inline int
imax(int a, int b)
{
	return a > b ? a : b;
}

/* The end of the data area an mbuf without external storage has. */
inline caddr_t
m_area_end(struct mbuf *m)
{
	return m_area(m) + m_area_size(m);
}

} // namespace

struct pool_allocator mclpool_allocator = {
	mclpool_alloc, mclpool_release, 0, 0, { nullptr, nullptr }, 0, 0, 0,
};

// The pools must exist before the caches built on them. Both drain hooks lead to m_reclaim, so a
// shortage in either pool asks the protocols to give up mbufs.
void
mbinit(void)
{
	/* The board's record is exactly msize bytes; the host's pointers make it larger. */
	pool_init(&mbpool, sizeof(struct mbuf), 0, 0, 0, "mbpl", nullptr);
	pool_init(&mclpool, mclbytes, 0, 0, 0, "mclpl", &mclpool_allocator);
	pool_set_drain_hook(&mbpool, m_reclaim, nullptr);
	pool_set_drain_hook(&mclpool, m_reclaim, nullptr);
	pool_cache_init(&mbpool_cache, &mbpool, mbuf_cache_ctor, nullptr, nullptr);
	pool_cache_init(&mclpool_cache, &mclpool, nullptr, nullptr, nullptr);
	pool_sethardlimit(&mclpool, nmbclusters, mclpool_warnmsg, 60);
	pool_setlowat(&mbpool, mblowat);
	pool_setlowat(&mclpool, mcllowat);
}

// ---- kern.mbuf ----

int
kern_mbuf_sysctl(SYSCTLFN_ARGS)
{
	// The lookup works on a copy of the node that points at newval, so a value from the user is
	// checked before the real variable changes.
	struct sysctlnode node = *rnode;
	int newval;

	switch (rnode->sysctl_num) {
	case MBUF_NMBCLUSTERS:
	case MBUF_MBLOWAT:
	case MBUF_MCLLOWAT:
		newval = *static_cast<int *>(rnode->sysctl_data);
		node.sysctl_data = &newval;
		break;
	default:
		return EOPNOTSUPP;
	}

	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	// A plain read ends here, with the old value already copied out.
	if (error != 0 || newp == nullptr)
		return error;
	if (newval < 0)
		return EINVAL;

	switch (rnode->sysctl_num) {
	case MBUF_NMBCLUSTERS:
		// The cluster limit can only grow: from 1024, a request for 2048 is taken and one for 512
		// gets EINVAL.
		if (newval < nmbclusters)
			return EINVAL;
		nmbclusters = newval;
		pool_sethardlimit(&mclpool, nmbclusters, mclpool_warnmsg, 60);
		break;
	case MBUF_MBLOWAT:
		mblowat = newval;
		pool_setlowat(&mbpool, newval);
		break;
	case MBUF_MCLLOWAT:
		mcllowat = newval;
		pool_setlowat(&mclpool, newval);
		break;
	}
	return 0;
}

void
kern_mbuf_setup(void)
{
	const int P = CTLFLAG_PERMANENT;
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_NODE, "kern", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, P, CTLTYPE_NODE, "mbuf", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, KERN_MBUF, CTL_EOL);
	// The parent nodes above are created first, since the leaves are placed below them by number.
	// The two immediate leaves carry their value in qv and need no data pointer.
	auto leaf = [](int flags, int type, const char *name, sysctlfn fn, u_quad_t qv,
	    void *data, size_t size, int num) {
		(void)sysctl_createv(nullptr, 0, nullptr, nullptr, flags, type, name, nullptr, fn,
		    qv, data, size, CTL_KERN, KERN_MBUF, num, CTL_EOL);
	};
	leaf(P | CTLFLAG_IMMEDIATE, CTLTYPE_INT, "msize", nullptr, MSIZE, nullptr, 0,
	    MBUF_MSIZE);
	leaf(P | CTLFLAG_IMMEDIATE, CTLTYPE_INT, "mclbytes", nullptr, MCLBYTES, nullptr, 0,
	    MBUF_MCLBYTES);
	leaf(P | CTLFLAG_READWRITE, CTLTYPE_INT, "nmbclusters", kern_mbuf_sysctl, 0,
	    &nmbclusters, 0, MBUF_NMBCLUSTERS);
	leaf(P | CTLFLAG_READWRITE, CTLTYPE_INT, "mblowat", kern_mbuf_sysctl, 0, &mblowat, 0,
	    MBUF_MBLOWAT);
	leaf(P | CTLFLAG_READWRITE, CTLTYPE_INT, "mcllowat", kern_mbuf_sysctl, 0, &mcllowat, 0,
	    MBUF_MCLLOWAT);
	leaf(P, CTLTYPE_STRUCT, "stats", nullptr, 0, &mbstat, sizeof(mbstat), MBUF_STATS);
}

SYSCTL_SETUP(sysctl_kern_mbuf_setup, "sysctl kern.mbuf subtree setup")
{
	kern_mbuf_setup();
}

// ---- Allocation, free, sharing, headers ----

struct mbuf *
m_getclr(int how, int type)
{
	struct mbuf *m = m_get(how, type);
	if (m != nullptr)
		memset(m->m_dat, 0, MLEN);
	return m;
}

// Returns the next mbuf, read before this one is given up, so that m_freem can walk a chain while
// freeing it.
struct mbuf *
m_free(struct mbuf *m)
{
	int s = _splraise(MBUF_SPL_MASK);
	mbstat.m_mtypes[m->m_type]--;
	struct mbuf *n = m->m_next;
	if (m->m_flags & M_PKTHDR)
		m_tag_delete_chain(m, nullptr);
	if (m->m_flags & MB_EXTERNAL) {
		struct m_extbuf *eb = &m->m_extbuf;
		// The ring links of a sole user point back to itself. Any other value means the storage is
		// still shared, so this mbuf just leaves the ring.
		if (eb->eb_nextref != m) {
			eb->eb_nextref->m_extbuf.eb_prevref = eb->eb_prevref;
			eb->eb_prevref->m_extbuf.eb_nextref = eb->eb_nextref;
		} else if (m->m_flags & MB_CLUSTER) {
			pool_cache_put_paddr(static_cast<struct pool_cache *>(eb->eb_arg),
			    eb->eb_base, eb->eb_paddr);
		} else if (eb->eb_free != nullptr) {
			/* The owner's routine takes the mbuf itself as well. */
			(*eb->eb_free)(m, eb->eb_base, eb->eb_size, eb->eb_arg);
			(void)_splset(s);
			// The mbuf must not go back to the pool here as well, because the owner's routine has
			// taken it.
			return n;
		} else {
			free(eb->eb_base, eb->eb_mtype);
		}
	}
	pool_cache_put_paddr(&mbpool_cache, m, m->m_physaddr);
	(void)_splset(s);
	return n;
}

void
m_freem(struct mbuf *m)
{
	while (m != nullptr)
		m = m_free(m);
}

// Makes n a second user of o's storage, with its data starting off bytes further in. The caller
// sets n's m_len. The storage flags are copied too, since m_free chooses how to release the
// storage by them, and either mbuf may be the last to go.
void
m_share_ext(struct mbuf *n, struct mbuf *o, int off)
{
	n->m_extbuf = o->m_extbuf;
	n->m_data = o->m_data + off;
	n->m_flags |= o->m_flags & MB_STORAGE_FLAGS;
	int s = _splraise(MBUF_SPL_MASK);
	// The links copied with m_extbuf are those of o. They are replaced with priority raised, so
	// that an m_free from an interrupt cannot meet a half-linked ring.
	n->m_extbuf.eb_nextref = o->m_extbuf.eb_nextref;
	n->m_extbuf.eb_prevref = o;
	o->m_extbuf.eb_nextref->m_extbuf.eb_prevref = n;
	o->m_extbuf.eb_nextref = n;
	(void)_splset(s);
}

// Resets m_data to the start of the packet data area, so it must run before data or shared storage
// is put into the target mbuf.
void
m_copy_pkthdr(struct mbuf *to, struct mbuf *from)
{
	to->m_pkthdr = from->m_pkthdr;
	to->m_flags = (to->m_flags & ~MB_HEADER_FLAGS) | (from->m_flags & MB_HEADER_FLAGS);
	// The structure copy also took over the tag list head of from. It is cleared first so that the
	// two headers do not own the same tags.
	m_tag_init(to);
	(void)m_tag_copy_chain(to, from);	/* a failed copy leaves no tags */
	to->m_data = to->m_pktdat;
}

// Afterwards from is a plain mbuf that still has its data. Its tags are copied and then deleted,
// not relinked.
void
m_move_pkthdr(struct mbuf *to, struct mbuf *from)
{
	m_copy_pkthdr(to, from);
	m_tag_delete_chain(from, nullptr);
	from->m_flags &= ~M_PKTHDR;
}

// ---- The basic chain operations ----

struct mbuf *
m_prepend(struct mbuf *m, int len, int how)
{
	struct mbuf *mn = m_get(how, m->m_type);
	if (mn == nullptr) {
		m_freem(m);
		return nullptr;
	}
	if (m->m_flags & M_PKTHDR)
		m_move_pkthdr(mn, m);
	mn->m_next = m;
	m = mn;
	// Places the space near the end of the area, which leaves room for further headers in front.
	// The shift is rounded down to a multiple of 4: 30 spare bytes move the data by 28.
	if (len < MHLEN)
		m->m_data += (MHLEN - len) & ~3;
	m->m_len = len;
	return m;
}

// The chain must hold off + len bytes; running out of mbufs is a panic, not an error return.
void
m_copydata(struct mbuf *m, int off, int len, void *vp)
{
	char *cp = static_cast<char *>(vp);
	if (off < 0 || len < 0)
		panic("m_copydata: off %d, len %d", off, len);
	while (off > 0) {
		if (m == nullptr)
			panic("m_copydata: m == 0, off %d", off);
		if (off < m->m_len)
			break;
		off -= m->m_len;
		m = m->m_next;
	}
	while (len > 0) {
		if (m == nullptr)
			panic("m_copydata: m == 0, len %d", len);
		int count = imin(m->m_len - off, len);
		memcpy(cp, m->m_data + off, (size_t)count);
		len -= count;
		cp += count;
		off = 0;
		m = m->m_next;
	}
}

// Takes over n. Its mbufs are copied into the tail and freed while they fit, and from the first
// that does not, the rest is linked as it stands. The packet header length is left to the caller.
void
m_cat(struct mbuf *m, struct mbuf *n)
{
	while (m->m_next != nullptr)
		m = m->m_next;
	while (n != nullptr) {
		if (m_readonly(m) || n->m_len > m_trailingspace(m)) {
			m->m_next = n;
			return;
		}
		memcpy(m->m_data + m->m_len, n->m_data, (size_t)n->m_len);
		m->m_len += n->m_len;
		n = m_free(n);
	}
}

// A positive length trims the front, a negative one the tail. Emptied mbufs stay in the chain with
// length 0, so the head pointer remains valid.
void
m_adj(struct mbuf *mp, int req_len)
{
	struct mbuf *m;
	int len = req_len;

	if (mp == nullptr)
		return;
	if (len >= 0) {
		m = mp;
		while (m != nullptr && len > 0) {
			if (m->m_len <= len) {
				len -= m->m_len;
				m->m_len = 0;
				m = m->m_next;
			} else {
				m->m_len -= len;
				m->m_data += len;
				len = 0;
			}
		}
		// Subtracts what was really removed: len is still above 0 if the chain was shorter than
		// the request.
		if (mp->m_flags & M_PKTHDR)
			mp->m_pkthdr.len -= req_len - len;
		return;
	}

	len = -len;
	int count = 0;
	for (m = mp;; m = m->m_next) {
		count += m->m_len;
		if (m->m_next == nullptr)
			break;
	}
	if (m->m_len >= len) {
		m->m_len -= len;
		if (mp->m_flags & M_PKTHDR)
			mp->m_pkthdr.len -= len;
		return;
	}
	// From here count is the length to keep. For mbufs of 100, 50 and 20 bytes and a trim of 60,
	// it is 110: the first keeps 100, the second 10 and the third 0.
	count -= len;
	if (count < 0)
		count = 0;
	if (mp->m_flags & M_PKTHDR)
		mp->m_pkthdr.len = count;
	for (m = mp; m != nullptr; m = m->m_next) {
		if (m->m_len >= count) {
			m->m_len = count;
			break;
		}
		count -= m->m_len;
	}
	while (m->m_next != nullptr) {
		m = m->m_next;
		m->m_len = 0;
	}
}

// Calls f once per mbuf piece of the range and stops at its first nonzero result, which is
// returned. The range must lie within the chain.
int
m_apply(struct mbuf *m, int off, int len, int (*f)(void *, caddr_t, unsigned int), void *arg)
{
	KASSERT(len >= 0);
	KASSERT(off >= 0);
	while (off > 0) {
		MBUF_ASSERT(m != nullptr, "m != NULL");
		if (off < m->m_len)
			break;
		off -= m->m_len;
		m = m->m_next;
	}
	while (len > 0) {
		MBUF_ASSERT(m != nullptr, "m != NULL");
		int count = imin(m->m_len - off, len);
		int rval = (*f)(arg, m->m_data + off, (unsigned int)count);
		if (rval != 0)
			return rval;
		len -= count;
		off = 0;
		m = m->m_next;
	}
	return 0;
}

struct mbuf *
m_getptr(struct mbuf *m, int loc, int *off)
{
	while (m != nullptr && loc >= 0) {
		if (m->m_len > loc) {
			*off = loc;
			return m;
		}
		loc -= m->m_len;
		if (m->m_next == nullptr) {
			// A position right at the end of the chain is valid and gives the last mbuf with its
			// length as the offset. In mbufs of 10 and 20 bytes, 30 gives offset 20 in the second,
			// and 31 gives null.
			if (loc == 0) {
				*off = m->m_len;
				return m;
			}
			return nullptr;
		}
		m = m->m_next;
	}
	return nullptr;
}

void
m_reclaim(void *arg, int flags)
{
	int s = _splraise(MBUF_SPL_MASK);
	for (struct domain *dp = domains.dh_first; dp != nullptr; dp = dp->dom_next)
		/* A drain routine may change the table: its end is read again each time. */
		for (const struct protosw *pr = dp->dom_protosw;
		    pr < *static_cast<const struct protosw *const volatile *>(
			&dp->dom_protoswNPROTOSW);
		    pr++)
			if (pr->pr_drain != nullptr)
				(*pr->pr_drain)();
	if_drain_all();
	(void)_splset(s);
	mbstat.m_drain++;
}

// ---- Copies ----

struct mbuf *
m_copym0(struct mbuf *m, int off0, int len, int wait, int deep)
{
	int off = off0;
	struct mbuf *top = nullptr, **np = &top, *n;

	if (off < 0 || len < 0)
		panic("m_copym: off %d, len %d", off, len);
	// The header goes along only when the copy starts at the very front of a packet.
	bool copyhdr = off == 0 && (m->m_flags & M_PKTHDR) != 0;
	while (off > 0) {
		if (m == nullptr)
			panic("m_copym: m == 0, off %d", off);
		if (off < m->m_len)
			break;
		off -= m->m_len;
		m = m->m_next;
	}
	while (len > 0) {
		if (m == nullptr) {
			if (len != M_COPYALL)
				panic("m_copym: m == 0, len %d [!COPYALL]", len);
			break;
		}
		n = m_get(wait, m->m_type);
		*np = n;
		if (n == nullptr)
			goto nospace;
		if (copyhdr) {
			m_copy_pkthdr(n, m);
			if (len == M_COPYALL)
				n->m_pkthdr.len -= off0;
			else
				n->m_pkthdr.len = len;
			copyhdr = false;
		}
		n->m_len = imin(len, m->m_len - off);
		if (m->m_flags & MB_EXTERNAL) {
			if (!deep) {
				m_share_ext(n, m, off);
			} else {
				/* Without a cluster only what fits in the mbuf is copied. */
				int count = n->m_len;
				n->m_len = 0;
				m_clget(n, wait);
				// If 200 of 2000 bytes fit, off becomes 200 below and the next pass continues in
				// the same source mbuf.
				n->m_len = imin(count, m_trailingspace(n));
				memcpy(n->m_data, m->m_data + off, (size_t)n->m_len);
			}
		} else {
			memcpy(n->m_data, m->m_data + off, (size_t)n->m_len);
		}
		if (len != M_COPYALL)
			len -= n->m_len;
		off += n->m_len;
		if (off > m->m_len)
			panic("m_copym0 overrun");
		if (off == m->m_len) {
			m = m->m_next;
			off = 0;
		}
		np = &n->m_next;
	}
	if (top == nullptr)
		MCFail++;
	return top;

nospace:
	m_freem(top);
	MCFail++;
	return nullptr;
}

struct mbuf *
m_copym(struct mbuf *m, int off, int len, int wait)
{
	return m_copym0(m, off, len, wait, 0);
}

struct mbuf *
m_dup(struct mbuf *m, int off, int len, int wait)
{
	return m_copym0(m, off, len, wait, 1);
}

// Copies a whole packet mbuf by mbuf, keeping their boundaries. The first must carry a packet
// header, since the header is copied without a test.
struct mbuf *
m_copypacket(struct mbuf *m, int how)
{
	struct mbuf *top, *n, *o;

	n = m_get(how, m->m_type);
	top = n;
	if (n == nullptr)
		goto nospace;
	m_copy_pkthdr(n, m);
	n->m_len = m->m_len;
	if (m->m_flags & MB_EXTERNAL)
		m_share_ext(n, m, 0);
	else
		memcpy(n->m_data, m->m_data, (size_t)m->m_len);

	for (m = m->m_next; m != nullptr; m = m->m_next) {
		o = m_get(how, m->m_type);
		if (o == nullptr)
			goto nospace;
		n->m_next = o;
		n = o;
		n->m_len = m->m_len;
		if (m->m_flags & MB_EXTERNAL)
			m_share_ext(n, m, 0);
		else
			memcpy(n->m_data, m->m_data, (size_t)m->m_len);
	}
	return top;

nospace:
	m_freem(top);
	MCFail++;
	return nullptr;
}

namespace {

/* Moves up to len bytes (at least max_protohdr when there are) from the front of n into m. */
struct mbuf *
m_fill_front(struct mbuf *m, struct mbuf *n, int *lenp)
{
	int len = *lenp;
	int space = (int)(m_area_end(m) - (m->m_data + m->m_len));
	do {
		// Takes more than asked when it can, to spare later pull-ups. With len 20, max_protohdr 40
		// and enough data and space, 40 bytes move and *lenp ends at -20. Callers must ensure that
		// len fits in the space, or the loop would stop making progress.
		int count = imin(imin(imax(len, max_protohdr), space), n->m_len);
		memcpy(m->m_data + m->m_len, n->m_data, (size_t)count);
		len -= count;
		m->m_len += count;
		n->m_len -= count;
		space -= count;
		if (n->m_len != 0)
			n->m_data += count;
		else
			n = m_free(n);
	} while (len > 0 && n != nullptr);
	*lenp = len;
	return n;
}

} // namespace

// Makes the first len bytes contiguous. Returns the chain, perhaps with a new first mbuf, or null
// after freeing it all.
struct mbuf *
m_pullup(struct mbuf *n, int len)
{
	struct mbuf *m;

	// The first mbuf can be filled in place if its data is internal and has room behind it.
	// Otherwise a new mbuf goes in front, which limits len to MHLEN.
	if ((n->m_flags & MB_EXTERNAL) == 0 && n->m_data + len < m_area_end(n) &&
	    n->m_next != nullptr) {
		if (n->m_len >= len)
			return n;
		m = n;
		n = n->m_next;
		len -= m->m_len;
	} else {
		if (len > MHLEN)
			goto bad;
		m = m_get(M_DONTWAIT, n->m_type);
		if (m == nullptr)
			goto bad;
		m->m_len = 0;
		if (n->m_flags & M_PKTHDR)
			m_move_pkthdr(m, n);
	}
	n = m_fill_front(m, n, &len);
	// The chain ran out before len bytes were found. m is not linked to n at this point, so each
	// is freed on its own.
	if (len > 0) {
		(void)m_free(m);
		goto bad;
	}
	m->m_next = n;
	return m;
bad:
	m_freem(n);
	MPFail++;
	return nullptr;
}

// Like m_pullup, but always builds a new first mbuf and leaves dstoff bytes free ahead of the
// data.
struct mbuf *
m_copyup(struct mbuf *n, int len, int dstoff)
{
	struct mbuf *m;

	if (len > MHLEN - dstoff)
		goto bad;
	m = m_get(M_DONTWAIT, n->m_type);
	if (m == nullptr)
		goto bad;
	m->m_len = 0;
	if (n->m_flags & M_PKTHDR)
		m_move_pkthdr(m, n);
	m->m_data += dstoff;
	n = m_fill_front(m, n, &len);
	if (len > 0) {
		(void)m_free(m);
		goto bad;
	}
	m->m_next = n;
	return m;
bad:
	m_freem(n);
	MSFail++;
	return nullptr;
}

// Cuts the chain after len0 bytes: m0 keeps the front and the rest is returned. Null means that
// the chain is too short, no mbuf was available, or, without a header to copy, nothing lay behind
// the cut.
struct mbuf *
m_split_common(struct mbuf *m0, int len0, int wait, int copyhdr)
{
	struct mbuf *m, *n;
	int len = len0, remain;

	for (m = m0; m != nullptr && len > m->m_len; m = m->m_next)
		len -= m->m_len;
	if (m == nullptr)
		return nullptr;
	// For mbufs of 100 and 50 bytes and len0 120, m is the second, len is 20 and remain is 30.
	remain = m->m_len - len;
	if (copyhdr && (m0->m_flags & M_PKTHDR)) {
		n = m_gethdr(wait, m0->m_type);
		if (n == nullptr)
			return nullptr;
		n->m_pkthdr.rcvif = m0->m_pkthdr.rcvif;
		n->m_pkthdr.len = m0->m_pkthdr.len - len0;
		int olen = m0->m_pkthdr.len;
		m0->m_pkthdr.len = len0;
		// Shared storage needs no room in the new mbuf, so the alignment for copied data is
		// skipped.
		if (m->m_flags & MB_EXTERNAL)
			goto extpacket;
		if (remain > MHLEN) {
			/* The tail stays where it is: the header mbuf carries no data. */
			m_align(n, 0);
			n->m_len = 0;
			n->m_next = m_split(m, len, wait);
			if (n->m_next == nullptr) {
				(void)m_free(n);
				// The header was already shortened, so its old length is put back before failing.
				m0->m_pkthdr.len = olen;
				return nullptr;
			}
			return n;
		}
		m_align(n, remain);
	} else if (remain == 0) {
		n = m->m_next;
		m->m_next = nullptr;
		return n;
	} else {
		n = m_get(wait, m->m_type);
		if (n == nullptr)
			return nullptr;
		m_align(n, remain);
	}
extpacket:
	if (m->m_flags & MB_EXTERNAL)
		m_share_ext(n, m, len);
	else
		memcpy(n->m_data, m->m_data + len, (size_t)remain);
	n->m_len = remain;
	m->m_len = len;
	n->m_next = m->m_next;
	m->m_next = nullptr;
	return n;
}

struct mbuf *
m_split(struct mbuf *m0, int len0, int wait)
{
	return m_split_common(m0, len0, wait, 1);
}

// Builds a packet from a device buffer. With a nonzero off0, the copy starts 4 bytes past that
// offset, runs to the end of the buffer and continues from its start. For totlen 100 and off0 60,
// it takes bytes 64-99 and then 0-59, 96 in all.
struct mbuf *
m_devget(char *buf, int totlen, int off0, struct ifnet *ifp,
    void (*copy)(const void *from, void *to, size_t len))
{
	struct mbuf *m, *top = nullptr, **mp = &top;
	char *cp = buf;
	char *epkt = buf + totlen;
	int len;

	if (off0 != 0) {
		/* A trailer frame too short to hold its own type and length is dropped. */
		if (totlen < 4)
			return nullptr;
		cp += off0 + 4;
		totlen -= 4;
	}
	/* An empty frame would leave its header mbuf behind. */
	if (totlen <= 0)
		return nullptr;
	m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m->m_pkthdr.rcvif = ifp;
	m->m_pkthdr.len = totlen;
	// Until the real length is known, m_len holds the room in the mbuf.
	m->m_len = MHLEN;

	while (totlen > 0) {
		if (top != nullptr) {
			m = m_get(M_DONTWAIT, MT_DATA);
			if (m == nullptr) {
				m_freem(top);
				return nullptr;
			}
			m->m_len = MLEN;
		}
		len = imin(totlen, (int)(epkt - cp));
		if (len >= MB_CLUSTER_MIN) {
			m_clget(m, M_DONTWAIT);
			if ((m->m_flags & MB_EXTERNAL) == 0) {
				(void)m_free(m);
				m_freem(top);
				return nullptr;
			}
			m->m_len = len = imin(len, MCLBYTES);
		} else if (len < m->m_len) {
			// A short frame is shifted so that a link header can later be put in front without
			// another mbuf.
			if (top == nullptr && len + max_linkhdr <= m->m_len)
				m->m_data += max_linkhdr;
			m->m_len = len;
		} else {
			len = m->m_len;
		}
		if (copy != nullptr)
			(*copy)(cp, m->m_data, (size_t)len);
		else
			memcpy(m->m_data, cp, (size_t)len);
		cp += len;
		*mp = m;
		mp = &m->m_next;
		totlen -= len;
		if (cp == epkt)
			cp = buf;
	}
	return top;
}

// ---- Copy-back ----

int
m_copyback0(struct mbuf **mp0, int off, int len, const void *vp, int flags, int how)
{
	const char *cp = static_cast<const char *>(vp);
	int mlen, totlen = 0, error = 0;
	struct mbuf *m, *n, **mp;

	MBUF_ASSERT(mp0 != nullptr, "mp0 != NULL");
	MBUF_ASSERT(*mp0 != nullptr, "*mp0 != NULL");
	MBUF_ASSERT((flags & M_COPYBACK0_PRESERVE) == 0 || cp == nullptr,
	    "(flags & M_COPYBACK0_PRESERVE) == 0 || cp == NULL");
	MBUF_ASSERT((flags & M_COPYBACK0_COPYBACK) == 0 || cp != nullptr,
	    "(flags & M_COPYBACK0_COPYBACK) == 0 || cp != NULL");

	mp = mp0;
	m = *mp;
	while (off > (mlen = m->m_len)) {
		off -= mlen;
		totlen += mlen;
		if (m->m_next == nullptr) {
			if ((flags & M_COPYBACK0_EXTEND) == 0)
				goto out;
			// Zeroed, because the bytes between the old end and off become part of the data.
			n = m_getclr(how, m->m_type);
			if (n == nullptr) {
				error = ENOBUFS;
				goto out;
			}
			n->m_len = imin(MLEN, len + off);
			m->m_next = n;
		}
		mp = &m->m_next;
		m = m->m_next;
	}
	while (len > 0) {
		mlen = m->m_len - off;
		if (mlen != 0 && m_readonly(m)) {
			if ((flags & M_COPYBACK0_COW) == 0)
				panic("m_copyback0: read-only");

			/* Writing into the middle of the mbuf: split it first. */
			if (off > 0 && len < mlen) {
				n = m_split_common(m, off, how, 0);
				if (n == nullptr)
					return ENOBUFS;
				m->m_next = n;
				mp = &m->m_next;
				m = n;
				off = 0;
				continue;
			}

			n = m_get(how, m->m_type);
			if (n == nullptr)
				return ENOBUFS;
			if (off == 0 && (m->m_flags & M_PKTHDR)) {
				/* The replacement is now the first mbuf: the header moves. */
				m_move_pkthdr(n, m);
				n->m_len = MHLEN;
			} else {
				if (len >= MB_CLUSTER_MIN)
					m_clget(n, M_DONTWAIT);
				n->m_len = (n->m_flags & MB_EXTERNAL) ? MCLBYTES : MLEN;
			}
			if (n->m_len > len)
				n->m_len = len;
			// The old mbuf will be cut at off, so the replacement has to hold all that lay behind
			// it.
			if (off > 0 && n->m_len < mlen) {
				/* No room for the rest of this mbuf (no cluster): split instead. */
				(void)m_free(n);
				n = m_split_common(m, off, how, 0);
				if (n == nullptr)
					return ENOBUFS;
				m->m_next = n;
				mp = &m->m_next;
				m = n;
				off = 0;
				continue;
			}

			char *datap = (flags & M_COPYBACK0_PRESERVE) ? n->m_data : nullptr;
			// Old bytes that n still has to replace. If 100 read-only bytes are written from
			// offset 80 for 50 bytes, the old mbuf keeps 80, n takes over its last 20, and up to
			// 30 come from the read-only mbufs that follow.
			int eatlen = n->m_len;
			if (off > 0) {
				if (datap != nullptr) {
					memcpy(datap, m->m_data + off, (size_t)mlen);
					datap += mlen;
				}
				m->m_len = off;
				eatlen -= mlen;
				mp = &m->m_next;
				m = m->m_next;
				off = 0;
			}
			while (m != nullptr && m_readonly(m) && n->m_type == m->m_type &&
			    eatlen > 0) {
				mlen = imin(eatlen, m->m_len);
				if (datap != nullptr) {
					memcpy(datap, m->m_data, (size_t)mlen);
					datap += mlen;
				}
				m->m_data += mlen;
				m->m_len -= mlen;
				eatlen -= mlen;
				if (m->m_len == 0)
					*mp = m = m_free(m);
			}
			// Fewer old bytes were there to replace, so n is shortened to match and the chain
			// keeps its length.
			if (eatlen > 0)
				n->m_len -= eatlen;
			n->m_next = m;
			*mp = m = n;
			// The next pass finds n in place of the old mbuf and does the actual write.
			continue;
		}
		mlen = imin(mlen, len);
		if (flags & M_COPYBACK0_COPYBACK) {
			memcpy(m->m_data + off, cp, (size_t)mlen);
			cp += mlen;
		}
		len -= mlen;
		mlen += off;
		off = 0;
		totlen += mlen;
		if (len == 0)
			break;
		if (m->m_next == nullptr) {
			if ((flags & M_COPYBACK0_EXTEND) == 0)
				goto out;
			n = m_get(how, m->m_type);
			if (n == nullptr) {
				error = ENOBUFS;
				break;
			}
			n->m_len = imin(MLEN, len);
			m->m_next = n;
		}
		mp = &m->m_next;
		m = m->m_next;
	}
out:
	m = *mp0;
	// The header length only ever grows here, when the write reached past the old end.
	if ((m->m_flags & M_PKTHDR) && m->m_pkthdr.len < totlen)
		m->m_pkthdr.len = totlen;
	return error;
}

// Extends the chain as needed. A read-only mbuf in the range is a panic, since COW is not given.
int
m_copyback(struct mbuf *m0, int off, int len, const void *cp)
{
	return m_copyback0(&m0, off, len, cp, M_COPYBACK0_COPYBACK | M_COPYBACK0_EXTEND,
	    M_DONTWAIT);
}

// Consumes m0: use the returned chain, which is null after a failure has freed it.
struct mbuf *
m_copyback_cow(struct mbuf *m0, int off, int len, const void *cp, int how)
{
	int error = m_copyback0(&m0, off, len, cp, M_COPYBACK0_COPYBACK | M_COPYBACK0_COW,
	    how);
	if (error != 0) {
		m_freem(m0);
		return nullptr;
	}
	return m0;
}

// Leaves the contents as they are and replaces the read-only mbufs in the range by private copies.
// On ENOBUFS the chain is not freed and still belongs to the caller.
int
m_makewritable(struct mbuf **mp, int off, int len, int how)
{
	return m_copyback0(mp, off, len, nullptr, M_COPYBACK0_PRESERVE | M_COPYBACK0_COW,
	    how);
}

KERNEL_END
