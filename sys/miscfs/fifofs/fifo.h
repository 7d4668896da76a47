/*
 * FIFO vnodes: a named pipe's data path runs over a pair of connected local stream
 * sockets made at the first open and closed at the last close.
 */
#ifndef _MISCFS_FIFOFS_FIFO_H_
#define _MISCFS_FIFOFS_FIFO_H_

#include "kern/types.h"

KERNEL_BEGIN

struct socket;
struct vnode;

/* Hung on v_un while the FIFO is open. */
struct fifoinfo {
	struct socket	*fi_readsock;
	struct socket	*fi_writesock;
	long		fi_readers;
	long		fi_writers;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct fifoinfo) == 16, "fifoinfo is 16 bytes");
#endif

int fifo_lookup(void *);
int fifo_open(void *);
int fifo_close(void *);
int fifo_read(void *);
int fifo_write(void *);
int fifo_ioctl(void *);
int fifo_poll(void *);
int fifo_kqfilter(void *);
int fifo_inactive(void *);
int fifo_bmap(void *);
int fifo_print(void *);
int fifo_pathconf(void *);
/* The reader and writer counts, for the print entries of file systems' FIFO nodes. */
void fifo_printinfo(struct vnode *vp);

KERNEL_END

#endif
