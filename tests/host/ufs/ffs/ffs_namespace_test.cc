// The name-space operations over builder images on the RAM test disk, driven the way the
// file-system calls drive them (a lookup, then the operation), with every image the
// kernel wrote checked by the image checker in-process: tables of operations, limits,
// injected faults, watcher hints, and a seeded random workload against a model of the
// tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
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
#include "kern/event.h"
#include "kern/filio.h"
#include "kern/rootconf.h"
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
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
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"
#include "ufs/ufs/dir.h"
#include "kern/namei.h"
#include "kern/namecache.h"

#include "ffs_build.h"
#include "ffs_world.h"
#include "ffs_check.h"

using namespace vx;

namespace {

using namespace ffsworld;
/* Renames and removals may also wait for a page being written out. */
class Ffs : public FfsWorld {
protected:
	void SetUp() override
	{
		sleeps_.insert("genput");
		FfsWorld::SetUp();
	}
};


/* ---- The tree as the tests expect it ---- */

struct MNode {
	// One of f, d, l, b or c. The defaults make MNode{} an empty file of mode 0644 owned by 0:0,
	// which is what create() with its default mode is expected to leave.
	char type = 'f';
	uint32_t perm = 0644, uid = 0, gid = 0, flags = 0;
	std::string data;	/* f: contents; l: target */
	uint32_t maj = 0, min = 0;
};

/* A manifest line without its four times, which the kernel sets from its clock. */
std::string
timeless(const std::string &line)
{
	std::vector<std::string> f;
	size_t at = 0;
	// The bound is <= so that an empty last field still counts: for "a " the second pass starts at
	// 2, the string's size, and pushes "". The joined result then has the same number of
	// separators as the input, less those of the dropped fields.
	while (at <= line.size()) {
		size_t sp = line.find(' ', at);
		if (sp == std::string::npos)
			sp = line.size();
		f.push_back(line.substr(at, sp - at));
		at = sp + 1;
	}
	std::string out;
	for (size_t i = 0; i < f.size(); i++) {
		// Fields count from zero, so the sixth to the ninth are dropped: "a b c d e 1 2 3 4 x"
		// becomes "a b c d e x". A space inside an earlier field would shift the cut.
		if (i >= 5 && i <= 8)
			continue;
		if (!out.empty())
			out += ' ';
		out += f[i];
	}
	return out;
}

std::vector<std::string>
timeless(const std::vector<std::string> &lines)
{
	// Order and repeated lines are kept, because some tests compare two manifests position by
	// position.
	std::vector<std::string> out;
	for (const auto &l : lines)
		out.push_back(timeless(l));
	return out;
}

std::string
parent_of(const std::string &p)
{
	// Expects an absolute path without a trailing slash: "/a/b" gives "/a" and "/a" gives "/". The
	// root is its own parent, so code that walks upward or lists children has to treat it apart.
	size_t s = p.rfind('/');
	return s == 0 ? "/" : p.substr(0, s);
}

std::string
join(const std::string &d, const std::string &n)
{
	return d == "/" ? "/" + n : d + "/" + n;
}

/* Whether a is b or lies inside it. */
bool
within(const std::string &a, const std::string &b)
{
	// The character after the prefix must be a slash: "/a/b" lies in "/a", but "/ab" does not,
	// although it starts with the same two characters. The root needs its own case, since its one
	// slash is already part of the prefix.
	return a == b || b == "/" || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 &&
	    a[b.size()] == '/');
}

// The expected tree, held as names that index into nodes. Two hard links are two names with the
// same index, so a change made through one shows through the other. Erasing a name leaves its node
// in the vector, which keeps the other indexes valid; manifest() walks the names and so passes
// over such nodes.
struct Model {
	std::map<std::string, int> names;
	std::vector<MNode> nodes;

	static Model from(const std::vector<ffstool::Entry> &es, uint32_t rootperm = 0755)
	{
		Model m;
		MNode root;
		root.type = 'd';
		root.perm = rootperm;
		m.add("/", root);
		for (const auto &e : es) {
			// The root has been added above with the mode the caller gave, so an entry for it in
			// the list must not replace that node.
			if (e.path == "/")
				continue;
			MNode n;
			n.type = e.type;
			n.perm = e.perm;
			n.uid = e.uid;
			n.gid = e.gid;
			n.flags = e.flags;
			n.data = e.type == 'l' ? e.source : e.data;
			n.maj = e.dev_major;
			n.min = e.dev_minor;
			m.add(e.path, n);
		}
		return m;
	}
	void add(const std::string &p, const MNode &n)
	{
		nodes.push_back(n);
		names[p] = (int)nodes.size() - 1;
	}
	bool has(const std::string &p) const { return names.count(p) != 0; }
	// Throws for a name the model does not hold, where type() answers 0, which equals no type
	// letter. The reference points into a vector, so it must not be used after a later add().
	MNode &at(const std::string &p) { return nodes[names.at(p)]; }
	char type(const std::string &p) const { return has(p) ? nodes[names.at(p)].type : 0; }
	std::vector<std::string> children(const std::string &d) const
	{
		// Direct children only, as full paths. The root is left out by name because parent_of("/")
		// is "/" and it would otherwise be listed as its own child, so that an empty root would
		// look occupied.
		std::vector<std::string> out;
		for (const auto &[p, id] : names)
			if (p != "/" && parent_of(p) == d)
				out.push_back(p);
		return out;
	}
	int links(const std::string &p) const
	{
		int id = names.at(p), n = 0;
		for (const auto &[q, i] : names)
			n += i == id;
		return n;
	}
	/* Moves the name p and, for a directory, everything under it. */
	void move(const std::string &from, const std::string &to)
	{
		// Keys change, so a new map is built instead of editing the one being walked. Moving
		// "/p1/c" to "/p2/c" turns "/p1/c/z" into "/p2/c" plus "/z". An existing target has to be
		// erased by the caller first, or the old and new entries would compete for one key.
		std::map<std::string, int> out;
		for (const auto &[p, id] : names) {
			if (within(p, from) && (p == from || type(from) == 'd'))
				out[to + p.substr(from.size())] = id;
			else
				out[p] = id;
		}
		names = out;
	}
	void erase(const std::string &p) { names.erase(p); }
	std::vector<std::string> manifest() const
	{
		// One entry is made for each name, so a file with two names is written out twice with the
		// same attributes and data. Formatting goes through the image tools' own functions, which
		// lets the result be compared as text with what the checker reports.
		std::vector<ffstool::Entry> es;
		for (const auto &[p, id] : names) {
			const MNode &n = nodes[id];
			ffstool::Entry e;
			e.path = p;
			e.type = n.type;
			e.perm = n.perm;
			e.uid = n.uid;
			e.gid = n.gid;
			e.flags = n.flags;
			if (n.type == 'l')
				e.source = n.data;
			else
				e.data = n.data;
			e.dev_major = n.maj;
			e.dev_minor = n.min;
			es.push_back(e);
		}
		// The map walks in plain string order. The tools' own sort is applied because a few tests
		// compare by position and not as sets.
		ffstool::sort_entries(es);
		std::vector<std::string> out;
		for (const auto &e : es)
			out.push_back(timeless(ffstool::format_entry(e)));
		return out;
	}
};

/* Two manifests line by line: the lines only one of them has. */
::testing::AssertionResult
same_tree(const std::vector<std::string> &got, const std::vector<std::string> &want)
{
	std::set<std::string> g(got.begin(), got.end()), w(want.begin(), want.end());
	std::string diff;
	for (const auto &l : g)
		if (!w.count(l))
			diff += "  image only: " + l + "\n";
	for (const auto &l : w)
		if (!g.count(l))
			diff += "  model only: " + l + "\n";
	// The sets swallow repeated lines, so the sizes are compared too: {a, a} against {a} yields no
	// difference text but still fails.
	if (diff.empty() && got.size() == want.size())
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << "the image and the model differ:\n" << diff;
}

/* A watcher of a vnode that records every hint it is told. */
struct Watch {
	// This member itself is linked into the vnode's list, and kn_hook points back at the Watch, so
	// a Watch must not be moved or destroyed between watch() and unwatch().
	struct knote kn = {};
	struct vnode *vp = nullptr;
	std::vector<long> hints;
};

int
record_hint(struct knote *kn, long hint)
{
	static_cast<Watch *>(kn->kn_hook)->hints.push_back(hint);
	return 0;
}

const struct filtops record_ops = {0, nullptr, nullptr, record_hint};

/*
 * The name-space calls as the system calls make them, on paths under the mounted file
 * system's root (the working directory while mounted).
 */
class Ns : public Ffs {
public:
	void TearDown() override
	{
		// After a test that stopped early the watches and the borrowed working directory are still
		// in place, and both are undone before the base class tears down. If unmount_and_check()
		// has run, these steps find nothing to do.
		for (Watch *w : watches_)
			unwatch(*w);
		watches_.clear();
		leave();
		Ffs::TearDown();
	}

