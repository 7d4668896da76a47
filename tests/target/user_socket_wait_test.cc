// Local sockets seen from the kernel while a user process waits on them: a process made
// by fork1 makes a stream pair, writes 8192 bytes from a page-aligned buffer (lent, not
// copied) and rewrites that buffer, then reads its own empty end and is found asleep in
// "netio" with the loan in flight; the kernel writes to the peer and the read returns.
// The process then reads the lent bytes back as they were, polls for input and is found
// asleep in "poll" until the kernel writes again, and lists the stream sockets through
// net.local.stream.pcblist. Its results land in its stack record, read at exit.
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
#include "kern/select.h"
#include "kern/signal.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "kern/uio.h"
#include "kern/un.h"
#include "kern/wait.h"
#include "machine/vmparam.h"
#include "uvm/uvm_extern.h"

// s0: the record (sp). Result i of the routine's calls: v0 at 0x100 + 8i, a3 after it.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n"
    ".globl usockw_prog\n.globl usockw_prog_end\n"
    ".macro SYSW num, slot\n"
    "	li $2, \\num\n syscall\n"
    "	sw $2, (0x100 + 8 * \\slot)($16)\n sw $7, (0x104 + 8 * \\slot)($16)\n"
    ".endm\n"
    "usockw_prog:\n"
    "	move $16, $29\n"
    "	li $4, 1\n li $5, 1\n li $6, 0\n addiu $7, $16, 0x200\n SYSW 135, 0\n"	// socketpair
    // setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, 4): the length is the stack word.
    "	lw $4, 0x200($16)\n ori $5, $0, 0xffff\n li $6, 0x1001\n addiu $7, $16, 0x208\n"
    "	SYSW 105, 1\n"
    "	lw $4, 0x200($16)\n lui $5, 0x40\n ori $5, $5, 0x2000\n li $6, 8192\n SYSW 4, 2\n"
    "	lui $8, 0x40\n ori $8, $8, 0x2000\n li $9, 0x5a5a\n sw $9, 0($8)\n"	// rewrite
    "	lw $4, 0x200($16)\n addiu $5, $16, 0x210\n li $6, 16\n SYSW 3, 3\n"	// netio
    "	lw $4, 0x204($16)\n lui $5, 0x40\n ori $5, $5, 0x4000\n li $6, 8192\n SYSW 3, 4\n"
    "	lw $8, 0x200($16)\n sw $8, 0x220($16)\n"
    "	addiu $4, $16, 0x220\n li $5, 1\n li $6, -1\n SYSW 209, 5\n"		// poll
    "	lw $4, 0x200($16)\n addiu $5, $16, 0x230\n li $6, 16\n SYSW 3, 6\n"
    "	sw $0, 0x10($16)\n sw $0, 0x14($16)\n"				// no new value
    "	addiu $4, $16, 0x240\n li $5, 8\n li $6, 0\n addiu $7, $16, 0x260\n SYSW 202, 7\n"
    "	addiu $4, $16, 0x240\n li $5, 8\n addiu $6, $16, 0x270\n addiu $7, $16, 0x264\n"
    "	SYSW 202, 8\n"
    "	li $4, 0\n li $2, 1\n syscall\n break\n"				// exit(0)
    "usockw_prog_end:\n"
    ".set pop\n");

extern "C" char usockw_prog[], usockw_prog_end[];

