// The test file system of tests/common/testfs.h.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/lockf.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "testfs.h"

// Keeps a small file system wholly in memory, in a fixed table of nodes shared by all its mounts;
// a node's index is its file number. Trees grow through testfs_make or the vnode operations, and
// testfs_vget turns a number into a locked vnode, making one when the node has none. A node
// outlives its vnode: reclaim cuts the tie and frees the slot only when the link count is 0.
// Children name their parent by number, so finding or listing them scans the table. Counters and
// error fields let a test watch calls and force failures.
KERNEL_BEGIN

void (*testfs_strategy_fn)(struct buf *);

struct testfs_node testfs_nodes[TESTFS_MAXNODES];
vop_t *testfs_vnodeop_p, *testfs_specop_p, *testfs_fifoop_p;
const char *testfs_mountroot_from = "testfs_root";
int testfs_mountroot_error;

namespace {

constexpr int TESTFS_MAXMOUNTS = 8;
// Each mount's mnt_data points into this table, so a slot stays taken from testfs_mount_init until
// testfs_mount_release clears tm_mounted.
struct testfs_mount mounts[TESTFS_MAXMOUNTS];

struct testfs_node *
node(ino_t ino)
{
	return ino < TESTFS_MAXNODES ? &testfs_nodes[ino] : nullptr;
}

// Takes the first free slot from TESTFS_ROOTINO up and wipes it, so a reused node starts with no
// name, data or vnode. Answers 0 when the table is full, which callers turn into ENOSPC.
ino_t
node_alloc(struct mount *mp)
{
	for (ino_t i = TESTFS_ROOTINO; i < TESTFS_MAXNODES; i++)
		if (!testfs_nodes[i].tn_used) {
			struct testfs_node *n = &testfs_nodes[i];
			memset(n, 0, sizeof(*n));
			n->tn_used = true;
			n->tn_mount = mp;
			n->tn_ino = i;
			n->tn_nlink = 1;
			return i;
		}
	return 0;
}

// The component is a stretch of a longer path with no terminator of its own, so the lengths are
// compared first: for the component "abc" of "abc/d", a node "ab" fails on 2 against 3 and a node
// "abc" goes on to the byte comparison.
bool
name_is(const struct testfs_node *n, const struct name_component *cnp)
{
	return (int)strlen(n->tn_name) == cnp->name_len &&
	    strncmp(n->tn_name, cnp->name_ptr, (size_t)cnp->name_len) == 0;
}

// The test against dir itself keeps a root, which is its own parent, from turning up as its own
// child. Whiteout nodes are returned like others; the callers look at tn_whiteout.
struct testfs_node *
find_child(struct mount *mp, ino_t dir, const struct name_component *cnp)
{
	for (auto &n : testfs_nodes)
		if (n.tn_used && n.tn_mount == mp && n.tn_parent == dir && n.tn_ino != dir &&
		    name_is(&n, cnp))
			return &n;
	return nullptr;
}

// The destination must hold TESTFS_NAMELEN bytes; a longer component is cut to leave room for the
// terminator.
void
copy_name(char *dst, const struct name_component *cnp)
{
	int len = cnp->name_len < TESTFS_NAMELEN - 1 ? cnp->name_len : TESTFS_NAMELEN - 1;
	memcpy(dst, cnp->name_ptr, (size_t)len);
	dst[len] = '\0';
}

/* The lookup contract of the name layer. */
int
testfs_lookup(void *v)
{
	auto *ap = static_cast<struct vop_lookup_args *>(v);
	struct vnode *dvp = ap->a_dvp;
	struct name_component *cnp = ap->a_cnp;
	struct testfs_node *dn = testfs_node_of(dvp);
	// The parent stays locked on return only when the caller asked for it and this is the last
	// component. Where the lock is dropped instead, PARENT_UNLOCKED tells the caller so.
	bool keep_parent = (cnp->flags & LOCK_PARENT) && (cnp->flags & IS_LAST);
	*ap->a_vpp = nullptr;

	if (dvp->v_type != VDIR)
		return ENOTDIR;
	// The directory is its own result here: it gains a second reference and keeps its one lock,
	// and the cache is not consulted.
	if (cnp->name_len == 1 && cnp->name_ptr[0] == '.') {
		vref(dvp);
		*ap->a_vpp = dvp;
		return 0;
	}
	int cached = cache_lookup(dvp, ap->a_vpp, cnp);
	// A negative answer means the cache knows nothing and the table must be searched; 0 or an
	// error number is the final result, cached absence included.
	if (cached >= 0)
		return cached;
	if (cnp->flags & ISDOTDOT) {
		// Locks are taken from parent to child, so the child must be let go before its parent is
		// locked. Holding it could deadlock against a thread walking down from the parent into
		// this directory.
		VOP_UNLOCK(dvp, 0);
		cnp->flags |= PARENT_UNLOCKED;
		int error = testfs_vget(dvp->v_mount, dn->tn_parent, ap->a_vpp);
		if (error == 0 && (cnp->flags & MAKE_ENTRY))
			cache_enter(dvp, *ap->a_vpp, cnp);
		if (keep_parent) {
			(void)vn_lock(dvp, LK_REQ_EXCLUSIVE | LK_RETRY);
			cnp->flags &= ~PARENT_UNLOCKED;
		}
		return error;
	}

	struct testfs_node *n = find_child(dvp->v_mount, dn->tn_ino, cnp);
	// A whiteout reads as a missing name, but the flag lets the caller and the undelete test below
	// tell it from a plain absence.
	if (n != nullptr && n->tn_whiteout) {
		cnp->flags |= IS_WHITEOUT;
		n = nullptr;
	}
	if (n == nullptr) {
		// An absence is not cached for CREATE, since the name is about to exist. It may be cached
		// for a RENAME target, which is why testfs_rename purges that entry.
		uint32_t op = cnp->nameiop & OPMASK;
		if ((cnp->flags & MAKE_ENTRY) && op != CREATE)
			cache_enter(dvp, nullptr, cnp);
		bool undelete = op == DELETE && (cnp->flags & DO_WHITEOUT) &&
		    (cnp->flags & IS_WHITEOUT);
		// EJUSTRETURN is no failure: it says the last name is absent but the operation may go
		// ahead and make it. A DELETE gets it only when it is removing a whiteout.
		if ((op == CREATE || op == RENAME || undelete) && (cnp->flags & IS_LAST)) {
			if (!keep_parent) {
				VOP_UNLOCK(dvp, 0);
				cnp->flags |= PARENT_UNLOCKED;
			}
			return EJUSTRETURN;
		}
		return ENOENT;
	}
	int error = testfs_vget(dvp->v_mount, n->tn_ino, ap->a_vpp);
	if (error)
		return error;
	if (cnp->flags & MAKE_ENTRY)
		cache_enter(dvp, *ap->a_vpp, cnp);
	// The parent is unlocked only after the child is held, so the name cannot be changed under its
	// lock between the search and testfs_vget. On an error above, the parent is still locked.
	if (!keep_parent) {
		VOP_UNLOCK(dvp, 0);
		cnp->flags |= PARENT_UNLOCKED;
	}
	return 0;
}

// Shared by create, mknod, mkdir and symlink. Makes the node in the table, sets its owner, stores
// the link text in tn_data when there is a target, and fetches the new vnode locked. The
// directory's lock and reference are given up on success and failure alike.
int
make_and_get(struct vnode *dvp, struct vnode **vpp, struct name_component *cnp,
    struct vattr *vap, enum vtype type, const char *target)
{
	struct testfs_node *dn = testfs_node_of(dvp);
	char name[TESTFS_NAMELEN];
	copy_name(name, cnp);
	int error = 0;
	ino_t ino = testfs_make(dvp->v_mount, dn->tn_ino, name, type,
	    vap->va_mode == (uint32_t)VNOVAL ? 0644 : vap->va_mode,
	    vap->va_rdev == (uint32_t)VNOVAL ? NODEV : vap->va_rdev);
	if (ino == 0)
		error = ENOSPC;
	// The creator owns what it makes.
	struct ucred *cred = cnp->cred;
	// NOCRED and FSCRED are marker values, not real credentials, and must not be followed. For
	// them the owner and group stay 0, as node_alloc left them.
	if (ino != 0 && cred != nullptr && cred != NOCRED && cred != FSCRED) {
		node(ino)->tn_uid = cred->cr_uid;
		node(ino)->tn_gid = cred->cr_gid;
	}
	if (error == 0 && target != nullptr) {
		struct testfs_node *n = node(ino);
		strlcpy(n->tn_data, target, sizeof(n->tn_data));
		n->tn_size = (uint32_t)strlen(n->tn_data);
	}
	if (error == 0)
		error = testfs_vget(dvp->v_mount, ino, vpp);
	vput(dvp);
	return error;
}

int
testfs_create(void *v)
{
	auto *ap = static_cast<struct vop_create_args *>(v);
	enum vtype type = ap->a_vap->va_type == VSOCK ? VSOCK : VREG;	/* files and sockets */
	return make_and_get(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap, type, nullptr);
}

int
testfs_mknod(void *v)
{
	auto *ap = static_cast<struct vop_mknod_args *>(v);
	return make_and_get(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap, ap->a_vap->va_type,
	    nullptr);
}

int
testfs_mkdir(void *v)
{
	auto *ap = static_cast<struct vop_mkdir_args *>(v);
	return make_and_get(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap, VDIR, nullptr);
}

int
testfs_symlink(void *v)
{
	auto *ap = static_cast<struct vop_symlink_args *>(v);
	return make_and_get(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap, VLNK, ap->a_target);
}

// Takes the name away at once but leaves the node in use, so a file still open keeps its data;
// testfs_inactive and testfs_reclaim free the slot after the last reference goes. One unlink is
// enough to bring the count to 0 because this file system refuses hard links. Both vnodes are
// released on every path.
int
unlink_node(struct vnode *dvp, struct vnode *vp, bool dir)
{
	struct testfs_node *n = testfs_node_of(vp);
	int error = 0;
	if (dir && vp->v_type != VDIR)
		error = ENOTDIR;
	if (error == 0) {
		n->tn_nlink = 0;
		n->tn_parent = 0;
		cache_purge1(vp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	}
	// When both arguments are the same vnode it carries two references but one lock, so only one
	// of the two releases may unlock it.
	if (dvp == vp)
		vrele(vp);
	else
		vput(vp);
	vput(dvp);
	return error;
}

int
testfs_remove(void *v)
{
	auto *ap = static_cast<struct vop_remove_args *>(v);
	return unlink_node(ap->a_dvp, ap->a_vp, false);
}

int
testfs_rmdir(void *v)
{
	auto *ap = static_cast<struct vop_rmdir_args *>(v);
	return unlink_node(ap->a_dvp, ap->a_vp, true);
}

/* Moves the node under its new name; a target in the way loses its name. */
int
testfs_rename(void *v)
{
	auto *ap = static_cast<struct vop_rename_args *>(v);
	struct testfs_node *fn = testfs_node_of(ap->a_fvp);
	struct testfs_node *tdn = testfs_node_of(ap->a_tdvp);
	// The replaced node is treated as in unlink_node: without a parent it can no longer be found,
	// and with a link count of 0 it is freed once its vnode goes.
	if (ap->a_tvp != nullptr) {
		struct testfs_node *tn = testfs_node_of(ap->a_tvp);
		tn->tn_nlink = 0;
		tn->tn_parent = 0;
	}
	fn->tn_parent = tdn->tn_ino;
	copy_name(fn->tn_name, ap->a_tcnp);
	fn->tn_renames++;
	// The old name, the replaced node's and a missing entry for the new name are stale.
	cache_purge1(ap->a_fvp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	if (ap->a_tvp != nullptr)
		cache_purge1(ap->a_tvp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	cache_purge1(ap->a_tdvp, ap->a_tcnp, 0);
	// The source vnodes are only referenced, while the target ones are locked as well, hence vrele
	// for the first pair and vput for the second.
	vrele(ap->a_fdvp);
	vrele(ap->a_fvp);
	if (ap->a_tdvp == ap->a_tvp)
		vrele(ap->a_tdvp);
	else
		vput(ap->a_tdvp);
	if (ap->a_tvp != nullptr)
		vput(ap->a_tvp);
	return 0;
}

int
testfs_whiteout(void *v)
{
	auto *ap = static_cast<struct vop_whiteout_args *>(v);
	struct testfs_node *dn = testfs_node_of(ap->a_dvp);
	struct mount *mp = ap->a_dvp->v_mount;
	// LOOKUP only asks whether whiteouts are supported, and 0 means yes. CREATE makes a typeless
	// node marked as a whiteout; DELETE can free its slot directly because testfs_vget refuses
	// whiteouts, so no vnode can point at it.
	switch (ap->a_flags) {
	case LOOKUP:
		return 0;
	case CREATE: {
		char name[TESTFS_NAMELEN];
		copy_name(name, ap->a_cnp);
		ino_t ino = testfs_make(mp, dn->tn_ino, name, VNON, 0, NODEV);
		if (ino == 0)
			return ENOSPC;
		node(ino)->tn_whiteout = true;
		return 0;
	}
	case DELETE: {
		struct testfs_node *n = find_child(mp, dn->tn_ino, ap->a_cnp);
		if (n == nullptr || !n->tn_whiteout)
			return ENOENT;
		n->tn_used = false;
		return 0;
	}
	default:
		return EINVAL;
	}
}

int testfs_open(void *) { return 0; }

int
testfs_close(void *v)
{
	auto *ap = static_cast<struct vop_close_args *>(v);
	struct testfs_node *n = testfs_node_of(ap->a_vp);
	if (n != nullptr)
		n->tn_closes++;
	return 0;
}

/* A file's fsync writes its dirty buffers, waiting for them when asked to. */
int
testfs_fsync(void *v)
{
	auto *ap = static_cast<struct vop_fsync_args *>(v);
	vflushbuf(ap->a_vp, (ap->a_flags & FSYNC_WAIT) != 0);
	return 0;
}

int
testfs_access(void *v)
{
	auto *ap = static_cast<struct vop_access_args *>(v);
	struct testfs_node *n = testfs_node_of(ap->a_vp);
	return vaccess(n->tn_type, n->tn_mode, n->tn_uid, n->tn_gid, (mode_t)ap->a_mode,
	    ap->a_cred);
}

// Starts from vattr_null, so a field not filled in below reads as unset and not as leftover stack
// bytes. The file system id comes from the mount, so nodes of two mounts differ even though they
// share one table.
int
testfs_getattr(void *v)
{
	auto *ap = static_cast<struct vop_getattr_args *>(v);
	struct testfs_node *n = testfs_node_of(ap->a_vp);
	struct vattr *va = ap->a_vap;
	vattr_null(va);
	va->va_type = n->tn_type;
	va->va_mode = n->tn_mode;
	va->va_nlink = n->tn_nlink;
	va->va_uid = n->tn_uid;
	va->va_gid = n->tn_gid;
	va->va_fsid = ap->a_vp->v_mount != nullptr
	    ? ap->a_vp->v_mount->mnt_stat.f_fsidx.__fsid_val[0] : 0;
	va->va_fileid = (int32_t)n->tn_ino;
	va->va_size = n->tn_size;
	va->va_blocksize = TESTFS_DATALEN;
	va->va_rdev = n->tn_rdev;
	va->va_bytes = n->tn_size;
	va->va_flags = n->tn_fileflags;
	va->va_gen = 1;
	va->va_atime = n->tn_atime;
	va->va_mtime = n->tn_mtime;
	va->va_ctime = n->tn_ctime;
	va->va_birthtime = n->tn_birthtime;
	return 0;
}

int
testfs_setattr(void *v)
{
	auto *ap = static_cast<struct vop_setattr_args *>(v);
	struct testfs_node *n = testfs_node_of(ap->a_vp);
	const struct vattr *va = ap->a_vap;
	// The request is saved whole before it is applied, so a test can also see fields that are
	// ignored here, such as times and flags.
	testfs_last_setattr = *va;
	testfs_setattrs++;
	if (va->va_mode != (uint32_t)VNOVAL)
		n->tn_mode = va->va_mode & 07777;
	if (va->va_uid != (uint32_t)VNOVAL)
		n->tn_uid = va->va_uid;
	if (va->va_gid != (uint32_t)VNOVAL)
		n->tn_gid = va->va_gid;
	// All ones in 64 bits marks the size as not being set. The vnode's v_size must follow tn_size
	// whenever it changes, here as in testfs_write.
	if (va->va_size != ~uint64_t(0)) {
		if (va->va_size > TESTFS_DATALEN)
			return EFBIG;
		/* Bytes past the end stay zero, so that growing the file again reads zeros. */
		if (va->va_size < n->tn_size)
			memset(n->tn_data + va->va_size, 0, n->tn_size - va->va_size);
		n->tn_size = (uint32_t)va->va_size;
		ap->a_vp->v_size = n->tn_size;
	}
	return 0;
}

int
testfs_read(void *v)
{
	auto *ap = static_cast<struct vop_read_args *>(v);
	struct testfs_node *n = testfs_node_of(ap->a_vp);
	if (ap->a_vp->v_type == VDIR)
		return EISDIR;
	struct uio *uio = ap->a_uio;
	// Forces a failure part way through a read. With tn_read_fail at 30 and a file of 100 bytes, a
	// request for 50 at offset 0 copies 30 bytes and then answers EIO; a request for 30 or fewer
	// takes the normal path.
	if (n->tn_read_fail != 0 && uio->uio_resid > n->tn_read_fail) {
		off_t off = uio->uio_offset;
		size_t cnt = off >= 0 && off < (off_t)n->tn_size ? n->tn_size - (size_t)off : 0;
		if (cnt > n->tn_read_fail)
			cnt = n->tn_read_fail;
		int error = uiomove(n->tn_data + off, cnt, uio);
		return error != 0 ? error : EIO;
	}
	return uiomove_frombuf(n->tn_data, n->tn_size, uio);
}

int
testfs_write(void *v)
{
	auto *ap = static_cast<struct vop_write_args *>(v);
	struct testfs_node *n = testfs_node_of(ap->a_vp);
	struct uio *uio = ap->a_uio;
	if (ap->a_ioflag & IO_APPEND)
		uio->uio_offset = n->tn_size;
	// The whole range is checked before anything is copied, so a write that would pass the end of
	// tn_data is refused outright and not shortened. Appending sets the offset first, so it is
	// checked too.
	if (uio->uio_offset < 0 || uio->uio_offset + uio->uio_resid > TESTFS_DATALEN)
		return EFBIG;
	uint32_t off = (uint32_t)uio->uio_offset;
	uint32_t len = uio->uio_resid;
	int error = uiomove(n->tn_data + off, len, uio);
	// Only a write that ends past the old size grows the file. A gap left before the written bytes
	// reads as zeros, since a new node is wiped and truncation clears what it cuts off.
	if (error == 0 && off + len > n->tn_size) {
		n->tn_size = off + len;
		ap->a_vp->v_size = n->tn_size;
	}
	return error;
}

/* Directory records: file number, record length, type, name length, name, padding. */
size_t
put_dirent(uint8_t *buf, size_t at, size_t cap, ino_t ino, uint8_t type, const char *name)
{
	size_t namlen = strlen(name);
	// Eight bytes of header, the name and its terminator, rounded up to a multiple of 4. The name
	// "abc" needs 12 bytes and gets 12; "abcd" needs 13 and gets 16. A record that does not fit is
	// left out and the position stays as it was.
	size_t reclen = (8 + namlen + 1 + 3) & ~size_t(3);
	if (at + reclen > cap)
		return at;
	memset(buf + at, 0, reclen);
	buf[at] = (uint8_t)ino;
	buf[at + 1] = (uint8_t)(ino >> 8);
	buf[at + 2] = (uint8_t)(ino >> 16);
	buf[at + 3] = (uint8_t)(ino >> 24);
	buf[at + 4] = (uint8_t)reclen;
	buf[at + 5] = (uint8_t)(reclen >> 8);
	buf[at + 6] = type;
	buf[at + 7] = (uint8_t)namlen;
	memcpy(buf + at + 8, name, namlen);
	return at + reclen;
}

// The table is indexed by the node's vtype, so its order must follow that enum. Whiteouts are
// tested first because their vtype is VNON, which would hide what they are.
uint8_t
dirent_type(const struct testfs_node *n)
{
	static const uint8_t types[] = {0, 8, 4, 6, 2, 10, 12, 1, 0};
	return n->tn_whiteout ? 14 : types[n->tn_type];
}

// Builds the full listing anew on each call and copies out the part from the caller's offset on,
// so offsets are byte positions in this packed list. A directory whose parent is 0, one already
// removed, lists itself as "..".
int
testfs_readdir(void *v)
{
	auto *ap = static_cast<struct vop_readdir_args *>(v);
	struct testfs_node *dn = testfs_node_of(ap->a_vp);
	if (ap->a_vp->v_type != VDIR)
		return ENOTDIR;
	static uint8_t buf[4096];
	size_t len = put_dirent(buf, 0, sizeof(buf), dn->tn_ino, 4, ".");
	len = put_dirent(buf, len, sizeof(buf), dn->tn_parent ? dn->tn_parent : dn->tn_ino, 4,
	    "..");
	for (auto &n : testfs_nodes)
		if (n.tn_used && n.tn_mount == dn->tn_mount && n.tn_parent == dn->tn_ino &&
		    n.tn_ino != dn->tn_ino)
			len = put_dirent(buf, len, sizeof(buf), n.tn_ino, dirent_type(&n), n.tn_name);
	struct uio *uio = ap->a_uio;
	off_t start = uio->uio_offset;
	int error = uiomove_frombuf(buf, len, uio);
	if (error == 0 && ap->a_ncookies != nullptr) {
		/* A caller that resumes by cookie (the NFS server) gets whole records only,
		 * each with the offset of the record after it. */
		int n = 0;
		off_t end = start;
		off_t *cookies = static_cast<off_t *>(malloc(sizeof(off_t) * 64, M_TEMP, M_WAITOK));
		// Walks the records again by their stored lengths and keeps those lying wholly within the
		// part copied. With ends at 12, 24 and 36 and a 30-byte read from 0, the cookies are 12
		// and 24. At most 64 cookies are given.
		for (size_t at = 0; at + 8 <= len && n < 64;) {
			size_t reclen = buf[at + 4] | (size_t)buf[at + 5] << 8;
			if ((off_t)at >= start && (off_t)(at + reclen) <= uio->uio_offset) {
				cookies[n++] = (off_t)(at + reclen);
				end = (off_t)(at + reclen);
			}
			at += reclen;
		}
		// Takes back the bytes of a record that was cut, so the next read starts on a boundary. In
		// the same example the offset goes from 30 to 24 and the residual grows by 6.
		uio->uio_resid += (uint32_t)(uio->uio_offset - end);
		uio->uio_offset = end;
		*ap->a_cookies = cookies;
		*ap->a_ncookies = n;
	}
	if (ap->a_eofflag != nullptr)
		*ap->a_eofflag = uio->uio_offset >= (off_t)len;
	return error;
}

int
testfs_readlink(void *v)
{
	auto *ap = static_cast<struct vop_readlink_args *>(v);
	struct testfs_node *n = testfs_node_of(ap->a_vp);
	if (ap->a_vp->v_type != VLNK)
		return EINVAL;
	return uiomove_frombuf(n->tn_data, n->tn_size, ap->a_uio);
}

// The vnode arrives locked and must leave unlocked, on every path. Recycling a node without links
// at once leads to testfs_reclaim, which frees its slot without waiting for the vnode to be
// reused.
int
testfs_inactive(void *v)
{
	auto *ap = static_cast<struct vop_inactive_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct testfs_node *n = testfs_node_of(vp);
	VOP_UNLOCK(vp, 0);
	if (n != nullptr && n->tn_nlink == 0)
		(void)vrecycle(vp, nullptr, ap->a_p);
	return 0;
}

int
testfs_reclaim(void *v)
{
	auto *ap = static_cast<struct vop_reclaim_args *>(v);
	struct testfs_node *n = testfs_node_of(ap->a_vp);
	// The sleep comes before the tie is cut, so meanwhile tn_vnode still names the dying vnode and
	// another thread's testfs_vget can run into it.
	if (n != nullptr && n->tn_reclaim_sleep)
		(void)tsleep(n, PINOD, "tfsrecl", n->tn_reclaim_sleep);
	if (n != nullptr) {
		n->tn_reclaims++;
		n->tn_vnode = nullptr;
		// A node that still has a name stays in the table, and the next testfs_vget gives it a
		// fresh vnode.
		if (n->tn_nlink == 0)
			n->tn_used = false;
	}
	ap->a_vp->v_data = nullptr;
	return 0;
}

int
testfs_print(void *v)
{
	auto *ap = static_cast<struct vop_print_args *>(v);
	struct testfs_node *n = testfs_node_of(ap->a_vp);
	printf("testfs ino %u\n", n != nullptr ? (unsigned)n->tn_ino : 0u);
	return 0;
}

/* Extended attributes of name space 1, a few short ones per file system. */
struct testfs_xattr {
	struct mount	*mp;
	ino_t		ino;
	char		name[TESTFS_NAMELEN];
	char		data[TESTFS_NAMELEN];
	size_t		len;
};
// One table serves all mounts; an entry with a null mp is free. An entry is matched by mount, file
// number and name together.
struct testfs_xattr testfs_xattrs[8];

struct testfs_xattr *
xattr_find(struct vnode *vp, const char *name)
{
	struct testfs_node *n = testfs_node_of(vp);
	for (auto &x : testfs_xattrs)
		if (x.mp == vp->v_mount && x.ino == n->tn_ino && strcmp(x.name, name) == 0)
			return &x;
	return nullptr;
}

int
testfs_getextattr(void *v)
{
	auto *ap = static_cast<struct vop_getextattr_args *>(v);
	if (ap->a_attrnamespace != 1)
		return EOPNOTSUPP;
	struct testfs_xattr *x = xattr_find(ap->a_vp, ap->a_name);
	if (x == nullptr)
		return ENOATTR;
	// The size is answered even without a transfer, so a caller can ask for the length first.
	if (ap->a_size != nullptr)
		*ap->a_size = x->len;
	return ap->a_uio != nullptr ? uiomove_frombuf(x->data, x->len, ap->a_uio) : 0;
}

/* A set without a transfer removes the attribute. */
int
testfs_setextattr(void *v)
{
	auto *ap = static_cast<struct vop_setextattr_args *>(v);
	if (ap->a_attrnamespace != 1)
		return EOPNOTSUPP;
	struct testfs_xattr *x = xattr_find(ap->a_vp, ap->a_name);
	if (ap->a_uio == nullptr) {
		if (x == nullptr)
			return ENOATTR;
		x->mp = nullptr;
		return 0;
	}
	if (strlen(ap->a_name) >= TESTFS_NAMELEN || ap->a_uio->uio_resid > TESTFS_NAMELEN)
		return ENOSPC;
	// An existing attribute is overwritten in place; otherwise the first free entry is claimed.
	if (x == nullptr) {
		for (auto &f : testfs_xattrs)
			if (f.mp == nullptr) {
				x = &f;
				break;
			}
		if (x == nullptr)
			return ENOSPC;
		x->mp = ap->a_vp->v_mount;
		x->ino = testfs_node_of(ap->a_vp)->tn_ino;
		strlcpy(x->name, ap->a_name, sizeof(x->name));
	}
	x->len = ap->a_uio->uio_resid;
	return uiomove(x->data, x->len, ap->a_uio);
}

/* The list: each name as a length byte and its characters. */
int
testfs_listextattr(void *v)
{
	auto *ap = static_cast<struct vop_listextattr_args *>(v);
	if (ap->a_attrnamespace != 1)
		return EOPNOTSUPP;
	struct testfs_node *n = testfs_node_of(ap->a_vp);
	// Large enough for every entry at once: a name has at most TESTFS_NAMELEN - 1 characters, and
	// its length byte makes up the rest.
	char buf[sizeof(testfs_xattrs) / sizeof(testfs_xattrs[0]) * TESTFS_NAMELEN];
	size_t len = 0;
	for (auto &x : testfs_xattrs)
		if (x.mp == ap->a_vp->v_mount && x.ino == n->tn_ino) {
			size_t l = strlen(x.name);
			buf[len++] = (char)l;
			memcpy(buf + len, x.name, l);
			len += l;
		}
	if (ap->a_size != nullptr)
		*ap->a_size = len;
	return ap->a_uio != nullptr ? uiomove_frombuf(buf, len, ap->a_uio) : 0;
}

/* Byte-range locks on the node's own list. */
int
testfs_advlock(void *v)
{
	auto *ap = static_cast<struct vop_advlock_args *>(v);
	struct testfs_node *n = testfs_node_of(ap->a_vp);
	// The current size is passed along so that ranges given relative to the end of the file can be
	// worked out.
	return lf_advlock(ap, &n->tn_lockf, n->tn_size);
}

/* File blocks live on whatever device the test gives; without one a transfer fails. */
int
testfs_strategy(void *v)
{
	auto *ap = static_cast<struct vop_strategy_args *>(v);
	if (testfs_strategy_fn == nullptr) {
		// The buffer must be finished even though nothing was transferred, or a thread waiting for
		// it would sleep on.
		ap->a_bp->b_flags |= B_ERROR;
		ap->a_bp->b_error = ENXIO;
		biodone(ap->a_bp);
		return ENXIO;
	}
	(*testfs_strategy_fn)(ap->a_bp);
	return 0;
}

/* Device and FIFO nodes: everything this file system does not keep goes to the class. */
int
testfs_spec_bypass(void *v)
{
	auto *ap = static_cast<struct vop_generic_args *>(v);
	return (*spec_vnodeop_p[ap->a_desc->slot])(v);
}

int
testfs_fifo_bypass(void *v)
{
	auto *ap = static_cast<struct vop_generic_args *>(v);
	return (*fifo_vnodeop_p[ap->a_desc->slot])(v);
}

// Operations missing from this list fall to the default entry and fail. Naming an operation here
// is what connects it; the functions above are not called by name from the vnode layer.
const struct vnodeop_entry testfs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, testfs_lookup},
	{&vop_create_desc, testfs_create},
	{&vop_mknod_desc, testfs_mknod},
	{&vop_open_desc, testfs_open},
	{&vop_close_desc, testfs_close},
	{&vop_access_desc, testfs_access},
	{&vop_getattr_desc, testfs_getattr},
	{&vop_setattr_desc, testfs_setattr},
	{&vop_read_desc, testfs_read},
	{&vop_write_desc, testfs_write},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, genfs_poll},
	{&vop_kqfilter_desc, genfs_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, testfs_fsync},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, testfs_remove},
	{&vop_link_desc, genfs_eopnotsupp},
	{&vop_rename_desc, testfs_rename},
	{&vop_mkdir_desc, testfs_mkdir},
	{&vop_rmdir_desc, testfs_rmdir},
	{&vop_symlink_desc, testfs_symlink},
	{&vop_readdir_desc, testfs_readdir},
	{&vop_readlink_desc, testfs_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, testfs_inactive},
	{&vop_reclaim_desc, testfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_print_desc, testfs_print},
	{&vop_whiteout_desc, testfs_whiteout},
	{&vop_putpages_desc, genfs_null_putpages},
	{&vop_strategy_desc, testfs_strategy},
	{&vop_advlock_desc, testfs_advlock},
	{&vop_getextattr_desc, testfs_getextattr},
	{&vop_setextattr_desc, testfs_setextattr},
	{&vop_listextattr_desc, testfs_listextattr},
	{&vop_bwrite_desc, vn_bwrite},
	{nullptr, nullptr},
};

