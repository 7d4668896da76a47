// Pipes and System V IPC from user mode through the native rows: a process made by fork1
// builds its text and stack pages (and, for the pipe, 25 source and 25 destination pages)
// and enters a MIPS routine that forks a child and talks to it through a pipe, a message
// queue, a semaphore set or a shared segment. Each routine's results stay in its stack
// record (the child's in its own copy), which an exit hook reads before the space goes.
// Afterwards the pipe and IPC accounting and the open files are where they started.
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/fork.h"
#include "kern/hooks.h"
#include "kern/ipc.h"
#include "kern/lwp.h"
#include "kern/msg.h"
#include "kern/pipe.h"
#include "kern/proc.h"
#include "kern/sem.h"
#include "kern/shm.h"
#include "kern/signal.h"
#include "kern/wait.h"

// s0: the record (sp); result i: v0 at 0x100 + 8i, a3 after it; data from 0x300.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n"
    ".macro SYS num, slot\n"
    "	li $2, \\num\n syscall\n"
    "	sw $2, (0x100 + 8 * \\slot)($16)\n sw $7, (0x104 + 8 * \\slot)($16)\n"
    ".endm\n"
    // The pipe. s1/s2: read and write descriptors, s3: the child, s4: where the next
    // read goes, s5: reads, s6: the source pages, s7: the destination pages.
    ".globl uipc_pipe\n.globl uipc_pipe_end\n"
    "uipc_pipe:\n"
    "	move $16, $29\n lui $22, 0x1000\n lui $23, 0x1010\n"
    "	li $2, 42\n syscall\n sw $2, 0x100($16)\n sw $7, 0x104($16)\n sw $3, 0x300($16)\n"
    "	move $17, $2\n move $18, $3\n"
    "	li $2, 2\n syscall\n"					// fork
    "	bnez $3, 5f\n nop\n"
    "	sw $2, 0x108($16)\n sw $7, 0x10c($16)\n move $19, $2\n"
    "	move $4, $18\n SYS 6, 2\n"				// close(write end)
    "	sw $17, 0x310($16)\n li $8, 1\n sh $8, 0x314($16)\n sh $0, 0x316($16)\n"
    "	addiu $4, $16, 0x310\n li $5, 1\n li $6, 5000\n SYS 209, 3\n"	// poll, 5 s
    "	lh $8, 0x316($16)\n sw $8, 0x318($16)\n"
    "	move $20, $23\n li $21, 0\n"
    "1:	move $4, $17\n move $5, $20\n li $6, 4096\n li $2, 3\n syscall\n"	// read 4096
    "	bnez $7, 2f\n nop\n beqz $2, 2f\n nop\n"
    "	addu $20, $20, $2\n addiu $21, $21, 1\n b 1b\n nop\n"
    "2:	sw $2, 0x120($16)\n sw $7, 0x124($16)\n"		// slot 4: the last read
    "	subu $8, $20, $23\n sw $8, 0x304($16)\n sw $21, 0x308($16)\n"
    "	move $4, $19\n addiu $5, $16, 0x30c\n li $6, 0\n li $7, 0\n SYS 7, 5\n"	// wait4
    "	move $4, $17\n SYS 6, 6\n"				// close(read end)
    "	li $8, 0x1000\n sw $8, 0x320($16)\n sw $0, 0x324($16)\n sw $0, 0x328($16)\n"
    "	sw $0, 0x32c($16)\n"
    "	li $4, 1\n addiu $5, $16, 0x320\n li $6, 0\n SYS 293, 7\n"	// block SIGPIPE
    "	li $2, 42\n syscall\n sw $2, 0x140($16)\n sw $7, 0x144($16)\n"	// slot 8
    "	move $17, $2\n move $18, $3\n"
    "	move $4, $17\n SYS 6, 9\n"				// close the reader
    "	move $4, $18\n move $5, $22\n li $6, 1\n SYS 4, 10\n"	// write: EPIPE
    "	move $4, $18\n SYS 6, 11\n"
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    // The child: one write of 100000 bytes from the source pages.
    "5:	move $4, $17\n SYS 6, 12\n"
    "	move $4, $18\n move $5, $22\n lui $6, 1\n ori $6, $6, 0x86a0\n SYS 4, 13\n"
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    "uipc_pipe_end:\n"

    // Message ping-pong: three type-1 words out, each answered by a type-2 word + 1.
    // s1: the queue, s3: the child, s4: the round.
    ".globl uipc_msg\n.globl uipc_msg_end\n"
    "uipc_msg:\n"
    "	move $16, $29\n"
    "	li $4, 0\n li $5, 0x380\n SYS 225, 0\n"		// msgget(private, create|0600)
    "	move $17, $2\n"
    "	li $2, 2\n syscall\n"
    "	bnez $3, 5f\n nop\n"
    "	sw $2, 0x108($16)\n sw $7, 0x10c($16)\n move $19, $2\n"
    "	li $20, 0\n"
    "1:	li $8, 1\n sw $8, 0x300($16)\n addiu $8, $20, 100\n sw $8, 0x304($16)\n"
    "	move $4, $17\n addiu $5, $16, 0x300\n li $6, 4\n li $7, 0\n li $2, 226\n syscall\n"
    "	bnez $7, 9f\n nop\n"
    "	sw $0, 16($16)\n"					// msgrcv's fifth argument: flags 0
    "	move $4, $17\n addiu $5, $16, 0x310\n li $6, 64\n li $7, 2\n li $2, 227\n syscall\n"
    "	bnez $7, 9f\n nop\n"
    "	sll $8, $20, 4\n addu $8, $8, $16\n"
    "	sw $2, 0x360($8)\n lw $9, 0x310($16)\n sw $9, 0x364($8)\n lw $9, 0x314($16)\n"
    "	sw $9, 0x368($8)\n"
    "	addiu $20, $20, 1\n li $8, 3\n bne $20, $8, 1b\n nop\n"
    "	b 2f\n nop\n"
    "9:	sw $2, 0x120($16)\n sw $7, 0x124($16)\n"		// slot 4: a call that failed
    "2:	move $4, $19\n addiu $5, $16, 0x3a0\n li $6, 0\n li $7, 0\n SYS 7, 5\n"
    "	move $4, $17\n li $5, 0\n li $6, 0\n SYS 302, 6\n"	// msgctl(IPC_RMID)
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    "5:	li $20, 0\n"
    "6:	sw $0, 16($16)\n"
    "	move $4, $17\n addiu $5, $16, 0x300\n li $6, 64\n li $7, 1\n li $2, 227\n syscall\n"
    "	bnez $7, 8f\n nop\n"
    "	li $8, 2\n sw $8, 0x310($16)\n lw $9, 0x304($16)\n addiu $9, $9, 1\n"
    "	sw $9, 0x314($16)\n"
    "	move $4, $17\n addiu $5, $16, 0x310\n li $6, 4\n li $7, 0\n li $2, 226\n syscall\n"
    "	bnez $7, 8f\n nop\n"
    "	addiu $20, $20, 1\n li $8, 3\n bne $20, $8, 6b\n nop\n"
    "	li $4, 7\n li $2, 1\n syscall\n break\n"
    "8:	li $4, 0xee\n li $2, 1\n syscall\n break\n"
    "uipc_msg_end:\n"

    // Semaphores: the child raises 0 by 2 with undo and waits on 1; the parent takes 1
    // from 0, reads it, lets the child go and reads 0 again after the child's exit.
    ".globl uipc_sem\n.globl uipc_sem_end\n"
    "uipc_sem:\n"
    "	move $16, $29\n"
    "	li $4, 0\n li $5, 2\n li $6, 0x380\n SYS 221, 0\n"	// semget(private, 2)
    "	move $17, $2\n"
    "	li $2, 2\n syscall\n"
    "	bnez $3, 5f\n nop\n"
    "	sw $2, 0x108($16)\n sw $7, 0x10c($16)\n move $19, $2\n"
    "	sh $0, 0x300($16)\n li $8, -1\n sh $8, 0x302($16)\n sh $0, 0x304($16)\n"
    "	move $4, $17\n addiu $5, $16, 0x300\n li $6, 1\n SYS 222, 2\n"	// {0, -1}
    "	move $4, $17\n li $5, 0\n li $6, 5\n li $7, 0\n SYS 301, 3\n"	// GETVAL 0
    "	li $8, 1\n sh $8, 0x308($16)\n sh $8, 0x30a($16)\n sh $0, 0x30c($16)\n"
    "	move $4, $17\n addiu $5, $16, 0x308\n li $6, 1\n SYS 222, 4\n"	// {1, +1}
    "	move $4, $19\n addiu $5, $16, 0x3a0\n li $6, 0\n li $7, 0\n SYS 7, 5\n"
    "	move $4, $17\n li $5, 0\n li $6, 5\n li $7, 0\n SYS 301, 6\n"	// GETVAL 0
    "	move $4, $17\n li $5, 1\n li $6, 5\n li $7, 0\n SYS 301, 7\n"	// GETVAL 1
    "	move $4, $17\n li $5, 0\n li $6, 0\n li $7, 0\n SYS 301, 8\n"	// IPC_RMID
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    "5:	sh $0, 0x300($16)\n li $8, 2\n sh $8, 0x302($16)\n li $8, 0x1000\n"
    "	sh $8, 0x304($16)\n"
    "	move $4, $17\n addiu $5, $16, 0x300\n li $6, 1\n SYS 222, 10\n"	// {0, +2, undo}
    "	li $8, 1\n sh $8, 0x308($16)\n li $8, -1\n sh $8, 0x30a($16)\n sh $0, 0x30c($16)\n"
    "	move $4, $17\n addiu $5, $16, 0x308\n li $6, 1\n SYS 222, 11\n"	// {1, -1}
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    "uipc_sem_end:\n"

    // Shared memory: attached by the parent before the fork, written by the child, read
    // by the parent after the child's exit, its status taken, then detached and removed.
    ".globl uipc_shm\n.globl uipc_shm_end\n"
    "uipc_shm:\n"
    "	move $16, $29\n"
    "	li $4, 0\n li $5, 8192\n li $6, 0x380\n SYS 231, 0\n"	// shmget(private, 8192)
    "	move $17, $2\n"
    "	move $4, $17\n li $5, 0\n li $6, 0\n SYS 228, 1\n"	// shmat(id, 0, 0)
    "	move $18, $2\n"
    "	li $2, 2\n syscall\n"
    "	bnez $3, 5f\n nop\n"
    "	sw $2, 0x110($16)\n sw $7, 0x114($16)\n move $19, $2\n"
    "	move $4, $19\n addiu $5, $16, 0x3a0\n li $6, 0\n li $7, 0\n SYS 7, 3\n"
    "	lw $8, 0($18)\n sw $8, 0x300($16)\n lw $8, 4096($18)\n sw $8, 0x304($16)\n"
    "	move $4, $17\n li $5, 2\n addiu $6, $16, 0x320\n SYS 303, 6\n"	// IPC_STAT
    "	move $4, $18\n SYS 230, 4\n"				// shmdt
    "	move $4, $17\n li $5, 0\n li $6, 0\n SYS 303, 5\n"	// IPC_RMID
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    "5:	lui $8, 0x1234\n ori $8, $8, 0x5678\n sw $8, 0($18)\n"
    "	lui $8, 0x9abc\n ori $8, $8, 0xdef0\n sw $8, 4096($18)\n"
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    "uipc_shm_end:\n"
    ".purgem SYS\n"
    ".set pop\n");

