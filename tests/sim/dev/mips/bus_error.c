/*
 * Loads, stores and instruction fetches at physical addresses nothing on the board
 * decodes end in a bus error (DBE at the load or store, IBE at the fetched address).
 * Absent hardware behind the bridges is not a bus error: an empty ISA port floats to all
 * ones, an absent PCI function master-aborts to all ones with the V962's abort flag set.
 */
#include "board.h"

static volatile uint32_t resume;

/* An instruction-fetch bus error goes back to where probe_fetch left off. */
static int on_exception(struct exc_frame *f)
{
	if (EXC_CODE(f->cause) != 6)
		return 0;
	f->epc = resume;
	return 1;
}

/* A load at va; answers the address of the load instruction. */
static uint32_t probe_load(uint32_t va, uint32_t *value)
{
	uint32_t v = 0x12345678, pc;
	__asm__ volatile(".set noreorder\n"
			 "1:	lw	%0, 0(%2)\n"
			 "	nop\n"
			 "	la	%1, 1b\n"
			 ".set reorder"
			 : "+r"(v), "=r"(pc)
			 : "r"(va)
			 : "memory");
	*value = v;
	return pc;
}

static uint32_t probe_store(uint32_t va)
{
	uint32_t pc;
	__asm__ volatile(".set noreorder\n"
			 "1:	sw	$zero, 0(%1)\n"
			 "	nop\n"
			 "	la	%0, 1b\n"
			 ".set reorder"
			 : "=r"(pc)
			 : "r"(va)
			 : "memory");
	return pc;
}

static void probe_fetch(uint32_t va)
{
	__asm__ volatile(".set noreorder\n"
			 "	la	$t0, 2f\n"
			 "	sw	$t0, %0\n"
			 "	jr	%1\n"
			 "	nop\n"
			 "2:\n"
			 ".set reorder"
			 : "=m"(resume)
			 : "r"(va)
			 : "t0", "memory");
}

int main(int argc, char **argv, char **envp)
{
	exc_hook = on_exception;
	install_vectors();
	uint32_t memsize = env_u32(envp, "memsize", 64);
	if (memsize < 1024)
		memsize <<= 20;
	const uint32_t absent[] = {
		0xa0000000u | memsize,	/* just past the end of RAM */
		0xb8000000u,		/* between the PCI memory and I/O windows */
		0xbe000000u,		/* between the I/O and configuration windows */
		0xbef00100u,		/* past the V962 register block */
		0xbff90028u,		/* past the interrupt controller */
	};
	for (unsigned i = 0; i < sizeof absent / sizeof absent[0]; i++) {
		uint32_t v;
		exc_clear();
		uint32_t pc = probe_load(absent[i], &v);
		CHECK_EQ(exc_last.count, 1);
		CHECK_EQ(EXC_CODE(exc_last.cause), 7);
		CHECK_EQ(exc_last.epc, pc);
		CHECK_EQ(v, 0x12345678);
		exc_clear();
		pc = probe_store(absent[i]);
		CHECK_EQ(exc_last.count, 1);
		CHECK_EQ(EXC_CODE(exc_last.cause), 7);
		CHECK_EQ(exc_last.epc, pc);
	}
	exc_clear();
	probe_fetch(0xbe000000u);
	CHECK_EQ(exc_last.count, 1);
	CHECK_EQ(EXC_CODE(exc_last.cause), 6);
	CHECK_EQ(exc_last.epc, 0xbe000000u);

	exc_clear();
	CHECK_EQ(inb(0x300), 0xff);
	volatile uint16_t *v3_status = (volatile uint16_t *)KSEG1(0x1ef00006u);
	volatile uint16_t *v3_map0 = (volatile uint16_t *)KSEG1(0x1ef0005eu);
	*v3_status = 0x3000;
	/* Type-0 configuration read of device 6 (IDSEL AD30): nothing is plugged in. */
	*v3_map0 = (uint16_t)((((1u << (24 + 6)) >> 16) & 0xfff0) | 0x000a);
	CHECK_EQ(*(volatile uint32_t *)KSEG1(0x1ee00000u), 0xffffffffu);
	CHECK_EQ(*v3_status & 0x3000, 0x2000);
	*v3_status = 0x3000;
	CHECK_EQ(*v3_status & 0x3000, 0);
	CHECK_EQ(exc_last.count, 0);
	return 0;
}
