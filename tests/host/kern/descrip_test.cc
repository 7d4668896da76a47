// Descriptor tables and open files: allocation and growth against a model, closing and
// its wait, the descriptor calls, read/write/ioctl, the exec and open hooks, and the
// open-file sysctl nodes.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "alloc_sleep.h"
#include "descrip_world.h"

#include "kern/descrip_export.h"
#include "kern/fcntl.h"
#include "kern/generic_io.h"
#include "kern/ttycom.h"
#include "kern/log.h"
#include "kern/resource.h"
#include "kern/sigio.h"
#include "kern/sysctl.h"
#include "machine/standin_proc.h"

using namespace vx;
using descripworld::TObj;

namespace {
// Exercises descriptor tables and open files through the real system calls, using test objects
// (TObj) that record what reaches them. The World supplies a process p with its own table; tests
// open objects in it, issue calls through w.call, and compare slots, reference counts, use counts
// and the global nfiles with what they expect. Calls that sleep run in LWPs of their own, which
// w.ticks and w.settle move forward. Lock requests for vnode files end in the recorder below, one
// LockCall per request.
struct LockCall { void *id; int op; struct flock fl; int flags; };
std::vector<LockCall> g_locks;
}

/* The vnode layer's lock operation, recorded. */
int
vx::vn_file_advlock(struct file *, void *id, int op, struct flock *fl, int flags)
{
	// The flock is stored by value, so the record stays readable after the caller's structure is
	// gone.
	g_locks.push_back({id, op, *fl, flags});
	return 0;
}

namespace {

// Wraps the common calls so that a test reads like user code. Each helper builds the argument
// block, runs the call as the World's process and returns the error; the descriptor or value comes
// back through rv when the caller passes one.
class DescripTest : public ::testing::Test {
protected:
	// Built anew with every test, so descriptors start at 0 and the table at its initial size.
	descripworld::World w;

	// Drops an allocation hook that a failed test left armed, which would otherwise fire in a
	// later test.
	void TearDown() override { vxhost::alloc_sleep_reset(); }

