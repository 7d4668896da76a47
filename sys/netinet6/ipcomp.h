/*
 * IPComp: the compression algorithm record, selected by compression id, and the
 * deflate transform over an mbuf chain.
 */
#ifndef _NETINET6_IPCOMP_H_
#define _NETINET6_IPCOMP_H_

#include "kern/types.h"

KERNEL_BEGIN

struct mbuf;

struct ipcomp {
	uint8_t		comp_nxt;
	uint8_t		comp_flags;
	uint16_t	comp_cpi;	/* network order */
};
static_assert(sizeof(struct ipcomp) == 4, "the IPComp header is 4 bytes");

#define IPCOMP_CPI_DEFLATE	2
#define IPCOMP_CPI_NEGOTIATE_MIN 256

/*
 * compress and decompress replace the mbufs from md to the chain's end by their result
 * and store its length in *lenp; on failure the whole packet m is freed. decompress
 * fails once its output would pass limit bytes.
 */
struct ipcomp_algorithm {
	int	(*compress)(struct mbuf *m, struct mbuf *md, size_t *lenp);
	int	(*decompress)(struct mbuf *m, struct mbuf *md, size_t *lenp, size_t limit);
	size_t	minplen;	/* shorter payloads go out uncompressed */
};

const struct ipcomp_algorithm *ipcomp_algorithm_lookup(int id);
int deflate_compress(struct mbuf *m, struct mbuf *md, size_t *lenp);
int deflate_decompress(struct mbuf *m, struct mbuf *md, size_t *lenp, size_t limit);

KERNEL_END

#endif
