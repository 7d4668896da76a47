/*
 * The capture filter machine: a forward-only interpreter over a flat buffer or an mbuf
 * chain, and the check a program passes once when it is installed. It runs for every
 * packet offered to every descriptor, at interrupt level: registers and a 16-word scratch
 * area on the stack, no allocation, no copy of the packet.
 */
#include "kern/mbuf.h"
#include "net/bpf.h"

// Runs a filter program against one packet and vets programs before they are installed.
// bpf_filter_run steps through the instructions with an accumulator A, an index register X and the
// scratch words, and fetches packet bytes through load, which picks the flat or the chain reader.
// A load out of bounds ends the run with 0, so the packet is rejected. The interpreter does not
// check jump targets or scratch indices itself, so a program must have passed bpf_validate first.
KERNEL_BEGIN

namespace {

/*
 * A load of size bytes at offset off, big-endian. A flat buffer has buflen bytes; a
 * buffer length of 0 means pkt is the first mbuf of a chain. False: out of bounds.
 */
bool
load_flat(const u_char *p, u_int buflen, uint32_t off, u_int size, uint32_t *out)
{
	// Testing off first keeps buflen - off from wrapping, and off + size is never formed: offset
	// 0xfffffffe with size 4 would wrap to 2 and seem to fit.
	if (off > buflen || size > buflen - off)
		return false;
	uint32_t v = 0;
	for (u_int i = 0; i < size; i++)
		v = (v << 8) | p[off + i];
	*out = v;
	return true;
}

bool
load_chain(const struct mbuf *m, uint32_t off, u_int size, uint32_t *out)
{
	// off is kept relative to the current mbuf, and empty mbufs are passed over. With lengths 14
	// and 20, offset 16 becomes offset 2 in the second.
	while (m != nullptr && off >= (uint32_t)m->m_len) {
		off -= (uint32_t)m->m_len;
		m = m->m_next;
	}
	if (m == nullptr)
		return false;
	const u_char *cp = reinterpret_cast<const u_char *>(m->m_data) + off;
	const u_int here = (u_int)m->m_len - off;
	uint32_t v = 0;
	if (here >= size) {
		for (u_int i = 0; i < size; i++)
			v = (v << 8) | cp[i];
		*out = v;
		return true;
	}
	// The value crosses into the next buffer, and never further.
	const struct mbuf *n = m->m_next;
	// A 4-byte load with one byte left here needs 3 bytes in the next mbuf.
	if (n == nullptr || (u_int)n->m_len < size - here)
		return false;
	for (u_int i = 0; i < here; i++)
		v = (v << 8) | cp[i];
	const u_char *np = reinterpret_cast<const u_char *>(n->m_data);
	for (u_int i = 0; i < size - here; i++)
		v = (v << 8) | np[i];
	*out = v;
	return true;
}

inline bool
load(const u_char *p, u_int buflen, bool chain, uint32_t off, u_int size, uint32_t *out)
{
	if (chain)
		return load_chain(reinterpret_cast<const struct mbuf *>(p), off, size, out);
	return load_flat(p, buflen, off, size, out);
}

// Tells the jumps that use insn_true and insn_false from BPF_JA, whose distance is in insn_arg and
// needs a different bound.
bool
is_conditional_jump(uint16_t code)
{
	switch (code) {
	case BPF_JMP | BPF_JEQ | BPF_K: case BPF_JMP | BPF_JEQ | BPF_X:
	case BPF_JMP | BPF_JGT | BPF_K: case BPF_JMP | BPF_JGT | BPF_X:
	case BPF_JMP | BPF_JGE | BPF_K: case BPF_JMP | BPF_JGE | BPF_X:
	case BPF_JMP | BPF_JSET | BPF_K: case BPF_JMP | BPF_JSET | BPF_X:
		return true;
	default:
		return false;
	}
}

} // namespace

