// PATRICIA trees with backtracking through per-node lists of the masked leaves below,
// and the mask tree that keeps every distinct netmask once so masks compare by pointer.
#include "kern/systm.h"
#include "kern/domain.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "net/radix.h"

// Stores keys in bit-testing binary trees and finds the entry whose mask fits a key most closely.
// Each route brings a pair of nodes, a leaf and an interior node; leaves with the same key but
// different masks form a chain, more specific first. rn_addroute interns the mask through
// rn_addmask, links the pair and lists the mask on an ancestor; rn_match descends to a leaf, then
// climbs back through those lists; rn_delete undoes both. rn_init must run first, since every tree
// uses its key length, fill keys and mask tree. Nothing here locks, so callers must serialize
// changes.
KERNEL_BEGIN

MALLOC_DEFINE(M_RTABLE, "routetbl", "routing tables");

int max_keylen;
struct radix_node_head *mask_rnhead;

__link_set_decl(domains, struct domain);

namespace {

#define rn_key		rn_u.rn_leaf.rn_key
#define rn_mask		rn_u.rn_leaf.rn_mask
#define rn_dupkey	rn_u.rn_leaf.rn_dupkey
#define rn_offset	rn_u.rn_node.rn_offset
#define rn_left		rn_u.rn_node.rn_left
#define rn_right	rn_u.rn_node.rn_right

// Three slices of one buffer, each max_keylen bytes. rn_zeros has length byte 0, so all of it
// reads as 0; rn_ones has length byte 0xff, so only the max_keylen bound in kb() keeps reads
// inside it.
char *rn_zeros, *rn_ones, *rn_mask_scratch;
// How far rn_mask_scratch may hold nonzero bytes from the mask built last.
int rn_last_zeroed;
struct radix_annotation *rn_mkfreelist;
bool rn_init_done;

// Indexed by the number of leading one bits: the only values the last byte of a contiguous mask
// can have.
const uint8_t normal_chars[] = {0, 0x80, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe, 0xff};

inline int
keylen(const void *k)
{
	return *static_cast<const uint8_t *>(k);
}

/*
 * Byte i of a key. Keys come from users as well (a 4-byte destination in a request), so
 * nothing past the key's own length, nor past the longest key any family has, is read.
 */
inline uint8_t
kb(const void *k, int i)
{
	auto *p = static_cast<const uint8_t *>(k);
	return (i < p[0] && i < max_keylen) || i == 0 ? p[i] : 0;
}

inline bool
bit_set(const void *v, const struct radix_node *x)
{
	return (kb(v, x->rn_offset) & x->rn_bitmask) != 0;
}

/* Whether trial agrees with the leaf's key under its mask from byte skip on. */
bool
rn_satisfies_leaf(const void *trial, const struct radix_node *leaf, int skip)
{
	// Only bytes present in the trial, the key and the mask are compared; what lies past the
	// mask's length is "don't care".
	int length = keylen(trial) < keylen(leaf->rn_key) ? keylen(trial) : keylen(leaf->rn_key);
	if (leaf->rn_mask != nullptr && keylen(leaf->rn_mask) < length)
		length = keylen(leaf->rn_mask);
	for (int i = skip; i < length; i++) {
		uint8_t m = leaf->rn_mask != nullptr ? kb(leaf->rn_mask, i) : 0xff;
		if ((kb(trial, i) ^ kb(leaf->rn_key, i)) & m)
			return false;
	}
	return true;
}

/* The last tie-break between masks of equal index. */
bool
rn_mask_sorts_first(const void *m_arg, const void *n_arg)
{
	auto *m = static_cast<const uint8_t *>(m_arg);
	auto *n = static_cast<const uint8_t *>(n_arg);
	if (m[0] > n[0])
		return true;
	// At equal length one larger byte at any position is enough, even if an earlier byte is
	// smaller.
	if (m[0] == n[0])
		for (int i = 0; i < m[0]; i++)
			if (kb(m, i) > kb(n, i))
				return true;
	return false;
}

// Takes a record from the free list before asking malloc, and links it from the leaf through
// rn_masks. On failure it returns null with the leaf untouched; the route then stays in the tree
// but backtracking cannot find it.
struct radix_annotation *
rn_new_annotation(struct radix_node *tt, struct radix_annotation *next)
{
	struct radix_annotation *m = rn_mkfreelist;
	if (m != nullptr)
		rn_mkfreelist = m->rma_next;
	else
		m = static_cast<struct radix_annotation *>(malloc(sizeof(*m), M_RTABLE, M_NOSLEEP));
	if (m == nullptr) {
		log(LOG_ERR, "Mask for route not entered\n");
		return nullptr;
	}
	// Recycled records hold old contents; clearing also sets rma_refs to 0, which stands for one
	// user.
	memset(m, 0, sizeof(*m));
	m->rma_bit = tt->rn_bit;
	m->rma_flags = tt->rn_flags;
	// A contiguous mask leads straight to its one leaf. Any other mask is recorded by its interned
	// key, because several leaves may share the annotation.
	if (tt->rn_flags & RNODE_NORMAL)
		m->rma_leaf = tt;
	else
		m->rma_mask = tt->rn_mask;
	m->rma_next = next;
	tt->rn_masks = m;
	return m;
}

// Records go back to the private list, not to malloc, and are reused by rn_new_annotation.
void
rn_free_annotation(struct radix_annotation *m)
{
	m->rma_next = rn_mkfreelist;
	rn_mkfreelist = m;
}

/* The mask an annotation stands for. */
inline const char *
annotation_mask(const struct radix_annotation *m)
{
	return (m->rma_flags & RNODE_NORMAL) ? m->rma_leaf->rn_mask : m->rma_mask;
}

struct radix_node *
head_match(const void *v, struct radix_node_head *head)
{
	return rn_match(v, head);
}

} // namespace

