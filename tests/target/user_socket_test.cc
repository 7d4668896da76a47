// Local sockets from user mode: a process made by fork1 enters a MIPS routine that makes
// a stream pair and moves a pattern across it, makes a datagram pair whose short read
// loses the rest of the datagram, switches a socket to non-blocking and finds it empty,
// closes the stream's reader and writes, which SIGPIPE ends; its files close with it. The results land in its stack record, which an
// exit hook reads before the space goes.
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/fork.h"
#include "kern/hooks.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/socket.h"
#include "kern/un.h"
#include "kern/wait.h"
#include "machine/cache.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/vmparam.h"

// s0: the record (sp). Result i of the routine's calls: v0 at 0x100 + 8i, a3 after it.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n"
    ".globl usock_prog\n.globl usock_prog_end\n"
    ".macro SYS num, slot\n"
    "	li $2, \\num\n syscall\n"
    "	sw $2, (0x100 + 8 * \\slot)($16)\n sw $7, (0x104 + 8 * \\slot)($16)\n"
    ".endm\n"
    "usock_prog:\n"
    "	move $16, $29\n"
    "	li $4, 1\n li $5, 1\n li $6, 0\n addiu $7, $16, 0x200\n SYS 135, 0\n"	// socketpair
    "	lw $4, 0x200($16)\n addiu $5, $16, 0x210\n li $6, 8\n SYS 4, 1\n"	// write(sv[0])
    "	lw $4, 0x204($16)\n addiu $5, $16, 0x220\n li $6, 16\n SYS 3, 2\n"	// read(sv[1])
    "	li $4, 1\n li $5, 2\n li $6, 0\n addiu $7, $16, 0x208\n SYS 135, 3\n"	// datagrams
    "	lw $4, 0x208($16)\n addiu $5, $16, 0x210\n li $6, 8\n SYS 4, 4\n"
    "	lw $4, 0x20c($16)\n addiu $5, $16, 0x230\n li $6, 3\n SYS 3, 5\n"	// short read
    "	lw $4, 0x20c($16)\n lui $5, 0x8004\n ori $5, $5, 0x667e\n addiu $6, $16, 0x240\n"
    "	SYS 54, 6\n"							// FIONBIO
    "	lw $4, 0x20c($16)\n addiu $5, $16, 0x230\n li $6, 3\n SYS 3, 7\n"	// empty
    // One end of the datagram pair passes over the stream; it arrives as a new descriptor.
    "	lw $8, 0x208($16)\n sw $8, 0x2e0($16)\n"
    "	lw $4, 0x200($16)\n addiu $5, $16, 0x280\n li $6, 0\n SYS 28, 10\n"	// sendmsg
    "	lw $4, 0x204($16)\n addiu $5, $16, 0x300\n li $6, 0\n SYS 27, 11\n"	// recvmsg
    "	lw $4, 0x360($16)\n addiu $5, $16, 0x210\n li $6, 8\n SYS 4, 12\n"	// write(new)
    "	lw $4, 0x20c($16)\n addiu $5, $16, 0x230\n li $6, 8\n SYS 3, 13\n"	// its peer
    "	lw $4, 0x204($16)\n SYS 6, 8\n"				// close(sv[1])
    "	lw $4, 0x200($16)\n addiu $5, $16, 0x210\n li $6, 8\n SYS 4, 9\n"	// SIGPIPE
    "	li $4, 0\n li $2, 1\n syscall\n break\n"				// exit(0)
    "usock_prog_end:\n"
    ".set pop\n");

extern "C" char usock_prog[], usock_prog_end[];