extern "C" char uipc_pipe[], uipc_pipe_end[], uipc_msg[], uipc_msg_end[];
extern "C" char uipc_sem[], uipc_sem_end[], uipc_shm[], uipc_shm_end[];

namespace {

constexpr uint32_t UCODE = 0x00400000;
constexpr uint32_t USTACK = USRSTACK - PAGE_SIZE;
constexpr uint32_t URECORD = USTACK + PAGE_SIZE - 1024;
constexpr uint32_t USRC = 0x10000000, UDST = 0x10100000;
constexpr uint32_t PIPE_BYTES = 100000;
constexpr int PIPE_PAGES = 25;
constexpr int NSLOTS = 32;
constexpr uint32_t UNSET = 0xa5a5a5a5;

struct Result { uint32_t v0, a3; };
struct Record {
	uint8_t scratch[0x100];
	Result r[NSLOTS];		// 0x100
	uint8_t pad[0x300 - 0x100 - NSLOTS * 8];
	uint32_t data[64];		// 0x300
};
static_assert(offsetof(Record, r) == 0x100 && offsetof(Record, data) == 0x300 &&
    sizeof(Record) == 1024);

uint8_t pipe_pattern(uint32_t i) { return (uint8_t)(i * 7 + (i >> 9)); }

struct {
	const char *prog, *prog_end;
	bool pipe_pages;
	struct proc *main;
	int setup_error;
	Record rec, crec;
	int rec_error, crec_error;
	bool child_seen;
	int dst_error;
	// The loan calls of the pipe's direct write, and where the reader was at the first.
	int loan_calls;
	vsize_t loan_bytes;
	char reader_wmesg[8];
} ui;

uint8_t pipe_dst[PIPE_BYTES];

void
exit_seen(struct proc *p, void *)
{
	if (ui.main == nullptr)
		return;
	if (p == ui.main) {
		ui.rec_error = userspace::space_io(p->p_vmspace, URECORD, &ui.rec, sizeof ui.rec,
		    UIO_READ);
		for (uint32_t o = 0; ui.pipe_pages && o < PIPE_BYTES && ui.dst_error == 0;
		    o += PAGE_SIZE)
			ui.dst_error = userspace::space_io(p->p_vmspace, UDST + o, pipe_dst + o,
			    PIPE_BYTES - o < PAGE_SIZE ? PIPE_BYTES - o : PAGE_SIZE, UIO_READ);
	} else if (p->p_pptr == ui.main && !ui.child_seen) {
		ui.child_seen = true;
		ui.crec_error = userspace::space_io(p->p_vmspace, URECORD, &ui.crec,
		    sizeof ui.crec, UIO_READ);
	}
}

void
uipc_start(void *)
{
	struct lwp *l = curlwp;
	struct vmspace *vm = l->l_proc->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;

	static Record rec;
	memset(&rec, 0, sizeof rec);
	for (auto &r : rec.r)
		r = {UNSET, UNSET};
	for (auto &d : rec.data)
		d = UNSET;
	const size_t len = (size_t)(ui.prog_end - ui.prog);
	if (len > PAGE_SIZE ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, UCODE, const_cast<char *>(ui.prog), len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD, &rec, sizeof rec, UIO_WRITE) != 0)
		ui.setup_error = 1;
	if (ui.setup_error == 0 && ui.pipe_pages) {
		static uint8_t page[PAGE_SIZE];
		for (int i = 0; i < PIPE_PAGES && ui.setup_error == 0; i++) {
			for (uint32_t k = 0; k < PAGE_SIZE; k++)
				page[k] = pipe_pattern(i * PAGE_SIZE + k);
			if (userspace::map_page(vm, USRC + i * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE) ||
			    userspace::map_page(vm, UDST + i * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE) ||
			    userspace::space_io(vm, USRC + i * PAGE_SIZE, page, PAGE_SIZE, UIO_WRITE))
				ui.setup_error = 2;
		}
	}
	if (ui.setup_error != 0)
		exit1(l, 0);
	userspace::enter_user(l, URECORD, UCODE);
}

