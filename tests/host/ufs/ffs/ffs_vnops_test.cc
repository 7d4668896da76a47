// The inode vnode operations on mounted builder images: the three vectors, open, close,
// attributes (with the permission matrix of setattr), directory and link reading,
// pathconf, print, advisory locks and the device and FIFO wrappers. Images changed by
// the kernel are checked strictly by the image checker after the unmount.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"
#include "host_fault_hook.h"

#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/namecache.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/rootconf.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/fifofs/fifo.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "common/ramdisk.h"
#include "common/testfs.h"
#include "spec_world.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/fs.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

#include "ffs_build.h"
#include "ffs_check.h"
#include "manifest.h"
#include "ffs_world.h"

using namespace vx;

namespace {

using namespace ffsworld;

// A regular file is marked as having its data in the entry even when that data stays empty, as in
// file("/f", "").
ffstool::Entry
ent(char type, const std::string &path, uint32_t perm, uint32_t uid = 0, uint32_t gid = 0)
{
	ffstool::Entry e;
	e.path = path;
	e.type = type;
	e.perm = perm;
	e.uid = uid;
	e.gid = gid;
	if (type == 'f')
		e.have_data = true;
	return e;
}

ffstool::Entry
file(const std::string &path, const std::string &data, uint32_t perm = 0644, uint32_t uid = 0,
    uint32_t gid = 0)
{
	ffstool::Entry e = ent('f', path, perm, uid, gid);
	e.data = data;
	return e;
}

// The target travels in source, not in data, which is for file contents.
ffstool::Entry
symlink_to(const std::string &path, const std::string &target)
{
	ffstool::Entry e = ent('l', path, 0755);
	e.source = target;
	return e;
}

/* A uio over one kernel buffer. */
struct KUio {
	// uio_iov points at the member iov, so a KUio must not be copied or moved while in use. The
	// caller's buffer must outlive it, and the bytes transferred are the original length less
	// uio_resid.
	struct iovec iov;
	struct uio uio = {};
	KUio(void *buf, size_t len, off_t off, int dir = UIO_READ)
	{
		iov = {buf, (uint32_t)len};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = off;
		uio.uio_resid = (uint32_t)len;
		uio.uio_space = UIO_SYSSPACE;
		uio.uio_direction = dir;
	}
};

// The tests change two globals, the security level and the credential g_cred, so both are put back
// before and after each test.
class Vnops : public FfsWorld {
protected:
	void SetUp() override
	{
		FfsWorld::SetUp();
		securelevel = 0;
		as_root();
	}
	void TearDown() override
	{
		// Root comes back before the base class tears down: a test that stopped at a failed ASSERT
		// may have left an ordinary user's credential in place.
		as_root();
		FfsWorld::TearDown();
		securelevel = 0;
	}
	/* The vnode of a path below the root, through the file system's own lookup. */
	struct vnode *path(struct mount *mp, const std::string &p)
	{
		struct vnode *dvp;
		// ffs_vget returns the root referenced and locked; from here on dvp is the one vnode the
		// walk holds.
		EXPECT_EQ(ffs_vget(mp, UFS_ROOTINO, &dvp), 0);
		std::stringstream ss(p);
		std::string part;
		while (std::getline(ss, part, '/')) {
			// The leading slash gives an empty part, which is skipped, so "/" alone yields the
			// root.
			if (part.empty())
				continue;
			struct name_component cn = {};
			char buf[256];
			// A component has to fit in 255 bytes and its terminator.
			std::strcpy(buf, part.c_str());
			cn.nameiop = LOOKUP;
			// Every component is looked up as if it were the last, with the parent asked to stay
			// locked, so the loop itself decides when to let the parent go.
			cn.flags = LOCK_PARENT | IS_LAST;
			cn.proc = &g_proc;
			cn.cred = &g_cred;
			cn.path_buf = buf;
			cn.name_ptr = buf;
			cn.name_len = (int)part.size();
			const char *ep = nullptr;
			cn.hash = namei_hash(buf, &ep);
			struct vnode *vp = nullptr;
			int error = VOP_LOOKUP(dvp, &vp, &cn);
			EXPECT_EQ(error, 0) << p;
			if (error) {
				// After a failed lookup the parent is still held, so vput drops both its lock and
				// its reference. The caller gets null and must test for it before use.
				vput(dvp);
				return nullptr;
			}
			// The lookup sets PARENT_UNLOCKED when it has already given up the parent's lock;
			// unlocking again would release a lock that is not held. Only then may vrele drop the
			// reference, and the child takes the parent's place.
			if (!(cn.flags & PARENT_UNLOCKED))
				VOP_UNLOCK(dvp, 0);
			vrele(dvp);
			dvp = vp;
		}
		// The vnode is returned unlocked with one reference. held_ keeps track of that reference,
		// so tests do not release it, and they take the lock themselves, mostly through locked().
		VOP_UNLOCK(dvp, 0);
		held_.push_back(dvp);
		return dvp;
	}
	// Changes the shared credential in place, so it affects every later operation that is passed
	// g_cred.
	void as_root()
	{
		g_cred.cr_uid = 0;
		g_cred.cr_gid = 0;
		g_cred.cr_ngroups = 0;
	}
	void as_user(uint32_t uid, uint32_t gid, std::vector<uint32_t> groups = {})
	{
		g_cred.cr_uid = uid;
		g_cred.cr_gid = gid;
		// The group list replaces the former one entirely; entries beyond cr_ngroups may be left
		// over from an earlier call.
		g_cred.cr_ngroups = (uint32_t)groups.size();
		for (size_t i = 0; i < groups.size(); i++)
			g_cred.cr_groups[i] = groups[i];
	}
	/* The image checker over the disk: no finding at all, and its manifest. */
	std::vector<std::string> check_strict()
	{
		// Reads the raw disk and not the kernel's buffers, so it belongs after a successful
		// unmount, when the changes have been written out.
		ffstool::CheckOptions opt;
		opt.want_manifest = true;
		auto r = ffstool::check_image(g_disk.data(), img_.size(), opt);
		for (auto &f : r.findings)
			ADD_FAILURE() << f.line();
		// The exit code is tested as well as the findings, so a checker run that fails without
		// listing anything is still noticed.
		EXPECT_EQ(r.exit_code(), 0);
		return r.manifest;
	}
	std::string manifest_line(const std::vector<std::string> &m, const std::string &p)
	{
		// The space after the path is part of the comparison; without it "/f" would also match the
		// line of "/fifo".
		for (const std::string &l : m)
			if (l.compare(0, p.size() + 1, p + " ") == 0)
				return l;
		ADD_FAILURE() << "no manifest line for " << p;
		return "";
	}
	// For operations that expect the vnode locked by the caller. The lock is released here
	// whatever f returns, so f must leave the vnode locked even when it fails.
	int locked(struct vnode *vp, std::function<int()> f)
	{
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		int error = f();
		VOP_UNLOCK(vp, 0);
		return error;
	}
};

/* ---- The vectors ---- */

TEST_F(Vnops, TheThreeVectorsHoldTheirRows)
{
	// One row for each operation: the function expected for regular files and directories, for
	// devices, and for FIFOs.
	struct Row {
		const struct vop_desc *desc;
		vop_t file, spec, fifo;
	};
	// The value of a slot that a vector's list does not mention, which is not the same as an
	// explicit genfs_badop.
	vop_t def = vn_default_error;
	const Row rows[] = {
		{&vop_lookup_desc, ufs_lookup, spec_lookup, fifo_lookup},
		{&vop_create_desc, ufs_create, genfs_badop, genfs_badop},
		{&vop_whiteout_desc, ufs_whiteout, def, def},
		{&vop_mknod_desc, ufs_mknod, genfs_badop, genfs_badop},
		{&vop_open_desc, ufs_open, spec_open, fifo_open},
		{&vop_close_desc, ufs_close, ufsspec_close, ufsfifo_close},
		{&vop_access_desc, ufs_access, ufs_access, ufs_access},
		{&vop_getattr_desc, ufs_getattr, ufs_getattr, ufs_getattr},
		{&vop_setattr_desc, ufs_setattr, ufs_setattr, ufs_setattr},
		{&vop_read_desc, ffs_read, ufsspec_read, ufsfifo_read},
		{&vop_write_desc, ffs_write, ufsspec_write, ufsfifo_write},
		{&vop_lease_desc, genfs_lease_check, genfs_nullop, genfs_nullop},
		{&vop_ioctl_desc, genfs_enoioctl, spec_ioctl, fifo_ioctl},
		{&vop_fcntl_desc, genfs_fcntl, genfs_fcntl, genfs_fcntl},
		{&vop_poll_desc, genfs_poll, spec_poll, fifo_poll},
		{&vop_kqfilter_desc, genfs_kqfilter, spec_kqfilter, fifo_kqfilter},
		{&vop_revoke_desc, genfs_revoke, genfs_revoke, genfs_revoke},
		{&vop_mmap_desc, genfs_mmap, genfs_mmap, genfs_badop},
		{&vop_fsync_desc, ffs_fsync, ffs_fsync, ffs_fsync},
		{&vop_seek_desc, genfs_seek, genfs_nullop, genfs_badop},
		{&vop_remove_desc, ufs_remove, genfs_badop, genfs_badop},
		{&vop_link_desc, ufs_link, genfs_badop, genfs_badop},
		{&vop_rename_desc, ufs_rename, genfs_badop, genfs_badop},
		{&vop_mkdir_desc, ufs_mkdir, genfs_badop, genfs_badop},
		{&vop_rmdir_desc, ufs_rmdir, genfs_badop, genfs_badop},
		{&vop_symlink_desc, ufs_symlink, genfs_badop, genfs_badop},
		{&vop_readdir_desc, ufs_readdir, genfs_badop, genfs_badop},
		{&vop_readlink_desc, ufs_readlink, genfs_badop, genfs_badop},
		{&vop_abortop_desc, genfs_abortop, genfs_badop, genfs_badop},
		{&vop_inactive_desc, ufs_inactive, ufs_inactive, ufs_inactive},
		{&vop_reclaim_desc, ffs_reclaim, ffs_reclaim, ffs_reclaim},
		{&vop_lock_desc, genfs_lock, genfs_lock, genfs_lock},
		{&vop_unlock_desc, genfs_unlock, genfs_unlock, genfs_unlock},
		{&vop_bmap_desc, ufs_bmap, spec_bmap, fifo_bmap},
		{&vop_strategy_desc, ufs_strategy, spec_strategy, genfs_badop},
		{&vop_print_desc, ufs_print, ufs_print, ufs_print},
		{&vop_islocked_desc, genfs_islocked, genfs_islocked, genfs_islocked},
		{&vop_pathconf_desc, ufs_pathconf, spec_pathconf, fifo_pathconf},
		{&vop_advlock_desc, ufs_advlock, spec_advlock, genfs_einval},
		{&vop_blkatoff_desc, ffs_blkatoff, genfs_badop, genfs_badop},
		{&vop_valloc_desc, ffs_valloc, genfs_badop, genfs_badop},
		{&vop_balloc_desc, ffs_balloc, def, def},
		{&vop_reallocblks_desc, ffs_reallocblks, genfs_badop, genfs_badop},
		{&vop_vfree_desc, ffs_vfree, ffs_vfree, ffs_vfree},
		{&vop_truncate_desc, ffs_truncate, genfs_nullop, genfs_nullop},
		{&vop_update_desc, ffs_update, ffs_update, ffs_update},
		{&vop_bwrite_desc, vn_bwrite, vn_bwrite, vn_bwrite},
		{&vop_getpages_desc, ffs_getpages, genfs_getpages, def},
		{&vop_putpages_desc, genfs_putpages, genfs_putpages, genfs_null_putpages},
		/* Extended attributes are in no list. */
		{&vop_getextattr_desc, def, def, def},
		{&vop_setextattr_desc, def, def, def},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.desc->name);
		// Descriptors carry their slot number, so the rows need not follow the order of the
		// vectors.
		EXPECT_EQ(ffs_vnodeop_p[r.desc->slot], r.file);
		EXPECT_EQ(ffs_specop_p[r.desc->slot], r.spec);
		EXPECT_EQ(ffs_fifoop_p[r.desc->slot], r.fifo);
	}
}