u_int
bpf_filter_run(const struct capture_insn *pc, const u_char *p, u_int wirelen, u_int buflen,
    bool chain)
{
	if (pc == nullptr)
		return 0xffffffffu;
	uint32_t A = 0, X = 0;
	uint32_t mem[BPF_MEMWORDS];
	// A program may read a scratch word it never stored; it then gets 0 and not old stack
	// contents.
	for (uint32_t &w : mem)
		w = 0;
	// The loop's own increment is added to a jump's distance, so distance 0 means the next
	// instruction. A jump at index 3 with insn_true 2 lands on index 6.
	for (;; pc++) {
		const uint32_t k = pc->insn_arg;
		uint32_t v;
		switch (pc->insn_op) {
		case BPF_LD | BPF_IMM:		A = k; break;
		case BPF_LDX | BPF_IMM:		X = k; break;
		// k is used as an index unchecked; bpf_validate has limited it to below BPF_MEMWORDS.
		case BPF_ST:			mem[k] = A; break;
		case BPF_STX:			mem[k] = X; break;
		case BPF_ALU | BPF_ADD | BPF_K:	A += k; break;
		case BPF_ALU | BPF_ADD | BPF_X:	A += X; break;
		case BPF_ALU | BPF_SUB | BPF_K:	A -= k; break;
		case BPF_ALU | BPF_SUB | BPF_X:	A -= X; break;
		case BPF_ALU | BPF_MUL | BPF_K:	A *= k; break;
		case BPF_ALU | BPF_MUL | BPF_X:	A *= X; break;
		case BPF_ALU | BPF_DIV | BPF_K:
			if (k == 0)	/* refused by the validator; never trap */
				return 0;
			A /= k;
			break;
		case BPF_ALU | BPF_DIV | BPF_X:
			// X is known only at run time, so the validator cannot rule this out and the test has
			// to stay here.
			if (X == 0)
				return 0;
			A /= X;
			break;
		case BPF_ALU | BPF_OR | BPF_K:	A |= k; break;
		case BPF_ALU | BPF_OR | BPF_X:	A |= X; break;
		case BPF_ALU | BPF_AND | BPF_K:	A &= k; break;
		case BPF_ALU | BPF_AND | BPF_X:	A &= X; break;
		// Shifting a 32-bit value by 32 or more is undefined in C++, so the count is taken modulo
		// 32: 33 shifts by 1.
		case BPF_ALU | BPF_LSH | BPF_K:	A <<= (k & 31); break;
		case BPF_ALU | BPF_LSH | BPF_X:	A <<= (X & 31); break;
		case BPF_ALU | BPF_RSH | BPF_K:	A >>= (k & 31); break;
		case BPF_ALU | BPF_RSH | BPF_X:	A >>= (X & 31); break;
		case BPF_ALU | BPF_NEG:		A = 0u - A; break;
		case BPF_JMP | BPF_JA:		pc += k; break;
		case BPF_JMP | BPF_JEQ | BPF_K:	pc += (A == k) ? pc->insn_true : pc->insn_false; break;
		case BPF_JMP | BPF_JEQ | BPF_X:	pc += (A == X) ? pc->insn_true : pc->insn_false; break;
		case BPF_JMP | BPF_JGT | BPF_K:	pc += (A > k) ? pc->insn_true : pc->insn_false; break;
		case BPF_JMP | BPF_JGT | BPF_X:	pc += (A > X) ? pc->insn_true : pc->insn_false; break;
		case BPF_JMP | BPF_JGE | BPF_K:	pc += (A >= k) ? pc->insn_true : pc->insn_false; break;
		case BPF_JMP | BPF_JGE | BPF_X:	pc += (A >= X) ? pc->insn_true : pc->insn_false; break;
		case BPF_JMP | BPF_JSET | BPF_K: pc += (A & k) ? pc->insn_true : pc->insn_false; break;
		case BPF_JMP | BPF_JSET | BPF_X: pc += (A & X) ? pc->insn_true : pc->insn_false; break;
		case BPF_RET | BPF_K:		return k;
		case BPF_RET | BPF_A:		return A;
		case BPF_MISC | BPF_TAX:	X = A; break;
		case BPF_MISC | BPF_TXA:	A = X; break;
		case BPF_LD | BPF_W | BPF_ABS:
		case BPF_LD | BPF_H | BPF_ABS:
		case BPF_LD | BPF_B | BPF_ABS:
		case BPF_LD | BPF_W | BPF_IND:
		case BPF_LD | BPF_H | BPF_IND:
		case BPF_LD | BPF_B | BPF_IND: {
			const u_int size = (pc->insn_op & 0x18) == BPF_W ? 4 :
			    (pc->insn_op & 0x18) == BPF_H ? 2 : 1;
			// The sum wraps modulo 2^32, so X can act as a negative displacement: 0xfffffffe plus
			// 16 reads offset 14. The bounds check sees the wrapped result.
			const uint32_t off = (pc->insn_op & 0xe0) == BPF_IND ? X + k : k;
			if (!load(p, buflen, chain, off, size, &v))
				return 0;
			A = v;
			break;
		}
		case BPF_LD | BPF_MEM:		A = mem[k]; break;
		case BPF_LDX | BPF_MEM:		X = mem[k]; break;
		// This is the packet's full length, which may exceed the bytes a load can reach.
		case BPF_LD | BPF_W | BPF_LEN:	A = wirelen; break;
		case BPF_LDX | BPF_W | BPF_LEN:	X = wirelen; break;
		case BPF_LDX | BPF_B | BPF_MSH:
			if (!load(p, buflen, chain, k, 1, &v))
				return 0;
			// The low four bits count 32-bit words. An IPv4 first byte of 0x45 gives 5 << 2 = 20,
			// the header length in bytes.
			X = (v & 0xf) << 2;
			break;
		// An opcode without a case rejects the packet; bpf_validate does not look for such codes.
		default:
			return 0;
		}
	}
}

u_int
bpf_filter(const struct capture_insn *pc, const u_char *p, u_int wirelen, u_int buflen)
{
	return bpf_filter_run(pc, p, wirelen, buflen, buflen == 0);
}

int
bpf_validate(const struct capture_insn *f, int len)
{
	if (f == nullptr || len <= 0)
		return 0;
	for (int i = 0; i < len; i++) {
		const struct capture_insn *p = &f[i];
		const uint16_t code = p->insn_op;
		// The target of a jump at i is i + 1 + distance, so the distance must be below rest. With
		// len 5 and i 1, rest is 3 and the longest jump, 2, reaches index 4, the last.
		const int64_t rest = (int64_t)len - i - 1;	/* instructions after this one */
		if (code == (BPF_JMP | BPF_JA)) {
			if ((int32_t)p->insn_arg < 0 || (int64_t)p->insn_arg >= rest)
				return 0;
		} else if (is_conditional_jump(code)) {
			if (p->insn_true >= rest || p->insn_false >= rest)
				return 0;
		} else if (code == BPF_ST || code == BPF_STX || code == (BPF_LD | BPF_MEM) ||
		    code == (BPF_LDX | BPF_MEM)) {
			if (p->insn_arg >= BPF_MEMWORDS)
				return 0;
		} else if (code == (BPF_ALU | BPF_DIV | BPF_K) && p->insn_arg == 0) {
			return 0;
		}
	}
	// Jumps only go forward and stay inside the program, so a run that has not ended earlier
	// arrives at the last instruction. Requiring a return there is what bounds the interpreter's
	// loop.
	return BPF_CLASS(f[len - 1].insn_op) == BPF_RET;
}

KERNEL_END
