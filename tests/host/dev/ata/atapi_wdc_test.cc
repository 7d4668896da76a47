// The ATAPI transport against the simulator's IDE cable and ATAPI CD-ROM: commands of
// the mid layer carried as PACKET commands through their phases, polled, in both
// command-packet DRQ types.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/dev/atapi_cd.h"
#include "sim/dev/ata_disk.h"
#include "sim/dev/ide.h"
#include "tests/host/dev/ic/wdc_cable.h"

#include "host.h"

#include "dev/ic/wdcvar.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/buf.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/pool.h"
#include "kern/systm.h"

using namespace vx;
using namespace wdcfix;

namespace {

// The channel handed to config_found_sm_loc, kept so that SetUp can check which one the transport
// offered.
scsipi_channel *g_found;

} // namespace

namespace vx {
void ata_channel_attach(struct ata_channel *) {}
int config_deactivate(struct device *) { return 0; }
int config_detach(struct device *, int) { return 0; }
void kthread_create(void (*)(void *), void *) {}
/* Not reached in these tests: the channel has no thread, the drive is not offered. */
int kthread_create1(void (*)(void *), void *, struct proc **, const char *, ...) { throw vxhost::Panic("kthread_create1"); }
void kthread_exit(int) { throw vxhost::Panic("kthread_exit"); }
int physio(void (*)(struct buf *), struct buf *, dev_t, int, void (*)(struct buf *), struct uio *) { throw vxhost::Panic("physio"); }
struct cfdata *config_search_loc(cfsubmatch_loc_t, struct device *, const char *, const int *, void *) { return nullptr; }
struct device *config_attach_loc(struct device *, struct cfdata *, const int *, void *, cfprint_t) { return nullptr; }
int config_match(struct device *, struct cfdata *, void *) { return 0; }
// Caps a transfer at 65536 bytes, so the 200000 asked for in ChannelSetUp must come back no
// larger.
void minphys(struct buf *bp)
{
	if (bp->b_bcount > 65536)
		bp->b_bcount = 65536;
}
// Returning null means no child attaches. SetUp therefore initialises the channel and builds the
// periph itself.
struct device *
config_found_sm_loc(struct device *, const char *, const int *, void *aux, cfprint_t, cfsubmatch_loc_t)
{
	g_found = static_cast<scsipi_channel *>(aux);
	return nullptr;
}
} // namespace vx

namespace {

// The parameter is the drive's DRQ type, so each test body runs once for each of the two values at
// the end.
struct Atapi : ::testing::TestWithParam<sim::AtapiCd::DrqType> {
	Cable cable{"atapi_wdc_test.img"};
	bus_space_tag tag{};
	wdc_softc wdc{};
	wdc_channel_regs regs{};
	ata_channel ch{};
	ata_channel *chans[1] = {&ch};
	ata_xfer_queue q{};
	device atabus{};
	scsipi_periph *periph = nullptr;
	static constexpr uint32_t BLOCKS = 40;