	/* Builds the image and returns the model of what it holds. */
	Model build(std::function<void(ffstool::BuildParams &)> set, std::vector<ffstool::Entry> es)
	{
		image(set, es);
		ffstool::CheckOptions opt;
		opt.want_manifest = true;
		// The checker runs on the image before any mount, so a fault in the built image shows here
		// and is not blamed on the kernel.
		auto r = ffstool::check_image(g_disk.data(), img_.size(), opt);
		EXPECT_EQ(r.exit_code(), 0);
		// The root's mode is read back from the checker's manifest, since the entries need not
		// list the root. Just the root's line can start with "/ ", as other paths have a name
		// after the slash.
		uint32_t rootperm = 0755;
		for (const auto &l : r.manifest) {
			ffstool::Entry e;
			std::string why;
			if (l.rfind("/ ", 0) == 0 && ffstool::parse_manifest_line(l, "", e, why))
				rootperm = e.perm;
		}
		return Model::from(es, rootperm);
	}
	void mount_rw(int flags = 0)
	{
		ASSERT_EQ(mount(flags, &mp_), 0);
		enter();
	}
	void enter()
	{
		struct vnode *root;
		// The root comes back locked and referenced. The lock is dropped at once, while the
		// reference becomes that of the working directory and is given back by leave().
		ASSERT_EQ(mp_->mnt_op->vfs_root(mp_, &root), 0);
		VOP_UNLOCK(root, 0);
		saved_cwd_ = g_cwdi.cwdi_curdir;
		g_cwdi.cwdi_curdir = root;
	}
	void leave()
	{
		// saved_cwd_ doubles as the mark that the working directory is borrowed, so a second call
		// does nothing. The reference on the root has to go before the unmount, which expects none
		// to be left.
		if (saved_cwd_ != nullptr) {
			vrele(g_cwdi.cwdi_curdir);
			g_cwdi.cwdi_curdir = saved_cwd_;
			saved_cwd_ = nullptr;
		}
	}
	/* Unmounts (no reference may be left), checks the image strictly, gives its manifest. */
	std::vector<std::string> unmount_and_check(bool strict = true)
	{
		// The knotes come off while their vnodes still exist, then the working directory goes
		// back, and then the unmount follows. Another order would leave list pointers to dead
		// vnodes or a reference on the root.
		for (Watch *w : watches_)
			unwatch(*w);
		watches_.clear();
		leave();
		EXPECT_EQ(unmount(mp_, 0), 0);
		mp_ = nullptr;
		ffstool::CheckOptions opt;
		opt.want_manifest = true;
		auto r = ffstool::check_image(g_disk.data(), img_.size(), opt);
		// Tests that damaged the image on purpose pass false: the findings are then ignored, but
		// the manifest is still returned for their own comparisons.
		if (strict) {
			for (auto &f : r.findings)
				ADD_FAILURE() << f.line();
			EXPECT_EQ(r.exit_code(), 0);
		}
		return timeless(r.manifest);
	}
	/* Sync, then the checker on the image as it stands under the mount. */
	std::vector<std::string> sync_and_check()
	{
		EXPECT_EQ(ffs_sync(mp_, MNT_WAIT, &g_cred, &g_proc), 0);
		// The sync alone does not end the work here: the disk's queue is run and finished
		// transfers are drained before the checker reads the image bytes.
		ramdisk_run();
		aiodone_drain();
		ffstool::CheckOptions opt;
		opt.want_manifest = true;
		auto r = ffstool::check_image(g_disk.data(), img_.size(), opt);
		for (auto &f : r.findings)
			ADD_FAILURE() << f.line();
		EXPECT_EQ(r.exit_code(), 0);
		return timeless(r.manifest);
	}

	static std::string rel(const std::string &p) { return p.substr(1); }
	int nd(struct lookup_request &n, uint32_t op, uint32_t flags, const std::string &path)
	{
		paths_.push_back(rel(path));
		// The request points into the stored string, so it must outlive this call. Eight are kept,
		// more than the two that rename() and link() use together, and a deque does not move the
		// remaining strings when its ends change.
		if (paths_.size() > 8)
			paths_.pop_front();
		n = {};
		n.path = paths_.back().c_str();
		n.segment = UIO_SYSSPACE;
		n.component.nameiop = op;
		n.component.flags = flags;
		n.component.proc = &g_proc;
		n.component.cred = &g_cred;
		return namei(&n);
	}

