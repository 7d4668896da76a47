// Address maps: the augmented red-black tree of entries, lookup, the free-space search,
// set-up, the lock protocol and the consistency checker.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/evcnt.h"
#include "kern/lock.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "machine/pmap.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"

// Keeps each map's entries in two structures at once: a circular list through the map's header,
// which gives neighbours, and a red-black tree, which gives searches in logarithmic time. Each
// entry stores the gap after it and the largest gap in its subtree, so a change to the list must
// be followed by a recalculation up to the root. Linking and unlinking therefore fix the list
// first and the tree second. Lookup and the free-space search share map->hint, and the search
// returns the entry after which a new one would be linked. The lock functions combine a sleeping
// lock with a held flag that keeps out writers only.
KERNEL_BEGIN

MALLOC_DEFINE(M_VMMAP, "VM map", "VM map");

struct evcnt uvm_map_call = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "uvmmap", "map_call");
// Raised on each lookup, while mlk_hint is raised only when the hinted entry itself holds the
// address, so their quotient is the hit rate of the hint.
struct evcnt uvm_mlk_call = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "uvmmap", "mlk_call");
struct evcnt uvm_mlk_hint = EVCNT_INITIALIZER(EVCNT_TYPE_MISC, nullptr, "uvmmap", "mlk_hint");
EVCNT_ATTACH_STATIC(uvm_map_call);
EVCNT_ATTACH_STATIC(uvm_mlk_call);
EVCNT_ATTACH_STATIC(uvm_mlk_hint);

