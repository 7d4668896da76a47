// A stream pair shared by a user process and its child: the process makes the pair, a
// second one for the kernel's gates and a datagram pair, forks, and reads its end first;
// the kernel finds it asleep in "netio" before the child writes anything. The child's
// 12288-byte write then stops with 4096 bytes at the reader; after the reader takes 1000
// the writer is asleep again, after 3000 more it has run and sent what its storage
// allowance admits. The rest arrives in order. The parent passes one end of a third pair
// with SCM_RIGHTS in a sendmsg; the child takes it with recvmsg as its lowest free
// descriptor, writes through it and writes a last pattern back. Short reads of the
// parent's datagrams lose the rest (MSG_TRUNC). Once the parent closes its end the child
// reads the stream's end and, with SIGPIPE blocked, gets EPIPE from a write; the parent
// collects the child's status. The kernel gates by writing into the second pair, whose
// ends each process reads while it should hold still.
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/fork.h"
#include "kern/hooks.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "kern/un.h"
#include "kern/wait.h"
#include "machine/vmparam.h"

// s0: the record (sp). Result i of the routine's calls: v0 at 0x100 + 8i, a3 after it.
// The parent and the child each write their own copy of the record.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n"
    ".globl usockf_prog\n.globl usockf_prog_end\n"
    ".macro SYSF num, slot\n"
    "	li $2, \\num\n syscall\n"
    "	sw $2, (0x100 + 8 * \\slot)($16)\n sw $7, (0x104 + 8 * \\slot)($16)\n"
    ".endm\n"
    "usockf_prog:\n"
    "	move $16, $29\n"
    "	li $4, 1\n li $5, 1\n li $6, 0\n addiu $7, $16, 0x200\n SYSF 135, 0\n"	// sv
    "	li $4, 1\n li $5, 1\n li $6, 0\n addiu $7, $16, 0x208\n SYSF 135, 1\n"	// tv: gates
    "	li $4, 1\n li $5, 2\n li $6, 0\n addiu $7, $16, 0x320\n SYSF 135, 16\n"	// dv
    "	SYSF 2, 2\n"							// fork
    "	bnez $3, 1f\n nop\n"						// v1 set: the child
    "	move $17, $2\n"
    "	lw $4, 0x204($16)\n SYSF 6, 14\n"				// close(sv[1])
    "	lw $4, 0x320($16)\n addiu $5, $16, 0x230\n li $6, 8\n SYSF 4, 17\n"	// datagrams
    "	lw $4, 0x320($16)\n addiu $5, $16, 0x240\n li $6, 8\n SYSF 4, 18\n"
    "	lw $4, 0x200($16)\n lui $5, 0x40\n ori $5, $5, 0x6000\n li $6, 1000\n SYSF 3, 3\n"
    "	lw $4, 0x208($16)\n addiu $5, $16, 0x220\n li $6, 8\n SYSF 3, 4\n"	// gate 2
    "	lw $4, 0x200($16)\n lui $5, 0x40\n ori $5, $5, 0x63e8\n li $6, 3000\n SYSF 3, 5\n"
    "	lw $4, 0x208($16)\n addiu $5, $16, 0x228\n li $6, 8\n SYSF 3, 6\n"	// gate 3
    // recvfrom(sv[0], the rest, 8288, MSG_WAITALL, 0, 0): the last two are stack words.
    "	lw $4, 0x200($16)\n lui $5, 0x40\n ori $5, $5, 0x6fa0\n li $6, 8288\n li $7, 0x40\n"
    "	SYSF 29, 7\n"
    "	li $4, 1\n li $5, 1\n li $6, 0\n addiu $7, $16, 0x210\n SYSF 135, 8\n"	// up
    "	lw $8, 0x214($16)\n sw $8, 0x2c0($16)\n"			// rights: up[1]
    "	lw $4, 0x200($16)\n addiu $5, $16, 0x280\n li $6, 0\n SYSF 28, 9\n"	// sendmsg
    "	lw $4, 0x214($16)\n SYSF 6, 10\n"				// close(up[1])
    "	lw $4, 0x210($16)\n addiu $5, $16, 0x260\n li $6, 16\n SYSF 3, 11\n"
    "	lw $4, 0x200($16)\n addiu $5, $16, 0x270\n li $6, 16\n SYSF 3, 12\n"
    "	lw $4, 0x200($16)\n SYSF 6, 15\n"				// close(sv[0])
    "	move $4, $17\n addiu $5, $16, 0x218\n li $6, 0\n li $7, 0\n SYSF 7, 13\n"	// wait4
    "	li $4, 0\n li $2, 1\n syscall\n break\n"				// exit(0)
    "1:	lw $4, 0x200($16)\n SYSF 6, 13\n"				// close(sv[0])
    "	lw $4, 0x20c($16)\n addiu $5, $16, 0x220\n li $6, 8\n SYSF 3, 3\n"	// gate 1
    "	lw $4, 0x204($16)\n lui $5, 0x40\n ori $5, $5, 0x2000\n li $6, 12288\n SYSF 4, 4\n"
    "	lw $4, 0x204($16)\n addiu $5, $16, 0x2d0\n li $6, 0\n SYSF 27, 5\n"	// recvmsg
    "	lw $4, 0x310($16)\n addiu $5, $16, 0x240\n li $6, 8\n SYSF 4, 6\n"	// passed end
    "	lw $4, 0x204($16)\n addiu $5, $16, 0x238\n li $6, 8\n SYSF 4, 7\n"
    "	lw $4, 0x324($16)\n addiu $5, $16, 0x340\n li $6, 0\n SYSF 27, 11\n"	// short
    "	lw $4, 0x324($16)\n addiu $5, $16, 0x380\n li $6, 0\n SYSF 27, 12\n"
    "	lw $4, 0x204($16)\n addiu $5, $16, 0x260\n li $6, 16\n SYSF 3, 8\n"	// EOF
    "	li $4, 1\n addiu $5, $16, 0x328\n li $6, 0\n SYSF 293, 9\n"	// block SIGPIPE
    "	lw $4, 0x204($16)\n addiu $5, $16, 0x238\n li $6, 8\n SYSF 4, 10\n"	// EPIPE
    "	li $4, 3\n li $2, 1\n syscall\n break\n"				// exit(3)
    "usockf_prog_end:\n"
    ".set pop\n");