struct radix_node *
rn_search(const void *v, struct radix_node *top)
{
	struct radix_node *x = top;
	while (x->rn_bit >= 0)
		x = bit_set(v, x) ? x->rn_right : x->rn_left;
	return x;
}

// Turns right only where both key and mask have the bit, so ignored bits lead left. The leaf
// reached is just a candidate: the caller must still check its mask and key.
struct radix_node *
rn_search_m(const void *v, struct radix_node *top, const void *m)
{
	struct radix_node *x = top;
	while (x->rn_bit >= 0)
		x = (kb(m, x->rn_offset) & kb(v, x->rn_offset) & x->rn_bitmask) ? x->rn_right :
										 x->rn_left;
	return x;
}

// Strict: equal masks give 0. With bytes m = 0xf0 and n = 0xc0 the result is 1; swapped, 0xf0 &
// ~0xc0 = 0x30 and the result is 0.
int
rn_refines(const void *m, const void *n)
{
	int lim = keylen(m) > keylen(n) ? keylen(m) : keylen(n);
	bool equal = true;
	for (int i = 1; i < lim; i++) {
		uint8_t mb = kb(m, i), nb = kb(n, i);
		if (nb & ~mb)
			return 0;
		if (nb != mb)
			equal = false;
	}
	return !equal;
}

// nodes[0] becomes the leaf and nodes[1] the interior node testing bit b. rn_delete finds the
// interior node as leaf + 1, so the two must stay adjacent. The key is kept by pointer and must
// outlive the entry.
struct radix_node *
rn_newpair(const void *v, int b, struct radix_node nodes[2])
{
	struct radix_node *tt = &nodes[0], *t = &nodes[1];
	t->rn_masks = nullptr;
	t->rn_bit = (int16_t)b;
	t->rn_bitmask = (uint8_t)(0x80 >> (b & 7));
	t->rn_offset = b >> 3;
	t->rn_left = tt;
	t->rn_right = nullptr;
	t->rn_flags = RNODE_ACTIVE;
	tt->rn_masks = nullptr;
	tt->rn_bit = -1;
	tt->rn_bitmask = 0;
	tt->rn_key = static_cast<const char *>(v);
	tt->rn_mask = nullptr;
	tt->rn_dupkey = nullptr;
	tt->rn_parent = t;
	tt->rn_flags = RNODE_ACTIVE;
	return t;
}