	void raise_limit(int n)
	{
		// Changes the soft limit only, the one the descriptor calls are tested against here.
		w.p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur = n;
	}
	int fcntl(int fd, int cmd, uint32_t arg, register_t *rv = nullptr)
	{
		struct sys_fcntl_args a = {fd, cmd, arg};
		return w.call(sys_fcntl, &a, rv);
	}
	int dup2(int from, int to, register_t *rv = nullptr)
	{
		struct sys_dup2_args a = {from, to};
		return w.call(sys_dup2, &a, rv);
	}
	int dup(int fd, register_t *rv = nullptr)
	{
		struct sys_dup_args a = {fd};
		return w.call(sys_dup, &a, rv);
	}
	int close(int fd)
	{
		struct sys_close_args a = {fd};
		return w.call(sys_close, &a);
	}
};

/* Every invariant of the table, recomputed from the slots. */
void
check_table(struct filedesc *fdp)
{
	// Stays -1 for an empty table, the value fd_lastfile must have then.
	int last = -1;
	for (int i = 0; i < fdp->fd_nslots; i++) {
		// One bit per slot in 32-bit words: slot 33 is bit 1 of word 1. A slot that is reserved
		// but has no file yet fails the comparison below, so this check belongs where no open is
		// in progress.
		bool used = (fdp->fd_usedmap[i >> 5] >> (i & 31)) & 1;
		EXPECT_EQ(used, fdp->fd_ofiles[i] != nullptr) << "slot " << i;
		if (used)
			last = i;
		// The hint may lag behind but never point past a free slot, or that slot would not be
		// handed out as the lowest one.
		if (i < fdp->fd_freehint) {
			EXPECT_TRUE(used) << "free slot " << i << " below the hint";
		}
	}
	EXPECT_EQ(fdp->fd_lastfile, last);
	for (int wd = 0; wd < (fdp->fd_nslots + 31) / 32; wd++) {
		// The second-level map has one bit per word of the first, set when its 32 slots are in
		// use. A stale bit would hide free slots or send the search into a full word.
		bool full = (fdp->fd_fullmap[wd >> 5] >> (wd & 31)) & 1;
		EXPECT_EQ(full, fdp->fd_usedmap[wd] == 0xffffffffu) << "word " << wd;
	}
}

TEST_F(DescripTest, SeededSequenceAgainstAModel)
{
	// Higher than the random descriptors 0 to 259, so duplicates that land above the requested
	// number still have room.
	raise_limit(300);
	// A fixed seed, so a failing step can be repeated.
	std::mt19937 rng(39);
	// The model: descriptor -> object, and the references each object should have.
	std::map<int, TObj *> model;
	std::vector<TObj *> live;
	proc *child = nullptr;
	for (int step = 0; step < 1500; step++) {
		SCOPED_TRACE(step);
		// Two of the eight values open a file, which keeps the table filling while other steps
		// close descriptors.
		int op = rng() % 8;
		// Often names a closed descriptor, which brings in the EBADF paths as well.
		int a = (int)(rng() % 260), b = (int)(rng() % 260);
		register_t rv = -1;
		switch (op) {
		case 0:
		case 1: {
			TObj *o;
			int fd = w.open_obj(w.p, FF_READ | FF_WRITE, &o);
			ASSERT_GE(fd, 0);
			// The lowest free descriptor.
			int want = 0;
			while (model.count(want))
				want++;
			EXPECT_EQ(fd, want);
			model[fd] = o;
			break;
		}
		case 2:
			// count() is evaluated before the erase below, so it still tells whether a was open.
			EXPECT_EQ(close(a), model.count(a) ? 0 : EBADF);
			model.erase(a);
			break;
		case 3:
			if (model.count(a)) {
				ASSERT_EQ(dup(a, &rv), 0);
				int want = 0;
				while (model.count(want))
					want++;
				EXPECT_EQ(rv, want);
				model[(int)rv] = model[a];
			} else {
				EXPECT_EQ(dup(a), EBADF);
			}
			break;
		case 4:
			if (model.count(a)) {
				// b may be free, open or equal to a. One assignment in the model covers the three
				// cases, since the old file on b is simply replaced.
				ASSERT_EQ(dup2(a, b, &rv), 0);
				EXPECT_EQ(rv, b);
				model[b] = model[a];
			} else {
				EXPECT_EQ(dup2(a, b), EBADF);
			}
			break;
		case 5:
			if (model.count(a)) {
				ASSERT_EQ(fcntl(a, F_DUPFD, (uint32_t)b, &rv), 0);
				// F_DUPFD takes the lowest free descriptor that is not below b, so the search
				// starts there instead of at 0.
				int want = b;
				while (model.count(want))
					want++;
				EXPECT_EQ(rv, want);
				model[(int)rv] = model[a];
			}
			break;
		case 6:
			if (rng() % 8 == 0) {
				// Starts at 100 or above, so a close-from does not empty the lower part of the
				// table. Being drawn once in 64 steps, it leaves time for the table to fill up.
				int from = 100 + (int)(rng() % 160);
				EXPECT_EQ(fcntl(from, F_CLOSEM, 0), 0);
				model.erase(model.lower_bound(from), model.end());
			}
			break;
		case 7:
			if (rng() % 16 == 0) {
				// A fork copy shares every file; freeing it gives them back.
				child = w.pw.spawn(w.p);
				child->p_fd = fdcopy(w.p);
				check_table(child->p_fd);
				// No kqueue is open here, so every file in the parent must be shared by the copy.
				for (auto &[fd, o] : model)
					EXPECT_EQ(child->p_fd->fd_ofiles[fd], w.fdp()->fd_ofiles[fd]);
				// fdfree runs as the child, whose table it releases. The reference check after the
				// switch then shows that the parent's counts are back where they were.
				w.pw.as(child, [&](lwp *) { fdfree(child); return 0; });
				w.pw.leave(child);
			}
			break;
		}
		check_table(w.fdp());
		// References: one per slot that holds the file.
		std::map<struct file *, uint32_t> refs;
		for (int i = 0; i <= w.fdp()->fd_lastfile; i++)
			if (w.fdp()->fd_ofiles[i] != nullptr)
				refs[w.fdp()->fd_ofiles[i]]++;
		for (auto &[fp, n] : refs) {
			EXPECT_EQ(fp->f_refcount, n);
			// No call is in progress between steps, so a use count other than zero is a hold that
			// was not given back.
			EXPECT_EQ(fp->f_usecount, 0);
		}
		// Distinct files and not slots: duplicates must not raise the system-wide count.
		EXPECT_EQ(nfiles, (int)refs.size());
		for (auto &[fd, o] : model)
			ASSERT_EQ(descripworld::obj(w.fdp()->fd_ofiles[fd]), o);
		// The loop above finds missing entries; comparing the number of filled slots finds extra
		// ones.
		ASSERT_EQ(model.size(), [&] {
			size_t n = 0;
			for (int i = 0; i <= w.fdp()->fd_lastfile; i++)
				n += w.fdp()->fd_ofiles[i] != nullptr;
			return n;
		}());
	}
}

TEST_F(DescripTest, AProcessKeepsItsFilesTogether)
{
	proc *q = w.pw.spawn(&proc0);
	// A table of its own, so q's first file cannot be placed next to one of p's.
	q->p_fd = fdinit(q);
	w.open_obj(w.p, FF_READ);	// p0: the head
	w.open_obj(q, FF_READ);		// q0: q has no slot 0 yet, the head
	w.open_obj(w.p, FF_READ);	// p1: after p's slot 0
	w.open_obj(w.p, FF_READ);	// p2: after p's slot 0 again
	struct file *p0 = w.fdp()->fd_ofiles[0], *p1 = w.fdp()->fd_ofiles[1];
	struct file *p2 = w.fdp()->fd_ofiles[2], *q0 = q->p_fd->fd_ofiles[0];
	std::vector<struct file *> order;
	for (struct file *fp = list_first(&filehead); fp != nullptr;
	    fp = list_next(fp, &file::f_link))
		order.push_back(fp);
	// Traced: p0, then q0 in front of it, then p1 directly after p0, then p2 again directly after
	// p0 and so ahead of p1.
	EXPECT_EQ(order, (std::vector<struct file *>{q0, p0, p2, p1}));
	w.pw.as(q, [&](lwp *) { fdfree(q); return 0; });
	EXPECT_EQ(nfiles, 3);
}

TEST_F(DescripTest, TablesGrowTo50ThenDouble)
{
	raise_limit(1000);
	// Pairs of open files and expected slots. The rows sit on both sides of each boundary, so
	// growing too early shows as well as growing too late.
	const int rows[][2] = {{20, 20}, {21, 50}, {50, 50}, {51, 100}, {100, 100}, {101, 200},
	    {200, 200}};
	int open = 0;
	for (auto &r : rows) {
		while (open < r[0])
			ASSERT_EQ(w.open_obj(w.p, FF_READ), open++);
		EXPECT_EQ(w.fdp()->fd_nslots, r[1]) << r[0] << " open";
	}
	// 20 to 50, 50 to 100 and 100 to 200 are three growths in this test alone.
	EXPECT_EQ(fdexpanded >= 3, true);
}

TEST_F(DescripTest, ForkCopiesShrink)
{
	raise_limit(1000);
	// Highest kept descriptor 50 needs 51 slots, so 400 halves to 100 and not to 50; 60 keeps 100
	// as it is. When the files fit in the initial 20 slots, or there are none (-1), the copy
	// starts at that size.
	struct Row { int nslots, keep_last; int want; } rows[] = {
		{200, 2, 20}, {200, 0, 20}, {200, -1, 20}, {400, 150, 200}, {400, 50, 100},
		{100, 20, 50}, {100, 60, 100},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.nslots);
		// A new World per row, because the table being copied has to grow from its initial size
		// again.
		descripworld::World w2;
		w2.p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur = 1000;
		for (int i = 0; i < r.nslots; i++)
			ASSERT_EQ(w2.open_obj(w2.p, FF_READ), i);
		ASSERT_EQ(w2.fdp()->fd_nslots, r.nslots);
		// Closes everything above keep_last without shrinking the source table; for -1 it starts
		// at 0 and closes all of it.
		struct sys_fcntl_args a = {r.keep_last + 1, F_CLOSEM, 0};
		ASSERT_EQ(w2.call(sys_fcntl, &a), 0);
		ASSERT_EQ(w2.fdp()->fd_lastfile, r.keep_last);
		struct filedesc *c = fdcopy(w2.p);
		EXPECT_EQ(c->fd_nslots, r.want);
		EXPECT_EQ(c->fd_lastfile, r.keep_last);
		// The copy starts without a knote table, because knotes belong to the parent's kqueues.
		EXPECT_EQ(c->fd_knsize, -1);
		check_table(c);
		// Two tables hold the file while the copy exists. After fdfree the count has to be 1
		// again, so nothing was leaked or released twice.
		for (int i = 0; i <= r.keep_last; i++)
			EXPECT_EQ(w2.fdp()->fd_ofiles[i]->f_refcount, 2u);
		proc *child = w2.pw.spawn(w2.p);
		child->p_fd = c;
		w2.pw.as(child, [&](lwp *) { fdfree(child); return 0; });
		for (int i = 0; i <= r.keep_last; i++)
			EXPECT_EQ(w2.fdp()->fd_ofiles[i]->f_refcount, 1u);
	}
}

TEST_F(DescripTest, Dup2AndDuplicateLimits)
{
	raise_limit(300);
	int fd = w.open_obj(w.p, FF_READ);
	register_t rv = -1;
	// Beyond the table: grows and answers exactly that descriptor.
	ASSERT_EQ(dup2(fd, 137, &rv), 0);
	EXPECT_EQ(rv, 137);
	EXPECT_EQ(w.fdp()->fd_nslots, 200);
	EXPECT_EQ(w.fdp()->fd_lastfile, 137);
	// Equal descriptors: nothing happens to the file.
	uint32_t refs = w.fdp()->fd_ofiles[fd]->f_refcount;
	ASSERT_EQ(dup2(fd, fd, &rv), 0);
	EXPECT_EQ(rv, fd);
	EXPECT_EQ(w.fdp()->fd_ofiles[fd]->f_refcount, refs);
	// At the limit: duplicate is EINVAL, dup2 EBADF.
	EXPECT_EQ(fcntl(fd, F_DUPFD, 300), EINVAL);
	EXPECT_EQ(dup2(fd, 300), EBADF);
	EXPECT_EQ(fcntl(fd, F_DUPFD, 299, &rv), 0);
	EXPECT_EQ(rv, 299);
	EXPECT_EQ(dup2(fd, -1), EBADF);
}