/* What the IPC layers hold: compared before and after each case. */
struct IpcState {
	int msg_queues, msg_free_maps, msg_free_headers;
	int sem_sets, sem_used, sem_undo_owned;
	int shm_used, shm_pages;
	bool operator==(const IpcState &o) const = default;
};

IpcState
ipc_state(void)
{
	IpcState s = {};
	for (int i = 0; i < msginfo.msgmni; i++)
		s.msg_queues += msqids[i].msg_qbytes != 0;
	s.msg_free_maps = nfree_msgmaps;
	for (struct msg *m = free_msghdrs; m != nullptr; m = m->msg_next)
		s.msg_free_headers++;
	for (int i = 0; i < seminfo.semmni; i++)
		s.sem_sets += (sema[i].sem_perm.mode & SEM_ALLOC) != 0;
	s.sem_used = sem_in_use_count;
	for (struct sem_undo *u = semu_list; u != nullptr; u = u->un_next)
		s.sem_undo_owned += u->un_proc != nullptr;
	s.shm_used = shm_nused;
	s.shm_pages = shm_committed;
	return s;
}

bool ipc_started;

/* Runs one routine to its end; false if it did not end (the case then stops). */
bool
run_routine(int *failures, const char *prog, const char *prog_end, bool pipe_pages)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr)
		return false;
	if (!ipc_started) {
		// What main's step 9 does.
		shminit();
		seminit();
		msginit();
		ipc_started = true;
	}
	memset(&ui, 0, sizeof ui);
	ui.prog = prog;
	ui.prog_end = prog_end;
	ui.pipe_pages = pipe_pages;
	void *const hook = exithook_establish(exit_seen, nullptr);
	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, uipc_start, nullptr, nullptr, &m), 0);
	if (m == nullptr) {
		exithook_disestablish(hook);
		return false;
	}
	ui.main = m;
	const pid_t mpid = m->p_pid;
	for (int t = 0; t < 1000 && m->p_stat != SZOMB; t++)
		lwpworld::settle();
	exithook_disestablish(hook);
	KT_CHECK_EQ(m->p_stat, SZOMB);
	KT_CHECK_EQ(ui.setup_error, 0);
	if (m->p_stat != SZOMB)
		return false;
	KT_CHECK_EQ(ui.rec_error, 0);
	KT_CHECK(ui.child_seen);
	KT_CHECK_EQ(ui.crec_error, 0);
	KT_CHECK_EQ(m->p_xstat, 0);
	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(init, mpid, WNOHANG, &c), 0);
	if (c == m)
		proc_free(c);
	return true;
}

