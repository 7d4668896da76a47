// The native disk label over a disk in memory: reading at open (with the bad-sector
// table), installing and writing a label, and clipping transfers to their partition.
// Golden labels come from tests/common/disklabel.py, an encoder and decoder of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "host.h"
#include "standin_bio.h"

#include "kern/buf.h"
#include "kern/disk.h"
#include "kern/disklabel.h"
#include "kern/errno.h"

using namespace vx;

namespace {

constexpr uint32_t NSEC = 1024;	/* sectors of the disk in memory */

// One strategy call, noted before its outcome is known, so failed transfers count in the I/O
// totals as well.
struct Io { vx::daddr_t blkno; int bcount; int cylinder; bool read; };

// Sectors listed in bad_reads or bad_writes fail when a transfer starts there. The global pointer
// is needed because strategy receives nothing but the buffer.
struct Disk {
	std::vector<uint8_t> data = std::vector<uint8_t>(NSEC * 512);
	std::set<vx::daddr_t> bad_reads, bad_writes;
	std::vector<Io> ios;
} *g_disk;

void
strategy(struct buf *bp)
{
	Disk &d = *g_disk;
	bool rd = bp->b_flags & B_READ;
	d.ios.push_back({bp->b_blkno, (int)bp->b_bcount, (int)bp->b_cylinder, rd});
	// The test for a negative block comes before the cast to size_t, which would turn a negative
	// position into a huge one.
	if ((rd ? d.bad_reads : d.bad_writes).count(bp->b_blkno) ||
	    bp->b_blkno < 0 || (size_t)(bp->b_blkno * 512 + bp->b_bcount) > d.data.size()) {
		bp->b_flags |= B_ERROR;
		bp->b_error = EIO;
	} else if (rd) {
		memcpy(bp->b_data, &d.data[bp->b_blkno * 512], bp->b_bcount);
	} else {
		memcpy(&d.data[bp->b_blkno * 512], bp->b_data, bp->b_bcount);
	}
	// Runs after an error too, since a buffer that is never marked done would leave its waiter
	// without an answer.
	biodone(bp);
}

std::string
run(const std::string &cmd)
{
	std::string out;
	FILE *f = popen(cmd.c_str(), "r");
	char buf[256];
	// The output is read to its end before pclose, so the child cannot block on a full pipe while
	// it is being waited for.
	while (f && fgets(buf, sizeof buf, f))
		out += buf;
	EXPECT_EQ(pclose(f), 0) << cmd;
	return out;
}

const std::string script = std::string(VORLIX_SOURCE_ROOT) + "/tests/common/disklabel.py";

/* The XOR of the label's words up to its last partition in use, capped at the record. */
uint16_t
xor_words(const disklabel &l)
{
	// The partition entries start at byte 148 and take 16 bytes each, so three partitions end at
	// 196. The cap matters for spoiled counts: 0xffff entries would run far past the structure.
	size_t end = std::min<size_t>(148 + 16 * l.d_npartitions, sizeof l);
	uint16_t s = 0;
	for (size_t off = 0; off < end; off += 2) {
		uint16_t w;
		memcpy(&w, reinterpret_cast<const uint8_t *>(&l) + off, 2);
		s ^= w;
	}
	return s;
}

void
seal(disklabel &l)
{
	// The checksum is one of the words summed, so it has to be zero first. Storing the XOR of the
	// others then makes the whole label XOR to 0, which is what a reader checks.
	l.d_checksum = 0;
	l.d_checksum = xor_words(l);
}

struct Label : ::testing::Test {
	Disk disk;
	disklabel lab{};
	cpu_disklabel clab{};
	const vx::dev_t dev = makedev(4, 2);	/* unit 0, raw partition */
	// One file per run: several builds of the tree may run their suites at once.
	std::string img = ::testing::TempDir() + "disksubr_test." + std::to_string(getpid()) + ".img";

	void SetUp() override
	{
		vxhost::reset();
		vxhost::bio_reset();
		// strategy must use this test's own disk; the previous one died with its fixture.
		g_disk = &disk;
	}
	void TearDown() override
	{
		// Checked after each test, so an error path that forgets to release its buffer fails here.
		EXPECT_EQ(vxhost::bio_outstanding(), 0u);
		std::remove(img.c_str());
	}