TEST_F(DescripTest, Dup2OntoAnOpenDescriptorClosesItAndItsKnotes)
{
	TObj *victim;
	int a = w.open_obj(w.p, FF_READ);
	int b = w.open_obj(w.p, FF_READ, &victim);
	register_t kq;
	ASSERT_EQ(w.call(sys_kqueue, nullptr, &kq), 0);
	// The change record must lie in user memory, since sys_kevent gets its address as a 32-bit
	// user pointer.
	struct kevent *ch = vxhost::user_new<struct kevent>();
	*ch = {(uint32_t)b, EVFILT_READ, KEV_ADD, 0, 0, 0, 0};
	struct sys_kevent_args ka = {(int)kq, vxhost::uaddr(ch), 1, 0, 0, 0};
	register_t rv;
	ASSERT_EQ(w.call(sys_kevent, &ka, &rv), 0);
	// Makes sure the knote was attached; without it the null check after dup2 would prove nothing.
	ASSERT_NE(victim->sel.sel_klist, nullptr);
	ASSERT_EQ(dup2(a, b, &rv), 0);
	// b held the last reference, so replacing it closes the object, exactly once.
	EXPECT_EQ(victim->closes, 1);
	EXPECT_EQ(victim->sel.sel_klist, nullptr);
	EXPECT_EQ(w.fdp()->fd_knlists[b], nullptr);
	EXPECT_EQ(w.fdp()->fd_ofiles[a], w.fdp()->fd_ofiles[b]);
}

TEST_F(DescripTest, Dup2DuringANewFilesSleepKeepsBothFiles)
{
	int a = w.open_obj(w.p, FF_READ);
	ASSERT_EQ(a, 0);
	// kqueue's falloc sleeps for its record; meanwhile another LWP duplicates onto 1,
	// the lowest free slot.
	bool dup_done = false, kq_done = false;
	int dup_error = -1, kq_error = -1;
	register_t dup_fd = -1, kq_fd = -1;
	// Arms a hook for the next sleep on the file pool. It starts the second LWP and keeps the
	// kqueue call asleep until the duplicate is in place, so the lowest free slot changes in the
	// middle of the allocation.
	vxhost::at_pool_sleep(&file_pool, [&] {
		w.run([&] {
			struct sys_dup2_args d = {a, 1};
			dup_error = sys_dup2(curlwp, &d, &dup_fd);
			dup_done = true;
		});
		// Wakes every tick to look at the flag, so the loop does not depend on a wakeup from the
		// other LWP.
		while (!dup_done)
			(void)tsleep(&dup_done, PUSER, "inpool", 1);
	});
	w.run([&] {
		kq_error = sys_kqueue(curlwp, nullptr, &kq_fd);
		kq_done = true;
	});
	// Bounded, so a lost wakeup ends as a failed assertion and not as a test that hangs.
	for (int i = 0; i < 20 && !kq_done; i++)
		w.ticks(1);
	ASSERT_TRUE(kq_done);
	// The hook has been used, which proves that the sleep, and with it the race, took place.
	EXPECT_FALSE(vxhost::alloc_sleep_pending());
	EXPECT_EQ(dup_error, 0);
	EXPECT_EQ(dup_fd, 1);
	EXPECT_EQ(kq_error, 0);
	// Slot 1 was free before the sleep and taken after it. Had the call kept its first choice, it
	// would have overwritten the duplicated file.
	EXPECT_EQ(kq_fd, 2);
	EXPECT_EQ(w.fdp()->fd_ofiles[1], w.fdp()->fd_ofiles[a]);
	check_table(w.fdp());
	// The object on 0 and 1 counts once, the kqueue is the second file.
	EXPECT_EQ(nfiles, 2);
	for (int fd : {0, 1, 2})
		EXPECT_EQ(close(fd), 0) << fd;
	EXPECT_EQ(nfiles, 0);
}

TEST_F(DescripTest, FcntlFlagsAndStatus)
{
	register_t rv;
	// The file's read and write bits are one more than the access mode F_GETFL returns: 1, 2 and 3
	// become 0, 1 and 2.
	const struct { uint32_t ff; register_t mode; } modes[] = {
		{FF_READ, 0}, {FF_WRITE, 1}, {FF_READ | FF_WRITE, 2},
	};
	for (auto &m : modes) {
		int fd = w.open_obj(w.p, m.ff);
		ASSERT_EQ(fcntl(fd, F_GETFL, 0, &rv), 0);
		EXPECT_EQ(rv, m.mode);
		// Status bits: non-blocking and append; access bits cannot be changed.
		ASSERT_EQ(fcntl(fd, F_SETFL, (uint32_t)m.mode | 0x4 | 0x8), 0);
		ASSERT_EQ(fcntl(fd, F_GETFL, 0, &rv), 0);
		EXPECT_EQ(rv, m.mode | 0x4 | 0x8);
		ASSERT_EQ(fcntl(fd, F_SETFD, 1), 0);
		ASSERT_EQ(fcntl(fd, F_GETFD, 0, &rv), 0);
		EXPECT_EQ(rv, 1);
		ASSERT_EQ(fcntl(fd, F_SETFD, 0), 0);
		ASSERT_EQ(fcntl(fd, F_GETFD, 0, &rv), 0);
		EXPECT_EQ(rv, 0);
	}
	// Three files were opened and none closed, so the highest descriptor is 2.
	ASSERT_EQ(fcntl(0, F_MAXFD, 0, &rv), 0);
	EXPECT_EQ(rv, 2);
	EXPECT_EQ(fcntl(0, 12, 0), EINVAL);
	EXPECT_EQ(fcntl(7, F_GETFL, 0), EBADF);
}

TEST_F(DescripTest, SetflFailingIoctlsAreUndone)
{
	// Each row names the request that the object refuses, the ioctls it should then see and the
	// flags handed to its fcntl: first the wanted ones, then the old ones once the change has
	// failed.
	struct Row {
		u_long failing;
		std::vector<u_long> ioctls;	/* in order */
		std::vector<int> fcntls;	/* the flags the object's fcntl was given */
	} rows[] = {
		// Non-blocking refused: the old flags go back to the object.
		{FIONBIO, {FIONBIO}, {FF_NONBLOCK | FF_ASYNC, FF_READ}},
		// Asynchronous refused: non-blocking switched back off first.
		{FIOASYNC, {FIONBIO, FIOASYNC, FIONBIO}, {FF_NONBLOCK | FF_ASYNC, FF_READ}},
	};
	for (auto &r : rows) {
		TObj *o;
		int fd = w.open_obj(w.p, FF_READ, &o);
		o->fail_ioctl = r.failing;
		o->ioctl_error = EIO;
		EXPECT_EQ(fcntl(fd, F_SETFL, FF_NONBLOCK | FF_ASYNC), EIO);
		EXPECT_EQ(o->ioctls, r.ioctls);
		EXPECT_EQ(o->fcntl_flags, r.fcntls);
		// After the failure both the file's flags and the object's own state must be as before, so
		// the caller sees no half-made change.
		EXPECT_EQ(w.fdp()->fd_ofiles[fd]->f_flags, FF_READ);
		EXPECT_FALSE(o->nonblock);
	}
}

