// Advisory byte-range locks: a per-byte model under random requests of three owners, the
// named overlap cases, the refused ranges, waits, wake-ups and the deadlock search.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "machine/host.h"

#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/lockf.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/vnode_if.h"

using namespace vx;

namespace {

struct Owner {
	proc p{};
	lwp l{};
	file f{};
	bool flock_style = false;
	void *id() { return flock_style ? static_cast<void *>(&f) : static_cast<void *>(&p); }
	int style() const { return flock_style ? ADV_FLOCK : ADV_POSIX; }
};

struct LockfTest : ::testing::Test {
	void *head = nullptr;
	off_t size = 0;
	std::vector<std::unique_ptr<Owner>> owners;
	unsigned nout0 = 0;

	LockfTest()
	{
		static bool pools_ready;
		if (!pools_ready) {
			link_pool_init();
			pools_ready = true;
		}
		nout0 = lockfpool.pr_nout;
	}
	~LockfTest() override
	{
		vxhost::set_sleep_script(nullptr);
		curlwp = nullptr;
	}

	Owner *owner(pid_t pid, bool flock_style = false)
	{
		auto o = std::make_unique<Owner>();
		o->p.p_pid = pid;
		list_init(&o->p.p_lwps);
		o->l.l_proc = &o->p;
		list_insert_head(&o->p.p_lwps, &o->l, &lwp::l_sibling);
		o->flock_style = flock_style;
		owners.push_back(std::move(o));
		return owners.back().get();
	}

	int req(Owner *o, int op, int16_t type, off_t start, off_t len, int extra = 0,
	    int16_t whence = 0, struct flock *out = nullptr)
	{
		struct flock fl{};
		fl.l_start = start;
		fl.l_len = len;
		fl.l_type = type;
		fl.l_whence = whence;
		vop_advlock_args a{};
		a.a_id = o->id();
		a.a_op = op;
		a.a_fl = &fl;
		a.a_flags = o->style() | extra;
		curlwp = &o->l;
		int error = lf_advlock(&a, &head, size);
		if (out != nullptr)
			*out = fl;
		return error;
	}
	int set(Owner *o, int16_t type, off_t start, off_t len, int extra = 0)
	{
		return req(o, F_LOCKOP_SETLK, type, start, len, extra);
	}
	int unlock(Owner *o, off_t start, off_t len)
	{
		return req(o, F_LOCKOP_UNLCK, F_UNLCK, start, len);
	}
	struct flock get(Owner *o, int16_t type, off_t start, off_t len)
	{
		struct flock fl{};
		EXPECT_EQ(req(o, F_LOCKOP_GETLK, type, start, len, 0, 0, &fl), 0);
		return fl;
	}

