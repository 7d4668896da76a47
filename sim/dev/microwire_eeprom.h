// A 64-word (16-bit) MicroWire serial EEPROM of the 93C46 kind, as the chip that reads
// it drives its pins: chip select, serial clock, data in; data out read back.
//
// A command is a start bit (the first 1 on data in while selected), two opcode bits and
// six address bits, each sampled on a rising clock. READ (10) answers with a dummy 0 on
// data out as the last address bit is clocked in, then the word from bit 15 down, one
// bit per rising clock, and goes on with the next word while chip select stays high.
// The other commands (write, erase, their enables) are taken and ignored: the part is
// write-protected here. Data out is 1 (undriven, pulled up) whenever the part does not
// drive it. A blank part reads 0xffff in every word.
#ifndef SIM_DEV_MICROWIRE_EEPROM_H
#define SIM_DEV_MICROWIRE_EEPROM_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class MicrowireEeprom {
public:
	static constexpr unsigned kWords = 64, kAddressBits = 6;

	MicrowireEeprom() { words_.fill(0xffff); }
	// The contents as bytes, word n little-endian at 2n (at most 128 bytes; the rest of
	// the part stays blank).
	void load(const std::vector<uint8_t> &image);
	uint16_t word(unsigned n) const { return words_.at(n); }

	void drive(bool cs, bool sk, bool di);
	bool data_out() const { return do_; }

private:
	enum class State { Idle, Opcode, Address, Read, Ignore };
	std::array<uint16_t, kWords> words_;
	State state_ = State::Idle;
	bool cs_ = false, sk_ = false, do_ = true;
	unsigned count_ = 0, opcode_ = 0, address_ = 0;
};

} // namespace sim

#endif
