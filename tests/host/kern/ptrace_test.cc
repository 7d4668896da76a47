// ptrace over the signal world: the checks of each request in their order, attach and
// detach with their reparenting, resumption with and without a signal, the memory and
// register requests (the address space and the machine's register hooks are scripted
// here; both have tests of their own).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sig_world.h"
#include "machine/host.h"
#include "machine/standin_sig.h"

#include "kern/filedesc.h"
#include "kern/fork.h"
#include "kern/lwp.h"
#include "kern/ptrace.h"
#include "kern/ras.h"
#include "kern/signal.h"
#include "kern/uio.h"
#include "machine/reg.h"
#include "uvm/uvm_vmspace.h"

using namespace vx;
using namespace sigworld;

namespace {
SIGWORLD_NAMES;

/* The target's memory, byte by byte, and what the space saw. */
struct {
	std::map<uint32_t, uint8_t> mem;
	std::vector<int> refs_inside;
	std::vector<std::pair<uint32_t, uint32_t>> procwr;	/* range written */
	uint32_t fault_at = 0;					/* first unmapped byte, 0 none */
	bool under = true;					/* proc_isunder's answer */
	std::vector<std::string> calls;				/* machine hooks and dumps */
	struct reg written{};
	/* What happens while the next user copy, or the next swap-in, sleeps. */
	std::function<void()> copy_sleep, swapin_sleep;
} g;
struct vmspace g_space;
} // namespace

namespace vx {
bool vmspace_ref(struct vmspace *vm)
{
	if (vm->vm_refs <= 0)
		return false;
	vm->vm_refs++;
	return true;
}
void uvmspace_free(struct vmspace *vm) { vm->vm_refs--; }
struct vm_map *vmspace_map(struct vmspace *vm) { return &vm->vm_map; }
int uvm_io(struct vm_map *, struct uio *uio)
{
	g.refs_inside.push_back(g_space.vm_refs);
	auto *base = static_cast<uint8_t *>(uio->uio_iov->iov_base);
	while (uio->uio_resid > 0) {
		const uint32_t a = (uint32_t)uio->uio_offset;
		if (g.fault_at != 0 && a >= g.fault_at)
			return EFAULT;
		if (uio->uio_direction == UIO_READ)
			*base = g.mem[a];
		else
			g.mem[a] = *base;
		base++;
		uio->uio_iov->iov_base = base;
		uio->uio_iov->iov_len--;
		uio->uio_offset++;
		uio->uio_resid--;
	}
	return 0;
}
void pmap_procwr(struct proc *, vaddr_t va, vsize_t len) { g.procwr.push_back({(uint32_t)va, (uint32_t)len}); }
int proc_isunder(struct proc *p1, struct proc *)
{
	/* The real one reads p1's root directory through p_cwdi, which exit drops. */
	if (p1->p_cwdi == nullptr)
		g.calls.push_back("isunder without directories");
	return g.under;
}
void uvm_swapin(struct lwp *l)
{
	if (auto f = std::move(g.swapin_sleep)) {
		g.swapin_sleep = nullptr;
		f();
	}
	l->l_flag |= L_INMEM;
	g.calls.push_back("swapin");
}

/* A copy whose user page is not resident sleeps in the fault before it moves anything. */
namespace {
void
copy_sleeps()
{
	if (auto f = std::move(g.copy_sleep)) {
		g.copy_sleep = nullptr;
		f();
	}
}
}
int copyin(const void *uaddr, void *kaddr, size_t len)
{
	if (vxhost::user_fault_marked(uaddr, len))
		return EFAULT;
	copy_sleeps();
	std::memcpy(kaddr, uaddr, len);
	return 0;
}
int copyout(const void *kaddr, void *uaddr, size_t len)
{
	if (vxhost::user_fault_marked(uaddr, len))
		return EFAULT;
	copy_sleeps();
	std::memcpy(uaddr, kaddr, len);
	return 0;
}

int process_read_regs(struct lwp *l, struct reg *r)
{
	for (int i = 0; i < 38; i++)
		r->r_regs[i] = 0x1000 * l->l_lid + i;
	return 0;
}
int process_write_regs(struct lwp *l, const struct reg *r)
{
	g.written = *r;
	g.calls.push_back("write regs " + std::to_string(l->l_lid));
	return 0;
}
int process_read_fpregs(struct lwp *l, struct fpreg *r)
{
	for (int i = 0; i < 33; i++)
		r->r_regs[i] = 0x2000 * l->l_lid + i;
	return 0;
}
int process_write_fpregs(struct lwp *l, const struct fpreg *)
{
	g.calls.push_back("write fpregs " + std::to_string(l->l_lid));
	return 0;
}
int process_set_pc(struct lwp *l, uint32_t pc)
{
	g.calls.push_back("pc " + std::to_string(l->l_lid) + " " + std::to_string(pc));
	return 0;
}
int coredump(struct lwp *, const char *path)
{
	g.calls.push_back(std::string("core ") + (path != nullptr ? path : "(default)"));
	return 0;
}
} // namespace vx