	struct Rec { void *owner; int kind; off_t start, end; };
	std::vector<Rec> records() const
	{
		std::vector<Rec> v;
		for (auto *lf = static_cast<vx::lockf *>(head); lf != nullptr; lf = lf->lf_next)
			v.push_back({lf->lf_owner, lf->lf_kind, lf->lf_start, lf->lf_end});
		return v;
	}
	std::vector<Rec> records_of(Owner *o) const
	{
		std::vector<Rec> v;
		for (auto &r : records())
			if (r.owner == o->id())
				v.push_back(r);
		return v;
	}
	unsigned outstanding() const { return lockfpool.pr_nout - nout0; }
};

bool
operator==(const LockfTest::Rec &a, const LockfTest::Rec &b)
{
	return a.owner == b.owner && a.kind == b.kind && a.start == b.start && a.end == b.end;
}

// Cells 0..15 are bytes; cell 16 stands for every byte from 16 on.
constexpr int NCELL = 17;
using Model = std::vector<std::array<int, NCELL>>;	// per owner: kind per cell, 0 none

bool
covers(off_t start, off_t end, int cell)
{
	if (cell == 16)
		return end == -1;
	return start <= cell && (end == -1 || cell <= end);
}

TEST_F(LockfTest, RandomRequestsOfThreeOwnersMatchAPerByteModel)
{
	for (uint32_t seed : {1u, 7u, 42u, 2026u}) {
		head = nullptr;
		owners.clear();
		Owner *o[3] = {owner(10), owner(11), owner(12, true)};
		Model model(3);
		for (auto &m : model)
			m.fill(0);
		std::mt19937 rng(seed);
		for (int step = 0; step < 4000; step++) {
			int who = rng() % 3;
			int op = rng() % 3;
			off_t start = rng() % 16;
			off_t len = rng() % 4 == 0 ? 0 : 1 + rng() % (16 - start);
			off_t end = len == 0 ? -1 : start + len - 1;
			int16_t type = rng() % 2 ? F_WRLCK : F_RDLCK;
			SCOPED_TRACE(::testing::Message() << "seed " << seed << " step " << step
			    << " owner " << who << " op " << op << " [" << start << ", " << end
			    << "] type " << type);
			// Conflicts of the model: another owner's lock over the range where either
			// is a write lock.
			auto conflict = [&](int c) {
				for (int k = 0; k < 3; k++)
					if (k != who && model[k][c] != 0 &&
					    (type == F_WRLCK || model[k][c] == F_WRLCK))
						return true;
				return false;
			};
			bool blocked = false;
			for (int c = 0; c < NCELL; c++)
				if (covers(start, end, c) && conflict(c))
					blocked = true;
			if (op == 0) {
				int error = set(o[who], type, start, len);
				ASSERT_EQ(error, blocked ? EWOULDBLOCK : 0);
				if (!blocked)
					for (int c = 0; c < NCELL; c++)
						if (covers(start, end, c))
							model[who][c] = type;
			} else if (op == 1) {
				ASSERT_EQ(unlock(o[who], start, len), 0);
				for (int c = 0; c < NCELL; c++)
					if (covers(start, end, c))
						model[who][c] = 0;
			} else {
				struct flock fl = get(o[who], type, start, len);
				if (!blocked) {
					ASSERT_EQ(fl.l_type, F_UNLCK);
				} else {
					// The answer is a lock of another owner that overlaps and conflicts,
					// wholly held by that owner with that type.
					ASSERT_NE(fl.l_type, F_UNLCK);
					ASSERT_EQ(fl.l_whence, 0);
					int k = -1;
					for (int j = 0; j < 3; j++)
						if (j != who && (o[j]->flock_style ? fl.l_pid == -1
						    : fl.l_pid == o[j]->p.p_pid))
							k = j;
					ASSERT_GE(k, 0);
					off_t rend = fl.l_len == 0 ? -1 : fl.l_start + fl.l_len - 1;
					bool meets = false;
					for (int c = 0; c < NCELL; c++) {
						if (!covers(fl.l_start, rend, c))
							continue;
						ASSERT_EQ(model[k][c], fl.l_type) << "cell " << c;
						if (covers(start, end, c))
							meets = true;
					}
					ASSERT_TRUE(meets);
					ASSERT_TRUE(type == F_WRLCK || fl.l_type == F_WRLCK);
				}
			}
			// The list as the model has it; each owner's records ordered and disjoint.
			Model seen(3);
			for (auto &m : seen)
				m.fill(0);
			for (int k = 0; k < 3; k++) {
				off_t last_end = -2;
				for (auto &r : records_of(o[k])) {
					ASSERT_TRUE(r.kind == F_RDLCK || r.kind == F_WRLCK);
					ASSERT_TRUE(r.end == -1 || r.end >= r.start);
					ASSERT_LE(r.start, 16);
					ASSERT_NE(last_end, -1) << "a record after one to the end";
					ASSERT_GT(r.start, last_end);
					last_end = r.end;
					for (int c = 0; c < NCELL; c++)
						if (covers(r.start, r.end, c))
							seen[k][c] = r.kind;
				}
				ASSERT_EQ(seen[k], model[k]) << "owner " << k;
			}
			ASSERT_EQ(outstanding(), records().size());
		}
		for (auto *x : o)
			ASSERT_EQ(unlock(x, 0, 0), 0);
		EXPECT_TRUE(records().empty());
		EXPECT_EQ(outstanding(), 0u);
	}
}

TEST_F(LockfTest, NamedOverlapCases)
{
	Owner *a = owner(20), *b = owner(21);
	// Same owner, same type: the second lock cuts the first, no merge.
	ASSERT_EQ(set(a, F_WRLCK, 0, 100), 0);
	ASSERT_EQ(set(a, F_WRLCK, 50, 100), 0);
	EXPECT_EQ(records(), (std::vector<Rec>{{&a->p, F_WRLCK, 0, 49}, {&a->p, F_WRLCK, 50, 149}}));
	ASSERT_EQ(unlock(a, 0, 0), 0);
	EXPECT_TRUE(records().empty());

	// Unlocking the middle of a lock leaves both ends (the spare record is used).
	ASSERT_EQ(set(a, F_RDLCK, 0, 100), 0);
	ASSERT_EQ(unlock(a, 40, 20), 0);
	EXPECT_EQ(records(), (std::vector<Rec>{{&a->p, F_RDLCK, 0, 39}, {&a->p, F_RDLCK, 60, 99}}));
	ASSERT_EQ(unlock(a, 0, 0), 0);

	// Length 0 runs to the end of the file, also past its size.
	size = 10;
	ASSERT_EQ(set(a, F_WRLCK, 500, 0), 0);
	EXPECT_EQ(records(), (std::vector<Rec>{{&a->p, F_WRLCK, 500, -1}}));
	struct flock fl = get(b, F_RDLCK, 1000000, 1);
	EXPECT_EQ(fl.l_type, F_WRLCK);
	EXPECT_EQ(fl.l_start, 500);
	EXPECT_EQ(fl.l_len, 0);
	EXPECT_EQ(fl.l_pid, 20);
	// Whence 2 counts from the size.
	ASSERT_EQ(req(b, F_LOCKOP_GETLK, F_RDLCK, 495, 1, 0, 2, &fl), 0);
	EXPECT_EQ(fl.l_type, F_WRLCK);
	ASSERT_EQ(req(b, F_LOCKOP_GETLK, F_RDLCK, 480, 1, 0, 2, &fl), 0);
	EXPECT_EQ(fl.l_type, F_UNLCK);
	ASSERT_EQ(unlock(a, 0, 0), 0);

	// A get on an unlocked file answers unlock; a read over a read is granted, a write
	// over it refused without the wait flag.
	fl = get(b, F_WRLCK, 0, 0);
	EXPECT_EQ(fl.l_type, F_UNLCK);
	ASSERT_EQ(set(a, F_RDLCK, 0, 10), 0);
	EXPECT_EQ(set(b, F_RDLCK, 5, 10), 0);
	EXPECT_EQ(set(b, F_WRLCK, 0, 1), EWOULDBLOCK);
	// A whole-file lock is reported with process id -1.
	Owner *f = owner(30, true);
	ASSERT_EQ(unlock(a, 0, 0), 0);
	ASSERT_EQ(unlock(b, 0, 0), 0);
	ASSERT_EQ(set(f, F_WRLCK, 0, 0), 0);
	fl = get(a, F_RDLCK, 3, 1);
	EXPECT_EQ(fl.l_type, F_WRLCK);
	EXPECT_EQ(fl.l_pid, -1);
	EXPECT_EQ(fl.l_len, 0);
	ASSERT_EQ(unlock(f, 0, 0), 0);
	EXPECT_EQ(outstanding(), 0u);
}

TEST_F(LockfTest, BadRangesAndCommandsAre22)
{
	Owner *a = owner(40);
	size = 100;
	struct Case { off_t start, len; int16_t whence; int op; } cases[] = {
		{-1, 1, 0, F_LOCKOP_SETLK},			// negative start
		{0, -1, 0, F_LOCKOP_SETLK},			// negative length
		{5, -3, 0, F_LOCKOP_UNLCK},
		{INT64_MAX, 2, 0, F_LOCKOP_SETLK},		// start + length - 1 overflows
		{2, INT64_MAX, 0, F_LOCKOP_GETLK},
		{INT64_MAX, 1, 2, F_LOCKOP_SETLK},		// size + start overflows
		{-101, 1, 2, F_LOCKOP_SETLK},			// before the start of the file
		{0, 1, 3, F_LOCKOP_SETLK},			// whence
		{0, 1, 0, 9},					// command
	};
	for (auto &c : cases) {
		SCOPED_TRACE(::testing::Message() << c.start << " " << c.len << " " << c.whence);
		EXPECT_EQ(req(a, c.op, F_WRLCK, c.start, c.len, 0, c.whence), EINVAL);
		EXPECT_TRUE(records().empty());
		EXPECT_EQ(outstanding(), 0u);
	}
	// The largest range that fits is taken.
	EXPECT_EQ(set(a, F_WRLCK, INT64_MAX, 1), 0);
	EXPECT_EQ(records(), (std::vector<Rec>{{&a->p, F_WRLCK, INT64_MAX, INT64_MAX}}));
	EXPECT_EQ(unlock(a, 0, 0), 0);
}

TEST_F(LockfTest, WaitersAreWokenWhenAWriteLockShrinks)
{
	Owner *a = owner(50), *b = owner(51);
	ASSERT_EQ(set(a, F_WRLCK, 0, 100), 0);
	vxhost::wakeups().clear();
	vxhost::sleeps().clear();
	vx::lockf *waiting = nullptr;
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *wmesg, int) {
		waiting = static_cast<vx::lockf *>(const_cast<void *>(chan));
		EXPECT_STREQ(wmesg, "lockf");
		EXPECT_EQ(pri, PLOCK | PCATCH);		// a read request: 292
		EXPECT_EQ(waiting->lf_next, static_cast<vx::lockf *>(head));
		lwp *self = curlwp;
		// Write then read by the owner: [0, 49] stays write, its waiters are woken.
		EXPECT_EQ(set(a, F_RDLCK, 50, 100), 0);
		curlwp = self;
		EXPECT_EQ(records(), (std::vector<Rec>{{&a->p, F_WRLCK, 0, 49}, {&a->p, F_RDLCK, 50, 149}}));
		EXPECT_EQ(vxhost::wakeups(), (std::vector<const volatile void *>{chan}));
		EXPECT_EQ(waiting->lf_next, nullptr);
		return 0;
	});
	// The woken request searches again and is granted over the read lock.
	ASSERT_EQ(set(b, F_RDLCK, 60, 1, ADV_WAIT), 0);
	EXPECT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(records_of(b), (std::vector<Rec>{{&b->p, F_RDLCK, 60, 60}}));
	vxhost::set_sleep_script(nullptr);
	ASSERT_EQ(unlock(a, 0, 0), 0);
	ASSERT_EQ(unlock(b, 0, 0), 0);
	EXPECT_EQ(outstanding(), 0u);
}

