/*
 * The name cache: (directory, component) -> vnode answers for the file systems' lookup
 * operations, negative answers, and a reverse index from a directory to its name.
 */
#ifndef _KERN_NAMECACHE_H_
#define _KERN_NAMECACHE_H_

#include "kern/types.h"
#include "kern/malloc.h"
#include "kern/queue.h"

KERNEL_BEGIN

/* "namecache": the name cache's tables, and the buffer cache's hash as well. */
MALLOC_DECLARE(M_CACHE);

struct name_component;
struct vnode;

#define NCHNAMLEN	31	/* longer names are never cached */

struct namecache {
	ListEntry<namecache>	hash_link;	/* forward bucket */
	TailQEntry<namecache>	lru_link;	/* nclruhead */
	ListEntry<namecache>	rev_link;	/* reverse bucket (directories only) */
	ListEntry<namecache>	dir_link;	/* dir's v_dnclist */
	struct vnode		*dir;
	ListEntry<namecache>	vnode_link;	/* vnode's v_nclist */
	struct vnode		*vnode;		/* null: a negative entry */
	uint32_t		flags;		/* IS_WHITEOUT of a negative entry */
	int8_t			name_len;
	char			name[NCHNAMLEN];
};

#ifndef VORLIX_HOST
static_assert(sizeof(struct namecache) == 84, "namecache is 84 bytes on the board");
#endif

struct nchstats {
	uint32_t	ncs_goodhits;
	uint32_t	ncs_neghits;
	uint32_t	ncs_badhits;
	uint32_t	ncs_falsehits;
	uint32_t	ncs_miss;
	uint32_t	ncs_long;
	uint32_t	ncs_pass2;
	uint32_t	ncs_2passes;
	uint32_t	ncs_revhits;
	uint32_t	ncs_revmiss;
};

extern ListHead<namecache> *nchashtbl, *ncvhashtbl;
extern u_long nchash, ncvhash;
extern TailQHead<namecache> nclruhead;
extern long numcache;
extern int doingcache;
extern struct nchstats nchstats;

int cache_lookup(struct vnode *dvp, struct vnode **vpp, struct name_component *cnp);
int cache_lookup_raw(struct vnode *dvp, struct vnode **vpp, struct name_component *cnp);
int cache_revlookup(struct vnode *vp, struct vnode **dvpp, char **bpp, char *bufp);
void cache_enter(struct vnode *dvp, struct vnode *vp, struct name_component *cnp);
void namecache_print(struct vnode *vp, void (*pr)(const char *, ...));

KERNEL_END

#endif
