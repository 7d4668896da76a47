// Path-name lookup over the test file system: two mounts, symbolic links, the limits and
// the flag table's references and locks on every return path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"

#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/vfs_getcwd.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "common/testfs.h"

using namespace vx;

namespace {

// Runs whole path lookups, and walks from a directory back up to its path, over a small tree,
// checking results, locks, references and path buffers. The Lookup fixture builds mounts a and b,
// covers a's /mnt with b and starts in a's root; Getcwd reuses that tree for the upward walks.
// Both directions read the current and root directories from the global l_cwdi. The fixture
// releases the references in held, while a test gives back those a call hands it. Two plain tests
// check the name hash and the directory-entry parser without any mount.
struct proc l_proc;
struct lwp l_lwp;
struct pcred l_pcred;
struct ucred l_cred;
struct cwdinfo l_cwdi;

struct testfs_node *
node_of(struct mount *mp, vx::ino_t ino)
{
	// File numbers repeat between mounts, so the mount has to match as well. A free slot is
	// skipped, and no match gives null.
	for (auto &n : testfs_nodes)
		if (n.tn_used && n.tn_mount == mp && n.tn_ino == ino)
			return &n;
	return nullptr;
}

vx::ino_t
make_link(struct mount *mp, vx::ino_t dir, const char *name, const std::string &target)
{
	vx::ino_t ino = testfs_make(mp, dir, name, VLNK, 0777, NODEV);
	struct testfs_node *n = node_of(mp, ino);
	// The target is stored without a NUL; tn_size alone marks its end, and an empty target gives a
	// link of size 0. It has to fit in tn_data.
	std::memcpy(n->tn_data, target.data(), target.size());
	n->tn_size = static_cast<uint32_t>(target.size());
	return ino;
}

long
buffers_out()
{
	// Buffers resting in the cache still count as out of the pool, so they are subtracted; what
	// remains is held by callers. The signed casts keep the difference usable in before-and-after
	// comparisons.
	return static_cast<long>(pnbuf_pool.pr_nout) - static_cast<long>(pnbuf_cache.pc_nitems);
}

class Lookup : public ::testing::Test {
protected:
	struct mount *a = nullptr, *b = nullptr;
	vx::ino_t d = 0, f = 0, sub = 0, file = 0, mnt = 0, bdir = 0, bfile = 0;
	struct vnode *root = nullptr, *mntvp = nullptr;
	std::vector<struct vnode *> held;	/* the fixture's own references */

	void SetUp() override
	{
		vxhost::reset();
		l_pcred.pc_ucred = &l_cred;
		l_cred.cr_uid = 1000;
		l_proc.p_cred = &l_pcred;
		l_proc.p_pid = 42;
		l_proc.p_cwdi = &l_cwdi;
		std::strcpy(l_proc.p_comm, "walker");
		l_lwp.l_proc = &l_proc;
		l_lwp.l_lid = 1;
		curlwp = &l_lwp;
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
		d = testfs_make(a, ar, "d", VDIR, 0755, NODEV);
		f = testfs_make(a, d, "f", VREG, 0644, NODEV);
		sub = testfs_make(a, d, "sub", VDIR, 0755, NODEV);
		file = testfs_make(a, ar, "file", VREG, 0644, NODEV);
		mnt = testfs_make(a, ar, "mnt", VDIR, 0755, NODEV);
		make_link(a, ar, "lnk", "d");
		make_link(a, ar, "alnk", "/d/f");
		make_link(a, d, "rl", "f");
		make_link(a, ar, "dang", "missing");
		make_link(a, ar, "empty", "");
		// L1 -> L2 -> ... -> L33 -> file: L2 takes 32 links, L1 takes 33.
		for (int i = 1; i <= 33; i++) {
			std::string name = "L" + std::to_string(i);
			std::string target = i == 33 ? "file" : "L" + std::to_string(i + 1);
			make_link(a, ar, name.c_str(), target);
		}
		bfile = testfs_make(b, br, "bfile", VREG, 0644, NODEV);
		bdir = testfs_make(b, br, "bdir", VDIR, 0755, NODEV);

		ASSERT_EQ(testfs_vget(a, TESTFS_ROOTINO, &root), 0);
		VOP_UNLOCK(root, 0);
		// rootvnode borrows the fixture's reference and takes none of its own, so TearDown clears
		// it before releasing root.
		rootvnode = root;
		ASSERT_EQ(testfs_vget(a, mnt, &mntvp), 0);
		VOP_UNLOCK(mntvp, 0);
		// The mounts are joined in both directions: v_mountedhere takes a walk down from /mnt into
		// b, and mnt_vnodecovered takes ".." from b's root back to a.
		mntvp->v_mountedhere = b;
		b->mnt_vnodecovered = mntvp;
		// The current directory needs a reference of its own, because set_cwd and TearDown release
		// it apart from root.
		vref(root);
		l_cwdi.cwdi_curdir = root;
		// A null root directory means no chroot, and absolute paths then start at rootvnode.
		l_cwdi.cwdi_rootdir = nullptr;
	}
	void TearDown() override
	{
		if (l_cwdi.cwdi_curdir)
			vrele(l_cwdi.cwdi_curdir);
		if (l_cwdi.cwdi_rootdir)
			vrele(l_cwdi.cwdi_rootdir);
		// l_cwdi is global, so pointers left here would reach the next test after their references
		// are gone.
		l_cwdi = {};
		for (auto *vp : held)
			vrele(vp);
		held.clear();
		// The join is undone before the unmounts, so neither mount points into the other while it
		// goes away.
		mntvp->v_mountedhere = nullptr;
		b->mnt_vnodecovered = nullptr;
		vrele(mntvp);
		rootvnode = nullptr;
		vrele(root);
		while (struct mount *m = tailq_first(&mountlist))
			(void)testfs_unmount(m, VFLUSH_FORCE);
		(void)vfs_drainvnodes(0, nullptr);
		(void)vfs_detach(&testfs_vfsops);
		curlwp = nullptr;
	}

