/*
 * Program execution: the executable-format switch and the ordered format list, the
 * state of one execve, the load commands that build the new address space, and the
 * exec lock (shared by every execve and by emulation lookups, exclusive by changes of
 * the format list and of the emulation registry).
 */
#ifndef _KERN_EXEC_H_
#define _KERN_EXEC_H_

#include <cstddef>

#include "kern/lock.h"
#include "kern/malloc.h"
#include "kern/types.h"

KERNEL_BEGIN

struct emul;
struct exec_image;
struct lookup_request;
struct lwp;
struct proc;
struct ucred;
struct vattr;
struct vnode;

MALLOC_DECLARE(M_EXEC);		/* "exec" */

extern struct lock exec_lock;	/* "execlck", priority 32; set up by exec_init */

/* Holds exec_lock exclusively for the guard's lifetime. */
class ExecLockExclusive {
public:
	ExecLockExclusive() { (void)lockmgr(&exec_lock, LK_REQ_EXCLUSIVE, nullptr); }
	~ExecLockExclusive() { (void)lockmgr(&exec_lock, LK_REQ_RELEASE, nullptr); }
	ExecLockExclusive(const ExecLockExclusive &) = delete;
	ExecLockExclusive &operator=(const ExecLockExclusive &) = delete;
};

/* The 16 bytes below the new stack's top telling where the strings went. */
struct exec_arginfo {
	uint32_t	ps_argvstr;	/* user address of the argument pointer array */
	uint32_t	ps_nargvstr;
	uint32_t	ps_envstr;	/* user address of the environment pointer array */
	uint32_t	ps_nenvstr;
};
static_assert(sizeof(struct exec_arginfo) == 16, "exec_arginfo is 16 bytes");

/* One executable format; rows are read-only once on the list. */
struct execsw {
	u_int	es_hdrsz;	/* leading file bytes it needs to recognise a file */
	int	(*es_makecmds)(struct proc *p, struct exec_image *epp);
	int	(*es_probe)(struct proc *p, struct exec_image *epp, void *eh, char *itp,
		    uint32_t *pos);
	const struct emul *es_emul;
	int	es_prio;	/* EXECSW_PRIO_* */
	int	es_arglen;	/* words after the environment pointers */
	int	(*es_copyargs)(struct proc *p, struct exec_image *epp,
		    struct exec_arginfo *arginfo, uint32_t *stackp, void *argp);
	void	(*es_setregs)(struct lwp *l, struct exec_image *epp, u_long stack);
	int	(*es_coredump)(struct lwp *l, struct vnode *vp, struct ucred *cred);
	int	(*es_setup_stack)(struct proc *p, struct exec_image *epp);
};

#define EXECSW_PRIO_ANY		0
#define EXECSW_PRIO_FIRST	1
#define EXECSW_PRIO_LAST	2

/* One load command, run in order by execve once the old image is gone. */
struct vmcmd {
	int		(*ev_proc)(struct proc *p, struct vmcmd *cmd);
	uint32_t	ev_len;
	uint32_t	ev_addr;	/* relative: offset from the base command's address */
	struct vnode	*ev_vp;		/* holds a reference, or null */
	uint32_t	ev_offset;
	u_int		ev_prot;
	int		ev_flags;
};

#define VMCMD_RELATIVE	0x0001	/* ev_addr is relative to the last base command */
#define VMCMD_BASE	0x0002	/* this command is the base */
#define VMCMD_FIXED	0x0004	/* at exactly that address */

struct vmcmdset {
	u_int		evs_cnt;	/* capacity */
	u_int		evs_used;
	struct vmcmd	*evs_cmds;	/* M_EXEC */
};

/* The state of one execve, on the caller's kernel stack. */
struct exec_image {
	const char	*ep_name;	/* the caller's path (user address) */
	void		*ep_hdr;	/* M_EXEC, exec_maxhdrsz bytes */
	u_int		ep_hdrlen;
	u_int		ep_hdrvalid;	/* bytes read into it */
	struct lookup_request *ep_ndp;
	struct vmcmdset	ep_vmcmds;
	struct vnode	*ep_vp;
	struct vattr	*ep_vap;
	uint32_t	ep_taddr, ep_tsize;
	uint32_t	ep_daddr, ep_dsize;
	uint32_t	ep_maxsaddr;	/* lowest stack address: the limit of its growth */
	uint32_t	ep_minsaddr;	/* stack top */
	uint32_t	ep_ssize;
	uint32_t	ep_entry;
	uint32_t	ep_vm_minaddr, ep_vm_maxaddr;
	u_int		ep_flags;	/* EXEC_* */
	char		**ep_fa;	/* fake argument list, M_EXEC, null-terminated */
	int		ep_fd;
	void		*ep_emul_arg;	/* ELF: struct elf_aux_args, M_TEMP */
	const struct execsw *ep_es;	/* the row recorded for the new image */
	const struct execsw *ep_esch;	/* the row being tried */
};

