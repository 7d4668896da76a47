// Floating point from user mode on the simulator's R5000 unit: operations the unit leaves
// to software (denormal operands, tiny results, signalling NaNs, conversions out of
// range) completed by the kernel's emulator bit for bit, one the unit computes itself,
// an emulated compare in a taken bc1t's delay slot, SIGFPE to a version-2 handler from
// the unit and from the emulator, and SIGILL for a refused operation with the pc kept.
// Without a unit (the simulator's --no-fpu) every FP instruction is SIGILL and the
// program still runs to its end. What it saw stays in its stack page. Two processes
// alternating on the unit keep their own registers and FCSR, and the host oracle's table
// of operations runs through the unit's real traps bit for bit. A fork copies the
// owner's current registers.
#include "fpu_board_table.h"
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "kern/fork.h"
#include "kern/hooks.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/wait.h"
#include "machine/cache.h"
#include "machine/frame.h"
#include "machine/locore.h"
#include "machine/pcb.h"
#include "machine/vmparam.h"

// s0: the record; s5: the routine's own address; the version-2 trampoline hands s7 (the
// context) to setcontext. Handlers step past the instruction that trapped.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n.set hardfloat\n.set oddspreg\n"
    ".macro fpset a, b, csr\n"
    "	li $8, \\a\n mtc1 $8, $f2\n li $8, \\b\n mtc1 $8, $f4\n"
    "	li $8, \\csr\n ctc1 $8, $31\n nop\n nop\n"
    ".endm\n"
    ".macro fpget off\n"
    "	mfc1 $8, $f6\n nop\n sw $8, \\off($16)\n cfc1 $8, $31\n nop\n sw $8, \\off+4($16)\n"
    ".endm\n"
    ".macro handler sig, h, off\n"
    "	addiu $8, $21, (\\h - ufpu_prog)\n sw $8, 0xd0($16)\n"
    "	sw $0, 0xd4($16)\n sw $0, 0xd8($16)\n sw $0, 0xdc($16)\n sw $0, 0xe0($16)\n"
    "	li $8, 0x40\n sw $8, 0xe4($16)\n"
    "	li $4, \\sig\n addiu $5, $16, 0xd0\n li $6, 0\n addiu $7, $21, (tramp - ufpu_prog)\n"
    "	li $8, 2\n sw $8, 16($29)\n li $2, 340\n syscall\n sw $2, \\off($16)\n"
    ".endm\n"
    ".globl ufpu_prog\n.globl ufpu_prog_end\n"
    "ufpu_prog:\n"
    "	bal 0f\n nop\n"
    "0:	addiu $21, $31, -8\n"
    "	addiu $16, $29, 64\n"
    "	handler 8, hfpe, 0xf0\n"
    "	handler 4, hill, 0xf4\n"
    // A: left to software, then one the unit computes.
    "	fpset 3, 5, 0\n add.s $f6, $f2, $f4\n nop\n fpget 0x00\n"
    "	fpset 0x1c800001, 0x1c800000, 0\n mul.s $f6, $f2, $f4\n nop\n fpget 0x08\n"
    "	fpset 3, 0, 2\n mtc1 $0, $f3\n nop\n trunc.w.d $f6, $f2\n nop\n fpget 0x10\n"
    "	fpset 0x4f32d05e, 0, 0\n cvt.w.s $f6, $f2\n nop\n fpget 0x18\n"
    "	fpset 0x7fc00000, 0x3f800000, 0\n add.s $f6, $f2, $f4\n nop\n fpget 0x20\n"
    "	fpset 0x3f800001, 0x3f800001, 0\n mul.s $f6, $f2, $f4\n nop\n fpget 0x28\n"
    // The compare in the slot (of a signalling NaN: the unit leaves it to software) sets
    // the condition the branch then follows.
    "	fpset 0x7fc00000, 7, 0\n"
    "	bc1t 1f\n c.ueq.s $f2, $f4\n"
    "	li $8, 2\n b 2f\n nop\n"
    "1:	li $8, 1\n"
    "2:	sw $8, 0x40($16)\n cfc1 $8, $31\n nop\n sw $8, 0x44($16)\n"
    // B: SIGFPE from the unit (divide by zero), from the emulator (underflow, overflow).
    "	fpset 0x3f800000, 0, 0x400\n li $8, 0x12345678\n mtc1 $8, $f6\n nop\n"
    "	div.s $f6, $f2, $f4\n nop\n mfc1 $8, $f6\n nop\n sw $8, 0xc0($16)\n"
    "	fpset 3, 0x3f000000, 0x100\n li $8, 0x12345678\n mtc1 $8, $f6\n nop\n"
    "	mul.s $f6, $f2, $f4\n nop\n mfc1 $8, $f6\n nop\n sw $8, 0xc4($16)\n"
    "	fpset 0x7e967699, 1, 0x200\n li $8, 0x12345678\n mtc1 $8, $f6\n nop\n"
    "	div.s $f6, $f2, $f4\n nop\n mfc1 $8, $f6\n nop\n sw $8, 0xc8($16)\n"
    // C: a 64-bit conversion of a denormal is refused.
    "	fpset 3, 0, 0\n mtc1 $0, $f3\n nop\n"
    "	addiu $8, $21, (illpc - ufpu_prog)\n sw $8, 0xb4($16)\n"
    "illpc:	cvt.l.d $f6, $f2\n nop\n"
    "	li $8, 0x600d\n sw $8, 0xb8($16)\n"
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    // SIGFPE: signal, code, trap number, the context's FCSR and f6, five words a time.
    "hfpe:	lw $9, 0x50($16)\n sll $10, $9, 4\n sll $11, $9, 2\n addu $10, $10, $11\n"
    "	addu $10, $10, $16\n"
    "	sw $4, 0x54($10)\n lw $8, 4($5)\n sw $8, 0x58($10)\n lw $8, 16($5)\n sw $8, 0x5c($10)\n"
    "	lw $8, 320($6)\n sw $8, 0x60($10)\n lw $8, 216($6)\n sw $8, 0x64($10)\n"
    "	addiu $9, $9, 1\n sw $9, 0x50($16)\n"
    "	lw $8, 180($6)\n addiu $8, $8, 4\n sw $8, 180($6)\n"
    "	move $23, $6\n jr $31\n nop\n"
    // SIGILL: counted; the first one's code, trap number, pc and cause kept.
    "hill:	lw $9, 0xa0($16)\n bnez $9, 3f\n nop\n"
    "	lw $8, 4($5)\n sw $8, 0xa4($16)\n lw $8, 16($5)\n sw $8, 0xa8($16)\n"
    "	lw $8, 180($6)\n sw $8, 0xac($16)\n lw $8, 176($6)\n sw $8, 0xb0($16)\n"
    "3:	addiu $9, $9, 1\n sw $9, 0xa0($16)\n"
    "	lw $8, 180($6)\n addiu $8, $8, 4\n sw $8, 180($6)\n"
    "	move $23, $6\n jr $31\n nop\n"
    "tramp:	move $4, $23\n li $2, 308\n syscall\n break\n"
    "ufpu_prog_end:\n"
    ".purgem fpset\n.purgem fpget\n.purgem handler\n"
    ".set pop\n");

