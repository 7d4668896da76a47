// Simulated instructions per host second on a compute loop in KSEG0 (ALU, a load and a
// store, a branch), a memory loop walking 1 MB of KSEG0, a TLB-heavy loop that walks 4 MB
// of mapped space so that most page pairs miss and go through a refill handler, a tight
// system-call loop (syscall, a handler that steps EPC, eret), a loop polling the console
// UART's line status, and, given the image, the P-5064 kernel booting to its prompt and
// halting. Usage:
//   vorir-sim-bench [instructions per loop, default 200000000] [kernel image or -] [workload...]
// Each line reads "NAME ... : RATE million per second", per second of processor time.
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/console.h"
#include "board/elf.h"
#include "board/firmware.h"
#include "board/p5064.h"
#include "cpu/cpu.h"

using namespace sim;

namespace {

constexpr unsigned T0 = 8, T1 = 9, T2 = 10, T3 = 11, T4 = 12, T5 = 13, K0 = 26, K1 = 27;

uint32_t R(unsigned rs, unsigned rt, unsigned rd, unsigned sa, unsigned fn)
{
	return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
uint32_t I(unsigned op, unsigned rs, unsigned rt, uint32_t imm)
{
	return op << 26 | rs << 21 | rt << 16 | (imm & 0xffff);
}
uint32_t MFC0(unsigned rt, unsigned rd) { return 0x40000000 | rt << 16 | rd << 11; }
uint32_t MTC0(unsigned rt, unsigned rd) { return 0x40800000 | rt << 16 | rd << 11; }

struct Program {
	std::vector<uint32_t> words;
	uint32_t base;
	uint32_t here() const { return base + 4 * (uint32_t)words.size(); }
	void emit(uint32_t w) { words.push_back(w); }
	void branch_to(uint32_t target) { emit(I(4, 0, 0, (target - here() - 4) / 4)); emit(0); }
	void place(uint8_t *ram) const
	{
		std::memcpy(ram + (base & 0x1fffffff), words.data(), 4 * words.size());
	}
};

double measure(const char *name, Cpu &cpu, uint64_t n)
{
	// Processor time of this thread, so that other load on the machine counts less.
	auto cpu_seconds = [] {
		timespec ts;
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
		return ts.tv_sec + ts.tv_nsec / 1e9;
	};
	double t0 = cpu_seconds();
	uint64_t start = cpu.instructions();
	cpu.run(start + n);
	double s = cpu_seconds() - t0;
	double ips = (double)(cpu.instructions() - start) / s;
	std::printf("%-12s %12llu instructions in %.3f s: %.1f million per second\n", name,
		    (unsigned long long)(cpu.instructions() - start), s, ips / 1e6);
	return ips;
}

// A loop workload on a fresh 16 MB board, entered in kernel mode at the program's start.
struct Loop {
	Clock clock;
	P5064 board{clock, 16 << 20};
	Cpu cpu{board, clock};
	void run(const char *name, const Program &p, uint64_t n)
	{
		p.place(board.ram);
		cpu.cp0_write(CP0_STATUS, 0);
		cpu.set_pc(p.base);
		measure(name, cpu, n);
	}
};

} // namespace

int main(int argc, char **argv)
{
	uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 200000000;
	const char *image_path = argc > 2 && std::strcmp(argv[2], "-") != 0 ? argv[2] : nullptr;
	auto want = [&](const char *name) {
		if (argc <= 3)
			return true;
		for (int i = 3; i < argc; i++)
			if (std::strcmp(argv[i], name) == 0)
				return true;
		return false;
	};

	if (want("compute")) {
		Loop l;
		Program p{{}, 0x80001000};
		p.emit(I(15, 0, T0, 0x8000));		// lui   t0, 0x8000
		p.emit(I(13, T0, T0, 0x8000));		// ori   t0, t0, 0x8000
		uint32_t loop = p.here();
		p.emit(R(T2, T1, T2, 0, 33));		// addu  t2, t2, t1
		p.emit(R(T2, T1, T3, 0, 38));		// xor   t3, t2, t1
		p.emit(R(0, T3, T4, 3, 0));		// sll   t4, t3, 3
		p.emit(I(43, T0, T4, 0));		// sw    t4, 0(t0)
		p.emit(I(35, T0, T5, 0));		// lw    t5, 0(t0)
		p.emit(I(9, T1, T1, 1));		// addiu t1, t1, 1
		p.branch_to(loop);
		l.run("compute", p, n);
	}
	if (want("TLB-heavy")) {
		Loop l;
		// Refill handler: every page pair maps onto physical pages 0x200000/0x201000.
		Program h{{}, 0x80000000};
		h.emit(I(13, 0, K0, 0x801f));		// ori   k0, zero, lo0
		h.emit(MTC0(K0, CP0_ENTRYLO0));
		h.emit(I(13, 0, K1, 0x805f));		// ori   k1, zero, lo1
		h.emit(MTC0(K1, CP0_ENTRYLO1));
		h.emit(0);
		h.emit(0x42000006);			// tlbwr
		h.emit(0x42000018);			// eret
		h.place(l.board.ram);
		Program p{{}, 0x80001000};
		p.emit(I(15, 0, T0, 0x0040));		// lui   t0, 0x0040
		uint32_t loop = p.here();
		p.emit(R(0, T1, T2, 12, 0));		// sll   t2, t1, 12
		p.emit(R(T0, T2, T3, 0, 33));		// addu  t3, t0, t2
		p.emit(I(35, T3, T4, 0));		// lw    t4, 0(t3)
		p.emit(I(9, T1, T1, 1));		// addiu t1, t1, 1
		p.emit(I(12, T1, T1, 1023));		// andi  t1, t1, 1023
		p.branch_to(loop);
		// Forget the reset pattern first, as a kernel does.
		for (int i = 0; i < Tlb::SIZE; i++)
			l.cpu.tlb.write(i, 0, (uint64_t)(int64_t)(int32_t)(0x80000000u + i * 0x2000), 0, 0);
		uint64_t refills = 0;
		l.cpu.on_exception = [&](Cpu &, unsigned) { refills++; };
		l.run("TLB-heavy", p, n);
		std::printf("%-12s %12llu refills\n", "", (unsigned long long)refills);
	}
	if (want("memory")) {
		Loop l;
		Program p{{}, 0x80001000};
		p.emit(I(15, 0, T0, 0x8010));		// lui   t0, 0x8010
		p.emit(I(15, 0, T1, 0x0010));		// lui   t1, 0x0010 (1 MB)
		uint32_t outer = p.here();
		p.emit(R(0, 0, T2, 0, 33));		// addu  t2, zero, zero
		uint32_t loop = p.here();
		p.emit(R(T0, T2, T3, 0, 33));		// addu  t3, t0, t2
		p.emit(I(35, T3, T4, 0));		// lw    t4, 0(t3)
		p.emit(I(9, T4, T4, 1));		// addiu t4, t4, 1
		p.emit(I(43, T3, T4, 0));		// sw    t4, 0(t3)
		p.emit(I(9, T2, T2, 64));		// addiu t2, t2, 64
		p.emit(I(5, T2, T1, (loop - p.here() - 4) / 4));	// bne t2, t1, loop
		p.emit(0);
		p.branch_to(outer);
		l.run("memory", p, n);
	}
	if (want("syscall")) {
		Loop l;
		// General exception handler: step past the syscall and return.
		Program h{{}, 0x80000180};
		h.emit(MFC0(K0, CP0_EPC));
		h.emit(I(9, K0, K0, 4));		// addiu k0, k0, 4
		h.emit(MTC0(K0, CP0_EPC));
		h.emit(0);
		h.emit(0x42000018);			// eret
		h.place(l.board.ram);
		Program p{{}, 0x80001000};
		uint32_t loop = p.here();
		p.emit(0x0000000c);			// syscall
		p.emit(I(9, T1, T1, 1));		// addiu t1, t1, 1
		p.branch_to(loop);
		l.run("syscall", p, n);
	}
	if (want("UART-poll")) {
		Loop l;
		// Waits for a received character that never comes, as a console driver's
		// polling loop does.
		Program p{{}, 0x80001000};
		p.emit(I(15, 0, T0, 0xbd00));		// lui   t0, 0xbd00
		p.emit(I(13, T0, T0, 0x03f8));		// ori   t0, t0, 0x3f8
		uint32_t loop = p.here();
		p.emit(I(36, T0, T1, 5));		// lbu   t1, 5(t0)
		p.emit(I(12, T1, T1, 1));		// andi  t1, t1, 1
		p.emit(I(4, T1, 0, (loop - p.here() - 4) / 4));	// beq t1, zero, loop
		p.emit(0);
		p.branch_to(loop);
		l.run("UART-poll", p, n / 4);
	}
	if (image_path && want("boot")) {
		// The kernel boots with "x" on the console (halt at its prompt), as the boot
		// tests run it.
		Clock clock;
		P5064::Options opt;
		opt.rtc_start = Mc146818::kDeterministicStart;
		P5064 machine(clock, 64 << 20, opt);
		ElfImage image;
		std::string err;
		if (!load_elf(image_path, machine.ram, machine.ram_size, image, err)) {
			std::fprintf(stderr, "vorir-sim-bench: %s\n", err.c_str());
			return 1;
		}
		Cpu cpu(machine, clock);
		Firmware fw(cpu, machine, image);
		FirmwareOptions fo;
		fo.image_name = image_path;
		if (!fw.boot(fo, err)) {
			std::fprintf(stderr, "vorir-sim-bench: %s\n", err.c_str());
			return 1;
		}
		char in_path[] = "/tmp/vorir-sim-bench-XXXXXX";
		int in = mkstemp(in_path);
		if (in < 0 || write(in, "x", 1) != 1 || lseek(in, 0, SEEK_SET) != 0) {
			std::perror("vorir-sim-bench: console input");
			return 1;
		}
		unlink(in_path);
		int out = open("/dev/null", O_WRONLY);
		HostConsole console(in, out, true);
		machine.console().set_host(&console);
		measure("boot", cpu, 2000000000);
		machine.console().set_host(nullptr);
		if (cpu.stop_reason() != Stop::Monitor)
			std::fprintf(stderr, "vorir-sim-bench: the boot did not halt\n");
	}
	return 0;
}
