// The export lists' entry trees are radix trees of their family: the list code reaches them
// through the head's operation slots only.
#include "kern/systm.h"
#include "kern/mount.h"
#include "net/radix.h"

KERNEL_BEGIN

namespace {

struct export_free_state {
	struct radix_node_head *rnh;
	int (*fn)(struct radix_node *, void *);
	void *arg;
};

/* Unlinked before the entry is handed back: the walk has already found the next leaf. */
int
export_free_one(struct radix_node *rn, void *w)
{
	auto *st = static_cast<struct export_free_state *>(w);
	struct radix_node *gone =
	    st->rnh->rnh_deladdr(rn->rn_u.rn_leaf.rn_key, rn->rn_u.rn_leaf.rn_mask, st->rnh);
	if (gone != nullptr)
		(void)(*st->fn)(gone, st->arg);
	return 0;
}

/* An end leaf stands for "no entry"; it is never a credential record. */
struct radix_node *
entry_or_null(struct radix_node *rn)
{
	return rn != nullptr && (rn->rn_flags & RNODE_ROOT) ? nullptr : rn;
}

} // namespace

struct radix_node *
rt_export_add(struct radix_node_head *rnh, const void *addr, const void *mask,
    struct radix_node *nodes)
{
	return rnh->rnh_addaddr(addr, mask, rnh, nodes);
}

struct radix_node *
rt_export_lookup(struct radix_node_head *rnh, const void *addr, const void *mask)
{
	return entry_or_null(rnh->rnh_lookup(addr, mask, rnh));
}

struct radix_node *
rt_export_match(struct radix_node_head *rnh, const void *addr)
{
	return entry_or_null(rnh->rnh_matchaddr(addr, rnh));
}

void
rt_export_free(struct radix_node_head *rnh, int (*fn)(struct radix_node *, void *), void *arg)
{
	struct export_free_state st = {rnh, fn, arg};
	(void)rnh->rnh_walktree(rnh, export_free_one, &st);
}

KERNEL_END
