// The descriptor rows from user mode: a process made by fork1 gets two test objects in
// its table (0 read-write, 1 read-only and empty) and enters a MIPS routine that writes
// and reads patterns, duplicates and closes descriptors, switches the empty object to
// non-blocking, polls it while a callout readies it after 7 ticks, waits in kevent for a
// 20 ms timer, and forks a child that finds the kqueue descriptor closed and the objects
// shared. Each call's result words land in the routine's stack record, which an exit hook
// reads before the space goes.
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/fork.h"
#include "kern/hooks.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/select.h"
#include "kern/signal.h"
#include "kern/stat.h"
#include "kern/wait.h"
#include "machine/cache.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/vmparam.h"

// s0: the record (sp). Result i of the routine's calls: v0 at 0x100 + 8i, a3 after it.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n"
    ".globl udesc_prog\n.globl udesc_prog_end\n"
    ".macro SYS num, slot\n"
    "	li $2, \\num\n syscall\n"
    "	sw $2, (0x100 + 8 * \\slot)($16)\n sw $7, (0x104 + 8 * \\slot)($16)\n"
    ".endm\n"
    "udesc_prog:\n"
    "	move $16, $29\n"
    "	li $4, 0\n addiu $5, $16, 0x200\n li $6, 8\n SYS 4, 0\n"	// write(0, buf, 8)
    "	li $4, 0\n addiu $5, $16, 0x220\n li $6, 8\n SYS 3, 1\n"	// read(0, buf2, 8)
    "	li $4, 0\n addiu $5, $16, 0x280\n li $6, 2\n SYS 121, 2\n"	// writev(0, iov, 2)
    "	li $4, 0\n addiu $5, $16, 0x290\n li $6, 2\n SYS 120, 3\n"	// readv(0, iov2, 2)
    "	li $4, 0\n SYS 41, 4\n"					// dup(0)
    "	li $4, 0\n li $5, 7\n SYS 90, 5\n"				// dup2(0, 7)
    "	li $4, 1\n li $5, 3\n SYS 92, 6\n"				// fcntl(1, F_GETFL)
    "	li $4, 0\n li $5, 0\n li $6, 10\n SYS 92, 7\n"		// fcntl(0, F_DUPFD, 10)
    "	li $4, 0\n li $5, 2\n li $6, 1\n SYS 92, 8\n"		// fcntl(0, F_SETFD, 1)
    "	li $4, 0\n li $5, 1\n SYS 92, 9\n"				// fcntl(0, F_GETFD)
    "	li $4, 7\n li $5, 10\n SYS 92, 10\n"			// fcntl(7, F_CLOSEM)
    "	li $4, 0\n li $5, 11\n SYS 92, 11\n"			// fcntl(0, F_MAXFD)
    "	li $4, 1\n lui $5, 0x8004\n ori $5, $5, 0x667e\n addiu $6, $16, 0x3a0\n SYS 54, 12\n"
    "	li $4, 1\n addiu $5, $16, 0x220\n li $6, 4\n SYS 3, 13\n"	// read(1): empty
    "	addiu $4, $16, 0x2a0\n li $5, 1\n li $6, 1000\n SYS 209, 14\n"	// poll, 1 s
    "	li $4, 1\n addiu $5, $16, 0x230\n li $6, 4\n SYS 3, 15\n"	// read(1)
    "	li $4, 2\n addiu $5, $16, 0x3b0\n li $6, 0\n li $7, 0\n"
    "	addiu $8, $16, 0x3b8\n sw $8, 16($16)\n SYS 93, 22\n"	// select(2, {1}, 0, 0, 50 ms)
    "	SYS 344, 16\n"						// kqueue()
    "	move $17, $2\n"
    "	addiu $8, $16, 0x300\n sw $8, 16($16)\n"			// event list
    "	li $8, 4\n sw $8, 20($16)\n"
    "	addiu $8, $16, 0x380\n sw $8, 24($16)\n"			// 1 s time-out
    "	move $4, $17\n addiu $5, $16, 0x2c0\n li $6, 2\n addiu $7, $16, 0x300\n"
    "	lw $8, 20($16)\n sw $8, 16($16)\n lw $8, 24($16)\n sw $8, 20($16)\n"
    "	SYS 345, 17\n"						// kevent(kq, 2 changes, 4)
    "	li $2, 2\n syscall\n"					// fork
    "	bnez $3, 3f\n nop\n"
    "	sw $2, 0x190($16)\n sw $7, 0x194($16)\n"			// slot 18: the child's pid
    "	sw $2, 0x3c0($16)\n move $18, $2\n"
    "	move $4, $17\n addiu $5, $16, 0x3c0\n li $6, 1\n addiu $7, $16, 0x3e0\n"
    "	li $8, 1\n sw $8, 16($16)\n addiu $8, $16, 0x380\n sw $8, 20($16)\n"
    "	SYS 345, 21\n"						// kevent: the child's exit
    "	move $2, $18\n"
    "	move $4, $2\n addiu $5, $16, 0x3a8\n li $6, 0\n li $7, 0\n SYS 7, 19\n"	// wait4
    "	li $4, 0\n addiu $5, $16, 0x240\n li $6, 4\n SYS 3, 20\n"	// read(0): the child's byte
    "	li $4, 0\n li $2, 1\n syscall\n break\n"			// exit(0)
    // The child: the kqueue is not inherited; the objects are shared.
    "3:	move $4, $17\n li $5, 0\n li $6, 0\n addiu $7, $16, 0x300\n"
    "	li $8, 1\n sw $8, 16($16)\n sw $0, 20($16)\n"
    "	li $2, 345\n syscall\n"
    "	li $8, 9\n bne $2, $8, 5f\n nop\n"				// EBADF
    "	beqz $7, 5f\n nop\n"
    "	li $4, 2\n addiu $5, $16, 0x210\n li $6, 1\n li $2, 4\n syscall\n"	// write(2, "C", 1)
    "	li $8, 1\n bne $2, $8, 5f\n nop\n"
    "	li $4, 9\n li $2, 1\n syscall\n break\n"			// exit(9)
    "5:	li $4, 0xee\n li $2, 1\n syscall\n break\n"
    "udesc_prog_end:\n"
    ".purgem SYS\n"
    ".set pop\n");

