// Timers and restartable sequences from user mode through the native rows: processes made
// by fork1 build a text and a stack page, as exec would, and run MIPS routines that arm a
// periodic real-time timer and sleep in nanosleep, arm a virtual-time timer around a
// sleep and a spin, and spin inside and outside a registered sequence. What each saw
// stays in its stack page, which an exit hook reads.
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "kern/errno.h"
#include "kern/fork.h"
#include "kern/hooks.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/ras.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/wait.h"
#include "machine/vmparam.h"

// s0: the record; s5: the routine's own address. Handlers are version 2 with their own
// trampoline, which hands s7 (the context) to setcontext (308).
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n"
    ".globl utm_real\n.globl utm_real_end\n"
    "utm_real:\n"
    "	bal 0f\n nop\n"
    "0:	addiu $21, $31, -8\n"
    "	addiu $16, $29, 64\n"
    "	addiu $8, $21, (hreal - utm_real)\n sw $8, 0x60($16)\n"
    "	sw $0, 0x64($16)\n sw $0, 0x68($16)\n sw $0, 0x6c($16)\n sw $0, 0x70($16)\n"
    "	li $8, 0x40\n sw $8, 0x74($16)\n"	// SA_SIGINFO
    "	li $4, 14\n addiu $5, $16, 0x60\n li $6, 0\n addiu $7, $21, (treal - utm_real)\n"
    "	li $8, 2\n sw $8, 16($29)\n li $2, 340\n syscall\n"
    "	sw $2, 0x0($16)\n sw $7, 0x4($16)\n"
    // setitimer(ITIMER_REAL, {20 ms, 20 ms}, 0)
    "	li $8, 20000\n sw $0, 0x38($16)\n sw $8, 0x3c($16)\n sw $0, 0x40($16)\n sw $8, 0x44($16)\n"
    "	li $4, 0\n addiu $5, $16, 0x38\n li $6, 0\n li $2, 83\n syscall\n"
    "	sw $2, 0x8($16)\n sw $7, 0xc($16)\n"
    // nanosleep(1 s) until five deliveries (at most 12 sleeps); each result in its slot
    "1:	li $8, 1\n sw $8, 0x58($16)\n sw $0, 0x5c($16)\n"
    "	lw $9, 0x14($16)\n sll $10, $9, 4\n addu $10, $10, $16\n addiu $17, $10, 0xa8\n"
    "	addiu $4, $16, 0x58\n addiu $5, $17, 8\n li $2, 240\n syscall\n"
    "	sw $2, 0($17)\n sw $7, 4($17)\n"
    "	lw $9, 0x14($16)\n addiu $9, $9, 1\n sw $9, 0x14($16)\n"
    "	lw $8, 0x10($16)\n sltiu $10, $8, 5\n beqz $10, 2f\n nop\n"
    "	sltiu $10, $9, 12\n bnez $10, 1b\n nop\n"
    // disarm, read back, exit 0
    "2:	sw $0, 0x48($16)\n sw $0, 0x4c($16)\n sw $0, 0x50($16)\n sw $0, 0x54($16)\n"
    "	li $4, 0\n addiu $5, $16, 0x48\n li $6, 0\n li $2, 83\n syscall\n"
    "	sw $2, 0x18($16)\n sw $7, 0x1c($16)\n"
    "	li $4, 0\n addiu $5, $16, 0x28\n li $2, 86\n syscall\n"
    "	sw $2, 0x20($16)\n sw $7, 0x24($16)\n"
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    // SIGALRM: the first delivery's information, the monotonic time of the first five
    "hreal:	move $23, $6\n move $22, $31\n"
    "	lw $8, 0x10($16)\n bnez $8, 3f\n nop\n"
    "	lw $9, 0($5)\n sw $9, 0x78($16)\n lw $9, 4($5)\n sw $9, 0x7c($16)\n"
    "	lw $9, 20($5)\n sw $9, 0x168($16)\n"
    "3:	sltiu $9, $8, 5\n beqz $9, 4f\n nop\n"
    "	sll $9, $8, 3\n addu $9, $9, $16\n addiu $5, $9, 0x80\n"
    "	li $4, 3\n li $2, 232\n syscall\n"
    "4:	lw $8, 0x10($16)\n addiu $8, $8, 1\n sw $8, 0x10($16)\n"
    "	move $31, $22\n jr $31\n nop\n"
    "treal:	move $4, $23\n li $2, 308\n syscall\n break\n"
    "utm_real_end:\n"

    ".globl utm_virt\n.globl utm_virt_end\n"
    "utm_virt:\n"
    "	bal 0f\n nop\n"
    "0:	addiu $21, $31, -8\n"
    "	addiu $16, $29, 64\n"
    "	addiu $8, $21, (hvirt - utm_virt)\n sw $8, 0x60($16)\n"
    "	sw $0, 0x64($16)\n sw $0, 0x68($16)\n sw $0, 0x6c($16)\n sw $0, 0x70($16)\n"
    "	li $8, 0x40\n sw $8, 0x74($16)\n"	// SA_SIGINFO
    "	li $4, 26\n addiu $5, $16, 0x60\n li $6, 0\n addiu $7, $21, (tvirt - utm_virt)\n"
    "	li $8, 2\n sw $8, 16($29)\n li $2, 340\n syscall\n"
    "	sw $2, 0x0($16)\n sw $7, 0x4($16)\n"
    // setitimer(ITIMER_VIRTUAL, {0, 30 ms}, 0)
    "	li $8, 30000\n sw $0, 0x40($16)\n sw $0, 0x44($16)\n sw $0, 0x48($16)\n sw $8, 0x4c($16)\n"
    "	li $4, 1\n addiu $5, $16, 0x40\n li $6, 0\n li $2, 83\n syscall\n"
    "	sw $2, 0x8($16)\n sw $7, 0xc($16)\n"
    // nanosleep(100 ms): no user time passes
    "	lui $8, 0x05f5\n ori $8, $8, 0xe100\n sw $0, 0x50($16)\n sw $8, 0x54($16)\n"
    "	addiu $4, $16, 0x50\n addiu $5, $16, 0x58\n li $2, 240\n syscall\n"
    "	sw $2, 0x18($16)\n sw $7, 0x1c($16)\n"
    "	lw $8, 0x10($16)\n sw $8, 0x14($16)\n"
    // spin in user mode until the delivery (bounded)
    "	li $9, 0\n lui $10, 0x0100\n"
    "1:	lw $8, 0x10($16)\n bnez $8, 2f\n nop\n"
    "	addiu $9, $9, 1\n sltu $11, $9, $10\n bnez $11, 1b\n nop\n"
    "2:	sw $9, 0x20($16)\n"
    "	li $9, 0\n lui $10, 0x0002\n"
    "3:	addiu $9, $9, 1\n bne $9, $10, 3b\n nop\n"
    "	lw $8, 0x10($16)\n sw $8, 0x24($16)\n"
    "	li $4, 1\n addiu $5, $16, 0x30\n li $2, 86\n syscall\n"
    "	sw $2, 0x28($16)\n sw $7, 0x2c($16)\n"
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    "hvirt:	move $23, $6\n"
    "	lw $8, 0x10($16)\n bnez $8, 4f\n nop\n"
    "	lw $9, 0($5)\n sw $9, 0x78($16)\n lw $9, 4($5)\n sw $9, 0x7c($16)\n"
    "4:	addiu $8, $8, 1\n sw $8, 0x10($16)\n"
    "	jr $31\n nop\n"
    "tvirt:	move $4, $23\n li $2, 308\n syscall\n break\n"
    "utm_virt_end:\n"

    ".globl utm_ras\n.globl utm_ras_end\n"
    "utm_ras:\n"
    "	bal 0f\n nop\n"
    "0:	addiu $21, $31, -8\n"
    "	addiu $16, $29, 64\n"
    // rasctl(ras_s, ras_e - ras_s, 0)
    "	addiu $4, $21, (ras_s - utm_ras)\n li $5, (ras_e - ras_s)\n li $6, 0\n li $2, 343\n syscall\n"
    "	sw $2, 0x0($16)\n sw $7, 0x4($16)\n"
    // t1 counts entries at the start, t2 finished passes: restarts are t1 - t2.
    "	li $9, 0\n li $10, 0\n"
    "1:	lui $8, 0x0001\n"
    "ras_s:	nop\n"
    "	addiu $9, $9, 1\n"
    "2:	addiu $8, $8, -1\n bnez $8, 2b\n nop\n"
    "ras_e:	addiu $10, $10, 1\n"
    "	subu $11, $9, $10\n sltiu $12, $11, 3\n beqz $12, 3f\n nop\n"
    "	sltiu $12, $10, 600\n bnez $12, 1b\n nop\n"
    "3:	sw $9, 0x8($16)\n sw $10, 0xc($16)\n"
    "	li $4, 0\n addiu $5, $16, 0x100\n li $2, 117\n syscall\n"
    // the same loop outside any sequence, for as many passes
    "	lw $13, 0xc($16)\n li $9, 0\n li $10, 0\n"
    "4:	lui $8, 0x0001\n"
    "	nop\n"
    "	addiu $9, $9, 1\n"
    "5:	addiu $8, $8, -1\n bnez $8, 5b\n nop\n"
    "	addiu $10, $10, 1\n bne $10, $13, 4b\n nop\n"
    "	sw $9, 0x10($16)\n sw $10, 0x14($16)\n"
    "	li $4, 0\n addiu $5, $16, 0x148\n li $2, 117\n syscall\n"
    // a last sleep, while the case reads the hit count
    "	lui $8, 0x0beb\n ori $8, $8, 0xc200\n sw $0, 0x38($16)\n sw $8, 0x3c($16)\n"
    "	addiu $4, $16, 0x38\n li $5, 0\n li $2, 240\n syscall\n"
    "	sw $2, 0x30($16)\n sw $7, 0x34($16)\n"
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    "utm_ras_end:\n"
    ".set pop\n");

