/*
 * The C library as the userland modules see it: how a module is linked, the user records
 * it exchanges with the kernel, and the library routines it calls.
 *
 * On the board a module is an object of the C library: everything here is extern "C"
 * and global, and the routines are the platform library's. On the host (unit tests) the
 * same names live in namespace vxlib, so that the modules' frexp, daemon, environ and the
 * rest never meet the host C library's; there the routines come from the host stand-in
 * of the platform library or from the test itself.
 *
 * The records have one layout on both builds (fixed-width fields; user addresses inside
 * records are 32-bit words).
 */
#ifndef _LIB_C_COMPAT_LIBC_H_
#define _LIB_C_COMPAT_LIBC_H_

#include <cstddef>
#include <cstdint>

#include "kern/errno.h"
#include "kern/types.h"

#ifdef VORLIX_HOST
#define LIBC_BEGIN	namespace vxlib {
#define LIBC_END	}
#else
#define LIBC_BEGIN	extern "C" {
#define LIBC_END	}
#endif

LIBC_BEGIN

#ifdef VORLIX_HOST
using vx::clock_t;
using vx::mode_t;
using vx::off_t;
using vx::pid_t;
using vx::ssize_t;
using vx::suseconds_t;
using vx::time_t;
using vx::timespec;
using vx::timeval;
#endif

/* The error number of the calling thread. */
int *__errno(void);

/* Memory and strings. */
void *malloc(size_t size);
void free(void *p);
char *strchr(const char *s, int c);

/* File-status record of the stat calls (104 bytes). */
struct stat {
	uint32_t	st_dev;
	uint32_t	st_ino;
	uint32_t	st_mode;
	uint32_t	st_nlink;
	uint32_t	st_uid;
	uint32_t	st_gid;
	uint32_t	st_rdev;
	timespec	st_atim;
	timespec	st_mtim;
	timespec	st_ctim;
	uint32_t	st_pad;
	int64_t		st_size;
	int64_t		st_blocks;
	uint32_t	st_blksize;
	uint32_t	st_fileflags;
	uint32_t	st_generation;
	uint32_t	st_spare;
	timespec	st_birthtim;
	uint32_t	st_spare2[2];
};
static_assert(sizeof(struct stat) == 104);
static_assert(offsetof(struct stat, st_size) == 56);
static_assert(offsetof(struct stat, st_birthtim) == 88);

/*
 * Descriptors and files. The values are this system's; the constants are spelt in lower
 * case so that the host's macros of the same names never replace them in a host test.
 */
constexpr int o_rdwr = 2;
constexpr int prot_read = 1;
constexpr int map_private = 2;
static void *const map_failed = (void *)-1;

int __fstat13(int fd, struct stat *sb);
void *_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset);
int munmap(void *addr, size_t len);
ssize_t pread(int fd, void *buf, size_t nbytes, off_t offset);
int open(const char *path, int flags, ...);
int dup2(int from, int to);
int close(int fd);
int chdir(const char *path);

/* Processes. */
pid_t _fork(void);
pid_t setsid(void);
[[noreturn]] void _exit(int status);
[[noreturn]] void abort(void);

constexpr int sc_clk_tck = 39;
long __sysconf(int name);

/* Resource usage record (72 bytes). */
struct rusage {
	timeval		ru_utime;
	timeval		ru_stime;
	int32_t		ru_maxrss;
	int32_t		ru_counters[13];
};
static_assert(sizeof(struct rusage) == 72);

constexpr int rusage_self = 0;
constexpr int rusage_children = -1;
int getrusage(int who, struct rusage *usage);
int gettimeofday(timeval *tv, void *tz);

/* File-system statistics: the modules only size and hand on these records. */
struct statvfs;
constexpr size_t statvfs_record_size = 2232;
constexpr int mnt_nowait = 2;
int getvfsstat(struct statvfs *buf, size_t bufsize, int flags);

/* The environment and its lock. */
extern char **environ;
char *__findenv(const char *name, int *offset);
struct __libc_rwlock;
extern struct __libc_rwlock __environ_lock;
int __libc_rwlock_wrlock(struct __libc_rwlock *lock);
int __libc_rwlock_unlock(struct __libc_rwlock *lock);

LIBC_END

#endif
