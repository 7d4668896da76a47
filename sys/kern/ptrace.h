/* Process tracing: the ptrace requests, their records and the inspection routines. */
#ifndef _KERN_PTRACE_H_
#define _KERN_PTRACE_H_

#include <cstdint>

#include "kern/cdefs.h"
#include "kern/sysent.h"

#define PT_TRACE_ME	0
#define PT_READ_I	1
#define PT_READ_D	2
#define PT_WRITE_I	4
#define PT_WRITE_D	5
#define PT_CONTINUE	7
#define PT_KILL		8
#define PT_ATTACH	9
#define PT_DETACH	10
#define PT_IO		11
#define PT_DUMPCORE	12
#define PT_LWPINFO	13
#define PT_GETREGS	33
#define PT_SETREGS	34
#define PT_GETFPREGS	35
#define PT_SETFPREGS	36

/* Operations of a PT_IO record. */
#define PIOD_READ_D	1
#define PIOD_WRITE_D	2
#define PIOD_READ_I	3
#define PIOD_WRITE_I	4

/* pl_event of a PT_LWPINFO record. */
#define PL_EVENT_NONE	0
#define PL_EVENT_SIGNAL	1

/* A PT_DUMPCORE path is shorter than this. */
#define PT_DUMPCORE_MAXPATH	1024

KERNEL_BEGIN

struct ptrace_io_desc {
	int32_t		piod_op;
	uint32_t	piod_offs;	/* user address in the target */
	uint32_t	piod_addr;	/* user address in the caller */
	uint32_t	piod_len;	/* on return: the bytes moved */
};
static_assert(sizeof(struct ptrace_io_desc) == 16, "PT_IO record is 16 bytes");

struct ptrace_lwpinfo {
	int32_t		pl_lwpid;
	int32_t		pl_event;
};
static_assert(sizeof(struct ptrace_lwpinfo) == 8, "PT_LWPINFO record is 8 bytes");

struct sys_ptrace_args { int32_t req; int32_t pid; uaddr32_t addr; int32_t data; };
int sys_ptrace(struct lwp *l, const void *v, register_t *retval);

struct proc;
struct uio;
/* Whether p may look into t: 0, EAGAIN (t in exec), EPERM or suser's error. */
int process_checkioperm(struct proc *p, struct proc *t);
int process_domem(struct proc *p, struct proc *t, struct uio *uio);
int process_doregs(struct proc *p, struct lwp *l, struct uio *uio);
int process_dofpregs(struct proc *p, struct lwp *l, struct uio *uio);
bool process_validregs(struct proc *p);
bool process_validfpregs(struct proc *p);

KERNEL_END

#endif