TEST_F(DescripTest, CloseWaitsForAReaderAndHidesTheFile)
{
	TObj *o;
	int fd = w.open_obj(w.p, FF_READ, &o);
	struct file *fp = w.fdp()->fd_ofiles[fd];
	bool release = false, read_done = false;
	int read_error = -1;
	register_t nread = -1;
	const char *close_wmesg = nullptr;
	// The reader sleeps inside read; the closer comes while it is there.
	o->in_read = [&] {
		while (!release)
			(void)tsleep(&release, PUSER, "inread", 1);
	};
	// One byte is waiting, so the read succeeds with a count of 1 once it is released.
	o->q.push_back('x');
	uint8_t *buf = static_cast<uint8_t *>(vxhost::user_low(4));
	w.run([&] {
		struct sys_read_args a = {fd, vxhost::uaddr(buf), 4};
		read_error = sys_read(curlwp, &a, &nread);
		read_done = true;
	});
	w.settle();
	// The sleeping reader holds one use, which is what the close has to wait for.
	ASSERT_EQ(fp->f_usecount, 1);
	int close_error = -1;
	// Runs in its own LWP because the call blocks; in the test's own context it would stop the
	// code that releases the reader.
	lwp *closer = w.run([&] {
		struct sys_close_args a = {fd};
		register_t rv;
		close_error = sys_close(curlwp, &a, &rv);
	});
	w.ticks(2);
	close_wmesg = closer->l_wmesg;
	EXPECT_STREQ(close_wmesg, "closef");
	EXPECT_EQ(closer->l_priority, PRIBIO);
	EXPECT_EQ(o->closes, 0);
	// The descriptor is hidden as soon as the close begins, so no new call can take hold of the
	// file while the close waits.
	EXPECT_EQ(fd_getfile(w.fdp(), fd), nullptr);
	EXPECT_EQ(fp->f_state & FILE_CLOSING, FILE_CLOSING);
	// The reader finishes, drops its use and the closer goes on. The object is closed once and the
	// file record is freed.
	release = true;
	w.ticks(3);
	EXPECT_TRUE(read_done);
	EXPECT_EQ(read_error, 0);
	EXPECT_EQ(nread, 1);
	EXPECT_EQ(close_error, 0);
	EXPECT_EQ(o->closes, 1);
	EXPECT_EQ(nfiles, 0);
}

TEST_F(DescripTest, InconsistentCountsPanic)
{
	struct Row {
		uint32_t state, refcount;
		int32_t usecount;
		const char *msg;
	} rows[] = {
		{FILE_CLOSING, 1, 2, "closef: wantclose and count != 0"},
		{FILE_CLOSING, 0, 1, "closef: wantclose and usecount < 2"},
		{0, 2, 0, "closef: no wantclose and usecount < 1"},
		{0, 1, 0, "closef: usecount < 1"},
	};
	for (auto &r : rows) {
		// Lives on the stack, which works because the panic is thrown before closef could release
		// the record.
		struct file f{};
		f.f_state = r.state;
		f.f_refcount = r.refcount;
		f.f_usecount = r.usecount;
		try {
			(void)closef(&f, nullptr);
			ADD_FAILURE() << r.msg;
		} catch (const vxhost::Panic &e) {
			EXPECT_NE(std::string(e.what()).find(r.msg), std::string::npos) << e.what();
		}
	}
	struct file f{};
	// One more use would overflow the counter; the cases after it are a use dropped below zero and
	// a file freed while in use.
	f.f_usecount = INT32_MAX;
	EXPECT_THROW(file_use(&f), vxhost::Panic);
	f.f_usecount = 0;
	EXPECT_THROW(file_unuse(&f, nullptr), vxhost::Panic);
	f.f_usecount = 1;
	EXPECT_THROW(ffree(&f), vxhost::Panic);
}

TEST_F(DescripTest, SystemFileLimit)
{
	// Both limits are reached after two files, which shows that the per-process limit is tested
	// first.
	maxfiles = 2;
	raise_limit(2);
	EXPECT_EQ(w.open_obj(w.p, FF_READ), 0);
	EXPECT_EQ(w.open_obj(w.p, FF_READ), 1);
	// The table is at the soft limit: EMFILE; at the system limit: ENFILE, logged once.
	EXPECT_EQ(w.open_obj(w.p, FF_READ), -EMFILE);
	raise_limit(10);
	maxfiles = 10;
	// Pretends that the system is full without opening ten files. The real number, 2, has to be
	// put back before the files are closed and counted down.
	nfiles = 10;
	vxhost::console_clear();
	EXPECT_EQ(w.open_obj(w.p, FF_READ), -ENFILE);
	EXPECT_EQ(vxhost::console(), "file: table is full - increase kern.maxfiles or MAXFILES\n");
	// The failed open must give back the slot it had reserved, so the highest descriptor stays 1.
	EXPECT_EQ(w.fdp()->fd_lastfile, 1);
	nfiles = 2;
	check_table(w.fdp());
}

/* read, write and the vector forms. */

TEST_F(DescripTest, ReadWriteArgumentRules)
{
	TObj *o;
	int fd = w.open_obj(w.p, FF_READ | FF_WRITE, &o);
	int ro = w.open_obj(w.p, FF_READ);
	uint8_t *buf = static_cast<uint8_t *>(vxhost::user_low(64));
	register_t rv = -1;
	struct sys_read_args a = {fd, vxhost::uaddr(buf), 0};
	// Count 0 still reaches the object.
	EXPECT_EQ(w.call(sys_read, &a, &rv), 0);
	EXPECT_EQ(rv, 0);
	EXPECT_EQ(o->calls, std::vector<std::string>{"read"});
	// Bit 31 would make the count negative as a signed number. It is refused before the object is
	// called, hence the unchanged number of calls.
	a.nbyte = 0x80000000u;
	EXPECT_EQ(w.call(sys_read, &a, &rv), EINVAL);
	EXPECT_EQ(o->calls.size(), 1u);
	// sys_write reads the same three arguments as sys_read, so one structure serves both.
	struct sys_read_args wr = {ro, vxhost::uaddr(buf), 1};
	EXPECT_EQ(w.call(sys_write, &wr), EBADF);
	// Writes then reads move the bytes and advance the offset.
	::memcpy(buf, "hello", 5);
	struct sys_read_args wa = {fd, vxhost::uaddr(buf), 5};
	ASSERT_EQ(w.call(sys_write, &wa, &rv), 0);
	EXPECT_EQ(rv, 5);
	// The offset moves by the bytes transferred, and the use taken for the call has been dropped.
	EXPECT_EQ(w.fdp()->fd_ofiles[fd]->f_offset, 5);
	EXPECT_EQ(w.fdp()->fd_ofiles[fd]->f_usecount, 0);

	// Segment counts.
	auto *iov = static_cast<struct user_iovec *>(vxhost::user_low(1025 * sizeof(user_iovec)));
	for (int i = 0; i < 1025; i++)
		iov[i] = {vxhost::uaddr(buf), 0};
	iov[0].iov_len = 2;
	iov[1023].iov_len = 3;
	const struct { int n; int error; register_t moved; } segs[] = {
		{0, EINVAL, 0}, {1025, EINVAL, 0}, {-1, EINVAL, 0}, {1024, 0, 5},
	};
	for (auto &s : segs) {
		struct sys_readv_args va = {fd, vxhost::uaddr(iov), s.n};
		rv = -1;
		EXPECT_EQ(w.call(sys_readv, &va, &rv), s.error) << s.n;
		if (s.error == 0) {
			EXPECT_EQ(rv, s.moved);
		}
	}
	// Lengths: bit 31, and a total past 2^31 - 1.
	iov[0] = {vxhost::uaddr(buf), 0x80000000u};
	struct sys_readv_args va = {fd, vxhost::uaddr(iov), 1};
	EXPECT_EQ(w.call(sys_readv, &va), EINVAL);
	// 0x7fffffff + 1 is 2^31: each length is valid, and it is the sum that must be refused.
	iov[0] = {vxhost::uaddr(buf), 0x7fffffffu};
	iov[1] = {vxhost::uaddr(buf), 1};
	va.iovcnt = 2;
	EXPECT_EQ(w.call(sys_writev, &va), EINVAL);
	// The calls refused above must have released the file as well.
	EXPECT_EQ(w.fdp()->fd_ofiles[fd]->f_usecount, 0);
}

