/* Machine parameters of the MIPS layer. */
#ifndef _MIPS_PARAM_H_
#define _MIPS_PARAM_H_

/* Sets the machine's page, alignment, stack and address-segment constants; the KSEG macros convert
   between direct-mapped and physical addresses by masking or setting the top address bits. */
#define MACHINE		"vorir"
#define MACHINE_ARCH	"mipsel"
#define MID_MACHINE	0x8B

#define PGSHIFT		12
#define NBPG		(1 << PGSHIFT)
#define PGOFSET		(NBPG - 1)
#define PAGE_SHIFT	PGSHIFT
#define PAGE_SIZE	NBPG
#define PAGE_MASK	PGOFSET

#define ALIGNBYTES	7
/* Rounds up to a multiple of 8: 13 gives 20 & ~7 = 16, and 16 stays 16. */
#define ALIGN(p)	(((unsigned long)(p) + ALIGNBYTES) & ~(unsigned long)ALIGNBYTES)
#define ALIGNED_POINTER(p, t)	((((unsigned long)(p)) & (sizeof(t) - 1)) == 0)

#define USRSTACK	0x7ffff000u	/* top of the user stack */

#define UPAGES		2
#define USPACE		(UPAGES * NBPG)

#define MIPS_KUSEG_START	0x00000000u
#define MIPS_KSEG0_START	0x80000000u
#define MIPS_KSEG1_START	0xa0000000u
#define MIPS_KSEG2_START	0xc0000000u
#define MIPS_PHYS_MASK		0x1fffffffu

#define MIPS_KSEG0_TO_PHYS(x)	((unsigned long)(x) & MIPS_PHYS_MASK)
#define MIPS_KSEG1_TO_PHYS(x)	((unsigned long)(x) & MIPS_PHYS_MASK)
/* A plain OR, so x must be a physical address below 0x20000000. */
#define MIPS_PHYS_TO_KSEG0(x)	((unsigned long)(x) | MIPS_KSEG0_START)
#define MIPS_PHYS_TO_KSEG1(x)	((unsigned long)(x) | MIPS_KSEG1_START)

#endif