// Nodes of these kinds keep their attributes, locking and life cycle here, while the default entry
// sends the rest, such as open, read and write, to the bypass.
#define TESTFS_SPECIAL_ENTRIES(bypass)				\
	{&vop_default_desc, bypass},				\
	{&vop_access_desc, testfs_access},			\
	{&vop_getattr_desc, testfs_getattr},			\
	{&vop_setattr_desc, testfs_setattr},			\
	{&vop_inactive_desc, testfs_inactive},			\
	{&vop_reclaim_desc, testfs_reclaim},			\
	{&vop_lock_desc, genfs_lock},				\
	{&vop_unlock_desc, genfs_unlock},			\
	{&vop_islocked_desc, genfs_islocked},			\
	{&vop_print_desc, testfs_print},			\
	{nullptr, nullptr}

const struct vnodeop_entry testfs_specop_entries[] = {TESTFS_SPECIAL_ENTRIES(testfs_spec_bypass)};
const struct vnodeop_entry testfs_fifoop_entries[] = {TESTFS_SPECIAL_ENTRIES(testfs_fifo_bypass)};

// Each descriptor pairs a list with the vector pointer to be set from it. testfs_vget later picks
// one of the three vectors by node type.
const struct vnodeop_opv_desc testfs_vnodeop_opv_desc = {&testfs_vnodeop_p, testfs_vnodeop_entries};
const struct vnodeop_opv_desc testfs_specop_opv_desc = {&testfs_specop_p, testfs_specop_entries};
const struct vnodeop_opv_desc testfs_fifoop_opv_desc = {&testfs_fifoop_p, testfs_fifoop_entries};

