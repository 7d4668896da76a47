/* Kernel tracing: the record types, the trace flags, and the record writers. */
#ifndef _KERN_KTRACE_H_
#define _KERN_KTRACE_H_

#include <cstdint>
#include <cstddef>

#include "kern/cdefs.h"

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

KERNEL_END

#endif