	int make(const std::string &path, enum vtype type, uint32_t mode, uint32_t rdev = VNOVAL,
	    struct vnode **keep = nullptr)
	{
		struct lookup_request n;
		int error = nd(n, CREATE, LOCK_PARENT | SAVE_NAME | (type == VDIR ? CREATE_DIR : 0),
		    path);
		if (error)
			return error;
		// A name that exists is refused here, before the file system's operation is reached. A
		// failed lookup of the parent has been returned above, so a bad parent wins over EEXIST,
		// the order the random workload's model follows.
		if (n.vp != nullptr) {
			abort_create(&n, false);
			return EEXIST;
		}
		struct vattr va;
		vattr_null(&va);
		va.va_type = type;
		va.va_mode = mode;
		va.va_rdev = rdev;
		if (type == VDIR)
			error = VOP_MKDIR(n.dvp, &n.vp, &n.component, &va);
		else if (type == VREG)
			error = VOP_CREATE(n.dvp, &n.vp, &n.component, &va);
		else
			error = VOP_MKNOD(n.dvp, &n.vp, &n.component, &va);
		// Nothing after the operation releases n.dvp, so the operation itself has to give up the
		// parent, on failure as well as on success. Only the path buffer is left to return.
		pnbuf_release(&n.component);
		if (error == 0) {
			// With keep the vnode is unlocked but its reference moves to held_, so the pointer
			// stays good for the caller, who must not release it. Without keep both lock and
			// reference are dropped.
			if (keep != nullptr) {
				VOP_UNLOCK(n.vp, 0);
				held_.push_back(n.vp);
				*keep = n.vp;
			} else
				vput(n.vp);
		}
		return error;
	}
	int create(const std::string &p, uint32_t mode = 0644) { return make(p, VREG, mode); }
	int mkdir(const std::string &p, uint32_t mode = 0755) { return make(p, VDIR, mode); }
	int symlink(const std::string &target, const std::string &path)
	{
		struct lookup_request n;
		int error = nd(n, CREATE, LOCK_PARENT | SAVE_NAME, path);
		if (error)
			return error;
		if (n.vp != nullptr) {
			abort_create(&n, false);
			return EEXIST;
		}
		struct vattr va;
		vattr_null(&va);
		va.va_mode = 0755;
		// The operation takes a writable character pointer, so it is handed a private copy and not
		// the caller's const string.
		std::string t = target;
		error = VOP_SYMLINK(n.dvp, &n.vp, &n.component, &va, t.data());
		pnbuf_release(&n.component);
		if (error == 0)
			vput(n.vp);
		return error;
	}
	int unlink(const std::string &p)
	{
		struct lookup_request n;
		int error = nd(n, DELETE, LOCK_PARENT | LOCK_LEAF | SAVE_NAME, p);
		if (error)
			return error;
		error = VOP_REMOVE(n.dvp, n.vp, &n.component);
		pnbuf_release(&n.component);
		return error;
	}
	int rmdir(const std::string &p)
	{
		struct lookup_request n;
		int error = nd(n, DELETE, LOCK_PARENT | LOCK_LEAF | SAVE_NAME, p);
		if (error)
			return error;
		// These refusals belong to the call and not to the file system, so they come before
		// VOP_RMDIR. Equal parent and leaf means the path named the directory itself, as "." does.
		// With the checks passed, a non-empty directory is left for the file system to refuse.
		if (n.vp->v_type != VDIR)
			error = ENOTDIR;
		else if (n.dvp == n.vp)
			error = EINVAL;
		else if (n.vp->v_flag & VROOT)
			error = EBUSY;
		if (error) {
			// The second argument is true here, where the lookup asked for LOCK_LEAF, and false in
			// the creating calls, which did not.
			abort_create(&n, true);
			return error;
		}
		error = VOP_RMDIR(n.dvp, n.vp, &n.component);
		pnbuf_release(&n.component);
		return error;
	}
	int link(const std::string &from, const std::string &to)
	{
		struct lookup_request n;
		int error = nd(n, LOOKUP, 0, from);
		if (error)
			return error;
		// The source stays referenced but unlocked while the second lookup locks the target's
		// parent. The vrele at the end gives that reference back whatever the second lookup or the
		// link answered.
		struct vnode *vp = n.vp;
		struct lookup_request t;
		if ((error = nd(t, CREATE, LOCK_PARENT | SAVE_NAME, to)) == 0) {
			if (t.vp != nullptr) {
				abort_create(&t, false);
				error = EEXIST;
			} else {
				error = VOP_LINK(t.dvp, vp, &t.component);
				pnbuf_release(&t.component);
			}
		}
		vrele(vp);
		return error;
	}
	/* The rename call without its type checks, so that the file system's own are reached. */
	int rename(const std::string &from, const std::string &to)
	{
		struct lookup_request f, t;
		// WANT_PARENT and not LOCK_PARENT: the source's parent is referenced but left unlocked,
		// because the second lookup locks the target's parent and the two may be the same
		// directory.
		int error = nd(f, DELETE, WANT_PARENT | SAVE_START, from);
		if (error)
			return error;
		struct vnode *fvp = f.vp;
		error = nd(t, RENAME, LOCK_PARENT | LOCK_LEAF | NO_CACHE | SAVE_START |
		    (fvp->v_type == VDIR ? CREATE_DIR : 0), to);
		if (error) {
			// The target lookup failed, so nothing will consume the source's vnodes; its parent,
			// leaf, start directory and path buffer are all given back here.
			abortop(f.dvp, &f.component);
			vrele(f.dvp);
			vrele(f.vp);
			release_start(&f);
			return error;
		}
		struct vnode *tdvp = t.dvp, *tvp = t.vp;
		// Moving a directory straight into itself, as "/p1" to "/p1/q", makes the source the
		// target's parent. It is refused before the file system sees it; deeper cases such as
		// "/p1/c/q" are left to VOP_RENAME.
		if (fvp == tdvp)
			error = EINVAL;
		// The same name in the same directory is a rename with nothing to do. The value -1 skips
		// the operation and becomes 0 at the return. Two hard links share a vnode but differ in
		// name or directory, so they do go on to the file system.
		if (error == 0 && fvp == tvp && f.dvp == tdvp &&
		    f.component.name_len == t.component.name_len &&
		    std::memcmp(f.component.name_ptr, t.component.name_ptr, (size_t)f.component.name_len) == 0)
			error = -1;
		if (error == 0)
			error = VOP_RENAME(f.dvp, fvp, &f.component, tdvp, tvp, &t.component);
		else {
			abortop(tdvp, &t.component);
			// The target side was looked up locked, hence vput, except that a vnode serving as
			// both parent and target may be unlocked once only. The source side was never locked
			// by its lookup, hence vrele below.
			if (tdvp == tvp)
				vrele(tdvp);
			else
				vput(tdvp);
			if (tvp != nullptr)
				vput(tvp);
			abortop(f.dvp, &f.component);
			vrele(f.dvp);
			vrele(f.vp);
		}
		release_start(&t);
		release_start(&f);
		return error == -1 ? 0 : error;
	}
	int whiteout(const std::string &p, int op)
	{
		struct lookup_request n;
		// An op of 1 makes a whiteout and looks up as a create; an op of 2 removes one, with
		// DO_WHITEOUT passed along in the lookup's flags.
		int error = nd(n, op == 1 ? CREATE : DELETE,
		    LOCK_PARENT | SAVE_NAME | (op == 2 ? DO_WHITEOUT : 0), p);
		if (error)
			return error;
		if (n.vp != nullptr) {
			abort_create(&n, false);
			return EEXIST;
		}
		// The call with 0 asks whether the directory can hold whiteouts at all; if it answers an
		// error the real operation is not tried and that error is returned. Unlike the creating
		// operations, this one leaves the parent to the caller, hence the vput below.
		if ((error = VOP_WHITEOUT(n.dvp, &n.component, 0)) == 0)
			error = VOP_WHITEOUT(n.dvp, &n.component, op);
		else
			abortop(n.dvp, &n.component);
		pnbuf_release(&n.component);
		vput(n.dvp);
		return error;
	}
	/* A write of data at off through the file's vnode; *done gets what was written. */
	int write(const std::string &p, off_t off, const std::string &data, size_t *done = nullptr)
	{
		struct vnode *vp = lookup_ref(p);
		if (vp == nullptr)
			return ENOENT;
		std::string buf = data;
		struct iovec iov = {buf.data(), (uint32_t)buf.size()};
		struct uio uio = {};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = off;
		uio.uio_resid = (uint32_t)buf.size();
		uio.uio_space = UIO_SYSSPACE;
		uio.uio_direction = UIO_WRITE;
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		int error = VOP_WRITE(vp, &uio, 0, &g_cred);
		vput(vp);
		// Taken from what the request has left, so a write that failed part way still reports its
		// progress: 300000 asked with 100000 left gives 200000. When the path is not found, *done
		// is not touched.
		if (done != nullptr)
			*done = buf.size() - uio.uio_resid;
		return error;
	}
	int setattr(const std::string &p, std::function<void(struct vattr &)> set)
	{
		struct vnode *vp = lookup_ref(p);
		if (vp == nullptr)
			return ENOENT;
		struct vattr va;
		// Every attribute starts as "not set", so the call changes only the fields the callback
		// fills in.
		vattr_null(&va);
		set(va);
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		int error = VOP_SETATTR(vp, &va, &g_cred, &g_proc);
		vput(vp);
		return error;
	}
	/* The vnode a path names (not following a last link), referenced for the caller. */
	struct vnode *lookup_ref(const std::string &p)
	{
		// Without its slash the root's path would be empty, so it is answered from the working
		// directory, which is the mounted root. The extra reference lets the caller release it
		// like any other result.
		if (p == "/") {
			vref(g_cwdi.cwdi_curdir);
			return g_cwdi.cwdi_curdir;
		}
		struct lookup_request n;
		return nd(n, LOOKUP, 0, p) == 0 ? n.vp : nullptr;
	}
	/* The vnode a path names (not following a last link), held to the next unmount. */
	struct vnode *lookup_vp(const std::string &p)
	{
		if (p == "/") {
			vref(g_cwdi.cwdi_curdir);
			held_.push_back(g_cwdi.cwdi_curdir);
			return g_cwdi.cwdi_curdir;
		}
		struct lookup_request n;
		if (nd(n, LOOKUP, 0, p) != 0)
			return nullptr;
		// Each successful call adds a reference to held_, so callers use the pointer freely until
		// the next unmount and must not release it. lookup_ref() is the one to use when the
		// reference should go at once, as in the long random runs.
		held_.push_back(n.vp);
		return n.vp;
	}
	struct inode *ino(const std::string &p)
	{
		struct vnode *vp = lookup_vp(p);
		// The inode lives as long as its vnode is held, so the pointer is stale after
		// unmount_and_check(). Tests that compare across a remount save i_inum instead.
		return vp != nullptr ? VTOI(vp) : nullptr;
	}
	/* The inode number a directory's ".." names, read through the kernel. */
	uint32_t dotdot(const std::string &d)
	{
		std::string bytes;
		EXPECT_EQ(read_all(lookup_vp(d), bytes), 0);
		for (const Dirent &e : parse_dir(bytes))
			if (e.name == "..")
				return e.ino;
		// Zero marks an unused directory entry, so it cannot be mistaken for a parent's number.
		return 0;
	}
	void watch(const std::string &p, Watch &w)
	{
		w.vp = lookup_vp(p);
		ASSERT_NE(w.vp, nullptr);
		w.kn.kn_filtops = &record_ops;
		w.kn.kn_hook = &w;
		// The knote goes in at the head of the list, ahead of any that are there already. The
		// Watch is also remembered in watches_, so that it is taken off before the unmount.
		w.kn.kn_objnext = w.vp->v_klist;
		w.vp->v_klist = &w.kn;
		watches_.push_back(&w);
	}
	void unwatch(Watch &w)
	{
		// Walks the links and not the nodes, so the first knote and a later one are removed by the
		// same assignment. A knote that is not in the list leaves it unchanged.
		for (struct knote **kp = &w.vp->v_klist; *kp != nullptr; kp = &(*kp)->kn_objnext)
			if (*kp == &w.kn) {
				*kp = w.kn.kn_objnext;
				break;
			}
	}
	/* The on-disk inode of a number, straight from the image (new layouts only). */
	uint8_t *disk_inode(uint32_t n)
	{
		// The superblock is read afresh because tests rebuild the image with other layouts. The
		// inode's block becomes a 512-byte sector number, then a byte offset, and the place within
		// the block is added, with inodes of 256 bytes in UFS2 and 128 in UFS1.
		struct superblock fs = disk_sb();
		size_t dsize = params_.ufs2 ? 256 : 128;
		size_t at = (size_t)fs_fsbtodb(&fs, fs_inode_block(&fs, n)) * 512 +
		    fs_inode_offset(&fs, n, (uint32_t)dsize);
		return g_disk.data() + at;
	}
	void patch_links(uint32_t n, int16_t links)
	{
		// The link count is the 16-bit field after the mode, at byte 2 in both layouts. This
		// writes to the image directly, so it belongs between an unmount and the next mount; a
		// mounted kernel works from its own copy of the inode.
		std::memcpy(disk_inode(n) + 2, &links, 2);
	}
	int16_t disk_links(uint32_t n)
	{
		int16_t l;
		std::memcpy(&l, disk_inode(n) + 2, 2);
		return l;
	}
	int64_t free_inodes() { return disk_sb().fs_totals[FS_TOTAL_FREE_INODES]; }

	struct mount *mp_ = nullptr;
	struct vnode *saved_cwd_ = nullptr;
	std::vector<Watch *> watches_;
	std::deque<std::string> paths_;
};

/* Protection flags set in core, as the flag change would leave them. */
void
ffs_flag(Ns &t, const char *p, uint32_t f)
{
	struct inode *ip = t.ino(p);
	ip->i_file_flags |= f;
	// The flags are held in core and again in the copy of the disk inode, whose shape depends on
	// the layout. Both must agree, and the pending change recorded below marks the inode as
	// altered.
	if (ino_ufs1(ip))
		ip->i_ondisk->d1.dn_flags = ip->i_file_flags;
	else
		ip->i_ondisk->d2.dn_flags = ip->i_file_flags;
	ip->i_state |= INODE_CHANGE_PENDING;
}

ffstool::Entry
symlink_entry(const std::string &path, const std::string &target)
{
	return slink(path, target);
}

std::vector<ffstool::Entry>
base_tree()
{
	// The tests lean on this shape: /d2 and /p2 are empty, /d1 and /d3 hold one file each, and /p1
	// holds a directory with a file. The five directories in the root give it 7 links, and /p1
	// starts with 3.
	return {regular("/f1", "one"), regular("/f2", ""), dir("/d1"), regular("/d1/x", ""), dir("/d2"),
	    dir("/d3"), regular("/d3/y", ""), dir("/p1"), dir("/p1/c"), regular("/p1/c/z", "zz"),
	    dir("/p2")};
}

/* ---- rename ---- */