extern "C" char utm_real[], utm_real_end[], utm_virt[], utm_virt_end[], utm_ras[], utm_ras_end[];

namespace {

constexpr uint32_t UCODE = 0x00400000;
constexpr uint32_t USTACK = USRSTACK - PAGE_SIZE;
constexpr uint32_t URECORD = USTACK + PAGE_SIZE - 1024;
constexpr uint32_t USP = URECORD - 64;

struct {
	struct proc *main;
	const char *prog, *prog_end;
	int setup_error;
	uint32_t rec[256];
	int rec_error;
} ut;

void
exit_seen(struct proc *p, void *)
{
	if (p == ut.main)
		ut.rec_error = userspace::space_io(p->p_vmspace, URECORD, ut.rec, sizeof ut.rec,
		    UIO_READ);
}

void
utm_start(void *)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct vmspace *vm = p->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;

	uint32_t rec[256] = {};
	const size_t len = (size_t)(ut.prog_end - ut.prog);
	if (len > PAGE_SIZE ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, UCODE, const_cast<char *>(ut.prog), len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD, rec, sizeof rec, UIO_WRITE) != 0) {
		ut.setup_error = 1;
		exit1(l, 0);
	}
	userspace::enter_user(l, USP, UCODE);
}

/*
 * Runs one routine in a process of its own until it is a zombie; watch, when given, is
 * called on the live process after every tick. The record is in ut.rec.
 */
