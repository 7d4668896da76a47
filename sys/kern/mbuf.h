/*
 * The mbuf: a 256-byte network buffer, linked into chains (one packet) and chains into
 * queues (records). Its data lies inside it or in external storage it points to.
 *
 * Allocation is a contract: drivers and protocols call the inline m_get, m_gethdr and
 * m_clget below rather than repeat their steps. docs/network.md describes the layer.
 */
#ifndef _KERN_MBUF_H_
#define _KERN_MBUF_H_

#include "kern/types.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "kern/sysctl.h"
#include "machine/intr.h"

KERNEL_BEGIN

struct ifnet;
struct m_tag;
struct malloc_type;
struct mbuf;
struct vm_page;

#define MSIZE		256	/* bytes of one mbuf */
#define MLEN		224	/* data bytes of an mbuf without packet header */
#define MHLEN		200	/* data bytes of an mbuf with packet header */
#define MCLBYTES	2048	/* bytes of a cluster */
#define MB_CLUSTER_MIN	(MHLEN + MLEN + 1)	/* from here on a cluster beats plain mbufs */
#define M_EXT_MAXPAGES	17	/* most pages page-array storage describes */
#define M_COPYALL	1000000000	/* length of a copy: up to the chain's end */

/* The wait argument of every allocating operation. */
#define M_WAIT		0
#define M_DONTWAIT	1

/* m_flags */
#define MB_EXTERNAL	0x00000001	/* external storage attached */
#define M_PKTHDR	0x00000002	/* starts a packet and carries m_pkthdr */
#define MB_EOR		0x00000004	/* ends a record */
#define MB_HEADER_FLAGS	0x00007ff6	/* travel with a copied or moved packet header */
#define MB_AUTHIPHDR	0x00000010	/* IP header authenticated by AH */
#define MB_DECRYPTED	0x00000020	/* decrypted by ESP */
#define MB_LOOPED	0x00000040	/* looped back by this host */
#define MB_AUTHIPDGM	0x00000080	/* datagram authenticated */
#define MB_LINK_BCAST	0x00000100	/* link-level broadcast */
#define MB_LINK_MCAST	0x00000200	/* link-level multicast */
#define MB_LINK_MARK	0x00000400	/* a link-level mark IPv4 input clears */
#define MB_ANYCAST6	0x00000800	/* sent to one of this host's IPv6 anycast addresses */
#define MB_HASFCS	0x00001000	/* the frame still carries its 4-byte CRC */
#define MB_PROMISC	0x00002000	/* received only because of promiscuous mode */
#define MB_CLUSTER	0x01000000	/* storage is a cluster of mclpool */
#define MB_PAGELIST	0x02000000	/* storage is described by eb_pages */
#define MB_READONLY_MAP	0x04000000	/* storage is mapped read-only */
#define MB_WRITABLE	0x08000000	/* storage may be written */
#define MB_STORAGE_FLAGS 0xff000001	/* shared by every mbuf of a storage ring */

/* m_type */
#define MT_FREE		0
#define MT_DATA		1
#define MT_HEADER	2
#define MT_SONAME	3
#define MT_SOOPTS	4
#define MT_FTABLE	5
#define MT_CONTROL	6
#define MT_OOBDATA	7
#define NMBTYPES	8

/*
 * pkthdr.csum_flags beyond the transmit requests of net/if.h (M_CSUM_TCPv4 0x1,
 * M_CSUM_UDPv4 0x2, M_CSUM_IPv4 0x40 and the IPv6 pair): what a receiver found, and
 * segmentation. csum_data carries the IPv4 header length in its upper half on output.
 */
#define M_CSUM_TCP_UDP_BAD	0x00000004	/* the transport sum is bad */
#define M_CSUM_DATA		0x00000008	/* a partial sum is in csum_data */
#define M_CSUM_IPv4_BAD		0x00000080	/* the IPv4 header sum is bad */
#define M_CSUM_TSOv4		0x00000100	/* segment this TCP packet */
#define M_CSUM_NO_PSEUDOHDR	0x80000000	/* the partial sum excludes the pseudo-header */
#define M_CSUM_DATA_IPv4_IPHL(x)	((uint32_t)(x) >> 16)

/* The header of a packet's first mbuf. */
struct pkthdr {
	struct ifnet	*rcvif;		/* receiving interface */
	struct m_tag	*tags;		/* the packet's tags, singly linked */
	int32_t		len;		/* total length of the packet */
	int32_t		csum_flags;
	uint32_t	csum_data;
	uint32_t	segsz;		/* travels with the header, not read here */
};