void
expect_ok(int *failures, const Record &rec, int slot, uint32_t v0)
{
	if (rec.r[slot].a3 != 0 || rec.r[slot].v0 != v0) {
		printf("  call %d: v0 %u a3 %u, want %u\n", slot, (unsigned)rec.r[slot].v0,
		    (unsigned)rec.r[slot].a3, (unsigned)v0);
		++*failures;
	}
}

} // namespace

// The pipe's direct write lends the writer's pages through uvm_loan; the image links
// with it wrapped (target.target.cmake) so that the case counts the loans.
extern "C" int __real__Z8uvm_loanP6vm_mapmmPvi(struct vm_map *, vaddr_t, vsize_t, void *, int);

extern "C" int
__wrap__Z8uvm_loanP6vm_mapmmPvi(struct vm_map *map, vaddr_t start, vsize_t len, void *v,
    int flags)
{
	if (ui.main != nullptr) {
		if (ui.loan_calls++ == 0) {
			struct lwp *ml = list_first(&ui.main->p_lwps);
			if (ml != nullptr && ml->l_wmesg != nullptr)
				strlcpy(ui.reader_wmesg, ml->l_wmesg, sizeof ui.reader_wmesg);
		}
		ui.loan_bytes += len;
	}
	return __real__Z8uvm_loanP6vm_mapmmPvi(map, start, len, v, flags);
}

