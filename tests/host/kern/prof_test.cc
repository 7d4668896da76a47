// profil's counters: the sample index, the interrupt-time sample with its owed tick for a
// counter that is not resident, the tick added on the way to user mode, and the call.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/host.h"

#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/prof.h"
#include "kern/resource.h"
#include "kern/systm.h"

using namespace vx;

namespace {
/* The counter buffer's pages the interrupt-time access may not touch. */
uintptr_t g_absent_begin, g_absent_end;
int g_starts, g_stops;
bool absent(const void *a) { return (uintptr_t)a >= g_absent_begin && (uintptr_t)a < g_absent_end; }
} // namespace

namespace vx {
int fuswintr(const void *a)
{
	if (absent(a))
		return -1;
	uint16_t v;
	std::memcpy(&v, a, 2);
	return v;
}
int suswintr(void *a, int v)
{
	if (absent(a))
		return -1;
	const uint16_t s = (uint16_t)v;
	std::memcpy(a, &s, 2);
	return 0;
}
void startprofclock(struct proc *p) { g_starts++; p->p_flag |= P_PROFIL; }
void stopprofclock(struct proc *p) { g_stops++; p->p_flag &= ~P_PROFIL; }
} // namespace vx

namespace {
constexpr uint32_t TEXT = 0x400000;
constexpr uint32_t NCOUNT = 64;

struct Prof : ::testing::Test {
	struct proc p{};
	struct lwp l{};
	struct pstats stats{};
	uint16_t *buf = nullptr;
	void SetUp() override
	{
		p.p_stats = &stats;
		l.l_proc = &p;
		buf = static_cast<uint16_t *>(vxhost::user_low(NCOUNT * 2));
		std::memset(buf, 0, NCOUNT * 2);
		g_absent_begin = g_absent_end = 0;
		g_starts = g_stops = 0;
	}
	int profil(uint32_t size, uint32_t off, uint32_t scale)
	{
		struct sys_profil_args a = { vxhost::uaddr(buf), size, off, scale };
		register_t rv[2] = {};
		return sys_profil(&l, &a, rv);
	}
};

TEST_F(Prof, SampleIndex)
{
	/* {size, offset, scale, pc} -> index or none (-1) */
	struct Row { uint32_t size, off, scale, pc; int64_t index; };
	const Row rows[] = {
		{ 128, TEXT, 0x10000, TEXT, 0 },
		{ 128, TEXT, 0x10000, TEXT + 2, 2 },
		{ 128, TEXT, 0x10000, TEXT + 3, 2 },		/* bit 0 cleared */
		{ 128, TEXT, 0x10000, TEXT + 0x7e, 0x7e },
		{ 128, TEXT, 0x10000, TEXT + 0x80, -1 },	/* past the buffer */
		{ 128, TEXT, 0x10000, TEXT - 4, -1 },		/* below the offset */
		{ 128, TEXT, 0x8000, TEXT + 4, 2 },		/* four bytes per counter */
		{ 128, TEXT, 0x8000, TEXT + 6, 2 },
		{ 128, TEXT, 0x8000, TEXT + 8, 4 },
		{ 128, TEXT, 0x8000, TEXT + 0xfe, 0x7e },
		{ 128, TEXT, 0x8000, TEXT + 0x100, -1 },
		/* 0x100000 x 0x10000 needs 37 bits */
		{ 0x200000, 0, 0x10000, 0x100000, 0x100000 },
		{ 0x200000, 0, 0x8000, 0x200002, 0x100000 },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(::testing::Message() << std::hex << r.scale << " " << r.pc);
		struct uprof u = {};
		u.pr_size = r.size;
		u.pr_off = r.off;
		u.pr_scale = r.scale;
		uint32_t i = 0xdead;
		const bool got = profil_index(&u, r.pc, &i);
		EXPECT_EQ(got, r.index >= 0);
		if (got) {
			EXPECT_EQ(i, (uint32_t)r.index);
		}
	}
}

TEST_F(Prof, TheCallStartsStoresAndStops)
{
	EXPECT_EQ(profil(NCOUNT * 2, TEXT, 0x10001), EINVAL);
	EXPECT_FALSE(p.p_flag & P_PROFIL);
	EXPECT_EQ(g_starts, 0);

	ASSERT_EQ(profil(NCOUNT * 2, TEXT, 0x10000), 0);
	EXPECT_TRUE(p.p_flag & P_PROFIL);
	EXPECT_EQ(stats.pst_prof.pr_base, vxhost::uaddr(buf));
	EXPECT_EQ(stats.pst_prof.pr_size, NCOUNT * 2);
	EXPECT_EQ(stats.pst_prof.pr_off, TEXT);
	EXPECT_EQ(stats.pst_prof.pr_scale, 0x10000u);

	ASSERT_EQ(profil(0, 0, 0), 0);
	EXPECT_FALSE(p.p_flag & P_PROFIL);
	EXPECT_EQ(g_stops, 1);

	register_t rv[2] = {};
	EXPECT_EQ(sys_pmc_get_info(&l, nullptr, rv), ENXIO);
	EXPECT_EQ(sys_pmc_control(&l, nullptr, rv), ENXIO);
}

TEST_F(Prof, ClockSamplesRaiseOnlyTheirCounters)
{
	ASSERT_EQ(profil(NCOUNT * 2, TEXT, 0x8000), 0);
	for (int n = 0; n < 3; n++)
		clock_proc_profile(&l, TEXT + 0x10);	/* counter 4 */
	clock_proc_profile(&l, TEXT + 0x14);		/* counter 5 */
	clock_proc_profile(&l, TEXT - 0x10);		/* outside */
	clock_proc_profile(&l, TEXT + 0x1000);		/* outside */
	for (uint32_t i = 0; i < NCOUNT; i++)
		EXPECT_EQ(buf[i], i == 4 ? 3 : i == 5 ? 1 : 0) << i;
	EXPECT_FALSE(p.p_flag & P_OWEUPC);

	/* Not profiling: no sample. */
	ASSERT_EQ(profil(0, 0, 0), 0);
	clock_proc_profile(&l, TEXT + 0x10);
	EXPECT_EQ(buf[4], 3);
}

TEST_F(Prof, ANonResidentCounterOwesItsTickUntilUserReturn)
{
	ASSERT_EQ(profil(NCOUNT * 2, TEXT, 0x10000), 0);
	g_absent_begin = (uintptr_t)&buf[8];
	g_absent_end = (uintptr_t)&buf[9];
	addupc_intr(&p, TEXT + 0x10);
	EXPECT_EQ(buf[8], 0);
	EXPECT_TRUE(p.p_flag & P_OWEUPC);
	EXPECT_EQ(p.p_md.md_astpending, 1);
	EXPECT_EQ(stats.pst_prof.pr_addr, TEXT + 0x10);
	EXPECT_EQ(stats.pst_prof.pr_ticks, 1u);
	addupc_intr(&p, TEXT + 0x10);
	EXPECT_EQ(stats.pst_prof.pr_ticks, 2u);

	/* At user return the page may fault in: the owed ticks are added. */
	addupc_task(&p, stats.pst_prof.pr_addr, stats.pst_prof.pr_ticks);
	EXPECT_EQ(buf[8], 2);
	EXPECT_TRUE(p.p_flag & P_PROFIL);
	/* No ticks, or profiling off: nothing. */
	addupc_task(&p, TEXT + 0x10, 0);
	EXPECT_EQ(buf[8], 2);
}

TEST_F(Prof, ACopyFailureAtUserReturnStopsProfiling)
{
	ASSERT_EQ(profil(NCOUNT * 2, TEXT, 0x10000), 0);
	vxhost::set_user_fault(&buf[8], &buf[9]);
	addupc_task(&p, TEXT + 0x10, 3);
	vxhost::clear_user_fault();
	EXPECT_FALSE(p.p_flag & P_PROFIL);
	EXPECT_EQ(g_stops, 1);
	EXPECT_EQ(buf[8], 0);
	/* Once stopped, owed ticks are dropped. */
	addupc_task(&p, TEXT + 0x10, 3);
	EXPECT_EQ(buf[8], 0);
}
} // namespace