extern "C" char usockf_prog[], usockf_prog_end[];

namespace {

constexpr uint32_t UCODE = 0x00400000;
constexpr uint32_t UDATA = 0x00402000;	// what the child writes, three pages
constexpr uint32_t UREAD = 0x00406000;	// where the parent reads it, three pages
constexpr uint32_t USTACK = USRSTACK - PAGE_SIZE;
constexpr uint32_t URECORD = USTACK + PAGE_SIZE - 2048;
constexpr size_t BULK = 12288;
constexpr int NCALLS = 19;

struct Record {
	uint32_t pad[64];				// 0x10, 0x14: recvfrom's last arguments
	struct { uint32_t v0, a3; } r[NCALLS];		// 0x100
	uint32_t pad1[64 - 2 * NCALLS];
	int32_t sv[2], tv[2], up[2];			// 0x200
	int32_t status;					// 0x218
	uint32_t pad2;
	char gate[16];					// 0x220
	char ppat[8], cpat[8], tpat[8];			// 0x230
	uint32_t pad3[2];
	char got_msg[16];				// 0x250: the child's recvmsg data
	char got_up[16];				// 0x260: the parent's read of up[0]
	char got_child[16];				// 0x270: its last read of sv[0]
	uint32_t msg[7];				// 0x280: sendmsg's header
	uint32_t pad4;
	uint32_t iov[2];				// 0x2a0
	uint32_t pad5[2];
	uint32_t ctl[8];				// 0x2b0: a rights message, the descriptor at 16
	uint32_t msg2[7];				// 0x2d0: recvmsg's header
	uint32_t pad6;
	uint32_t iov2[2];				// 0x2f0
	uint32_t pad7[2];
	uint32_t ctl2[8];				// 0x300
	int32_t dv[2];					// 0x320
	uint32_t sigset[4];				// 0x328
	uint32_t pad8[2];
	uint32_t msg3[7];				// 0x340: the short datagram reads
	uint32_t pad9[9];
	uint32_t msg4[7];				// 0x380
	uint32_t pad10;
	uint32_t iov3[2], pad11[2], iov4[2], pad12[2];	// 0x3a0, 0x3b0
	char got_dg[8], got_dg2[8];			// 0x3c0
};
static_assert(offsetof(Record, r) == 0x100 && offsetof(Record, sv) == 0x200 &&
    offsetof(Record, status) == 0x218 && offsetof(Record, gate) == 0x220 &&
    offsetof(Record, ppat) == 0x230 && offsetof(Record, tpat) == 0x240 &&
    offsetof(Record, got_msg) == 0x250 && offsetof(Record, got_child) == 0x270 &&
    offsetof(Record, msg) == 0x280 && offsetof(Record, iov) == 0x2a0 &&
    offsetof(Record, ctl) == 0x2b0 && offsetof(Record, msg2) == 0x2d0 &&
    offsetof(Record, iov2) == 0x2f0 && offsetof(Record, ctl2) == 0x300 &&
    offsetof(Record, dv) == 0x320 && offsetof(Record, sigset) == 0x328 &&
    offsetof(Record, msg3) == 0x340 && offsetof(Record, msg4) == 0x380 &&
    offsetof(Record, iov3) == 0x3a0 && offsetof(Record, iov4) == 0x3b0 &&
    offsetof(Record, got_dg) == 0x3c0 &&
    sizeof(Record) <= 2048);

struct {
	struct proc *main;
	int setup_error;
	Record rec, crec;		// the parent's and the child's at their exits
	uint8_t back[BULK];
	int rec_error, crec_error;
	pid_t child_pid;
} uf;

uint8_t
pattern_byte(size_t i)
{
	return (uint8_t)(i * 7 + i / 4096 + 3);
}

void
exit_seen(struct proc *p, void *)
{
	if (uf.main == nullptr)
		return;
	if (p == uf.main) {
		uf.rec_error = userspace::space_io(p->p_vmspace, URECORD, &uf.rec,
		    sizeof uf.rec, UIO_READ);
		if (uf.rec_error == 0)
			uf.rec_error = userspace::space_io(p->p_vmspace, UREAD, uf.back,
			    sizeof uf.back, UIO_READ);
	} else if (p->p_pptr == uf.main) {
		uf.child_pid = p->p_pid;
		uf.crec_error = userspace::space_io(p->p_vmspace, URECORD, &uf.crec,
		    sizeof uf.crec, UIO_READ);
	}
}

void
usockf_start(void *)
{
	struct lwp *l = curlwp;
	struct vmspace *vm = l->l_proc->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;
	static Record rec;
	static uint8_t data[BULK];
	memset(&rec, 0xa5, sizeof rec);
	rec.pad[4] = 0;		// recvfrom: no address wanted
	rec.pad[5] = 0;
	memcpy(rec.ppat, "parent->", 8);
	memcpy(rec.cpat, "child!!!", 8);
	memcpy(rec.tpat, "through!", 8);
	const uint32_t msg[7] = {0, 0, URECORD + 0x2a0, 1, URECORD + 0x2b0, 20, 0};
	memcpy(rec.msg, msg, sizeof msg);
	rec.iov[0] = URECORD + 0x230;
	rec.iov[1] = 8;
	rec.ctl[0] = 20;
	rec.ctl[1] = SOL_SOCKET;
	rec.ctl[2] = SCM_RIGHTS;
	const uint32_t msg2[7] = {0, 0, URECORD + 0x2f0, 1, URECORD + 0x300, 32, 0};
	memcpy(rec.msg2, msg2, sizeof msg2);
	rec.iov2[0] = URECORD + 0x250;
	rec.iov2[1] = 16;
	const uint32_t msg3[7] = {0, 0, URECORD + 0x3a0, 1, 0, 0, 0};
	memcpy(rec.msg3, msg3, sizeof msg3);
	const uint32_t msg4[7] = {0, 0, URECORD + 0x3b0, 1, 0, 0, 0};
	memcpy(rec.msg4, msg4, sizeof msg4);
	rec.iov3[0] = URECORD + 0x3c0;
	rec.iov3[1] = 3;
	rec.iov4[0] = URECORD + 0x3c8;
	rec.iov4[1] = 3;
	memset(rec.sigset, 0, sizeof rec.sigset);
	rec.sigset[0] = 1u << (SIGPIPE - 1);
	for (size_t i = 0; i < sizeof data; i++)
		data[i] = pattern_byte(i);
	const size_t len = (size_t)(usockf_prog_end - usockf_prog);
	bool bad = len > PAGE_SIZE ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0;
	for (uint32_t va = UDATA; !bad && va < UREAD + 3 * PAGE_SIZE; va += PAGE_SIZE)
		bad = userspace::map_page(vm, va, VM_PROT_READ | VM_PROT_WRITE) != 0;
	if (bad || userspace::space_io(vm, UCODE, usockf_prog, len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, UDATA, data, sizeof data, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD, &rec, sizeof rec, UIO_WRITE) != 0) {
		uf.setup_error = 1;
		exit1(l, 0);
	}
	userspace::enter_user(l, URECORD, UCODE);
}

/* True when p's LWP sleeps in "netio" on chan. */
bool
netio_on(struct proc *p, const volatile void *chan)
{
	struct lwp *l = p != nullptr ? list_first(&p->p_lwps) : nullptr;
	return l != nullptr && l->l_stat == LSSLEEP && l->l_wmesg != nullptr &&
	    strcmp(l->l_wmesg, "netio") == 0 && l->l_wchan == chan;
}

/* Settles until the parent sleeps on pchan and its child on cchan; true when both do. */
bool
both_asleep(struct proc *m, const volatile void *pchan, const volatile void *cchan)
{
	for (int t = 0; t < 500 && m->p_stat != SZOMB; t++) {
		if (netio_on(m, pchan) && netio_on(list_first(&m->p_children), cchan))
			return true;
		lwpworld::settle();
	}
	return false;
}

/* The socket behind the descriptor at record offset off of m's record, in holder's table. */
struct socket *
socket_at(struct proc *m, uint32_t off, struct proc *holder)
{
	int32_t fd = -1;
	if (userspace::space_io(m->p_vmspace, URECORD + off, &fd, sizeof fd, UIO_READ) != 0)
		return nullptr;
	struct file *fp = fd_getfile(holder->p_fd, fd);
	return fp != nullptr && fp->f_type == FT_SOCKET ? static_cast<struct socket *>(
	    fp->f_data) : nullptr;
}

/* Eight bytes into so from the kernel: they arrive at its peer. */
int
gate(struct socket *so)
{
	char buf[8];
	memcpy(buf, "gate-ok!", 8);
	struct iovec iov = {buf, 8};
	struct uio uio = {&iov, 1, 0, 8, UIO_SYSSPACE, UIO_WRITE, nullptr};
	return sosend(so, nullptr, &uio, nullptr, nullptr, 0, nullptr);
}

uint32_t
result(struct proc *m, int i)
{
	return userspace::space_word(m->p_vmspace, URECORD + 0x100 + 8 * (uint32_t)i);
}

long
mbufs_out()
{
	long n = 0;
	for (int t = 1; t < NMBTYPES; t++)
		n += (long)mbstat.m_mtypes[t];
	return n;
}

} // namespace

