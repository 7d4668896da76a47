// Vnode-backed open files over the test file system: vn_open's flag rules and what it
// holds on every return, the file operations' I/O flags and offsets, the ioctls, the
// file-status record, directory reads through a union mount, the copy-on-write list and
// the extended-attribute helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"

#include "kern/cred.h"
#include "kern/descrip_export.h"
#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/stat.h"
#include "kern/systm.h"
#include "kern/tty.h"
#include "kern/ttycom.h"
#include "kern/uio.h"
#include "kern/vfs_getcwd.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/specfs/specdev.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pmap.h"
#include "common/testfs.h"

// Count of live kernel allocations. The copy-on-write test compares it with its starting value to
// show that each list entry is allocated once and freed once.
extern int vxtest_malloc_live;

using namespace vx;

/* The memory-object attach vn_open makes for regular files (the VM system's, not linked). */
int uvn_attaches, uvn_prot;
// While true, the attach below answers null, which vn_open has to turn into EIO and a full undo.
bool uvn_refuse;
namespace vx {
struct uvm_object *
uvn_attach(struct vnode *vp, int accessprot)
{
	uvn_attaches++;
	uvn_prot = accessprot;
	return uvn_refuse ? nullptr : &vp->v_uobj;
}
} // namespace vx

namespace {

// These objects are static and outlive each test. SetUp assigns the fields the tests depend on;
// any other field keeps what an earlier test left in it.
struct proc v_proc;
struct lwp v_lwp;
struct pcred v_pcred;
struct ucred v_cred;
struct cwdinfo v_cwdi;
struct pgrp v_pgrp;
struct session v_session;

// Path buffers really in use. Buffers idling in the cache still count as out of the pool, so they
// are subtracted: 3 out with 2 cached means 1 in use. Tests compare this before and after a call
// to find a lost or doubly freed buffer.
long
buffers_out()
{
	return static_cast<long>(pnbuf_pool.pr_nout) - static_cast<long>(pnbuf_cache.pc_nitems);
}

/* What the patched operations saw. */
struct Seen {
	// -1 means not recorded, because 0 is a real answer for both the I/O flags and the lock state
	// (unlocked).
	int ioflag = -1;
	int lockstate = -1;
	int setattrs = 0;
	int calls = 0;
	bool null_uio = false;
	int writeops = -1;	/* the mount's open write sections during the call */
};
// One record for all the patched operations. Each call overwrites the fields it knows, so a check
// sees the latest call; only the counters add up.
Seen seen;

// The file system's own operations, saved by SetUp. The recorders forward to them, so the real
// work still happens, and TearDown puts them back in the shared operations table.
vop_t saved_read, saved_write, saved_setattr, saved_ioctl;

// Installed by SetUp for the whole fixture. vn_open truncates through set-attributes, so this
// count tells whether an open truncated.
int
count_setattr(void *v)
{
	seen.setattrs++;
	return saved_setattr(v);
}

int
record_read(void *v)
{
	auto *ap = static_cast<struct vop_read_args *>(v);
	seen.ioflag = ap->a_ioflag;
	// The lock has to be sampled here, inside the operation: the caller drops it again before
	// returning to the test.
	seen.lockstate = VOP_ISLOCKED(ap->a_vp);
	return saved_read(v);
}

int
record_write(void *v)
{
	auto *ap = static_cast<struct vop_write_args *>(v);
	seen.ioflag = ap->a_ioflag;
	seen.lockstate = VOP_ISLOCKED(ap->a_vp);
	// Sampled during the call for the same reason: the write section is closed by the time the
	// test gets control back.
	seen.writeops = ap->a_vp->v_mount->mnt_leaf->mnt_writeopcountupper;
	return saved_write(v);
}

struct ucred *seen_cred;
// Unlike the read and write recorders, this one does not forward. It answers success itself, so
// the file system's own open does not run.
int
record_open(void *v)
{
	auto *ap = static_cast<struct vop_open_args *>(v);
	seen.calls++;
	seen_cred = ap->a_cred;
	seen.lockstate = VOP_ISLOCKED(ap->a_vp);
	return 0;
}

// Notes the credentials and leaves the rest to record_read, which also performs the read.
int
record_read_cred(void *v)
{
	seen_cred = static_cast<struct vop_read_args *>(v)->a_cred;
	return record_read(v);
}

int
record_write_cred(void *v)
{
	seen_cred = static_cast<struct vop_write_args *>(v)->a_cred;
	return record_write(v);
}

// The result answer_ioctl gives next. It is not reset between tests, so set it before each request
// whose result matters.
int ioctl_answer;
int
answer_ioctl(void *v)
{
	seen.calls++;
	seen_cred = static_cast<struct vop_ioctl_args *>(v)->a_cred;
	seen.lockstate = VOP_ISLOCKED(static_cast<struct vop_ioctl_args *>(v)->a_vp);
	return ioctl_answer;
}

// Supplies a fixed 4-byte value through the uio, so the length the caller gets back must come from
// the residue: 16 bytes of room less 12 left is 4.
int
get_extattr(void *v)
{
	auto *ap = static_cast<struct vop_getextattr_args *>(v);
	seen.calls++;
	seen.lockstate = VOP_ISLOCKED(ap->a_vp);
	static char value[] = "abcd";
	return uiomove(value, 4, ap->a_uio);
}

int
set_extattr(void *v)
{
	auto *ap = static_cast<struct vop_setextattr_args *>(v);
	seen.calls++;
	// A null uio is how a set operation is told to remove the attribute, so its presence is
	// recorded apart from the call count.
	seen.null_uio = ap->a_uio == nullptr;
	seen.lockstate = VOP_ISLOCKED(ap->a_vp);
	seen.writeops = ap->a_vp->v_mount->mnt_leaf->mnt_writeopcountupper;
	return 0;
}

// Adds 100 where set_extattr adds 1, so one sum shows both calls: 101 is one refused delete
// followed by one set.
int
delete_unsupported(void *)
{
	seen.calls += 100;
	return EOPNOTSUPP;
}

// Mounts two test file systems, a as the root and b as a union mount over a's "udir", and gives
// the tests a process with uid 1000 whose current directory is a's root. Everything is rebuilt for
// each test, and TearDown undoes it in an order that lets the vnodes drain.
class VnFile : public ::testing::Test {
protected:
	struct mount *a = nullptr, *b = nullptr;
	vx::ino_t file = 0, ro = 0, dir = 0, sock = 0, udir = 0, bent = 0, uent = 0;
	struct vnode *root = nullptr, *vfile = nullptr, *vdir = nullptr, *vudir = nullptr;
	// Owns one reference for each vnode handed out by get(); TearDown releases them.
	std::vector<struct vnode *> held;

