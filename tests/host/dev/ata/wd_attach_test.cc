// wd's attachment against IDENTIFY data: the simulator's disk, a CHS-only drive, one
// that fails IDENTIFY (the pre-ATA description), quirks, and the default label.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sim/dev/ata_disk.h"
#include "sim/dev/ide.h"

#include "host.h"

#include "dev/ata/wdvar.h"
#include "kern/disklabel.h"
#include "kern/lock.h"

using namespace vx;

namespace vx {
void rnd_attach_source(struct rnd_source *, const char *, uint32_t, uint32_t) {}
/* The disk registry's locks are not what this test looks at. */
void lockinit(struct lock *, int, const char *, int, int) {}
// Reports the lock as taken, so callers go straight on.
int lockmgr(struct lock *, unsigned int, struct simplelock *) { return 0; }
}

namespace {

// IDENTIFY words handed out by get_params. SetUp refills them from the simulated disk; a test
// edits them before it calls attach().
std::array<uint16_t, 256> g_ident;
int g_answer;

// Serves as the bus's ata_get_params hook. The structure is filled in for CMD_OK alone; with
// another answer it is left untouched and just the code goes back.
int
get_params(ata_drive_datas *, uint8_t, ataparams *p)
{
	if (g_answer == CMD_OK) {
		std::vector<uint8_t> b = sim::ata_identify_bytes(g_ident);
		memcpy(p, b.data(), sizeof(*p));
		/* The bus layer hands the texts over in reading order. */
		for (size_t i = 0; i + 1 < sizeof(p->atap_model); i += 2)
			std::swap(p->atap_model[i], p->atap_model[i + 1]);
	}
	return g_answer;
}

struct Wd : ::testing::Test {
	ata_bustype bus{};
	ata_drive_datas drv{};
	ata_device adev{};
	struct vx::cfdata cf{};
	int loc[1] = {-1};
	wd_softc *wd = nullptr;

