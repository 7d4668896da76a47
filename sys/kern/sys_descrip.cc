/*
 * The descriptor system calls (close, dup, dup2, fcntl, flock, fpathconf, fstat) and the
 * owner of signal-driven I/O.
 *
 * A call that must grow the table while it holds a use of a file ends the use and looks
 * the descriptor up again afterwards: the growth may sleep, and the file may be closed
 * meanwhile.
 */
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/ttycom.h"
#include "kern/malloc.h"
#include "kern/proc.h"
#include "kern/select.h"
#include "kern/signal.h"
#include "kern/sigio.h"
#include "kern/pipe.h"
#include "kern/stat.h"
#include "kern/sysent.h"
#include "kern/systm.h"

// Resolves descriptor numbers to open files and works on them through the process's table or the
// file's own operations. A handler that may sleep looks the file up, takes a use with file_use and
// ends it with file_unuse. Duplication differs: alloc_or_grow ends the use itself on failure or
// growth, and otherwise finishdup is entered with it still held. Record locks are owned by the
// process and flock locks by the open file, though both go through vn_file_advlock. The ownership
// functions share one signed id: positive for a process, negative for a group, zero for nobody.
KERNEL_BEGIN

namespace {

constexpr size_t FCNTL_STACKBUF = 128;
constexpr int PIPE_ATOMIC_NAME = 6;	/* pathconf: the pipe buffer */

/* Reserves the lowest slot at or above want, growing the table; false: looked up again. */
int
alloc_or_grow(struct proc *p, struct file *fp, int want, int *fd, bool *retry)
{
	// The caller's use of fp survives only a return of 0 with *retry false. After an error or with
	// *retry true it has been ended here, so the caller must not end it again.
	int error = fdalloc(p, want, fd);
	if (error == ENOSPC) {
		// The use is ended before fdexpand because that may sleep; fp must not be touched
		// afterwards.
		file_unuse(fp, p);
		fdexpand(p);
		*retry = true;
		return 0;
	}
	if (error != 0)
		file_unuse(fp, p);
	*retry = false;
	return error;
}

/*
 * Resolves a lock record's whence against the file and checks its range: lengths are
 * never negative and the last byte stays below 2^63.
 */
int
lock_range(struct file *fp, struct flock *fl)
{
	if (fl->l_whence == 1) {
		// An offset relative to the current position becomes absolute, and l_whence is cleared so
		// that it is not added twice.
		if (__builtin_add_overflow(fl->l_start, fp->f_offset, &fl->l_start))
			return EOVERFLOW;
		fl->l_whence = 0;
	}
	if (fl->l_len < 0)
		return EINVAL;
	// Written as a subtraction so that the test itself cannot overflow. With l_start at 2^63-1, a
	// length of 1 passes (last byte 2^63-1), while a length of 2 gives 2^63-2 > 2^63-3 and is
	// refused. A zero length has no last byte to check.
	if (fl->l_len > 0 && fl->l_start > 0 && fl->l_start - 1 > INT64_MAX - fl->l_len)
		return EINVAL;
	return 0;
}

int
fcntl_lock(struct proc *p, struct file *fp, int cmd, uaddr32_t arg)
{
	struct flock fl;
	int error;

	if (fp->f_type != FT_VNODE)
		return EINVAL;
	if ((error = copyin(uaddr_ptr(arg), &fl, sizeof(fl))) != 0)
		return error;
	if ((error = lock_range(fp, &fl)) != 0)
		return error;
	// A query needs no access mode and overwrites the caller's record with the answer; the set and
	// unlock requests below copy nothing back.
	if (cmd == F_GETLK) {
		if (fl.l_type != F_RDLCK && fl.l_type != F_UNLCK && fl.l_type != F_WRLCK)
			return EINVAL;
		if ((error = vn_file_advlock(fp, p, F_LOCKOP_GETLK, &fl, ADV_POSIX)) != 0)
			return error;
		return copyout(&fl, uaddr_ptr(arg), sizeof(fl));
	}
	int flags = cmd == F_SETLKW ? ADV_POSIX | ADV_WAIT : ADV_POSIX;
	switch (fl.l_type) {
	case F_UNLCK:
		return vn_file_advlock(fp, p, F_LOCKOP_UNLCK, &fl, ADV_POSIX);
	// A shared lock needs a file open for reading and an exclusive one a file open for writing;
	// unlocking needs neither.
	case F_RDLCK:
		if ((fp->f_flags & FF_READ) == 0)
			return EBADF;
		break;
	case F_WRLCK:
		if ((fp->f_flags & FF_WRITE) == 0)
			return EBADF;
		break;
	default:
		return EINVAL;
	}
	// Set before the attempt, so the flag stays on even when the lock is refused.
	p->p_flag |= P_ADVLOCK;
	return vn_file_advlock(fp, p, F_LOCKOP_SETLK, &fl, flags);
}

/* F_SETFL: the object hears of non-blocking and asynchronous changes; undone in reverse. */
int
fcntl_setfl(struct proc *p, struct file *fp, uaddr32_t arg)
{
	// Adding 1 turns the access modes 0, 1 and 2 into the bit pairs 1, 2 and 3 that f_flags holds;
	// F_GETFL subtracts it again. The mask then drops whatever F_SETFL may not change.
	int newflags = (int)((arg + 1) & FF_SETFL_MASK);
	int oldflags = (int)fp->f_flags;
	int error = (*fp->f_ops->fo_fcntl)(fp, F_SETFL, &newflags, p);
	if (error != 0)
		return error;

	// The ioctls are sent only for a bit that really changes, so an unchanged mode costs no call
	// and needs no undoing.
	bool nbchange = ((newflags ^ oldflags) & FF_NONBLOCK) != 0;
	if (nbchange) {
		int on = (newflags & FF_NONBLOCK) != 0;
		if ((error = (*fp->f_ops->fo_ioctl)(fp, FIONBIO, &on, p)) != 0) {
			(void)(*fp->f_ops->fo_fcntl)(fp, F_SETFL, &oldflags, p);
			return error;
		}
	}
	if (((newflags ^ oldflags) & FF_ASYNC) != 0) {
		int on = (newflags & FF_ASYNC) != 0;
		if ((error = (*fp->f_ops->fo_ioctl)(fp, FIOASYNC, &on, p)) != 0) {
			if (nbchange) {
				int old = (oldflags & FF_NONBLOCK) != 0;
				(void)(*fp->f_ops->fo_ioctl)(fp, FIONBIO, &old, p);
			}
			(void)(*fp->f_ops->fo_fcntl)(fp, F_SETFL, &oldflags, p);
			return error;
		}
	}
	// Stored last, once every step has succeeded, so a failure leaves f_flags as it was.
	fp->f_flags = (fp->f_flags & ~FF_SETFL_MASK) | (uint32_t)newflags;
	return 0;
}

/* F_CLOSEM: from the top down, only slots that hold a file (another LWP may be filling one). */
int
fcntl_closem(struct proc *p, int fd)
{
	struct filedesc *fdp = p->p_fd;

	if (fd < 0)
		return EBADF;
	// A start above the highest open descriptor closes nothing and still succeeds.
	for (int i = fdp->fd_lastfile; i >= fd; i--) {
		if (i > fdp->fd_lastfile)
			continue;	// a close above lowered it
		if (fdp->fd_ofiles[i] != nullptr)
			(void)fdrelease(p, i);
	}
	return 0;
}

} // namespace

