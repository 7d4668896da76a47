// Restartable atomic sequences: installing and refusing ranges, the lookup's strict
// bounds and hit counts, purging, the copy at fork and rasctl's operations.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "machine/host.h"

#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/ras.h"
#include "kern/sysent.h"
#include "kern/systm.h"

using namespace vx;

namespace {

void *A(uintptr_t a) { return reinterpret_cast<void *>(a); }

struct RasTest : ::testing::Test {
	proc p{}, q{};
	lwp l{};
	void SetUp() override
	{
		// The pool outlives the single test, so it is set up on the first one only.
		static bool pools_ready;
		if (!pools_ready) {
			link_pool_init();
			pools_ready = true;
		}
		vxhost::reset();
		list_init(&p.p_raslist);
		list_init(&q.p_raslist);
		l.l_proc = &p;
		curlwp = &l;
	}
	void TearDown() override
	{
		// Both lists are emptied while the proc members that hold their heads still exist.
		ras_purgeall(&p);
		ras_purgeall(&q);
		curlwp = nullptr;
	}
	std::vector<std::pair<uintptr_t, uintptr_t>> ranges(proc *x)
	{
		std::vector<std::pair<uintptr_t, uintptr_t>> v;
		for (ras *r = list_first(&x->p_raslist); r; r = list_next(r, &ras::ras_list))
			v.push_back({(uintptr_t)r->ras_startaddr, (uintptr_t)r->ras_endaddr});
		return v;
	}
	int rasctl(uint32_t addr, uint32_t len, int op)
	{
		// The cast to a const reference makes the temporary argument record addressable. It lives
		// until the end of the full expression, which covers the call.
		register_t rv[2] = {};
		return sys_rasctl(&l, &(const sys_rasctl_args &)sys_rasctl_args{addr, len, op}, rv);
	}
};

// For the range 0x1000 to 0x1020 both ends count as outside: 0x1001 and 0x101f give the start
// address back, 0x1000 and 0x1020 give -1. A thread at the start has nothing to redo, and one at
// the end has finished.
TEST_F(RasTest, LookupIsStrictlyInsideAndCountsHits)
{
	ASSERT_EQ(ras_install(&p, A(0x1000), 0x20), 0);
	ras *r = list_first(&p.p_raslist);
	struct Row {
		uintptr_t pc;
		bool inside;
	};
	const Row rows[] = {
		{0x1000, false}, {0x1001, true}, {0x1004, true}, {0x101f, true}, {0x1020, false},
		{0xfff, false}, {0x80001000, false}, {0xffffffff, false},
	};
	int hits = 0;
	for (const Row &row : rows) {
		void *got = ras_lookup(&p, A(row.pc));
		EXPECT_EQ(got, row.inside ? A(0x1000) : A((uintptr_t)-1)) << std::hex << row.pc;
		hits += row.inside;
		// Compared after every row, so that a miss which wrongly counts is caught at once. The
		// count ends at 3.
		EXPECT_EQ(r->ras_hits, hits);
	}
	/* No sequence at all. */
	EXPECT_EQ(ras_lookup(&q, A(0x1004)), A((uintptr_t)-1));
}

TEST_F(RasTest, InstallRefusals)
{
	// Fills the process's quota with ranges 0x100 apart and 0x10 long. They can't overlap, so the
	// next refusal comes from the quota alone.
	for (int i = 0; i < ras_per_proc; i++)
		ASSERT_EQ(ras_install(&p, A(0x10000 + 0x100 * (uintptr_t)i), 0x10), 0) << i;
	EXPECT_EQ(ras_install(&p, A(0x20000), 0x10), EINVAL);	/* the 17th */
	ras_purgeall(&p);
	EXPECT_TRUE(list_empty(&p.p_raslist));

	ASSERT_EQ(ras_install(&p, A(0x1000), 0x20), 0);
	struct Row {
		uintptr_t addr;
		size_t len;
		int error;
	};
	// The rows build on each other, because each accepted range stays installed for those after
	// it. The first row ends at 0x1001, one byte into the installed range; the fifth ends at
	// 0x1000 and merely touches it.
	const Row rows[] = {
		{0x0ff0, 0x11, EINVAL},	/* overlaps the start */
		{0x101f, 0x10, EINVAL},	/* overlaps the end */
		{0x1008, 0x4, EINVAL},	/* inside */
		{0x0800, 0x1000, EINVAL},	/* around */
		{0x0ff0, 0x10, 0},	/* ends at its start */
		{0x1020, 0x10, 0},	/* starts at its end */
		{0x3000, 0, EINVAL},	/* empty */
		{0x7ffffff0, 0x20, EINVAL},	/* ends above 0x80000000 */
		{0x7ffffff0, 0x10, 0},	/* ends at it */
		{0xfffffff0, 0x20, EINVAL},	/* the sum wraps to 0x10 */
		{0x80000000, 0x10, EINVAL},
	};
	for (const Row &r : rows)
		EXPECT_EQ(ras_install(&p, A(r.addr), r.len), r.error) << std::hex << r.addr;
	// The first range and the three accepted rows; a refused row must leave nothing behind.
	EXPECT_EQ(ranges(&p).size(), 4u);
}

TEST_F(RasTest, PurgeNeedsTheExactRange)
{
	ASSERT_EQ(ras_install(&p, A(0x1000), 0x20), 0);
	ASSERT_EQ(ras_install(&p, A(0x2000), 0x20), 0);
	// Start and end must both match. This one has the right start but ends at 0x1010; the next has
	// the right end, 0x1004 + 0x1c = 0x1020, but the wrong start.
	EXPECT_EQ(ras_purge(&p, A(0x1000), 0x10), ESRCH);
	EXPECT_EQ(ras_purge(&p, A(0x1004), 0x1c), ESRCH);
	EXPECT_EQ(ras_purge(&p, A(0x1000), 0x20), 0);
	EXPECT_EQ(ras_purge(&p, A(0x1000), 0x20), ESRCH);
	EXPECT_EQ(ranges(&p), (std::vector<std::pair<uintptr_t, uintptr_t>>{{0x2000, 0x2020}}));
}

TEST_F(RasTest, ForkCopiesInOrderWithNoHits)
{
	// The addresses are deliberately unsorted, so the comparison of the two lists would expose a
	// copy that sorted or reversed them.
	for (uintptr_t a : {0x1000, 0x3000, 0x2000})
		ASSERT_EQ(ras_install(&p, A(a), 0x40), 0);
	// Gives two of the parent's ranges a hit, without which the zero counts in the child would
	// prove nothing.
	ras_lookup(&p, A(0x1010));
	ras_lookup(&p, A(0x3010));
	ASSERT_EQ(ras_fork(&p, &q), 0);
	EXPECT_EQ(ranges(&q), ranges(&p));
	EXPECT_EQ(ranges(&q).size(), 3u);
	for (ras *r = list_first(&q.p_raslist); r; r = list_next(r, &ras::ras_list))
		EXPECT_EQ(r->ras_hits, 0);
	/* The child restarts in the same sequences. */
	EXPECT_EQ(ras_lookup(&q, A(0x2001)), A(0x2000));
	/* A parent without sequences gives none. */
	proc e{};
	list_init(&e.p_raslist);
	proc c{};
	list_init(&c.p_raslist);
	ASSERT_EQ(ras_fork(&e, &c), 0);
	EXPECT_TRUE(list_empty(&c.p_raslist));
}

TEST_F(RasTest, Rasctl)
{
	// Operation 0 installs, 1 purges one range and 2 purges them all; 3 and -1 are refused and
	// leave the list alone.
	EXPECT_EQ(rasctl(0x1000, 0x20, 0), 0);
	EXPECT_EQ(rasctl(0x2000, 0x20, 0), 0);
	EXPECT_EQ(rasctl(0x1000, 0x20, 0), EINVAL);
	EXPECT_EQ(rasctl(0x1000, 0x10, 1), ESRCH);
	EXPECT_EQ(rasctl(0x1000, 0x20, 1), 0);
	EXPECT_EQ(rasctl(0, 0, 3), EINVAL);
	EXPECT_EQ(rasctl(0, 0, -1), EINVAL);
	EXPECT_EQ(ranges(&p).size(), 1u);
	EXPECT_EQ(rasctl(0, 0, 2), 0);
	EXPECT_TRUE(list_empty(&p.p_raslist));
}

} // namespace
