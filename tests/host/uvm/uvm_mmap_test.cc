// The memory system calls on real address spaces: mmap's argument and file-state table,
// the other calls' tables, the break, and the mends (a refused fixed request keeps the
// old mapping; a break below the data start is refused).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"
#include "uvm_space_fixture.h"

#include "kern/systm.h"
#include "kern/conf.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/mount.h"
#include "kern/sysent.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/vmparam.h"
#include "miscfs/genfs/genfs.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_device.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_mmap.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"
#include "host/kern/spec_world.h"

using namespace vx;

/* The calling process's descriptor table: a map from descriptor to file. */
namespace {
// Does not own its files: those from open_file belong to the fixture, and a test that adds one
// directly must delete it.
std::map<int, struct file *> g_fds;
std::string g_uprinted;		/* what reached the process's terminal */
}

/* The terminal print, recorded (linked in place of the real one). */
extern "C" void
__wrap__ZN2vx7uprintfEPKcz(const char *fmt, ...)
{
	// Appends the formatted text, so a test can check both the wording and that nothing was
	// printed.
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	::vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	g_uprinted += buf;
}

namespace vx {
struct file *fd_getfile(struct filedesc *, int fd)
{
	// An unknown descriptor yields null, which the callers see as error 9. No use is counted here;
	// that is left to file_use.
	auto it = g_fds.find(fd);
	return it == g_fds.end() ? nullptr : it->second;
}
// Bare counters, so a test can verify that a call gave back each use it took.
void file_use(struct file *fp) { fp->f_usecount++; }
void file_unuse(struct file *fp, struct proc *) { fp->f_usecount--; }
int subyte(void *uaddr, int byte)
{
	// Writes through the map of the current LWP's process, so curlwp has to be set first, as SetUp
	// does. Any failure of the write becomes -1.
	uint8_t b = (uint8_t)byte;
	return vxhost::host_user_write(&curlwp->l_proc->p_vmspace->vm_map,
	    reinterpret_cast<uintptr_t>(uaddr), &b, 1) == 0 ? 0 : -1;
}
} // namespace vx

namespace {

// The slot of specworld::cdevs that holds dev_sw; device numbers built with it reach dev_mmap.
constexpr int TESTMAJOR = 41;

/* A file: attributes and the mmap operation's answer are the test's. */
struct TestFile {
	struct vnode vn {};
	struct genfs_node g {};
	struct mount mnt {};
	uint32_t va_flags = 0;
	int mmap_error = 0;
	struct file fp {};
};
// Vnode operations receive only the vnode, so this map leads back to the test's settings. An entry
// lives from open_file to TearDown, and at() throws for a vnode that is not registered.
std::map<struct vnode *, TestFile *> g_files;
vop_t g_vector[VNODE_OPS_COUNT];

// Supplies just the size and the flags; the other attributes stay as the caller left them.
int tf_getattr(void *v)
{
	auto *ap = static_cast<struct vop_getattr_args *>(v);
	TestFile *f = g_files.at(ap->a_vp);
	ap->a_vap->va_size = 65536;
	ap->a_vap->va_flags = f->va_flags;
	return 0;
}
int tf_mmap(void *v)
{
	return g_files.at(static_cast<struct vop_mmap_args *>(v)->a_vp)->mmap_error;
}
int tf_default(void *) { return EOPNOTSUPP; }

struct vm_page *g_devpage;
// Offsets 0 to 16383, four pages, all give the frame of the same page, and anything beyond gives
// -1. A mapping of five pages is therefore refused because of its last page.
paddr_t dev_mmap(vx::dev_t, off_t off, int) { return off < 4 * 4096 ? g_devpage->pa >> 12 : (paddr_t)-1; }
const struct cdevsw dev_sw = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, dev_mmap, nullptr, D_OTHER};

struct emul g_emul;

// Gives each test a fresh process with its own address space. The helpers call the system call
// functions directly and return their error number, 0 for success.
class Mmap : public ::testing::Test {
protected:
	spacefix::Proc *pr = nullptr;
	// Files are held by pointer because g_files, g_fds and the mappings keep addresses inside
	// them.
	std::vector<TestFile *> files;