int
sys_close(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_close_args *>(v);
	struct proc *p = l->l_proc;

	if (fd_getfile(p->p_fd, uap->fd) == nullptr)
		return EBADF;
	return fdrelease(p, uap->fd);
}

int
sys_dup(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_dup_args *>(v);
	struct proc *p = l->l_proc;
	int old = uap->fd, new_fd;
	bool retry;

	do {
		struct file *fp = fd_getfile(p->p_fd, old);
		if (fp == nullptr)
			return EBADF;
		file_use(fp);
		int error = alloc_or_grow(p, fp, 0, &new_fd, &retry);
		if (error != 0)
			return error;
	} while (retry);
	// The use taken in the last pass is still held here and is handed on to finishdup.
	return finishdup(p, old, new_fd, retval);
}

int
sys_dup2(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_dup2_args *>(v);
	struct proc *p = l->l_proc;
	int old = uap->from, new_fd = uap->to;

	for (;;) {
		struct filedesc *fdp = p->p_fd;
		struct file *fp = fd_getfile(fdp, old);
		if (fp == nullptr)
			return EBADF;
		// The unsigned comparison also refuses negative numbers.
		if ((u_int)new_fd >= (u_int)fd_limit(p))
			return EBADF;
		// Tested before file_use, so this return has no use to end.
		if (old == new_fd) {
			*retval = new_fd;
			return 0;
		}
		file_use(fp);
		// Beyond the table the slot comes from fdalloc; after a growth the next pass looks
		// everything up again and normally finds new_fd inside the table.
		if (new_fd >= fdp->fd_nslots) {
			int i;
			bool retry;
			int error = alloc_or_grow(p, fp, new_fd, &i, &retry);
			if (error != 0)
				return error;
			if (retry)
				continue;
			if (i != new_fd)
				panic("dup2: fdalloc");
		} else if (fdp->fd_ofiles[new_fd] == nullptr) {
			// An empty slot inside the table is reserved by hand. With 32 slots to a word,
			// descriptor 37 is bit 5 of word 1; if that fills the word, bit 1 of fd_fullmap word 0
			// is set as well. An occupied slot is already marked.
			int off = new_fd >> NDENTRYSHIFT;
			fdp->fd_usedmap[off] |= 1u << (new_fd & (NDENTRIES - 1));
			if (fdp->fd_usedmap[off] == 0xffffffffu)
				fdp->fd_fullmap[off >> NDENTRYSHIFT] |= 1u << (off & (NDENTRIES - 1));
			if (new_fd > fdp->fd_lastfile)
				fdp->fd_lastfile = new_fd;
		}
		return finishdup(p, old, new_fd, retval);
	}
}

