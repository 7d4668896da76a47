/*
 * Runs the serial protocol as a state machine that advances on rising clocks and answers reads
 * from the word array. The caller passes the pin levels to drive() and then samples data_out();
 * dropping chip select abandons a command in any state.
 */
#include "dev/microwire_eeprom.h"

namespace sim {

void MicrowireEeprom::load(const std::vector<uint8_t> &image)
{
	words_.fill(0xffff);
	for (size_t i = 0; i < image.size() && i / 2 < kWords; i += 2) {
		uint16_t lo = image[i], hi = i + 1 < image.size() ? image[i + 1] : 0xff;
		words_[i / 2] = (uint16_t)(lo | hi << 8);
	}
}

void MicrowireEeprom::drive(bool cs, bool sk, bool di)
{
	// The clock level is tracked even while deselected, so selecting the part with the clock
	// already high is not an edge.
	bool rise = sk && !sk_;
	sk_ = sk;
	if (!cs) {
		cs_ = false;
		state_ = State::Idle;
		do_ = true;
		return;
	}
	cs_ = true;
	if (!rise)
		return;
	switch (state_) {
	case State::Idle:
		if (di) {
			state_ = State::Opcode;
			count_ = opcode_ = 0;
		}
		break;
	case State::Opcode:
		opcode_ = opcode_ << 1 | di;
		if (++count_ == 2) {
			state_ = State::Address;
			count_ = address_ = 0;
		}
		break;
	case State::Address:
		address_ = address_ << 1 | di;
		if (++count_ < kAddressBits)
			break;
		if (opcode_ == 2) {
			state_ = State::Read;
			count_ = 0;
			do_ = false; // the dummy bit
		} else {
			state_ = State::Ignore;
		}
		break;
	case State::Read:
		// count_ 0 gives bit 15 and count_ 15 gives bit 0; after word 63 the address wraps to 0.
		do_ = words_[address_ % kWords] >> (15 - count_) & 1;
		if (++count_ == 16) {
			count_ = 0;
			address_ = (address_ + 1) % kWords;
		}
		break;
	case State::Ignore:
		break;
	}
}

} // namespace sim