/* Each row on a fresh image: the result, then the tree and every count the checker sees. */
TEST_F(Ns, RenameTable)
{
	struct Row {
		const char *what, *from, *to;
		int error;
		std::function<void(Ns &)> before;
	} rows[] = {
	    {"file onto file", "/f1", "/f2", 0, nullptr},
	    {"file to a new name in another directory", "/f1", "/d2/g", 0, nullptr},
	    {"two names of one file", "/f1", "/f1b", 0,
	     [](Ns &t) { ASSERT_EQ(t.link("/f1", "/f1b"), 0); }},
	    {"directory onto an empty directory", "/d1", "/d2", 0, nullptr},
	    {"directory onto an empty directory in another parent", "/p1/c", "/d2", 0, nullptr},
	    {"file onto a file with data", "/f2", "/f1", 0, nullptr},
	    {"directory onto a non-empty directory", "/d1", "/d3", ENOTEMPTY, nullptr},
	    {"directory into its own subtree", "/p1", "/p1/c/q", EINVAL, nullptr},
	    {"directory into itself", "/p1", "/p1/q", EINVAL, nullptr},
	    {"file onto an empty directory", "/f1", "/d2", ENOTDIR, nullptr},
	    {"file onto a non-empty directory", "/f1", "/d3", ENOTEMPTY, nullptr},
	    {"directory onto a file", "/d1", "/f2", EISDIR, nullptr},
	    {"directory to a new parent", "/p1/c", "/p2/c", 0, nullptr},
	    {"directory renamed in place", "/p1/c", "/p1/c2", 0, nullptr},
	    {"missing source", "/nope", "/x", ENOENT, nullptr},
	    {"target in a missing directory", "/f1", "/nope/x", ENOENT, nullptr},
	};
	// Every row gets a new image in both layouts, so no row depends on what an earlier one left
	// behind.
	for (bool ufs2 : {true, false})
		for (const Row &r : rows) {
			SCOPED_TRACE(std::string(r.what) + (ufs2 ? " (UFS2)" : " (UFS1)"));
			Model m = build([&](ffstool::BuildParams &p) { p.ufs2 = ufs2; }, base_tree());
			mount_rw();
			if (r.before) {
				r.before(*this);
				// The row's preparation made a second hard link, which the model records as a
				// second name for the same node.
				m.names[r.to] = m.names.at(r.from);
			}
			EXPECT_EQ(rename(r.from, r.to), r.error);
			if (r.error == 0) {
				// When both names are the same file, the rename just removes the source name.
				// Otherwise an existing target is dropped first and the source is moved onto its
				// name.
				if (m.has(r.to) && m.names[r.to] == m.names[r.from])
					m.erase(r.from);
				else {
					if (m.has(r.to))
						m.erase(r.to);
					m.move(r.from, r.to);
				}
			}
			// For a refused rename the model was not changed, so this also proves that the failed
			// call left the tree alone. The strict check compares link counts and free maps at the
			// same time.
			EXPECT_TRUE(same_tree(unmount_and_check(), m.manifest()));
		}
}

/* Moving a directory rewrites its ".." and moves one link from the old parent to the new. */
TEST_F(Ns, DirectoryMovedToANewParentAndBackKeepsDotDotAndBothParentsCounts)
{
	for (bool ufs2 : {true, false}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		build([&](ffstool::BuildParams &p) { p.ufs2 = ufs2; }, base_tree());
		mount_rw();
		// Numbers and not inode pointers are kept, since the pointers do not outlive the unmounts
		// below.
		uint32_t p1 = ino("/p1")->i_inum, p2 = ino("/p2")->i_inum;
		// Three links: the name in the root, its own ".", and the ".." of /p1/c. The move takes
		// the last of these away from /p1 and gives it to /p2.
		EXPECT_EQ(ino("/p1")->i_links, 3);
		EXPECT_EQ(ino("/p2")->i_links, 2);
		ASSERT_EQ(rename("/p1/c", "/p2/c"), 0);
		unmount_and_check();
		// Mounting again makes the following checks read what reached the disk and not what the
		// kernel still had in memory.
		mount_rw();
		EXPECT_EQ(dotdot("/p2/c"), p2);
		EXPECT_EQ(ino("/p1")->i_links, 2);
		EXPECT_EQ(ino("/p2")->i_links, 3);
		EXPECT_EQ(ino("/p2/c")->i_links, 2);
		EXPECT_EQ(ino("/p2/c")->i_state & INODE_RENAMING, 0u);
		/* And back, through a name in the root first. */
		ASSERT_EQ(rename("/p2/c", "/c"), 0);
		ASSERT_EQ(rename("/c", "/p1/c"), 0);
		unmount_and_check();
		mount_rw();
		EXPECT_EQ(dotdot("/p1/c"), p1);
		EXPECT_EQ(ino("/p1")->i_links, 3);
		EXPECT_EQ(ino("/p2")->i_links, 2);
		EXPECT_EQ(ino("/")->i_links, 7);	/* ., .., and the five directories' ".." */
		unmount_and_check();
	}
}

/* A failed insert in the target undoes every count the rename had raised. */
TEST_F(Ns, RenameUndoesItsCountsWhenTheTargetEntryCannotBeWritten)
{
	Model m = build(nullptr, base_tree());
	mount_rw();
	struct inode *p2 = ino("/p2"), *c = ino("/p1/c");
	vx::daddr_t bn;
	(void)vn_lock(ITOV(p2), LK_REQ_EXCLUSIVE | LK_RETRY);
	// Finds the disk block behind the first block of /p2, where the new entry has to go, so that
	// the fault can be set on exactly that block. The vnode is locked for the question and
	// unlocked again before the rename needs it.
	ASSERT_EQ(VOP_BMAP(ITOV(p2), 0, nullptr, &bn, nullptr), 0);
	VOP_UNLOCK(ITOV(p2), 0);
	ramdisk_fail_block(bn, EIO);
	EXPECT_EQ(rename("/p1/c", "/p2/c"), EIO);
	// The fault must be lifted before the second rename and the unmount, which need a working
	// disk.
	ramdisk_clear_faults();
	// Two links are the directory's name and its own ".". The effective count is checked
	// separately, because a rename that restored just one of the pair would leave them apart.
	EXPECT_EQ(c->i_links, 2);
	EXPECT_EQ(c->i_effective_links, 2);
	EXPECT_EQ(p2->i_links, 2);
	EXPECT_EQ(c->i_state & INODE_RENAMING, 0u);
	/* The directory can be moved again: the mark is gone. */
	EXPECT_EQ(rename("/p1/c", "/d2/c"), 0);
	m.move("/p1/c", "/d2/c");
	EXPECT_TRUE(same_tree(unmount_and_check(), m.manifest()));
}

/* ---- link counts at the limit ---- */

TEST_F(Ns, LinkAndRenameAndMkdirAtTheLinkLimit)
{
	build(nullptr, base_tree());
	mount_rw();
	uint32_t f1 = ino("/f1")->i_inum, d2 = ino("/d2")->i_inum, p2 = ino("/p2")->i_inum;
	unmount_and_check();
	// The file starts one below the limit of 32767, the largest value of the signed 16-bit count:
	// the first link takes it to the limit and the second is refused. The two directories start at
	// the limit, so any new subdirectory is one ".." too many.
	patch_links(f1, 32766);
	patch_links(d2, 32767);
	patch_links(p2, 32767);
	int64_t freei = free_inodes();
	mount_rw();
	EXPECT_EQ(link("/f1", "/f1b"), 0);
	EXPECT_EQ(ino("/f1")->i_links, 32767);
	EXPECT_EQ(link("/f1", "/f1c"), EMLINK);
	// The number of names would end up the same, but the rename raises the source's count before
	// the old name goes, and at the limit that step is refused.
	EXPECT_EQ(rename("/f1", "/f1d"), EMLINK);
	EXPECT_EQ(mkdir("/d2/sub"), EMLINK);
	EXPECT_EQ(rename("/d1", "/d2/d1"), EMLINK);
	EXPECT_EQ(ino("/d1")->i_links, 2);
	EXPECT_EQ(ino("/d1")->i_state & INODE_RENAMING, 0u);
	EXPECT_EQ(rename("/p1/c", "/p2/c"), EMLINK);
	EXPECT_EQ(ino("/p1/c")->i_links, 2);
	// Not strict, because the patched counts do not match the names in the tree, and the checker
	// would report that.
	auto man = unmount_and_check(false);
	EXPECT_EQ(disk_links(f1), 32767);
	EXPECT_EQ(disk_links(d2), 32767);
	EXPECT_EQ(disk_links(p2), 32767);
	// The refused mkdir must not have kept an inode, so the free total is the one from before the
	// mount.
	EXPECT_EQ(free_inodes(), freei);
	// The space after each path stops "/f1c " from matching a longer name. A result of 0 from
	// rfind with start 0 means that the line begins with the path, so any other result means the
	// name is absent.
	for (const char *gone : {"/f1c ", "/f1d ", "/d2/sub ", "/d2/d1 ", "/p2/c "})
		for (const auto &l : man)
			EXPECT_NE(l.rfind(gone, 0), 0u) << l;
}

/* ---- removal, links, whiteouts ---- */

TEST_F(Ns, RemoveAndLinkRefusals)
{
	struct Row {
		const char *what;
		std::function<int(Ns &)> op;
		int error;
	} rows[] = {
	    {"remove of a directory", [](Ns &t) { return t.unlink("/d2"); }, EPERM},
	    {"remove of an immutable file", [](Ns &t) {
		    ffs_flag(t, "/f1", 0x2);
		    return t.unlink("/f1");
	    }, EPERM},
	    {"remove of a system append-only file", [](Ns &t) {
		    ffs_flag(t, "/f1", 0x40000);
		    return t.unlink("/f1");
	    }, EPERM},
	    {"remove in an append-only directory", [](Ns &t) {
		    ffs_flag(t, "/d1", 0x4);
		    return t.unlink("/d1/x");
	    }, EPERM},
	    {"link of a directory", [](Ns &t) { return t.link("/d2", "/d2b"); }, EPERM},
	    {"link of an append-only file", [](Ns &t) {
		    ffs_flag(t, "/f1", 0x4);
		    return t.link("/f1", "/f1b");
	    }, EPERM},
	    {"link onto an existing name", [](Ns &t) { return t.link("/f1", "/f2"); }, EEXIST},
	    {"rename of an immutable file", [](Ns &t) {
		    ffs_flag(t, "/f1", 0x20000);
		    return t.rename("/f1", "/f9");
	    }, EPERM},
	    {"rename onto an append-only file", [](Ns &t) {
		    ffs_flag(t, "/f2", 0x4);
		    return t.rename("/f1", "/f2");
	    }, EPERM},
	    {"rename out of an append-only directory", [](Ns &t) {
		    ffs_flag(t, "/d1", 0x40000);
		    return t.rename("/d1/x", "/x");
	    }, EPERM},
	    {"rmdir of a non-empty directory", [](Ns &t) { return t.rmdir("/d3"); }, ENOTEMPTY},
	    {"rmdir of a directory holding a directory", [](Ns &t) { return t.rmdir("/p1"); },
	     ENOTEMPTY},
	    {"rmdir in an append-only directory", [](Ns &t) {
		    ffs_flag(t, "/", 0x4);
		    return t.rmdir("/d2");
	    }, EPERM},
	    {"rmdir of an immutable empty directory", [](Ns &t) {
		    ffs_flag(t, "/d2", 0x2);
		    return t.rmdir("/d2");
	    }, EPERM},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		Model m = build(nullptr, base_tree());
		mount_rw();
		// Each row's operation runs on a tree of its own, and those that need a flag set it in
		// core just before the call, after the mount, so the builder's image stays plain.
		EXPECT_EQ(r.op(*this), r.error);
		/* Nothing changed but the flags set for the row. */
		auto got = unmount_and_check();
		std::vector<std::string> want = m.manifest();
		// A fatal check, because the loop below indexes both lists by the same position.
		ASSERT_EQ(got.size(), want.size());
		for (size_t i = 0; i < got.size(); i++) {
			std::string g = got[i], w = want[i];
			// Cuts from the last " 0x" to the end, which leaves out the flags the row set and
			// anything printed after them. A line without that text is compared whole.
			auto cut = [](std::string s) { return s.substr(0, s.rfind(" 0x")); };
			EXPECT_EQ(cut(g), cut(w));
		}
	}
}

