// Job control on a terminal from user mode: a process made by fork1 becomes a session
// leader, takes a test terminal (descriptor 0, a vnode-backed file of the terminal's
// device vnode, with a line already typed) as its controlling terminal and forks a child that moves into a group of its own and forks a
// spinning grandchild there. The child's read from the background stops its whole group
// with SIGTTIN; the leader sees the stop through wait4, hands the terminal to that group,
// continues it, and the read then takes the line. Each process's stack record is read by
// an exit hook before its space goes.
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/filio.h"
#include "kern/filedesc.h"
#include "kern/fork.h"
#include "kern/hooks.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/tty.h"
#include "kern/ttycom.h"
#include "kern/wait.h"
#include "kern/conf.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"

// s0: the record (sp). Result i: v0 at 0x100 + 8i, a3 after it. s1: the child's pid,
// s2: the grandchild's.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n"
    ".globl utty_prog\n.globl utty_prog_end\n"
    ".macro SYS num, slot\n"
    "	li $2, \\num\n syscall\n"
    "	sw $2, (0x100 + 8 * \\slot)($16)\n sw $7, (0x104 + 8 * \\slot)($16)\n"
    ".endm\n"
    "utty_prog:\n"
    "	move $16, $29\n"
    "	SYS 147, 0\n"							// setsid()
    "	li $4, 0\n lui $5, 0x2000\n ori $5, $5, 0x7461\n li $6, 0\n SYS 54, 1\n"	// TIOCSCTTY
    "	li $2, 2\n syscall\n"						// fork
    "	bnez $3, 3f\n nop\n"
    "	sw $2, 0x110($16)\n sw $7, 0x114($16)\n"			// slot 2
    "	move $17, $2\n sw $2, 0x218($16)\n"
    "	move $4, $17\n move $5, $17\n SYS 82, 3\n"			// setpgid(c, c)
    "	move $4, $17\n addiu $5, $16, 0x210\n li $6, 2\n li $7, 0\n SYS 7, 4\n"	// wait4 untraced
    "	li $4, 0\n lui $5, 0x2000\n ori $5, $5, 0x5a01\n li $6, 0\n SYS 54, 5\n"	// the probe
    "	li $4, 0\n lui $5, 0x8004\n ori $5, $5, 0x7476\n addiu $6, $16, 0x218\n SYS 54, 6\n"
    "	subu $4, $0, $17\n li $5, 19\n SYS 37, 7\n"			// kill(-c, SIGCONT)
    "	move $4, $17\n addiu $5, $16, 0x214\n li $6, 0\n li $7, 0\n SYS 7, 8\n"	// wait4(c)
    "	li $4, 0\n li $2, 1\n syscall\n break\n"
    // The child: a group of its own, a grandchild in it, then the background read.
    "3:	li $4, 0\n li $5, 0\n SYS 82, 10\n"				// setpgid(0, 0)
    "	li $2, 2\n syscall\n"
    "	bnez $3, 4f\n nop\n"
    "	move $18, $2\n sw $2, 0x158($16)\n sw $7, 0x15c($16)\n"	// slot 11
    "	li $4, 0\n addiu $5, $16, 0x200\n li $6, 16\n SYS 3, 12\n"	// read(0, buf, 16)
    "	move $4, $18\n li $5, 9\n SYS 37, 13\n"			// kill(g, SIGKILL)
    "	move $4, $18\n addiu $5, $16, 0x220\n li $6, 0\n li $7, 0\n SYS 7, 14\n"
    "	li $4, 0x5a\n li $2, 1\n syscall\n break\n"
    // The grandchild spins in user mode until it is stopped, continued and killed.
    "4:	b 4b\n nop\n"
    "utty_prog_end:\n"
    ".purgem SYS\n"
    ".set pop\n");

extern "C" char utty_prog[], utty_prog_end[];