namespace {
constexpr int RB_BLACK = 0, RB_RED = 1;

inline vsize_t space_of(const struct uvm_map_entry *e) { return e != nullptr ? e->space : 0; }

// Trusts the children's stored values, so they must be right before the parent is computed:
// ownspace 0x1000 with children at 0x3000 and 0 gives 0x3000.
vsize_t uvm_tree_space_max(const struct uvm_map_entry *e)
{
	vsize_t s = e->ownspace;
	if (space_of(e->rb_left) > s)
		s = space_of(e->rb_left);
	if (space_of(e->rb_right) > s)
		s = space_of(e->rb_right);
	return s;
}

// Goes on to the root even where a value stays the same, so it also repairs ancestors that were
// stale before the call.
void augment_up(struct uvm_map_entry *e)
{
	for (; e != nullptr; e = e->rb_parent)
		e->space = uvm_tree_space_max(e);
}

// Leaves old's own links alone. A null parent means old was the root; nu may be null when a leaf
// goes away.
void rb_replace_child(struct vm_map *map, struct uvm_map_entry *parent,
    struct uvm_map_entry *old, struct uvm_map_entry *nu)
{
	if (parent == nullptr)
		map->tree = nu;
	else if (parent->rb_left == old)
		parent->rb_left = nu;
	else
		parent->rb_right = nu;
	if (nu != nullptr)
		nu->rb_parent = parent;
}

void rotate_left(struct vm_map *map, struct uvm_map_entry *x)
{
	struct uvm_map_entry *y = x->rb_right;
	x->rb_right = y->rb_left;
	if (y->rb_left != nullptr)
		y->rb_left->rb_parent = x;
	rb_replace_child(map, x->rb_parent, x, y);
	y->rb_left = x;
	x->rb_parent = y;
	// x now hangs below y, so its maximum has to be computed first; y reads it.
	x->space = uvm_tree_space_max(x);
	y->space = uvm_tree_space_max(y);
	if (y->rb_parent != nullptr)
		y->rb_parent->space = uvm_tree_space_max(y->rb_parent);
}

void rotate_right(struct vm_map *map, struct uvm_map_entry *x)
{
	struct uvm_map_entry *y = x->rb_left;
	x->rb_left = y->rb_right;
	if (y->rb_right != nullptr)
		y->rb_right->rb_parent = x;
	rb_replace_child(map, x->rb_parent, x, y);
	y->rb_right = x;
	x->rb_parent = y;
	x->space = uvm_tree_space_max(x);
	y->space = uvm_tree_space_max(y);
	if (y->rb_parent != nullptr)
		y->rb_parent->space = uvm_tree_space_max(y->rb_parent);
}

inline bool is_red(const struct uvm_map_entry *e) { return e != nullptr && e->rb_color == RB_RED; }

// The caller sets z->space beforehand, because the walk up from the parent reads it. Entries are
// ordered by start alone, and two equal starts panic.
void rb_tree_insert(struct vm_map *map, struct uvm_map_entry *z)
{
	struct uvm_map_entry *parent = nullptr, **link = &map->tree;
	while (*link != nullptr) {
		parent = *link;
		if (z->start < parent->start)
			link = &parent->rb_left;
		else if (z->start > parent->start)
			link = &parent->rb_right;
		else
			panic("uvm_rb_insert: duplicate entry?");
	}
	z->rb_left = z->rb_right = nullptr;
	z->rb_parent = parent;
	z->rb_color = RB_RED;
	*link = z;
	// Done before any rebalancing, since a rotation recomputes only the entries it moves and their
	// new parent.
	augment_up(parent);

	while (is_red(z->rb_parent)) {
		// A red parent is never the root, which is black, so the grandparent exists.
		struct uvm_map_entry *p = z->rb_parent, *g = p->rb_parent;
		if (p == g->rb_left) {
			struct uvm_map_entry *u = g->rb_right;
			// With a red uncle, recolouring is enough, but it may leave g red under a red parent,
			// so the loop resumes from g.
			if (is_red(u)) {
				p->rb_color = u->rb_color = RB_BLACK;
				g->rb_color = RB_RED;
				z = g;
				continue;
			}
			// An inner grandchild is first turned into an outer one, so that the single rotation
			// about g below restores the balance.
			if (z == p->rb_right) {
				rotate_left(map, p);
				z = p;
				p = z->rb_parent;
			}
			p->rb_color = RB_BLACK;
			g->rb_color = RB_RED;
			rotate_right(map, g);
		} else {
			struct uvm_map_entry *u = g->rb_left;
			if (is_red(u)) {
				p->rb_color = u->rb_color = RB_BLACK;
				g->rb_color = RB_RED;
				z = g;
				continue;
			}
			if (z == p->rb_left) {
				rotate_right(map, p);
				z = p;
				p = z->rb_parent;
			}
			p->rb_color = RB_BLACK;
			g->rb_color = RB_RED;
			rotate_left(map, g);
		}
	}
	// Recolouring can reach the root and turn it red.
	map->tree->rb_color = RB_BLACK;
}

// Takes z out and clears its tree links. From the splice on, x is the subtree that moved up,
// possibly null, and xp its parent; xp is tracked separately because a null x cannot name one.
void rb_tree_remove(struct vm_map *map, struct uvm_map_entry *z)
{
	struct uvm_map_entry *x, *xp;
	int color;
	// The successor y takes z's place. It has no left child, so lifting it out leaves at most its
	// right subtree to hang elsewhere.
	if (z->rb_left != nullptr && z->rb_right != nullptr) {
		struct uvm_map_entry *y = z->rb_right;
		while (y->rb_left != nullptr)
			y = y->rb_left;
		// y takes over z's colour further down, so the colour lost from the tree is the one y had
		// at its old position.
		color = y->rb_color;
		x = y->rb_right;
		// When y is z's own child it keeps its right subtree, and x's parent is y itself rather
		// than the departing z.
		if (y->rb_parent == z)
			xp = y;
		else {
			xp = y->rb_parent;
			xp->rb_left = x;
			if (x != nullptr)
				x->rb_parent = xp;
			y->rb_right = z->rb_right;
			y->rb_right->rb_parent = y;
		}
		rb_replace_child(map, z->rb_parent, z, y);
		y->rb_left = z->rb_left;
		y->rb_left->rb_parent = y;
		y->rb_color = z->rb_color;
	} else {
		x = z->rb_left != nullptr ? z->rb_left : z->rb_right;
		xp = z->rb_parent;
		color = z->rb_color;
		rb_replace_child(map, xp, z, x);
	}
	z->rb_left = z->rb_right = z->rb_parent = nullptr;
	/* Every subtree that lost the entry, before rotations look at them. */
	augment_up(xp);

	// Losing a red entry changes no black count. Losing a black one leaves the paths through x one
	// black short, which the loop below repairs.
	if (color != RB_BLACK)
		return;
	while (x != map->tree && !is_red(x)) {
		if (x == xp->rb_left) {
			struct uvm_map_entry *w = xp->rb_right;
			// A red sibling is rotated up so that the cases below deal with a black one.
			if (is_red(w)) {
				w->rb_color = RB_BLACK;
				xp->rb_color = RB_RED;
				rotate_left(map, xp);
				w = xp->rb_right;
			}
			// Both nephews are black: reddening w evens out the two sides, and the shortage moves
			// up to xp.
			if (!is_red(w->rb_left) && !is_red(w->rb_right)) {
				w->rb_color = RB_RED;
				x = xp;
				xp = x->rb_parent;
			} else {
				// The far nephew must be red for the last rotation; if only the near one is, it is
				// rotated into that place.
				if (!is_red(w->rb_right)) {
					w->rb_left->rb_color = RB_BLACK;
					w->rb_color = RB_RED;
					rotate_right(map, w);
					w = xp->rb_right;
				}
				w->rb_color = xp->rb_color;
				xp->rb_color = RB_BLACK;
				if (w->rb_right != nullptr)
					w->rb_right->rb_color = RB_BLACK;
				rotate_left(map, xp);
				// Setting x to the root ends the repair; the final recolouring then only makes
				// sure the root is black.
				x = map->tree;
				break;
			}
		} else {
			struct uvm_map_entry *w = xp->rb_left;
			if (is_red(w)) {
				w->rb_color = RB_BLACK;
				xp->rb_color = RB_RED;
				rotate_right(map, xp);
				w = xp->rb_left;
			}
			if (!is_red(w->rb_left) && !is_red(w->rb_right)) {
				w->rb_color = RB_RED;
				x = xp;
				xp = x->rb_parent;
			} else {
				if (!is_red(w->rb_left)) {
					w->rb_right->rb_color = RB_BLACK;
					w->rb_color = RB_RED;
					rotate_left(map, w);
					w = xp->rb_left;
				}
				w->rb_color = xp->rb_color;
				xp->rb_color = RB_BLACK;
				if (w->rb_left != nullptr)
					w->rb_left->rb_color = RB_BLACK;
				rotate_right(map, xp);
				x = map->tree;
				break;
			}
		}
	}
	if (x != nullptr)
		x->rb_color = RB_BLACK;
}

// On a miss, returns the last entry that starts at or below the address, or the header if there is
// none. With entries [0x1000,0x2000) and [0x5000,0x6000), address 0x3000 gives the first one.
struct uvm_map_entry *tree_find(struct vm_map *map, vaddr_t address, bool *found)
{
	struct uvm_map_entry *prev = &map->header, *cur = map->tree;
	while (cur != nullptr) {
		if (address >= cur->start) {
			if (address < cur->end) {
				*found = true;
				return cur;
			}
			prev = cur;
			cur = cur->rb_right;
		} else
			cur = cur->rb_left;
	}
	*found = false;
	return prev;
}

enum fit_result { FIT_OK, FIT_NO, FIT_WRAP };

// Moves *start to satisfy the offset preference and alignment, then tests it against the gap after
// entry. *start is changed even when the answer is no. For align 0x1000, 0x12345 becomes 0x12000
// top-down and 0x13000 bottom-up. A uoffset of -1 means no preference.
fit_result uvm_map_space_avail(vaddr_t *start, vsize_t length, int64_t uoffset, vsize_t align,
    bool topdown, struct uvm_map_entry *entry)
{
	vaddr_t h = *start;
	if (uoffset != -1)
		pmap_prefer((vaddr_t)uoffset, &h, topdown);
	if (align != 0 && (h & (align - 1)) != 0) {
		if (topdown)
			h &= ~(align - 1);
		else
			h = ((h + align - 1) / align) * align;
	}
	*start = h;
	vaddr_t e = h + length;
	// Also catches a top-down start that underflowed because the gap's top is lower than length;
	// callers give up on this result.
	if (e < h)
		return FIT_WRAP;
	// Works for the header as entry too: its end is the map's minimum, and as a next entry its
	// start is the map's maximum.
	if (h >= entry->end && e <= entry->next->start)
		return FIT_OK;
	return FIT_NO;
}
} // namespace