#define EXEC_INDIR	0x0001	/* run as the interpreter of a script */
#define EXEC_HASFD	0x0002	/* a descriptor is held for the file */
#define EXEC_HASARGL	0x0004	/* a fake argument list is present */
#define EXEC_SKIPARG	0x0008	/* skip the caller's first argument */
#define EXEC_DESTR	0x0010	/* the header buffer is spent: a failure is final */
#define EXEC_32		0x0020	/* stack top EXEC_STACK_TOP_ALT */
#define EXEC_HASES	0x0040	/* the row to record is already chosen */

/* Where the new user space and its stack lie. */
constexpr uint32_t EXEC_VM_MINADDR = 0;
constexpr uint32_t EXEC_VM_MAXADDR = 0x80000000u;
constexpr uint32_t EXEC_STACK_TOP = 0x7ffff000u;
constexpr uint32_t EXEC_STACK_TOP_ALT = 0xfffff000u;
constexpr uint32_t EXEC_STACK_MAX = 0x2000000u;		/* 32 MB */
constexpr uint32_t EXEC_MAX_TEXT = 0x4000000u;		/* 64 MB */
constexpr uint32_t EXEC_ARG_MAX = 262144;		/* the argument buffer */
constexpr uint32_t EXEC_STACK_GAP = 4096;		/* reserved, never used */
constexpr int EXEC_EXIT_SIGNAL = 6;			/* status (error << 8) | 6 */

/* A script's header: "#!", the interpreter line and its newline. */
constexpr u_int MAXINTERPHDR = 1028;

/* The format list and its rebuilding. */
extern const struct execsw execsw_builtin[];
extern const int nexecs_builtin;
extern const struct execsw **execsw;	/* M_EXEC, nexecs entries */
extern int nexecs;
extern u_int exec_maxhdrsz;

int exec_init(int boot);
int exec_add(struct execsw *esp, const char *e_name);
int exec_remove(const struct execsw *esp);
/* Whether an executable format of the current list runs programs under e. */
bool exec_format_uses_emul(const struct emul *e);

/* execve and its parts. */
int check_exec(struct proc *p, struct exec_image *epp);
int copyargs(struct proc *p, struct exec_image *epp, struct exec_arginfo *arginfo,
    uint32_t *stackp, void *argp);
int exec_trampoline_map(struct proc *p, const struct emul *e);
/* Exec-time stack length for the counts and the used part of the argument buffer. */
constexpr uint32_t
exec_stack_len(uint32_t argc, uint32_t envc, uint32_t argwords, uint32_t strbytes,
    uint32_t szsigcode)
{
	uint32_t aligned = (strbytes + 7) & ~7u;
	uint32_t len = (argc + envc + 2 + argwords) * 4 + 4 + aligned + EXEC_STACK_GAP +
	    szsigcode + sizeof(struct exec_arginfo);
	return (len + 7) & ~7u;
}

struct sys_execve_args {
	uint32_t	path;
	uint32_t	argp;
	uint32_t	envp;
};
int sys_execve(struct lwp *l, const void *v, register_t *retval);

/* Load commands. */
void new_vmcmd(struct vmcmdset *evsp, int (*proc)(struct proc *, struct vmcmd *),
    uint32_t len, uint32_t addr, struct vnode *vp, uint32_t offset, u_int prot, int flags);
void vmcmdset_extend(struct vmcmdset *evsp);
void kill_vmcmds(struct vmcmdset *evsp);
/*
 * Whether no two commands (a relative one placed after the base before it) cover a common
 * page: every command is mapped at its address, and a collision would fail only once the
 * old image is gone (a segment in the stack's region, or where the interpreter went).
 */
bool vmcmds_disjoint(const struct vmcmdset *set);
int vmcmd_map_pagedvn(struct proc *p, struct vmcmd *cmd);
int vmcmd_map_readvn(struct proc *p, struct vmcmd *cmd);
int vmcmd_readvn(struct proc *p, struct vmcmd *cmd);
int vmcmd_map_zero(struct proc *p, struct vmcmd *cmd);
int exec_read_from(struct proc *p, struct vnode *vp, uint32_t off, void *buf, size_t size);
int exec_setup_stack(struct proc *p, struct exec_image *epp);

/* The formats. */
int exec_script_makecmds(struct proc *p, struct exec_image *epp);

KERNEL_END

#endif
