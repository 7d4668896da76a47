/*
 * The test programs' runtime: the system calls (numbers from the generated usys.h), the
 * records they exchange with the kernel as this ABI lays them out, errno, a formatted
 * writer to descriptor 1, and the few string routines the programs and the compiler use.
 * Freestanding: no library but this one is linked.
 */
#ifndef U_H
#define U_H

#include <stdarg.h>
#include <stddef.h>
#include "fmt.h"
#include "usys.h"

typedef int ssize_t;
typedef long long off_t;
typedef int pid_t;
typedef unsigned int uid_t;
typedef unsigned int gid_t;
typedef unsigned int mode_t;
typedef unsigned int u32;
typedef unsigned char u8;

extern int errno;
extern char **environ;
extern struct ps_strings *__ps_strings;

/* What exec leaves for the process: its vector, count and environment. */
struct ps_strings {
	char **ps_argvstr;
	int ps_nargvstr;
	char **ps_envstr;
	int ps_nenvstr;
};

/* errno values. */
#define EPERM 1
#define ENOENT 2
#define ESRCH 3
#define EINTR 4
#define EIO 5
#define E2BIG 7
#define ENOEXEC 8
#define EBADF 9
#define ECHILD 10
#define ENOMEM 12
#define EACCES 13
#define EFAULT 14
#define EEXIST 17
#define ENOTDIR 20
#define EISDIR 21
#define EINVAL 22
#define ENOTTY 25
#define ENOSPC 28
#define ESPIPE 29
#define EPIPE 32
#define EAGAIN 35
#define ENAMETOOLONG 63
#define ENOTEMPTY 66
#define ENOSYS 78

/* open flags. */
#define O_RDONLY 0x0
#define O_WRONLY 0x1
#define O_RDWR 0x2
#define O_NONBLOCK 0x4
#define O_APPEND 0x8
#define O_CREAT 0x200
#define O_TRUNC 0x400
#define O_EXCL 0x800

#define F_DUPFD 0
#define F_GETFD 1
#define F_SETFD 2
#define F_GETFL 3
#define F_SETFL 4
#define FD_CLOEXEC 1

#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

/* File status: 104 bytes. */
struct stat_timespec {
	int tv_sec;
	int tv_nsec;
};
struct stat {
	u32 st_dev;
	u32 st_ino;
	u32 st_mode;
	u32 st_nlink;
	u32 st_uid;
	u32 st_gid;
	u32 st_rdev;
	struct stat_timespec st_atim, st_mtim, st_ctim;
	u32 st_pad0;
	long long st_size;
	long long st_blocks;
	u32 st_blksize;
	u32 st_fileflags;
	u32 st_generation;
	u32 st_spare0;
	struct stat_timespec st_birthtim;
	u32 st_spare1[2];
};
#define S_IFMT 0170000
#define S_IFIFO 0010000
#define S_IFCHR 0020000
#define S_IFDIR 0040000
#define S_IFREG 0100000
#define S_IFLNK 0120000
#define S_ISDIR(m) (((m) & S_IFMT) == S_IFDIR)
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)
#define S_ISCHR(m) (((m) & S_IFMT) == S_IFCHR)

/* A directory entry as getdents returns it. */
struct dirent {
	u32 d_fileno;
	unsigned short d_reclen;
	u8 d_type;
	u8 d_namlen;
	char d_name[256];
};

/* Signals. */
#define SIGHUP 1
#define SIGINT 2
#define SIGQUIT 3
#define SIGKILL 9
#define SIGBUS 10
#define SIGSEGV 11
#define SIGPIPE 13
#define SIGALRM 14
#define SIGTERM 15
#define SIGSTOP 17
#define SIGCHLD 20
#define SIGUSR1 30
#define SIGUSR2 31
typedef struct {
	u32 __bits[4];
} sigset_t;
struct sigaction {
	void (*sa_handler)(int);
	sigset_t sa_mask;
	int sa_flags;
};
#define SIG_DFL ((void (*)(int))0)
#define SIG_IGN ((void (*)(int))1)
#define SA_RESTART 0x0002
#define SIG_BLOCK 1
#define SIG_UNBLOCK 2
#define SIG_SETMASK 3

/* wait statuses. */
#define WNOHANG 1
#define WIFEXITED(s) (((s) & 0x7f) == 0)
#define WEXITSTATUS(s) (((s) >> 8) & 0xff)
#define WIFSIGNALED(s) (((s) & 0x7f) != 0x7f && ((s) & 0x7f) != 0)
#define WTERMSIG(s) ((s) & 0x7f)
#define WIFSTOPPED(s) (((s) & 0xff) == 0x7f)
#define WSTOPSIG(s) (((s) >> 8) & 0xff)
#define WUNTRACED 2

