// A 765-compatible floppy controller at ISA ports 0x3f0-0x3f5 and 0x3f7 with up to four
// 1.44 MB drives (80 cylinders, 2 heads, 18 sectors of 512 bytes; 500 kb/s), moving data
// through an ISA DMA channel and interrupting on one ISA line.
//   +2 DOR (write/read): drive select (bits 0-1), not reset (bit 2), DMA and interrupt
//      enable (bit 3, which gates the interrupt line), motors (bits 4-7). Leaving reset
//      interrupts at once, with a polling status pending for each of the four drives.
//   +4 MSR (read): 0x80 ready for a byte, 0x40 direction to the host, 0x10 command busy,
//      bits 0-3 drives seeking. Write: data-rate select (bit 7 resets).
//   +5 FIFO: command bytes in, result bytes out.
//   +7 CCR (write): data rate (0 500 kb/s, 1 300, 2 250, 3 1000); read: DIR (bit 7 disk
//      changed).
// Commands: SPECIFY (3), SENSE INTERRUPT (8), RECALIBRATE (7), SEEK (0x0f), READ (0x06
// with MT/MFM/SK bits, as 0xe6), WRITE (0x05 with MT/MFM, as 0xc5), FORMAT TRACK (0x0d,
// as 0x4d, its id fields kept per track); anything else answers ST0 0x80. Reads and
// writes run from the command's sector to the end of the track (with MT through head 1)
// or until the DMA channel reaches terminal count, then give seven result bytes.
#ifndef SIM_DEV_FDC765_H
#define SIM_DEV_FDC765_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "byte_regs.h"
#include "device.h"
#include "disk_image.h"
#include "i8237.h"
#include "isa.h"

namespace sim {

class Fdc765 {
public:
	static constexpr uint16_t kPorts = 0x3f0;
	static constexpr unsigned kCyls = 80, kHeads = 2, kSectors = 18, kSectorSize = 512;
	static constexpr uint64_t kImageSize = (uint64_t)kCyls * kHeads * kSectors * kSectorSize;

	// Faults a test arms on one drive.
	enum Fault : unsigned { kNone = 0, kCrc = 1, kNoSector = 2, kNoIrq = 3, kWriteProtect = 4 };

	Fdc765(const Clock &clock, IsaDma &dma, unsigned drq, IrqLine *irq);
	void attach(IsaBus &isa);
	// A drive with its medium (exactly kImageSize bytes); null takes the drive out.
	void set_drive(unsigned n, std::shared_ptr<DiskImage> image, bool read_only);
	bool has_drive(unsigned n) const { return n < 4 && drives_[n].image != nullptr; }
	// `count` next reads (kCrc: also the retries), the next command's interrupt (kNoIrq),
	// every write from now (kWriteProtect, count 0 lifts it); kNone disarms the drive.
	bool arm(unsigned drive, Fault f, unsigned count);
	// Sector numbers of the id fields the last FORMAT of that track wrote, in order.
	std::vector<uint8_t> format_order(unsigned drive, unsigned cyl, unsigned head) const;
	unsigned commands(unsigned drive) const { return drive < 4 ? drives_[drive].commands : 0; }
	uint8_t dor() const { return dor_; }
	// Every complete command, its bytes as written, oldest first; and the head positions.
	const std::vector<std::vector<uint8_t>> &history() const { return history_; }
	void clear_history() { history_.clear(); }
	unsigned cylinder(unsigned drive) const { return drive < 4 ? drives_[drive].pcn : 0; }

private:
	struct Drive {
		std::shared_ptr<DiskImage> image;
		bool read_only = false;
		unsigned pcn = 0;
		unsigned crc = 0, nosector = 0, commands = 0;
		bool noirq = false, wprot = false;
		std::map<unsigned, std::vector<uint8_t>> formats;	// by cyl * 2 + head
	};
	enum class Phase { Command, Exec, Result };

	struct Main : ByteDevice {
		explicit Main(Fdc765 &f) : f(f) {}
		uint8_t read8(uint32_t offset) override { return f.read_port(offset); }
		void write8(uint32_t offset, uint8_t v) override { f.write_port(offset, v); }
		uint64_t next_event() const override { return f.event_; }
		void tick(uint64_t now) override { f.tick(now); }
		Fdc765 &f;
	};
	struct Ctl : ByteDevice {
		explicit Ctl(Fdc765 &f) : f(f) {}
		uint8_t read8(uint32_t) override { return 0x00; }
		void write8(uint32_t, uint8_t v) override { f.rate_ = v & 3; }
		Fdc765 &f;
	};

	uint8_t read_port(uint32_t offset);
	void write_port(uint32_t offset, uint8_t v);
	void tick(uint64_t now);
	void reset();
	void reset_done();
	void command_byte(uint8_t v);
	void start();
	void finish();			// the execution phase's end: move data, results
	void rw(bool write);
	void format();
	void results(std::initializer_list<uint8_t> r);
	void interrupt(bool on);
	void set_irq();
	static unsigned params_of(uint8_t cmd);

	const Clock &clock_;
	IsaDma &dma_;
	unsigned drq_;
	IrqLine *irq_;
	Main main_;
	Ctl ctl_;
	std::array<Drive, 4> drives_{};
	uint8_t dor_ = 0, rate_ = 0;
	Phase phase_ = Phase::Command;
	std::vector<uint8_t> cmd_;
	std::vector<std::vector<uint8_t>> history_;
	std::vector<uint8_t> res_;
	size_t res_pos_ = 0;
	bool int_pending_ = false;
	// Sense-interrupt answers waiting: ST0 and cylinder each.
	std::vector<std::pair<uint8_t, uint8_t>> sense_;
	uint64_t event_ = UINT64_MAX;
	enum class Pending { None, SeekDone, ExecDone } pending_ = Pending::None;
	unsigned seek_drive_ = 0, seek_cyl_ = 0;
	uint8_t seek_st0_ = 0;
	bool irq_level_ = false;
	unsigned seeking_ = 0;		// MSR bits 0-3
};

} // namespace sim

#endif
