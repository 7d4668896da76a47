#include "test_control.h"

namespace sim {

bool TestControl::read(uint32_t offset, unsigned size, uint64_t &value)
{
	if (offset != 0 || size != 4)
		return false;
	value = ID;
	return true;
}

bool TestControl::write(uint32_t offset, unsigned size, uint64_t value)
{
	if (size != 4)
		return false;
	const unsigned which = (unsigned)value & 0xff;
	const bool level = (value >> 8) & 1;
	switch (offset) {
	case 0x0:
		if (which >= 40)
			return false;
		if (set_source)
			set_source(which, level);
		return true;
	case 0x4:
		if (which >= 16)
			return false;
		if (set_isa_line)
			set_isa_line(which, level);
		return true;
	case 0x8:
		if (press_debug_switch)
			press_debug_switch();
		return true;
	default:
		return false;
	}
}

} // namespace sim