const struct vnodeop_opv_desc *const testfs_vnodeopv_descs[] = {
	&testfs_vnodeop_opv_desc, &testfs_specop_opv_desc, &testfs_fifoop_opv_desc, nullptr,
};

int
testfs_vfs_unmount(struct mount *mp, int mntflags, struct proc *)
{
	return vflush(mp, nullptr, (mntflags & MNT_FORCE) ? VFLUSH_FORCE : 0);
}

int
testfs_root(struct mount *mp, struct vnode **vpp)
{
	return testfs_vget(mp, TESTFS_ROOTINO, vpp);
}

int
testfs_statvfs(struct mount *mp, struct statvfs *sbp, struct proc *)
{
	int used = 0;
	for (auto &n : testfs_nodes)
		used += n.tn_used && n.tn_mount == mp;
	sbp->f_bsize = sbp->f_frsize = sbp->f_iosize = TESTFS_DATALEN;
	sbp->f_blocks = TESTFS_MAXNODES;
	sbp->f_bfree = sbp->f_bavail = (uint64_t)(TESTFS_MAXNODES - used);
	sbp->f_files = TESTFS_MAXNODES;
	sbp->f_ffree = sbp->f_favail = (uint64_t)(TESTFS_MAXNODES - used);
	copy_statvfs_info(sbp, mp);
	return 0;
}