/* Whiteouts: only the new directory format holds them; a create over one marks it opaque. */
TEST_F(Ns, WhiteoutsCreateDeleteAndACreateOverOne)
{
	Model m = build(nullptr, base_tree());
	mount_rw();
	EXPECT_EQ(whiteout("/w", 1), 0);
	// A whiteout is not a file: a lookup still finds nothing, although the directory now has an
	// entry for the name.
	EXPECT_EQ(lookup_vp("/w"), nullptr);
	EXPECT_EQ(whiteout("/w2", 1), 0);
	EXPECT_EQ(whiteout("/w2", 2), 0);
	EXPECT_EQ(create("/w"), 0);
	m.add("/w", MNode{});
	// The file made over the whiteout is expected to carry this flag, while a create of a plain
	// missing name leaves the flags at 0.
	m.at("/w").flags = 0x8;
	EXPECT_TRUE(same_tree(unmount_and_check(), m.manifest()));
	/* On disk: "/w" took the whiteout's place; "w2" is an unused entry. */
	mount_rw();
	std::string bytes;
	ASSERT_EQ(read_all(lookup_vp("/"), bytes), 0);
	int w = 0;
	for (const Dirent &e : parse_dir(bytes)) {
		// The raw entries are read, since a lookup cannot tell a removed whiteout from one that is
		// still there.
		EXPECT_NE(e.name, "w2");
		if (e.name == "w") {
			w++;
			EXPECT_EQ(e.ino, ino("/w")->i_inum);
			EXPECT_EQ(e.type, 8);
		}
	}
	// Exactly one entry: had the create added a second one beside the whiteout, the count or the
	// inode number would differ.
	EXPECT_EQ(w, 1);
	unmount_and_check();

	// An inline limit of 0 together with UFS1 makes the builder use the old directory format,
	// which has no entry type and so no room for a whiteout.
	build([](ffstool::BuildParams &p) { p.inline_symlink_max = 0; p.ufs2 = false; },
	    base_tree());
	mount_rw();
	EXPECT_EQ(whiteout("/w", 1), EOPNOTSUPP);
	unmount_and_check();
}

/* A new directory's first block: "." of 12 bytes and ".." over the rest, in either layout. */
TEST_F(Ns, MkdirWritesDotAndDotDotInTheDirectorysLayout)
{
	for (bool oldfmt : {false, true}) {
		SCOPED_TRACE(oldfmt ? "old format" : "new format");
		build([&](ffstool::BuildParams &p) {
			p.ufs2 = false;
			if (oldfmt)
				p.inline_symlink_max = 0;
		}, base_tree());
		mount_rw();
		ASSERT_EQ(mkdir("/d2/n", 0750), 0);
		uint32_t n = ino("/d2/n")->i_inum, d2 = ino("/d2")->i_inum;
		EXPECT_EQ(ino("/d2/n")->i_size, 512u);
		EXPECT_EQ(ino("/d2/n")->i_links, 2);
		EXPECT_EQ(ino("/d2")->i_links, 3);
		struct vnode *vp = lookup_vp("/d2/n");
		vx::daddr_t bn;
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		// The block's address is asked for while mounted and used after the unmount, when the
		// bytes are sure to be in the image.
		ASSERT_EQ(VOP_BMAP(vp, 0, nullptr, &bn, nullptr), 0);
		VOP_UNLOCK(vp, 0);
		unmount_and_check();
		const uint8_t *b = g_disk.data() + bn * 512;
		// The expected start of the block: inode number in 4 bytes, record length in 2, then the
		// name's length and type. Just the 24 bytes of the two entries are compared, not the rest
		// of the block.
		uint8_t want[24] = {};
		std::memcpy(want, &n, 4);
		want[4] = 12;
		// The old format has a 16-bit name length here, so 1 is stored as 1, 0. The new one has
		// the type, 4 for a directory, and then a one-byte length.
		want[6] = oldfmt ? 1 : 4;
		want[7] = oldfmt ? 0 : 1;
		want[8] = '.';
		std::memcpy(want + 12, &d2, 4);
		// The second record covers the rest of the 512-byte block: 512 - 12 = 500, which is stored
		// low byte first as 244, 1.
		want[16] = 500 & 0xff;
		want[17] = 500 >> 8;
		want[18] = oldfmt ? 2 : 4;
		want[19] = oldfmt ? 0 : 2;
		want[20] = want[21] = '.';
		EXPECT_EQ(std::memcmp(b, want, sizeof want), 0);
	}
}

/* ---- symbolic links either side of the inline limit ---- */

TEST_F(Ns, SymlinksBelowTheInlineLimitLiveInTheInode)
{
	for (bool ufs2 : {false, true}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		Model m = build([&](ffstool::BuildParams &p) { p.ufs2 = ufs2; }, base_tree());
		mount_rw();
		// The target is kept in the space of the fifteen block pointers: 15 * 8 = 120 bytes in
		// UFS2 and 15 * 4 = 60 in UFS1. One byte less than that is the longest inline target.
		size_t limit = ufs2 ? 120 : 60;
		EXPECT_EQ(ino("/")->i_mount->um_inline_symlink_max, (int)limit);
		std::string shortt = pattern(limit - 1, 3), longt = pattern(limit, 4);
		// Folds the pattern into the letters a to z, so the targets hold no zero byte or slash.
		// The cast to unsigned keeps the remainder from being negative.
		for (char &c : shortt)
			c = (char)('a' + (uint8_t)c % 26);
		for (char &c : longt)
			c = (char)('a' + (uint8_t)c % 26);
		EXPECT_EQ(symlink(shortt, "/s"), 0);
		struct inode *s = ino("/s");
		EXPECT_EQ(s->i_size, limit - 1);
		// No blocks at all, and the target's bytes lie where the direct block pointers would be.
		// The link of exactly the limit's length, made further down, must own blocks instead.
		EXPECT_EQ(ino_blocks(s), 0);
		EXPECT_EQ(std::memcmp(ufs2 ? (void *)s->i_ondisk->d2.dn_direct
		    : (void *)s->i_ondisk->d1.dn_direct, shortt.data(), shortt.size()), 0);
		MNode l;
		l.type = 'l';
		l.perm = 0755;
		l.data = shortt;
		m.add("/s", l);
		int error = symlink(longt, "/l");
		if (error == 0) {
			struct inode *li = ino("/l");
			EXPECT_EQ(li->i_size, limit);
			EXPECT_GT(ino_blocks(li), 0);
			l.data = longt;
			m.add("/l", l);
		} else
			ADD_FAILURE() << "a long link needs block allocation: " << error;
		EXPECT_TRUE(same_tree(unmount_and_check(), m.manifest()));
	}
}

/* ---- mknod ---- */

/* A device node of a device that already has a vnode ends up on that vnode. */
TEST_F(Ns, MknodOfADeviceWithAVnodeYieldsThatVnode)
{
	Model m = build(nullptr, base_tree());
	mount_rw();
	vx::dev_t dev = makedev(kMajor, 5);
	struct vnode *existing;
	// This takes a reference to the block device's vnode before any node for it exists on the
	// disk. It is given back before the unmount.
	ASSERT_EQ(bdevvp(dev, &existing), 0);
	struct vnode *vp = nullptr;
	ASSERT_EQ(make("/blk", VBLK, 0600, dev, &vp), 0);
	// The create hands back the vnode that was there already and not a fresh one, and the next
	// check shows that it now carries the new node's inode.
	EXPECT_EQ(vp, existing);
	EXPECT_EQ(VTOI(vp)->i_inum, ino("/blk")->i_inum);
	EXPECT_EQ(vp->v_type, VBLK);
	/* A node of a device without a vnode keeps its own. */
	struct vnode *other = nullptr;
	ASSERT_EQ(make("/chr", VCHR, 0620, makedev(61, 3), &other), 0);
	EXPECT_NE(other, existing);
	EXPECT_EQ(other->v_type, VCHR);
	EXPECT_EQ(make("/chr", VCHR, 0620, makedev(61, 3)), EEXIST);
	MNode b;
	b.type = 'b';
	b.perm = 0600;
	b.maj = kMajor;
	b.min = 5;
	m.add("/blk", b);
	b.type = 'c';
	b.perm = 0620;
	b.maj = 61;
	b.min = 3;
	m.add("/chr", b);
	vrele(existing);
	EXPECT_TRUE(same_tree(unmount_and_check(), m.manifest()));
}

