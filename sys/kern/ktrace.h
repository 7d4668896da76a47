/* Kernel tracing: the trace flags fork reads, and the sink reference fork takes and exit drops. */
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

constexpr int KTRFAC_EMUL = 0x80;		/* emulation records */
constexpr int KTRFAC_TRC_EMUL = 0x10000000;	/* the next record names the emulation */
constexpr int KTRFAC_GENIO = 0x10;		/* generic-I/O records */
constexpr int KTRFAC_PSIG = 0x20;		/* signal records (type 5) */
constexpr int KTRFAC_INHERIT = 0x40000000;	/* children inherit the tracing */
constexpr int KTRFAC_ROOT = (int)0x80000000;	/* started by the superuser */

/* Record types (a facility bit is 1 << type). */
constexpr int KTR_EMUL = 7;
constexpr int KTR_EXEC_ARG = 10;
constexpr int KTR_EXEC_ENV = 11;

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
/* Records the emulation l's process now runs under. */
void ktremul(struct lwp *l);

KERNEL_END

#endif
