/*
 * AH: the authentication algorithms both AH and ESP use, one read-only record per
 * algorithm selected by its PF_KEY authentication id, and the ICV of a whole packet.
 */
#ifndef _NETINET6_AH_H_
#define _NETINET6_AH_H_

#include "kern/types.h"

KERNEL_BEGIN

struct mbuf;
struct secasvar;
struct ipsecrequest;
struct in_addr;
struct sockaddr;

/* Old-format AH (no sequence number): the ICV starts at byte 8. */
struct ah {
	uint8_t		ah_nxt;
	uint8_t		ah_len;		/* ICV length in 4-byte words */
	uint16_t	ah_reserve;
	uint32_t	ah_spi;
};

/* AH with a sequence number: the ICV starts at byte 12. */
struct newah {
	uint8_t		ah_nxt;
	uint8_t		ah_len;		/* header length in 4-byte words, minus 2 */
	uint16_t	ah_reserve;
	uint32_t	ah_spi;
	uint32_t	ah_seq;
};
static_assert(sizeof(struct ah) == 8 && sizeof(struct newah) == 12, "AH header sizes");

/* One computation: the SA whose key is used and the algorithm's private state. */
struct ah_calc_state {
	struct secasvar	*sav;
	void		*ctx;
};

struct ah_algorithm {
	int	(*sumsiz)(struct secasvar *);	/* ICV bytes for the SA */
	int	(*mature)(struct secasvar *);	/* 0 usable, 1 not */
	int	keymin;				/* bits */
	int	keymax;
	const char *name;
	int	(*init)(struct ah_calc_state *, struct secasvar *);
	void	(*loop)(struct ah_calc_state *, const uint8_t *, size_t);
	/* Writes at most the given bytes of the digest and releases the state. */
	void	(*result)(struct ah_calc_state *, uint8_t *, size_t);
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct ah_algorithm) == 8 * 4, "8 machine words");
#endif

#define AH_MAXSUMSIZE	64	/* every digest is first written into this many bytes */

const struct ah_algorithm *ah_algorithm_lookup(int id);
int ah_sumsiz_1216(struct secasvar *sav);
int ah_sumsiz_zero(struct secasvar *sav);
int ah_common_mature(struct secasvar *sav);
int ah_none_mature(struct secasvar *sav);

void ah_update_mbuf(struct mbuf *m, int off, int len, const struct ah_algorithm *algo,
    struct ah_calc_state *state);
int ah4_calccksum(struct mbuf *m, uint8_t *icv, size_t room,
    const struct ah_algorithm *algo, struct secasvar *sav);
int ah6_calccksum(struct mbuf *m, uint8_t *icv, size_t room,
    const struct ah_algorithm *algo, struct secasvar *sav);

/* AH output: the bytes AH adds for a request (76 when its SA is not usable), the
 * header size of an SA (0 for an unknown algorithm), and the two families' output. On an
 * error the packet has been freed. */
size_t ah_hdrsiz(struct ipsecrequest *isr);
size_t ah_hdrlen(struct secasvar *sav);
int ah4_output(struct mbuf *m, struct ipsecrequest *isr);
int ah6_output(struct mbuf *m, uint8_t *nexthdrp, struct mbuf *md, struct ipsecrequest *isr);
/* The last address of the IPv4 header's source route, or null. */
struct in_addr *ah4_finaldst(struct mbuf *m);

/* AH input: the protocol-switch rows for protocol 51. Both consume the packet on a drop;
 * ah6_input returns the next header after a transport-mode success, else 257. */
void ah4_input(struct mbuf *m, ...);
int ah6_input(struct mbuf **mp, int *offp, int proto);
/* ICMP reports about AH packets: path-MTU updates for a known SA. */
void *ah4_ctlinput(int cmd, struct sockaddr *sa, void *v);
void *ah6_ctlinput(int cmd, struct sockaddr *sa, void *d);

/* Compares two ICVs in time independent of where they differ: 0 when equal. */
inline int
ah_icv_differs(const uint8_t *a, const uint8_t *b, size_t len)
{
	uint8_t d = 0;
	for (size_t i = 0; i < len; i++)
		d |= (uint8_t)(a[i] ^ b[i]);
	return d != 0;
}

KERNEL_END

#endif