extern "C" char ufpu_prog[], ufpu_prog_end[];

// Two of these run at once, each with its own pattern in f0-f31 and its own FCSR (record
// words 0 and 1), checking all of them 200 times with a sleep between (so the unit
// changes hands every time) and storing them at the end.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n.set hardfloat\n.set oddspreg\n"
    ".globl ufpu_pair\n.globl ufpu_pair_end\n"
    "ufpu_pair:\n"
    "	addiu $16, $29, 64\n"
    "	lw $17, 0($16)\n lw $19, 4($16)\n"
    "	move $8, $17\n"
    "	.irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n mtc1 $8, $f\\r\n addiu $8, $8, 1\n .endr\n"
    "	ctc1 $19, $31\n nop\n"
    "	li $18, 200\n"
    "1:	move $8, $17\n"
    "	.irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n mfc1 $10, $f\\r\n nop\n bne $10, $8, 8f\n addiu $8, $8, 1\n .endr\n"
    "	cfc1 $10, $31\n nop\n bne $10, $19, 8f\n nop\n"
    "	mov.d $f0, $f0\n"
    "	li $4, 0\n li $5, 0\n li $6, 1\n li $2, 209\n syscall\n"	// poll(0, 0, 1 ms)
    "	addiu $18, $18, -1\n bnez $18, 1b\n nop\n"
    "	li $8, 1\n sw $8, 8($16)\n"
    "	.irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n swc1 $f\\r, (16 + 4 * \\r)($16)\n .endr\n"
    "	cfc1 $8, $31\n nop\n sw $8, 144($16)\n"
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    "8:	li $8, 2\n sw $8, 8($16)\n sw $18, 12($16)\n"
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    "ufpu_pair_end:\n"
    ".set pop\n");