TEST_F(DescripTest, PartialTransfersSucceed)
{
	// An interrupted or blocked transfer counts as a success once bytes have moved; a real I/O
	// error is reported anyway.
	const struct { int error; int want; } rows[] = {
		{EINTR, 0}, {EWOULDBLOCK, 0}, {ERESTART, 0}, {EIO, EIO},
	};
	uint8_t *buf = static_cast<uint8_t *>(vxhost::user_low(16));
	for (auto &r : rows) {
		TObj *o;
		int fd = w.open_obj(w.p, FF_READ | FF_WRITE, &o);
		// Five bytes for a 16-byte read, so the object delivers part of the request before it
		// returns its error.
		for (char c : std::string("12345"))
			o->q.push_back((uint8_t)c);
		o->rw_error = r.error;
		register_t rv = -1;
		struct sys_read_args a = {fd, vxhost::uaddr(buf), 16};
		EXPECT_EQ(w.call(sys_read, &a, &rv), r.want) << r.error;
		EXPECT_EQ(rv, 5);
		// Nothing moved: the error stands.
		EXPECT_EQ(w.call(sys_read, &a, &rv), r.error);
		EXPECT_EQ(rv, 0);
	}
}

TEST_F(DescripTest, BrokenPipeSignalsTheWriter)
{
	TObj *o;
	int fd = w.open_obj(w.p, FF_WRITE, &o);
	o->rw_error = EPIPE;
	// Nothing may be written, so the error cannot be turned into a partial success.
	o->rw_limit = 0;
	uint8_t *buf = static_cast<uint8_t *>(vxhost::user_low(4));
	// Clears signals recorded earlier, so the list can be checked for exactly one entry.
	vxhost::proc_reset();
	struct sys_read_args a = {fd, vxhost::uaddr(buf), 4};
	EXPECT_EQ(w.call(sys_write, &a), EPIPE);
	ASSERT_EQ(vxhost::posted_signals().size(), 1u);
	EXPECT_EQ(vxhost::posted_signals()[0].target, w.p);
	EXPECT_EQ(vxhost::posted_signals()[0].signo, 13);
	// A read never posts it.
	int rfd = w.open_obj(w.p, FF_READ, &o);
	o->rw_error = EPIPE;
	a.fd = rfd;
	EXPECT_EQ(w.call(sys_read, &a), EPIPE);
	// Still the single signal from the write: the failed read added none.
	EXPECT_EQ(vxhost::posted_signals().size(), 1u);
}

TEST_F(DescripTest, IoctlRules)
{
	TObj *o;
	int fd = w.open_obj(w.p, FF_WRITE, &o);
	int none = w.open_obj(w.p, 0);
	struct sys_ioctl_args a = {none, (uint32_t)FIOCLEX, 0};
	// Neither read nor write: refused before close-on-exec is looked at.
	EXPECT_EQ(w.call(sys_ioctl, &a), EBADF);
	EXPECT_EQ(w.fdp()->fd_slotflags[none], 0);
	a.fd = fd;
	EXPECT_EQ(w.call(sys_ioctl, &a), 0);
	EXPECT_EQ(w.fdp()->fd_slotflags[fd], SLOT_CLOSEEXEC);
	a.com = (uint32_t)FIONCLEX;
	EXPECT_EQ(w.call(sys_ioctl, &a), 0);
	EXPECT_EQ(w.fdp()->fd_slotflags[fd], 0);
	// The two close-on-exec requests act on the slot and are answered before the object is
	// involved.
	EXPECT_TRUE(o->ioctls.empty());

	// A length of 4097: ENOTTY before the object is called.
	a.com = 0x80000000u | (4097u << 16) | ('t' << 8) | 1;
	EXPECT_EQ(w.call(sys_ioctl, &a), ENOTTY);
	EXPECT_TRUE(o->ioctls.empty());

	// 128 bytes stay on the stack, 129 go to the heap; copy faults on both.
	for (uint32_t len : {128u, 129u}) {
		uint8_t *arg = static_cast<uint8_t *>(vxhost::user_low(len));
		a.data = vxhost::uaddr(arg);
		a.com = 0xc0000000u | (len << 16) | ('t' << 8) | 2;
		::memset(arg, 7, len);
		EXPECT_EQ(w.call(sys_ioctl, &a), 0);
		// Only the last byte faults, so the copy has to be checked over its full length and not
		// just at its start.
		vxhost::set_user_fault(arg + len - 1, arg + len);
		EXPECT_EQ(w.call(sys_ioctl, &a), EFAULT);
		vxhost::clear_user_fault();
	}
	// Two calls, one per length: the two that faulted while copying in never reached the object.
	EXPECT_EQ(o->ioctls.size(), 2u);

	// Pass-through left at the top, and -1.
	o->ioctl_result = EPASSTHROUGH;
	a.com = 0x20000000u | ('t' << 8) | 3;
	EXPECT_EQ(w.call(sys_ioctl, &a), ENOTTY);
	o->ioctl_result = -1;
	vxhost::console_clear();
	// Direction both ways, length 8, group 'q' and number 42, the parts that the console message
	// spells out again.
	a.com = 0xc0000000u | (8u << 16) | ('q' << 8) | 42;
	a.data = vxhost::uaddr(vxhost::user_low(8));
	EXPECT_EQ(w.call(sys_ioctl, &a), ENOTTY);
	EXPECT_EQ(vxhost::console(), "sys_ioctl: _IOWR('q', 42, 8) returned -1: pid=" +
	    std::to_string(w.p->p_pid) + " comm=tester\n");
	EXPECT_EQ(w.fdp()->fd_ofiles[fd]->f_usecount, 0);

	// The non-blocking request sets the flag, then reaches the object.
	o->ioctl_result = 0;
	// The flag argument is read from user memory, so it cannot be an ordinary local variable.
	int *on = vxhost::user_new<int>();
	*on = 1;
	a.com = (uint32_t)FIONBIO;
	a.data = vxhost::uaddr(on);
	EXPECT_EQ(w.call(sys_ioctl, &a), 0);
	EXPECT_TRUE(w.fdp()->fd_ofiles[fd]->f_flags & FF_NONBLOCK);
	EXPECT_TRUE(o->nonblock);
}

/* Hooks of fork, exec and open. */

TEST_F(DescripTest, CloseOnExecAndForkDropsKqueues)
{
	int a = w.open_obj(w.p, FF_READ);
	int b = w.open_obj(w.p, FF_READ);
	register_t kq;
	// Opened last, at a number above a and b, so leaving it out lowers the copy's fd_lastfile to
	// b.
	ASSERT_EQ(w.call(sys_kqueue, nullptr, &kq), 0);
	ASSERT_EQ(fcntl(b, F_SETFD, 1), 0);

	struct filedesc *c = fdcopy(w.p);
	EXPECT_EQ(c->fd_ofiles[kq], nullptr);
	EXPECT_EQ(c->fd_lastfile, b);
	EXPECT_EQ(c->fd_ofiles[a], w.fdp()->fd_ofiles[a]);
	check_table(c);
	proc *child = w.pw.spawn(w.p);
	child->p_fd = c;
	// The child needs a directory record of its own, which is released together with the table
	// further down.
	child->p_cwdi = cwdinit(w.p);
	// b was marked in the parent before the copy. That the child closes it here shows that the
	// slot flags were copied too.
	w.pw.as(child, [&](lwp *) { fdcloseexec(child); return 0; });
	EXPECT_EQ(child->p_fd->fd_ofiles[b], nullptr);
	EXPECT_NE(child->p_fd->fd_ofiles[a], nullptr);
	EXPECT_EQ(child->p_fd->fd_lastfile, a);
	w.pw.as(child, [&](lwp *) {
		fdfree(child);
		cwdfree(child->p_cwdi);
		return 0;
	});
	// The child's reference is gone and the parent still has its file.
	EXPECT_EQ(w.fdp()->fd_ofiles[a]->f_refcount, 1u);
}

