/*
 * The device class: the operations of block and character device vnodes, and the
 * copy-on-write handlers a snapshot hangs on a device.
 */
#ifndef _MISCFS_SPECFS_SPECDEV_H_
#define _MISCFS_SPECFS_SPECDEV_H_

#include "kern/types.h"

KERNEL_BEGIN

struct buf;
struct partinfo;

/* An entry of a device's copy-on-write list, called for every write before it starts. */
struct spec_cow_entry {
	struct spec_cow_entry	*ck_next;
	int			(*ck_fun)(void *arg, struct buf *bp);
	void			*ck_arg;
};

int spec_lookup(void *);
int spec_open(void *);
int spec_close(void *);
int spec_read(void *);
int spec_write(void *);
int spec_ioctl(void *);
int spec_poll(void *);
int spec_kqfilter(void *);
int spec_fsync(void *);
int spec_inactive(void *);
int spec_bmap(void *);
int spec_strategy(void *);
int spec_print(void *);
int spec_pathconf(void *);
int spec_advlock(void *);

/* The transfer size of a block device: the partition's file-system block when usable. */
int spec_block_size(const struct partinfo *pi);

KERNEL_END

#endif
