/* Working-directory lookup: the path of a directory found by walking upwards. */
#ifndef _KERN_VFS_GETCWD_H_
#define _KERN_VFS_GETCWD_H_

#include "kern/types.h"

KERNEL_BEGIN

struct lwp;
struct proc;

#define GETCWD_CHECK_ACCESS	0x0001	/* search on every directory, read after the first */

/* True when p1's root lies under p2's (or p2 has no root of its own). */
int proc_isunder(struct proc *p1, struct proc *p2);

/*
 * Walks one chunk of directory entries for the entry naming fileno (whiteouts skipped):
 * 0 with its name, -1 when the chunk has none, EINVAL for an entry whose header or name
 * leaves its record or the chunk, or whose record is shorter than 12 bytes.
 */
int getcwd_dirent_match(const uint8_t *buf, size_t len, uint32_t fileno, const uint8_t **namep,
    size_t *namlenp);

struct sys___getcwd_args { uint32_t bufp; uint32_t length; };
int sys___getcwd(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
