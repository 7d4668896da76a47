// Signals from user mode through the native rows: a process made by fork1 builds its text,
// stack, an alternate stack and a copy of sigcode, as exec would, and enters a MIPS
// routine that takes a version-2 handler with its own trampoline (on its stack, then on
// the alternate one), a version-0 handler returning through sigcode and row 295, a SIGSEGV
// handler that steps past a bad load, sends itself a terminal stop and starts an LWP from
// a getcontext context; it forks children that die of SIGSEGV, of a corrupted signal
// context and of SIGSYS, and one that is stopped, continued and killed while it catches
// SIGCHLD. What it saw stays in its stack page, which an exit hook reads.
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "kern/errno.h"
#include "kern/fork.h"
#include "kern/hooks.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/wait.h"
#include "machine/cache.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/vmparam.h"

// s0: the record; s5: the routine's own address. Handlers write through the slot pointer
// at record + 0x90; the version-2 trampoline hands s7 (the context) to setcontext.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n"
    ".globl usig_prog\n.globl usig_prog_end\n"
    "usig_prog:\n"
    "	bal 0f\n nop\n"
    "0:	addiu $21, $31, -8\n"
    "	addiu $16, $29, 64\n"
    "	li $17, 0x1111\n li $18, 0x2222\n li $19, 0x3333\n li $20, 0x4444\n"
    "	li $22, 0x6666\n li $23, 0x7777\n li $30, 0x8888\n"
    "	li $2, 20\n syscall\n sw $2, 0x0($16)\n"			// getpid
    // A: a version-2 handler for 30 with its own trampoline.
    "	addiu $8, $21, (h2 - usig_prog)\n sw $8, 0xd0($16)\n"
    "	sw $0, 0xd4($16)\n sw $0, 0xd8($16)\n sw $0, 0xdc($16)\n sw $0, 0xe0($16)\n"
    "	li $8, 0x40\n sw $8, 0xe4($16)\n"
    "	li $4, 30\n addiu $5, $16, 0xd0\n li $6, 0\n addiu $7, $21, (tramp2 - usig_prog)\n"
    "	li $8, 2\n sw $8, 16($29)\n li $2, 340\n syscall\n"
    "	sw $2, 0x4($16)\n sw $7, 0x8($16)\n"
    "	addiu $8, $16, 0x100\n sw $8, 0x90($16)\n"
    "	lw $4, 0x0($16)\n li $5, 30\n li $2, 37\n syscall\n"	// kill(self, 30)
    "	sw $2, 0xc($16)\n sw $7, 0x10($16)\n"
    "	sw $17, 0x14($16)\n sw $18, 0x18($16)\n sw $19, 0x1c($16)\n sw $20, 0x20($16)\n"
    "	sw $22, 0x24($16)\n sw $23, 0x28($16)\n sw $30, 0x2c($16)\n"
    "	li $4, 1\n li $5, 0\n addiu $6, $16, 0x80\n li $2, 293\n syscall\n"	// the mask after
    // B: the same on the alternate stack.
    "	lui $8, 0x1000\n sw $8, 0xe8($16)\n li $8, 8192\n sw $8, 0xec($16)\n sw $0, 0xf0($16)\n"
    "	addiu $4, $16, 0xe8\n li $5, 0\n li $2, 281\n syscall\n"
    "	sw $2, 0x30($16)\n sw $7, 0x34($16)\n"
    "	li $8, 0x41\n sw $8, 0xe4($16)\n"
    "	li $4, 30\n addiu $5, $16, 0xd0\n li $6, 0\n addiu $7, $21, (tramp2 - usig_prog)\n"
    "	li $8, 2\n sw $8, 16($29)\n li $2, 340\n syscall\n"
    "	sw $2, 0x38($16)\n sw $7, 0x3c($16)\n"
    "	addiu $8, $16, 0x130\n sw $8, 0x90($16)\n"
    "	lw $4, 0x0($16)\n li $5, 30\n li $2, 37\n syscall\n"
    "	sw $2, 0x40($16)\n sw $7, 0x44($16)\n"
    // C: a version-0 handler for 31, back through sigcode and 295.
    "	addiu $8, $21, (h0 - usig_prog)\n sw $8, 0xd0($16)\n sw $0, 0xe4($16)\n"
    "	li $4, 31\n addiu $5, $16, 0xd0\n li $6, 0\n li $2, 291\n syscall\n"
    "	sw $2, 0x48($16)\n sw $7, 0x4c($16)\n"
    "	addiu $8, $16, 0x160\n sw $8, 0x90($16)\n"
    "	lw $4, 0x0($16)\n li $5, 31\n li $2, 37\n syscall\n"
    "	sw $2, 0x50($16)\n sw $7, 0x54($16)\n"
    "	sw $17, 0x58($16)\n sw $18, 0x5c($16)\n sw $19, 0x60($16)\n sw $20, 0x64($16)\n"
    "	sw $22, 0x68($16)\n sw $23, 0x6c($16)\n sw $30, 0x70($16)\n"
    // D: a SIGSEGV handler that steps past the load.
    "	addiu $8, $21, (hsegv - usig_prog)\n sw $8, 0xd0($16)\n li $8, 0x40\n sw $8, 0xe4($16)\n"
    "	li $4, 11\n addiu $5, $16, 0xd0\n li $6, 0\n addiu $7, $21, (tramp2 - usig_prog)\n"
    "	li $8, 2\n sw $8, 16($29)\n li $2, 340\n syscall\n"
    "	sw $2, 0x78($16)\n sw $7, 0x7c($16)\n"
    "	addiu $8, $16, 0x190\n sw $8, 0x90($16)\n"
    "	lui $8, 0x2000\n"
    "	lw $9, 0($8)\n"
    "	li $8, 1\n sw $8, 0x74($16)\n"
    // F: a terminal stop to itself, its group orphaned: discarded.
    "	lw $4, 0x0($16)\n li $5, 18\n li $2, 37\n syscall\n"
    "	sw $2, 0x3b0($16)\n sw $7, 0x3b4($16)\n"
    // G: an LWP started from a getcontext context, at another pc and stack.
    "	addiu $4, $16, 0x200\n li $2, 307\n syscall\n sw $2, 0x390($16)\n sw $7, 0x394($16)\n"
    "	addiu $8, $21, (lwpent - usig_prog)\n sw $8, 0x2b4($16)\n"
    "	lui $8, 0x1000\n ori $8, $8, 0x1000\n sw $8, 0x29c($16)\n"
    "	addiu $4, $16, 0x200\n li $5, 0\n addiu $6, $16, 0x3a0\n li $2, 309\n syscall\n"
    "	sw $2, 0x398($16)\n sw $7, 0x39c($16)\n"
    "	lw $4, 0x3a0($16)\n li $5, 0\n li $2, 312\n syscall\n"
    "	sw $2, 0x3a8($16)\n sw $7, 0x3ac($16)\n"
    // E1: a child without a SIGSEGV handler dies of the same load.
    "	li $2, 2\n syscall\n"
    "	bnez $3, 10f\n nop\n"
    "	sw $2, 0x1c4($16)\n"
    "	move $4, $2\n addiu $5, $16, 0xa8\n li $6, 0\n li $7, 0\n li $2, 7\n syscall\n"
    "	sw $2, 0xb8($16)\n"
    // E2: a child whose version-0 handler corrupts its context: 295 fails, break follows.
    "	li $2, 2\n syscall\n"
    "	bnez $3, 20f\n nop\n"
    "	sw $2, 0x1c8($16)\n"
    "	move $4, $2\n addiu $5, $16, 0xac\n li $6, 0\n li $7, 0\n li $2, 7\n syscall\n"
    "	sw $2, 0xbc($16)\n"
    // E4: a child calling a number no call is assigned to dies of SIGSYS.
    "	li $2, 2\n syscall\n"
    "	bnez $3, 50f\n nop\n"
    "	sw $2, 0x3bc($16)\n"
    "	move $4, $2\n addiu $5, $16, 0x3c0\n li $6, 0\n li $7, 0\n li $2, 7\n syscall\n"
    "	sw $2, 0x3c4($16)\n"
    // E3: job control on a spinning child, with SIGCHLD caught (restarting).
    "	addiu $8, $21, (hchld - usig_prog)\n sw $8, 0xd0($16)\n li $8, 0x42\n sw $8, 0xe4($16)\n"
    "	li $4, 20\n addiu $5, $16, 0xd0\n li $6, 0\n addiu $7, $21, (tramp2 - usig_prog)\n"
    "	li $8, 2\n sw $8, 16($29)\n li $2, 340\n syscall\n"
    "	sw $2, 0xc8($16)\n sw $7, 0xcc($16)\n"
    "	li $2, 2\n syscall\n"
    "	bnez $3, 30f\n nop\n"
    "	sw $2, 0x1c0($16)\n"
    "	move $4, $2\n li $5, 17\n li $2, 37\n syscall\n sw $2, 0x1d0($16)\n sw $7, 0x1d4($16)\n"
    "	lw $4, 0x1c0($16)\n addiu $5, $16, 0xb0\n li $6, 2\n li $7, 0\n li $2, 7\n syscall\n"
    "	sw $2, 0xc0($16)\n"
    "	lw $4, 0x1c0($16)\n li $5, 19\n li $2, 37\n syscall\n sw $2, 0x1d8($16)\n sw $7, 0x1dc($16)\n"
    "	lw $4, 0x1c0($16)\n li $5, 9\n li $2, 37\n syscall\n sw $2, 0x1e0($16)\n sw $7, 0x1e4($16)\n"
    "	lw $4, 0x1c0($16)\n addiu $5, $16, 0xb4\n li $6, 0\n li $7, 0\n li $2, 7\n syscall\n"
    "	sw $2, 0xc4($16)\n"
    "	li $4, 0\n li $2, 1\n syscall\n"			// exit(0)
    "	break\n"
    // The children.
    "10:	li $4, 11\n addiu $5, $16, 0x1e8\n sw $0, 0x1e8($16)\n sw $0, 0x1ec($16)\n"
    "	sw $0, 0x1f0($16)\n sw $0, 0x1f4($16)\n sw $0, 0x1f8($16)\n sw $0, 0x1fc($16)\n"
    "	li $6, 0\n li $2, 291\n syscall\n"			// SIGSEGV back to default
    "	lui $8, 0x2000\n lw $9, 0($8)\n"
    "	li $4, 0xee\n li $2, 1\n syscall\n break\n"
    "20:	addiu $8, $21, (h0bad - usig_prog)\n sw $8, 0xd0($16)\n sw $0, 0xe4($16)\n"
    "	li $4, 31\n addiu $5, $16, 0xd0\n li $6, 0\n li $2, 291\n syscall\n"
    "	li $2, 20\n syscall\n move $4, $2\n li $5, 31\n li $2, 37\n syscall\n"
    "	li $4, 0xef\n li $2, 1\n syscall\n break\n"
    "30:	b 30b\n nop\n"
    "50:	li $2, 500\n syscall\n"
    "	li $4, 0xed\n li $2, 1\n syscall\n break\n"
    // Handlers.
    "h2:	lw $9, 0x90($16)\n"
    "	sw $4, 0($9)\n sw $5, 4($9)\n sw $6, 8($9)\n sw $29, 12($9)\n"
    "	lw $8, 0($5)\n sw $8, 16($9)\n lw $8, 4($5)\n sw $8, 20($9)\n lw $8, 12($5)\n sw $8, 24($9)\n"
    "	move $23, $6\n li $17, 0xdead\n"
    "	li $4, 1\n li $5, 0\n addiu $6, $9, 28\n li $2, 293\n syscall\n"
    "	jr $31\n nop\n"
    "tramp2:	move $4, $23\n li $2, 308\n syscall\n break\n"
    "h0:	lw $9, 0x90($16)\n"
    "	sw $4, 0($9)\n sw $5, 4($9)\n sw $6, 8($9)\n sw $29, 12($9)\n"
    "	lw $8, 12($6)\n sw $8, 16($9)\n lw $8, 4($6)\n sw $8, 20($9)\n"
    "	li $17, 0xdead\n li $30, 0xdead\n"
    "	jr $31\n nop\n"
    "h0bad:	sw $0, 12($6)\n jr $31\n nop\n"
    "hsegv:	lw $9, 0x90($16)\n"
    "	lw $8, 0($5)\n sw $8, 16($9)\n lw $8, 4($5)\n sw $8, 20($9)\n lw $8, 12($5)\n sw $8, 24($9)\n"
    "	lw $8, 180($6)\n sw $8, 28($9)\n addiu $8, $8, 4\n sw $8, 180($6)\n"
    "	move $23, $6\n jr $31\n nop\n"
    "hchld:	lw $8, 0x94($16)\n sll $9, $8, 2\n addu $9, $9, $16\n"
    "	lw $10, 4($5)\n sw $10, 0x98($9)\n"
    "	addiu $8, $8, 1\n sltiu $10, $8, 4\n beqz $10, 40f\n nop\n sw $8, 0x94($16)\n"
    "40:	move $23, $6\n jr $31\n nop\n"
    "lwpent:	li $8, 0x5a5a\n sw $8, 0x3a4($16)\n sw $29, 0x3b8($16)\n"
    "	li $2, 310\n syscall\n break\n"
    "usig_prog_end:\n"
    ".set pop\n");