namespace {

class Ptrace : public ::testing::Test {
protected:
	SigWorld sw;
	proc *me = sw.w.p();		/* pid 30, the tracer */
	proc *q = sw.q->p();		/* pid 50, child of 40 */
	proc *parent = sw.parent->p();	/* pid 40 */
	lwp *ql = nullptr;
	struct pid_table tbl[64] = {};
	struct pid_table *saved_tbl = pid_table;
	u_int saved_mask = pid_tbl_mask;
	struct proc *saved_init = initproc;
	struct cwdinfo q_cwdi{};
	register_t rv[2] = {};

	void SetUp() override
	{
		vxhost::sig_reset();
		vxhost::set_superuser(false);
		g = {};
		g_space = {};
		g_space.vm_refs = 1;
		q->p_vmspace = &g_space;
		pid_table = tbl;
		pid_tbl_mask = 63;
		for (proc *p : {me, q, parent})
			tbl[p->p_pid & 63].pt_slot = reinterpret_cast<uintptr_t>(p);
		for (proc *p : {me, q, parent})
			list_init(&p->p_children);
		list_insert_head(&parent->p_children, q, &proc::p_sibling);
		list_insert_head(&parent->p_children, me, &proc::p_sibling);
		initproc = parent;
		securelevel = 0;
		q->p_cwdi = &q_cwdi;
		ql = sw.runnable();
	}
	void TearDown() override
	{
		pid_table = saved_tbl;
		pid_tbl_mask = saved_mask;
		initproc = saved_init;
		securelevel = 0;
		vxhost::set_superuser(true);
	}
	int pt(int req, int pid, uint32_t addr, int data)
	{
		struct sys_ptrace_args a = {req, pid, addr, data};
		rv[0] = rv[1] = 0;
		return sys_ptrace(curlwp, &a, rv);
	}
	void stop(proc *t)
	{
		const int s = splhigh();
		proc_stop(t, 0);
		splx(s);
	}
	/* q traced by the world's process, stopped and its stop seen by wait. */
	void traced_stopped()
	{
		ASSERT_EQ(pt(PT_ATTACH, 50, 0, 0), 0);
		stop(q);
		q->p_flag |= P_WAITED;
		sigemptyset(&q->ps_siglist);
	}
};

TEST_F(Ptrace, ChecksInTheirOrder)
{
	enum class S { plain, traced, stopped_seen, stopped_unseen, running_traced };
	/* {request, target pid, state, tweak} -> error */
	struct Row { const char *what; int req, pid; S state; int data; int error; };
	const Row rows[] = {
		{ "no such process", PT_ATTACH, 77, S::plain, 0, ESRCH },
		{ "self attach", PT_ATTACH, 30, S::plain, 0, EINVAL },
		{ "self dump", PT_DUMPCORE, 30, S::plain, 0, EINVAL },
		{ "already traced", PT_ATTACH, 50, S::traced, 0, EBUSY },
		{ "read untraced", PT_READ_D, 50, S::plain, 0, EPERM },
		{ "continue untraced", PT_CONTINUE, 50, S::plain, 0, EPERM },
		{ "running", PT_READ_D, 50, S::running_traced, 0, EBUSY },
		{ "stop not reported", PT_GETREGS, 50, S::stopped_unseen, 0, EBUSY },
		{ "data 64", PT_CONTINUE, 50, S::stopped_seen, 64, EINVAL },
		{ "data -1", PT_DETACH, 50, S::stopped_seen, -1, EINVAL },
		{ "request 3", 3, 50, S::stopped_seen, 0, EINVAL },
		{ "request 6", 6, 50, S::stopped_seen, 0, EINVAL },
		{ "request 37", 37, 50, S::stopped_seen, 0, EINVAL },
		{ "lwpinfo data 3", PT_LWPINFO, 50, S::stopped_seen, 3, EINVAL },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		q->p_flag &= ~(P_TRACED | P_WAITED);
		q->p_stat = SACTIVE;
		switch (r.state) {
		case S::plain:
			break;
		case S::traced:
			q->p_flag |= P_TRACED;
			break;
		case S::running_traced:
			q->p_flag |= P_TRACED;
			q->p_pptr = me;
			break;
		case S::stopped_seen:
		case S::stopped_unseen:
			q->p_flag |= P_TRACED | (r.state == S::stopped_seen ? P_WAITED : 0);
			q->p_pptr = me;
			q->p_stat = SSTOP;
			break;
		}
		uint32_t rec = vxhost::uaddr(vxhost::user_low(8));
		EXPECT_EQ(pt(r.req, r.pid, rec, r.data), r.error);
		q->p_pptr = parent;
		q->p_stat = SACTIVE;
	}
	q->p_flag &= ~(P_TRACED | P_WAITED);

	/* The target, not the caller, decides these. */
	q->p_flag |= P_INEXEC;
	EXPECT_EQ(pt(PT_ATTACH, 50, 0, 0), EAGAIN);
	q->p_flag &= ~P_INEXEC;
	q->p_flag |= P_SYSTEM;
	EXPECT_EQ(pt(PT_ATTACH, 50, 0, 0), EPERM);
	q->p_flag &= ~P_SYSTEM;
	/* Another user's process, or a set-id one, needs the superuser. */
	q->p_cred->p_ruid = 200;
	EXPECT_EQ(pt(PT_ATTACH, 50, 0, 0), EPERM);
	q->p_cred->p_ruid = 100;
	q->p_flag |= P_SUGID;
	EXPECT_EQ(pt(PT_DUMPCORE, 50, 0, 0), EPERM);
	q->p_flag &= ~P_SUGID;
	g.under = false;
	EXPECT_EQ(pt(PT_ATTACH, 50, 0, 0), EPERM);
	g.under = true;
	/* init while the security level is 0 or more, even for the superuser. */
	vxhost::set_superuser(true);
	initproc = q;
	EXPECT_EQ(pt(PT_ATTACH, 50, 0, 0), EPERM);
	securelevel = -1;
	EXPECT_EQ(pt(PT_DUMPCORE, 50, 0, 0), 0);
	EXPECT_EQ(g.calls, (std::vector<std::string>{ "core (default)" }));
	EXPECT_FALSE(q->p_flag & P_TRACED);
}

TEST_F(Ptrace, AttachStopsAndReparentsDetachGivesItBack)
{
	ASSERT_EQ(pt(PT_ATTACH, 50, 0, 0), 0);
	EXPECT_TRUE(q->p_flag & P_TRACED);
	EXPECT_EQ(q->p_pptr, me);
	EXPECT_EQ(q->p_opptr, parent);
	EXPECT_TRUE(parent->p_flag & P_CHTRACED);
	EXPECT_TRUE(sigismember(&q->ps_siglist, SIGSTOP));
	/* Another tracer is refused. */
	EXPECT_EQ(pt(PT_ATTACH, 50, 0, 0), EBUSY);

	stop(q);
	q->p_flag |= P_WAITED;
	ASSERT_EQ(pt(PT_DETACH, 50, 1, 0), 0);
	EXPECT_EQ(q->p_pptr, parent);
	EXPECT_EQ(q->p_opptr, nullptr);
	EXPECT_FALSE(q->p_flag & (P_TRACED | P_WAITED));
	EXPECT_EQ(q->p_stat, SACTIVE);
	EXPECT_TRUE(g.calls.empty());	/* address 1: the pc stays */

	/* Trace-me: the parent is the saved one. */
	ASSERT_EQ(sw.w.p()->p_pptr, parent);
	ASSERT_EQ(pt(PT_TRACE_ME, 0, 0, 0), 0);
	EXPECT_TRUE(me->p_flag & P_TRACED);
	EXPECT_EQ(me->p_opptr, parent);
	me->p_flag &= ~P_TRACED;
}

TEST_F(Ptrace, ContinueDiscardsOrDeliversTheStopSignal)
{
	/* {data, address} -> the signal the process takes, pc calls */
	struct Row { int data; uint32_t addr; std::vector<std::string> calls; };
	const Row rows[] = {
		{ 0, 1, {} },
		{ SIGSEGV, 1, {} },
		{ 0, 0x400200, { "pc 1 4194816" } },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.data);
		traced_stopped();
		g.calls.clear();
		ASSERT_EQ(ql->l_stat, LSSTOP);
		ASSERT_EQ(pt(PT_CONTINUE, 50, r.addr, r.data), 0);
		EXPECT_EQ(q->p_stat, SACTIVE);
		EXPECT_EQ(q->p_xstat, r.data);
		EXPECT_EQ(ql->l_stat, LSRUN);
		EXPECT_EQ(g.calls, r.calls);
		EXPECT_EQ(q->p_pptr, me);	/* still traced */
		EXPECT_EQ(ql->l_holdcnt, 0);
		/* Back to the start. */
		q->p_flag &= ~(P_TRACED | P_WAITED);
		q->p_pptr = parent;
		q->p_opptr = nullptr;
	}
	/* Kill: SIGKILL as the stop signal. */
	traced_stopped();
	ASSERT_EQ(pt(PT_KILL, 50, 0, 0), 0);
	EXPECT_EQ(q->p_xstat, SIGKILL);
	EXPECT_EQ(q->p_stat, SACTIVE);
}