	void SetUp() override
	{
		vxhost::reset();
		cold = 0;
		// Static, so curlwp does not dangle after the fixture is gone.
		static lwp l0{};
		l0.l_flag = L_INMEM;
		curlwp = &l0;
		g_cable = &cable;
		static bool once = (link_pool_init(), true);
		(void)once;
		attach_regs(&tag, &regs);
		wdc.regs = &regs;
		ata_controller &atac = wdc.sc_atac;
		std::strcpy(atac.atac_dev.dv_xname, "cypide1");
		atac.atac_dev.dv_flags = DEV_ACTIVE;
		/* Every command polled: the test need not play the interrupt controller. */
		atac.atac_cap = ATAC_CAP_DATA16 | ATAC_CAP_NOIRQ;
		atac.atac_channels = chans;
		atac.atac_nchannels = 1;
		ch.ch_atac = &atac;
		ch.ch_queue = &q;
		ch.ch_channel = 0;
		wdc_init_shadow_regs(&ch);
		wdcattach(&ch);
		ata_queue_reset(&q);
		for (int i = 0; i < 2; i++) {
			// The drive records carry their number and a pointer back to the channel, since driver
			// functions may be given just the record.
			ch.ch_drive[i].drive = (uint8_t)i;
			ch.ch_drive[i].chnl_softc = &ch;
		}
		// Sleeping is what moves simulated time on. A tick counts as 10000 microseconds and a
		// timeout of 0 as one tick, so 5 ticks run the cable for 50 ms. The cast makes the product
		// 64 bits wide.
		vxhost::set_sleep_script([this](const volatile void *, int, const char *, int timo) {
			cable.run_us(10000 * (uint64_t)(timo ? timo : 1));
			return 0;
		});
		cable.add_cd(0, BLOCKS, GetParam());
		// Gives the newly added drive 50 ms of simulated time before it is addressed.
		cable.run_us(50000);
		// Set by hand because no drive probe runs in this fixture.
		ch.ch_drive[0].drive_flags = DRIVE_ATAPI;

		atabus.dv_parent = &atac.atac_dev;
		ch.atabus = &atabus;
		wdc_atapibus_attach(&atabus);
		// Fatal on mismatch, because the steps below build on this channel.
		ASSERT_EQ(g_found, &ch.ch_atapi_channel);
		scsipi_channel_init(&ch.ch_atapi_channel);
		periph = scsipi_alloc_periph(0);
		periph->periph_channel = &ch.ch_atapi_channel;
		periph->periph_target = 0;
		periph->periph_quirks = PQUIRK_ONLYBIG;
		periph->periph_flags = PERIPH_REMOVABLE;
		// Must agree with the type given to add_cd: the driver and the simulated drive have to
		// expect the same way of asking for the command packet.
		periph->periph_cap = GetParam() == sim::AtapiCd::DrqType::Interrupt ? 0x20 : 0;
		scsipi_insert_periph(&ch.ch_atapi_channel, periph);
		vxhost::console_clear();
	}
	void TearDown() override
	{
		// Taken out of the channel before it is freed, so the channel never holds a dead pointer.
		scsipi_remove_periph(&ch.ch_atapi_channel, periph);
		scsipi_free_periph(periph);
	}
	// Sends one command to the drive and returns the mid layer's error. The CDB is a copy, padded
	// with zeros to the 12 bytes of an ATAPI packet. dir takes other control flags too, such as
	// XS_CTL_SILENT.
	int cmd(std::vector<uint8_t> cdb, uint8_t *data, int len, uint32_t dir)
	{
		cdb.resize(12);
		return scsipi_command(periph, cdb.data(), 12, data, len, 0, 10000, nullptr, dir);
	}
};

TEST_P(Atapi, ChannelSetUp)
{
	scsipi_channel &c = ch.ch_atapi_channel;
	EXPECT_EQ(c.chan_bustype->bustype_type, (uint32_t)SCSIPI_BUSTYPE_ATAPI);
	EXPECT_EQ(c.chan_flags & SCSIPI_CHAN_OPENINGS, (uint32_t)SCSIPI_CHAN_OPENINGS);
	EXPECT_EQ(c.chan_openings, 1);
	EXPECT_EQ(c.chan_max_periph, 1);
	EXPECT_EQ(c.chan_ntargets, 2);
	EXPECT_EQ(c.chan_nluns, 1);
	// Follows from ATAC_CAP_NOIRQ in SetUp: without interrupts the adapter has to poll.
	EXPECT_NE(wdc.sc_atac.atac_atapi_adapter._generic.adapt_flags & SCSIPI_ADAPT_POLL_ONLY, 0u);
	buf bp{};
	bp.b_bcount = 200000;
	c.chan_adapter->adapt_minphys(&bp);
	EXPECT_LE(bp.b_bcount, 65536);
}

TEST_P(Atapi, ReadsByPio)
{
	uint8_t cap[8];
	ASSERT_EQ(cmd({0x25}, cap, 8, XS_CTL_DATA_IN), 0);
	// The last block address arrives big-endian: 0, 0, 0, 39 for 40 blocks. The first byte is
	// widened to unsigned before the shift by 24, which could otherwise reach the sign bit of an
	// int.
	EXPECT_EQ((uint32_t)cap[0] << 24 | cap[1] << 16 | cap[2] << 8 | cap[3], BLOCKS - 1);
	// The block length 2048 is 0x00000800 in bytes 4 to 7, so byte 6 holds 0x08.
	EXPECT_EQ(cap[6], 0x08);

	std::vector<uint8_t> block(2048);
	ASSERT_EQ(cmd({0x28, 0, 0, 0, 0, 3, 0, 0, 1}, block.data(), 2048, XS_CTL_DATA_IN), 0);
	// Byte i of block 3 is 21 + i modulo 256: it starts at 21 and wraps to 0 at i = 235. A wrong
	// block number would shift the whole pattern.
	for (int i = 0; i < 2048; i++)
		ASSERT_EQ(block[i], (uint8_t)((3 * 7 + i) & 0xff)) << i;

	/* Odd and tiny lengths; a drive giving more than asked has the rest discarded. */
	uint8_t inq[36] = {};
	ASSERT_EQ(cmd({0x12, 0, 0, 0, 36}, inq, 3, XS_CTL_DATA_IN), 0);
	EXPECT_EQ(inq[0], 0x05);
	EXPECT_EQ(inq[3], 0) << "nothing beyond the 3 bytes asked";
	/* The 3-byte limit goes down to 2: 18 blocks of 2 bytes, the last 16 thrown away. */
	std::string expect = "wdc_atapi_intr: warning: reading only 1 of 2 bytes\n";
	// The first 2-byte block fits whole and prints nothing, the second has room for 1 byte, and
	// the remaining 16 have room for none.
	for (int i = 0; i < 16; i++)
		expect += "wdc_atapi_intr: warning: reading only 0 of 2 bytes\n";
	EXPECT_EQ(vxhost::console(), expect);
	// The same command with a full buffer shows that discarding the excess left the drive and
	// channel in step.
	ASSERT_EQ(cmd({0x12, 0, 0, 0, 36}, inq, 36, XS_CTL_DATA_IN), 0);
	EXPECT_EQ(std::memcmp(inq + 8, "VORLIX  ", 8), 0);
	EXPECT_EQ(ch.ch_drive[0].state, 1);
}

TEST_P(Atapi, CheckConditionFetchesSense)
{
	/* An unknown command: ILLEGAL REQUEST, fetched by REQUEST SENSE, then EINVAL. */
	EXPECT_EQ(cmd({0xff}, nullptr, 0, XS_CTL_SILENT), EIO);
	// Without the silent flag the same failure is reported on the console, and the caller gets
	// EINVAL instead of EIO.
	EXPECT_EQ(cmd({0xff}, nullptr, 0, 0), EINVAL);
	EXPECT_NE(vxhost::console().find("SENSE KEY:  Illegal Request"), std::string::npos)
	    << vxhost::console();
	// A freeze count left above zero after error recovery would hold back the next command to this
	// drive.
	EXPECT_EQ(periph->periph_qfreeze, 0);
	uint8_t cap[8];
	EXPECT_EQ(cmd({0x25}, cap, 8, XS_CTL_DATA_IN), 0) << "the drive goes on";
}

INSTANTIATE_TEST_SUITE_P(DrqTypes, Atapi,
    ::testing::Values(sim::AtapiCd::DrqType::Interrupt, sim::AtapiCd::DrqType::Within3ms));

} // namespace
