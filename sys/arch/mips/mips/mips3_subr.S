/*
 * TLB and coprocessor-0 primitives. Multi-step TLB routines run with Status = 0: an
 * interrupt (or the refill it may cause) would change EntryHi, Index or EntryLo between
 * the steps. Invalid entries are KSEG0 page pairs, distinct per index, which no lookup
 * can produce, so no two entries ever match one address.
 */
#include "machine/asm.h"

	.text
	.set	noreorder
	.set	noat
	.set	mips3

#define HAZARD	nop; nop; nop; nop
#define SW_CLEAR_SHIFT	2	/* PTE bits 30-31 are software bits */

/* void mips3_SetPID(int asid) */
	.globl	mips3_SetPID
	.ent	mips3_SetPID
mips3_SetPID:
	mtc0	a0, MIPS_COP_0_TLB_HI
	HAZARD
	j	ra
	nop
	.end	mips3_SetPID

/* void mips3_TLBUpdate(vaddr_t va_asid, uint32_t pte) */
	.globl	mips3_TLBUpdate
	.ent	mips3_TLBUpdate
mips3_TLBUpdate:
	mfc0	v1, MIPS_COP_0_STATUS
	mtc0	zero, MIPS_COP_0_STATUS
	HAZARD
	mfc0	t0, MIPS_COP_0_TLB_HI		/* save EntryHi */
	li	t1, ~0x1f00
	and	t2, a0, t1			/* page pair + ASID */
	mtc0	t2, MIPS_COP_0_TLB_HI
	HAZARD
	tlbp
	HAZARD
	sll	a1, a1, SW_CLEAR_SHIFT
	srl	a1, a1, SW_CLEAR_SHIFT
	mfc0	t3, MIPS_COP_0_INDEX
	bltz	t3, 2f				/* not in the TLB: nothing to do */
	nop
	tlbr
	HAZARD
	andi	t4, a0, 0x1000
	bnez	t4, 1f
	nop
	mtc0	a1, MIPS_COP_0_TLB_LO0		/* even page */
	b	3f
	nop
1:	mtc0	a1, MIPS_COP_0_TLB_LO1		/* odd page */
3:	HAZARD					/* EntryHi is the entry's own, from tlbr */
	tlbwi
	HAZARD
2:	mtc0	t0, MIPS_COP_0_TLB_HI
	mtc0	v1, MIPS_COP_0_STATUS
	HAZARD
	j	ra
	nop
	.end	mips3_TLBUpdate

/* void mips3_TBIS(vaddr_t va_asid) */
	.globl	mips3_TBIS
	.ent	mips3_TBIS
mips3_TBIS:
	mfc0	v1, MIPS_COP_0_STATUS
	mtc0	zero, MIPS_COP_0_STATUS
	HAZARD
	mfc0	t0, MIPS_COP_0_TLB_HI
	mfc0	t5, MIPS_COP_0_TLB_PG_MASK
	li	t1, ~0x1f00
	and	t2, a0, t1
	mtc0	t2, MIPS_COP_0_TLB_HI
	HAZARD
	tlbp
	HAZARD
	mfc0	t3, MIPS_COP_0_INDEX
	bltz	t3, 1f
	nop
	sll	t4, t3, 13			/* invalid pattern for this index */
	li	t6, MIPS3_TLB_INVALID_BASE_ASM
	addu	t4, t4, t6
	mtc0	t4, MIPS_COP_0_TLB_HI
	mtc0	zero, MIPS_COP_0_TLB_LO0
	mtc0	zero, MIPS_COP_0_TLB_LO1
	mtc0	zero, MIPS_COP_0_TLB_PG_MASK
	HAZARD
	tlbwi
	HAZARD
1:	mtc0	t0, MIPS_COP_0_TLB_HI
	mtc0	t5, MIPS_COP_0_TLB_PG_MASK
	mtc0	v1, MIPS_COP_0_STATUS
	HAZARD
	j	ra
	nop
	.end	mips3_TBIS

