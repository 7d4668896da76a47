/* The fcntl commands, the lock record of the lock commands, and flock operations. */
#ifndef _KERN_FCNTL_H_
#define _KERN_FCNTL_H_

#include "kern/types.h"
#include "machine/types.h"

KERNEL_BEGIN

struct lwp;

constexpr int F_DUPFD = 0;
constexpr int F_GETFD = 1;
constexpr int F_SETFD = 2;
constexpr int F_GETFL = 3;
constexpr int F_SETFL = 4;
constexpr int F_GETOWN = 5;
constexpr int F_SETOWN = 6;
constexpr int F_GETLK = 7;
constexpr int F_SETLK = 8;
constexpr int F_SETLKW = 9;
constexpr int F_CLOSEM = 10;
constexpr int F_MAXFD = 11;
constexpr u_int F_FSCTL = 0x80000000u;	/* file-specific commands */
constexpr u_int F_FSIN = 0x10000000u;	/* copy the argument in */
constexpr u_int F_FSOUT = 0x20000000u;	/* copy it out */
constexpr u_int F_FSVOID = 0x40000000u;	/* pass the argument itself */
constexpr int FD_CLOEXEC = 1;

/* The 24-byte lock record of F_GETLK, F_SETLK and F_SETLKW. */
struct flock {
	int64_t		l_start;
	int64_t		l_len;		/* 0: to the end */
	int32_t		l_pid;
	int16_t		l_type;
	int16_t		l_whence;
};
static_assert(sizeof(struct flock) == 24, "the lock record is 24 bytes");

constexpr int16_t F_RDLCK = 1;
constexpr int16_t F_UNLCK = 2;
constexpr int16_t F_WRLCK = 3;

/* Advisory-lock operations and styles. */
constexpr int F_LOCKOP_UNLCK = 2;
constexpr int F_LOCKOP_GETLK = 7;
constexpr int F_LOCKOP_SETLK = 8;
constexpr int ADV_WAIT = 0x10;
constexpr int ADV_FLOCK = 0x20;
constexpr int ADV_POSIX = 0x40;

/* flock operations */
constexpr int LOCK_SH = 0x1;
constexpr int LOCK_EX = 0x2;
constexpr int LOCK_NB = 0x4;
constexpr int LOCK_UN = 0x8;

/* Open flags (vn_open sees them with the access mode plus one: FF_READ 1, FF_WRITE 2). */
#undef O_NONBLOCK
constexpr int O_NONBLOCK = 0x4;
#undef O_APPEND
constexpr int O_APPEND = 0x8;
#undef O_SHARED_LOCK
constexpr int O_SHARED_LOCK = 0x10;
#undef O_EXCLUSIVE_LOCK
constexpr int O_EXCLUSIVE_LOCK = 0x20;
#undef O_ASYNC_IO
constexpr int O_ASYNC_IO = 0x40;
#undef O_SYNC
constexpr int O_SYNC = 0x80;
#undef O_NOFOLLOW
constexpr int O_NOFOLLOW = 0x100;
#undef O_CREAT
constexpr int O_CREAT = 0x200;
#undef O_TRUNC
constexpr int O_TRUNC = 0x400;
#undef O_EXCL
constexpr int O_EXCL = 0x800;
#undef O_DSYNC
constexpr int O_DSYNC = 0x10000;
#undef O_RSYNC
constexpr int O_RSYNC = 0x20000;
#undef O_ALTERNATE_IO
constexpr int O_ALTERNATE_IO = 0x40000;

struct file;
struct proc;
/*
 * What the descriptor layer asks of the vnode layer: an advisory-lock operation on a
 * vnode file, its pathconf answer, and "/dev/null" opened for reading and writing on a
 * larval file (f_data set to the unlocked vnode).
 */
int vn_file_advlock(struct file *fp, void *id, int op, struct flock *fl, int flags);
int vn_file_pathconf(struct file *fp, int name, register_t *retval);
int vn_open_devnull(struct proc *p, struct file *fp);

struct sys_close_args { int32_t fd; };
struct sys_dup_args { int32_t fd; };
struct sys_dup2_args { int32_t from; int32_t to; };
struct sys_fcntl_args { int32_t fd; int32_t cmd; uint32_t arg; };
struct sys_flock_args { int32_t fd; int32_t how; };
struct sys_fpathconf_args { int32_t fd; int32_t name; };
struct sys___fstat13_args { int32_t fd; uint32_t sb; };
int sys_close(struct lwp *l, const void *v, register_t *retval);
int sys_dup(struct lwp *l, const void *v, register_t *retval);
int sys_dup2(struct lwp *l, const void *v, register_t *retval);
int sys_fcntl(struct lwp *l, const void *v, register_t *retval);
int sys_flock(struct lwp *l, const void *v, register_t *retval);
int sys_fpathconf(struct lwp *l, const void *v, register_t *retval);
int sys___fstat13(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