	void SetUp() override
	{
		spacefix::boot();
		// The operation table, the emulation record and the device page are shared by the tests in
		// this program, so they are set up once. The default must fill the table before the two
		// real operations are put in, or it would overwrite them.
		static bool once;
		if (!once) {
			for (auto &slot : g_vector)
				slot = tf_default;
			g_vector[vop_getattr_desc.slot] = tf_getattr;
			g_vector[vop_mmap_desc.slot] = tf_mmap;
			g_emul.e_vm_default_addr = uvm_default_mapaddr;
			// Belongs to no object and is kept for the life of the program. It needs the page
			// allocator, hence spacefix::boot first.
			g_devpage = uvm_pagealloc(nullptr, 0, nullptr, 0);
			once = true;
		}
		specworld::reset();
		specworld::cdevs[TESTMAJOR] = &dev_sw;
		g_fds.clear();
		pr = spacefix::new_proc();
		pr->p.p_emul = &g_emul;
		// The break is measured from here: a break at 0x10004000 means four data pages.
		pr->p.p_vmspace->vm_data_addr = 0x10000000;
		/* Something low in the space, as a program's text is. */
		(void)spacefix::map_anon(pr->p.p_vmspace, 0x00400000, 1, VM_PROT_READ, INH_COPY, true);
		curlwp = &pr->l;
		g_uprinted.clear();
	}
	void TearDown() override
	{
		// The address space goes first, because its mappings may still hold references to the
		// vnodes deleted below.
		uvmspace_free(pr->p.p_vmspace);
		for (TestFile *f : files) {
			g_files.erase(&f->vn);
			delete f;
		}
		specworld::reset();
	}
	/* A descriptor of a vnode file open with the given modes. */
	TestFile *open_file(int fd, enum vtype type, uint32_t fflags, vx::dev_t rdev = NODEV)
	{
		auto *f = new TestFile;
		files.push_back(f);
		g_files[&f->vn] = f;
		f->vn.v_type = type;
		f->vn.v_op = g_vector;
		f->vn.v_mount = &f->mnt;
		f->vn.v_uobj.pgops = &uvm_vnodeops;
		// The open file's own reference. A mapping adds one more, so the vnode must be back at 1
		// once it is unmapped.
		f->vn.v_uobj.uo_refcnt = 1;
		tailq_init(&f->vn.v_uobj.memq);
		f->vn.v_size = VSIZENOTSET;
		// Indexed by the low three bits of the descriptor, so two devices open at once need
		// descriptors that differ there; 9 uses slot 1 and 3 uses slot 3.
		static struct specinfo si[8];
		if (type == VCHR) {
			si[fd & 7].si_rdev = rdev;
			f->vn.v_specinfo = &si[fd & 7];
		}
		f->fp.f_type = FT_VNODE;
		f->fp.f_flags = fflags;
		f->fp.f_data = &f->vn;
		g_fds[fd] = &f->fp;
		return f;
	}
	// Goes through the real argument record; the 0 ahead of pos fills its padding field. The
	// result is stored on failure too, so check the error before using the address.
	int mmap(uint32_t addr, uint32_t len, int prot, int flags, int fd, int64_t pos,
	    uint32_t *result)
	{
		struct sys_mmap_args a {addr, len, prot, flags, fd, 0, pos};
		register_t rv = 0;
		int error = sys_mmap(&pr->l, &a, &rv);
		*result = (uint32_t)rv;
		return error;
	}
	// Returns null when no entry covers the address, which is how the tests show that nothing is
	// mapped.
	struct uvm_map_entry *entry_at(vaddr_t va)
	{
		struct uvm_map_entry *e = nullptr;
		return uvm_map_lookup_entry(&pr->p.p_vmspace->vm_map, va, &e) ? e : nullptr;
	}
	// Runs any of the other system calls on a copy of its arguments and drops the return value,
	// leaving the error.
	template <class Args, class Fn> int call(Fn fn, Args a)
	{
		register_t rv = 0;
		return fn(&pr->l, &a, &rv);
	}
};

