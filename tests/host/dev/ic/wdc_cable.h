// What the IDE controller core's tests share: the simulator's IDE cable with an ATA disk
// and an ATAPI CD-ROM on it, simulated time that delay() and the watchdog callout run
// on, and a host bus-space tag reaching the cable's task-file registers (handles 0-7
// the command block, CTL the device control, DATA32 the 32-bit data port).
#ifndef VORLIX_TESTS_HOST_DEV_IC_WDC_CABLE_H
#define VORLIX_TESTS_HOST_DEV_IC_WDC_CABLE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/dev/ata_disk.h"
#include "sim/dev/atapi_cd.h"
#include "sim/dev/ide.h"

#include "dev/ic/wdcvar.h"

namespace wdcfix {

struct Wr { unsigned reg; unsigned size; uint32_t v; };	/* reg 8: device control */

inline constexpr vx::bus_space_handle_t CTL = 8, DATA32 = 9;

struct Cable {
	sim::Clock clock;
	sim::IdeChannel ide;
	std::unique_ptr<sim::AtaDisk> disk;
	std::unique_ptr<sim::AtapiCd> cd;
	std::vector<Wr> writes;	/* while trace is set */
	bool trace = false;
	uint64_t now_us = 0;
	bool armed = false;	/* the watchdog callout */
	int armed_ticks = 0;
	std::string img;

	/* The image file is the test's own: tests of two binaries may run at once. */
	explicit Cable(const char *img_name) : img(::testing::TempDir() + img_name) {}

	void run_us(uint64_t us)
	{
		uint64_t end = clock.cycles() + clock.cycles_for_ns(us * 1000);
		for (;;) {
			uint64_t e = ide.next_event();
			if (e > end)
				break;
			clock.set(std::max(e, clock.cycles()));
			ide.tick(clock.cycles());
		}
		clock.set(end);
	}
	void add_disk(unsigned pos, uint64_t bytes = 64 << 20)
	{
		FILE *f = fopen(img.c_str(), "w");
		EXPECT_EQ(ftruncate(fileno(f), (off_t)bytes), 0);
		fclose(f);
		std::string err;
		disk = std::make_unique<sim::AtaDisk>(clock, sim::DiskImage::open(img, false, false, err), "D0");
		ide.attach(pos, disk.get());
	}
	/* A drive without a disc. */
	void add_cd(unsigned pos)
	{
		cd = std::make_unique<sim::AtapiCd>(clock, "C1", sim::AtapiCd::DrqType::Interrupt);
		ide.attach(pos, cd.get());
	}
	/* A drive with a disc of blocks 2048-byte blocks, byte i of block b being b * 7 + i. */
	void add_cd(unsigned pos, uint32_t blocks, sim::AtapiCd::DrqType drq)
	{
		FILE *f = fopen(img.c_str(), "w");
		for (uint32_t b = 0; b < blocks; b++)
			for (int i = 0; i < 2048; i++)
				fputc((int)((b * 7 + i) & 0xff), f);
		fclose(f);
		std::string err;
		cd = std::make_unique<sim::AtapiCd>(clock, "C1", drq);
		cd->insert(sim::DiskImage::open(img, true, false, err));
		cd->clear_unit_attention();
		ide.attach(pos, cd.get());
	}
};

/* The cable delay(), the callout and the tag's functions act on. */
extern Cable *g_cable;

/* Fills tag with the functions reaching g_cable, and regs with the handles over it. */
void attach_regs(vx::bus_space_tag *tag, vx::wdc_channel_regs *regs);

} // namespace wdcfix

#endif