extern "C" char usig_prog[], usig_prog_end[];

namespace {

constexpr uint32_t UCODE = 0x00400000;
constexpr uint32_t USIGC = 0x00402000;			// the copy of sigcode
constexpr uint32_t UALT = 0x10000000;			// two pages of alternate stack
constexpr uint32_t USTACK = USRSTACK - PAGE_SIZE;
constexpr uint32_t URECORD = USTACK + PAGE_SIZE - 1024;
constexpr uint32_t USP = URECORD - 64;

struct Slot {
	uint32_t a0, a1, a2, sp, w0, w1, w3, mask[4], pad;
};
static_assert(sizeof(Slot) == 48);

struct Record {
	uint32_t pid;				// 0x00
	uint32_t sa1[2], kill1[2];		// 0x04, 0x0c
	uint32_t s_after_a[7];			// 0x14
	uint32_t alt[2], sa2[2], kill2[2];	// 0x30, 0x38, 0x40
	uint32_t sa3[2], kill3[2];		// 0x48, 0x50
	uint32_t s_after_c[7];			// 0x58
	uint32_t after_segv;			// 0x74
	uint32_t sa4[2];			// 0x78
	uint32_t mask_after[4];			// 0x80
	uint32_t slotp, nchld, chld[4];		// 0x90, 0x94, 0x98
	uint32_t st_segv, st_magic, st_stop, st_kill;	// 0xa8
	uint32_t wait_v0[4];			// 0xb8
	uint32_t sa5[2];			// 0xc8
	uint32_t act[6];			// 0xd0
	uint32_t ss[3];				// 0xe8
	uint32_t pad0[3];
	Slot a, b, c, d;			// 0x100
	uint32_t cpid, segv_pid, magic_pid, pad1;	// 0x1c0
	uint32_t jkill[3][2];			// 0x1d0
	uint32_t act_dfl[6];			// 0x1e8
	uint32_t uc[98];			// 0x200: getcontext's 392 bytes
	uint32_t pad2[2];
	uint32_t getctx[2], lwpcreate[2];	// 0x390, 0x398
	uint32_t newlid, lwp_mark;		// 0x3a0
	uint32_t lwpwait[2], tstp[2];		// 0x3a8, 0x3b0
	uint32_t lwp_sp;			// 0x3b8
	uint32_t sys_pid, st_sys, wait_sys;	// 0x3bc
};
static_assert(offsetof(Record, a) == 0x100 && offsetof(Record, cpid) == 0x1c0 &&
    offsetof(Record, jkill) == 0x1d0 && offsetof(Record, act_dfl) == 0x1e8 &&
    offsetof(Record, wait_v0) == 0xb8 && offsetof(Record, after_segv) == 0x74 &&
    offsetof(Record, uc) == 0x200 && offsetof(Record, getctx) == 0x390 &&
    offsetof(Record, lwp_mark) == 0x3a4 && offsetof(Record, tstp) == 0x3b0 &&
    offsetof(Record, lwp_sp) == 0x3b8 && offsetof(Record, st_sys) == 0x3c0 &&
    sizeof(Record) <= 1024);

struct {
	struct proc *main;
	int setup_error;
	Record rec;
	int rec_error;
	int child_exits;
} us;

void
exit_seen(struct proc *p, void *)
{
	if (p != us.main) {
		if (us.main != nullptr && p->p_pptr == us.main)
			us.child_exits++;
		return;
	}
	us.rec_error = userspace::space_io(p->p_vmspace, URECORD, &us.rec, sizeof us.rec,
	    UIO_READ);
}

void
usig_start(void *)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct vmspace *vm = p->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;

