// The activation stacks: the splay tree against a sorted model over a seeded sequence of
// inserts, overlapping inserts, removals and one-byte look-ups; and the free-stack search
// by the generation words in user memory, wrapping once, with an unreadable word ending the
// process.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "machine/host.h"

#include "kern/lwp.h"
#include "kern/savar.h"
#include "kern/signal.h"

using namespace vx;

namespace {
struct Exit {
	int signo;
};
} // namespace
namespace vx {
void sigexit(struct lwp *, int signo) { throw Exit{signo}; }
} // namespace vx

namespace {

struct sastack *
make(uint32_t base, uint32_t size)
{
	auto *s = new sastack{};
	s->sast_stack.ss_sp = base;
	s->sast_stack.ss_size = size;
	return s;
}

/* In-order walk without splaying, checking the order on the way. */
void
inorder(const struct sastack *n, std::vector<const struct sastack *> *out)
{
	if (n == nullptr)
		return;
	inorder(n->sast_left, out);
	out->push_back(n);
	inorder(n->sast_right, out);
}

TEST(SaStack, CompareByRange)
{
	struct {
		uint32_t abase, asize, bbase, bsize;
		int want;
	} rows[] = {
		{0x1000, 0x1000, 0x2000, 0x1000, -1},	/* touching below */
		{0x3000, 0x1000, 0x2000, 0x1000, 1},	/* touching above */
		{0x1800, 0x1000, 0x2000, 0x1000, 0},	/* overlapping */
		{0x2fff, 1, 0x2000, 0x1000, 0},		/* one byte, last of b */
		{0x3000, 1, 0x2000, 0x1000, 1},		/* one byte just past b */
		{0xfffff000, 0x1000, 0x1000, 0x1000, 1},	/* up to the top of the space */
	};
	for (auto &r : rows) {
		struct sastack a = {}, b = {};
		a.sast_stack = {r.abase, r.asize, 0};
		b.sast_stack = {r.bbase, r.bsize, 0};
		EXPECT_EQ(sastack_compare(&a, &b), r.want) << std::hex << r.abase;
	}
}

TEST(SaStack, SplayTreeAgainstASortedModel)
{
	std::mt19937 rng(64);
	struct sasttree t = {};
	std::map<uint32_t, struct sastack *> model;	/* by base; slots of 0x1000, 64 of them */
	auto overlaps = [&](uint32_t base, uint32_t size) -> struct sastack * {
		for (auto &[b, s] : model)
			if (b < base + size && base < b + s->sast_stack.ss_size)
				return s;
		return nullptr;
	};
	for (int step = 0; step < 4000; step++) {
		uint32_t base = 0x10000 + (uint32_t)(rng() % 64) * 0x1000 + (rng() % 2) * 0x800;
		uint32_t size = 0x800 * (1 + (uint32_t)(rng() % 3));
		switch (rng() % 4) {
		case 0:
		case 1: {	/* insert, refused over an overlap with the node found */
			struct sastack *n = make(base, size);
			struct sastack *want = overlaps(base, size);
			struct sastack *got = sasttree_SPLAY_INSERT(&t, n);
			if (want != nullptr) {
				ASSERT_NE(got, nullptr) << step;
				EXPECT_EQ(sastack_compare(n, got), 0) << "the node found overlaps";
				delete n;
			} else {
				ASSERT_EQ(got, nullptr) << step;
				model[base] = n;
			}
			break;
		}
		case 2: {	/* removal of whatever holds one byte */
			struct sastack key = {};
			key.sast_stack = {base, 1, 0};
			struct sastack *want = overlaps(base, 1);
			struct sastack *got = sasttree_SPLAY_REMOVE(&t, &key);
			ASSERT_EQ(got, want) << step;
			if (got != nullptr) {
				model.erase(got->sast_stack.ss_sp);
				delete got;
			}
			break;
		}
		default: {	/* one-byte look-up */
			struct sastack key = {};
			key.sast_stack = {base + (uint32_t)(rng() % 0x800), 1, 0};
			EXPECT_EQ(sasttree_SPLAY_FIND(&t, &key), overlaps(key.sast_stack.ss_sp, 1))
			    << step;
			break;
		}
		}
		std::vector<const struct sastack *> walk;
		inorder(t.sph_root, &walk);
		ASSERT_EQ(walk.size(), model.size()) << step;
		size_t i = 0;
		for (auto &[b, s] : model)
			ASSERT_EQ(walk[i++], s) << "step " << step << " position " << i;
	}
	ASSERT_FALSE(model.empty());
	EXPECT_EQ(sasttree_SPLAY_MINMAX(&t, -1), model.begin()->second);
	EXPECT_EQ(t.sph_root, model.begin()->second) << "splayed to the root";
	EXPECT_EQ(sasttree_SPLAY_MINMAX(&t, 1), model.rbegin()->second);
	EXPECT_EQ(t.sph_root->sast_right, nullptr);
	/* NEXT walks the model's order. */
	std::vector<struct sastack *> seen;
	for (struct sastack *s = sasttree_SPLAY_MINMAX(&t, -1); s != nullptr;
	    s = sasttree_SPLAY_NEXT(&t, s))
		seen.push_back(s);
	ASSERT_EQ(seen.size(), model.size());
	size_t i = 0;
	for (auto &[b, s] : model)
		EXPECT_EQ(seen[i++], s);
	while (struct sastack *s = sasttree_SPLAY_MINMAX(&t, -1)) {
		ASSERT_EQ(sasttree_SPLAY_REMOVE(&t, s), s);
		delete s;
	}
	EXPECT_EQ(sasttree_SPLAY_MINMAX(&t, -1), nullptr);
}

/* Four stacks of one page each in host user memory; generation words 8 bytes in. */
class SaStackFree : public ::testing::Test {
protected:
	uint8_t *mem = nullptr;
	struct sadata sa = {};
	struct sastack *st[4] = {};
	uint32_t ubase = 0;

