/*
 * The key engine's records: security policies with their requests and selectors, SA
 * heads (all associations of one SA index) and security associations with their replay
 * state, registrations and pending acquires. The transforms read the associations; the
 * PF_KEY handlers and the key timer create, change and destroy every record.
 */
#ifndef _NETKEY_KEYDB_H_
#define _NETKEY_KEYDB_H_

#include "kern/types.h"
#include "kern/malloc.h"
#include "kern/queue.h"
#include "kern/socket.h"
#include "net/pfkeyv2.h"

KERNEL_BEGIN

struct mbuf;
struct rtentry;
struct secashead;
struct secasvar;
struct secpolicy;

MALLOC_DECLARE(M_SECA);		/* "key mgmt": every record of the key engine */

/* SA states */
#define SADB_SASTATE_LARVAL	0
#define SADB_SASTATE_MATURE	1
#define SADB_SASTATE_DYING	2
#define SADB_SASTATE_DEAD	3
#define SADB_SASTATE_MAX	3

/* SA flags the transforms read */
#define SADB_X_EXT_NONE		0x0000
#define SADB_X_EXT_OLD		0x0001	/* old-format ESP/AH */
#define SADB_X_EXT_IV4B		0x0010	/* 4-byte IV */
#define SADB_X_EXT_DERIV	0x0020	/* IV derived from the sequence number */
#define SADB_X_EXT_CYCSEQ	0x0040	/* cyclic sequence numbers allowed */
#define SADB_X_EXT_PMASK	0x0300	/* pad fill mode */
#define SADB_X_EXT_PSEQ		0x0000	/*   sequential */
#define SADB_X_EXT_PRAND	0x0100	/*   random */
#define SADB_X_EXT_PZERO	0x0200	/*   zero */

/* Directions */
#define IPSEC_DIR_ANY		0
#define IPSEC_DIR_INBOUND	1
#define IPSEC_DIR_OUTBOUND	2
#define IPSEC_DIR_MAX		3

/* Policy types */
#define IPSEC_POLICY_DISCARD	0
#define IPSEC_POLICY_NONE	1
#define IPSEC_POLICY_IPSEC	2
#define IPSEC_POLICY_ENTRUST	3
#define IPSEC_POLICY_BYPASS	4

/* Policy states; an SA head is alive (1) or dead (3) */
#define IPSEC_SPSTATE_DEAD	0
#define IPSEC_SPSTATE_ALIVE	1

/* Modes */
#define IPSEC_MODE_ANY		0
#define IPSEC_MODE_TRANSPORT	1
#define IPSEC_MODE_TUNNEL	2

/* Request levels */
#define IPSEC_LEVEL_DEFAULT	0
#define IPSEC_LEVEL_USE		1
#define IPSEC_LEVEL_REQUIRE	2
#define IPSEC_LEVEL_UNIQUE	3

/* Request ids: 1 to 0x3fff chosen by user space, the rest by the kernel */
#define IPSEC_MANUAL_REQID_MAX	0x3fff
#define IPSEC_MANUAL_POLICYID_MAX 0x3fff

/* A socket address with room for any family. */
struct key_sockaddr_storage {
	uint8_t		ss_len;
	uint8_t		ss_family;
	uint8_t		ss_data[126];
};
static_assert(sizeof(struct key_sockaddr_storage) == 128, "address storage is 128 bytes");

inline struct sockaddr *
key_sa(struct key_sockaddr_storage *ss)
{
	return reinterpret_cast<struct sockaddr *>(ss);
}
inline const struct sockaddr *
key_sa(const struct key_sockaddr_storage *ss)
{
	return reinterpret_cast<const struct sockaddr *>(ss);
}

/* A policy selector. */
struct secpolicyindex {
	struct key_sockaddr_storage src;	/* port 0 = any */
	struct key_sockaddr_storage dst;
	uint8_t		prefs;
	uint8_t		prefd;
	uint16_t	ul_proto;		/* 255 = any */
};

/* An SA index: what a group of associations protects. */
struct secasindex {
	struct key_sockaddr_storage src;
	struct key_sockaddr_storage dst;
	uint16_t	proto;
	uint8_t		mode;
	uint16_t	reqid;
};

