/*
 * The runtime of the suite's programs: errno and the start-up's globals, the wrappers
 * whose arguments the kernel takes in another form than the C call, the string routines
 * (the compiler calls memcpy and memset by itself), formatted output and the checks.
 */
#include "u.h"

int errno;
char **environ;
struct ps_strings *__ps_strings;
int u_failed, u_checks;

/* The generated stubs of the calls wrapped here. */
long long __sys_lseek(int, int, off_t, int);
int __sys_ftruncate(int, int, off_t);
int __sys_wait4(pid_t, int *, int, void *);
int __sys___stat13(const char *, struct stat *);
int __sys___fstat13(int, struct stat *);
int __sys___lstat13(const char *, struct stat *);
int __sys___sysctl(const int *, unsigned int, void *, size_t *, const void *, size_t);
int __sys_compat_16___sigaction14(int, const struct sigaction *, struct sigaction *);
int __sys___sigprocmask14(int, const sigset_t *, sigset_t *);
int __sys___sigsuspend14(const sigset_t *);
int __sys_exit(int);
int __sys_sync(void);

void
_exit(int status)
{
	/* The function is declared noreturn, so control must not leave it even if the call comes back. */
	for (;;)
		__sys_exit(status);
}

void
exit(int status)
{
	/* Nothing needs flushing first, as printf and dprintf write their text out before they return. */
	_exit(status);
}

/* The 0 fills the int parameter that the stub has ahead of the 64-bit offset; ftruncate does the
   same for its length. */
off_t lseek(int fd, off_t off, int whence) { return __sys_lseek(fd, 0, off, whence); }
int ftruncate(int fd, off_t len) { return __sys_ftruncate(fd, 0, len); }
pid_t waitpid(pid_t pid, int *status, int options) { return __sys_wait4(pid, status, options, NULL); }
int stat(const char *path, struct stat *st) { return __sys___stat13(path, st); }
int fstat(int fd, struct stat *st) { return __sys___fstat13(fd, st); }
int lstat(const char *path, struct stat *st) { return __sys___lstat13(path, st); }
void sync(void) { (void)__sys_sync(); }

int
sysctl(const int *name, unsigned int namelen, void *old, size_t *oldlen, const void *new_,
    size_t newlen)
{
	return __sys___sysctl(name, namelen, old, oldlen, new_, newlen);
}

int
sigaction(int sig, const struct sigaction *act, struct sigaction *oact)
{
	return __sys_compat_16___sigaction14(sig, act, oact);
}

int
sigprocmask(int how, const sigset_t *set, sigset_t *oset)
{
	return __sys___sigprocmask14(how, set, oset);
}

int sigsuspend(const sigset_t *set) { return __sys___sigsuspend14(set); }

int
sigemptyset(sigset_t *s)
{
	memset(s, 0, sizeof(*s));
	return 0;
}

/* Signal n is bit n - 1, as there is no signal 0: 20 is bit 19 of word 0, 33 is bit 0 of word 1.
   The four words hold 1 to 128, and n is not checked against that. */
int
sigaddset(sigset_t *s, int n)
{
	s->__bits[(n - 1) / 32] |= 1u << ((n - 1) % 32);
	return 0;
}

int
sigismember(const sigset_t *s, int n)
{
	return (s->__bits[(n - 1) / 32] >> ((n - 1) % 32)) & 1;
}

/* The result points into the environment string itself, not at a copy. The test for '=' right
   after the n matched characters keeps "PA" from finding "PATH=x". */
char *
getenv(const char *name)
{
	size_t n = strlen(name);
	for (char **e = environ; e != NULL && *e != NULL; e++)
		if (strncmp(*e, name, n) == 0 && (*e)[n] == '=')
			return *e + n + 1;
	return NULL;
}

int tcgetattr(int fd, struct termios *t) { return ioctl(fd, TIOCGETA, t); }
int tcsetattr(int fd, int how, const struct termios *t) { (void)how; return ioctl(fd, TIOCSETA, t); }
int tcdrain(int fd) { return ioctl(fd, TIOCDRAIN); }

int
isatty(int fd)
{
	struct termios t;
	return tcgetattr(fd, &t) == 0;
}

size_t
strlen(const char *s)
{
	size_t n = 0;
	while (s[n] != '\0')
		n++;
	return n;
}