extern "C" char ufpu_pair[], ufpu_pair_end[];

// A process with its pattern in the unit forks and at once overwrites every register and
// FCSR; the child, run later, must see the values of the fork. Record word 0: 1 when the
// parent kept its own new values, word 4: the child's wait status.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n.set hardfloat\n.set oddspreg\n"
    ".globl ufpu_fork\n.globl ufpu_fork_end\n"
    "ufpu_fork:\n"
    "	addiu $16, $29, 64\n"
    "	li $17, 0x41000000\n li $19, 0x00000007\n"
    "	move $8, $17\n"
    "	.irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n mtc1 $8, $f\\r\n addiu $8, $8, 1\n .endr\n"
    "	ctc1 $19, $31\n nop\n"
    "	li $2, 2\n syscall\n"
    "	bnez $3, 5f\n nop\n"
    "	li $8, 0x55555555\n"
    "	.irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n mtc1 $8, $f\\r\n .endr\n"
    "	ctc1 $0, $31\n nop\n"
    "	li $4, -1\n addiu $5, $16, 4\n li $6, 0\n li $7, 0\n li $2, 7\n syscall\n"
    "	li $8, 0x55555555\n"
    "	.irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n mfc1 $10, $f\\r\n nop\n bne $10, $8, 8f\n nop\n .endr\n"
    "	cfc1 $10, $31\n nop\n bnez $10, 8f\n nop\n"
    "	li $8, 1\n sw $8, 0($16)\n"
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    "8:	li $8, 2\n sw $8, 0($16)\n"
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    "5:	li $4, 0\n li $5, 0\n li $6, 20\n li $2, 209\n syscall\n"	// let the parent go first
    "	move $8, $17\n"
    "	.irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n mfc1 $10, $f\\r\n nop\n bne $10, $8, 9f\n addiu $8, $8, 1\n .endr\n"
    "	cfc1 $10, $31\n nop\n bne $10, $19, 9f\n nop\n"
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    "9:	li $4, 1\n li $2, 1\n syscall\n break\n"
    "ufpu_fork_end:\n"
    ".set pop\n");

extern "C" char ufpu_fork[], ufpu_fork_end[];

namespace {

constexpr uint32_t UCODE = 0x00400000;
constexpr uint32_t USTACK = USRSTACK - PAGE_SIZE;
constexpr uint32_t URECORD = USTACK + PAGE_SIZE - 1024;
constexpr uint32_t USP = URECORD - 64;
constexpr uint32_t SR_USER = 0x0000ff13;

struct Fpe {
	uint32_t signo, code, trap, fcsr, f6;
};

struct Record {
	uint32_t a[12];			// 0x00: (f6, FCSR) per operation
	uint32_t pad0[4];
	uint32_t slot_mark, slot_fcsr;	// 0x40
	uint32_t pad1[2];
	uint32_t nfpe;			// 0x50
	Fpe fpe[3];			// 0x54
	uint32_t pad2[4];
	uint32_t nill;			// 0xa0
	uint32_t ill_code, ill_trap, ill_pc, ill_cause;	// 0xa4
	uint32_t ill_at, done;		// 0xb4
	uint32_t pad3;
	uint32_t after[3];		// 0xc0: f6 after each SIGFPE
	uint32_t pad4;
	uint32_t act[6];		// 0xd0
	uint32_t pad5[2];
	uint32_t sa_fpe, sa_ill;	// 0xf0
};
static_assert(offsetof(Record, slot_mark) == 0x40 && offsetof(Record, nfpe) == 0x50 &&
    offsetof(Record, nill) == 0xa0 && offsetof(Record, ill_at) == 0xb4 &&
    offsetof(Record, after) == 0xc0 && offsetof(Record, act) == 0xd0 &&
    offsetof(Record, sa_fpe) == 0xf0 && sizeof(Record) <= 1024);

struct {
	struct proc *main;
	int setup_error;
	Record rec;
	int rec_error;
} uf;

void
exit_seen(struct proc *p, void *)
{
	if (p == uf.main)
		uf.rec_error = userspace::space_io(p->p_vmspace, URECORD, &uf.rec, sizeof uf.rec,
		    UIO_READ);
}

void
ufpu_start(void *)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct vmspace *vm = p->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;