TEST_F(DescripTest, SetidExecFillsClosedStandardDescriptors)
{
	// No object lies at this address: it is only compared with what ends up in f_data.
	struct vnode *devnull = reinterpret_cast<struct vnode *>(0x1000);
	int opened = 0;
	// Plays the open of the null device: it counts the opens and fills in the file's data pointer,
	// returning 0 for success.
	vxhost::set_devnull_script([&](proc *, struct file *fp) {
		opened++;
		fp->f_data = devnull;
		return 0;
	});
	ASSERT_EQ(w.open_obj(w.p, FF_READ), 0);
	ASSERT_EQ(w.open_obj(w.p, FF_READ), 1);
	ASSERT_EQ(w.open_obj(w.p, FF_READ), 2);
	ASSERT_EQ(close(1), 0);
	vxhost::console_clear();
	ASSERT_EQ(w.pw.as(w.p, [&](lwp *) { return fdcheckstd(w.p); }), 0);
	EXPECT_EQ(opened, 1);
	struct file *fp = w.fdp()->fd_ofiles[1];
	ASSERT_NE(fp, nullptr);
	EXPECT_EQ(fp->f_type, FT_VNODE);
	EXPECT_EQ(fp->f_flags, FF_READ | FF_WRITE);
	EXPECT_EQ(fp->f_data, devnull);
	// The file must be finished when the call returns: no use left over, and no state bit that
	// would hide it from other calls.
	EXPECT_EQ(fp->f_usecount, 0);
	EXPECT_EQ(fp->f_state, 0u);
	EXPECT_EQ(vxhost::console(), "set{u,g}id pid " + std::to_string(w.p->p_pid) +
	    " (tester) was invoked by uid 0 ppid 0 (swapper) with fd 1 closed\n");

	// Two closed: one file on both, the list without its first comma.
	ASSERT_EQ(close(0), 0);
	ASSERT_EQ(close(2), 0);
	vxhost::console_clear();
	ASSERT_EQ(w.pw.as(w.p, [&](lwp *) { return fdcheckstd(w.p); }), 0);
	// One more open for two missing descriptors; the second one shares the file, hence the
	// reference count of 2.
	EXPECT_EQ(opened, 2);
	EXPECT_EQ(w.fdp()->fd_ofiles[0], w.fdp()->fd_ofiles[2]);
	EXPECT_EQ(w.fdp()->fd_ofiles[0]->f_refcount, 2u);
	EXPECT_NE(vxhost::console().find("with fd 0,2 closed\n"), std::string::npos);

	// The open fails: the error, and nothing left behind.
	ASSERT_EQ(close(0), 0);
	// Without a script the open fails, so both the new file and its reserved slot have to be
	// released again.
	vxhost::set_devnull_script(nullptr);
	int files = nfiles;
	EXPECT_EQ(w.pw.as(w.p, [&](lwp *) { return fdcheckstd(w.p); }), ENOENT);
	EXPECT_EQ(nfiles, files);
	EXPECT_EQ(w.fdp()->fd_ofiles[0], nullptr);
	check_table(w.fdp());
}

TEST_F(DescripTest, DescriptorDeviceAndClones)
{
	int ro = w.open_obj(w.p, FF_READ);
	// Opening /dev/fd/N: the device names N, the open duplicates it within its rights.
	lwp *l = w.pw.lwp_of(w.p);
	// The minor number is the descriptor wanted. EDUPDESC is no failure here but tells the open
	// path to finish the job with dupfdopen, which finds the number in l_dupfd.
	EXPECT_EQ(filedescopen((vx::dev_t)((10 << 8) | ro), 0, 0, l), EDUPDESC);
	EXPECT_EQ(l->l_dupfd, ro);
	const struct { int mode; int error; } rows[] = {
		{FF_READ, 0}, {FF_WRITE, EACCES}, {FF_READ | FF_WRITE, EACCES},
	};
	for (auto &r : rows) {
		int slot;
		// Reserves the slot as open does before the device is called; dupfdopen then fills it.
		ASSERT_EQ(fdalloc(w.p, 0, &slot), 0);
		int error = w.pw.as(w.p, [&](lwp *) {
			return dupfdopen(w.p, slot, ro, r.mode, EDUPDESC);
		});
		EXPECT_EQ(error, r.error) << r.mode;
		if (error == 0) {
			EXPECT_EQ(w.fdp()->fd_ofiles[slot], w.fdp()->fd_ofiles[ro]);
			EXPECT_EQ(close(slot), 0);
		} else {
			// After a refusal the slot is still reserved but has no file, so it is released with
			// fdremove and not with close.
			fdremove(w.fdp(), slot);
		}
	}
	check_table(w.fdp());

	// A cloning device: its file moves into the slot the open allocated.
	struct file *fp;
	int cfd, slot;
	TObj clone;
	ASSERT_EQ(w.pw.as(w.p, [&](lwp *) { return falloc(w.p, &fp, &cfd); }), 0);
	// fdclone completes the file, drops the use that falloc took and returns EMOVEDESC, leaving
	// the descriptor in l_dupfd.
	EXPECT_EQ(w.pw.as(w.p, [&](lwp *) {
		return fdclone(w.p, fp, cfd, FF_READ, &descripworld::tobj_ops, &clone);
	}), EMOVEDESC);
	EXPECT_EQ(l->l_dupfd, cfd);
	EXPECT_EQ(fp->f_type, FT_MISC);
	EXPECT_EQ(fp->f_usecount, 0);
	ASSERT_EQ(fdalloc(w.p, 0, &slot), 0);
	// Moves rather than duplicates: the file appears in the new slot and its first descriptor is
	// empty again.
	EXPECT_EQ(w.pw.as(w.p, [&](lwp *) {
		return dupfdopen(w.p, slot, cfd, FF_READ, EMOVEDESC);
	}), 0);
	EXPECT_EQ(w.fdp()->fd_ofiles[slot], fp);
	EXPECT_EQ(w.fdp()->fd_ofiles[cfd], nullptr);
	check_table(w.fdp());
	EXPECT_EQ(w.pw.as(w.p, [&](lwp *) { return dupfdopen(w.p, cfd, 77, FF_READ, EDUPDESC); }),
	    EBADF);
}

TEST_F(DescripTest, CloseFromAReservedButEmptySlotIsSkipped)
{
	raise_limit(100);
	for (int i = 0; i < 6; i++)
		ASSERT_EQ(w.open_obj(w.p, FF_READ), i);
	// Slot 6 reserved by another LWP's falloc that is still filling it.
	int slot;
	// Takes a slot without giving it a file, the state a table is in while falloc is under way.
	ASSERT_EQ(fdalloc(w.p, 0, &slot), 0);
	ASSERT_EQ(slot, 6);
	// The reserved slot counts towards the highest descriptor, so the close-from loop does come
	// across it.
	ASSERT_EQ(w.fdp()->fd_lastfile, 6);
	EXPECT_EQ(fcntl(3, F_CLOSEM, 0), 0);
	EXPECT_EQ(w.fdp()->fd_ofiles[3], nullptr);
	EXPECT_EQ(w.fdp()->fd_ofiles[5], nullptr);
	EXPECT_NE(w.fdp()->fd_ofiles[2], nullptr);
	// Files 0 to 2 remain; 3, 4 and 5 were closed and slot 6 was passed over without an error.
	EXPECT_EQ(nfiles, 3);
	EXPECT_EQ(fcntl(-1, F_CLOSEM, 0), EBADF);
}

