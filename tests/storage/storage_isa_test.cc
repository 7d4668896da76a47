// Floppy cases of the storage test image, against the 1.44 MB FAT volume the runner puts
// in drive 0 (its free clusters filled with a byte pattern): reads of whole and split
// cylinders through fdstrategy and the buffer cache, a raw read through physio into user
// pages above the 8 MB the ISA DMA reaches, a track written, the medium's end, a CRC
// error once and for good, a track formatted with interleave 2, and the volume mounted
// "msdos" with its files read. Reads print "fdsum BLOCK+COUNT CRC" and files "fatfile PATH
// SIZE CRC" lines, which the runner checks against the image and the files it copied in.
#include "ktest.h"
#include "storage_xfer.h"
#include "user_space.h"
#include "dev/isa/fdio.h"
#include "dev/isa/fdvar.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/stat.h"
#include "kern/conf.h"
#include "kern/cred.h"
#include "kern/device.h"
#include "kern/filedesc.h"
#include "kern/fork.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/rootconf.h"
#include "kern/signal.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "kern/wait.h"
#include "fs/msdosfs/msdosfsmount.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pdaemon.h"

namespace storage_isa {

namespace {

volatile uint32_t *const test_control = reinterpret_cast<volatile uint32_t *>(0xbfe00000);
constexpr uint32_t F_CLEAR = 0, F_CRC = 1;

void
arm(uint32_t kind, uint32_t n)
{
	test_control[0x40 / 4] = 0 | kind << 4 | n << 8;	/* drive 0 */
}

dev_t fd0() { return makedev(0, 0); }
dev_t rfd0() { return makedev(34, 0); }

/* The floppy's sector pattern, as the runner wrote or checks it. */
constexpr storage::pattern kPat = {5, 11};

/* One transfer through fdstrategy; with `sum`, a read's CRC printed for the runner to
 * check against the image. */
int
xfer(bool read, daddr_t blkno, int nsect, int seed, int *mismatches = nullptr,
    long *resid = nullptr, bool sum = false)
{
	storage::digest crc = {ktest::crc32_update, 0};
	int error = storage::xfer({fdstrategy, fd0(), kPat}, read, blkno, (long)nsect * DEV_BSIZE,
	    (uint64_t)blkno, seed, {mismatches, resid, sum ? &crc : nullptr});
	if (sum && error == 0)
		printf("fdsum %d+%d %08x\n", (int)blkno, nsect, crc.value);
	return error;
}

void
fd_reads(int *failures)
{
	KT_CHECK_EQ(fdopen(fd0(), FREAD | FWRITE, S_IFBLK, curlwp), 0);
	/* The boot sector, both FATs and the root directory; across a cylinder; the last track. */
	KT_CHECK_EQ(xfer(true, 0, 36, 0, nullptr, nullptr, true), 0);
	KT_CHECK_EQ(xfer(true, 30, 20, 0, nullptr, nullptr, true), 0);
	int bad = -1;
	KT_CHECK_EQ(xfer(true, 2862, 18, 0x61, &bad, nullptr, true), 0);
	KT_CHECK_EQ(bad, 0);
}

/*
 * Raw reads go straight to the caller's pages, and ISA DMA reaches only the first 8 MB of
 * memory: a user buffer above that must come in through a bounce buffer.
 */
constexpr paddr_t ISA_DMA_LIMIT = 8 * 1024 * 1024;
constexpr uint32_t UVA = 0x00400000, UOFF = 100, RAW_LEN = 36 * DEV_BSIZE;
constexpr int RAW_PAGES = (UOFF + RAW_LEN + PAGE_SIZE - 1) / PAGE_SIZE;

struct {
	bool done;
	int setup_error, read_error, high_pages;
	uint32_t resid, crc;
} raw;

/* Holds every free page below the DMA limit it can get, so the next faults land above. */
int
hold_low_pages(struct vm_page **held, int max)
{
	int n = 0, high_in_a_row = 0;
	while (n < max && high_in_a_row < 64) {
		struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
		if (pg == nullptr)
			break;
		if (VM_PAGE_TO_PHYS(pg) < ISA_DMA_LIMIT) {
			held[n++] = pg;
			high_in_a_row = 0;
		} else {
			high_in_a_row++;
			uvm_pagefree(pg);
		}
	}
	return n;
}

void
raw_high_child(void *)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct vmspace *vm = p->p_vmspace;
	static struct vm_page *held[4096];
	const int nheld = hold_low_pages(held, 4096);
	static uint8_t zero[PAGE_SIZE];
	for (int i = 0; i < RAW_PAGES; i++)
		if (userspace::map_page(vm, UVA + i * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
		    userspace::space_io(vm, UVA + i * PAGE_SIZE, zero, PAGE_SIZE, UIO_WRITE) != 0)
			raw.setup_error = 1;
	for (int i = 0; i < nheld; i++)
		uvm_pagefree(held[i]);
	if (uvmexp.wired_max == 0)
		uvmpd_tune();	/* the page daemon's first step: the wiring limit */
	/* Wired, the pages are in the process's pmap, where their addresses show. */
	void *const base = reinterpret_cast<void *>(UVA);
	if (uvm_vslock(p, base, RAW_PAGES * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE) == 0) {
		for (int i = 0; i < RAW_PAGES; i++) {
			paddr_t pa = 0;
			if (pmap_extract(vm_map_pmap(vmspace_map(vm)), UVA + i * PAGE_SIZE, &pa) &&
			    pa >= ISA_DMA_LIMIT)
				raw.high_pages++;
		}
		uvm_vsunlock(p, base, RAW_PAGES * PAGE_SIZE);
	}
	if (raw.setup_error == 0) {
		struct vnode *cvp = nullptr;
		raw.read_error = cdevvp(rfd0(), &cvp);
		if (raw.read_error == 0) {
			struct iovec iov = {reinterpret_cast<void *>(UVA + UOFF), RAW_LEN};
			struct uio uio = {&iov, 1, 0, RAW_LEN, UIO_USERSPACE, UIO_READ, p};
			(void)vn_lock(cvp, LK_EXCLUSIVE | LK_RETRY);
			raw.read_error = VOP_OPEN(cvp, FREAD, p->p_cred->pc_ucred, p);
			if (raw.read_error == 0) {
				raw.read_error = VOP_READ(cvp, &uio, 0, p->p_cred->pc_ucred);
				(void)VOP_CLOSE(cvp, FREAD, p->p_cred->pc_ucred, p);
			}
			VOP_UNLOCK(cvp, 0);
			vrele(cvp);
			raw.resid = uio.uio_resid;
			static uint8_t got[RAW_LEN];
			(void)userspace::space_io(vm, UVA + UOFF, got, RAW_LEN, UIO_READ);
			raw.crc = ktest::crc32_update(0, got, RAW_LEN);
		}
	}
	raw.done = true;
	wakeup(&raw);
	exit1(l, 0);
}

void
fd_raw_high(int *failures)
{
	memset(&raw, 0, sizeof raw);
	/* No init here: proc0 takes the zombie back itself. */
	struct proc *const saved_init = initproc;
	initproc = &proc0;
	struct proc *c = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, raw_high_child, nullptr, nullptr, &c), 0);
	if (c == nullptr) {
		initproc = saved_init;
		return;
	}
	while (!raw.done)
		(void)tsleep(&raw, PWAIT, "fdraw", 0);
	while (c->p_stat != SZOMB)
		(void)tsleep(&raw.done, PWAIT, "fdzmb", 1);
	struct proc *z = nullptr;
	KT_CHECK_EQ(find_stopped_child(&proc0, c->p_pid, WNOHANG, &z), 0);
	if (z == c)
		proc_free(z);
	initproc = saved_init;
	KT_CHECK_EQ(raw.setup_error, 0);
	KT_CHECK_EQ(raw.high_pages, RAW_PAGES);
	KT_CHECK_EQ(raw.read_error, 0);
	KT_CHECK_EQ(raw.resid, 0u);
	printf("fdsum 0+36 %08x\n", raw.crc);
}