TEST_F(LockfTest, InterruptedWaitLeavesNoQueueAndWholeFileUpgradeReleasesFirst)
{
	Owner *f1 = owner(60, true), *f2 = owner(61, true);
	ASSERT_EQ(set(f1, F_RDLCK, 0, 0), 0);
	ASSERT_EQ(set(f2, F_RDLCK, 0, 0), 0);
	vxhost::sleeps().clear();
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *, int) {
		EXPECT_EQ(pri, (PLOCK + 4) | PCATCH);	// a write request: 296
		// The upgrading owner has given up its shared lock before sleeping.
		EXPECT_EQ(records(), (std::vector<Rec>{{&f2->f, F_RDLCK, 0, -1}}));
		auto *blk = static_cast<vx::lockf *>(head);
		EXPECT_FALSE(tailq_empty(&blk->lf_waiters));
		return EINTR;
	});
	EXPECT_EQ(set(f1, F_WRLCK, 0, 0, ADV_WAIT), EINTR);
	EXPECT_EQ(vxhost::sleeps().size(), 1u);
	auto *blk = static_cast<vx::lockf *>(head);
	EXPECT_TRUE(tailq_empty(&blk->lf_waiters));
	EXPECT_EQ(records(), (std::vector<Rec>{{&f2->f, F_RDLCK, 0, -1}}));
	vxhost::set_sleep_script(nullptr);
	ASSERT_EQ(unlock(f2, 0, 0), 0);
	EXPECT_EQ(outstanding(), 0u);
}