namespace {

constexpr uint32_t UCODE = 0x00400000;
constexpr uint32_t USTACK = USRSTACK - PAGE_SIZE;
constexpr uint32_t URECORD = USTACK + PAGE_SIZE - 1024;
constexpr int NSLOTS = 15;
constexpr u_long PROBE = 0x20005a01;	// this file's own request: look at the child's group
constexpr uint32_t UNSET = 0xa5a5a5a5;

struct Result { uint32_t v0, a3; };
struct Record {
	uint8_t scratch[0x100];
	Result r[NSLOTS];		// 0x100
	uint8_t pad0[0x200 - 0x100 - NSLOTS * 8];
	char buf[16];			// 0x200
	uint32_t stop_status;		// 0x210
	uint32_t exit_status;		// 0x214
	int32_t cpgid;			// 0x218
	uint32_t pad1;
	uint32_t g_status;		// 0x220
};
static_assert(offsetof(Record, r) == 0x100 && offsetof(Record, buf) == 0x200 &&
    offsetof(Record, stop_status) == 0x210 && offsetof(Record, cpgid) == 0x218 &&
    offsetof(Record, g_status) == 0x220 && sizeof(Record) <= 1024);

struct {
	struct proc *main;
	struct tty *tp;
	int setup_error;
	Record rec, crec;
	int rec_error, crec_error;
	bool child_seen;
	// The probe, in the leader's ioctl: the child's group once every member had stopped.
	int probe_members, probe_stopped, probe_ticks;
	bool probe_background;
	char probe_wmesg[8];
	int reads;
	struct vnode *vp;		// the terminal's device vnode
	int dev_closes, dev_close_flags;
} ut;

// The terminal's device: the descriptor is a vnode-backed file of its device vnode, so
// reads and requests reach these entries through the device class.
int ttyjob_open(dev_t, int, int, struct lwp *) { return 0; }
int
ttyjob_close(dev_t, int flags, int, struct lwp *)
{
	ut.dev_closes++;
	ut.dev_close_flags = flags;
	return 0;
}
int
ttyjob_read(dev_t, struct uio *uio, int flags)
{
	ut.reads++;
	return ut.tp->t_linesw->l_read(ut.tp, uio, flags);
}
int ttyjob_write(dev_t, struct uio *, int) { return EIO; }

int
ttyjob_ioctl(dev_t, u_long cmd, caddr_t data, int flags, struct lwp *l)
{
	struct proc *p = l->l_proc;
	if (cmd != PROBE)
		return ttioctl(ut.tp, cmd, data, flags, p);
	struct proc *c = list_first(&p->p_children);
	if (c == nullptr || c->p_pgrp == nullptr)
		return ESRCH;
	struct pgrp *pg = c->p_pgrp;
	ut.probe_background = ut.tp->t_pgrp != pg;
	const char *w = list_first(&c->p_lwps)->l_wmesg;
	if (w != nullptr)
		strlcpy(ut.probe_wmesg, w, sizeof ut.probe_wmesg);
	// The spinning member stops at its next return to user mode: give it a second.
	for (int t = 0; t <= hz; t++) {
		int n = 0, stopped = 0;
		for (struct proc *q = list_first(&pg->pg_members); q != nullptr;
		    q = list_next(q, &proc::p_pglist)) {
			n++;
			stopped += q->p_stat == SSTOP;
		}
		ut.probe_members = n;
		ut.probe_stopped = stopped;
		ut.probe_ticks = t;
		if (stopped == n)
			break;
		lwpworld::settle();
	}
	return 0;
}

struct tty *ttyjob_tty(dev_t) { return ut.tp; }
const struct cdevsw ttyjob_cdevsw = {ttyjob_open, ttyjob_close, ttyjob_read, ttyjob_write,
	ttyjob_ioctl, nullptr, ttyjob_tty, nullptr, nullptr, nullptr, D_TTY};

void
start_nothing(struct tty *tp)
{
	while (getc(&tp->t_outq) != -1)
		;
}

void
exit_seen(struct proc *p, void *)
{
	if (ut.main == nullptr)
		return;
	if (p == ut.main) {
		ut.rec_error = userspace::space_io(p->p_vmspace, URECORD, &ut.rec, sizeof ut.rec,
		    UIO_READ);
	} else if (p->p_pptr == ut.main) {
		ut.child_seen = true;
		ut.crec_error = userspace::space_io(p->p_vmspace, URECORD, &ut.crec,
		    sizeof ut.crec, UIO_READ);
	}
}

void
utty_start(void *)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct vmspace *vm = p->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;