// Needs the entry on both the list and the tree. The header is never passed, so the gap before the
// first entry is not recorded in the tree.
void
uvm_rb_respace(struct uvm_map_entry *entry)
{
	KASSERT(entry->next != nullptr);
	entry->ownspace = entry->next->start - entry->end;
	augment_up(entry);
}

// The entry must already be on the list, as its gap is read from next. The predecessor's gap
// shrinks to end at the new entry, hence the second recalculation.
void
uvm_rb_insert(struct vm_map *map, struct uvm_map_entry *entry)
{
	entry->ownspace = entry->space = entry->next->start - entry->end;
	rb_tree_insert(map, entry);
	uvm_rb_respace(entry);
	if (entry->prev != &map->header)
		uvm_rb_respace(entry->prev);
}

// Expects the entry off the list but with its own prev still set. The predecessor absorbs the
// space: [0x1000,0x2000) before a removed [0x3000,0x4000), with the next start at 0x8000, ends up
// with a gap of 0x6000.
void
uvm_rb_delete(struct vm_map *map, struct uvm_map_entry *entry)
{
	struct uvm_map_entry *parent = entry->rb_parent;
	rb_tree_remove(map, entry);
	if (entry->prev != &map->header)
		uvm_rb_respace(entry->prev);
	if (parent != nullptr && parent->next != nullptr)
		augment_up(parent);
}