	void SetUp() override
	{
		vxhost::reset();
		v_pcred.pc_ucred = &v_cred;
		// Only "file" is given to this uid below. The other nodes are judged by their permission
		// bits for others, which is why 0444 refuses writing and 0222 refuses reading.
		v_cred.cr_uid = 1000;
		v_cred.cr_gid = 100;
		v_proc.p_cred = &v_pcred;
		v_proc.p_pid = 7;
		v_proc.p_cwdi = &v_cwdi;
		v_proc.p_pgrp = &v_pgrp;
		v_pgrp.pg_session = &v_session;
		v_session.s_ttyvp = nullptr;
		v_lwp.l_proc = &v_proc;
		v_lwp.l_lid = 1;
		curlwp = &v_lwp;
		// vfsinit must run once per process, while attaching and detaching the file system type is
		// repeated for each test.
		static bool inited;
		if (!inited) {
			vfsinit();
			inited = true;
		}
		testfs_reset();
		ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
		desiredvnodes = 778;
		ASSERT_EQ(testfs_mount_new(&a), 0);
		ASSERT_EQ(testfs_mount_new(&b), 0);
		vx::ino_t ar = static_cast<struct testfs_mount *>(a->mnt_data)->tm_root;
		vx::ino_t br = static_cast<struct testfs_mount *>(b->mnt_data)->tm_root;
		file = testfs_make(a, ar, "file", VREG, 0644, NODEV);
		// Mode 0644 lets only the owner write, so without this the write opens of "file" would
		// fail with EACCES.
		node(file)->tn_uid = 1000;
		set_data(file, "hello world");
		ro = testfs_make(a, ar, "ro", VREG, 0444, NODEV);
		(void)testfs_make(a, ar, "wo", VREG, 0222, NODEV);
		dir = testfs_make(a, ar, "dir", VDIR, 0777, NODEV);
		sock = testfs_make(a, ar, "sock", VSOCK, 0666, NODEV);
		make_link(ar, "lnk", "file");
		make_link(ar, "dang", "missing");
		udir = testfs_make(a, ar, "udir", VDIR, 0755, NODEV);
		uent = testfs_make(a, udir, "below", VREG, 0644, NODEV);
		bent = testfs_make(b, br, "above", VREG, 0644, NODEV);

		// testfs_vget returns the vnode locked and referenced. The lock is dropped at once; the
		// reference is kept until TearDown.
		ASSERT_EQ(testfs_vget(a, TESTFS_ROOTINO, &root), 0);
		VOP_UNLOCK(root, 0);
		// rootvnode borrows the reference held by root. The extra vref below belongs to the
		// current directory, and TearDown releases the two separately.
		rootvnode = root;
		vref(root);
		v_cwdi.cwdi_curdir = root;
		v_cwdi.cwdi_rootdir = nullptr;
		vfile = get(a, file);
		vdir = get(a, dir);
		vudir = get(a, udir);
		// The mount is joined by hand in both directions: lookups cross from vudir to b, and a
		// union read finds its way back through mnt_vnodecovered. No reference is taken for either
		// pointer, so TearDown has to clear both.
		vudir->v_mountedhere = b;
		b->mnt_vnodecovered = vudir;
		b->mnt_flag |= MNT_UNION;

		// Save before patching. Had saved_setattr been read after the replacement below,
		// count_setattr would call itself without end.
		saved_read = testfs_vnodeop_p[vop_read_desc.slot];
		saved_write = testfs_vnodeop_p[vop_write_desc.slot];
		saved_setattr = testfs_vnodeop_p[vop_setattr_desc.slot];
		saved_ioctl = testfs_vnodeop_p[vop_ioctl_desc.slot];
		testfs_vnodeop_p[vop_setattr_desc.slot] = count_setattr;
		seen = Seen();
	}
	void TearDown() override
	{
		// Put the operations back first, so that the releases and unmounts below run the file
		// system's own code.
		testfs_vnodeop_p[vop_read_desc.slot] = saved_read;
		testfs_vnodeop_p[vop_write_desc.slot] = saved_write;
		testfs_vnodeop_p[vop_setattr_desc.slot] = saved_setattr;
		testfs_vnodeop_p[vop_ioctl_desc.slot] = saved_ioctl;
		// A test that made a vnode the controlling terminal left the session holding a reference
		// to it.
		if (v_session.s_ttyvp != nullptr)
			vrele(v_session.s_ttyvp);
		v_session.s_ttyvp = nullptr;
		vrele(v_cwdi.cwdi_curdir);
		if (v_cwdi.cwdi_rootdir)
			vrele(v_cwdi.cwdi_rootdir);
		v_cwdi = {};
		for (auto *vp : held)
			vrele(vp);
		held.clear();
		// Separate the two mounts before unmounting, so that neither is left pointing at something
		// already torn down.
		vudir->v_mountedhere = nullptr;
		b->mnt_vnodecovered = nullptr;
		rootvnode = nullptr;
		vrele(root);
		// Takes mounts off the head until the list is empty. This ends because testfs_unmount
		// removes the mount from mountlist.
		while (struct mount *m = tailq_first(&mountlist))
			(void)testfs_unmount(m, VFLUSH_FORCE);
		(void)vfs_drainvnodes(0, nullptr);
		(void)vfs_detach(&testfs_vfsops);
		// Scripts capture the test's locals and the fixture by reference, so one left installed
		// would run on dead objects.
		vxhost::set_sleep_script(nullptr);
		curlwp = nullptr;
	}