// Finds the first bit where v differs from the leaf its search reaches, and splices a new interior
// node for that bit into the path. If the keys agree, *dupentry is set, the existing chain head is
// returned and nodes is not touched.
struct radix_node *
rn_insert(const void *v, struct radix_node_head *head, int *dupentry, struct radix_node nodes[2])
{
	struct radix_node *top = head->rnh_top;
	int vlen = keylen(v);
	struct radix_node *t = rn_search(v, top);
	int p = top->rn_offset;
	for (; p < vlen; p++)
		if (kb(v, p) != kb(t->rn_key, p))
			break;
	if (p >= vlen) {
		*dupentry = 1;
		return t;
	}
	*dupentry = 0;
	// Start one past the byte's last bit and step back once per significant bit of the difference.
	// With p = 4 and diff = 0x10, b goes from 40 down five steps to 35, which is bit 3 of byte 4.
	int b = (p + 1) << 3;
	for (unsigned diff = kb(v, p) ^ kb(t->rn_key, p); diff != 0; diff >>= 1)
		b--;
	struct radix_node *parent, *x = top;
	// Bit numbers grow on the way down. The unsigned cast turns a leaf's negative rn_bit into a
	// huge value, so the loop also stops at leaves.
	do {
		parent = x;
		x = bit_set(v, x) ? x->rn_right : x->rn_left;
	} while ((unsigned)b > (unsigned)(int)x->rn_bit);
	t = rn_newpair(v, b, nodes);
	struct radix_node *tt = t->rn_left;
	if (bit_set(v, parent))
		parent->rn_right = t;
	else
		parent->rn_left = t;
	x->rn_parent = t;
	t->rn_parent = parent;
	if (bit_set(v, t)) {
		t->rn_right = tt;
		t->rn_left = x;
	} else {
		t->rn_right = x;
	}
	return tt;
}

// Returns the single tree leaf for a mask, so that equal masks share one rn_key pointer. Bytes
// before skip are ignored. With search set, an unknown mask gives null and is not added; otherwise
// null means allocation failed. The scratch buffer is shared, so calls must not overlap.
struct radix_node *
rn_addmask(const void *n_arg, int search, int skip)
{
	auto *netmask = static_cast<const uint8_t *>(n_arg);
	auto *scratch = reinterpret_cast<uint8_t *>(rn_mask_scratch);
	int mlen = keylen(netmask);
	if (mlen > max_keylen)
		mlen = max_keylen;
	if (skip == 0)
		skip = 1;
	if (mlen <= skip)
		return mask_rnhead->rnh_nodes;
	// The skipped bytes become ones, so masks that differ only there intern as the same entry.
	if (skip > 1)
		memcpy(scratch + 1, rn_ones + 1, (size_t)skip - 1);
	int m0 = mlen;
	memcpy(scratch + skip, netmask + skip, (size_t)(mlen - skip));
	// Trailing zero bytes are dropped, so spelling does not matter: with skip 4, a mask of length
	// 8 whose only set byte is byte 4 is stored with length 5.
	while (mlen > 0 && scratch[mlen - 1] == 0)
		mlen--;
	// An all-zero mask is represented by the left end leaf of the mask tree, whose key is
	// rn_zeros.
	if (mlen <= skip) {
		if (m0 >= rn_last_zeroed)
			rn_last_zeroed = mlen;
		return mask_rnhead->rnh_nodes;
	}
	if (m0 < rn_last_zeroed)
		memset(scratch + m0, 0, (size_t)(rn_last_zeroed - m0));
	scratch[0] = (uint8_t)mlen;
	rn_last_zeroed = mlen;
	struct radix_node *x = rn_search(scratch, mask_rnhead->rnh_top);
	for (int i = 0; x != nullptr && i < mlen; i++)
		if (kb(x->rn_key, i) != scratch[i])
			x = nullptr;
	if (x != nullptr || search)
		return x;

	// One block holds the node pair and, right behind it, the mask bytes. Route leaves keep
	// pointing at those bytes, so the block stays allocated once it is in the tree.
	size_t size = 2 * sizeof(struct radix_node) + (size_t)max_keylen;
	auto *saved = static_cast<struct radix_node *>(malloc(size, M_RTABLE, M_NOSLEEP));
	if (saved == nullptr)
		return nullptr;
	memset(saved, 0, size);
	auto *key = reinterpret_cast<uint8_t *>(saved + 2);
	memcpy(key, scratch, (size_t)mlen);
	int dup;
	x = rn_insert(key, mask_rnhead, &dup, saved);
	if (dup) {
		log(LOG_ERR, "rn_addmask: mask impossibly already in tree\n");
		free(saved, M_RTABLE);
		return x;
	}
	/* The index is -1 - the first zero bit; a contiguous mask is "normal". */
	int p = skip, b = 0;
	bool normal = true;
	while (p < mlen && key[p] == 0xff)
		p++;
	// Example with skip 4 and mlen 6: bytes 0xff, 0xf0 stop at p = 5 with b = 4, and 0xf0 is
	// normal_chars[4], so the mask is normal. The index is 4 + 40 = 44 and rn_bit becomes -45. It
	// stays negative, so searches still see a leaf.
	if (p != mlen) {
		for (unsigned j = 0x80; (j & key[p]) != 0; j >>= 1)
			b++;
		if (key[p] != normal_chars[b] || p != mlen - 1)
			normal = false;
	}
	b += p << 3;
	x->rn_bit = (int16_t)(-1 - b);
	if (normal)
		x->rn_flags |= RNODE_NORMAL;
	return x;
}

