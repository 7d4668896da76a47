// mount, unmount, sync and the statistics calls through their rows, and the shutdown's
// sync and unmount, over a test type named "ffs" that makes test file systems.
#include <gtest/gtest.h>

#include "vfs_syscalls_world.h"

#include "kern/buf.h"
#include "kern/lockf.h"
#include "kern/syncer.h"
#include "kern/malloc.h"
#include "kern/sysent.h"
#include "kern/systm.h"

using namespace vx;
using vfscalls::ustr;
using vfscalls::syncer_allocs;
using vfscalls::suspends;
using vfscalls::busy_buffers;

namespace {

// Control and record of the scripted file system, shared by the ffs_ functions and the tests. A
// test sets the errors and the refused name before a call and reads the counters after it; SetUp
// assigns a fresh one, so nothing carries over between tests.
struct FfsScript {
	int mount_error = 0;	/* what a mount or update answers */
	int unmount_error = 0;
	std::string refuse_on;			/* this mount's unmount answers 16 */
	int mounts = 0, updates = 0, getargs = 0, starts = 0, unmounts = 0;
	std::vector<std::string> attempts;	/* f_mntonname of every unmount, in order */
	std::vector<std::string> unmounted;	/* of those that succeeded */
} ffs_script;

// MNT_GETARGS is tested before MNT_UPDATE, so reading arguments back counts only in getargs and
// ignores mount_error. Updates and new mounts are counted before the scripted error is returned,
// so failed ones count too.
int
ffs_mount(struct mount *mp, const char *path, void *, struct nameidata *, struct proc *)
{
	if (mp->mnt_flag & MNT_GETARGS) {
		ffs_script.getargs++;
		return 0;
	}
	if (mp->mnt_flag & MNT_UPDATE) {
		ffs_script.updates++;
		return ffs_script.mount_error;
	}
	ffs_script.mounts++;
	if (ffs_script.mount_error != 0)
		return ffs_script.mount_error;
	// The name copied in below is what mount_at, refuse_on and the unmount records compare with,
	// so it has to be set on every mount that succeeds.
	int error = testfs_mount_init(mp);
	if (error != 0)
		return error;
	(void)copyinstr(path, mp->mnt_stat.f_mntonname, sizeof mp->mnt_stat.f_mntonname, nullptr);
	// Names the type "ffs" in the statistics, although the mount is built by the testfs code.
	strlcpy(mp->mnt_stat.f_fstypename, "ffs", sizeof mp->mnt_stat.f_fstypename);
	return 0;
}

int
ffs_start(struct mount *, int, struct proc *)
{
	ffs_script.starts++;
	return 0;
}

// Each attempt is recorded before either refusal, so attempts also lists mounts that stay mounted.
int
ffs_unmount(struct mount *mp, int flags, struct proc *p)
{
	ffs_script.unmounts++;
	ffs_script.attempts.push_back(mp->mnt_stat.f_mntonname);
	if (ffs_script.unmount_error != 0)
		return ffs_script.unmount_error;
	if (ffs_script.refuse_on == mp->mnt_stat.f_mntonname)
		return EBUSY;
	// Without MNT_FORCE a vnode in use makes the flush fail and the mount survives; with it,
	// vnodes are taken away from their users.
	int error = vflush(mp, nullptr, (flags & MNT_FORCE) ? VFLUSH_FORCE : 0);
	if (error == 0) {
		// The name is copied before the release, and the release happens only after a complete
		// flush, so no vnode is left pointing at released mount data.
		ffs_script.unmounted.push_back(mp->mnt_stat.f_mntonname);
		testfs_mount_release(mp);
	}
	return error;
}

// Holds just the terminating null, so ffs brings no vnode operation vectors of its own to set up
// when it is attached.
const struct vnodeop_opv_desc *const no_descs[] = {nullptr};

// Filled in by SetUp as a copy of testfs_vfsops; the entries not replaced there still run the
// testfs code.
struct vfsops ffs_vfsops;

struct Mounts : vfscalls::World {
	void SetUp() override
	{
		World::SetUp();
		ffs_script = FfsScript();
		ffs_vfsops = testfs_vfsops;
		ffs_vfsops.vfs_name = "ffs";
		ffs_vfsops.vfs_mount = ffs_mount;
		ffs_vfsops.vfs_start = ffs_start;
		ffs_vfsops.vfs_unmount = ffs_unmount;
		ffs_vfsops.vfs_mountroot = nullptr;
		ffs_vfsops.vfs_opv_descs = no_descs;
		// The copy also brought the count of testfs itself. Starting at zero makes it count ffs
		// mounts alone, which the tests compare with exact numbers.
		ffs_vfsops.vfs_refcount = 0;
		ASSERT_EQ(vfs_attach(&ffs_vfsops), 0);
		// Both are kernel globals that tests change, so they are set here and again in TearDown.
		dovfsusermount = 0;
		securelevel = 0;
	}
	void TearDown() override
	{
		// The world is taken down while the type is still attached; the detach comes after it.
		World::TearDown();
		(void)vfs_detach(&ffs_vfsops);
		dovfsusermount = 0;
		securelevel = 0;
	}
	int mkdir(const std::string &path)
	{
		struct sys_path_mode_args a = {ustr(path), 0755};
		return call(sys_mkdir, a);
	}
	// A type of 0 stands for the name "ffs". Any other value is passed on unchanged as the user
	// address of the type name, which lets a test hand in a small number such as 1 in place of a
	// pointer.
	int mount(const std::string &path, int flags, uint32_t type = 0)
	{
		struct sys_mount_args a = {type != 0 ? type : ustr("ffs"), ustr(path), flags, 0};
		return call(sys_mount, a);
	}
	int unmount(const std::string &path, int flags = 0)
	{
		struct sys_unmount_args a = {ustr(path), flags};
		return call(sys_unmount, a);
	}
	// Searches by the mounted-on name that the mount recorded, from the head of the list, and
	// answers null when nothing is mounted there. The pointer is good only until that mount is
	// unmounted.
	struct mount *mount_at(const std::string &on)
	{
		for (struct mount *m = tailq_first(&mountlist); m != nullptr;
		    m = tailq_next(m, &mount::mnt_list))
			if (on == m->mnt_stat.f_mntonname)
				return m;
		return nullptr;
	}
	// getvfsstat into room for n records: the count, and the names seen.
	int vfsstat(uint32_t n, std::vector<std::string> *names)
	{
		// With n of 0 the call gets a null buffer and just reports how many mounts there are.
		uint8_t *buf = n != 0 ? static_cast<uint8_t *>(vxhost::user_low(n * STATVFS_RECORD))
		    : nullptr;
		struct sys_getvfsstat_args a = {buf != nullptr ? vxhost::uaddr(buf) : 0,
		    n * STATVFS_RECORD, MNT_NOWAIT};
		int error = call(sys_getvfsstat, a);
		if (error != 0)
			return -error;
		// The count returned bounds the loop, not n: with room for 4 and three mounts, three names
		// are read. The mounted-on name is 180 bytes into a record, so the second one is at
		// STATVFS_RECORD + 180.
		for (int i = 0; names != nullptr && buf != nullptr && i < rv[0]; i++)
			names->push_back(reinterpret_cast<char *>(buf + i * STATVFS_RECORD + 180));
		return static_cast<int>(rv[0]);
	}
};

TEST_F(Mounts, PermissionsAndSecurityLevel)
{
	ASSERT_EQ(mkdir("/m"), 0);
	ASSERT_EQ(mkdir("/u"), 0);
	// Makes /u the directory of user 100, while /m stays with the super-user; the rows about
	// ownership rest on this difference.
	node("u")->tn_uid = 100;
	struct Row {
		const char *path;
		int flags;
		uint32_t caller;
		int usermount, level;
		int error;
		const char *what;
	} rows[] = {
		{"/u", 0, 100, 0, 0, EPERM, "a user without user mounts"},
		{"/m", 0, 100, 1, 0, EPERM, "a user on a directory it does not own"},
		{"/u", MNT_EXPORTED, 100, 1, 0, EPERM, "an export by a user"},
		{"/m", 0, 0, 0, 2, EPERM, "a new mount at level 2"},
		{"/m", MNT_GETARGS | MNT_RDONLY, 0, 0, 0, EINVAL, "arguments with other flags"},
		{"/", MNT_UPDATE | MNT_GETARGS, 0, 0, 0, EINVAL, "both"},
		{"/m", MNT_UPDATE, 0, 0, 0, EINVAL, "an update of a directory that is no root"},
		{"/u", 0, 100, 1, 0, 0, "a user on its own directory"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		as_user(r.caller);
		dovfsusermount = r.usermount;
		securelevel = r.level;
		// The counter keeps growing over the rows, so each row looks at its difference: 0 for a
		// refusal, which must come before the file system is called at all.
		int mounts = ffs_script.mounts;
		EXPECT_EQ(mount(r.path, r.flags), r.error);
		EXPECT_EQ(ffs_script.mounts - mounts, r.error == 0 ? 1 : 0);
	}
	// The user's mount is forced nosuid and nodev, and belongs to it.
	struct mount *um = mount_at("/u");
	ASSERT_NE(um, nullptr);
	EXPECT_EQ(um->mnt_flag & (MNT_NOSUID | MNT_NODEV), MNT_NOSUID | MNT_NODEV);
	EXPECT_EQ(um->mnt_stat.f_owner, 100u);
	// One syncer vnode and one start call for the single mount that succeeded; the refused rows
	// must leave neither behind.
	EXPECT_EQ(syncer_allocs.size(), 1u);
	EXPECT_EQ(ffs_script.starts, 1);

	// Updates: by a stranger 1; at level 2 only the allowed forms.
	as_user(200);
	dovfsusermount = 1;
	securelevel = 0;
	EXPECT_EQ(mount("/u", MNT_UPDATE), EPERM);
	// Reading the arguments back is the owner's or the super-user's.
	EXPECT_EQ(mount("/u", MNT_GETARGS), EPERM);
	// The refusal came before ffs_mount was reached.
	EXPECT_EQ(ffs_script.getargs, 0);
	as_user(100);
	EXPECT_EQ(mount("/u", MNT_GETARGS), 0);
	EXPECT_EQ(ffs_script.getargs, 1);
	// ffs_mount sees this flag in mnt_flag during the call, so the kernel has to take it out again
	// afterwards.
	EXPECT_EQ(um->mnt_flag & MNT_GETARGS, 0);
	as_user(0);
	ASSERT_EQ(mount("/u", MNT_UPDATE | MNT_RDONLY), 0);
	securelevel = 2;
	EXPECT_EQ(mount("/u", MNT_UPDATE | MNT_NOATIME), EPERM);
	// At level 2 the request repeats the flags the mount already has and adds only these four. The
	// NOATIME update above is refused because it asks for a different set.
	EXPECT_EQ(mount("/u", um->mnt_flag | MNT_RDONLY | MNT_UPDATE | MNT_RELOAD | MNT_FORCE),
	    0);
	EXPECT_EQ(mount("/u", MNT_GETARGS), 0);
	securelevel = 0;
	EXPECT_EQ(um->mnt_flag & (MNT_UPDATE | MNT_RELOAD | MNT_FORCE | MNT_GETARGS), 0);
	// Reload of a read-write file system: 45.
	EXPECT_EQ(mount("/u", MNT_UPDATE), 0);
	// Three updates got through: the one to read-only, the reload at level 2 and the plain one
	// just above. The two refused with EPERM never reached ffs_mount.
	EXPECT_EQ(ffs_script.updates, 3);
	// An update without MNT_RDONLY is a request for read-write, so the flag goes away.
	EXPECT_EQ(um->mnt_flag & MNT_RDONLY, 0);
	EXPECT_EQ(mount("/u", MNT_UPDATE | MNT_RELOAD), EOPNOTSUPP);
}

TEST_F(Mounts, TypesByNameAndNumber)
{
	ASSERT_EQ(mkdir("/a"), 0);
	ASSERT_EQ(mkdir("/b"), 0);
	ASSERT_EQ(mkdir("/c"), 0);
	int fd = open("/f", O_CREAT | 2);
	ASSERT_EQ(close(fd), 0);
	// Small numbers are no readable strings: the old type numbers.
	vxhost::set_user_fault(reinterpret_cast<void *>(1), reinterpret_cast<void *>(64));
	EXPECT_EQ(mount("/a", 0, 1), 0);		/* old number 1 */
	// The name "ufs" also leads to the ffs type, as the count of two mounts below shows.
	EXPECT_EQ(mount("/b", 0, ustr("ufs")), 0);
	EXPECT_EQ(mount("/c", 0, 10), ENODEV);		/* past the table */
	EXPECT_EQ(mount("/c", 0, 8), ENODEV);		/* an empty entry */
	vxhost::clear_user_fault();
	EXPECT_EQ(mount("/c", 0, ustr("nosuchfs")), ENODEV);
	EXPECT_EQ(mount("/f", 0), ENOTDIR);
	EXPECT_EQ(ffs_script.mounts, 2);
	EXPECT_NE(mount_at("/a"), nullptr);
	EXPECT_NE(mount_at("/b"), nullptr);
	// One reference for each live mount; an attempt that failed must not keep one on the type.
	EXPECT_EQ(ffs_vfsops.vfs_refcount, 2);
}

TEST_F(Mounts, UpdatesRestoreAndKeepFlags)
{
	ASSERT_EQ(mkdir("/m"), 0);
	ASSERT_EQ(mount("/m", MNT_RDONLY | MNT_IGNORE), 0);
	struct mount *m = mount_at("/m");
	ASSERT_NE(m, nullptr);
	EXPECT_TRUE(syncer_allocs.empty());	/* read-only: no syncer vnode */
	// A read-write upgrade whose mount fails leaves it read-only.
	ffs_script.mount_error = EIO;
	EXPECT_EQ(mount("/m", MNT_UPDATE), EIO);
	EXPECT_NE(m->mnt_flag & MNT_RDONLY, 0);
	// The upgrade is marked as wanted while the file system is asked, and the mark has to go on
	// failure as well. The syncer vnode comes only once the upgrade has succeeded.
	EXPECT_EQ(m->mnt_iflag & IMNT_WANTRDWR, 0);
	EXPECT_EQ(m->mnt_syncer, nullptr);
	ffs_script.mount_error = 0;
	// It succeeds, and the ignore flag stays without being asked for again.
	EXPECT_EQ(mount("/m", MNT_UPDATE), 0);
	EXPECT_EQ(m->mnt_flag & MNT_RDONLY, 0);
	EXPECT_NE(m->mnt_flag & MNT_IGNORE, 0);
	EXPECT_NE(m->mnt_syncer, nullptr);
	// Settable flags are taken from each update.
	EXPECT_EQ(mount("/m", MNT_UPDATE | MNT_ASYNC), 0);
	EXPECT_NE(m->mnt_flag & MNT_ASYNC, 0);
	EXPECT_EQ(m->mnt_syncer, nullptr);	/* asynchronous: none */
	// Unlike the ignore flag, MNT_ASYNC is dropped when an update does not repeat it.
	EXPECT_EQ(mount("/m", MNT_UPDATE), 0);
	EXPECT_EQ(m->mnt_flag & MNT_ASYNC, 0);
}

TEST_F(Mounts, TheCurrentDirectoryMovesToTheNewRoot)
{
	ASSERT_EQ(mkdir("/m"), 0);
	struct sys_path_args cd = {ustr("/m")};
	ASSERT_EQ(call(sys_chdir, cd), 0);
	struct vnode *covered = p->p_cwdi->cwdi_curdir;
	ASSERT_EQ(mount("/m", 0), 0);
	struct mount *m = mount_at("/m");
	ASSERT_NE(m, nullptr);
	EXPECT_NE(p->p_cwdi->cwdi_curdir, covered);
	EXPECT_EQ(p->p_cwdi->cwdi_curdir->v_mount, m);
	EXPECT_NE(p->p_cwdi->cwdi_curdir->v_flag & VROOT, 0);
	EXPECT_EQ(covered->v_mountedhere, m);
	// The current directory held a second reference, which moved to the new root together with the
	// directory.
	EXPECT_EQ(covered->v_usecount, 1);	/* the mount's own reference */
	// fchdir through a descriptor of the covered directory lands in the mounted root.
	struct sys_path_args up = {ustr("/")};
	ASSERT_EQ(call(sys_chdir, up), 0);
	// The pointer is replaced by hand, so the references are moved by hand too: one is taken on
	// the covered directory and the one that chdir took on the root is given back.
	p->p_cwdi->cwdi_curdir = covered;	/* as a descriptor opened before the mount */
	vref(covered);
	vrele(rootvnode);
	struct file *fp;
	int fd;
	ASSERT_EQ(pw.as(p, [&](lwp *) { return falloc(p, &fp, &fd); }), 0);
	fp->f_type = FT_VNODE;
	fp->f_ops = &vnops;
	fp->f_data = covered;
	fp->f_flags = FF_READ;
	// The open file needs a reference of its own, which the close at the end gives up.
	vref(covered);
	// Cleared only after the type, operations and vnode are filled in, since a descriptor still
	// marked larval cannot be looked up. The file_unuse that follows drops the use that falloc
	// handed out.
	fp->f_state &= ~FILE_LARVAL;
	file_unuse(fp, p);
	struct sys_path_args back = {ustr("/")};
	ASSERT_EQ(call(sys_chdir, back), 0);
	struct sys_fd_args fc = {fd};
	ASSERT_EQ(call(sys_fchdir, fc), 0);
	EXPECT_EQ(p->p_cwdi->cwdi_curdir->v_mount, m);
	EXPECT_NE(p->p_cwdi->cwdi_curdir->v_flag & VROOT, 0);
	vref(rootvnode);
	EXPECT_EQ(close(fd), 0);
}

TEST_F(Mounts, UnmountRules)
{
	ASSERT_EQ(mkdir("/m"), 0);
	ASSERT_EQ(mkdir("/m2"), 0);
	ASSERT_EQ(mount("/m", MNT_ASYNC), 0);
	struct mount *m = mount_at("/m");
	ASSERT_NE(m, nullptr);
	// The private data of the mount, where a sync error can be scripted and syncs are counted by
	// their wait mode.
	auto *tm = static_cast<struct testfs_mount *>(m->mnt_data);
	// A sync that fails keeps it mounted, with its asynchronous flag back.
	tm->tm_sync_error = EIO;
	EXPECT_EQ(unmount("/m"), EIO);
	EXPECT_EQ(mount_at("/m"), m);
	EXPECT_NE(m->mnt_flag & MNT_ASYNC, 0);
	EXPECT_EQ(m->mnt_iflag & IMNT_UNMOUNT, 0);
	// The sync runs before the file system is asked to unmount, so its failure ends the call
	// before ffs_unmount; the unmounting mark is cleared again.
	EXPECT_EQ(ffs_script.unmounts, 0);
	EXPECT_EQ(tm->tm_syncs[MNT_WAIT], 1);
	// Not a mount's root, the root file system, a stranger: refused.
	int fd = open("/m/f", O_CREAT | 2);
	ASSERT_EQ(close(fd), 0);
	EXPECT_EQ(unmount("/m/f"), EINVAL);
	// Marks the world's own mount as the root file system so that its unmount is refused; the mark
	// is taken off at the end of the test.
	mp->mnt_flag |= MNT_ROOTFS;
	EXPECT_EQ(unmount("/"), EINVAL);
	as_user(100);
	EXPECT_EQ(unmount("/m"), EPERM);
	as_user(0);
	// Forced, the failing sync does not stop it.
	EXPECT_EQ(unmount("/m", MNT_FORCE), 0);
	// The record is gone from here on, so neither m nor tm may be used any more.
	EXPECT_EQ(mount_at("/m"), nullptr);
	EXPECT_EQ(ffs_vfsops.vfs_refcount, 0);
	EXPECT_EQ(node("m")->tn_vnode->v_mountedhere, nullptr);
	// Unmounting takes the syncer lock, and it must be free again after a success as well as after
	// the refusal below.
	EXPECT_EQ(lockstatus(&syncer_lock), 0);
	// An unmount its file system refuses stays mounted.
	ASSERT_EQ(mount("/m2", 0), 0);
	ffs_script.unmount_error = EBUSY;
	EXPECT_EQ(unmount("/m2"), EBUSY);
	EXPECT_NE(mount_at("/m2"), nullptr);
	EXPECT_NE(mount_at("/m2")->mnt_syncer, nullptr);	/* given back */
	EXPECT_EQ(lockstatus(&syncer_lock), 0);
	ffs_script.unmount_error = 0;
	EXPECT_EQ(unmount("/m2"), 0);
	mp->mnt_flag &= ~MNT_ROOTFS;
}

TEST_F(Mounts, AForcedUnmountTakesTheAdvisoryLocksOfItsFilesAlong)
{
	// Lock records in use before the test; everything is compared with this number, not with zero.
	const unsigned nout0 = lockfpool.pr_nout;
	ASSERT_EQ(mkdir("/m"), 0);
	// The second round starts from what the forced unmount and the late close left behind, so a
	// record kept or returned twice would show in its counts.
	for (int round = 0; round < 2; round++) {
		SCOPED_TRACE(round);
		ASSERT_EQ(mount("/m", 0), 0);
		int a = open("/m/f", O_CREAT | O_EXCLUSIVE_LOCK | 2);
		ASSERT_GE(a, 0);
		// The file is still open and holds its lock here. The unmount itself must return the lock
		// record, and the close afterwards, on a vnode already taken away, must not return it
		// again.
		EXPECT_EQ(unmount("/m", MNT_FORCE), 0);
		EXPECT_EQ(lockfpool.pr_nout, nout0);
		EXPECT_EQ(close(a), 0);
		EXPECT_EQ(lockfpool.pr_nout, nout0);
	}
}

TEST_F(Mounts, TwoUnmountsQueuedOnTheSyncerLock)
{
	ASSERT_EQ(mkdir("/m"), 0);
	ASSERT_EQ(mount("/m", 0), 0);
	// The syncer is in a pass; two unmounts of "/m" queue behind it.
	proc *syncer = pw.spawn(p);
	proc *other = pw.spawn(p);
	// Gives the second process its own current and root directory for looking up "/m"; cwdfree
	// releases it at the end.
	other->p_cwdi = cwdinit(&proc0);
	// The lock belongs to the process that takes it, so both taking and releasing it run as the
	// syncer.
	ASSERT_EQ(pw.as(syncer, [](lwp *) {
		return lockmgr(&syncer_lock, LK_REQ_EXCLUSIVE, nullptr);
	}), 0);
	int second = -1, synclk = 0;
	struct sys_unmount_args a = {ustr("/m"), 0};
	// Runs whenever a process would sleep; 0 means it was woken normally. Sleeps on anything but
	// "synclk" pass straight through.
	vxhost::set_sleep_script([&](const volatile void *, int, const char *wmesg, int) {
		if (std::string(wmesg) != "synclk")
			return 0;
		// The counter goes up before the nested call, because the second sleep happens inside it.
		// Order: the first unmount sleeps (1), the other starts and sleeps (2), the syncer
		// releases, the other finishes, and only then does the first wake.
		if (++synclk == 1) {
			// The other unmount queues too; the syncer then ends its pass, and that
			// one gets the lock first and frees the mount.
			register_t orv[2];
			second = pw.call(other, sys_unmount, &a, orv);
		} else if (synclk == 2) {
			(void)pw.as(syncer, [](lwp *) {
				return lockmgr(&syncer_lock, LK_REQ_RELEASE, nullptr);
			});
		}
		return 0;
	});
	int first = call(sys_unmount, a);
	// The script refers to local variables of this test, so it must be removed before they go
	// away.
	vxhost::set_sleep_script(nullptr);
	EXPECT_EQ(second, 0);
	// After its sleep the first unmount has to check that the mount still exists. It finds it gone
	// and answers EINVAL without calling the file system a second time, so unmounts stays at 1.
	EXPECT_EQ(first, EINVAL);
	EXPECT_EQ(mount_at("/m"), nullptr);
	EXPECT_EQ(ffs_script.unmounts, 1);
	EXPECT_EQ(lockstatus(&syncer_lock), 0);
	cwdfree(other->p_cwdi);
	other->p_cwdi = nullptr;
}

TEST_F(Mounts, SyncNewestFirstWithoutWaiting)
{
	ASSERT_EQ(mkdir("/a"), 0);
	ASSERT_EQ(mkdir("/b"), 0);
	ASSERT_EQ(mount("/a", MNT_ASYNC), 0);
	ASSERT_EQ(mount("/b", MNT_RDONLY), 0);
	auto tm = [&](const char *on) {
		return static_cast<struct testfs_mount *>(mount_at(on)->mnt_data);
	};
	struct sys_sync_args {} none;
	EXPECT_EQ(call(sys_sync, none), 0);
	EXPECT_EQ(tm("/a")->tm_syncs[MNT_NOWAIT], 1);
	EXPECT_EQ(tm("/b")->tm_syncs[MNT_NOWAIT], 0);	/* read-only */
	// The sync must leave the asynchronous flag as it found it.
	EXPECT_NE(mount_at("/a")->mnt_flag & MNT_ASYNC, 0);
	// Without an LWP it works for process 0.
	EXPECT_EQ(sys_sync(nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(tm("/a")->tm_syncs[MNT_NOWAIT], 2);
}

TEST_F(Mounts, StatisticsAndTheRootPrefix)
{
	ASSERT_EQ(mkdir("/j"), 0);
	ASSERT_EQ(mkdir("/j/in"), 0);
	ASSERT_EQ(mkdir("/out"), 0);
	ASSERT_EQ(mount("/j/in", 0), 0);
	ASSERT_EQ(mount("/out", 0), 0);
	std::vector<std::string> names;
	EXPECT_EQ(vfsstat(0, nullptr), 3);
	// Room for one record gives a count of 1, not the total of 3, and the oldest mount comes
	// first.
	EXPECT_EQ(vfsstat(1, &names), 1);
	EXPECT_EQ(names, std::vector<std::string>{"/"});
	names.clear();
	EXPECT_EQ(vfsstat(4, &names), 3);
	EXPECT_EQ(names, (std::vector<std::string>{"/", "/j/in", "/out"}));
	// The record: flags masked, the type, the owner.
	auto *rec = static_cast<uint8_t *>(vxhost::user_low(STATVFS_RECORD));
	struct sys_statvfs1_args sv = {ustr("/out"), vxhost::uaddr(rec), MNT_WAIT};
	ASSERT_EQ(call(sys_statvfs1, sv), 0);
	uint32_t flag;
	std::memcpy(&flag, rec, 4);
	EXPECT_EQ(flag, static_cast<uint32_t>(mount_at("/out")->mnt_flag) & 0xfc10ffffu);
	EXPECT_STREQ(reinterpret_cast<char *>(rec + 148), "ffs");
	EXPECT_STREQ(reinterpret_cast<char *>(rec + 180), "/out");
	uint32_t spare[4];
	// The spare words are copied out to the user with the rest, so they must be zero and not
	// leftover kernel memory.
	std::memcpy(spare, rec + 132, 16);
	EXPECT_EQ(spare[0] | spare[1] | spare[2] | spare[3], 0u);
	// Chrooted into /j: its own mounts without the prefix, its root as "/", no others.
	struct sys_path_args cr = {ustr("/j")};
	ASSERT_EQ(call(sys_chroot, cr), 0);
	names.clear();
	EXPECT_EQ(vfsstat(4, &names), 2);
	// "/j/in" loses "/j" and becomes "/in", and "/out" lies outside and is skipped. The record for
	// the root comes last here, though it is first without a chroot.
	EXPECT_EQ(names, (std::vector<std::string>{"/in", "/"}));
	ASSERT_EQ(call(sys_statvfs1, (struct sys_statvfs1_args){ustr("/"), vxhost::uaddr(rec), 0}), 0);
	EXPECT_STREQ(reinterpret_cast<char *>(rec + 180), "/");
}

// Each call of the hook with its vnode and flags, in order. It outlives a test, so the test clears
// it before use.
std::vector<std::pair<struct vnode *, int>> softdep_fsyncs;
int record_fsync(struct vnode *vp, int flags)
{
	softdep_fsyncs.push_back({vp, flags});
	return 0;
}

TEST_F(Mounts, FlushesCallTheSoftDependencyHookOnSoftDependencyMounts)
{
	ASSERT_EQ(mkdir("/s"), 0);
	ASSERT_EQ(mount("/s", MNT_SOFTDEP), 0);
	int fd = open("/s/f", O_CREAT | 2);
	ASSERT_GE(fd, 0);
	int rfd = open("/f", O_CREAT | 2);
	ASSERT_GE(rfd, 0);
	softdep_fsyncs.clear();
	// Installed after the files are created and opened, so that only the flush calls below are
	// recorded.
	bioops.io_fsync = record_fsync;
	struct vnode *vp = static_cast<struct vnode *>(fd_getfile(p->p_fd, fd)->f_data);
	struct sys_fd_args fs = {fd};
	EXPECT_EQ(call(sys_fsync, fs), 0);
	// The caller's bits are translated, not passed on: 0x10 | 0x40 reaches the hook as 0x1 | 0x2 |
	// 0x100.
	struct sys_fsync_range_args fr = {fd, 0x10 | 0x40, 0, 0};
	EXPECT_EQ(call(sys_fsync_range, fr), 0);
	EXPECT_EQ(call(sys_fdatasync, fs), 0);	/* no hook */
	struct sys_fd_args other = {rfd};
	EXPECT_EQ(call(sys_fsync, other), 0);	/* not a soft-dependency mount */
	// The hook table is global; left in place, the recorder would also be called by later flushes.
	bioops.io_fsync = nullptr;
	// fsync: flags 0; fsync_range: its operation flags (wait, data only, cache flush).
	EXPECT_EQ(softdep_fsyncs, (std::vector<std::pair<struct vnode *, int>>{
	    {vp, 0}, {vp, 0x1 | 0x2 | 0x100}}));
	EXPECT_EQ(close(fd), 0);
	EXPECT_EQ(close(rfd), 0);
}

TEST_F(Mounts, StatisticsByDescriptorHandleAndQuota)
{
	ASSERT_EQ(mkdir("/m"), 0);
	ASSERT_EQ(mount("/m", 0), 0);
	int fd = open("/m/f", O_CREAT | 2);
	ASSERT_GE(fd, 0);
	auto *rec = static_cast<uint8_t *>(vxhost::user_low(STATVFS_RECORD));
	struct sys_fstatvfs1_args fv = {fd, vxhost::uaddr(rec), MNT_NOWAIT};
	ASSERT_EQ(call(sys_fstatvfs1, fv), 0);
	EXPECT_STREQ(reinterpret_cast<char *>(rec + 180), "/m");
	auto *fh = vxhost::user_new<struct fhandle>();
	struct sys_getfh_args g = {ustr("/m/f"), vxhost::uaddr(fh)};
	ASSERT_EQ(call(sys_getfh, g), 0);
	struct sys_fhstatvfs1_args hv = {vxhost::uaddr(fh), vxhost::uaddr(rec), MNT_WAIT};
	// Wiped so that the "/m" from the call by descriptor cannot pass for an answer to the call by
	// handle.
	std::memset(rec, 0, STATVFS_RECORD);
	ASSERT_EQ(call(sys_fhstatvfs1, hv), 0);
	EXPECT_STREQ(reinterpret_cast<char *>(rec + 180), "/m");
	uint64_t blocks;
	std::memcpy(&blocks, rec + 16, 8);
	EXPECT_EQ(blocks, (uint64_t)TESTFS_MAXNODES);	/* asked of the file system */
	// One flipped bit gives a file system id that no mount has, so the handle is stale.
	fh->fh_fsid.__fsid_val[1] ^= 1;
	EXPECT_EQ(call(sys_fhstatvfs1, hv), ESTALE);
	as_user(100);
	// The handle is still the stale one, yet the answer is EPERM: the privilege check comes before
	// the handle is looked up.
	EXPECT_EQ(call(sys_fhstatvfs1, hv), EPERM);
	as_user(0);
	// The test type has no quota entry: 45, and the gate is left.
	struct sys_quotactl_args q = {ustr("/m"), 0, 0, 0};
	EXPECT_EQ(call(sys_quotactl, q), EOPNOTSUPP);
	// A count left behind on the error path would make a later suspension of this file system wait
	// for an operation that has already ended.
	EXPECT_EQ(mount_at("/m")->mnt_writeopcountupper, 0);
	EXPECT_EQ(close(fd), 0);
}

TEST_F(Mounts, ShutdownSyncsAndUnmountsNewestFirst)
{
	ASSERT_EQ(mkdir("/a"), 0);
	ASSERT_EQ(mkdir("/b"), 0);
	ASSERT_EQ(mkdir("/c"), 0);
	ASSERT_EQ(mount("/a", 0), 0);
	ASSERT_EQ(mount("/b", 0), 0);
	ffs_script.refuse_on = "/a";
	vxhost::console_clear();
	doing_shutdown = 0;
	pw.as(p, [&](lwp *) {
		vfs_shutdown();
		return 0;
	});
	EXPECT_EQ(suspends, 1);
	EXPECT_EQ(doing_shutdown, 1);
	// Newest first: /b, then /a (refused), then the root.
	EXPECT_EQ(ffs_script.attempts, (std::vector<std::string>{"/b", "/a"}));
	EXPECT_EQ(ffs_script.unmounted, (std::vector<std::string>{"/b"}));
	EXPECT_EQ(vxhost::console(),
	    "syncing disks... done\n"
	    "unmounting file systems...unmount of /a failed with error 16\n"
	    " done\n"
	    "WARNING: some file systems would not unmount\n");
	// Only /a is left, as both head and tail of the list: its refusal did not keep the shutdown
	// from going on to the root.
	EXPECT_EQ(tailq_first(&mountlist), mount_at("/a"));
	EXPECT_EQ(tailq_next(mount_at("/a"), &mount::mnt_list), nullptr);
	doing_shutdown = 0;
	// The root's record is gone with its unmount.
	mp = nullptr;
}

TEST_F(Mounts, ShutdownGivesUpOnBusyBuffersAndSkipsUnmountsWhenPanicking)
{
	ASSERT_EQ(mkdir("/a"), 0);
	ASSERT_EQ(mount("/a", 0), 0);
	// Buffers that never drain make the sync give up, and after that no unmount is tried.
	busy_buffers = 3;
	vxhost::console_clear();
	pw.as(p, [&](lwp *) {
		vfs_shutdown();
		return 0;
	});
	EXPECT_EQ(vxhost::console(), "syncing disks... giving up\n");
	EXPECT_NE(mount_at("/a"), nullptr);
	busy_buffers = 0;
	const char *saved = panicstr;
	// A non-null panicstr means the kernel is panicking: the disks are still synced, but file
	// systems are left mounted.
	panicstr = "test";
	vxhost::console_clear();
	pw.as(p, [&](lwp *) {
		vfs_shutdown();
		return 0;
	});
	panicstr = saved;
	EXPECT_EQ(vxhost::console(), "syncing disks... done\n");
	EXPECT_NE(mount_at("/a"), nullptr);
	EXPECT_EQ(ffs_script.unmounts, 0);
	doing_shutdown = 0;
}

} // namespace