int
sys_fcntl(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_fcntl_args *>(v);
	struct proc *p = l->l_proc;
	int fd = uap->fd, cmd = uap->cmd;
	uaddr32_t arg = uap->arg;
	int error = 0;

	// These commands come before the lookup because fd need not be open: F_CLOSEM takes it as a
	// lower bound and F_MAXFD ignores it.
	if (cmd == F_CLOSEM)
		return fcntl_closem(p, fd);
	if (cmd == F_MAXFD) {
		*retval = p->p_fd->fd_lastfile;
		return 0;
	}
	if ((u_int)cmd & F_FSCTL)
		return fcntl_forfs(fd, p, cmd, uaddr_ptr(arg));

	for (;;) {
		struct filedesc *fdp = p->p_fd;
		struct file *fp = fd_getfile(fdp, fd);
		if (fp == nullptr)
			return EBADF;
		file_use(fp);

		switch (cmd) {
		case F_DUPFD: {
			int newmin = (int)arg, i;
			bool retry;
			if ((u_int)newmin >= (u_int)fd_limit(p)) {
				error = EINVAL;
				break;
			}
			// The returns in this case bypass the file_unuse below the switch, since the use has
			// been ended or passed on by then.
			if ((error = alloc_or_grow(p, fp, newmin, &i, &retry)) != 0)
				return error;
			if (retry)
				continue;
			return finishdup(p, fd, i, retval);
		}
		case F_GETFD:
			*retval = fdp->fd_slotflags[fd] & SLOT_CLOSEEXEC;
			break;
		case F_SETFD:
			if (arg & 1)
				fdp->fd_slotflags[fd] |= SLOT_CLOSEEXEC;
			else
				fdp->fd_slotflags[fd] &= ~SLOT_CLOSEEXEC;
			break;
		case F_GETFL:
			*retval = (register_t)(fp->f_flags - 1);
			break;
		case F_SETFL:
			error = fcntl_setfl(p, fp, arg);
			break;
		case F_GETOWN: {
			int tmp = 0;
			error = (*fp->f_ops->fo_ioctl)(fp, FIOGETOWN, &tmp, p);
			*retval = tmp;
			break;
		}
		case F_SETOWN: {
			int tmp = (int)arg;
			error = (*fp->f_ops->fo_ioctl)(fp, FIOSETOWN, &tmp, p);
			break;
		}
		case F_GETLK:
		case F_SETLK:
		case F_SETLKW:
			error = fcntl_lock(p, fp, cmd, arg);
			break;
		default:
			error = EINVAL;
			break;
		}
		file_unuse(fp, p);
		return error;
	}
}

