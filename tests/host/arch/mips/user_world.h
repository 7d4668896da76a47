/*
 * A user LWP for trap and emulation tests: a scripted word-addressed user memory (aligned whole-word copies) behind
 * fuiword/suiword/copyin/copyout, a recording trap-signal hook, and scripted VM services.
 * Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_ARCH_MIPS_USER_WORLD_H_
#define _TESTS_HOST_ARCH_MIPS_USER_WORLD_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "machine/frame.h"
#include "machine/pcb.h"

namespace uw {

constexpr uint32_t STACK_LIMIT = 0x7f000000;	// lowest address the stack may reach

/* Mapped user words; stores to `readonly` words fail until the page is opened. */
struct Memory {
	std::map<uint32_t, uint32_t> words;
	std::set<uint32_t> readonly;
	bool opened = false;		// uvm_map_protect made the text writable
	bool store_fails_open = false;	// even an opened page refuses the store
};
extern Memory mem;

/* A signal as the hook saw it, with the frame slots at that moment. */
struct Signal {
	int flags, signo, code, errno_, trap;
	uint32_t addr, bad, cs, pc;
};
extern std::vector<Signal> signals;

/* Calls of the scripted services, in order ("fault 0x400000 2", "grow ...", ...). */
extern std::vector<std::string> calls;

extern int fault_result;	// uvm_fault's answer
extern int protect_result;	// uvm_map_protect's answer
extern bool have_vmspace;

/* One LWP of one process running the test emulation; curlwp points at it. */
struct World {
	vx::proc proc{};
	vx::lwp lwp{};
	vx::frame frame{};
	vx::pcb pcb{};
	vx::emul emul{};
	World() { reset(); }
	~World();
	void reset();	// everything, the scripts included, back to the start
	uint32_t &reg(int n) { return frame.f_regs[n]; }
};

std::string hex(uint32_t v);

} // namespace uw

#endif