void
user_socket_fork(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr)
		return;
	const int files0 = nfiles;
	const unsigned so_out0 = socket_pool.pr_nout;
	const long mbufs0 = mbufs_out();
	memset(&uf, 0, sizeof uf);
	void *const hook = exithook_establish(exit_seen, nullptr);
	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, usockf_start, nullptr, nullptr, &m), 0);
	if (m == nullptr) {
		exithook_disestablish(hook);
		return;
	}
	uf.main = m;
	const pid_t mpid = m->p_pid;

	// Gate 1: the parent reads its empty end while the child holds at its gate.
	struct socket *s0 = nullptr, *s1 = nullptr, *t0 = nullptr, *t1 = nullptr;
	for (int t = 0; t < 500 && m->p_stat != SZOMB && t1 == nullptr; t++) {
		// The parent keeps sv[0] and the gates, the child sv[1].
		struct proc *c = list_first(&m->p_children);
		if (result(m, 1) == 0 && c != nullptr) {
			s0 = socket_at(m, 0x200, m);
			s1 = socket_at(m, 0x204, c);
			t0 = socket_at(m, 0x208, m);
			t1 = socket_at(m, 0x20c, c);
		}
		if (t1 == nullptr)
			lwpworld::settle();
	}
	KT_CHECK(s0 != nullptr && s1 != nullptr && t0 != nullptr && t1 != nullptr);
	bool ok_gates = s0 != nullptr && s1 != nullptr && t0 != nullptr && t1 != nullptr;
	bool asleep = ok_gates && both_asleep(m, &s0->so_rcv.sb_cc, &t1->so_rcv.sb_cc);
	KT_CHECK(asleep);
	if (asleep) {
		KT_CHECK_EQ(s0->so_rcv.sb_cc, (uint32_t)0);
		KT_CHECK_EQ(gate(t0), 0);
	}
	// Gate 2: the write stopped at the reader's 4096; the reader took 1000, which
	// leaves less space than the low-water mark, so the writer sleeps again.
	asleep = asleep && both_asleep(m, &t0->so_rcv.sb_cc, &s1->so_snd.sb_cc);
	KT_CHECK(asleep);
	if (asleep) {
		KT_CHECK_EQ(s0->so_rcv.sb_cc, (uint32_t)(4096 - 1000));
		KT_CHECK_EQ(gate(t1), 0);
	}
	// Gate 3: after 3000 more the writer ran and is asleep again. The first 4096 came as
	// one lent page, charged 256 + 4096 of storage until its last 96 bytes are read, so
	// the writer's allowance was 8192 - 4352 = 3840 (under the 4000 bytes of room): it
	// copied a cluster and 200-byte header mbufs up to that.
	asleep = asleep && both_asleep(m, &t0->so_rcv.sb_cc, &s1->so_snd.sb_cc);
	KT_CHECK(asleep);
	if (asleep) {
		KT_CHECK_EQ(s0->so_rcv.sb_cc, (uint32_t)(96 + 3840));
		KT_CHECK_EQ(gate(t1), 0);
	}

	for (int t = 0; t < 1000 && m->p_stat != SZOMB; t++)
		lwpworld::settle();
	exithook_disestablish(hook);
	KT_CHECK_EQ(m->p_stat, SZOMB);
	KT_CHECK_EQ(uf.setup_error, 0);
	KT_CHECK_EQ(uf.rec_error, 0);
	KT_CHECK_EQ(uf.crec_error, 0);
	if (m->p_stat != SZOMB)
		return;
	auto ok = [&](const Record &rec, const char *who, int i, uint32_t v0) {
		if (rec.r[i].v0 != v0 || rec.r[i].a3 != 0) {
			printf("  %s call %d: v0 %u a3 %u, expected %u\n", who, i,
			    (unsigned)rec.r[i].v0, (unsigned)rec.r[i].a3, (unsigned)v0);
			++*failures;
		}
	};
	const Record &p = uf.rec, &c = uf.crec;
	ok(p, "parent", 0, 0);
	ok(p, "parent", 1, 0);
	ok(p, "parent", 2, (uint32_t)uf.child_pid);
	ok(c, "child", 2, 0);
	ok(c, "child", 3, 8);
	KT_CHECK_EQ(memcmp(c.gate, "gate-ok!", 8), 0);
	ok(c, "child", 4, (uint32_t)BULK);
	ok(p, "parent", 3, 1000);
	ok(p, "parent", 4, 8);
	ok(p, "parent", 5, 3000);
	ok(p, "parent", 6, 8);
	ok(p, "parent", 7, (uint32_t)(BULK - 4000));
	bool same = true;
	for (size_t i = 0; i < sizeof uf.back; i++)
		same = same && uf.back[i] == pattern_byte(i);
	KT_CHECK(same);
	// The passed end arrives as the child's lowest free descriptor, the one its close of
	// sv[0] left (the parent's number for it is higher), and what the child writes
	// through it reaches the parent.
	ok(p, "parent", 8, 0);
	ok(p, "parent", 9, 8);
	ok(p, "parent", 10, 0);
	ok(c, "child", 5, 8);
	KT_CHECK_EQ(memcmp(c.got_msg, "parent->", 8), 0);
	KT_CHECK_EQ(c.msg2[5], 24u);			// msg_controllen
	KT_CHECK_EQ(c.msg2[6], 0u);			// no MSG_CTRUNC
	KT_CHECK_EQ(c.ctl2[0], 20u);
	KT_CHECK_EQ(c.ctl2[2], (uint32_t)SCM_RIGHTS);
	ok(c, "child", 13, 0);
	ok(p, "parent", 14, 0);
	KT_CHECK_EQ((int32_t)c.ctl2[4], c.sv[0]);
	KT_CHECK((int32_t)c.ctl2[4] < p.up[1]);
	ok(c, "child", 6, 8);
	ok(p, "parent", 11, 8);
	KT_CHECK_EQ(memcmp(p.got_up, "through!", 8), 0);
	ok(c, "child", 7, 8);
	ok(p, "parent", 12, 8);
	KT_CHECK_EQ(memcmp(p.got_child, "child!!!", 8), 0);
	// Datagrams keep their boundaries: a 3-byte read of each 8-byte one loses the rest
	// and says so.
	ok(p, "parent", 16, 0);
	ok(p, "parent", 17, 8);
	ok(p, "parent", 18, 8);
	ok(c, "child", 11, 3);
	ok(c, "child", 12, 3);
	KT_CHECK_EQ(memcmp(c.got_dg, "par", 3), 0);
	KT_CHECK_EQ(memcmp(c.got_dg2, "thr", 3), 0);
	KT_CHECK_EQ(c.msg3[6], (uint32_t)MSG_TRUNC);
	KT_CHECK_EQ(c.msg4[6], (uint32_t)MSG_TRUNC);
	// Once the parent closes its end the child reads the end of the stream, and with
	// SIGPIPE blocked its write returns EPIPE.
	ok(p, "parent", 15, 0);
	ok(c, "child", 8, 0);
	ok(c, "child", 9, 0);
	KT_CHECK_EQ(c.r[10].v0, (uint32_t)EPIPE);
	KT_CHECK_EQ(c.r[10].a3, 1u);
	ok(p, "parent", 13, (uint32_t)uf.child_pid);
	KT_CHECK_EQ(p.status, 3 << 8);

	// Reaped: every file, socket, mbuf and right is back.
	struct proc *z = nullptr;
	KT_CHECK_EQ(find_stopped_child(init, mpid, WNOHANG, &z), 0);
	if (z == m)
		proc_free(z);
	KT_CHECK_EQ(nfiles, files0);
	KT_CHECK_EQ(socket_pool.pr_nout, so_out0);
	KT_CHECK_EQ(mbufs_out(), mbufs0);
	KT_CHECK_EQ(socurkva, (vsize_t)0);
	KT_CHECK_EQ(unp_rights, 0);
}