struct ipsecrequest {
	struct ipsecrequest *next;
	struct secasindex saidx;
	uint32_t	level;
	struct secasvar	*sav;		/* holds a reference */
	struct secpolicy *sp;		/* owning policy, no reference */
};

struct secpolicy {
	TailQEntry<secpolicy> tailq;	/* in sptailq */
	ListEntry<secpolicy> chain;	/* in key_spd[dir]; unlinked: le_prev null */
	uint8_t		dir;
	int		readonly;
	int		persist;
	int		refcnt;
	struct secpolicyindex *spidx;	/* owned, or null */
	uint16_t	tag;
	uint32_t	id;
	uint32_t	aux;
	int		state;
	uint32_t	policy;
	struct ipsecrequest *req;
	int		created;
	int		lastused;
	int		lifetime;
	int		validtime;
};

/* The route to a tunnel's far end and the address it was looked up for. */
struct secashead_route {
	struct rtentry	*rc_rt;		/* holds a reference */
	struct key_sockaddr_storage rc_dst;
};

struct secashead {
	ListEntry<secashead> chain;	/* in key_sah_list */
	struct secasindex saidx;
	struct sadb_ident *idents;	/* always null */
	struct sadb_ident *identd;
	uint8_t		state;
	ListHead<secasvar> savtree[SADB_SASTATE_MAX + 1];
	struct secashead_route sa_route;
};

struct secreplay {
	uint64_t	count;
	uint32_t	wsize;		/* bytes of the window; 0: none */
	uint64_t	seq;
	uint64_t	lastseq;
	caddr_t		bitmap;		/* wsize bytes, or null */
	uint32_t	overflow;
};

/* A security association. */
struct secasvar {
	TailQEntry<secasvar> tailq;	/* in satailq */
	ListEntry<secasvar> chain;	/* in its head's savtree[state] */
	ListEntry<secasvar> spihash;	/* in key_spi_hash; unlinked: le_prev null */
	int		refcnt;
	uint8_t		state;
	uint8_t		alg_auth;	/* PF_KEY algorithm numbers */
	uint8_t		alg_enc;
	uint32_t	spi;		/* network order */
	uint32_t	flags;
	struct sadb_key	*key_auth;	/* or null */
	struct sadb_key	*key_enc;	/* or null */
	caddr_t		iv;		/* the current IV bytes */
	int		ivlen;		/* bytes */
	void		*sched;		/* key schedule, allocated by ESP, or null */
	size_t		schedlen;
	struct secreplay *replay;	/* null for old-format SAs */
	int		created;
	struct sadb_lifetime *lft_c;	/* current lifetime */
	struct sadb_lifetime *lft_h;
	struct sadb_lifetime *lft_s;
	uint32_t	seq;
	uint32_t	pid;
	struct secashead *sah;		/* the owning SA head */
	uint32_t	id;
	uint16_t	natt_type;	/* 0 none, 1 UDP with a non-IKE marker, else UDP */
	uint16_t	natt_opt;	/* NAT-traversal fragment size; 0xffff when not given */
};

struct secreg {
	ListEntry<secreg> chain;
	struct socket	*so;
};

struct secacq {
	ListEntry<secacq> chain;
	struct secasindex saidx;
	uint32_t	seq;
	int		created;
	int		count;
};

struct secspacq {
	ListEntry<secspacq> chain;
	struct secpolicyindex spidx;
	int		created;
	int		count;
};

/* Allocators and destructors; none of them touches reference counts. */
struct secpolicy *keydb_newsecpolicy(void);
void keydb_delsecpolicy(struct secpolicy *sp);
int keydb_setsecpolicyindex(struct secpolicy *sp, const struct secpolicyindex *idx);
uint32_t keydb_newspid(void);
struct secashead *keydb_newsecashead(void);
void keydb_delsecashead(struct secashead *sah);
struct secasvar *keydb_newsecasvar(void);
void keydb_delsecasvar(struct secasvar *sav);
struct secreplay *keydb_newsecreplay(size_t wsize);
void keydb_delsecreplay(struct secreplay *rp);
struct secreg *keydb_newsecreg(void);
void keydb_delsecreg(struct secreg *reg);

extern TailQHead<secpolicy> sptailq;
extern TailQHead<secasvar> satailq;
extern uint32_t keydb_sp_idgen;
extern uint32_t keydb_sa_idgen;

/*
 * What kernfs asks of the key engine.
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
