// Device vnodes over anonymous block and character vnodes and test device switches:
// the open rules, close and the driver's last close, ioctl, bmap, path limits, the
// block size taken from a label, and the copy-on-write walk of the strategy routine.
#include <gtest/gtest.h>
#include <cstring>
#include "machine/host.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/tty.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "spec_world.h"
#include "common/testfs.h"
#include "kern/device.h"
#include "kern/rootconf.h"

using namespace vx;

namespace {

// Runs vnode operations on block and character device vnodes against stub drivers that only count
// what reaches them. SetUp empties the specworld switch arrays, installs the stubs under fixed
// majors and zeroes the counters. A test then makes vnodes with blk or chr, calls the operations
// and checks both the returned error and the counters, so a refusal can be told from a call that
// got to the driver. State is file-wide: what a test hangs on the process, the globals or a vnode
// must be taken off again before it returns.
struct proc s_proc;
struct lwp s_lwp;
struct ucred s_cred;

int opens, closes, last_close_flags, strategies;
// drv_ioctl hands out pointers to these two, not copies, so a test can fill them in at any time
// before the open that reads them.
struct partition s_part;
struct disklabel s_label;
bool label_ok;

int drv_open(vx::dev_t, int, int, struct lwp *) { opens++; return 0; }
int drv_close(vx::dev_t, int flags, int, struct lwp *) { closes++; last_close_flags = flags; return 0; }
void drv_strategy(struct buf *) { strategies++; }
int drv_ioctl(vx::dev_t, u_long cmd, caddr_t data, int, struct lwp *)
{
	// With label_ok false, as SetUp leaves it, every command gets ENOTTY and the disk looks
	// unlabelled.
	if (cmd != DKPART_GET || !label_ok)
		return ENOTTY;
	auto *pi = reinterpret_cast<struct partinfo *>(data);
	pi->disklab = &s_label;
	pi->part = &s_part;
	return 0;
}
int drv_rw(vx::dev_t, struct uio *, int) { return 0; }
int drv_poll(vx::dev_t, int events, struct lwp *) { return events; }
int drv_kq(vx::dev_t, struct knote *) { return 0; }

// The initialisers are positional and must follow the member order of the switch. The result is a
// value, so a test can take its own copy and replace a single entry, as the root and unmount tests
// do.
struct bdevsw mk_b(int type)
{
	return {drv_open, drv_close, drv_strategy, drv_ioctl, nullptr, nullptr, type};
}
struct cdevsw mk_c(int type)
{
	return {drv_open, drv_close, drv_rw, drv_rw, drv_ioctl, nullptr, nullptr, drv_poll,
	    nullptr, drv_kq, type};
}
struct bdevsw b_disk = mk_b(D_DISK), b_tape = mk_b(D_TAPE);
struct cdevsw c_disk = mk_c(D_DISK), c_tty = mk_c(D_TTY), c_mem = mk_c(D_OTHER);

// These index the specworld arrays directly in SetUp, without a bounds check, so each must stay
// below NMAJOR.
constexpr int BDISK = 3, BTAPE = 5, CDISK = 13, CTTY = 12, CMEM = 2;

class Spec : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		s_proc.p_pid = 9;
		s_lwp.l_proc = &s_proc;
		s_lwp.l_lid = 1;
		curlwp = &s_lwp;
		// The operations vector is built once per process; a non-null pointer means an earlier
		// test has done it.
		if (spec_vnodeop_p == nullptr)
			vfsinit();
		// This must precede the assignments below, because it clears every switch entry.
		specworld::reset();
		specworld::bdevs[BDISK] = &b_disk;
		specworld::bdevs[BTAPE] = &b_tape;
		specworld::cdevs[CDISK] = &c_disk;
		specworld::cdevs[CTTY] = &c_tty;
		specworld::cdevs[CMEM] = &c_mem;
		// Gives raw disk (13, n) the block twin (3, n). The other character majors keep -1 and
		// have no twin.
		specworld::chr2blk[CDISK] = BDISK;
		opens = closes = last_close_flags = strategies = 0;
		label_ok = false;
		securelevel = 0;
		std::memset(&s_label, 0, sizeof s_label);
		std::memset(&s_part, 0, sizeof s_part);
	}
	void TearDown() override
	{
		securelevel = 0;
		curlwp = nullptr;
	}
	// The caller owns the returned reference and must vrele it. EXPECT is used because ASSERT
	// needs a function returning void.
	struct vnode *blk(int maj, int min)
	{
		struct vnode *vp = nullptr;
		EXPECT_EQ(bdevvp(makedev(uint32_t(maj), uint32_t(min)), &vp), 0);
		return vp;
	}
	struct vnode *chr(int maj, int min)
	{
		struct vnode *vp = nullptr;
		EXPECT_EQ(cdevvp(makedev(uint32_t(maj), uint32_t(min)), &vp), 0);
		return vp;
	}
};

