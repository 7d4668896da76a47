/* Processor and FPU identification tables. */
#ifndef _MIPS_CPU_TABLE_H_
#define _MIPS_CPU_TABLE_H_

#include <cstdint>

#include "kern/cdefs.h"

#define CPU_ARCH_MIPS1	1
#define CPU_ARCH_MIPS2	2
#define CPU_ARCH_MIPS3	4
#define CPU_ARCH_MIPS4	8
#define CPU_ARCH_MIPSx	(-1)	/* MIPS32/MIPS64: decided from Config */

#define CPU_MIPS_R4K_MMU		0x0001
#define CPU_MIPS_NO_LLSC		0x0002
#define CPU_MIPS_CAUSE_IV		0x0004
#define CPU_MIPS_HAVE_SPECIAL_CCA	0x0008	/* cacheable attribute in flags bits 4-6 */
#define CPU_MIPS_USE_WAIT		0x0100
#define CPU_MIPS_NO_WAIT		0x0200

#define MIPS_ANY	(-1)

KERNEL_BEGIN

struct pridtab {
	int32_t cpu_cid;	/* company id (PRId byte 2) */
	int32_t cpu_pid;	/* processor id (byte 1) */
	int32_t cpu_rev;	/* revision (byte 0), MIPS_ANY for any */
	int32_t cpu_copts;	/* company options (byte 3), MIPS_ANY for any */
	int32_t cpu_isa;
	int32_t cpu_ntlb;
	uint32_t cpu_flags;
	const char *cpu_name;
};

extern const struct pridtab cputab[];
extern const struct pridtab fputab[];
extern const char *const cidnames[];
extern const char *const wayname[];
extern const char *const wtnames[];
constexpr int ncidnames = 6;
constexpr int nwaynames = 5;

/* The first row matching a processor-identification word, or null. */
const struct pridtab *mips_cpu_lookup(uint32_t prid);

KERNEL_END

#endif
