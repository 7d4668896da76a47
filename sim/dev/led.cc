/*
 * Turns aligned register writes into characters and, once all four positions have been written,
 * stores the text as a code and reports it.
 */
#include "dev/led.h"

namespace sim {

bool Led::read(uint32_t offset, unsigned size, uint64_t &value)
{
	if (offset >= SIZE || (offset & 3))
		return false;
	value = (uint8_t)chars_[3 - offset / 4];
	return true;
}

bool Led::write(uint32_t offset, unsigned size, uint64_t value)
{
	if (offset >= SIZE || (offset & 3))
		return false;
	unsigned pos = 3 - offset / 4;	// 0 = leftmost
	chars_[pos] = (char)(uint8_t)value;
	// Rewriting a position sets the same bit again, so its later character wins.
	written_ |= 1u << pos;
	if (written_ == 0xf) {
		written_ = 0;
		codes_.push_back(shown());
		if (on_code)
			on_code(codes_.back());
	}
	return true;
}

} // namespace sim
