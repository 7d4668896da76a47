// What the simulator program needs of a board, whichever one it builds: its physical
// bus, the console, the LED display, the Ethernet controller and the board controls.
#ifndef SIM_BOARD_MACHINE_H
#define SIM_BOARD_MACHINE_H

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

class Board;
class Led;
class Tulip;
class Uart16550;

class Machine {
public:
	virtual ~Machine() = default;
	virtual Board &board() = 0;
	virtual Uart16550 &console() = 0;
	virtual Uart16550 &com2() = 0;		// the second serial port
	virtual Led &led() = 0;
	virtual Tulip &tulip() = 0;
	// The board interrupt controller's sources by name, and their names for messages.
	virtual bool find_source(const std::string &name, unsigned &source) const = 0;
	virtual std::string sources_list() const = 0;
	virtual void set_source(unsigned source, bool level) = 0;
	// Boards without an ISA bus refuse ISA line controls.
	virtual bool has_isa() const = 0;
	virtual void set_isa_line(unsigned line, bool level) = 0;
	virtual void press_debug_switch() = 0;
	virtual void raise_bus_error() = 0;
	virtual void raise_power_fail() = 0;
	virtual void at(uint64_t cycle, std::function<void()> f) = 0;
};

} // namespace sim

#endif