// The caller picks after as the predecessor in address order, with no overlap; this is not
// checked. map->size is not touched.
void
uvm_map_link(struct vm_map *map, struct uvm_map_entry *after, struct uvm_map_entry *entry)
{
	map->nentries++;
	entry->prev = after;
	entry->next = after->next;
	after->next->prev = entry;
	after->next = entry;
	uvm_rb_insert(map, entry);
}

// The entry keeps its own prev and next, which the tree removal reads. Neither map->hint nor
// map->free_hint is moved off the entry.
void
uvm_map_unlink(struct vm_map *map, struct uvm_map_entry *entry)
{
	map->nentries--;
	entry->next->prev = entry->prev;
	entry->prev->next = entry->next;
	uvm_rb_delete(map, entry);
}

void
uvm_map_setup(struct vm_map *map, vaddr_t vmin, vaddr_t vmax, int flags)
{
	map->tree = nullptr;
	map->header.next = map->header.prev = &map->header;
	map->header.rb_left = map->header.rb_right = map->header.rb_parent = nullptr;
	map->nentries = 0;
	map->size = 0;
	map->refs = 1;
	// Start and end are swapped on purpose: the header then closes the last gap and opens the
	// first one, so an empty map is a single gap from vmin to vmax.
	map->header.start = vmax;
	map->header.end = vmin;
	map->flags = flags;
	map->hint = &map->header;
	map->free_hint = &map->header;
	map->version = 0;
	map->refs_interlock = map->hint_interlock = map->flags_interlock = 0;
	lockinit(&map->lock, PVM, "vmmaplk", 0, 0);
}