	Record rec;
	memset(&rec, 0xa5, sizeof rec);
	rec.nchld = 0;
	const size_t len = (size_t)(usig_prog_end - usig_prog);
	const size_t slen = (size_t)(esigcode - sigcode);
	if (len > PAGE_SIZE || slen != 16 ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USIGC, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::map_page(vm, UALT, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::map_page(vm, UALT + PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, UCODE, usig_prog, len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, USIGC, sigcode, slen, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD, &rec, sizeof rec, UIO_WRITE) != 0) {
		us.setup_error = 1;
		exit1(l, 0);
	}
	p->ps_sigcode = USIGC;
	userspace::enter_user(l, USP, UCODE);
}

} // namespace

/* The sigcode words, as the trampoline of version-0 handlers. */
void
user_sigcode_words(int *failures)
{
	const uint32_t want[4] = {0x27a40010, 0x24020127, 0x0000000c, 0x0000000d};
	KT_CHECK_EQ((size_t)(esigcode - sigcode), sizeof want);
	KT_CHECK_EQ(memcmp(sigcode, want, sizeof want), 0);
}

void
user_signals(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr)
		return;
	const int n0 = nprocs;
	memset(&us, 0, sizeof us);
	void *const hook = exithook_establish(exit_seen, nullptr);

	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, usig_start, nullptr, nullptr, &m), 0);
	if (m == nullptr) {
		exithook_disestablish(hook);
		return;
	}
	us.main = m;
	const pid_t mpid = m->p_pid;
	for (int t = 0; t < 2000 && m->p_stat != SZOMB; t++)
		lwpworld::settle();
	exithook_disestablish(hook);
	KT_CHECK_EQ(m->p_stat, SZOMB);
	KT_CHECK_EQ(us.setup_error, 0);
	if (m->p_stat != SZOMB)
		return;
	KT_CHECK_EQ(m->p_xstat, 0);

	const Record &r = us.rec;
	KT_CHECK_EQ(us.rec_error, 0);
	KT_CHECK_EQ(r.pid, (uint32_t)mpid);

	// A: a0 = 30, a2 = a1 + 128, the frame 16 bytes above sp (the argument home area),
	// code 0 and the sender's pid, 30 blocked inside; the s-registers and kill's result
	// intact after, the mask back.
	KT_CHECK_EQ(r.sa1[0], 0u);
	KT_CHECK_EQ(r.sa1[1], 0u);
	KT_CHECK_EQ(r.a.a0, 30u);
	KT_CHECK_EQ(r.a.a2, r.a.a1 + 128);
	KT_CHECK_EQ(r.a.sp, r.a.a1 - 16);
	KT_CHECK(r.a.a1 < USP && r.a.a1 >= USP - 520 - 64);
	KT_CHECK_EQ(r.a.w0, 30u);
	KT_CHECK_EQ(r.a.w1, 0u);
	KT_CHECK_EQ(r.a.w3, (uint32_t)mpid);
	KT_CHECK_EQ(r.a.mask[0], 1u << 29);
	KT_CHECK_EQ(r.kill1[0], 0u);
	KT_CHECK_EQ(r.kill1[1], 0u);
	const uint32_t s_regs[7] = {0x1111, 0x2222, 0x3333, 0x4444, 0x6666, 0x7777, 0x8888};
	for (int i = 0; i < 7; i++)
		KT_CHECK_EQ(r.s_after_a[i], s_regs[i]);
	KT_CHECK_EQ(r.mask_after[0], 0u);

	// B: on the alternate stack.
	KT_CHECK_EQ(r.alt[1], 0u);
	KT_CHECK_EQ(r.sa2[1], 0u);
	KT_CHECK_EQ(r.b.a1, UALT + 8192 - 520);
	KT_CHECK_EQ(r.b.a2, UALT + 8192 - 520 + 128);
	KT_CHECK_EQ(r.kill2[1], 0u);

	// C: version 0 through sigcode and 295: a2 the context with its magic, 16 bytes above
	// sp; the registers the handler changed restored.
	KT_CHECK_EQ(r.sa3[1], 0u);
	KT_CHECK_EQ(r.c.a0, 31u);
	KT_CHECK_EQ(r.c.a2, r.c.sp + 16);
	KT_CHECK_EQ(r.c.w0, 0xacedbadeu);
	KT_CHECK_EQ(r.c.w1, 0u);
	KT_CHECK_EQ(r.kill3[0], 0u);
	KT_CHECK_EQ(r.kill3[1], 0u);
	for (int i = 0; i < 7; i++)
		KT_CHECK_EQ(r.s_after_c[i], s_regs[i]);

	// D: SIGSEGV code 1 at the address, stepped past.
	KT_CHECK_EQ(r.sa4[1], 0u);
	KT_CHECK_EQ(r.d.w0, (uint32_t)SIGSEGV);
	KT_CHECK_EQ(r.d.w1, (uint32_t)SEGV_MAPERR);
	KT_CHECK_EQ(r.d.w3, 0x20000000u);
	KT_CHECK(r.d.mask[0] >= UCODE && r.d.mask[0] < UCODE + PAGE_SIZE);	// the pc
	KT_CHECK_EQ(r.after_segv, 1u);

	// F: SIGTSTP to an orphaned group is discarded (the process went on to exit 0).
	KT_CHECK_EQ(r.tstp[0], 0u);
	KT_CHECK_EQ(r.tstp[1], 0u);

	// G: getcontext's record (mask, stack, registers valid), and the LWP made from it
	// ran at the pc and stack put into it, with the other registers of the context.
	KT_CHECK_EQ(r.getctx[1], 0u);
	KT_CHECK_EQ(r.uc[0], 0x7u);
	KT_CHECK_EQ(r.uc[6], 0x7ffff000u);
	KT_CHECK_EQ(r.uc[10 + 16], URECORD);		// s0 in the machine context
	KT_CHECK_EQ(r.lwpcreate[1], 0u);
	KT_CHECK_EQ(r.lwpcreate[0], 0u);
	KT_CHECK_EQ(r.newlid, 2u);
	KT_CHECK_EQ(r.lwp_mark, 0x5a5au);
	KT_CHECK_EQ(r.lwp_sp, UALT + 0x1000);
	KT_CHECK_EQ(r.lwpwait[1], 0u);

	// E1, E2: statuses 11 (no core written) and 5 (break after a failed 295).
	KT_CHECK_EQ(r.wait_v0[0], r.segv_pid);
	KT_CHECK_EQ(r.st_segv, (uint32_t)SIGSEGV);
	KT_CHECK_EQ(r.wait_v0[1], r.magic_pid);
	KT_CHECK_EQ(r.st_magic, (uint32_t)SIGTRAP);

	// E4: an unassigned number posts SIGSYS: status 12, no core written.
	KT_CHECK_EQ(r.wait_sys, r.sys_pid);
	KT_CHECK_EQ(r.st_sys, (uint32_t)SIGSYS);

	// E3: stopped (0x117f once), continued, killed (status 9); SIGCHLD codes 5, then 2
	// for the kill.
	KT_CHECK_EQ(r.sa5[1], 0u);
	for (int i = 0; i < 3; i++)
		KT_CHECK_EQ(r.jkill[i][1], 0u);
	KT_CHECK_EQ(r.wait_v0[2], r.cpid);
	KT_CHECK_EQ(r.st_stop, 0x117fu);
	KT_CHECK_EQ(r.wait_v0[3], r.cpid);
	KT_CHECK_EQ(r.st_kill, (uint32_t)SIGKILL);
	KT_CHECK(r.nchld >= 2);
	KT_CHECK_EQ(r.chld[0], (uint32_t)CLD_STOPPED);
	KT_CHECK_EQ(r.chld[r.nchld - 1], (uint32_t)CLD_KILLED);
	KT_CHECK_EQ(us.child_exits, 4);

	// The zombie is init's; reaped on its behalf.
	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(init, mpid, WNOHANG, &c), 0);
	KT_CHECK(c == m);
	if (c == m)
		proc_free(c);
	KT_CHECK_EQ(nprocs, n0);
	KT_CHECK(lwpworld::run_queues_consistent());
}