// Only its address matters: a non-null v_specmountpoint is what marks a device as mounted.
struct mount s_mnt;

TEST_F(Spec, OpenRulesTable)
{
	struct Row {
		int level; bool blockdev; int maj, min; bool fscred; bool mounted; int want;
	};
	// Every row is opened for reading and writing. In {1, false, CDISK, 0, false, true, EBUSY} the
	// mount mark sits on block device (3, 0) while (13, 0) is opened, so the refusal has to come
	// through the chr2blk mapping; the same row with FSCRED gets 0.
	const Row rows[] = {
		// block disk: level 2 refuses writers but the file-system credential
		{0, true, BDISK, 0, false, false, 0},
		{1, true, BDISK, 0, false, false, 0},
		{2, true, BDISK, 0, false, false, EPERM},
		{2, true, BDISK, 0, true, false, 0},
		{0, true, BDISK, 0, false, true, EBUSY},
		{0, true, BDISK, 0, true, true, EBUSY},
		// raw disk with a mounted block twin: busy from level 1, refused at 2
		{0, false, CDISK, 0, false, true, 0},
		{1, false, CDISK, 0, false, true, EBUSY},
		{1, false, CDISK, 0, true, true, 0},
		{1, false, CDISK, 0, false, false, 0},
		{2, false, CDISK, 0, false, false, EPERM},
		// memory minors 0, 1 and 14 from level 1; other minors open
		{0, false, CMEM, 0, false, false, 0},
		{1, false, CMEM, 0, false, false, EPERM},
		{1, false, CMEM, 1, false, false, EPERM},
		{1, false, CMEM, 14, false, false, EPERM},
		{1, false, CMEM, 14, true, false, 0},
		{1, false, CMEM, 2, false, false, 0},
		{2, false, CTTY, 0, false, false, 0},
		// no switch entry
		{0, true, 40, 0, false, false, ENXIO},
		{0, false, 40, 0, false, false, ENXIO},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(testing::Message() << "level " << r.level << " maj " << r.maj
					       << " min " << r.min << " fscred " << r.fscred
					       << " mounted " << r.mounted);
		securelevel = 0;
		struct vnode *bvp = nullptr;
		if (r.mounted) {
			bvp = blk(BDISK, r.min);
			bvp->v_specmountpoint = &s_mnt;
		}
		securelevel = r.level;
		// For a mounted block row vp is bvp itself and carries no reference of its own.
		struct vnode *vp = r.blockdev ? (r.mounted ? bvp : blk(r.maj, r.min))
					      : chr(r.maj, r.min);
		if (r.mounted && r.blockdev) {
			// through an alias: a second vnode of the same device
			struct vnode *alias = blk(BDISK, r.min);
			// The mark was set through bvp only, so EBUSY here shows that the check covers the
			// device and not just the marked vnode.
			EXPECT_EQ(VOP_OPEN(alias, FREAD | FWRITE,
					  r.fscred ? FSCRED : &s_cred, &s_proc), r.want);
			vrele(alias);
		}
		EXPECT_EQ(VOP_OPEN(vp, FREAD | FWRITE, r.fscred ? FSCRED : &s_cred, &s_proc),
		    r.want);
		// When the two are the same vnode, the branch below drops its one reference; a second
		// vrele would release one that is not held.
		if (vp != bvp)
			vrele(vp);
		if (bvp != nullptr) {
			// Later rows use the same device numbers and must not find this mark.
			bvp->v_specmountpoint = nullptr;
			vrele(bvp);
		}
	}
}

