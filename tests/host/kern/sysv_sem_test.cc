// System V semaphores through their rows on the scheduler's host world: blocking with
// take-back, the operation-count limits, packing on removal, undo records and exit,
// and the value and adjustment bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "descrip_world.h"

#include "kern/ipc.h"
#include "kern/sem.h"

namespace vxhost {
// Marks the user bytes from b up to, but not including, e as unreadable, so that a system call
// copying them fails with EFAULT.
void set_user_fault(const void *b, const void *e);
void clear_user_fault();
}

namespace {

using namespace vx;
using descripworld::World;

// The semaphore tables are globals that seminit() rebuilds before each test, which lets tests
// count on slot 0, sem[0] and an empty undo list at the start.
class SemTest : public ::testing::Test {
protected:
	World w;

	void SetUp() override
	{
		// The tests rely on 60 semaphores in all, 60 per set, 100 operations per call, 10 undo
		// entries per process, a highest value of 32767 and a largest adjustment of 16384.
		seminfo = {30, 10, 60, 30, 60, 100, 10, 100, 32767, 16384};
		seminit();
	}
	// Clearing here covers a test that an ASSERT ends early with a fault still set.
	void TearDown() override { vxhost::clear_user_fault(); }

	int get(proc *p, int key, int n, int flg, register_t *id)
	{
		struct sys_semget_args a = {key, n, flg};
		return w.pw.call(p, sys_semget, &a, id);
	}
	int set(int n, int key = 0)
	{
		register_t id = -1;
		EXPECT_EQ(get(w.p, key, n, IPC_CREAT | 0600, &id), 0);
		return (int)id;
	}
	static struct sembuf *ops(std::vector<struct sembuf> v)
	{
		// A user record is 6 bytes: semaphore number, operation and flags, 16 bits each.
		auto *u = static_cast<struct sembuf *>(vxhost::user_low(v.size() * 6 + 6));
		std::memcpy(u, v.data(), v.size() * 6);
		return u;
	}
	// Acts as the running lwp and may sleep, so tests that expect to block start it through w.run
	// instead of using op().
	static int op_here(int id, const struct sembuf *u, size_t n)
	{
		struct sys_semop_args a = {id, vxhost::uaddr(u), (uint32_t)n};
		register_t rv;
		return sys_semop(curlwp, &a, &rv);
	}
	int op(proc *p, int id, std::vector<struct sembuf> v)
	{
		struct sembuf *u = ops(v);
		return w.pw.as(p, [&](lwp *) { return op_here(id, u, v.size()); });
	}
	// The last argument of semctl is passed by address, so argword is first stored in user memory.
	// It is the value itself for SETVAL, but the user address of an array or record for SETALL,
	// GETALL and IPC_STAT.
	int ctl(int id, int num, int cmd, uint32_t argword, register_t *rv = nullptr)
	{
		auto *u = static_cast<uint32_t *>(vxhost::user_low(4));
		*u = argword;
		struct sys_____semctl13_args a = {id, num, cmd, vxhost::uaddr(u)};
		register_t scratch;
		return w.call(sys_____semctl13, &a, rv != nullptr ? rv : &scratch);
	}
	int val(int id, int num)
	{
		register_t rv = -1;
		EXPECT_EQ(ctl(id, num, GETVAL, 0, &rv), 0);
		return (int)rv;
	}
	// A failed ASSERT here leaves only this helper; the calling test goes on.
	void setval(int id, int num, int v) { ASSERT_EQ(ctl(id, num, SETVAL, (uint32_t)v), 0); }
};

TEST_F(SemTest, BlockedCallIsTakenBack)
{
	int id = set(2);
	setval(id, 0, 1);
	int error = -1;
	// Semaphore 0 is 1, so the first operation could go through; semaphore 1 is 0, so the second
	// must wait, and the call takes effect as a whole or not at all.
	struct sembuf *u = ops({{0, -1, 0}, {1, -1, 0}});
	lwp *l = w.run([&] { error = op_here(id, u, 2); });
	w.ticks(2);
	EXPECT_STREQ(l->l_wmesg, "semwait");
	EXPECT_EQ(l->l_priority, 18);
	EXPECT_EQ(val(id, 0), 1);	// the first operation was taken back
	register_t n = -1;
	// GETNCNT counts those waiting for the value to rise, here the one sleeper.
	ASSERT_EQ(ctl(id, 1, GETNCNT, 0, &n), 0);
	EXPECT_EQ(n, 1);
	// Raising semaphore 1 lets the whole call through.
	ASSERT_EQ(op(w.p, id, {{1, 1, 0}}), 0);
	w.ticks(2);
	EXPECT_EQ(error, 0);
	EXPECT_EQ(val(id, 0), 0);
	EXPECT_EQ(val(id, 1), 0);
	ASSERT_EQ(ctl(id, 1, GETNCNT, 0, &n), 0);
	EXPECT_EQ(n, 0);
	ASSERT_EQ(ctl(id, 0, GETPID, 0, &n), 0);
	EXPECT_EQ(n, w.p->p_pid);
	// With no-wait the same call answers EAGAIN and changes nothing.
	setval(id, 0, 1);
	// The no-wait flag is on the second operation, the one that would have to sleep.
	EXPECT_EQ(op(w.p, id, {{0, -1, 0}, {1, -1, IPC_NOWAIT}}), EAGAIN);
	EXPECT_EQ(val(id, 0), 1);
}

TEST_F(SemTest, ZeroOperationOnZeroSucceeds)
{
	int id = set(1);
	EXPECT_EQ(op(w.p, id, {{0, 0, 0}}), 0);
	setval(id, 0, 2);
	// An operation of 0 waits for the value to become zero, so at 2 it would sleep without
	// IPC_NOWAIT.
	EXPECT_EQ(op(w.p, id, {{0, 0, IPC_NOWAIT}}), EAGAIN);
}

TEST_F(SemTest, OperationCountsAndNumbers)
{
	int id = set(3);
	std::vector<struct sembuf> nine(9, {0, 1, 0});
	EXPECT_EQ(op(w.p, id, nine), 0);		// above 8: the allocated array
	EXPECT_EQ(val(id, 0), 9);
	std::vector<struct sembuf> many(101, {0, 1, 0});
	EXPECT_EQ(op(w.p, id, many), E2BIG);
	many.resize(100);
	EXPECT_EQ(op(w.p, id, many), 0);
	// 9 + 100: the refused call with 101 operations added nothing.
	EXPECT_EQ(val(id, 0), 109);
	// A set of 3 has numbers 0 to 2, so number 3 fails, and the valid operation before it must not
	// stick.
	EXPECT_EQ(op(w.p, id, {{0, 1, 0}, {3, 1, 0}}), EFBIG);
	EXPECT_EQ(val(id, 0), 109);
	EXPECT_EQ(op(w.p, 0x12340000, {{0, 1, 0}}), EINVAL);
}

TEST_F(SemTest, RemovalMovesLaterSetsDown)
{
	int a = set(3), b = set(2);
	setval(b, 0, 11);
	setval(b, 1, 22);
	// Sets lie back to back in sem: a has entries 0 to 2, so b starts at 3.
	EXPECT_EQ(sema[IPCID_TO_IX(b)]._sem_base, &sem[3]);
	EXPECT_EQ(sem_in_use_count, 5);
	ASSERT_EQ(ctl(a, 0, IPC_RMID, 0), 0);
	EXPECT_EQ(sem_in_use_count, 2);
	// b slides down by a's three entries and takes its values along, while its identifier stays
	// valid.
	EXPECT_EQ(sema[IPCID_TO_IX(b)]._sem_base, &sem[0]);
	EXPECT_EQ(val(b, 0), 11);
	EXPECT_EQ(val(b, 1), 22);
	int c = set(4);
	// The new set starts right after b's two entries.
	EXPECT_EQ(sema[IPCID_TO_IX(c)]._sem_base, &sem[2]);
	EXPECT_EQ(val(c, 3), 0);
	EXPECT_EQ(op(w.p, a, {{0, 1, 0}}), EINVAL);	// stale identifier
}

TEST_F(SemTest, RemovalWakesASleeperWithEidrm)
{
	int id = set(1);
	int error = -1;
	struct sembuf *u = ops({{0, -1, 0}});
	w.run([&] { error = op_here(id, u, 1); });
	// The tick lets the caller fall asleep before the set is removed.
	w.ticks(1);
	ASSERT_EQ(ctl(id, 0, IPC_RMID, 0), 0);
	w.ticks(1);
	EXPECT_EQ(error, EIDRM);
}

TEST_F(SemTest, UndoAtExitStopsAtZero)
{
	proc *first = w.pw.spawn(&proc0), *other = w.pw.spawn(&proc0);
	int id = set(1);
	// Undo keeps the negated sum of the operations, to be added back when the process exits.
	ASSERT_EQ(op(first, id, {{0, 3, SEM_UNDO}}), 0);	// adjustment -3
	ASSERT_EQ(op(other, id, {{0, -2, 0}}), 0);		// value 1
	semexit(other, nullptr);				// no record: nothing happens
	EXPECT_EQ(val(id, 0), 1);
	semexit(first, nullptr);
	// 1 - 3 would give -2, but a semaphore value cannot go below zero.
	EXPECT_EQ(val(id, 0), 0);				// not -2
	EXPECT_EQ(semu_list, nullptr);
}

TEST_F(SemTest, UndoAdjustmentsCancelAndAreCleared)
{
	proc *q = w.pw.spawn(&proc0);
	int id = set(2);
	ASSERT_EQ(op(q, id, {{0, 2, SEM_UNDO}}), 0);
	ASSERT_EQ(op(q, id, {{0, -2, SEM_UNDO}}), 0);	// back to no entry
	ASSERT_NE(semu_list, nullptr);
	// The entry goes once its adjustment returns to zero, but the process's record stays on the
	// list with a count of 0.
	EXPECT_EQ(semu_list->un_cnt, 0);
	ASSERT_EQ(op(q, id, {{0, 5, SEM_UNDO}, {1, 4, SEM_UNDO}}), 0);
	EXPECT_EQ(semu_list->un_cnt, 2);
	setval(id, 1, 9);				// clears semaphore 1's entry only
	EXPECT_EQ(semu_list->un_cnt, 1);
	EXPECT_EQ(semu_list->un_ent[0].un_num, 0);
	// Semaphore 0 is at 5 with an adjustment of -5 and returns to 0; semaphore 1 keeps 9 because
	// SETVAL dropped its entry.
	semexit(q, nullptr);
	EXPECT_EQ(val(id, 0), 0);
	EXPECT_EQ(val(id, 1), 9);
}

TEST_F(SemTest, EleventhUndoEntryIsRefused)
{
	int id = set(11);
	// One entry per semaphore uses up all 10 that a process may have.
	for (int i = 0; i < 10; i++)
		ASSERT_EQ(op(w.p, id, {{(uint16_t)i, 1, SEM_UNDO}}), 0) << i;
	EXPECT_EQ(op(w.p, id, {{10, 1, SEM_UNDO}}), EINVAL);
	EXPECT_EQ(val(id, 10), 0);
	// In one call with an entry that could be made: both are taken back.
	EXPECT_EQ(op(w.p, id, {{0, 1, SEM_UNDO}, {10, 1, SEM_UNDO}}), EINVAL);
	EXPECT_EQ(val(id, 0), 1);
	// Still -1 from the loop: the refused call must restore the adjustment as well as the value.
	EXPECT_EQ(semu_list->un_ent[0].un_adjval, -1);
	EXPECT_EQ(val(id, 10), 0);
}

TEST_F(SemTest, ValuesAndAdjustmentsStayInRange)
{
	int id = set(2);
	struct Row { int v; int error; };
	const Row rows[] = {{32767, 0}, {0, 0}, {32768, ERANGE}, {-1, ERANGE}, {65535, ERANGE}};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.v);
		// The known value 7 shows whether a refused SETVAL changed anything.
		setval(id, 1, 7);
		EXPECT_EQ(ctl(id, 1, SETVAL, (uint32_t)r.v), r.error);
		EXPECT_EQ(val(id, 1), r.error == 0 ? r.v : 7);
	}
	// A raise past 32767 fails and takes back what came before it in the call.
	setval(id, 0, 32000);
	setval(id, 1, 5);
	// 32000 + 767 lands exactly on 32767, so the next raise by 1 is the first to fail.
	EXPECT_EQ(op(w.p, id, {{1, 1, 0}, {0, 767, 0}}), 0);
	EXPECT_EQ(op(w.p, id, {{1, 1, 0}, {0, 1, 0}}), ERANGE);
	EXPECT_EQ(val(id, 0), 32767);
	EXPECT_EQ(val(id, 1), 6);
	// Undo adjustments beyond 16384 either way: ERANGE, values as they were.
	setval(id, 0, 0);
	EXPECT_EQ(op(w.p, id, {{0, 16385, SEM_UNDO}}), ERANGE);
	EXPECT_EQ(val(id, 0), 0);
	EXPECT_EQ(op(w.p, id, {{0, 10000, SEM_UNDO}}), 0);
	// A second 10000 would take the adjustment to -20000, past the 16384 bound, although the value
	// 20000 itself would be allowed.
	EXPECT_EQ(op(w.p, id, {{1, 1, SEM_UNDO}, {0, 10000, SEM_UNDO}}), ERANGE);
	EXPECT_EQ(val(id, 0), 10000);
	EXPECT_EQ(val(id, 1), 6);
	ASSERT_NE(semu_list, nullptr);
	EXPECT_EQ(semu_list->un_cnt, 1);	// the entry for semaphore 1 was undone
	EXPECT_EQ(semu_list->un_ent[0].un_adjval, -10000);
}

