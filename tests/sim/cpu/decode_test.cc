#include <gtest/gtest.h>

#include "cpu/decode.h"

using namespace sim;

namespace {

struct Case {
	uint32_t word;
	uint16_t op;
	int rs, rt, rd, sa;
	int32_t imm;
};

// Fields and immediates as the interpreter reads them (-1: not checked).
const Case cases[] = {
	{0x00000000, OP_NOP, -1, -1, -1, -1, 0},
	{0x000217c0, OP_SLL, 0, 2, 2, 31, 0},			// sll $2, $2, 31
	{0x00021042, OP_SRL, 0, 2, 2, 1, 0},			// srl $2, $2, 1
	{0x03e00008, OP_JR, 31, -1, -1, -1, 0},
	{0x0320f809, OP_JALR, 25, 0, 31, -1, 0},
	{0x0000000c, OP_SYSCALL, -1, -1, -1, -1, 0},
	{0x0043200b, OP_MOVN, 2, 3, 4, -1, 0},
	{0x0043200a, OP_MOVZ, 2, 3, 4, -1, 0},
	{0x0043001a, OP_DIV, 2, 3, -1, -1, 0},
	{0x0043202d, OP_DADDU, 2, 3, 4, -1, 0},
	{0x0002103c, OP_DSLL32, 0, 2, 2, 0, 0},
	{0x00430034, OP_TEQ, 2, 3, -1, -1, 0},
	{0x2442ffff, OP_ADDIU, 2, 2, -1, -1, -1},		// sign-extended
	{0x3442ffff, OP_ORI, 2, 2, -1, -1, 0xffff},		// zero-extended
	{0x3042ffff, OP_ANDI, 2, 2, -1, -1, 0xffff},
	{0x3c028000, OP_LUI, 0, 2, -1, -1, (int32_t)0x80000000},
	{0x1000ffff, OP_BEQ, 0, 0, -1, -1, -4},			// offset in bytes
	{0x5440fffe, OP_BNEL, 2, 0, -1, -1, -8},
	{0x04110001, OP_BGEZAL, 0, 17, -1, -1, 4},
	{0x0c040000, OP_JAL, -1, -1, -1, -1, 0x00100000},	// target << 2
	{0x8c820001, OP_LW, 4, 2, -1, -1, 1},
	{0x88820003, OP_LWL, 4, 2, -1, -1, 3},
	{0x98820000, OP_LWR, 4, 2, -1, -1, 0},
	{0xa8820003, OP_SWL, 4, 2, -1, -1, 3},
	{0xc0820000, OP_LL, 4, 2, -1, -1, 0},
	{0xe0820000, OP_SC, 4, 2, -1, -1, 0},
	{0xdc820008, OP_LD, 4, 2, -1, -1, 8},
	{0xbc950000, OP_CACHE, 4, 21, -1, -1, 0},
	{0xcc800000, OP_PREF, 4, 0, -1, -1, 0},
	{0x40026000, OP_MFC0, -1, 2, 12, -1, 0},
	{0x40826000, OP_MTC0, -1, 2, 12, -1, 0},
	{0x40226000, OP_DMFC0, -1, 2, 12, -1, 0},
	{0x42000001, OP_TLBR, -1, -1, -1, -1, 0},
	{0x42000002, OP_TLBWI, -1, -1, -1, -1, 0},
	{0x42000006, OP_TLBWR, -1, -1, -1, -1, 0},
	{0x42000008, OP_TLBP, -1, -1, -1, -1, 0},
	{0x42000018, OP_ERET, -1, -1, -1, -1, 0},
	{0x4442f800, OP_CFC1, -1, 2, 31, -1, 0},
	{0x44c2f800, OP_CTC1, -1, 2, 31, -1, 0},
	{0x45010003, OP_BC1, -1, 1, -1, -1, 12},		// bc1t
	{0x46020800, OP_FPU_ARITH, -1, -1, -1, -1, 0},		// add.s
	{0x4c000000, OP_LWXC1, -1, -1, -1, -1, 0},
	{0x48020000, OP_COP2, -1, -1, -1, -1, 0},
	{0x00811001, OP_MOVCI, 4, 1, 2, -1, 0},			// movt $2, $4, $fcc0
};

// Encodings of later architecture releases and other gaps: reserved.
const uint32_t reserved[] = {
	0x7c031420,	// seb
	0x7c623800,	// ext
	0x7c03e83b,	// rdhwr
	0x70621020,	// clz
	0x70641002,	// mul
	0x7000003f,	// sdbbp
	0x00231102,	// rotr
	0x00641046,	// rotrv
	0x0023103a,	// drotr
	0x03e00408,	// jr.hb
	0x0320fc09,	// jalr.hb
	0x041f0000,	// synci
	0x74000000,	// jalx
	0x78000000,	// MDMX
	0xec000000,	// opcode 59
	0x00000005,	// SPECIAL 5
	0x0000003d,	// SPECIAL 61
	0x04050000,	// REGIMM 5
};

} // namespace

TEST(Decode, FieldsAndImmediates)
{
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.word);
		Decoded d = decode(c.word);
		EXPECT_EQ(d.op, c.op) << op_name(d.op) << " for " << op_name(c.op);
		if (c.rs >= 0) EXPECT_EQ(d.rs, c.rs);
		if (c.rt >= 0) EXPECT_EQ(d.rt, c.rt);
		if (c.rd >= 0) EXPECT_EQ(d.rd, c.rd);
		if (c.sa >= 0) EXPECT_EQ(d.sa, c.sa);
		if (c.imm) EXPECT_EQ(d.imm, c.imm);
		EXPECT_EQ(d.raw, c.word);
	}
}

TEST(Decode, LaterReleasesAreReserved)
{
	for (uint32_t w : reserved) {
		SCOPED_TRACE(testing::Message() << std::hex << w);
		EXPECT_EQ(decode(w).op, OP_RI) << op_name(decode(w).op);
	}
	// Coprocessor 0 forms the CPU lacks are reserved only once CP0 is usable.
	EXPECT_EQ(decode(0x42000020).op, OP_COP0_BAD);	// wait
	EXPECT_EQ(decode(0x41606000).op, OP_COP0_BAD);	// di
	EXPECT_EQ(decode(0x40026001).op, OP_COP0_BAD);	// mfc0 with a select
}

TEST(Decode, SixtyFourBitFlag)
{
	EXPECT_TRUE(decode(0x0043202d).flags & DECODED_64BIT);	// daddu
	EXPECT_TRUE(decode(0xdc820008).flags & DECODED_64BIT);	// ld
	EXPECT_TRUE(decode(0x9c820000).flags & DECODED_64BIT);	// lwu
	EXPECT_FALSE(decode(0x00432021).flags & DECODED_64BIT);	// addu
	EXPECT_FALSE(decode(0x8c820000).flags & DECODED_64BIT);	// lw
}

TEST(Decode, OperationNamesLineUpWithTheOperations)
{
	// The name table is as long as the list (a static_assert); this checks its order.
	EXPECT_STREQ(op_name(OP_ADDIU), "addiu");
	EXPECT_STREQ(op_name(OP_TNEI), "tnei");
	EXPECT_STREQ(op_name(OP_SDC1), "sdc1");
	EXPECT_STREQ(op_name(OP_COP0_BAD), "cop0_bad");
	EXPECT_STREQ(op_name(OP_COUNT), "?");
}