/* ---- kqueue hints ---- */

TEST_F(Ns, WatchersAreToldWhatChanged)
{
	struct Row {
		const char *what;
		std::vector<const char *> watched;
		std::function<int(Ns &)> op;
		std::vector<std::vector<long>> hints;
	} rows[] = {
	    {"create", {"/d2"}, [](Ns &t) { return t.create("/d2/n"); }, {{0x2}}},
	    {"remove", {"/d3", "/d3/y"}, [](Ns &t) { return t.unlink("/d3/y"); }, {{0x2}, {0x1}}},
	    {"link", {"/d2", "/f1"}, [](Ns &t) { return t.link("/f1", "/d2/l"); }, {{0x2}, {0x10}}},
	    {"mkdir", {"/d2"}, [](Ns &t) { return t.mkdir("/d2/m"); }, {{0x12}}},
	    {"rmdir", {"/", "/d2"}, [](Ns &t) { return t.rmdir("/d2"); }, {{0x12}, {0x1}}},
	    {"rename", {"/d1", "/d2", "/d1/x"}, [](Ns &t) { return t.rename("/d1/x", "/d2/x"); },
	     {{0x2}, {0x2}, {0x20}}},
	    {"rename onto a file", {"/", "/f1", "/f2"}, [](Ns &t) { return t.rename("/f1", "/f2"); },
	     {{0x2, 0x2}, {0x20}, {0x1}}},
	    {"symlink", {"/d2"}, [](Ns &t) { return t.symlink("t", "/d2/s"); }, {{0x2}}},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		build(nullptr, base_tree());
		mount_rw();
		// Sized in full before the first watch(), which stores addresses of the elements; growing
		// the vector later would leave those pointers dangling. The unmount at the end of the
		// round unlinks them before the vector is destroyed.
		std::vector<Watch> ws(r.watched.size());
		for (size_t i = 0; i < ws.size(); i++)
			watch(r.watched[i], ws[i]);
		int error = r.op(*this);
		if (error == EOPNOTSUPP) {
			ADD_FAILURE() << "needs block allocation or truncation";
			unmount_and_check(false);
			continue;
		}
		EXPECT_EQ(error, 0);
		// Watched paths and expected hints run in parallel, and each list is compared whole: a
		// missing hint, an extra one or a changed order fails the row.
		for (size_t i = 0; i < ws.size(); i++)
			EXPECT_EQ(ws[i].hints, r.hints[i]) << r.watched[i];
		unmount_and_check();
	}
}

/* ---- faults in the disk's data ---- */

/* An inode the map calls free but that is in use: create answers EIO and enters no name. */
TEST_F(Ns, CreateOnADuplicateInodeAnswersEioAndLeavesNoName)
{
	Model m = build(nullptr, base_tree());
	mount_rw();
	uint32_t f1 = ino("/f1")->i_inum;
	unmount_and_check();
	/* Clear f1's bit in its group's inode map, and move the rotor to it. */
	struct superblock fs = disk_sb();
	// Byte offset of group 0's block. The code below uses the inode number directly as the bit
	// number, which holds because group 0 starts at inode 0.
	size_t cgat = (size_t)fs_fsbtodb(&fs, fs_cg_block(&fs, 0)) * 512;
	struct cylinder_group cg;
	std::memcpy(&cg, g_disk.data() + cgat, sizeof cg);
	uint8_t *imap = g_disk.data() + cgat + cg.cg_inode_map_off;
	// Eight inodes to a byte, lowest bit first: number 10 would be bit 2 of byte 1. Clearing it
	// makes the map call the inode free although /f1 still uses it.
	imap[f1 / 8] &= (uint8_t)~(1u << (f1 % 8));
	// Marks every lower number as used, so that f1 is the first free inode counted from the start
	// of the map.
	for (uint32_t i = 0; i < f1; i++)
		imap[i / 8] |= (uint8_t)(1u << (i % 8));
	mount_rw();
	vxhost::console_clear();
	EXPECT_EQ(create("/new"), EIO);
	EXPECT_NE(vxhost::console().find("ffs_valloc: dup alloc\n"), std::string::npos);
	EXPECT_EQ(lookup_vp("/new"), nullptr);
	// The existing file must be untouched: the allocator found the inode in use and gave up before
	// changing it.
	EXPECT_EQ(ino("/f1")->i_links, 1);
	auto got = unmount_and_check(false);
	EXPECT_EQ(got, m.manifest());
	// The contradiction was noticed, so even an orderly unmount must not mark the file system as
	// clean.
	EXPECT_NE(disk_sb().fs_clean, CLEAN_NOW);
}


/* A damaged block in the target directory: the rename answers EIO and nothing moves. */
TEST_F(Ns, RenameIntoADirectoryWithADamagedBlockAnswersEio)
{
	Model m = build(nullptr, base_tree());
	mount_rw();
	struct vnode *d2 = lookup_vp("/d2");
	vx::daddr_t bn;
	(void)vn_lock(d2, LK_REQ_EXCLUSIVE | LK_RETRY);
	ASSERT_EQ(VOP_BMAP(d2, 0, nullptr, &bn, nullptr), 0);
	VOP_UNLOCK(d2, 0);
	unmount_and_check();
	uint16_t bad = 6;	/* not a multiple of 4 */
	// Offset 4 is the record length of the block's first entry, the "." entry. It is patched while
	// unmounted, so the next mount reads the damaged block from the disk.
	std::memcpy(g_disk.data() + bn * 512 + 4, &bad, 2);
	mount_rw();
	vxhost::console_clear();
	EXPECT_EQ(rename("/f1", "/d2/n"), EIO);
	EXPECT_NE(vxhost::console().find("bad dir"), std::string::npos) << vxhost::console();
	EXPECT_EQ(VFSTOUFS(mp_)->um_damaged, 1);
	// The rename raises the source's count before it touches the target directory, so both counts
	// must be back at 1 after the failure.
	EXPECT_EQ(ino("/f1")->i_links, 1);
	EXPECT_EQ(ino("/f1")->i_effective_links, 1);
	unmount_and_check(false);
	EXPECT_NE(disk_sb().fs_clean, CLEAN_NOW);
	// Puts back the right length, 12, low byte first. The strict check that follows then shows
	// that the refused rename wrote nothing else.
	std::memcpy(g_disk.data() + bn * 512 + 4, "\x0c\x00", 2);
	mount_rw();
	EXPECT_TRUE(same_tree(unmount_and_check(), m.manifest()));
}

/* A write that finds no room at all leaves the file's bytes as they were. */
TEST_F(Ns, AppendThatFindsNoRoomLeavesTheFileAsItWas)
{
	for (bool ufs2 : {true, false}) {
		SCOPED_TRACE(ufs2 ? "UFS2" : "UFS1");
		Model m = build([&](ffstool::BuildParams &p) { p.ufs2 = ufs2; }, base_tree());
		mount_rw();
		// With 1K fragments 1715 bytes need two, and the append tried at the end would reach 1715
		// + 4503 = 6218 bytes, which needs seven. It cannot be served from space the file already
		// has.
		std::string head = pattern(1715, 9);
		ASSERT_EQ(create("/t"), 0);
		ASSERT_EQ(write("/t", 0, head), 0);
		m.add("/t", MNode{});
		m.at("/t").data = head;
		/* Fill the disk. */
		for (int i = 0; i < 100; i++) {
			std::string p = "/fill" + std::to_string(i);
			ASSERT_EQ(create(p), 0);
			size_t done = 0;
			int e = write(p, 0, pattern(300000, i), &done);
			m.add(p, MNode{});
			// The write that runs into the full disk may have stored a part, and the model takes
			// just that part.
			m.at(p).data = pattern(300000, i).substr(0, done);
			if (e == ENOSPC)
				break;
			ASSERT_EQ(e, 0);
		}
		/* Then the fragments that are left, one small file each. */
		for (int i = 0; i < 4000; i++) {
			std::string p = "/d2/s" + std::to_string(i);
			// Running out of inodes or of room for the name also ends the filling, and in that
			// case the model gets no file.
			if (create(p) != 0)
				break;
			m.add(p, MNode{});
			size_t done = 0;
			int e = write(p, 0, std::string(100, 'z'), &done);
			m.at(p).data = std::string(done, 'z');
			if (e == ENOSPC)
				break;
		}
		// Starts at a value that is not 0, so that the check for 0 proves the write reported it.
		size_t done = 9;
		EXPECT_EQ(write("/t", 1715, pattern(4503, 7), &done), ENOSPC);
		EXPECT_EQ(done, 0u);
		EXPECT_TRUE(same_tree(unmount_and_check(), m.manifest()));
	}
}

/* ---- the seeded random workload against the model ---- */

struct OracleSetup {
	const char *name;
	std::function<void(ffstool::BuildParams &)> set;
};

// Each op_ method draws a random case, predicts the error from the model, runs the real call and
// hands both to expect(). The model is changed after the call, and just by what the call achieved,
// so that it can be compared with the image at any step. run() picks the operations and makes
// those comparisons.
class Oracle : public Ns {
public:
	// All choices come from this one generator, so a seed repeats the same run. Adding or removing
	// a single draw changes everything that follows it.
	std::mt19937_64 rng;
	Model m;
	int step = 0;
	std::map<std::string, int> results;	/* operation and result: how often */
	std::vector<std::string> history;	/* every operation, for a failure's report */
	bool filled = false;

	// Answers 0 for an empty range without drawing, which avoids a division by zero.
	uint64_t pick(uint64_t n) { return n == 0 ? 0 : rng() % n; }
	bool chance(int pct) { return (int)pick(100) < pct; }