TEST_F(Mmap, AnonymousPlacement)
{
	uint32_t va = 0;
	EXPECT_EQ(mmap(0, 0, 3, MAP_ANON | MAP_PRIVATE, -1, 0, &va), 0);
	EXPECT_EQ(va, 0x7dfff000u) << "length 0 still computes the address";
	EXPECT_EQ(entry_at(0x7dffe000), nullptr) << "and maps nothing";
	// The length is rounded up to whole pages, so 0x2800 takes three. With no address given,
	// mappings are placed downward from 0x7dfff000.
	ASSERT_EQ(mmap(0, 0x2800, 3, MAP_ANON | MAP_PRIVATE, -1, 0, &va), 0);
	EXPECT_EQ(va, 0x7dffc000u) << "0x7dfff000 - 0x3000";
	uint32_t next = 0;
	ASSERT_EQ(mmap(0, 0x1000, 3, MAP_ANON | MAP_PRIVATE, -1, 0, &next), 0);
	EXPECT_EQ(next, 0x7dffb000u) << "directly below";
	EXPECT_TRUE(spacefix::poke(pr->p.p_vmspace, va, 7));
}

TEST_F(Mmap, ArgumentAndFileTable)
{
	open_file(3, VREG, FF_READ);				/* read-only file */
	open_file(4, VREG, FF_READ | FF_WRITE)->va_flags = 0x2;	/* immutable */
	open_file(5, VDIR, FF_READ);
	// A bare file of another type, with no vnode behind it. It is not in the fixture's list, so
	// the test deletes it at the end.
	g_fds[6] = new vx::file();
	g_fds[6]->f_type = FT_SOCKET;
	open_file(7, VREG, FF_READ)->mnt.mnt_flag = MNT_NOEXEC;
	open_file(8, VREG, FF_READ)->mmap_error = 19;
	open_file(9, VCHR, FF_READ | FF_WRITE, makedev(TESTMAJOR, 0));
	// Errors are given as BSD numbers: 1 EPERM, 9 EBADF, 13 EACCES, 19 ENODEV, 22 EINVAL, 27 EFBIG
	// and 84 EOVERFLOW.
	struct Row { uint32_t addr, len; int prot, flags, fd; int64_t pos; int error; const char *what; };
	// The top byte of the flags is the base-2 logarithm of the alignment: 11 would be less than a
	// 4096-byte page and 40 more than a 32-bit address can express. The overflowing position is
	// 0x7ffffffffffff000, where adding 4096 passes the largest signed 64-bit value.
	const Row rows[] = {
		{0, 4096, 3, MAP_SHARED | MAP_PRIVATE | MAP_ANON, -1, 0, 22, "shared with private"},
		{0, 4096, 3, MAP_ANON | MAP_PRIVATE, 3, 0, 22, "anonymous with a descriptor"},
		{0, 4096, 1, MAP_PRIVATE, 12, 0, 9, "a bad descriptor"},
		{0, 4096, 1, MAP_PRIVATE, 6, 0, 19, "a socket"},
		{0, 4096, 1, MAP_PRIVATE, 5, 0, 19, "a directory"},
		{0, 4096, 3, MAP_SHARED, 3, 0, 13, "read-only file shared with write"},
		{0, 4096, 3, MAP_PRIVATE, 3, 0, 0, "read-only file private with write"},
		{0, 4096, 3, MAP_SHARED, 4, 0, 1, "immutable file shared with write"},
		{0, 4096, 1, MAP_SHARED, 4, 0, 0, "immutable file shared read-only"},
		{0, 4096, 1, MAP_PRIVATE, 3, -4096, 22, "a negative position"},
		{0, 4096, 1, MAP_PRIVATE, 3, 0x7ffffffffffff000LL, 84, "a position that overflows"},
		{0x7ffff000, 0x2000, 3, MAP_ANON | MAP_PRIVATE | MAP_FIXED, -1, 0, 27, "fixed past the top"},
		{0xfffff000, 0x2000, 3, MAP_ANON | MAP_PRIVATE | MAP_FIXED, -1, 0, 84, "fixed and wrapping"},
		{0x1000, 4096, 3, MAP_ANON | MAP_PRIVATE | MAP_FIXED | (40 << 24), -1, 0, 22, "alignment 40"},
		{0, 4096, 3, MAP_ANON | MAP_PRIVATE | (11 << 24), -1, 0, 22, "alignment 11"},
		{0, 4096, 5, MAP_PRIVATE, 7, 0, 13, "execute on a no-exec mount"},
		{0, 4096, 1, MAP_PRIVATE, 8, 0, 19, "the file system refuses"},
		{0, 4096, 3, MAP_SHARED, 9, 0, 0, "a device"},
		{0, 5 * 4096, 3, MAP_SHARED, 9, 0, 22, "a device range it refuses"},
	};
	for (const Row &r : rows) {
		// Accepted rows stay mapped. They pass address 0, so later rows are simply placed
		// elsewhere.
		uint32_t va = 0;
		EXPECT_EQ(mmap(r.addr, r.len, r.prot, r.flags, r.fd, r.pos, &va), r.error) << r.what;
	}
	// Holds for refused and accepted rows alike: a mapping keeps the vnode, not the file's use
	// count.
	for (auto &[fd, fp] : g_fds)
		EXPECT_EQ(fp->f_usecount, 0) << "descriptor " << fd << " given back";
	delete g_fds[6];
}