int
testfs_sync(struct mount *mp, int waitfor, struct ucred *, struct proc *)
{
	auto *tm = static_cast<struct testfs_mount *>(mp->mnt_data);
	// The sync mode itself is the index of the counter, so other values are not counted. The count
	// goes up even when tm_sync_error makes the call fail.
	if (waitfor >= 1 && waitfor <= 3)
		tm->tm_syncs[waitfor]++;
	return tm->tm_sync_error;
}

int
testfs_vfs_vget(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	return testfs_vget(mp, ino, vpp);
}

int
testfs_fhtovp(struct mount *mp, struct fid *fhp, struct vnode **vpp)
{
	// The length must match what testfs_vptofh writes. Only the first four data bytes carry
	// meaning: the file number, copied with memcpy so that the handle needs no alignment.
	if (fhp->fid_len != 8)
		return EINVAL;
	uint32_t ino;
	memcpy(&ino, fhp->fid_data, sizeof(ino));
	return testfs_vget(mp, ino, vpp);
}

int
testfs_vptofh(struct vnode *vp, struct fid *fhp)
{
	struct testfs_node *n = testfs_node_of(vp);
	uint32_t ino = (uint32_t)n->tn_ino;
	fhp->fid_len = 8;
	memcpy(fhp->fid_data, &ino, sizeof(ino));
	return 0;
}