/* ---- open, close ---- */

TEST_F(Vnops, AppendOnlyFilesOpenForWritingOnlyWithAppend)
{
	image(nullptr, {file("/f", "data")});
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	struct vnode *vp = path(mp, "/f");
	ASSERT_NE(vp, nullptr);
	// The append-only flags refuse a writing open that lacks O_APPEND, whether the user or the
	// system flag is set. Reading is not affected.
	struct {
		uint32_t flags;
		int mode;
		int want;
	} rows[] = {
		{0, FWRITE, 0},
		{UF_APPEND, FREAD, 0},
		{UF_APPEND, FWRITE, EPERM},
		{UF_APPEND, FREAD | FWRITE, EPERM},
		{UF_APPEND, FWRITE | O_APPEND, 0},
		{SF_APPEND, FWRITE, EPERM},
		{SF_APPEND, FWRITE | O_APPEND, 0},
		{UF_IMMUTABLE, FWRITE, 0},	/* not this check's business */
	};
	for (auto &r : rows) {
		SCOPED_TRACE(testing::Message() << std::hex << r.flags << " mode " << r.mode);
		// Set in memory only: the open check reads the inode, so nothing has to reach the disk.
		VTOI(vp)->i_file_flags = r.flags;
		EXPECT_EQ(locked(vp, [&] { return VOP_OPEN(vp, r.mode, &g_cred, &g_proc); }), r.want);
	}
	// Leaves the inode as it was on disk before the fixture takes the mount down.
	VTOI(vp)->i_file_flags = 0;
}

TEST_F(Vnops, CloseTurnsPendingTimesIntoTimesOnlyWhileOthersUseTheFile)
{
	// UFS1 is chosen so that the times can be read from the d1 half of the dinode union.
	image([](ffstool::BuildParams &p) { p.ufs2 = false; }, {file("/f", "data")});
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	struct vnode *vp = path(mp, "/f");
	struct inode *ip = VTOI(vp);
	// The kernel's clock is a plain variable here, so the exact time that close must store is
	// known in advance.
	vx::time.tv_sec = 1700000100;
	vx::time.tv_usec = 5;
	ip->i_state |= INODE_ACCESS_PENDING;
	int32_t before = ip->i_ondisk->d1.dn_atime;
	// path() holds the only reference, so the first close is that of the last user and must leave
	// the times pending.
	ASSERT_EQ(vp->v_usecount, 1);
	EXPECT_EQ(locked(vp, [&] { return VOP_CLOSE(vp, FREAD, &g_cred, &g_proc); }), 0);
	EXPECT_EQ(ip->i_ondisk->d1.dn_atime, before);
	EXPECT_TRUE(ip->i_state & INODE_ACCESS_PENDING);
	// With a second reference the same close has to store the time at once.
	vref(vp);
	EXPECT_EQ(locked(vp, [&] { return VOP_CLOSE(vp, FREAD, &g_cred, &g_proc); }), 0);
	vrele(vp);
	EXPECT_EQ(ip->i_ondisk->d1.dn_atime, 1700000100);
	// The clock counts microseconds and the inode nanoseconds, so 5 becomes 5000.
	EXPECT_EQ(ip->i_ondisk->d1.dn_atime_ns, 5000);
	EXPECT_FALSE(ip->i_state & INODE_ACCESS_PENDING);
	// The pending mark is traded for one that says the inode itself has changed and is yet to be
	// written.
	EXPECT_TRUE(ip->i_state & INODE_ACCESSED);
}

/* ---- getattr ---- */

