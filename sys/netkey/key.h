/*
 * The key engine: the databases' life rules, the lookups the packet path calls, the
 * PF_KEY parser, the SA and policy message handlers, the key timer, ACQUIRE, REGISTER
 * and PROMISC.
 */
#ifndef _NETKEY_KEY_H_
#define _NETKEY_KEY_H_

#include "kern/types.h"
#include "kern/mbuf.h"
#include "netkey/keydb.h"

KERNEL_BEGIN

struct mbuf;
struct socket;
struct sockaddr;
struct sockaddr_in6;
struct callout;

/* A parsed message: the header and, per extension type, where it is. */
struct key_msghdr {
	struct sadb_msg	*msg;
	struct sadb_ext	*ext[SADB_EXT_MAX + 1];	/* [0] is the header */
	int		extoff[SADB_EXT_MAX + 1];
	int		extlen[SADB_EXT_MAX + 1];
};

/* The data of an mbuf as a T. */
template <class T>
inline T
key_mtod(struct mbuf *m)
{
	return reinterpret_cast<T>(m->m_data);
}

/* Delivery targets of key_sendup_mbuf */
#define KEY_SENDUP_ONE		0
#define KEY_SENDUP_ALL		1
#define KEY_SENDUP_REGISTERED	2
#define KEY_SENDUP_CANWAIT	4

/* key_debug_level bits */
#define KEYDEBUG_STAMP		0x00000001
#define KEYDEBUG_DATA		0x00000002
#define KEYDEBUG_DUMP		0x00000004
#define KEYDEBUG_KEY		0x00000010
#define KEYDEBUG_ALG		0x00000020
#define KEYDEBUG_IPSEC		0x00000040
#define KEYDEBUG_KEY_DUMP	(KEYDEBUG_KEY | KEYDEBUG_DUMP)		/* 0x14 */
#define KEYDEBUG_IPSEC_STAMP	(KEYDEBUG_IPSEC | KEYDEBUG_STAMP)	/* 0x41 */
#define KEYDEBUG_IPSEC_DATA	(KEYDEBUG_IPSEC | KEYDEBUG_DATA)	/* 0x42 */
#define KEYDEBUG_IPSEC_DUMP	(KEYDEBUG_IPSEC | KEYDEBUG_DUMP)	/* 0x44 */

inline bool
key_debug_on(uint32_t level, uint32_t bits)
{
	return (level & bits) == bits;
}

/* Tunables (nodes under net.key) */
extern uint32_t key_debug_level;
extern int key_spi_trycnt;
extern uint32_t key_spi_minval;
extern uint32_t key_spi_maxval;
extern int keystat;
extern int ipsec_debug;

/* Global state */
extern ListHead<secpolicy> key_spd[IPSEC_DIR_MAX];
extern ListHead<secashead> key_sah_list;
#define KEY_SPI_HASH_SIZE	128
extern ListHead<secasvar> key_spi_hash[KEY_SPI_HASH_SIZE];
extern ListHead<secreg> key_reg_lists[SADB_SATYPE_MAX + 1];
extern ListHead<secacq> key_acq_list;
extern ListHead<secspacq> key_spacq_list;
extern struct secpolicy *ip4_def_policy;
extern struct secpolicy *ip6_def_policy;
extern uint16_t key_reqid_gen;
extern uint32_t key_acq_seq;
extern struct callout key_timehandler_ch;

inline unsigned
key_spi_bucket(uint32_t spi_net)
{
	return (spi_net ^ (spi_net >> 16)) & 0x7f;
}

/* Start-up and record life */
void key_init(void);
struct secpolicy *key_newsp(uint32_t id);
struct secashead *key_newsaidx(const struct secasindex *saidx);
void key_delsp(struct secpolicy *sp);
void key_delsav(struct secasvar *sav);
void key_delsah(struct secashead *sah);
void key_sa_chgstate(struct secasvar *sav, uint8_t state);
/* Frees keys (wiped), schedule (wiped), replay state, lifetimes and IV of an SA. */
void key_sa_release_material(struct secasvar *sav);
void key_sp_kill(struct secpolicy *sp);
void key_sp_unlink(struct secpolicy *sp);
uint16_t key_next_reqid(void);
void key_timehandler(void *arg);