TEST_F(Mmap, AlignmentZeroDeviceAndDataLimit)
{
	uint32_t va = 0;
	// 16 in the top byte asks for 2^16 bytes, so the low sixteen bits of the address must be
	// clear.
	ASSERT_EQ(mmap(0, 4096, 3, MAP_ANON | MAP_PRIVATE | (16 << 24), -1, 0, &va), 0);
	EXPECT_EQ(va & 0xffff, 0u) << "64 KB aligned";
	open_file(3, VCHR, FF_READ | FF_WRITE, zerodev);
	ASSERT_EQ(mmap(0, 8192, 3, MAP_SHARED, 3, 0, &va), 0);
	struct uvm_map_entry *e = entry_at(va);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->object.uvm_obj, nullptr) << "the zero device is anonymous memory";
	EXPECT_NE(e->overlay.amap, nullptr) << "shared: its amap from the start";
	EXPECT_EQ(e->inherit, INH_SHARE);
	/* Over the data limit (less what the break already uses). */
	pr->lim.pl_rlimit[RLIMIT_DATA].rlim_cur = 0x10000;
	// The limit of 0x10000 is 16 pages and the break already has 8, which leaves 8: nine pages
	// fail with ENOMEM and eight fit. The mappings made earlier in this test do not count against
	// it.
	pr->p.p_vmspace->vm_data_pages = 8;
	EXPECT_EQ(mmap(0, 0x9000, 3, MAP_ANON | MAP_PRIVATE, -1, 0, &va), 12);
	EXPECT_EQ(mmap(0, 0x8000, 3, MAP_ANON | MAP_PRIVATE, -1, 0, &va), 0);
}