TEST_F(Vnops, GetattrReportsTheInodeAndTheDeviceBlockSizes)
{
	// One pass for each flavour, each with its own image and mount.
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		auto bdev = ent('b', "/bd", 0640, 0, 5);
		bdev.dev_major = 7;
		// A minor number above 255 shows that the device number is not cut to eight bits for the
		// minor.
		bdev.dev_minor = 300;
		auto cdev = ent('c', "/cd", 0620, 0, 4);
		cdev.dev_major = 9;
		cdev.dev_minor = 2;
		// The set-user-id bit in 04751 has to come through in va_mode, while the file type is
		// reported separately in va_type.
		auto f = file("/f", std::string(5000, 'x'), 04751, 1001, 20);
		f.mtime = {1500000000, 123};
		f.atime = {1500000001, 0};
		f.btime = {1400000000, 77};
		image([&](ffstool::BuildParams &p) { p.ufs2 = ufs2; },
		    {f, bdev, cdev, ent('p', "/fifo", 0600)});
		struct mount *mp;
		ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
		struct vnode *vp = path(mp, "/f");
		struct vattr va;
		vattr_null(&va);
		ASSERT_EQ(locked(vp, [&] { return VOP_GETATTR(vp, &va, &g_cred, &g_proc); }), 0);
		EXPECT_EQ(va.va_type, VREG);
		EXPECT_EQ(va.va_mode, 04751u);
		EXPECT_EQ(va.va_nlink, 1u);
		EXPECT_EQ(va.va_uid, 1001u);
		EXPECT_EQ(va.va_gid, 20u);
		EXPECT_EQ(va.va_size, 5000u);
		EXPECT_EQ(va.va_fileid, (int32_t)VTOI(vp)->i_inum);
		// The file system id is the number of the device it is mounted from.
		EXPECT_EQ(va.va_fsid, (int32_t)makedev(kMajor, 0));
		EXPECT_EQ(va.va_mtime.tv_sec, 1500000000);
		EXPECT_EQ(va.va_mtime.tv_nsec, 123);
		EXPECT_EQ(va.va_atime.tv_sec, 1500000001);
		// A UFS1 inode has no room for a birth time, so zero is reported although the entry gave
		// one.
		EXPECT_EQ(va.va_birthtime.tv_sec, ufs2 ? 1400000000 : 0);
		EXPECT_EQ(va.va_birthtime.tv_nsec, ufs2 ? 77 : 0);
		/* 5000 bytes at 1024-byte fragments: 5 fragments of two sectors each. */
		EXPECT_EQ(va.va_bytes, 5u * 1024);
		EXPECT_EQ(va.va_blocksize, (int32_t)mp->mnt_stat.f_iosize);
		EXPECT_EQ(va.va_gen, (uint32_t)VTOI(vp)->i_generation);
		EXPECT_EQ(va.va_filerev, VTOI(vp)->i_change_count);

		// The preferred block size depends on the type: fixed values for the two kinds of device,
		// and the file system's own I/O size for the FIFO.
		struct {
			const char *p;
			enum vtype type;
			int32_t blocksize;
			uint32_t rdev;
		} devs[] = {
			{"/bd", VBLK, 2048, makedev(7, 300)},
			{"/cd", VCHR, 65536, makedev(9, 2)},
			{"/fifo", VFIFO, (int32_t)mp->mnt_stat.f_iosize, 0},
		};
		for (auto &d : devs) {
			SCOPED_TRACE(d.p);
			struct vnode *dv = path(mp, d.p);
			vattr_null(&va);
			ASSERT_EQ(locked(dv, [&] { return VOP_GETATTR(dv, &va, &g_cred, &g_proc); }), 0);
			EXPECT_EQ(va.va_type, d.type);
			EXPECT_EQ(va.va_blocksize, d.blocksize);
			EXPECT_EQ(va.va_rdev, d.rdev);
		}
		// The next pass builds another image, so this mount has to be gone first.
		ASSERT_EQ(unmount(mp, 0), 0);
	}
}

TEST_F(Vnops, GetattrAppliesPendingTimesAndCountsTheRevisionEvenOnASnapshot)
{
	image(nullptr, {file("/f", "abc")});
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	struct vnode *vp = path(mp, "/f");
	struct inode *ip = VTOI(vp);
	// An update moves only the modification time, a change only the change time, and a modify
	// both. On a snapshot neither time moves, yet the pending mark is used up and the revision
	// still counts.
	struct {
		uint32_t flags;
		uint32_t pending;
		bool mtime_moves, ctime_moves;
	} rows[] = {
		{0, INODE_UPDATE_PENDING, true, false},
		{0, INODE_MODIFY_PENDING, true, true},
		{0, INODE_CHANGE_PENDING, false, true},
		{SF_SNAPSHOT, INODE_UPDATE_PENDING, false, false},
	};
	int64_t t = 1700000200;
	for (auto &r : rows) {
		SCOPED_TRACE(testing::Message() << std::hex << r.flags << " " << r.pending);
		// Each row gets its own ten seconds. In the first, the baseline is taken at 1700000210 and
		// the second call at 1700000215, so a time that moved cannot equal one that stayed.
		t += 10;
		vx::time.tv_sec = t;
		struct vattr va0, va;
		vattr_null(&va0);
		// This first call also settles anything left pending, so the difference seen afterwards
		// comes from the row's mark alone.
		ASSERT_EQ(locked(vp, [&] { return VOP_GETATTR(vp, &va0, &g_cred, &g_proc); }), 0);
		ip->i_file_flags = r.flags;
		ip->i_state |= r.pending;
		vx::time.tv_sec = t + 5;
		vattr_null(&va);
		ASSERT_EQ(locked(vp, [&] { return VOP_GETATTR(vp, &va, &g_cred, &g_proc); }), 0);
		// A pure inode change, such as a new mode, does not count as a new revision of the
		// contents.
		bool revision = r.pending & (INODE_UPDATE_PENDING | INODE_MODIFY_PENDING);
		EXPECT_EQ(va.va_filerev, va0.va_filerev + (revision ? 1 : 0));
		EXPECT_EQ(va.va_mtime.tv_sec, r.mtime_moves ? t + 5 : va0.va_mtime.tv_sec);
		EXPECT_EQ(va.va_ctime.tv_sec, r.ctime_moves ? t + 5 : va0.va_ctime.tv_sec);
		EXPECT_FALSE(ip->i_state & INODE_TIME_PENDING);
		ip->i_file_flags = 0;
	}
}

/* ---- setattr ---- */

struct SetattrCase {
	// Also turned into the test's name, so it must stay unique once punctuation and spaces have
	// become underscores.
	const char *what;
	uint32_t uid, gid;
	// An empty list is replaced by {50, 60}. A caller meant to be outside the file's group
	// therefore has to name some other group, as the row with {71} does.
	std::vector<uint32_t> groups;
	uint32_t file_flags;		/* the file's flags before the call */
	int level;			/* securelevel */
	bool rdonly;
	// Receives an attribute set already marked as all unset; the fields it leaves alone are not
	// part of the request.
	std::function<void(struct vattr &)> req;
	int want;
	/* What the manifest shows after the call: mode, owner, group, flags. */
	uint32_t mode, owner, group, flags;
};

