#include "board/firmware.h"

#include <cstring>

namespace sim {

std::vector<std::string> Firmware::args(const FirmwareOptions &o)
{
	if (o.raw_args)
		return *o.raw_args;
	std::vector<std::string> a{o.image_name};
	if (o.boot_flags)
		a.push_back(*o.boot_flags);
	return a;
}

std::vector<std::string> Firmware::env(const FirmwareOptions &o)
{
	if (o.raw_env)
		return *o.raw_env;
	std::vector<std::string> e{"memsize=" + std::to_string(o.memsize_mb),
				   "ethaddr=" + o.ethaddr};
	for (const std::string &x : o.env_extra) {
		std::string name = x.substr(0, x.find('='));
		bool replaced = false;
		for (std::string &y : e)
			if (y.substr(0, y.find('=')) == name) {
				y = x;
				replaced = true;
			}
		if (!replaced)
			e.push_back(x);
	}
	return e;
}

bool Firmware::boot(const FirmwareOptions &o, std::string &error)
{
	uint8_t *ram = bus_.ram;
	auto put32 = [&](uint32_t pa, uint32_t v) { std::memcpy(ram + pa, &v, 4); };

	// Stubs at the RAM vectors (refill, 64-bit refill, cache error, general): until the
	// kernel installs its own, an exception goes on to the monitor's vector, which
	// reports it and ends the run.
	static const uint32_t vectors[4] = {0x000, 0x080, 0x100, 0x180};
	for (uint32_t v : vectors) {
		put32(v + 0, 0x3c1abfc0);			// lui   k0, 0xbfc0
		put32(v + 4, 0x275a0200 + v);			// addiu k0, k0, 0x200 + v
		put32(v + 8, 0x03400008);			// jr    k0
		put32(v + 12, 0x00000000);			// nop
	}

	// Argument vector, environment and their strings, above the vectors in page 0:
	// the kernel never writes there and keeps the environment pointer for good.
	std::vector<std::string> a = args(o), e = env(o);
	uint32_t argv = FW_ARGS_BASE;
	uint32_t envp = argv + 4 * (uint32_t)(a.size() + 1);
	uint32_t str = envp + 4 * (uint32_t)(e.size() + 1);
	auto place = [&](const std::vector<std::string> &list, uint32_t vec) {
		for (size_t i = 0; i < list.size(); i++) {
			uint32_t len = (uint32_t)list[i].size() + 1;
			if (str + len > FW_ARGS_END)
				return false;
			std::memcpy(ram + str, list[i].c_str(), len);
			put32(vec + 4 * (uint32_t)i, 0x80000000u | str);
			str += len;
		}
		put32(vec + 4 * (uint32_t)list.size(), 0);
		return true;
	};
	if (str > FW_ARGS_END || !place(a, argv) || !place(e, envp)) {
		error = "boot arguments and environment do not fit in the firmware's area";
		return false;
	}

	// The console as the monitor leaves it after its prompt: 9600 bit/s from the
	// 1843200 Hz clock (divisor 12), 8 data bits, no parity, one stop bit, DTR and RTS
	// on, FIFOs off, nothing left to send. Done through the bridge's I/O window, as the
	// monitor's own driver does it.
	static const uint8_t console_setup[][2] = {
		{3, 0x83}, {0, FW_CONSOLE_DIVISOR & 0xff}, {1, FW_CONSOLE_DIVISOR >> 8},
		{3, FW_CONSOLE_LCR}, {4, FW_CONSOLE_MCR}, {1, 0x00},
	};
	for (const auto &w : console_setup)
		if (!bus_.write(o.console_pa + o.console_stride * w[0], 1, w[1])) {
			error = "the console UART does not answer at its port";
			return false;
		}

	cpu_.reset();
	// Interrupts off, kernel mode, the monitor's vectors.
	cpu_.cp0_write(CP0_STATUS, ST_BEV);
	cpu_.r[4] = a.size();
	cpu_.r[5] = (uint64_t)(int64_t)(int32_t)(0x80000000u | argv);
	cpu_.r[6] = (uint64_t)(int64_t)(int32_t)(0x80000000u | envp);
	cpu_.r[29] = (uint64_t)(int64_t)(int32_t)FW_STACK;
	cpu_.r[31] = (uint64_t)(int64_t)(int32_t)(0xa0000000u | FW_RESET);	// a return ends the run
	cpu_.set_pc(image_.entry);
	cpu_.on_firmware_fetch = [this](Cpu &, uint32_t pa) { return firmware_fetch(pa); };
	return true;
}

bool Firmware::firmware_fetch(uint32_t pa)
{
	if (pa == FW_RESET) {
		cpu_.stop(Stop::Monitor, EXIT_MONITOR);
		return true;
	}
	uint32_t code = (cpu_.cause() >> 2) & 31;
	const char *what = "a jump into the monitor";
	switch (pa - FW_RESET) {
	case 0x200: what = "TLB refill"; break;
	case 0x280: what = "64-bit TLB refill"; break;
	case 0x300: what = "cache error"; break;
	case 0x380: what = "exception"; break;
	}
	std::fprintf(report_, "vorir-sim: %s reached the monitor at %08x", what, pa | 0xa0000000u);
	if (pa - FW_RESET >= 0x200 && pa - FW_RESET <= 0x380)
		std::fprintf(report_, " (%s, epc %08x, badvaddr %08x)", exc_name(code),
			     (uint32_t)cpu_.cp0_read(CP0_EPC), (uint32_t)cpu_.cp0_read(CP0_BADVADDR));
	std::fprintf(report_, "\n");
	cpu_.stop(Stop::FirmwareException, EXIT_EXCEPTION);
	return true;
}

} // namespace sim
