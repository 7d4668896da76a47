/*
 * The generic I/O calls: read, write, their vector forms and ioctl. Each finds the open
 * file, holds one use of it for the whole call (so a concurrent close waits), and
 * reaches the object only through its fileops.
 */
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/generic_io.h"
#include "kern/ktrace.h"
#include "kern/malloc.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "kern/uio.h"

// Turns a transfer call on a descriptor into one uio and hands it to the object's read or write
// operation. A sys_ function takes the file with rw_getfile, a worker (dofile1 for one buffer,
// dofilev for a vector) checks the lengths and builds the uio, and rw_finish runs the operation
// and settles the result. The use taken in rw_getfile passes down this chain and is dropped once,
// by rw_finish or by the exit that stops short of it. sys_ioctl stands apart: it decodes the
// command word, stages the argument in a kernel buffer and drops its own use.
KERNEL_BEGIN

namespace {

// The size field of an ioctl command is 13 bits wide and could ask for 8191 bytes, so sys_ioctl
// tests it against this limit before allocating.
constexpr size_t IOCPARM_MAX = 4096;
constexpr size_t IOCTL_STACKBUF = 128;
constexpr u_long IOC_IN = 0x80000000;
constexpr u_long IOC_OUT = 0x40000000;
constexpr u_long IOC_VOID = 0x20000000;
constexpr int KTR_READ = 0;
constexpr int KTR_WRITE = 1;

bool
traces_genio(const struct proc *p)
{
	return (p->p_traceflag & KTRFAC_GENIO) != 0 && (p->p_traceflag & KTRFAC_ACTIVE) == 0;
}

/* An interrupted, timed-out or restarted transfer that moved bytes is a success. */
int
partial_ok(int error, const struct uio *uio, uint32_t cnt)
{
	// With cnt 100 and uio_resid 40, EINTR becomes 0 and rw_finish reports 60 bytes. With
	// uio_resid still 100 nothing moved and the error stands. Other errors, EPIPE among them, stay
	// errors even after a partial transfer.
	if (error != 0 && uio->uio_resid != cnt &&
	    (error == ERESTART || error == EINTR || error == EWOULDBLOCK))
		return 0;
	return error;
}

/* Steps 5 to 9 of every worker: the operation, the partial rule, SIGPIPE, tracing. */
int
rw_finish(struct proc *p, int fd, struct file *fp, struct uio *auio, off_t *offset,
    int flags, uint32_t cnt, struct iovec *ktriov, register_t *retval)
{
	bool writing = auio->uio_direction == UIO_WRITE;
	int error = writing
	    ? (*fp->f_ops->fo_write)(fp, offset, auio, fp->f_cred, flags)
	    : (*fp->f_ops->fo_read)(fp, offset, auio, fp->f_cred, flags);
	error = partial_ok(error, auio, cnt);
	if (writing && error == EPIPE)
		psignal1(p, SIGPIPE, 0);
	// uio_resid is what the object left undone, so the difference is the bytes moved. It is stored
	// in retval even when an error is returned.
	cnt -= auio->uio_resid;
	if (ktriov != nullptr && error == 0)
		ktrgenio(p, fd, writing ? KTR_WRITE : KTR_READ, ktriov, (int)cnt, error);
	*retval = cnt;
	file_unuse(fp, p);
	return error;
}

// Takes over the caller's use of fp and ends it on both paths. The 32-bit casts at the top may cut
// nbyte, but the range check returns before aiov or auio is used.
int
dofile1(struct proc *p, int fd, struct file *fp, void *buf, size_t nbyte, off_t *offset,
    int flags, register_t *retval, enum uio_rw rw)
{
	struct iovec aiov = {buf, (uint32_t)nbyte};
	struct uio auio = {&aiov, 1, *offset, (uint32_t)nbyte, UIO_USERSPACE, rw, p};

	// Counts are signed on the way to the object.
	if (nbyte > INT32_MAX) {
		file_unuse(fp, p);
		return EINVAL;
	}
	// The operation advances the iovec as it consumes it, so the trace needs a copy made
	// beforehand to find the start of the user's buffer.
	struct iovec ktriov = aiov;
	return rw_finish(p, fd, fp, &auio, offset, flags, (uint32_t)nbyte,
	    traces_genio(p) ? &ktriov : nullptr, retval);
}

// Copies the user's vector into uv, then converts it entry by entry into kernel iovecs while
// adding up the lengths. At done, a non-null fp means its use is still to be dropped.
int
dofilev(struct proc *p, int fd, struct file *fp, const void *uiov, int iovcnt,
    off_t *offset, int flags, register_t *retval, enum uio_rw rw)
{
	struct iovec aiov[UIO_SMALLIOV];
	struct iovec *iov = aiov, *ktriov = nullptr;
	struct user_iovec uvstk[UIO_SMALLIOV];
	struct user_iovec *uv = uvstk;
	int error = 0;

	// The unsigned cast turns a negative count into a huge one, so the upper bound refuses it too.
	// This must come before the count is used to size an allocation or a copy.
	if ((u_int)iovcnt == 0 || (u_int)iovcnt > IOV_MAX) {
		file_unuse(fp, p);
		return EINVAL;
	}
	if (iovcnt > UIO_SMALLIOV) {
		iov = static_cast<struct iovec *>(malloc(iovcnt * sizeof(*iov), M_IOV, M_WAITOK));
		uv = static_cast<struct user_iovec *>(malloc(iovcnt * sizeof(*uv), M_IOV, M_WAITOK));
	}
	if ((error = copyin(uiov, uv, iovcnt * sizeof(*uv))) != 0)
		goto done;

	{
		uint32_t total = 0;
		// Subtracting from the limit avoids a sum that could wrap. With total at 2147483000, 647
		// more bytes are accepted and 648 are refused.
		for (int i = 0; i < iovcnt; i++) {
			// A length with bit 31 set, or a total past 2^31 - 1, is refused.
			if (uv[i].iov_len > INT32_MAX || uv[i].iov_len > INT32_MAX - total) {
				error = EINVAL;
				goto done;
			}
			total += uv[i].iov_len;
			iov[i].iov_base = uaddr_ptr(uv[i].iov_base);
			iov[i].iov_len = uv[i].iov_len;
		}
		struct uio auio = {iov, iovcnt, *offset, total, UIO_USERSPACE, rw, p};
		if (traces_genio(p)) {
			ktriov = static_cast<struct iovec *>(
			    malloc(iovcnt * sizeof(*iov), M_TEMP, M_WAITOK));
			memcpy(ktriov, iov, iovcnt * sizeof(*iov));
		}
		error = rw_finish(p, fd, fp, &auio, offset, flags, total, ktriov, retval);
		fp = nullptr;	// its use ended there
	}
done:
	if (fp != nullptr)
		file_unuse(fp, p);
	if (ktriov != nullptr)
		free(ktriov, M_TEMP);
	// iov and uv leave the stack together, so one test covers both.
	if (iov != aiov) {
		free(iov, M_IOV);
		free(uv, M_IOV);
	}
	return error;
}

/* Step 1 of the four calls: a descriptor open for the direction, with a use taken. */
struct file *
rw_getfile(struct proc *p, int fd, uint32_t need)
{
	struct file *fp = fd_getfile(p->p_fd, fd);
	// A closed descriptor and one opened for the other direction look alike to the caller, which
	// returns EBADF for both. The use is taken after these tests, so a null result owes no
	// file_unuse.
	if (fp == nullptr || (fp->f_flags & need) == 0)
		return nullptr;
	file_use(fp);
	return fp;
}

} // namespace

