/*
 * Kernel services every subsystem calls: printing and panic, assertions, the kernel's
 * string and memory routines, sleeping and waking, copies to and from user space, the
 * super-user test and the error stubs of switch tables.
 */
#ifndef _KERN_SYSTM_H_
#define _KERN_SYSTM_H_

#include "kern/types.h"

KERNEL_BEGIN

struct lwp;
struct proc;
struct ucred;
struct tty;
struct simplelock;

extern const char *panicstr;	/* the first panic's message, once panicking */
extern int cold;		/* still configuring: no sleeping, no interrupts */
extern int boothowto;		/* boot flags (see kern/reboot.h) */
extern int securelevel;
extern struct lwp *curlwp;	/* the current LWP; null before process context */

/*
 * Printing. Every routine is kprintf with a set of destinations; the formats are the
 * kernel's own, not C99's (see kern/subr_prf.cc): a cut buffer returns a count above its
 * size, snprintf of size 0 returns -1, and l, z and t are 32-bit.
 */
#define TOCONS		0x01	/* the console, or the terminal that took it over */
#define TOTTY		0x02	/* the terminal passed by the caller */
#define TOLOG		0x04	/* the message buffer */
#define TOBUFONLY	0x08	/* the caller's buffer only; only when the flags are exactly this */
#define TODDB		0x10	/* the debugger's output */

/* Boot flags of boothowto that printing obeys. */
#define AB_QUIET	0x10000
#define AB_VERBOSE	0x20000
#define AB_SILENT	0x40000
#define AB_DEBUG	0x80000

struct session;

int kprintf(const char *fmt, int flags, void *tp_or_holder, char *sbuf, va_list ap);

int printf(const char *fmt, ...);
int vprintf(const char *fmt, va_list ap);
void printf_nolog(const char *fmt, ...);
void log(int level, const char *fmt, ...);
void vlog(int level, const char *fmt, va_list ap);
void logpri(int level);
void addlog(const char *fmt, ...);
int snprintf(char *buf, size_t size, const char *fmt, ...);
int vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
int sprintf(char *buf, const char *fmt, ...);
int vsprintf(char *buf, const char *fmt, va_list ap);
void uprintf(const char *fmt, ...);
struct session *tprintf_open(struct proc *p);
void tprintf_close(struct session *sess);
void tprintf(struct session *sess, const char *fmt, ...);
void ttyprintf(struct tty *tp, const char *fmt, ...);
void db_printf(const char *fmt, ...);
void db_vprintf(const char *fmt, va_list ap);
char *bitmask_snprintf(u_quad_t val, const char *fmt, char *buf, size_t buflen);
void aprint_normal(const char *fmt, ...);
void aprint_naive(const char *fmt, ...);
void aprint_verbose(const char *fmt, ...);
void aprint_debug(const char *fmt, ...);
void aprint_error(const char *fmt, ...);
int aprint_get_error_count(void);
void tablefull(const char *tab, const char *hint);
void twiddle(void);

/* The console output routines printing uses (cnputc and cnflush unless replaced). */
extern void (*v_putc)(int c);
extern void (*v_flush)(void);

/* Panic state: the first panic's format, shutdown under way, its place in the log. */
extern int doing_shutdown;
extern int panicstart, panicend;
extern int dumponpanic;		/* ask the reboot for a dump after a panic (1) */

[[noreturn]] void panic(const char *fmt, ...);
[[noreturn]] void vpanic(const char *fmt, va_list ap);
[[noreturn]] void __assert(const char *kind, const char *file, int line,
    const char *expr);

/* Assertions are always compiled in: a broken invariant stops the kernel. */
#ifdef VORLIX_HOST
#define KERNEL_NS_ vx::
#else
#define KERNEL_NS_
#endif
#define KASSERT(e)	((e) ? (void)0 : KERNEL_NS_ __assert("diagnostic ", __FILE__, __LINE__, #e))
#define KDASSERT(e)	((e) ? (void)0 : KERNEL_NS_ __assert("debugging ", __FILE__, __LINE__, #e))

/*
 * Memory and string routines (sys/lib/kernel-support). The compiler itself calls the
 * first four (structure copies, large initialisers), so on the board they have C names.
 */