void
fd_medium_end(int *failures)
{
	long resid = -1;
	KT_CHECK_EQ(xfer(true, 2880, 2, 0x61, nullptr, &resid), 0);
	KT_CHECK_EQ(resid, 1024);
	KT_CHECK_EQ(xfer(true, 2881, 2, 0x61), EINVAL);
	int bad = -1;
	KT_CHECK_EQ(xfer(true, 2879, 2, 0x61, nullptr, &resid), 0);
	KT_CHECK_EQ(resid, 0);
	(void)bad;
}

void
fd_write_track(int *failures)
{
	KT_CHECK_EQ(xfer(false, 100, 18, 0x62), 0);
	int bad = -1;
	KT_CHECK_EQ(xfer(true, 100, 18, 0x62, &bad), 0);
	KT_CHECK_EQ(bad, 0);
}

void
fd_crc_once(int *failures)
{
	arm(F_CRC, 1);
	KT_CHECK_EQ(xfer(true, 0, 36, 0, nullptr, nullptr, true), 0);
	arm(F_CLEAR, 0);
}

void
fd_crc_persistent(int *failures)
{
	arm(F_CRC, 100);
	KT_CHECK_EQ(xfer(true, 36, 1, 0x61), EIO);
	arm(F_CLEAR, 0);
	KT_CHECK_EQ(xfer(true, 36, 1, 0, nullptr, nullptr, true), 0);
}