	std::vector<std::string> dirs() const
	{
		// Includes the root, so the list is never empty and new names can go there; of_type('d')
		// leaves the root out, because its users remove or move what they pick.
		std::vector<std::string> out;
		for (const auto &[p, id] : m.names)
			if (m.nodes[id].type == 'd')
				out.push_back(p);
		return out;
	}
	std::vector<std::string> of_type(char t) const
	{
		std::vector<std::string> out;
		for (const auto &[p, id] : m.names)
			if (p != "/" && (t == 0 || m.nodes[id].type == t))
				out.push_back(p);
		return out;
	}
	std::string any_path(char t = 0)
	{
		auto v = of_type(t);
		// One pick in twenty is a name that does not exist, to exercise the errors. The same name
		// serves when the tree has nothing of the wanted type.
		if (v.empty() || chance(5))
			return "/nothere";
		return v[pick(v.size())];
	}
	/* A name in a random directory; now and then a long one, so directories grow. */
	std::string new_path()
	{
		auto ds = dirs();
		std::string d = ds[pick(ds.size())];
		if (chance(3)) {
			auto fs = of_type('f');
			if (!fs.empty())
				d = fs[pick(fs.size())];	/* a file as a directory: ENOTDIR */
		}
		// Usually 1 to 6 letters, otherwise 30 to 89.
		size_t len = chance(15) ? 30 + pick(60) : 1 + pick(6);
		std::string n;
		// Each letter comes from a to c half of the time, which makes short names collide often
		// enough to reach EEXIST.
		for (size_t i = 0; i < len; i++)
			n += (char)('a' + pick(chance(50) ? 3 : 26));
		return join(d, n);
	}
	std::string data(size_t n)
	{
		std::string s(n, '\0');
		// One draw seeds a simple multiplicative sequence, so the generator advances by one step
		// whatever the length. The top byte is used, as the low bits of such a sequence repeat
		// quickly.
		uint64_t x = rng();
		for (size_t i = 0; i < n; i++) {
			x = x * 6364136223846793005ull + 1442695040888963407ull;
			s[i] = (char)(x >> 56);
		}
		return s;
	}

	/* What the lookup of the parent of p answers before the operation. */
	int parent_error(const std::string &p) const
	{
		// For "/a/f/x/y", where /a/f is a file, the parent "/a/f/x" is missing. The walk passes
		// "/a", stops at "/a/f" and answers ENOTDIR; had /a/f been missing it would be ENOENT.
		std::string d = parent_of(p);
		if (!m.has(d)) {
			/* The first missing or non-directory component decides. */
			std::string at = "/";
			size_t pos = 1;
			while (true) {
				size_t s = d.find('/', pos);
				std::string next = d.substr(0, s);
				if (!m.has(next))
					return ENOENT;
				if (m.type(next) != 'd')
					return ENOTDIR;
				if (s == std::string::npos)
					break;
				pos = s + 1;
			}
		}
		return m.type(d) == 'd' ? 0 : ENOTDIR;
	}
	int path_error(const std::string &p) const
	{
		int e = parent_error(p);
		if (e)
			return e;
		return m.has(p) ? 0 : ENOENT;
	}

	/* An operation's result against the model's: an allocating one may also run out. */
	bool expect(int got, int want, bool allocates, const std::string &what)
	{
		// The key is the operation's first word and its result, such as "mkdir 0" or "mkdir 28".
		// run() reads these counts at the end.
		results[what.substr(0, what.find(' ')) + " " + std::to_string(got)]++;
		history.push_back(std::to_string(step) + " " + what + " -> " + std::to_string(got));
		// True means that the call succeeded as predicted, and is the callers' signal to update
		// the model. A predicted error also passes, but returns false, so the model stays as it
		// was.
		if (got == want)
			return got == 0;
		// The model does not track free space, so ENOSPC is accepted where success was predicted,
		// but not in place of another predicted error.
		if (allocates && want == 0 && got == ENOSPC)
			return false;
		ADD_FAILURE() << "step " << step << ": " << what << " gave " << got << ", model "
			      << want;
		return false;
	}

	void op_create(char kind)
	{
		std::string p = new_path();
		int want = parent_error(p);
		if (!want && m.has(p))
			want = EEXIST;
		MNode n;
		int got;
		std::string what;
		switch (kind) {
		case 'f':
			n.perm = 0600 + pick(0100);
			got = make(p, VREG, n.perm);
			what = "create " + p;
			break;
		case 'd':
			n.type = 'd';
			n.perm = 0700 + pick(0100);
			got = make(p, VDIR, n.perm);
			what = "mkdir " + p;
			break;
		case 'l': {
			n.type = 'l';
			n.perm = 0755;
			int limit = VTOI(g_cwdi.cwdi_curdir)->i_mount->um_inline_symlink_max;
			// Half of the targets fall on either side of the inline limit: with 60 the lengths are
			// 59, 60 or 61. The rest are 1 to 300 long, as are all of them when the limit is 0.
			size_t len = limit > 1 && chance(50) ? (size_t)limit - 1 + pick(3) : 1 + pick(300);
			n.data = std::string(len, 'x');
			for (char &c : n.data)
				c = (char)('a' + pick(26));
			got = symlink(n.data, p);
			what = "symlink " + p + " (" + std::to_string(len) + ")";
			break;
		}
		default: {
			n.type = chance(50) ? 'b' : 'c';
			n.perm = 0640;
			n.maj = 40 + (uint32_t)pick(3);
			n.min = (uint32_t)pick(300);
			got = make(p, n.type == 'b' ? VBLK : VCHR, n.perm, makedev(n.maj, n.min));
			what = "mknod " + p;
			break;
		}
		}
		/* A new inode takes the group of its directory. */
		if (want == 0)
			n.gid = m.at(parent_of(p)).gid;
		if (expect(got, want, true, what))
			m.add(p, n);
		else if (kind == 'l' && got == ENOSPC && want == 0) {
			/* A target that found no room for its block leaves the link, empty. */
			struct vnode *vp = lookup_ref(p);
			if (vp != nullptr) {
				EXPECT_EQ(VTOI(vp)->i_size, 0u) << what;
				EXPECT_EQ(ino_blocks(VTOI(vp)), 0) << what;
				vrele(vp);
				n.data.clear();
				m.add(p, n);
			}
		}
	}
	void op_unlink()
	{
		std::string p = any_path();
		int want = path_error(p);
		if (!want && m.type(p) == 'd')
			want = EPERM;
		if (expect(unlink(p), want, false, "unlink " + p))
			m.erase(p);
	}
	void op_rmdir()
	{
		std::string p = any_path(chance(80) ? 'd' : 0);
		// A random directory is often not empty, so more than half of the calls pick from the
		// empty ones; otherwise few removals would succeed.
		if (chance(60)) {
			std::vector<std::string> empty;
			for (const auto &d : of_type('d'))
				if (m.children(d).empty())
					empty.push_back(d);
			if (!empty.empty())
				p = empty[pick(empty.size())];
		}
		int want = path_error(p);
		if (!want && m.type(p) != 'd')
			want = ENOTDIR;
		if (!want && !m.children(p).empty())
			want = ENOTEMPTY;
		if (expect(rmdir(p), want, false, "rmdir " + p))
			m.erase(p);
	}
	void op_link()
	{
		std::string a = any_path(chance(90) ? 'f' : 0), b = new_path();
		// The order of these tests is the order in which link() meets the errors: source path,
		// target's parent, existing target, and last the file system's refusal of a directory.
		int want = path_error(a);
		if (!want)
			want = parent_error(b);
		if (!want && m.has(b))
			want = EEXIST;
		if (!want && m.type(a) == 'd')
			want = EPERM;
		// The new name shares the source's index, so later writes or mode changes through either
		// name show in both.
		if (expect(link(a, b), want, true, "link " + a + " " + b))
			m.names[b] = m.names.at(a);
	}
	void op_rename()
	{
		std::string a = any_path(chance(40) ? 'd' : 0);
		std::string b;
		if (chance(30)) {
			/* An existing name of the same kind: an empty directory or a file replaced. */
			auto v = of_type(m.type(a) == 'd' ? 'd' : 'f');
			b = v.empty() ? new_path() : v[pick(v.size())];
		} else if (chance(15))
			b = any_path();
		else
			b = new_path();
		std::string what = "rename " + a + " " + b;
		int want = path_error(a);
		if (!want)
			want = parent_error(b);
		// A target of "/nothere" would create the one name any_path() counts on being missing, so
		// such cases are dropped before any call is made.
		if (b == "/nothere" || b == "/")
			return;
		bool isdir = !want && m.type(a) == 'd';
		// Comes before the other checks, because rename() itself refuses a source that is the
		// target's parent.
		if (!want && parent_of(b) == a)
			want = EINVAL;
		if (!want && a == b) {
			expect(rename(a, b), 0, false, what);
			return;
		}
		// Two names of one file: the call succeeds and just the source name goes. Moving it in the
		// model would give the same names but hide this case.
		if (!want && m.has(b) && m.names.at(a) == m.names.at(b)) {
			if (expect(rename(a, b), 0, false, what))
				m.erase(a);
			return;
		}
		// The deeper form of the same mistake, such as "/a" to "/a/b/n": the target's parent
		// "/a/b" lies inside the source. It is decided before the target's type is looked at.
		if (!want && isdir && parent_of(b) != parent_of(a) && within(parent_of(b), a))
			want = EINVAL;
		if (!want && m.has(b)) {
			if (m.type(b) == 'd') {
				// A directory with contents answers ENOTEMPTY even to a file, as the rename table
				// also expects; the clash of types is reported for an empty one.
				if (!m.children(b).empty())
					want = ENOTEMPTY;
				else if (!isdir)
					want = ENOTDIR;
			} else if (isdir)
				want = EISDIR;
		}
		if (expect(rename(a, b), want, true, what)) {
			if (m.has(b))
				m.erase(b);
			m.move(a, b);
		}
	}
	void op_write()
	{
		std::string p = any_path('f');
		if (m.type(p) != 'f')
			return;
		MNode &n = m.at(p);
		off_t off;
		int how = (int)pick(4);
		// The offset is the end of the file for an append, a place inside it, or up to 199999
		// bytes past the end. An empty file has no inside, so that case falls through to the last
		// one.
		if (how == 0)
			off = (off_t)n.data.size();				/* append */
		else if (how == 1 && !n.data.empty())
			off = (off_t)pick(n.data.size());			/* overwrite */
		else
			off = (off_t)(n.data.size() + pick(200000));		/* past the end: a hole */
		size_t len = chance(20) ? 20000 + pick(100000) : 1 + pick(5000);
		std::string d = data(len);
		size_t done = 0;
		int got = write(p, off, d, &done);
		std::string what = "write " + p + " at " + std::to_string(off) + " +" +
		    std::to_string(len);
		history.push_back(std::to_string(step) + " " + what + " -> " + std::to_string(got) +
		    " done " + std::to_string(done));
		if (got != 0 && got != ENOSPC)
			ADD_FAILURE() << "step " << step << ": " << what << " gave " << got;
		if (done > 0) {
			// Growing first fills a skipped range with zeros, which is how a hole reads. With 10
			// bytes, an offset of 20 and 5 written, the size becomes 25 and bytes 10 to 19 are
			// zero. On ENOSPC the part that was written still counts.
			if (n.data.size() < (size_t)off + done)
				n.data.resize((size_t)off + done, '\0');
			n.data.replace((size_t)off, done, d, 0, done);
		}
	}
	void op_truncate()
	{
		std::string p = any_path('f');
		if (m.type(p) != 'f')
			return;
		MNode &n = m.at(p);
		// Half of the lengths lie between 0 and the present size, both included; the others keep
		// or extend it by up to 99999 bytes, which must read as zeros.
		size_t len = chance(50) ? pick(n.data.size() + 1) : n.data.size() + pick(100000);
		struct vnode *vp = lookup_ref(p);
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		int got = VOP_TRUNCATE(vp, (off_t)len, 0, &g_cred, &g_proc);
		vput(vp);
		if (expect(got, 0, true, "truncate " + p + " to " + std::to_string(len)))
			n.data.resize(len, '\0');
	}
	void op_chmod_chown()
	{
		std::string p = any_path();
		if (!m.has(p) || m.type(p) == 'l')
			return;
		MNode &n = m.at(p);
		// The owner's permissions are kept and just the group's and others' bits are random. All
		// values are drawn whichever of the two changes is made.
		uint32_t perm = (n.type == 'd' ? 0700 : 0600) | (uint32_t)pick(0100);
		uint32_t uid = (uint32_t)pick(3) * 100, gid = (uint32_t)pick(3) * 10;
		bool mode = chance(50);
		int got = setattr(p, [&](struct vattr &va) {
			if (mode)
				va.va_mode = perm;
			else {
				va.va_uid = uid;
				va.va_gid = gid;
			}
		});
		if (expect(got, 0, false, (mode ? "chmod " : "chown ") + p)) {
			if (mode)
				n.perm = perm;
			else {
				n.uid = uid;
				n.gid = gid;
			}
		}
	}