TEST_F(DescripTest, DirectoryRecordWithoutDirectories)
{
	// proc0 has no directories here, so the copy has none to take a reference on and cwdfree none
	// to drop.
	struct cwdinfo *c = cwdinit(&proc0);
	EXPECT_EQ(c->cwdi_curdir, nullptr);
	EXPECT_EQ(c->cwdi_umask, 022);
	EXPECT_EQ(c->cwdi_refcount, 1);
	// A kernel thread made before the root mount exits: nothing to release.
	cwdfree(c);
}

TEST_F(DescripTest, SignalOwnership)
{
	proc *other = w.pw.spawn(&proc0);
	int *id = vxhost::user_new<int>();
	pid_t owner = 0;
	// Runs fsetown as p with the id placed in user memory, so the cases below differ only in
	// command and number.
	auto setown = [&](u_long cmd, int v) {
		*id = v;
		return w.pw.as(w.p, [&](lwp *) { return fsetown(w.p, &owner, cmd, id); });
	};
	// Same real uid: allowed; another user's process: EPERM unless super-user.
	EXPECT_EQ(setown(FIOSETOWN, other->p_pid), 0);
	EXPECT_EQ(owner, other->p_pid);
	other->p_cred->p_ruid = 55;
	// Credentials can be shared between processes, so each side gets its own copy before its uid
	// is changed.
	other->p_cred->pc_ucred = crdup(other->p_cred->pc_ucred);
	other->p_cred->pc_ucred->cr_uid = 55;
	w.p->p_cred->pc_ucred = crdup(w.p->p_cred->pc_ucred);
	// p stops being the super-user here; otherwise the next call would be allowed whatever the
	// other process's uid is.
	w.p->p_cred->pc_ucred->cr_uid = 100;
	w.p->p_cred->p_ruid = 100;
	EXPECT_EQ(setown(FIOSETOWN, other->p_pid), EPERM);
	other->p_cred->p_ruid = 100;
	EXPECT_EQ(setown(FIOSETOWN, other->p_pid), 0);
	EXPECT_EQ(setown(FIOSETOWN, 29999), ESRCH);
	// Terminal-style group requests negate; a negative id there is EINVAL.
	EXPECT_EQ(setown(TIOCSPGRP, -3), EINVAL);
	EXPECT_EQ(setown(TIOCSPGRP, proc0.p_pgrp->pg_id), 0);
	// Owners share one signed number: a positive value is a process and a negative one a process
	// group. fgetown turns the sign round again for TIOCGPGRP and returns the stored value for
	// FIOGETOWN.
	EXPECT_EQ(owner, -proc0.p_pgrp->pg_id);
	int out = 0;
	EXPECT_EQ(fgetown(w.p, owner, TIOCGPGRP, &out), 0);
	EXPECT_EQ(out, proc0.p_pgrp->pg_id);
	EXPECT_EQ(fgetown(w.p, owner, FIOGETOWN, &out), 0);
	EXPECT_EQ(out, owner);
	EXPECT_EQ(setown(FIOSETOWN, -12345), EINVAL);
	// A negative owner sends the signal to the group with that number, here 7, along with the band
	// value.
	fownsignal(-7, SIGIO, 3, 0x40, nullptr);
	ASSERT_EQ(vxhost::group_signals().size(), 1u);
	EXPECT_EQ(vxhost::group_signals()[0].pgid, 7);
	EXPECT_EQ(vxhost::group_signals()[0].band, 0x40);
}

TEST_F(DescripTest, LockRecordsAndFlock)
{
	int fd = w.open_obj(w.p, FF_READ);
	struct file *fp = w.fdp()->fd_ofiles[fd];
	auto *fl = vxhost::user_new<struct flock>();
	*fl = {0, 10, 0, F_RDLCK, 0};
	// Only vnode files take locks.
	EXPECT_EQ(fcntl(fd, F_SETLK, vxhost::uaddr(fl)), EINVAL);
	// Turned into a vnode file by hand, which is enough for the lock calls because they end in the
	// recorder above.
	fp->f_type = FT_VNODE;
	fp->f_offset = 100;
	g_locks.clear();
	// Whence 1 adds the file offset of 100: 5 becomes 105, while 2^63 - 51 overflows. A length of
	// 10 from 2^63 - 6 passes the largest offset, but from 2^63 - 10 its last byte is exactly 2^63
	// - 1.
	const struct { int64_t start, len; int16_t type, whence; int cmd; int error; } rows[] = {
		{5, 10, F_RDLCK, 1, F_SETLK, 0},		// start becomes 105
		{INT64_MAX - 50, 10, F_RDLCK, 1, F_SETLK, EOVERFLOW},
		{0, -1, F_RDLCK, 0, F_SETLK, EINVAL},
		{INT64_MAX - 5, 10, F_RDLCK, 0, F_SETLK, EINVAL},
		{INT64_MAX - 9, 10, F_RDLCK, 0, F_SETLKW, 0},	// the last byte is 2^63 - 1
		{0, 0, F_WRLCK, 0, F_SETLK, EBADF},		// not open for writing
		{0, 0, 7, 0, F_SETLK, EINVAL},
		{0, 0, F_UNLCK, 0, F_SETLK, 0},
		{0, 0, 7, 0, F_GETLK, EINVAL},
	};
	for (auto &r : rows) {
		*fl = {r.start, r.len, 0, r.type, r.whence};
		EXPECT_EQ(fcntl(fd, r.cmd, vxhost::uaddr(fl)), r.error) << r.start << " " << r.len;
	}
	// The three rows with error 0 arrive; the refused ones must be stopped before the vnode layer.
	ASSERT_EQ(g_locks.size(), 3u);
	EXPECT_EQ(g_locks[0].fl.l_start, 105);
	EXPECT_EQ(g_locks[0].op, F_LOCKOP_SETLK);
	EXPECT_EQ(g_locks[0].flags, ADV_POSIX);
	// Record locks are owned by the process, whereas the flock requests below carry the file as
	// their owner.
	EXPECT_EQ(g_locks[0].id, w.p);
	EXPECT_EQ(g_locks[1].flags, ADV_POSIX | ADV_WAIT);
	EXPECT_EQ(g_locks[2].op, F_LOCKOP_UNLCK);
	// Marks the process as a lock holder, which makes the close below release its locks.
	EXPECT_TRUE(w.p->p_flag & P_ADVLOCK);

	// flock: owned by the file, and undone by the last close with the process's locks.
	struct sys_flock_args fa = {fd, LOCK_SH | LOCK_NB};
	g_locks.clear();
	ASSERT_EQ(w.call(sys_flock, &fa), 0);
	ASSERT_EQ(g_locks.size(), 1u);
	EXPECT_EQ(g_locks[0].id, fp);
	EXPECT_EQ(g_locks[0].fl.l_type, F_RDLCK);
	EXPECT_EQ(g_locks[0].flags, ADV_FLOCK);
	EXPECT_TRUE(fp->f_flags & FF_HASLOCK);
	fa.how = 0;
	EXPECT_EQ(w.call(sys_flock, &fa), EINVAL);
	// Sends the final close to the test object, since no vnode stands behind this file.
	fp->f_ops = &descripworld::tobj_ops;
	g_locks.clear();
	ASSERT_EQ(close(fd), 0);
	// Two releases: first the process's record locks on this file, then the lock owned by the file
	// itself because this was its last reference.
	ASSERT_EQ(g_locks.size(), 2u);
	EXPECT_EQ(g_locks[0].id, w.p);
	EXPECT_EQ(g_locks[0].flags, ADV_POSIX);
	EXPECT_EQ(g_locks[1].id, fp);
	EXPECT_EQ(g_locks[1].flags, ADV_FLOCK);
	EXPECT_EQ(g_locks[1].op, F_LOCKOP_UNLCK);
}