	void SetUp() override
	{
		void *m = mmap(nullptr, 4 * 4096, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
		ASSERT_NE(m, MAP_FAILED);
		mem = static_cast<uint8_t *>(m);
		ubase = (uint32_t)reinterpret_cast<uintptr_t>(m);
		sa.sa_stackinfo_offset = 8;
		/* Inserted out of order: the search goes by address. */
		for (int i : {2, 0, 3, 1}) {
			st[i] = make(ubase + (uint32_t)i * 4096, 4096);
			ASSERT_EQ(sasttree_SPLAY_INSERT(&sa.sa_stackstree, st[i]), nullptr);
			sa_setstackfree(&sa, st[i]);
		}
		vxhost::console().clear();
	}
	void TearDown() override
	{
		vxhost::clear_user_fault();
		for (auto *s : st)
			delete s;
		munmap(mem, 4 * 4096);
	}
	void user_done(int i) { (*reinterpret_cast<uint32_t *>(mem + i * 4096 + 8))++; }
};

TEST_F(SaStackFree, TakesInAddressOrderAndWrapsOnce)
{
	/* From the smallest; each taken stack is used until the library bumps its word. */
	EXPECT_EQ(sa_stack_take(&sa), st[0]);
	EXPECT_EQ(sa_stack_take(&sa), st[1]);
	EXPECT_EQ(sa_stack_take(&sa), st[2]);
	user_done(0);
	EXPECT_EQ(sa_stack_take(&sa), st[3]);
	EXPECT_EQ(sa.sa_stacknext, st[3]);
	EXPECT_EQ(sa_stack_take(&sa), st[0]) << "past the largest: back to the smallest";
	EXPECT_EQ(sa_stack_take(&sa), nullptr) << "all in use: once round, then none";
	EXPECT_EQ(sa.sa_stacknext, st[0]);
	user_done(2);
	EXPECT_EQ(sa_stack_findfree(&sa), st[2]);
	EXPECT_EQ(sa_stack_take(&sa), st[2]) << "the next one, found free, is taken as it is";
	EXPECT_EQ(st[2]->sast_gen, 2u);
}

TEST_F(SaStackFree, AnUnreadableGenerationEndsTheProcess)
{
	vxhost::set_user_fault(mem + 8, mem + 12);
	try {
		(void)sa_stack_take(&sa);
		FAIL() << "no exit";
	} catch (Exit &e) {
		EXPECT_EQ(e.signo, SIGILL);
	}
	EXPECT_EQ(vxhost::console(), "sa_stackused: couldn't copyin sasi_stackgen");
	vxhost::console().clear();
	try {
		sa_setstackfree(&sa, st[0]);
		FAIL() << "no exit";
	} catch (Exit &e) {
		EXPECT_EQ(e.signo, SIGILL);
	}
	EXPECT_EQ(vxhost::console(), "sa_setstackfree: couldn't copyin sasi_stackgen");
}

} // namespace
