// The 53c810a model running SCRIPTS from host memory against the SCSI disk model:
// identity and BARs, a whole command through table-indirect moves, DBC and DNAD left by
// a phase mismatch, the selection time-out after STIME0's time, reselection and SIGP at
// WAIT RESELECT, the held ACK of MESSAGE IN with ATN raised before CLEAR ACK, register
// ALU operations and the jump conditions, memory move and load/store, interrupt
// clearing and INTA, abort, bus reset and the illegal-instruction and bus-fault stops.
// The instruction words are built here from the chip's encoding, not by the assembler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/dev/disk_image.h"
#include "sim/dev/pci.h"
#include "sim/dev/scsi_bus.h"
#include "sim/dev/scsi_disk.h"
#include "sim/dev/siop53c810.h"
#include "tests/sim/dev/probe.h"

using namespace sim;
using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;
using S = Siop53c810;

namespace {

// Host memory answering bus-master cycles at PCI addresses [0, size).
struct HostMem : PciTarget {
	Bytes ram = Bytes(1 << 20);
	bool mem_read(uint32_t a, unsigned size, uint64_t &v) override
	{
		if (a + size > ram.size())
			return false;
		v = 0;
		std::memcpy(&v, &ram[a], size);
		return true;
	}
	bool mem_write(uint32_t a, unsigned size, uint64_t v) override
	{
		if (a + size > ram.size())
			return false;
		std::memcpy(&ram[a], &v, size);
		return true;
	}
};

// Instruction words.
namespace op {
Words move(unsigned phase, uint32_t n, uint32_t addr) { return {0x08000000u | phase << 24 | n, addr}; }
Words move_table(unsigned phase, uint32_t off) { return {0x18000000u | phase << 24, off}; }
Words select_atn_table(uint32_t off, uint32_t alt) { return {0x43000000u | off, alt}; }
Words wait_disconnect() { return {0x48000000u, 0}; }
Words wait_reselect(uint32_t alt) { return {0x50000000u, alt}; }
Words set(uint32_t bits) { return {0x58000000u | bits, 0}; }
Words clear(uint32_t bits) { return {0x60000000u | bits, 0}; }
Words to_reg(unsigned reg, uint8_t v) { return {0x78000000u | reg << 16 | (uint32_t)v << 8, 0}; }
Words rmw(unsigned aop, unsigned reg, uint8_t v) { return {(0x78u | aop) << 24 | reg << 16 | (uint32_t)v << 8, 0}; }
Words reg_to_sfbr(unsigned aop, unsigned reg, uint8_t v) { return {(0x70u | aop) << 24 | reg << 16 | (uint32_t)v << 8, 0}; }
Words sfbr_to_reg(unsigned aop, unsigned reg, uint8_t v) { return {(0x68u | aop) << 24 | reg << 16 | (uint32_t)v << 8, 0}; }
Words jump_rel(int32_t d) { return {0x80880000u, (uint32_t)d & 0xffffff}; }
Words jump_if(uint8_t d, uint8_t mask, uint32_t a) { return {0x800c0000u | (uint32_t)mask << 8 | d, a}; }
Words jump_ifnot(uint8_t d, uint32_t a) { return {0x80040000u | d, a}; }
Words jump_carry(uint32_t a) { return {0x80280000u, a}; }
Words call(uint32_t a) { return {0x88080000u, a}; }
Words ret() { return {0x90080000u, 0}; }
Words intr(uint32_t code) { return {0x98080000u, code}; }
Words intfly() { return {0xa0080000u, 0}; }
Words mem_move(uint32_t n, uint32_t src, uint32_t dst) { return {0xc0000000u | n, src, dst}; }
Words load(unsigned reg, unsigned n, uint32_t a) { return {0xe1000000u | reg << 16 | n, a}; }
Words store(unsigned reg, unsigned n, uint32_t a) { return {0xe0000000u | reg << 16 | n, a}; }
Words store_dsa(unsigned reg, unsigned n, int32_t off) { return {0xf0000000u | reg << 16 | n, (uint32_t)off & 0xffffff}; }
} // namespace op

constexpr uint32_t kBar = 0x10000000;
constexpr uint32_t kScript = 0x1000, kTable = 0x4000, kBuf = 0x8000;
// Table offsets: {count, address} pairs, as a driver lays them out.
constexpr uint32_t kTSelect = 0, kTMsgOut = 8, kTCmd = 16, kTData = 24, kTStatus = 32, kTMsgIn = 40;
constexpr uint32_t kMsgOut = 0x4100, kCdb = 0x4110, kStatus = 0x4120, kMsgIn = 0x4130;

class Siop : public ::testing::Test {
protected:
	void SetUp() override
	{
		char p[] = "/tmp/siop53c810_test_XXXXXX";
		int fd = ::mkstemp(p);
		ASSERT_GE(fd, 0);
		path = p;
		file.resize(2048 * 512);
		for (size_t i = 0; i < file.size(); i++)
			file[i] = (uint8_t)(i * 5 + i / 512);
		ASSERT_EQ(::write(fd, file.data(), file.size()), (ssize_t)file.size());
		::close(fd);
		std::string err;
		image = DiskImage::open(path, false, true, err);
		ASSERT_NE(image, nullptr) << err;
		pci.set_host(&mem);
		pci.attach(1, 0, &chip);
		chip.config_write(0x14, kBar, 0xf);
		chip.config_write(0x04, 0x0006, 0x3);	// memory, bus master
		w8(S::DIEN, 0xff);
		w8(S::SIEN0, 0x8f);
		w8(S::SIEN1, 0x04);
		w8(S::SCID, 0x47);
		w8(S::STIME0, 0x0b);
	}
	void TearDown() override { ::unlink(path.c_str()); }

