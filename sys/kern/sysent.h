/*
 * The system-call table and the emulation record. A handler takes the calling LWP, the
 * argument block (32-bit words in argument order, user addresses as 32-bit fields, 64-bit
 * values on 8-byte boundaries: one layout on every build) and a two-word result area, and
 * returns 0, a positive error number, EJUSTRETURN or ERESTART.
 */
#ifndef _KERN_SYSENT_H_
#define _KERN_SYSENT_H_

#include "kern/queue.h"
#include "kern/types.h"
#include "machine/types.h"

KERNEL_BEGIN

struct exec_image;
struct ksiginfo;
struct lwp;
struct proc;
struct sysctlnode;
struct uvm_object;
union sigval;

typedef int sy_call_t(struct lwp *l, const void *args, register_t *retval);

/* A user address inside an argument block, and the pointer the copy routines take. */
typedef uint32_t uaddr32_t;
inline void *
uaddr_ptr(uaddr32_t a)
{
	return reinterpret_cast<void *>(static_cast<uintptr_t>(a));
}

struct sysent {
	int16_t		sy_narg;	/* arguments */
	int16_t		sy_argsize;	/* bytes of the argument block */
	uint32_t	sy_flags;	/* 0 in every row */
	sy_call_t	*sy_call;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct sysent) == 12, "sysent row is 12 bytes");
#endif

constexpr int SYS_NSYSENT = 512;
constexpr int SYS_MAXARGBYTES = 32;	/* the machine's dispatch gathers at most 8 words */
/* Writable: loadable modules install and remove system calls. */
extern struct sysent sysent[SYS_NSYSENT];

struct emul {
	const char	*e_name;
	const char	*e_path;		/* not used */
	int		e_flags;
	const int	*e_errno;		/* native to user error numbers, or none */
	int		e_nosys;		/* slot for numbers >= e_nsysent */
	int		e_nsysent;
	const struct sysent *e_sysent;
	const char * const *e_syscallnames;
	void		(*e_sendsig)(const struct ksiginfo *ksi, const void *mask);
	void		(*e_trapsignal)(struct lwp *l, const struct ksiginfo *ksi);
	int		(*e_tracesig)(struct proc *p, int signo);
	char		*e_sigcode;		/* signal trampoline */
	char		*e_esigcode;
	struct uvm_object **e_sigobject;
	void		(*e_setregs)(struct lwp *l, struct exec_image *epp, u_long stack);
	void		(*e_proc_exec)(struct proc *p, struct exec_image *epp);
	void		(*e_proc_fork)(struct proc *parent, struct proc *child, int flags);
	void		(*e_proc_exit)(struct proc *p);
	void		(*e_lwp_fork)(struct lwp *l1, struct lwp *l2);
	void		(*e_lwp_exit)(struct lwp *l);
	void		(*e_syscall_intern)(struct proc *p);
	struct sysctlnode *e_sysctlovly;	/* private sysctl overlay tree, or none */
	int		(*e_fault)(struct proc *p, vaddr_t va, int ftype, int access);
	vaddr_t		(*e_vm_default_addr)(struct proc *p, vaddr_t base, vsize_t size);
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct emul) == 24 * 4, "emul is 24 words");
#endif

extern const struct emul emul_vorlix;
extern struct uvm_object *emul_vorlix_object;

/* The emulation registry, kept with the exec code under exec_lock. */
struct emul_entry {
	ListEntry<emul_entry> el_list;
	const struct emul *el_emul;
	int		ro_entry;	/* built in: never removed */
};
extern ListHead<emul_entry> el_head;

const struct emul *emul_search(const char *name);
int emul_register(const struct emul *emul, int ro_entry);
int emul_unregister(const char *name);

/* The slot routines of the native emulation. */
void sendsig(const struct ksiginfo *ksi, const void *mask);
void trapsignal(struct lwp *l, const struct ksiginfo *ksi);
void setregs(struct lwp *l, struct exec_image *epp, u_long stack);
void syscall_intern(struct proc *p);
/* The system-call trace hooks: entry (non-zero skips the call as that error) and exit. */
int trace_enter(struct lwp *l, register_t code, register_t realcode,
    const struct sysent *callp, const void *args);
void trace_exit(struct lwp *l, register_t code, const void *args, register_t rval[],
    int error);
vaddr_t uvm_default_mapaddr(struct proc *p, vaddr_t base, vsize_t size);
extern char sigcode[], esigcode[];

/* Handlers of rows without a subsystem behind them. */
int sys_nosys(struct lwp *l, const void *args, register_t *retval);
int sys_lkmnosys(struct lwp *l, const void *args, register_t *retval);
int sys_notbuilt(struct lwp *l, const void *args, register_t *retval);

KERNEL_END

#endif