TEST_F(Ptrace, MemoryWordsAndBlockTransfers)
{
	traced_stopped();
	for (uint32_t i = 0; i < 16; i++)
		g.mem[0x400000 + i] = (uint8_t)(0x10 + i);

	ASSERT_EQ(pt(PT_READ_D, 50, 0x400004, 0), 0);
	EXPECT_EQ((uint32_t)rv[0], 0x17161514u);
	EXPECT_EQ(g.refs_inside, (std::vector<int>{2}));
	EXPECT_EQ(g_space.vm_refs, 1);

	ASSERT_EQ(pt(PT_WRITE_I, 50, 0x400008, (int)0xdeadbeef), 0);
	EXPECT_EQ(g.mem[0x400008], 0xef);
	EXPECT_EQ(g.mem[0x40000b], 0xde);
	EXPECT_EQ(g.procwr, (std::vector<std::pair<uint32_t, uint32_t>>{{0x400008, 4}}));

	/* A write into a restartable sequence is refused; its start is not inside. */
	struct ras seq{};
	seq.ras_startaddr = (void *)(uintptr_t)0x400100;
	seq.ras_endaddr = (void *)(uintptr_t)0x400110;
	list_insert_head(&q->p_raslist, &seq, &ras::ras_list);
	EXPECT_EQ(pt(PT_WRITE_D, 50, 0x400104, 1), EACCES);
	EXPECT_EQ(pt(PT_WRITE_D, 50, 0x400100, 1), 0);
	list_remove(&seq, &ras::ras_list);

	/* PT_IO: the record comes back with the bytes moved, even when the copy stops. */
	auto *rec = static_cast<ptrace_io_desc *>(vxhost::user_low(sizeof(ptrace_io_desc)));
	auto *buf = static_cast<uint8_t *>(vxhost::user_low(32));
	*rec = { PIOD_READ_I, 0x400000, vxhost::uaddr(buf), 12 };
	ASSERT_EQ(pt(PT_IO, 50, vxhost::uaddr(rec), 0), 0);
	EXPECT_EQ(rec->piod_len, 12u);
	EXPECT_EQ(buf[0], 0x10);
	EXPECT_EQ(buf[8], 0xef);
	g.fault_at = 0x400006;
	*rec = { PIOD_READ_D, 0x400000, vxhost::uaddr(buf), 12 };
	EXPECT_EQ(pt(PT_IO, 50, vxhost::uaddr(rec), 0), EFAULT);
	EXPECT_EQ(rec->piod_len, 6u);
	g.fault_at = 0;
	std::memset(buf, 0x55, 4);
	*rec = { PIOD_WRITE_D, 0x400020, vxhost::uaddr(buf), 4 };
	ASSERT_EQ(pt(PT_IO, 50, vxhost::uaddr(rec), 0), 0);
	EXPECT_EQ(g.mem[0x400023], 0x55);
	*rec = { 5, 0x400000, vxhost::uaddr(buf), 4 };
	EXPECT_EQ(pt(PT_IO, 50, vxhost::uaddr(rec), 0), EINVAL);

	/* An exiting target, or a space without references. */
	q->p_flag |= P_WEXIT;
	EXPECT_EQ(pt(PT_READ_D, 50, 0x400000, 0), EFAULT);
	q->p_flag &= ~P_WEXIT;
	g_space.vm_refs = 0;
	EXPECT_EQ(pt(PT_READ_D, 50, 0x400000, 0), EFAULT);
	g_space.vm_refs = 1;
}