	// Returns the vnode unlocked. Its reference belongs to held, so the caller must not release
	// it; asking twice for the same file adds two references and two entries.
	struct vnode *get(struct mount *mp, vx::ino_t ino)
	{
		struct vnode *vp = nullptr;
		EXPECT_EQ(testfs_vget(mp, ino, &vp), 0);
		VOP_UNLOCK(vp, 0);
		held.push_back(vp);
		return vp;
	}

	void set_cwd(struct vnode *vp)
	{
		// The new reference is taken before the old one is dropped, so setting the same directory
		// again cannot bring its count to zero in between.
		vref(vp);
		vrele(l_cwdi.cwdi_curdir);
		l_cwdi.cwdi_curdir = vp;
	}

	void set_root(struct vnode *vp)
	{
		vref(vp);
		if (l_cwdi.cwdi_rootdir)
			vrele(l_cwdi.cwdi_rootdir);
		l_cwdi.cwdi_rootdir = vp;
	}

	static void prepare(struct lookup_request *nd, const std::string &path, uint32_t op,
	    uint32_t flags)
	{
		*nd = {};
		nd->path = path.c_str();
		// UIO_SYSSPACE says the path is a kernel pointer, so it is not fetched from user memory.
		nd->segment = UIO_SYSSPACE;
		nd->component.nameiop = op;
		nd->component.flags = flags;
		nd->component.proc = &l_proc;
		nd->component.cred = &l_cred;
	}
};

// Names the vnode a row expects. NONE stands for a null pointer, and LINK for a symbolic link
// checked by type alone, since the test holds no link vnode to compare with.
enum Want { NONE, ROOT, D, F, SUB, FILE_, BROOT, BFILE, LINK, SAME_AS_VP };

// dvp is compared only in rows whose flags hold LOCK_PARENT or WANT_PARENT, and vp and dvp only
// when error is 0.
struct Row {
	const char *label;
	std::string path;
	uint32_t op, flags;
	int error;
	Want vp, dvp;
};

TEST_F(Lookup, FlagTable)
{
	// These vnodes stay referenced through the whole table, so their addresses and use counts can
	// be compared from row to row.
	struct vnode *vd = get(a, d), *vf = get(a, f), *vsub = get(a, sub), *vfile = get(a, file);
	struct vnode *broot = nullptr;
	ASSERT_EQ(testfs_vget(b, TESTFS_ROOTINO, &broot), 0);
	VOP_UNLOCK(broot, 0);
	held.push_back(broot);
	struct vnode *vbfile = get(b, bfile);
	const std::string c255(255, 'x'), c256(256, 'x');
	// p1023 is 1 + 1021 + 1 = 1023 characters, which with the NUL fill 1024 bytes. The added slash
	// in p1024 makes one too many, though both paths name the same directory.
	const std::string p1023 = "/" + std::string(1021, '/') + "d", p1024 = p1023 + "/";
	// Some rows turn on small steps. "/mnt/bdir/../../d" goes up to b's root, then from there
	// through the covered /mnt to a's root, and down to d. With NO_CROSS_MOUNT the walk stays in
	// a's own empty /mnt, so bfile is missing. "d/../alnk" reads "/d/f" and starts again at the
	// root, so the parent returned is d and not the directory holding the link. A missing last
	// name with a trailing slash can be created only as a directory, hence CREATE_DIR.
	const Row rows[] = {
		{"root", "/", LOOKUP, LOCK_LEAF, 0, ROOT, NONE},
		{"root unlocked", "///", LOOKUP, 0, 0, ROOT, NONE},
		{"root wanting parent", "/", LOOKUP, WANT_PARENT, EISDIR, NONE, NONE},
		{"root locking parent", "/", LOOKUP, LOCK_PARENT, EISDIR, NONE, NONE},
		{"file", "/d/f", LOOKUP, LOCK_LEAF, 0, F, NONE},
		{"file with parent", "d/f", LOOKUP, LOCK_LEAF | LOCK_PARENT, 0, F, D},
		{"file want parent", "d//f", LOOKUP, WANT_PARENT, 0, F, D},
		{"file slash", "file/", LOOKUP, LOCK_LEAF, ENOTDIR, NONE, NONE},
		{"through a file", "file/x", LOOKUP, 0, ENOTDIR, NONE, NONE},
		{"missing", "d/none", LOOKUP, 0, ENOENT, NONE, NONE},
		{"missing dir", "none/f", LOOKUP, 0, ENOENT, NONE, NONE},
		{"create missing", "d/new", CREATE, LOCK_PARENT, 0, NONE, D},
		{"create missing/", "missing/", CREATE, LOCK_PARENT, ENOENT, NONE, NONE},
		{"create missing/ dir", "missing/", CREATE, LOCK_PARENT | CREATE_DIR, 0, NONE, ROOT},
		{"create read-only", "d/new", CREATE, LOCK_PARENT | READ_ONLY, EROFS, NONE, NONE},
		{"delete read-only", "d/f", DELETE, LOCK_PARENT | LOCK_LEAF | READ_ONLY, EROFS, NONE,
		    NONE},
		{"delete", "d/f", DELETE, LOCK_PARENT | LOCK_LEAF, 0, F, D},
		{"trailing link kept", "lnk", LOOKUP, LOCK_LEAF, 0, LINK, NONE},
		{"trailing link followed", "lnk", LOOKUP, LOCK_LEAF | FOLLOW, 0, D, NONE},
		{"link slash always followed", "lnk/", LOOKUP, 0, 0, D, NONE},
		{"link inside", "lnk/f", LOOKUP, LOCK_LEAF, 0, F, NONE},
		{"relative target", "d/rl", LOOKUP, FOLLOW | WANT_PARENT, 0, F, D},
		{"absolute target", "d/../alnk", LOOKUP, FOLLOW | LOCK_PARENT, 0, F, D},
		{"dangling", "dang", LOOKUP, FOLLOW, ENOENT, NONE, NONE},
		{"empty link", "empty", LOOKUP, FOLLOW, ENOENT, NONE, NONE},
		{"32 links", "L2", LOOKUP, FOLLOW, 0, FILE_, NONE},
		{"33 links", "L1", LOOKUP, FOLLOW | LOCK_PARENT, ELOOP, NONE, NONE},
		{"dotdot at root", "/..", LOOKUP, 0, 0, ROOT, NONE},
		{"dotdot at root with parent", "..", LOOKUP, LOCK_PARENT | LOCK_LEAF, 0, ROOT, ROOT},
		{"into the mount", "/mnt/bfile", LOOKUP, 0, 0, BFILE, NONE},
		{"mount point", "/mnt", LOOKUP, 0, 0, BROOT, NONE},
		{"dotdot at mount root", "/mnt/..", LOOKUP, 0, 0, ROOT, NONE},
		{"dotdot under mount", "/mnt/bdir/../../d", LOOKUP, 0, 0, D, NONE},
		{"no crossing", "/mnt/bfile", LOOKUP, NO_CROSS_MOUNT, ENOENT, NONE, NONE},
		{"255", "d/" + c255, LOOKUP, 0, ENOENT, NONE, NONE},
		{"256", "d/" + c256, LOOKUP, 0, ENAMETOOLONG, NONE, NONE},
		{"1023 characters", p1023, LOOKUP, 0, 0, D, NONE},
		{"1024 characters", p1024, LOOKUP, 0, ENAMETOOLONG, NONE, NONE},
		{"empty", "", LOOKUP, 0, ENOENT, NONE, NONE},
		{"save name", "d/f", LOOKUP, SAVE_NAME, 0, F, NONE},
		{"save start", "d/f", LOOKUP, SAVE_START, 0, F, NONE},
	};
	auto want = [&](Want w) -> struct vnode * {
		switch (w) {
		case ROOT: return root;
		case D: return vd;
		case F: return vf;
		case SUB: return vsub;
		case FILE_: return vfile;
		case BROOT: return broot;
		case BFILE: return vbfile;
		default: return nullptr;
		}
	};
	std::vector<struct vnode *> all = {root, vd, vf, vsub, vfile, broot, mntvp, vbfile};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.label);
		std::vector<int> uses;
		for (auto *vp : all)
			uses.push_back(vp->v_usecount);
		// Taken before namei, so a buffer kept or lost by this row shows as a difference.
		long out = buffers_out();
		struct lookup_request nd;
		prepare(&nd, r.path, r.op, r.flags);
		int error = namei(&nd);
		ASSERT_EQ(error, r.error);
		// Counts the references the row should have added to each watched vnode.
		std::vector<int> extra(all.size(), 0);
		struct vnode *lnk = nullptr;
		if (error == 0) {
			if (r.vp == LINK) {
				ASSERT_NE(nd.vp, nullptr);
				EXPECT_EQ(nd.vp->v_type, VLNK);
				lnk = nd.vp;
			} else {
				EXPECT_EQ(nd.vp, want(r.vp));
			}
			EXPECT_TRUE(nd.component.flags & IS_LAST);
			bool parent = r.flags & (LOCK_PARENT | WANT_PARENT);
			if (parent) {
				EXPECT_EQ(nd.dvp, want(r.dvp));
			}
			if (nd.vp != nullptr) {
				// The leaf is locked if LOCK_LEAF asked for it, or if it is also the parent and
				// LOCK_PARENT did. Row ".." at the root is the second kind: one vnode, one lock,
				// two references.
				EXPECT_EQ(VOP_ISLOCKED(nd.vp) != 0,
				    (r.flags & LOCK_LEAF) || (nd.vp == nd.dvp && (r.flags & LOCK_PARENT)));
			}
			if (parent && nd.dvp != nd.vp) {
				EXPECT_EQ(VOP_ISLOCKED(nd.dvp) != 0, (r.flags & LOCK_PARENT) != 0);
			}
			// Each returned pointer carries its own reference. In the "save start" row f gains one
			// as vp and d gains one as start_dir; when vp and dvp are the same vnode it gains two.
			for (size_t i = 0; i < all.size(); i++) {
				if (all[i] == nd.vp)
					extra[i]++;
				if (parent && all[i] == nd.dvp)
					extra[i]++;
				if ((r.flags & SAVE_START) && all[i] == nd.start_dir)
					extra[i]++;
			}
		} else {
			EXPECT_EQ(nd.vp, nullptr);
		}
		for (size_t i = 0; i < all.size(); i++) {
			EXPECT_EQ(all[i]->v_usecount, uses[i] + extra[i]) << "vnode " << i;
			// After a failure none of the watched vnodes may stay locked. After a success the
			// returned pair is left out, because its locks depend on the flags.
			if (error != 0 || (all[i] != nd.vp && all[i] != nd.dvp)) {
				EXPECT_EQ(VOP_ISLOCKED(all[i]), 0) << "vnode " << i;
			}
		}
		// The path buffer outlives the call only on success and only if a save flag asked for it;
		// a failed lookup gives it back even then.
		bool kept = error == 0 && (r.flags & (SAVE_NAME | SAVE_START));
		EXPECT_EQ(buffers_out(), out + (kept ? 1 : 0));
		EXPECT_EQ((nd.component.flags & HAS_BUFFER) != 0, kept);
		if (kept) {
			EXPECT_STREQ(nd.component.path_buf, r.path.c_str());
			pool_cache_put(&pnbuf_cache, nd.component.path_buf);
		}
		if ((r.flags & SAVE_START) && error == 0) {
			// start_dir is the directory holding the last component, here d, and not the root
			// where the walk began.
			EXPECT_EQ(nd.start_dir, vd);
			vrele(nd.start_dir);
		}
		// Give back what the row was handed.
		if (error == 0) {
			bool parent = r.flags & (LOCK_PARENT | WANT_PARENT);
			if (nd.vp != nullptr) {
				if (VOP_ISLOCKED(nd.vp))
					vput(nd.vp);
				else
					vrele(nd.vp);
			}
			if (parent && nd.dvp != nullptr) {
				// When both pointers are the same vnode its single lock went with the vput of vp,
				// so the second reference is dropped by vrele.
				if (nd.dvp != nd.vp && VOP_ISLOCKED(nd.dvp))
					vput(nd.dvp);
				else
					vrele(nd.dvp);
			}
		}
		(void)lnk;
	}
}

