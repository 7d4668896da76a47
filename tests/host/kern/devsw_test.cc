// Device switches: the built-in rows and the name table, registration by name, lookups
// and block/character conversion, and the device-number encoding.
#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "machine/host.h"
#include "autoconf_fakes.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/log.h"
#include "dev/clockctl.h"
#include "kern/lkm.h"
#include "kern/tty_pty.h"

using namespace vx;

namespace {

const struct bdevsw wd_b = {}, sd_b = {}, new_b = {};
const struct cdevsw wd_c = {}, sd_c = {}, ptm_c = {}, new_c = {}, st_c = {};

class Devsw : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		fakes::reset();
		/* Back to the built-in tables (grown copies are simply dropped). */
		for (int i = 0; i < SYS_BDEVSWS; i++)
			bdevsw0.slot[i] = nullptr;
		for (int i = 0; i < SYS_CDEVSWS; i++)
			cdevsw0.slot[i] = nullptr;
		for (int i = 0; bdevsw0_rows[i].major >= 0; i++)
			bdevsw0.slot[bdevsw0_rows[i].major] = bdevsw0_rows[i].sw;
		for (int i = 0; cdevsw0_rows[i].major >= 0; i++)
			cdevsw0.slot[cdevsw0_rows[i].major] = cdevsw0_rows[i].sw;
		/* wd's rows stand for those of a driver that registers at run time. */
		bdevsw0.slot[4] = nullptr;
		cdevsw0.slot[36] = nullptr;
		bdevsw = bdevsw0.slot;
		cdevsw = cdevsw0.slot;
		max_bdevsws = SYS_BDEVSWS;
		max_cdevsws = SYS_CDEVSWS;
		devsw_conv = devsw_conv0;
		max_devsw_convs = NDEVSW_CONV0;
	}
	static void attach_wd()
	{
		int b = -1, c = -1;
		ASSERT_EQ(devsw_attach("wd", &wd_b, &b, &wd_c, &c), 0);
	}
};

const struct devsw_conv *conv(const char *name)
{
	for (int i = 0; i < NDEVSW_CONV0; i++)
		if (strcmp(devsw_conv0[i].d_name, name) == 0)
			return &devsw_conv0[i];
	return nullptr;
}

TEST(DeviceNumbers, MajorInBits8To19MinorAroundIt)
{
	struct Case { uint32_t maj, min; vx::dev_t dev; };
	const Case cases[] = {
		{0, 0, 0x00000000}, {4, 0, 0x00000400}, {4, 0x21, 0x00000421},
		{0xfff, 0xff, 0x000fffff}, {1, 0x100, 0x00100100}, {36, 0xfffff, 0xfff024ff},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(makedev(c.maj, c.min), c.dev);
		EXPECT_EQ(major(c.dev), c.maj);
		EXPECT_EQ(minor(c.dev), c.min);
	}
	EXPECT_EQ(NODEV, 0xffffffffu);
}

TEST(DevswConv, TheNameTable)
{
	EXPECT_EQ(sizeof(devsw_conv0) / sizeof(devsw_conv0[0]), 73u);
	struct Case { const char *name; int b, c; };
	const Case cases[] = {
		{"crypto", -1, 160}, {"vinum", 162, 162}, {"dk", 168, 168}, {"veriexec", -1, 170},
		{"cons", -1, 0}, {"swap", 1, 3}, {"st", 2, 12}, {"cd", 3, 13}, {"wd", 4, 36},
		{"md", 6, 28}, {"ccd", 7, 27}, {"sd", 8, 8}, {"vnd", 9, 9}, {"fd", 0, 34},
		{"raid", 16, 43}, {"ld", 17, 59}, {"cgd", 18, 68}, {"lpt", -1, 31},
		{"wsfont", -1, 70}, {"com", -1, 26},
	};
	for (const Case &c : cases) {
		const struct devsw_conv *d = conv(c.name);
		ASSERT_NE(d, nullptr) << c.name;
		EXPECT_EQ(d->d_bmajor, c.b) << c.name;
		EXPECT_EQ(d->d_cmajor, c.c) << c.name;
	}
	EXPECT_STREQ(devsw_conv0[0].d_name, "crypto");
	EXPECT_STREQ(devsw_conv0[72].d_name, "wsfont");
}