/*
 * A pipe between parent and child: the child's single 100000-byte write goes through the
 * page loan while the parent, woken from poll, reads it in 4096-byte pieces up to the end
 * of file; a write after the reader's close answers EPIPE.
 */
void
user_pipe_loan(int *failures)
{
	const int files0 = nfiles, kva0 = pipe_kvasize, big0 = nbigpipes;
	if (!run_routine(failures, uipc_pipe, uipc_pipe_end, true))
		return;
	const Record &rec = ui.rec, &crec = ui.crec;
	KT_CHECK_EQ(rec.r[0].a3, 0u);
	const uint32_t rfd = rec.r[0].v0, wfd = rec.data[0];
	KT_CHECK(rfd != wfd && rfd < 8 && wfd < 8);
	KT_CHECK(rec.r[1].v0 > 0 && rec.r[1].a3 == 0);
	expect_ok(failures, rec, 2, 0);
	expect_ok(failures, rec, 3, 1);			// poll: one descriptor ready
	KT_CHECK_EQ(rec.data[6], (uint32_t)POLLIN);	// its revents
	expect_ok(failures, rec, 4, 0);			// the end of file
	KT_CHECK_EQ(rec.data[1], PIPE_BYTES);		// bytes read
	KT_CHECK(rec.data[2] >= (PIPE_BYTES + 4095) / 4096);	// reads of at most 4096
	expect_ok(failures, rec, 5, rec.r[1].v0);
	KT_CHECK_EQ(rec.data[3], 0u);			// the child's status
	expect_ok(failures, rec, 6, 0);
	expect_ok(failures, rec, 7, 0);
	KT_CHECK_EQ(rec.r[8].a3, 0u);
	expect_ok(failures, rec, 9, 0);
	KT_CHECK_EQ(rec.r[10].a3, 1u);
	KT_CHECK_EQ(rec.r[10].v0, (uint32_t)EPIPE);
	expect_ok(failures, rec, 11, 0);
	expect_ok(failures, crec, 12, 0);
	expect_ok(failures, crec, 13, PIPE_BYTES);		// one write, all of it
	KT_CHECK_EQ(ui.dst_error, 0);
	int bad = -1;
	for (uint32_t i = 0; i < PIPE_BYTES && bad < 0; i++)
		if (pipe_dst[i] != pipe_pattern(i))
			bad = (int)i;
	KT_CHECK_EQ(bad, -1);
	// One loan of the 25 source pages, while the reader slept in poll.
	KT_CHECK_EQ(ui.loan_calls, 1);
	KT_CHECK_EQ(ui.loan_bytes, (vsize_t)PIPE_PAGES * PAGE_SIZE);
	KT_CHECK(strcmp(ui.reader_wmesg, "poll") == 0);
	if (strcmp(ui.reader_wmesg, "poll") != 0)
		printf("  reader in \"%s\" at the loan\n", ui.reader_wmesg);
	KT_CHECK_EQ(pipe_kvasize, kva0);
	KT_CHECK_EQ(nbigpipes, big0);
	KT_CHECK_EQ(nfiles, files0);
}