TEST_F(SemTest, SetAllChangesNothingOnAnError)
{
	int id = set(3);
	auto *vals = static_cast<uint16_t *>(vxhost::user_low(8));
	struct Row { std::vector<uint16_t> v; bool fault_last; int error; };
	const Row rows[] = {
		{{1, 2, 40000}, false, ERANGE},
		{{1, 2, 3}, true, EFAULT},		// the third value is unreadable
		{{4, 5, 6}, false, 0},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.error);
		// Read again for each row, since a failed SETALL must leave exactly these values.
		int before[3] = {val(id, 0), val(id, 1), val(id, 2)};
		std::memcpy(vals, r.v.data(), 6);
		// Only the third value faults, so the first two can be read; they still must not be
		// stored.
		if (r.fault_last)
			vxhost::set_user_fault(vals + 2, vals + 3);
		EXPECT_EQ(ctl(id, 0, SETALL, vxhost::uaddr(vals)), r.error);
		vxhost::clear_user_fault();
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(val(id, i), r.error == 0 ? r.v[i] : before[i]) << i;
	}
	auto *out = static_cast<uint16_t *>(vxhost::user_low(8));
	ASSERT_EQ(ctl(id, 0, GETALL, vxhost::uaddr(out)), 0);
	EXPECT_EQ(out[0], 4);
	EXPECT_EQ(out[2], 6);
}

