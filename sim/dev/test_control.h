// A board-test control device, present only when the simulator runs with --test-control:
// a test kernel raises or drops any interrupt controller source or ISA line and presses
// the debug switch from inside the run. Production images never touch it.
//   0x0  write: source | level << 8   (a board interrupt controller source, 0-39)
//   0x4  write: line | level << 8     (an ISA interrupt line, 0-15)
//   0x8  write: any value presses the debug switch
//   0x0  read:  0x7e570c71 (the device is there)
#ifndef SIM_DEV_TEST_CONTROL_H
#define SIM_DEV_TEST_CONTROL_H

#include <functional>

#include "dev/device.h"

namespace sim {

class TestControl : public Device {
public:
	static constexpr uint32_t BASE = 0x1fe00000, SIZE = 0x10, ID = 0x7e570c71;

	std::function<void(unsigned source, bool level)> set_source;
	std::function<void(unsigned line, bool level)> set_isa_line;
	std::function<void()> press_debug_switch;

	bool read(uint32_t offset, unsigned size, uint64_t &value) override;
	bool write(uint32_t offset, unsigned size, uint64_t value) override;
};

} // namespace sim

#endif