/* The file: 0644, owner 100, group 50; the caller is in groups 50 and 60 unless set. */
const SetattrCase kSetattr[] = {
	{"a fixed attribute", 100, 50, {}, 0, 0, false,
	    [](struct vattr &v) { v.va_nlink = 3; }, EINVAL, 0644, 100, 50, 0},
	{"chmod by the owner", 100, 50, {}, 0, 0, false,
	    [](struct vattr &v) { v.va_mode = 0600; }, 0, 0600, 100, 50, 0},
	{"chmod by another user", 101, 50, {}, 0, 0, false,
	    [](struct vattr &v) { v.va_mode = 0600; }, EPERM, 0644, 100, 50, 0},
	{"chmod by root", 0, 0, {}, 0, 0, false,
	    [](struct vattr &v) { v.va_mode = 0600; }, 0, 0600, 100, 50, 0},
	{"sticky on a file by the owner", 100, 50, {}, 0, 0, false,
	    [](struct vattr &v) { v.va_mode = 01644; }, EFTYPE, 0644, 100, 50, 0},
	{"sticky on a file by root", 0, 0, {}, 0, 0, false,
	    [](struct vattr &v) { v.va_mode = 01644; }, 0, 01644, 100, 50, 0},
	{"set-group-id outside the group", 100, 70, {71}, 0, 0, false,
	    [](struct vattr &v) { v.va_mode = 02644; }, EPERM, 0644, 100, 50, 0},
	{"set-group-id in the group", 100, 70, {50}, 0, 0, false,
	    [](struct vattr &v) { v.va_mode = 02644; }, 0, 02644, 100, 50, 0},
	{"chown by the owner to another", 100, 50, {}, 0, 0, false,
	    [](struct vattr &v) { v.va_uid = 200; }, EPERM, 0644, 100, 50, 0},
	{"chown by root", 0, 0, {}, 0, 0, false,
	    [](struct vattr &v) { v.va_uid = 200; v.va_gid = 9; }, 0, 0644, 200, 9, 0},
	{"chgrp by the owner to one of its groups", 100, 50, {60}, 0, 0, false,
	    [](struct vattr &v) { v.va_gid = 60; }, 0, 0644, 100, 60, 0},
	{"chgrp by the owner to its own gid", 100, 61, {}, 0, 0, false,
	    [](struct vattr &v) { v.va_gid = 61; }, 0, 0644, 100, 61, 0},
	{"chgrp by the owner to a foreign group", 100, 50, {60}, 0, 0, false,
	    [](struct vattr &v) { v.va_gid = 70; }, EPERM, 0644, 100, 50, 0},
	{"chown to itself by the owner", 100, 50, {}, 0, 0, false,
	    [](struct vattr &v) { v.va_uid = 100; }, 0, 0644, 100, 50, 0},
	{"chgrp by another user", 101, 50, {50}, 0, 0, false,
	    [](struct vattr &v) { v.va_gid = 50; }, EPERM, 0644, 100, 50, 0},
	{"user flag by the owner", 100, 50, {}, 0, 0, false,
	    [](struct vattr &v) { v.va_flags = 0x1; }, 0, 0644, 100, 50, 0x1},
	{"user flag by another user", 101, 50, {}, 0, 0, false,
	    [](struct vattr &v) { v.va_flags = 0x1; }, EPERM, 0644, 100, 50, 0},
	{"system flag by the owner", 100, 50, {}, 0, 0, false,
	    [](struct vattr &v) { v.va_flags = SF_APPEND; }, EPERM, 0644, 100, 50, 0},
	{"owner clearing flags of a system-flagged file", 100, 50, {}, 0x10000, 0, false,
	    [](struct vattr &v) { v.va_flags = 0; }, EPERM, 0644, 100, 50, 0x10000},
	{"root clears system immutable at level 0", 0, 0, {}, SF_IMMUTABLE, 0, false,
	    [](struct vattr &v) { v.va_flags = 0; }, 0, 0644, 100, 50, 0},
	{"root clears system immutable at level 1", 0, 0, {}, SF_IMMUTABLE, 1, false,
	    [](struct vattr &v) { v.va_flags = 0; }, EPERM, 0644, 100, 50, SF_IMMUTABLE},
	{"root sets system append-only at level 1", 0, 0, {}, 0, 1, false,
	    [](struct vattr &v) { v.va_flags = SF_APPEND; }, 0, 0644, 100, 50, SF_APPEND},
	{"root sets the snapshot flag", 0, 0, {}, 0, 0, false,
	    [](struct vattr &v) { v.va_flags = SF_SNAPSHOT; }, EPERM, 0644, 100, 50, 0},
	{"root re-sends immutable on an immutable file", 0, 0, {}, SF_IMMUTABLE, 0, false,
	    [](struct vattr &v) { v.va_flags = SF_IMMUTABLE | UF_IMMUTABLE; }, 0, 0644, 100, 50,
	    SF_IMMUTABLE | UF_IMMUTABLE},
	{"chmod of an immutable file", 0, 0, {}, UF_IMMUTABLE, 0, false,
	    [](struct vattr &v) { v.va_mode = 0600; }, EPERM, 0644, 100, 50, UF_IMMUTABLE},
	{"chown of an append-only file", 0, 0, {}, SF_APPEND, 0, false,
	    [](struct vattr &v) { v.va_uid = 5; }, EPERM, 0644, 100, 50, SF_APPEND},
	{"an empty request on an immutable file", 100, 50, {}, UF_IMMUTABLE, 0, false,
	    [](struct vattr &) {}, EPERM, 0644, 100, 50, UF_IMMUTABLE},
	/* A flag that freezes the file comes last, after the call's other changes. */
	{"immutable with a mode change", 100, 50, {}, 0, 0, false,
	    [](struct vattr &v) { v.va_flags = UF_IMMUTABLE; v.va_mode = 0600; }, 0, 0600, 100,
	    50, UF_IMMUTABLE},
	{"system append-only with an owner change", 0, 0, {}, 0, 0, false,
	    [](struct vattr &v) { v.va_flags = SF_APPEND; v.va_uid = 300; }, 0, 0644, 300, 50,
	    SF_APPEND},
	{"immutable with a refused owner change", 100, 50, {}, 0, 0, false,
	    [](struct vattr &v) { v.va_flags = UF_IMMUTABLE; v.va_uid = 300; }, EPERM, 0644, 100,
	    50, 0},
	{"immutable with a refused mode after an owner change", 100, 50, {60}, 0, 0, false,
	    [](struct vattr &v) { v.va_flags = UF_APPEND; v.va_gid = 60; v.va_mode = 01644; },
	    EFTYPE, 0644, 100, 60, 0},
	{"flags on a read-only mount", 0, 0, {}, 0, 0, true,
	    [](struct vattr &v) { v.va_flags = 1; }, EROFS, 0644, 100, 50, 0},
	{"chmod on a read-only mount", 0, 0, {}, 0, 0, true,
	    [](struct vattr &v) { v.va_mode = 0600; }, EROFS, 0644, 100, 50, 0},
	{"chown on a read-only mount", 0, 0, {}, 0, 0, true,
	    [](struct vattr &v) { v.va_uid = 1; }, EROFS, 0644, 100, 50, 0},
	{"times on a read-only mount", 0, 0, {}, 0, 0, true,
	    [](struct vattr &v) { v.va_mtime = {5, 0}; }, EROFS, 0644, 100, 50, 0},
	{"size on a read-only mount", 0, 0, {}, 0, 0, true,
	    [](struct vattr &v) { v.va_size = 0; }, EROFS, 0644, 100, 50, 0},
	{"write bits on a snapshot", 0, 0, {}, SF_SNAPSHOT, 0, false,
	    [](struct vattr &v) { v.va_mode = 0640; }, EPERM, 0644, 100, 50, SF_SNAPSHOT},
	{"read bits on a snapshot", 0, 0, {}, SF_SNAPSHOT, 0, false,
	    [](struct vattr &v) { v.va_mode = 0440; }, 0, 0440, 100, 50, SF_SNAPSHOT},
	{"times on a snapshot", 0, 0, {}, SF_SNAPSHOT, 0, false,
	    [](struct vattr &v) { v.va_atime = {5, 0}; }, EPERM, 0644, 100, 50, SF_SNAPSHOT},
	{"size on a snapshot", 0, 0, {}, SF_SNAPSHOT, 0, false,
	    [](struct vattr &v) { v.va_size = 0; }, EPERM, 0644, 100, 50, SF_SNAPSHOT},
};

// googletest finds this by argument lookup and prints the description; otherwise it would dump the
// struct's bytes. It has to stay in the same namespace as SetattrCase.
void
PrintTo(const SetattrCase &c, std::ostream *os)
{
	*os << c.what;
}

class Setattr : public Vnops, public ::testing::WithParamInterface<SetattrCase> {};