TEST_F(Ptrace, RegistersOfAStoppedLwpOnly)
{
	lwp *second = sw.runnable();	/* lid 2 */
	traced_stopped();
	auto *blk = static_cast<uint32_t *>(vxhost::user_low(152));

	ASSERT_EQ(pt(PT_GETREGS, 50, vxhost::uaddr(blk), 0), 0);
	const uint32_t rep = (uint32_t)proc_representative_lwp(q)->l_lid;
	EXPECT_EQ(blk[0], 0x1000 * rep);
	EXPECT_EQ(blk[37], 0x1000 * rep + 37);
	ASSERT_EQ(pt(PT_GETFPREGS, 50, vxhost::uaddr(blk), 2), 0);
	EXPECT_EQ(blk[32], 0x2000u * 2 + 32);
	EXPECT_EQ(pt(PT_GETREGS, 50, vxhost::uaddr(blk), 9), ESRCH);

	blk[5] = 0xabcd;
	ASSERT_EQ(pt(PT_SETREGS, 50, vxhost::uaddr(blk), 2), 0);
	EXPECT_EQ(g.calls.back(), "write regs 2");
	EXPECT_EQ(g.written.r_regs[5], 0xabcdu);
	EXPECT_EQ(second->l_holdcnt, 0);

	/* One LWP not stopped (woken for a sleep): a write is refused, a read is not. */
	second->l_stat = LSSLEEP;
	EXPECT_EQ(pt(PT_SETFPREGS, 50, vxhost::uaddr(blk), 2), EBUSY);
	EXPECT_EQ(pt(PT_GETFPREGS, 50, vxhost::uaddr(blk), 2), 0);
	second->l_stat = LSSTOP;

	q->p_flag |= P_SYSTEM;
	EXPECT_EQ(pt(PT_GETREGS, 50, vxhost::uaddr(blk), 0), EINVAL);
	q->p_flag &= ~P_SYSTEM;

	/* The block's offset bounds. */
	struct iovec iov = {blk, 8};
	struct uio uio = {&iov, 1, 153, 8, UIO_USERSPACE, UIO_READ, me};
	EXPECT_EQ(process_doregs(me, second, &uio), EINVAL);
	uio = {&iov, 1, 148, 8, UIO_USERSPACE, UIO_READ, me};
	ASSERT_EQ(process_doregs(me, second, &uio), 0);
	EXPECT_EQ(uio.uio_resid, 4u);	/* only the last word */
	EXPECT_EQ(uio.uio_offset, 0);
	EXPECT_EQ(blk[0], 0x1000u * 2 + 37);
}