	// Descriptor 0: the terminal's device vnode opened for reading and writing.
	struct file *fp;
	int fd;
	if (VOP_OPEN(ut.vp, FREAD | FWRITE, p->p_cred->pc_ucred, p) != 0 ||
	    falloc(p, &fp, &fd) != 0 || fd != 0) {
		ut.setup_error = 2;
		exit1(l, 0);
	}
	vref(ut.vp);
	ut.vp->v_writecount++;		// as an open for writing counts it
	fp->f_flags = FF_READ | FF_WRITE;
	fp->f_type = FT_VNODE;
	fp->f_ops = &vnops;
	fp->f_data = ut.vp;
	fp->f_state &= ~FILE_LARVAL;
	file_unuse(fp, p);

	static Record rec;
	memset(&rec, 0, sizeof rec);
	for (auto &r : rec.r)
		r = {UNSET, UNSET};
	rec.stop_status = rec.exit_status = rec.g_status = UNSET;
	const size_t len = (size_t)(utty_prog_end - utty_prog);
	if (len > PAGE_SIZE ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, UCODE, utty_prog, len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD, &rec, sizeof rec, UIO_WRITE) != 0) {
		ut.setup_error = 1;
		exit1(l, 0);
	}
	userspace::enter_user(l, URECORD, UCODE);
}

} // namespace

/*
 * SIGTTIN from a background read stops every member of the reader's group (the parent,
 * in another group of the session, keeps it from being orphaned); once the group is in
 * the foreground and continued, the same read returns the typed line.
 */