TEST_P(Setattr, Matrix)
{
	// A refused call may still have done part of its work. In the row that sends group 60, mode
	// 01644 and UF_APPEND, the group is changed first, then the mode fails with EFTYPE. The disk
	// ends up with group 60, the old mode 0644 and no flag, because the freezing flag would have
	// come last.
	const SetattrCase &c = GetParam();
	image(nullptr, {file("/f", "contents", 0644, 100, 50)});
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	struct vnode *vp = path(mp, "/f");
	struct inode *ip = VTOI(vp);
	/* The starting flags, stored as a previous call would have. */
	ip->i_file_flags = c.file_flags;
	// The flags go into both the in-memory inode and its dinode copy. The pending change then
	// makes VOP_UPDATE write the inode, and UPDATE_WAIT finishes that before the tested call
	// starts.
	ip->i_ondisk->d2.dn_flags = c.file_flags;
	ip->i_state |= INODE_CHANGE_PENDING;
	ASSERT_EQ(locked(vp, [&] { return VOP_UPDATE(vp, nullptr, nullptr, UPDATE_WAIT); }), 0);
	// The mount is switched to read-only by its flag only now, because the starting flags above
	// had to be written first.
	if (c.rdonly)
		mp->mnt_flag |= MNT_RDONLY;
	securelevel = c.level;
	as_user(c.uid, c.gid, c.groups.empty() ? std::vector<uint32_t>{50, 60} : c.groups);
	struct vattr va;
	vattr_null(&va);
	c.req(va);
	// The error and the resulting state are checked separately: the return value here, and what
	// reached the disk in the manifest below.
	EXPECT_EQ(locked(vp, [&] { return VOP_SETATTR(vp, &va, &g_cred, &g_proc); }), c.want);
	// Credential, security level and mount flag are all restored before the unmount, which has to
	// be able to write the inode back.
	as_root();
	securelevel = 0;
	mp->mnt_flag &= ~MNT_RDONLY;
	ASSERT_EQ(unmount(mp, 0), 0);
	auto m = check_strict();
	char want[64];
	// For a file with mode 0600, owner 100 and group 50 this looks for " f 0600 100 50 "; the
	// spaces at both ends keep a number from matching part of a longer one.
	std::snprintf(want, sizeof want, " f %04o %u %u ", c.mode, c.owner, c.group);
	std::string line = manifest_line(m, "/f");
	EXPECT_NE(line.find(want), std::string::npos) << line;
	char flags[32];
	// The text after the number matters: without it, 0x1 would also be found at the start of
	// 0x10000.
	std::snprintf(flags, sizeof flags, " 0x%x crc=", c.flags);
	EXPECT_NE(line.find(flags), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Rows, Setattr, ::testing::ValuesIn(kSetattr),
    [](const testing::TestParamInfo<SetattrCase> &i) {
	    // googletest accepts only letters, digits and underscores here, so "chmod by root" becomes
	    // "chmod_by_root".
	    std::string n;
	    for (const char *p = i.param.what; *p; p++)
		    n += isalnum((unsigned char)*p) ? *p : '_';
	    return n;
    });

TEST_F(Vnops, SetattrTimesByOwnerAndByOthersWithTheCurrentTimeFlag)
{
	image(nullptr, {file("/rw", "x", 0666, 100, 50), file("/ro", "x", 0644, 100, 50)});
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	// The callers run with group 50, the files' own group, so user 101 is judged by the group
	// bits: 0666 lets it write and 0644 does not. Write access is enough only for setting the
	// current time; explicit times need the owner.
	struct {
		const char *p;
		uint32_t uid;
		bool utimes_null;
		int want;
	} rows[] = {
		{"/ro", 100, false, 0},		/* owner, explicit times */
		{"/ro", 101, false, EPERM},	/* other, explicit times */
		{"/rw", 101, false, EPERM},	/* other with write access, explicit times */
		{"/rw", 101, true, 0},		/* other with write access, current time */
		{"/ro", 101, true, EACCES},	/* other without write access, current time */
	};
	int32_t t = 1650000000;
	for (auto &r : rows) {
		SCOPED_TRACE(testing::Message() << r.p << " uid " << r.uid << " null " << r.utimes_null);
		struct vnode *vp = path(mp, r.p);
		struct inode *ip = VTOI(vp);
		int64_t mtime0 = ip->i_ondisk->d2.dn_mtime;
		// New values for every row, so times left by an earlier row cannot pass for this row's.
		t += 100;
		as_user(r.uid, 50);
		struct vattr va;
		vattr_null(&va);
		va.va_atime = {t, 11};
		va.va_mtime = {t + 1, 22};
		if (r.utimes_null)
			va.va_vaflags |= VA_UTIMES_NULL;
		EXPECT_EQ(locked(vp, [&] { return VOP_SETATTR(vp, &va, &g_cred, &g_proc); }), r.want);
		as_root();
		if (r.want == 0) {
			// The dinode copy already holds the new times when the call returns, with no separate
			// update.
			EXPECT_EQ(ip->i_ondisk->d2.dn_atime, t);
			EXPECT_EQ(ip->i_ondisk->d2.dn_atime_ns, 11);
			EXPECT_EQ(ip->i_ondisk->d2.dn_mtime, t + 1);
			EXPECT_EQ(ip->i_ondisk->d2.dn_mtime_ns, 22);
		} else
			EXPECT_EQ(ip->i_ondisk->d2.dn_mtime, mtime0);
	}
	/* Birth time on UFS2; no access time on a mount without access times. */
	struct vnode *vp = path(mp, "/ro");
	struct inode *ip = VTOI(vp);
	int64_t atime0 = ip->i_ondisk->d2.dn_atime;
	// With access times switched off the requested one is dropped silently, while the birth time
	// in the same request is stored and the call succeeds.
	mp->mnt_flag |= MNT_NOATIME;
	struct vattr va;
	vattr_null(&va);
	va.va_atime = {1000, 0};
	va.va_birthtime = {1234, 56};
	EXPECT_EQ(locked(vp, [&] { return VOP_SETATTR(vp, &va, &g_cred, &g_proc); }), 0);
	mp->mnt_flag &= ~MNT_NOATIME;
	EXPECT_EQ(ip->i_ondisk->d2.dn_atime, atime0);
	EXPECT_EQ(ip->i_ondisk->d2.dn_birthtime, 1234);
	EXPECT_EQ(ip->i_ondisk->d2.dn_birthtime_ns, 56);
	ASSERT_EQ(unmount(mp, 0), 0);
	auto m = check_strict();
	// The birth time is printed with nine decimals, so 56 nanoseconds appears as 000000056; the
	// flags follow it.
	EXPECT_NE(manifest_line(m, "/ro").find(" 1234.000000056 0x0 "), std::string::npos)
	    << manifest_line(m, "/ro");
}

TEST_F(Vnops, SetattrSizeOfADirectoryIsEisdirAndOfADeviceIsNothing)
{
	auto cdev = ent('c', "/cd", 0600);
	cdev.dev_major = 9;
	image(nullptr, {ent('d', "/d", 0755), cdev});
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	// The same request, a size of zero, goes to both nodes, so the different results come from the
	// type of the node alone.
	struct vattr va;
	vattr_null(&va);
	va.va_size = 0;
	struct vnode *dv = path(mp, "/d");
	EXPECT_EQ(locked(dv, [&] { return VOP_SETATTR(dv, &va, &g_cred, &g_proc); }), EISDIR);
	struct vnode *cv = path(mp, "/cd");
	EXPECT_EQ(locked(cv, [&] { return VOP_SETATTR(cv, &va, &g_cred, &g_proc); }), 0);
}

TEST_F(Vnops, SetattrSizeCutsAndGrowsAFileThatPassesTheChecker)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		std::string data(70000, '\0');
		// The pattern repeats every 23 bytes, which does not divide any power of two, so a block
		// put in the wrong place changes the checksum.
		for (size_t i = 0; i < data.size(); i++)
			data[i] = (char)('a' + i % 23);
		image([&](ffstool::BuildParams &p) { p.ufs2 = ufs2; }, {file("/f", data, 0644, 100, 50)});
		struct mount *mp;
		ASSERT_EQ(mount(0, &mp), 0);
		struct vnode *vp = path(mp, "/f");
		std::string want = data;
		/* Past the direct blocks and back, into the middle of a fragment, then a hole. */
		for (uint64_t size : {5001ull, 0ull, 3ull, 200000ull}) {
			SCOPED_TRACE(size);
			struct vattr va;
			vattr_null(&va);
			va.va_size = size;
			ASSERT_EQ(locked(vp, [&] { return VOP_SETATTR(vp, &va, &g_cred, &g_proc); }), 0);
			EXPECT_EQ(VTOI(vp)->i_size, size);
			// The string follows the file: cutting drops the tail and growing adds zeros. After
			// the cut to 0, growing to 3 and then to 200000 must show zeros only, so old data that
			// came back would spoil the checksum.
			want.resize(size, '\0');
		}
		ASSERT_EQ(unmount(mp, 0), 0);
		auto m = check_strict();
		char crc[48];
		// The manifest gives checksum and length together, so a file of the wrong size fails as
		// well.
		std::snprintf(crc, sizeof crc, " crc=%08x:%zu", ffstool::crc32_of(want), want.size());
		EXPECT_NE(manifest_line(m, "/f").find(crc), std::string::npos) << manifest_line(m, "/f");
	}
}

