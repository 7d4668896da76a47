/*
 * Open files: the record every descriptor slot points to and the eight operations
 * through which generic code reaches the object behind it. A thread that takes a file
 * out of a slot and may sleep holds a use (file_use/file_unuse); a close that finds
 * other users marks the file closing and waits for them in closef.
 */
#ifndef _KERN_FILE_H_
#define _KERN_FILE_H_

#include "kern/malloc.h"
#include "kern/queue.h"
#include "kern/types.h"

KERNEL_BEGIN

struct file;
struct knote;
struct proc;
struct stat;
struct ucred;
struct uio;

/* Every slot returns 0 or an error, except poll, which returns the ready events. */
struct fileops {
	int	(*fo_read)(struct file *fp, off_t *offset, struct uio *uio, struct ucred *cred, int flags);
	int	(*fo_write)(struct file *fp, off_t *offset, struct uio *uio, struct ucred *cred, int flags);
	int	(*fo_ioctl)(struct file *fp, u_long com, void *data, struct proc *p);
	int	(*fo_fcntl)(struct file *fp, u_int com, void *data, struct proc *p);
	int	(*fo_poll)(struct file *fp, int events, struct proc *p);
	int	(*fo_stat)(struct file *fp, struct stat *sb, struct proc *p);
	int	(*fo_close)(struct file *fp, struct proc *p);
	int	(*fo_kqfilter)(struct file *fp, struct knote *kn);
};

/* fo_read/fo_write flags: the offset is f_offset and moves by the amount transferred. */
constexpr int FO_UPDATE_OFFSET = 0x1;

struct file {
	ListEntry<file>	f_link;		/* on filehead */
	uint32_t	f_flags;	/* FF_* */
	uint32_t	f_state;	/* FILE_CLOSING, FILE_LARVAL */
	uint32_t	f_type;		/* FT_* */
	uint32_t	f_refcount;	/* slots and other long-lived holders */
	uint32_t	f_msgcount;	/* references in local-socket messages in flight */
	int32_t		f_usecount;	/* threads inside a call on the file */
	struct ucred	*f_cred;	/* the opener's, referenced */
	const struct fileops *f_ops;
	off_t		f_offset;
	void		*f_data;	/* vnode, socket, pipe end, kqueue, clone data */
	uint32_t	f_lock;		/* interlock word of the close wait (uniprocessor) */
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct file) == 56, "file is 56 bytes");
static_assert(__builtin_offsetof(struct file, f_flags) == 8, "f_flags");
static_assert(__builtin_offsetof(struct file, f_usecount) == 28, "f_usecount");
static_assert(__builtin_offsetof(struct file, f_offset) == 40, "f_offset");
static_assert(__builtin_offsetof(struct file, f_data) == 48, "f_data");
static_assert(__builtin_offsetof(struct file, f_lock) == 52, "f_lock");
#endif

/* f_flags: the user open mode plus one, and the status bits fcntl may set. */
constexpr uint32_t FF_READ = 0x1;
constexpr uint32_t FF_WRITE = 0x2;
constexpr uint32_t FF_NONBLOCK = 0x4;
constexpr uint32_t FF_APPEND = 0x8;
constexpr uint32_t FF_ASYNC = 0x40;
constexpr uint32_t FF_FSYNC = 0x80;
constexpr uint32_t FF_GCMARK = 0x1000;
constexpr uint32_t FF_GCDEFER = 0x2000;
constexpr uint32_t FF_HASLOCK = 0x4000;
constexpr uint32_t FF_DSYNC = 0x10000;
constexpr uint32_t FF_RSYNC = 0x20000;
constexpr uint32_t FF_ALTIO = 0x40000;
constexpr uint32_t FF_SETFL_MASK = 0x700cc;	/* what F_SETFL may change */

/* f_state */
constexpr uint32_t FILE_CLOSING = 0x1;
constexpr uint32_t FILE_LARVAL = 0x2;

/* f_type */
constexpr uint32_t FT_VNODE = 1;
constexpr uint32_t FT_SOCKET = 2;
constexpr uint32_t FT_PIPE = 3;
constexpr uint32_t FT_KQUEUE = 4;
constexpr uint32_t FT_MISC = 5;

extern ListHead<file> filehead;	/* every open file */
extern int nfiles;		/* files on filehead */
extern int maxfiles;		/* system-wide limit, kern.maxfiles */
extern int fdexpanded;		/* descriptor-table expansions */
extern struct pool file_pool;	/* "filepl" */

MALLOC_DECLARE(M_FILEDESC);	/* "file desc" */
MALLOC_DECLARE(M_IOCTLOPS);	/* "ioctlops" */
MALLOC_DECLARE(M_IOV);		/* "iov" */
MALLOC_DECLARE(M_FILE);		/* "file" */

void file_use(struct file *fp);
void file_unuse(struct file *fp, struct proc *p);
int falloc(struct proc *p, struct file **resultfp, int *resultfd);
void ffree(struct file *fp);
int closef(struct file *fp, struct proc *p);

/* Shared fillers of operation tables. */
int fnullop_fcntl(struct file *fp, u_int com, void *data, struct proc *p);
int fnullop_poll(struct file *fp, int events, struct proc *p);
int fnullop_kqfilter(struct file *fp, struct knote *kn);
int fbadop_stat(struct file *fp, struct stat *sb, struct proc *p);

/* The vnode file operations (the vnode-backed file layer). */
extern const struct fileops vnops;

KERNEL_END

#endif