	static struct testfs_node *node(vx::ino_t ino) { return &testfs_nodes[ino]; }
	// Writes the node's bytes directly, without a vnode, a lock or a write operation. The text
	// must fit in tn_data; no terminator is stored, since tn_size marks the end.
	static void set_data(vx::ino_t ino, const std::string &s)
	{
		std::memcpy(node(ino)->tn_data, s.data(), s.size());
		node(ino)->tn_size = static_cast<uint32_t>(s.size());
	}
	vx::ino_t make_link(vx::ino_t d, const char *name, const std::string &target)
	{
		vx::ino_t ino = testfs_make(a, d, name, VLNK, 0777, NODEV);
		// A link's target is its data, just like a file's contents.
		set_data(ino, target);
		return ino;
	}
	// Returns the vnode unlocked, with a reference that lasts until TearDown. Because of that
	// reference the vnode cannot be recycled, so a test may compare an opened vnode with vfile or
	// vdir by address.
	struct vnode *get(struct mount *mp, vx::ino_t ino)
	{
		struct vnode *vp = nullptr;
		EXPECT_EQ(testfs_vget(mp, ino, &vp), 0);
		VOP_UNLOCK(vp, 0);
		held.push_back(vp);
		return vp;
	}
	// Runs vn_open as the fixture's user with a kernel-space path. On success the caller gets the
	// vnode locked, referenced and counted as a writer if FF_WRITE was given, and must unlock it
	// before vn_close.
	static int open(const char *path, int fmode, int cmode, struct vnode **vpp)
	{
		struct lookup_request nd = {};
		nd.path = path;
		nd.segment = UIO_SYSSPACE;
		nd.component.proc = &v_proc;
		nd.component.cred = &v_cred;
		int error = vn_open(&nd, fmode, cmode);
		*vpp = nd.vp;
		// A null vnode on failure is part of vn_open's contract: the caller has nothing to unlock
		// or release.
		if (error != 0) {
			EXPECT_EQ(nd.vp, nullptr);
		}
		return error;
	}
	// Scans the node table instead of doing a lookup, so it changes no reference counts, locks or
	// name cache entries. 0 means there is no such name.
	static vx::ino_t find(struct mount *mp, vx::ino_t d, const char *name)
	{
		for (auto &n : testfs_nodes)
			if (n.tn_used && n.tn_mount == mp && n.tn_parent == d &&
			    std::strcmp(n.tn_name, name) == 0)
				return n.tn_ino;
		return 0;
	}
	vx::ino_t aroot() const { return static_cast<struct testfs_mount *>(a->mnt_data)->tm_root; }
	// Builds an open file without taking a reference on vp or the credentials. Where a call may
	// release the file's vnode, as the union read does, the test must add the reference itself.
	static struct file file_on(struct vnode *vp, uint32_t flags)
	{
		struct file f = {};
		f.f_flags = flags;
		f.f_type = FT_VNODE;
		f.f_ops = &vnops;
		f.f_cred = &v_cred;
		f.f_data = vp;
		return f;
	}
};

// Which vnode a row expects. N_NONE goes with failing rows; if such a row opens after all, the
// switch reports a failure.
enum Node { N_NONE, N_FILE, N_DIR, N_NEW, N_MISSING };

struct OpenRow {
	const char *label;
	const char *path;
	int fmode, cmode;
	int error;
	Node vp;
	int size_after;		/* the file's size after the open, -1: not checked */
	int setattrs;		/* truncations through the set-attributes operation */
};

TEST_F(VnFile, OpenFlagTable)
{
	// The rows share one file system and run in order. "create through a dangling link" makes
	// "missing", after which "dang" no longer dangles, so the exclusive open of "dang" has to come
	// before it.
	const OpenRow rows[] = {
		{"read", "file", FF_READ, 0, 0, N_FILE, 11, 0},
		{"write", "file", FF_WRITE, 0, 0, N_FILE, 11, 0},
		{"no write permission", "ro", FF_WRITE, 0, EACCES, N_NONE, -1, 0},
		{"no read permission", "wo", FF_READ, 0, EACCES, N_NONE, -1, 0},
		{"existing with O_CREAT checks access", "ro", FF_WRITE | O_CREAT, 0, EACCES, N_NONE,
		    -1, 0},
		{"existing with O_CREAT|O_TRUNC truncates", "file", FF_WRITE | O_CREAT | O_TRUNC,
		    0644, 0, N_FILE, 0, 1},
		{"new file neither checked nor truncated", "new", FF_WRITE | O_CREAT | O_TRUNC,
		    0444, 0, N_NEW, 0, 0},
		{"exclusive on an existing name", "file", FF_WRITE | O_CREAT | O_EXCL, 0644, EEXIST,
		    N_NONE, -1, 0},
		{"exclusive on a dangling link", "dang", FF_WRITE | O_CREAT | O_EXCL, 0644, EEXIST,
		    N_NONE, -1, 0},
		{"create through a dangling link", "dang", FF_WRITE | O_CREAT, 0600, 0, N_MISSING,
		    0, 0},
		{"no-follow on a link", "lnk", FF_READ | O_NOFOLLOW, 0, EFTYPE, N_NONE, -1, 0},
		{"link followed", "lnk", FF_READ, 0, 0, N_FILE, -1, 0},
		{"socket", "sock", FF_READ, 0, EOPNOTSUPP, N_NONE, -1, 0},
		{"directory for writing", "dir", FF_WRITE, 0, EISDIR, N_NONE, -1, 0},
		{"directory truncated", "dir", FF_READ | O_TRUNC, 0, EISDIR, N_NONE, -1, 0},
		{"directory read", "dir", FF_READ, 0, 0, N_DIR, -1, 0},
		{"missing", "nothing", FF_READ, 0, ENOENT, N_NONE, -1, 0},
	};
	for (const OpenRow &r : rows) {
		SCOPED_TRACE(r.label);
		std::vector<struct vnode *> all = {root, vfile, vdir, vudir};
		std::vector<int> uses;
		for (auto *vp : all)
			uses.push_back(vp->v_usecount);
		// Taken before every open, because the failing rows must also give back their path
		// buffers.
		long bufs = buffers_out();
		seen.setattrs = 0;
		struct vnode *vp = nullptr;
		int error = open(r.path, r.fmode, r.cmode, &vp);
		ASSERT_EQ(error, r.error);
		EXPECT_EQ(buffers_out(), bufs);
		EXPECT_EQ(seen.setattrs, r.setattrs);
		if (error == 0) {
			ASSERT_NE(vp, nullptr);
			struct testfs_node *n = testfs_node_of(vp);
			switch (r.vp) {
			case N_FILE: EXPECT_EQ(vp, vfile); break;
			case N_DIR: EXPECT_EQ(vp, vdir); break;
			case N_NEW:
				EXPECT_EQ(n->tn_ino, find(a, aroot(), "new"));
				// The open for writing succeeded although 0444 grants no write access: a file that
				// the open itself created is not checked against its own mode.
				EXPECT_EQ(n->tn_mode, 0444u);
				break;
			case N_MISSING:
				EXPECT_EQ(n->tn_ino, find(a, aroot(), "missing"));
				break;
			default: ADD_FAILURE();
			}
			EXPECT_NE(VOP_ISLOCKED(vp), 0);
			// Each open for writing counts once, whatever other flags it carries; vn_close must be
			// given the same flags to take the count back.
			EXPECT_EQ(vp->v_writecount, (r.fmode & FF_WRITE) ? 1 : 0);
			if (r.size_after >= 0) {
				EXPECT_EQ(n->tn_size, (uint32_t)r.size_after);
			}
			int closes = n->tn_closes;
			// vn_close takes the lock itself, so ours goes first. The extra reference keeps the
			// vnode alive for the checks after the close has dropped the open's own.
			VOP_UNLOCK(vp, 0);
			vref(vp);
			EXPECT_EQ(vn_close(vp, r.fmode, &v_cred, &v_proc), 0);
			EXPECT_EQ(n->tn_closes, closes + 1);
			EXPECT_EQ(vp->v_writecount, 0);
			EXPECT_EQ(VOP_ISLOCKED(vp), 0);
			vrele(vp);
			// Put the 11 bytes back after a truncating row, so that sizes in other rows do not
			// depend on their place in the table.
			if (r.vp == N_FILE && r.size_after == 0)
				set_data(file, "hello world");
		}
		// Runs for failing rows too: every error return must leave the counts as they were and
		// nothing locked, including the directory the lookup passed through.
		for (size_t i = 0; i < all.size(); i++) {
			EXPECT_EQ(all[i]->v_usecount, uses[i]) << "vnode " << i;
			EXPECT_EQ(VOP_ISLOCKED(all[i]), 0) << "vnode " << i;
		}
	}
	EXPECT_EQ(find(a, aroot(), "missing") != 0, true);
}

TEST_F(VnFile, RegularFilesGetTheirMemoryObject)
{
	struct vnode *vp;
	uvn_attaches = 0;
	ASSERT_EQ(open("file", FF_READ, 0, &vp), 0);
	EXPECT_EQ(uvn_attaches, 1);
	EXPECT_EQ(uvn_prot, VM_PROT_READ);
	VOP_UNLOCK(vp, 0);
	vn_close(vp, FF_READ, &v_cred, &v_proc);
	ASSERT_EQ(open("file", FF_READ | FF_WRITE, 0, &vp), 0);
	// The protection follows the open flags: FF_READ gives read and FF_WRITE adds write.
	EXPECT_EQ(uvn_prot, VM_PROT_READ | VM_PROT_WRITE);
	VOP_UNLOCK(vp, 0);
	vn_close(vp, FF_READ | FF_WRITE, &v_cred, &v_proc);
	ASSERT_EQ(open("dir", FF_READ, 0, &vp), 0);
	// Still 2, from the two opens of "file": opening a directory attaches no memory object.
	EXPECT_EQ(uvn_attaches, 2);
	VOP_UNLOCK(vp, 0);
	vn_close(vp, FF_READ, &v_cred, &v_proc);

	// The refusal strikes late in the open, so this checks the undo: the reference, the writer
	// count and the lock must all be back as before.
	uvn_refuse = true;
	int uses = vfile->v_usecount;
	EXPECT_EQ(open("file", FF_WRITE, 0, &vp), EIO);
	uvn_refuse = false;
	EXPECT_EQ(vfile->v_usecount, uses);
	EXPECT_EQ(vfile->v_writecount, 0);
	EXPECT_EQ(VOP_ISLOCKED(vfile), 0);
}

TEST_F(VnFile, ExclusiveCreateSetsTheAttributeFlag)
{
	// Both are static because the replacement below must be a lambda without captures to convert
	// to a plain vop_t.
	static uint32_t vaflags;
	static vop_t saved_create;
	saved_create = testfs_vnodeop_p[vop_create_desc.slot];
	testfs_vnodeop_p[vop_create_desc.slot] = [](void *v) {
		vaflags = static_cast<struct vop_create_args *>(v)->a_vap->va_vaflags;
		return saved_create(v);
	};
	struct vnode *vp;
	vaflags = 0;
	ASSERT_EQ(open("x1", FF_WRITE | O_CREAT | O_EXCL, 0600, &vp), 0);
	EXPECT_EQ(vaflags, (uint32_t)VA_EXCLUSIVE);
	VOP_UNLOCK(vp, 0);
	vn_close(vp, FF_WRITE, &v_cred, &v_proc);
	// A value that cannot be the right answer, so the 0 expected below must have been written by
	// this create.
	vaflags = 0xff;
	ASSERT_EQ(open("x2", FF_WRITE | O_CREAT, 0600, &vp), 0);
	EXPECT_EQ(vaflags, 0u);
	VOP_UNLOCK(vp, 0);
	vn_close(vp, FF_WRITE, &v_cred, &v_proc);
	// TearDown does not restore the create slot, so the test does it here.
	testfs_vnodeop_p[vop_create_desc.slot] = saved_create;
}

TEST_F(VnFile, RunningTextAndWritersExcludeEachOther)
{
	struct vnode *vp;
	ASSERT_EQ(vn_marktext(vfile), 0);
	EXPECT_TRUE(vfile->v_flag & VTEXT);
	EXPECT_EQ(vn_writechk(vfile), ETXTBSY);
	EXPECT_EQ(open("file", FF_WRITE, 0, &vp), ETXTBSY);
	// Truncating changes the text as much as writing would, so O_TRUNC is refused even on a
	// read-only open.
	EXPECT_EQ(open("file", FF_READ | O_TRUNC, 0, &vp), ETXTBSY);
	ASSERT_EQ(open("file", FF_READ, 0, &vp), 0);
	VOP_UNLOCK(vp, 0);
	vn_close(vp, FF_READ, &v_cred, &v_proc);

	struct vnode *wp;
	ASSERT_EQ(open("ro", FF_READ, 0, &wp), 0);	// another file, then held by a writer
	VOP_UNLOCK(wp, 0);
	// The writer is made by raising the count directly, since uid 1000 may not open "ro" for
	// writing.
	wp->v_writecount++;
	EXPECT_EQ(vn_marktext(wp), ETXTBSY);
	EXPECT_FALSE(wp->v_flag & VTEXT);
	wp->v_writecount--;
	EXPECT_EQ(vn_marktext(wp), 0);
	// Marking a vnode as text also marks it as mapped for execution.
	EXPECT_TRUE(wp->v_flag & VEXECMAP);
	vrele(wp);
}

TEST_F(VnFile, CreateWaitsAtASuspendedGateAndStartsAgain)
{
	a->mnt_leaf->mnt_iflag |= IMNT_SUSPEND;
	// The script runs in place of the sleep. It has to lift the suspension itself, or the open
	// would find the gate closed again when it retries.
	vxhost::set_sleep_script([&](const volatile void *, int, const char *wmesg, int) {
		EXPECT_STREQ(wmesg, "suspfs");
		EXPECT_EQ(VOP_ISLOCKED(root), 0);	// nothing held while waiting
		a->mnt_leaf->mnt_iflag &= ~IMNT_SUSPEND;
		return 0;
	});
	long bufs = buffers_out();
	struct vnode *vp;
	ASSERT_EQ(open("gated", FF_WRITE | O_CREAT, 0600, &vp), 0);
	// One wait only: the second pass through the lookup finds the gate open and creates the file.
	EXPECT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_NE(find(a, aroot(), "gated"), 0u);
	EXPECT_EQ(buffers_out(), bufs);
	EXPECT_EQ(a->mnt_writeopcountupper, 0);
	VOP_UNLOCK(vp, 0);
	vn_close(vp, FF_WRITE, &v_cred, &v_proc);

	// An interrupted wait gives its error with nothing made and nothing held.
	a->mnt_leaf->mnt_iflag |= IMNT_SUSPEND;
	// This script leaves the suspension in place and ends the wait with an error, as a signal
	// would. The open must pass on EINTR instead of retrying.
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) { return EINTR; });
	int uses = root->v_usecount;
	EXPECT_EQ(open("stopped", FF_WRITE | O_CREAT, 0600, &vp), EINTR);
	EXPECT_EQ(find(a, aroot(), "stopped"), 0u);
	EXPECT_EQ(root->v_usecount, uses);
	EXPECT_EQ(VOP_ISLOCKED(root), 0);
	EXPECT_EQ(buffers_out(), bufs);
	// Nobody else lifts this suspension, and TearDown still has to unmount a.
	a->mnt_leaf->mnt_iflag &= ~IMNT_SUSPEND;
}