/* External storage, possibly shared by a ring of mbufs. */
struct m_extbuf {
	caddr_t		eb_base;	/* buffer start */
	void		(*eb_free)(struct mbuf *, caddr_t, size_t, void *);
	void		*eb_arg;
	size_t		eb_size;	/* bytes */
	struct malloc_type *eb_mtype;	/* of malloc-backed storage */
	struct mbuf	*eb_nextref;	/* the sharing ring; a sole owner points at itself */
	struct mbuf	*eb_prevref;
	union {
		paddr_t		eb_paddr;	/* of a cluster */
		struct vm_page	*eb_pages[M_EXT_MAXPAGES];
	};
};

struct mbuf {
	struct mbuf	*m_next;	/* next mbuf of the packet */
	struct mbuf	*m_nextpkt;	/* next packet or record of a queue */
	caddr_t		m_data;		/* first valid byte */
	uintptr_t	m_reserved;
	int32_t		m_len;		/* valid bytes at m_data */
	uint32_t	m_flags;
	paddr_t		m_physaddr;	/* of the mbuf itself, kept across reuse */
	int16_t		m_type;
	union {
#ifdef VORLIX_HOST
		/* The host's wider header: both data areas still end where the mbuf ends. */
		struct {
			char	m_dat_pad[sizeof(struct pkthdr) - 24];
			char	m_dat[MLEN];
		};
#else
		char	m_dat[MLEN];	/* internal data */
#endif
		struct {
			struct pkthdr m_pkthdr;
			union {
				char	m_pktdat[MHLEN];
				/* Behind the header area in either kind of mbuf. */
				struct m_extbuf m_extbuf;
			};
		};
	};
};

/* A packet tag: this head, then m_tag_len payload bytes. */
struct m_tag {
	struct m_tag	*m_tag_link;	/* next tag of the packet */
	uint16_t	m_tag_id;	/* type */
	uint16_t	m_tag_len;	/* payload bytes */
};

/* Statistics: only the reclaim passes and the per-type counts are kept here. */
struct mbstat {
	uint32_t	m_mbufs;
	uint32_t	m_clusters;
	uint32_t	m_spare;
	uint32_t	m_clfree;
	uint32_t	m_drops;
	uint32_t	m_wait;
	uint32_t	m_drain;	/* reclaim passes */
	uint16_t	m_mtypes[256];	/* mbufs in use per type */
};
static_assert(sizeof(struct mbstat) == 540, "mbstat is 540 bytes");

static_assert(__builtin_offsetof(struct mbuf, m_dat) + MLEN ==
    __builtin_offsetof(struct mbuf, m_pktdat) + MHLEN, "both data areas end together");

#ifndef VORLIX_HOST
static_assert(sizeof(struct m_tag) == 8, "a tag head is 8 bytes");
static_assert(sizeof(struct pkthdr) == 24, "a packet header is 24 bytes");
static_assert(sizeof(struct m_extbuf) == 24 * 4, "external storage is 24 words");
static_assert(sizeof(struct mbuf) == 256, "an mbuf is 256 bytes");
static_assert(__builtin_offsetof(struct mbuf, m_next) == 0, "mbuf layout");
static_assert(__builtin_offsetof(struct mbuf, m_nextpkt) == 4, "mbuf layout");
static_assert(__builtin_offsetof(struct mbuf, m_data) == 8, "mbuf layout");
static_assert(__builtin_offsetof(struct mbuf, m_len) == 16, "mbuf layout");
static_assert(__builtin_offsetof(struct mbuf, m_flags) == 20, "mbuf layout");
static_assert(__builtin_offsetof(struct mbuf, m_physaddr) == 24, "mbuf layout");
static_assert(__builtin_offsetof(struct mbuf, m_type) == 28, "mbuf layout");
static_assert(__builtin_offsetof(struct mbuf, m_dat) == 32, "mbuf layout");
static_assert(__builtin_offsetof(struct mbuf, m_pkthdr) == 32, "mbuf layout");
static_assert(__builtin_offsetof(struct mbuf, m_pkthdr.len) == 40, "mbuf layout");
static_assert(__builtin_offsetof(struct mbuf, m_pktdat) == 56, "mbuf layout");
static_assert(__builtin_offsetof(struct mbuf, m_extbuf) == 56, "mbuf layout");
static_assert(__builtin_offsetof(struct mbuf, m_extbuf.eb_paddr) == 56 + 7 * 4, "mbuf layout");
static_assert(sizeof(struct mbuf) - __builtin_offsetof(struct mbuf, m_pktdat) == MHLEN,
    "the packet-header mbuf's data reaches its end");
#endif

/* Flags of m_copyback0 */
#define M_COPYBACK0_COPYBACK	0x0001	/* copy the caller's data in */
#define M_COPYBACK0_PRESERVE	0x0002	/* keep the bytes of replaced storage */
#define M_COPYBACK0_COW		0x0004	/* replace read-only storage */
#define M_COPYBACK0_EXTEND	0x0008	/* grow the chain past its end */