	Record rec;
	memset(&rec, 0, sizeof rec);
	const size_t len = (size_t)(ufpu_prog_end - ufpu_prog);
	if (len > PAGE_SIZE ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, UCODE, ufpu_prog, len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD, &rec, sizeof rec, UIO_WRITE) != 0) {
		uf.setup_error = 1;
		exit1(l, 0);
	}
	mips_dcache_wbinv_all();
	mips_icache_sync_all();

	uint32_t *r = l->l_md.md_regs->f_regs;
	memset(r, 0, MIPS_FRAME_SIZE);
	r[FRAME_SP] = USP;
	r[FRAME_SR] = SR_USER;
	r[FRAME_PC] = UCODE;
}

struct PairRecord {
	uint32_t seed, fcsr, state, left;
	uint32_t f[32];
	uint32_t fcsr_end;
};

struct Pair {
	struct proc *p;
	PairRecord in, out;
	int rec_error;
} pairs[2];

void
pair_exit_seen(struct proc *p, void *)
{
	for (Pair &pr : pairs)
		if (p == pr.p)
			pr.rec_error = userspace::space_io(p->p_vmspace, URECORD, &pr.out,
			    sizeof pr.out, UIO_READ);
}

void
pair_start(void *arg)
{
	Pair *pr = static_cast<Pair *>(arg);
	struct lwp *l = curlwp;
	struct vmspace *vm = l->l_proc->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;
	const size_t len = (size_t)(ufpu_pair_end - ufpu_pair);
	if (len > PAGE_SIZE ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, UCODE, ufpu_pair, len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD, &pr->in, sizeof pr->in, UIO_WRITE) != 0)
		exit1(l, 0);
	mips_dcache_wbinv_all();
	mips_icache_sync_all();
	uint32_t *r = l->l_md.md_regs->f_regs;
	memset(r, 0, MIPS_FRAME_SIZE);
	r[FRAME_SP] = USP;
	r[FRAME_SR] = SR_USER;
	r[FRAME_PC] = UCODE;
}

} // namespace

/* Two processes alternating on the unit keep their own registers and FCSR. */
void
user_fpu_pair(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr || fpu_id == 0)
		return;
	memset(pairs, 0, sizeof pairs);
	pairs[0].in = { 0x3f000000, 0x00000005, 0, 0, {}, 0 };	// toward zero, I flag
	pairs[1].in = { 0x40100000, 0x00800053, 0, 0, {}, 0 };	// toward -inf, cond, flags
	void *const hook = exithook_establish(pair_exit_seen, nullptr);
	for (Pair &pr : pairs)
		KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, pair_start, &pr, nullptr, &pr.p), 0);
	for (int t = 0; t < 4000; t++) {
		if ((pairs[0].p == nullptr || pairs[0].p->p_stat == SZOMB) &&
		    (pairs[1].p == nullptr || pairs[1].p->p_stat == SZOMB))
			break;
		lwpworld::settle();
	}
	exithook_disestablish(hook);
	for (Pair &pr : pairs) {
		KT_CHECK(pr.p != nullptr);
		if (pr.p == nullptr)
			continue;
		KT_CHECK_EQ(pr.p->p_stat, SZOMB);
		if (pr.p->p_stat != SZOMB)
			continue;
		KT_CHECK_EQ(pr.rec_error, 0);
		KT_CHECK_EQ(pr.out.state, 1u);
		KT_CHECK_EQ(pr.out.left, 0u);
		for (uint32_t i = 0; i < 32; i++)
			KT_CHECK_EQ(pr.out.f[i], pr.in.seed + i);
		KT_CHECK_EQ(pr.out.fcsr_end, pr.in.fcsr);
		struct proc *c = nullptr;
		KT_CHECK_EQ(find_stopped_child(init, pr.p->p_pid, WNOHANG, &c), 0);
		KT_CHECK(c == pr.p);
		if (c == pr.p)
			proc_free(c);
	}
}