/* The image's rows name their slots as the name table reserves them. */
TEST(DevswRows, BuiltInSlotsMatchTheNameTable)
{
	for (int i = 0; bdevsw0_rows[i].major >= 0; i++) {
		const struct devsw_conv *d = conv(bdevsw0_rows[i].name);
		ASSERT_NE(d, nullptr) << bdevsw0_rows[i].name;
		EXPECT_EQ(d->d_bmajor, bdevsw0_rows[i].major) << bdevsw0_rows[i].name;
	}
	for (int i = 0; cdevsw0_rows[i].major >= 0; i++) {
		const struct devsw_conv *d = conv(cdevsw0_rows[i].name);
		ASSERT_NE(d, nullptr) << cdevsw0_rows[i].name;
		EXPECT_EQ(d->d_cmajor, cdevsw0_rows[i].major) << cdevsw0_rows[i].name;
	}
#ifdef DEVSW_P5064
	int nb = 0, nc = 0;
	while (bdevsw0_rows[nb].major >= 0)
		nb++;
	while (cdevsw0_rows[nc].major >= 0)
		nc++;
	EXPECT_EQ(nb, 9);
	EXPECT_EQ(nc, 26);
#endif
}

/* Drivers in the tree fill their rows on both images. */
TEST_F(Devsw, BuiltInDriversHoldTheirSlots)
{
	EXPECT_EQ(cdevsw0.slot[LOG_MAJOR], &log_cdevsw);
	EXPECT_EQ(cdevsw0.slot[CLOCKCTL_MAJOR], &clockctl_cdevsw);
	EXPECT_EQ(cdevsw0.slot[LKM_MAJOR], &lkm_cdevsw);
	EXPECT_EQ(cdevsw_lookup(makedev(6, 0)), &log_cdevsw);
	EXPECT_EQ(cdevsw_lookup_major(&clockctl_cdevsw), 66);
}

TEST_F(Devsw, KnownNameGetsItsReservedMajors)
{
	int b = -1, c = -1;
	EXPECT_EQ(devsw_attach("wd", &wd_b, &b, &wd_c, &c), 0);
	EXPECT_EQ(b, 4);
	EXPECT_EQ(c, 36);
	EXPECT_EQ(bdevsw_lookup(makedev(4, 3)), &wd_b);
	EXPECT_EQ(cdevsw_lookup(makedev(36, 3)), &wd_c);
	b = c = -1;
	EXPECT_EQ(devsw_attach("wd", &wd_b, &b, &wd_c, &c), EEXIST);
	/* Detach keeps the name: the same majors come back. */
	devsw_detach(&wd_b, &wd_c);
	EXPECT_EQ(bdevsw_lookup(makedev(4, 0)), nullptr);
	b = c = -1;
	EXPECT_EQ(devsw_attach("wd", &wd_b, &b, &wd_c, &c), 0);
	EXPECT_EQ(b, 4);
	EXPECT_EQ(c, 36);
}

TEST_F(Devsw, KnownNameArgumentErrors)
{
	struct Case { const char *name; const struct bdevsw *bd; int b; const struct cdevsw *cd; int c; int err; };
	const Case cases[] = {
		{nullptr, &wd_b, -1, &wd_c, -1, EINVAL},	/* no name */
		{"wd", &wd_b, -1, nullptr, -1, EINVAL},		/* no character switch */
		{"sd", nullptr, 8, &sd_c, -1, EINVAL},		/* block major without switch */
		{"wd", &wd_b, 5, &wd_c, -1, EINVAL},		/* contradicts the record */
		{"wd", &wd_b, -1, &wd_c, 37, EINVAL},
		{"ptm", &new_b, -1, &ptm_c, -1, EINVAL},	/* no block major to put it at */
	};
	for (const Case &c : cases) {
		int b = c.b, ch = c.c;
		EXPECT_EQ(devsw_attach(c.name, c.bd, &b, c.cd, &ch), c.err) << (c.name ? c.name : "null");
	}
	EXPECT_EQ(bdevsw[5], nullptr);
	int b = -1, c = -1;
	EXPECT_EQ(devsw_attach("ss", nullptr, &b, &ptm_c, &c), 0);
	EXPECT_EQ(b, -1);
	EXPECT_EQ(c, 32);
	// Row 11 is the capture device's in the image: its name is taken.
	b = -1, c = -1;
	EXPECT_EQ(devsw_attach("bpf", nullptr, &b, &ptm_c, &c), EEXIST);
}