TEST_F(Lookup, UnmountedStartDirectory)
{
	struct vnode *vd = get(a, d);
	set_cwd(vd);
	struct mount *saved = vd->v_mount;
	// Gives the current directory no mount, so the walk has nothing to start on. It must fail
	// without leaking a reference or a buffer.
	vd->v_mount = nullptr;
	int uses = vd->v_usecount;
	long out = buffers_out();
	struct lookup_request nd;
	prepare(&nd, "f", LOOKUP, 0);
	EXPECT_EQ(namei(&nd), ENOENT);
	EXPECT_EQ(vd->v_usecount, uses);
	EXPECT_EQ(buffers_out(), out);
	// Put back before TearDown, which unmounts the file system this vnode belongs to.
	vd->v_mount = saved;
}

TEST_F(Lookup, CallerBufferIsUsedAndReturnedOnFailure)
{
	long out = buffers_out();
	// Taken after out was read, so the final count matches only if namei itself returned the
	// caller's buffer. The test must not put it back a second time.
	char *buf = static_cast<char *>(pool_cache_get(&pnbuf_cache, PR_MAYSLEEP));
	struct lookup_request nd;
	prepare(&nd, "d/none", LOOKUP, HAS_BUFFER);
	// Set after prepare, which clears the whole request.
	nd.component.path_buf = buf;
	EXPECT_EQ(namei(&nd), ENOENT);
	EXPECT_EQ(buffers_out(), out);
}