void
fd_format_interleave_2(int *failures)
{
	struct fdformat_parms p;
	KT_CHECK_EQ(fdioctl(fd0(), FDIOCGETFORMAT, (caddr_t)&p, FREAD, curlwp), 0);
	struct fdformat_parms q = p;
	q.interleave = 2;
	q.fillbyte = 0xe5;
	KT_CHECK_EQ(fdioctl(fd0(), FDIOCSETFORMAT, (caddr_t)&q, FWRITE, curlwp), 0);
	struct fdformat_cmd c = {FDFORMAT_VERSION, 1, 10};
	KT_CHECK_EQ(fdioctl(fd0(), FDIOCFORMAT_TRACK, (caddr_t)&c, FWRITE, curlwp), 0);
	KT_CHECK_EQ(fdioctl(fd0(), FDIOCSETFORMAT, (caddr_t)&p, FWRITE, curlwp), 0);
	KT_CHECK_EQ(fdclose(fd0(), FREAD | FWRITE, S_IFBLK, curlwp), 0);
}

/* Prints a file's size and CRC through the lookup and read paths of the mounted volume. */
int
fat_file(const char *path)
{
	struct lookup_request nd = {};
	nd.path = path;
	nd.segment = UIO_SYSSPACE;
	nd.component.nameiop = LOOKUP;
	nd.component.flags = FOLLOW;
	nd.component.proc = &proc0;
	nd.component.cred = proc0.p_cred->pc_ucred;
	int error = namei(&nd);
	if (error != 0)
		return error;
	struct vnode *vp = nd.vp;
	static uint8_t buf[4096];
	uint32_t crc = 0;
	off_t off = 0;
	for (;;) {
		size_t resid = 0;
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		error = vn_rdwr(UIO_READ, vp, buf, sizeof buf, off, UIO_SYSSPACE, IO_NODELOCKED,
		    proc0.p_cred->pc_ucred, &resid, &proc0);
		VOP_UNLOCK(vp, 0);
		size_t n = sizeof buf - resid;
		if (error != 0 || n == 0)
			break;
		crc = ktest::crc32_update(crc, buf, n);
		off += (off_t)n;
	}
	vrele(vp);
	if (error == 0)
		printf("fatfile %s %d %08x\n", path, (int)off, crc);
	return error;
}

/* The volume as the root, mounted "msdos" from fd0a: long, short and nested names. */
void
fd_msdos(int *failures)
{
	static struct device fd0dev;
	strlcpy(fd0dev.dv_xname, "fd0", sizeof fd0dev.dv_xname);
	fd0dev.dv_class = DV_DISK;
	root_device = &fd0dev;
	rootdev = fd0();
	rootvp = nullptr;
	mountroot = msdosfs_mountroot;
	int error = vfs_mountroot();
	KT_CHECK_EQ(error, 0);
	if (error != 0)
		return;
	struct mount *mp = tailq_first(&mountlist);
	KT_CHECK(mp != nullptr && strcmp(mp->mnt_stat.f_fstypename, "msdos") == 0);
	start_rootvnode();
	vref(rootvnode);
	cwdi0.cwdi_curdir = rootvnode;
	cwdi0.cwdi_rootdir = nullptr;
	VOP_UNLOCK(rootvnode, 0);
	KT_CHECK_EQ(fat_file("/Read me first.txt"), 0);
	KT_CHECK_EQ(fat_file("/DATA.BIN"), 0);
	KT_CHECK_EQ(fat_file("/SUBDIR/A long file name.dat"), 0);
	/* Names fold case, long and short; the short name of a long one finds it too. */
	KT_CHECK_EQ(fat_file("/READ ME FIRST.TXT"), 0);
	KT_CHECK_EQ(fat_file("/data.bin"), 0);
	KT_CHECK_EQ(fat_file("/SUBDIR/ALONGF~1.DAT"), 0);
	KT_CHECK_EQ(fat_file("/NOSUCH.TXT"), ENOENT);
}

const ktest::Case cases[] = {
	{"fd_reads", fd_reads},
	{"fd_raw_high", fd_raw_high},
	{"fd_medium_end", fd_medium_end},
	{"fd_write_track", fd_write_track},
	{"fd_crc_once", fd_crc_once},
	{"fd_crc_persistent", fd_crc_persistent},
	{"fd_format_interleave_2", fd_format_interleave_2},
	{"fd_msdos", fd_msdos},
};

} // namespace

bool
present()
{
	return fd_cd.cd_ndevs >= 1 && fd_cd.cd_devs[0] != nullptr;
}

void
run(int *passed, int *failed)
{
	ktest::run_cases(cases, passed, failed);
}

} // namespace storage_isa