int
testfs_mountroot()
{
	// Setting testfs_mountroot_error makes a root mount fail before anything is allocated.
	if (testfs_mountroot_error)
		return testfs_mountroot_error;
	struct mount *mp;
	int error = testfs_mount_new(&mp);
	if (error)
		return error;
	strlcpy(mp->mnt_stat.f_mntfromname, testfs_mountroot_from,
	    sizeof(mp->mnt_stat.f_mntfromname));
	return 0;
}

} // namespace

// The initialisers are positional, so their order must follow struct vfsops. The reference count
// starts at 0 and is lowered by hand where testfs_mount_new fails and in testfs_unmount.
struct vfsops testfs_vfsops = {
	"testfs",
	nullptr,		/* mount: tests use testfs_mount_new */
	nullptr,		/* start */
	testfs_vfs_unmount,
	testfs_root,
	nullptr,		/* quotactl */
	testfs_statvfs,
	testfs_sync,
	testfs_vfs_vget,
	testfs_fhtovp,
	testfs_vptofh,
	nullptr, nullptr, nullptr,
	nullptr,
	testfs_mountroot,
	nullptr,		/* checkexp */
	nullptr,		/* snapshot */
	vfs_stdextattrctl,
	testfs_vnodeopv_descs,
	0,
	{nullptr, nullptr},
};