	uint32_t r(unsigned off, unsigned size = 1)
	{
		uint64_t v;
		EXPECT_TRUE(chip.mem_read(kBar + off, size, v));
		return (uint32_t)v;
	}
	void w8(unsigned off, uint8_t v) { chip.mem_write(kBar + off, 1, v); }
	void w32(unsigned off, uint32_t v) { chip.mem_write(kBar + off, 4, v); }
	void put32(uint32_t a, uint32_t v) { std::memcpy(&mem.ram[a], &v, 4); }
	uint32_t get32(uint32_t a)
	{
		uint32_t v;
		std::memcpy(&v, &mem.ram[a], 4);
		return v;
	}
	void put(uint32_t a, const Bytes &b) { std::memcpy(&mem.ram[a], b.data(), b.size()); }
	Bytes get(uint32_t a, size_t n) { return Bytes(&mem.ram[a], &mem.ram[a] + n); }
	// Lays out a script (instructions concatenated) and returns the byte offset of each
	// instruction group for jump targets.
	void load_script(std::vector<Words> prog, uint32_t at = kScript)
	{
		uint32_t a = at;
		for (auto &ins : prog)
			for (uint32_t w : ins) {
				put32(a, w);
				a += 4;
			}
	}
	// A command table: selection word, identify (+ more message bytes), CDB, data, status
	// and one message-in byte.
	void table(unsigned id, Bytes msgout, Bytes cdb, uint32_t data_len)
	{
		put32(kTable + kTSelect, id << 16);
		put(kMsgOut, msgout);
		put32(kTable + kTMsgOut, (uint32_t)msgout.size());
		put32(kTable + kTMsgOut + 4, kMsgOut);
		put(kCdb, cdb);
		put32(kTable + kTCmd, (uint32_t)cdb.size());
		put32(kTable + kTCmd + 4, kCdb);
		put32(kTable + kTData, data_len);
		put32(kTable + kTData + 4, kBuf);
		put32(kTable + kTStatus, 1);
		put32(kTable + kTStatus + 4, kStatus);
		put32(kTable + kTMsgIn, 1);
		put32(kTable + kTMsgIn + 4, kMsgIn);
		w32(S::DSA, kTable);
	}
	void start(uint32_t at = kScript) { w32(S::DSP, at); }
	// Lets simulated time pass until the chip stops with an interrupt (or waits).
	void run(uint64_t max_ns = 2000000000)
	{
		uint64_t end = clock.cycles() + clock.cycles_for_ns(max_ns);
		while (!chip.halted()) {
			uint64_t e = chip.next_event();
			if (e == UINT64_MAX || e > end) {
				clock.set(std::max(clock.cycles(), end));
				break;
			}
			if (e > clock.cycles())
				clock.set(e);
			chip.tick(clock.cycles());
		}
	}
	uint32_t dsp() { return r(S::DSP, 4); }