/* void mips3_TBIAP(int ntlb): invalidate non-global entries from Wired up */
	.globl	mips3_TBIAP
	.ent	mips3_TBIAP
mips3_TBIAP:
	mfc0	v1, MIPS_COP_0_STATUS
	mtc0	zero, MIPS_COP_0_STATUS
	HAZARD
	mfc0	t5, MIPS_COP_0_TLB_PG_MASK
	mfc0	t3, MIPS_COP_0_TLB_WIRED
	li	t6, MIPS3_TLB_INVALID_BASE_ASM
1:	slt	t7, t3, a0
	beqz	t7, 3f
	nop
	mtc0	t3, MIPS_COP_0_INDEX
	HAZARD
	tlbr
	HAZARD
	mfc0	t4, MIPS_COP_0_TLB_LO1
	andi	t4, t4, MIPS3_PG_G_ASM
	bnez	t4, 2f				/* global: kernel mapping, keep it */
	nop
	sll	t4, t3, 13
	addu	t4, t4, t6
	mtc0	t4, MIPS_COP_0_TLB_HI
	mtc0	zero, MIPS_COP_0_TLB_LO0
	mtc0	zero, MIPS_COP_0_TLB_LO1
	mtc0	zero, MIPS_COP_0_TLB_PG_MASK
	HAZARD
	tlbwi
	HAZARD
2:	b	1b
	addiu	t3, t3, 1
3:	mtc0	t5, MIPS_COP_0_TLB_PG_MASK
	mtc0	v1, MIPS_COP_0_STATUS
	HAZARD
	j	ra
	nop
	.end	mips3_TBIAP

/* void mips3_TBIA(int ntlb): invalidate every entry from Wired up */
	.globl	mips3_TBIA
	.ent	mips3_TBIA
mips3_TBIA:
	mfc0	v1, MIPS_COP_0_STATUS
	mtc0	zero, MIPS_COP_0_STATUS
	HAZARD
	mfc0	t0, MIPS_COP_0_TLB_HI
	mfc0	t5, MIPS_COP_0_TLB_PG_MASK
	mfc0	t3, MIPS_COP_0_TLB_WIRED
	li	t6, MIPS3_TLB_INVALID_BASE_ASM
	mtc0	zero, MIPS_COP_0_TLB_LO0
	mtc0	zero, MIPS_COP_0_TLB_LO1
	mtc0	zero, MIPS_COP_0_TLB_PG_MASK
1:	slt	t7, t3, a0
	beqz	t7, 2f
	nop
	mtc0	t3, MIPS_COP_0_INDEX
	sll	t4, t3, 13
	addu	t4, t4, t6
	mtc0	t4, MIPS_COP_0_TLB_HI
	HAZARD
	tlbwi
	HAZARD
	b	1b
	addiu	t3, t3, 1
2:	mtc0	t0, MIPS_COP_0_TLB_HI
	mtc0	t5, MIPS_COP_0_TLB_PG_MASK
	mtc0	v1, MIPS_COP_0_STATUS
	HAZARD
	j	ra
	nop
	.end	mips3_TBIA

/* void mips3_TLBRead(int index, uint32_t out[4]): {PageMask, EntryHi, EntryLo0, EntryLo1} */
	.globl	mips3_TLBRead
	.ent	mips3_TLBRead
mips3_TLBRead:
	mfc0	v1, MIPS_COP_0_STATUS
	mtc0	zero, MIPS_COP_0_STATUS
	HAZARD
	mfc0	t0, MIPS_COP_0_TLB_HI
	mfc0	t5, MIPS_COP_0_TLB_PG_MASK
	mtc0	a0, MIPS_COP_0_INDEX
	HAZARD
	tlbr
	HAZARD
	mfc0	t1, MIPS_COP_0_TLB_PG_MASK
	mfc0	t2, MIPS_COP_0_TLB_HI
	mfc0	t3, MIPS_COP_0_TLB_LO0
	mfc0	t4, MIPS_COP_0_TLB_LO1
	mtc0	t0, MIPS_COP_0_TLB_HI
	mtc0	t5, MIPS_COP_0_TLB_PG_MASK
	mtc0	v1, MIPS_COP_0_STATUS
	HAZARD
	sw	t1, 0(a1)
	sw	t2, 4(a1)
	sw	t3, 8(a1)
	j	ra
	sw	t4, 12(a1)
	.end	mips3_TLBRead

