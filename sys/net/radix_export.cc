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

/*
 * The entry's key is masked first, as the routing table masks its keys: two addresses of
 * one network under one mask are one entry, and every annotation can be found again.
 */
struct radix_node *
rt_export_add(struct radix_node_head *rnh, const void *addr, const void *mask,
    struct radix_node *nodes)
{
	if (mask != nullptr) {
		auto *k = static_cast<uint8_t *>(const_cast<void *>(addr));
		auto *m = static_cast<const uint8_t *>(mask);
		for (int i = rnh->rnh_top->rn_u.rn_node.rn_offset; i < k[0]; i++)
			k[i] &= i < m[0] ? m[i] : 0;
	}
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
