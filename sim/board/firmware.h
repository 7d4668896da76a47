// The firmware stand-in: what the board's boot monitor does for a loaded image. It places
// the argument vector and the environment, puts stubs at the RAM exception vectors,
// leaves the console UART programmed, enters the image, and ends the run when the image returns to the monitor.
#ifndef SIM_BOARD_FIRMWARE_H
#define SIM_BOARD_FIRMWARE_H

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "board/elf.h"
#include "cpu/cpu.h"

namespace sim {

// Exit statuses of a run.
enum ExitStatus {
	EXIT_MONITOR = 0,	// returned to the monitor (halt or reboot)
	EXIT_USAGE = 1,		// bad options or image
	EXIT_EXCEPTION = 2,	// an exception reached the firmware (no handler installed)
	EXIT_LIMIT = 3,		// instruction limit reached
	EXIT_DOUBLE_FAULT = 4,	// an exception handler faulted before it ran
};

// The P-5064's console UART: port 0x3f8 through the bridge's I/O window.
constexpr uint32_t FW_CONSOLE_PA_DEFAULT = 0x1d0003f8;

struct FirmwareOptions {
	std::string image_name;			// argv[0]
	std::optional<std::string> boot_flags;	// argv[1]
	uint32_t memsize_mb = 64;
	std::string ethaddr = "00:50:64:00:00:01";
	std::vector<std::string> env_extra;	// NAME=VALUE, added or replacing
	// Verbatim forms for tests: when set, they replace what the fields above give.
	std::optional<std::vector<std::string>> raw_args;
	std::optional<std::vector<std::string>> raw_env;
	// Where the board's console UART is: its physical address and how far apart its
	// byte registers are (the P-4032's local bus puts them 4 bytes apart).
	uint32_t console_pa = FW_CONSOLE_PA_DEFAULT;
	uint32_t console_stride = 1;
};

// Physical layout of the firmware's argument area in page 0.
constexpr uint32_t FW_ARGS_BASE = 0x200, FW_ARGS_END = 0x1000;
// The monitor's reset entry (physical) and its exception vectors while BEV is set.
constexpr uint32_t FW_RESET = 0x1fc00000;
// The stack pointer the image is entered with.
constexpr uint32_t FW_STACK = 0x800ffff0;
// The P-5064's console, and how the monitor leaves a console programmed.
constexpr uint32_t FW_CONSOLE_PA = FW_CONSOLE_PA_DEFAULT;
constexpr uint16_t FW_CONSOLE_DIVISOR = 12;	// 9600 bit/s from 1843200 Hz
constexpr uint8_t FW_CONSOLE_LCR = 0x03, FW_CONSOLE_MCR = 0x03;

class Firmware {
public:
	Firmware(Cpu &cpu, Bus &bus, const ElfImage &image, FILE *report = stderr)
		: cpu_(cpu), bus_(bus), image_(image), report_(report) {}

	// The argument vector and environment the options give.
	static std::vector<std::string> args(const FirmwareOptions &o);
	static std::vector<std::string> env(const FirmwareOptions &o);

	// Writes stubs and arguments into RAM, sets the registers and the pc. False with a
	// message when the arguments do not fit.
	bool boot(const FirmwareOptions &o, std::string &error);

	// The image's symbols, for reports.
	std::string symbol(uint32_t addr) const { return image_.symbols.lookup(addr); }

private:
	bool firmware_fetch(uint32_t paddr);

	Cpu &cpu_;
	Bus &bus_;
	const ElfImage &image_;
	FILE *report_;
};

} // namespace sim

#endif