int
fcntl_forfs(int fd, struct proc *p, int cmd, void *arg)
{
	struct file *fp = fd_getfile(p->p_fd, fd);
	if (fp == nullptr)
		return EBADF;
	if ((fp->f_flags & (FF_READ | FF_WRITE)) == 0)
		return EBADF;
	file_use(fp);

	u_int ucmd = (u_int)cmd;
	// Bits 16 to 27 of the command carry the argument size, at most 4095 bytes: 0x00100000 means
	// 16. Sizes above the stack buffer's 128 bytes are allocated.
	size_t size = (ucmd >> 16) & 0xfff;
	alignas(8) uint8_t stkbuf[FCNTL_STACKBUF];
	void *data = stkbuf;
	int error = 0;
	if (size > sizeof(stkbuf))
		data = malloc(size, M_IOCTLOPS, M_WAITOK);

	// With a size the argument is copied in; with size 0 the argument pointer itself is what the
	// buffer holds.
	if (ucmd & F_FSIN) {
		if (size != 0)
			error = copyin(arg, data, size);
		else
			*static_cast<void **>(data) = arg;
	} else if ((ucmd & F_FSOUT) && size != 0) {
		// Cleared so that bytes the operation leaves unwritten do not carry old kernel memory out
		// to the user.
		memset(data, 0, size);
	} else if (ucmd & F_FSVOID) {
		*static_cast<void **>(data) = arg;
	}
	// A failed copyin skips the operation but still reaches the release of the buffer and the use.
	if (error == 0)
		error = (*fp->f_ops->fo_fcntl)(fp, ucmd, data, p);
	if (error == 0 && (ucmd & F_FSOUT) && size != 0)
		error = copyout(data, arg, size);
	if (data != stkbuf)
		free(data, M_IOCTLOPS);
	file_unuse(fp, p);
	return error;
}

int
sys___fstat13(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys___fstat13_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp = fd_getfile(p->p_fd, uap->fd);
	struct stat ub;

	if (fp == nullptr)
		return EBADF;
	file_use(fp);
	// Cleared first, as padding and fields that fo_stat does not fill are copied out too.
	memset(&ub, 0, sizeof(ub));
	int error = (*fp->f_ops->fo_stat)(fp, &ub, p);
	file_unuse(fp, p);
	if (error == 0)
		error = copyout(&ub, uaddr_ptr(uap->sb), sizeof(ub));
	return error;
}

int
sys_fpathconf(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_fpathconf_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp = fd_getfile(p->p_fd, uap->fd);
	int error = 0;

	if (fp == nullptr)
		return EBADF;
	file_use(fp);
	switch (fp->f_type) {
	case FT_VNODE:
		error = vn_file_pathconf(fp, uap->name, retval);
		break;
	case FT_SOCKET:
	case FT_PIPE:
		if (uap->name == PIPE_ATOMIC_NAME)
			*retval = (register_t)PIPE_ATOMIC;
		else
			error = EINVAL;
		break;
	case FT_KQUEUE:
		error = EINVAL;
		break;
	default:
		error = EOPNOTSUPP;
		break;
	}
	file_unuse(fp, p);
	return error;
}

