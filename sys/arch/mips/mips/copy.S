/*
 * User-memory access under the fault-recovery protocol: before touching memory that may
 * fault, a routine stores its recovery address in the running LWP's pcb; trap resumes
 * there on a fault it cannot resolve, and the recovery returns the error.
 */
#include "machine/asm.h"
#include "machine/pcb.h"

#define EFAULT		14
#define ENAMETOOLONG	63

	.text
	.set	noreorder

/* t0 = &curpcb->pcb_onfault */
#define ONFAULT_ADDR(r)				\
	lw	r, curpcb;			\
	addiu	r, r, PCB_ONFAULT_OFFSET

/*
 * memmove(a0 = dst, a1 = src, a2 = len) without a stack frame of its own: a fault inside
 * it leaves sp at the frame of the routine that armed the recovery, which the recovery
 * pops. Words when both ends and the length are aligned; backwards when they overlap.
 */
	.ent	copy_leaf
copy_leaf:
	beqz	a2, 9f
	sltu	t6, a1, a0			/* source below destination */
	beqz	t6, 1f
	addu	t7, a1, a2
	sltu	t6, a0, t7			/* ... and overlapping it */
	bnez	t6, 5f
	nop
1:	or	t6, a0, a1
	or	t6, t6, a2
	andi	t6, t6, 3
	bnez	t6, 3f
	nop
2:	lw	t7, 0(a1)
	addiu	a2, a2, -4
	sw	t7, 0(a0)
	addiu	a1, a1, 4
	bnez	a2, 2b
	addiu	a0, a0, 4
	j	ra
	nop
3:	lbu	t7, 0(a1)
	addiu	a2, a2, -1
	sb	t7, 0(a0)
	addiu	a1, a1, 1
	bnez	a2, 3b
	addiu	a0, a0, 1
9:	j	ra
	nop
5:	addu	a0, a0, a2
	addu	a1, a1, a2
6:	addiu	a1, a1, -1
	lbu	t7, 0(a1)
	addiu	a2, a2, -1
	addiu	a0, a0, -1
	bnez	a2, 6b
	sb	t7, 0(a0)
	j	ra
	nop
	.end	copy_leaf

/* int copyin(const void *uaddr, void *kaddr, size_t len) */
	.globl	copyin
	.ent	copyin
copyin:
	b	copy_user
	move	t5, a0				/* the user side is the source */
	.end	copyin

/* int copyout(const void *kaddr, void *uaddr, size_t len) */
	.globl	copyout
	.ent	copyout
copyout:
	b	copy_user
	move	t5, a1				/* the user side is the destination */
	.end	copyout

/*
 * memmove(a1, a0, a2) once the user range [t5, t5 + a2) is known to lie wholly below
 * 0x80000000; nothing is copied otherwise.
 */
	.ent	copy_user
copy_user:
	addiu	sp, sp, -24
	sw	ra, 16(sp)
	bltz	t5, copyerr_out			/* starts in kernel space */
	addu	t1, t5, a2
	sltu	t2, t1, t5			/* wraps */
	bnez	t2, copyerr_out
	lui	t3, 0x8000
	sltu	t2, t3, t1			/* ends past 0x80000000 */
	bnez	t2, copyerr_out
	nop
	ONFAULT_ADDR(t0)
	la	t1, copyerr
	sw	t1, 0(t0)
	move	t4, a0				/* copy_leaf(dst, src, len) */
	move	a0, a1
	jal	copy_leaf
	move	a1, t4
	ONFAULT_ADDR(t0)
	sw	zero, 0(t0)
	lw	ra, 16(sp)
	addiu	sp, sp, 24
	j	ra
	move	v0, zero
	.end	copy_user

/* Shared recovery of copyin/copyout (entered with their frame). */
	.globl	copyerr
	.ent	copyerr
copyerr:
	ONFAULT_ADDR(t0)
	sw	zero, 0(t0)
copyerr_out:
	lw	ra, 16(sp)
	addiu	sp, sp, 24
	j	ra
	li	v0, EFAULT
	.end	copyerr

/* int kcopy(const void *src, void *dst, size_t len): keeps an outer handler armed. */
	.globl	kcopy
	.ent	kcopy
kcopy:
	addiu	sp, sp, -32
	sw	ra, 16(sp)
	ONFAULT_ADDR(t0)
	lw	t1, 0(t0)
	sw	t1, 20(sp)			/* the outer handler */
	la	t1, kcopyerr
	sw	t1, 0(t0)
	move	t4, a0
	move	a0, a1
	jal	copy_leaf
	move	a1, t4
	ONFAULT_ADDR(t0)
	lw	t1, 20(sp)
	sw	t1, 0(t0)
	lw	ra, 16(sp)
	addiu	sp, sp, 32
	j	ra
	move	v0, zero
	.end	kcopy

	.globl	kcopyerr
	.ent	kcopyerr
kcopyerr:
	ONFAULT_ADDR(t0)
	lw	t1, 20(sp)
	sw	t1, 0(t0)
	lw	ra, 16(sp)
	addiu	sp, sp, 32
	j	ra
	li	v0, EFAULT
	.end	kcopyerr

/*
 * String copies: at most a2 bytes, stopping after the NUL; a3 (optional) gets the count
 * including the NUL. t5 = 1 for a user source, 2 for a user destination, 0 for neither.
 */
	.ent	copystr_common
copystr_common:
	move	t6, zero			/* bytes copied */
1:	beq	t6, a2, 3f			/* room used up: too long */
	nop
	addu	t7, a0, t6
	addu	t8, a1, t6
	andi	t9, t5, 1
	beqz	t9, 5f
	nop
	bltz	t7, 4f				/* user source reached kernel space */
	nop
