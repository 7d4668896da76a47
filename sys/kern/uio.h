/* I/O requests over a list of memory areas, and the copy routine that moves them. */
#ifndef _KERN_UIO_H_
#define _KERN_UIO_H_

#include "kern/types.h"

KERNEL_BEGIN

struct proc;

struct iovec {
	void		*iov_base;
	uint32_t	iov_len;
};

enum uio_rw { UIO_READ = 0, UIO_WRITE = 1 };
enum uio_seg { UIO_USERSPACE = 0, UIO_SYSSPACE = 1 };

struct uio {
	struct iovec	*uio_iov;	/* the current area */
	int		uio_iovcnt;	/* areas left, the current one included */
	off_t		uio_offset;
	uint32_t	uio_resid;	/* bytes still to move */
	enum uio_seg	uio_segflg;
	enum uio_rw	uio_rw;		/* UIO_READ: kernel buffer to the areas */
	struct proc	*uio_procp;
};

int uiomove(void *buf, size_t n, struct uio *uio);

KERNEL_END

#endif
