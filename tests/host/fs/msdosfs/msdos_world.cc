// The FAT mount tests' world (msdos_world.h).
#include "msdos_world.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "machine/host.h"
#include "ufs/ffs/ffs_world.h"
#include "uvm/host_fault_hook.h"

#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/namei.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"
#include "common/ramdisk.h"
#include "fs/msdosfs/denode.h"
#include "fs/msdosfs/direntry.h"

namespace msdosworld {

using namespace vx;

void
MsdosWorld::SetUp()
{
	ffsworld::boot_world();
	ffsworld::enter_world(ffsworld::kMajor, &ramdisk_bdevsw);
	// Gives the RAM disk memory to work on until put_disk brings in an image.
	disk_.assign(1u << 20, 0);
	ramdisk_attach(disk_.data(), disk_.size());
	ramdisk_clear_faults();
	/* The disk runs queued transfers only at a sleep: one that finds nothing to run or
	 * finish would never end. */
	vxhost::set_sleep_script([](const volatile void *, int, const char *wmesg, int) {
		int done = ramdisk_run();
		done += ffsworld::aiodone_drain();
		if (done == 0)
			throw vxhost::Panic(std::string("a sleep with nothing in progress: ") + wmesg);
		return 0;
	});
	ffsworld::make_root(&tfs_, ffsworld::kMajor);
	// Remembered because mount moves the current directory to the volume, and unmount has to put
	// it back.
	tfs_root_ = ffsworld::g_cwdi.cwdi_curdir;
}

void
MsdosWorld::TearDown()
{
	// A test's own successful unmount clears mp_, so this forces off only a volume that is still
	// mounted.
	if (mp_ != nullptr)
		(void)unmount(MNT_FORCE);
	ramdisk_run();
	ffsworld::aiodone_drain();
	ffsworld::drop_windows();
	hostfault::remove();
	ramdisk_run();
	ffsworld::leave_world();
}

void
MsdosWorld::put_disk(const std::vector<uint8_t> &img, size_t at)
{
	// Rounds up to whole 512-byte sectors: 1000 bytes become 1024.
	size_t bytes = (at + img.size() + 511) & ~(size_t)511;
	disk_.assign(bytes, 0);
	/* Attaching clears the memory. */
	ramdisk_attach(disk_.data(), disk_.size());
	memcpy(disk_.data() + at, img.data(), img.size());
}

void
MsdosWorld::complete_fsinfo()
{
	// Bytes 48 and 49 of a FAT32 boot sector name the information sector, so the image must
	// already be on the disk at offset 0. The signature ends the second sector of that block: for
	// sector 1 it covers bytes 1532 to 1535.
	uint32_t fsinfo = getushort(disk_.data() + 48);
	uint8_t *t = disk_.data() + (size_t)fsinfo * 512 + 1020;
	t[0] = 0;
	t[1] = 0;
	t[2] = 0x55;
	t[3] = 0xaa;
}

int
MsdosWorld::mount(uint32_t args_flags, int mnt_flags, struct msdosfs_args *given, const char *dev)
{
	struct mount *mp;
	int error = vfs_rootmountalloc("msdos", "x", &mp);
	if (error)
		return error;
	mp->mnt_flag = mnt_flags;
	auto *args = vxhost::user_new<struct msdosfs_args>();
	memset(args, 0, sizeof *args);
	// Given arguments replace the whole structure, so args_flags is ignored then; a non-null dev
	// still overrides their fspec.
	if (given != nullptr) {
		*args = *given;
	} else {
		args->flags = (int32_t)args_flags;
		args->mask = 0755;
		args->dirmask = 0755;
		args->version = MSDOSFS_ARGS_VERSION;
	}
	if (dev != nullptr) {
		char *upath = static_cast<char *>(vxhost::user_low(strlen(dev) + 1));
		strcpy(upath, dev);
		args->fspec = vxhost::uaddr(upath);
	}
	static char on[] = "/mnt";
	error = msdosfs_mount(mp, on, args, nullptr, &ffsworld::g_proc);
	if (error) {
		// Undoes vfs_rootmountalloc by hand. The mount is not on mountlist yet and mp_ is
		// unchanged, so nothing else refers to it.
		EXPECT_EQ(mp->mnt_data, nullptr);
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		vfs_unbusy(mp);
		free(mp, M_MOUNT);
		return error;
	}
	tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
	vfs_unbusy(mp);
	mp_ = mp;
	struct vnode *rvp;
	EXPECT_EQ(msdosfs_root(mp, &rvp), 0);
	// The lock goes but the reference stays, owned by the current directory until unmount releases
	// it.
	VOP_UNLOCK(rvp, 0);
	/* Relative paths start at the volume's root. */
	ffsworld::g_cwdi.cwdi_curdir = rvp;
	return 0;
}

int
MsdosWorld::getargs(struct msdosfs_args *out)
{
	auto *args = vxhost::user_new<struct msdosfs_args>();
	// Any field the call does not fill in keeps this pattern and can be seen by the test.
	memset(args, 0x5a, sizeof *args);
	int saved = mp_->mnt_flag;
	mp_->mnt_flag |= MNT_GETARGS;
	int error = msdosfs_mount(mp_, "/mnt", args, nullptr, &ffsworld::g_proc);
	mp_->mnt_flag = saved;
	memcpy(out, args, sizeof *out);
	return error;
}

int
MsdosWorld::unmount(int flags)
{
	// The current directory holds a reference to the volume's root, which would make an unforced
	// unmount find the volume busy. If the unmount fails later, mp_ stays set but relative paths
	// already start at the old root again.
	if (ffsworld::g_cwdi.cwdi_curdir != tfs_root_) {
		vrele(ffsworld::g_cwdi.cwdi_curdir);
		ffsworld::g_cwdi.cwdi_curdir = tfs_root_;
	}
	ffsworld::drop_windows();
	int error = msdosfs_sync(mp_, MNT_WAIT, &ffsworld::g_cred, &ffsworld::g_proc);
	EXPECT_EQ(error, 0);
	error = msdosfs_unmount(mp_, flags, &ffsworld::g_proc);
	if (error)
		return error;
	// Outstanding transfers must reach disk_ before it is saved below.
	ramdisk_run();
	ffsworld::aiodone_drain();
	tailq_remove(&mountlist, mp_, &mount::mnt_list);
	const_cast<struct vfsops *>(mp_->mnt_op)->vfs_refcount--;
	free(mp_, M_MOUNT);
	mp_ = nullptr;
	// Writes the final disk to the image file, where fsck.fat and the mtools can look at it.
	if (!img_.empty())
		save_file(img_, disk_);
	return 0;
}

void
MsdosWorld::remount_checked()
{
	// The unmount is what brings img_ up to date, so it has to come before the check, and img_
	// must be set. The new mount uses the default arguments, not those of the earlier one.
	ASSERT_EQ(unmount(), 0);
	std::string out;
	EXPECT_TRUE(fsck_clean(img_, &out)) << out;
	ASSERT_EQ(mount(), 0);
}

namespace {

void
nd_init(struct lookup_request *nd, int op, int flags, const std::string &path)
{
	*nd = {};
	// The request owns this copy of the path until nd_done frees it.
	nd->path = strdup(path.c_str());
	nd->segment = UIO_SYSSPACE;
	nd->component.nameiop = op;
	nd->component.flags = flags;
	nd->component.proc = &ffsworld::g_proc;
	nd->component.cred = &ffsworld::g_cred;
}

// Called right after namei, on success and failure alike; the vnodes and the saved name in the
// request are still used afterwards. The C library's free is named explicitly because the kernel's
// takes a malloc type as well.
void
nd_done(struct lookup_request *nd)
{
	::free(const_cast<char *>(nd->path));
	nd->path = nullptr;
}

int
rdwr(struct vnode *vp, enum uio_rw dir, void *buf, size_t len, off_t off, int ioflag,
    uint32_t *resid)
{
	struct iovec iov = {buf, (uint32_t)len};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = (uint32_t)len;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = dir;
	uio.uio_procp = &ffsworld::g_proc;
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	int error = dir == UIO_READ ? VOP_READ(vp, &uio, ioflag, &ffsworld::g_cred)
	    : VOP_WRITE(vp, &uio, ioflag, &ffsworld::g_cred);
	VOP_UNLOCK(vp, 0);
	// Stored on failure too, so a caller can tell how much of a partial transfer went through.
	if (resid)
		*resid = uio.uio_resid;
	return error;
}

} // namespace

// On success the vnode is referenced but not locked, and the caller drops it with vrele.
int
MsdosWorld::lookup(const std::string &path, struct vnode **vpp)
{
	struct lookup_request nd;
	nd_init(&nd, LOOKUP, 0, path);
	int error = namei(&nd);
	nd_done(&nd);
	*vpp = error ? nullptr : nd.vp;
	return error;
}

int
MsdosWorld::create(const std::string &path, uint32_t mode)
{
	struct lookup_request nd;
	// The parent stays locked and the name is kept, because VOP_CREATE needs both after the
	// lookup. A name that does not exist is a success here, with a null nd.vp.
	nd_init(&nd, CREATE, LOCK_PARENT | SAVE_NAME, path);
	int error = namei(&nd);
	nd_done(&nd);
	if (error)
		return error;
	if (nd.vp != nullptr) {
		ffsworld::abort_create(&nd, false);
		return EEXIST;
	}
	struct vattr va;
	// Marks every attribute as unset, so only the type and mode below are asked for.
	vattr_null(&va);
	va.va_type = VREG;
	va.va_mode = mode;
	error = VOP_CREATE(nd.dvp, &nd.vp, &nd.component, &va);
	// The saved name is released whatever the result. The parent is not released here, since
	// VOP_CREATE consumes its lock and reference.
	ffsworld::pnbuf_release(&nd.component);
	if (error == 0)
		vput(nd.vp);
	return error;
}

int
MsdosWorld::mkdir(const std::string &path)
{
	struct lookup_request nd;
	// CREATE_DIR tells the lookup that the missing last component is to be a directory.
	nd_init(&nd, CREATE, LOCK_PARENT | SAVE_NAME | CREATE_DIR, path);
	int error = namei(&nd);
	nd_done(&nd);
	if (error)
		return error;
	if (nd.vp != nullptr) {
		ffsworld::abort_create(&nd, false);
		return EEXIST;
	}
	struct vattr va;
	vattr_null(&va);
	va.va_type = VDIR;
	va.va_mode = 0755;
	error = VOP_MKDIR(nd.dvp, &nd.vp, &nd.component, &va);
	ffsworld::pnbuf_release(&nd.component);
	if (error == 0)
		vput(nd.vp);
	return error;
}

int
MsdosWorld::unlink(const std::string &path)
{
	struct lookup_request nd;
	nd_init(&nd, DELETE, LOCK_PARENT | LOCK_LEAF | SAVE_NAME, path);
	int error = namei(&nd);
	nd_done(&nd);
	if (error)
		return error;
	// VOP_REMOVE consumes both vnodes, so neither is released here. There is no type check first:
	// the file system itself decides about a directory.
	error = VOP_REMOVE(nd.dvp, nd.vp, &nd.component);
	ffsworld::pnbuf_release(&nd.component);
	return error;
}

int
MsdosWorld::rmdir(const std::string &path)
{
	struct lookup_request nd;
	nd_init(&nd, DELETE, LOCK_PARENT | LOCK_LEAF | SAVE_NAME, path);
	int error = namei(&nd);
	nd_done(&nd);
	if (error)
		return error;
	if (nd.vp->v_type != VDIR) {
		// The leaf was looked up with LOCK_LEAF, so this passes true where create, which does not
		// lock it, passes false.
		ffsworld::abort_create(&nd, true);
		return ENOTDIR;
	}
	error = VOP_RMDIR(nd.dvp, nd.vp, &nd.component);
	ffsworld::pnbuf_release(&nd.component);
	return error;
}

int
MsdosWorld::rename(const std::string &from, const std::string &to)
{
	struct lookup_request fromnd, tond;
	// The source is held by references alone. With no lock kept, the second lookup can pass
	// through the same directories without waiting for itself.
	nd_init(&fromnd, DELETE, WANT_PARENT | SAVE_START, from);
	int error = namei(&fromnd);
	nd_done(&fromnd);
	if (error)
		return error;
	struct vnode *fvp = fromnd.vp;
	nd_init(&tond, RENAME, LOCK_PARENT | LOCK_LEAF | NO_CACHE | SAVE_START |
	    (fvp->v_type == VDIR ? CREATE_DIR : 0), to);
	error = namei(&tond);
	nd_done(&tond);
	if (error) {
		// Without a target only the source's side is left to give back: its name, its parent and
		// the node.
		ffsworld::abortop(fromnd.dvp, &fromnd.component);
		vrele(fromnd.dvp);
		vrele(fvp);
		ffsworld::release_start(&fromnd);
		return error;
	}
	struct vnode *tdvp = tond.dvp, *tvp = tond.vp;
	if (tvp != nullptr) {
		if (fvp->v_type == VDIR && tvp->v_type != VDIR)
			error = ENOTDIR;
		else if (fvp->v_type != VDIR && tvp->v_type == VDIR)
			error = EISDIR;
	}
	// Catches a directory moved directly into itself: for "a" to "a/b" the target's parent is "a",
	// the node being moved.
	if (error == 0 && fvp == tdvp)
		error = EINVAL;
	if (error == 0) {
		// VOP_RENAME consumes the references and locks of all four vnodes, so only the other
		// branch releases them by hand.
		error = VOP_RENAME(fromnd.dvp, fvp, &fromnd.component, tdvp, tvp, &tond.component);
	} else {
		ffsworld::abortop(tdvp, &tond.component);
		// When the target is its own parent, as with ".", there are two references but one lock.
		// vrele drops one reference here, and the vput of tvp drops the other with the lock.
		if (tdvp == tvp)
			vrele(tdvp);
		else
			vput(tdvp);
		if (tvp != nullptr)
			vput(tvp);
		ffsworld::abortop(fromnd.dvp, &fromnd.component);
		vrele(fromnd.dvp);
		vrele(fvp);
	}
	// Both lookups asked for SAVE_START, so both starting points are released on either branch.
	ffsworld::release_start(&tond);
	ffsworld::release_start(&fromnd);
	return error;
}

int
MsdosWorld::write(const std::string &path, off_t off, const std::string &data, int ioflag,
    uint32_t *resid)
{
	struct vnode *vp;
	int error = lookup(path, &vp);
	if (error)
		return error;
	// The iovec takes a writable pointer, so the data is copied out of the const string.
	std::string copy = data;
	error = rdwr(vp, UIO_WRITE, copy.data(), copy.size(), off, ioflag, resid);
	vrele(vp);
	return error;
}

int
MsdosWorld::read(const std::string &path, std::string &out, off_t off, size_t len)
{
	struct vnode *vp;
	int error = lookup(path, &vp);
	if (error)
		return error;
	out.assign(len, '\0');
	uint32_t resid;
	error = rdwr(vp, UIO_READ, out.data(), len, off, 0, &resid);
	// Cuts off what was not read: a 100-byte file read with a length of 4096 leaves a resid of
	// 3996 and 100 bytes.
	out.resize(len - resid);
	vrele(vp);
	return error;
}

int
MsdosWorld::setattr(const std::string &path, const struct vattr &given)
{
	struct vnode *vp;
	int error = lookup(path, &vp);
	if (error)
		return error;
	struct vattr va = given;
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	error = VOP_SETATTR(vp, &va, &ffsworld::g_cred, &ffsworld::g_proc);
	VOP_UNLOCK(vp, 0);
	vrele(vp);
	return error;
}

int
MsdosWorld::truncate(const std::string &path, uint64_t size)
{
	struct vattr va;
	// The other attributes stay unset, so setattr changes the size alone; a larger size than the
	// present one is passed on as well.
	vattr_null(&va);
	va.va_size = size;
	return setattr(path, va);
}

int
MsdosWorld::getattr(const std::string &path, struct vattr *va)
{
	struct vnode *vp;
	int error = lookup(path, &vp);
	if (error)
		return error;
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	error = VOP_GETATTR(vp, va, &ffsworld::g_cred, &ffsworld::g_proc);
	VOP_UNLOCK(vp, 0);
	vrele(vp);
	return error;
}

int
MsdosWorld::readdir_at(struct vnode *vp, off_t off, size_t len, std::vector<Dirent> &out, int *eofp,
    off_t *next)
{
	std::vector<char> buf(len);
	struct iovec iov = {buf.data(), (uint32_t)len};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = (uint32_t)len;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = UIO_READ;
	int eof = 0, ncookies = 0;
	off_t *cookies = nullptr;
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	int error = VOP_READDIR(vp, &uio, &ffsworld::g_cred, &eof, &cookies, &ncookies);
	VOP_UNLOCK(vp, 0);
	// Both results are stored before the error check, so they are valid on failure too.
	if (eofp)
		*eofp = eof;
	if (next)
		*next = uio.uio_offset;
	if (error)
		return error;
	size_t used = len - uio.uio_resid;
	size_t at = 0;
	int i = 0;
	while (at + 8 <= used) {
		uint32_t ino;
		uint16_t reclen;
		memcpy(&ino, buf.data() + at, 4);
		memcpy(&reclen, buf.data() + at + 4, 2);
		uint8_t type = (uint8_t)buf[at + 6];
		uint8_t namlen = (uint8_t)buf[at + 7];
		// Equals the 8-byte header plus the name with its terminator, padded to a multiple of 4: 3
		// characters give 12, 4 give 16.
		EXPECT_EQ(reclen, 12 + (namlen / 4) * 4);
		EXPECT_EQ(buf[at + 8 + namlen], '\0');
		// Entries are appended, so a caller that wants only this step passes an empty vector. A
		// missing cookie shows up as -1.
		out.push_back({ino, type, std::string(buf.data() + at + 8, namlen),
		    i < ncookies ? cookies[i] : -1});
		i++;
		at += reclen;
	}
	EXPECT_EQ(i, ncookies);
	if (cookies != nullptr)
		free(cookies, M_TEMP);
	return 0;
}

int
MsdosWorld::readdir(const std::string &path, std::vector<Dirent> &out, size_t step)
{
	out.clear();
	struct vnode *vp;
	int error = lookup(path, &vp);
	if (error)
		return error;
	off_t off = 0;
	for (int rounds = 0; rounds < 100000; rounds++) {
		size_t before = out.size();
		int eof = 0;
		struct vnode *v = vp;
		size_t len = step == 0 ? 1 << 20 : step;
		std::vector<Dirent> got;
		error = readdir_at(v, off, len, got, &eof);
		if (error)
			break;
		out.insert(out.end(), got.begin(), got.end());
		// A step too small for one entry adds nothing and ends the loop with no error, so the
		// caller sees a short list.
		if (eof || out.size() == before)
			break;
		// Resumes from the last entry's cookie and not from the uio's offset, so a wrong cookie
		// shows up as repeated or lost entries.
		off = out.back().cookie;
	}
	vrele(vp);
	return error;
}

} // namespace msdosworld