/* select and poll. */
struct timeval {
	long tv_sec;
	long tv_usec;
};
typedef struct {
	u32 fds_bits[8];
} fd_set;
#define FD_ZERO(s) memset((s), 0, sizeof(*(s)))
#define FD_SET(n, s) ((s)->fds_bits[(n) / 32] |= 1u << ((n) % 32))
#define FD_ISSET(n, s) (((s)->fds_bits[(n) / 32] & (1u << ((n) % 32))) != 0)
struct pollfd {
	int fd;
	short events;
	short revents;
};
#define POLLIN 0x1
#define POLLOUT 0x4
#define POLLNVAL 0x20

/* Terminal attributes. */
#define NCCS 20
struct termios {
	u32 c_iflag, c_oflag, c_cflag, c_lflag;
	u8 c_cc[NCCS];
	int c_ispeed, c_ospeed;
};
#define TIOCGETA 0x402c7413u
#define TIOCSETA 0x802c7414u
#define TIOCDRAIN 0x2000745eu

#define CTL_KERN 1
#define KERN_VERSION 4
#define RB_HALT 0x8

/* The calls (the generated stubs and the wrappers of libu.c). */
void _exit(int) __attribute__((noreturn));
void exit(int) __attribute__((noreturn));
pid_t fork(void);
ssize_t read(int, void *, size_t);
ssize_t write(int, const void *, size_t);
int open(const char *, int, ...);
int close(int);
pid_t wait4(pid_t, int *, int, void *);
pid_t waitpid(pid_t, int *, int);
int link(const char *, const char *);
int unlink(const char *);
int chdir(const char *);
int chmod(const char *, mode_t);
pid_t getpid(void);
pid_t getppid(void);
int setuid(uid_t);
uid_t getuid(void);
int kill(pid_t, int);
int dup(int);
int dup2(int, int);
int pipe(int[2]);
int ioctl(int, unsigned long, ...);
int execve(const char *, char *const[], char *const[]);
int fcntl(int, int, ...);
int select(int, fd_set *, fd_set *, fd_set *, struct timeval *);
int poll(struct pollfd *, unsigned int, int);
int fsync(int);
int rename(const char *, const char *);
int mkdir(const char *, mode_t);
int rmdir(const char *);
int symlink(const char *, const char *);
ssize_t readlink(const char *, char *, size_t);
off_t lseek(int, off_t, int);
int ftruncate(int, off_t);
int stat(const char *, struct stat *);
int fstat(int, struct stat *);
int lstat(const char *, struct stat *);
int getdents(int, char *, size_t);
int sysctl(const int *, unsigned int, void *, size_t *, const void *, size_t);
void sync(void);
int reboot(int, char *);
int sigaction(int, const struct sigaction *, struct sigaction *);
int sigprocmask(int, const sigset_t *, sigset_t *);
int sigsuspend(const sigset_t *);
struct timespec {
	long tv_sec;
	long tv_nsec;
};
int nanosleep(const struct timespec *, struct timespec *);
int isatty(int);
int tcgetattr(int, struct termios *);
int tcsetattr(int, int, const struct termios *);
int tcdrain(int);

/* Strings and memory. */
size_t strlen(const char *);
int strcmp(const char *, const char *);
int strncmp(const char *, const char *, size_t);
char *strcpy(char *, const char *);
char *strchr(const char *, int);
void *memcpy(void *, const void *, size_t);
void *memmove(void *, const void *, size_t);
void *memset(void *, int, size_t);
int memcmp(const void *, const void *, size_t);
char *getenv(const char *);
int sigemptyset(sigset_t *);
int sigaddset(sigset_t *, int);
int sigismember(const sigset_t *, int);

/* The CRC-32 of zlib and the build's manifests, continued from crc (0 to start). */
u32 crc32(u32 crc, const u8 *p, size_t n);

int printf(const char *, ...);
int dprintf(int, const char *, ...);

/* The checks of a test program: a failure prints why (file and line) and counts. */
extern int u_failed, u_checks;
void u_check(int ok, const char *what, const char *file, int line);
#define CHECK(c) u_check((c) != 0, #c, __FILE__, __LINE__)
#define CHECK_EQ(a, b) do { long long _a = (a), _b = (b); \
	if (_a != _b) dprintf(1, "  %s = %d, want %d\n", #a, (int)_a, (int)_b); \
	u_check(_a == _b, #a " == " #b, __FILE__, __LINE__); } while (0)
/* A call the kernel has not got yet: the runner lists the program as skipped. */
void u_skip(const char *why) __attribute__((noreturn));
/* r, unless the call answered ENOSYS: then the program is skipped, naming the call. */
long long u_need(long long r, const char *call);
/* Ends the program: its status is the number of failed checks (at most 100). */
void u_done(void) __attribute__((noreturn));
#define U_SKIP_STATUS 77
#define U_SKIP_FD 3

#endif
