// The storage test image: main runs the kernel's start-up through the end of the
// autoconfiguration (the atabus threads have configured wd0 while main waited in
// "cfpend"), then cases against the disk the runner gives with --disk 0:0: the label at
// open, reads and writes through wdstrategy and the buffer cache, drive faults armed
// through the test-control device, a label written and read again, and a crash dump.
// The runner checks what the cases wrote in the image file.
#include "ktest.h"
#include "storage_xfer.h"
#include "dev/ata/wdvar.h"
#include "dev/pci/cy82c693var.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pciidevar.h"
#include "kern/buf.h"
#include "kern/callout.h"
#include "kern/device.h"
#include "kern/disklabel.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/evcnt.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/kthread.h"
#include "kern/mbuf.h"
#include "kern/msg.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "kern/sched.h"
#include "kern/sem.h"
#include "kern/shm.h"
#include "kern/signal.h"
#include "kern/socket.h"
#include "kern/stat.h"
#include "kern/sysctl.h"
#include "kern/time.h"
#include "kern/tty.h"
#include "kern/mount.h"
#include "dev/rnd.h"
#include "machine/cpu.h"
#include "machine/locore.h"
#include "machine/vmparam.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_vmspace.h"
#include "vorir/machdep.h"

KERNEL_BEGIN
extern struct cfdriver cypide_cd;
KERNEL_END

/* Pseudo-disk cases (storage_disks_test.cc). */
namespace storage_disks {
void wedges_on_wd0(int *failures);
void md0_of_1mb(int *failures);
}
namespace storage_ccd {
void ccd_over_two_wedges(int *failures);
}
/* CD cases (storage_cd_test.cc), run when the drive at 1:0 holds a disc. */
namespace storage_cd {
bool present();
void run(int *passed, int *failed);
}
/* PCI IDE card cases (storage_acard_test.cc), run when the card is in slot 3. */
namespace storage_acard {
bool present();
void run(int *passed, int *failed);
}

/* Floppy cases (storage_isa_test.cc), run when drive 0 holds a medium. */
namespace storage_isa {
bool present();
void run(int *passed, int *failed);
}
/* PC-Card disk cases (storage_pccard_test.cc), run when a wdc sits on a PC-Card. */
namespace storage_pccard {
bool present();
void run(int *passed, int *failed);
}

/* On-board SCSI cases (storage_scsi_test.cc), run when an sd sits behind the siop. */
namespace storage_scsi {
bool present();
void run(int *passed, int *failed);
}

/* SCSI card cases (storage_aic_test.cc), run when an sd sits behind an aic. */
namespace storage_aic {
bool present();
void run(int *passed, int *failed);
}