TEST_F(Mmap, ARefusedFixedRequestKeepsTheOldMapping)
{
	uint32_t va = 0;
	ASSERT_EQ(mmap(0x20000000, 8192, 3, MAP_ANON | MAP_PRIVATE | MAP_FIXED, -1, 0, &va), 0);
	ASSERT_TRUE(spacefix::poke(pr->p.p_vmspace, 0x20000000, 0x5a));
	open_file(7, VREG, FF_READ)->mnt.mnt_flag = MNT_NOEXEC;
	open_file(8, VREG, FF_READ)->mmap_error = 19;
	open_file(9, VCHR, FF_READ | FF_WRITE, makedev(TESTMAJOR, 0));
	// Four refusals with different causes: the mount, the file system, the device and the
	// alignment. None may unmap the old range before its check has passed.
	EXPECT_EQ(mmap(0x20000000, 8192, 5, MAP_PRIVATE | MAP_FIXED, 7, 0, &va), 13);
	EXPECT_EQ(mmap(0x20000000, 8192, 1, MAP_PRIVATE | MAP_FIXED, 8, 0, &va), 19);
	EXPECT_EQ(mmap(0x20000000, 5 * 4096, 3, MAP_SHARED | MAP_FIXED, 9, 0, &va), 22);
	// 30 asks for a multiple of 2^30, and 0x20000000 is only 2^29.
	EXPECT_EQ(mmap(0x20000000, 8192, 3, MAP_ANON | MAP_PRIVATE | MAP_FIXED | (30 << 24), -1, 0,
	    &va), 22) << "a fixed address off its alignment";
	uint8_t b = 0;
	ASSERT_TRUE(spacefix::peek(pr->p.p_vmspace, 0x20000000, &b));
	EXPECT_EQ(b, 0x5a) << "the caller's memory survived every refusal";
	/* An accepted fixed request replaces it. */
	ASSERT_EQ(mmap(0x20000000, 8192, 3, MAP_ANON | MAP_PRIVATE | MAP_FIXED, -1, 0, &va), 0);
	// A 0 here proves that the old page is gone and a new zero-filled one took its place.
	ASSERT_TRUE(spacefix::peek(pr->p.p_vmspace, 0x20000000, &b));
	EXPECT_EQ(b, 0);
}

TEST_F(Mmap, ASharedAnonymousMappingWhoseAmapKmemMapCannotHoldLeavesNothing)
{
	/* kmem_map filled in 64 KB pieces: no hole left for the amap's 64 KB slot arrays. */
	constexpr vsize_t PIECE = 16 * 4096;
	std::vector<vaddr_t> held;
	// Takes pieces until the allocation returns 0. Smaller holes may remain, but none of 64 KB.
	for (;;) {
		vaddr_t va = uvm_km_valloc(kmem_map, PIECE);
		if (va == 0)
			break;
		held.push_back(va);
	}
	ASSERT_FALSE(held.empty());
	// Taken after the map is full and before the request, so any entry, size or amap memory left
	// behind by the failure shows as a difference.
	const int entries = pr->p.p_vmspace->vm_map.nentries;
	const vsize_t mapped = pr->p.p_vmspace->vm_map.size;
	const u_long amap_bytes = M_UVMAMAP[0].ks_memuse;
	uint32_t va = 0;
	/* 16384 pages: 64 KB of slot numbers alone. */
	EXPECT_EQ(mmap(0, 0x4000000, 3, MAP_ANON | MAP_SHARED, -1, 0, &va), 12);
	EXPECT_EQ(pr->p.p_vmspace->vm_map.nentries, entries);
	EXPECT_EQ(pr->p.p_vmspace->vm_map.size, mapped);
	// The address the request would have been given, directly below the default top.
	EXPECT_EQ(entry_at(0x7dfff000 - 0x4000000), nullptr);
	EXPECT_EQ(M_UVMAMAP[0].ks_memuse, amap_bytes) << "what was allocated went back";
	/* A private one makes its amap at the first write: nothing needed now. */
	EXPECT_EQ(mmap(0, 0x4000000, 3, MAP_ANON | MAP_PRIVATE, -1, 0, &va), 0);
	EXPECT_EQ(va, 0x7dfff000u - 0x4000000);
	EXPECT_EQ(call(sys_munmap, sys_munmap_args{va, 0x4000000}), 0);
	// kmem_map is not part of the process, so TearDown would not give these pieces back.
	for (vaddr_t h : held)
		uvm_km_free(kmem_map, h, PIECE);
	/* With the room back, the same request is served. */
	ASSERT_EQ(mmap(0, 0x4000000, 3, MAP_ANON | MAP_SHARED, -1, 0, &va), 0);
	ASSERT_NE(entry_at(va), nullptr);
	EXPECT_NE(entry_at(va)->overlay.amap, nullptr);
}