TEST_F(Vnops, GetattrAfterAWriteShowsTheNewTimeAndTheNextRevision)
{
	image(nullptr, {file("/f", "0123456789")});
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	struct vnode *vp = path(mp, "/f");
	struct vattr before, after;
	vattr_null(&before);
	ASSERT_EQ(locked(vp, [&] { return VOP_GETATTR(vp, &before, &g_cred, &g_proc); }), 0);
	vx::time.tv_sec = 1700000777;
	char text[] = "abc";
	// Three bytes written at offset 2 stay inside the ten of the file, so the size must not
	// change.
	KUio u(text, 3, 2, UIO_WRITE);
	ASSERT_EQ(locked(vp, [&] { return VOP_WRITE(vp, &u.uio, 0, &g_cred); }), 0);
	vattr_null(&after);
	ASSERT_EQ(locked(vp, [&] { return VOP_GETATTR(vp, &after, &g_cred, &g_proc); }), 0);
	EXPECT_EQ(after.va_mtime.tv_sec, 1700000777);
	EXPECT_EQ(after.va_ctime.tv_sec, 1700000777);
	// One write raises the revision by one; the mark it leaves is settled at the latest by the
	// second getattr.
	EXPECT_EQ(after.va_filerev, before.va_filerev + 1);
	EXPECT_EQ(after.va_size, 10u);
}

/* ---- readdir ---- */

struct Dirent {
	// One decoded entry. In the buffer it begins with an 8-byte header: inode number in 4 bytes,
	// record length in 2, then type and name length in 1 each, followed by the name.
	uint32_t ino;
	uint16_t reclen;
	uint8_t type, namlen;
	std::string name;
};

std::vector<Dirent>
walk(const std::string &b)
{
	std::vector<Dirent> out;
	// Stops when fewer than 8 bytes are left, as no complete header can follow.
	for (size_t at = 0; at + 8 <= b.size();) {
		Dirent d;
		std::memcpy(&d.ino, &b[at], 4);
		std::memcpy(&d.reclen, &b[at + 4], 2);
		d.type = (uint8_t)b[at + 6];
		d.namlen = (uint8_t)b[at + 7];
		d.name = b.substr(at + 8, d.namlen);
		// A record length of zero would keep the loop at the same place for ever.
		if (d.reclen == 0)
			break;
		out.push_back(d);
		// The record length includes padding and any unused space up to the block's end, so the
		// name length cannot be used to find the next entry.
		at += d.reclen;
	}
	return out;
}

class Readdir : public Vnops {
protected:
	/* /d holds 40 names of 20 bytes (32-byte entries): two 512-byte blocks and more. */
	void prepare(bool oldfmt)
	{
		std::vector<ffstool::Entry> es = {ent('d', "/d", 0755)};
		for (int i = 0; i < 40; i++) {
			char n[32];
			// "name-" and 15 digits make 20 bytes; header, name and terminator are 29, rounded up
			// to 32. After the 24 bytes of "." and "..", 15 such entries fit in the first block
			// and 16 in the second, so a third block is needed.
			std::snprintf(n, sizeof n, "/d/name-%015d", i);
			es.push_back(file(n, ""));
		}
		// The old format is obtained as a UFS1 image whose recorded maximum for inline links is 0.
		image([&](ffstool::BuildParams &p) {
			p.ufs2 = !oldfmt;
			p.inline_symlink_max = oldfmt ? 0 : -1;
		}, es);
		ASSERT_EQ(mount(MNT_RDONLY, &mp_), 0);
		dv_ = path(mp_, "/d");
		size_ = VTOI(dv_)->i_size;
	}
	// Makes one VOP_READDIR call and hands back its error, with out cut to the bytes delivered.
	// The remaining count and the new offset are set on failure too. With cookies null, the
	// operation is not asked for any.
	int rd(off_t off, size_t len, std::string &out, int *eof, std::vector<off_t> *cookies,
	    uint32_t *resid_after, off_t *off_after)
	{
		out.assign(len, '\0');
		KUio u(out.data(), len, off);
		off_t *ck = nullptr;
		int nck = 0;
		int error = locked(dv_, [&] {
			return VOP_READDIR(dv_, &u.uio, &g_cred, eof, cookies ? &ck : nullptr,
			    cookies ? &nck : nullptr);
		});
		// The operation allocates the cookie array and the caller owns it, so it is copied out and
		// then freed with the type M_TEMP.
		if (cookies != nullptr && ck != nullptr) {
			cookies->assign(ck, ck + nck);
			free(ck, M_TEMP);
		}
		// The buffer may shrink only after the call, since the uio has pointed into it until now.
		out.resize(len - u.uio.uio_resid);
		*resid_after = u.uio.uio_resid;
		*off_after = u.uio.uio_offset;
		return error;
	}
	struct mount *mp_ = nullptr;
	struct vnode *dv_ = nullptr;
	uint64_t size_ = 0;
};

TEST_F(Readdir, TrimmedToDirectoryBlocksWithCookiesAndEndOfFile)
{
	for (bool oldfmt : {false, true}) {
		SCOPED_TRACE(oldfmt ? "old format" : "new format");
		prepare(oldfmt);
		ASSERT_GE(size_, 1024u);
		// The end of a request is rounded down to a multiple of 512, and what is left has to be
		// more than nothing. Offset 100 with length 100 ends at 200, which rounds to 0, before the
		// start. The start itself need not lie on a boundary: 12 plus 500 ends at 512 exactly.
		struct {
			off_t off;
			size_t len;
			int want;
			size_t bytes;		/* handed out */
		} rows[] = {
			{0, 100, EINVAL, 0},	/* ends before the first boundary */
			{100, 100, EINVAL, 0},
			{0, 512, 0, 512},
			{0, 700, 0, 512},	/* 188 bytes trimmed and given back */
			{12, 500, 0, 500},	/* after "." to the boundary */
			{512, 1024, 0, 1024},
			{(off_t)size_ - 512, 4096, 0, 512},
		};
		for (auto &r : rows) {
			SCOPED_TRACE(testing::Message() << "off " << r.off << " len " << r.len);
			std::string out;
			int eof = -1;
			std::vector<off_t> ck;
			uint32_t resid;
			off_t off;
			ASSERT_EQ(rd(r.off, r.len, out, &eof, &ck, &resid, &off), r.want);
			// After an error there are no entries to examine.
			if (r.want != 0)
				continue;
			EXPECT_EQ(out.size(), r.bytes);
			EXPECT_EQ(resid, r.len - r.bytes);
			EXPECT_EQ(off, r.off + (off_t)r.bytes);
			// End of file is reported as soon as the new offset reaches the directory's size, not
			// only on a further empty read.
			EXPECT_EQ(eof, (uint64_t)off >= size_);
			/* Whole entries, the caller's layout, one cookie past each. */
			auto es = walk(out);
			// Unused entries, those with inode number 0, get a cookie as well, so the two lists
			// stay in step.
			ASSERT_EQ(ck.size(), es.size());
			off_t at = r.off;
			for (size_t i = 0; i < es.size(); i++) {
				// A cookie is the offset at which reading would go on after that entry: 12 after
				// "." and 24 after "..".
				at += es[i].reclen;
				EXPECT_EQ(ck[i], at);
				if (es[i].ino == 0)
					continue;
				if (oldfmt) {
					// Old entries record no file type: they keep a 16-bit name length where new
					// ones have type and length bytes. The result must show type 0 and the length
					// in its own byte.
					EXPECT_EQ(es[i].type, 0);
				}
				EXPECT_EQ(es[i].namlen, es[i].name.size());
				EXPECT_TRUE(es[i].name == "." || es[i].name == ".." ||
				    es[i].name.rfind("name-", 0) == 0) << es[i].name;
			}
			// The record lengths add up to exactly the bytes delivered, so no entry was cut in
			// two.
			EXPECT_EQ(at, off);
		}
		if (oldfmt) {
			std::string out;
			int eof;
			uint32_t resid;
			off_t off;
			ASSERT_EQ(rd(0, 512, out, &eof, nullptr, &resid, &off), 0);
			auto es = walk(out);
			ASSERT_GE(es.size(), 3u);
			EXPECT_EQ(es[0].name, ".");
			EXPECT_EQ(es[1].name, "..");
			EXPECT_EQ(es[2].name.size(), 20u);
		}
		ASSERT_EQ(unmount(mp_, 0), 0);
	}
}

