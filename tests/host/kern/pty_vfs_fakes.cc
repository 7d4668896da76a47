// Fake device nodes for the pseudo-terminal tests (pty_vfs_fakes.h).
#include <gtest/gtest.h>

#include "pty_vfs_fakes.h"
#include "machine/host.h"

#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/lwp.h"
#include "kern/namei.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/stat.h"
#include "kern/vnode_if.h"
#include "kern/proc_export.h"
#include "lib/kernel-support/libkern.h"

using namespace vx;

namespace ptyfake {

vx::mount dev_mount;
int setattr_error;
std::function<void(Node *)> before_open;
std::vector<std::string> lookups;

namespace {
// Owns the nodes. Each is allocated on its own, so its address stays the same as the map grows,
// and vnode pointers handed out remain valid until remove() or reset().
std::map<std::string, std::unique_ptr<Node>> g_nodes;
}

void
make_pairs(int n)
{
	const char *letters = "pqrstuvwxyzPQRST";
	const char *old_suffix = "0123456789abcdef";
	const char *new_suffix = "ghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
	for (int m = 0; m < n; m++) {
		// Braces build a string of the two characters; parentheses would mean a count and a fill
		// character. Minor 20 gives letter 20 / 16 = 1, q, and suffix 20 % 16 = 4, hence
		// /dev/ptyq4 and /dev/ttyq4.
		std::string two = m < 256 ? std::string{letters[m / 16], old_suffix[m % 16]} :
		    std::string{letters[(m - 256) / 30], new_suffix[(m - 256) % 30]};
		for (char kind : {'p', 't'}) {
			auto nd = std::make_unique<Node>();
			nd->path = std::string("/dev/") + kind + "ty" + two;
			nd->dev = makedev(kind == 't' ? 4 : 5, (uint32_t)m);
			nd->vn.v_type = VCHR;
			nd->vn.v_mount = &dev_mount;
			nd->vn.v_specinfo = &nd->si;
			nd->si.si_rdev = nd->dev;
			// std::move is only a cast, so nd->path can still be read as the key; ownership passes
			// when the assignment itself runs.
			g_nodes[nd->path] = std::move(nd);
		}
	}
}

Node *
node(const std::string &path)
{
	auto it = g_nodes.find(path);
	return it == g_nodes.end() ? nullptr : it->second.get();
}

// Correct only for a vnode embedded in a Node, since the cast relies on vn being the first member.
Node *
node_of(vnode *vp)
{
	return reinterpret_cast<Node *>(vp);
}

// Destroys the node as well as its name, so pointers to it must no longer be in use. Later lookups
// of the path get ENOENT.
void
remove(const std::string &path)
{
	g_nodes.erase(path);
}

// Needed between tests: it also drops the before_open hook, which may refer to variables of a
// finished test.
void
reset()
{
	g_nodes.clear();
	std::memset(&dev_mount, 0, sizeof(dev_mount));
	setattr_error = 0;
	before_open = nullptr;
	lookups.clear();
}

} // namespace ptyfake

using ptyfake::node_of;