TEST_F(VnFile, StatRecordGolden)
{
	struct testfs_node *n = node(file);
	n->tn_mode = 0640;
	n->tn_nlink = 2;
	n->tn_uid = 0x01020304;
	n->tn_gid = 0x05060708;
	n->tn_rdev = 0x0a0b0c0d;
	n->tn_size = 1100;	/* bytes on disk the same: 2 blocks of 512 */
	n->tn_atime = {0x11111111, 0x12};
	n->tn_mtime = {0x22222222, 0x23};
	n->tn_ctime = {0x33333333, 0x34};
	n->tn_birthtime = {0x44444444, 0x45};
	n->tn_fileflags = 0x00020001;
	uint32_t fsid = (uint32_t)a->mnt_stat.f_fsidx.__fsid_val[0];
	struct vx::stat sb;
	// Filled with a pattern so that a byte fo_stat fails to write shows up. The expected record is
	// zero outside the stated words, so the gaps, such as bytes 52 to 55 before the 64-bit size,
	// must be cleared as well.
	std::memset(&sb, 0xa5, sizeof(sb));
	struct file f = file_on(vfile, FF_READ);
	ASSERT_EQ(f.f_ops->fo_stat(&f, &sb, &v_proc), 0);
	uint8_t want[104] = {};
	// Stores the value lowest byte first: 0x01020304 at offset 16 becomes 04 03 02 01.
	auto le32 = [&](int off, uint32_t v) {
		for (int i = 0; i < 4; i++)
			want[off + i] = (uint8_t)(v >> (8 * i));
	};
	le32(0, fsid);
	le32(4, (uint32_t)file);
	le32(8, 0x8000 | 0640);
	le32(12, 2);
	le32(16, 0x01020304);
	le32(20, 0x05060708);
	le32(24, 0x0a0b0c0d);
	le32(28, 0x11111111); le32(32, 0x12);
	le32(36, 0x22222222); le32(40, 0x23);
	le32(44, 0x33333333); le32(48, 0x34);
	le32(56, 1100);		/* st_size, 64 bits */
	// 1100 / 512 is 2 with 76 bytes over; the remainder is dropped, not rounded up.
	le32(64, 2);		/* st_blocks */
	le32(72, TESTFS_DATALEN);
	le32(76, 0x00020001);
	le32(88, 0x44444444); le32(92, 0x45);
	uint8_t got[104];
	std::memcpy(got, &sb, sizeof(got));
	for (int i = 0; i < 104; i++)
		EXPECT_EQ(got[i], want[i]) << "byte " << i;

	// Type bits by vnode type; a vnode of no type is refused.
	const struct { enum vtype t; uint32_t bits; } types[] = {
		{VREG, 0x8000}, {VDIR, 0x4000}, {VBLK, 0x6000}, {VCHR, 0x2000}, {VLNK, 0xa000},
		{VSOCK, 0xc000}, {VFIFO, 0x1000},
	};
	// Only the vnode's type changes from row to row. The permission bits still come from the node,
	// so 0640 stays in every result.
	for (const auto &t : types) {
		vfile->v_type = t.t;
		ASSERT_EQ(vn_stat(vfile, &sb, &v_proc), 0);
		EXPECT_EQ(sb.st_mode, t.bits | 0640) << t.t;
	}
	vfile->v_type = VNON;
	EXPECT_EQ(vn_stat(vfile, &sb, &v_proc), EBADF);
	vfile->v_type = VBAD;
	EXPECT_EQ(vn_stat(vfile, &sb, &v_proc), EBADF);
	// Restore the type, so that TearDown releases an ordinary file.
	vfile->v_type = VREG;
}