// As in uvm_map_setup, the pmap field is left for the caller to fill in.
void
uvm_map_setup_kernel(struct vm_map_kernel *map, vaddr_t vmin, vaddr_t vmax, int flags)
{
	uvm_map_setup(&map->map, vmin, vmax, flags);
	list_init(&map->kentry_chunks);
	map->quantum_spares = nullptr;
}

struct vm_map *
uvm_map_create(struct pmap *pmap, vaddr_t vmin, vaddr_t vmax, int flags)
{
	struct vm_map *map = (struct vm_map *)malloc(sizeof(*map), M_VMMAP, M_WAITOK);
	uvm_map_setup(map, vmin, vmax, flags);
	map->pmap = pmap;
	return map;
}

void
uvm_map_reference(struct vm_map *map)
{
	map->refs++;
}

void
uvm_map_init(void)
{
	/* The entry pool and the counters are declared statically. */
}

// Returns 1 with the entry that holds the address, or 0 with its predecessor, which may be the
// header. Either way *entry is a valid place to link after.
boolean_t
uvm_map_lookup_entry(struct vm_map *map, vaddr_t address, struct uvm_map_entry **entry)
{
	uvm_mlk_call.ev_count++;
	struct uvm_map_entry *cur = map->hint;
	if (cur == &map->header)
		cur = cur->next;

	bool use_tree = false;
	if (address >= cur->start) {
		if (cur != &map->header && address < cur->end) {
			*entry = cur;
			uvm_mlk_hint.ev_count++;
			return 1;
		}
		// Past the hint, a map of at most 30 entries is walked forward along the list; a larger
		// one goes to the tree. Addresses below the hint use the tree as well.
		if (map->nentries > 30)
			use_tree = true;
	} else
		use_tree = true;

	if (use_tree) {
		bool found;
		*entry = tree_find(map, address, &found);
		map->hint = *entry;
		return found;
	}

	for (; cur != &map->header; cur = cur->next) {
		// This is the first entry ending above the address, so it either holds the address or lies
		// wholly beyond the gap that does.
		if (cur->end > address) {
			if (address >= cur->start) {
				*entry = cur;
				map->hint = cur;
				return 1;
			}
			break;
		}
	}
	*entry = cur->prev;
	map->hint = *entry;
	return 0;
}

// Returns the entry to link after and the address in *result, or null. A fixed request gets
// exactly the hint or fails; otherwise the search goes up from the hint, or down from it in a
// VM_MAP_HIGHFIRST map. It tries the gap at the hint, then the tree, then the list. Nothing is
// reserved, so the map must stay locked until the entry is linked.
struct uvm_map_entry *
uvm_map_findspace(struct vm_map *map, vaddr_t hint, vsize_t length, vaddr_t *result,
    struct uvm_object *uobj, int64_t uoffset, vsize_t align, int flags)
{
	bool topdown = (map->flags & VM_MAP_HIGHFIRST) != 0;
	bool fixed = (flags & UVM_FLAG_FIXED) != 0;
	struct uvm_map_entry *entry, *tmp, *child, *prev = nullptr;
	bool from_free_hint = false;
	fit_result r;

	KASSERT((align & (align - 1)) == 0);
	KASSERT(!fixed || align == 0);
	vaddr_t orig_hint = hint;

	if (hint < vm_map_min(map)) {
		if (fixed)
			return nullptr;
		hint = vm_map_min(map);
	}
	if (hint > vm_map_max(map))
		return nullptr;

