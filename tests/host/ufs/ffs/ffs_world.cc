// The FFS host tests' world (ffs_world.h), and what the fast file system's host tests
// need of the rest of the kernel that the VM world does not give.
#include "ufs/ffs/ffs_world.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm/uvm_fakes.h"
#include "uvm/host_fault_hook.h"

#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/namecache.h"
#include "kern/pool.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/types.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "common/testfs.h"
#include "kern/spec_world.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

namespace vx {
// Stays -1 until setrootfstime is called, so a test can tell whether a mount set the root time at
// all.
time_t rootfstime_seen = -1;
void setrootfstime(time_t t) { rootfstime_seen = t; }
/* The callout wheel's clock, for worlds without the clock source; nothing ticks it. */
__attribute__((weak)) int hardclock_ticks;
} // namespace vx

namespace ffsworld {

using namespace vx;

struct proc g_proc;
struct lwp g_lwp;
struct pstats g_stats;
struct ucred g_cred;
struct pcred g_pcred;
struct cwdinfo g_cwdi;
struct plimit g_limit;
// The bytes behind the ramdisk. SetUp attaches this one buffer for each test, while disk_sb,
// patch_sb and read_mapped go to it directly, past every cache.
std::vector<uint8_t> g_disk(kDiskBytes);
// Called at a "biowait" sleep before the queued transfers run, so a test can look at or change
// state while the I/O is still pending.
std::function<void()> g_on_biowait;

ffstool::Entry
dir(const std::string &path)
{
	ffstool::Entry e;
	e.path = path;
	e.type = 'd';
	e.perm = 0755;
	e.atime = e.mtime = e.ctime = e.btime = {kBuilt, 0};
	return e;
}

ffstool::Entry
regular(const std::string &path, const std::string &data, uint32_t uid)
{
	ffstool::Entry e;
	e.path = path;
	e.type = 'f';
	e.perm = 0644;
	e.uid = uid;
	e.data = data;
	e.have_data = true;
	e.atime = e.mtime = e.ctime = e.btime = {kBuilt, 0};
	return e;
}

ffstool::Entry
slink(const std::string &path, const std::string &target)
{
	ffstool::Entry e;
	e.path = path;
	e.type = 'l';
	e.perm = 0755;
	e.source = target;
	e.atime = e.mtime = e.ctime = e.btime = {kBuilt, 0};
	return e;
}

// Repeatable filler from a linear congruential generator. The low bit is forced on, so no byte is
// ever zero and data can't be mistaken for a hole. With seed 0, x goes from 1 to 0x41C67EA6 and
// the first byte is 0xC7.
std::string
pattern(size_t n, unsigned seed)
{
	std::string s(n, '\0');
	uint32_t x = seed * 2654435761u + 1;
	for (size_t i = 0; i < n; i++) {
		x = x * 1103515245u + 12345u;
		s[i] = (char)((x >> 16) | 1);
	}
	return s;
}

// Walks raw directory records: inode number in 4 bytes, record length in 2, type in 1, name length
// in 1, then the name. The step is the record length, not the name length, because records are
// padded: "." in a 12-byte record puts the next one at offset 12.
std::vector<Dirent>
parse_dir(const std::string &bytes)
{
	std::vector<Dirent> out;
	size_t at = 0;
	while (at + 8 <= bytes.size()) {
		uint32_t ino;
		uint16_t reclen;
		std::memcpy(&ino, bytes.data() + at, 4);
		std::memcpy(&reclen, bytes.data() + at + 4, 2);
		// A zero length would never advance, so the walk ends here.
		if (reclen == 0)
			break;
		uint8_t namlen = (uint8_t)bytes[at + 7];
		// Inode 0 marks an unused record, which is skipped but still stepped over.
		if (ino != 0)
			out.push_back({ino, (uint8_t)bytes[at + 6], bytes.substr(at + 8, namlen)});
		at += reclen;
	}
	return out;
}

int
reads_logged()
{
	int n;
	const struct ramdisk_request *log = ramdisk_log(&n);
	int r = 0;
	for (int i = 0; i < n; i++)
		r += !log[i].rq_write;
	return r;
}

std::vector<struct ramdisk_request>
writes_logged()
{
	int n;
	const struct ramdisk_request *log = ramdisk_log(&n);
	std::vector<struct ramdisk_request> w;
	for (int i = 0; i < n; i++)
		if (log[i].rq_write)
			w.push_back(log[i]);
	return w;
}

// Resolves a host memory fault inside the buffer cache windows by running the kernel's own fault
// code. The hook passes only an address, so read access is requested whatever the access was. An
// address elsewhere is a real crash and aborts.
void
on_fault(void *addr)
{
	vaddr_t va = reinterpret_cast<vaddr_t>(addr);
	if (va < ubc_kva || va >= ubc_kva + ((vaddr_t)ubc_nwins << ubc_winshift)) {
		fprintf(stderr, "fault at %#lx outside the windows\n", (unsigned long)va);
		std::abort();
	}
	if (uvm_fault(kernel_map, trunc_page(va), 0, VM_PROT_READ) != 0) {
		fprintf(stderr, "window fault at %#lx failed\n", (unsigned long)va);
		std::abort();
	}
}

int
aiodone_drain()
{
	int n = 0;
	while (struct buf *bp = tailq_first(&vx::uvm.aio_done)) {
		// Unlinked before the callback, which may free or requeue the buffer. The head is read
		// afresh each time, so buffers queued by a callback are finished too.
		tailq_remove(&vx::uvm.aio_done, bp, &buf::b_freelist);
		(*bp->b_iodone)(bp);
		n++;
	}
	return n;
}

// An idle window can keep its mapping of an object after its last user is gone. Each is taken
// again at the same object and offset, then released with UBC_DROPMAP to get rid of the mapping.
// Windows still in use are left alone.
void
drop_windows()
{
	for (int i = 0; i < ubc_nwins; i++) {
		struct ubc_map *w = ubc_window(i);
		if (w != nullptr && w->uobj != nullptr && w->refcount == 0) {
			vsize_t one = 1;
			void *va = ubc_alloc(w->uobj, w->offset, &one, UBC_RD);
			ubc_release(va, UBC_DROPMAP);
		}
	}
}

void
pnbuf_release(struct name_component *cnp)
{
	if (cnp->flags & HAS_BUFFER) {
		// Clearing the flag makes a second call harmless; the buffer goes back to the pool once.
		cnp->flags &= ~HAS_BUFFER;
		pool_cache_put(&pnbuf_cache, cnp->path_buf);
	}
}

void
abortop(struct vnode *dvp, struct name_component *cnp)
{
	VOP_ABORTOP(dvp, cnp);
	// Without SAVE_START the path buffer is finished with here, so the flag goes and a later
	// pnbuf_release won't put it again. With SAVE_START it stays for release_start.
	if ((cnp->flags & (HAS_BUFFER | SAVE_START)) == HAS_BUFFER)
		cnp->flags &= ~HAS_BUFFER;
}

void
abort_create(struct lookup_request *nd, bool leaf_locked)
{
	abortop(nd->dvp, &nd->component);
	// When parent and leaf are the same vnode there are two references but one lock, so this drops
	// just a reference and leaves the lock to the leaf's release below.
	if (nd->dvp == nd->vp)
		vrele(nd->dvp);
	else
		vput(nd->dvp);
	if (nd->vp != nullptr) {
		if (leaf_locked)
			vput(nd->vp);
		else
			vrele(nd->vp);
	}
}

void
release_start(struct lookup_request *nd)
{
	if (nd->component.flags & SAVE_START) {
		vrele(nd->start_dir);
		nd->component.flags &= ~SAVE_START;
	}
	pnbuf_release(&nd->component);
}

void
boot_world()
{
	vxhost::reset();
	// Zeroed credentials mean uid 0, so the tests run as the superuser.
	g_cred = {};
	g_cred.cr_ref = 1;
	g_pcred.pc_ucred = &g_cred;
	g_proc.p_pid = 7;
	g_proc.p_cred = &g_pcred;
	g_stats = {};
	g_proc.p_stats = &g_stats;
	g_proc.p_cwdi = &g_cwdi;
	for (auto &r : g_limit.pl_rlimit)
		r.rlim_cur = r.rlim_max = INT64_MAX;
	g_proc.p_limit = &g_limit;
	g_lwp.l_proc = &g_proc;
	g_lwp.l_lid = 1;
	curlwp = &g_lwp;
	static bool inited;
	// The process state above is rebuilt for each test, but the kernel subsystems are initialised
	// once per test program and carry over between tests.
	if (!inited) {
		uvmfake::reset_all(96u << 20);
		curlwp = &g_lwp;
		uvm_init();
		desiredvnodes = 512;
		vfsinit();
		bufinit();
		sysctl_init();
		// The window count has to be set before ubc_init, which builds the windows from it.
		ubc_nwins = 16;
		vxhost::set_prefer_mask(0x7fff);
		ubc_init();
		inited = true;
	}
}

// Sets up what each test needs afresh: fault hook, root file system type, device table and a fixed
// clock. A failed ASSERT returns from this function only, leaving the later steps undone.
void
enter_world(int major, const struct bdevsw *disk)
{
	hostfault::install(on_fault);
	testfs_reset();
	ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
	specworld::reset();
	specworld::bdevs[major] = disk;
	g_on_biowait = nullptr;
	vx::time.tv_sec = kNow;
	vx::time.tv_usec = 0;
}

void
make_root(struct mount **tfs, int major)
{
	ASSERT_EQ(testfs_mount_new(tfs), 0);
	vx::ino_t root = static_cast<struct testfs_mount *>((*tfs)->mnt_data)->tm_root;
	testfs_make(*tfs, root, "rd0", VBLK, 0600, makedev(major, 0));
	// Only the slot for major is filled in the device table, so major + 1 gives a block device
	// with no driver behind it.
	testfs_make(*tfs, root, "nodrv", VBLK, 0600, makedev(major + 1, 0));
	testfs_make(*tfs, root, "plain", VREG, 0644, NODEV);
	testfs_make(*tfs, root, "mnt", VDIR, 0755, NODEV);
	struct vnode *rv;
	ASSERT_EQ(testfs_vget(*tfs, root, &rv), 0);
	// The lock is dropped but the reference kept. rootvnode and the current directory share that
	// one reference, and leave_world releases it once.
	VOP_UNLOCK(rv, 0);
	rootvnode = rv;
	g_cwdi.cwdi_curdir = rv;
	g_cwdi.cwdi_rootdir = nullptr;
}

void
leave_world()
{
	g_on_biowait = nullptr;
	if (g_cwdi.cwdi_curdir != nullptr)
		vrele(g_cwdi.cwdi_curdir);
	g_cwdi = {};
	rootvnode = nullptr;
	// Each pass must take the head off the list or the loop won't end. Mounts of other types are
	// merely unlinked, not unmounted.
	while (struct mount *m = tailq_first(&mountlist))
		if (m->mnt_op == &testfs_vfsops)
			(void)testfs_unmount(m, VFLUSH_FORCE);
		else
			tailq_remove(&mountlist, m, &mount::mnt_list);
	(void)vfs_drainvnodes(0, nullptr);
	EXPECT_EQ(vfs_detach(&testfs_vfsops), 0);
	curlwp = nullptr;
}

void
FfsWorld::SetUp()
{
	boot_world();
	enter_world(kMajor, &ramdisk_bdevsw);
	ramdisk_attach(g_disk.data(), g_disk.size());
	ramdisk_clear_faults();
	// Nothing runs concurrently here, so a sleep is where the disk makes progress. A wait channel
	// not listed in sleeps_ fails the test at once.
	vxhost::set_sleep_script([this](const volatile void *, int, const char *wmesg, int) {
		std::string w(wmesg);
		if (sleeps_.count(w) == 0)
			throw vxhost::Panic(std::string("unexpected sleep ") + wmesg);
		if (w == "biowait" && g_on_biowait)
			g_on_biowait();
		/* A page or buffer stays busy only while its transfer is queued or being
		 * finished: here the disk runs queued transfers only at a sleep, so a wait
		 * that finds nothing to run would never end. */
		int done = ramdisk_run();
		done += aiodone_drain();
		if (done == 0 && w == "uvn_fp2")
			throw vxhost::Panic("a page is busy with no transfer in progress");
		if (done == 0 && (w == "softgetdbuf" || w == "drainvp"))
			throw vxhost::Panic(std::string("waits in ") + wmesg + " with no transfer in progress");
		// Zero looks like a normal wakeup, after which the sleeper checks its condition again.
		return 0;
	});
	make_root(&tfs_, kMajor);
}

void
FfsWorld::TearDown()
{
	g_on_biowait = nullptr;
	// Held references go first, since they would keep vnodes of the mounts below busy.
	for (struct vnode *v : held_)
		vrele(v);
	held_.clear();
	while (!mounts_.empty())
		(void)unmount(mounts_.back(), MNT_FORCE);
	ramdisk_run();
	aiodone_drain();
	drop_windows();
	hostfault::remove();
	ramdisk_run();
	leave_world();
}

void
FfsWorld::image(std::function<void(ffstool::BuildParams &)> set, std::vector<ffstool::Entry> entries)
{
	ffstool::BuildParams p;
	p.image_size = 8 << 20;
	p.time = kBuilt;
	// Runs after the defaults, so the caller can override size and time.
	if (set)
		set(p);
	params_ = p;
	std::string why;
	img_.clear();
	ASSERT_TRUE(ffstool::build_image(p, entries, img_, &geom_, why)) << why;
	ramdisk_load(img_.data(), img_.size());
	// Loading is over, so the request counts start from zero for the test itself.
	ramdisk_log_clear();
}

void
FfsWorld::simple_image(bool ufs2, std::function<void(ffstool::BuildParams &)> set)
{
	image([&](ffstool::BuildParams &p) {
		p.ufs2 = ufs2;
		if (set)
			set(p);
	}, {dir("/sub"), regular("/f", "hello"), regular("/sub/g", pattern(3000, 1))});
}

// Reads the superblock as it stands on the disk; changes that a mounted file system still holds in
// memory don't show.
struct superblock
FfsWorld::disk_sb() const
{
	struct superblock fs;
	std::memcpy(&fs, g_disk.data() + sb_offset(), sizeof fs);
	return fs;
}

void
FfsWorld::patch_sb(std::function<void(struct superblock &)> f)
{
	struct superblock fs = disk_sb();
	f(fs);
	std::memcpy(g_disk.data() + sb_offset(), &fs, sizeof fs);
}

// Mounts afresh, or updates upd when it is given. An update replaces the read-only flag with
// whatever flags says: a read-only mount updated with just MNT_UPDATE asks for read-write. In that
// case mpp is never written.
int
FfsWorld::mount(int flags, struct mount **mpp, const char *dev, struct mount *upd)
{
	struct mount *mp = upd;
	if (mp == nullptr) {
		int error = vfs_rootmountalloc("ffs", "x", &mp);
		if (error)
			return error;
		mp->mnt_flag = flags;
	} else
		mp->mnt_flag = (mp->mnt_flag & ~(MNT_RDONLY | MNT_GETARGS | MNT_RELOAD)) | flags;
	auto *args = vxhost::user_new<struct ufs_args>();
	std::memset(args, 0, sizeof *args);
	char *upath = nullptr;
	if (dev != nullptr) {
		upath = static_cast<char *>(vxhost::user_low(std::strlen(dev) + 1));
		std::strcpy(upath, dev);
		args->fspec = vxhost::uaddr(upath);
	}
	static char on[] = "/mnt";
	int error = ffs_mount(mp, on, args, nullptr, &g_proc);
	if (upd != nullptr) {
		// These flags describe a single request, so they are cleared whether or not it succeeded.
		mp->mnt_flag &= ~(MNT_UPDATE | MNT_RELOAD | MNT_GETARGS);
		mp->mnt_iflag &= ~IMNT_WANTRDWR;
		return error;
	}
	if (error) {
		// Undoes vfs_rootmountalloc by hand: type reference, busy state, then memory. The mount
		// was not yet on any list.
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
FfsWorld::unmount(struct mount *mp, int flags)
{
	// Releases the vnodes held for every mount, not just mp, so pointers from earlier vget calls
	// must not be used afterwards, even if the unmount fails.
	for (struct vnode *v : held_)
		vrele(v);
	held_.clear();
	drop_windows();
	int error = ffs_unmount(mp, flags, &g_proc);
	if (error)
		return error;
	// Runs writes still queued, so g_disk holds the final state when the caller inspects it.
	ramdisk_run();
	tailq_remove(&mountlist, mp, &mount::mnt_list);
	const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
	std::erase(mounts_, mp);
	free(mp, M_MOUNT);
	return 0;
}

// Returns the vnode unlocked. The reference belongs to held_ and is dropped by unmount or
// TearDown, so callers must not release it. Asking twice records two references.
struct vnode *
FfsWorld::vget(struct mount *mp, uint32_t ino)
{
	struct vnode *vp = nullptr;
	EXPECT_EQ(ffs_vget(mp, ino, &vp), 0);
	if (vp != nullptr) {
		VOP_UNLOCK(vp, 0);
		held_.push_back(vp);
	}
	return vp;
}

int
FfsWorld::read_all(struct vnode *vp, std::string &out, off_t off, size_t len)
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
	int error = VOP_READ(vp, &uio, 0, &g_cred);
	VOP_UNLOCK(vp, 0);
	// Trims to what was really read: asking for 100 bytes of a 5-byte file leaves a residue of 95
	// and a string of 5.
	out.resize(len - uio.uio_resid);
	return error;
}

// Searches the directory's raw contents rather than calling VOP_LOOKUP. A missing name fails the
// test and gives 0, which no parsed entry can have.
uint32_t
FfsWorld::lookup(struct mount *mp, uint32_t dino, const std::string &name)
{
	std::string bytes;
	EXPECT_EQ(read_all(vget(mp, dino), bytes), 0);
	for (const Dirent &d : parse_dir(bytes))
		if (d.name == name)
			return d.ino;
	ADD_FAILURE() << "no " << name;
	return 0;
}

// Builds the file's contents from its block map and the raw disk, so unlike read_all it shows only
// data that has reached the disk.
std::string
FfsWorld::read_mapped(struct vnode *vp)
{
	struct inode *ip = VTOI(vp);
	struct superblock *fs = ip->i_super;
	std::string out;
	for (int64_t lbn = 0; (uint64_t)lbn << fs->fs_block_shift < ip->i_size; lbn++) {
		int64_t len = fs_blk_len(fs, ip->i_size, lbn);
		vx::daddr_t bn;
		(void)vn_lock(vp, LK_REQ_EXCLUSIVE | LK_RETRY);
		EXPECT_EQ(VOP_BMAP(vp, lbn, nullptr, &bn, nullptr), 0);
		VOP_UNLOCK(vp, 0);
		// -1 means a hole, which reads as zeros. Otherwise bn counts 512-byte sectors, whatever
		// the block size.
		if (bn == -1)
			out.append((size_t)len, '\0');
		else
			out.append(reinterpret_cast<const char *>(g_disk.data()) + bn * 512, (size_t)len);
	}
	// The last block's length can be rounded up to whole fragments, so the excess past the file
	// size is cut.
	out.resize(ip->i_size);
	return out;
}

// Looks up one name through VOP_LOOKUP and leaves both vnodes unlocked. On success the caller owns
// a reference to *vpp; on error it is null.
int
lookup_unlocked(struct vnode *dvp, const std::string &name, struct vnode **vpp)
{
	*vpp = nullptr;
	struct name_component cn = {};
	cn.nameiop = LOOKUP;
	cn.flags = IS_LAST | (name == ".." ? ISDOTDOT : 0);
	cn.proc = &g_proc;
	cn.cred = &g_cred;
	std::string buf = name;
	cn.name_ptr = buf.c_str();
	cn.name_len = (int)buf.size();
	const char *ep = nullptr;
	cn.hash = namei_hash(cn.name_ptr, &ep);
	(void)vn_lock(dvp, LK_REQ_EXCLUSIVE | LK_RETRY);
	struct vnode *vp = nullptr;
	int error = VOP_LOOKUP(dvp, &vp, &cn);
	if (error) {
		// The lookup may already have unlocked the parent, and unlocking it twice would be an
		// error.
		if (!(cn.flags & PARENT_UNLOCKED))
			VOP_UNLOCK(dvp, 0);
		return error;
	}
	// Looking up "." yields the directory itself, with a single lock to drop.
	if (vp == dvp) {
		VOP_UNLOCK(dvp, 0);
	} else {
		if (!(cn.flags & PARENT_UNLOCKED))
			VOP_UNLOCK(dvp, 0);
		VOP_UNLOCK(vp, 0);
	}
	*vpp = vp;
	return 0;
}

} // namespace ffsworld