TEST_F(VnFile, Ioctls)
{
	struct file f = file_on(vfile, FF_READ);
	int32_t n = 0;
	// The answer is size minus offset, held to the range of an int. 0xc0000000 - 0x50000000 is
	// 0x70000000 and fits; with offset 0x40000000 the difference is 0x80000000, one more than
	// INT32_MAX, and is cut to it.
	const struct { uint32_t size; off_t off; int32_t want; } rows[] = {
		{100, 40, 60},
		{100, 600, -500},			// past the end: negative
		{0xc0000000u, 0, INT32_MAX},		// over 2 GB: held to the int range
		{100, 5000000000LL, INT32_MIN},
		{0xc0000000u, 0x40000000, INT32_MAX},
		{0xc0000000u, 0x50000000, 0x70000000},
	};
	for (const auto &r : rows) {
		node(file)->tn_size = r.size;
		f.f_offset = r.off;
		ASSERT_EQ(f.f_ops->fo_ioctl(&f, FIONREAD, &n, &v_proc), 0);
		EXPECT_EQ(n, r.want) << r.size << " " << r.off;
	}
	struct file fd = file_on(vdir, FF_READ);
	fd.f_offset = 10;
	ASSERT_EQ(fd.f_ops->fo_ioctl(&fd, FIONREAD, &n, &v_proc), 0);
	EXPECT_EQ(n, -10);	// the test file system's directories report size 0

	// n starts at 5 so that the 0 must come from the call.
	n = 5;
	EXPECT_EQ(f.f_ops->fo_ioctl(&f, FIONSPACE, &n, &v_proc), 0);
	EXPECT_EQ(n, 0);
	n = 5;
	EXPECT_EQ(f.f_ops->fo_ioctl(&f, FIONWRITE, &n, &v_proc), 0);
	EXPECT_EQ(n, 0);
	int64_t blk = -1;
	EXPECT_EQ(f.f_ops->fo_ioctl(&f, FIOGETBMAP, &blk, &v_proc), EINVAL);
	int32_t oblk = -1;
	EXPECT_EQ(f.f_ops->fo_ioctl(&f, OFIOGETBMAP, &oblk, &v_proc), EINVAL);

	// From here the file system only counts requests and gives ioctl_answer, so seen.calls tells
	// which requests reached it.
	testfs_vnodeop_p[vop_ioctl_desc.slot] = answer_ioctl;
	ioctl_answer = 0;
	EXPECT_EQ(f.f_ops->fo_ioctl(&f, FIOASYNC, &n, &v_proc), 0);
	EXPECT_EQ(f.f_ops->fo_ioctl(&f, FIONBIO, &n, &v_proc), 0);
	EXPECT_EQ(seen.calls, 0);	// answered here, not by the file system

	// Other requests go to the file system; a successful TIOCSCTTY takes the vnode.
	ioctl_answer = ENOTTY;
	EXPECT_EQ(f.f_ops->fo_ioctl(&f, TIOCSCTTY, nullptr, &v_proc), ENOTTY);
	// A request the file system refuses must not change the session's terminal.
	EXPECT_EQ(v_session.s_ttyvp, nullptr);
	ioctl_answer = 0;
	int uses = vdir->v_usecount;
	EXPECT_EQ(fd.f_ops->fo_ioctl(&fd, TIOCSCTTY, nullptr, &v_proc), 0);
	EXPECT_EQ(v_session.s_ttyvp, vdir);
	EXPECT_EQ(vdir->v_usecount, uses + 1);
	// Choosing a second terminal must release the first: vdir returns to its old count while vfile
	// gains the session's reference.
	int fuses = vfile->v_usecount;
	EXPECT_EQ(f.f_ops->fo_ioctl(&f, TIOCSCTTY, nullptr, &v_proc), 0);
	EXPECT_EQ(v_session.s_ttyvp, vfile);
	EXPECT_EQ(vdir->v_usecount, uses);
	EXPECT_EQ(vfile->v_usecount, fuses + 1);
	// The refused TIOCSCTTY and the two accepted ones.
	EXPECT_EQ(seen.calls, 3);

	// Links and sockets are not for this layer.
	vfile->v_type = VLNK;
	EXPECT_EQ(f.f_ops->fo_ioctl(&f, FIONREAD, &n, &v_proc), EPASSTHROUGH);
	vfile->v_type = VSOCK;
	EXPECT_EQ(f.f_ops->fo_ioctl(&f, 0x20006600, &n, &v_proc), EPASSTHROUGH);
	vfile->v_type = VREG;
	// Still 3, so neither request got as far as the file system.
	EXPECT_EQ(seen.calls, 3);
}

// One row for a read or a write: the open file's flags, the mount flag set for it and the I/O
// flags the operation must receive. The read loop ignores mntflag.
struct FlagRow {
	uint32_t fflags;
	int mntflag;
	int ioflag;
};

TEST_F(VnFile, ReadAndWriteIoFlags)
{
	testfs_vnodeop_p[vop_read_desc.slot] = record_read;
	testfs_vnodeop_p[vop_write_desc.slot] = record_write;
	char buf[4];
	// The sync flags count for a read only together with FF_RSYNC: FF_FSYNC or FF_RSYNC alone
	// gives 0, both give 0x24.
	const FlagRow reads[] = {
		{FF_READ, 0, 0},
		{FF_READ | FF_NONBLOCK, 0, 0x10},
		{FF_READ | FF_FSYNC, 0, 0},
		{FF_READ | FF_RSYNC, 0, 0},
		{FF_READ | FF_FSYNC | FF_RSYNC, 0, 0x24},
		{FF_READ | FF_ALTIO, 0, 0x40},
		{FF_READ | FF_APPEND | FF_DSYNC, 0, 0},
	};
	for (const auto &r : reads) {
		struct file f = file_on(vfile, r.fflags);
		struct iovec iov = {buf, sizeof(buf)};
		struct uio uio = {&iov, 1, 0, sizeof(buf), UIO_SYSSPACE, UIO_READ, &v_proc};
		ASSERT_EQ(f.f_ops->fo_read(&f, &f.f_offset, &uio, &v_cred, FO_UPDATE_OFFSET), 0);
		EXPECT_EQ(seen.ioflag, r.ioflag) << std::hex << r.fflags;
		// Reads take the lock shared and the writes below take it exclusive.
		EXPECT_EQ(seen.lockstate, LK_REQ_SHARED);
		EXPECT_EQ(VOP_ISLOCKED(vfile), 0);
	}
	// Bit 0x1 is in every write. FF_FSYNC adds 0x24 and FF_DSYNC only 0x20, so both together give
	// 0x25, and so does FF_DSYNC alone on a synchronous mount.
	const FlagRow writes[] = {
		{FF_WRITE, 0, 0x1},
		{FF_WRITE | FF_APPEND, 0, 0x3},
		{FF_WRITE | FF_NONBLOCK, 0, 0x11},
		{FF_WRITE | FF_FSYNC, 0, 0x25},
		{FF_WRITE | FF_DSYNC, 0, 0x21},
		{FF_WRITE | FF_FSYNC | FF_DSYNC, 0, 0x25},
		{FF_WRITE | FF_DSYNC, MNT_SYNCHRONOUS, 0x25},
		{FF_WRITE | FF_ALTIO, 0, 0x41},
	};
	for (const auto &r : writes) {
		// Clear the flag before setting the row's own, so that the synchronous row does not affect
		// the one after it.
		a->mnt_flag = (a->mnt_flag & ~MNT_SYNCHRONOUS) | r.mntflag;
		struct file f = file_on(vfile, r.fflags);
		struct iovec iov = {buf, 2};
		struct uio uio = {&iov, 1, 0, 2, UIO_SYSSPACE, UIO_WRITE, &v_proc};
		std::memcpy(buf, "he", 2);
		ASSERT_EQ(f.f_ops->fo_write(&f, &f.f_offset, &uio, &v_cred, FO_UPDATE_OFFSET), 0);
		EXPECT_EQ(seen.ioflag, r.ioflag) << std::hex << r.fflags;
		EXPECT_EQ(seen.lockstate, LK_REQ_EXCLUSIVE);
		EXPECT_EQ(seen.writeops, 1);	// inside a write section
		EXPECT_EQ(a->mnt_writeopcountupper, 0);
		EXPECT_EQ(VOP_ISLOCKED(vfile), 0);
	}
	a->mnt_flag &= ~MNT_SYNCHRONOUS;
	// Append is for regular files only.
	struct file fd = file_on(vdir, FF_WRITE | FF_APPEND);
	struct iovec iov = {buf, 2};
	struct uio uio = {&iov, 1, 0, 2, UIO_SYSSPACE, UIO_WRITE, &v_proc};
	(void)fd.f_ops->fo_write(&fd, &fd.f_offset, &uio, &v_cred, 0);
	// 0x1 without 0x2: FF_APPEND was set but not passed on. The write's result is ignored, since
	// only the flags that arrived matter.
	EXPECT_EQ(seen.ioflag, 0x1);
}