// Returns &nodes[0] once linked, or null, with the route tree unchanged, when the route exists or
// its mask cannot be interned. The tree keeps v and nodes by pointer. A null mask makes a host
// route, which matches only its full key.
struct radix_node *
rn_addroute(const void *v, const void *n_arg, struct radix_node_head *head,
    struct radix_node nodes[2])
{
	const char *netmask = static_cast<const char *>(n_arg);
	struct radix_node *t, *x = nullptr, *tt, *top = head->rnh_top;
	int b = 0, b_leaf = 0, dup;

	if (netmask != nullptr) {
		x = rn_addmask(netmask, 0, top->rn_offset);
		if (x == nullptr)
			return nullptr;
		// b is the mask's first zero bit and b_leaf its negative leaf form, so a larger b_leaf
		// means a shorter run of leading ones.
		b_leaf = x->rn_bit;
		b = -1 - x->rn_bit;
		netmask = x->rn_key;
	}
	struct radix_node *saved_tt = tt = rn_insert(v, head, &dup, nodes);
	if (dup) {
		/*
		 * The route exists when any entry has this mask: with masks that have holes the
		 * order below is not transitive, so an equal mask may sit past the stop.
		 */
		for (t = tt; t != nullptr; t = t->rn_dupkey)
			if (t->rn_mask == netmask)
				return nullptr;
		// Find the first masked entry that must come after the new one; t trails one step behind.
		// An index of 28 (-29) goes before 24 (-25). Entries without a mask are passed over, so a
		// host route stays at the head.
		for (t = tt; tt != nullptr; t = tt, tt = tt->rn_dupkey) {
			if (netmask == nullptr ||
			    (tt->rn_mask != nullptr &&
				(b_leaf < tt->rn_bit || rn_refines(netmask, tt->rn_mask) ||
				    rn_mask_sorts_first(netmask, tt->rn_mask))))
				break;
		}
		if (tt == saved_tt) {
			/* The new leaf heads the chain, in the old head's place. */
			tt = &nodes[0];
			tt->rn_dupkey = t;
			tt->rn_flags = t->rn_flags;
			struct radix_node *p = t->rn_parent;
			tt->rn_parent = p;
			t->rn_parent = tt;
			if (p->rn_left == t)
				p->rn_left = tt;
			else
				p->rn_right = tt;
			saved_tt = tt;
		} else {
			// Behind the head, rn_parent points to the previous leaf of the chain, not to an
			// interior node.
			tt = &nodes[0];
			tt->rn_dupkey = t->rn_dupkey;
			t->rn_dupkey = tt;
			tt->rn_parent = t;
			if (tt->rn_dupkey != nullptr)
				tt->rn_dupkey->rn_parent = tt;
		}
		tt->rn_masks = nullptr;
		tt->rn_key = static_cast<const char *>(v);
		tt->rn_mask = nullptr;
		tt->rn_bit = -1;
		tt->rn_flags = RNODE_ACTIVE;
		// A duplicate key needs no branch, so its interior node is marked unused; rn_delete tests
		// this flag before moving that node.
		nodes[1].rn_flags = 0;
	}
	if (netmask != nullptr) {
		tt->rn_mask = netmask;
		tt->rn_bit = x->rn_bit;
		tt->rn_flags |= x->rn_flags & RNODE_NORMAL;
	}
	t = saved_tt->rn_parent;
	// If t tests bit 50, b_leaf is -51: a sibling mask with index 48 (-49) ignores that bit and
	// belongs on t, while one with index 52 (-53) does not.
	if (!dup) {
		/* Masked leaves of the sibling that now hang below t are listed on t. */
		b_leaf = -1 - t->rn_bit;
		x = t->rn_right == saved_tt ? t->rn_left : t->rn_right;
		if (x->rn_bit < 0) {
			struct radix_annotation **mp = &t->rn_masks;
			for (; x != nullptr; x = x->rn_dupkey)
				if (x->rn_mask != nullptr && x->rn_bit >= b_leaf &&
				    x->rn_masks == nullptr) {
					struct radix_annotation *m = rn_new_annotation(x, nullptr);
					*mp = m;
					if (m != nullptr)
						mp = &m->rma_next;
				}
		} else if (x->rn_masks != nullptr) {
			/*
			 * Those that reach as high as t move up, in their order. The list is sorted
			 * by index only while every mask is contiguous, so each is tested.
			 */
			struct radix_annotation **mp = &x->rn_masks, **tp = &t->rn_masks, *m;
			while ((m = *mp) != nullptr) {
				if (m->rma_bit >= b_leaf) {
					*mp = m->rma_next;
					m->rma_next = nullptr;
					*tp = m;
					tp = &m->rma_next;
				} else
					mp = &m->rma_next;
			}
		}
	}
	// The mask covers the bit tested at t and those above it, so every key it fits is led to this
	// chain without backtracking.
	if (netmask == nullptr || b > t->rn_bit)
		return tt;
	/* Lift the annotation to the highest ancestor the mask still covers. */
	b_leaf = tt->rn_bit;
	do {
		x = t;
		t = t->rn_parent;
	} while (b <= t->rn_bit && x != top);
	struct radix_annotation **mp = &x->rn_masks, *m;
	// The list runs from longest to shortest mask, since rn_match takes the first hit.
	for (; (m = *mp) != nullptr; mp = &m->rma_next) {
		if (m->rma_bit < b_leaf)
			continue;
		if (m->rma_bit > b_leaf)
			break;
		// One node can have only one contiguous mask of a given index, as that mask fixes all the
		// key bits leading there.
		if ((m->rma_flags & RNODE_NORMAL) && (tt->rn_flags & RNODE_NORMAL)) {
			log(LOG_ERR, "Non-unique normal route, mask not entered\n");
			return tt;
		}
		const char *mmask = annotation_mask(m);
		if (mmask == netmask) {
			// Another leaf under x already uses this mask with holes; share the record and count
			// the extra user.
			m->rma_refs++;
			tt->rn_masks = m;
			return tt;
		}
		if (rn_refines(netmask, mmask) || rn_mask_sorts_first(netmask, mmask))
			break;
	}
	*mp = rn_new_annotation(tt, *mp);
	// Allocation failed and cleared the link: put the rest of the list back.
	if (*mp == nullptr)
		*mp = m;
	return tt;
}

