// ptrace: a debugger attaches to a process (becoming its parent while tracing), stops and
// resumes it, and reads and writes its memory and registers while it is stopped.
#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/fork.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/proc.h"
#include "kern/ptrace.h"
#include "kern/ras.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/uio.h"
#include "kern/vfs_getcwd.h"
#include "machine/intr.h"
#include "machine/reg.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pmap.h"
#include "machine/pmap.h"

KERNEL_BEGIN

namespace {

constexpr uint32_t REG_SIZE = sizeof(struct reg);
constexpr uint32_t FPREG_SIZE = sizeof(struct fpreg);

/* The kernel stack of l stays resident while its registers are looked at. */
void
lwp_hold(struct lwp *l)
{
	l->l_holdcnt++;
	if ((l->l_flag & L_INMEM) == 0)
		uvm_swapin(l);
}

void
lwp_release(struct lwp *l)
{
	l->l_holdcnt--;
}

struct lwp *
find_lwp(struct proc *p, lwpid_t lid)
{
	for (struct lwp *t = list_first(&p->p_lwps); t != nullptr; t = list_next(t, &lwp::l_sibling))
		if (t->l_lid == lid)
			return t;
	return nullptr;
}

/*
 * Nothing holds a target across a sleep: killed meanwhile, it exits (its LWPs freed, its
 * directories dropped) and may be reaped. After every sleep it is found again by its pid,
 * and an LWP of it by its id; a pid is not handed out again while its process exists.
 */
bool
target_alive(struct proc *t, pid_t pid)
{
	return p_find(pid, PFIND_UNLOCK) == t && !(t->p_flag & P_WEXIT);
}

bool
lwp_alive(struct proc *t, pid_t pid, struct lwp *l, lwpid_t lid)
{
	return target_alive(t, pid) && find_lwp(t, lid) == l;
}

bool
other_owner(struct proc *p, struct proc *t)
{
	return t->p_cred->p_ruid != p->p_cred->p_ruid || (t->p_flag & P_SUGID);
}

int
superuser(struct proc *p)
{
	return suser(p->p_cred->pc_ucred, &p->p_acflag);
}

/* The checks of attach and dump, in their order. */
int
may_attach(struct proc *p, struct proc *t)
{
	int error;
	// Past its directories' release an exiting process cannot be checked, nor traced.
	if (t->p_flag & P_WEXIT)
		return ESRCH;
	if (t == p)
		return EINVAL;
	if (t->p_flag & P_SYSTEM)
		return EPERM;
	if (t->p_flag & P_TRACED)
		return EBUSY;
	if (other_owner(p, t) && (error = superuser(p)) != 0)
		return error;
	if (t == initproc && securelevel >= 0)
		return EPERM;
	if (!proc_isunder(t, p))
		return EPERM;
	return 0;
}

/* The requests on a traced, stopped child whose stop its parent has seen. */
int
may_control(struct proc *p, struct proc *t)
{
	if (!(t->p_flag & P_TRACED))
		return EPERM;
	if (t->p_flag & P_FSTRACE)
		return EBUSY;
	if (t->p_pptr != p)
		return EBUSY;
	if (t->p_stat != SSTOP || !(t->p_flag & P_WAITED))
		return EBUSY;
	return 0;
}

/* Resumes a stopped t with signal data (0: none), or posts data to a running one. */
void
deliver(struct proc *t, int data)
{
	if (t->p_stat == SSTOP) {
		t->p_xstat = (uint16_t)data;
		const int s = splhigh();
		struct lwp *lr = proc_unstop(t);
		if (lr != nullptr && t->p_xstat != 0)
			setrunnable(lr);
		splx(s);
	} else if (data != 0)
		psignal1(t, data, 1);
}

int
word_io(struct proc *p, struct proc *t, uint32_t addr, int32_t *word, int dir)
{
	struct iovec iov = {word, sizeof *word};
	struct uio uio = {&iov, 1, (off_t)addr, sizeof *word, UIO_SYSSPACE, dir, p};
	return process_domem(p, t, &uio);
}

int
do_io(struct proc *p, struct proc *t, uint32_t recaddr)
{
	const pid_t pid = t->p_pid;
	struct ptrace_io_desc d;
	int error = copyin(uaddr_ptr(recaddr), &d, sizeof d);
	if (error != 0)
		return error;
	if (!target_alive(t, pid))
		return ESRCH;
	int dir;
	switch (d.piod_op) {
	case PIOD_READ_D:
	case PIOD_READ_I:
		dir = UIO_READ;
		break;
	case PIOD_WRITE_D:
	case PIOD_WRITE_I:
		dir = UIO_WRITE;
		break;
	default:
		return EINVAL;
	}
	struct iovec iov = {uaddr_ptr(d.piod_addr), d.piod_len};
	struct uio uio = {&iov, 1, (off_t)d.piod_offs, d.piod_len, UIO_USERSPACE, dir, p};
	error = process_domem(p, t, &uio);
	d.piod_len -= uio.uio_resid;
	(void)copyout(&d, uaddr_ptr(recaddr), sizeof d);
	return error;
}

int
do_lwpinfo(struct proc *t, uint32_t addr, int32_t data)
{
	if (data < (int32_t)sizeof(int32_t))
		return EINVAL;
	const pid_t pid = t->p_pid;
	int32_t lid;
	int error = copyin(uaddr_ptr(addr), &lid, sizeof lid);
	if (error != 0)
		return error;
	if (!target_alive(t, pid))
		return ESRCH;
	struct lwp *lt;
	if (lid == 0)
		lt = list_first(&t->p_lwps);
	else {
		struct lwp *at = find_lwp(t, lid);
		if (at == nullptr)
			return ESRCH;
		lt = list_next(at, &lwp::l_sibling);
	}
	struct ptrace_lwpinfo pl = {0, PL_EVENT_NONE};
	if (lt != nullptr) {
		pl.pl_lwpid = lt->l_lid;
		pl.pl_event = lt->l_lid == t->ps_lwp ? PL_EVENT_SIGNAL : PL_EVENT_NONE;
	}
	const size_t n = (size_t)data < sizeof pl ? (size_t)data : sizeof pl;
	return copyout(&pl, uaddr_ptr(addr), n);
}

int
do_regs(struct proc *p, struct proc *t, struct lwp *lt, int req, uint32_t addr, int32_t data)
{
	if (data != 0 && t->p_nlwps > 1 && (lt = find_lwp(t, data)) == nullptr)
		return ESRCH;
	const bool fp = req == PT_GETFPREGS || req == PT_SETFPREGS;
	if (!(fp ? process_validfpregs(t) : process_validregs(t)))
		return EINVAL;
	const uint32_t size = fp ? FPREG_SIZE : REG_SIZE;
	const int dir = (req == PT_GETREGS || req == PT_GETFPREGS) ? UIO_READ : UIO_WRITE;
	struct iovec iov = {uaddr_ptr(addr), size};
	struct uio uio = {&iov, 1, 0, size, UIO_USERSPACE, dir, p};
	return fp ? process_dofpregs(p, lt, &uio) : process_doregs(p, lt, &uio);
}

int
do_dumpcore(struct lwp *lt, uint32_t addr, int32_t data)
{
	if (addr == 0)
		return coredump(lt, nullptr);
	if (data < 0 || data >= PT_DUMPCORE_MAXPATH)
		return EINVAL;
	struct proc *t = lt->l_proc;
	const pid_t pid = t->p_pid;
	const lwpid_t lid = lt->l_lid;
	char *path = static_cast<char *>(malloc((unsigned long)data + 1, M_TEMP, M_WAITOK));
	int error = copyin(uaddr_ptr(addr), path, (size_t)data);
	if (error == 0 && !lwp_alive(t, pid, lt, lid))
		error = ESRCH;
	if (error == 0) {
		path[data] = '\0';
		error = coredump(lt, path);
	}
	free(path, M_TEMP);
	return error;
}

/* The registers of one LWP as a block of size bytes, moved through uio at its offset. */
template <class Block, int (*Read)(struct lwp *, Block *), int (*Write)(struct lwp *, const Block *)>
int
do_block(struct proc *p, struct lwp *l, struct uio *uio)
{
	constexpr uint32_t size = sizeof(Block);
	if (uio->uio_offset < 0 || uio->uio_offset > (off_t)size)
		return EINVAL;
	struct proc *t = l->l_proc;
	const pid_t pid = t->p_pid;
	const lwpid_t lid = l->l_lid;
	int error = process_checkioperm(p, t);
	if (error != 0)
		return error;
	lwp_hold(l);
	// A gone LWP took its hold with it.
	if (!lwp_alive(t, pid, l, lid)) {
		uio->uio_offset = 0;
		return ESRCH;
	}
	Block b;
	error = Read(l, &b);
	if (error == 0) {
		const uint32_t off = (uint32_t)uio->uio_offset;
		const uint32_t n = uio->uio_resid < size - off ? uio->uio_resid : size - off;
		error = uiomove(reinterpret_cast<char *>(&b) + off, n, uio);
		if (!lwp_alive(t, pid, l, lid)) {
			uio->uio_offset = 0;
			return ESRCH;
		}
		if (error == 0 && uio->uio_direction == UIO_WRITE) {
			// A running LWP would overwrite the frame as it traps.
			if (l->l_stat == LSSTOP)
				error = Write(l, &b);
			else
				error = EBUSY;
		}
	}
	lwp_release(l);
	uio->uio_offset = 0;
	return error;
}

} // namespace

