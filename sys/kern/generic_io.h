/*
 * The generic I/O calls and their workers, which the positioned calls share: each worker
 * is entered with one use of the file held and ends it, whatever the outcome.
 */
#ifndef _KERN_GENERIC_IO_H_
#define _KERN_GENERIC_IO_H_

#include "kern/types.h"
#include "machine/types.h"

KERNEL_BEGIN

struct file;
struct lwp;
struct proc;

/* The iovec of user programs: {base, length}, 8 bytes. */
/* Iovecs held in a call's own frame, and the most one call takes. */
#undef UIO_SMALLIOV
constexpr int UIO_SMALLIOV = 8;
#undef IOV_MAX
constexpr int IOV_MAX = 1024;

struct user_iovec {
	uint32_t	iov_base;
	uint32_t	iov_len;
};
static_assert(sizeof(struct user_iovec) == 8, "the user iovec is 8 bytes");

int dofileread(struct proc *p, int fd, struct file *fp, void *buf, size_t nbyte,
    off_t *offset, int flags, register_t *retval);
int dofilewrite(struct proc *p, int fd, struct file *fp, const void *buf, size_t nbyte,
    off_t *offset, int flags, register_t *retval);
int dofilereadv(struct proc *p, int fd, struct file *fp, const void *iovp, int iovcnt,
    off_t *offset, int flags, register_t *retval);
int dofilewritev(struct proc *p, int fd, struct file *fp, const void *iovp, int iovcnt,
    off_t *offset, int flags, register_t *retval);

struct sys_read_args { int32_t fd; uint32_t buf; uint32_t nbyte; };
struct sys_readv_args { int32_t fd; uint32_t iovp; int32_t iovcnt; };
struct sys_ioctl_args { int32_t fd; uint32_t com; uint32_t data; };
int sys_read(struct lwp *l, const void *v, register_t *retval);
int sys_write(struct lwp *l, const void *v, register_t *retval);
int sys_readv(struct lwp *l, const void *v, register_t *retval);
int sys_writev(struct lwp *l, const void *v, register_t *retval);
int sys_ioctl(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