// First tries the chain the plain search ends in, then climbs to the top, trying the masks listed
// on each ancestor. Deeper nodes come first, so longer masks are tried before shorter ones.
// Returns null if nothing fits.
struct radix_node *
rn_match(const void *v, struct radix_node_head *head)
{
	struct radix_node *top = head->rnh_top, *t = top;
	int off = top->rn_offset, vlen = keylen(v);
	while (t->rn_bit >= 0)
		t = bit_set(v, t) ? t->rn_right : t->rn_left;
	// Bytes past the mask's length cannot matter, so they are not compared.
	if (t->rn_mask != nullptr)
		vlen = keylen(t->rn_mask);
	int p = off;
	for (; p < vlen; p++)
		if (kb(v, p) != kb(t->rn_key, p))
			break;
	if (p >= vlen) {
		// An end leaf is a fixed sentinel, not a route; a default route hangs behind it in the
		// chain.
		if ((t->rn_flags & RNODE_ROOT) && t->rn_dupkey != nullptr)
			t = t->rn_dupkey;
		return t;
	}
	int b = 7;
	for (unsigned test = kb(v, p) ^ kb(t->rn_key, p); (test >>= 1) > 0;)
		b--;
	int matched_off = p;
	b += matched_off << 3;
	// Puts the first differing bit in the form of a leaf index, so r <= rn_bit means the mask ends
	// at or before that bit. A difference of 0x10 in byte 5 gives b = 43 and r = -44: index 40
	// (-41) fits, index 44 (-45) does not.
	int r = -1 - b;
	struct radix_node *saved_t = t;
	// A leaf without a mask needs every byte equal, which has just failed.
	if (t->rn_mask == nullptr)
		t = t->rn_dupkey;
	for (; t != nullptr; t = t->rn_dupkey) {
		if (t->rn_flags & RNODE_NORMAL) {
			if (r <= t->rn_bit)
				return t;
		} else if (rn_satisfies_leaf(v, t, matched_off))
			return t;
	}
	t = saved_t;
	do {
		t = t->rn_parent;
		for (struct radix_annotation *m = t->rn_masks; m != nullptr; m = m->rma_next) {
			if (m->rma_flags & RNODE_NORMAL) {
				if (r <= m->rma_bit)
					return m->rma_leaf;
			} else {
				int moff = t->rn_offset < matched_off ? t->rn_offset : matched_off;
				// A mask with holes has no single leaf to point to, so search again below t under
				// the mask, pick the chain entry with that mask and check the key itself.
				struct radix_node *x = rn_search_m(v, t, m->rma_mask);
				while (x != nullptr && x->rn_mask != m->rma_mask)
					x = x->rn_dupkey;
				if (x != nullptr && rn_satisfies_leaf(v, x, moff))
					return x;
			}
		}
	} while (t != top);
	return nullptr;
}