TEST_F(Spec, NodevMountRefuses)
{
	struct vnode *vp = chr(CTTY, 0);
	struct mount m{};
	m.mnt_flag = MNT_NODEV;
	vp->v_mount = &m;
	EXPECT_EQ(VOP_OPEN(vp, FREAD, &s_cred, &s_proc), ENXIO);
	// The refusal comes before the driver's open is called.
	EXPECT_EQ(opens, 0);
	// The mount is a local object, so the vnode must let go of it before it is released.
	vp->v_mount = nullptr;
	vrele(vp);
}

TEST_F(Spec, TerminalMarkedAndDiskSizedFromLabel)
{
	struct vnode *t = chr(CTTY, 1);
	EXPECT_EQ(VOP_OPEN(t, FREAD, &s_cred, &s_proc), 0);
	EXPECT_NE(t->v_flag & VISTTY, 0);
	vrele(t);

	// 5 000 000 sectors of 1024 bytes: past 32 bits, so the product must be 64-bit
	label_ok = true;
	s_label.d_secsize = 1024;
	s_part.p_size = 5000000;
	struct vnode *d = chr(CDISK, 0);
	EXPECT_EQ(VOP_OPEN(d, FREAD, &s_cred, &s_proc), 0);
	// 5000000 * 1024 is 5120000000; cut to 32 bits it would come out as 825032704.
	EXPECT_EQ(d->v_size, uint64_t(5120000000ull));
	vrele(d);
}

TEST_F(Spec, CloseCallsDriverOnlyForLastUserOrCleaning)
{
	struct vnode *a = chr(CTTY, 3);
	struct vnode *b = chr(CTTY, 3);	// an alias: vcount 2
	// VOP_CLOSE does not drop the caller's reference, which is why a can be closed three times
	// here and still needs its vrele at the end.
	EXPECT_EQ(VOP_CLOSE(a, FREAD, &s_cred, &s_proc), 0);
	EXPECT_EQ(closes, 0);
	vrele(b);
	EXPECT_EQ(VOP_CLOSE(a, FREAD, &s_cred, &s_proc), 0);
	EXPECT_EQ(closes, 1);
	EXPECT_EQ(last_close_flags, FREAD);
	// Brings the device back to two users. Without VXLOCK the next close would stop short of the
	// driver, as the first one did.
	struct vnode *c = chr(CTTY, 3);
	a->v_flag |= VXLOCK;	// cleaning: called even with other users, non-blocking added
	EXPECT_EQ(VOP_CLOSE(a, FREAD, &s_cred, &s_proc), 0);
	EXPECT_EQ(closes, 2);
	EXPECT_EQ(last_close_flags, FREAD | 4);
	a->v_flag &= ~VXLOCK;
	vrele(c);
	vrele(a);
}

TEST_F(Spec, ControllingTerminalReferenceDroppedOnce)
{
	struct tty tp{};
	struct session sess{};
	struct pgrp pg{};
	pg.pg_session = &sess;
	s_proc.p_pgrp = &pg;
	sess.s_count = 1;
	sess.s_ttyp = &tp;
	tp.t_session = &sess;
	tp.t_pgrp = &pg;
	struct vnode *vp = chr(CTTY, 4);
	// The count is now 2: one for the opener, one for the session.
	vref(vp);	// the session's own reference
	sess.s_ttyvp = vp;
	// The close recognises the controlling terminal by way of s_proc, its process group and the
	// session's s_ttyvp. It drops the session's reference, taking the count from 2 to 1, and only
	// then judges whether this is the last user; judged at 2, the driver would not have been
	// called.
	EXPECT_EQ(VOP_CLOSE(vp, FREAD, &s_cred, &s_proc), 0);
	EXPECT_EQ(sess.s_ttyvp, nullptr);
	EXPECT_EQ(tp.t_session, nullptr);
	EXPECT_EQ(tp.t_pgrp, nullptr);
	EXPECT_EQ(specworld::sessdeletes, 1);
	EXPECT_EQ(closes, 1);	// the count fell to 1: the last user closed
	EXPECT_EQ(vp->v_usecount, 1);
	vrele(vp);
	// The process group is a local object while s_proc outlives the test, so the pointer must not
	// stay behind.
	s_proc.p_pgrp = nullptr;
}

