/* Kernel tracing: the record types, the trace flags, and the record writers. */
#ifndef _KERN_KTRACE_H_
#define _KERN_KTRACE_H_

#include <cstdint>
#include <cstddef>

#include "kern/cdefs.h"
#include "kern/callout.h"
#include "kern/queue.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/sysent.h"

KERNEL_BEGIN

struct iovec;
struct lwp;
struct proc;
struct ksiginfo;
struct sigset;

/* Record types (a facility bit is 1 << type). */
constexpr int KTR_SYSCALL = 1;
constexpr int KTR_SYSRET = 2;
constexpr int KTR_NAMEI = 3;
constexpr int KTR_GENIO = 4;
constexpr int KTR_PSIG = 5;
constexpr int KTR_CSW = 6;
constexpr int KTR_EMUL = 7;
constexpr int KTR_USER = 8;
constexpr int KTR_MMSG = 9;
constexpr int KTR_EXEC_ARG = 10;
constexpr int KTR_EXEC_ENV = 11;
constexpr int KTR_MOOL = 12;

/* p_traceflag: the facility bits, then the state bits above them. */
constexpr int KTRFAC_SYSCALL = 1 << KTR_SYSCALL;	/* 0x2 */
constexpr int KTRFAC_SYSRET = 1 << KTR_SYSRET;
constexpr int KTRFAC_NAMEI = 1 << KTR_NAMEI;
constexpr int KTRFAC_GENIO = 1 << KTR_GENIO;		/* 0x10 */
constexpr int KTRFAC_PSIG = 1 << KTR_PSIG;
constexpr int KTRFAC_CSW = 1 << KTR_CSW;
constexpr int KTRFAC_EMUL = 1 << KTR_EMUL;		/* 0x80 */
constexpr int KTRFAC_USER = 1 << KTR_USER;
constexpr int KTRFAC_MMSG = 1 << KTR_MMSG;
constexpr int KTRFAC_EXEC_ARG = 1 << KTR_EXEC_ARG;
constexpr int KTRFAC_EXEC_ENV = 1 << KTR_EXEC_ENV;
constexpr int KTRFAC_MOOL = 1 << KTR_MOOL;		/* 0x1000 */
constexpr int KTRFAC_MASK = 0x00ffffff;
constexpr int KTRFAC_TRC_EMUL = 0x10000000;	/* the next record names the emulation */
constexpr int KTRFAC_ACTIVE = 0x20000000;	/* a record is being built: no recursion */
constexpr int KTRFAC_INHERIT = 0x40000000;	/* children inherit the tracing */
constexpr int KTRFAC_ROOT = (int)0x80000000;	/* started by the superuser */

/* One more reference to p's trace sink. */
void ktradref(struct proc *p);
/* p stops tracing: its flags cleared and its sink reference dropped. */
void ktrderef(struct proc *p);
/* A generic-I/O record of len bytes moved through iov on fd (rw 0 read, 1 write). */
void ktrgenio(struct proc *p, int fd, int rw, struct iovec *iov, int len, int error);

/* A signal record: the signal, its handler, the mask and its information or none. */
void ktrpsig(struct proc *p, int signo, uint32_t handler, const struct sigset *mask,
    const struct ksiginfo *info);
/* Records len bytes of kernel memory as a record of type ktrtype. */
void ktrkmem(struct proc *p, int ktrtype, const void *buf, size_t len);
/* A name-lookup record holding the path p looks up. */
void ktrnamei(struct proc *p, const char *path);
/* Records the emulation l's process now runs under. */
void ktremul(struct lwp *l);

/* Operations of ktrace and fktrace: the low two bits, then the descend flag. */
constexpr int KTROP_SET = 0;
constexpr int KTROP_CLEAR = 1;
constexpr int KTROP_CLEARFILE = 2;
constexpr int KTRFLAG_DESCEND = 0x4;
constexpr int KTROP(int o) { return (o & 3) == 3 ? KTROP_CLEAR : (o & 3); }

