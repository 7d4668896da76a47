// The host end of the console line: standard input and output (raw mode when they are a
// terminal), or files and pipes.
#ifndef SIM_BOARD_CONSOLE_H
#define SIM_BOARD_CONSOLE_H

#include <functional>

#include "dev/uart16550.h"

namespace sim {

class HostConsole : public UartHost {
public:
	// in_fd/out_fd are the input and output descriptors. With `blocking` (deterministic
	// runs) input is read in order as the line asks for it, so a run sees the same bytes
	// at the same simulated times whatever the host does; otherwise input is taken when
	// the host has it. On a terminal, the escape character Ctrl-A followed by x quits,
	// by b sends a break, by Ctrl-A sends Ctrl-A itself.
	HostConsole(int in_fd, int out_fd, bool blocking);
	~HostConsole() override;

	void transmit(uint8_t byte) override;
	int receive() override;
	std::function<void()> on_quit;

private:
	int in_, out_;
	bool blocking_;
	bool raw_ = false;
	bool escape_ = false;
	bool ended_ = false;
};

} // namespace sim

#endif
