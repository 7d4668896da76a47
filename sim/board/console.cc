/*
 * Joins the simulated serial line to two host descriptors: transmit writes one byte, and receive
 * returns a byte or one of the codes NONE, BREAK and END. The constructor switches a terminal
 * input to raw mode and keeps its old settings in file-wide variables. The destructor, an exit
 * hook and two signal handlers all restore them through one function.
 */
#include "board/console.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

struct termios saved_tio;
int saved_fd = -1;

void restore_terminal()
{
	if (saved_fd >= 0) {
		tcsetattr(saved_fd, TCSAFLUSH, &saved_tio);
		// Makes later calls do nothing, since the destructor, exit and signal paths can each get
		// here.
		saved_fd = -1;
	}
}

void restore_and_die(int sig)
{
	restore_terminal();
	std::signal(sig, SIG_DFL);
	std::raise(sig);
}

} // namespace

HostConsole::HostConsole(int in_fd, int out_fd, bool blocking)
	: in_(in_fd), out_(out_fd), blocking_(blocking)
{
	if (in_ >= 0 && isatty(in_) && tcgetattr(in_, &saved_tio) == 0) {
		struct termios t = saved_tio;
		cfmakeraw(&t);		// the board's software sends its own carriage returns
		if (tcsetattr(in_, TCSAFLUSH, &t) == 0) {
			saved_fd = in_;
			raw_ = true;
			std::atexit(restore_terminal);
			std::signal(SIGTERM, restore_and_die);
			std::signal(SIGHUP, restore_and_die);
		}
	}
}

HostConsole::~HostConsole()
{
	if (raw_)
		restore_terminal();
}

void HostConsole::transmit(uint8_t byte)
{
	if (out_ < 0)
		return;
	while (write(out_, &byte, 1) < 0 && errno == EINTR) {
	}
}

int HostConsole::receive()
{
	if (ended_ || in_ < 0)
		return END;
	for (;;) {
		if (!blocking_) {
			struct pollfd p = {in_, POLLIN, 0};
			if (poll(&p, 1, 0) <= 0)
				return NONE;
		}
		uint8_t c;
		ssize_t n = read(in_, &c, 1);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			ended_ = true;
			return END;
		}
		if (!raw_)
			return c;
		if (escape_) {
			escape_ = false;
			if (c == 'x' || c == 'X') {
				if (on_quit)
					on_quit();
				return NONE;
			}
			if (c == 'b' || c == 'B')
				return BREAK;
			return c;
		}
		// Only raw input gets this far, so a 0x01 from a pipe is plain data. escape_ outlives the
		// call if poll finds no next byte.
		if (c == 0x01) {
			escape_ = true;
			continue;
		}
		return c;
	}
}

} // namespace sim
