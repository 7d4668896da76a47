/* Loads and stores of every width and alignment, the partial-word instructions, address
 * errors and bus errors. */
#include "rt/rt.h"

static uint8_t buf[32] __attribute__((aligned(8)));

static void fill(void)
{
	for (int i = 0; i < 32; i++)
		buf[i] = 0x11 * ((i & 7) + 1);		/* 11 22 33 44 55 66 77 88 ... */
}

#define LOADX(insn, off, init) ({ uint32_t r_ = (init); \
	__asm__ volatile(insn " %0, " #off "(%1)" : "+r"(r_) : "r"(buf) : "memory"); r_; })
#define STOREX(insn, off, v) \
	__asm__ volatile(insn " %0, " #off "(%1)" :: "r"((uint32_t)(v)), "r"(buf) : "memory")
#define BUILD_D "dsll32 $8, %0, 0\n\tdsll32 $9, %1, 0\n\tdsrl32 $9, $9, 0\n\tor $8, $8, $9\n\t"
#define WORD0 (*(volatile uint32_t *)buf)

static int hook_resume_ra(struct exc_frame *f)
{
	f->epc = f->r[31];
	return 1;
}

static uint32_t load_at(uint32_t addr)
{
	uint32_t v = 0x5a5a5a5a;
	__asm__ volatile("lw %0, 0(%1)" : "+r"(v) : "r"(addr) : "memory");
	return v;
}

int main(int argc, char **argv, char **envp)
{
	install_vectors();
	fill();

	/* Widths and sign extension. */
	buf[8] = 0x80; buf[9] = 0x7f;
	buf[10] = 0x00; buf[11] = 0x80;
	CHECK_EQ(LOADX("lb", 8, 0), 0xffffff80);
	CHECK_EQ(LOADX("lbu", 8, 0), 0x80);
	CHECK_EQ(LOADX("lb", 9, 0), 0x7f);
	CHECK_EQ(LOADX("lh", 10, 0), 0xffff8000);
	CHECK_EQ(LOADX("lhu", 10, 0), 0x8000);
	CHECK_EQ(LOADX("lh", 8, 0), 0x7f80);
	CHECK_EQ(LOADX("lw", 8, 0), 0x80007f80);
	{
		uint32_t hi, lo;
		__asm__ volatile("lwu $8, 8(%2)\n\tdsra32 %0, $8, 0\n\tsll %1, $8, 0"
				 : "=r"(hi), "=r"(lo) : "r"(buf) : "$8", "memory");
		CHECK_EQ(hi, 0);
		CHECK_EQ(lo, 0x80007f80);
		__asm__ volatile("lw $8, 8(%2)\n\tdsra32 %0, $8, 0\n\tsll %1, $8, 0"
				 : "=r"(hi), "=r"(lo) : "r"(buf) : "$8", "memory");
		CHECK_EQ(hi, 0xffffffff);
		/* A doubleword round trip keeps all 64 bits. */
		__asm__ volatile(".set push\n\t.set gp=64\n\tld $8, 0(%2)\n\tsd $8, 16(%2)\n\tld $9, 16(%2)\n\t.set pop\n\t"
				 "dsra32 %0, $9, 0\n\tsll %1, $9, 0"
				 : "=r"(hi), "=r"(lo) : "r"(buf) : "$8", "$9", "memory");
		CHECK_EQ(hi, 0x88776655);
		CHECK_EQ(lo, 0x44332211);
	}
	fill();
	for (int off = 0; off < 8; off++) {
		fill();
		((volatile uint8_t *)buf)[off] = 0xee;
		for (int i = 0; i < 8; i++)
			CHECK_EQ(buf[i], i == off ? 0xee : 0x11 * (i + 1));
	}
	fill();
	STOREX("sh", 2, 0x1234abcd);
	CHECK_EQ(WORD0, 0xabcd2211);
	STOREX("sw", 4, 0xcafef00d);
	CHECK_EQ(*(volatile uint32_t *)(buf + 4), 0xcafef00d);
	CHECK_EQ(WORD0, 0xabcd2211);

	/* LWL/LWR/SWL/SWR at each byte of the word 11 22 33 44 with rt = aabbccdd. */
	static const uint32_t lwl[4] = {0x11bbccdd, 0x2211ccdd, 0x332211dd, 0x44332211};
	static const uint32_t lwr[4] = {0x44332211, 0xaa443322, 0xaabb4433, 0xaabbcc44};
	static const uint32_t swl[4] = {0x443322aa, 0x4433aabb, 0x44aabbcc, 0xaabbccdd};
	static const uint32_t swr[4] = {0xaabbccdd, 0xbbccdd11, 0xccdd2211, 0xdd332211};
	const uint32_t rt = 0xaabbccdd;
	fill();
	CHECK_EQ(LOADX("lwl", 0, rt), lwl[0]);
	CHECK_EQ(LOADX("lwl", 1, rt), lwl[1]);
	CHECK_EQ(LOADX("lwl", 2, rt), lwl[2]);
	CHECK_EQ(LOADX("lwl", 3, rt), lwl[3]);
	CHECK_EQ(LOADX("lwr", 0, rt), lwr[0]);
	CHECK_EQ(LOADX("lwr", 1, rt), lwr[1]);
	CHECK_EQ(LOADX("lwr", 2, rt), lwr[2]);
	CHECK_EQ(LOADX("lwr", 3, rt), lwr[3]);
#define PARTIAL_STORE(insn, off, table) \
	fill(); STOREX(insn, off, rt); CHECK_EQ(WORD0, table[off]); \
	CHECK_EQ(*(volatile uint32_t *)(buf + 4), 0x88776655)
	PARTIAL_STORE("swl", 0, swl);
	PARTIAL_STORE("swl", 1, swl);
	PARTIAL_STORE("swl", 2, swl);
	PARTIAL_STORE("swl", 3, swl);
	PARTIAL_STORE("swr", 0, swr);
	PARTIAL_STORE("swr", 1, swr);
	PARTIAL_STORE("swr", 2, swr);
	PARTIAL_STORE("swr", 3, swr);

	/* The unaligned-access idioms for every offset, word and doubleword. */
	for (int off = 0; off < 8; off++) {
		fill();
		uint8_t *p = buf + off;
		uint32_t w, hi, lo;
		__asm__ volatile("lwl %0, 3(%1)\n\tlwr %0, 0(%1)" : "=&r"(w) : "r"(p) : "memory");
		uint32_t expect = 0;
		for (int i = 3; i >= 0; i--)
			expect = (expect << 8) | buf[off + i];
		CHECK_EQ(w, expect);
		__asm__ volatile("ldl $8, 7(%2)\n\tldr $8, 0(%2)\n\tdsra32 %0, $8, 0\n\tsll %1, $8, 0"
				 : "=r"(hi), "=r"(lo) : "r"(p) : "$8", "memory");
		uint32_t ehi = 0, elo = 0;
		for (int i = 7; i >= 4; i--)
			ehi = (ehi << 8) | buf[off + i];
		for (int i = 3; i >= 0; i--)
			elo = (elo << 8) | buf[off + i];
		CHECK_EQ(hi, ehi);
		CHECK_EQ(lo, elo);
		__asm__ volatile("swl %0, 3(%1)\n\tswr %0, 0(%1)" :: "r"(0xdeadbeef), "r"(p) : "memory");
		CHECK_EQ(p[0], 0xef);
		CHECK_EQ(p[1], 0xbe);
		CHECK_EQ(p[2], 0xad);
		CHECK_EQ(p[3], 0xde);
		if (off)
			CHECK_EQ(buf[off - 1], 0x11 * ((off - 1) % 8 + 1));
		CHECK_EQ(p[4], 0x11 * ((off + 4) % 8 + 1));
		fill();
		__asm__ volatile(BUILD_D "sdl $8, 7(%2)\n\tsdr $8, 0(%2)"
				 :: "r"(0x01020304), "r"(0x05060708), "r"(p) : "$8", "$9", "memory");
		for (int i = 0; i < 8; i++)
			CHECK_EQ(p[i], 8 - i);
		if (off)
			CHECK_EQ(buf[off - 1], 0x11 * ((off - 1) % 8 + 1));
		CHECK_EQ(p[8], 0x11 * ((off + 8) % 8 + 1));
	}

	/* Misaligned accesses are address errors with the address in BadVAddr. */
	static const struct { int store, size, off; } mis[] = {
		{0, 2, 1}, {0, 4, 2}, {0, 4, 3}, {0, 8, 4}, {1, 2, 3}, {1, 4, 1}, {1, 8, 2},
	};
	for (unsigned i = 0; i < sizeof mis / sizeof mis[0]; i++) {
		exc_clear();
		uint32_t a = (uint32_t)buf + 8 + mis[i].off;
		uint32_t v = 0;
		if (!mis[i].store) {
			if (mis[i].size == 2) __asm__ volatile("lh %0, 0(%1)" : "+r"(v) : "r"(a));
			if (mis[i].size == 4) __asm__ volatile("lw %0, 0(%1)" : "+r"(v) : "r"(a));
			if (mis[i].size == 8) __asm__ volatile(".set push\n\t.set gp=64\n\tld $8, 0(%0)\n\t.set pop" :: "r"(a) : "$8");
		} else {
			if (mis[i].size == 2) __asm__ volatile("sh $0, 0(%0)" :: "r"(a) : "memory");
			if (mis[i].size == 4) __asm__ volatile("sw $0, 0(%0)" :: "r"(a) : "memory");
			if (mis[i].size == 8) __asm__ volatile(".set push\n\t.set gp=64\n\tsd $0, 0(%0)\n\t.set pop" :: "r"(a) : "memory");
		}
		CHECK_EQ(exc_last.count, 1);
		CHECK_EQ(EXC_CODE(exc_last.cause), mis[i].store ? 5 : 4);
		CHECK_EQ(exc_last.badvaddr, a);
	}

	/* Physical addresses nothing answers: data and instruction bus errors. */
	exc_clear();
	CHECK_EQ(load_at(0xb8000000), 0x5a5a5a5a);
	CHECK_EQ(exc_last.count, 1);
	CHECK_EQ(EXC_CODE(exc_last.cause), 7);
	exc_clear();
	CHECK_EQ(load_at(0xa0000000 + (64u << 20)), 0x5a5a5a5a);	/* just above RAM */
	CHECK_EQ(EXC_CODE(exc_last.cause), 7);
	exc_clear();
	__asm__ volatile("sw $0, 0(%0)" :: "r"(0xb8000000) : "memory");
	CHECK_EQ(EXC_CODE(exc_last.cause), 7);
	exc_clear();
	exc_hook = hook_resume_ra;
	((void (*)(void))0xb8000000)();
	exc_hook = 0;
	CHECK_EQ(exc_last.count, 1);
	CHECK_EQ(EXC_CODE(exc_last.cause), 6);
	CHECK_EQ(exc_last.epc, 0xb8000000);
	CHECK_EQ(exc_last.cause & CAUSE_BD, 0);
	/* A misaligned jump target is an address error on the fetch. */
	exc_clear();
	exc_hook = hook_resume_ra;
	((void (*)(void))((uint32_t)hook_resume_ra + 2))();
	exc_hook = 0;
	CHECK_EQ(EXC_CODE(exc_last.cause), 4);
	CHECK_EQ(exc_last.badvaddr, (uint32_t)hook_resume_ra + 2);
	CHECK_EQ(exc_last.epc, (uint32_t)hook_resume_ra + 2);
	/* A partial store to a device writes just the bytes stored, at their own addresses,
	 * and reads nothing: a read of the second UART's word at 0x2fc could clear the
	 * modem-status change bit, a write of that word would hit MCR. */
	{
		volatile uint8_t *com2 = (volatile uint8_t *)KSEG1(0x1d0002f8);
		com2[4] = 0x10;			/* loopback, DTR off */
		(void)com2[6];			/* clear the change bits */
		com2[4] = 0x11;			/* DTR on: DSR rises in loopback */
		__asm__ volatile("swr %0, 0(%1)" :: "r"(0x1234565a), "r"(KSEG1(0x1d0002ff)) : "memory");
		CHECK_EQ(com2[7], 0x5a);	/* the scratch register got the one byte */
		CHECK_EQ(com2[6] & 0x02, 0x02);	/* DDSR was not read away */
		com2[4] = 0;
	}
	return 0;
}