	if (!fixed && hint == vm_map_min(map)) {
		entry = map->free_hint;
		from_free_hint = true;
	} else {
		if (uvm_map_lookup_entry(map, hint, &tmp)) {
			if (fixed)
				return nullptr;
			// The hint is occupied: go on with the gap above this entry, or with the one below it
			// when searching downwards.
			entry = topdown ? tmp->prev : tmp;
		} else {
			if (fixed) {
				vaddr_t end = hint + length;
				// The first test catches a range that wraps past the top of the address space.
				if (end < hint || end > tmp->next->start)
					return nullptr;
				entry = tmp;
				goto found;
			}
			entry = tmp;
			vaddr_t base = hint;
			r = uvm_map_space_avail(&hint, length, uoffset, align, topdown, entry);
			if (r == FIT_OK)
				goto found;
			if (r == FIT_WRAP)
				return nullptr;
			if (!topdown) {
				entry = entry->next;
				if (entry == &map->header)
					return nullptr;
				goto nextgap;
			}
			/*
			 * The gap's top lies above the hint, and nothing suitable lies between
			 * the gap's start and the hint: search the gaps below instead.
			 */
			if (entry->next->start - length > base) {
				if (entry == &map->header)
					return nullptr;
				hint = base;
				entry = entry->prev;
				goto nextgap;
			}
		}
	}

	/* The first gap of the starting entry. */
	hint = topdown ? entry->next->start - length : entry->end;
	r = uvm_map_space_avail(&hint, length, uoffset, align, topdown, entry);
	if (r == FIT_OK)
		goto found;
	if (r == FIT_WRAP)
		return nullptr;

nextgap:
	// The root's value covers every gap except the one before the first entry.
	if (map->tree == nullptr || map->tree->space < length)
		return nullptr;
	tmp = map->tree;
	for (;;) {
		KASSERT(tmp->next->start == tmp->end + tmp->ownspace);
		if (!topdown) {
			// prev is the nearest entry beyond the hint whose own gap, or whose subtree on the far
			// side, has room. It is the fallback if the descent ends without a fit.
			if (tmp->end >= hint && (prev == nullptr || tmp->end < prev->end) &&
			    (tmp->ownspace >= length || space_of(tmp->rb_right) >= length))
				prev = tmp;
		} else {
			if (tmp->next->start < hint + length &&
			    (prev == nullptr || tmp->end > prev->end) &&
			    (tmp->ownspace >= length || space_of(tmp->rb_left) >= length))
				prev = tmp;
		}
		if (tmp->next->start < hint + length)
			child = tmp->rb_right;
		else if (tmp->end > hint)
			child = tmp->rb_left;
		else {
			if (tmp->ownspace >= length)
				break;
			child = topdown ? tmp->rb_left : tmp->rb_right;
		}
		if (child == nullptr || child->space < length)
			break;
		tmp = child;
	}

	// The descent stopped at the entry around the hint, so only the part of its gap on the search
	// side of the hint is usable.
	if (tmp->start < hint && hint < tmp->next->start) {
		if (!topdown) {
			if (hint < tmp->end)
				hint = tmp->end;
		} else if (hint > tmp->next->start - length)
			hint = tmp->next->start - length;
		r = uvm_map_space_avail(&hint, length, uoffset, align, topdown, tmp);
		if (r == FIT_OK) {
			entry = tmp;
			goto found;
		}
		if (r == FIT_WRAP)
			return nullptr;
		// The gap is long enough yet failed, through alignment, offset preference or the hint's
		// position. The tree knows only raw sizes, so the list is searched instead.
		if (tmp->ownspace >= length)
			goto listsearch;
	}
	if (prev == nullptr)
		return nullptr;

	hint = topdown ? prev->next->start - length : prev->end;
	r = uvm_map_space_avail(&hint, length, uoffset, align, topdown, prev);
	if (r == FIT_OK) {
		entry = prev;
		goto found;
	}
	if (r == FIT_WRAP)
		return nullptr;
	if (prev->ownspace >= length)
		goto listsearch;

