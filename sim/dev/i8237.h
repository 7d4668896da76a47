// The two cascaded 8237 DMA controllers of the PC/AT ISA bus and their page registers,
// as the PCI-ISA bridge carries them: controller 1 (channels 0-3, bytes) at ports
// 0x00-0x0f, controller 2 (channels 4-7, words; channel 4 takes controller 1's cascade)
// at 0xc0-0xdf on even ports, the page registers at 0x80-0x8f. A card moves data with
// transfer(); the bytes go to or come from memory through the bridge's memory cycles at
// page << 16 | address (16-bit channels: page bits 1-7, the word address shifted by one).
#ifndef SIM_DEV_I8237_H
#define SIM_DEV_I8237_H

#include <array>
#include <cstdint>
#include <functional>

#include "byte_regs.h"
#include "isa.h"

namespace sim {

class IsaDma {
public:
	static constexpr uint16_t kCtrl1Ports = 0x00, kCtrl2Ports = 0xc0, kPagePorts = 0x80;
	// Mode register: transfer type (bits 2-3), auto-initialise, decrement, mode (bits 6-7).
	static constexpr uint8_t kModeVerify = 0x00, kModeWrite = 0x04, kModeRead = 0x08;
	static constexpr uint8_t kModeAutoInit = 0x10, kModeDecrement = 0x20;
	static constexpr uint8_t kModeDemand = 0x00, kModeSingle = 0x40, kModeBlock = 0x80,
	    kModeCascade = 0xc0;

	// One memory cycle of the bridge: write (device to memory) or read, `len` bytes at a
	// bus address below 16 MB.
	using MemoryCycle = std::function<void(uint32_t addr, uint8_t *data, unsigned len, bool write)>;

	IsaDma();
	void attach(IsaBus &isa);
	void set_memory(MemoryCycle m) { memory_ = std::move(m); }

	// A card on `chan` asserts DREQ with `len` bytes to move (to memory when the
	// channel's mode is write, from memory when it is read). Moves while the channel is
	// unmasked, its mode matches and terminal count has not ended the run: one byte (or
	// word) per cycle, every cycle a memory access; returns the bytes moved. At terminal
	// count the status bit is set and, with auto-initialise, the channel reloads;
	// otherwise it masks itself.
	unsigned transfer(unsigned chan, uint8_t *data, unsigned len, bool to_memory);
	// True when the channel would take a transfer in that direction now.
	bool ready(unsigned chan, bool to_memory) const;

	// Test and card view of a channel.
	struct Channel {
		uint16_t base_addr = 0, base_count = 0;
		uint16_t cur_addr = 0, cur_count = 0;
		uint8_t mode = 0;
	};
	const Channel &channel(unsigned chan) const { return ctl_[chan >> 2].ch[chan & 3]; }
	uint8_t page(unsigned chan) const { return pages_.regs[kPageOfChannel[chan & 7]]; }
	bool masked(unsigned chan) const { return ctl_[chan >> 2].mask & (1u << (chan & 3)); }
	// Terminal-count bits not yet collected by a status read.
	uint8_t tc_bits(unsigned ctl) const { return ctl_[ctl & 1].status & 0x0f; }
	uint8_t mode(unsigned chan) const { return channel(chan).mode; }
	// Bus address the channel's next byte goes to.
	uint32_t address(unsigned chan) const;

	static constexpr std::array<uint8_t, 8> kPageOfChannel = {7, 3, 1, 2, 0xf, 0xb, 9, 0xa};

private:
	struct Controller : ByteDevice {
		explicit Controller(unsigned shift) : shift(shift) {}
		bool events_follow_accesses() const override { return true; }
		uint8_t read8(uint32_t offset) override;
		void write8(uint32_t offset, uint8_t v) override;
		unsigned shift;			// controller 2's registers are on even ports
		bool flipflop = false;		// next address/count byte is the high one
		uint8_t command = 0, status = 0, mask = 0x0f, request = 0, temp = 0;
		std::array<Channel, 4> ch{};
	};
	struct Pages : ByteDevice {
		bool events_follow_accesses() const override { return true; }
		uint8_t read8(uint32_t offset) override { return regs[offset & 0xf]; }
		void write8(uint32_t offset, uint8_t v) override { regs[offset & 0xf] = v; }
		std::array<uint8_t, 16> regs{};
	};

	std::array<Controller, 2> ctl_;
	Pages pages_;
	MemoryCycle memory_;
};

} // namespace sim

#endif