TEST_F(VnFile, OffsetsAfterReadsAndWrites)
{
	char buf[16] = {};
	struct file f = file_on(vfile, FF_READ | FF_WRITE);
	struct iovec iov = {buf, 5};
	struct uio uio = {&iov, 1, 0, 5, UIO_SYSSPACE, UIO_READ, &v_proc};
	ASSERT_EQ(f.f_ops->fo_read(&f, &f.f_offset, &uio, &v_cred, FO_UPDATE_OFFSET), 0);
	EXPECT_EQ(std::string(buf, 5), "hello");
	EXPECT_EQ(f.f_offset, 5);

	// A read at a given offset leaves the file's own alone.
	off_t at = 6;
	// A transfer uses up both the iovec and the uio, so they are built again before every call.
	// The 0 in uio_offset does not matter: the read starts at the offset passed beside it, 6.
	iov = {buf, 5};
	uio = {&iov, 1, 0, 5, UIO_SYSSPACE, UIO_READ, &v_proc};
	ASSERT_EQ(f.f_ops->fo_read(&f, &at, &uio, &v_cred, 0), 0);
	EXPECT_EQ(std::string(buf, 5), "world");
	// Without FO_UPDATE_OFFSET even the caller's own offset variable stays as it was.
	EXPECT_EQ(at, 6);
	EXPECT_EQ(f.f_offset, 5);

	// A read that fails part-way still moves the offset by what it moved.
	node(file)->tn_read_fail = 3;
	// The read starts at 5 and fails after 3 bytes, so " wo" has arrived and the offset is 5 + 3 =
	// 8 despite EIO.
	iov = {buf, 6};
	uio = {&iov, 1, 0, 6, UIO_SYSSPACE, UIO_READ, &v_proc};
	EXPECT_EQ(f.f_ops->fo_read(&f, &f.f_offset, &uio, &v_cred, FO_UPDATE_OFFSET), EIO);
	EXPECT_EQ(std::string(buf, 3), " wo");
	EXPECT_EQ(f.f_offset, 8);
	node(file)->tn_read_fail = 0;

	// An append write leaves the offset at the new end, wherever it was.
	struct file fa = file_on(vfile, FF_WRITE | FF_APPEND);
	fa.f_offset = 2;
	std::memcpy(buf, "XYZ", 3);
	iov = {buf, 3};
	uio = {&iov, 1, 0, 3, UIO_SYSSPACE, UIO_WRITE, &v_proc};
	ASSERT_EQ(fa.f_ops->fo_write(&fa, &fa.f_offset, &uio, &v_cred, FO_UPDATE_OFFSET), 0);
	// The data held 11 bytes, and 3 were added at the end: 14, not 2 + 3.
	EXPECT_EQ(fa.f_offset, 14);
	EXPECT_EQ(std::string(node(file)->tn_data, node(file)->tn_size), "hello worldXYZ");

	// A plain write moves it by the bytes written.
	f.f_offset = 1;
	// buf still starts with "XY", so offset 1 turns "hello" into "hXYlo" and moves on to 3.
	iov = {buf, 2};
	uio = {&iov, 1, 0, 2, UIO_SYSSPACE, UIO_WRITE, &v_proc};
	ASSERT_EQ(f.f_ops->fo_write(&f, &f.f_offset, &uio, &v_cred, FO_UPDATE_OFFSET), 0);
	EXPECT_EQ(f.f_offset, 3);
	EXPECT_EQ(std::string(node(file)->tn_data, node(file)->tn_size), "hXYlo worldXYZ");
}

