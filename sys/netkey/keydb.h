/*
 * The security-association record as the packet transforms see it, and the PF_KEY key
 * extension that carries an SA's keys. The SA database owns the records: it adds its
 * own bookkeeping and frees an SA's schedule when the SA goes.
 */
#ifndef _NETKEY_KEYDB_H_
#define _NETKEY_KEYDB_H_

#include "kern/types.h"

KERNEL_BEGIN

/* PF_KEY key extension: an 8-byte header, then the key bytes. */
struct sadb_key {
	uint16_t	sadb_key_len;		/* whole extension, in 8-byte units */
	uint16_t	sadb_key_exttype;
	uint16_t	sadb_key_bits;		/* key length in bits */
	uint16_t	sadb_key_reserved;
};
static_assert(sizeof(struct sadb_key) == 8, "the key bytes follow an 8-byte header");

/* The key bytes of a key extension. */
inline const uint8_t *
sadb_key_bytes(const struct sadb_key *k)
{
	return reinterpret_cast<const uint8_t *>(k + 1);
}

struct mbuf;
struct secpolicy;
struct secreplay;
struct secashead;
struct sadb_lifetime;

/* SA states */
#define SADB_SASTATE_LARVAL	0
#define SADB_SASTATE_MATURE	1
#define SADB_SASTATE_DYING	2
#define SADB_SASTATE_DEAD	3

/* SA flags the transforms read */
#define SADB_X_EXT_OLD		0x0001	/* old-format ESP/AH */
#define SADB_X_EXT_IV4B		0x0010	/* 4-byte IV */
#define SADB_X_EXT_DERIV	0x0020	/* IV derived from the sequence number */
#define SADB_X_EXT_CYCSEQ	0x0040	/* cyclic sequence numbers allowed */
#define SADB_X_EXT_PMASK	0x0300	/* pad fill mode */
#define SADB_X_EXT_PSEQ		0x0000	/*   sequential */
#define SADB_X_EXT_PRAND	0x0100	/*   random */
#define SADB_X_EXT_PZERO	0x0200	/*   zero */

/* A security association: the fields the transforms use, in this order. */
struct secasvar {
	uint8_t		state;
	uint8_t		auth_alg;	/* PF_KEY algorithm numbers */
	uint8_t		enc_alg;
	uint32_t	spi;		/* network order */
	uint32_t	flags;
	struct sadb_key	*key_auth;	/* or null */
	struct sadb_key	*key_enc;	/* or null */
	caddr_t		iv;		/* the current IV bytes */
	int		ivlen;		/* bytes */
	void		*sched;		/* key schedule, allocated by ESP, or null */
	size_t		schedlen;
	struct secreplay *replay;	/* null for old-format SAs */
	struct secashead *sah;		/* the owning SA head */
	uint16_t	encap_type;	/* 0 none, 1 UDP with a non-IKE marker, else UDP */
	uint16_t	esp_frag;	/* NAT-traversal fragment size */
	struct sadb_lifetime *lft_c;	/* current lifetime */
};

/*
 * What kernfs asks of the key engine (weak stand-ins in kern/net_fallback.cc find
 * nothing until the engine is in the kernel).
 */
struct mbuf *key_setdumpsa_spi(uint32_t spi);
struct secpolicy *key_getspbyid(uint32_t id);
struct mbuf *key_setdumpsp(struct secpolicy *sp, uint8_t type, uint32_t seq, uint32_t pid);
void key_freesp(struct secpolicy *sp);
/* The SPI (network order) of the association at a place of the SA list, or false past its end. */
bool key_sa_spi_at(int index, uint32_t *spi);
/* The id of the policy at a place of the policy list, or false past its end. */
bool key_sp_id_at(int index, uint32_t *id);


KERNEL_END

#endif