struct vattr testfs_last_setattr;
int testfs_setattrs;

struct testfs_node *
testfs_node_of(const struct vnode *vp)
{
	return static_cast<struct testfs_node *>(vp->v_data);
}

// Wipes the tables without touching mounts or vnodes, so no testfs mount may still be live: their
// mnt_data and v_data point into these arrays. The setattr record and count and testfs_strategy_fn
// keep their values.
void
testfs_reset(void)
{
	memset(testfs_nodes, 0, sizeof(testfs_nodes));
	memset(testfs_xattrs, 0, sizeof(testfs_xattrs));
	memset(mounts, 0, sizeof(mounts));
	testfs_mountroot_error = 0;
}

// Makes a node without any vnode, locking or permission check, so tests can also call it directly.
// The name is cut to fit tn_name. Answers the new file number, or 0 when the table is full.
ino_t
testfs_make(struct mount *mp, ino_t dir, const char *name, enum vtype type, uint32_t mode,
    dev_t rdev)
{
	ino_t ino = node_alloc(mp);
	if (ino == 0)
		return 0;
	struct testfs_node *n = node(ino);
	n->tn_parent = dir;
	n->tn_type = type;
	n->tn_mode = mode;
	n->tn_rdev = rdev;
	strlcpy(n->tn_name, name, sizeof(n->tn_name));
	// A name made behind the lookup's back must not stay cached as missing.
	struct testfs_node *dn = node(dir);
	if (dn != nullptr && dn->tn_vnode != nullptr) {
		struct name_component cn = {};
		cn.name_ptr = n->tn_name;
		cn.name_len = (int)strlen(n->tn_name);
		const char *end = nullptr;
		// The purge finds an entry by its hash as well as its name, so the hash must be computed
		// the way the lookup code does it.
		cn.hash = namei_hash(n->tn_name, &end);
		cache_purge1(dn->tn_vnode, &cn, 0);
	}
	return ino;
}