TEST_F(Spec, BlockIoctlTapeQueryAndCleaning)
{
	struct vnode *t = blk(BTAPE, 0), *d = blk(BDISK, 1);
	// The pointer argument is a plain number that nothing may dereference. Since label_ok is
	// false, drv_ioctl would have said ENOTTY, so 0 for the tape and 1 for the disk are answers
	// given above the driver.
	EXPECT_EQ(VOP_IOCTL(t, 0, reinterpret_cast<void *>(0x200000), 0, &s_cred, &s_proc), 0);
	EXPECT_EQ(VOP_IOCTL(d, 0, reinterpret_cast<void *>(0x200000), 0, &s_cred, &s_proc), 1);
	d->v_flag |= VXLOCK;
	EXPECT_EQ(VOP_IOCTL(d, 0, reinterpret_cast<void *>(0x200000), 0, &s_cred, &s_proc),
	    ENXIO);
	d->v_flag &= ~VXLOCK;
	vrele(t);
	vrele(d);
}

TEST_F(Spec, SmallAnswers)
{
	struct vnode *vp = blk(BDISK, 2);
	struct vnode *devvp = nullptr;
	vx::daddr_t bn = -1;
	int run = -1;
	// A device maps onto itself: block 77 stays 77 and the device vnode is vp.
	EXPECT_EQ(VOP_BMAP(vp, 77, &devvp, &bn, &run), 0);
	EXPECT_EQ(devvp, vp);
	EXPECT_EQ(bn, 77);
	EXPECT_EQ(run, 127);
	EXPECT_EQ(VOP_KQFILTER(vp, nullptr), EOPNOTSUPP);
	// Starts out non-null so that the check below proves the failing lookup clears it.
	struct vnode *res = vp;
	EXPECT_EQ(VOP_LOOKUP(vp, &res, nullptr), ENOTDIR);
	EXPECT_EQ(res, nullptr);
	const struct { int name; long val; int err; } pc[] = {
		{1, 32767, 0}, {2, 255, 0}, {3, 255, 0}, {9, 255, 0}, {6, 512, 0},
		{7, 1, 0}, {10, 1, 0}, {4, -1, EINVAL}, {8, -1, EINVAL}, {11, -1, EINVAL},
	};
	for (auto &r : pc) {
		// Preset to -1, which is also the value wanted in the EINVAL rows: a failing query must
		// leave the result alone.
		register_t v = -1;
		EXPECT_EQ(VOP_PATHCONF(vp, r.name, &v), r.err) << r.name;
		EXPECT_EQ(long(v), r.val) << r.name;
	}
	vrele(vp);

	// A character device whose driver is gone reports failure.
	struct vnode *c = chr(CTTY, 5);
	// Removed only after the vnode exists. With the driver in place the poll would have returned
	// the 1 that was asked for, since drv_poll echoes its events.
	specworld::cdevs[CTTY] = nullptr;
	EXPECT_EQ(VOP_POLL(c, 1, &s_proc), 0x0008);
	specworld::cdevs[CTTY] = &c_tty;
	vrele(c);
}

TEST_F(Spec, BlockSizeFromLabelOnlyWhenSound)
{
	// The candidate size is fsize * frag, for instance 1024 * 8 = 8192; 2048 is the fallback when
	// it is refused. The last row also multiplies to 8192 but has partition type 0, so the type
	// alone can rule a size out.
	struct { uint8_t fstype; uint32_t fsize; uint8_t frag; int want; } rows[] = {
		{7, 1024, 8, 8192}, {7, 512, 1, 512}, {7, 8192, 8, 65536},
		{7, 256, 1, 2048},	// below a sector: 0 sectors a block
		{7, 65536, 8, 2048},	// 524288: past the largest buffer
		{7, 1536, 1, 2048},	// not a power of two
		{7, 0, 8, 2048}, {7, 1024, 0, 2048}, {0, 1024, 8, 2048},
	};
	for (auto &r : rows) {
		struct partition p{};
		p.p_fstype = r.fstype;
		p.p_fsize = r.fsize;
		p.p_frag = r.frag;
		struct partinfo pi = {&s_label, &p};
		EXPECT_EQ(spec_block_size(&pi), r.want) << r.fsize << " x " << int(r.frag);
	}
	EXPECT_EQ(spec_block_size(nullptr), 2048);
}