extern "C" char udesc_prog[], udesc_prog_end[];

namespace {



constexpr uint32_t UCODE = 0x00400000;
constexpr uint32_t USTACK = USRSTACK - PAGE_SIZE;
constexpr uint32_t URECORD = USTACK + PAGE_SIZE - 1024;
constexpr int NSLOTS = 23;

struct Result { uint32_t v0, a3; };
struct Record {
	uint8_t scratch[0x100];		// the call's stack arguments at 16 and 20
	Result r[NSLOTS];		// 0x100
	uint8_t pad0[0x200 - 0x100 - NSLOTS * 8];
	uint8_t buf[0x10];		// 0x200: "ABCDEFGH"
	uint8_t cbyte[0x10];		// 0x210: "C"
	uint8_t buf2[0x10];		// 0x220
	uint8_t buf3[0x10];		// 0x230
	uint8_t xyz[0x10];		// 0x240: "xyz", later the child's byte
	uint8_t digits[0x10];		// 0x250: "12345"
	uint8_t vin[0x10];		// 0x260
	uint8_t vin2[0x10];		// 0x270
	uint32_t iov[4];		// 0x280
	uint32_t iov2[4];		// 0x290
	struct pollfd pfd;		// 0x2a0
	uint8_t pad1[0x2c0 - 0x2a8];
	struct kevent changes[2];	// 0x2c0
	struct kevent events[4];	// 0x300
	int32_t ts[2];			// 0x380
	uint8_t pad2[0x3a0 - 0x388];
	int32_t one;			// 0x3a0
	int32_t pad3;
	int32_t status;			// 0x3a8
	int32_t pad4;
	uint32_t rset;			// 0x3b0
	int32_t pad5;
	int32_t tv[2];			// 0x3b8
	struct kevent pchange;		// 0x3c0
	struct kevent pevent;		// 0x3e0
};
static_assert(offsetof(Record, r) == 0x100 && offsetof(Record, buf) == 0x200 &&
    offsetof(Record, iov) == 0x280 && offsetof(Record, pfd) == 0x2a0 &&
    offsetof(Record, changes) == 0x2c0 && offsetof(Record, events) == 0x300 &&
    offsetof(Record, ts) == 0x380 && offsetof(Record, one) == 0x3a0 &&
    offsetof(Record, status) == 0x3a8 && offsetof(Record, rset) == 0x3b0 &&
    offsetof(Record, tv) == 0x3b8 && offsetof(Record, pchange) == 0x3c0 &&
    offsetof(Record, pevent) == 0x3e0 && sizeof(Record) <= 1024);

/* The test object: a small byte queue; the empty one arms a callout at its first poll. */
struct Obj {
	uint8_t q[64];
	int n;
	struct select_info sel;
	struct callout c;
	bool armed;
	int armed_at, fired_at, last_read_at;
	int closes;
};
Obj objs[2];

void
obj_fire(void *arg)
{
	auto *o = static_cast<Obj *>(arg);
	o->fired_at = hardclock_ticks;
	o->q[o->n++] = '!';
	selwakeup(&o->sel);
	knote(o->sel.sel_klist, 0);
}

int
obj_read(struct file *fp, off_t *, struct uio *uio, struct ucred *, int)
{
	auto *o = static_cast<Obj *>(fp->f_data);
	o->last_read_at = hardclock_ticks;
	if (o->n == 0)
		return (fp->f_flags & FF_NONBLOCK) ? EWOULDBLOCK : EIO;
	int m = o->n < (int)uio->uio_resid ? o->n : (int)uio->uio_resid;
	int error = uiomove(o->q, m, uio);
	memmove(o->q, o->q + m, o->n - m);
	o->n -= m;
	return error;
}

int
obj_write(struct file *fp, off_t *, struct uio *uio, struct ucred *, int)
{
	auto *o = static_cast<Obj *>(fp->f_data);
	int m = (int)uio->uio_resid;
	if (m > (int)sizeof(o->q) - o->n)
		m = (int)sizeof(o->q) - o->n;
	int error = uiomove(o->q + o->n, m, uio);
	o->n += m;
	return error;
}

int obj_ioctl(struct file *, u_long, void *, struct proc *) { return 0; }

int
obj_poll(struct file *fp, int events, struct proc *p)
{
	auto *o = static_cast<Obj *>(fp->f_data);
	if (o->n > 0)
		return events & (POLLIN | POLLRDNORM);
	if (!o->armed) {
		o->armed = true;
		o->armed_at = hardclock_ticks;
		callout_reset(&o->c, 7, obj_fire, o);
	}
	selrecord(p, &o->sel);
	return 0;
}

int obj_stat(struct file *, struct stat *, struct proc *) { return 0; }

int
obj_close(struct file *fp, struct proc *)
{
	static_cast<Obj *>(fp->f_data)->closes++;
	return 0;
}

void
obj_kq_detach(struct knote *kn)
{
	klist_remove(&static_cast<Obj *>(kn->kn_fp->f_data)->sel.sel_klist, kn);
}

int
obj_kq_event(struct knote *kn, long)
{
	kn->kn_kevent.data = static_cast<Obj *>(kn->kn_fp->f_data)->n;
	return kn->kn_kevent.data > 0;
}

const struct filtops obj_read_filtops = {1, nullptr, obj_kq_detach, obj_kq_event};

int
obj_kqfilter(struct file *fp, struct knote *kn)
{
	if (kn->kn_kevent.filter != EVFILT_READ)
		return EINVAL;
	kn->kn_filtops = &obj_read_filtops;
	klist_insert(&static_cast<Obj *>(fp->f_data)->sel.sel_klist, kn);
	return 0;
}

const struct fileops obj_ops = {obj_read, obj_write, obj_ioctl, fnullop_fcntl, obj_poll,
    obj_stat, obj_close, obj_kqfilter};

struct {
	struct proc *main;
	int setup_error;
	Record rec;
	int rec_error;
	int child_xstat;
	bool child_seen;
} ud;

void
exit_seen(struct proc *p, void *)
{
	if (ud.main == nullptr)
		return;
	if (p != ud.main)
		return;
	ud.rec_error = userspace::space_io(p->p_vmspace, URECORD, &ud.rec, sizeof ud.rec,
	    UIO_READ);
}

void
udesc_start(void *)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct vmspace *vm = p->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;