int
testfs_mount_init(struct mount *mp)
{
	struct testfs_mount *tm = nullptr;
	for (auto &m : mounts)
		if (!m.tm_mounted) {
			tm = &m;
			break;
		}
	if (tm == nullptr)
		return ENOSPC;
	memset(tm, 0, sizeof(*tm));
	tm->tm_mounted = 1;
	mp->mnt_data = tm;
	mp->mnt_flag |= MNT_LOCAL;
	// A shift of 9 gives 512-byte blocks, for the file system and the device alike.
	mp->mnt_fs_bshift = 9;
	mp->mnt_dev_bshift = 9;
	vfs_getnewfsid(mp);

	/* The first mount's root is TESTFS_ROOTINO; every mount finds its own in tm_root. */
	ino_t root = node_alloc(mp);
	tm->tm_root = root;
	struct testfs_node *rn = node(root);
	rn->tn_type = VDIR;
	rn->tn_mode = 0755;
	// A root being its own parent is the mark testfs_vget uses to set VROOT, and it makes ".." in
	// a root lead back to itself.
	rn->tn_parent = root;
	rn->tn_nlink = 2;
	return 0;
}

// Frees the mount's slot and all its nodes, whiteouts included. The vnodes must have been flushed
// before, since a freed node may be handed to another mount at once.
void
testfs_mount_release(struct mount *mp)
{
	static_cast<struct testfs_mount *>(mp->mnt_data)->tm_mounted = 0;
	for (auto &n : testfs_nodes)
		if (n.tn_mount == mp)
			n.tn_used = false;
}