TEST_F(Lookup, Relookup)
{
	struct vnode *vd = get(a, d), *vf = get(a, f);
	struct lookup_request nd;
	prepare(&nd, "d/f", RENAME, LOCK_PARENT | LOCK_LEAF | SAVE_START);
	ASSERT_EQ(namei(&nd), 0);
	ASSERT_EQ(nd.vp, vf);
	ASSERT_EQ(nd.start_dir, vd);
	// Both vnodes came back locked. The reference in start_dir is a separate one and stays for the
	// relookups.
	vput(nd.vp);
	vput(nd.dvp);
	// The rename's second look at the source: d stays referenced by SAVE_START.
	struct name_component cn = nd.component;
	// cn is a copy that shares the path buffer with nd, so the buffer is put back once, at the
	// end.
	cn.flags &= ~(LOCK_PARENT | SAVE_START);
	cn.flags |= WANT_PARENT | LOCK_LEAF;
	struct vnode *vp = nullptr;
	int uses = vd->v_usecount;
	ASSERT_EQ(relookup(vd, &vp, &cn), 0);
	EXPECT_EQ(vp, vf);
	EXPECT_NE(VOP_ISLOCKED(vf), 0);
	EXPECT_EQ(VOP_ISLOCKED(vd), 0);
	// WANT_PARENT without LOCK_PARENT leaves vd unlocked but keeps the reference the caller passed
	// in, so the count does not move.
	EXPECT_EQ(vd->v_usecount, uses);
	vput(vp);
	// A missing name for the rename target: just-return, the directory kept locked.
	struct name_component tn = cn;
	tn.name_ptr = "g";
	tn.name_len = 1;
	{
		const char *end = nullptr;
		// The component is filled in by hand, so its hash is computed here for the new name; a
		// null end lets the function find the end itself.
		tn.hash = namei_hash("g", &end);
	}
	tn.flags = LOCK_PARENT | IS_LAST;
	// Gives relookup a reference to work on; the vput below returns it together with the lock.
	vref(vd);
	ASSERT_EQ(relookup(vd, &vp, &tn), 0);
	// The operation copied from the first lookup is RENAME, so a missing last name is a success
	// with a null vp.
	EXPECT_EQ(vp, nullptr);
	EXPECT_NE(VOP_ISLOCKED(vd), 0);
	vput(vd);
	// Under READ_ONLY the rename of an existing name fails and nothing is held.
	tn.name_ptr = "f";
	tn.flags = LOCK_PARENT | IS_LAST | READ_ONLY | LOCK_LEAF;
	tn.nameiop = RENAME;
	vref(vd);
	uses = vd->v_usecount;
	int fuses = vf->v_usecount;
	EXPECT_EQ(relookup(vd, &vp, &tn), EROFS);
	EXPECT_EQ(vp, nullptr);
	// uses was read after the vref, so one less means the failing call released the directory
	// reference it was given.
	EXPECT_EQ(vd->v_usecount, uses - 1);
	EXPECT_EQ(vf->v_usecount, fuses);
	EXPECT_EQ(VOP_ISLOCKED(vd), 0);
	EXPECT_EQ(VOP_ISLOCKED(vf), 0);
	vrele(nd.start_dir);
	pool_cache_put(&pnbuf_cache, nd.component.path_buf);
}