// Starts from the best match for v and follows its chain to the wanted mask; without a mask the
// best match itself is returned.
struct radix_node *
rn_lookup(const void *v, const void *m_arg, struct radix_node_head *head)
{
	const char *netmask = nullptr;
	if (m_arg != nullptr) {
		// Search only: a mask that was never interned cannot belong to a route.
		struct radix_node *x = rn_addmask(m_arg, 1, head->rnh_top->rn_offset);
		if (x == nullptr)
			return nullptr;
		netmask = x->rn_key;
	}
	struct radix_node *x = head_match(v, head);
	if (x != nullptr && netmask != nullptr) {
		while (x != nullptr && x->rn_mask != netmask)
			x = x->rn_dupkey;
		/* With holes in the masks the chain may hold this mask for another key. */
		if (x != nullptr && !rn_satisfies_leaf(v, x, head->rnh_top->rn_offset))
			x = nullptr;
	}
	return x;
}

// Unlinks the entry for this exact key and mask and returns its pair of nodes, neither of which
// the tree uses any longer. Returns null if there is no such entry.
struct radix_node *
rn_delete(const void *v, const void *netmask_arg, struct radix_node_head *head)
{
	const char *netmask = static_cast<const char *>(netmask_arg);
	struct radix_node *top = head->rnh_top, *t, *p, *x, *tt;
	int head_off = top->rn_offset, vlen = keylen(v);
	struct radix_node *saved_tt = tt = rn_search(v, top);
	for (int i = head_off; i < vlen; i++)
		if (kb(v, i) != kb(tt->rn_key, i))
			return nullptr;
	if (netmask != nullptr) {
		x = rn_addmask(netmask, 1, head_off);
		if (x == nullptr)
			return nullptr;
		netmask = x->rn_key;
		while (tt->rn_mask != netmask)
			if ((tt = tt->rn_dupkey) == nullptr)
				return nullptr;
	}
	struct radix_annotation *m, *saved_m = tt->rn_masks, **mp;
	if (tt->rn_mask != nullptr && saved_m != nullptr) {
		if (tt->rn_flags & RNODE_NORMAL) {
			if (saved_m->rma_leaf != tt || saved_m->rma_refs > 0) {
				log(LOG_ERR, "rn_delete: inconsistent annotation\n");
				return nullptr;
			}
		} else if (saved_m->rma_mask != tt->rn_mask) {
			log(LOG_ERR, "rn_delete: inconsistent annotation\n");
			goto on1;
		} else if (--saved_m->rma_refs >= 0) {
			goto on1;
		}
		int b = -1 - tt->rn_bit;
		t = saved_tt->rn_parent;
		if (b > t->rn_bit)
			goto on1;	/* never lifted */
		// The same climb as in rn_addroute; the annotation is found only because inserts and
		// deletes keep it on the highest node it reaches.
		do {
			x = t;
			t = t->rn_parent;
		} while (b <= t->rn_bit && x != top);
		for (mp = &x->rn_masks; (m = *mp) != nullptr; mp = &m->rma_next)
			if (m == saved_m) {
				*mp = m->rma_next;
				rn_free_annotation(m);
				break;
			}
		if (m == nullptr) {
			log(LOG_ERR, "rn_delete: couldn't find our annotation\n");
			if (tt->rn_flags & RNODE_NORMAL)
				return nullptr;
		}
	}
on1:
	// The end leaves bound every search and walk, so they cannot be removed.
	if (tt->rn_flags & RNODE_ROOT)
		return nullptr;
	t = tt->rn_parent;
	if (saved_tt->rn_dupkey != nullptr) {
		if (tt == saved_tt) {
			x = saved_tt->rn_dupkey;
			x->rn_parent = t;
			if (t->rn_left == tt)
				t->rn_left = x;
			else
				t->rn_right = x;
		} else {
			x = p = saved_tt;
			while (p != nullptr && p->rn_dupkey != tt)
				p = p->rn_dupkey;
			if (p != nullptr) {
				p->rn_dupkey = tt->rn_dupkey;
				if (tt->rn_dupkey != nullptr)
					tt->rn_dupkey->rn_parent = p;
			} else
				log(LOG_ERR, "rn_delete: couldn't find us\n");
		}
		/* Our interior node may be the chain's: hand it to the head that stays. */
		t = tt + 1;
		// Just one pair in such a chain has its interior node in use, so the node of the head that
		// stays is free to take the copy.
		if (t->rn_flags & RNODE_ACTIVE) {
			x = x + 1;
			*x = *t;
			p = t->rn_parent;
			if (p->rn_left == t)
				p->rn_left = x;
			else
				p->rn_right = x;
			x->rn_left->rn_parent = x;
			x->rn_right->rn_parent = x;
		}
		goto out;
	}
	// Last leaf for this key: its parent t no longer separates anything, so the sibling x moves up
	// into t's place.
	x = t->rn_left == tt ? t->rn_right : t->rn_left;
	p = t->rn_parent;
	if (p->rn_right == t)
		p->rn_right = x;
	else
		p->rn_left = x;
	x->rn_parent = p;
	if (t->rn_masks != nullptr) {
		// Masks already on x did not reach up to t, so they are longer than those on t; appending
		// keeps contiguous masks longest first.
		if (x->rn_bit >= 0) {
			for (mp = &x->rn_masks; (m = *mp) != nullptr;)
				mp = &m->rma_next;
			*mp = t->rn_masks;
		} else {
			/*
			 * The sibling chain's annotations come back down to its leaves. Found by
			 * pointer: with masks that have holes the list need not follow the chain.
			 */
			struct radix_annotation *list = t->rn_masks;
			for (; x != nullptr; x = x->rn_dupkey) {
				for (mp = &list; (m = *mp) != nullptr; mp = &m->rma_next)
					if (m == x->rn_masks)
						break;
				if (m == nullptr)
					continue;
				*mp = m->rma_next;
				x->rn_masks = nullptr;
				// With t gone the leaf hangs below a node whose bit its mask covers, so a search
				// reaches it directly and needs no annotation.
				if (--m->rma_refs < 0)
					rn_free_annotation(m);
			}
			if (list != nullptr)
				log(LOG_ERR, "%s %p at %p\n", "rn_delete: Orphaned Mask", list, x);
		}
	}
	// The interior node of our own pair may still serve elsewhere in the tree. Move it into t,
	// which was just freed. This must follow the splice above, because p may be that very node and
	// its child link has to be copied already updated.
	x = tt + 1;
	if (t != x) {
		*t = *x;
		t->rn_left->rn_parent = t;
		t->rn_right->rn_parent = t;
		p = x->rn_parent;
		if (p->rn_left == x)
			p->rn_left = t;
		else
			p->rn_right = t;
	}
out:
	tt[0].rn_flags &= (uint8_t)~RNODE_ACTIVE;
	tt[1].rn_flags &= (uint8_t)~RNODE_ACTIVE;
	return tt;
}