int
testfs_mount_new(struct mount **mpp)
{
	struct mount *mp;
	int error = vfs_rootmountalloc("testfs", "testfs", &mp);
	if (error)
		return error;
	// Drops whatever flags the root mount allocation chose; testfs_mount_init then adds MNT_LOCAL.
	mp->mnt_flag = 0;
	if ((error = testfs_mount_init(mp)) != 0) {
		// Gives back the reference that the allocation took on the file system type. The mount is
		// not yet on the list, so it can simply be freed.
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		free(mp, M_MOUNT);
		return error;
	}
	tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
	vfs_unbusy(mp);
	*mpp = mp;
	return 0;
}

int
testfs_unmount(struct mount *mp, int vflush_flags)
{
	// Marks the mount as going away while its vnodes are flushed. If some are busy, the mark is
	// removed and the mount stays usable and listed.
	mp->mnt_iflag |= IMNT_UNMOUNT;
	int error = vflush(mp, nullptr, vflush_flags);
	mp->mnt_iflag &= ~IMNT_UNMOUNT;
	if (error)
		return error;
	tailq_remove(&mountlist, mp, &mount::mnt_list);
	mp->mnt_iflag |= IMNT_GONE;
	const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
	// This reads mnt_data and compares nodes with the mount pointer, so it must come before the
	// mount is freed.
	testfs_mount_release(mp);
	free(mp, M_MOUNT);
	return 0;
}

int
testfs_vget(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	// TESTFS_ROOTINO means "the root of this mount" whatever its real number. A second mount's
	// root sits in a later slot, and without this step the number would find the first mount's
	// node and fail with ENOENT.
	if (ino == TESTFS_ROOTINO)
		ino = static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
	// Both vget and getnewvnode can sleep, and the node may meanwhile lose its vnode, gain one or
	// be freed. Each pass therefore looks the node up and checks it afresh.
	for (;;) {
		struct testfs_node *n = node(ino);
		if (n == nullptr || !n->tn_used || n->tn_mount != mp || n->tn_whiteout)
			return ENOENT;
		if (n->tn_vnode != nullptr) {
			struct vnode *vp = n->tn_vnode;
			if (vget(vp, LK_REQ_EXCLUSIVE) != 0)
				continue;
			*vpp = vp;
			return 0;
		}

		vop_t *vec = testfs_vnodeop_p;
		if (n->tn_type == VBLK || n->tn_type == VCHR)
			vec = testfs_specop_p;
		else if (n->tn_type == VFIFO)
			vec = testfs_fifoop_p;
		struct vnode *vp;
		int error = getnewvnode(VT_UFS, mp, vec, &vp);
		if (error)
			return error;
		/* Another thread may have made its vnode while this one slept. */
		if (n->tn_vnode != nullptr) {
			ungetnewvnode(vp);
			continue;
		}
		vp->v_data = n;
		vp->v_type = n->tn_type;
		vp->v_size = n->tn_size;
		if (n->tn_parent == n->tn_ino)
			vp->v_flag |= VROOT;
		n->tn_vnode = vp;
		// Device nodes with the same number must share their device state, so checkalias is asked
		// whether a vnode for the device already exists. If it answers one, the node is tied to
		// that vnode.
		if (vp->v_type == VBLK || vp->v_type == VCHR) {
			struct vnode *nvp = checkalias(vp, n->tn_rdev, mp);
			if (nvp != nullptr) {
				/* An anonymous device vnode took over; the new one goes back. */
				vp->v_data = nullptr;
				ungetnewvnode(vp);
				nvp->v_data = n;
				n->tn_vnode = nvp;
				vp = nvp;
			}
		}
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		*vpp = vp;
		return 0;
	}
}


KERNEL_END