/* Lookups for the packet path */
struct secpolicy *key_allocsp(uint16_t tag, const struct secpolicyindex *spidx, uint8_t dir);
struct secpolicy *key_getsp(const struct secpolicyindex *spidx, uint8_t dir);
int key_checkrequest(struct ipsecrequest *isr, const struct secasindex *saidx);
struct secasvar *key_find_request_sa(const struct secasindex *saidx);
struct secasvar *key_do_allocsa_policy(struct secashead *sah, uint8_t state);
struct secasvar *key_allocsa(int family, const void *src, const void *dst, uint16_t proto,
    uint32_t spi, uint16_t sport, uint16_t dport);
void key_freesav(struct secasvar *sav);
struct secashead *key_find_sah(const struct secasindex *saidx);
struct secasvar *key_find_sav_by_spi(struct secashead *sah, uint32_t spi);
void key_sa_setspi(struct secasvar *sav, uint32_t spi);
void key_sa_recordxfer(struct secasvar *sav, struct mbuf *m);
void key_sa_routechange(struct sockaddr *dst);
void key_sa_stir_iv(struct secasvar *sav);
int key_checktunnelsanity(struct secasvar *sav, unsigned family, const void *src,
    const void *dst);
void key_randomfill(void *p, size_t len);
uint32_t key_random32(void);
int key_ismyaddr(const struct sockaddr *sa);
int key_is_local_v6(const struct sockaddr_in6 *sin6);

/* Comparisons: key_sockaddr_cmp gives 0 when equal, the others 1 when they hold. */
int key_sockaddr_cmp(const struct sockaddr *a, const struct sockaddr *b, int port);
int key_prefix_equal(const void *p1, const void *p2, unsigned bits);
int key_cmpspidx_exactly(const struct secpolicyindex *a, const struct secpolicyindex *b);
int key_cmpspidx_withmask(const struct secpolicyindex *sp, const struct secpolicyindex *pkt);
int key_saidx_equal(const struct secasindex *a, const struct secasindex *b);
int key_saidx_match_request(const struct secasindex *sah, const struct secasindex *req);
int key_saidx_match_addrs(const struct secasindex *sah, const struct secasindex *idx);

/* PF_KEY messages */
int key_parse(struct mbuf *m, struct socket *so);
int key_align(struct mbuf *m, struct key_msghdr *mhp);
int key_check_ext(const struct sadb_ext *ext, int len);
int key_senderror(struct socket *so, struct mbuf *m, int code);
struct mbuf *key_gather(struct mbuf *m, const struct key_msghdr *mhp, int ndeep, int nitem, ...);
struct mbuf *key_mbuf_alloc(int len);
struct mbuf *key_build_msg(uint8_t type, int len, uint8_t satype, uint32_t seq, uint32_t pid,
    uint16_t reserved);
/* Appends the parts to the header m and sets both lengths; null (all freed) if one is null. */
struct mbuf *key_cat_parts(struct mbuf *m, struct mbuf **parts, int n);
struct mbuf *key_build_sa(const struct secasvar *sav);
struct mbuf *key_build_addr(uint16_t exttype, const struct sockaddr *sa, uint8_t prefixlen,
    uint16_t ul_proto);
struct mbuf *key_build_sa2(uint8_t mode, uint32_t seq, uint16_t reqid);
struct mbuf *key_build_natt_type(uint8_t type);
struct mbuf *key_build_natt_port(uint16_t port, uint16_t exttype);
struct mbuf *key_build_lifetime(uint16_t exttype, uint32_t alloc, uint64_t bytes,
    uint64_t addtime, uint64_t usetime);
struct mbuf *key_build_policy(uint16_t type, uint8_t dir, uint32_t id);
uint16_t key_portfromsaddr(const struct sockaddr *sa);
void key_porttosaddr(struct sockaddr *sa, uint16_t port);
int key_checksalen(const struct sockaddr *sa);
uint16_t key_satype_to_proto(uint8_t satype);
uint8_t key_proto_to_satype(uint16_t proto);

/* SA contents */
struct secasvar *key_newsa(struct mbuf *m, const struct key_msghdr *mhp, struct secashead *sah,
    int *errp);
int key_setsaval(struct secasvar *sav, struct mbuf *m, const struct key_msghdr *mhp);
int key_mature(struct secasvar *sav);
struct mbuf *key_sa_dumpmsg(struct secasvar *sav, uint8_t type, uint8_t satype, uint32_t seq,
    uint32_t pid);