TEST_F(Devsw, NewNameGetsTheFirstMajorsAfterTheBuiltInArrays)
{
	int b = -1, c = -1;
	EXPECT_EQ(devsw_attach("newdev", &new_b, &b, &new_c, &c), 0);
	EXPECT_EQ(b, 169);
	EXPECT_EQ(c, 171);
	EXPECT_EQ(max_bdevsws, 170);
	EXPECT_EQ(max_cdevsws, 172);
	EXPECT_EQ(max_devsw_convs, 74);
	EXPECT_STREQ(devsw_conv[73].d_name, "newdev");
	EXPECT_EQ(devsw_conv[73].d_bmajor, 169);
	EXPECT_EQ(devsw_conv[73].d_cmajor, 171);
	EXPECT_EQ(bdevsw_lookup(makedev(169, 0)), &new_b);
	EXPECT_EQ(bdevsw_lookup_major(&new_b), 169);
	EXPECT_EQ(cdevsw_lookup_major(&new_c), 171);
	/* The reserved major stays taken after detach: the next new name goes further. */
	devsw_detach(&new_b, &new_c);
	b = c = -1;
	EXPECT_EQ(devsw_attach("other", &sd_b, &b, &sd_c, &c), 0);
	EXPECT_EQ(b, 170);
	EXPECT_EQ(c, 172);
}

TEST_F(Devsw, FailedAllocationsUndoTheAttach)
{
	int b = -1, c = -1;
	fakes::fail_nosleep(1, 1);	/* block table grows, character table does not */
	EXPECT_EQ(devsw_attach("newdev", &new_b, &b, &new_c, &c), ENOMEM);
	EXPECT_EQ(bdevsw_lookup_major(&new_b), -1);
	b = c = -1;
	fakes::fail_nosleep(2, 1);	/* the character and name tables grow; the name copy fails */
	EXPECT_EQ(devsw_attach("newdev", &new_b, &b, &new_c, &c), ENOMEM);
	EXPECT_EQ(bdevsw_lookup_major(&new_b), -1);
	EXPECT_EQ(cdevsw_lookup_major(&new_c), -1);
}

TEST_F(Devsw, LookupsOutOfRange)
{
	EXPECT_EQ(bdevsw_lookup(NODEV), nullptr);
	EXPECT_EQ(bdevsw_lookup(makedev(200, 0)), nullptr);
	EXPECT_EQ(cdevsw_lookup(makedev(4000, 0)), nullptr);
	EXPECT_EQ(cdevsw_lookup_major(&new_c), -1);
	EXPECT_EQ(bdevsw_lookup_major(nullptr), -1);
}

TEST_F(Devsw, Conversions)
{
	attach_wd();
	vx::dev_t c = makedev(36, 0x12345);
	vx::dev_t b = devsw_chr2blk(c);
	EXPECT_EQ(b, makedev(4, 0x12345));
	EXPECT_EQ(devsw_blk2chr(b), c);
	EXPECT_EQ(cdevsw_lookup(makedev(165, 0)), &ptm_cdevsw);
	EXPECT_EQ(devsw_chr2blk(makedev(165, 0)), NODEV);	/* ptm has no block device */
#ifdef DEVSW_P5064
	EXPECT_EQ(devsw_chr2blk(makedev(13, 0)), makedev(3, 0));	/* cd: rows 3 and 13 */
#else
	EXPECT_EQ(devsw_chr2blk(makedev(13, 0)), NODEV);	/* cd is not attached */
#endif
	EXPECT_STREQ(devsw_blk2name(4), "wd");
#ifdef DEVSW_P5064
	EXPECT_STREQ(devsw_blk2name(8), "sd");	/* built in: rows 8 and 8 */
#else
	EXPECT_EQ(devsw_blk2name(8), nullptr);
#endif
	EXPECT_EQ(devsw_blk2name(-1), nullptr);
}

TEST_F(Devsw, NameToBlockMajor)
{
	attach_wd();
#ifndef DEVSW_P5064
	int b = -1, c = -1;
	ASSERT_EQ(devsw_attach("sd", &sd_b, &b, &sd_c, &c), 0);	/* the P-5064 has it built in */
#endif
	struct Case { const char *text; int major; };
	const Case cases[] = {
		{"wd0a", 4}, {"wd", 4}, {"wdx", -1}, {"sd1", 8}, {"st0", -1},
#ifdef DEVSW_P5064
		{"cd0", 3},
#else
		{"cd0", -1},
#endif
		{"nosuch0", -1},
	};
	for (const Case &k : cases)
		EXPECT_EQ(devsw_name2blk(k.text, nullptr, 0), k.major) << k.text;
	EXPECT_EQ(devsw_name2blk(nullptr, nullptr, 0), -1);
	char buf[8];
	EXPECT_EQ(devsw_name2blk("wd0a", buf, sizeof(buf)), 4);
	EXPECT_STREQ(buf, "wd");
	char tiny[2];
	vxhost::console_clear();
	EXPECT_EQ(devsw_name2blk("wd0", tiny, sizeof(tiny)), 4);
	EXPECT_STREQ(tiny, "w");
	EXPECT_EQ(vxhost::console(), "devsw_name2blk: too short buffer");
}

} // namespace