namespace vx {

// The path is recorded before the search, so failed lookups are listed too. On success the vnode
// comes back locked and with one more use, and the caller has to give up both.
int
namei(struct lookup_request *nd)
{
	ptyfake::lookups.push_back(nd->path);
	EXPECT_EQ(nd->segment, (uint32_t)UIO_SYSSPACE);
	EXPECT_EQ(nd->component.nameiop, (uint32_t)LOOKUP);
	// Masks both bits but expects one: the leaf must be asked for locked, and symbolic links must
	// not be followed.
	EXPECT_EQ(nd->component.flags & (LOCK_LEAF | FOLLOW), (uint32_t)LOCK_LEAF);
	ptyfake::Node *n = ptyfake::node(nd->path);
	if (n == nullptr)
		return ENOENT;
	n->vn.v_usecount++;
	n->locked = true;
	nd->vp = &n->vn;
	return 0;
}

void
vattr_null(struct vattr *vap)
{
	// All bits set makes each integer field -1, the mark for an attribute that is not to be
	// changed.
	std::memset(vap, 0xff, sizeof(*vap));
}

// Reaching zero frees nothing here, because the map owns the node. A test can therefore still
// inspect the counts afterwards.
void
vrele(struct vnode *vp)
{
	EXPECT_GT(vp->v_usecount, 0);
	vp->v_usecount--;
}

void
vput(struct vnode *vp)
{
	EXPECT_TRUE(node_of(vp)->locked);
	node_of(vp)->locked = false;
	vrele(vp);
}

int
VOP_UNLOCK(struct vnode *vp, int)
{
	EXPECT_TRUE(node_of(vp)->locked);
	node_of(vp)->locked = false;
	return 0;
}

int
VOP_OPEN(struct vnode *vp, int mode, struct ucred *, struct proc *)
{
	ptyfake::Node *n = node_of(vp);
	EXPECT_TRUE(n->locked);
	// The hook runs with the node locked and before the device sees the open, so a test can change
	// the state at that point. It must not remove the node, which is used again below.
	if (ptyfake::before_open)
		ptyfake::before_open(n);
	int error = cdevsw_lookup(n->dev)->d_open(n->dev, mode, (int)S_IFCHR, curlwp);
	if (error == 0)
		n->opens++;
	return error;
}

int
VOP_SETATTR(struct vnode *vp, struct vattr *vap, struct ucred *cred, struct proc *)
{
	ptyfake::Node *n = node_of(vp);
	EXPECT_TRUE(n->locked);
	EXPECT_EQ(cred->cr_uid, 0u);
	// Counted before the injected error, so failed attempts show up as well, while owner, group
	// and mode keep their old values.
	n->setattrs++;
	if (ptyfake::setattr_error != 0)
		return ptyfake::setattr_error;
	n->uid = vap->va_uid;
	n->gid = vap->va_gid;
	n->mode = vap->va_mode;
	return 0;
}

// Only counts the call and checks that the lock was released first; files already open on the node
// keep working.
int
VOP_REVOKE(struct vnode *vp, int flags)
{
	EXPECT_EQ(flags, 1);
	EXPECT_FALSE(node_of(vp)->locked);
	node_of(vp)->revokes++;
	return 0;
}

/* The vnode file layer, as far as these devices need it. */
namespace {

ptyfake::Node *
file_node(struct file *fp)
{
	return node_of(static_cast<struct vnode *>(fp->f_data));
}

int
fk_read(struct file *fp, off_t *, struct uio *uio, struct ucred *, int flags)
{
	dev_t dev = file_node(fp)->dev;
	return cdevsw_lookup(dev)->d_read(dev, uio, flags);
}

int
fk_write(struct file *fp, off_t *, struct uio *uio, struct ucred *, int flags)
{
	dev_t dev = file_node(fp)->dev;
	return cdevsw_lookup(dev)->d_write(dev, uio, flags);
}

int
fk_ioctl(struct file *fp, u_long cmd, void *data, struct proc *)
{
	dev_t dev = file_node(fp)->dev;
	return cdevsw_lookup(dev)->d_ioctl(dev, cmd, static_cast<caddr_t>(data),
	    (int)fp->f_flags, curlwp);
}

int fk_fcntl(struct file *, u_int, void *, struct proc *) { return 0; }
int fk_poll(struct file *, int, struct proc *) { return 0; }
int fk_stat(struct file *, struct stat *, struct proc *) { return EOPNOTSUPP; }

// The use is dropped after the device's close and whatever that returns, so a failing close does
// not leak a reference. The write count is lowered here but not raised by VOP_OPEN above, so the
// opener has to have raised it.
int
fk_close(struct file *fp, struct proc *)
{
	ptyfake::Node *n = file_node(fp);
	n->closes++;
	n->vn.v_writecount--;
	int error = cdevsw_lookup(n->dev)->d_close(n->dev, (int)fp->f_flags, (int)S_IFCHR, curlwp);
	vrele(&n->vn);
	return error;
}

int fk_kqfilter(struct file *, struct knote *) { return EOPNOTSUPP; }

} // namespace

// The entries are positional and must follow the member order of struct fileops. The extern is
// needed because a const object at namespace scope otherwise has internal linkage in C++.
extern const struct fileops vnops = {
	fk_read, fk_write, fk_ioctl, fk_fcntl, fk_poll, fk_stat, fk_close, fk_kqfilter,
};

void
vmspace_export_sizes(const struct vmspace *, struct vmspace_sizes *sz)
{
	std::memset(sz, 0, sizeof(*sz));
}

} // namespace vx