TEST_F(Readdir, AHugeCountReadsWhatTheDirectoryHolds)
{
	for (bool oldfmt : {false, true}) {
		SCOPED_TRACE(oldfmt ? "old format" : "new format");
		prepare(oldfmt);
		/* The areas are as large as the directory; the count claims a gigabyte. */
		std::string out(size_, '\0');
		// The buffer is far smaller than the count it claims, so the operation must limit itself
		// by the directory's size; taking the count at its word would write past the buffer.
		KUio u(out.data(), 1u << 30, 0);
		int eof = 0;
		ASSERT_EQ(locked(dv_, [&] {
			return VOP_READDIR(dv_, &u.uio, &g_cred, &eof, nullptr, nullptr);
		}), 0);
		EXPECT_EQ(u.uio.uio_offset, (off_t)size_);
		// Only what was really read is taken off the count.
		EXPECT_EQ(u.uio.uio_resid, (1u << 30) - size_);
		EXPECT_EQ(eof, 1);
		// The 40 names with "." and "..".
		EXPECT_EQ(walk(out).size(), 42u);
		ASSERT_EQ(unmount(mp_, 0), 0);
	}
}

TEST_F(Readdir, AnOldFormatEntryOfLengthZeroIsEio)
{
	prepare(true);
	struct vnode *dv = dv_;
	vx::daddr_t bn;
	// The disk address of the directory's first block has to be asked for while the file system is
	// still mounted.
	ASSERT_EQ(locked(dv, [&] { return VOP_BMAP(dv, 0, nullptr, &bn, nullptr); }), 0);
	// The vnode is gone after the unmount, so the inode number is kept to find the directory
	// again.
	uint32_t ino = VTOI(dv)->i_inum;
	ASSERT_EQ(unmount(mp_, 0), 0);
	/* The third entry of the first block: "." 12 and ".." 12 before it. */
	uint16_t zero = 0;
	// bn counts 512-byte sectors. The third entry starts at byte 24 of the block, and its record
	// length is 4 bytes further on.
	std::memcpy(g_disk.data() + bn * 512 + 24 + 4, &zero, 2);
	ASSERT_EQ(mount(MNT_RDONLY, &mp_), 0);
	// dv_ still refers to the former mount and has to be replaced before rd() uses it.
	dv_ = vget(mp_, ino);
	std::string out;
	int eof;
	uint32_t resid;
	off_t off;
	EXPECT_EQ(rd(0, 512, out, &eof, nullptr, &resid, &off), EIO);
	// Even the two good entries before the damaged one are held back: the block is delivered whole
	// or not at all.
	EXPECT_TRUE(out.empty());
	/* The next block is still readable. */
	EXPECT_EQ(rd(512, 512, out, &eof, nullptr, &resid, &off), 0);
	EXPECT_EQ(out.size(), 512u);
}

/* ---- readlink ---- */

TEST_F(Vnops, ReadlinkEitherSideOfTheInlineArea)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		size_t area = ufs2 ? 120 : 60;
		// One byte less than the area is stored in the inode; a target that fills the area exactly
		// already needs a block.
		std::string shorter(area - 1, 's'), full(area, 'L');
		shorter[0] = '/';
		full[0] = '/';
		image([&](ffstool::BuildParams &p) { p.ufs2 = ufs2; },
		    {symlink_to("/short", shorter), symlink_to("/long", full)});
		struct mount *mp;
		ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
		for (auto [name, text, inline_] : {std::tuple{"/short", shorter, true},
		    std::tuple{"/long", full, false}}) {
			SCOPED_TRACE(name);
			struct vnode *vp = path(mp, name);
			// A link stored in the inode owns no blocks, which is how the two cases are told apart
			// here.
			EXPECT_EQ(ino_blocks(VTOI(vp)) == 0, inline_);
			std::string out(1024, '\0');
			KUio u(out.data(), out.size(), 0);
			ASSERT_EQ(locked(vp, [&] { return VOP_READLINK(vp, &u.uio, &g_cred); }), 0);
			out.resize(out.size() - u.uio.uio_resid);
			EXPECT_EQ(out, text);
		}
		ASSERT_EQ(unmount(mp, 0), 0);
	}
}

TEST_F(Vnops, AnInlineLinkLongerThanTheAreaIsEio)
{
	/* Without an inline maximum a link with no blocks is inline whatever its size says. */
	image([](ffstool::BuildParams &p) {
		p.ufs2 = false;
		p.inline_symlink_max = 0;
	}, {symlink_to("/l", "/target")});
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	// The rest of the test depends on this 0, so it stops here if the builder or the mount chose
	// another value.
	ASSERT_EQ(VFSTOUFS(mp)->um_inline_symlink_max, 0);
	struct vnode *vp = path(mp, "/l");
	struct inode *ip = VTOI(vp);
	// Turns the loaded inode into an inline link by hand: no blocks, and the pointer area filled
	// with text. Only the copy in memory is changed, on a read-only mount.
	ip->i_ondisk->d1.dn_blocks = 0;
	std::memset(ip->i_ondisk->d1.dn_direct, 'a', UFS1_INLINE_AREA);
	for (auto [size, want] : {std::pair{60, 0}, std::pair{61, EIO}, std::pair{100000, EIO}}) {
		SCOPED_TRACE(size);
		// The size alone decides the outcome. 60 bytes fill the area and are returned; 61 would
		// read past it and must give EIO without delivering a single byte.
		ip->i_size = size;
		// Larger than the biggest size tried, so the buffer is never what limits the transfer.
		std::string out(200000, '\0');
		KUio u(out.data(), out.size(), 0);
		EXPECT_EQ(locked(vp, [&] { return VOP_READLINK(vp, &u.uio, &g_cred); }), want);
		EXPECT_EQ(out.size() - u.uio.uio_resid, want ? 0u : 60u);
	}
}

/* ---- pathconf, print, advisory locks ---- */