/* kern.mbuf (39) */
#define MBUF_MSIZE	1
#define MBUF_MCLBYTES	2
#define MBUF_NMBCLUSTERS 3
#define MBUF_MBLOWAT	4
#define MBUF_MCLLOWAT	5
#define MBUF_STATS	6

/* Every pool-cache call, in-use count and ring change runs at this mask. */
#define MBUF_SPL_MASK	0x3f00

MALLOC_DECLARE(M_MBUF);		/* "mbuf" */
MALLOC_DECLARE(M_PACKET_TAGS);	/* "packet tags" */
MALLOC_DECLARE(M_SONAME);	/* "soname" */
MALLOC_DECLARE(M_SOOPTS);	/* "soopts" */
MALLOC_DECLARE(M_FTABLE);	/* "fragtbl" */

extern struct malloc_type *const mbtypes[NMBTYPES];
extern struct mbstat mbstat;
extern int MPFail, MCFail, MSFail;
extern const int msize, mclbytes;
extern int nmbclusters, mblowat, mcllowat;
extern int max_linkhdr, max_protohdr, max_hdr, max_datalen;
extern struct pool mbpool, mclpool;
extern struct pool_cache mbpool_cache, mclpool_cache;
extern struct pool_allocator mclpool_allocator;

static inline int
mbuf_pool_flags(int how)
{
	return how == M_WAIT ? (PR_MAYSLEEP | PR_FAILATLIMIT) : PR_NOSLEEP;
}

/* The derived rules every operation uses. */
static inline bool
m_readonly(const struct mbuf *m)
{
	if ((m->m_flags & MB_EXTERNAL) == 0)
		return false;
	return (m->m_flags & (MB_WRITABLE | MB_READONLY_MAP)) != MB_WRITABLE ||
	    m->m_extbuf.eb_nextref != m;
}

static inline bool
m_ext_shared(const struct mbuf *m)
{
	return (m->m_flags & MB_EXTERNAL) != 0 && m->m_extbuf.eb_nextref != m;
}

/* Start and size of the area m_data lies in. */
static inline caddr_t
m_area(struct mbuf *m)
{
	if (m->m_flags & MB_EXTERNAL)
		return m->m_extbuf.eb_base;
	return (m->m_flags & M_PKTHDR) ? m->m_pktdat : m->m_dat;
}
static inline int
m_area_size(const struct mbuf *m)
{
	if (m->m_flags & MB_EXTERNAL)
		return (int)m->m_extbuf.eb_size;
	return (m->m_flags & M_PKTHDR) ? MHLEN : MLEN;
}

static inline int
m_leadingspace(struct mbuf *m)
{
	if (m_readonly(m))
		return 0;
	return (int)(m->m_data - m_area(m));
}

static inline int
m_trailingspace(struct mbuf *m)
{
	if (m->m_flags & MB_EXTERNAL) {
		if (m_readonly(m))
			return 0;
		return (int)(m->m_extbuf.eb_base + m->m_extbuf.eb_size - (m->m_data + m->m_len));
	}
	/* The end of either internal area is the end of the mbuf on the board. */
	return (int)(m_area(m) + m_area_size(m) - (m->m_data + m->m_len));
}

/* Places len bytes so that they end near the end of the area, on a 4-byte boundary. */
static inline void
m_align(struct mbuf *m, int len)
{
	m->m_data = m_area(m) + ((m_area_size(m) - len) & ~3);
}

static inline void
m_init_hdr(struct mbuf *m)
{
	m->m_pkthdr.rcvif = nullptr;
	m->m_pkthdr.tags = nullptr;
	m->m_pkthdr.csum_flags = 0;
	m->m_pkthdr.csum_data = 0;
}

/* The allocation contract. */
static inline struct mbuf *
m_get(int how, int type)
{
	int s = _splraise(MBUF_SPL_MASK);
	struct mbuf *m = static_cast<struct mbuf *>(
	    pool_cache_get_paddr(&mbpool_cache, mbuf_pool_flags(how), nullptr));
	if (m != nullptr)
		mbstat.m_mtypes[type]++;
	(void)_splset(s);
	if (m == nullptr)
		return nullptr;
	m->m_type = (int16_t)type;
	m->m_next = nullptr;
	m->m_nextpkt = nullptr;
	m->m_data = m->m_dat;
	m->m_flags = 0;
	return m;
}

