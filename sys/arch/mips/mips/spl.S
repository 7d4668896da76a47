/*
 * Interrupt priority levels: a level is the mask field of Status (with IE); every routine
 * but _splnone and the whole-register accessors leaves the other Status bits alone.
 * An interrupt taken between the read and the write of Status returns with Status as it
 * found it, so the read-modify-write needs no masking.
 */
#include "machine/asm.h"

	.text
	.set	noreorder
	.set	noat

#define HAZARD	nop; nop; nop; nop

/* int _splraise(int mask): clear (mask & 0xff00) in Status; returns old & 0xff01 */
	.globl	_splraise
	.globl	_splraise_noprof
	.ent	_splraise
_splraise:
_splraise_noprof:
	mfc0	v0, MIPS_COP_0_STATUS
	li	t1, 0xff00
	and	a0, a0, t1
	nor	a0, a0, zero		/* ~mask */
	and	t0, v0, a0		/* Status with those lines blocked; IE kept */
	mtc0	t0, MIPS_COP_0_STATUS
	HAZARD
	j	ra
	andi	v0, v0, 0xff01
	.end	_splraise

/* int _spllower(int mask): mask field = ~mask & 0xff00; IE unchanged */
	.globl	_spllower
	.ent	_spllower
_spllower:
	mfc0	v0, MIPS_COP_0_STATUS
	li	t1, 0xff00
	nor	a0, a0, zero
	and	a0, a0, t1		/* new mask field */
	li	t2, ~0xff00
	and	t0, v0, t2
	or	t0, t0, a0
	mtc0	t0, MIPS_COP_0_STATUS
	HAZARD
	j	ra
	andi	v0, v0, 0xff01
	.end	_spllower

/* int _splset(int s): mask field and IE = s & 0xff01 */
	.globl	_splset
	.globl	_splset_noprof
	.ent	_splset
_splset:
_splset_noprof:
	mfc0	v0, MIPS_COP_0_STATUS
	li	t2, ~0xff01
	and	t0, v0, t2
	andi	a0, a0, 0xff01
	or	t0, t0, a0
	mtc0	t0, MIPS_COP_0_STATUS
	HAZARD
	j	ra
	andi	v0, v0, 0xff01
	.end	_splset

/* int _splrestore(int s): mask field = s & 0xff00; IE unchanged; returns old & 0xff00 */
	.globl	_splrestore
	.ent	_splrestore
_splrestore:
	mfc0	v0, MIPS_COP_0_STATUS
	li	t2, ~0xff00
	and	t0, v0, t2
	andi	a0, a0, 0xff00
	or	t0, t0, a0
	mtc0	t0, MIPS_COP_0_STATUS
	HAZARD
	j	ra
	andi	v0, v0, 0xff00
	.end	_splrestore

/* int _splget(void) */
	.globl	_splget
	.ent	_splget
_splget:
	mfc0	v0, MIPS_COP_0_STATUS
	j	ra
	andi	v0, v0, 0xff01
	.end	_splget

/* void _splnone(void): drop pending soft requests, then enable everything */
	.globl	_splnone
	.ent	_splnone
_splnone:
	mfc0	t0, MIPS_COP_0_CAUSE
	li	t1, ~0x300
	and	t0, t0, t1
	mtc0	t0, MIPS_COP_0_CAUSE
	mfc0	t0, MIPS_COP_0_STATUS
	ori	t0, t0, 0xff01
	mtc0	t0, MIPS_COP_0_STATUS
	HAZARD
	j	ra
	nop
	.end	_splnone

/* void _setsoftintr(bits) / _clrsoftintr(bits): Cause updated with Status = 0 */
	.globl	_setsoftintr
	.ent	_setsoftintr
_setsoftintr:
	mfc0	v1, MIPS_COP_0_STATUS
	mtc0	zero, MIPS_COP_0_STATUS
	HAZARD
	mfc0	v0, MIPS_COP_0_CAUSE
	or	v0, v0, a0
	mtc0	v0, MIPS_COP_0_CAUSE
	mtc0	v1, MIPS_COP_0_STATUS
	HAZARD
	j	ra
	nop
	.end	_setsoftintr

	.globl	_clrsoftintr
	.ent	_clrsoftintr
_clrsoftintr:
	mfc0	v1, MIPS_COP_0_STATUS
	mtc0	zero, MIPS_COP_0_STATUS
	HAZARD
	mfc0	v0, MIPS_COP_0_CAUSE
	nor	a0, a0, zero
	and	v0, v0, a0
	mtc0	v0, MIPS_COP_0_CAUSE
	mtc0	v1, MIPS_COP_0_STATUS
	HAZARD
	j	ra
	nop
	.end	_clrsoftintr

/* Whole-register accessors. */
	.globl	mips_cp0_status_read
	.ent	mips_cp0_status_read
mips_cp0_status_read:
	mfc0	v0, MIPS_COP_0_STATUS
	j	ra
	nop
	.end	mips_cp0_status_read

	.globl	mips_cp0_status_write
	.ent	mips_cp0_status_write
mips_cp0_status_write:
	mtc0	a0, MIPS_COP_0_STATUS
	HAZARD
	j	ra
	nop
	.end	mips_cp0_status_write

	.globl	mips_cp0_cause_read
	.ent	mips_cp0_cause_read
mips_cp0_cause_read:
	mfc0	v0, MIPS_COP_0_CAUSE
	j	ra
	nop
	.end	mips_cp0_cause_read

	.globl	mips_cp0_cause_write
	.ent	mips_cp0_cause_write
mips_cp0_cause_write:
	mtc0	a0, MIPS_COP_0_CAUSE
	HAZARD
	j	ra
	nop
	.end	mips_cp0_cause_write