void
user_fpu(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr)
		return;
	memset(&uf, 0, sizeof uf);
	void *const hook = exithook_establish(exit_seen, nullptr);
	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, ufpu_start, nullptr, nullptr, &m), 0);
	if (m == nullptr) {
		exithook_disestablish(hook);
		return;
	}
	uf.main = m;
	const pid_t mpid = m->p_pid;
	for (int t = 0; t < 2000 && m->p_stat != SZOMB; t++)
		lwpworld::settle();
	exithook_disestablish(hook);
	KT_CHECK_EQ(m->p_stat, SZOMB);
	KT_CHECK_EQ(uf.setup_error, 0);
	if (m->p_stat != SZOMB)
		return;
	KT_CHECK_EQ(m->p_xstat, 0);
	const Record &r = uf.rec;
	KT_CHECK_EQ(uf.rec_error, 0);
	KT_CHECK_EQ(r.sa_fpe, 0u);
	KT_CHECK_EQ(r.sa_ill, 0u);
	KT_CHECK_EQ(r.done, 0x600du);

	if (fpu_id == 0) {
		// No unit: every FP instruction is an illegal one, each stepped past.
		KT_CHECK(r.nill > 10);
		KT_CHECK_EQ(r.ill_code, (uint32_t)ILL_ILLOPC);
		KT_CHECK_EQ(r.ill_cause & 0xff, 0x28u);
		KT_CHECK(r.ill_pc > UCODE && r.ill_pc < UCODE + PAGE_SIZE);
		KT_CHECK_EQ(r.nfpe, 0u);
	} else {
		// Results and FCSRs as the IEEE rules give them (the host oracle's values).
		const uint32_t want[12] = {
			8, 0,				// add.s of two denormals
			0x200, 0x300c,			// a lossy denormal product: U and I
			0, 0x1006,			// trunc.w.d of a denormal: I, the mode kept
			0x7fffffff, 0x14050,		// cvt.w.s of 3e9: O and V, the default
			0x7fbfffff, 0x10040,		// add.s of a signalling NaN: V, the default
			0x3f800002, 0x1004,		// computed by the unit itself
		};
		for (int i = 0; i < 12; i++)
			KT_CHECK_EQ(r.a[i], want[i]);
		KT_CHECK_EQ(r.slot_mark, 1u);
		KT_CHECK_EQ(r.slot_fcsr, 0x00810040u);	// the condition, and V

		KT_CHECK_EQ(r.nfpe, 3u);
		for (uint32_t i = 0; i < 3; i++) {
			KT_CHECK_EQ(r.fpe[i].signo, (uint32_t)SIGFPE);
			KT_CHECK_EQ(r.fpe[i].trap, r.fpe[i].fcsr);
		}
		// The unit's divide by zero: code 3, Z cause in the context, destination kept.
		KT_CHECK_EQ(r.fpe[0].code, (uint32_t)FPE_FLTDIV);
		KT_CHECK_EQ(r.fpe[0].fcsr & 0x8400, 0x8400u);
		KT_CHECK_EQ(r.fpe[0].f6, 0x12345678u);
		KT_CHECK_EQ(r.after[0], 0x12345678u);
		// The emulator's underflow and overflow: the result with its exponent moved.
		KT_CHECK_EQ(r.fpe[1].code, (uint32_t)FPE_FLTUND);
		KT_CHECK_EQ(r.fpe[1].trap, 0x310cu);
		KT_CHECK_EQ(r.fpe[1].f6, 0x55400000u);
		KT_CHECK_EQ(r.after[1], 0x55400000u);
		KT_CHECK_EQ(r.fpe[2].code, (uint32_t)FPE_FLTOVF);
		KT_CHECK_EQ(r.fpe[2].trap, 0x5214u);
		KT_CHECK_EQ(r.fpe[2].f6, 0x69167699u);
		KT_CHECK_EQ(r.after[2], 0x69167699u);

		// cvt.l.d refused: SIGILL at the instruction, exception code 10.
		KT_CHECK_EQ(r.nill, 1u);
		KT_CHECK_EQ(r.ill_code, (uint32_t)ILL_ILLOPC);
		KT_CHECK_EQ(r.ill_trap, 0x462011a5u);
		KT_CHECK_EQ(r.ill_pc, r.ill_at);
		KT_CHECK_EQ(r.ill_cause & 0xff, 0x28u);
	}

	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(init, mpid, WNOHANG, &c), 0);
	KT_CHECK(c == m);
	if (c == m)
		proc_free(c);
}