	/* Files that fill the disk until it says 28, then go again. */
	void fill_and_free()
	{
		std::vector<std::string> made;
		for (int i = 0; i < 400; i++) {
			std::string p = "/fill" + std::to_string(i);
			// The random names could have produced this one already, and such a file must not be
			// overwritten or removed here.
			if (m.has(p))
				continue;
			int e = make(p, VREG, 0644);
			if (e != 0) {
				/* Out of inodes or of room for the name: also the disk's 28. */
				EXPECT_EQ(e, ENOSPC) << p;
				filled = true;
				break;
			}
			MNode n;
			n.gid = m.at("/").gid;
			m.add(p, n);
			made.push_back(p);
			std::string d = data(200000);
			size_t done = 0;
			int got = write(p, 0, d, &done);
			// Set before the result is looked at, so the partly written last file is right in the
			// model too.
			m.at(p).data = d.substr(0, done);
			if (got == ENOSPC) {
				filled = true;
				break;
			}
			ASSERT_EQ(got, 0) << p;
		}
		EXPECT_EQ(ffs_sync(mp_, MNT_WAIT, &g_cred, &g_proc), 0);
		EXPECT_TRUE(same_tree(sync_and_check(), m.manifest())) << "full";
		// Removal must work on a completely full disk, and it gives the rest of the run its space
		// back. Just the files made here go.
		for (const auto &p : made) {
			ASSERT_EQ(unlink(p), 0) << p;
			m.erase(p);
		}
	}

	void run(const OracleSetup &s, uint64_t seed, int steps)
	{
		rng.seed(seed);
		m = build(s.set, {dir("/a"), dir("/a/b"), regular("/a/f", "seed"), dir("/c"),
		    regular("/g", pattern(9000, 2)), symlink_entry("/l", "/a/f")});
		m.at("/l").perm = 0755;
		mount_rw();

		for (step = 0; step < steps && !HasFatalFailure(); step++) {
			// The bounds are running totals out of 100: 14 creates, 8 mkdirs, 5 symlinks, 3 device
			// nodes, 8 unlinks, 6 rmdirs, 6 links, 14 renames, 18 writes, 8 truncates and 10 mode
			// or owner changes.
			int r = (int)pick(100);
			if (r < 14)
				op_create('f');
			else if (r < 22)
				op_create('d');
			else if (r < 27)
				op_create('l');
			else if (r < 30)
				op_create('n');
			else if (r < 38)
				op_unlink();
			else if (r < 44)
				op_rmdir();
			else if (r < 50)
				op_link();
			else if (r < 64)
				op_rename();
			else if (r < 82)
				op_write();
			else if (r < 90)
				op_truncate();
			else
				op_chmod_chown();
			// Comparing every 50 steps narrows a difference down to the operations since the last
			// comparison.
			if (step % 50 == 49) {
				SCOPED_TRACE("step " + std::to_string(step));
				EXPECT_TRUE(same_tree(sync_and_check(), m.manifest()));
			}
			// At steps 149, 299 and so on the tree is also read back from the disk by a new mount,
			// so later operations do not rest on what the kernel had cached.
			if (step % 150 == 149) {
				SCOPED_TRACE("remount at step " + std::to_string(step));
				EXPECT_TRUE(same_tree(unmount_and_check(), m.manifest()));
				mount_rw();
			}
			if (step == steps / 2)
				fill_and_free();
			// Once image and model differ, later steps would only report the same difference
			// again, so the run stops at the first failure.
			if (HasFailure()) {
				if (std::getenv("VORLIX_ORACLE_STATS") != nullptr)
					for (const auto &h : history)
						std::fprintf(stderr, "%s\n", h.c_str());
				break;
			}
		}
		EXPECT_TRUE(same_tree(unmount_and_check(), m.manifest()));
		/* The workload reached what it is for: the disk filled, and names came and went. */
		EXPECT_TRUE(filled);
		for (const char *op : {"create 0", "mkdir 0", "rename 0", "link 0", "unlink 0",
		    "rmdir 0", "mknod 0", "symlink 0", "truncate 0", "chmod 0", "chown 0"})
			EXPECT_GT(results[op], 0) << op;
		if (std::getenv("VORLIX_ORACLE_STATS") != nullptr)
			for (const auto &[k, n] : results)
				std::fprintf(stderr, "%s: %d\n", k.c_str(), n);
		// The same object runs the next setup, so the counts and the mark must start over;
		// otherwise one setup could pass on another's results.
		results.clear();
		filled = false;
	}
};

// A null function leaves the builder's defaults. The position in this table decides the seed, so a
// row put in the middle changes the workload of the rows after it.
const OracleSetup oracle_setups[] = {
    {"UFS2 8K/1K", nullptr},
    {"UFS1 8K/1K", [](ffstool::BuildParams &p) { p.ufs2 = false; }},
    {"UFS1 old layout", [](ffstool::BuildParams &p) { p.ufs2 = false; p.old_layout = true; }},
    {"UFS1 old directory format", [](ffstool::BuildParams &p) {
	     p.ufs2 = false;
	     p.inline_symlink_max = 0;
     }},
    {"1 fragment per block", [](ffstool::BuildParams &p) { p.block_size = p.frag_size = 4096; }},
    {"2 fragments per block", [](ffstool::BuildParams &p) { p.frag_size = 4096; }},
    {"4 fragments per block, UFS1", [](ffstool::BuildParams &p) {
	     p.ufs2 = false;
	     p.frag_size = 2048;
     }},
    {"8 fragments per block, 16K", [](ffstool::BuildParams &p) {
	     p.block_size = 16384;
	     p.frag_size = 2048;
     }},
    {"cluster sums", [](ffstool::BuildParams &p) { p.cluster_sum = 8; }},
    {"cluster sums, UFS1", [](ffstool::BuildParams &p) { p.ufs2 = false; p.cluster_sum = 4; }},
    {"many small groups", [](ffstool::BuildParams &p) {
	     p.frags_per_cg = 1024;
	     p.inodes_per_cg = 64;
     }},
    {"many small groups, UFS1 old layout", [](ffstool::BuildParams &p) {
	     p.ufs2 = false;
	     p.old_layout = true;
	     p.frags_per_cg = 1024;
	     p.inodes_per_cg = 64;
     }},
};

TEST_F(Oracle, SeededWorkloadMatchesTheModel)
{
	// A run of 300 steps compares six times under the mount, mounts again twice, and fills the
	// disk at step 150.
	int steps = std::getenv("VORLIX_LONG_RANDOM") ? 6000 : 300;
	uint64_t seed = 1;
	for (const OracleSetup &s : oracle_setups) {
		SCOPED_TRACE(s.name);
		// Seeds count up from 1, one for each setup, so a failing setup can be repeated with the
		// same operations.
		run(s, seed++, steps);
		if (HasFailure())
			break;
	}
}

} // namespace