	// Also called by Quirks in the middle of a test, so it restores the answer and the IDENTIFY
	// words.
	void SetUp() override
	{
		vxhost::reset();
		bus.bustype_type = SCSIPI_BUSTYPE_ATA;
		bus.ata_get_params = get_params;
		adev = {&bus, 0, 1, &drv};
		cf.cf_loc = loc;
		g_answer = CMD_OK;
		// The clock and disk are local: no I/O is done here, and just the IDENTIFY words outlive
		// SetUp.
		sim::Clock clock;
		std::string err, path = ::testing::TempDir() + "wd_attach_test.img";
		FILE *f = fopen(path.c_str(), "w");
		// Extends the empty file to 64 MB, which is 131072 sectors of 512 bytes, the capacity the
		// tests expect.
		EXPECT_EQ(ftruncate(fileno(f), 64 << 20), 0);
		fclose(f);
		sim::AtaDisk disk(clock, sim::DiskImage::open(path, true, false, err), "D0");
		g_ident = disk.identify();
	}
	// Detaches the disk before freeing the softc that contains it. It does not clear wd, so a test
	// calling it by hand must do that, or the memory would be freed twice.
	void TearDown() override
	{
		if (wd != nullptr)
			disk_detach(&wd->sc_dk);
		delete[] reinterpret_cast<char *>(wd);
	}
	std::string attach()
	{
		// The trailing parentheses zero the storage, so attach starts from an all-zero softc.
		// TearDown frees it as the char array it was allocated as.
		wd = reinterpret_cast<wd_softc *>(new char[sizeof(wd_softc)]());
		::strcpy(wd->sc_dev.dv_xname, "wd0");
		vxhost::console_clear();
		wd_ca.ca_attach(nullptr, &wd->sc_dev, &adev);
		return vxhost::console();
	}
};

TEST_F(Wd, Match)
{
	EXPECT_EQ(wd_ca.ca_match(nullptr, &cf, &adev), 1);
	// Locator 1 misses drive 0 and fits once the drive number becomes 1. The last case keeps that
	// fit and fails on the bus type alone.
	loc[0] = 1;
	EXPECT_EQ(wd_ca.ca_match(nullptr, &cf, &adev), 0);
	drv.drive = 1;
	EXPECT_EQ(wd_ca.ca_match(nullptr, &cf, &adev), 1);
	bus.bustype_type = 1;
	EXPECT_EQ(wd_ca.ca_match(nullptr, &cf, &adev), 0);
}

TEST_F(Wd, SimulatedDisk)
{
	/* The naive "\n" shows on the console stand-in too. */
	EXPECT_EQ(attach(),
	    "\n: <VORLIX SIMULATED ATA DISK>\n"
	    "wd0: drive supports 16-sector PIO transfers, LBA48 addressing\n"
	    "wd0: 65536 KB, 130 cyl, 16 head, 63 sec, 512 bytes/sect x 131072 sectors\n");
	// The LBA capacity, which is 32 sectors more than 130 x 16 x 63 = 131040 from the geometry.
	EXPECT_EQ(wd->sc_capacity, 131072u);
	EXPECT_EQ(wd->sc_flags, WDF_LBA | WDF_LBA48);
	// Attaching links the disk into the drive record, through which the bus layer reaches it and
	// its completion routine.
	EXPECT_EQ(drv.drv_softc, &wd->sc_dev);
	EXPECT_NE(drv.drv_done, nullptr);

	disklabel lab;
	wdgetdefaultlabel(wd, &lab);
	EXPECT_EQ(lab.d_secsize, 512u);
	EXPECT_EQ(lab.d_ntracks, 16u);
	EXPECT_EQ(lab.d_nsectors, 63u);
	EXPECT_EQ(lab.d_ncylinders, 130u);
	EXPECT_EQ(lab.d_secpercyl, 1008u);
	EXPECT_EQ(lab.d_type, 5);
	// The model is cut to the 16 bytes of the field with no terminating zero, hence the explicit
	// length.
	EXPECT_EQ(std::string(lab.d_typename, 16), "VORLIX SIMULATED");
	EXPECT_STREQ(lab.d_packname, "fictitious");
	EXPECT_EQ(lab.d_secperunit, 131072u);
	EXPECT_EQ(lab.d_npartitions, 3);
	// Partition 2, the last of the three, spans the whole disk.
	EXPECT_EQ(lab.d_partitions[2].p_size, 131072u);
	// The checksum is an exclusive or over the label, its own field included, so a correct label
	// sums to 0.
	EXPECT_EQ(dkcksum(&lab), 0);
	EXPECT_TRUE(disklabel_sane(&lab));
}

TEST_F(Wd, ChsOnlyDriveAndBlankRuns)
{
	g_ident[49] = 0;	/* no LBA */
	g_ident[86] = 0;	/* no LBA48 */
	// The low byte gives the sectors per transfer: 1 here, as the console line shows.
	g_ident[47] = 0x8001;
	// Runs of blanks shrink to one and trailing blanks go, but one leading blank stays: "< OLD
	// DISK>".
	sim::ata_put_string(&g_ident[27], 20, "  OLD   DISK  ");
	std::string out = attach();
	EXPECT_EQ(out,
	    "\n: < OLD DISK>\n"
	    "wd0: drive supports 1-sector PIO transfers, chs addressing\n"
	    "wd0: 65520 KB, 130 cyl, 16 head, 63 sec, 512 bytes/sect x 131040 sectors\n");
	// Without LBA the capacity comes from the geometry: 131040 sectors, or 65520 KB.
	EXPECT_EQ(wd->sc_capacity, 130u * 16 * 63);
}

TEST_F(Wd, FailedIdentifyIsAPreAtaDisk)
{
	// CMD_ERR selects the fallback geometry: 1024 x 8 x 17 = 139264 sectors, or 69632 KB.
	g_answer = CMD_ERR;
	EXPECT_EQ(attach(),
	    "\n: <ST506>\n"
	    "wd0: drive supports 1-sector PIO transfers, chs addressing\n"
	    "wd0: 69632 KB, 1024 cyl, 8 head, 17 sec, 512 bytes/sect x 139264 sectors\n");
	EXPECT_EQ(drv.ata_vers, -1);
	disklabel lab;
	wdgetdefaultlabel(wd, &lab);
	EXPECT_EQ(lab.d_type, 6);

	TearDown();
	wd = nullptr;
	// Unlike CMD_ERR, this answer brings no fallback description: attach reports the failure and
	// gives up.
	g_answer = CMD_AGAIN;
	EXPECT_EQ(attach(), "\n\nwd0: IDENTIFY failed\n");
	wd = nullptr;	/* no disk was attached */
}

TEST_F(Wd, Quirks)
{
	const struct { const char *model; int quirks; } rows[] = {
		{"ST3120023AS", WD_QUIRK_SPLIT_MOD15_WRITE},
		{"ST3120023AS X", 0},		/* a full match is needed */
		{"ST3160023AS", WD_QUIRK_FORCE_LBA48},
		{"VORLIX", 0},
	};
	// Each row gets a fresh softc and fresh IDENTIFY words, so neither a quirk nor a longer model
	// name carries over. In the first row wd is null and TearDown has nothing to release.
	for (const auto &r : rows) {
		TearDown();
		wd = nullptr;
		SetUp();
		sim::ata_put_string(&g_ident[27], 20, r.model);
		attach();
		EXPECT_EQ(wd->sc_quirks, r.quirks) << r.model;
	}
}

} // namespace
