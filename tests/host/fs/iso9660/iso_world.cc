// The cd9660 host tests' world (iso_world.h).
#include "fs/iso9660/iso_world.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "machine/host.h"
#include "ufs/ffs/ffs_world.h"
#include "uvm/host_fault_hook.h"

#include "kern/conf.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/namei.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"
#include "dev/scsipi/cdvar.h"
#include "common/ramdisk.h"
#include "fs/iso9660/cd9660_node.h"

namespace isoworld {

using namespace vx;

// scripted_ioctl reads this at each request and SetUp resets it, so a test sets its answers after
// SetUp and before the mount that asks for them.
Script g_script;

namespace {

// Answers the label and session requests from g_script and hands every other request to the RAM
// disk. The counters go up before the answer is chosen, so refused requests are counted too.
int
scripted_ioctl(vx::dev_t dev, vx::u_long cmd, vx::caddr_t data, int flags, struct lwp *l)
{
	if (cmd == DKLABEL_GET) {
		g_script.label_asked++;
		if (!g_script.label)
			return ENOTTY;
		auto *lp = reinterpret_cast<struct disklabel *>(data);
		memset(lp, 0, sizeof *lp);
		// Only partition 0 gets scripted values; the other two keep the zeros from the memset.
		lp->d_secsize = 512;
		lp->d_npartitions = 3;
		lp->d_partitions[0].p_fstype = g_script.fstype;
		lp->d_partitions[0].p_cpg = g_script.session_word;
		return 0;
	}
	if (cmd == CD_READ_MSADDR) {
		g_script.msaddr_asked++;
		if (!g_script.msaddr)
			return ENOTTY;
		int *ip = reinterpret_cast<int *>(data);
		// The word is input and output at once: the caller has to pass 0 in it, and the scripted
		// address then replaces that.
		EXPECT_EQ(*ip, 0);
		*ip = g_script.msaddr_value;
		return 0;
	}
	return ramdisk_bdevsw.d_ioctl(dev, cmd, data, flags, l);
}

// Filled in by SetUp as a copy of ramdisk_bdevsw with d_ioctl replaced. It has static storage
// because enter_world is given its address.
struct bdevsw scripted_bdevsw;

} // namespace

std::string
image_dir()
{
	return g_image_dir;
}

std::vector<uint8_t>
load_image(const std::string &name)
{
	std::ifstream f(image_dir() + "/" + name, std::ios::binary);
	EXPECT_TRUE(f.good()) << name;
	return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::map<std::string, std::vector<ListEntry>>
parse_listing(const std::string &file)
{
	std::map<std::string, std::vector<ListEntry>> out;
	std::ifstream f(image_dir() + "/" + file);
	std::string line, dir;
	static const std::regex head("^Directory listing of (.*)$");
	// Captures mode, size, extent and name. From "[ 28 00]  A.TXT " the extent is 28 and the name
	// "A.TXT": the lazy name group leaves one trailing blank to the optional space after it.
	static const std::regex row("^(\\S{10})\\s+\\d+\\s+\\d+\\s+\\d+\\s+(\\d+)\\s+\\S+\\s+\\d+\\s+\\d+\\s+\\[\\s*(\\d+)\\s+\\d+\\]\\s\\s(.*?) ?$");
	while (std::getline(f, line)) {
		std::smatch m;
		if (std::regex_match(line, m, head)) {
			dir = m[1];
			// Creates the key even when no rows follow, so a directory listed as empty differs
			// from one that is not listed.
			out[dir];
		} else if (std::regex_match(line, m, row)) {
			ListEntry e;
			e.mode = m[1];
			e.size = (uint32_t)std::stoul(m[2]);
			e.extent = (uint32_t)std::stoul(m[3]);
			e.name = m[4];
			out[dir].push_back(e);
		}
	}
	return out;
}

void
IsoWorld::SetUp()
{
	ffsworld::boot_world();
	// The copy has to come before the override, and both before enter_world puts the switch in
	// use.
	scripted_bdevsw = ramdisk_bdevsw;
	scripted_bdevsw.d_ioctl = scripted_ioctl;
	ffsworld::enter_world(ffsworld::kMajor, &scripted_bdevsw);
	g_script = Script{};
	cd9660_utf8_joliet = 1;
	disk_.assign(4u << 20, 0);
	ramdisk_attach(disk_.data(), disk_.size());
	ramdisk_clear_faults();
	// Called in place of sleeping: it runs the queued transfers and finishes asynchronous ones. A
	// wait message outside these four panics, and so does a wait for a busy page when nothing was
	// completed, since no later event could end it.
	vxhost::set_sleep_script([](const volatile void *, int, const char *wmesg, int) {
		std::string w(wmesg);
		if (w != "biowait" && w != "getblk" && w != "uvn_fp2" && w != "genput2")
			throw vxhost::Panic(std::string("unexpected sleep ") + wmesg);
		int done = ramdisk_run();
		done += ffsworld::aiodone_drain();
		if (done == 0 && w == "uvn_fp2")
			throw vxhost::Panic("a page is busy with no transfer in progress");
		return 0;
	});
	ffsworld::make_root(&tfs_, ffsworld::kMajor);
}

void
IsoWorld::TearDown()
{
	// The references go first, because a vnode still held would keep its volume busy.
	for (struct vnode *v : held_)
		vrele(v);
	held_.clear();
	while (!mounts_.empty())
		(void)unmount(mounts_.back(), MNT_FORCE);
	ramdisk_run();
	ffsworld::aiodone_drain();
	ffsworld::drop_windows();
	hostfault::remove();
	ramdisk_run();
	ffsworld::leave_world();
	cd9660_utf8_joliet = 1;
}

void
IsoWorld::put_image(const std::vector<uint8_t> &img, size_t at, size_t disk_bytes)
{
	size_t need = at + img.size();
	if (disk_bytes < need)
		disk_bytes = need;
	// Rounds up to whole 2048-byte sectors: an image of 5000 bytes at offset 0 gets a disk of
	// 6144.
	disk_bytes = (disk_bytes + 2047) & ~(size_t)2047;
	disk_.assign(disk_bytes, 0);
	// The assign can move the vector's storage, so the disk is attached again. The image is copied
	// after that because attaching clears the memory.
	ramdisk_attach(disk_.data(), disk_.size());
	memcpy(disk_.data() + at, img.data(), img.size());
}

int
IsoWorld::mount(int args_flags, struct mount **mpp, int mnt_flags, const char *dev)
{
	struct mount *mp;
	int error = vfs_rootmountalloc("cd9660", "x", &mp);
	if (error)
		return error;
	mp->mnt_flag = mnt_flags;
	// The arguments and the device path are placed in user memory, as cd9660_mount expects from a
	// mount call. A null dev leaves fspec zero.
	auto *args = vxhost::user_new<struct cd9660_args>();
	memset(args, 0, sizeof *args);
	args->flags = args_flags;
	if (dev != nullptr) {
		char *upath = static_cast<char *>(vxhost::user_low(strlen(dev) + 1));
		strcpy(upath, dev);
		args->fspec = vxhost::uaddr(upath);
	}
	static char on[] = "/mnt";
	error = cd9660_mount(mp, on, args, nullptr, &ffsworld::g_proc);
	if (error) {
		// A failed mount must leave no private data behind. The count in the vfsops, the busy
		// state and the memory from vfs_rootmountalloc are then given back by hand.
		EXPECT_EQ(mp->mnt_data, nullptr);
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		vfs_unbusy(mp);
		free(mp, M_MOUNT);
		return error;
	}
	tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
	vfs_unbusy(mp);
	mounts_.push_back(mp);
	*mpp = mp;
	return 0;
}

int
IsoWorld::getargs(struct mount *mp, struct cd9660_args *out)
{
	auto *args = vxhost::user_new<struct cd9660_args>();
	// The pattern makes any field the call leaves unwritten stand out in the copy the test
	// receives.
	memset(args, 0x5a, sizeof *args);
	int saved = mp->mnt_flag;
	mp->mnt_flag |= MNT_GETARGS;
	int error = cd9660_mount(mp, "/mnt", args, nullptr, &ffsworld::g_proc);
	// Restored before the error is returned, so a failed request does not leave the mount in
	// MNT_GETARGS mode.
	mp->mnt_flag = saved;
	memcpy(out, args, sizeof *out);
	return error;
}

int
IsoWorld::unmount(struct mount *mp, int flags)
{
	// held_ is not kept per mount: unmounting one volume also drops the vnodes a test got from
	// others, and none of them may be used afterwards, even if the unmount fails.
	for (struct vnode *v : held_)
		vrele(v);
	held_.clear();
	ffsworld::drop_windows();
	int error = cd9660_unmount(mp, flags, &ffsworld::g_proc);
	if (error)
		return error;
	tailq_remove(&mountlist, mp, &mount::mnt_list);
	const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
	std::erase(mounts_, mp);
	free(mp, M_MOUNT);
	return 0;
}

struct vnode *
IsoWorld::root(struct mount *mp)
{
	struct vnode *vp = nullptr;
	EXPECT_EQ(cd9660_root(mp, &vp), 0);
	if (vp != nullptr) {
		// cd9660_root returns the vnode locked. Only the lock is dropped here; the reference moves
		// to held_.
		VOP_UNLOCK(vp, 0);
		held_.push_back(vp);
	}
	return vp;
}

int
IsoWorld::lookup(struct vnode *dvp, const std::string &name, struct vnode **vpp)
{
	int error = ffsworld::lookup_unlocked(dvp, name, vpp);
	if (error == 0)
		held_.push_back(*vpp);
	return error;
}

struct vnode *
IsoWorld::walk(struct mount *mp, const std::string &path)
{
	struct vnode *vp = root(mp);
	std::stringstream ss(path);
	std::string part;
	while (vp != nullptr && std::getline(ss, part, '/')) {
		// Empty parts are skipped, so "/a//b" and "a/b" lead to the same node and "" or "/" gives
		// the root.
		if (part.empty())
			continue;
		struct vnode *next;
		int error = lookup(vp, part, &next);
		EXPECT_EQ(error, 0) << path << " at " << part;
		vp = error ? nullptr : next;
	}
	return vp;
}

int
IsoWorld::read_all(struct vnode *vp, std::string &out, off_t off, size_t len)
{
	out.assign(len, '\0');
	struct iovec iov = {out.data(), (uint32_t)len};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = (uint32_t)len;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = UIO_READ;
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	int error = VOP_READ(vp, &uio, 0, &ffsworld::g_cred);
	VOP_UNLOCK(vp, 0);
	// Keeps just what was transferred, also after an error: a 5-byte file read with the default
	// length leaves 5 bytes.
	out.resize(len - uio.uio_resid);
	return error;
}

int
IsoWorld::readdir_all(struct vnode *vp, size_t step, std::vector<Dirent> &out)
{
	out.clear();
	off_t off = 0;
	// The bound turns a directory that never reports its end into ELOOP instead of a hang.
	for (int rounds = 0; rounds < 100000; rounds++) {
		size_t len = step == 0 ? 1 << 20 : step;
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
		if (error)
			return error;
		size_t used = len - uio.uio_resid;
		size_t at = 0;
		int i = 0;
		// A record is a 4-byte inode number, a 2-byte length, a type byte, a name length byte and
		// the name.
		while (at + 8 <= used) {
			uint32_t ino;
			uint16_t reclen;
			memcpy(&ino, buf.data() + at, 4);
			memcpy(&reclen, buf.data() + at + 4, 2);
			uint8_t namlen = (uint8_t)buf[at + 7];
			EXPECT_LE(namlen, 255);
			// The name and its terminator are padded to a multiple of 4 after the 8-byte header: 3
			// characters give 12, 4 give 16.
			EXPECT_EQ(reclen, ((namlen + 4) & ~3) + 8);
			EXPECT_EQ(buf[at + 8 + namlen], '\0');
			EXPECT_LT(i, ncookies);
			out.push_back({ino, std::string(buf.data() + at + 8, namlen), i < ncookies ? cookies[i] : -1});
			i++;
			at += reclen;
		}
		EXPECT_EQ(i, ncookies);
		if (cookies != nullptr)
			free(cookies, M_TEMP);
		if (used == 0 && !eof)
			return EINVAL;	/* no progress: the step is too small */
		off = uio.uio_offset;
		if (eof)
			return 0;
	}
	return ELOOP;
}

int
IsoWorld::readlink(struct vnode *vp, std::string &out, size_t len, bool user)
{
	// The two buffers exercise both copy paths of the uio. Only the one from new is deleted below.
	char *b = user ? static_cast<char *>(vxhost::user_low(len)) : new char[len];
	struct iovec iov = {b, (uint32_t)len};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (uint32_t)len;
	uio.uio_space = user ? UIO_USERSPACE : UIO_SYSSPACE;
	uio.uio_direction = UIO_READ;
	uio.uio_procp = &ffsworld::g_proc;
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	int error = VOP_READLINK(vp, &uio, &ffsworld::g_cred);
	VOP_UNLOCK(vp, 0);
	out.assign(b, len - uio.uio_resid);
	if (!user)
		delete[] b;
	return error;
}

struct vattr
IsoWorld::getattr(struct vnode *vp)
{
	struct vattr va = {};
	(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(VOP_GETATTR(vp, &va, &ffsworld::g_cred, &ffsworld::g_proc), 0);
	VOP_UNLOCK(vp, 0);
	return va;
}

} // namespace isoworld