static inline struct mbuf *
m_gethdr(int how, int type)
{
	int s = _splraise(MBUF_SPL_MASK);
	struct mbuf *m = static_cast<struct mbuf *>(
	    pool_cache_get_paddr(&mbpool_cache, mbuf_pool_flags(how), nullptr));
	if (m != nullptr)
		mbstat.m_mtypes[type]++;
	(void)_splset(s);
	if (m == nullptr)
		return nullptr;
	m->m_type = (int16_t)type;
	m->m_next = nullptr;
	m->m_nextpkt = nullptr;
	m->m_data = m->m_pktdat;
	m->m_flags = M_PKTHDR;
	m_init_hdr(m);
	return m;
}

/* Attaches a cluster; on failure the mbuf is as it was (callers test MB_EXTERNAL). */
static inline void
m_clget(struct mbuf *m, int how)
{
	paddr_t pa;
	int s = _splraise(MBUF_SPL_MASK);
	caddr_t buf = static_cast<caddr_t>(
	    pool_cache_get_paddr(&mclpool_cache, mbuf_pool_flags(how), &pa));
	(void)_splset(s);
	if (buf == nullptr)
		return;
	m->m_data = buf;
	m->m_extbuf.eb_base = buf;
	m->m_extbuf.eb_free = nullptr;
	m->m_extbuf.eb_arg = &mclpool_cache;
	m->m_extbuf.eb_size = MCLBYTES;
	m->m_extbuf.eb_mtype = nullptr;
	m->m_extbuf.eb_nextref = m;
	m->m_extbuf.eb_prevref = m;
	m->m_extbuf.eb_paddr = pa;
	m->m_flags = (m->m_flags & 0x00fffffe) | MB_CLUSTER | MB_WRITABLE | MB_EXTERNAL;
}

struct mbuf *m_getclr(int how, int type);
void mbinit(void);
int kern_mbuf_sysctl(SYSCTLFN_PROTO);
void kern_mbuf_setup(void);
struct mbuf *m_free(struct mbuf *m);
void m_freem(struct mbuf *m);
struct mbuf *m_prepend(struct mbuf *m, int len, int how);
void m_copydata(struct mbuf *m, int off, int len, void *cp);
void m_cat(struct mbuf *m, struct mbuf *n);
void m_adj(struct mbuf *mp, int req_len);
int m_apply(struct mbuf *m, int off, int len, int (*f)(void *, caddr_t, unsigned int),
    void *arg);
struct mbuf *m_getptr(struct mbuf *m, int loc, int *off);
void m_reclaim(void *arg, int flags);

/* The internal steps named by the chain operations. */
void m_share_ext(struct mbuf *n, struct mbuf *o, int off);
void m_move_pkthdr(struct mbuf *to, struct mbuf *from);
void m_copy_pkthdr(struct mbuf *to, struct mbuf *from);

struct mbuf *m_pulldown(struct mbuf *m, int off, int len, int *offp);
struct m_tag *m_tag_get(int type, int len, int wait);
void m_tag_free(struct m_tag *t);
void m_tag_prepend(struct mbuf *m, struct m_tag *t);
void m_tag_unlink(struct mbuf *m, struct m_tag *t);
void m_tag_delete(struct mbuf *m, struct m_tag *t);
void m_tag_delete_chain(struct mbuf *m, struct m_tag *t);
void m_tag_delete_nonpersistent(struct mbuf *m);
struct m_tag *m_tag_find(struct mbuf *m, int type, struct m_tag *t);
struct m_tag *m_tag_copy(struct m_tag *t);
int m_tag_copy_chain(struct mbuf *to, struct mbuf *from);
void m_tag_init(struct mbuf *m);
struct m_tag *m_tag_first(struct mbuf *m);
struct m_tag *m_tag_next(struct mbuf *m, struct m_tag *t);

struct mbuf *m_copym0(struct mbuf *m, int off, int len, int wait, int deep);
struct mbuf *m_copym(struct mbuf *m, int off, int len, int wait);
struct mbuf *m_dup(struct mbuf *m, int off, int len, int wait);
struct mbuf *m_copypacket(struct mbuf *m, int how);
struct mbuf *m_pullup(struct mbuf *n, int len);
struct mbuf *m_copyup(struct mbuf *n, int len, int dstoff);
struct mbuf *m_split_common(struct mbuf *m0, int len0, int wait, int copyhdr);
struct mbuf *m_split(struct mbuf *m0, int len0, int wait);
struct mbuf *m_devget(char *buf, int totlen, int off0, struct ifnet *ifp,
    void (*copy)(const void *from, void *to, size_t len));
int m_copyback0(struct mbuf **mp0, int off, int len, const void *vp, int flags, int how);
int m_copyback(struct mbuf *m0, int off, int len, const void *cp);
struct mbuf *m_copyback_cow(struct mbuf *m0, int off, int len, const void *cp, int how);
int m_makewritable(struct mbuf **mp, int off, int len, int how);

/* The interface layer's drain of every interface; a no-op while none exists. */
void if_drain_all(void);

KERNEL_END

#endif
