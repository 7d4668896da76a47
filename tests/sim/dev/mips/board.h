/* Register access of the P-5064 board-device test programs. */
#ifndef SIMDEV_MIPS_BOARD_H
#define SIMDEV_MIPS_BOARD_H

#include <stdint.h>

#include "rt/rt.h"

#define ISA_PORT(p) KSEG1(0x1d000000u + (p))
#define INTC(off) KSEG1(0x1ff90000u + (off))

/* Board interrupt controller offsets. */
#define INTC_ISA 0x00		/* status/enable of the on-board ISA sources */
#define INTC_ERR 0x04
#define INTC_PCI 0x08
#define INTC_BRIDGE 0x0c	/* the PCI-ISA bridge's 8259 pair and the IDE channels */
#define INTC_STEER(n) (0x10 + 4 * (n))

static inline uint8_t inb(uint32_t port) { return *(volatile uint8_t *)ISA_PORT(port); }
static inline void outb(uint32_t port, uint8_t v) { *(volatile uint8_t *)ISA_PORT(port) = v; }
static inline uint32_t intc_read(uint32_t off) { return *(volatile uint32_t *)INTC(off); }
static inline void intc_write(uint32_t off, uint32_t v) { *(volatile uint32_t *)INTC(off) = v; }
static inline uint32_t count(void) { return MFC0(9); }

static inline uint8_t rtc_read(uint8_t reg)
{
	outb(0x70, reg);
	return inb(0x71);
}

static inline void rtc_write(uint8_t reg, uint8_t v)
{
	outb(0x70, reg);
	outb(0x71, v);
}

/* A firmware environment value as a decimal number, or dflt when it is not set. */
static inline uint32_t env_u32(char **envp, const char *name, uint32_t dflt)
{
	for (; envp && *envp; envp++) {
		const char *e = *envp, *n = name;
		while (*n && *e == *n)
			e++, n++;
		if (*n || *e != '=')
			continue;
		uint32_t v = 0;
		for (e++; *e >= '0' && *e <= '9'; e++)
			v = v * 10 + (uint32_t)(*e - '0');
		return v;
	}
	return dflt;
}

#define ST_IE 0x1u

#endif