TEST_F(Vnops, PathconfTable)
{
	image(nullptr, {file("/f", "")});
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	struct vnode *vp = path(mp, "/f");
	std::map<int, register_t> want = {{1, 32767}, {4, 255}, {5, 1024}, {6, 512}, {7, 1},
	    {8, 1}, {10, 1}, {11, 42}};
	// The range goes past the table at both ends and through its gaps, so unknown names are tried
	// on every side of the known ones.
	for (int name = -1; name <= 14; name++) {
		SCOPED_TRACE(name);
		// A value no row expects; finding it unchanged after EINVAL shows that the result is not
		// written on failure.
		register_t v = -7;
		int error = locked(vp, [&] { return VOP_PATHCONF(vp, name, &v); });
		if (want.count(name)) {
			EXPECT_EQ(error, 0);
			EXPECT_EQ(v, want[name]);
		} else {
			EXPECT_EQ(error, EINVAL);
			EXPECT_EQ(v, -7);
		}
	}
}

TEST_F(Vnops, PrintNamesTheInodeItsDeviceAndItsLock)
{
	image(nullptr, {file("/f", "12345", 0640, 3, 4), ent('p', "/p", 0600)});
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	struct vnode *vp = path(mp, "/f");
	struct inode *ip = VTOI(vp);
	// Large major and minor numbers are put into the inode for the print only, to show that the
	// two are split correctly; the minor appears in decimal.
	ip->i_devno = makedev(300, 0x12345);
	// The console collects all kernel output, so it is emptied to leave only what the print
	// writes.
	vxhost::console_clear();
	(void)VOP_PRINT(vp);
	char want[256];
	std::snprintf(want, sizeof want,
	    "tag VT_UFS, ino %u, on dev 300, %d flags 0x%x, effnlink 1, nlink 1\n"
	    "\tmode 0100640, owner 3, group 4, size 5 not locked\n",
	    ip->i_inum, 0x12345, ip->i_state);
	EXPECT_EQ(vxhost::console(), want);
	// The real device number goes back before the file system is used again by the next lookup.
	ip->i_devno = makedev(kMajor, 0);
	struct vnode *pv = path(mp, "/p");
	vxhost::console_clear();
	(void)VOP_PRINT(pv);
	// Only the part that differs for a FIFO is compared: the reader and writer counts between the
	// size and the lock state.
	EXPECT_NE(vxhost::console().find("\tmode 010600, owner 0, group 0, size 0, fifo with 0 "
	    "readers and 0 writers not locked\n"), std::string::npos) << vxhost::console();
}

TEST_F(Vnops, AdvisoryLocksLiveOnTheInode)
{
	image(nullptr, {file("/f", std::string(100, 'z'))});
	struct mount *mp;
	ASSERT_EQ(mount(MNT_RDONLY, &mp), 0);
	struct vnode *vp = path(mp, "/f");
	// A second process is needed because a process does not conflict with its own POSIX locks. It
	// is a copy of the first with another process id.
	struct proc other = g_proc;
	other.p_pid = 8;
	struct flock fl = {};
	fl.l_type = F_WRLCK;
	fl.l_whence = 2;	/* from the end: the file's size decides the start */
	// Ten bytes back from the end of a 100-byte file is offset 90, the start the query must
	// report.
	fl.l_start = -10;
	fl.l_len = 5;
	EXPECT_EQ(VOP_ADVLOCK(vp, &g_proc, F_LOCKOP_SETLK, &fl, ADV_POSIX), 0);
	EXPECT_NE(VTOI(vp)->i_locks, nullptr);
	struct flock q = {};
	q.l_type = F_WRLCK;
	q.l_start = 0;
	// A length of 0 means up to the end of the file, however large, so the query is bound to
	// overlap the lock.
	q.l_len = 0;
	// The running thread is lent to the other process for the query and given back straight
	// afterwards, as the unlock below must come from the lock's owner.
	g_lwp.l_proc = &other;
	EXPECT_EQ(VOP_ADVLOCK(vp, &other, F_LOCKOP_GETLK, &q, ADV_POSIX), 0);
	g_lwp.l_proc = &g_proc;
	// The query is overwritten with the lock that stands in its way, its start now counted from
	// the beginning of the file.
	EXPECT_EQ(q.l_type, F_WRLCK);
	EXPECT_EQ(q.l_start, 90);
	EXPECT_EQ(q.l_len, 5);
	fl.l_type = F_UNLCK;
	EXPECT_EQ(VOP_ADVLOCK(vp, &g_proc, F_LOCKOP_UNLCK, &fl, ADV_POSIX), 0);
	// Releasing the last lock leaves no list on the inode.
	EXPECT_EQ(VTOI(vp)->i_locks, nullptr);
}

/* ---- the device and FIFO wrappers ---- */

TEST_F(Vnops, DeviceAndFifoWrappersMarkPendingTimesThenForward)
{
	auto cdev = ent('c', "/cd", 0600);
	cdev.dev_major = kMajor + 5;	/* no driver: the device vector answers ENXIO */
	image(nullptr, {cdev, ent('p', "/p", 0600)});
	struct mount *mp;
	ASSERT_EQ(mount(0, &mp), 0);
	struct vnode *dv = path(mp, "/cd");
	struct vnode *pv = path(mp, "/p");
	char buf[16];
	// MNT_NODEVMTIME stops the marks on a device but has no effect on a FIFO, whose reads and
	// writes are marked as usual.
	struct {
		struct vnode *vp;
		bool write;
		int mntflag;
		uint32_t pending;
	} rows[] = {
		{dv, false, 0, INODE_ACCESS_PENDING},
		{dv, true, 0, INODE_MODIFY_PENDING},
		{dv, false, MNT_NODEVMTIME, 0},
		{dv, true, MNT_NODEVMTIME, 0},
		{pv, false, MNT_NODEVMTIME, INODE_ACCESS_PENDING},
		{pv, true, MNT_NODEVMTIME, INODE_MODIFY_PENDING},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(testing::Message() << (r.vp == dv ? "device" : "fifo") << " write "
		    << r.write << " flag " << std::hex << r.mntflag);
		struct inode *ip = VTOI(r.vp);
		// Drops the marks of the previous row, since both nodes appear in several rows.
		ip->i_state &= ~INODE_TIME_PENDING;
		mp->mnt_flag |= r.mntflag;
		KUio u(buf, sizeof buf, 0, r.write ? UIO_WRITE : UIO_READ);
		// One argument block serves both directions, so the direct call depends on read and write
		// arguments having the same layout.
		struct vop_read_args ra = {&vop_read_desc, r.vp, &u.uio, 0, &g_cred};
		/* What the special vector answers is handed back unchanged. */
		vop_t spec = (r.vp == dv ? spec_vnodeop_p : fifo_vnodeop_p)
		    [(r.write ? vop_write_desc : vop_read_desc).slot];
		// The underlying vector is called directly first, which gives the answer to expect without
		// naming any particular error here.
		int expect = spec(&ra);
		int got = r.write ? VOP_WRITE(r.vp, &u.uio, 0, &g_cred) : VOP_READ(r.vp, &u.uio, 0, &g_cred);
		EXPECT_EQ(got, expect);
		// Compared for equality and not just tested, so a read that also marked a modification
		// would fail.
		EXPECT_EQ(ip->i_state & INODE_TIME_PENDING, r.pending);
		mp->mnt_flag &= ~r.mntflag;
	}
	/* Their close turns pending times into times while others use the node. */
	struct inode *ip = VTOI(pv);
	vx::time.tv_sec = 1700000500;
	ip->i_state |= INODE_MODIFY_PENDING;
	// As with regular files, close stores the times only when someone else still holds the node,
	// hence the extra reference.
	vref(pv);
	(void)locked(pv, [&] { return VOP_CLOSE(pv, FREAD, &g_cred, &g_proc); });
	vrele(pv);
	EXPECT_EQ(ip->i_ondisk->d2.dn_mtime, 1700000500);
	// A pending modification moves the change time along with the modification time.
	EXPECT_EQ(ip->i_ondisk->d2.dn_ctime, 1700000500);
	EXPECT_FALSE(ip->i_state & INODE_TIME_PENDING);
	// Clears the marks for an unwritten inode that the close has left, so the teardown does not
	// find this one changed.
	ip->i_state &= ~(INODE_DIRTY | INODE_ACCESSED);
}

} // namespace