namespace {

// The table case: code built here, row after row, loads the operands and FCSR, runs the
// row's word and stores f6, f7 and FCSR into the results page.
constexpr uint32_t UDATA = 0x10000000;
constexpr size_t TABLE_ROWS = sizeof fpu_board_table / sizeof fpu_board_table[0];
constexpr size_t ROW_WORDS = 33;
constexpr size_t CODE_PAGES = (TABLE_ROWS * ROW_WORDS + 8) * 4 / PAGE_SIZE + 1;
uint32_t table_code[CODE_PAGES * PAGE_SIZE / 4];
uint32_t table_out[TABLE_ROWS * 3];
struct proc *table_proc;
int table_rec_error;

size_t
emit_li(uint32_t *c, uint32_t reg, uint32_t v)
{
	c[0] = 0x3c000000 | reg << 16 | v >> 16;		// lui
	c[1] = 0x34000000 | reg << 21 | reg << 16 | (v & 0xffff);	// ori
	return 2;
}

size_t
build_table_code()
{
	size_t n = 0;
	uint32_t *c = table_code;
	n += emit_li(c + n, 16, UDATA);
	for (size_t i = 0; i < TABLE_ROWS; i++) {
		const fpu_board_row &r = fpu_board_table[i];
		const uint32_t in[6] = {r.a_lo, r.a_hi, r.b_lo, r.b_hi, 0x12345678, 0xdeadbeef};
		for (uint32_t k = 0; k < 6; k++) {
			n += emit_li(c + n, 8, in[k]);
			c[n++] = 0x44880000 | (2 + k) << 11;		// mtc1 $8, $f(2+k)
		}
		n += emit_li(c + n, 8, r.fcsr_in);
		c[n++] = 0x44c8f800;					// ctc1 $8, $31
		c[n++] = 0;
		c[n++] = r.word;
		c[n++] = 0;
		for (uint32_t k = 0; k < 3; k++) {
			c[n++] = k < 2 ? 0x44080000 | (6 + k) << 11 : 0x4448f800;	// mfc1 / cfc1
			c[n++] = 0;
			c[n++] = 0xae080000 | (uint32_t)(i * 12 + k * 4);	// sw $8, off($16)
		}
	}
	c[n++] = 0x24040000;	// li $a0, 0
	c[n++] = 0x24020001;	// li $v0, 1 (exit)
	c[n++] = 0x0000000c;
	c[n++] = 0x0000000d;
	return n;
}

void
table_exit_seen(struct proc *p, void *)
{
	if (p == table_proc)
		table_rec_error = userspace::space_io(p->p_vmspace, UDATA, table_out,
		    sizeof table_out, UIO_READ);
}

void
table_start(void *)
{
	struct lwp *l = curlwp;
	struct vmspace *vm = l->l_proc->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;
	const size_t words = build_table_code();
	bool bad = words * 4 > sizeof table_code ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::map_page(vm, UDATA, VM_PROT_READ | VM_PROT_WRITE) != 0;
	for (size_t pg = 0; pg < CODE_PAGES && !bad; pg++)
		bad = userspace::map_page(vm, UCODE + pg * PAGE_SIZE,
		    VM_PROT_READ | VM_PROT_EXECUTE) != 0;
	if (bad || userspace::space_io(vm, UCODE, table_code, words * 4, UIO_WRITE) != 0)
		exit1(l, 0);
	mips_dcache_wbinv_all();
	mips_icache_sync_all();
	uint32_t *r = l->l_md.md_regs->f_regs;
	memset(r, 0, MIPS_FRAME_SIZE);
	r[FRAME_SP] = USP;
	r[FRAME_SR] = SR_USER;
	r[FRAME_PC] = UCODE;
}

} // namespace