// Calls f for each entry in key order, chains included and end leaves left out, until the right
// end leaf or a nonzero result, which is returned.
int
rn_walktree(struct radix_node_head *h, radix_walker_t *f, void *w)
{
	struct radix_node *rn = h->rnh_top;
	while (rn->rn_bit >= 0)
		rn = rn->rn_left;
	for (;;) {
		struct radix_node *base = rn;
		while (rn->rn_parent->rn_right == rn && (rn->rn_flags & RNODE_ROOT) == 0)
			rn = rn->rn_parent;
		for (rn = rn->rn_parent->rn_right; rn->rn_bit >= 0;)
			rn = rn->rn_left;
		// The next leaf, and below the next chain entry, are fetched before f runs, so f may
		// delete the entry it is given.
		struct radix_node *next = rn;
		while ((rn = base) != nullptr) {
			base = rn->rn_dupkey;
			if (!(rn->rn_flags & RNODE_ROOT)) {
				int error = (*f)(rn, w);
				if (error)
					return error;
			}
		}
		rn = next;
		if (rn->rn_flags & RNODE_ROOT)
			return 0;
	}
}

// Returns 1 if a head exists, which is left as it is, or was created, and 0 if allocation fails.
// off is in bits.
int
rn_inithead(void **head, int off)
{
	if (*head != nullptr)
		return 1;
	auto *rnh = static_cast<struct radix_node_head *>(
	    malloc(sizeof(struct radix_node_head), M_RTABLE, M_NOSLEEP));
	if (rnh == nullptr)
		return 0;
	*head = rnh;
	return rn_inithead0(rnh, off);
}