int
sys_flock(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_flock_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp = fd_getfile(p->p_fd, uap->fd);
	int how = uap->how, error;

	if (fp == nullptr)
		return EBADF;
	file_use(fp);
	if (fp->f_type != FT_VNODE) {
		file_unuse(fp, p);
		return EOPNOTSUPP;
	}
	// Start 0 and length 0 cover the whole file.
	struct flock lf = {0, 0, 0, 0, 0};
	// LOCK_UN wins over the other bits, and LOCK_EX over LOCK_SH.
	if (how & LOCK_UN) {
		lf.l_type = F_UNLCK;
		fp->f_flags &= ~FF_HASLOCK;
		error = vn_file_advlock(fp, fp, F_LOCKOP_UNLCK, &lf, ADV_FLOCK);
	} else {
		if (how & LOCK_EX)
			lf.l_type = F_WRLCK;
		else if (how & LOCK_SH)
			lf.l_type = F_RDLCK;
		else {
			file_unuse(fp, p);
			return EINVAL;
		}
		fp->f_flags |= FF_HASLOCK;
		// The owner passed is fp, not p, so descriptors that share this open file also share its
		// lock.
		error = vn_file_advlock(fp, fp, F_LOCKOP_SETLK, &lf,
		    (how & LOCK_NB) ? ADV_FLOCK : ADV_FLOCK | ADV_WAIT);
	}
	file_unuse(fp, p);
	return error;
}

/* Signal-driven I/O ownership. */

int
fsetown(struct proc *p, pid_t *pgid, u_long cmd, const void *data)
{
	pid_t id = *static_cast<const int *>(data);

	if (cmd == TIOCSPGRP) {
		if (id < 0)
			return EINVAL;
		// A terminal-style request names a group by a positive number: 25 is stored as -25. Other
		// commands pass the signed form directly.
		id = -id;
	}
	if (id > 0) {
		struct proc *target = p_find(id, PFIND_UNLOCK);
		if (target == nullptr)
			return ESRCH;
		// Only a process the caller could signal may become the owner.
		const struct pcred *cc = p->p_cred, *tc = target->p_cred;
		uint32_t ce = cc->pc_ucred->cr_uid, te = tc->pc_ucred->cr_uid;
		// Refused unless the caller's effective uid is 0 or its real or effective uid equals the
		// target's real or effective uid.
		if (ce != 0 && cc->p_ruid != tc->p_ruid && cc->p_ruid != te &&
		    ce != tc->p_ruid && ce != te)
			return EPERM;
	} else if (id < 0) {
		// A group must pass the session check; *pgid is written only after all checks, so a
		// refusal keeps the old owner.
		int error = pgid_in_session(p, -id);
		if (error != 0)
			return error;
	}
	*pgid = id;
	return 0;
}

int
fgetown(struct proc *, pid_t pgid, u_long cmd, void *data)
{
	*static_cast<int *>(data) = cmd == TIOCGPGRP ? -pgid : pgid;
	return 0;
}

void
fownsignal(pid_t pgid, int signo, int code, int band, void *fdescdata)
{
	struct ksiginfo ksi;

	memset(&ksi, 0, sizeof(ksi));
	ksi.ksi_info.ksi_signo = signo;
	ksi.ksi_info.ksi_code = code;
	ksi.ksi_info.ksi_reason.io.band = band;
	// An id of 0 signals nobody, and an owner that has since exited is silently skipped.
	if (pgid > 0) {
		struct proc *p = p_find(pgid, PFIND_UNLOCK);
		if (p != nullptr)
			kpsignal1(p, &ksi, fdescdata, 1);
	} else if (pgid < 0) {
		kgsignal(-pgid, &ksi, fdescdata);
	}
}

KERNEL_END