int
dofileread(struct proc *p, int fd, struct file *fp, void *buf, size_t nbyte, off_t *offset,
    int flags, register_t *retval)
{
	return dofile1(p, fd, fp, buf, nbyte, offset, flags, retval, UIO_READ);
}

int
dofilewrite(struct proc *p, int fd, struct file *fp, const void *buf, size_t nbyte,
    off_t *offset, int flags, register_t *retval)
{
	return dofile1(p, fd, fp, const_cast<void *>(buf), nbyte, offset, flags, retval,
	    UIO_WRITE);
}

int
dofilereadv(struct proc *p, int fd, struct file *fp, const void *iovp, int iovcnt,
    off_t *offset, int flags, register_t *retval)
{
	return dofilev(p, fd, fp, iovp, iovcnt, offset, flags, retval, UIO_READ);
}

int
dofilewritev(struct proc *p, int fd, struct file *fp, const void *iovp, int iovcnt,
    off_t *offset, int flags, register_t *retval)
{
	return dofilev(p, fd, fp, iovp, iovcnt, offset, flags, retval, UIO_WRITE);
}

// Passes the address of the file's own f_offset, not of a copy, together with FO_UPDATE_OFFSET, so
// that the object can advance the position kept in the open file.
int
sys_read(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_read_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp = rw_getfile(p, uap->fd, FF_READ);
	if (fp == nullptr)
		return EBADF;
	return dofileread(p, uap->fd, fp, uaddr_ptr(uap->buf), uap->nbyte, &fp->f_offset,
	    FO_UPDATE_OFFSET, retval);
}

int
sys_write(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_read_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp = rw_getfile(p, uap->fd, FF_WRITE);
	if (fp == nullptr)
		return EBADF;
	return dofilewrite(p, uap->fd, fp, uaddr_ptr(uap->buf), uap->nbyte, &fp->f_offset,
	    FO_UPDATE_OFFSET, retval);
}