TEST_F(Mmap, WireDownOverTheLimitLeavesNothing)
{
	uint32_t va = 0;
	int saved = uvmexp.wired_max;
	// Leaves room for one more wired page while the request needs two, so the wiring fails after
	// the range has been chosen. The error is ENOMEM and the new mapping must be gone.
	uvmexp.wired_max = uvmexp.wired + 1;
	EXPECT_EQ(mmap(0x30000000, 8192, 3, MAP_ANON | MAP_PRIVATE | MAP_FIXED | MAP_WIREDOWN, -1, 0,
	    &va), 12);
	EXPECT_EQ(entry_at(0x30000000), nullptr);
	// The limit is global and would affect later requests if it stayed lowered.
	uvmexp.wired_max = saved;
	ASSERT_EQ(mmap(0x30000000, 8192, 3, MAP_ANON | MAP_PRIVATE | MAP_FIXED | MAP_WIREDOWN, -1, 0,
	    &va), 0);
	EXPECT_EQ(entry_at(0x30000000)->wirings, 1);
}

TEST_F(Mmap, OtherCalls)
{
	uint32_t va = 0;
	ASSERT_EQ(mmap(0x20000000, 4 * 4096, 3, MAP_ANON | MAP_PRIVATE | MAP_FIXED, -1, 0, &va), 0);
	ASSERT_TRUE(spacefix::poke(pr->p.p_vmspace, 0x20001000, 1));
	struct Row { int error; int got; const char *what; };
	// The calls run while this list is built, from top to bottom, and act on the same mapping, so
	// the order of rows matters. The loop below only compares the stored results. In the msync
	// rows 3 is async with invalidate and 5 is async with sync; 78 is ENOSYS.
	std::vector<Row> rows = {
		{0, call(sys_munmap, sys_munmap_args{0x50000000, 8192}), "munmap of nothing"},
		{22, call(sys_munmap, sys_munmap_args{0xfffff000, 0x2000}), "munmap wrapping"},
		{0, call(sys___msync13, sys___msync13_args{0x20000000, 0, MS_SYNC}), "msync length 0"},
		{22, call(sys___msync13, sys___msync13_args{0x50000000, 0, MS_SYNC}), "msync of no entry"},
		{0, call(sys___msync13, sys___msync13_args{0x20000000, 4096, 3}), "msync async invalidate"},
		{22, call(sys___msync13, sys___msync13_args{0x20000000, 4096, 5}), "msync async and sync"},
		{22, call(sys___msync13, sys___msync13_args{0x20000000, 4096, 0}), "msync no flag"},
		{0, call(sys_madvise, sys_madvise_args{0x20000000, 4096, 3}), "madvise will-need"},
		{22, call(sys_madvise, sys_madvise_args{0x20000000, 4096, 5}), "madvise space-avail"},
		{22, call(sys_madvise, sys_madvise_args{0x20000000, 0, 1}), "madvise length 0"},
		{0, call(sys_madvise, sys_madvise_args{0x20000000, 4096, 2}), "madvise sequential"},
		{22, call(sys_mlockall, sys_mlockall_args{0}), "mlockall 0"},
		{22, call(sys_mlockall, sys_mlockall_args{4}), "mlockall 4"},
		{12, call(sys_munlock, sys_munlock_args{0x50000000, 4096}), "munlock unmapped"},
		{22, call(sys_mlock, sys_mlock_args{0xfffff000, 0x2000}), "mlock wrapping"},
		{22, call(sys_minherit, sys_minherit_args{0x20000000, 4096, 3}), "minherit 3"},
		{0, call(sys_minherit, sys_minherit_args{0x20000000, 4096, INH_NONE}), "minherit none"},
		{78, call(sys_sbrk, sys_sbrk_args{4096}), "sbrk"},
		{78, call(sys_sstk, sys_sstk_args{4096}), "sstk"},
		{22, call(sys_ovadvise, sys_ovadvise_args{0}), "ovadvise"},
		{0, call(sys_mprotect, sys_mprotect_args{0xfffff000, 0x2000, 1}), "mprotect wrapping: nothing"},
	};
	for (const Row &r : rows)
		EXPECT_EQ(r.got, r.error) << r.what;
	// Both come from the last accepted request of their kind; the refused madvise and minherit
	// rows left no trace.
	EXPECT_EQ(entry_at(0x20000000)->advice, UVM_ADV_SEQUENTIAL);
	EXPECT_EQ(entry_at(0x20000000)->inherit, INH_NONE);
	/* mlock over the wired-page limit. */
	int saved = uvmexp.wired_max;
	// One page of room for a two-page lock. mlock reports this as 35, EAGAIN, where mmap with
	// MAP_WIREDOWN gives ENOMEM.
	uvmexp.wired_max = uvmexp.wired + 1;
	EXPECT_EQ(call(sys_mlock, sys_mlock_args{0x20000000, 8192}), 35);
	uvmexp.wired_max = saved;
	EXPECT_EQ(call(sys_mlock, sys_mlock_args{0x20000000, 8192}), 0);
	EXPECT_EQ(call(sys_munlock, sys_munlock_args{0x20000000, 8192}), 0);
	EXPECT_EQ(call(sys_mprotect, sys_mprotect_args{0x20000000, 4096, 1}), 0);
	EXPECT_FALSE(spacefix::poke(pr->p.p_vmspace, 0x20000000, 2)) << "now read-only";
}

