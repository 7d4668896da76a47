/*
 * Models the printer's handshake as the cycle Idle, Busy, Ack: write8() takes a byte and starts
 * it, and tick() moves it on when the clock reaches phase_end_. The status bits are computed from
 * that phase and the printer's condition at each read.
 */
#include "centronics.h"

namespace sim {

void Centronics::set_irq(bool level)
{
	irq_level_ = level;
	if (irq_)
		irq_->set(level);
}

uint8_t Centronics::status() const
{
	uint8_t s = kNoError;
	if (online_)
		s |= kSelected;
	if (!paper_)
		s |= kPaperEnd;
	if (phase_ != Phase::Ack)
		s |= kNoAck;
	if (phase_ == Phase::Idle && online_ && paper_)
		s |= kNotBusy;
	return s;
}

uint8_t Centronics::read8(uint32_t offset)
{
	switch (offset) {
	case 0: return data_;
	case 1: {
		// Sampled before the interrupt is dropped; the read itself acknowledges it.
		uint8_t s = status();
		if (irq_level_)
			set_irq(false);
		return s;
	}
	case 2: return control_ | 0xe0;
	default: return 0xff;
	}
}

void Centronics::write8(uint32_t offset, uint8_t value)
{
	switch (offset) {
	case 0: data_ = value; break;
	case 2: {
		bool rising = (value & kStrobe) && !(control_ & kStrobe);
		control_ = value & 0x1f;
		if (!(control_ & kIntrEnable) && irq_level_)
			set_irq(false);
		if (rising && phase_ == Phase::Idle && online_ && paper_) {
			if (irq_level_)
				set_irq(false);
			printed_ += (char)data_;
			if (on_byte)
				on_byte(data_);
			// Checked after the byte is recorded, so the byte that reaches the mark is still taken
			// and the next one meets the new condition.
			if (pending_.armed && printed_.size() >= pending_.at) {
				pending_.armed = false;
				online_ = pending_.online;
				paper_ = pending_.paper;
			}
			phase_ = Phase::Busy;
			phase_end_ = clock_.cycles() + clock_.cycles_for_ns(kBusyNs);
		}
		break;
	}
	default: break;
	}
}

void Centronics::set_condition_after(bool online, bool paper, uint32_t after)
{
	pending_ = {};
	if (after == 0) {
		online_ = online;
		paper_ = paper;
		return;
	}
	// With 10 bytes taken and after = 3, the condition comes with the 13th byte.
	pending_ = {true, online, paper, printed_.size() + after};
}

uint64_t Centronics::next_event() const { return phase_ == Phase::Idle ? UINT64_MAX : phase_end_; }

void Centronics::tick(uint64_t now)
{
	if (phase_ == Phase::Busy && now >= phase_end_) {
		phase_ = Phase::Ack;
		// Timed from now, so a late tick still gives a full acknowledge pulse.
		phase_end_ = now + clock_.cycles_for_ns(kAckNs);
	} else if (phase_ == Phase::Ack && now >= phase_end_) {
		phase_ = Phase::Idle;
		phase_end_ = UINT64_MAX;
		if (control_ & kIntrEnable)
			set_irq(true);
	}
}

} // namespace sim