namespace {

constexpr uint32_t UCODE = 0x00400000;
constexpr uint32_t UDATA = 0x00402000;	// the lent buffer, two pages
constexpr uint32_t UREAD = 0x00404000;	// where the bytes are read back, two pages
constexpr uint32_t USTACK = USRSTACK - PAGE_SIZE;
constexpr uint32_t URECORD = USTACK + PAGE_SIZE - 2048;
constexpr int NCALLS = 9;
constexpr size_t PCB_RECORD = 640;

struct Record {
	uint32_t pad[64];				// 0x10, 0x14: the stack arguments
	struct { uint32_t v0, a3; } r[NCALLS];		// 0x100
	uint32_t pad1[64 - 2 * NCALLS];
	int32_t sv[2];					// 0x200
	int32_t big;					// 0x208
	uint32_t pad2;
	char buf[16];					// 0x210
	int32_t pfd;					// 0x220: the pollfd
	int16_t events, revents;
	uint32_t pad3[2];
	char buf2[16];					// 0x230
	int32_t name[8];				// 0x240
	uint32_t oldlen0, oldlen1;			// 0x260
	uint32_t pad4[2];
	uint8_t pcbs[1000];				// 0x270
};
static_assert(offsetof(Record, r) == 0x100 && offsetof(Record, sv) == 0x200 &&
    offsetof(Record, buf) == 0x210 && offsetof(Record, pfd) == 0x220 &&
    offsetof(Record, buf2) == 0x230 && offsetof(Record, name) == 0x240 &&
    offsetof(Record, oldlen0) == 0x260 && offsetof(Record, pcbs) == 0x270 &&
    sizeof(Record) <= 2048);

struct {
	struct proc *main;
	int setup_error;
	Record rec;
	uint8_t back[8192];
	int rec_error;
} uw;

uint8_t
pattern_byte(size_t i)
{
	return (uint8_t)(i * 5 + i / 4096 + 1);
}

void
exit_seen(struct proc *p, void *)
{
	if (uw.main == nullptr || p != uw.main)
		return;
	uw.rec_error = userspace::space_io(p->p_vmspace, URECORD, &uw.rec, sizeof uw.rec,
	    UIO_READ);
	if (uw.rec_error == 0)
		uw.rec_error = userspace::space_io(p->p_vmspace, UREAD, uw.back, sizeof uw.back,
		    UIO_READ);
}

int g_pcblist_num = -1;

void
usockw_start(void *)
{
	struct lwp *l = curlwp;
	struct vmspace *vm = l->l_proc->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;
	static Record rec;
	static uint8_t data[8192];
	memset(&rec, 0xa5, sizeof rec);
	rec.pad[4] = 4;		// setsockopt's value length
	rec.big = 65536;
	rec.events = POLLIN;
	rec.revents = 0;
	// The leaf takes four more words (operation, argument, record size, count).
	const int32_t name[8] = {CTL_NET, AF_LOCAL, SOCK_STREAM, g_pcblist_num, 0, 0, 0, 0};
	memcpy(rec.name, name, sizeof name);
	rec.oldlen0 = 0;
	rec.oldlen1 = sizeof rec.pcbs;
	for (size_t i = 0; i < sizeof data; i++)
		data[i] = pattern_byte(i);
	const size_t len = (size_t)(usockw_prog_end - usockw_prog);
	bool bad = len > PAGE_SIZE ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0;
	for (uint32_t va = UDATA; !bad && va < UREAD + 2 * PAGE_SIZE; va += PAGE_SIZE)
		bad = userspace::map_page(vm, va, VM_PROT_READ | VM_PROT_WRITE) != 0;
	if (bad || userspace::space_io(vm, UCODE, usockw_prog, len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, UDATA, data, sizeof data, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD, &rec, sizeof rec, UIO_WRITE) != 0) {
		uw.setup_error = 1;
		exit1(l, 0);
	}
	userspace::enter_user(l, URECORD, UCODE);
}

/* The number the pcblist leaf of net.local.stream got at creation. */
int
pcblist_number()
{
	const struct sysctlnode *n = &sysctl_root;
	const int path[] = {CTL_NET, AF_LOCAL, SOCK_STREAM};
	for (int want : path) {
		const struct sysctlnode *next = nullptr;
		for (uint32_t i = 0; i < n->sysctl_clen; i++)
			if (n->sysctl_child[i].sysctl_num == want)
				next = &n->sysctl_child[i];
		if (next == nullptr)
			return -1;
		n = next;
	}
	for (uint32_t i = 0; i < n->sysctl_clen; i++)
		if (strcmp(n->sysctl_child[i].sysctl_name, "pcblist") == 0)
			return n->sysctl_child[i].sysctl_num;
	return -1;
}

/* Settles until the process's LWP sleeps with wmesg (or exits); true when it does. */
bool
wait_for_sleep(struct proc *m, const char *wmesg)
{
	for (int t = 0; t < 500 && m->p_stat != SZOMB; t++) {
		struct lwp *l = list_first(&m->p_lwps);
		if (l != nullptr && l->l_stat == LSSLEEP && l->l_wmesg != nullptr &&
		    strcmp(l->l_wmesg, wmesg) == 0)
			return true;
		lwpworld::settle();
	}
	return false;
}

/* The socket behind descriptor i of the pair the process made. */
struct socket *
pair_socket(struct proc *m, int i)
{
	int32_t sv[2];
	if (userspace::space_io(m->p_vmspace, URECORD + 0x200, sv, sizeof sv, UIO_READ) != 0)
		return nullptr;
	struct file *fp = fd_getfile(m->p_fd, sv[i]);
	return fp != nullptr && fp->f_type == FT_SOCKET ? static_cast<struct socket *>(
	    fp->f_data) : nullptr;
}

int
kernel_write(struct socket *so, const char *s)
{
	char buf[8];
	memcpy(buf, s, 8);
	struct iovec iov = {buf, 8};
	struct uio uio = {&iov, 1, 0, 8, UIO_SYSSPACE, UIO_WRITE, nullptr};
	return sosend(so, nullptr, &uio, nullptr, nullptr, 0, nullptr);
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
user_socket_waits(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr)
		return;
	g_pcblist_num = pcblist_number();
	KT_CHECK(g_pcblist_num >= 0);
	// A sysctl read wires the caller's buffer under the page daemon's limit, which the
	// daemon sets when it starts; the test image runs none, so the case sets the same.
	const auto wired_max0 = uvmexp.wired_max;
	if (uvmexp.wired_max == 0)
		uvmexp.wired_max = uvmexp.vmpages / 3;
	const int files0 = nfiles;
	const unsigned so_out0 = socket_pool.pr_nout;
	const long mbufs0 = mbufs_out();
	memset(&uw, 0, sizeof uw);
	void *const hook = exithook_establish(exit_seen, nullptr);
	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, usockw_start, nullptr, nullptr, &m), 0);
	if (m == nullptr) {
		exithook_disestablish(hook);
		uvmexp.wired_max = wired_max0;
		return;
	}
	uw.main = m;
	const pid_t mpid = m->p_pid;

	// The read of the empty end sleeps in "netio" with the 8192 bytes lent to the peer.
	bool asleep = wait_for_sleep(m, "netio");
	KT_CHECK(asleep);
	struct socket *so1 = asleep ? pair_socket(m, 1) : nullptr;
	KT_CHECK(so1 != nullptr);
	if (so1 != nullptr) {
		KT_CHECK_EQ(socurkva, (vsize_t)8192);
		struct mbuf *lent = so1->so_rcv.sb_mb;
		KT_CHECK(lent != nullptr && lent->m_len == 8192 &&
		    (lent->m_flags & (MB_PAGELIST | MB_READONLY_MAP)) ==
		    (MB_PAGELIST | MB_READONLY_MAP));
		KT_CHECK_EQ(kernel_write(so1, "kernel!!"), 0);
	}
	// Then poll sleeps until something arrives.
	asleep = wait_for_sleep(m, "poll");
	KT_CHECK(asleep);
	if (asleep && so1 != nullptr)
		KT_CHECK_EQ(kernel_write(so1, "arrived!"), 0);

	for (int t = 0; t < 500 && m->p_stat != SZOMB; t++)
		lwpworld::settle();
	exithook_disestablish(hook);
	uvmexp.wired_max = wired_max0;
	KT_CHECK_EQ(m->p_stat, SZOMB);
	KT_CHECK_EQ(uw.setup_error, 0);
	KT_CHECK_EQ(uw.rec_error, 0);
	if (m->p_stat != SZOMB)
		return;
	const Record &rec = uw.rec;
	auto ok = [&](int i, uint32_t v0) {
		if (rec.r[i].v0 != v0 || rec.r[i].a3 != 0) {
			printf("  call %d: v0 %u a3 %u, expected %u\n", i, (unsigned)rec.r[i].v0,
			    (unsigned)rec.r[i].a3, (unsigned)v0);
			++*failures;
		}
	};
	ok(0, 0);
	ok(1, 0);
	ok(2, 8192);
	ok(3, 8);
	KT_CHECK_EQ(memcmp(rec.buf, "kernel!!", 8), 0);
	// The reader gets the bytes as they were written, not the rewritten first word.
	ok(4, 8192);
	bool same = true;
	for (size_t i = 0; i < sizeof uw.back; i++)
		same = same && uw.back[i] == pattern_byte(i);
	KT_CHECK(same);
	ok(5, 1);
	KT_CHECK_EQ(rec.revents, POLLIN);
	ok(6, 8);
	KT_CHECK_EQ(memcmp(rec.buf2, "arrived!", 8), 0);
	// The pair are the only stream sockets: without a buffer 640 × (2 + 20); a 1000-byte
	// buffer takes one whole record and learns the full count, which the call reports
	// as ENOMEM (the buffer was short).
	ok(7, 0);
	KT_CHECK_EQ(rec.oldlen0, (uint32_t)(PCB_RECORD * 22));
	KT_CHECK_EQ(rec.r[8].v0, (uint32_t)ENOMEM);
	KT_CHECK_EQ(rec.r[8].a3, 1u);
	KT_CHECK_EQ(rec.oldlen1, (uint32_t)(PCB_RECORD * 2));
	bool filled = false;
	for (size_t i = 0; i < PCB_RECORD; i++)
		filled = filled || rec.pcbs[i] != 0xa5;
	KT_CHECK(filled);
	bool untouched = true;
	for (size_t i = PCB_RECORD; i < sizeof rec.pcbs; i++)
		untouched = untouched && rec.pcbs[i] == 0xa5;
	KT_CHECK(untouched);

	// Reaped: every file, socket, mbuf and loan is back.
	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(init, mpid, WNOHANG, &c), 0);
	if (c == m)
		proc_free(c);
	KT_CHECK_EQ(nfiles, files0);
	KT_CHECK_EQ(socket_pool.pr_nout, so_out0);
	KT_CHECK_EQ(mbufs_out(), mbufs0);
	KT_CHECK_EQ(socurkva, (vsize_t)0);
	KT_CHECK_EQ(unp_rights, 0);
}