int
process_checkioperm(struct proc *p, struct proc *t)
{
	int error;
	// The root check below reads directories an exiting process has dropped.
	if (t->p_flag & P_WEXIT)
		return ESRCH;
	if (t->p_flag & P_INEXEC)
		return EAGAIN;
	if (other_owner(p, t) && (error = superuser(p)) != 0)
		return error;
	if (t == initproc && securelevel >= 0)
		return EPERM;
	if (!proc_isunder(t, p))
		return EPERM;
	return 0;
}

int
process_domem(struct proc *p, struct proc *t, struct uio *uio)
{
	const uint32_t len = uio->uio_resid;
	if (len == 0)
		return 0;
	const vaddr_t addr = (vaddr_t)uio->uio_offset;
	// Before the permission check, which reads directories an exiting process has dropped.
	if (t->p_flag & P_WEXIT)
		return EFAULT;
	int error = process_checkioperm(p, t);
	if (error != 0)
		return error;
	struct vmspace *vm = t->p_vmspace;
	if (vm == nullptr || !vmspace_ref(vm))
		return EFAULT;
	error = uvm_io(vmspace_map(vm), uio);
	uvmspace_free(vm);
	if (error == 0 && uio->uio_direction == UIO_WRITE)
		pmap_procwr(t, addr, len);
	return error;
}