TEST_F(Ptrace, LwpInformation)
{
	(void)sw.runnable();	/* lid 2 */
	traced_stopped();
	q->ps_lwp = 2;
	auto *rec = static_cast<ptrace_lwpinfo *>(vxhost::user_low(sizeof(ptrace_lwpinfo)));
	/* The list is newest first (lid 2, then 1). {after, size} -> {lid, event} */
	struct Row { int after, size, error, lid, event; };
	const Row rows[] = {
		{ 0, 8, 0, 2, PL_EVENT_SIGNAL },
		{ 2, 8, 0, 1, PL_EVENT_NONE },
		{ 1, 8, 0, 0, 0 },
		{ 7, 8, ESRCH, -1, -1 },
		{ 0, 4, 0, 2, -1 },	/* only the id is copied out */
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(::testing::Message() << r.after << " " << r.size);
		*rec = { r.after, -1 };
		EXPECT_EQ(pt(PT_LWPINFO, 50, vxhost::uaddr(rec), r.size), r.error);
		if (r.error == 0) {
			EXPECT_EQ(rec->pl_lwpid, r.lid);
			EXPECT_EQ(rec->pl_event, r.event);
		}
	}
}

TEST_F(Ptrace, DumpCorePaths)
{
	/* Dumping takes an untraced target, checked as for attach. */
	auto *path = static_cast<char *>(vxhost::user_low(1100));
	std::memcpy(path, "/tmp/x.coreGARBAGE", 18);
	ASSERT_EQ(pt(PT_DUMPCORE, 50, vxhost::uaddr(path), 11), 0);
	EXPECT_EQ(pt(PT_DUMPCORE, 50, vxhost::uaddr(path), 1024), EINVAL);
	EXPECT_EQ(g.calls, (std::vector<std::string>{ "core /tmp/x.core" }));
	q->p_flag |= P_TRACED;
	EXPECT_EQ(pt(PT_DUMPCORE, 50, vxhost::uaddr(path), 11), EBUSY);
}