KERNEL_ASMLINKAGE void *memcpy(void *dst, const void *src, size_t len);
KERNEL_ASMLINKAGE void *memmove(void *dst, const void *src, size_t len);
KERNEL_ASMLINKAGE void *memset(void *dst, int c, size_t len);
KERNEL_ASMLINKAGE int memcmp(const void *a, const void *b, size_t len);
void *memchr(const void *s, int c, size_t len);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t max);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t len);
int strcasecmp(const char *a, const char *b);
int strncasecmp(const char *a, const char *b, size_t len);
char *strcpy(char *dst, const char *src);
char *strncpy(char *dst, const char *src, size_t len);
char *strcat(char *dst, const char *src);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
size_t strlcpy(char *dst, const char *src, size_t size);
size_t strlcat(char *dst, const char *src, size_t size);
unsigned long strtoul(const char *s, char **end, int base);
int ffs(int mask);
static inline void bcopy(const void *src, void *dst, size_t len) { memmove(dst, src, len); }
static inline void bzero(void *dst, size_t len) { memset(dst, 0, len); }
static inline int bcmp(const void *a, const void *b, size_t len) { return memcmp(a, b, len); }

/* Sleeping on an address: priority low 8 bits, PCATCH, PNOEXITERR; ticks 0 = forever. */
int ltsleep(const volatile void *chan, int priority, const char *wmesg, int timo,
    volatile struct simplelock *interlock);
static inline int tsleep(const volatile void *chan, int pri, const char *wmesg, int timo)
{
	return ltsleep(chan, pri, wmesg, timo, nullptr);
}
void wakeup(const volatile void *chan);
void wakeup_one(const volatile void *chan);

/* Copies across the user boundary: 0 or EFAULT (ENAMETOOLONG for the string forms). */
KERNEL_ASMLINKAGE int copyin(const void *uaddr, void *kaddr, size_t len);
KERNEL_ASMLINKAGE int copyout(const void *kaddr, void *uaddr, size_t len);
KERNEL_ASMLINKAGE int copyinstr(const void *uaddr, void *kaddr, size_t len, size_t *done);
KERNEL_ASMLINKAGE int copyoutstr(const void *kaddr, void *uaddr, size_t len, size_t *done);
KERNEL_ASMLINKAGE int copystr(const void *kfrom, void *kto, size_t len, size_t *done);
KERNEL_ASMLINKAGE int kcopy(const void *src, void *dst, size_t len);
KERNEL_ASMLINKAGE int subyte(void *uaddr, int byte);
KERNEL_ASMLINKAGE int suword(void *uaddr, long word);
KERNEL_ASMLINKAGE int fubyte(const void *uaddr);
KERNEL_ASMLINKAGE long fuword(const void *uaddr);
/* A word of user text (instruction space): the word, or -1. */
KERNEL_ASMLINKAGE long fuiword(const void *uaddr);
KERNEL_ASMLINKAGE int fusword(const void *uaddr);
KERNEL_ASMLINKAGE int susword(void *uaddr, int value);
KERNEL_ASMLINKAGE int suiword(void *uaddr, long insn);
/* Interrupt-time forms: never sleep for a page; -1 when it is not at hand. */
KERNEL_ASMLINKAGE int fuswintr(const void *uaddr);
KERNEL_ASMLINKAGE int suswintr(void *uaddr, int value);
/* 0 if a load of `size` bytes from the address completes, -1 if it faults. */
KERNEL_ASMLINKAGE int badaddr(void *addr, size_t size);

/* The super-user test; records super-user use in the accounting flags. */
int suser(struct ucred *cred, u_short *acflag);
/* suser on the credentials of the LWP's process, marking the process's accounting flags. */
int lwp_suser(struct lwp *l);

/* Busy-wait for a number of microseconds. */
void delay(unsigned int us);
#define DELAY(n)	delay(n)

/* Error stubs for switch-table slots with nothing to do. */
int enodev(void);
int enxio(void);
int enoioctl(void);
int enosys(void);
int eopnotsupp(void);
int nullop(void *);

KERNEL_END

#endif