	// Room lies deeper in prev's far subtree; take the entry nearest the hint. With length 0x2000,
	// hint 0x2000, a map ending at 0xa000, root [0x1000,0x2000) and right child [0x3000,0x8000),
	// prev is the root, whose gap is only 0x1000; the child's gap gives 0x8000.
	tmp = topdown ? prev->rb_left : prev->rb_right;
	for (;;) {
		KASSERT(tmp != nullptr && tmp->space >= length);
		child = topdown ? tmp->rb_right : tmp->rb_left;
		if (child != nullptr && child->space >= length) {
			tmp = child;
			continue;
		}
		if (tmp->ownspace >= length)
			break;
		tmp = topdown ? tmp->rb_left : tmp->rb_right;
	}
	hint = topdown ? tmp->next->start - length : tmp->end;
	r = uvm_map_space_avail(&hint, length, uoffset, align, topdown, tmp);
	if (r == FIT_OK) {
		entry = tmp;
		goto found;
	}
	if (r == FIT_WRAP)
		return nullptr;

// Starts again from the starting entry, not from the tree's candidate, and tests gap after gap
// with the adjustments applied. Its cost grows with the number of entries.
listsearch:
	for (;;) {
		hint = topdown ? entry->next->start - length : entry->end;
		r = uvm_map_space_avail(&hint, length, uoffset, align, topdown, entry);
		if (r == FIT_OK)
			goto found;
		if (r == FIT_WRAP)
			return nullptr;
		if (!topdown) {
			entry = entry->next;
			if (entry == &map->header)
				return nullptr;
		} else {
			// The header stands for the lowest gap, so it is tested before the downward search
			// gives up.
			if (entry == &map->header)
				return nullptr;
			entry = entry->prev;
		}
	}

found:
	map->hint = entry;
	*result = hint;
	KASSERT(topdown || hint >= orig_hint);
	/* A top-down search from the map's minimum starts at the lowest gap, above it. */
	KASSERT(!topdown || hint <= orig_hint || from_free_hint);
	KASSERT(entry->end <= hint);
	KASSERT(hint + length <= entry->next->start);
	return entry;
}

// True only if the range has no hole and each entry grants all the bits of prot. Even an empty
// range needs its start mapped.
boolean_t
uvm_map_checkprot(struct vm_map *map, vaddr_t start, vaddr_t end, int prot)
{
	struct uvm_map_entry *entry;
	if (!uvm_map_lookup_entry(map, start, &entry))
		return 0;
	while (start < end) {
		// Entries must follow without a gap: after one ending at 0x2000, a next start of 0x3000
		// fails.
		if (entry == &map->header || start < entry->start)
			return 0;
		if ((entry->prot & prot) != prot)
			return 0;
		start = entry->end;
		entry = entry->next;
	}
	return 1;
}

// Returns 0, or -1 after printing the first mismatch under the given name. It changes nothing, not
// even the hint, as it searches with tree_find.
int
_uvm_tree_sanity(struct vm_map *map, const char *name)
{
	struct uvm_map_entry *tmp, *trtmp;
	int n = 0, i = 1;

	for (tmp = map->header.next; tmp != &map->header; tmp = tmp->next) {
		KASSERT(tmp->next != nullptr);
		if (tmp->ownspace != tmp->next->start - tmp->end) {
			printf("%s: %d/%d ownspace %lx != %lx %s\n", name, 1, map->nentries,
			    (u_long)tmp->ownspace, (u_long)(tmp->next->start - tmp->end),
			    tmp->next == &map->header ? "(last)" : "");
			return -1;
		}
	}
	for (tmp = map->header.next; tmp != &map->header; tmp = tmp->next) {
		// Comparing each entry with its direct children is enough: if all agree, the root's value
		// is right too.
		if (tmp->space != uvm_tree_space_max(tmp)) {
			printf("%s: space %lx != %lx\n", name, (u_long)tmp->space,
			    (u_long)uvm_tree_space_max(tmp));
			return -1;
		}
	}
	trtmp = nullptr;
	for (tmp = map->header.next; tmp != &map->header; tmp = tmp->next) {
		if (trtmp != nullptr && trtmp->start >= tmp->start) {
			printf("%s: corrupt: 0x%lx >= 0x%lx\n", name, (u_long)trtmp->start,
			    (u_long)tmp->start);
			return -1;
		}
		n++;
		trtmp = tmp;
	}
	if (n != map->nentries) {
		printf("%s: nentries: %d vs %d\n", name, n, map->nentries);
		return -1;
	}
	// Finding each entry by its start proves that list and tree hold the same ones in the same
	// order.
	for (tmp = map->header.next; tmp != &map->header; tmp = tmp->next, i++) {
		bool found;
		trtmp = tree_find(map, tmp->start, &found);
		if (trtmp != tmp) {
			printf("%s: lookup: %d: %p - %p: %p\n", name, i, (void *)tmp,
			    (void *)trtmp, (void *)map->tree);
			return -1;
		}
	}
	return 0;
}