// Process k holds byte k. The asks run nested: each runs inside the sleep of the one
// before, so every earlier asker is asleep in "lockf" when the next one asks; the result
// of the last ask is what the search decided.
int
run_asks(LockfTest *t, size_t holders, const std::vector<std::pair<size_t, off_t>> &asks,
    std::vector<int> *results)
{
	std::vector<Owner *> p;
	for (size_t i = 0; i < holders; i++) {
		p.push_back(t->owner(pid_t(100 + i)));
		EXPECT_EQ(t->set(p[i], F_WRLCK, off_t(i), 1), 0);
	}
	size_t next = 0;
	std::function<int()> ask = [&]() {
		auto [who, byte] = asks[next++];
		lwp *self = curlwp;
		int error = t->set(p[who], F_WRLCK, byte, 1, ADV_WAIT);
		curlwp = self;
		results->push_back(error);
		return error;
	};
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int) {
		// The sleeping LWP is the current one: it is asleep on its request meanwhile.
		lwp *l = curlwp;
		l->l_wchan = chan;
		l->l_wmesg = wmesg;
		if (next < asks.size())
			(void)ask();
		l->l_wchan = nullptr;
		l->l_wmesg = nullptr;
		return EINTR;
	});
	(void)ask();
	vxhost::set_sleep_script(nullptr);
	for (auto *o : p)
		EXPECT_EQ(t->unlock(o, 0, 0), 0);
	return results->back();
}