TEST_F(SemTest, GetAndStatus)
{
	register_t id = -1;
	ASSERT_EQ(get(w.p, 99, 4, IPC_CREAT | 0640, &id), 0);
	EXPECT_EQ(id, (register_t)(1 << 16));
	register_t again = -1;
	EXPECT_EQ(get(w.p, 99, 5, 0600, &again), EINVAL);	// fewer than asked
	EXPECT_EQ(get(w.p, 99, 2, IPC_CREAT | IPC_EXCL, &again), EEXIST);
	// Asking for 0 semaphores sets no minimum, so an existing set of any size matches.
	EXPECT_EQ(get(w.p, 99, 0, 0, &again), 0);
	EXPECT_EQ(again, id);
	EXPECT_EQ(get(w.p, 98, 1, 0, &again), ENOENT);
	// 61 is over the limit for one set, hence EINVAL; 57 is within it but more than the 60 - 4
	// still free, hence ENOSPC.
	EXPECT_EQ(get(w.p, 0, 61, IPC_CREAT, &again), EINVAL);
	EXPECT_EQ(get(w.p, 0, 57, IPC_CREAT, &again), ENOSPC);	// 56 left
	auto *raw = static_cast<uint8_t *>(vxhost::user_low(SEMID_DS_SIZE));
	ASSERT_EQ(ctl((int)id, 0, IPC_STAT, vxhost::uaddr(raw)), 0);
	auto at = [&](int off) { uint32_t x; std::memcpy(&x, raw + off, 4); return x; };
	// The mode word returned to the user carries the in-use flag besides the permission bits.
	EXPECT_EQ(at(16), 0640u | SEM_ALLOC);
	EXPECT_EQ(at(24), 99u);
	EXPECT_EQ(at(28) & 0xffff, 4u);
	EXPECT_EQ(at(32), 0u);			// no semop yet
	struct sys_semconfig_args sc = {0};
	EXPECT_EQ(w.call(sys_semconfig, &sc), 0);
}

} // namespace