int
rn_inithead0(struct radix_node_head *rnh, int off)
{
	memset(rnh, 0, sizeof(*rnh));
	struct radix_node *t = rn_newpair(rn_zeros, off, rnh->rnh_nodes);
	struct radix_node *ttt = rnh->rnh_nodes + 2;
	t->rn_right = ttt;
	// The top is its own parent, which gives every upward climb a place to stop.
	t->rn_parent = t;
	struct radix_node *tt = t->rn_left;
	tt->rn_flags = t->rn_flags = RNODE_ROOT | RNODE_ACTIVE;
	// With off = 32 comparisons start at byte 4 and both end leaves get index -33.
	tt->rn_bit = (int16_t)(-1 - off);
	*ttt = *tt;
	ttt->rn_key = rn_ones;
	rnh->rnh_addaddr = rn_addroute;
	rnh->rnh_deladdr = rn_delete;
	rnh->rnh_matchaddr = rn_match;
	rnh->rnh_lookup = rn_lookup;
	rnh->rnh_walktree = rn_walktree;
	rnh->rnh_top = t;
	return 1;
}

void
rn_init(void)
{
	if (rn_init_done)
		return;
	rn_init_done = true;
	struct domain *const *dpp;
	__link_set_foreach(dpp, domains)
		if ((*dpp)->dom_maxrtkey > max_keylen)
			max_keylen = (*dpp)->dom_maxrtkey;
	// This may raise max_keylen, so it must come before the buffers are sized.
	encap_setkeylen();
	if (max_keylen == 0) {
		log(LOG_ERR, "rn_init: radix functions require max_keylen be set\n");
		return;
	}
	auto *buf = static_cast<char *>(malloc(3 * (size_t)max_keylen, M_RTABLE, M_NOSLEEP));
	if (buf == nullptr)
		panic("rn_init");
	memset(buf, 0, 3 * (size_t)max_keylen);
	rn_zeros = buf;
	rn_ones = buf + max_keylen;
	rn_mask_scratch = rn_ones + max_keylen;
	memset(rn_ones, 0xff, (size_t)max_keylen);
	// Offset 0 makes the mask tree compare the length byte too, which rn_addmask has normalized.
	if (rn_inithead(reinterpret_cast<void **>(&mask_rnhead), 0) == 0)
		panic("rn_init 2");
}

KERNEL_END