namespace {

volatile uint32_t *const test_control = reinterpret_cast<volatile uint32_t *>(0xbfe00000);

/* Fault kinds of the test-control device. */
constexpr uint32_t F_CLEAR = 0, F_UNC = 1, F_LOST = 3, F_BUSY = 4, F_FAULT = 5;

void
arm(uint32_t kind, uint32_t n, uint64_t lba = 0)
{
	test_control[0x20 / 4] = (uint32_t)lba;
	test_control[0x24 / 4] = (uint32_t)(lba >> 32);
	test_control[0x28 / 4] = 0 | kind << 4 | n << 8;	/* position 0: channel 0, drive 0 */
}

dev_t
raw() { return makedev(WD_BMAJOR, RAW_PART); }

/* The IDE run's sector pattern, as the runner checks it. */
constexpr storage::pattern kPat = {7, 3};

/* One transfer of whole sectors through wdstrategy, each keyed by its block; its error. */
int
xfer(dev_t dev, bool read, daddr_t blkno, int nsect, int seed, int *mismatches = nullptr)
{
	return storage::xfer({wdstrategy, dev, kPat}, read, blkno, (long)nsect * DEV_BSIZE,
	    (uint64_t)blkno, seed, {mismatches});
}

bool big_disk;

void
label_read_at_open(int *failures)
{
	KT_CHECK_EQ(wdopen(makedev(WD_BMAJOR, 0), FREAD | FWRITE, S_IFBLK, curlwp), 0);
	struct wd_softc *wd = wd_lookup(raw());
	KT_CHECK(wd != nullptr);
	if (wd == nullptr)
		return;
	const struct disklabel *lp = wd->sc_dk.dk_label;
	KT_CHECK_EQ(strncmp(lp->d_packname, "vorlix", 16), 0);
	KT_CHECK_EQ(lp->d_npartitions, 3);
	KT_CHECK_EQ(lp->d_partitions[0].p_offset, 2048u);
	KT_CHECK_EQ(lp->d_partitions[0].p_size, 65536u);
	/* Partition b is swap: its size in blocks. */
	KT_CHECK_EQ(wdsize(makedev(WD_BMAJOR, 1)), 8192);
	KT_CHECK_EQ(wdopen(makedev(WD_BMAJOR, 3), FREAD, S_IFBLK, curlwp), ENXIO);
	/* Partition a's block 0 is the disk's sector 2048, which the runner filled. */
	int bad = -1;
	const storage::target part_a = {wdstrategy, makedev(WD_BMAJOR, 0), kPat};
	KT_CHECK_EQ(storage::xfer(part_a, true, 0, DEV_BSIZE, 2048, 0x55, {&bad}), 0);
	KT_CHECK_EQ(bad, 0);
	KT_CHECK_EQ(wdopen(raw(), FREAD | FWRITE, S_IFCHR, curlwp), 0);
}

/*
 * What the 82C693's first IDE function was left with: drive 0's PIO mode 4 timings in
 * word 0x4c (pulse 2, recovery 0), DMA mode 0 in companion register 0x30, and, with DMA
 * unused on this board, no DMA-capable status bit for the drive. The command register's
 * bus-master bit is the PCI resource configuration's, which enables it on every device
 * it configures; the IDE attachment leaves it as it is.
 */
void
ide_function_registers(int *failures)
{
	KT_CHECK(cypide_cd.cd_ndevs >= 1 && cypide_cd.cd_devs[0] != nullptr);
	if (cypide_cd.cd_ndevs < 1 || cypide_cd.cd_devs[0] == nullptr)
		return;
	auto *sc = reinterpret_cast<struct pciide_softc *>(cypide_cd.cd_devs[0]);
	KT_CHECK_EQ(pci_conf_read(sc->sc_pc, sc->sc_tag, 0x4c) & 0xffff, 0x2020u);
	KT_CHECK_EQ(pci_conf_read(sc->sc_pc, sc->sc_tag, 0x04) & 0x4, 0x4u);
	KT_CHECK(sc->sc_cy_handle != nullptr);
	if (sc->sc_cy_handle != nullptr)
		KT_CHECK_EQ(cy82c693_read(sc->sc_cy_handle, 0x30), 0);
	bus_addr_t bm = 0;
	KT_CHECK_EQ(pci_mapreg_info(sc->sc_pc, sc->sc_tag, 0x20, PCI_MAPREG_TYPE_IO, &bm, nullptr,
	    nullptr), 0);
	bus_space_handle_t h;
	struct wdc_channel_regs *r = &sc->sc_wdcdev.regs[0];
	KT_CHECK_EQ(bus_space_map(r->cmd_iot, bm, 8, 0, &h), 0);
	KT_CHECK_EQ(bus_space_read_1(r->cmd_iot, h, 2) & 0x20, 0);

	/* Set again over junk: only the present drive's half of 0x4c is replaced. */
	pci_conf_write(sc->sc_pc, sc->sc_tag, 0x4c, 0xffffffff);
	if (sc->sc_cy_handle != nullptr)
		cy82c693_write(sc->sc_cy_handle, 0x30, 0x7);
	struct ata_channel *chp = sc->wdc_chanarray[0];
	{
		int s = splbio();
		(*sc->sc_wdcdev.sc_atac.atac_set_modes)(chp);
		splx(s);
	}
	KT_CHECK_EQ(pci_conf_read(sc->sc_pc, sc->sc_tag, 0x4c), 0xffff2020u);
	if (sc->sc_cy_handle != nullptr)
		KT_CHECK_EQ(cy82c693_read(sc->sc_cy_handle, 0x30), 0);
}

void
strategy_writes_and_reads(int *failures)
{
	const struct { daddr_t blk; int n; } rows[] = {{1000, 1}, {1001, 16}, {1017, 128}};
	for (const auto &r : rows) {
		KT_CHECK_EQ(xfer(raw(), false, r.blk, r.n, 1), 0);
		int bad = -1;
		KT_CHECK_EQ(xfer(raw(), true, r.blk, r.n, 1, &bad), 0);
		KT_CHECK_EQ(bad, 0);
	}
	/* Past the end of partition a: nothing moves, nothing fails. */
	KT_CHECK_EQ(xfer(makedev(WD_BMAJOR, 0), true, 65536, 1, 0), 0);
}

void
fault_unreadable_sector(int *failures)
{
	arm(F_UNC, 1, 5003);
	KT_CHECK_EQ(xfer(raw(), true, 5000, 16, 0), EIO);
	arm(F_UNC, 0);
	KT_CHECK_EQ(xfer(raw(), true, 5000, 16, 0), 0);
}

void
fault_lost_interrupt(int *failures)
{
	arm(F_LOST, 1);
	int bad = -1;
	KT_CHECK_EQ(xfer(raw(), true, 1001, 16, 1, &bad), 0);
	KT_CHECK_EQ(bad, 0);
}

void
fault_device_fault(int *failures)
{
	arm(F_FAULT, 1);
	int bad = -1;
	KT_CHECK_EQ(xfer(raw(), true, 1017, 128, 1, &bad), 0);
	KT_CHECK_EQ(bad, 0);
	arm(F_CLEAR, 0);
}

void
fault_drive_stays_busy(int *failures)
{
	arm(F_BUSY, 1);
	KT_CHECK_EQ(xfer(raw(), true, 3000, 1, 0), EIO);
	arm(F_BUSY, 0);
	/* Disarmed, the drive comes back at the next reset, which a failed set-up asks for. */
	KT_CHECK_EQ(xfer(raw(), false, 3000, 2, 3), 0);
	int bad = -1;
	KT_CHECK_EQ(xfer(raw(), true, 3000, 2, 3, &bad), 0);
	KT_CHECK_EQ(bad, 0);
}

void
label_write_and_reread(int *failures)
{
	struct wd_softc *wd = wd_lookup(raw());
	struct disklabel nl = *wd->sc_dk.dk_label;
	strncpy(nl.d_packname, "rewritten", sizeof nl.d_packname);
	nl.d_npartitions = 4;
	nl.d_partitions[3].p_offset = 100000;
	nl.d_partitions[3].p_size = 20000;
	nl.d_partitions[3].p_fstype = 7;
	nl.d_checksum = 0;
	nl.d_checksum = dkcksum(&nl);
	KT_CHECK_EQ(wdioctl(raw(), DKLABEL_WRITE, reinterpret_cast<caddr_t>(&nl), FREAD, curlwp), EBADF);
	KT_CHECK_EQ(wdioctl(raw(), DKLABEL_WRITE, reinterpret_cast<caddr_t>(&nl), FWRITE, curlwp), 0);
	KT_CHECK_EQ(wdclose(raw(), FREAD | FWRITE, S_IFCHR, curlwp), 0);
	KT_CHECK_EQ(wdclose(makedev(WD_BMAJOR, 0), FREAD | FWRITE, S_IFBLK, curlwp), 0);
	KT_CHECK_EQ(wd->sc_flags & WDF_LOADED, 0);
	/* Forget the label in memory: the reopen must read it from the disk. */
	memset(wd->sc_dk.dk_label, 0, sizeof(struct disklabel));
	KT_CHECK_EQ(wdopen(makedev(WD_BMAJOR, 3), FREAD, S_IFBLK, curlwp), 0);
	KT_CHECK_EQ(strncmp(wd->sc_dk.dk_label->d_packname, "rewritten", 16), 0);
	KT_CHECK_EQ(wd->sc_dk.dk_label->d_partitions[3].p_size, 20000u);
	KT_CHECK_EQ(wdopen(raw(), FREAD | FWRITE, S_IFCHR, curlwp), 0);
}

void
dump_of_40_sectors(int *failures)
{
	static uint8_t mem[40 * DEV_BSIZE];
	for (int s = 0; s < 40; s++)
		for (int i = 0; i < DEV_BSIZE; i++)
			mem[s * DEV_BSIZE + i] = kPat.at((uint64_t)(20000 + s), i, 9);
	KT_CHECK_EQ(wddump(raw(), 20000, reinterpret_cast<caddr_t>(mem), sizeof mem), 0);
	/* The disk goes on serving requests after the dump's polled commands. */
	int bad = -1;
	KT_CHECK_EQ(xfer(raw(), true, 20000, 40, 9, &bad), 0);
	KT_CHECK_EQ(bad, 0);
}

void
write_across_2_28(int *failures)
{
	const daddr_t blk = 0x0ffffff8;
	KT_CHECK_EQ(xfer(raw(), false, blk, 16, 2), 0);
	int bad = -1;
	KT_CHECK_EQ(xfer(raw(), true, blk, 16, 2, &bad), 0);
	KT_CHECK_EQ(bad, 0);
}

const ktest::Case small_cases[] = {
	{"label_read_at_open", label_read_at_open},
	{"ide_function_registers", ide_function_registers},
	{"strategy_writes_and_reads", strategy_writes_and_reads},
	{"fault_unreadable_sector", fault_unreadable_sector},
	{"fault_lost_interrupt", fault_lost_interrupt},
	{"fault_device_fault", fault_device_fault},
	{"fault_drive_stays_busy", fault_drive_stays_busy},
	{"label_write_and_reread", label_write_and_reread},
	{"dump_of_40_sectors", dump_of_40_sectors},
	{"wedges_on_wd0", storage_disks::wedges_on_wd0},
	{"md0_of_1mb", storage_disks::md0_of_1mb},
	{"ccd_over_two_wedges", storage_ccd::ccd_over_two_wedges},
};

const ktest::Case big_cases[] = {
	{"label_read_at_open", label_read_at_open},
	{"write_across_2_28", write_across_2_28},
};

void
bind_lwp0()
{
	lwp0.l_cpu = &cpu_info_store;
	lwp0.l_proc = &proc0;
	lwp0.l_lid = 1;
	curlwp = &lwp0;
}

} // namespace