TEST_F(Ptrace, AnExitingTargetIsNotLookedInto)
{
	/* Exit drops the directories before the process becomes a zombie, and may sleep
	 * in between (accounting, trace files): p_find still finds it. */
	q->p_flag |= P_WEXIT;
	q->p_cwdi = nullptr;
	EXPECT_EQ(pt(PT_ATTACH, 50, 0, 0), ESRCH);
	EXPECT_EQ(pt(PT_DUMPCORE, 50, 0, 0), ESRCH);
	EXPECT_FALSE(q->p_flag & P_TRACED);
	int32_t word = 0;
	struct iovec iov = {&word, sizeof word};
	struct uio uio = {&iov, 1, 0x400000, sizeof word, UIO_SYSSPACE, UIO_READ, me};
	EXPECT_EQ(process_domem(me, q, &uio), EFAULT);
	/* procfs opens "mem" and reads "regs" through the check itself. */
	EXPECT_EQ(process_checkioperm(me, q), ESRCH);
	EXPECT_TRUE(g.calls.empty());	/* no permission check read its directories */
	q->p_flag &= ~P_WEXIT;
	q->p_cwdi = &q_cwdi;
}

/*
 * The target killed while the tracer sleeps in a request: exit marks it, drops its
 * directories and frees its LWP (here: takes it off the list, its memory left as it
 * was), and for an untraced target its parent may reap it. Found again, it is gone.
 */