/* Write-buffer flush. */
	.globl	mips3_wbflush
	.globl	mips32_wbflush
	.globl	mips64_wbflush
	.globl	mips5900_wbflush
	.ent	mips3_wbflush
mips3_wbflush:
mips32_wbflush:
mips64_wbflush:
mips5900_wbflush:
	sync
	j	ra
	nop
	.end	mips3_wbflush

#define CP0_ACCESSORS(name, reg)		\
	.globl	mips3_cp0_##name##_read;	\
	.ent	mips3_cp0_##name##_read;	\
mips3_cp0_##name##_read:			\
	mfc0	v0, reg;			\
	j	ra;				\
	nop;					\
	.end	mips3_cp0_##name##_read;	\
	.globl	mips3_cp0_##name##_write;	\
	.ent	mips3_cp0_##name##_write;	\
mips3_cp0_##name##_write:			\
	mtc0	a0, reg;			\
	HAZARD;					\
	j	ra;				\
	nop;					\
	.end	mips3_cp0_##name##_write

CP0_ACCESSORS(compare, MIPS_COP_0_COMPARE)
CP0_ACCESSORS(count, MIPS_COP_0_COUNT)
CP0_ACCESSORS(config, MIPS_COP_0_CONFIG)
CP0_ACCESSORS(wired, MIPS_COP_0_TLB_WIRED)
CP0_ACCESSORS(tlb_entryhi, MIPS_COP_0_TLB_HI)

	.globl	mips3_cp0_pg_mask_write
	.ent	mips3_cp0_pg_mask_write
mips3_cp0_pg_mask_write:
	mtc0	a0, MIPS_COP_0_TLB_PG_MASK
	HAZARD
	j	ra
	nop
	.end	mips3_cp0_pg_mask_write

/*
 * 64-bit load and store with IE off: an interrupt would not preserve the upper halves
 * of the 64-bit register used here in 32-bit kernel mode.
 * uint64_t mips3_ld(vaddr_t) returns low word in v0, high in v1.
 * void mips3_sd(vaddr_t, uint32_t lo, uint32_t hi)
 */
	.globl	mips3_ld
	.ent	mips3_ld
mips3_ld:
	mfc0	t0, MIPS_COP_0_STATUS
	li	t1, ~MIPS_SR_INT_IE_ASM
	and	t1, t0, t1
	mtc0	t1, MIPS_COP_0_STATUS
	HAZARD
	ld	t2, 0(a0)
	dsll32	v0, t2, 0
	dsra32	v0, v0, 0			/* low word, sign-extended */
	dsra32	v1, t2, 0			/* high word */
	mtc0	t0, MIPS_COP_0_STATUS
	HAZARD
	j	ra
	nop
	.end	mips3_ld

	.globl	mips3_sd
	.ent	mips3_sd
mips3_sd:
	mfc0	t0, MIPS_COP_0_STATUS
	li	t1, ~MIPS_SR_INT_IE_ASM
	and	t1, t0, t1
	mtc0	t1, MIPS_COP_0_STATUS
	HAZARD
	dsll32	t2, a2, 0			/* high word to the top */
	dsll32	t3, a1, 0
	dsrl32	t3, t3, 0			/* low word, zero-extended */
	or	t2, t2, t3
	sd	t2, 0(a0)
	mtc0	t0, MIPS_COP_0_STATUS
	HAZARD
	j	ra
	nop
	.end	mips3_sd
