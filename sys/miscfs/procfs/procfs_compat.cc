// The compatible procfs files: a process's "stat", and "meminfo", "cpuinfo", "uptime"
// and "mounts" of the root.
#include "miscfs/procfs/procfs.h"

#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/time.h"
#include "kern/tty.h"
#include "kern/uio.h"
#include "machine/cpu.h"
#include "machine/sysarch.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_vmspace.h"

KERNEL_BEGIN

int
procfs_do_pid_stat(struct proc *curp, struct lwp *l, struct procfs_node *, struct uio *uio)
{
	struct proc *p = l->l_proc;
	char bf[512];

	if (uio->uio_direction == UIO_WRITE)
		return EOPNOTSUPP;
	vaddr_t tstart = 0, tend = 0;
	struct vmspace *vm = p->p_vmspace;
	if (vm != nullptr) {
		struct vm_map *map = vmspace_map(vm);
		bool own = curp != nullptr && curp->p_vmspace == vm;
		if (!own)
			vm_map_lock_read(map);
		for (struct uvm_map_entry *e = map->header.next; e != &map->header; e = e->next) {
			if (!UVM_ET_ISSUBMAP(e)) {
				tstart = e->start;
				tend = e->end;
				break;
			}
		}
		if (!own)
			vm_map_unlock_read(map);
	}
	struct session *sess = proc_session(p);
	struct tty *tp = sess->s_ttyp;
	struct rusage *ru = &p->p_stats->pst_ru, *cru = &p->p_stats->pst_cru;
	struct timeval ut, st;
	calcru(p, &ut, &st, nullptr);
	int nice = (int)p->p_nice - NZERO;
	int len = snprintf(bf, sizeof bf,
	    "%d (%s) %c %d %d %d %d %d %u %lu %lu %lu %lu %lu %lu %lu %lu %d %d %d %lu %lu %lu %lu "
	    "%llu %lu %lu %lu %u %u %u %u %u %u %lu %lu %lu %d %d\n",
	    (int)p->p_pid, p->p_comm, "0IR3SZD"[p->p_stat > 6 ? 0 : p->p_stat],
	    p->p_pptr != nullptr ? (int)p->p_pptr->p_pid : 0, (int)p->p_pgrp->pg_id,
	    (int)sess->s_sid, tp != nullptr ? (int)tp->t_dev : 0,
	    tp != nullptr && tp->t_pgrp != nullptr ? (int)tp->t_pgrp->pg_id : 0,
	    (unsigned)p->p_flag, (unsigned long)ru->ru_minflt, (unsigned long)cru->ru_minflt,
	    (unsigned long)ru->ru_majflt, (unsigned long)cru->ru_majflt,
	    (unsigned long)ut.tv_sec, (unsigned long)st.tv_sec,
	    (unsigned long)cru->ru_utime.tv_sec, (unsigned long)cru->ru_stime.tv_sec,
	    nice, nice, 0, (unsigned long)p->p_rtime.tv_sec,
	    (unsigned long)p->p_stats->pst_start.tv_sec,
	    (unsigned long)(ru->ru_ixrss + ru->ru_idrss + ru->ru_isrss), (unsigned long)ru->ru_maxrss,
	    (unsigned long long)p->p_limit->pl_rlimit[RLIMIT_RSS].rlim_cur,
	    (unsigned long)tstart, (unsigned long)tend, 0x7ffff000ul, 0u, 0u,
	    (unsigned)p->ps_siglist.__bits[0], (unsigned)p->ps_sigmask.__bits[0],
	    (unsigned)p->ps_sigignore.__bits[0], (unsigned)p->ps_sigcatch.__bits[0],
	    (unsigned long)(uintptr_t)l->l_wchan, (unsigned long)ru->ru_nvcsw,
	    (unsigned long)ru->ru_nivcsw, p->p_exitsig, 0);
	if (len < 0 || (size_t)len >= sizeof bf)
		len = (int)sizeof bf - 1;
	return uiomove_frombuf(bf, (size_t)len, uio);
}