/* The lock protocol. */

void
vm_map_lock(struct vm_map *map)
{
	if (map->flags & VM_MAP_INTRSAFE)
		return;
	for (;;) {
		// Checked in a loop, because another thread may mark the map held again before this one
		// runs.
		while (map->flags & VM_MAP_HELD) {
			map->flags |= VM_MAP_LOCKWAIT;
			(void)tsleep(&map->flags, PVM, "vmmapbsy", 0);
		}
		// LK_OPT_SLEEPFAIL makes lockmgr fail with ENOLCK after a sleep instead of taking the
		// lock, so the held flag is examined again.
		int error = lockmgr(&map->lock, LK_REQ_EXCLUSIVE | LK_OPT_SLEEPFAIL | LK_OPT_INTERLOCK,
		    reinterpret_cast<struct simplelock *>(&map->flags_interlock));
		if (error == 0) {
			map->version++;
			return;
		}
		KASSERT(error == ENOLCK);
	}
}

// Never sleeps: a held map or a lock in use gives 0 at once.
boolean_t
vm_map_lock_try(struct vm_map *map)
{
	if (map->flags & VM_MAP_INTRSAFE) {
		map->version++;
		return 1;
	}
	if (map->flags & VM_MAP_HELD)
		return 0;
	if (lockmgr(&map->lock, LK_REQ_EXCLUSIVE | LK_OPT_NOWAIT, nullptr) != 0)
		return 0;
	map->version++;
	return 1;
}

void
vm_map_lock_read(struct vm_map *map)
{
	// Such maps never use the sleeping lock, so there is no shared mode to offer.
	if (map->flags & VM_MAP_INTRSAFE)
		panic("vm_map_lock_read: intrsafe Map");
	(void)lockmgr(&map->lock, LK_REQ_SHARED, nullptr);
}

void
vm_map_unlock(struct vm_map *map)
{
	if ((map->flags & VM_MAP_INTRSAFE) == 0)
		(void)lockmgr(&map->lock, LK_REQ_RELEASE, nullptr);
}

void
vm_map_unlock_read(struct vm_map *map)
{
	if ((map->flags & VM_MAP_INTRSAFE) == 0)
		(void)lockmgr(&map->lock, LK_REQ_RELEASE, nullptr);
}

// Stops new write locks while readers still get in, since vm_map_lock_read does not look at the
// flag.
void
vm_map_busy(struct vm_map *map)
{
	map->flags |= VM_MAP_HELD;
}

void
vm_map_unbusy(struct vm_map *map)
{
	// The old flags are saved because the wait mark is cleared together with the held one. The
	// wakeup uses the address vm_map_lock sleeps on.
	int oflags = map->flags;
	map->flags &= ~(VM_MAP_HELD | VM_MAP_LOCKWAIT);
	if (oflags & VM_MAP_LOCKWAIT)
		wakeup(&map->flags);
}

void
vm_map_downgrade(struct vm_map *map)
{
	(void)lockmgr(&map->lock, LK_REQ_DOWNGRADE, nullptr);
}

void
vm_map_upgrade(struct vm_map *map)
{
	// The caller holds the lock shared. A failed upgrade cannot be reported to it, as nothing is
	// returned, so it panics.
	if (lockmgr(&map->lock, LK_REQ_UPGRADE, nullptr) != 0)
		panic("vm_map_upgrade: failed to upgrade lock");
}

KERNEL_END