	std::string path;
	Bytes file;
	std::shared_ptr<DiskImage> image;
	Clock clock;
	PciBus pci;
	HostMem mem;
	ScsiBus scsi;
	LineProbe line;
	Siop53c810 chip{clock, pci, scsi, &line};
};

Bytes read10(uint32_t lba, uint16_t n) { return {0x28, 0, (uint8_t)(lba >> 24), (uint8_t)(lba >> 16), (uint8_t)(lba >> 8), (uint8_t)lba, 0, (uint8_t)(n >> 8), (uint8_t)n, 0}; }

// The straight path of one command: select, message out, command, data in, status,
// message in, wait for the disconnect, interrupt 0xff00.
std::vector<Words> command_script()
{
	return {
		op::select_atn_table(kTSelect, kScript + 0x200),	// 0x00
		op::move_table(kScsiMsgOut, kTMsgOut),			// 0x08
		op::move_table(kScsiCommand, kTCmd),			// 0x10
		op::move_table(kScsiDataIn, kTData),			// 0x18
		op::move_table(kScsiStatus, kTStatus),			// 0x20
		op::move_table(kScsiMsgIn, kTMsgIn),			// 0x28
		op::clear(0x40),					// 0x30
		op::wait_disconnect(),					// 0x38
		op::intr(0xff00),					// 0x40
	};
}

TEST_F(Siop, IdentityAndBars)
{
	EXPECT_EQ(chip.config_read(0x00), 0x00011000u);
	EXPECT_EQ(chip.config_read(0x08), 0x01000012u);
	EXPECT_EQ(chip.config_read(0x3c) >> 8 & 0xff, 1u);	// INTA
	chip.config_write(0x10, 0xffffffff, 0xf);
	chip.config_write(0x14, 0xffffffff, 0xf);
	EXPECT_EQ(chip.config_read(0x10), 0xffffff01u);
	EXPECT_EQ(chip.config_read(0x14), 0xffffff00u);
	EXPECT_EQ(chip.config_read(0x18), 0u);	// no script RAM
	chip.config_write(0x14, kBar, 0xf);
	EXPECT_EQ(r(S::CTEST3) >> 4, 0x2u);
	EXPECT_EQ(r(S::ISTAT), 0u);
}

TEST_F(Siop, WholeCommandThroughTables)
{
	ScsiDisk disk(scsi, 2, image);
	table(2, {0x80}, read10(100, 3), 3 * 512);
	load_script(command_script());
	start();
	run();
	ASSERT_TRUE(line.level);
	EXPECT_EQ(r(S::ISTAT) & (S::ISTAT_DIP | S::ISTAT_SIP | S::ISTAT_CON), S::ISTAT_DIP);
	EXPECT_EQ(r(S::DSPS, 4), 0xff00u);
	EXPECT_EQ(dsp(), kScript + 0x48);
	EXPECT_EQ(get(kBuf, 3 * 512), Bytes(file.begin() + 100 * 512, file.begin() + 103 * 512));
	EXPECT_EQ(mem.ram[kStatus], 0);
	EXPECT_EQ(mem.ram[kMsgIn], 0);	// COMMAND COMPLETE
	EXPECT_EQ(r(S::SFBR), 0u);
	EXPECT_EQ(r(S::SSID), 0x82u);
	// Reading DSTAT takes the interrupt away.
	EXPECT_EQ(r(S::DSTAT), (uint32_t)(S::DSTAT_SIR | S::DSTAT_DFE));
	EXPECT_FALSE(line.level);
	EXPECT_EQ(r(S::ISTAT), 0u);
	EXPECT_TRUE(scsi.free());
	// 1.5 KB at 200 ns a byte took at least 0.3 ms of simulated time.
	EXPECT_GE(clock.ns(), 1536u * 200);
}

TEST_F(Siop, PhaseMismatchLeavesTheResidual)
{
	ScsiDisk disk(scsi, 0, image);
	// The table says 4 KB, the command moves 1 KB: the target goes to STATUS early.
	table(0, {0x80}, read10(0, 2), 4096);
	load_script(command_script());
	start();
	run();
	ASSERT_TRUE(line.level);
	EXPECT_EQ(r(S::ISTAT) & 3, (uint32_t)S::ISTAT_SIP);
	EXPECT_EQ(r(S::SSTAT1) & 7, (uint32_t)kScsiStatus);
	EXPECT_EQ(r(S::DBC, 4) & 0xffffff, 3072u);
	EXPECT_EQ(r(S::DNAD, 4), kBuf + 1024);
	EXPECT_EQ(dsp(), kScript + 0x20);	// after the interrupted move
	EXPECT_EQ((r(S::DFIFO) - (r(S::DBC, 4) & 0x7f)) & 0x7f, 0u);	// nothing left in the FIFO
	EXPECT_EQ(r(S::SIST0, 2), 0x0080u);	// both bytes read as one: clears SIP
	EXPECT_FALSE(line.level);
	EXPECT_EQ(r(S::ISTAT) & 3, 0u);
	// Restart at the status move, as a driver does.
	w32(S::DSP, kScript + 0x20);
	run();
	EXPECT_EQ(r(S::DSPS, 4), 0xff00u);
	EXPECT_EQ(get(kBuf, 1024), Bytes(file.begin(), file.begin() + 1024));
}

TEST_F(Siop, DisconnectBeforeTheDataIsAMismatchIntoMessageIn)
{
	ScsiDisk disk(scsi, 0, image);
	disk.set_disconnect_after(600);
	// With the disconnect privilege the disk disconnects after the CDB: the data move
	// meets MESSAGE IN with nothing moved.
	table(0, {0xc0}, read10(0, 4), 2048);
	load_script(command_script());
	start();
	run();
	ASSERT_TRUE(line.level);
	EXPECT_EQ(r(S::SSTAT1) & 7, (uint32_t)kScsiMsgIn);
	EXPECT_EQ(r(S::DBC, 4) & 0xffffff, 2048u);
	EXPECT_EQ(r(S::SIST0), (uint32_t)S::SIST0_MA);
	r(S::SIST1);
}

TEST_F(Siop, SelectionTimeoutAfterStime0)
{
	// STIME0 0x0b: 102.4 ms. Nothing at id 5.
	table(5, {0x80}, read10(0, 1), 512);
	load_script(command_script());
	start();
	run(100000000);	// 100 ms: still selecting
	EXPECT_FALSE(line.level);
	run(3000000);
	ASSERT_TRUE(line.level);
	EXPECT_EQ(r(S::SIST0, 2), 0x0400u);
	EXPECT_EQ(dsp(), kScript + 8);
	EXPECT_GE(clock.ns(), 102400000u);
	EXPECT_LE(clock.ns(), 103000000u);
}

TEST_F(Siop, UnansweredSelectionLetsTheProcessorRunOn)
{
	// What follows a SELECT without the bus runs at once (a memory move, a jump); the
	// first instruction that needs the bus waits for the time-out, DSP on it.
	table(5, {0x80}, read10(0, 1), 512);
	put32(kBuf, 0x80000000u);
	put32(kBuf + 4, 0x80080000u);
	load_script({
		op::select_atn_table(kTSelect, kScript + 0x200),	// 0x00
		op::mem_move(4, kBuf, kBuf + 4),			// 0x08
		op::jump_rel(0),					// 0x14
		op::move_table(kScsiMsgOut, kTMsgOut),			// 0x1c
	});
	start();
	run(1000000);
	EXPECT_FALSE(line.level);
	EXPECT_EQ(get32(kBuf + 4), 0x80000000u) << "the memory move did not wait";
	run(103000000);
	ASSERT_TRUE(line.level);
	EXPECT_EQ(r(S::SIST0, 2), 0x0400u);
	EXPECT_EQ(dsp(), kScript + 0x1c);
}

TEST_F(Siop, WaitReselectSignalAndReselection)
{
	ScsiDisk disk(scsi, 3, image);
	disk.set_disconnect_after(512);
	// SIGP set before the wait: straight to the alternate address, and CTEST2 takes it.
	load_script({
		op::wait_reselect(kScript + 0x100),	// 0x00
		op::intr(1),				// 0x08
	});
	load_script({op::reg_to_sfbr(0, S::CTEST2, 0), op::intr(2)}, kScript + 0x100);
	w8(S::ISTAT, S::ISTAT_SIGP);
	start();
	run();
	EXPECT_EQ(r(S::DSPS, 4), 2u);
	r(S::DSTAT);
	EXPECT_EQ(r(S::ISTAT) & S::ISTAT_SIGP, 0u);
	// Waiting: SIGP written later also leaves for the alternate address.
	start();
	run(1000000);
	EXPECT_FALSE(line.level);
	w8(S::ISTAT, S::ISTAT_SIGP);
	run();
	EXPECT_EQ(r(S::DSPS, 4), 2u);
	r(S::DSTAT);

	// A disconnecting command, then the wait: the disk reselects, IDENTIFY comes in.
	table(3, {0xc0}, read10(8, 1), 512);
	load_script({
		op::select_atn_table(kTSelect, kScript + 0x200),	// 0x00
		op::move_table(kScsiMsgOut, kTMsgOut),			// 0x08
		op::move_table(kScsiCommand, kTCmd),			// 0x10
		op::move_table(kScsiMsgIn, kTMsgIn),			// 0x18 DISCONNECT
		op::clear(0x40),					// 0x20
		op::wait_disconnect(),					// 0x28
		op::wait_reselect(kScript + 0x300),			// 0x30
		op::move(kScsiMsgIn, 1, kMsgIn),			// 0x38 IDENTIFY
		op::intr(3),						// 0x40
	});
	start();
	run();
	ASSERT_TRUE(line.level);
	EXPECT_EQ(r(S::DSPS, 4), 3u);
	EXPECT_EQ(r(S::SSID), 0x83u);
	EXPECT_EQ(r(S::SFBR), 0x80u);
	EXPECT_EQ(r(S::SBCL) & 0x40, 0x40u);	// ACK still held on the message byte
	EXPECT_EQ(r(S::ISTAT) & S::ISTAT_CON, (uint32_t)S::ISTAT_CON);
	r(S::DSTAT);
	// Reselected while the script is elsewhere: the next SELECT goes to its alternate
	// address, connected to the target. The chip at id 2 also loses arbitration to the
	// disk at 3, and the bus gives the disk the chip's own id back.
	scsi.reset();
	r(S::SIST0), r(S::SIST1);
	w8(S::SCID, 0x42);
	EXPECT_EQ(scsi.initiator_id(), 2u);
	table(3, {0xc0}, read10(8, 1), 512);
	load_script({
		op::select_atn_table(kTSelect, kScript + 0x200),	// 0x00
		op::move_table(kScsiMsgOut, kTMsgOut),			// 0x08
		op::move_table(kScsiCommand, kTCmd),			// 0x10
		op::move_table(kScsiMsgIn, kTMsgIn),			// 0x18 DISCONNECT
		op::clear(0x40),					// 0x20
		op::wait_disconnect(),					// 0x28
		op::intr(8),						// 0x30
	});
	load_script({op::move(kScsiMsgIn, 1, kMsgIn), op::intr(4)}, kScript + 0x200);
	start();
	run();
	EXPECT_EQ(r(S::DSPS, 4), 8u);
	r(S::DSTAT);
	EXPECT_TRUE(scsi.free());
	clock.set(clock.cycles() + 2 * scsi.reselect_delay);
	start();
	run();
	EXPECT_EQ(r(S::DSPS, 4), 4u);
	EXPECT_EQ(r(S::SSID), 0x83u);
	EXPECT_EQ(r(S::SFBR), 0x80u);
	EXPECT_TRUE(scsi.reselected());
	r(S::DSTAT);
}

TEST_F(Siop, HeldAckLetsTheScriptRejectAMessage)
{
	struct Row {
		bool reject;
		uint8_t offset;
	} rows[] = {{false, 8}, {true, 0}};
	for (auto &row : rows) {
		SCOPED_TRACE(row.reject);
		ScsiDisk disk(scsi, 1, image);
		// IDENTIFY and SDTR(25, 8); the disk answers with 5 message bytes.
		table(1, {0x80, 1, 3, 1, 25, 8}, {0, 0, 0, 0, 0, 0}, 0);
		put32(kTable + kTMsgIn, 5);
		std::vector<Words> p = {
			op::select_atn_table(kTSelect, kScript + 0x200),	// 0x00
			op::move_table(kScsiMsgOut, kTMsgOut),			// 0x08
			op::move_table(kScsiMsgIn, kTMsgIn),			// 0x10
		};
		if (row.reject) {
			p.push_back(op::set(0x08));
			p.push_back(op::clear(0x40));
			p.push_back(op::move(kScsiMsgOut, 1, kMsgOut + 15));
			mem.ram[kMsgOut + 15] = 0x07;
		} else {
			p.push_back(op::clear(0x40));
		}
		p.push_back(op::move_table(kScsiCommand, kTCmd));
		p.push_back(op::move_table(kScsiStatus, kTStatus));
		p.push_back(op::move(kScsiMsgIn, 1, kMsgIn));
		p.push_back(op::clear(0x40));
		p.push_back(op::wait_disconnect());
		p.push_back(op::intr(0xff00));
		load_script(p);
		start();
		run();
		EXPECT_EQ(r(S::DSPS, 4), 0xff00u);
		EXPECT_EQ(get(kMsgIn, 1), Bytes{0x00});
		EXPECT_EQ(disk.offset(), row.offset);
		r(S::DSTAT);
		EXPECT_TRUE(scsi.free());
	}
}

TEST_F(Siop, RegistersAluAndConditions)
{
	constexpr uint32_t kFail = kScript + 0x400;
	load_script({op::intr(0xbad)}, kFail);
	load_script({
		op::to_reg(S::SCRATCHA, 0x5a),			// 0x00
		op::rmw(2, S::SCRATCHA, 0x01),			// 0x08 OR: 0x5b
		op::reg_to_sfbr(2, S::SCRATCHA, 0),		// 0x10
		op::jump_ifnot(0x5b, kFail),			// 0x18
		op::jump_if(0x50, 0x0f, kScript + 0x30),	// 0x20 low nibble masked
		op::intr(0xbad),				// 0x28
		op::rmw(6, S::SCRATCHA, 0xa6),			// 0x30 0x5b + 0xa6 = 0x101: carry
		op::jump_carry(kScript + 0x48),			// 0x38
		op::intr(0xbad),				// 0x40
		op::reg_to_sfbr(2, S::SCRATCHA, 0),		// 0x48 SFBR = 0x01
		op::jump_ifnot(0x01, kFail),			// 0x50
		op::rmw(7, S::SCRATCHA + 1, 0x10),		// 0x58 add with the carry still set: 0x11
		op::sfbr_to_reg(6, S::SCRATCHA + 2, 0x20),	// 0x60 0x01 + 0x20
		op::rmw(4, S::SCRATCHA + 2, 0x0f),		// 0x68 AND: 0x01
		op::rmw(3, S::SCRATCHA + 2, 0xff),		// 0x70 XOR: 0xfe
		op::set(0x400),					// 0x78 carry
		op::rmw(5, S::SCRATCHA + 3, 0),			// 0x80 SHR of 0 with carry in: 0x80
		op::rmw(1, S::SCRATCHB, 0),			// 0x88 SHL of 0, carry 0 after SHR: 0
		op::call(kScript + 0x300),			// 0x90
		op::store(S::SCRATCHA, 4, 0x9000),		// 0x98
		op::mem_move(8, 0x9000, 0x9100),		// 0xa0 (three words)
		op::load(S::SCRATCHB, 4, 0x9104),		// 0xac
		op::jump_rel(8),				// 0xb4 skips one instruction
		op::intr(0xbad),				// 0xbc
		op::intfly(),					// 0xc4
		op::intr(0x600d),				// 0xcc
	});
	load_script({op::to_reg(S::SCRATCHB + 3, 0x77), op::ret()}, kScript + 0x300);
	put32(0x9004, 0xcafef00d);	// moved to 0x9104 by the memory move
	start();
	run();
	ASSERT_TRUE(line.level);
	EXPECT_EQ(r(S::DSPS, 4), 0x600du);
	EXPECT_EQ(get32(0x9000), 0x80fe1101u);	// SCRATCHA after the ALU row
	EXPECT_EQ(get32(0x9100), 0x80fe1101u);
	EXPECT_EQ(get32(0x9104), 0xcafef00du);
	EXPECT_EQ(r(S::SCRATCHB, 4), 0xcafef00du);
	EXPECT_EQ(r(S::TEMP, 4), kScript + 0x98);	// CALL's return address
	// Both the interrupt on the fly and the script interrupt are pending.
	EXPECT_EQ(r(S::ISTAT) & 7, (uint32_t)(S::ISTAT_INTF | S::ISTAT_DIP));
	r(S::DSTAT);
	EXPECT_TRUE(line.level);	// INTF still holds INTA
	w8(S::ISTAT, S::ISTAT_INTF);
	EXPECT_FALSE(line.level);
	EXPECT_EQ(r(S::ISTAT), 0u);
}

TEST_F(Siop, DsaRelativeStoreAndTableIndirectSelectRegisters)
{
	ScsiDisk disk(scsi, 4, image);
	table(4, {0x80}, {0, 0, 0, 0, 0, 0}, 0);
	put32(kTable + kTSelect, 0x13040300);	// SCNTL3 0x13, id 4, SXFER 0x03
	load_script({
		op::select_atn_table(kTSelect, kScript + 0x200),
		op::store_dsa(S::SCNTL3, 1, 0x80),
		op::store_dsa(S::SXFER, 1, 0x81),
		op::store_dsa(S::SDID, 1, -4),
		op::intr(5),
	});
	start();
	run();
	EXPECT_EQ(r(S::DSPS, 4), 5u);
	EXPECT_EQ(mem.ram[kTable + 0x80], 0x13);
	EXPECT_EQ(mem.ram[kTable + 0x81], 0x03);
	EXPECT_EQ(mem.ram[kTable - 4], 4);
	scsi.reset();
}

TEST_F(Siop, AbortResetIllegalAndBusFault)
{
	// Abort while waiting for a reselection.
	load_script({op::wait_reselect(kScript + 0x100), op::intr(1)});
	start();
	run(1000000);
	w8(S::ISTAT, S::ISTAT_ABRT);
	EXPECT_TRUE(line.level);
	EXPECT_EQ(r(S::ISTAT) & 0x81, 0x81u);
	EXPECT_EQ(r(S::DSTAT) & S::DSTAT_ABRT, (uint32_t)S::DSTAT_ABRT);
	w8(S::ISTAT, 0);
	EXPECT_FALSE(line.level);

	// Asserting RST: every target forgets, the chip reports the reset.
	ScsiDisk disk(scsi, 0, image);
	disk.set_disconnect_after(512);
	table(0, {0xc0}, read10(0, 2), 1024);
	load_script({
		op::select_atn_table(kTSelect, kScript + 0x200),
		op::move_table(kScsiMsgOut, kTMsgOut),
		op::move_table(kScsiCommand, kTCmd),
		op::intr(6),
	});
	start();
	run();
	r(S::DSTAT);
	EXPECT_EQ(disk.tasks(), 1u);
	w8(S::SCNTL1, 0x08);
	w8(S::SCNTL1, 0x00);
	EXPECT_TRUE(line.level);
	EXPECT_EQ(r(S::SIST0, 2), 0x0002u);
	EXPECT_EQ(disk.tasks(), 0u);
	EXPECT_EQ(scsi.resets(), 1u);

	// A block move of no bytes is illegal; a fetch outside memory is a bus fault.
	load_script({op::move(kScsiDataIn, 0, kBuf)});
	start();
	run();
	EXPECT_EQ(r(S::DSTAT), (uint32_t)(S::DSTAT_IID | S::DSTAT_DFE));
	w32(S::DSP, 0x00fffff0);
	run();
	EXPECT_EQ(r(S::DSTAT), (uint32_t)(S::DSTAT_BF | S::DSTAT_DFE));
	// Without bus mastering the chip cannot fetch either.
	chip.config_write(0x04, 0x0002, 0x3);
	load_script({op::intr(7)});
	start();
	run();
	EXPECT_EQ(r(S::DSTAT), (uint32_t)(S::DSTAT_BF | S::DSTAT_DFE));
	// A software reset clears the pending state.
	chip.config_write(0x04, 0x0006, 0x3);
	start();
	run();
	w8(S::ISTAT, S::ISTAT_SRST);
	w8(S::ISTAT, 0);
	EXPECT_FALSE(line.level);
	EXPECT_EQ(r(S::ISTAT), 0u);
	EXPECT_EQ(r(S::DSTAT), (uint32_t)S::DSTAT_DFE);
}

} // namespace