int
procfs_domeminfo(struct proc *, struct proc *, struct procfs_node *, struct uio *uio)
{
	char bf[512];
	if (uio->uio_direction == UIO_WRITE)
		return EOPNOTSUPP;
	const unsigned long pg = 4096;
	unsigned long all = (unsigned long)uvmexp.vmpages, fr = (unsigned long)uvmexp.free;
	unsigned long file = (unsigned long)uvmexp.file_pages;
	unsigned long cached = (unsigned long)uvmexp.anon_pages + file + (unsigned long)uvmexp.exec_pages;
	unsigned long sw = (unsigned long)uvmexp.swpages, swu = (unsigned long)uvmexp.swpginuse;
	int len = snprintf(bf, sizeof bf,
	    "        total:    used:    free:  shared: buffers: cached:\n"
	    "Mem:  %8lu %8lu %8lu %8lu %8lu %8lu\n"
	    "Swap: %8lu %8lu %8lu\n"
	    "MemTotal:  %8lu kB\n"
	    "MemFree:   %8lu kB\n"
	    "MemShared: %8lu kB\n"
	    "Buffers:   %8lu kB\n"
	    "Cached:    %8lu kB\n"
	    "SwapTotal: %8lu kB\n"
	    "SwapFree:  %8lu kB\n",
	    all * pg, (all - fr) * pg, fr * pg, 0ul, file * pg, cached * pg,
	    sw * pg, swu * pg, (sw - swu) * pg,
	    all * 4, fr * 4, 0ul, file * 4, cached * 4, sw * 4, (sw - swu) * 4);
	if (len <= 0)
		return 0;
	if ((size_t)len >= sizeof bf)
		len = (int)sizeof bf - 1;
	return uiomove_frombuf(bf, (size_t)len, uio);
}

int
procfs_docpuinfo(struct proc *, struct proc *, struct procfs_node *, struct uio *uio)
{
	if (uio->uio_direction == UIO_WRITE)
		return EOPNOTSUPP;
	int len = 4096;
	auto *bf = static_cast<char *>(malloc((size_t)len, M_TEMP, M_WAITOK));
	int error = 0;
	if (procfs_getcpuinfstr(bf, &len) < 0)
		error = ENOSPC;
	else if (len > 0)
		error = uiomove_frombuf(bf, (size_t)(len < 4096 ? len : 4096), uio);
	free(bf, M_TEMP);
	return error;
}

int
procfs_douptime(struct proc *, struct proc *, struct procfs_node *, struct uio *uio)
{
	char bf[512];
	if (uio->uio_direction == UIO_WRITE)
		return EOPNOTSUPP;
	const struct cpu_info *ci = &cpu_info_store;
	long sec = (long)(ci->spc_runtime.tv_sec - boottime.tv_sec);
	long usec = (long)(ci->spc_runtime.tv_usec - boottime.tv_usec);
	if (usec < 0) {
		sec--;
		usec += 1000000;
	}
	uint64_t idle = ci->ci_cp_time[CP_IDLE];
	uint64_t h = (uint64_t)hz;
	int len = snprintf(bf, sizeof bf, "%lu.%02lu %llu.%02llu\n", (unsigned long)sec,
	    (unsigned long)(usec / 10000), (unsigned long long)(idle / h),
	    (unsigned long long)(((idle % h) * 100 / h) % 100));
	return uiomove_frombuf(bf, (size_t)len, uio);
}

int
procfs_domounts(struct proc *, struct proc *, struct procfs_node *, struct uio *uio)
{
	char line[512];
	char *bf = nullptr;
	size_t len = 0;

	if (uio->uio_direction == UIO_WRITE)
		return EOPNOTSUPP;
	struct mount *next;
	for (struct mount *mp = tailq_first(&mountlist); mp != nullptr; mp = next) {
		if (vfs_busy(mp, LK_OPT_NOWAIT, nullptr) != 0) {
			next = tailq_next(mp, &mount::mnt_list);
			continue;
		}
		const struct statvfs *sf = &mp->mnt_stat;
		const char *fs = sf->f_fstypename;
		if (strcmp(fs, "procfs") == 0)
			fs = "proc";
		else if (strcmp(fs, "ext2fs") == 0)
			fs = "ext2";
		int f = mp->mnt_flag;
		int n = snprintf(line, sizeof line, "%s %s %s %s%s%s%s%s%s 0 0\n", sf->f_mntfromname,
		    sf->f_mntonname, fs, (f & MNT_RDONLY) ? "ro" : "rw", (f & MNT_NOSUID) ? ",nosuid" : "",
		    (f & MNT_NOEXEC) ? ",noexec" : "", (f & MNT_NODEV) ? ",nodev" : "",
		    (f & MNT_SYNCHRONOUS) ? ",sync" : "", (f & MNT_NOATIME) ? ",noatime" : "");
		if (n < 0)
			n = 0;
		if ((size_t)n >= sizeof line)
			n = (int)sizeof line - 1;
		bf = static_cast<char *>(realloc(bf, len + (size_t)n, M_TEMP, M_WAITOK));
		memcpy(bf + len, line, (size_t)n);
		len += (size_t)n;
		next = tailq_next(mp, &mount::mnt_list);
		vfs_unbusy(mp);
	}
	if (bf == nullptr)
		return 0;
	int error = uiomove_frombuf(bf, len, uio);
	free(bf, M_TEMP);
	return error;
}

KERNEL_END