bool
run_prog(int *failures, const char *prog, const char *prog_end, void (*watch)(struct proc *))
{
	if (initproc == nullptr)
		return false;
	memset(&ut, 0, sizeof ut);
	ut.prog = prog;
	ut.prog_end = prog_end;
	void *const hook = exithook_establish(exit_seen, nullptr);
	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, utm_start, nullptr, nullptr, &m), 0);
	if (m == nullptr) {
		exithook_disestablish(hook);
		return false;
	}
	ut.main = m;
	for (int t = 0; t < 3000 && m->p_stat != SZOMB; t++) {
		lwpworld::settle();
		if (watch != nullptr && m->p_stat != SZOMB)
			watch(m);
	}
	exithook_disestablish(hook);
	KT_CHECK_EQ(m->p_stat, SZOMB);
	KT_CHECK_EQ(ut.setup_error, 0);
	KT_CHECK_EQ(ut.rec_error, 0);
	if (m->p_stat != SZOMB || ut.setup_error != 0 || ut.rec_error != 0)
		return false;
	KT_CHECK_EQ(m->p_xstat, 0);
	/* The zombie is init's; reaped on its behalf. */
	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(initproc, m->p_pid, WNOHANG, &c), 0);
	KT_CHECK(c == m);
	if (c == m)
		proc_free(c);
	return true;
}

uint32_t w(int off) { return ut.rec[off / 4]; }

int64_t
ts_us(int off)
{
	return (int64_t)(int32_t)w(off) * 1000000 + (int32_t)w(off + 4) / 1000;
}

} // namespace