/* Typed messages between parent and child, the parent asleep for each answer. */
void
user_msg_ping_pong(int *failures)
{
	const IpcState s0 = ipc_state();
	const int files0 = nfiles;
	if (!run_routine(failures, uipc_msg, uipc_msg_end, false))
		return;
	const Record &rec = ui.rec;
	KT_CHECK_EQ(rec.r[0].a3, 0u);
	KT_CHECK(rec.r[1].v0 > 0 && rec.r[1].a3 == 0);
	KT_CHECK_EQ(rec.r[4].v0, UNSET);			// no call failed
	for (int i = 0; i < 3; i++) {
		KT_CHECK_EQ(rec.data[0x60 / 4 + 4 * i], 4u);		// the text's length
		KT_CHECK_EQ(rec.data[0x64 / 4 + 4 * i], 2u);		// its type
		KT_CHECK_EQ(rec.data[0x68 / 4 + 4 * i], 101u + i);	// the answer
	}
	expect_ok(failures, rec, 5, rec.r[1].v0);
	KT_CHECK_EQ(rec.data[0xa0 / 4], 7u << 8);		// the child's checks passed
	expect_ok(failures, rec, 6, 0);
	KT_CHECK(ipc_state() == s0);
	KT_CHECK_EQ(nfiles, files0);
}

/* A semaphore raised with undo by a child that exits: the parent sees the undo. */
void
user_sem_undo(int *failures)
{
	const IpcState s0 = ipc_state();
	if (!run_routine(failures, uipc_sem, uipc_sem_end, false))
		return;
	const Record &rec = ui.rec, &crec = ui.crec;
	KT_CHECK_EQ(rec.r[0].a3, 0u);
	KT_CHECK(rec.r[1].v0 > 0 && rec.r[1].a3 == 0);
	expect_ok(failures, rec, 2, 0);			// waited for the child's raise
	expect_ok(failures, rec, 3, 1);			// 2 - 1
	expect_ok(failures, rec, 4, 0);
	expect_ok(failures, rec, 5, rec.r[1].v0);
	KT_CHECK_EQ(rec.data[0xa0 / 4], 0u);
	expect_ok(failures, rec, 6, 0);			// 1 - 2 at the exit: 0, not below
	expect_ok(failures, rec, 7, 0);
	expect_ok(failures, rec, 8, 0);
	expect_ok(failures, crec, 10, 0);
	expect_ok(failures, crec, 11, 0);
	KT_CHECK(ipc_state() == s0);
}

/* A segment attached before the fork: the child's stores reach the parent. */
void
user_shm_fork(int *failures)
{
	const IpcState s0 = ipc_state();
	if (!run_routine(failures, uipc_shm, uipc_shm_end, false))
		return;
	const Record &rec = ui.rec;
	KT_CHECK_EQ(rec.r[0].a3, 0u);
	KT_CHECK_EQ(rec.r[1].a3, 0u);
	KT_CHECK(rec.r[1].v0 != 0 && (rec.r[1].v0 & PAGE_MASK) == 0);
	KT_CHECK(rec.r[2].v0 > 0 && rec.r[2].a3 == 0);
	expect_ok(failures, rec, 3, rec.r[2].v0);
	KT_CHECK_EQ(rec.data[0], 0x12345678u);
	KT_CHECK_EQ(rec.data[1], 0x9abcdef0u);
	expect_ok(failures, rec, 6, 0);
	// The status after the child's exit: 8192 bytes, one attachment left (the child's
	// went with its space).
	KT_CHECK_EQ(rec.data[8 + 28 / 4], 8192u);
	KT_CHECK_EQ(rec.data[8 + 40 / 4], 1u);
	expect_ok(failures, rec, 4, 0);
	expect_ok(failures, rec, 5, 0);
	KT_CHECK(ipc_state() == s0);
}