int
process_doregs(struct proc *p, struct lwp *l, struct uio *uio)
{
	return do_block<struct reg, process_read_regs, process_write_regs>(p, l, uio);
}

int
process_dofpregs(struct proc *p, struct lwp *l, struct uio *uio)
{
	return do_block<struct fpreg, process_read_fpregs, process_write_fpregs>(p, l, uio);
}

bool
process_validregs(struct proc *p)
{
	return !(p->p_flag & P_SYSTEM);
}

bool
process_validfpregs(struct proc *p)
{
	return !(p->p_flag & P_SYSTEM);
}

int
sys_ptrace(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_ptrace_args *>(v);
	struct proc *p = l->l_proc;
	const int req = uap->req;
	int32_t data = uap->data;
	int error;

	struct proc *t;
	if (req == PT_TRACE_ME)
		t = p;
	else if ((t = p_find(uap->pid, PFIND_UNLOCK)) == nullptr)
		return ESRCH;
	if (t->p_flag & P_INEXEC)
		return EAGAIN;

	switch (req) {
	case PT_TRACE_ME:
		break;
	case PT_ATTACH:
	case PT_DUMPCORE:
		if ((error = may_attach(p, t)) != 0)
			return error;
		break;
	case PT_READ_I: case PT_READ_D: case PT_WRITE_I: case PT_WRITE_D:
	case PT_CONTINUE: case PT_KILL: case PT_DETACH: case PT_IO: case PT_LWPINFO:
	case PT_GETREGS: case PT_SETREGS: case PT_GETFPREGS: case PT_SETFPREGS:
		if ((error = may_control(p, t)) != 0)
			return error;
		break;
	default:
		return EINVAL;
	}

	struct lwp *lt = proc_representative_lwp(t);
	retval[0] = 0;

	switch (req) {
	case PT_TRACE_ME:
		t->p_flag |= P_TRACED;
		t->p_opptr = t->p_pptr;
		return 0;

	case PT_WRITE_I:
	case PT_WRITE_D:
		// A changed word inside a sequence would be restarted over, never completed.
		if (!list_empty(&t->p_raslist) &&
		    ras_lookup(t, uaddr_ptr(uap->addr)) != (void *)-1)
			return EACCES;
		return word_io(p, t, uap->addr, &data, UIO_WRITE);

	case PT_READ_I:
	case PT_READ_D: {
		int32_t word = 0;
		error = word_io(p, t, uap->addr, &word, UIO_READ);
		if (error == 0)
			retval[0] = (register_t)word;
		return error;
	}

	case PT_IO:
		return do_io(p, t, uap->addr);

	case PT_DUMPCORE:
		return do_dumpcore(lt, uap->addr, data);

	case PT_CONTINUE:
	case PT_DETACH:
		if (data < 0 || data >= NSIG)
			return EINVAL;
		{
			const lwpid_t lid = lt->l_lid;
			lwp_hold(lt);
			if (!lwp_alive(t, uap->pid, lt, lid))
				return ESRCH;
		}
		if (uap->addr != 1 && (error = process_set_pc(lt, uap->addr)) != 0) {
			lwp_release(lt);
			return error;
		}
		if (req == PT_DETACH) {
			const int s = proclist_lock_write();
			if (t->p_opptr != t->p_pptr)
				proc_reparent(t, t->p_opptr != nullptr ? t->p_opptr : initproc);
			t->p_opptr = nullptr;
			t->p_flag &= ~(P_TRACED | P_WAITED);
			proclist_unlock_write(s);
		}
		deliver(t, data);
		lwp_release(lt);
		return 0;

	case PT_KILL:
		deliver(t, SIGKILL);
		return 0;

	case PT_ATTACH: {
		t->p_flag |= P_TRACED;
		const int s = proclist_lock_write();
		t->p_opptr = t->p_pptr;
		if (t->p_pptr != p) {
			t->p_pptr->p_flag |= P_CHTRACED;
			proc_reparent(t, p);
		}
		proclist_unlock_write(s);
		deliver(t, SIGSTOP);
		return 0;
	}

	case PT_LWPINFO:
		return do_lwpinfo(t, uap->addr, data);

	default:	/* the register requests */
		return do_regs(p, t, lt, req, uap->addr, data);
	}
}

KERNEL_END