KERNEL_ASMLINKAGE void main(void);

/* The kernel's own start-up up to the end of the autoconfiguration. */
void
main(void)
{
	bind_lwp0();
	consinit();
	uvm_init();
	cpu_startup();
	callout_startup();
	bufinit();
	mbinit();
	soinit();
	evcnt_init();
	tty_init();
	rnd_init();
	sysctl_init();
	procinit();
	filedesc_init();
	proc0_init();
	proc0_limits();
	uvmspace_init(&vmspace0, pmap_kernel(), 0, VM_MAXUSER_ADDRESS);
	lwp0.l_addr = proc0paddr;
	proc0.p_vmspace = &vmspace0;
	proc0_stats();
	rqinit();
	uvm_init_limits(&proc0);
	vfs_size_vnodes((uint32_t)physmem);
	vfsinit();
	configure();
	ubc_init();
	signal_init();
	proc0.p_sigacts = &sigacts0;
	siginit(&proc0);
	schedcpu_start();
	kthread_run_deferred_queue();
	while (config_pending)
		(void)tsleep(&config_pending, PWAIT, "cfpend", 0);
	config_finalize();

	struct wd_softc *wd = wd_lookup(raw());
	big_disk = wd != nullptr && wd->sc_capacity > 0x10000000;
	int passed = 0, failed = 0;
	printf("storage tests\n");
	if (storage_isa::present() || storage_pccard::present()) {
		if (storage_isa::present())
			storage_isa::run(&passed, &failed);
		if (storage_pccard::present())
			storage_pccard::run(&passed, &failed);
	} else if (storage_cd::present()) {
		storage_cd::run(&passed, &failed);
	} else if (storage_acard::present()) {
		storage_acard::run(&passed, &failed);
	} else if (storage_scsi::present()) {
		storage_scsi::run(&passed, &failed);
	} else if (storage_aic::present()) {
		storage_aic::run(&passed, &failed);
	} else if (wd == nullptr) {
		printf("FAIL no wd0\n");
		failed++;
	} else if (big_disk) {
		ktest::run_cases(big_cases, &passed, &failed);
	} else {
		ktest::run_cases(small_cases, &passed, &failed);
	}
	printf("%d passed, %d failed\n", passed, failed);
	cpu_reboot(RB_HALT, nullptr);
}