int cow_calls;
// Returns whatever int arg points to, so one handler serves both as a failing one (EIO) and as a
// passing one (0).
int cow_fail(void *arg, struct buf *) { cow_calls++; return *static_cast<int *>(arg); }

TEST_F(Spec, StrategyCopyOnWriteAndNegativeOffset)
{
	struct vnode *vp = blk(BDISK, 6);
	struct buf bp{};
	bp.b_flags = B_WRITE;
	// With no handlers the write goes straight to the driver, after b_dev has been filled in from
	// the vnode.
	EXPECT_EQ(VOP_STRATEGY(vp, &bp), 0);
	EXPECT_EQ(bp.b_dev, vp->v_rdev);
	EXPECT_EQ(strategies, 1);

	int err = EIO;
	struct spec_cow_entry ck = {nullptr, cow_fail, &err};
	// The entry is linked in by hand and lives on the stack, so it has to be unlinked before the
	// test returns.
	vp->v_specinfo->si_cow_handler.slh_first = &ck;
	cow_calls = 0;
	struct buf w{};
	w.b_flags = B_WRITE;
	EXPECT_EQ(VOP_STRATEGY(vp, &w), EIO);	// completed with the error, never started
	EXPECT_EQ(cow_calls, 1);
	EXPECT_EQ(w.b_error, EIO);
	EXPECT_NE(w.b_flags & B_ERROR, 0);
	EXPECT_EQ(strategies, 1);
	// The count of walkers must come back to 0 on the error path too, or a later list change would
	// wait for a walker that has gone.
	EXPECT_EQ(vp->v_specinfo->si_cow_count, 0);
	struct buf r{};
	r.b_flags = B_READ;	// reads skip the handlers
	EXPECT_EQ(VOP_STRATEGY(vp, &r), 0);
	EXPECT_EQ(cow_calls, 1);
	vp->v_specinfo->si_cow_handler.slh_first = nullptr;

	char byte;
	struct iovec iov = {&byte, 1};
	struct uio uio{};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = -1;
	uio.uio_resid = 1;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = UIO_READ;
	EXPECT_EQ(VOP_READ(vp, &uio, 0, &s_cred), EINVAL);
	vrele(vp);
}

int io_starts;
struct specinfo *walked_si;
// Plays another thread asking for a list change in the middle of a walk. It returns 0, so the
// write itself carries on.
int cow_calls_changer(void *, struct buf *)
{
	cow_calls++;
	walked_si->si_cow_req++;	// a change arrives during the walk
	return 0;
}