TEST_F(VnFile, KernelReadsAndWrites)
{
	char buf[32] = {};
	// Starts at 99 so that the residue checked below must have been stored by the call.
	size_t resid = 99;
	EXPECT_EQ(vn_rdwr(UIO_READ, vfile, buf, 20, 0, UIO_SYSSPACE, 0, &v_cred, nullptr,
	    &v_proc), EIO);	// short, and nobody asked for the residue
	EXPECT_EQ(std::string(buf, 11), "hello world");
	EXPECT_EQ(vn_rdwr(UIO_READ, vfile, buf, 20, 6, UIO_SYSSPACE, 0, &v_cred, &resid,
	    &v_proc), 0);
	// Five of the 20 bytes remain from offset 6, which leaves 15. With somewhere to report that, a
	// short read is no error.
	EXPECT_EQ(resid, 15u);
	EXPECT_EQ(vn_rdwr(UIO_READ, vfile, buf, 5, 0, UIO_SYSSPACE, 0, &v_cred, nullptr,
	    &v_proc), 0);
	EXPECT_EQ(VOP_ISLOCKED(vfile), 0);
	// The cast only satisfies the parameter type: a write reads from this buffer. Two bytes at
	// offset 11 take the size to 13.
	EXPECT_EQ(vn_rdwr(UIO_WRITE, vfile, const_cast<char *>("!!"), 2, 11, UIO_SYSSPACE, 0,
	    &v_cred, nullptr, &v_proc), 0);
	EXPECT_EQ(node(file)->tn_size, 13u);
	EXPECT_EQ(a->mnt_writeopcountupper, 0);
	EXPECT_EQ(VOP_ISLOCKED(vfile), 0);

	// The caller's lock is used as it is, and kept.
	(void)vn_lock(vfile, LK_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(vn_rdwr(UIO_READ, vfile, buf, 2, 0, UIO_SYSSPACE, IO_NODELOCKED, &v_cred,
	    nullptr, &v_proc), 0);
	EXPECT_EQ(VOP_ISLOCKED(vfile), LK_REQ_EXCLUSIVE);
	VOP_UNLOCK(vfile, 0);
}

/* The names in a chunk of directory records. */
std::vector<std::string>
names_in(const char *buf, int len)
{
	std::vector<std::string> out;
	for (int at = 0; at + 8 <= len;) {
		int reclen = (uint8_t)buf[at + 4] | ((uint8_t)buf[at + 5] << 8);
		int namlen = (uint8_t)buf[at + 7];
		out.emplace_back(buf + at + 8, (size_t)namlen);
		// A record length of 0 would keep the walk on the same record for ever.
		if (reclen == 0)
			break;
		at += reclen;
	}
	return out;
}

TEST_F(VnFile, UnionDirectoryReadContinuesBelow)
{
	struct vnode *broot = nullptr;
	ASSERT_EQ(testfs_vget(b, TESTFS_ROOTINO, &broot), 0);
	VOP_UNLOCK(broot, 0);
	held.push_back(broot);
	ASSERT_TRUE(broot->v_flag & VROOT);
	vref(broot);	// the open file's
	struct file f = file_on(broot, FF_READ);
	char buf[512];
	int done = -1;
	// Taken with the open file's reference already included, so that its move from one vnode to
	// the other shows as one less here and one more there.
	int buses = broot->v_usecount, uuses = vudir->v_usecount;
	ASSERT_EQ(vn_readdir(&f, buf, UIO_SYSSPACE, sizeof(buf), &done, &v_proc, nullptr,
	    nullptr), 0);
	EXPECT_EQ(names_in(buf, done), (std::vector<std::string>{".", "..", "above"}));
	EXPECT_EQ(f.f_offset, done);
	// The upper directory is exhausted: the same call goes on in the covered one at 0.
	ASSERT_EQ(vn_readdir(&f, buf, UIO_SYSSPACE, sizeof(buf), &done, &v_proc, nullptr,
	    nullptr), 0);
	// vn_readdir has replaced the open file's vnode. The file now owns a reference on vudir in
	// place of the one on broot, and the vrele below gives it up.
	EXPECT_EQ(f.f_data, vudir);
	EXPECT_EQ(names_in(buf, done), (std::vector<std::string>{".", "..", "below"}));
	EXPECT_EQ(f.f_offset, done);
	EXPECT_EQ(broot->v_usecount, buses - 1);
	EXPECT_EQ(vudir->v_usecount, uuses + 1);
	// The covered directory is no mount root: its end is the end.
	ASSERT_EQ(vn_readdir(&f, buf, UIO_SYSSPACE, sizeof(buf), &done, &v_proc, nullptr,
	    nullptr), 0);
	EXPECT_EQ(done, 0);
	EXPECT_EQ(f.f_data, vudir);
	vrele(vudir);

	// Without the union flag the end of the upper directory is the end.
	b->mnt_flag &= ~MNT_UNION;
	// The first part used up the file's earlier reference on broot, so the new open file needs
	// another.
	vref(broot);
	f = file_on(broot, FF_READ);
	// Beyond the last record, so the read is at the end at once.
	f.f_offset = 1000;
	ASSERT_EQ(vn_readdir(&f, buf, UIO_SYSSPACE, sizeof(buf), &done, &v_proc, nullptr,
	    nullptr), 0);
	EXPECT_EQ(done, 0);
	EXPECT_EQ(f.f_data, broot);
	vrele(broot);

	struct file ff = file_on(vfile, FF_READ);
	EXPECT_EQ(vn_readdir(&ff, buf, UIO_SYSSPACE, sizeof(buf), &done, &v_proc, nullptr,
	    nullptr), EINVAL);
}

// cow_a and cow_b serve as list keys: the test compares their addresses and does not start any I/O
// that would call them.
int
cow_a(void *, struct buf *)
{
	return 0;
}
int
cow_b(void *, struct buf *)
{
	return 0;
}

TEST_F(VnFile, CopyOnWriteListWaitsForWalkers)
{
	struct specinfo si = {};
	// A bare vnode on the stack is enough here: the test sets only the type and the special-device
	// data that holds the list.
	struct vnode dev = {};
	dev.v_type = VBLK;
	dev.v_specinfo = &si;
	int cookie1 = 1, cookie2 = 2;
	int live = vxtest_malloc_live;
	ASSERT_EQ(vn_cow_establish(&dev, cow_a, &cookie1), 0);
	EXPECT_EQ(vxhost::sleeps().size(), 0u);
	// A strategy routine walks the list: the change waits, holding new walkers off.
	si.si_cow_count = 1;
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *wmesg, int) {
		EXPECT_EQ(chan, &si.si_cow_req);
		EXPECT_EQ(pri, PRIBIO);
		EXPECT_STREQ(wmesg, "cowlist");
		EXPECT_EQ(si.si_cow_req, 1);
		// The wait ends only when the walker count is 0; waking up alone would not be enough.
		si.si_cow_count = 0;	// the walker finishes
		return 0;
	});
	ASSERT_EQ(vn_cow_establish(&dev, cow_b, &cookie2), 0);
	EXPECT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(si.si_cow_req, 0);
	// One allocation for each entry on the list.
	EXPECT_EQ(vxtest_malloc_live, live + 2);
	auto *first = static_cast<struct spec_cow_entry *>(si.si_cow_handler.slh_first);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->ck_fun, cow_b);	// pushed at the head
	EXPECT_EQ(first->ck_arg, &cookie2);
	ASSERT_NE(first->ck_next, nullptr);
	EXPECT_EQ(first->ck_next->ck_fun, cow_a);

	// An entry is found by function and argument together. cow_a is listed, but with cookie1.
	EXPECT_EQ(vn_cow_disestablish(&dev, cow_a, &cookie2), EINVAL);	// no such pair
	EXPECT_EQ(vn_cow_disestablish(&dev, cow_a, &cookie1), 0);
	EXPECT_EQ(vxtest_malloc_live, live + 1);
	first = static_cast<struct spec_cow_entry *>(si.si_cow_handler.slh_first);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->ck_fun, cow_b);
	EXPECT_EQ(first->ck_next, nullptr);
	EXPECT_EQ(vn_cow_disestablish(&dev, cow_b, &cookie2), 0);
	EXPECT_EQ(si.si_cow_handler.slh_first, nullptr);
	EXPECT_EQ(vn_cow_disestablish(&dev, cow_b, &cookie2), EINVAL);
	EXPECT_EQ(vxtest_malloc_live, live);
}

TEST_F(VnFile, ExtendedAttributes)
{
	// TearDown does not restore these three slots, so the test saves them here and puts them back
	// at its end.
	vop_t old_get = testfs_vnodeop_p[vop_getextattr_desc.slot];
	vop_t old_set = testfs_vnodeop_p[vop_setextattr_desc.slot];
	vop_t old_del = testfs_vnodeop_p[vop_deleteextattr_desc.slot];
	testfs_vnodeop_p[vop_getextattr_desc.slot] = get_extattr;
	testfs_vnodeop_p[vop_setextattr_desc.slot] = set_extattr;
	testfs_vnodeop_p[vop_deleteextattr_desc.slot] = delete_unsupported;

	char buf[16] = {};
	// In: the room in buf. Out: the bytes received.
	size_t len = sizeof(buf);
	ASSERT_EQ(vn_extattr_get(vfile, 0, 1, "user.x", &len, buf, &v_proc), 0);
	EXPECT_EQ(len, 4u);
	EXPECT_EQ(std::string(buf, 4), "abcd");
	EXPECT_EQ(seen.lockstate, LK_REQ_EXCLUSIVE);
	EXPECT_EQ(VOP_ISLOCKED(vfile), 0);

	ASSERT_EQ(vn_extattr_set(vfile, 0, 1, "user.x", 3, "xyz", &v_proc), 0);
	EXPECT_EQ(seen.writeops, 1);
	EXPECT_FALSE(seen.null_uio);
	EXPECT_EQ(a->mnt_writeopcountupper, 0);

	// Removal where deletion is unsupported is a set without data.
	seen.calls = 0;
	ASSERT_EQ(vn_extattr_rm(vfile, 0, 1, "user.x", &v_proc), 0);
	// 100 from the refused delete and 1 from the set that follows it.
	EXPECT_EQ(seen.calls, 101);
	EXPECT_TRUE(seen.null_uio);
	EXPECT_EQ(seen.writeops, 1);
	EXPECT_EQ(VOP_ISLOCKED(vfile), 0);

	// With the caller's lock nothing is locked or gated here.
	(void)vn_lock(vfile, LK_EXCLUSIVE | LK_RETRY);
	ASSERT_EQ(vn_extattr_set(vfile, IO_NODELOCKED, 1, "user.x", 3, "xyz", &v_proc), 0);
	// With IO_NODELOCKED the write section is left to the caller as well as the lock, and this
	// caller has opened none.
	EXPECT_EQ(seen.writeops, 0);
	EXPECT_EQ(VOP_ISLOCKED(vfile), LK_REQ_EXCLUSIVE);
	VOP_UNLOCK(vfile, 0);

	testfs_vnodeop_p[vop_getextattr_desc.slot] = old_get;
	testfs_vnodeop_p[vop_setextattr_desc.slot] = old_set;
	testfs_vnodeop_p[vop_deleteextattr_desc.slot] = old_del;
}