void
user_tty_job_control(int *failures)
{
	struct proc *const init = initproc;
	KT_CHECK(init != nullptr);
	if (init == nullptr)
		return;
	memset(&ut, 0, sizeof ut);
	struct tty *tp = ttymalloc();
	ut.tp = tp;
	tp->t_oproc = start_nothing;
	ttychars(tp);
	tp->t_iflag = ICRNL;
	tp->t_oflag = 0;
	tp->t_cflag = CREAD | CLOCAL;
	tp->t_lflag = ICANON | ISIG | IEXTEN;
	tp->t_ispeed = tp->t_ospeed = 9600;
	ttsetwater(tp);
	(void)ttylopen(0, tp);
	{
		int s = spltty();
		for (const char *c = "hi\n"; *c; c++)
			(void)tp->t_linesw->l_rint((u_char)*c, tp);
		splx(s);
	}
	int bmajor = -1, cmajor = -1;
	KT_CHECK_EQ(devsw_attach("ttyjob", nullptr, &bmajor, &ttyjob_cdevsw, &cmajor), 0);
	KT_CHECK_EQ(cdevvp(makedev(cmajor, 0), &ut.vp), 0);
	if (ut.vp == nullptr) {
		devsw_detach(nullptr, &ttyjob_cdevsw);
		ttyfree(tp);
		return;
	}
	tp->t_dev = makedev(cmajor, 0);
	const int files0 = nfiles, n0 = nprocs;
	void *const hook = exithook_establish(exit_seen, nullptr);

	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, utty_start, nullptr, nullptr, &m), 0);
	if (m == nullptr) {
		exithook_disestablish(hook);
		vrele(ut.vp);
		devsw_detach(nullptr, &ttyjob_cdevsw);
		ttyfree(tp);
		return;
	}
	ut.main = m;
	const pid_t mpid = m->p_pid;
	for (int t = 0; t < 1000 && m->p_stat != SZOMB; t++)
		lwpworld::settle();
	exithook_disestablish(hook);
	KT_CHECK_EQ(m->p_stat, SZOMB);
	KT_CHECK_EQ(ut.setup_error, 0);
	if (m->p_stat != SZOMB) {
		printf("  leader %d still running: state %d, child seen %d\n", (int)mpid,
		    m->p_stat, ut.child_seen);
		return;
	}
	KT_CHECK_EQ(ut.rec_error, 0);
	KT_CHECK(ut.child_seen);
	KT_CHECK_EQ(ut.crec_error, 0);
	const Record &rec = ut.rec, &crec = ut.crec;
	auto ok = [&](const Record &r, int slot, uint32_t v0) {
		if (r.r[slot].a3 != 0 || r.r[slot].v0 != v0) {
			printf("  call %d: v0 %u a3 %u, want %u\n", slot, (unsigned)r.r[slot].v0,
			    (unsigned)r.r[slot].a3, (unsigned)v0);
			++*failures;
		}
	};
	const uint32_t cpid = rec.r[2].v0;
	ok(rec, 0, (uint32_t)mpid);	// setsid: the new group's id
	ok(rec, 1, 0);			// TIOCSCTTY
	KT_CHECK(cpid > 0 && rec.r[2].a3 == 0);
	ok(rec, 3, 0);			// setpgid(c, c)
	ok(rec, 4, cpid);		// wait4 with WUNTRACED: stopped by SIGTTIN
	KT_CHECK_EQ(rec.stop_status, (uint32_t)((SIGTTIN << 8) | 0x7f));
	ok(rec, 5, 0);
	KT_CHECK(ut.probe_background);
	KT_CHECK_EQ(ut.probe_members, 2);
	KT_CHECK_EQ(ut.probe_stopped, 2);
	KT_CHECK(strcmp(ut.probe_wmesg, "ttybg") == 0);
	if (ut.probe_stopped != 2 || strcmp(ut.probe_wmesg, "ttybg") != 0)
		printf("  group: %d of %d stopped after %d ticks, child in \"%s\"\n",
		    ut.probe_stopped, ut.probe_members, ut.probe_ticks, ut.probe_wmesg);
	ok(rec, 6, 0);			// TIOCSPGRP to the child's group
	ok(rec, 7, 0);			// SIGCONT to the group
	ok(rec, 8, cpid);
	KT_CHECK_EQ(rec.exit_status, 0x5au << 8);

	ok(crec, 10, 0);			// setpgid(0, 0)
	const uint32_t gpid = crec.r[11].v0;
	KT_CHECK(gpid > 0 && crec.r[11].a3 == 0);
	ok(crec, 12, 3);			// the read after the continue: the whole line
	KT_CHECK(memcmp(crec.buf, "hi\n", 3) == 0);
	ok(crec, 13, 0);
	ok(crec, 14, gpid);
	KT_CHECK_EQ(crec.g_status, (uint32_t)SIGKILL);
	// One read on the file: the stop and the retry were inside it.
	KT_CHECK_EQ(ut.reads, 1);

	KT_CHECK(m->p_pptr == init);
	struct proc *c = nullptr;
	KT_CHECK_EQ(find_stopped_child(init, mpid, WNOHANG, &c), 0);
	if (c == m)
		proc_free(c);
	KT_CHECK_EQ(nprocs, n0);
	KT_CHECK_EQ(nfiles, files0);
	// The leader's exit released the terminal: no group or session left on it, and its
	// vnode revoked (the driver closed while cleaning) and released.
	KT_CHECK(tp->t_pgrp == nullptr);
	KT_CHECK(tp->t_session == nullptr);
	KT_CHECK_EQ(ut.dev_closes, 1);
	KT_CHECK_EQ(ut.vp->v_usecount, 1);
	KT_CHECK(ut.vp->v_type == VBAD);
	vrele(ut.vp);
	devsw_detach(nullptr, &ttyjob_cdevsw);
	ttyfree(tp);
	KT_CHECK(lwpworld::run_queues_consistent());
}