int
strcmp(const char *a, const char *b)
{
	while (*a != '\0' && *a == *b)
		a++, b++;
	/* Compared as unsigned, so bytes from 0x80 up sort after ASCII whether or not char is signed. */
	return (unsigned char)*a - (unsigned char)*b;
}

int
strncmp(const char *a, const char *b, size_t n)
{
	for (; n > 0; n--, a++, b++)
		if (*a != *b || *a == '\0')
			return (unsigned char)*a - (unsigned char)*b;
	return 0;
}

char *
strcpy(char *d, const char *s)
{
	char *r = d;
	while ((*d++ = *s++) != '\0')
		;
	return r;
}

char *
strchr(const char *s, int c)
{
	for (;; s++) {
		/* The match is tested before the end, so searching for '\0' finds the terminator instead
		   of returning NULL. */
		if (*s == (char)c)
			return (char *)s;
		if (*s == '\0')
			return NULL;
	}
}

void *
memcpy(void *d, const void *s, size_t n)
{
	u8 *dp = d;
	const u8 *sp = s;
	while (n-- > 0)
		*dp++ = *sp++;
	return d;
}

void *
memmove(void *d, const void *s, size_t n)
{
	u8 *dp = d;
	const u8 *sp = s;
	/* With the destination lower, an overlap is harmless only because memcpy here copies upwards,
	   one byte at a time; a memcpy working in another order would break this. Otherwise the copy
	   runs from the last byte down, so source bytes are read before they are overwritten. */
	if (dp < sp)
		return memcpy(d, s, n);
	while (n-- > 0)
		dp[n] = sp[n];
	return d;
}

void *
memset(void *d, int c, size_t n)
{
	u8 *dp = d;
	while (n-- > 0)
		*dp++ = (u8)c;
	return d;
}

int
memcmp(const void *a, const void *b, size_t n)
{
	const u8 *ap = a, *bp = b;
	for (; n > 0; n--, ap++, bp++)
		if (*ap != *bp)
			return *ap - *bp;
	return 0;
}

int
printf(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnformat(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	/* n is the length the whole text needs and may exceed the buffer. At most 511 characters are
	   written, though the caller still gets n. */
	size_t len = (size_t)n < sizeof(buf) ? (size_t)n : sizeof(buf) - 1;
	(void)write(1, buf, len);
	return n;
}

int
dprintf(int fd, const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnformat(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	size_t len = (size_t)n < sizeof(buf) ? (size_t)n : sizeof(buf) - 1;
	(void)write(fd, buf, len);
	return n;
}

/* A failure is counted and printed but does not stop the program, so later checks still run;
   u_done turns the count into the exit status. The errno shown is its current value, which an
   earlier call may have set. */
void
u_check(int ok, const char *what, const char *file, int line)
{
	u_checks++;
	if (!ok) {
		u_failed++;
		dprintf(1, "  FAIL %s:%d: %s (errno %d)\n", file, line, what, errno);
	}
}

/* The reason goes to its own descriptor, apart from the test's output on 1. The program ends here
   without reporting the checks made so far. */
void
u_skip(const char *why)
{
	(void)write(U_SKIP_FD, why, strlen(why));
	_exit(U_SKIP_STATUS);
}

/* Only a negative r together with ENOSYS skips the program; any other failure is returned for the
   caller to check. */
long long
u_need(long long r, const char *call)
{
	if (r < 0 && errno == ENOSYS) {
		char why[96];
		snformat(why, sizeof(why), "%s is not in the kernel yet", call);
		u_skip(why);
	}
	return r;
}

void
u_done(void)
{
	dprintf(1, "  %d checks, %d failed\n", u_checks, u_failed);
	/* Capped because a wait status carries only eight bits of it: 256 failures would otherwise
	   read as 0, a pass. */
	_exit(u_failed < 100 ? u_failed : 100);
}

/* The complements on entry and exit cancel between calls, so a buffer can be fed in pieces by
   passing each result back in as crc. */
u32
crc32(u32 crc, const u8 *p, size_t n)
{
	crc = ~crc;
	while (n--) {
		crc ^= *p++;
		/* Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial
		   is applied only when the bit shifted out is 1. */
		for (int k = 0; k < 8; k++)
			crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
	}
	return ~crc;
}