/*
 * The oracle's table through the unit's real traps: what it leaves to software and what it
 * computes itself, bit for bit, FCSR included. Without a unit the first FP word kills the
 * program with SIGILL.
 */
void
user_fpu_table(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr)
		return;
	memset(table_out, 0xa5, sizeof table_out);
	table_rec_error = 0;
	void *const hook = exithook_establish(table_exit_seen, nullptr);
	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, table_start, nullptr, nullptr, &m), 0);
	if (m == nullptr) {
		exithook_disestablish(hook);
		return;
	}
	table_proc = m;
	for (int t = 0; t < 2000 && m->p_stat != SZOMB; t++)
		lwpworld::settle();
	exithook_disestablish(hook);
	KT_CHECK_EQ(m->p_stat, SZOMB);
	if (m->p_stat != SZOMB)
		return;
	if (fpu_id == 0) {
		KT_CHECK_EQ(m->p_xstat, SIGILL);
	} else {
		KT_CHECK_EQ(m->p_xstat, 0);
		KT_CHECK_EQ(table_rec_error, 0);
		int bad = 0;
		for (size_t i = 0; i < TABLE_ROWS && bad < 8; i++) {
			const fpu_board_row &r = fpu_board_table[i];
			const uint32_t *o = &table_out[i * 3];
			if (o[0] != r.r_lo || o[1] != r.r_hi || o[2] != r.fcsr_out) {
				bad++;
				printf("  row %u word 0x%08x a 0x%08x:%08x mode %u: got 0x%08x:%08x fcsr 0x%x, "
				    "want 0x%08x:%08x fcsr 0x%x\n", (unsigned)i, r.word, r.a_hi, r.a_lo,
				    r.fcsr_in, o[1], o[0], o[2], r.r_hi, r.r_lo, r.fcsr_out);
			}
		}
		KT_CHECK_EQ(bad, 0);
	}
	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(init, m->p_pid, WNOHANG, &c), 0);
	KT_CHECK(c == m);
	if (c == m)
		proc_free(c);
}

namespace {

struct proc *fork_main;
uint32_t fork_rec[2];
int fork_rec_error;

void
fork_exit_seen(struct proc *p, void *)
{
	if (p == fork_main)
		fork_rec_error = userspace::space_io(p->p_vmspace, URECORD, fork_rec, sizeof fork_rec,
		    UIO_READ);
}

void
fork_start(void *)
{
	struct lwp *l = curlwp;
	struct vmspace *vm = l->l_proc->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;
	const size_t len = (size_t)(ufpu_fork_end - ufpu_fork);
	uint32_t zero[2] = {0, 0xa5a5a5a5};
	if (len > PAGE_SIZE ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, UCODE, ufpu_fork, len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD, zero, sizeof zero, UIO_WRITE) != 0)
		exit1(l, 0);
	mips_dcache_wbinv_all();
	mips_icache_sync_all();
	uint32_t *r = l->l_md.md_regs->f_regs;
	memset(r, 0, MIPS_FRAME_SIZE);
	r[FRAME_SP] = USP;
	r[FRAME_SR] = SR_USER;
	r[FRAME_PC] = UCODE;
}

} // namespace

/* A fork copies the owner's current registers; each side then keeps its own. */
void
user_fpu_fork(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr || fpu_id == 0)
		return;
	fork_rec_error = 0;
	void *const hook = exithook_establish(fork_exit_seen, nullptr);
	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, fork_start, nullptr, nullptr, &m), 0);
	if (m == nullptr) {
		exithook_disestablish(hook);
		return;
	}
	fork_main = m;
	for (int t = 0; t < 2000 && m->p_stat != SZOMB; t++)
		lwpworld::settle();
	exithook_disestablish(hook);
	KT_CHECK_EQ(m->p_stat, SZOMB);
	if (m->p_stat != SZOMB)
		return;
	KT_CHECK_EQ(m->p_xstat, 0);
	KT_CHECK_EQ(fork_rec_error, 0);
	KT_CHECK_EQ(fork_rec[0], 1u);	// the parent's own values after the fork
	KT_CHECK_EQ(fork_rec[1], 0u);	// the child saw the fork's values: exit 0
	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(init, m->p_pid, WNOHANG, &c), 0);
	KT_CHECK(c == m);
	if (c == m)
		proc_free(c);
}