/* utrace: the label field of a user record, and the most data one may carry. */
constexpr int KTR_USER_MAXIDLEN = 20;
constexpr uint32_t KTR_USER_MAXLEN = 2048;

/* The header written before every record's payload (little-endian on every board). */
struct ktr_header {
	int32_t		ktr_len;	/* payload bytes */
	uint16_t	ktr_type;
	uint16_t	ktr_pad0;
	int32_t		ktr_pid;
	char		ktr_comm[MAXCOMLEN + 1];
	char		ktr_pad1[3];
	int32_t		ktr_time_sec;
	int32_t		ktr_time_usec;
	uint32_t	ktr_kptr;	/* always 0 */
};
static_assert(sizeof(struct ktr_header) == 44, "trace header is 44 bytes");
static_assert(__builtin_offsetof(struct ktr_header, ktr_time_sec) == 32, "ktr_time_sec");

/* A queued record (pool "ktepl"); its payload is M_KTRACE memory. */
struct ktrace_entry {
	TailQEntry<ktrace_entry> kte_list;
	struct ktr_header kte_kth;
	void		*kte_buf;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct ktrace_entry) == 56, "ktrace_entry is 56 bytes");
#endif

/* ktd_flags */
constexpr int KTDF_WAIT = 0x1;		/* a process waits for the queue to drain */
constexpr int KTDF_DONE = 0x2;		/* no references left */
constexpr int KTDF_BLOCKING = 0x4;	/* a wait timed out: nobody waits again */
constexpr int KTDF_INTERACTIVE = 0x8;	/* a pipe: woken sooner */
/* ktd_error */
constexpr int KTDE_ENOMEM = 0x1;
constexpr int KTDE_ENOSPC = 0x2;

/* One trace file, its queue and its writer thread. */
struct ktr_desc {
	ListEntry<ktr_desc> ktd_list;	/* on ktdq */
	int		ktd_flags;
	int		ktd_error;	/* since the last write */
	int		ktd_errcnt;
	int		ktd_ref;	/* traced processes and operations in progress */
	int		ktd_qcount;
	int		ktd_delayqcnt;	/* queued entries above which the writer is woken now */
	int		ktd_wakedelay;	/* ticks */
	int		ktd_intrwakdl;	/* ticks, for interactive files */
	struct file	*ktd_fp;
	struct proc	*ktd_proc;	/* the writer */
	TailQHead<ktrace_entry> ktd_queue;
	struct callout	ktd_wakch;	/* the delayed wakeup of the writer */
};

MALLOC_DECLARE(M_KTRACE);	/* "ktrace" */
extern struct pool kte_pool;	/* "ktepl" */
extern ListHead<ktr_desc> ktdq;	/* every trace descriptor */
/* Tunables. */
extern int ktd_maxentry;	/* queue limit */
extern int ktd_timeout;		/* seconds a process waits for the writer */
extern int ktd_delayqcnt;
extern int ktd_wakedelay;	/* ms */
extern int ktd_intrwakdl;	/* ms */

struct sysent;
/* A system-call record of the argument block's words; no row means the emulation's row. */
void ktrsyscall(struct proc *p, register_t code, register_t realcode,
    const struct sysent *callp, const void *args);
/* A user record: a label (user or kernel string) and len bytes from user space. */
void ktruser(struct proc *p, const char *label, const void *addr, size_t len, bool ustr);
void ktrmmsg(struct proc *p, const void *msgh, size_t size);
/* A memory-object record: size bytes at kaddr, shown at user address uaddr. */
void ktrmool(struct proc *p, const void *kaddr, size_t size, const void *uaddr);

struct sys_ktrace_args { uaddr32_t fname; int32_t ops; int32_t facs; int32_t pid; };
struct sys_fktrace_args { int32_t fd; int32_t ops; int32_t facs; int32_t pid; };
struct sys_utrace_args { uaddr32_t label; uaddr32_t addr; uint32_t len; };
int sys_ktrace(struct lwp *l, const void *v, register_t *retval);
int sys_fktrace(struct lwp *l, const void *v, register_t *retval);
int sys_utrace(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
