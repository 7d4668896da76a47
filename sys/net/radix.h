/*
 * Radix (PATRICIA) trees over length-prefixed keys: the lookup structure of the routing
 * tables, the export lists and the mask tree. Byte 0 of a key is its length; bits are
 * numbered from the key's start, most significant bit of each byte first. A byte beyond
 * a key's length (or beyond max_keylen) reads as 0.
 */
#ifndef _NET_RADIX_H_
#define _NET_RADIX_H_

#include "kern/types.h"
#include "kern/malloc.h"

KERNEL_BEGIN

struct radix_annotation;

/* rn_flags */
#define RNODE_NORMAL	0x1	/* leaf or annotation with a contiguous mask */
#define RNODE_ROOT	0x2	/* one of a head's three fixed nodes */
#define RNODE_ACTIVE	0x4	/* linked into a tree */

/* One shape for leaves and interior nodes; rn_bit < 0 marks a leaf. */
struct radix_node {
	struct radix_annotation *rn_masks;
	struct radix_node *rn_parent;
	int16_t		rn_bit;
	uint8_t		rn_bitmask;
	uint8_t		rn_flags;
	union {
		struct {
			const char	*rn_key;
			const char	*rn_mask;
			struct radix_node *rn_dupkey;
		} rn_leaf;
		struct {
			int		rn_offset;
			struct radix_node *rn_left;
			struct radix_node *rn_right;
		} rn_node;
	} rn_u;
};
static_assert(sizeof(struct radix_node) == 6 * sizeof(void *), "a radix node is six words");

struct radix_annotation {
	int16_t		rma_bit;
	uint8_t		rma_spare;
	uint8_t		rma_flags;
	struct radix_annotation *rma_next;
	union {
		struct radix_node *rma_leaf;
		const char	*rma_mask;
	};
	int		rma_refs;
};

typedef int radix_walker_t(struct radix_node *rn, void *arg);

struct radix_node_head {
	struct radix_node *rnh_top;
	int		rnh_addrsize;	/* always 0 */
	int		rnh_pktsize;	/* always 0 */
	struct radix_node *(*rnh_addaddr)(const void *key, const void *mask,
	    struct radix_node_head *head, struct radix_node nodes[2]);
	struct radix_node *(*rnh_addpkt)(const void *key, const void *mask,
	    struct radix_node_head *head, struct radix_node nodes[2]);
	struct radix_node *(*rnh_deladdr)(const void *key, const void *mask,
	    struct radix_node_head *head);
	struct radix_node *(*rnh_delpkt)(const void *key, const void *mask,
	    struct radix_node_head *head);
	struct radix_node *(*rnh_matchaddr)(const void *key, struct radix_node_head *head);
	struct radix_node *(*rnh_lookup)(const void *key, const void *mask,
	    struct radix_node_head *head);
	struct radix_node *(*rnh_matchpkt)(const void *key, struct radix_node_head *head);
	int		(*rnh_walktree)(struct radix_node_head *head, radix_walker_t *fn,
	    void *arg);
	struct radix_node rnh_nodes[3];	/* left end, top, right end */
};

MALLOC_DECLARE(M_RTABLE);	/* "routetbl" */

/* Module state shared by every tree. */
extern int max_keylen;
extern struct radix_node_head *mask_rnhead;

void rn_init(void);
int rn_inithead(void **head, int off);
int rn_inithead0(struct radix_node_head *rnh, int off);
struct radix_node *rn_search(const void *v, struct radix_node *top);
struct radix_node *rn_search_m(const void *v, struct radix_node *top, const void *m);
/* Whether mask m is strictly more specific than mask n. */
int rn_refines(const void *m, const void *n);
struct radix_node *rn_newpair(const void *v, int b, struct radix_node nodes[2]);
struct radix_node *rn_insert(const void *v, struct radix_node_head *head, int *dupentry,
    struct radix_node nodes[2]);
struct radix_node *rn_addmask(const void *mask, int search, int skip);
struct radix_node *rn_addroute(const void *v, const void *netmask,
    struct radix_node_head *head, struct radix_node nodes[2]);
struct radix_node *rn_delete(const void *v, const void *netmask, struct radix_node_head *head);
struct radix_node *rn_match(const void *v, struct radix_node_head *head);
struct radix_node *rn_lookup(const void *v, const void *mask, struct radix_node_head *head);
int rn_walktree(struct radix_node_head *head, radix_walker_t *f, void *w);

/* The encapsulation dispatcher's say in max_keylen (its keys are the longest). */
void encap_setkeylen(void);

KERNEL_END

#endif
