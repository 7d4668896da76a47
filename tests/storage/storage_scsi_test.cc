// On-board SCSI cases of the storage test image, against the two disks the runner puts
// on the 53c810a's bus (id 0: sd0, labelled, with known sectors; id 3: sd1, blank):
// the label at open, reads and writes through sdstrategy, disk faults armed through the
// test-control device (BUSY, CHECK CONDITION, a target stuck in a phase), a label
// written and read again, a polled dump and two wedges on sd1. The runner checks the
// writes, the dump, the label and the wedges' blocks in the image files.
#include "ktest.h"
#include "storage_xfer.h"
#include "dev/dkwedge/dkwedge.h"
#include "dev/scsipi/sdvar.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/disk.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/stat.h"
#include "kern/systm.h"

KERNEL_BEGIN
extern struct cfdriver sd_cd;
KERNEL_END

namespace storage_scsi {

namespace {

volatile uint32_t *const test_control = reinterpret_cast<volatile uint32_t *>(0xbfe00000);

/* SCSI fault kinds of the test-control device, and the bus phases it names. */
constexpr uint32_t S_CLEAR = 0, S_BUSY = 1, S_CHECK = 3, S_STUCK = 5;
constexpr uint32_t PHASE_DATA_IN = 1;

/* The SCSI ids the runner gives the disks. */
constexpr uint32_t ID0 = 0;

int g_unit[2] = {-1, -1};

dev_t
dev_of(int disk, int part) { return makedev(8, (uint32_t)(g_unit[disk] * MAXPARTITIONS + part)); }

dev_t raw0() { return dev_of(0, RAW_PART); }

struct sd_softc *
softc(int disk) { return reinterpret_cast<struct sd_softc *>(sd_cd.cd_devs[g_unit[disk]]); }

void
arm(uint32_t id, uint32_t kind, uint32_t n, uint32_t phase = 0, uint32_t sense = 0)
{
	if (kind == S_CHECK)
		test_control[0x74 / 4] = sense;
	test_control[0x70 / 4] = id | kind << 4 | n << 8 | phase << 24;
}

/* Commands the disk at `id` has taken since power-on. */
uint32_t
commands(uint32_t id)
{
	arm(id, S_BUSY, 0);	/* selects the id; BUSY for none more */
	return test_control[0x70 / 4];
}

/* The SCSI run's sector pattern, as the runner wrote or checks it. */
constexpr storage::pattern kPat = {7, 3};

/* `nsect` sectors through a strategy routine, block b of them keyed by `key` + b. */
int
xfer(void (*strategy)(struct buf *), dev_t dev, bool read, daddr_t blkno, int nsect,
    uint64_t key, int seed, int *mismatches = nullptr)
{
	return storage::xfer({strategy, dev, kPat}, read, blkno, (long)nsect * DEV_BSIZE, key, seed,
	    {mismatches});
}

/* A transfer on sd0's raw partition, where block numbers are the disk's sectors. */
int
raw_xfer(bool read, daddr_t blkno, int nsect, int seed, int *mismatches = nullptr)
{
	return xfer(sdstrategy, raw0(), read, blkno, nsect, (uint64_t)blkno, seed, mismatches);
}

void
label_read_at_open(int *failures)
{
	KT_CHECK_EQ(sd_bdevsw.d_open(dev_of(0, 0), FREAD | FWRITE, S_IFBLK, curlwp), 0);
	const struct disklabel *lp = softc(0)->sc_dk.dk_label;
	KT_CHECK_EQ(strncmp(lp->d_packname, "vorlix", 16), 0);
	KT_CHECK_EQ(lp->d_npartitions, 3);
	KT_CHECK_EQ(lp->d_partitions[0].p_offset, 2048u);
	KT_CHECK_EQ(lp->d_partitions[0].p_size, 16384u);
	/* Partition b is swap: its size in 512-byte blocks. */
	KT_CHECK_EQ(sd_bdevsw.d_psize(dev_of(0, 1)), 8192);
	KT_CHECK_EQ(sd_bdevsw.d_open(dev_of(0, 3), FREAD, S_IFBLK, curlwp), ENXIO);
	/* Partition a's block 0 is the disk's sector 2048, which the runner filled. */
	int bad = -1;
	KT_CHECK_EQ(xfer(sdstrategy, dev_of(0, 0), true, 0, 1, 2048, 0x55, &bad), 0);
	KT_CHECK_EQ(bad, 0);
	KT_CHECK_EQ(sd_cdevsw.d_open(raw0(), FREAD | FWRITE, S_IFCHR, curlwp), 0);
}

void
reads_of_the_runners_sectors(int *failures)
{
	/* One sector, 64 (one 32 KB transfer), an odd count, and 128 (64 KB). */
	const struct { daddr_t blk; int n; } rows[] = {{100, 1}, {101, 64}, {170, 3}, {200, 128}};
	for (const auto &r : rows) {
		int bad = -1;
		KT_CHECK_EQ(raw_xfer(true, r.blk, r.n, 0x41, &bad), 0);
		KT_CHECK_EQ(bad, 0);
	}
}

void
writes_read_back(int *failures)
{
	const struct { daddr_t blk; int n; } rows[] = {{3000, 1}, {3001, 16}, {3017, 128}};
	for (const auto &r : rows) {
		KT_CHECK_EQ(raw_xfer(false, r.blk, r.n, 1), 0);
		int bad = -1;
		KT_CHECK_EQ(raw_xfer(true, r.blk, r.n, 1, &bad), 0);
		KT_CHECK_EQ(bad, 0);
	}
	/* Past the end of partition a: nothing moves, nothing fails. */
	KT_CHECK_EQ(xfer(sdstrategy, dev_of(0, 0), true, 16384, 1, 0, 0), 0);
}

/* BUSY for the next two commands: the mid layer tries again until the disk takes it. */
void
fault_busy_retried(int *failures)
{
	uint32_t before = commands(ID0);
	arm(ID0, S_BUSY, 2);
	int bad = -1;
	KT_CHECK_EQ(raw_xfer(true, 200, 8, 0x41, &bad), 0);
	KT_CHECK_EQ(bad, 0);
	KT_CHECK_EQ(commands(ID0) - before, 3u);
}

/*
 * CHECK CONDITION on the next command. An unrecovered read error (MEDIUM ERROR
 * 0x11/0x00) fails the read with its sense printed, after the command and its REQUEST
 * SENSE; a UNIT ATTENTION (here for a reset, 0x29/0x00) of a fixed disk is retried
 * silently and the read succeeds on the third command. The disk serves the next read either way.
 */
void
fault_check_condition(int *failures)
{
	const struct { uint32_t key, asc, ascq; int error; uint32_t cmds; } rows[] = {
		{0x3, 0x11, 0x00, EIO, 2},
		{0x6, 0x29, 0x00, 0, 3},
	};
	for (const auto &r : rows) {
		uint32_t before = commands(ID0);
		arm(ID0, S_CHECK, 1, 0, r.key | r.asc << 8 | r.ascq << 16);
		int bad = -1;
		KT_CHECK_EQ(raw_xfer(true, 300, 2, 0x41, &bad), r.error);
		if (r.error == 0)
			KT_CHECK_EQ(bad, 0);
		KT_CHECK_EQ(commands(ID0) - before, r.cmds);
		bad = -1;
		KT_CHECK_EQ(raw_xfer(true, 101, 4, 0x41, &bad), 0);
		KT_CHECK_EQ(bad, 0);
	}
}

/*
 * The disk stops at its first REQ of DATA IN: the command times out, the adapter resets
 * the bus (the disk lets go with it) and the retry reads the sectors.
 */
void
fault_stuck_target(int *failures)
{
	uint32_t before = commands(ID0);
	arm(ID0, S_STUCK, 1, PHASE_DATA_IN);
	int bad = -1;
	KT_CHECK_EQ(raw_xfer(true, 140, 16, 0x41, &bad), 0);
	KT_CHECK_EQ(bad, 0);
	KT_CHECK_EQ(commands(ID0) - before, 2u);
	arm(ID0, S_CLEAR, 0);
}

void
label_write_and_reread(int *failures)
{
	struct sd_softc *sd = softc(0);
	struct disklabel nl = *sd->sc_dk.dk_label;
	strncpy(nl.d_packname, "rewritten", sizeof nl.d_packname);
	nl.d_npartitions = 4;
	nl.d_partitions[3].p_offset = 40000;
	nl.d_partitions[3].p_size = 20000;
	nl.d_partitions[3].p_fstype = 7;
	nl.d_checksum = 0;
	nl.d_checksum = dkcksum(&nl);
	caddr_t arg = reinterpret_cast<caddr_t>(&nl);
	KT_CHECK_EQ(sd_cdevsw.d_ioctl(raw0(), DKLABEL_WRITE, arg, FREAD, curlwp), EBADF);
	KT_CHECK_EQ(sd_cdevsw.d_ioctl(raw0(), DKLABEL_WRITE, arg, FWRITE, curlwp), 0);
	KT_CHECK_EQ(sd_cdevsw.d_close(raw0(), FREAD | FWRITE, S_IFCHR, curlwp), 0);
	KT_CHECK_EQ(sd_bdevsw.d_close(dev_of(0, 0), FREAD | FWRITE, S_IFBLK, curlwp), 0);
	KT_CHECK_EQ(sd->sc_periph->periph_flags & PERIPH_MEDIA_LOADED, 0u);
	/* Forget the label in memory: the reopen must read it from the disk. */
	memset(sd->sc_dk.dk_label, 0, sizeof(struct disklabel));
	KT_CHECK_EQ(sd_bdevsw.d_open(dev_of(0, 3), FREAD, S_IFBLK, curlwp), 0);
	KT_CHECK_EQ(strncmp(sd->sc_dk.dk_label->d_packname, "rewritten", 16), 0);
	KT_CHECK_EQ(sd->sc_dk.dk_label->d_partitions[3].p_size, 20000u);
	KT_CHECK_EQ(sd_bdevsw.d_close(dev_of(0, 3), FREAD, S_IFBLK, curlwp), 0);
	KT_CHECK_EQ(sd_cdevsw.d_open(raw0(), FREAD | FWRITE, S_IFCHR, curlwp), 0);
}

void
dump_of_40_sectors(int *failures)
{
	static uint8_t mem[40 * DEV_BSIZE];
	for (int s = 0; s < 40; s++)
		for (int i = 0; i < DEV_BSIZE; i++)
			mem[s * DEV_BSIZE + i] = kPat.at((uint64_t)(20000 + s), i, 9);
	KT_CHECK_EQ(sd_bdevsw.d_dump(raw0(), 20000, reinterpret_cast<caddr_t>(mem), sizeof mem), 0);
	/* The disk goes on serving interrupt-driven requests after the polled command. */
	int bad = -1;
	KT_CHECK_EQ(raw_xfer(true, 20000, 40, 9, &bad), 0);
	KT_CHECK_EQ(bad, 0);
	KT_CHECK_EQ(sd_cdevsw.d_close(raw0(), FREAD | FWRITE, S_IFCHR, curlwp), 0);
}

void
wedges_on_sd1(int *failures)
{
	KT_CHECK(g_unit[1] >= 0);
	if (g_unit[1] < 0)
		return;
	struct sd_softc *sd = softc(1);
	const dev_t raw = dev_of(1, RAW_PART);
	KT_CHECK_EQ(sd_cdevsw.d_open(raw, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	struct dkwedge_desc dkw;
	auto make = [&](const char *name, int64_t off, uint64_t size) {
		memset(&dkw, 0, sizeof dkw);
		strlcpy(reinterpret_cast<char *>(dkw.dkw_wname), name, sizeof dkw.dkw_wname);
		strlcpy(dkw.dkw_ptype, "ffs", sizeof dkw.dkw_ptype);
		dkw.dkw_offset = off;
		dkw.dkw_size = size;
	};
	caddr_t arg = reinterpret_cast<caddr_t>(&dkw);
	make("alpha", 4000, 64);
	KT_CHECK_EQ(sd_cdevsw.d_ioctl(raw, DKWEDGE_ADD, arg, FREAD, curlwp), EBADF);
	KT_CHECK_EQ(sd_cdevsw.d_ioctl(raw, DKWEDGE_ADD, arg, FWRITE, curlwp), 0);
	KT_CHECK_EQ(strcmp(dkw.dkw_devname, "dk0"), 0);
	make("beta", 4064, 64);
	KT_CHECK_EQ(sd_cdevsw.d_ioctl(raw, DKWEDGE_ADD, arg, FWRITE, curlwp), 0);
	KT_CHECK_EQ(strcmp(dkw.dkw_devname, "dk1"), 0);
	make("gamma", 4100, 10);	/* inside beta */
	KT_CHECK_EQ(sd_cdevsw.d_ioctl(raw, DKWEDGE_ADD, arg, FWRITE, curlwp), EINVAL);
	/* With wedges only the raw partition opens. */
	KT_CHECK_EQ(sd_bdevsw.d_open(dev_of(1, 0), FREAD, S_IFBLK, curlwp), EBUSY);

	const dev_t dk0 = makedev(DK_MAJOR, 0), dk1 = makedev(DK_MAJOR, 1);
	KT_CHECK_EQ(dk_bdevsw.d_open(dk0, FREAD | FWRITE, S_IFBLK, curlwp), 0);
	KT_CHECK_EQ(dk_bdevsw.d_open(dk1, FREAD | FWRITE, S_IFBLK, curlwp), 0);
	/* dk0 blocks 0..7 are sd1's sectors 4000..; dk1 blocks 10..17 are 4074.. */
	KT_CHECK_EQ(xfer(dk_bdevsw.d_strategy, dk0, false, 0, 8, 4000, 0x21), 0);
	KT_CHECK_EQ(xfer(dk_bdevsw.d_strategy, dk1, false, 10, 8, 4074, 0x22), 0);
	int bad = -1;
	KT_CHECK_EQ(xfer(dk_bdevsw.d_strategy, dk0, true, 0, 8, 4000, 0x21, &bad), 0);
	KT_CHECK_EQ(bad, 0);
	bad = -1;
	KT_CHECK_EQ(xfer(sdstrategy, raw, true, 4074, 8, 4074, 0x22, &bad), 0);
	KT_CHECK_EQ(bad, 0);

	struct dkwedge_desc list[3];
	struct dkwedge_listreq req = {(uint32_t)(uintptr_t)list, sizeof list, 0, 0};
	KT_CHECK_EQ(dkwedge_list(&sd->sc_dk, &req, nullptr), 0);	/* into kernel memory */
	KT_CHECK_EQ(req.dkwl_nwedges, 2u);
	KT_CHECK_EQ(strcmp(list[1].dkw_devname, "dk0"), 0);
	KT_CHECK_EQ(strcmp(list[0].dkw_parent, sd->sc_dev.dv_xname), 0);

	KT_CHECK_EQ(dk_bdevsw.d_close(dk0, FREAD | FWRITE, S_IFBLK, curlwp), 0);
	KT_CHECK_EQ(dk_bdevsw.d_close(dk1, FREAD | FWRITE, S_IFBLK, curlwp), 0);
	const char *const wedges[] = {"dk0", "dk1"};
	for (const char *name : wedges) {
		memset(&dkw, 0, sizeof dkw);
		strlcpy(dkw.dkw_devname, name, sizeof dkw.dkw_devname);
		KT_CHECK_EQ(sd_cdevsw.d_ioctl(raw, DKWEDGE_DELETE, arg, FWRITE, curlwp), 0);
	}
	KT_CHECK_EQ(sd->sc_dk.dk_nwedges, 0);
	KT_CHECK_EQ(sd_cdevsw.d_close(raw, FREAD | FWRITE, S_IFCHR, curlwp), 0);
}

const ktest::Case cases[] = {
	{"scsi_label_read_at_open", label_read_at_open},
	{"scsi_reads", reads_of_the_runners_sectors},
	{"scsi_writes_read_back", writes_read_back},
	{"scsi_fault_busy_retried", fault_busy_retried},
	{"scsi_fault_check_condition", fault_check_condition},
	{"scsi_fault_stuck_target", fault_stuck_target},
	{"scsi_label_write_and_reread", label_write_and_reread},
	{"scsi_dump_of_40_sectors", dump_of_40_sectors},
	{"scsi_wedges_on_sd1", wedges_on_sd1},
};

} // namespace

/* sd units behind the on-board adapter, by target: the disk at id 0 and the next one. */
bool
present()
{
	g_unit[0] = g_unit[1] = -1;
	for (int i = 0; i < sd_cd.cd_ndevs; i++) {
		struct device *d = sd_cd.cd_devs[i];
		if (d == nullptr || d->dv_parent == nullptr || d->dv_parent->dv_parent == nullptr)
			continue;
		if (strncmp(d->dv_parent->dv_parent->dv_xname, "siop", 4) != 0)
			continue;
		auto *sd = reinterpret_cast<struct sd_softc *>(d);
		if (sd->sc_periph->periph_target == (int)ID0)
			g_unit[0] = d->dv_unit;
		else if (g_unit[1] < 0)
			g_unit[1] = d->dv_unit;
	}
	return g_unit[0] >= 0;
}

void
run(int *passed, int *failed)
{
	ktest::run_cases(cases, passed, failed);
}

} // namespace storage_scsi
