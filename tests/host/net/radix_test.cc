// The radix tree against a model list of (key, mask): seeded runs of adds, deletes,
// look-ups, matches and walks that delete, with every structural invariant checked after
// every step; the edge cases as a table; and, where a private network namespace can be had,
// the host stack's own longest-prefix answers for the same prefixes. The oracle runs over
// family 2's 16-byte keys and family 24's 28-byte ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "machine/host.h"

#include "kern/log.h"
#include "kern/sysctl_host.h"
#include "net/radix.h"

using namespace vx;

namespace {

std::vector<std::string> g_logs;

/*
 * Where the model's 32-bit values sit in a key. Family 2: 16-byte keys, skip 32 bits, the
 * value is the address. Family 24: 28-byte keys, skip 64 bits; the value is the last word
 * of an address whose first 96 bits are a fixed prefix, which every mask covers, so the
 * bits the tree tests lie deep in the key and no key is the left end leaf's.
 */
struct Layout {
	uint8_t keylen, family, skip, addr_off;
	uint8_t prefix[12];	/* bytes 8..19, family 24 only */
	bool has_prefix;
};
const Layout kInet = {16, 2, 4, 4, {}, false};
const Layout kInet6 = {28, 24, 8, 20,
    {0x20, 0x01, 0x0d, 0xb8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, true};
const Layout *L = &kInet;

#define KEY(n)	((n)->rn_u.rn_leaf.rn_key)
#define MASK(n)	((n)->rn_u.rn_leaf.rn_mask)
#define DUP(n)	((n)->rn_u.rn_leaf.rn_dupkey)
#define LEFT(n)	((n)->rn_u.rn_node.rn_left)
#define RIGHT(n) ((n)->rn_u.rn_node.rn_right)

/* One route of the model and the storage the tree links (nodes first, as a route's). */
struct Ent {
	struct radix_node nodes[2];
	uint8_t key[28];
	uint8_t mask[28];
	bool masked = false;
	uint32_t a = 0, m = 0;	/* address and mask as numbers, most significant octet first */
	long seq = 0;
};

uint32_t
prefix_mask(int len)
{
	return len == 0 ? 0 : 0xffffffffu << (32 - len);
}

bool
contiguous(uint32_t m)
{
	return (m | (m - 1)) == 0xffffffffu || m == 0;
}

void
put32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

/* A key of the layout: length, family, the fixed prefix, the value; the rest zero. */
void
make_key(uint8_t *k, uint32_t a)
{
	memset(k, 0, L->keylen);
	k[0] = L->keylen;
	k[1] = L->family;
	if (L->has_prefix)
		memcpy(k + 8, L->prefix, 12);
	put32(k + L->addr_off, a);
}

/* A mask as a caller hands it in: a length byte of the given kind, junk before the skip. */
void
make_mask(uint8_t *k, uint32_t m, int lenkind, uint8_t junk)
{
	memset(k, 0, L->keylen);
	if (L->has_prefix)
		memset(k + 8, 0xff, 12);
	put32(k + L->addr_off, m);
	int used = L->skip;
	for (int i = L->skip; i < L->keylen; i++)
		if (k[i] != 0)
			used = i + 1;
	k[0] = (uint8_t)(lenkind == 0 ? L->keylen : lenkind == 1 ? L->addr_off + 4 : used);
	k[1] = junk;
	k[2] = (uint8_t)(junk * 7);
	k[3] = (uint8_t)(junk * 13);
}

/* The mask tree's copy of a mask: ones before the skip, trailing zero bytes trimmed. */
/* The all-zero mask (no bit after the skip set) is the mask tree's end leaf. */
bool
zero_mask(uint32_t m)
{
	return m == 0 && !L->has_prefix;
}

std::vector<uint8_t>
interned(uint32_t m)
{
	if (zero_mask(m))
		return {};
	std::vector<uint8_t> k((size_t)L->addr_off + 4, 0);
	memset(&k[1], 0xff, (size_t)L->skip - 1);
	if (L->has_prefix)
		memset(&k[8], 0xff, 12);
	put32(&k[L->addr_off], m);
	while (k.back() == 0)
		k.pop_back();
	k[0] = (uint8_t)k.size();
	return k;
}

/* A mask's index: -1 - its first zero bit; the all-zero mask is the mask tree's end leaf. */
int
mask_index(uint32_t m)
{
	if (zero_mask(m))
		return -1;
	int fz = 0;
	while (fz < 32 && (m & (0x80000000u >> fz)))
		fz++;
	return -1 - (8 * L->addr_off + fz);
}

bool
model_refines(uint32_t m, uint32_t n)
{
	return (n & ~m) == 0 && m != n;
}

bool
model_sorts_first(uint32_t m, uint32_t n)
{
	std::vector<uint8_t> a = interned(m), b = interned(n);
	if (a.size() != b.size())
		return a.size() > b.size();
	for (size_t i = 0; i < a.size(); i++)
		if (a[i] > b[i])
			return true;
	return false;
}

bool
ent_matches(const Ent *e, uint32_t v)
{
	return e->masked ? ((v ^ e->a) & e->m) == 0 : v == e->a;
}

/* Host routes first, then the more specific mask. */
int
specificity(const Ent *e)
{
	if (!e->masked)
		return 64;
	int n = 0;
	while (n < 32 && (e->m & (0x80000000u >> n)))
		n++;
	return n;
}

class Radix {
public:
	struct radix_node_head *rnh = nullptr;
	std::vector<std::unique_ptr<Ent>> ents;
	/* Each key's duplicate chain as the insertion rule orders it; nullptr is the left end. */
	std::map<uint32_t, std::vector<Ent *>> chains;
	long seq = 0;
	bool mixed = false;

	Radix()
	{
		rn_init();
		EXPECT_EQ(rn_inithead(reinterpret_cast<void **>(&rnh), 8 * L->skip), 1);
		if (!L->has_prefix)
			chains[0].push_back(nullptr);
	}
	~Radix() { free(rnh, M_RTABLE); }

	/* Null for the left end leaf, which holds 0.0.0.0 without mask. */
	Ent *find(uint32_t a, bool masked, uint32_t m, bool *root = nullptr)
	{
		if (root != nullptr)
			*root = a == 0 && !masked && !L->has_prefix;
		for (auto &e : ents)
			if (e->a == a && e->masked == masked && (!masked || e->m == m))
				return e.get();
		return nullptr;
	}

	/* Adds through the head's slot; the model's chain takes the entry by the same rule. */
	struct radix_node *add(uint32_t a, bool masked, uint32_t m, int lenkind, uint8_t junk)
	{
		auto e = std::make_unique<Ent>();
		memset(e->nodes, 0xa5, sizeof(e->nodes));
		if (masked)
			a &= m;
		e->a = a;
		e->m = masked ? m : 0;
		e->masked = masked;
		e->seq = ++seq;
		make_key(e->key, a);
		if (masked)
			make_mask(e->mask, m, lenkind, junk);
		bool root;
		bool exists = find(a, masked, m, &root) != nullptr || root;
		struct radix_node *rn =
		    rnh->rnh_addaddr(e->key, masked ? e->mask : nullptr, rnh, e->nodes);
		if (exists) {
			EXPECT_EQ(rn, nullptr);
			return rn;
		}
		EXPECT_EQ(rn, e->nodes);
		if (rn == nullptr)
			return rn;
		auto &ch = chains[a];
		size_t pos = 0;
		for (; pos < ch.size(); pos++) {
			const Ent *c = ch[pos];
			bool c_masked = c != nullptr && c->masked;
			if (!masked)
				break;
			if (c_masked && (mask_index(m) < mask_index(c->m) || model_refines(m, c->m) ||
					    model_sorts_first(m, c->m)))
				break;
		}
		ch.insert(ch.begin() + (long)pos, e.get());
		ents.push_back(std::move(e));
		return rn;
	}

	void forget(Ent *e)
	{
		auto &ch = chains[e->a];
		ch.erase(std::find(ch.begin(), ch.end(), e));
		if (ch.empty())
			chains.erase(e->a);
		for (auto it = ents.begin(); it != ents.end(); ++it)
			if (it->get() == e) {
				ents.erase(it);
				break;
			}
	}

	/* Deletes by key and mask; an absent pair must find nothing and change nothing. */
	void del(uint32_t a, bool masked, uint32_t m, int lenkind)
	{
		uint8_t k[28], mk[28];
		if (masked)
			a &= m;
		make_key(k, a);
		make_mask(mk, m, lenkind, 0x5a);
		Ent *e = find(a, masked, m);
		/* Without a mask the key's first entry goes, whatever its mask (not an end leaf). */
		if (!masked)
			e = chains.count(a) ? chains[a][0] : nullptr;
		struct radix_node *rn = rnh->rnh_deladdr(k, masked ? mk : nullptr, rnh);
		if (e == nullptr) {
			EXPECT_EQ(rn, nullptr);
			return;
		}
		ASSERT_EQ(rn, e->nodes);
		EXPECT_EQ(e->nodes[0].rn_flags & RNODE_ACTIVE, 0);
		EXPECT_EQ(e->nodes[1].rn_flags & RNODE_ACTIVE, 0);
		forget(e);
	}

	Ent *ent_of(struct radix_node *rn)
	{
		for (auto &e : ents)
			if (e->nodes == rn)
				return e.get();
		return nullptr;
	}

	struct radix_node *match(uint32_t v)
	{
		uint8_t k[28];
		make_key(k, v);
		struct radix_node *rn = rnh->rnh_matchaddr(k, rnh);
		if (rn != nullptr && (rn->rn_flags & RNODE_ROOT)) {
			EXPECT_TRUE(v == 0 && !L->has_prefix) << "a root leaf answers only its own key";
			return nullptr;
		}
		return rn;
	}

	void check_match(uint32_t v, bool contiguous_only)
	{
		struct radix_node *rn = match(v);
		const Ent *best = nullptr;
		bool any = false;
		for (auto &e : ents)
			if (ent_matches(e.get(), v)) {
				any = true;
				if (best == nullptr || specificity(e.get()) > specificity(best))
					best = e.get();
			}
		char buf[16];
		snprintf(buf, sizeof(buf), "%08x", v);
		if (contiguous_only) {
			EXPECT_EQ(rn, best != nullptr ? best->nodes : nullptr) << "key " << buf;
		} else {
			EXPECT_EQ(rn != nullptr, any) << "key " << buf;
			if (rn != nullptr) {
				Ent *e = ent_of(rn);
				ASSERT_NE(e, nullptr) << "key " << buf;
				EXPECT_TRUE(ent_matches(e, v)) << "key " << buf;
			}
		}
	}

	void check_lookup(uint32_t a, bool masked, uint32_t m, bool contiguous_only)
	{
		uint8_t k[28], mk[28];
		if (masked)
			a &= m;
		make_key(k, a);
		make_mask(mk, m, 2, 0);
		struct radix_node *rn = rnh->rnh_lookup(k, masked ? mk : nullptr, rnh);
		Ent *e = find(a, masked, m);
		if (masked && e != nullptr) {
			EXPECT_EQ(rn, e->nodes);
		} else if (masked && rn != nullptr) {
			EXPECT_FALSE(contiguous_only) << "an absent prefix was found";
			EXPECT_EQ(ent_of(rn)->m, m);
			EXPECT_TRUE(ent_matches(ent_of(rn), a));
		}
	}

	/* Everything the tree promises about its shape. */
	void check(const char *step)
	{
		SCOPED_TRACE(step);
		std::set<struct radix_node *> interior;
		std::vector<struct radix_node *> heads;
		check_subtree(rnh->rnh_top, interior, heads, {});
		/* Chains: the model's order, back links, one key. */
		std::map<uint32_t, struct radix_node *> head_of;
		for (struct radix_node *h : heads) {
			if (h == &rnh->rnh_nodes[2] || (L->has_prefix && h == &rnh->rnh_nodes[0]))
				continue;
			const uint8_t *kp = reinterpret_cast<const uint8_t *>(KEY(h)) + L->addr_off;
			uint32_t a = (uint32_t)(kp[0] << 24 | kp[1] << 16 | kp[2] << 8 | kp[3]);
			head_of[a] = h;
		}
		ASSERT_EQ(head_of.size(), chains.size());
		for (auto &[a, ch] : chains) {
			ASSERT_TRUE(head_of.count(a)) << std::hex << a;
			struct radix_node *rn = head_of[a], *prev = nullptr;
			for (size_t i = 0; i < ch.size(); i++, prev = rn, rn = DUP(rn)) {
				struct radix_node *want = ch[i] ? ch[i]->nodes : &rnh->rnh_nodes[0];
				ASSERT_EQ(rn, want) << "chain of " << std::hex << a << " at " << i;
				if (prev != nullptr) {
					EXPECT_EQ(rn->rn_parent, prev);
				}
				EXPECT_TRUE(rn->rn_flags & RNODE_ACTIVE);
				EXPECT_LT(rn->rn_bit, 0);
			}
			EXPECT_EQ(rn, nullptr);
		}
		/* Active flags exactly on linked nodes; masks interned, flags and index. */
		for (auto &e : ents) {
			EXPECT_TRUE(e->nodes[0].rn_flags & RNODE_ACTIVE);
			EXPECT_EQ((e->nodes[1].rn_flags & RNODE_ACTIVE) != 0,
			    interior.count(&e->nodes[1]) == 1);
			if (e->masked) {
				std::vector<uint8_t> want = interned(e->m);
				const uint8_t *mk = reinterpret_cast<const uint8_t *>(MASK(&e->nodes[0]));
				ASSERT_NE(mk, nullptr);
				if (zero_mask(e->m))
					EXPECT_EQ(MASK(&e->nodes[0]), KEY(&mask_rnhead->rnh_nodes[0]));
				else
					EXPECT_EQ(std::vector<uint8_t>(mk, mk + mk[0]), want);
				EXPECT_EQ(e->nodes[0].rn_bit, mask_index(e->m));
				EXPECT_EQ((e->nodes[0].rn_flags & RNODE_NORMAL) != 0,
				    !zero_mask(e->m) && contiguous(e->m));
			} else {
				EXPECT_EQ(MASK(&e->nodes[0]), nullptr);
				EXPECT_EQ(e->nodes[0].rn_bit, -1);
			}
		}
		check_annotations(interior);
		check_mask_tree();
		check_walk();
	}

	void check_subtree(struct radix_node *n, std::set<struct radix_node *> &interior,
	    std::vector<struct radix_node *> &heads, std::vector<std::pair<struct radix_node *, int>> path)
	{
		if (n->rn_bit < 0) {
			heads.push_back(n);
			/* The key follows the path that leads to it. */
			for (auto &[node, side] : path)
				EXPECT_EQ(((uint8_t)KEY(n)[node->rn_u.rn_node.rn_offset] & node->rn_bitmask) != 0,
				    side == 1);
			return;
		}
		interior.insert(n);
		EXPECT_TRUE(n->rn_flags & RNODE_ACTIVE);
		EXPECT_EQ(n->rn_u.rn_node.rn_offset, n->rn_bit / 8);
		EXPECT_EQ(n->rn_bitmask, 0x80 >> (n->rn_bit % 8));
		for (int side = 0; side < 2; side++) {
			struct radix_node *c = side ? RIGHT(n) : LEFT(n);
			ASSERT_NE(c, nullptr);
			EXPECT_EQ(c->rn_parent, n);
			if (c->rn_bit >= 0) {
				EXPECT_GT(c->rn_bit, n->rn_bit);
			}
			path.push_back({n, side});
			check_subtree(c, interior, heads, path);
			path.pop_back();
		}
	}

	/*
	 * A masked leaf's annotation sits on the highest ancestor, starting at its chain head's
	 * parent, whose tested bit is not below the mask's first zero bit; none when even that
	 * parent tests an earlier bit. Leaves of one non-normal mask on one node share it.
	 */
	void check_annotations(const std::set<struct radix_node *> &interior)
	{
		std::map<struct radix_node *, std::vector<Ent *>> want;
		for (auto &e : ents) {
			if (!e->masked)
				continue;
			struct radix_node *h = e->nodes;
			while (h->rn_parent->rn_bit < 0)
				h = h->rn_parent;	/* back links up to the chain head */
			int b = -1 - mask_index(e->m);
			struct radix_node *t = h->rn_parent, *x = nullptr;
			if (b <= t->rn_bit) {
				do {
					x = t;
					t = t->rn_parent;
				} while (b <= t->rn_bit && x != rnh->rnh_top);
			}
			if (x == nullptr) {
				EXPECT_EQ(e->nodes[0].rn_masks, nullptr) << std::hex << e->a << "/" << e->m;
				continue;
			}
			want[x].push_back(e.get());
		}
		for (struct radix_node *n : interior) {
			std::vector<Ent *> &w = want[n];
			int last = -32768, count = 0;
			std::map<const struct radix_annotation *, int> leaves;
			for (struct radix_annotation *m = n->rn_masks; m != nullptr; m = m->rma_next) {
				/* Chains of mixed masks need not be in index order, nor their lists. */
				if (!mixed) {
					EXPECT_GE(m->rma_bit, last);
				}
				last = m->rma_bit;
				count++;
				leaves[m] = 0;
			}
			for (Ent *e : w) {
				struct radix_annotation *m = e->nodes[0].rn_masks;
				ASSERT_NE(m, nullptr) << std::hex << e->a << "/" << e->m;
				ASSERT_TRUE(leaves.count(m)) << "annotation not on its node " << std::hex
							   << e->a << "/" << e->m;
				leaves[m]++;
				EXPECT_EQ(m->rma_bit, e->nodes[0].rn_bit);
				if (e->nodes[0].rn_flags & RNODE_NORMAL) {
					EXPECT_EQ(m->rma_leaf, e->nodes);
					EXPECT_TRUE(m->rma_flags & RNODE_NORMAL);
				} else {
					EXPECT_EQ(m->rma_mask, MASK(&e->nodes[0]));
					EXPECT_FALSE(m->rma_flags & RNODE_NORMAL);
				}
			}
			for (auto &[m, users] : leaves) {
				EXPECT_GT(users, 0) << "an annotation nobody points at";
				EXPECT_EQ(m->rma_refs, users - 1);
			}
			(void)count;
		}
	}

	void check_mask_tree()
	{
		std::vector<std::vector<uint8_t>> keys;
		mask_rnhead->rnh_walktree(mask_rnhead, [](struct radix_node *rn, void *w) {
			auto *k = reinterpret_cast<const uint8_t *>(KEY(rn));
			static_cast<std::vector<std::vector<uint8_t>> *>(w)->push_back(
			    std::vector<uint8_t>(k, k + k[0]));
			return 0;
		}, &keys);
		std::set<std::vector<uint8_t>> distinct(keys.begin(), keys.end());
		EXPECT_EQ(distinct.size(), keys.size()) << "a mask stored twice";
	}

	/* The walk: every route once, in key order, chains in their order. */
	void check_walk()
	{
		std::vector<struct radix_node *> seen, want;
		rnh->rnh_walktree(rnh, [](struct radix_node *rn, void *w) {
			static_cast<std::vector<struct radix_node *> *>(w)->push_back(rn);
			return 0;
		}, &seen);
		for (auto &[a, ch] : chains)
			for (Ent *e : ch)
				if (e != nullptr)
					want.push_back(e->nodes);
		EXPECT_EQ(seen, want);
	}

	/* A walk whose callback deletes some of the routes it is given. */
	void walk_deleting(std::mt19937 &rng)
	{
		struct Ctx {
			Radix *r;
			std::mt19937 *rng;
			std::vector<struct radix_node *> seen;
			std::vector<Ent *> gone;
		} ctx{this, &rng, {}, {}};
		rnh->rnh_walktree(rnh, [](struct radix_node *rn, void *w) {
			auto *c = static_cast<Ctx *>(w);
			c->seen.push_back(rn);
			if ((*c->rng)() % 3 == 0) {
				struct radix_node *d = c->r->rnh->rnh_deladdr(KEY(rn), MASK(rn), c->r->rnh);
				EXPECT_EQ(d, rn);
				c->gone.push_back(c->r->ent_of(rn));
			}
			return 0;
		}, &ctx);
		std::vector<struct radix_node *> want;
		for (auto &[a, ch] : chains)
			for (Ent *e : ch)
				if (e != nullptr)
					want.push_back(e->nodes);
		EXPECT_EQ(ctx.seen, want);
		for (Ent *e : ctx.gone)
			forget(e);
	}

	bool empty_again()
	{
		struct radix_node *top = rnh->rnh_top;
		return LEFT(top) == &rnh->rnh_nodes[0] && RIGHT(top) == &rnh->rnh_nodes[2] &&
		    top->rn_masks == nullptr && DUP(&rnh->rnh_nodes[0]) == nullptr &&
		    DUP(&rnh->rnh_nodes[2]) == nullptr;
	}
};

/* Random routes: a prefix length (or a host route, or a non-contiguous mask) per draw. */
struct Gen {
	std::mt19937 rng;
	bool mixed;
	std::vector<std::pair<uint32_t, int>> pool;	/* addresses with a length in use */
	explicit Gen(unsigned seed, bool mixed_masks) : rng(seed), mixed(mixed_masks) {}

	uint32_t addr()
	{
		if (!pool.empty() && rng() % 2)
			return near(pool[rng() % pool.size()].first);
		uint32_t a = rng();
		/* Cluster keys so that prefixes overlap and chains form. */
		switch (rng() % 4) {
		case 0: return a & 0x0a0f0000u;
		case 1: return 0x0a000000u | (a & 0x00ff00ffu);
		default: return a;
		}
	}
	uint32_t near(uint32_t a)
	{
		switch (rng() % 3) {
		case 0: return a ^ (1u << (rng() % 32));
		case 1: return a + 1;
		default: return a;
		}
	}
	/* Host (masked false), a prefix /0-/32, or a mask with holes. */
	void mask(bool &masked, uint32_t &m)
	{
		unsigned r = rng() % 20;
		masked = true;
		if (r == 0) {
			masked = false;
			m = 0;
		} else if (mixed && r < 6) {
			m = prefix_mask((int)(rng() % 33)) ^ (1u << (rng() % 32)) ^ (rng() & 0x0f0f0000u);
		} else if (r == 6) {
			m = 0;
		} else {
			m = prefix_mask((int)(rng() % 33));
		}
	}
};

void
oracle_run(unsigned seed, bool mixed)
{
	g_logs.clear();
	Radix r;
	r.mixed = mixed;
	Gen g(seed, mixed);
	int steps = std::getenv("VORLIX_LONG_RANDOM") ? 30000 : 3000;
	for (int step = 0; step < steps; step++) {
		unsigned op = g.rng() % 100;
		uint32_t a = g.addr(), m;
		bool masked;
		g.mask(masked, m);
		char what[64];
		if (op < 40) {
			r.add(a, masked, m, (int)(g.rng() % 3), (uint8_t)g.rng());
			g.pool.push_back({masked ? a & m : a, 0});
			snprintf(what, sizeof(what), "step %d add %08x/%08x%s", step, a, m,
			    masked ? "" : " host");
		} else if (op < 60) {
			/* A present pair most of the time, else whatever was drawn. */
			if (!r.ents.empty() && g.rng() % 4) {
				Ent *e = r.ents[g.rng() % r.ents.size()].get();
				a = e->a;
				masked = e->masked;
				m = e->m;
			}
			r.del(a, masked, m, (int)(g.rng() % 3));
			snprintf(what, sizeof(what), "step %d delete %08x/%08x", step, a, m);
		} else if (op < 70) {
			if (!r.ents.empty() && g.rng() % 2) {
				Ent *e = r.ents[g.rng() % r.ents.size()].get();
				a = e->a;
				masked = e->masked;
				m = e->m;
			}
			r.check_lookup(a, masked, m, !mixed);
			snprintf(what, sizeof(what), "step %d lookup %08x/%08x", step, a, m);
		} else if (op < 97) {
			for (int i = 0; i < 8; i++)
				r.check_match(i == 0 ? 0 : g.addr(), !mixed);
			snprintf(what, sizeof(what), "step %d matches", step);
		} else {
			r.walk_deleting(g.rng);
			snprintf(what, sizeof(what), "step %d walk", step);
		}
		r.check(what);
		if (::testing::Test::HasFatalFailure() || ::testing::Test::HasFailure()) {
			ADD_FAILURE() << "seed " << seed << " " << what;
			return;
		}
	}
	while (!r.ents.empty()) {
		Ent *e = r.ents.back().get();
		r.del(e->a, e->masked, e->m, 1);
	}
	r.check("emptied");
	EXPECT_TRUE(r.empty_again());
	EXPECT_TRUE(g_logs.empty()) << g_logs.front();
}

class RadixOracle : public ::testing::TestWithParam<unsigned> {};

TEST_P(RadixOracle, ContiguousMasksGiveTheLongestPrefix)
{
	oracle_run(GetParam(), false);
}

TEST_P(RadixOracle, MixedMasksGiveAMatchingRoute)
{
	oracle_run(GetParam() + 10, true);
}

/* The same runs over family 24's 28-byte keys and 64-bit skip. */
struct UseLayout {
	explicit UseLayout(const Layout *l) { L = l; }
	~UseLayout() { L = &kInet; }
};

TEST_P(RadixOracle, LongKeysContiguousMasksGiveTheLongestPrefix)
{
	UseLayout use(&kInet6);
	oracle_run(GetParam() + 20, false);
}

TEST_P(RadixOracle, LongKeysMixedMasksGiveAMatchingRoute)
{
	UseLayout use(&kInet6);
	oracle_run(GetParam() + 30, true);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RadixOracle, ::testing::Values(1u, 2u, 3u));


/* A prefix as the host stack prints it. */
std::string
prefix_text(uint32_t a, int len)
{
	if (len == 0)
		return "default";
	char buf[32];
	snprintf(buf, sizeof(buf), "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff,
	    a & 0xff);
	return len == 32 ? std::string(buf) : std::string(buf) + "/" + std::to_string(len);
}

std::string
addr_text(uint32_t a)
{
	return prefix_text(a, 32);
}

/* Keys and prefixes stay clear of the loopback and multicast/reserved ranges. */
bool
peer_ok(uint32_t a)
{
	uint32_t o = a >> 24;
	return o != 0 && o != 127 && o < 224;
}

bool
run(const std::string &cmd, std::string &out)
{
	FILE *f = popen(cmd.c_str(), "r");
	if (f == nullptr)
		return false;
	char buf[512];
	out.clear();
	while (fgets(buf, sizeof(buf), f) != nullptr)
		out += buf;
	return pclose(f) == 0;
}

/*
 * The host stack's table in a private network namespace holds the same prefixes; its
 * answer for every key names the prefix the tree's match chose.
 */
TEST(RadixPeer, HostStackAgreesOnEveryKey)
{
	std::string out;
	if (!run("unshare -rn sh -c 'ip link set lo up' 2>&1", out))
		GTEST_SKIP() << "no private network namespace here: " << out;
	char dir[] = "/tmp/radix_peer.XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	for (unsigned seed : {21u, 22u, 23u}) {
		SCOPED_TRACE(seed);
		g_logs.clear();
		Radix r;
		std::mt19937 rng(seed);
		std::vector<std::pair<uint32_t, int>> prefixes = {{0, 0}};
		r.add(0, true, 0, 1, 0);
		while (prefixes.size() < 300) {
			uint32_t a = rng();
			if (rng() % 2)
				a = (a & 0x0000ffffu) | 0x0a000000u;	/* nested under 10/8 */
			int len = (int)(rng() % 33);
			if (rng() % 3 == 0)
				len = 8 + (int)(rng() % 25);
			a &= prefix_mask(len);
			if (!peer_ok(a) || r.find(a, true, prefix_mask(len)) != nullptr)
				continue;
			ASSERT_NE(r.add(a, true, prefix_mask(len), (int)(rng() % 3), 0), nullptr);
			prefixes.push_back({a, len});
		}
		std::vector<uint32_t> keys;
		for (auto &[a, len] : prefixes) {
			for (uint32_t k : {a, a + 1, a - 1, a | ~prefix_mask(len), a ^ (1u << (rng() % 32)),
				 (uint32_t)rng()})
				if (peer_ok(k))
					keys.push_back(k);
		}
		std::string routes = std::string(dir) + "/routes", gets = std::string(dir) + "/gets";
		FILE *f = fopen(routes.c_str(), "w");
		for (auto &[a, len] : prefixes)
			fprintf(f, "route add %s dev lo\n",
			    len == 0 ? "0.0.0.0/0" : (prefix_text(a, len) + (len == 32 ? "/32" : "")).c_str());
		fclose(f);
		f = fopen(gets.c_str(), "w");
		for (uint32_t k : keys)
			fprintf(f, "route get fibmatch %s\n", addr_text(k).c_str());
		fclose(f);
		ASSERT_TRUE(run("unshare -rn sh -c 'ip link set lo up && ip -batch " + routes +
				" && ip -batch " + gets + "' 2>&1",
		    out))
		    << out;
		std::vector<std::string> answers;
		for (size_t at = 0; at < out.size();) {
			size_t nl = out.find('\n', at);
			std::string line = out.substr(at, nl - at);
			at = nl == std::string::npos ? out.size() : nl + 1;
			answers.push_back(line.substr(0, line.find(' ')));
		}
		ASSERT_EQ(answers.size(), keys.size());
		for (size_t i = 0; i < keys.size(); i++) {
			struct radix_node *rn = r.match(keys[i]);
			ASSERT_NE(rn, nullptr);
			Ent *e = r.ent_of(rn);
			ASSERT_NE(e, nullptr);
			EXPECT_EQ(prefix_text(e->a, specificity(e)), answers[i]) << addr_text(keys[i]);
		}
		while (!r.ents.empty()) {
			Ent *e = r.ents.back().get();
			r.del(e->a, e->masked, e->m, 1);
		}
		EXPECT_TRUE(r.empty_again());
	}
	std::string rm;
	run(std::string("rm -rf ") + dir, rm);
}

/* Small tables built by hand, each row with what the tree must then answer. */
struct EdgeRow {
	const char *name;
	void (*run)(Radix &r);
};

uint8_t g_key[16];
const uint8_t *
key(uint32_t a)
{
	make_key(g_key, a);
	return g_key;
}

const EdgeRow kEdges[] = {
	{"an empty table answers 0.0.0.0 with its left end leaf, nothing else",
	    [](Radix &r) {
		    struct radix_node *rn = r.rnh->rnh_matchaddr(key(0), r.rnh);
		    EXPECT_EQ(rn, &r.rnh->rnh_nodes[0]);
		    EXPECT_TRUE(rn->rn_flags & RNODE_ROOT);
		    EXPECT_EQ(r.rnh->rnh_matchaddr(key(0x01020304), r.rnh), nullptr);
		    EXPECT_EQ(r.rnh->rnh_matchaddr(key(0xffffffff), r.rnh), nullptr);
	    }},
	{"a default route sits behind the left end leaf, annotated on the top",
	    [](Radix &r) {
		    struct radix_node *d = r.add(0, true, 0, 1, 0);
		    ASSERT_NE(d, nullptr);
		    EXPECT_EQ(DUP(&r.rnh->rnh_nodes[0]), d);
		    struct radix_annotation *m = r.rnh->rnh_top->rn_masks;
		    ASSERT_NE(m, nullptr);
		    EXPECT_EQ(m->rma_mask, MASK(d));
		    struct radix_node *n = r.add(0x0a000000, true, prefix_mask(8), 1, 0);
		    EXPECT_EQ(r.rnh->rnh_matchaddr(key(0), r.rnh), d);
		    EXPECT_EQ(r.rnh->rnh_matchaddr(key(0x0b000001), r.rnh), d);
		    EXPECT_EQ(r.rnh->rnh_matchaddr(key(0xfffffffe), r.rnh), d);
		    EXPECT_EQ(r.rnh->rnh_matchaddr(key(0x0a7f0001), r.rnh), n);
	    }},
	{"a mask within the skip is the mask tree's left end: masked with its key",
	    [](Radix &r) {
		    uint8_t mk[16] = {4, 0xff, 0xff, 0xff};
		    EXPECT_EQ(rn_addmask(mk, 0, 4), mask_rnhead->rnh_nodes);
		    uint8_t zero[16] = {16, 2};
		    EXPECT_EQ(rn_addmask(zero, 1, 4), mask_rnhead->rnh_nodes);
		    auto e = std::make_unique<Ent>();
		    make_key(e->key, 0);
		    struct radix_node *rn = r.rnh->rnh_addaddr(e->key, mk, r.rnh, e->nodes);
		    ASSERT_EQ(rn, e->nodes);
		    EXPECT_EQ(MASK(rn), KEY(mask_rnhead->rnh_nodes));
		    EXPECT_EQ(r.rnh->rnh_matchaddr(key(0x12345678), r.rnh), rn);
		    EXPECT_EQ(r.rnh->rnh_deladdr(e->key, mk, r.rnh), rn);
	    }},
	{"the same key and mask twice: null; another mask joins the chain, a host route first",
	    [](Radix &r) {
		    struct radix_node *n8 = r.add(0x0a000000, true, prefix_mask(8), 0, 1);
		    EXPECT_EQ(r.add(0x0a000000, true, prefix_mask(8), 1, 9), nullptr);
		    struct radix_node *n16 = r.add(0x0a000000, true, prefix_mask(16), 2, 0);
		    struct radix_node *h = r.add(0x0a000000, false, 0, 0, 0);
		    EXPECT_EQ(r.rnh->rnh_matchaddr(key(0x0a000000), r.rnh), h);
		    EXPECT_EQ(DUP(h), n16);
		    EXPECT_EQ(DUP(n16), n8);
		    EXPECT_EQ(r.rnh->rnh_matchaddr(key(0x0a000100), r.rnh), n16);
		    EXPECT_EQ(r.rnh->rnh_matchaddr(key(0x0a010000), r.rnh), n8);
		    r.check("chain");
	    }},
	{"non-normal masks of one index: the refining one first, in either order",
	    [](Radix &r) {
		    struct radix_node *wide = r.add(0x0a000000, true, 0xff00ff00u, 1, 0);
		    struct radix_node *narrow = r.add(0x0a000000, true, 0xff00fff0u, 1, 0);
		    EXPECT_EQ(narrow->rn_bit, wide->rn_bit);
		    EXPECT_EQ(DUP(narrow), wide);
		    r.check("refines");
	    }},
	{"non-normal masks of one index: a greater byte sorts first, so the later add leads",
	    [](Radix &r) {
		    struct radix_node *a = r.add(0x0a000000, true, 0xff00f00fu, 1, 0);
		    struct radix_node *b = r.add(0x0a000000, true, 0xff000ff0u, 1, 0);
		    EXPECT_EQ(DUP(b), a);
		    struct radix_node *c = r.add(0x0b000000, true, 0xff000ff0u, 1, 0);
		    struct radix_node *d = r.add(0x0b000000, true, 0xff00f00fu, 1, 0);
		    EXPECT_EQ(DUP(d), c);
		    r.check("lexical");
	    }},
	{"deleting a chain head whose interior node is in use hands it to the next entry",
	    [](Radix &r) {
		    r.add(0x0b000000, true, prefix_mask(8), 1, 0);
		    struct radix_node *n16 = r.add(0x0a000000, true, prefix_mask(16), 1, 0);
		    struct radix_node *n8 = r.add(0x0a000000, true, prefix_mask(8), 1, 0);
		    ASSERT_EQ(DUP(n16), n8);
		    EXPECT_TRUE(n16[1].rn_flags & RNODE_ACTIVE);
		    EXPECT_FALSE(n8[1].rn_flags & RNODE_ACTIVE);
		    r.del(0x0a000000, true, prefix_mask(16), 1);
		    EXPECT_TRUE(n8[1].rn_flags & RNODE_ACTIVE);
		    r.check("moved");
		    EXPECT_EQ(r.rnh->rnh_matchaddr(key(0x0a000001), r.rnh), n8);
	    }},
	{"a key shorter than the tested bytes reads as zeros past its length",
	    [](Radix &r) {
		    struct radix_node *n16 = r.add(0x0a010000, true, prefix_mask(16), 1, 0);
		    struct radix_node *n24 = r.add(0x0a01ff00, true, prefix_mask(24), 1, 0);
		    uint8_t shortkey[16];
		    memset(shortkey, 0xff, sizeof(shortkey));
		    const uint8_t head[] = {6, 2, 0, 0, 10, 1};
		    memcpy(shortkey, head, sizeof(head));
		    EXPECT_EQ(r.rnh->rnh_matchaddr(shortkey, r.rnh), n16);
		    EXPECT_EQ(r.rnh->rnh_matchaddr(key(0x0a01ff07), r.rnh), n24);
		    EXPECT_EQ(r.rnh->rnh_lookup(shortkey, nullptr, r.rnh), n16);
	    }},
};

void
PrintTo(const EdgeRow &row, std::ostream *os)
{
	*os << row.name;
}

class RadixEdge : public ::testing::TestWithParam<EdgeRow> {};

TEST_P(RadixEdge, Row)
{
	g_logs.clear();
	{
		Radix r;
		GetParam().run(r);
		while (!r.ents.empty()) {
			Ent *e = r.ents.back().get();
			r.del(e->a, e->masked, e->m, 1);
		}
		EXPECT_TRUE(r.empty_again());
	}
	EXPECT_TRUE(g_logs.empty()) << g_logs.front();
}

INSTANTIATE_TEST_SUITE_P(Table, RadixEdge, ::testing::ValuesIn(kEdges));

/* Masks compared as the interface layer asks: strictly more bits, all of the other's. */
TEST(RadixRefines, Table)
{
	struct {
		uint8_t m[8], n[8];
		int want;
	} rows[] = {
		{{8, 0, 0, 0, 255, 255, 255, 0}, {8, 0, 0, 0, 255, 255, 0, 0}, 1},
		{{8, 0, 0, 0, 255, 255, 0, 0}, {8, 0, 0, 0, 255, 255, 255, 0}, 0},
		{{8, 0, 0, 0, 255, 255, 0, 0}, {8, 0, 0, 0, 255, 255, 0, 0}, 0},
		{{8, 0, 0, 0, 255, 0, 255, 0}, {8, 0, 0, 0, 255, 255, 0, 0}, 0},
		{{7, 0, 0, 0, 255, 255, 1}, {6, 0, 0, 0, 255, 255}, 1},	/* longer, more bits */
		{{6, 0, 0, 0, 255, 255}, {8, 0, 0, 0, 255, 255, 0, 0}, 0},	/* equal past the end */
		{{6, 0, 0, 0, 255, 255}, {8, 0, 0, 0, 255, 255, 0, 1}, 0},
	};
	for (auto &row : rows)
		EXPECT_EQ(rn_refines(row.m, row.n), row.want);
}

/* A second attach of a slot is a no-op; a head that cannot be had is 0. */
TEST(RadixHead, InitheadOnceAndOnFailure)
{
	rn_init();
	void *slot = nullptr;
	vxhost::malloc_fail_at(0);
	EXPECT_EQ(rn_inithead(&slot, 32), 0);
	EXPECT_EQ(slot, nullptr);
	ASSERT_EQ(rn_inithead(&slot, 64), 1);
	void *was = slot;
	EXPECT_EQ(rn_inithead(&slot, 32), 1);
	EXPECT_EQ(slot, was);
	auto *rnh = static_cast<struct radix_node_head *>(slot);
	EXPECT_EQ(rnh->rnh_top->rn_bit, 64);
	EXPECT_EQ(rnh->rnh_nodes[0].rn_bit, -65);
	EXPECT_EQ(rnh->rnh_nodes[2].rn_bit, -65);
	EXPECT_EQ(rnh->rnh_addpkt, nullptr);
	EXPECT_EQ(rnh->rnh_matchpkt, nullptr);
	EXPECT_EQ(rnh->rnh_deladdr, &rn_delete);
	EXPECT_EQ(max_keylen, 60);
	free(slot, M_RTABLE);
}

} // namespace

namespace vx {
void
log(int, const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	g_logs.push_back(buf);
}
}