5:	andi	t9, t5, 2
	beqz	t9, 6f
	nop
	bltz	t8, 4f
	nop
6:	lbu	t9, 0(t7)
	sb	t9, 0(t8)
	addiu	t6, t6, 1
	bnez	t9, 1b
	nop
	move	v0, zero			/* found the NUL */
	b	2f
	nop
3:	li	v0, ENAMETOOLONG
2:	beqz	a3, 7f
	nop
	sw	t6, 0(a3)
7:	j	ra
	nop
4:	j	ra
	li	v0, EFAULT			/* no length stored */
	.end	copystr_common

/* int copystr(const void *kfrom, void *kto, size_t maxlen, size_t *done) */
	.globl	copystr
	.ent	copystr
copystr:
	b	copystr_common
	move	t5, zero
	.end	copystr

#define USER_STRING_COPY(name, kind, checkreg)		\
	.globl	name;					\
	.ent	name;					\
name:							\
	addiu	sp, sp, -24;				\
	sw	ra, 16(sp);				\
	bltz	checkreg, copyerr_out;			\
	nop;						\
	ONFAULT_ADDR(t0);				\
	la	t1, copyerr;				\
	sw	t1, 0(t0);				\
	jal	copystr_common;				\
	li	t5, kind;				\
	ONFAULT_ADDR(t0);				\
	sw	zero, 0(t0);				\
	lw	ra, 16(sp);				\
	j	ra;					\
	addiu	sp, sp, 24;				\
	.end	name

USER_STRING_COPY(copyinstr, 1, a0)
USER_STRING_COPY(copyoutstr, 2, a1)

/* Single-word fetch and store: -1 on a kernel address or a fault. */
#define FETCH(name, insn)				\
	.globl	name;					\
	.ent	name;					\
name:							\
	bltz	a0, fswberr_out;			\
	nop;						\
	ONFAULT_ADDR(t0);				\
	la	t1, fswberr;				\
	sw	t1, 0(t0);				\
	insn	v0, 0(a0);				\
	j	ra;					\
	sw	zero, 0(t0);				\
	.end	name

#define STORE(name, insn)				\
	.globl	name;					\
	.ent	name;					\
name:							\
	bltz	a0, fswberr_out;			\
	nop;						\
	ONFAULT_ADDR(t0);				\
	la	t1, fswberr;				\
	sw	t1, 0(t0);				\
	insn	a1, 0(a0);				\
	sw	zero, 0(t0);				\
	j	ra;					\
	move	v0, zero;				\
	.end	name

FETCH(fuword, lw)
FETCH(fusword, lhu)
FETCH(fubyte, lbu)
STORE(suword, sw)
STORE(susword, sh)
STORE(subyte, sb)

	.globl	fuiword
	.globl	fuisword
	.globl	fuibyte
	.globl	suisword
	.globl	suibyte
	.set	fuiword, fuword
	.set	fuisword, fusword
	.set	fuibyte, fubyte
	.set	suisword, susword
	.set	suibyte, subyte

/* int suiword(void *uaddr, long insn): a store into text, then the instruction cache. */
	.globl	suiword
	.ent	suiword
suiword:
	addiu	sp, sp, -24
	sw	ra, 16(sp)
	jal	suword
	nop
	bnez	v0, 1f
	sw	v0, 20(sp)
	lw	t9, mips_cache_ops		/* icache_sync_all, slot 0 */
	jalr	t9
	nop
	lw	v0, 20(sp)
1:	lw	ra, 16(sp)
	j	ra
	addiu	sp, sp, 24
	.end	suiword

	.globl	fswberr
	.ent	fswberr
fswberr:
	ONFAULT_ADDR(t0)
	sw	zero, 0(t0)
fswberr_out:
	j	ra
	li	v0, -1
	.end	fswberr

/* Interrupt-time 16-bit fetch and store: the outer handler word is kept. */
	.globl	fuswintr
	.ent	fuswintr
fuswintr:
	ONFAULT_ADDR(t0)
	lw	t2, 0(t0)
	la	t1, fswintrberr
	bltz	a0, fswintrberr
	sw	t1, 0(t0)
	lhu	v0, 0(a0)
	j	ra
	sw	t2, 0(t0)
	.end	fuswintr

	.globl	suswintr
	.ent	suswintr
suswintr:
	ONFAULT_ADDR(t0)
	lw	t2, 0(t0)
	la	t1, fswintrberr
	bltz	a0, fswintrberr
	sw	t1, 0(t0)
	sh	a1, 0(a0)
	sw	t2, 0(t0)
	j	ra
	move	v0, zero
	.end	suswintr

	.globl	fswintrberr
	.ent	fswintrberr
fswintrberr:
	ONFAULT_ADDR(t0)
	sw	t2, 0(t0)
	j	ra
	li	v0, -1
	.end	fswintrberr

/* int badaddr(void *addr, size_t size): 0 if the load completes, -1 if it faults. */
	.globl	badaddr
	.ent	badaddr
badaddr:
	ONFAULT_ADDR(t0)
	la	t1, fswberr
	sw	t1, 0(t0)
	li	t2, 1
	bne	a1, t2, 1f
	li	t2, 2
	b	3f
	lbu	v0, 0(a0)
1:	bne	a1, t2, 2f
	nop
	b	3f
	lhu	v0, 0(a0)
2:	lw	v0, 0(a0)
3:	sw	zero, 0(t0)
	j	ra
	move	v0, zero
	.end	badaddr
