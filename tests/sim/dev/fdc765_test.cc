// The floppy controller model as the bus sees it: phases in the main status register,
// the polling statuses after reset, the interrupt gate, seeks, a read ended by terminal
// count, end of track, write protection and a format's id fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/dev/disk_image.h"
#include "sim/dev/fdc765.h"
#include "sim/dev/i8237.h"
#include "sim/dev/irq.h"
#include "sim/dev/isa.h"

using namespace sim;

namespace {

// A controller on an ISA bus with a DMA controller, a disk image in drive 0 and a map standing for
// memory. Tests talk to it through ports only: cmd() and result() move the command and result
// bytes, dma2() prepares the data transfer, and run() lets time pass so that the operation can
// finish. The interrupt line's state is mirrored in `level`. ready() has to come before any test
// that expects a sense to report its own seek.
class Fdc : public ::testing::Test {
protected:
	void SetUp() override
	{
		char path[] = "/tmp/fdc765_test_XXXXXX";
		int fd = ::mkstemp(path);
		ASSERT_GE(fd, 0);
		std::vector<uint8_t> img(Fdc765::kImageSize);
		// Each sector is filled with the low byte of its linear number, so the data read shows
		// which sector it came from.
		for (size_t i = 0; i < img.size(); i++)
			img[i] = (uint8_t)(i / 512);
		ASSERT_EQ(::write(fd, img.data(), img.size()), (ssize_t)img.size());
		::close(fd);
		std::string err;
		image = DiskImage::open(path, false, true, err);
		::unlink(path);
		ASSERT_NE(image, nullptr) << err;
		dma.attach(isa);
		fdc.attach(isa);
		fdc.set_drive(0, image, false);
		// With `w` set the device stores into memory. The map gains an entry only for an address
		// that is touched, which lets a test prove that a byte was never transferred.
		dma.set_memory([this](uint32_t a, uint8_t *d, unsigned n, bool w) {
			for (unsigned i = 0; i < n; i++) {
				if (w)
					mem[a + i] = d[i];
				else
					d[i] = mem[a + i];
			}
		});
	}
	void out(uint32_t port, uint8_t v) { isa.io_write(port, 1, v); }
	uint8_t in(uint32_t port) { return (uint8_t)isa.io_read(port, 1); }
	void cmd(std::vector<uint8_t> bytes)
	{
		for (uint8_t b : bytes) {
			// Bits 0x80 and 0x40 are request and direction: 0x80 alone means the controller wants
			// a byte from the CPU. A failed ASSERT leaves only this helper, so the calling test
			// carries on.
			ASSERT_EQ(in(0x3f4) & 0xc0, 0x80) << "not ready for a command byte";
			out(0x3f5, b);
		}
	}
	std::vector<uint8_t> result()
	{
		std::vector<uint8_t> r;
		// Request, direction to the CPU and busy must all be set. The controller ends the loop by
		// dropping them after its last byte, so a command without a result gives an empty vector.
		while ((in(0x3f4) & 0xd0) == 0xd0)
			r.push_back(in(0x3f5));
		return r;
	}
	void run(uint64_t ns)
	{
		uint64_t end = clock.cycles() + clock.cycles_for_ns(ns);
		// Jumps from event to event, so that work scheduled by one tick is still run when it falls
		// before `end`.
		while (isa.next_event() <= end) {
			clock.set(isa.next_event());
			isa.tick(clock.cycles());
		}
		clock.set(end);
	}
	// Channel 2 for `len` bytes at `addr`, device to memory (write mode) or back.
	void dma2(uint32_t addr, uint16_t len, bool to_memory)
	{
		// Channel 4 of the second controller is put in cascade mode and unmasked, since channel
		// 2's requests pass through it.
		out(0xd6, 0xc0);
		out(0xd4, 0x00);
		// Channel 2 stays masked until its registers are complete. The write to 0x0c resets the
		// byte pointer, so that the address and count are taken low byte first.
		out(0x0a, 0x06);
		out(0x0c, 0);
		out(0x0b, (uint8_t)((to_memory ? 0x04 : 0x08) | 2));
		out(0x81, (uint8_t)(addr >> 16));
		out(0x04, (uint8_t)addr);
		out(0x04, (uint8_t)(addr >> 8));
		// The 8237 moves one byte more than its count: 1536 bytes are programmed as 0x05ff.
		out(0x05, (uint8_t)(len - 1));
		out(0x05, (uint8_t)((len - 1) >> 8));
		out(0x0a, 0x02);
	}
	void ready()
	{
		out(0x3f2, 0x00);
		out(0x3f2, 0x1c);
		// Leaving reset queues one status per drive. Unless all four are drained here, the sense
		// after a seek would return one of them instead.
		for (int i = 0; i < 4; i++) {
			cmd({0x08});
			(void)result();
		}
		level = false;
	}

