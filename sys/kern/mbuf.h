/*
 * The mbuf: a 256-byte network buffer, linked into chains (one packet) and chains into
 * queues (records). Its data lies inside it or in external storage it points to.
 *
 * Only the record and the flags that the bus DMA loader reads are here; the mbuf layer
 * (pools, allocation and chain operations) fills in the rest of this header.
 */
#ifndef _KERN_MBUF_H_
#define _KERN_MBUF_H_

#include "kern/types.h"

KERNEL_BEGIN

struct ifnet;
struct m_tag;
struct malloc_type;
struct mbuf;
struct vm_page;

#define MLEN		224	/* data bytes of an mbuf without packet header */
#define MHLEN		200	/* data bytes of an mbuf with packet header */
#define M_EXT_MAXPAGES	17	/* most pages page-array storage describes */

/* m_flags */
#define MB_EXTERNAL	0x00000001	/* external storage attached */
#define M_PKTHDR	0x00000002	/* starts a packet and carries m_pkthdr */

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
		char	m_dat[MLEN];	/* internal data */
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

#ifndef VORLIX_HOST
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

KERNEL_END

#endif
