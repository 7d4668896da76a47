// A coprocessor-1 word from a user program over an arbitrary unit: the emulator core must
// answer without faulting, leave the unit alone when it refuses the word, never leave an
// enabled cause behind a completed operation, and write only the destination.
#include <cstdlib>
#include <cstring>

#include "machine/fpemu.h"

using namespace vx;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uint8_t buf[4 + 4 + 128] = {};
	::memcpy(buf, data, size < sizeof buf ? size : sizeof buf);
	uint32_t raw, fcsr;
	::memcpy(&raw, buf, 4);
	::memcpy(&fcsr, buf + 4, 4);
	struct fpemu_state st;
	::memcpy(st.regs, buf + 8, sizeof st.regs);
	st.fcsr = fcsr;
	// Mostly arithmetic words: the format and function fields are what the core decodes.
	const uint32_t insn = (raw & 0x80000000u) ? raw : (17u << 26) | (1u << 25) | (raw & 0x01ffffffu);
	const struct fpemu_state before = st;
	const enum fpemu_outcome out = fpemu_exec(insn, &st);
	if ((st.fcsr & FPCSR_CAUSE_E) != 0)
		abort();
	const uint32_t fd = ((insn >> 6) & 31) & ~1u;
	switch (out) {
	case FPEMU_SIGILL:
		if (st.fcsr != (before.fcsr & ~FPCSR_CAUSE_E) ||
		    ::memcmp(st.regs, before.regs, sizeof st.regs) != 0)
			abort();
		break;
	case FPEMU_DONE:
		if (((st.fcsr >> 12) & (st.fcsr >> 7) & 0x1f) != 0)
			abort();
		[[fallthrough]];
	case FPEMU_SIGFPE: {
		const int code = fpemu_sigfpe_code(st.fcsr);
		if (code < 3 || code > 7)
			abort();
		for (uint32_t i = 0; i < 32; i++)
			if (i != fd && i != fd + 1 && st.regs[i] != before.regs[i])
				abort();
		break;
	}
	default:
		abort();
	}
	return 0;
}