TEST_F(Mmap, MincoreReportsResidency)
{
	uint32_t va = 0;
	ASSERT_EQ(mmap(0x20000000, 3 * 4096, 3, MAP_ANON | MAP_PRIVATE | MAP_FIXED, -1, 0, &va), 0);
	// Touches the second page only, so it is the one anonymous page with memory behind it.
	ASSERT_TRUE(spacefix::poke(pr->p.p_vmspace, 0x20001000, 1));
	open_file(9, VCHR, FF_READ | FF_WRITE, makedev(TESTMAJOR, 0));
	// Placed right after the three anonymous pages, so one mincore call crosses two entries. The
	// range ends at 0x20005000, and a sixth page would be the hole tested below.
	ASSERT_EQ(mmap(0x20003000, 2 * 4096, 3, MAP_SHARED | MAP_FIXED, 9, 0, &va), 0);
	ASSERT_EQ(mmap(0x21000000, 4096, 3, MAP_ANON | MAP_PRIVATE | MAP_FIXED, -1, 0, &va), 0);
	// The first result byte starts as 0xff, so reading 0 there shows that mincore wrote it.
	ASSERT_TRUE(spacefix::poke(pr->p.p_vmspace, 0x21000000, 0xff));
	const uint32_t vec = 0x21000000;
	EXPECT_EQ(call(sys_mincore, sys_mincore_args{0x20000000, 5 * 4096, vec}), 0);
	uint8_t got[5];
	for (int i = 0; i < 5; i++)
		ASSERT_TRUE(spacefix::peek(pr->p.p_vmspace, vec + (uint32_t)i, &got[i]));
	EXPECT_EQ(std::vector<uint8_t>(got, got + 5), (std::vector<uint8_t>{0, 1, 0, 1, 1}))
	    << "anon pages by residency, device pages always";
	// A zero length and a start inside a page are argument errors, 22; a range with any unmapped
	// part gives 12.
	EXPECT_EQ(call(sys_mincore, sys_mincore_args{0x20000000, 0, vec}), 22);
	EXPECT_EQ(call(sys_mincore, sys_mincore_args{0x20000100, 4096, vec}), 22);
	EXPECT_EQ(call(sys_mincore, sys_mincore_args{0x20000000, 6 * 4096, vec}), 12) << "a hole";
	EXPECT_EQ(call(sys_mincore, sys_mincore_args{0x50000000, 4096, vec}), 12) << "unmapped";
}

