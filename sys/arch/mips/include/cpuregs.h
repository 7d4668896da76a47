/* Coprocessor-0 register bits of the R4000-family CPUs. */
#ifndef _MIPS_CPUREGS_H_
#define _MIPS_CPUREGS_H_

/* Status */
#define MIPS_SR_INT_IE		0x00000001
#define MIPS_SR_EXL		0x00000002
#define MIPS_SR_ERL		0x00000004
#define MIPS_SR_KSU_USER	0x00000010
#define MIPS_SR_UX		0x00000020
#define MIPS_SR_INT_MASK	0x0000ff00
#define MIPS_SR_BEV		0x00400000
#define MIPS_SR_COP_1_BIT	0x20000000
#define MIPS_SR_COP_0_BIT	0x10000000

/* Cause */
#define MIPS_CR_BR_DELAY	0x80000000
#define MIPS_CR_COP_ERR		0x30000000
#define MIPS_CR_EXC_CODE	0x0000007c
#define MIPS_SOFT_INT_MASK_0	0x00000100
#define MIPS_SOFT_INT_MASK_1	0x00000200
#define MIPS_INT_MASK_5		0x00008000	/* count/compare timer */

/* TLB entries */
#define MIPS3_PG_G		0x00000001
#define MIPS3_PG_V		0x00000002
#define MIPS3_PG_D		0x00000004
#define MIPS3_PG_CACHED		0x00000018	/* attribute 3: cacheable non-coherent */
#define MIPS3_PG_UNCACHED	0x00000010
#define MIPS3_PG_FRAME		0x3fffffc0
#define MIPS3_PG_SHIFT		6
#define MIPS3_PG_SWBITS		0xc0000000
#define MIPS3_PG_ODDPG		0x00001000
#define MIPS3_PG_HVPN		0xffffe000
#define MIPS3_PG_ASID		0x000000ff

#define MIPS3_TLB_NUM_ASIDS	256
#define MIPS3_TLB_INVALID_BASE	0x80000000	/* invalid entries: KSEG0 + index * 8192 */

/* Exception vectors (KSEG0) */
#define MIPS3_TLB_MISS_EXC_VEC		0x80000000
#define MIPS3_XTLB_MISS_EXC_VEC		0x80000080
#define MIPS3_CACHE_ERR_EXC_VEC		0x80000100
#define MIPS3_GEN_EXC_VEC		0x80000180

/* Configuration register */
#define MIPS3_CONFIG_IC_SHIFT		9
#define MIPS3_CONFIG_DC_SHIFT		6
#define MIPS3_CONFIG_CACHE_SIZE_MASK	0x7
#define MIPS3_CONFIG_IB			0x00000020
#define MIPS3_CONFIG_DB			0x00000010
#define MIPS3_CONFIG_SC			0x00020000	/* 1 = no secondary cache */
#define MIPS3_CONFIG_SS			0x00200000	/* 1 = split secondary */
#define MIPS3_CONFIG_SB_SHIFT		22
#define MIPS3_CONFIG_SE			0x00001000	/* R5000: secondary enabled */
#define MIPS3_CONFIG_R5K_SS_SHIFT	20		/* R5000: secondary size, 2 bits */

#endif