namespace {

constexpr uint32_t UCODE = 0x00400000;
constexpr uint32_t USTACK = USRSTACK - PAGE_SIZE;
constexpr uint32_t URECORD = USTACK + PAGE_SIZE - 1024;
constexpr int NCALLS = 14;

struct Record {
	uint32_t pad[64];
	struct { uint32_t v0, a3; } r[NCALLS];		// 0x100
	uint32_t pad1[64 - 2 * NCALLS];
	int32_t sv[2], dv[2];				// 0x200
	char pattern[16];				// 0x210
	char buf[16];					// 0x220
	char buf2[16];					// 0x230
	int32_t one;					// 0x240
	uint32_t pad2[15];
	uint32_t msg[7];				// 0x280: sendmsg's header
	uint32_t pad3[9];
	uint32_t iov[4];				// 0x2c0
	uint32_t ctl[12];				// 0x2d0: a rights message
	uint32_t msg2[7];				// 0x300: recvmsg's header
	uint32_t pad4[9];
	uint32_t iov2[4];				// 0x340
	uint32_t ctl2[8];				// 0x350
};
static_assert(offsetof(Record, r) == 0x100 && offsetof(Record, sv) == 0x200 &&
    offsetof(Record, pattern) == 0x210 && offsetof(Record, one) == 0x240 &&
    offsetof(Record, msg) == 0x280 && offsetof(Record, iov) == 0x2c0 &&
    offsetof(Record, ctl) == 0x2d0 && offsetof(Record, msg2) == 0x300 &&
    offsetof(Record, iov2) == 0x340 && offsetof(Record, ctl2) == 0x350);

struct {
	struct proc *main;
	int setup_error;
	Record rec;
	int rec_error;
} us;

void
exit_seen(struct proc *p, void *)
{
	if (us.main == nullptr || p != us.main)
		return;
	us.rec_error = userspace::space_io(p->p_vmspace, URECORD, &us.rec, sizeof us.rec,
	    UIO_READ);
}

void
usock_start(void *)
{
	struct lwp *l = curlwp;
	struct vmspace *vm = l->l_proc->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;
	static Record rec;
	memset(&rec, 0xa5, sizeof rec);
	memcpy(rec.pattern, "sockets!", 8);
	rec.one = 1;
	const uint32_t msg[7] = {0, 0, URECORD + 0x2c0, 1, URECORD + 0x2d0, 20, 0};
	memcpy(rec.msg, msg, sizeof msg);
	rec.iov[0] = URECORD + 0x210;
	rec.iov[1] = 1;
	rec.ctl[0] = 20;
	rec.ctl[1] = SOL_SOCKET;
	rec.ctl[2] = SCM_RIGHTS;
	const uint32_t msg2[7] = {0, 0, URECORD + 0x340, 1, URECORD + 0x350, 32, 0};
	memcpy(rec.msg2, msg2, sizeof msg2);
	rec.iov2[0] = URECORD + 0x220;
	rec.iov2[1] = 16;
	const size_t len = (size_t)(usock_prog_end - usock_prog);
	if (len > PAGE_SIZE ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, UCODE, usock_prog, len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD, &rec, sizeof rec, UIO_WRITE) != 0) {
		us.setup_error = 1;
		exit1(l, 0);
	}
	userspace::enter_user(l, URECORD, UCODE);
}

} // namespace

void
user_local_sockets(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr)
		return;
	const int files0 = nfiles;
	const unsigned so_out0 = socket_pool.pr_nout;
	memset(&us, 0, sizeof us);
	void *const hook = exithook_establish(exit_seen, nullptr);
	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, usock_start, nullptr, nullptr, &m), 0);
	if (m == nullptr) {
		exithook_disestablish(hook);
		return;
	}
	us.main = m;
	const pid_t mpid = m->p_pid;
	for (int t = 0; t < 500 && m->p_stat != SZOMB; t++)
		lwpworld::settle();
	exithook_disestablish(hook);
	KT_CHECK_EQ(m->p_stat, SZOMB);
	KT_CHECK_EQ(us.setup_error, 0);
	KT_CHECK_EQ(us.rec_error, 0);
	if (m->p_stat != SZOMB)
		return;
	const Record &rec = us.rec;
	auto ok = [&](int i, uint32_t v0) {
		if (rec.r[i].v0 != v0 || rec.r[i].a3 != 0) {
			printf("  call %d: v0 %u a3 %u, expected %u\n", i, (unsigned)rec.r[i].v0,
			    (unsigned)rec.r[i].a3, (unsigned)v0);
			++*failures;
		}
	};
	ok(0, 0);
	KT_CHECK(rec.sv[0] >= 0 && rec.sv[1] > rec.sv[0]);
	ok(1, 8);
	ok(2, 8);
	KT_CHECK_EQ(memcmp(rec.buf, "sockets!", 8), 0);
	ok(3, 0);
	KT_CHECK(rec.dv[1] > rec.dv[0] && rec.dv[0] > rec.sv[1]);
	ok(4, 8);
	ok(5, 3);
	KT_CHECK_EQ(memcmp(rec.buf2, "soc", 3), 0);
	ok(6, 0);
	KT_CHECK_EQ(rec.r[7].v0, (uint32_t)EWOULDBLOCK);	// the rest of the datagram went
	KT_CHECK_EQ(rec.r[7].a3, 1u);
	// The passed end arrives in one 20-byte rights message (24 with its padding) as the
	// lowest free descriptor, and writes through it reach the datagram peer.
	ok(10, 1);
	ok(11, 1);
	KT_CHECK_EQ(rec.msg2[5], 24u);			// msg_controllen
	KT_CHECK_EQ(rec.msg2[6], 0u);			// no MSG_CTRUNC
	KT_CHECK_EQ(rec.ctl2[0], 20u);
	KT_CHECK_EQ(rec.ctl2[2], (uint32_t)SCM_RIGHTS);
	KT_CHECK((int32_t)rec.ctl2[4] > rec.dv[1]);	// the lowest free one
	ok(12, 8);
	ok(13, 8);
	KT_CHECK_EQ(memcmp(rec.buf2, "sockets!", 8), 0);
	// A write after the reader closed raises SIGPIPE, whose default ends the process
	// before the call's result could be stored.
	ok(8, 0);
	KT_CHECK_EQ(rec.r[9].v0, 0xa5a5a5a5u);
	KT_CHECK_EQ(m->p_xstat & 0x7f, SIGPIPE);	// the zombie's status

	// Reaped: every file and socket is back.
	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(init, mpid, WNOHANG, &c), 0);
	if (c == m)
		proc_free(c);
	KT_CHECK_EQ(nfiles, files0);
	KT_CHECK_EQ(socket_pool.pr_nout, so_out0);
	KT_CHECK_EQ(unp_rights, 0);
}