	// The two objects in the table: 0 read-write, 1 read-only.
	const uint32_t modes[2] = {FF_READ | FF_WRITE, FF_READ};
	for (int i = 0; i < 2; i++) {
		struct file *fp;
		int fd;
		if (falloc(p, &fp, &fd) != 0 || fd != i) {
			ud.setup_error = 2;
			exit1(l, 0);
		}
		fp->f_flags = modes[i];
		fp->f_type = FT_MISC;
		fp->f_ops = &obj_ops;
		fp->f_data = &objs[i];
		fp->f_state &= ~FILE_LARVAL;
		file_unuse(fp, p);
	}

	static Record rec;
	memset(&rec, 0, sizeof rec);
	for (auto &r : rec.r)
		r = {0xa5a5a5a5, 0xa5a5a5a5};
	memcpy(rec.buf, "ABCDEFGH", 8);
	rec.cbyte[0] = 'C';
	memcpy(rec.xyz, "xyz", 3);
	memcpy(rec.digits, "12345", 5);
	rec.iov[0] = URECORD + 0x240; rec.iov[1] = 3;
	rec.iov[2] = URECORD + 0x250; rec.iov[3] = 5;
	rec.iov2[0] = URECORD + 0x260; rec.iov2[1] = 4;
	rec.iov2[2] = URECORD + 0x270; rec.iov2[3] = 4;
	rec.pfd = {1, POLLIN, 0};
	rec.changes[0] = {1, EVFILT_READ, KEV_ADD | KEV_DISABLE, 0, 0, 0, 0};
	rec.changes[1] = {9, EVFILT_TIMER, KEV_ADD, 0, 20, 0, 0};
	rec.ts[0] = 1;
	rec.ts[1] = 0;
	rec.one = 1;
	rec.status = -1;
	rec.rset = 1u << 1;
	rec.tv[0] = 0;
	rec.tv[1] = 50000;
	rec.pchange = {0, EVFILT_PROC, KEV_ADD, PNOTE_EXIT, 0, 0, 0};