TEST_F(Spec, StrategyStartHookAndCowlistWait)
{
	struct vnode *vp = blk(BDISK, 7);
	// A made-up address that serves only as a non-null list head; the counting hook never looks
	// behind it.
	struct workitem *const dep = reinterpret_cast<struct workitem *>(0x1000);
	io_starts = 0;
	bioops.io_start = [](struct buf *) { io_starts++; };
	// The I/O-start hook: writes with dependencies only.
	struct buf w{}, wd{}, rd{};
	w.b_flags = B_WRITE;
	wd.b_flags = B_WRITE;
	wd.b_dep.lh_first = dep;
	rd.b_flags = B_READ;
	rd.b_dep.lh_first = dep;
	EXPECT_EQ(VOP_STRATEGY(vp, &w), 0);
	EXPECT_EQ(io_starts, 0);
	EXPECT_EQ(VOP_STRATEGY(vp, &wd), 0);
	EXPECT_EQ(io_starts, 1);
	EXPECT_EQ(VOP_STRATEGY(vp, &rd), 0);
	EXPECT_EQ(io_starts, 1);
	EXPECT_EQ(strategies, 3);
	// The hook table is global, so it is cleared before other tests issue writes.
	bioops = {};

	// A walker waits while a list change is pending ("cowlist", 16, on the count).
	struct specinfo *si = vp->v_specinfo;
	int ok = 0;
	struct spec_cow_entry ck = {nullptr, cow_fail, &ok};
	si->si_cow_handler.slh_first = &ck;
	si->si_cow_req = 1;
	cow_calls = 0;
	vxhost::sleeps().clear();
	// The script stands in for the thread changing the list: it clears the request during the
	// sleep. If it did not, the walker would find the change still pending when it woke.
	vxhost::set_sleep_script([si](const volatile void *, int, const char *, int) {
		EXPECT_EQ(cow_calls, 0) << "no handler runs before the change is done";
		si->si_cow_req = 0;
		return 0;
	});
	struct buf w2{};
	w2.b_flags = B_WRITE;
	EXPECT_EQ(VOP_STRATEGY(vp, &w2), 0);
	ASSERT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(vxhost::sleeps()[0].wmesg, "cowlist");
	EXPECT_EQ(vxhost::sleeps()[0].chan, &si->si_cow_req);
	// The mask drops any flag bits carried with the sleep priority.
	EXPECT_EQ(vxhost::sleeps()[0].pri & 0xff, PRIBIO);
	EXPECT_EQ(cow_calls, 1);
	EXPECT_EQ(strategies, 4);
	vxhost::set_sleep_script(nullptr);

	// A change that arrived during the walk is woken once the last walker is done.
	walked_si = si;
	struct spec_cow_entry ck2 = {nullptr, cow_calls_changer, nullptr};
	si->si_cow_handler.slh_first = &ck2;
	vxhost::wakeups().clear();
	struct buf w3{};
	w3.b_flags = B_WRITE;
	// The handler raises si_cow_req from 0 to 1 while this walk is counted. When the count returns
	// to 0 the pending request is seen, giving the single wakeup on its address.
	EXPECT_EQ(VOP_STRATEGY(vp, &w3), 0);
	EXPECT_EQ(si->si_cow_count, 0);
	ASSERT_EQ(vxhost::wakeups().size(), 1u);
	EXPECT_EQ(vxhost::wakeups()[0], &si->si_cow_req);
	// No real changer exists to take the request back, so the test does it.
	si->si_cow_req = 0;
	si->si_cow_handler.slh_first = nullptr;
	vrele(vp);
}

int reads_reached;
int drv_read_count(vx::dev_t, struct uio *, int) { reads_reached++; return 0; }
int drv_open_fails(vx::dev_t, int, int, struct lwp *) { opens++; return ENXIO; }

TEST_F(Spec, OpenCharacterDeviceOutlivesAForcedUnmount)
{
	struct cdevsw counting = mk_c(D_DISK);
	counting.d_read = drv_read_count;
	specworld::cdevs[CDISK] = &counting;
	reads_reached = 0;
	testfs_reset();
	(void)vfs_attach(&testfs_vfsops);
	struct mount *mp = nullptr;
	ASSERT_EQ(testfs_mount_new(&mp), 0);
	vx::ino_t dir = static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
	// A device node inside the test file system, so that its vnode belongs to a mount, unlike
	// those made by chr.
	vx::ino_t ino = testfs_make(mp, dir, "rdisk", VCHR, 0600, makedev(CDISK, 1));
	struct vnode *vp = nullptr;
	ASSERT_EQ(testfs_vget(mp, ino, &vp), 0);
	ASSERT_EQ(VOP_OPEN(vp, FREAD, FSCRED, &s_proc), 0);
	EXPECT_EQ(opens, 1);
	// Gives up the lock before the unmount but keeps the reference, so vp stays valid throughout.
	VOP_UNLOCK(vp, 0);

	// Force is needed because vp is still in use.
	ASSERT_EQ(testfs_unmount(mp, VFLUSH_FORCE), 0);
	// An anonymous device vnode now, off the mount, not closed, still the driver's.
	EXPECT_EQ(vp->v_mount, nullptr);
	EXPECT_EQ(vp->v_type, VCHR);
	EXPECT_EQ(closes, 0);
	char byte;
	struct iovec iov = {&byte, 1};
	struct uio uio{};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = 1;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = UIO_READ;
	ASSERT_EQ(vn_lock(vp, LK_EXCLUSIVE | LK_RETRY), 0);
	// The read must arrive at the driver through the same vnode pointer that was opened before the
	// unmount.
	EXPECT_EQ(VOP_READ(vp, &uio, 0, &s_cred), 0);
	EXPECT_EQ(reads_reached, 1);
	EXPECT_EQ(VOP_CLOSE(vp, FREAD, FSCRED, &s_proc), 0);
	EXPECT_EQ(closes, 1);
	VOP_UNLOCK(vp, 0);
	vrele(vp);
	(void)vfs_drainvnodes(0, nullptr);
	EXPECT_EQ(vfs_detach(&testfs_vfsops), 0);
}