	Clock clock;
	IsaBus isa;
	IsaDma dma;
	bool level = false;
	FnIrqLine irq{[this](bool l) { level = l; }};
	// Built from the clock, DMA controller and interrupt line, which therefore have to be declared
	// before it.
	Fdc765 fdc{clock, dma, 2, &irq};
	std::shared_ptr<DiskImage> image;
	std::map<uint32_t, uint8_t> mem;
};

TEST_F(Fdc, ResetPollsEveryDriveAndTheDorGatesTheInterrupt)
{
	out(0x3f2, 0x00);
	EXPECT_EQ(in(0x3f4), 0x00) << "in reset";
	out(0x3f2, 0x04);		// out of reset, interrupt gated off
	EXPECT_FALSE(level);
	out(0x3f2, 0x0c);
	EXPECT_TRUE(level);
	EXPECT_EQ(in(0x3f4), 0x80);
	for (int n = 0; n < 4; n++) {
		cmd({0x08});
		EXPECT_EQ(result(), (std::vector<uint8_t>{(uint8_t)(0xc0 | n), 0}));
		EXPECT_FALSE(level) << "sense acknowledges the interrupt";
	}
	cmd({0x08});
	EXPECT_EQ(result(), (std::vector<uint8_t>{0x80})) << "nothing pending: invalid";
	cmd({0x1f});
	EXPECT_EQ(result(), (std::vector<uint8_t>{0x80})) << "unknown command";
}

TEST_F(Fdc, SeekAndRecalibrate)
{
	ready();
	cmd({0x03, 0xcf, 0x06});
	EXPECT_EQ(in(0x3f4), 0x80) << "SPECIFY has no result";
	cmd({0x0f, 0x04, 33});
	EXPECT_EQ(in(0x3f4) & 0x01, 0x01) << "drive 0 seeking";
	EXPECT_FALSE(level);
	run(3000000);
	EXPECT_TRUE(level);
	cmd({0x08});
	// 0x24 is seek end (0x20) with head 1 (0x04) on drive 0, followed by the cylinder reached.
	EXPECT_EQ(result(), (std::vector<uint8_t>{0x24, 33}));
	EXPECT_EQ(fdc.cylinder(0), 33u);
	cmd({0x07, 0x01});		// no drive 1: equipment check
	run(3000000);
	cmd({0x08});
	// 0x71 is abnormal end (0x40), seek end (0x20), equipment check (0x10) and drive 1.
	EXPECT_EQ(result(), (std::vector<uint8_t>{0x71, 0}));
}

TEST_F(Fdc, ReadEndsAtTerminalCountOrTheTrack)
{
	ready();
	cmd({0x0f, 0x00, 2});
	run(3000000);
	cmd({0x08});
	(void)result();
	// Three sectors from head 1 sector 17 on cylinder 2: 17, 18, then head... no MT: the
	// track ends after 18 before the count does.
	dma2(0x10000, 3 * 512, true);
	cmd({0x46, 0x04, 2, 1, 17, 2, 18, 0x1b, 0xff});
	EXPECT_EQ(in(0x3f4) & 0xf0, 0x10) << "execution phase";
	run(2000000);
	EXPECT_TRUE(level);
	// 0x44 is abnormal end on head 1 and 0x80 is end of cylinder: the count still had 512 bytes to
	// go.
	EXPECT_EQ(result(), (std::vector<uint8_t>{0x44, 0x80, 0x00, 3, 0, 1, 2}));
	EXPECT_FALSE(level);
	// Linear sector: 2 cylinders of 36, 18 for head 0, then 17 - 1, which gives 106.
	EXPECT_EQ(mem[0x10000], (2 * 36 + 18 + 16) & 0xff);
	EXPECT_EQ(mem[0x10200], (2 * 36 + 18 + 17) & 0xff);
	EXPECT_EQ(mem.count(0x10400), 0u);

	// With MT the read goes on to head 1; the count ends it normally.
	dma2(0x20000, 3 * 512, true);
	cmd({0xe6, 0x00, 2, 0, 17, 2, 18, 0x1b, 0xff});
	run(2000000);
	// Sectors 17 and 18 of head 0 and sector 1 of head 1 use up the count, so the id returned is
	// the next one, head 1 sector 2.
	EXPECT_EQ(result(), (std::vector<uint8_t>{0x00, 0x00, 0x00, 2, 1, 2, 2}));
	EXPECT_EQ(mem[0x20400], (2 * 36 + 18) & 0xff);
	// Wrong cylinder: the head is on 2.
	dma2(0x20000, 512, true);
	cmd({0xe6, 0x00, 3, 0, 1, 2, 18, 0x1b, 0xff});
	run(2000000);
	// No data (0x04) with wrong cylinder (0x10); the id comes back as it was asked for.
	EXPECT_EQ(result(), (std::vector<uint8_t>{0x40, 0x04, 0x10, 3, 0, 1, 2}));
}

TEST_F(Fdc, WritesFaultsAndFormat)
{
	ready();
	dma2(0x30000, 512, false);
	for (unsigned i = 0; i < 512; i++)
		mem[0x30000 + i] = 0xab;
	cmd({0xc5, 0x00, 0, 0, 5, 2, 18, 0x1b, 0xff});
	run(2000000);
	EXPECT_EQ(result(), (std::vector<uint8_t>{0x00, 0, 0, 0, 0, 6, 2}));
	uint8_t b;
	// Sector 5 of cylinder 0, head 0 is the fifth in the image, so it starts at 4 * 512.
	ASSERT_TRUE(image->read(4 * 512 + 100, &b, 1));
	EXPECT_EQ(b, 0xab);

	ASSERT_TRUE(fdc.arm(0, Fdc765::kWriteProtect, 1));
	dma2(0x30000, 512, false);
	cmd({0xc5, 0x00, 0, 0, 5, 2, 18, 0x1b, 0xff});
	run(2000000);
	// Not writable (0x02), and the id stays at sector 5, where the successful write moved on to 6.
	EXPECT_EQ(result(), (std::vector<uint8_t>{0x40, 0x02, 0, 0, 0, 5, 2}));
	ASSERT_TRUE(fdc.arm(0, Fdc765::kNone, 0));

	ASSERT_TRUE(fdc.arm(0, Fdc765::kCrc, 1));
	dma2(0x30000, 512, true);
	cmd({0xe6, 0x00, 0, 0, 1, 2, 18, 0x1b, 0xff});
	run(2000000);
	EXPECT_EQ(result(), (std::vector<uint8_t>{0x40, 0x20, 0x20, 0, 0, 1, 2}));

	ASSERT_TRUE(fdc.arm(0, Fdc765::kNoIrq, 1));
	dma2(0x30000, 512, true);
	cmd({0xe6, 0x00, 0, 0, 1, 2, 18, 0x1b, 0xff});
	run(2000000);
	EXPECT_FALSE(level) << "the armed interrupt is lost";
	EXPECT_EQ(result().size(), 7u) << "the result still waits";

	// Two id fields for head 1: sectors 2 then 1, filled with 0x5a.
	const uint8_t ids[8] = {0, 1, 2, 2, 0, 1, 1, 2};
	for (unsigned i = 0; i < 8; i++)
		mem[0x40000 + i] = ids[i];
	// Format fetches four bytes per sector (cylinder, head, sector, size), so two sectors need 8.
	dma2(0x40000, 8, false);
	cmd({0x4d, 0x04, 2, 2, 0x6c, 0x5a});
	run(2000000);
	EXPECT_EQ(result()[0], 0x04);
	EXPECT_EQ(fdc.format_order(0, 0, 1), (std::vector<uint8_t>{2, 1}));
	// Head 1 sector 2 is linear sector 18 + 1 = 19: the fill goes where the id says, not where the
	// sector lies in the order.
	ASSERT_TRUE(image->read(19 * 512, &b, 1));
	EXPECT_EQ(b, 0x5a);
	EXPECT_FALSE(fdc.arm(1, Fdc765::kCrc, 1)) << "no drive 1";
}

} // namespace
