/*
 * The process file system: every process as a directory of files for its status,
 * arguments, memory map, descriptors, registers and memory, and a control file for
 * debugging; with mount flag 1 also the compatible per-process and root files.
 */
#ifndef _MISCFS_PROCFS_PROCFS_H_
#define _MISCFS_PROCFS_PROCFS_H_

#include "kern/mount.h"
#include "kern/queue.h"
#include "kern/types.h"
#include "kern/vnode.h"

KERNEL_BEGIN

struct mount;
struct proc;
struct lwp;
struct uio;
struct file;
struct vfsops;
struct vnodeop_opv_desc;

enum pfstype {
	pfs_root = 0,
	pfs_curproc = 1,
	pfs_self = 2,
	pfs_procdir = 3,
	pfs_file = 4,
	pfs_mem = 5,
	pfs_regs = 6,
	pfs_fpregs = 7,
	pfs_ctl = 8,
	pfs_stat = 9,
	pfs_status = 10,
	pfs_note = 11,
	pfs_notepg = 12,
	pfs_map = 13,
	pfs_cmdline = 14,
	pfs_meminfo = 15,
	pfs_cpuinfo = 16,
	pfs_maps = 17,
	pfs_fd = 18,
	pfs_uptime = 19,
	pfs_mounts = 20,
};
constexpr int PFS_LAST_TYPE = pfs_mounts;

struct procfs_mount_args {
	int	version;	/* PROCFS_ARGSVERSION */
	int	flags;		/* PROCFSMNT_* */
};
static_assert(sizeof(struct procfs_mount_args) == 8, "procfs_mount_args is 8 bytes");
constexpr int PROCFS_ARGSVERSION = 1;
constexpr int PROCFSMNT_COMPAT = 0x01;	/* the compatible nodes */

struct procfs_mount_info {
	void	*pmnt_exechook;
	int	pmnt_flags;
};

struct procfs_node {
	ListEntry<procfs_node>	pfs_hash;
	struct vnode		*pfs_vnode;
	enum pfstype		pfs_type;
	pid_t			pfs_pid;
	int			pfs_fd;		/* -1 except for single-descriptor nodes */
	mode_t			pfs_mode;
	u_long			pfs_flags;	/* "mem": the opener's FWRITE and O_EXCL */
	uint32_t		pfs_fileno;
};

inline struct procfs_node *
VTOPFS(struct vnode *vp)
{
	return static_cast<struct procfs_node *>(vp->v_data);
}

inline struct procfs_mount_info *
VFSTOPROC(struct mount *mp)
{
	return static_cast<struct procfs_mount_info *>(mp->mnt_data);
}

/* File numbers: the three fixed nodes, per-process nodes and single descriptors. */
constexpr uint32_t
procfs_fileno(pid_t pid, int type, int fd)
{
	return type < pfs_procdir ? (uint32_t)type + 2 :
	    fd == -1 ? (uint32_t)(pid + 1) * 32u + (uint32_t)type :
	    ((uint32_t)(pid + 1) << 16) | ((uint32_t)fd << 5) | (uint32_t)pfs_fd;
}

constexpr int PROCFS_CTLLEN = 8;	/* longest ctl command */
constexpr int PROCFS_NOTELEN = 64;	/* longest note */

extern struct vfsops procfs_vfsops;
extern vop_t *procfs_vnodeop_p;
extern const struct vnodeop_opv_desc procfs_vnodeop_opv_desc;

/* Nodes (procfs_subr.cc). */
void procfs_hashinit(void);
void procfs_hashreinit(void);
void procfs_hashdone(void);
int procfs_allocvp(struct mount *mp, struct vnode **vpp, pid_t pid, enum pfstype type, int fd);
int procfs_freevp(struct vnode *vp);
void procfs_revoke_vnodes(struct proc *p, void *arg);
int procfs_getfp(struct procfs_node *pfs, struct proc **pp, struct file **fpp);
int procfs_rw(void *v);
int procfs_parse_number(const char *name, int len);
/* The node's process: process 0 for pid 0, else an active or stopped one, or null. */
struct proc *procfs_proc(pid_t pid);
/* 1 when the mount offers the compatible nodes (and p, if given, has an executable). */
int procfs_compat_valid(struct proc *p, struct mount *mp);
int procfs_validfile(struct proc *p, struct mount *mp);

int procfs_root(struct mount *mp, struct vnode **vpp);

/* Contents (procfs_ctl.cc, procfs_status.cc, procfs_map.cc, procfs_compat.cc). */
int procfs_doctl(struct proc *curp, struct lwp *l, struct procfs_node *pfs, struct uio *uio);
int procfs_donote(struct proc *curp, struct proc *p, struct procfs_node *pfs, struct uio *uio);
int procfs_control(struct proc *curp, struct lwp *l, int op, int sig);
int procfs_domem(struct proc *curp, struct proc *p, struct procfs_node *pfs, struct uio *uio);
int procfs_doregs(struct proc *curp, struct lwp *l, struct procfs_node *pfs, struct uio *uio);
int procfs_dofpregs(struct proc *curp, struct lwp *l, struct procfs_node *pfs, struct uio *uio);
int procfs_dostatus(struct proc *curp, struct lwp *l, struct procfs_node *pfs, struct uio *uio);
int procfs_docmdline(struct proc *curp, struct proc *p, struct procfs_node *pfs, struct uio *uio);
int procfs_domap(struct proc *curp, struct proc *p, struct procfs_node *pfs, struct uio *uio,
    int compat);
int procfs_map_path(struct vnode *vp, char *buf, size_t size, struct proc *curp, struct proc *p);
int procfs_dofd(struct proc *curp, struct proc *p, struct procfs_node *pfs, struct uio *uio);
int procfs_do_pid_stat(struct proc *curp, struct lwp *l, struct procfs_node *pfs,
    struct uio *uio);
int procfs_domeminfo(struct proc *curp, struct proc *p, struct procfs_node *pfs, struct uio *uio);
int procfs_docpuinfo(struct proc *curp, struct proc *p, struct procfs_node *pfs, struct uio *uio);
int procfs_douptime(struct proc *curp, struct proc *p, struct procfs_node *pfs, struct uio *uio);
int procfs_domounts(struct proc *curp, struct proc *p, struct procfs_node *pfs, struct uio *uio);

/* The ctl operations. */
constexpr int PROCFS_CTL_ATTACH = 1;
constexpr int PROCFS_CTL_DETACH = 2;
constexpr int PROCFS_CTL_STEP = 3;
constexpr int PROCFS_CTL_RUN = 4;
constexpr int PROCFS_CTL_WAIT = 5;

KERNEL_END

#endif
