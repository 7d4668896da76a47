/*
 * The encapsulation dispatcher: IPv4 and IPv6 packets of protocol 4 (IPv4 inside) and
 * 41 (IPv6 inside) go to the tunnel that owns them, found by address pair in a radix
 * tree per family or by a scoring function; what no tunnel claims goes to raw sockets.
 */
#ifndef _NETINET_IP_ENCAP_H_
#define _NETINET_IP_ENCAP_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "net/radix.h"

KERNEL_BEGIN

struct mbuf;
struct protosw;
struct sockaddr;

using encap_match_fn = int (*)(struct mbuf *m, int off, int proto, void *arg);

struct encap_entry {
	struct radix_node nodes[2];	/* first: a tree result is the entry */
	ListEntry<encap_entry> chain;
	int32_t		af;
	int32_t		proto;		/* -1: any */
	uint8_t		*addr_pack;
	uint8_t		*mask_pack;
	struct sockaddr	*src;		/* local end, inside addr_pack */
	struct sockaddr	*src_mask;
	struct sockaddr	*dst;		/* remote end */
	struct sockaddr	*dst_mask;
	encap_match_fn	match_fn;	/* null for address entries */
	const struct protosw *psw;
	void		*arg;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct encap_entry) == 100, "encap_entry is 100 bytes");
#endif

/* Packed keys: a length byte, padding, the local then the remote socket address. */
#define ENCAP_PACK4_LEN		34
#define ENCAP_PACK6_LEN		60
#define ENCAP_PACK4_ADDR	2
#define ENCAP_PACK6_ADDR	4

#define PACKET_TAG_ENCAP	2	/* payload: the owner's argument */

#define ENCAP_INBOUND	0
#define ENCAP_OUTBOUND	1

extern ListHead<encap_entry> encaptab;
extern struct radix_node_head *encap_head[2];

void encap_init(void);
struct encap_entry *encap_attach(int af, int proto, const struct sockaddr *sp,
    const struct sockaddr *sm, const struct sockaddr *dp, const struct sockaddr *dm,
    const struct protosw *psw, void *arg);
struct encap_entry *encap_attach_func(int af, int proto, encap_match_fn fn,
    const struct protosw *psw, void *arg);
int encap_detach(struct encap_entry *ep);
void encap4_input(struct mbuf *m, ...);
int encap6_input(struct mbuf **mp, int *offp, int proto);
void *encap6_ctlinput(int cmd, struct sockaddr *sa, void *param);
void *encap_getarg(struct mbuf *m);
void encap_setkeylen(void);

/* The owner of a packet whose outer header starts the chain; null: none. */
/* Pulls the outer header up first; a packet that cannot be is freed (*mp null). */
struct encap_entry *encap4_lookup(struct mbuf **mp, int off, int proto, int dir);
struct encap_entry *encap6_lookup(struct mbuf **mp, int off, int proto, int dir);
/* A socket address's mask length: 8 for every non-zero byte after the first two. */
int encap_mask_len(const struct sockaddr *sa);

KERNEL_END

#endif