/* The sysctl nodes. */

void
le32(std::vector<uint8_t> &v, size_t off, uint32_t x)
{
	// Stores the low byte first, so the expected record does not depend on the host's byte order.
	for (int i = 0; i < 4; i++)
		v[off + i] = (uint8_t)(x >> (8 * i));
}

TEST_F(DescripTest, FileRecordsAtTheirOffsets)
{
	TObj *o;
	int fd = w.open_obj(w.p, FF_READ | FF_WRITE, &o);
	struct file *fp = w.fdp()->fd_ofiles[fd];
	// Wider than 32 bits, to show the split into a low word 0x3456789a and a high word 0x12 at the
	// next offset.
	fp->f_offset = 0x123456789aLL;
	uint8_t rec[FILE_RECORD_SIZE];
	file_record_encode(fp, rec);
	// Starts as zeros, so the comparison also covers the bytes that no line below sets: a field in
	// the wrong place or an uncleared gap fails.
	std::vector<uint8_t> want(FILE_RECORD_SIZE, 0);
	le32(want, 4, (uint32_t)(uintptr_t)fp->f_link.le_prev);
	le32(want, 8, 3);
	le32(want, 16, FT_MISC);
	le32(want, 20, 1);
	le32(want, 32, (uint32_t)(uintptr_t)fp->f_cred);
	le32(want, 36, (uint32_t)(uintptr_t)&descripworld::tobj_ops);
	le32(want, 40, 0x3456789a);
	le32(want, 44, 0x12);
	le32(want, 48, (uint32_t)(uintptr_t)o);
	EXPECT_EQ(std::vector<uint8_t>(rec, rec + FILE_RECORD_SIZE), want);

	uint8_t rec2[FILE_EXPORT_SIZE];
	file_export_encode(fp, w.p, fd, 1, rec2);
	std::vector<uint8_t> want2(FILE_EXPORT_SIZE, 0);
	le32(want2, 0, (uint32_t)(uintptr_t)fp);
	le32(want2, 8, 3);
	le32(want2, 16, FT_MISC);
	le32(want2, 20, 1);
	le32(want2, 32, (uint32_t)(uintptr_t)fp->f_cred);
	le32(want2, 40, fp->f_cred->cr_uid);
	le32(want2, 44, fp->f_cred->cr_gid);
	le32(want2, 48, (uint32_t)(uintptr_t)&descripworld::tobj_ops);
	le32(want2, 56, 0x3456789a);
	le32(want2, 60, 0x12);
	le32(want2, 64, (uint32_t)(uintptr_t)o);
	// These last words tie the file to a process: its pid, the descriptor and the slot flags
	// passed in as 1.
	le32(want2, 104, (uint32_t)w.p->p_pid);
	le32(want2, 108, (uint32_t)fd);
	le32(want2, 112, 1);
	EXPECT_EQ(std::vector<uint8_t>(rec2, rec2 + FILE_EXPORT_SIZE), want2);
}

TEST_F(DescripTest, FileNodesLengthsAndSelectors)
{
	for (int i = 0; i < 3; i++)
		w.open_obj(w.p, FF_READ);
	size_t len = 0;
	// kern.file without a buffer: 10 records of slack and the head.
	ASSERT_EQ(sysctl_kern_file(nullptr, 0, nullptr, &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	// (3 + 10) x 56 + 4 = 732. The slack leaves room for files opened between asking for the size
	// and fetching the data.
	EXPECT_EQ(len, (3u + 10u) * 56u + 4u);
	std::vector<uint8_t> buf(4 + 3 * 56);
	// Three bytes cannot hold the list head, so nothing is copied, yet the call still succeeds.
	len = 3;
	ASSERT_EQ(sysctl_kern_file(nullptr, 0, buf.data(), &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	EXPECT_EQ(len, 0u);
	// One byte short of the third record: two whole ones are delivered, 4 + 2 x 56 = 116 bytes,
	// together with ENOMEM. A record is not cut in half.
	len = buf.size() - 1;
	EXPECT_EQ(sysctl_kern_file(nullptr, 0, buf.data(), &len, nullptr, 0, nullptr, nullptr,
	    nullptr), ENOMEM);
	EXPECT_EQ(len, 4u + 2 * 56u);
	len = buf.size();
	ASSERT_EQ(sysctl_kern_file(nullptr, 0, buf.data(), &len, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	EXPECT_EQ(len, buf.size());
	uint32_t head = buf[0] | buf[1] << 8 | buf[2] << 16 | (uint32_t)buf[3] << 24;
	EXPECT_EQ(head, (uint32_t)(uintptr_t)list_first(&filehead));

	// The name is selector, argument, record size and record count. Without a buffer the estimate
	// uses the smaller of the count and the files found, plus 10 of slack; an unknown pid
	// therefore yields 10 x 120 and no error.
	struct Sel { std::vector<int> name; int error; size_t len; } rows[] = {
		{{1, 5, 120, 10}, EINVAL, 0},
		{{1, 0, 0, 10}, EINVAL, 0},
		{{1, 0, 120, -1}, EINVAL, 0},
		{{2, -2, 120, 10}, EINVAL, 0},
		{{3, 0, 120, 10}, EINVAL, 0},
		{{1, 0, 120}, EINVAL, 0},
		{{1, 0, 120, 10}, 0, (3 + 10) * 120},
		{{1, 0, 120, 2}, 0, (2 + 10) * 120},
		{{2, -1, 64, 0x7fffffff}, 0, (3 + 10) * 64},
		{{2, w.p->p_pid, 200, 10}, 0, (3 + 10) * 200},
		{{2, 29999, 120, 10}, 0, 10 * 120},
	};
	for (auto &r : rows) {
		size_t l = 0;
		EXPECT_EQ(sysctl_kern_file2(r.name.data(), (u_int)r.name.size(), nullptr, &l, nullptr,
		    0, nullptr, nullptr, nullptr), r.error) << r.name[0] << " " << r.name[1];
		if (r.error == 0) {
			EXPECT_EQ(l, r.len) << r.name[0] << " " << r.name[1];
		}
	}
	// By process: the descriptor fields, records cut to what was asked.
	std::vector<uint8_t> out(3 * 112, 0xee);
	int name[] = {2, w.p->p_pid, 112, 3};
	size_t l = out.size();
	ASSERT_EQ(sysctl_kern_file2(name, 4, out.data(), &l, nullptr, 0, nullptr, nullptr,
	    nullptr), 0);
	EXPECT_EQ(l, out.size());
	for (int i = 0; i < 3; i++) {
		// Compares the low byte of the pid; the descriptors 0 to 2 must come in slot order.
		EXPECT_EQ(out[i * 112 + 104], (uint8_t)w.p->p_pid);
		EXPECT_EQ(out[i * 112 + 108], i);
	}
}

} // namespace
