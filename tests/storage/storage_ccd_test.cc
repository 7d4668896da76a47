// ccd0 striped over two wedges of wd0 (interleave 16). The component paths are looked up
// in a file system the runner built (device nodes /dev/dk1 and /dev/dk2) and placed at
// sector 90000, mounted as the root from a third wedge; the configure request comes
// from a child process, whose own address space holds the paths. A wedge has no label,
// so ccd sizes it from its own record. The case writes the whole unit through
// ccdstrategy and reads it back; the runner finds each 16-block piece at its place on
// the right wedge in the disk image.
#include "ktest.h"
#include "storage_xfer.h"
#include "dev/ata/wdvar.h"
#include "dev/ccdvar.h"
#include "dev/dkwedge/dkwedge.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/disk.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/fork.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/rootconf.h"
#include "kern/signal.h"
#include "kern/stat.h"
#include "kern/vnode.h"
#include "kern/wait.h"
#include "ufs/ffs/ffs_extern.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"

namespace storage_ccd {

namespace {

/* The child's configure request; 0x10000000 lies in its own user space. */
constexpr vaddr_t kUserBase = 0x10000000;
struct {
	int map_error, copy_error, config_error;
	struct ccd_config cc;
	volatile int done;
} child;

void
configure_child(void *)
{
	struct proc *p = curlwp->l_proc;
	vaddr_t va = kUserBase;
	child.map_error = uvm_map(&p->p_vmspace->vm_map, &va, PAGE_SIZE, nullptr,
	    UVM_UNKNOWN_OFFSET, 0, UVM_MAPFLAG(VM_PROT_ALL, VM_PROT_ALL, INH_COPY, UVM_ADV_NORMAL,
	    UVM_FLAG_FIXED | UVM_FLAG_AMAPNOW | UVM_FLAG_COW));
	if (child.map_error == 0) {
		static const char names[] = "/dev/dk1\0/dev/dk2";
		const uint32_t paths[2] = {(uint32_t)kUserBase + 16, (uint32_t)kUserBase + 25};
		child.copy_error = copyout(paths, reinterpret_cast<void *>(kUserBase), sizeof paths);
		if (child.copy_error == 0)
			child.copy_error = copyout(names, reinterpret_cast<void *>(kUserBase + 16),
			    sizeof names);
		if (child.copy_error == 0) {
			child.cc = {(uint32_t)kUserBase, 2, 16, 0, -1, 0};
			child.config_error = ccd_cdevsw.d_ioctl(makedev(CCD_CMAJOR, RAW_PART),
			    CCD_CONFIGURE, reinterpret_cast<caddr_t>(&child.cc), FREAD | FWRITE, curlwp);
		}
	}
	child.done = 1;
	wakeup(&child.done);
	exit1(curlwp, 0);
}

/* Unit block b carries the pattern's sector b with kSeed, as the runner checks it. */
constexpr storage::pattern kPat = {7, 3};
constexpr int kSeed = 0x31;
constexpr int kChunk = 64;
constexpr daddr_t kUnitBlocks = 1024;

/* kChunk blocks at blkno through ccd0's strategy: written with the pattern, or read and
 * the bytes that differ from it counted into *bad. A read at the unit's end must move
 * nothing, one inside it everything. */
int
ccd_xfer(bool read, daddr_t blkno, int *bad)
{
	const bool inside = blkno < kUnitBlocks;
	long resid = -1;
	int mismatches = 0;
	const storage::outcome out = {read && inside ? &mismatches : nullptr, &resid};
	int error = storage::xfer({ccdstrategy, makedev(CCD_BMAJOR, RAW_PART), kPat}, read, blkno,
	    kChunk * DEV_BSIZE, (uint64_t)blkno, kSeed, out);
	if (error != 0)
		return error;
	if (read && !inside && resid != kChunk * DEV_BSIZE)
		return -1;
	if (inside && resid != 0)
		return -2;
	if (read && inside)
		*bad += mismatches;
	return 0;
}

int
add_wedge(dev_t raw, const char *name, const char *ptype, int64_t off, uint64_t size,
    char *devname)
{
	struct dkwedge_desc dkw;
	memset(&dkw, 0, sizeof dkw);
	strlcpy(reinterpret_cast<char *>(dkw.dkw_wname), name, sizeof dkw.dkw_wname);
	strlcpy(dkw.dkw_ptype, ptype, sizeof dkw.dkw_ptype);
	dkw.dkw_offset = off;
	dkw.dkw_size = size;
	int error = wdioctl(raw, DKWEDGE_ADD, reinterpret_cast<caddr_t>(&dkw), FWRITE, curlwp);
	strlcpy(devname, dkw.dkw_devname, 16);
	return error;
}

int
delete_wedge(dev_t raw, const char *devname)
{
	struct dkwedge_desc dkw;
	memset(&dkw, 0, sizeof dkw);
	strlcpy(dkw.dkw_devname, devname, sizeof dkw.dkw_devname);
	return wdioctl(raw, DKWEDGE_DELETE, reinterpret_cast<caddr_t>(&dkw), FWRITE, curlwp);
}

} // namespace

void
ccd_over_two_wedges(int *failures)
{
	const dev_t raw = makedev(WD_BMAJOR, RAW_PART);
	struct wd_softc *wd = wd_lookup(raw);
	KT_CHECK(wd != nullptr);
	if (wd == nullptr)
		return;
	char name[16];
	KT_CHECK_EQ(add_wedge(raw, "root", "ffs", 90000, 2048, name), 0);
	KT_CHECK_EQ(strcmp(name, "dk0"), 0);
	/* c0 is 520 blocks: the interleave cuts it to 512. */
	KT_CHECK_EQ(add_wedge(raw, "c0", "ccd", 100000, 520, name), 0);
	KT_CHECK_EQ(strcmp(name, "dk1"), 0);
	KT_CHECK_EQ(add_wedge(raw, "c1", "ccd", 101000, 512, name), 0);
	KT_CHECK_EQ(strcmp(name, "dk2"), 0);

	/* The runner's file system on dk0 as the root, for the component paths. */
	static struct device dk0dev;
	strlcpy(dk0dev.dv_xname, "dk0", sizeof dk0dev.dv_xname);
	dk0dev.dv_class = DV_DISK;
	root_device = &dk0dev;
	rootdev = makedev(DK_MAJOR, 0);
	rootvp = nullptr;
	mountroot = ffs_mountroot;
	int error = vfs_mountroot();
	KT_CHECK_EQ(error, 0);
	if (error != 0)
		return;
	start_rootvnode();
	vref(rootvnode);
	cwdi0.cwdi_curdir = rootvnode;
	cwdi0.cwdi_rootdir = nullptr;
	VOP_UNLOCK(rootvnode, 0);

	if (numccd == 0)
		ccdattach(4);
	/* No init here: proc0, which lets its children go, takes the zombie back itself. */
	struct proc *const saved_init = initproc;
	initproc = &proc0;
	struct proc *c = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, configure_child, nullptr, nullptr, &c),
	    0);
	if (c == nullptr) {
		initproc = saved_init;
		return;
	}
	while (!child.done)
		(void)tsleep(&child.done, PWAIT, "ccdcfg", 0);
	while (c->p_stat != SZOMB)
		(void)tsleep(&child, PWAIT, "ccdzmb", 1);
	struct proc *z = nullptr;
	KT_CHECK_EQ(find_stopped_child(&proc0, c->p_pid, WNOHANG, &z), 0);
	if (z == c)
		proc_free(z);
	initproc = saved_init;
	KT_CHECK_EQ(child.map_error, 0);
	KT_CHECK_EQ(child.copy_error, 0);
	/* Each wedge whole, c0 cut to the interleave: 512 + 512 blocks. */
	KT_CHECK_EQ(child.config_error, 0);
	KT_CHECK_EQ(child.cc.ccio_unit, 0);
	KT_CHECK_EQ(child.cc.ccio_size, 1024u);
	KT_CHECK_EQ(wd->sc_dk.dk_rawopens, 3);	/* the root's wedge and both components */
	if (child.config_error == 0) {
		for (daddr_t b = 0; b < kUnitBlocks; b += kChunk)
			KT_CHECK_EQ(ccd_xfer(false, b, nullptr), 0);
		int bad = 0;
		for (daddr_t b = 0; b < kUnitBlocks; b += kChunk)
			KT_CHECK_EQ(ccd_xfer(true, b, &bad), 0);
		KT_CHECK_EQ(bad, 0);
		/* Past the unit's end nothing is moved. */
		KT_CHECK_EQ(ccd_xfer(true, kUnitBlocks, &bad), 0);
		struct ccd_config cc;
		memset(&cc, 0, sizeof cc);
		KT_CHECK_EQ(ccd_cdevsw.d_ioctl(makedev(CCD_CMAJOR, RAW_PART), CCD_UNCONFIGURE,
		    reinterpret_cast<caddr_t>(&cc), FREAD | FWRITE, curlwp), 0);
	}
	KT_CHECK_EQ(ccd_bdevsw.d_open(makedev(CCD_BMAJOR, 0), FREAD, S_IFBLK, curlwp), ENXIO);
	KT_CHECK_EQ(wd->sc_dk.dk_rawopens, 1);	/* the root's wedge alone */
	KT_CHECK_EQ(delete_wedge(raw, "dk1"), 0);
	KT_CHECK_EQ(delete_wedge(raw, "dk2"), 0);
	KT_CHECK_EQ(wd->sc_dk.dk_nwedges, 1);
}

} // namespace storage_ccd