int key_setident(struct secashead *sah, struct mbuf *m, const struct key_msghdr *mhp);
struct mbuf *key_getmsgbuf_x1(struct mbuf *m, const struct key_msghdr *mhp);
void *key_newbuf(const void *src, size_t len);

/* SA handlers and the SPI allocator */
typedef int (*key_handler_t)(struct socket *, struct mbuf *, const struct key_msghdr *);
extern key_handler_t key_handler_table[SADB_MAX + 1];
int key_getspi(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp);
int key_update(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp);
int key_add(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp);
int key_delete(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp);
int key_get(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp);
int key_flush(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp);
int key_dump(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp);
uint32_t key_do_getnewspi(const struct sadb_spirange *range, const struct secasindex *saidx);
struct secasvar *key_checkspidup(const struct secasindex *saidx, uint32_t spi);

/* Policy messages and the conversions (also used by the per-socket policy options). */
struct sadb_x_policy;
struct secpolicy *key_msg2sp(struct sadb_x_policy *xpl0, size_t len, int *error);
struct mbuf *key_sp2msg(const struct secpolicy *sp);
int key_sp_msglen(const struct secpolicy *sp);
int key_spdadd(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp);
int key_spddelete(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp);
int key_spddelete2(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp);
int key_spdget(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp);
int key_spdflush(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp);
int key_spddump(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp);

/* The key timer, expiry messages and the net.key tunables. */
extern int key_larval_lifetime;
extern int key_blockacq_count;
extern int key_blockacq_lifetime;
extern int key_esp_keymin;
extern int key_esp_auth;
extern int key_ah_keymin;
#define KEYCTL_DEBUG_LEVEL		1
#define KEYCTL_SPI_TRY			2
#define KEYCTL_SPI_MIN_VALUE		3
#define KEYCTL_SPI_MAX_VALUE		4
#define KEYCTL_LARVAL_LIFETIME		6
#define KEYCTL_BLOCKACQ_COUNT		7
#define KEYCTL_BLOCKACQ_LIFETIME	8
#define KEYCTL_ESP_KEYMIN		9
#define KEYCTL_ESP_AUTH			10
#define KEYCTL_AH_KEYMIN		11
#define KEYCTL_DUMPSA			13
#define KEYCTL_DUMPSP			14
int key_expire(struct secasvar *sav);
int key_spdexpire(struct secpolicy *sp);
struct mbuf *key_sa_dump_chain(uint8_t satype, int *errorp);
struct lwp;
struct sysctlnode;
int key_sysctl_dumpsa(const int *name, u_int namelen, void *oldp, size_t *oldlenp,
    const void *newp, size_t newlen, const int *oname, struct lwp *l,
    const struct sysctlnode *rnode);
int key_sysctl_dumpsp(const int *name, u_int namelen, void *oldp, size_t *oldlenp,
    const void *newp, size_t newlen, const int *oname, struct lwp *l,
    const struct sysctlnode *rnode);
struct mbuf *key_spd_dump_chain(int *errorp);

/* ACQUIRE, REGISTER and PROMISC */
struct secacq *key_newacq(const struct secasindex *saidx);
struct secacq *key_find_acq(const struct secasindex *saidx);
struct secacq *key_find_acq_by_seq(uint32_t seq);
struct secspacq *key_newspacq(const struct secpolicyindex *spidx);
struct secspacq *key_find_spacq(const struct secpolicyindex *spidx);
int key_acquire(const struct secasindex *saidx, struct secpolicy *sp);
int key_spdacquire(struct secpolicy *sp);
struct mbuf *key_build_proposal(const struct secasindex *saidx);
struct mbuf *key_getcomb_esp(void);
struct mbuf *key_comb_list_ah(void);
struct mbuf *key_comb_list_ipcomp(void);
void key_freereg(struct socket *so);
int key_acquire2(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp);
int key_register(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp);
int key_promisc(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp);
int key_nat_map(struct socket *so, struct mbuf *m, const struct key_msghdr *mhp);

/* The request level in force for a policy request. */
unsigned ipsec_get_reqlevel(struct ipsecrequest *isr, int family);

/* What kernfs is told when a record goes. */
void kernfs_revoke_sa(struct secasvar *sav);
void kernfs_revoke_sp(uint32_t id);

KERNEL_END

#endif