TEST_F(Mmap, MincoreOfAFileMappingReportsItsResidentPages)
{
	TestFile *f = open_file(3, VREG, FF_READ);
	uint32_t va = 0;
	// The mapping starts at file offset 4096, so its pages stand for offsets 4096, 8192 and 12288.
	ASSERT_EQ(mmap(0x22000000, 3 * 4096, 1, MAP_SHARED | MAP_FIXED, 3, 4096, &va), 0);
	/* Only the file's page at 8192 (the mapping's second page) is resident. */
	struct vm_page *pg = uvm_pagealloc(&f->vn.v_uobj, 8192, nullptr, 0);
	ASSERT_NE(pg, nullptr);
	// A new page comes back busy and fake. Clearing both flags makes it look like one whose
	// contents have been read in.
	pg->flags &= (uint16_t)~(PG_BUSY | PG_FAKE);
	ASSERT_EQ(mmap(0x21000000, 4096, 3, MAP_ANON | MAP_PRIVATE | MAP_FIXED, -1, 0, &va), 0);
	EXPECT_EQ(call(sys_mincore, sys_mincore_args{0x22000000, 3 * 4096, 0x21000000}), 0);
	uint8_t got[3];
	for (int i = 0; i < 3; i++)
		ASSERT_TRUE(spacefix::peek(pr->p.p_vmspace, 0x21000000 + (uint32_t)i, &got[i]));
	EXPECT_EQ(std::vector<uint8_t>(got, got + 3), (std::vector<uint8_t>{0, 1, 0}));
	EXPECT_EQ(f->vn.v_usecount, 2) << "the mapping holds the vnode";
	EXPECT_EQ(call(sys_munmap, sys_munmap_args{0x22000000, 3 * 4096}), 0);
	EXPECT_EQ(f->vn.v_usecount, 1);
	// Must happen before TearDown deletes the vnode, whose object still has this page on its
	// queue.
	uvm_pagefree(pg);
}

TEST_F(Mmap, TheBreak)
{
	struct vmspace *vm = pr->p.p_vmspace;
	// 1 MB, or 256 pages, counted from the data start at 0x10000000.
	pr->lim.pl_rlimit[RLIMIT_DATA].rlim_cur = 0x100000;
	EXPECT_EQ(call(sys_obreak, sys_obreak_args{0x10004000}), 0);
	EXPECT_EQ(vm->vm_data_pages, 4);
	ASSERT_TRUE(spacefix::poke(vm, 0x10003000, 9));
	/* Shrinking frees what lies above the new break. */
	EXPECT_EQ(call(sys_obreak, sys_obreak_args{0x10001800}), 0);
	// The new break is rounded up to 0x10002000, so two pages stay and the page written above
	// goes.
	EXPECT_EQ(vm->vm_data_pages, 2);
	EXPECT_EQ(entry_at(0x10003000), nullptr);
	EXPECT_NE(entry_at(0x10001000), nullptr);
	/* Past the limit: ENOMEM, nothing printed, nothing changed. */
	EXPECT_EQ(call(sys_obreak, sys_obreak_args{0x10200000}), 12);
	EXPECT_EQ(vm->vm_data_pages, 2);
	EXPECT_EQ(g_uprinted, "");
	/* Below the data start (the mend): refused, the allowance untouched. */
	EXPECT_EQ(call(sys_obreak, sys_obreak_args{0x0fff0000}), 22);
	EXPECT_EQ(vm->vm_data_pages, 2);
	/* A growth the map refuses prints its line. */
	uint32_t va = 0;
	// Puts a foreign mapping in the way of growth: the break ends at 0x10002000, and this page
	// lies two pages above it.
	ASSERT_EQ(mmap(0x10004000, 4096, 3, MAP_ANON | MAP_PRIVATE | MAP_FIXED, -1, 0, &va), 0);
	int error = call(sys_obreak, sys_obreak_args{0x10008000});
	EXPECT_NE(error, 0);
	// The growth runs from 0x10002000 to 0x10008000, six pages or 24576 bytes. The data page count
	// must not move when it fails.
	EXPECT_EQ(g_uprinted, "sbrk: grow 24576 failed, error = " + std::to_string(error) + "\n");
	EXPECT_EQ(vm->vm_data_pages, 2);
}

} // namespace