int
sys_readv(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_readv_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp = rw_getfile(p, uap->fd, FF_READ);
	if (fp == nullptr)
		return EBADF;
	return dofilereadv(p, uap->fd, fp, uaddr_ptr(uap->iovp), uap->iovcnt, &fp->f_offset,
	    FO_UPDATE_OFFSET, retval);
}

int
sys_writev(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_readv_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp = rw_getfile(p, uap->fd, FF_WRITE);
	if (fp == nullptr)
		return EBADF;
	return dofilewritev(p, uap->fd, fp, uaddr_ptr(uap->iovp), uap->iovcnt, &fp->f_offset,
	    FO_UPDATE_OFFSET, retval);
}

int
sys_ioctl(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_ioctl_args *>(v);
	struct proc *p = l->l_proc;
	struct filedesc *fdp = p->p_fd;
	int fd = uap->fd;
	u_long com = uap->com;
	void *uarg = uaddr_ptr(uap->data);
	int error = 0;

	struct file *fp = fd_getfile(fdp, fd);
	if (fp == nullptr)
		return EBADF;
	file_use(fp);
	if ((fp->f_flags & (FF_READ | FF_WRITE)) == 0) {
		error = EBADF;
		com = 0;
		goto out;
	}

	// Close-on-exec belongs to the descriptor slot, not to the open file, so these two commands
	// are settled here without calling the object.
	switch (com) {
	case FIONCLEX:
		fdp->fd_slotflags[fd] &= ~SLOT_CLOSEEXEC;
		goto out;
	case FIOCLEX:
		fdp->fd_slotflags[fd] |= SLOT_CLOSEEXEC;
		goto out;
	}

	{
		// Bits 16 to 28 hold the argument size and the bits above them the direction. For example,
		// 0x80041234 has IOC_IN set and a size of 4.
		size_t size = (com >> 16) & 0x1fff;
		if (size > IOCPARM_MAX) {
			error = ENOTTY;
			goto out;
		}
		alignas(8) uint8_t stkbuf[IOCTL_STACKBUF];
		void *data = stkbuf;
		if (size > sizeof(stkbuf))
			data = malloc(size, M_IOCTLOPS, M_WAITOK);

		// IOC_IN is tested first, so a command with both directions is filled from the user here
		// and copied back after the operation. With IOC_IN and a size of zero, the buffer receives
		// the user pointer itself.
		if (com & IOC_IN) {
			if (size != 0) {
				error = copyin(uarg, data, size);
				if (error == 0 && traces_genio(p)) {
					struct iovec iov = {uarg, (uint32_t)size};
					ktrgenio(p, fd, KTR_WRITE, &iov, (int)size, 0);
				}
			} else {
				*static_cast<void **>(data) = uarg;
			}
		} else if ((com & IOC_OUT) && size != 0) {
			// Bytes the object leaves unset must reach the user as zeros, not as old kernel
			// memory.
			memset(data, 0, size);
		} else if (com & IOC_VOID) {
			*static_cast<int *>(data) = (int)uap->data;
		}

		if (error == 0) {
			// These flags live in the open file, where operations such as the pipe's test
			// FF_NONBLOCK. The object is still called afterwards so that it can update its own
			// state.
			if (com == FIOASYNC || com == FIONBIO) {
				uint32_t bit = com == FIOASYNC ? FF_ASYNC : FF_NONBLOCK;
				if (*static_cast<int *>(data) != 0)
					fp->f_flags |= bit;
				else
					fp->f_flags &= ~bit;
			}
			error = (*fp->f_ops->fo_ioctl)(fp, com, data, p);
			if (error == 0 && (com & IOC_OUT) && size != 0) {
				error = copyout(data, uarg, size);
				if (traces_genio(p)) {
					struct iovec iov = {uarg, (uint32_t)size};
					ktrgenio(p, fd, KTR_READ, &iov, (int)size, error);
				}
			}
		}
		if (data != stkbuf)
			free(data, M_IOCTLOPS);
	}
out:
	file_unuse(fp, p);
	// An object returns EPASSTHROUGH for a command it does not know, as pipe_ioctl_op does; the
	// user sees ENOTTY.
	switch (error) {
	case EPASSTHROUGH:
		error = ENOTTY;
		break;
	case -1:
		printf("sys_ioctl: _IO%s%s('%c', %lu, %lu) returned -1: pid=%d comm=%s\n",
		    (com & IOC_IN) ? "W" : "", (com & IOC_OUT) ? "R" : "",
		    (int)((com >> 8) & 0xff), (u_int)(com & 0xff), (u_int)((com >> 16) & 0x1fff), p->p_pid,
		    p->p_comm);
		error = ENOTTY;
		break;
	}
	return error;
}

KERNEL_END