TEST_F(VnFile, LockingAroundACleaning)
{
	// VXLOCK marks a vnode that is being cleaned. A caller that will not wait gets EBUSY at once;
	// the others sleep on the vnode.
	vfile->v_flag |= VXLOCK;
	EXPECT_EQ(vn_lock(vfile, LK_EXCLUSIVE | LK_OPT_NOWAIT), EBUSY);
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int) {
		EXPECT_EQ(chan, vfile);
		EXPECT_STREQ(wmesg, "vn_lock");
		// The script plays the cleaner finishing its work, so the waiter finds the mark gone.
		vfile->v_flag &= ~(VXLOCK | VXWANT);
		return 0;
	});
	// The vnode waited for has been cleaned, so without LK_RETRY the caller gets ENOENT and no
	// lock.
	EXPECT_EQ(vn_lock(vfile, LK_EXCLUSIVE), ENOENT);
	EXPECT_EQ(VOP_ISLOCKED(vfile), 0);

	// The result is the state before the call: 0 at first, non-zero once recursion is on. That
	// first value is what vn_restorerecurse needs to bring the old state back.
	EXPECT_EQ(vn_setrecurse(vfile), 0);
	EXPECT_TRUE(vfile->v_lock.lk_flags & LK_OPT_CANRECURSE);
	EXPECT_NE(vn_setrecurse(vfile), 0);
	vn_restorerecurse(vfile, 0);
	EXPECT_FALSE(vfile->v_lock.lk_flags & LK_OPT_CANRECURSE);
}

TEST_F(VnFile, DescriptorLayerHooks)
{
	struct file f = {};
	EXPECT_EQ(vn_open_devnull(&v_proc, &f), ENOENT);
	vx::ino_t dev = testfs_make(a, aroot(), "dev", VDIR, 0755, NODEV);
	// A regular file will do, since the hook finds the null device by its path.
	vx::ino_t null = testfs_make(a, dev, "null", VREG, 0666, NODEV);
	ASSERT_EQ(vn_open_devnull(&v_proc, &f), 0);
	auto *vp = static_cast<struct vnode *>(f.f_data);
	ASSERT_NE(vp, nullptr);
	EXPECT_EQ(testfs_node_of(vp)->tn_ino, null);
	EXPECT_EQ(VOP_ISLOCKED(vp), 0);
	EXPECT_EQ(vp->v_writecount, 1);

	uint8_t rec[FILE_EXPORT_SIZE] = {};
	f.f_type = FT_VNODE;
	f.f_ops = &vnops;
	f.f_cred = &v_cred;
	// Five different bytes, wider than 32 bits, so a cut or swapped half of the size would be
	// noticed.
	vp->v_size = 0x0102030405ull;
	file_export_vnode(&f, rec);
	// Reads n bytes from the highest down, undoing the little-endian order whatever the host's
	// own.
	auto le = [&](int off, int n) {
		uint64_t v = 0;
		for (int i = n - 1; i >= 0; i--)
			v = v << 8 | rec[off + i];
		return v;
	};
	EXPECT_EQ(le(80, 8), 0x0102030405ull);
	EXPECT_EQ(le(88, 4), (uint64_t)VREG);
	EXPECT_EQ(le(92, 4), (uint64_t)VT_UFS);
	// The pointer goes out as its low 32 bits, widened with zeros to fill the 8 bytes.
	EXPECT_EQ(le(96, 8), (uint64_t)(uint32_t)(uintptr_t)vp->v_data);
	EXPECT_EQ(le(72, 8), 0u);
	EXPECT_EQ(le(0, 8) | le(8, 8) | le(104, 8) | le(112, 8), 0u);	// only its words

	// The close passes these flags to vn_close, which needs FF_WRITE to take back the writer
	// counted at the open.
	f.f_flags = FF_READ | FF_WRITE;
	int uses = vp->v_usecount;
	vref(vp);	// to look at it after the close
	EXPECT_EQ(f.f_ops->fo_close(&f, &v_proc), 0);
	EXPECT_EQ(vp->v_writecount, 0);
	// One reference was added for the test and one dropped by the close, so the count is level
	// again.
	EXPECT_EQ(vp->v_usecount, uses);
	vrele(vp);
}

TEST_F(VnFile, TerminalLayerRequests)
{
	// Console redirection asks for read access to "/dev/console".
	EXPECT_EQ(tty_console_access(&v_lwp), ENOENT);
	vx::ino_t dev = testfs_make(a, aroot(), "dev", VDIR, 0755, NODEV);
	vx::ino_t cons = testfs_make(a, dev, "console", VREG, 0600, NODEV);
	EXPECT_EQ(tty_console_access(&v_lwp), EACCES);	// owned by 0, not readable by 1000
	// The last digit adds read access for others, the class uid 1000 falls into here.
	node(cons)->tn_mode = 0604;
	int uses = vdir->v_usecount;
	EXPECT_EQ(tty_console_access(&v_lwp), 0);
	EXPECT_EQ(vdir->v_usecount, uses);

	// The controlling-terminal device's requests: no credentials; open, read and write
	// under the lock, writes inside a write section.
	testfs_vnodeop_p[vop_open_desc.slot] = record_open;
	testfs_vnodeop_p[vop_read_desc.slot] = record_read_cred;
	testfs_vnodeop_p[vop_write_desc.slot] = record_write_cred;
	testfs_vnodeop_p[vop_ioctl_desc.slot] = answer_ioctl;
	// Set to something other than NOCRED before each request, so that a match proves the operation
	// received NOCRED.
	seen_cred = &v_cred;
	EXPECT_EQ(tty_vn_open(vfile, FF_READ, &v_lwp), 0);
	EXPECT_EQ(seen_cred, NOCRED);
	EXPECT_EQ(seen.lockstate, LK_REQ_EXCLUSIVE);
	EXPECT_EQ(VOP_ISLOCKED(vfile), 0);
	char buf[4];
	struct iovec iov = {buf, 4};
	struct uio uio = {&iov, 1, 0, 4, UIO_SYSSPACE, UIO_READ, &v_proc};
	seen_cred = &v_cred;
	EXPECT_EQ(tty_vn_read(vfile, &uio, IO_NDELAY), 0);
	EXPECT_EQ(seen_cred, NOCRED);
	EXPECT_EQ(seen.ioflag, IO_NDELAY);
	// Exclusive, unlike fo_read, which locks the same kind of vnode shared.
	EXPECT_EQ(seen.lockstate, LK_REQ_EXCLUSIVE);
	iov = {buf, 2};
	uio = {&iov, 1, 0, 2, UIO_SYSSPACE, UIO_WRITE, &v_proc};
	seen_cred = &v_cred;
	EXPECT_EQ(tty_vn_write(vfile, &uio, 0), 0);
	EXPECT_EQ(seen_cred, NOCRED);
	EXPECT_EQ(seen.writeops, 1);
	EXPECT_EQ(a->mnt_writeopcountupper, 0);
	EXPECT_EQ(VOP_ISLOCKED(vfile), 0);
	// A suspended file system holds a writer off until it resumes.
	a->mnt_leaf->mnt_iflag |= IMNT_SUSPEND;
	vxhost::set_sleep_script([&](const volatile void *, int, const char *wmesg, int) {
		EXPECT_STREQ(wmesg, "suspfs");
		a->mnt_leaf->mnt_iflag &= ~IMNT_SUSPEND;
		return 0;
	});
	iov = {buf, 2};
	uio = {&iov, 1, 0, 2, UIO_SYSSPACE, UIO_WRITE, &v_proc};
	EXPECT_EQ(tty_vn_write(vfile, &uio, 0), 0);
	// The earlier write found the gate open, so this single wait belongs to the suspended one.
	EXPECT_EQ(vxhost::sleeps().size(), 1u);
	seen_cred = &v_cred;
	ioctl_answer = 0;
	EXPECT_EQ(tty_vn_ioctl(vfile, TIOCOUTQ, buf, FF_READ, &v_lwp), 0);
	EXPECT_EQ(seen_cred, NOCRED);
	EXPECT_EQ(seen.lockstate, 0);	// ioctls may sleep long: never under the lock
}

} // namespace