std::vector<std::pair<size_t, off_t>>
chain_of(size_t k)
{
	// Process k - 1 waits for k first, then k - 2 for k - 1, ..., process 0 for 1 last.
	std::vector<std::pair<size_t, off_t>> v;
	for (size_t i = k; i-- > 0;)
		v.push_back({i, off_t(i + 1)});
	return v;
}

TEST_F(LockfTest, DeadlockSearch)
{
	struct Case {
		size_t holders;
		std::vector<std::pair<size_t, off_t>> asks;
		int last;
		const char *what;
	} cases[] = {
		{2, {{1, 0}, {0, 1}}, EDEADLK, "two processes wait for each other"},
		{3, {{2, 0}, {1, 2}, {0, 1}}, EDEADLK, "a cycle of three"},
		{3, {{1, 2}, {0, 1}}, EINTR, "a chain of two without a cycle waits"},
		{50, chain_of(49), EINTR, "a chain of 49 waits waits normally"},
		{52, chain_of(51), EDEADLK, "a chain of 51 waits counts as a cycle"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<int> results;
		int last = run_asks(this, c.holders, c.asks, &results);
		// Results come innermost first: the last ask's, then every earlier one's sleep,
		// which the script interrupted.
		ASSERT_EQ(results.size(), c.asks.size());
		EXPECT_EQ(last, EINTR);
		EXPECT_EQ(results.front(), c.last);
		for (size_t i = 1; i < results.size(); i++)
			EXPECT_EQ(results[i], EINTR) << i;
		EXPECT_TRUE(records().empty());
		EXPECT_EQ(outstanding(), 0u);
		owners.clear();
	}
}

TEST_F(LockfTest, FlockBlockersAreNotFollowed)
{
	// A process waiting on a whole-file lock is no link of a chain of process locks.
	Owner *a = owner(70), *f = owner(71, true);
	ASSERT_EQ(set(f, F_WRLCK, 0, 0), 0);
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) { return EINTR; });
	EXPECT_EQ(set(a, F_WRLCK, 0, 1, ADV_WAIT), EINTR);
	vxhost::set_sleep_script(nullptr);
	ASSERT_EQ(unlock(f, 0, 0), 0);
	EXPECT_EQ(outstanding(), 0u);
}

} // namespace
