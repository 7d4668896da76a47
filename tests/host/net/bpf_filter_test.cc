// The capture filter machine: every instruction, the edge cases of its loads over flat
// buffers and chains, and the validator's rules beside their valid neighbours.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kern/mbuf.h"
#include "net/bpf.h"

#include "bpf_chain.h"

using namespace vx;

namespace {

using Prog = std::vector<capture_insn>;

// Builds an instruction that does not branch by zeroing both jump offsets. It also serves the
// unconditional jump 0x05, whose distance is in k.
capture_insn
S(uint16_t code, uint32_t k = 0)
{
	return capture_insn{code, 0, 0, k};
}

capture_insn
J(uint16_t code, uint32_t k, uint8_t jt, uint8_t jf)
{
	// The arguments arrive as k, jt, jf but the struct is filled as jt, jf, k, so copying the
	// parameter order here would swap a constant with a branch offset.
	return capture_insn{code, jt, jf, k};
}

// Runs over one contiguous buffer by passing its size as the last argument. A wirelen of 0 means
// "same as the packet", so a true wire length of 0 cannot be asked for here. An empty pkt would
// make the last argument 0, which is the value run_chain uses to select a chain.
u_int
run_flat(const Prog &p, const std::vector<uint8_t> &pkt, u_int wirelen = 0)
{
	return bpf_filter(p.data(), pkt.data(), wirelen ? wirelen : (u_int)pkt.size(),
	    (u_int)pkt.size());
}

// cuts holds the lengths of the leading buffers, and whatever remains goes into a last one: 113
// bytes with {13} become 13 and 100. The final 0 tells bpf_filter that its packet argument is a
// chain head and not flat bytes.
u_int
run_chain(const Prog &p, const std::vector<uint8_t> &pkt, const std::vector<size_t> &cuts)
{
	bpfchain::Chain c = bpfchain::make(pkt.data(), pkt.size(), cuts);
	return bpf_filter(p.data(), c.head(), (u_int)pkt.size(), 0);
}

// Byte i holds i + 1, so a loaded value shows which offset it came from: a half at 12 reads
// 0x0d0e. No byte is zero up to 255 bytes, which keeps a successful load distinct from the 0 of a
// rejection; byte 255 would wrap to 0.
std::vector<uint8_t>
counting(size_t n)
{
	std::vector<uint8_t> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = (uint8_t)(i + 1);
	return v;
}

struct InsnCase {
	const char *name;
	Prog prog;
	uint32_t expect;
};

// The packet every row runs over: 20 bytes 0x01..0x14, wire length 1000.
const std::vector<uint8_t> kPkt = counting(20);
// Differs from the 20 bytes present, so the length loads 0x80 and 0x81 show that they report the
// wire length and not the buffer size.
constexpr u_int kWire = 1000;

// The return value is all a test can observe. RET_A exposes A, and a program that checks X first
// copies it over with TXA.
const uint16_t RET_A = BPF_RET | BPF_A;
const uint16_t TXA = BPF_MISC | BPF_TXA;

// A result of 0 can mean either a rejection or a computed zero. The rows for unknown codes
// therefore load A=1 first: if the code were merely skipped, the program would return 1 (5 for
// 0x0e read as a constant return). The scratch row likewise loads 5 first, so its 0 must come from
// M[4].
std::vector<InsnCase>
instruction_table()
{
	// The operands sit at wrapping and sign boundaries. 0x10001 squared is 0x100020001, which
	// keeps 0x20001 in 32 bits; 0xfffffffe / 2 gives 0x7fffffff only when unsigned. Shift counts
	// are taken modulo 32, so 33 shifts by 1.
	auto alu_k = [](uint16_t op, uint32_t a, uint32_t k) {
		return Prog{S(BPF_LD | BPF_IMM, a), S(BPF_ALU | op | BPF_K, k), S(RET_A)};
	};
	auto alu_x = [](uint16_t op, uint32_t a, uint32_t x) {
		return Prog{S(BPF_LDX | BPF_IMM, x), S(BPF_LD | BPF_IMM, a),
		    S(BPF_ALU | op | BPF_X), S(RET_A)};
	};
	// A conditional jump over two returns: 111 when taken true, 222 when false.
	auto cond_k = [](uint16_t op, uint32_t a, uint32_t k) {
		// Branch offsets count from the instruction after the jump: 0 falls onto the return of 111
		// and 1 skips it to reach 222.
		return Prog{S(BPF_LD | BPF_IMM, a), J(BPF_JMP | op | BPF_K, k, 0, 1),
		    S(BPF_RET | BPF_K, 111), S(BPF_RET | BPF_K, 222)};
	};
	auto cond_x = [](uint16_t op, uint32_t a, uint32_t x) {
		return Prog{S(BPF_LDX | BPF_IMM, x), S(BPF_LD | BPF_IMM, a),
		    J(BPF_JMP | op | BPF_X, 0, 0, 1), S(BPF_RET | BPF_K, 111),
		    S(BPF_RET | BPF_K, 222)};
	};
	return {
	    {"0x00 A=k", {S(0x00, 0xdeadbeef), S(RET_A)}, 0xdeadbeef},
	    {"0x01 X=k", {S(0x01, 0x1234), S(TXA), S(RET_A)}, 0x1234},
	    {"0x02/0x60 M[k]=A, A=M[k]", {S(0x00, 7), S(0x02, 3), S(0x00, 0), S(0x60, 3), S(RET_A)}, 7},
	    {"0x03/0x61 M[k]=X, X=M[k]", {S(0x01, 9), S(0x03, 15), S(0x01, 0), S(0x61, 15), S(TXA), S(RET_A)}, 9},
	    {"scratch starts at 0", {S(0x00, 5), S(0x60, 4), S(RET_A)}, 0},
	    {"0x04 add wraps", alu_k(BPF_ADD, 0xffffffff, 2), 1},
	    {"0x0c add X", alu_x(BPF_ADD, 40, 2), 42},
	    {"0x14 sub wraps", alu_k(BPF_SUB, 1, 2), 0xffffffff},
	    {"0x1c sub X", alu_x(BPF_SUB, 50, 8), 42},
	    {"0x24 mul wraps", alu_k(BPF_MUL, 0x10001, 0x10001), 0x20001},
	    {"0x2c mul X", alu_x(BPF_MUL, 6, 7), 42},
	    {"0x34 div unsigned", alu_k(BPF_DIV, 0xfffffffe, 2), 0x7fffffff},
	    {"0x3c div X", alu_x(BPF_DIV, 85, 2), 42},
	    {"0x3c div X=0 rejects", alu_x(BPF_DIV, 85, 0), 0},
	    {"0x44 or", alu_k(BPF_OR, 0xf0, 0x0f), 0xff},
	    {"0x4c or X", alu_x(BPF_OR, 0x100, 1), 0x101},
	    {"0x54 and", alu_k(BPF_AND, 0xff0, 0x0ff), 0xf0},
	    {"0x5c and X", alu_x(BPF_AND, 0x3, 0x6), 0x2},
	    {"0x64 lsh", alu_k(BPF_LSH, 1, 4), 16},
	    {"0x64 lsh by 33 is by 1", alu_k(BPF_LSH, 1, 33), 2},
	    {"0x6c lsh X by 32 is by 0", alu_x(BPF_LSH, 3, 32), 3},
	    {"0x74 rsh logical", alu_k(BPF_RSH, 0x80000000, 31), 1},
	    {"0x7c rsh X by 36 is by 4", alu_x(BPF_RSH, 0x80000000, 36), 0x08000000},
	    {"0x84 neg", {S(0x00, 1), S(0x84), S(RET_A)}, 0xffffffff},
	    {"0x05 ja", {S(0x05, 1), S(BPF_RET | BPF_K, 1), S(BPF_RET | BPF_K, 2)}, 2},
	    {"0x15 jeq true", cond_k(BPF_JEQ, 5, 5), 111},
	    {"0x15 jeq false", cond_k(BPF_JEQ, 5, 6), 222},
	    {"0x1d jeq X true", cond_x(BPF_JEQ, 5, 5), 111},
	    {"0x1d jeq X false", cond_x(BPF_JEQ, 5, 4), 222},
	    {"0x25 jgt unsigned true", cond_k(BPF_JGT, 0x80000000, 1), 111},
	    {"0x25 jgt equal false", cond_k(BPF_JGT, 7, 7), 222},
	    {"0x2d jgt X true", cond_x(BPF_JGT, 0xffffffff, 0x7fffffff), 111},
	    {"0x2d jgt X false", cond_x(BPF_JGT, 1, 2), 222},
	    {"0x35 jge equal true", cond_k(BPF_JGE, 7, 7), 111},
	    {"0x35 jge false", cond_k(BPF_JGE, 6, 7), 222},
	    {"0x3d jge X true", cond_x(BPF_JGE, 8, 7), 111},
	    {"0x3d jge X false", cond_x(BPF_JGE, 0x7fffffff, 0x80000000), 222},
	    {"0x45 jset true", cond_k(BPF_JSET, 0x12, 0x02), 111},
	    {"0x45 jset false", cond_k(BPF_JSET, 0x12, 0x01), 222},
	    {"0x4d jset X true", cond_x(BPF_JSET, 0x80000000, 0x80000001), 111},
	    {"0x4d jset X false", cond_x(BPF_JSET, 4, 3), 222},
	    {"0x06 ret k", {S(0x06, 96)}, 96},
	    {"0x16 ret A", {S(0x00, 77), S(0x16)}, 77},
	    {"0x07 X=A", {S(0x00, 33), S(0x07), S(0x00, 0), S(TXA), S(RET_A)}, 33},
	    {"0x87 A=X", {S(0x01, 44), S(0x87), S(RET_A)}, 44},
	    {"0x20 word", {S(0x20, 2), S(RET_A)}, 0x03040506},
	    {"0x28 half", {S(0x28, 18), S(RET_A)}, 0x1314},
	    {"0x30 byte", {S(0x30, 19), S(RET_A)}, 0x14},
	    {"0x40 word X+k", {S(0x01, 10), S(0x40, 6), S(RET_A)}, 0x11121314},
	    {"0x48 half X+k", {S(0x01, 1), S(0x48, 0), S(RET_A)}, 0x0203},
	    {"0x50 byte X+k", {S(0x01, 4), S(0x50, 3), S(RET_A)}, 0x08},
	    {"0x40 X+k wraps in 32 bits", {S(0x01, 0xfffffffe), S(0x40, 3), S(RET_A)}, 0x02030405},
	    {"0x80 A=wire length", {S(0x80), S(RET_A)}, kWire},
	    {"0x81 X=wire length", {S(0x81), S(TXA), S(RET_A)}, kWire},
	    {"0xb1 X=4*(P[k]&15)", {S(0xb1, 16), S(TXA), S(RET_A)}, 4 * (0x11 & 0xf)},
	    {"0x0d unknown rejects", {S(0x00, 1), S(0x0d), S(RET_A)}, 0},
	    {"0x94 unknown rejects", {S(0x00, 1), S(0x94), S(RET_A)}, 0},
	    {"0x0e unknown return class rejects", {S(0x00, 1), S(0x0e, 5)}, 0},
	    {"0x115 code above a byte rejects", {S(0x00, 1), S(0x115, 0), S(RET_A)}, 0},
	    {"0xe0 unknown load mode rejects", {S(0x00, 1), S(0xe0, 0), S(RET_A)}, 0},
	};
}

TEST(BpfFilter, InstructionTable)
{
	for (const InsnCase &c : instruction_table()) {
		EXPECT_EQ(bpf_filter(c.prog.data(), kPkt.data(), kWire, (u_int)kPkt.size()), c.expect)
		    << c.name << " (flat)";
		// The same over a chain cut at byte 7: loads take the walk, results are the same.
		bpfchain::Chain ch = bpfchain::make(kPkt.data(), kPkt.size(), {7});
		// No row's load straddles this cut. Offsets 1 and 2 end before byte 7, while 7, 16, 18 and
		// 19 start in the second buffer; straddling loads are left to
		// LoadsAtEveryOffsetFlatAndSplit.
		EXPECT_EQ(bpf_filter(c.prog.data(), ch.head(), kWire, 0), c.expect)
		    << c.name << " (chain)";
	}
}

TEST(BpfFilter, EdgeCases)
{
	const std::vector<uint8_t> p13 = counting(13);
	// A null program accepts the whole packet, reported as the largest 32-bit value, and the
	// packet pointer is not needed for that.
	EXPECT_EQ(bpf_filter(nullptr, p13.data(), 13, 13), 0xffffffffu);
	EXPECT_EQ(bpf_filter(nullptr, nullptr, 0, 0), 0xffffffffu);
	EXPECT_EQ(run_flat({S(BPF_RET | BPF_K, 96)}, p13), 96u);

	const Prog half12{S(BPF_LD | BPF_H | BPF_ABS, 12), S(RET_A)};
	// The half needs bytes 12 and 13, but 13 bytes end at offset 12. A load that only partly fits
	// rejects; it is not padded.
	EXPECT_EQ(run_flat(half12, p13), 0u);
	// 13 bytes then 100: byte 12 of the first and the first byte of the second.
	std::vector<uint8_t> p113 = counting(113);
	EXPECT_EQ(run_chain(half12, p113, {13}), 0x0d0eu);
	EXPECT_EQ(run_flat({S(BPF_LD | BPF_W | BPF_ABS, 0xfffffffe), S(RET_A)}, p113), 0u);
	EXPECT_EQ(run_flat({S(BPF_LD | BPF_B | BPF_ABS, 0xffffffff), S(RET_A)}, p113), 0u);
	EXPECT_EQ(run_chain({S(BPF_LD | BPF_B | BPF_ABS, 113), S(RET_A)}, p113, {13}), 0u);
	EXPECT_EQ(run_chain({S(BPF_LD | BPF_B | BPF_ABS, 112), S(RET_A)}, p113, {13}), 113u);
	EXPECT_EQ(run_chain({S(BPF_LDX | BPF_B | BPF_MSH, 113), S(TXA), S(RET_A)}, p113, {13}), 0u);
	// Returning a constant 1 proves that the failed load ends the program. The chain case above
	// could also give 0 merely by leaving X at 0.
	EXPECT_EQ(run_flat({S(BPF_LDX | BPF_B | BPF_MSH, 113), S(BPF_RET | BPF_K, 1)}, p113), 0u);

	// The constant 5 after the division plays the same part: 0 shows that dividing by X=0 stops
	// the program, not that it yields A=0.
	EXPECT_EQ(run_flat({S(BPF_LDX | BPF_IMM, 0), S(BPF_LD | BPF_IMM, 9),
	    S(BPF_ALU | BPF_DIV | BPF_X), S(BPF_RET | BPF_K, 5)}, p13), 0u);

	// An Ethernet frame carrying IPv4 with header length 5: X = 20.
	std::vector<uint8_t> eth(34, 0);
	eth[12] = 0x08;
	eth[14] = 0x45;
	// The low four bits of 0x45 are 5, and 4 * 5 = 20. In the chain run below, byte 14 is the
	// first byte of the second buffer.
	EXPECT_EQ(run_flat({S(BPF_LDX | BPF_B | BPF_MSH, 14), S(TXA), S(RET_A)}, eth), 20u);
	EXPECT_EQ(run_chain({S(BPF_LDX | BPF_B | BPF_MSH, 14), S(TXA), S(RET_A)}, eth, {14}), 20u);

	// An empty flat buffer stays flat when said so: every load rejects, nothing is walked.
	EXPECT_EQ(bpf_filter_run(half12.data(), p13.data(), 13, 0, false), 0u);
	EXPECT_EQ(bpf_filter_run(Prog{S(BPF_RET | BPF_K, 3)}.data(), nullptr, 0, 0, false), 3u);
}

// Every load size at every offset of a 40-byte packet, flat and cut in two anywhere;
// the expected value is read from the bytes directly.
TEST(BpfFilter, LoadsAtEveryOffsetFlatAndSplit)
{
	const std::vector<uint8_t> pkt = counting(40);	/* no zero byte: 0 means rejected */
	struct Size { uint16_t code; size_t n; };
	const Size sizes[] = {{BPF_W, 4}, {BPF_H, 2}, {BPF_B, 1}};
	for (const Size &s : sizes) {
		// Runs past the end on purpose. A word at 36 is the last that fits (0x25262728); from 37
		// on want stays 0, and offsets 40 to 44 lie wholly outside.
		for (uint32_t off = 0; off <= 44; off++) {
			uint32_t want = 0;
			if (off + s.n <= pkt.size())
				for (size_t i = 0; i < s.n; i++)
					want = (want << 8) | pkt[off + i];
			const Prog abs{S(BPF_LD | s.code | BPF_ABS, off), S(RET_A)};
			// The same offset as X + k with both halves non-zero where possible.
			const Prog ind{S(BPF_LDX | BPF_IMM, off / 2), S(BPF_LD | s.code | BPF_IND, off - off / 2),
			    S(RET_A)};
			EXPECT_EQ(run_flat(abs, pkt), want) << "flat size " << s.n << " off " << off;
			EXPECT_EQ(run_flat(ind, pkt), want) << "flat ind size " << s.n << " off " << off;
			// Cuts 1 to 39 leave both buffers non-empty, so a word meets splits after its first,
			// second and third byte as well as none.
			for (size_t cut = 1; cut < pkt.size(); cut++) {
				EXPECT_EQ(run_chain(abs, pkt, {cut}), want)
				    << "size " << s.n << " off " << off << " cut " << cut;
				EXPECT_EQ(run_chain(ind, pkt, {cut}), want)
				    << "ind size " << s.n << " off " << off << " cut " << cut;
			}
		}
	}
}

// A value across three buffers rejects; across two of the same three it is read.
TEST(BpfFilter, ThreeBufferValueRejects)
{
	const std::vector<uint8_t> pkt = counting(40);
	for (uint32_t off = 0; off + 4 <= 40; off++) {
		const Prog word{S(BPF_LD | BPF_W | BPF_ABS, off), S(RET_A)};
		// The first byte is widened to unsigned before the shift by 24, since a promoted int would
		// overflow for bytes of 0x80 and up. Offset 0 gives 0x01020304.
		const uint32_t want = (uint32_t)pkt[off] << 24 | pkt[off + 1] << 16 |
		    pkt[off + 2] << 8 | pkt[off + 3];
		// off in the first buffer, one byte in the middle one, the rest in the third.
		EXPECT_EQ(run_chain(word, pkt, {off + 1, 1}), 0u) << off;
		// Two bytes in the first buffer, one in the middle, one in the third.
		EXPECT_EQ(run_chain(word, pkt, {off + 2, 1}), 0u) << off;
		// Two buffers: the value is read.
		EXPECT_EQ(run_chain(word, pkt, {off + 1, 3}), want) << off;
		EXPECT_EQ(run_chain(word, pkt, {off + 3, 1}), want) << off;
	}
	// Byte 9 is the last of a 10-byte first buffer. A value's remainder must come from the very
	// next buffer, so an empty one there rejects, although empty buffers are passed over while
	// seeking the offset, as the end of this test shows.
	const Prog half{S(BPF_LD | BPF_H | BPF_ABS, 9), S(RET_A)};
	EXPECT_EQ(run_chain(half, pkt, {10, 0, 5}), 0u);	/* the next buffer is empty */
	EXPECT_EQ(run_chain(half, pkt, {10}), 0x0a0bu);
	// A second buffer too short for the rest of a word, with nothing behind it.
	const std::vector<uint8_t> p12 = counting(12);
	// The word needs three more bytes after byte 9, but the second buffer holds two.
	EXPECT_EQ(run_chain({S(BPF_LD | BPF_W | BPF_ABS, 9), S(RET_A)}, p12, {10}), 0u);
	// Empty buffers on the way to the offset are walked over.
	EXPECT_EQ(run_chain({S(BPF_LD | BPF_B | BPF_ABS, 5), S(RET_A)}, pkt, {5, 0, 0}), 6u);
}

// valid is compared exactly, so bpf_validate must return 1 for a good program, not just any
// non-zero value.
struct ValidateCase {
	const char *name;
	Prog prog;
	int valid;
};

TEST(BpfValidate, SixRulesAndTheirNeighbours)
{
	const capture_insn ret = S(BPF_RET | BPF_K, 1);
	// A jump at index i lands on i + 1 + offset, which must stay below the length: from index 0 of
	// three instructions, 1 reaches the last and 2 is out. Scratch slots run from 0 to 15.
	// Division by X passes because X is known only at run time, where 0 rejects. Unknown codes
	// pass too, even with offsets of 200, and are left to the filter, which rejects 0x0d and 0x0e
	// in the instruction table.
	const std::vector<ValidateCase> cases = {
	    {"one return", {ret}, 1},
	    {"return A", {S(BPF_RET | BPF_A)}, 1},
	    {"empty", {}, 0},
	    {"ja to the last", {S(0x05, 1), ret, ret}, 1},
	    {"ja past the end", {S(0x05, 2), ret, ret}, 0},
	    {"ja onto itself+1 at the end", {ret, S(0x05, 0)}, 0},
	    {"ja negative", {S(0x05, 0xffffffff), ret}, 0},
	    {"ja huge", {S(0x05, 0x7fffffff), ret}, 0},
	    {"jeq targets in bounds", {J(0x15, 0, 1, 0), ret, ret}, 1},
	    {"jeq true past the end", {J(0x15, 0, 2, 0), ret, ret}, 0},
	    {"jeq false past the end", {J(0x15, 0, 0, 2), ret, ret}, 0},
	    {"jset X false past the end", {J(0x4d, 0, 0, 1), ret}, 0},
	    {"jgt 255 past the end", {J(0x25, 0, 255, 0), ret}, 0},
	    {"M[15]", {S(0x02, 15), S(0x03, 15), S(0x60, 15), S(0x61, 15), ret}, 1},
	    {"st M[16]", {S(0x02, 16), ret}, 0},
	    {"stx M[16]", {S(0x03, 16), ret}, 0},
	    {"ld M[16]", {S(0x60, 16), ret}, 0},
	    {"ldx M[0xffffffff]", {S(0x61, 0xffffffff), ret}, 0},
	    {"div by constant 0", {S(0x34, 0), ret}, 0},
	    {"div by constant 1", {S(0x34, 1), ret}, 1},
	    {"div by X", {S(0x3c, 0), ret}, 1},
	    {"ends in a jump", {ret, J(0x15, 0, 0, 0)}, 0},
	    {"ends in a load", {S(0x20, 0)}, 0},
	    {"unknown codes pass", {S(0xff, 0), S(0x0d, 99), J(0x55, 0, 200, 200), ret}, 1},
	    {"unknown return class passes", {S(0x0e, 0)}, 1},
	};
	for (const ValidateCase &c : cases)
		EXPECT_EQ(bpf_validate(c.prog.data(), (int)c.prog.size()), c.valid) << c.name;
	// A null program is invalid here even though bpf_filter accepts everything when given one.
	EXPECT_EQ(bpf_validate(nullptr, 0), 0);
	const Prog one{ret};
	// The program itself is valid, so only the negative length can cause the refusal.
	EXPECT_EQ(bpf_validate(one.data(), -1), 0);
}

} // namespace
