// The name-space calls as the file-system calls make them (a lookup, then the operation),
// on paths relative to the working directory, for the tests over ffs_disk.h.
#ifndef TESTS_HOST_UFS_FFS_FFS_NAMES_H
#define TESTS_HOST_UFS_FFS_FFS_NAMES_H

#include <deque>
#include <string>

#include "ffs_disk.h"
#include "kern/namei.h"

namespace ffsdisk {

class NameCalls {
public:
	/* "/x" names x in the working directory. */
	int nd(struct lookup_request &n, uint32_t op, uint32_t flags, const std::string &path)
	{
		// Drops the leading slash, so "/a/b" is looked up as "a/b". The request keeps a bare
		// pointer to the copy, and rename() needs two at once, so the last eight are kept. Pushing
		// at the back and popping at the front of a deque does not move the other strings, so
		// earlier pointers stay good.
		paths_.push_back(path.substr(1));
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
	int create(const std::string &path)
	{
		struct lookup_request n;
		int error = nd(n, CREATE, LOCK_PARENT | SAVE_NAME, path);
		if (error)
			return error;
		if (n.vp != nullptr) {
			VOP_ABORTOP(n.dvp, &n.component);
			n.component.flags &= ~HAS_BUFFER;
			// vput unlocks as well as releasing. When parent and found vnode are one and the same,
			// two plain releases are made and no unlock.
			if (n.dvp == n.vp)
				vrele(n.dvp);
			else
				vput(n.dvp);
			vrele(n.vp);
			return EEXIST;
		}
		struct vattr va;
		vattr_null(&va);
		va.va_type = VREG;
		va.va_mode = 0644;
		error = VOP_CREATE(n.dvp, &n.vp, &n.component, &va);
		release(&n.component);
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
		release(&n.component);
		return error;
	}
	/* Renames between different names of regular files (a target is replaced). */
	int rename(const std::string &from, const std::string &to)
	{
		struct lookup_request f, t;
		int error = nd(f, DELETE, WANT_PARENT | SAVE_START, from);
		if (error)
			return error;
		error = nd(t, RENAME, LOCK_PARENT | LOCK_LEAF | NO_CACHE | SAVE_START, to);
		if (error) {
			// The source lookup succeeded before the target's failed, so its two references and
			// its saved start directory must be given back here.
			abortop(f.dvp, &f.component);
			vrele(f.dvp);
			vrele(f.vp);
			release_start(&f);
			return error;
		}
		error = VOP_RENAME(f.dvp, f.vp, &f.component, t.dvp, t.vp, &t.component);
		release_start(&t);
		release_start(&f);
		return error;
	}
	/* Referenced for the caller. */
	struct vnode *ref(const std::string &p)
	{
		struct lookup_request n;
		return nd(n, LOOKUP, 0, p) == 0 ? n.vp : nullptr;
	}

private:
	static void release(struct name_component *cnp)
	{
		if (cnp->flags & HAS_BUFFER) {
			// The flag goes first, so a second release of the same component does nothing.
			cnp->flags &= ~HAS_BUFFER;
			pool_cache_put(&pnbuf_cache, cnp->path_buf);
		}
	}
	static void abortop(struct vnode *dvp, struct name_component *cnp)
	{
		VOP_ABORTOP(dvp, cnp);
		// With SAVE_START set the flag is left on, and release_start() then puts the path buffer
		// back. Without it the flag is cleared and release() leaves the buffer alone.
		if ((cnp->flags & (HAS_BUFFER | SAVE_START)) == HAS_BUFFER)
			cnp->flags &= ~HAS_BUFFER;
	}
	static void release_start(struct lookup_request *n)
	{
		if (n->component.flags & SAVE_START) {
			vrele(n->start_dir);
			n->component.flags &= ~SAVE_START;
		}
		release(&n->component);
	}
	std::deque<std::string> paths_;
};

} // namespace ffsdisk

#endif
