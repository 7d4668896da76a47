/*
 * The process and LWP records that kern.proc, kern.proc2 and kern.lwp hand to user
 * space. They are little-endian formats with 32-bit kernel values, written field by
 * field so that the host and the board produce the same bytes. With kaddrs false every
 * kernel address in them reads as 0 (and a wait channel as 1 when set).
 */
#ifndef _KERN_PROC_EXPORT_H_
#define _KERN_PROC_EXPORT_H_

#include "kern/sysctl.h"
#include "kern/types.h"

KERNEL_BEGIN

struct proc;
struct lwp;
struct vmspace;

constexpr size_t PROC_COPY_SIZE = 408;		/* the process record as user space sees it */
constexpr size_t PROC_COPY_FILLED = 384;	/* the in-kernel record; the rest reads 0 */
constexpr size_t EPROC_SIZE = 440;
constexpr size_t KINFO_PROC_SIZE = PROC_COPY_SIZE + EPROC_SIZE;	/* 848 */
constexpr size_t PROC_EXPORT_SIZE = 648;	/* proc_export_record */
constexpr size_t LWP_EXPORT_SIZE = 88;		/* lwp_export_record */
constexpr size_t PROC_EXPORT_SLACK = 5 * KINFO_PROC_SIZE;	/* 4240 */
constexpr size_t LWP_EXPORT_SLACK = 5 * LWP_EXPORT_SIZE;	/* 440 */

/* Process selectors of kern.proc and kern.proc2. */
#define KERN_PROC_ALL		0
#define KERN_PROC_PID		1
#define KERN_PROC_PGRP		2
#define KERN_PROC_SESSION	3
#define KERN_PROC_TTY		4
#define KERN_PROC_UID		5
#define KERN_PROC_RUID		6
#define KERN_PROC_GID		7
#define KERN_PROC_RGID		8

/* Request kinds of kern.proc_args. */
#define KERN_PROC_ARGV		1
#define KERN_PROC_NARGV		2
#define KERN_PROC_ENV		3
#define KERN_PROC_NENV		4

void proc_copy_encode(const struct proc *p, uint8_t out[PROC_COPY_SIZE], bool kaddrs);
void fill_eproc(struct proc *p, uint8_t out[EPROC_SIZE], bool kaddrs);
void fill_proc_export(struct proc *p, uint8_t out[PROC_EXPORT_SIZE], bool kaddrs);
void fill_lwp_export(const struct lwp *l, uint8_t out[LWP_EXPORT_SIZE], bool kaddrs);

/*
 * The address-space summary the records show, in pages: resident set, text, data and
 * stack. The address-space layer owns the record.
 */
struct vmspace_sizes {
	uint32_t	rss, tsize, dsize, ssize;
};
void vmspace_export_sizes(const struct vmspace *vm, struct vmspace_sizes *sz);

int sysctl_kern_proc(SYSCTLFN_PROTO);
int sysctl_kern_proc2(SYSCTLFN_PROTO);
int sysctl_kern_lwp(SYSCTLFN_PROTO);
int sysctl_kern_proc_args(SYSCTLFN_PROTO);

/*
 * The proc subtree: proc.<pid>, where PROC_CURPROC names the caller, with the core-name
 * pattern, the limits and the stop flags of that process.
 */
#define PROC_CURPROC		0x7fffffff
#define PROC_PID_CORENAME	1
#define PROC_PID_LIMIT		2
#define PROC_PID_STOPFORK	3
#define PROC_PID_STOPEXEC	4
#define PROC_PID_STOPEXIT	5
#define PROC_PID_LIMIT_TYPE_SOFT 1
#define PROC_PID_LIMIT_TYPE_HARD 2

/*
 * Finds the process pid names for caller (ESRCH and a null result when there is none)
 * and decides whether caller may act on it (EPERM); the target is returned either way.
 */
int proc_sysctl_target(struct proc *caller, struct proc **result, pid_t pid);
int proc_sysctl_corename(SYSCTLFN_PROTO);
int proc_sysctl_rlimit(SYSCTLFN_PROTO);
int proc_sysctl_stop(SYSCTLFN_PROTO);
void proc_sysctl_setup(struct sysctllog **clog);

KERNEL_END

#endif