	/* A label made by the independent encoder, placed on the disk in memory. */
	disklabel golden(const std::string &args)
	{
		// Kept for the life of the process, so the Python encoder runs once for each argument
		// string, however many tests or loop rounds ask for it. An empty vector marks a string not
		// yet encoded.
		static std::map<std::string, std::vector<uint8_t>> made;
		auto &sector = made[args];
		if (sector.empty()) {
			std::remove(img.c_str());
			run("python3 " + script + " write " + img + " --secperunit 1024 "
			    "--nsectors 16 --ntracks 4 " + args);
			sector.resize(512);
			std::ifstream f(img, std::ios::binary);
			f.read(reinterpret_cast<char *>(sector.data()), 512);
		}
		// Replaces the whole of sector 0, which also undoes any damage an earlier round did there.
		// The label itself starts at byte 64.
		memcpy(disk.data.data(), sector.data(), 512);
		disklabel l;
		memcpy(&l, &disk.data[64], sizeof l);
		return l;
	}
	void put(const disklabel &l) { memcpy(&disk.data[64], &l, sizeof l); }
	std::string decode_disk()
	{
		// The stream is a temporary, destroyed at the end of this statement. The image is
		// therefore flushed and closed before the script opens it.
		std::ofstream(img, std::ios::binary).write(
		    reinterpret_cast<const char *>(disk.data.data()), 65536);
		return run("python3 " + script + " decode " + img);
	}
	// Returns null on success and otherwise the message that says what went wrong; lab and clab
	// receive the results.
	const char *read() { return readdisklabel(dev, strategy, &lab, &clab); }
};

TEST_F(Label, BlankDiskGivesDefaultsWithTheWholeDisk)
{
	// The caller's size becomes the size of the raw partition. The second half leaves it at zero
	// and gets the fallback 0x1fffffff.
	lab.d_secperunit = NSEC;
	EXPECT_STREQ(read(), "no disk label");
	EXPECT_EQ(lab.d_secsize, 512u);
	EXPECT_EQ(lab.d_npartitions, 3);
	EXPECT_EQ(lab.d_partitions[RAW_PART].p_size, NSEC);
	EXPECT_EQ(lab.d_partitions[RAW_PART].p_offset, 0u);
	ASSERT_EQ(disk.ios.size(), 1u);
	EXPECT_EQ(disk.ios[0].blkno, 0);
	EXPECT_EQ(disk.ios[0].cylinder, 0);
	EXPECT_TRUE(disk.ios[0].read);

	disklabel none{};
	EXPECT_STREQ(readdisklabel(dev, strategy, &none, nullptr), "no disk label");
	EXPECT_EQ(none.d_secperunit, 0x1fffffffu);
}

TEST_F(Label, ReadsTheGoldenLabel)
{
	golden("--part 0:600:7 --part 600:424 --part 0:1024");
	EXPECT_EQ(read(), nullptr);
	EXPECT_EQ(lab.d_magic, 0x82564557u);
	EXPECT_EQ(lab.d_secsize, 512u);
	EXPECT_EQ(lab.d_nsectors, 16u);
	EXPECT_EQ(lab.d_ntracks, 4u);
	EXPECT_EQ(lab.d_secpercyl, 64u);
	EXPECT_EQ(lab.d_ncylinders, 16u);
	EXPECT_EQ(lab.d_secperunit, 1024u);
	EXPECT_EQ(lab.d_rpm, 3600);
	EXPECT_EQ(lab.d_bbsize, 8192u);
	EXPECT_STREQ(lab.d_typename, "SIMULATED");
	EXPECT_EQ(lab.d_npartitions, 3);
	EXPECT_EQ(lab.d_partitions[0].p_size, 600u);
	EXPECT_EQ(lab.d_partitions[0].p_fstype, 7);
	EXPECT_EQ(lab.d_partitions[0].p_fsize, 1024u);
	EXPECT_EQ(lab.d_partitions[0].p_frag, 8);
	EXPECT_EQ(lab.d_partitions[0].p_cpg, 16);
	EXPECT_EQ(lab.d_partitions[1].p_offset, 600u);
	EXPECT_EQ(lab.d_partitions[1].p_size, 424u);
	EXPECT_EQ(dkcksum(&lab), 0);
}

TEST_F(Label, ReadErrorAndFlippedByte)
{
	golden("");
	disk.bad_reads.insert(0);
	EXPECT_STREQ(read(), "disk label read error");
	disk.bad_reads.clear();
	// Offsets 4 and 40 lie in the label's header, 150 in partition entry 0 and 190 in entry 2,
	// which starts at 148 + 32 = 180. Each round starts from a fresh golden label, so only one
	// byte is wrong at a time.
	for (size_t off : {4u, 40u, 150u, 190u}) {
		golden("");
		disk.data[64 + off] ^= 0x10;
		EXPECT_STREQ(read(), "Vorlix disk label corrupted") << off;
	}
}

/* Labels whose checksum is right but whose fields would mislead every later use. */
struct Untrusted { const char *name; void (*spoil)(disklabel &); };
// The structure has room for eight partitions, so nine is the smallest count that would lead past
// its end.
const Untrusted untrusted[] = {
	{"second magic", [](disklabel &l) { l.d_magic2 = 0x12345678; }},
	{"nine partitions", [](disklabel &l) { l.d_npartitions = 9; }},
	{"many partitions", [](disklabel &l) { l.d_npartitions = 0xffff; }},
	{"sector size 0", [](disklabel &l) { l.d_secsize = 0; }},
	{"sector size 256", [](disklabel &l) { l.d_secsize = 256; }},
	{"sector size 1000", [](disklabel &l) { l.d_secsize = 1000; }},
	{"no sectors per cylinder", [](disklabel &l) { l.d_secpercyl = 0; }},
};

TEST_F(Label, UntrustedFieldsAreCorruptAndRefused)
{
	for (const Untrusted &u : untrusted) {
		disklabel l = golden("");
		u.spoil(l);
		// Sealing after the change makes the checksum right again, so a refusal can come only from
		// the check of the field itself.
		seal(l);
		ASSERT_EQ(xor_words(l), 0);
		put(l);
		lab = {};
		lab.d_secperunit = NSEC;
		EXPECT_STREQ(read(), "Vorlix disk label corrupted") << u.name;
		EXPECT_EQ(lab.d_npartitions, 3) << u.name;	/* the defaults stay */
		disklabel cur = golden("");
		// The same label must also be refused when a caller tries to install it, not just when it
		// is found on disk.
		EXPECT_EQ(setdisklabel(&cur, &l, 0, &clab), EINVAL) << u.name;
	}
}

TEST_F(Label, BadSectorTableCopies)
{
	/* The label's geometry: 1024 sectors, 4 per track: copies at 1020 and 1022 only. */
	auto setup = [&]() {
		// With 4 sectors per track the last track is 1020 to 1023, and the copies sit on its even
		// sectors. 16 sectors per cylinder times 64 cylinders keeps the total at 1024, and 1020 /
		// 16 puts the copies in cylinder 63.
		disklabel l = golden("--flags 0x4");
		l.d_nsectors = 4;
		l.d_secpercyl = 16;
		l.d_ncylinders = 64;
		seal(l);
		put(l);
		lab = {};
		clab = {};
		disk.ios.clear();
	};
	auto table = [&](vx::daddr_t sec, uint16_t first) {
		uint8_t *p = &disk.data[sec * 512];
		memset(p, 0, 512);
		// Little-endian bytes: 0x21, 0x43 at offset 6 read as 0x4321, the value expected in
		// bt_flag. The word at offset 8 becomes the cylinder of the first bad-sector entry.
		p[6] = 0x21, p[7] = 0x43;	/* 0x43210000 at byte 4 */
		p[8] = (uint8_t)first, p[9] = (uint8_t)(first >> 8);
	};

	setup();
	disk.bad_reads = {1020, 1022};
	EXPECT_STREQ(read(), "bad sector table I/O error");
	// One read of the label, then one for each copy: an I/O error moves on to the next copy, and
	// the message comes only after the last has failed.
	ASSERT_EQ(disk.ios.size(), 3u);
	EXPECT_EQ(disk.ios[1].blkno, 1020);
	EXPECT_EQ(disk.ios[2].blkno, 1022);
	EXPECT_EQ(disk.ios[1].cylinder, 63);

	setup();
	disk.bad_reads = {1020};
	table(1022, 77);
	EXPECT_EQ(read(), nullptr);
	EXPECT_EQ(clab.bad.bt_flag, 0x4321);
	EXPECT_EQ(clab.bad.bt_bad[0].bt_cyl, 77);

	setup();
	// Now the first copy is readable but zeroed, while the second is good. A corrupt copy ends the
	// search, unlike an unreadable one.
	disk.bad_reads = {};
	memset(&disk.data[1020 * 512], 0, 512);
	table(1022, 77);
	EXPECT_STREQ(read(), "bad sector table corrupted");
	EXPECT_EQ(disk.ios.size(), 2u);	/* no further copy after a corrupt one */

	/* Without a destination the table is not read. */
	setup();
	EXPECT_EQ(readdisklabel(dev, strategy, &lab, nullptr), nullptr);
	EXPECT_EQ(disk.ios.size(), 1u);
}

// One attempt to replace a label: change edits the new label, bit n of openmask marks partition n
// as open, and error is the expected answer.
struct SetCase {
	const char *name;
	u_long openmask;
	void (*change)(disklabel &);
	int error;
};
// Mask 0x8 names partition 3, which exists only in the current label. The new one has three
// partitions, so its unchanged form already removes an open partition.
const SetCase set_cases[] = {
	{"closed partitions may move", 0x0,
	    [](disklabel &l) { l.d_partitions[0].p_offset = 8; }, 0},
	{"an open partition may grow", 0x1,
	    [](disklabel &l) { l.d_partitions[0].p_size = 700; }, 0},
	{"an open partition may not shrink", 0x1,
	    [](disklabel &l) { l.d_partitions[0].p_size = 599; }, EBUSY},
	{"an open partition may not move", 0x2,
	    [](disklabel &l) { l.d_partitions[1].p_offset = 601; }, EBUSY},
	{"an open partition may not go", 0x8,
	    [](disklabel &) {}, EBUSY},
	{"nine partitions", 0x0, [](disklabel &l) { l.d_npartitions = 9; }, EINVAL},
};

TEST_F(Label, SetDiskLabel)
{
	for (const SetCase &c : set_cases) {
		disklabel cur = golden("--part 0:600:7 --part 600:424 --part 0:1024 --part 0:1024");
		cur.d_npartitions = 4;
		seal(cur);
		disklabel nl = golden("--part 0:600:7 --part 600:424 --part 0:1024");
		c.change(nl);
		nl.d_checksum = 0x5555;	/* wrong on purpose: set must see a good one */
		seal(nl);
		disklabel before = cur;
		EXPECT_EQ(setdisklabel(&cur, &nl, c.openmask, &clab), c.error) << c.name;
		if (c.error == 0) {
			EXPECT_EQ(dkcksum(&cur), 0) << c.name;
			EXPECT_EQ(cur.d_npartitions, 3) << c.name;
		} else {
			// A refused label must leave the current one untouched, byte for byte, so the checks
			// have to come before the first store.
			EXPECT_EQ(memcmp(&cur, &before, sizeof cur), 0) << c.name;
		}
	}

	/* An entry without a file system keeps the open one's parameters. */
	disklabel cur = golden("--part 0:600:7 --part 600:424 --part 0:1024");
	// Partition 0 is open and its new entry names no file system type, so type, fragment and
	// cylinder-group values must come from the old entry. The checksum then has to be computed
	// again over the merged label.
	disklabel nl = golden("--part 0:600 --part 600:424 --part 0:1024");
	EXPECT_EQ(setdisklabel(&cur, &nl, 0x1, &clab), 0);
	EXPECT_EQ(cur.d_partitions[0].p_fstype, 7);
	EXPECT_EQ(cur.d_partitions[0].p_fsize, 1024u);
	EXPECT_EQ(cur.d_partitions[0].p_frag, 8);
	EXPECT_EQ(cur.d_partitions[0].p_cpg, 16);
	EXPECT_EQ(dkcksum(&cur), 0);

	nl.d_checksum ^= 1;
	EXPECT_EQ(setdisklabel(&cur, &nl, 0, &clab), EINVAL);
}

TEST_F(Label, WriteKeepsTheRestOfTheSector)
{
	for (size_t i = 0; i < 512; i++)
		disk.data[i] = (uint8_t)(i * 7 + 3);
	std::vector<uint8_t> before(disk.data.begin(), disk.data.begin() + 512);
	disklabel l = golden("--part 0:600:7 --part 600:424 --part 0:1024");
	// golden has overwritten sector 0, so the pattern is put back. The write must work over a
	// sector that holds no label.
	memcpy(disk.data.data(), before.data(), 512);
	disk.ios.clear();

	ASSERT_EQ(writedisklabel(dev, strategy, &l, &clab), 0);
	// The label fills only part of its sector, so the sector is read first and then written back
	// with the label replaced.
	ASSERT_EQ(disk.ios.size(), 2u);
	EXPECT_TRUE(disk.ios[0].read);
	EXPECT_FALSE(disk.ios[1].read);
	EXPECT_EQ(disk.ios[1].blkno, 0);
	EXPECT_EQ(memcmp(disk.data.data(), before.data(), 64), 0);
	// The label takes bytes 64 to 339, 64 plus 276. What lies before and after must keep the
	// pattern.
	EXPECT_EQ(memcmp(&disk.data[340], &before[340], 512 - 340), 0);
	std::string dec = decode_disk();
	EXPECT_NE(dec.find("part 0 600 0 1024 7 8 16\n"), std::string::npos) << dec;
	EXPECT_NE(dec.find("part 1 424 600 0 0 0 0\n"), std::string::npos) << dec;
	EXPECT_NE(dec.find("checksum ok\n"), std::string::npos) << dec;

	disk.bad_reads.insert(0);
	EXPECT_EQ(writedisklabel(dev, strategy, &l, &clab), EIO);
	disk.bad_reads.clear();
	disk.bad_writes.insert(0);
	disk.ios.clear();
	EXPECT_EQ(writedisklabel(dev, strategy, &l, &clab), EIO);
	// Two transfers show that the failure came from the write, after a good read.
	EXPECT_EQ(disk.ios.size(), 2u);
}

// The answer is 1 when the transfer may go ahead, 0 when it starts exactly at the partition's end,
// and -1 when it is refused with b_error set.
struct BoundsCase {
	const char *name;
	int part;
	vx::daddr_t blkno;
	int bcount;
	bool read;
	int wlabel;
	int answer;
	int error;		/* b_error when refused */
	int bcount_after;
	int cylinder;		/* when answered 1 */
};
/* Partition 0 at 0 with 600 blocks, partition 1 at 600 with 424; 64 sectors per cylinder. */
const BoundsCase bounds_cases[] = {
	{"label write refused", 0, 0, 512, false, 0, -1, EROFS, 512, 0},
	{"label write allowed", 0, 0, 512, false, 1, 1, 0, 512, 0},
	{"label read", 0, 0, 512, true, 0, 1, 0, 512, 0},
	{"write at 0 of an inner partition", 1, 0, 512, false, 0, 1, 0, 512, 9},
	{"inside", 1, 100, 8192, false, 0, 1, 0, 8192, 10},
	{"shortened at the end", 0, 592, 8192, true, 0, 1, 0, 4096, 9},
	{"at the end", 0, 600, 8192, true, 0, 0, 0, 8192, -1},
	{"beyond the end", 0, 601, 512, true, 0, -1, EINVAL, 512, -1},
	{"negative", 0, -1, 512, true, 0, -1, EINVAL, 512, -1},
	{"partial last block rounds up", 1, 423, 513, true, 0, 1, 0, 512, 15},
};

TEST_F(Label, BoundsCheckWithLabel)
{
	disklabel l = golden("--part 0:600:7 --part 600:424 --part 0:1024");
	struct disk dk{};
	dk.dk_label = &l;
	// Block 592 of partition 0 leaves 8 of its 600 blocks, so 8192 bytes shrink to 4096. In
	// partition 1, 513 bytes at block 423 round up to two blocks, but one is left, so 512 remain;
	// the cylinder is (600 + 423) / 64 = 15. Block 0 of partition 1 is disk block 600, away from
	// the label, so no label permission is needed.
	for (const BoundsCase &c : bounds_cases) {
		buf b{};
		b.b_dev = makedev(4, (uint32_t)c.part);
		b.b_blkno = c.blkno;
		b.b_bcount = c.bcount;
		b.b_flags = c.read ? B_READ : B_WRITE;
		// A value no case expects, so the at-the-end row proves that b_resid was set to the full
		// count.
		b.b_resid = -7;
		EXPECT_EQ(bounds_check_with_label(&dk, &b, c.wlabel), c.answer) << c.name;
		EXPECT_EQ(b.b_bcount, c.bcount_after) << c.name;
		if (c.answer == -1) {
			EXPECT_TRUE(b.b_flags & B_ERROR) << c.name;
			EXPECT_EQ(b.b_error, c.error) << c.name;
		} else {
			EXPECT_FALSE(b.b_flags & B_ERROR) << c.name;
		}
		if (c.answer == 0) {
			EXPECT_EQ(b.b_resid, c.bcount) << c.name;
		}
		if (c.answer == 1) {
			EXPECT_EQ(b.b_cylinder, c.cylinder) << c.name;
		}
	}
}

} // namespace