	const size_t len = (size_t)(udesc_prog_end - udesc_prog);
	if (len > PAGE_SIZE ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, UCODE, udesc_prog, len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD, &rec, sizeof rec, UIO_WRITE) != 0) {
		ud.setup_error = 1;
		exit1(l, 0);
	}
	userspace::enter_user(l, URECORD, UCODE);
}

} // namespace

void
user_descriptors(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr)
		return;
	memset(&ud, 0, sizeof ud);
	memset(objs, 0, sizeof objs);
	for (auto &o : objs)
		callout_init(&o.c);
	const int files0 = nfiles;
	const unsigned file_out0 = file_pool.pr_nout, fd_out0 = filedesc0_pool.pr_nout;
	const unsigned kn_out0 = knote_pool.pr_nout, kq_out0 = kqueue_pool.pr_nout;
	void *const hook = exithook_establish(exit_seen, nullptr);

	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, udesc_start, nullptr, nullptr, &m), 0);
	if (m == nullptr) {
		exithook_disestablish(hook);
		return;
	}
	ud.main = m;
	const pid_t mpid = m->p_pid;
	for (int t = 0; t < 500 && m->p_stat != SZOMB; t++)
		lwpworld::settle();
	exithook_disestablish(hook);
	KT_CHECK_EQ(m->p_stat, SZOMB);
	KT_CHECK_EQ(ud.setup_error, 0);
	if (m->p_stat != SZOMB)
		return;
	KT_CHECK_EQ(ud.rec_error, 0);
	const Record &rec = ud.rec;
	auto ok = [&](int slot, uint32_t v0) {
		if (rec.r[slot].a3 != 0 || rec.r[slot].v0 != v0) {
			printf("  call %d: v0 %u a3 %u, want %u\n", slot, (unsigned)rec.r[slot].v0,
			    (unsigned)rec.r[slot].a3, (unsigned)v0);
			++*failures;
		}
	};
	ok(0, 8);
	ok(1, 8);
	KT_CHECK(memcmp(rec.buf2, "ABCDEFGH", 8) == 0);
	ok(2, 8);
	ok(3, 8);
	KT_CHECK(memcmp(rec.vin, "xyz1", 4) == 0);
	KT_CHECK(memcmp(rec.vin2, "2345", 4) == 0);
	ok(4, 2);		// dup: the lowest free
	ok(5, 7);		// dup2
	ok(6, 0);		// F_GETFL of a read-only descriptor
	ok(7, 10);		// F_DUPFD at 10
	ok(8, 0);
	ok(9, 1);		// close-on-exec set
	ok(10, 0);		// F_CLOSEM from 7
	ok(11, 2);		// highest open: 7 and 10 are gone
	ok(12, 0);		// FIONBIO
	KT_CHECK_EQ(rec.r[13].a3, 1u);
	KT_CHECK_EQ(rec.r[13].v0, (uint32_t)EWOULDBLOCK);
	ok(14, 1);		// poll: readied by the callout
	KT_CHECK_EQ(rec.pfd.revents, POLLIN);
	KT_CHECK_EQ(objs[1].fired_at - objs[1].armed_at, 7);
	// The poll returned at the callout's tick, not before, not at its time-out.
	KT_CHECK(objs[1].last_read_at - objs[1].fired_at >= 0);
	KT_CHECK(objs[1].last_read_at - objs[1].fired_at <= 1);
	ok(15, 1);
	KT_CHECK_EQ(rec.buf3[0], '!');
	ok(22, 0);		// select: the emptied object, 50 ms
	KT_CHECK_EQ(rec.rset, 0u);
	ok(16, 3);		// kqueue: descriptors 0, 1, 2 are taken
	ok(17, 1);		// kevent: the 20 ms timer, the disabled read filter silent
	KT_CHECK_EQ(rec.events[0].ident, 9u);
	KT_CHECK_EQ(rec.events[0].filter, EVFILT_TIMER);
	KT_CHECK(rec.events[0].data >= 1);
	KT_CHECK(rec.r[18].v0 > 0 && rec.r[18].a3 == 0);	// fork: the child's pid
	ok(21, 1);						// kevent: the child's exit
	KT_CHECK_EQ(rec.pevent.ident, rec.r[18].v0);
	KT_CHECK_EQ(rec.pevent.filter, EVFILT_PROC);
	KT_CHECK_EQ(rec.pevent.fflags, PNOTE_EXIT);
	KT_CHECK(rec.pevent.flags & KEV_EOF);
	ok(19, rec.r[18].v0);					// wait4 collected it
	KT_CHECK_EQ(rec.status, 9 << 8);			// its checks passed
	ok(20, 1);
	KT_CHECK_EQ(rec.xyz[0], 'C');				// written through the shared file

	// Reaped: every file, table, knote and kqueue is back, each object closed once.
	KT_CHECK(m->p_pptr == init);
	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(init, mpid, WNOHANG, &c), 0);
	if (c == m)
		proc_free(c);
	KT_CHECK_EQ(nfiles, files0);
	KT_CHECK_EQ(file_pool.pr_nout, file_out0);
	KT_CHECK_EQ(filedesc0_pool.pr_nout, fd_out0);
	KT_CHECK_EQ(knote_pool.pr_nout, kn_out0);
	KT_CHECK_EQ(kqueue_pool.pr_nout, kq_out0);
	KT_CHECK_EQ(kq_timer_count, 0);
	KT_CHECK_EQ(objs[0].closes, 1);
	KT_CHECK_EQ(objs[1].closes, 1);
	KT_CHECK(lwpworld::run_queues_consistent());
}
