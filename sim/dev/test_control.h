// A board-test control device, present only when the simulator runs with --test-control:
// a test kernel raises or drops any interrupt controller source or ISA line and presses
// the debug switch from inside the run. Production images never touch it.
//   0x0  write: source | level << 8   (a board interrupt controller source, below `sources`)
//   0x4  write: line | level << 8     (an ISA interrupt line, 0-15; a bus error without ISA)
//   0x8  write: any value presses the debug switch
//   0xc  write: cond | after << 8     the printer's condition (bit 0 offline, bit 1 out of
//                                     paper, 0 ready) once it has taken `after` more bytes
//   0x18 write: lines | after << 8    the second UART's far end: its modem lines (0x80 DCD,
//                                     0x40 RI, 0x20 DSR, 0x10 CTS, as in MSR) once the UART
//                                     has sent `after` more characters (0: now)
//   0x1c write: 1 / 2                 the far end's next character has a parity / framing
//                                     error; 3 it ignores RTS and the receiver's room from
//                                     now on (overruns), 4 it obeys RTS again
//   0x0  read:  0x7e570c71 (the device is there)
//   0xc  read:  the number of bytes the printer has taken
//   0x10 read:  the CPU's instructions retired before this load, low word (0x14: high)
//   0x18 read:  the characters the second UART has sent (low word)
// A board without a printer port answers the printer registers with a bus error, one
// without the counter its registers.
#ifndef SIM_DEV_TEST_CONTROL_H
#define SIM_DEV_TEST_CONTROL_H

#include <cstdint>
#include <functional>

#include "dev/device.h"

namespace sim {

class TestControl : public Device {
public:
	static constexpr uint32_t BASE = 0x1fe00000, SIZE = 0x20, ID = 0x7e570c71;

	unsigned sources = 40;
	std::function<void(unsigned source, bool level)> set_source;
	std::function<void(unsigned line, bool level)> set_isa_line;
	std::function<void()> press_debug_switch;
	std::function<void(bool offline, bool paper_out, uint32_t after)> set_printer;
	std::function<uint32_t()> printer_taken;
	std::function<uint64_t()> instructions;
	std::function<void(uint8_t lines, uint32_t after)> set_com2_lines;
	std::function<void(unsigned what)> com2_far_end;	// 1..4 as at 0x1c
	std::function<uint64_t()> com2_sent;

	bool read(uint32_t offset, unsigned size, uint64_t &value) override;
	bool write(uint32_t offset, unsigned size, uint64_t value) override;
};

} // namespace sim

#endif