void
user_timer_real(int *failures)
{
	if (!run_prog(failures, utm_real, utm_real_end, nullptr))
		return;
	KT_CHECK_EQ(w(0x00), 0u);	/* sigaction */
	KT_CHECK_EQ(w(0x04), 0u);
	KT_CHECK_EQ(w(0x0c), 0u);	/* setitimer */
	KT_CHECK_EQ(w(0x10), 5u);	/* deliveries */
	KT_CHECK_EQ(w(0x78), (uint32_t)SIGALRM);
	KT_CHECK_EQ(w(0x7c), (uint32_t)SI_TIMER);
	KT_CHECK_EQ(w(0x168), 0u);	/* the value: the timer's number */
	/* Every sleep ended by a delivery: EINTR, a remainder below the second asked for. */
	uint32_t n = w(0x14);
	KT_CHECK(n >= 1 && n <= 5);
	for (uint32_t i = 0; i < n; i++) {
		int off = 0xa8 + 16 * (int)i;
		KT_CHECK_EQ(w(off + 4), 1u);
		KT_CHECK_EQ(w(off), (uint32_t)EINTR);
		int64_t rem = ts_us(off + 8);
		KT_CHECK(rem > 0 && rem < 1000000);
	}
	/* Disarmed: all 16 bytes of the reading are zero. */
	KT_CHECK_EQ(w(0x1c), 0u);
	KT_CHECK_EQ(w(0x24), 0u);
	for (int off = 0x28; off < 0x38; off += 4)
		KT_CHECK_EQ(w(off), 0u);
	/*
	 * Each expiry re-arms for the previous one plus 20 ms, two ticks at 100 Hz; the
	 * monotonic clock moves in whole ticks, and a handler may run one tick after the
	 * expiry's tick: four intervals, within a tick.
	 */
	int64_t span = ts_us(0x80 + 32) - ts_us(0x80);
	KT_CHECK(span >= 4 * 20000 - tick && span <= 4 * 20000 + tick);
	for (int i = 1; i < 5; i++)
		KT_CHECK(ts_us(0x80 + 8 * i) > ts_us(0x80 + 8 * (i - 1)));
}

void
user_timer_virtual(int *failures)
{
	if (!run_prog(failures, utm_virt, utm_virt_end, nullptr))
		return;
	KT_CHECK_EQ(w(0x04), 0u);	/* sigaction */
	KT_CHECK_EQ(w(0x0c), 0u);	/* setitimer */
	/* 100 ms asleep is no user time: no delivery, and the sleep ran out (0). */
	KT_CHECK_EQ(w(0x1c), 0u);
	KT_CHECK_EQ(w(0x18), 0u);
	KT_CHECK_EQ(w(0x14), 0u);
	/* The spin got exactly one SIGVTALRM, and the one-shot timer reads disarmed. */
	KT_CHECK(w(0x20) < 0x01000000u);
	KT_CHECK_EQ(w(0x24), 1u);
	KT_CHECK_EQ(w(0x78), (uint32_t)SIGVTALRM);
	KT_CHECK_EQ(w(0x7c), (uint32_t)SI_TIMER);
	KT_CHECK_EQ(w(0x2c), 0u);
	for (int off = 0x30; off < 0x40; off += 4)
		KT_CHECK_EQ(w(off), 0u);
}

namespace {
int ras_hits_seen;
void
watch_ras(struct proc *p)
{
	struct ras *r = list_first(&p->p_raslist);
	if (r != nullptr && r->ras_hits > ras_hits_seen)
		ras_hits_seen = r->ras_hits;
}
} // namespace

void
user_ras_restart(int *failures)
{
	ras_hits_seen = 0;
	if (!run_prog(failures, utm_ras, utm_ras_end, watch_ras))
		return;
	KT_CHECK_EQ(w(0x00), 0u);	/* rasctl */
	KT_CHECK_EQ(w(0x04), 0u);
	/* Preempted inside the sequence: resumed at its start, each restart one hit. */
	uint32_t restarts = w(0x08) - w(0x0c);
	printf("  sequence: %u restarts in %u passes, %u hits\n", restarts, w(0x0c), ras_hits_seen);
	KT_CHECK(restarts >= 3);
	KT_CHECK_EQ((uint32_t)ras_hits_seen, restarts);
	/* Outside any sequence the loop resumes where it was, though it was preempted. */
	KT_CHECK_EQ(w(0x10), w(0x14));
	KT_CHECK_EQ(w(0x14), w(0x0c));
	KT_CHECK(w(0x148 + 68) > w(0x100 + 68));	/* involuntary switches */
	KT_CHECK_EQ(w(0x34), 0u);	/* the last sleep ran out */
}