struct GoneRow {
	const char *what;
	int req;
	bool traced;		/* else untraced and reaped by its own parent meanwhile */
	bool at_swapin;		/* else the sleep is in a user copy */
};

class PtraceTargetGone : public Ptrace, public ::testing::WithParamInterface<GoneRow> {
protected:
	bool gone = false;
	int holds_at_exit = -1;

	void exit_meanwhile(bool reaped)
	{
		q->p_flag |= P_WEXIT;
		q->p_stat = SZOMB;
		q->p_cwdi = nullptr;
		holds_at_exit = ql->l_holdcnt;
		list_remove(ql, &lwp::l_sibling);
		q->p_nlwps--;
		if (reaped)
			tbl[q->p_pid & 63].pt_slot = 0;
		gone = true;
	}
	void TearDown() override
	{
		if (gone) {
			tbl[q->p_pid & 63].pt_slot = reinterpret_cast<uintptr_t>(q);
			list_insert_head(&q->p_lwps, ql, &lwp::l_sibling);
			q->p_nlwps++;
			q->p_flag &= ~P_WEXIT;
			q->p_stat = GetParam().traced ? SSTOP : SACTIVE;
			q->p_cwdi = &q_cwdi;
		}
		Ptrace::TearDown();
	}
};

TEST_P(PtraceTargetGone, IsFoundAgainAfterTheSleep)
{
	const GoneRow &r = GetParam();
	if (r.traced)
		traced_stopped();
	auto *buf = static_cast<uint32_t *>(vxhost::user_low(256));
	uint32_t addr = vxhost::uaddr(buf);
	int data = 0;
	switch (r.req) {
	case PT_IO:
		*reinterpret_cast<ptrace_io_desc *>(buf) = { PIOD_READ_D, 0x400000, addr + 64, 8 };
		break;
	case PT_LWPINFO:
		data = 8;
		break;
	case PT_DUMPCORE:
		std::memcpy(buf, "/tmp/x.core", 11);
		data = 11;
		break;
	case PT_CONTINUE:
		addr = 0x400200;
		break;
	}
	auto meanwhile = [this, &r] { exit_meanwhile(!r.traced); };
	if (r.at_swapin) {
		ql->l_flag &= ~L_INMEM;
		g.swapin_sleep = meanwhile;
	} else {
		g.copy_sleep = meanwhile;
	}
	g.calls.clear();
	EXPECT_EQ(pt(r.req, 50, addr, data), ESRCH);
	ASSERT_TRUE(gone);
	/* Nothing reached the exited process or its freed LWP. */
	EXPECT_TRUE(g.refs_inside.empty());
	for (const std::string &c : g.calls)
		EXPECT_TRUE(c == "swapin") << c;
	EXPECT_EQ(ql->l_holdcnt, holds_at_exit);
}

INSTANTIATE_TEST_SUITE_P(Requests, PtraceTargetGone, ::testing::Values(
	GoneRow{ "io_record_copy", PT_IO, true, false },
	GoneRow{ "setregs_block_copy", PT_SETREGS, true, false },
	GoneRow{ "getregs_block_copy", PT_GETREGS, true, false },
	GoneRow{ "getregs_swapin", PT_GETREGS, true, true },
	GoneRow{ "lwpinfo_copy", PT_LWPINFO, true, false },
	GoneRow{ "continue_swapin", PT_CONTINUE, true, true },
	GoneRow{ "dumpcore_path_copy", PT_DUMPCORE, false, false }),
	[](const ::testing::TestParamInfo<GoneRow> &i) { return std::string(i.param.what); });

} // namespace