TEST(NameiHash, ByHand)
{
	const char *end = nullptr;
	// No characters leave the seed: 5381 + (5381 >> 5) = 5381 + 168 = 5549.
	EXPECT_EQ(namei_hash("", &end), 5549u);
	// "a": 5381 * 33 + 97 = 177670; + 177670 >> 5 (5552) = 183222.
	end = nullptr;
	// A null end makes the function stop at the slash or NUL and store that place in end.
	EXPECT_EQ(namei_hash("a/b", &end), 183222u);
	EXPECT_STREQ(end, "/b");
	// "ab": 177670 * 33 + 98 = 5863208; + 183225 = 6046433.
	const char *ab = "abc";
	// A non-null end is a limit instead: the hash covers "ab" and leaves out the "c".
	end = ab + 2;
	EXPECT_EQ(namei_hash(ab, &end), 6046433u);
}

}  // namespace

namespace {

class Getcwd : public Lookup {
protected:
	// The path is built backwards from the NUL in the last byte, so it begins wherever bp ends up.
	// A null rvp stands for the process's own root. An error gives an empty string, so a partial
	// path is not taken for an answer.
	std::string path_of(struct vnode *dvp, int len, int *error, struct vnode *rvp = nullptr)
	{
		std::vector<char> buf(static_cast<size_t>(len));
		char *bp = buf.data() + len;
		*(--bp) = '\0';
		*error = getcwd_common(dvp, rvp, &bp, buf.data(), len / 2, GETCWD_CHECK_ACCESS,
		    &l_proc);
		return *error == 0 ? std::string(bp) : std::string();
	}
};

TEST_F(Getcwd, ScanAndCacheAgree)
{
	struct vnode *vsub = get(a, sub);
	int error;
	long before = numcache;
	EXPECT_EQ(path_of(root, 2, &error), "/");
	EXPECT_EQ(error, 0);
	// Two bytes hold "/" and the NUL, enough for the root but not for "/d/sub".
	EXPECT_EQ(path_of(vsub, 2, &error), "");
	EXPECT_EQ(error, ERANGE);
	// By reading the parents (nothing cached yet) ...
	EXPECT_EQ(path_of(vsub, 64, &error), "/d/sub");
	EXPECT_EQ(error, 0);
	// The scan enters nothing in the cache, so the hits counted below come from the two entries
	// made by hand.
	EXPECT_EQ(numcache, before);
	// ... and by the reverse index once lookup entered the names.
	struct vnode *vd = get(a, d);
	// The hash stays zero, which is enough here: the reverse index is searched by vnode and not by
	// name.
	struct name_component cd{}, cs{};
	cd.name_ptr = "d";
	cd.name_len = 1;
	cs.name_ptr = "sub";
	cs.name_len = 3;
	cache_enter(root, vd, &cd);
	cache_enter(vd, vsub, &cs);
	uint32_t hits = nchstats.ncs_revhits;
	EXPECT_EQ(path_of(vsub, 64, &error), "/d/sub");
	// Two steps up, two hits: "sub" in d, then "d" in the root.
	EXPECT_EQ(nchstats.ncs_revhits, hits + 2);
	cache_purge1(vsub, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	cache_purge1(vd, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	for (auto *vp : {root, vd, vsub, mntvp})
		EXPECT_EQ(VOP_ISLOCKED(vp), 0);
}

TEST_F(Getcwd, MountRootNamedByTheCoveredDirectory)
{
	struct vnode *vbdir = get(b, bdir);
	int error;
	// b's root has no name inside b. The walk moves to the covered directory and finds that one as
	// "mnt" in a's root.
	EXPECT_EQ(path_of(vbdir, 64, &error), "/mnt/bdir");
	EXPECT_EQ(error, 0);
}

TEST_F(Getcwd, SystemCall)
{
	char *ubuf = static_cast<char *>(vxhost::user_low(64));
	auto call = [&](uint32_t length, register_t *rv) {
		// The filler shows which bytes the call wrote: a '#' after the NUL proves it stopped
		// there.
		std::memset(ubuf, '#', 64);
		struct sys___getcwd_args args = {vxhost::uaddr(ubuf), length};
		return sys___getcwd(&l_lwp, &args, rv);
	};
	register_t rv = 0;
	ASSERT_EQ(call(64, &rv), 0);
	EXPECT_EQ(rv, 2);	// "/" and its NUL
	EXPECT_EQ(std::string(ubuf, 3), std::string("/\0#", 3));
	set_cwd(get(a, sub));
	ASSERT_EQ(call(64, &rv), 0);
	// The return value counts the NUL: six characters of "/d/sub" plus one.
	EXPECT_EQ(rv, 7);
	EXPECT_EQ(std::string(ubuf, 8), std::string("/d/sub\0#", 8));
	ASSERT_EQ(call(10000, &rv), 0);	// longer than any path: capped, still answers
	EXPECT_EQ(rv, 7);
	EXPECT_EQ(call(6, &rv), ERANGE);	// one short of "/d/sub" and its NUL
	EXPECT_EQ(call(2, &rv), ERANGE);	// room for "/" only
	EXPECT_EQ(call(1, &rv), ERANGE);
	EXPECT_EQ(call(0, &rv), ERANGE);
	EXPECT_EQ(ubuf[0], '#');	// nothing written on failure
	// Inside a chroot the path is the one below the root.
	set_root(get(a, d));
	ASSERT_EQ(call(64, &rv), 0);
	EXPECT_EQ(std::string(ubuf, (size_t)rv), std::string("/sub\0", 5));
}

TEST_F(Lookup, TestFileSystemLookupsGoThroughTheCache)
{
	struct vnode *vd = get(a, d), *vf = get(a, f);
	// This fixture does not clear the counters, so the test compares with a snapshot.
	struct nchstats before = nchstats;
	struct lookup_request nd;
	prepare(&nd, "d/f", LOOKUP, LOCK_LEAF);
	ASSERT_EQ(namei(&nd), 0);
	EXPECT_EQ(nd.vp, vf);
	vput(nd.vp);
	EXPECT_EQ(nchstats.ncs_miss, before.ncs_miss + 2);	// "d" and "f" entered
	prepare(&nd, "d/f", LOOKUP, LOCK_LEAF);
	ASSERT_EQ(namei(&nd), 0);
	EXPECT_EQ(nd.vp, vf);
	EXPECT_NE(VOP_ISLOCKED(nd.vp), 0);
	vput(nd.vp);
	// The second walk finds both names, one hit for "d" and one for "f".
	EXPECT_EQ(nchstats.ncs_goodhits, before.ncs_goodhits + 2);
	EXPECT_EQ(VOP_ISLOCKED(vd), 0);

	// A missing name is remembered, and a name made later is found.
	prepare(&nd, "d/later", LOOKUP, 0);
	EXPECT_EQ(namei(&nd), ENOENT);
	prepare(&nd, "d/later", LOOKUP, 0);
	EXPECT_EQ(namei(&nd), ENOENT);
	// The first failure searched the directory and left a negative entry; the second was answered
	// from it, so the count rises by one.
	EXPECT_EQ(nchstats.ncs_neghits, before.ncs_neghits + 1);
	vx::ino_t later = testfs_make(a, d, "later", VREG, 0644, NODEV);
	prepare(&nd, "d/later", LOOKUP, 0);
	// This succeeds only if the negative entry for "later" no longer answers once the file is
	// made.
	ASSERT_EQ(namei(&nd), 0);
	EXPECT_EQ(node_of(a, later), testfs_node_of(nd.vp));
	vrele(nd.vp);

	// The directories a lookup entered name themselves for the working-directory walk.
	prepare(&nd, "d/sub", LOOKUP, 0);
	ASSERT_EQ(namei(&nd), 0);
	struct vnode *vsub = nd.vp;
	uint32_t revhits = nchstats.ncs_revhits;
	char buf[64];
	char *bp = buf + sizeof(buf);
	*(--bp) = '\0';
	ASSERT_EQ(getcwd_common(vsub, nullptr, &bp, buf, 32, 0, &l_proc), 0);
	EXPECT_STREQ(bp, "/d/sub");
	// "d" was entered by the earlier walks and "sub" by the one just done, so both steps up are
	// hits.
	EXPECT_EQ(nchstats.ncs_revhits, revhits + 2);
	vrele(vsub);
}

TEST_F(Getcwd, RemovedDirectoryAndWhiteouts)
{
	struct vnode *vsub = get(a, sub);
	struct testfs_node *n = node_of(a, sub);
	int error;
	// A whiteout with the right file number is never the name.
	n->tn_whiteout = true;
	EXPECT_EQ(path_of(vsub, 64, &error), "");
	EXPECT_EQ(error, ENOENT);
	n->tn_whiteout = false;
	// Its parent is gone.
	n->tn_parent = 0;
	// With no parent to go to, the walk fails instead of returning a partial path.
	EXPECT_EQ(path_of(vsub, 64, &error), "");
	EXPECT_EQ(error, ENOENT);
	n->tn_parent = d;
}

TEST_F(Getcwd, ChrootContainment)
{
	struct vnode *vd = get(a, d), *vsub = get(a, sub);
	EXPECT_EQ(vn_isunder(vsub, vd, &l_proc), 1);
	EXPECT_EQ(vn_isunder(mntvp, vd, &l_proc), 0);
	struct vnode *vbdir = get(b, bdir);
	// The walk up from bdir leaves b through /mnt and reaches a's root without meeting d.
	EXPECT_EQ(vn_isunder(vbdir, vd, &l_proc), 0);
	struct vnode *broot = nullptr;
	ASSERT_EQ(testfs_vget(b, TESTFS_ROOTINO, &broot), 0);
	VOP_UNLOCK(broot, 0);
	held.push_back(broot);
	EXPECT_EQ(vn_isunder(vbdir, broot, &l_proc), 1);
	// A chrooted walker whose current directory lies outside: ".." stays at its root.
	set_root(vd);
	// /mnt lies outside the new root d. Its real parent holds no "sub", so finding /d/sub shows
	// that ".." was sent to d.
	set_cwd(mntvp);
	// Cleared first, so the message found below comes from this lookup. Its pid, uid and name are
	// those SetUp gave the process.
	vxhost::console_clear();
	struct lookup_request nd;
	prepare(&nd, "../sub", LOOKUP, 0);
	ASSERT_EQ(namei(&nd), 0);
	EXPECT_EQ(nd.vp, vsub);
	vrele(nd.vp);
	EXPECT_NE(vxhost::console().find(
	    "chrooted pid 42 uid 1000 (walker) detected outside of its chroot"), std::string::npos)
	    << vxhost::console();
	// Inside the root, ".." at the root stays there and names nothing above it.
	prepare(&nd, "/../../f", LOOKUP, 0);
	ASSERT_EQ(namei(&nd), 0);
	EXPECT_EQ(nd.vp, get(a, f));
	vrele(nd.vp);
	int error;
	EXPECT_EQ(path_of(vsub, 64, &error), "/sub");
}

}  // namespace

namespace {

/* One entry {file number, record length, type, name length, name} padded to the record. */
std::string
dirent(uint32_t ino, uint16_t reclen, uint8_t type, uint8_t namlen, const std::string &name,
    size_t pad)
{
	// The header is 8 bytes: file number at 0, record length at 4, type at 6, name length at 7.
	// The lengths are written as given, not worked out from name and pad, so a row can make them
	// disagree with the real bytes.
	std::string e(8, '\0');
	std::memcpy(&e[0], &ino, 4);
	std::memcpy(&e[4], &reclen, 2);
	e[6] = static_cast<char>(type);
	e[7] = static_cast<char>(namlen);
	return e + name + std::string(pad, '\0');
}

TEST(GetcwdEntries, MalformedChunksAreRefused)
{
	// 8 + 1 + 3 = 12 bytes, as its record length says. Its number is 5, so a search for 7 has to
	// step over it.
	const std::string dot = dirent(5, 12, 4, 1, ".", 3);
	struct {
		const char *label;
		std::string chunk;
		int want;
		std::string name;
	} rows[] = {
		{"found", dot + dirent(7, 12, 4, 3, "sub", 1), 0, "sub"},
		{"whiteout skipped", dot + dirent(7, 12, 14, 3, "old", 1), -1, ""},
		{"none", dot, -1, ""},
		{"record below 12", dirent(7, 8, 4, 0, "", 4), EINVAL, ""},
		{"name past its record", dirent(7, 12, 4, 9, "sub", 1) + std::string(8, 'x'), EINVAL,
		    ""},
		{"name past the chunk", dirent(7, 40, 4, 30, "sub", 1), EINVAL, ""},
		{"header cut by the chunk", dot + std::string(5, '\x07'), EINVAL, ""},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.label);
		const uint8_t *name = nullptr;
		size_t namlen = 0;
		auto *buf = reinterpret_cast<const uint8_t *>(r.chunk.data());
		EXPECT_EQ(getcwd_dirent_match(buf, r.chunk.size(), 7, &name, &namlen), r.want);
		if (r.want == 0) {
			// The name found lies inside the chunk with no promise of a NUL, so it is compared by
			// its length.
			EXPECT_EQ(std::string(reinterpret_cast<const char *>(name), namlen), r.name);
		}
	}
}

}  // namespace
