/* I/O requests over lists of memory areas, and the copy routine that walks them. */
#ifndef _KERN_UIO_H_
#define _KERN_UIO_H_

#include "kern/types.h"

KERNEL_BEGIN

struct lwp;
struct proc;

struct iovec {
	void		*iov_base;
	uint32_t	iov_len;
};

/* I/O flags of a device read or write: do not wait for data or room. */
constexpr int IO_NDELAY = 0x10;

enum uio_seg { UIO_USERSPACE = 0, UIO_SYSSPACE = 1 };
enum uio_rw { UIO_READ = 0, UIO_WRITE = 1 };	/* read: kernel buffer into the areas */

struct uio {
	struct iovec	*uio_iov;	/* current area */
	int		uio_iovcnt;	/* areas left, the current one included */
	off_t		uio_offset;
	uint32_t	uio_resid;	/* bytes still to move */
	int		uio_space;	/* enum uio_seg */
	int		uio_direction;	/* enum uio_rw */
	struct proc	*uio_procp;	/* owner of user-space areas */
};

/* May sleep (page faults, preemption): never called with spin locks held. */
int uiomove(void *buf, size_t n, struct uio *uio);
int uiomove_frombuf(void *buf, size_t buflen, struct uio *uio);
int ureadc(int c, struct uio *uio);

/*
 * Supplied by the process and VM layers: copies into or out of another process's address
 * space, and the process an LWP belongs to.
 */
int copyin_proc(struct proc *p, const void *uaddr, void *kaddr, size_t len);
int copyout_proc(struct proc *p, const void *kaddr, void *uaddr, size_t len);
struct proc *lwp_proc(const struct lwp *l);

KERNEL_END

#endif