TEST_F(Spec, DiskRootOpenedAndReleasedOnFailure)
{
	struct device disk{};
	::strcpy(disk.dv_xname, "rd0");
	disk.dv_class = DV_DISK;
	root_device = &disk;
	// The open fails: its error, with the message.
	struct bdevsw failing = mk_b(D_DISK);
	failing.d_open = drv_open_fails;
	specworld::bdevs[BTAPE + 1] = &failing;
	rootdev = makedev(BTAPE + 1, 0);
	vxhost::console_clear();
	EXPECT_EQ(vfs_mountroot(), ENXIO);
	EXPECT_EQ(vxhost::console(), "vfs_mountroot: can't open root device\n");
	EXPECT_EQ(opens, 1);
	// After a failed open rootvp still holds its reference, and the test drops it. After the
	// failed mount below the count is already 0, so there is no vrele there.
	vrele(rootvp);

	// Opened; the mount fails: closed (read mode) and released.
	rootdev = makedev(BDISK, 0);
	mountroot = [] { return EIO; };
	EXPECT_EQ(vfs_mountroot(), EIO);
	EXPECT_EQ(opens, 2);
	EXPECT_EQ(closes, 1);
	EXPECT_EQ(last_close_flags, FREAD);
	EXPECT_EQ(rootvp->v_usecount, 0);

	// Mounted: the root vnode stays open and referenced.
	mountroot = [] { return 0; };
	EXPECT_EQ(vfs_mountroot(), 0);
	EXPECT_EQ(opens, 3);
	// Still 1 from the failed mount: success adds an open but no close.
	EXPECT_EQ(closes, 1);
	EXPECT_EQ(rootvp->v_usecount, 1);
	EXPECT_EQ(rootvp->v_rdev, makedev(BDISK, 0));
	(void)VOP_CLOSE(rootvp, FREAD, FSCRED, &s_proc);
	vrele(rootvp);
	mountroot = nullptr;
	// The device is a local object, so this global must not outlive it.
	root_device = nullptr;
	rootdev = NODEV;
	rootvp = nullptr;
}

} // namespace

namespace {

TEST(SpecVector, EntriesOfTheTable)
{
	// This test does not use the fixture and may run alone, so it builds the vectors itself if
	// needed.
	if (spec_vnodeop_p == nullptr)
		vfsinit();
	const struct { const struct vop_desc *d; int (*fn)(void *); } rows[] = {
		{&vop_bwrite_desc, vn_bwrite}, {&vop_create_desc, genfs_badop},
		{&vop_readdir_desc, genfs_badop}, {&vop_vfree_desc, genfs_badop},
		{&vop_access_desc, genfs_ebadf}, {&vop_getattr_desc, genfs_ebadf},
		{&vop_seek_desc, genfs_nullop}, {&vop_reclaim_desc, genfs_nullop},
		{&vop_lock_desc, genfs_nolock}, {&vop_revoke_desc, genfs_revoke},
		{&vop_open_desc, spec_open}, {&vop_advlock_desc, spec_advlock},
		{&vop_whiteout_desc, vn_default_error},
	};
	for (auto &r : rows)
		EXPECT_EQ(spec_vnodeop_p[r.d->slot], r.fn) << r.d->name;
}

} // namespace
