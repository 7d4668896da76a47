/*
 * Credentials. A ucred is shared by reference and never changed while its count is above
 * one (crcopy first); a pcred is private to one process and holds the real and saved ids.
 */
#ifndef _KERN_CRED_H_
#define _KERN_CRED_H_

#include "kern/param.h"
#include "kern/types.h"
#include "machine/types.h"

KERNEL_BEGIN

struct lwp;
struct pool;

struct ucred {
	uint32_t	cr_ref;			/* reference count */
	uint32_t	cr_uid;			/* effective user id */
	uint32_t	cr_gid;			/* effective group id */
	uint32_t	cr_ngroups;		/* valid entries of cr_groups, 0..NGROUPS */
	uint32_t	cr_groups[NGROUPS];	/* supplementary groups */
};
static_assert(sizeof(struct ucred) == 80, "ucred is 80 bytes");

struct pcred {
	struct ucred	*pc_ucred;	/* the effective credential */
	uint32_t	p_ruid;		/* real user id */
	uint32_t	p_svuid;	/* saved user id */
	uint32_t	p_rgid;		/* real group id */
	uint32_t	p_svgid;	/* saved group id */
	int		p_refcnt;
};

/* The credential as the file-system export code receives it from user space. */
struct export_cred {
	uint16_t	cr_unused;
	uint16_t	cr_pad0;
	uint32_t	cr_uid;
	uint32_t	cr_gid;
	int16_t		cr_ngroups;		/* untrusted: crcvt checks it */
	uint16_t	cr_pad1;
	uint32_t	cr_groups[NGROUPS];
};
static_assert(sizeof(struct export_cred) == 80, "exported credential is 80 bytes");

/* Unprivileged transitions do_setresuid/do_setresgid allow: new X = current Y. */
#define ID_E_EQ_E	0x001
#define ID_E_EQ_R	0x002
#define ID_E_EQ_S	0x004
#define ID_R_EQ_E	0x010
#define ID_R_EQ_R	0x020
#define ID_R_EQ_S	0x040
#define ID_S_EQ_E	0x100
#define ID_S_EQ_R	0x200
#define ID_S_EQ_S	0x400

#define NOCRED		((struct ucred *)-1)	/* no credential */
#define FSCRED		((struct ucred *)-2)	/* the file system's own */

extern struct pool cred_pool;	/* "credpl" */
extern struct pool pcred_pool;	/* "pcredpl" */
extern struct pcred cred0;	/* process 0's */

struct ucred *crget(void);
void crfree(struct ucred *cr);
struct ucred *crcopy(struct ucred *cr);
struct ucred *crdup(const struct ucred *cr);
int crcvt(struct ucred *cr, const struct export_cred *ex);	/* EINVAL for a bad count */
int crcmp(const struct ucred *cr, const struct export_cred *ex);
int groupmember(gid_t gid, const struct ucred *cr);
int do_setresuid(struct lwp *l, uid_t ruid, uid_t euid, uid_t svuid, int flags);
int do_setresgid(struct lwp *l, gid_t rgid, gid_t egid, gid_t svgid, int flags);

/* The id system calls. */
struct sys_getgroups_args { int32_t gidsetsize; uint32_t gidset; };
struct sys_setgroups_args { int32_t gidsetsize; uint32_t gidset; };
struct sys_setuid_args { uint32_t uid; };
struct sys_seteuid_args { uint32_t euid; };
struct sys_setreuid_args { uint32_t ruid; uint32_t euid; };
struct sys_setgid_args { uint32_t gid; };
struct sys_setegid_args { uint32_t egid; };
struct sys_setregid_args { uint32_t rgid; uint32_t egid; };
int sys_getuid(struct lwp *l, const void *v, register_t *retval);
int sys_getuid_with_euid(struct lwp *l, const void *v, register_t *retval);
int sys_geteuid(struct lwp *l, const void *v, register_t *retval);
int sys_getgid(struct lwp *l, const void *v, register_t *retval);
int sys_getgid_with_egid(struct lwp *l, const void *v, register_t *retval);
int sys_getegid(struct lwp *l, const void *v, register_t *retval);
int sys_getgroups(struct lwp *l, const void *v, register_t *retval);
int sys_setgroups(struct lwp *l, const void *v, register_t *retval);
int sys_setuid(struct lwp *l, const void *v, register_t *retval);
int sys_seteuid(struct lwp *l, const void *v, register_t *retval);
int sys_setreuid(struct lwp *l, const void *v, register_t *retval);
int sys_setgid(struct lwp *l, const void *v, register_t *retval);
int sys_setegid(struct lwp *l, const void *v, register_t *retval);
int sys_setregid(struct lwp *l, const void *v, register_t *retval);
int sys_issetugid(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
