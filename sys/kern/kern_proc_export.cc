/*
 * kern.proc, kern.proc2 and kern.lwp: the process and LWP listings, and the encoders of
 * their records. Records are cleared, then written field by field; pointers are 32-bit
 * values, zero-extended in the 8-byte slots of the later formats.
 */
#include "kern/proc_export.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/systm.h"
#include "kern/tty.h"
#include "lib/kernel-support/byteorder.h"
#include "kern/malloc.h"
#include "kern/uio.h"
#include "machine/cpu.h"
#include "uvm/uvm_extern.h"

KERNEL_BEGIN

namespace {

/* Shown to callers who may see kernel addresses; 0 to everyone else. */
struct Enc {
	uint8_t *b;
	bool kaddrs;

	void u8(size_t off, uint32_t v) const { b[off] = (uint8_t)v; }
	void u16(size_t off, uint32_t v) const { store_le16(b + off, (uint16_t)v); }
	void u32(size_t off, uint32_t v) const { store_le32(b + off, v); }
	void u64(size_t off, uint64_t v) const { store_le64(b + off, v); }
	void s64(size_t off, int32_t v) const { store_le64(b + off, (uint64_t)(int64_t)v); }
	void ptr32(size_t off, const volatile void *p) const
	{
		u32(off, kaddrs ? (uint32_t)(uintptr_t)p : 0);
	}
	void ptr64(size_t off, const volatile void *p) const
	{
		u64(off, kaddrs ? (uint64_t)(uint32_t)(uintptr_t)p : 0);
	}
	void set(size_t off, const sigset_t &s) const
	{
		for (int i = 0; i < 4; i++)
			u32(off + 4 * (size_t)i, s.__bits[i]);
	}
	/* At most max bytes of a text, stopping at its NUL. */
	void text(size_t off, const char *s, size_t max) const
	{
		for (size_t i = 0; s != nullptr && i < max && s[i] != '\0'; i++)
			b[off + i] = (uint8_t)s[i];
	}
	/* A wait channel: the address, or only whether there is one. */
	void wchan(size_t off, const volatile void *w) const
	{
		u64(off, kaddrs ? (uint64_t)(uint32_t)(uintptr_t)w : (w != nullptr ? 1 : 0));
	}
};

/* Process in creation or zombie: no LWP to describe. */
bool
lwp_fields_valid(const struct proc *p)
{
	return p->p_stat != SIDL && p->p_stat != SZOMB;
}

uint32_t
cpu_sched_flags(const struct lwp *l)
{
	return l->l_stat == LSONPROC && l->l_cpu != nullptr ? (uint32_t)l->l_cpu->spc_flags : 0;
}

uint32_t
export_eflags(const struct proc *p)
{
	const struct session *s = proc_session(p);
	uint32_t f = 0;
	if (s->s_ttyvp != nullptr)
		f |= 0x1;
	if (s->s_leader == p)
		f |= 0x2;
	return f;
}

void
vm_sizes(const struct proc *p, struct vmspace_sizes *sz)
{
	*sz = {};
	if (lwp_fields_valid(p) && p->p_vmspace != nullptr)
		vmspace_export_sizes(p->p_vmspace, sz);
}

/* The controlling terminal the terminal fields describe, or null. */
const struct tty *
export_tty(const struct proc *p)
{
	return (p->p_flag & P_CONTROLT) ? proc_session(p)->s_ttyp : nullptr;
}

uint32_t
export_tdev(const struct tty *tp)
{
	return tp != nullptr ? (uint32_t)tp->t_dev : 0xffffffffu;
}

uint32_t
export_tpgid(const struct tty *tp)
{
	return tp != nullptr && tp->t_pgrp != nullptr ? (uint32_t)tp->t_pgrp->pg_id : 0xffffffffu;
}

uint32_t
parent_pid(const struct proc *p)
{
	return p->p_pptr != nullptr ? (uint32_t)p->p_pptr->p_pid : 0;
}

bool
matches(struct proc *p, int sel, int arg)
{
	const struct pcred *pc = p->p_cred;
	switch (sel) {
	case KERN_PROC_ALL:
		return true;
	case KERN_PROC_PID:
		return p->p_pid == arg;
	case KERN_PROC_PGRP:
		return p->p_pgrp->pg_id == arg;
	case KERN_PROC_SESSION:
		return proc_session(p)->s_sid == arg;
	case KERN_PROC_TTY:
		if (arg == -1)
			return !(p->p_flag & P_CONTROLT) || proc_session(p)->s_ttyp == nullptr;
		if (arg == -2)
			return (p->p_flag & P_CONTROLT) && proc_session(p)->s_ttyp != nullptr &&
			    proc_session(p)->s_ttyvp == nullptr;
		return export_tty(p) != nullptr && export_tty(p)->t_dev == (dev_t)arg;
	case KERN_PROC_UID:
		return pc->pc_ucred->cr_uid == (uint32_t)arg;
	case KERN_PROC_RUID:
		return pc->p_ruid == (uint32_t)arg;
	case KERN_PROC_GID:
		return pc->pc_ucred->cr_gid == (uint32_t)arg;
	case KERN_PROC_RGID:
		return pc->p_rgid == (uint32_t)arg;
	}
	return false;
}

bool
selector_ok(int sel)
{
	return sel >= KERN_PROC_ALL && sel <= KERN_PROC_RGID;
}

bool
is_query(const int *name, u_int namelen)
{
	return namelen == 1 && name[0] == CTL_QUERY;
}

/*
 * One walk over the live processes and then the zombies: fn fills and copies a record at
 * a position. Shared by kern.proc (fixed 848 bytes, no count) and kern.proc2.
 */
struct Walk {
	struct lwp *l;
	uint8_t *where;		/* output, or null */
	size_t buflen;		/* room left */
	uint64_t needed;	/* bytes of every match */
	size_t written;		/* bytes advanced */
	int64_t count;		/* records still wanted */
};

/* Whether a record of elem bytes may be written at the current position. */
bool
room_for(Walk &w, size_t elem)
{
	if (w.where == nullptr || w.count <= 0 || w.buflen < elem)
		return false;
	// Beyond the wired part a copy-out may fault and sleep while the lists change.
	if (!sysctl_out_wired(w.l, w.where + w.written, elem)) {
		w.buflen = 0;
		return false;
	}
	return true;
}

int
finish(Walk &w, size_t *oldlenp, size_t slack)
{
	if (w.where != nullptr) {
		*oldlenp = w.written;
		if (w.needed > w.written)
			return ENOMEM;
		return 0;
	}
	uint64_t total = w.needed + slack;
	*oldlenp = total > (uint64_t)SIZE_MAX ? SIZE_MAX : (size_t)total;
	return 0;
}

} // namespace

void
proc_copy_encode(const struct proc *p, uint8_t *out, bool kaddrs)
{
	Enc e{out, kaddrs};
	memset(out, 0, PROC_COPY_SIZE);
	e.ptr32(0, p->p_list.le_next);
	e.ptr32(4, p->p_list.le_prev);
	e.ptr32(8, p->p_cred);
	e.ptr32(12, p->p_fd);
	e.ptr32(16, p->p_cwdi);
	e.ptr32(20, p->p_stats);
	e.ptr32(24, p->p_limit);
	e.ptr32(28, p->p_vmspace);
	e.ptr32(32, p->p_sigacts);
	e.u32(36, (uint32_t)p->p_exitsig);
	e.u32(40, (uint32_t)p->p_flag);
	e.u8(44, p->p_stat);
	e.u32(48, (uint32_t)p->p_pid);
	e.ptr32(52, p->p_pglist.le_next);
	e.ptr32(56, p->p_pglist.le_prev);
	e.ptr32(60, p->p_pptr);
	e.ptr32(64, p->p_sibling.le_next);
	e.ptr32(68, p->p_sibling.le_prev);
	e.ptr32(72, p->p_children.lh_first);
	e.ptr32(76, p->p_lwps.lh_first);
	e.ptr32(80, p->p_raslist.lh_first);
	e.u32(84, (uint32_t)p->p_nlwps);
	e.u32(88, (uint32_t)p->p_nrlwps);
	e.u32(92, (uint32_t)p->p_nzlwps);
	e.u32(96, (uint32_t)p->p_nlwpid);
	e.u32(100, p->p_nstopchild);
	e.ptr32(104, p->p_sa);
	e.u32(108, p->p_estcpu);
	e.u32(112, (uint32_t)p->p_cpticks);
	e.u32(116, p->p_pctcpu);
	e.ptr32(120, p->p_opptr);
	e.ptr32(124, p->p_timers);
	e.u32(128, (uint32_t)p->p_rtime.tv_sec);
	e.u32(132, (uint32_t)p->p_rtime.tv_usec);
	e.u64(136, p->p_uticks);
	e.u64(144, p->p_sticks);
	e.u64(152, p->p_iticks);
	e.u32(160, (uint32_t)p->p_traceflag);
	e.ptr32(164, p->p_tracep);
	e.ptr32(168, p->p_textvp);
	e.ptr32(172, p->p_emul);
	e.ptr32(176, (const void *)p->p_userret);
	e.ptr32(180, p->p_userret_arg);
	e.ptr32(184, p->p_execsw);
	e.ptr32(188, p->p_klist.slh_first);
	e.set(192, p->ps_siglist);
	e.u8(208, p->ps_sigcheck);
	e.ptr32(212, p->ps_sigwaited);
	e.ptr32(216, p->ps_sigwait);
	e.ptr32(220, p->ps_siginfo.tqh_first);
	e.ptr32(224, p->ps_siginfo.tqh_last);
	// User addresses and user values from here on, but for the group and usage records.
	e.u32(228, p->ps_sigstk.ss_sp);
	e.u32(232, p->ps_sigstk.ss_size);
	e.u32(236, (uint32_t)p->ps_sigstk.ss_flags);
	e.set(240, p->ps_oldmask);
	e.u32(256, (uint32_t)p->ps_flags);
	e.u32(260, (uint32_t)p->ps_signo);
	e.u32(264, (uint32_t)p->ps_code);
	e.u32(268, (uint32_t)p->ps_lwp);
	e.u32(272, p->ps_sigcode);
	e.set(276, p->ps_sigmask);
	e.set(292, p->ps_sigignore);
	e.set(308, p->ps_sigcatch);
	e.u8(324, p->p_nice);
	e.text(325, p->p_comm, MAXCOMLEN + 1);
	e.ptr32(344, p->p_pgrp);
	e.u32(348, p->p_psstr);
	e.u32(352, (uint32_t)p->p_psargv);
	e.u32(356, (uint32_t)p->p_psnargv);
	e.u32(360, (uint32_t)p->p_psenv);
	e.u32(364, (uint32_t)p->p_psnenv);
	e.u16(368, p->p_xstat);
	e.u16(370, p->p_acflag);
	e.ptr32(372, p->p_ru);
	e.u32(376, (uint32_t)p->p_md.md_astpending);
	e.ptr32(380, (const void *)p->p_md.md_syscall);
	// 384..407 stay zero: the record user space expects is longer than ours.
}

void
fill_eproc(struct proc *p, uint8_t *out, bool kaddrs)
{
	Enc e{out, kaddrs};
	const struct pcred *pc = p->p_cred;
	const struct ucred *uc = pc->pc_ucred;
	const struct session *s = proc_session(p);

	memset(out, 0, EPROC_SIZE);
	e.ptr32(0, p);
	e.ptr32(4, s);
	e.ptr32(8, uc);
	e.u32(12, pc->p_ruid);
	e.u32(16, pc->p_svuid);
	e.u32(20, pc->p_rgid);
	e.u32(24, pc->p_svgid);
	e.u32(28, (uint32_t)pc->p_refcnt);
	e.u32(32, uc->cr_ref);
	e.u32(36, uc->cr_uid);
	e.u32(40, uc->cr_gid);
	e.u32(44, uc->cr_ngroups);
	for (int i = 0; i < NGROUPS; i++)
		e.u32(48 + 4 * (size_t)i, uc->cr_groups[i]);
	struct vmspace_sizes vs;
	vm_sizes(p, &vs);
	e.u32(320, vs.rss);
	e.u32(328, vs.tsize);
	e.u32(332, vs.dsize);
	e.u32(336, vs.ssize);
	e.u32(360, parent_pid(p));
	e.u32(364, (uint32_t)p->p_pgrp->pg_id);
	e.u16(368, (uint32_t)p->p_pgrp->pg_jobc);
	const struct tty *tp = export_tty(p);
	e.u32(372, export_tdev(tp));
	e.u32(376, export_tpgid(tp));
	if (tp != nullptr)
		e.ptr32(380, tp->t_session);
	if (lwp_fields_valid(p)) {
		const struct lwp *l = proc_representative_lwp(p);
		e.text(384, l->l_wmesg, 8);
	}
	e.u32(404, export_eflags(p));
	e.text(408, s->s_login, MAXLOGNAME);
	e.u32(424, (uint32_t)s->s_sid);
}

void
fill_proc_export(struct proc *p, uint8_t *out, bool kaddrs)
{
	Enc e{out, kaddrs};
	const struct pcred *pc = p->p_cred;
	const struct ucred *uc = pc->pc_ucred;
	const struct session *s = proc_session(p);
	const struct lwp *l = lwp_fields_valid(p) ? proc_representative_lwp(p) : nullptr;

	memset(out, 0, PROC_EXPORT_SIZE);
	if (l != nullptr) {
		e.ptr64(0, l->l_forw);
		e.ptr64(8, l->l_back);
		e.u64(24, kaddrs ? (uint64_t)(uint32_t)l->l_addr : 0);
	}
	e.ptr64(16, p);
	e.ptr64(32, p->p_fd);
	e.ptr64(40, p->p_cwdi);
	e.ptr64(48, p->p_stats);
	e.ptr64(56, p->p_limit);
	e.ptr64(64, p->p_vmspace);
	e.ptr64(72, p->p_sigacts);
	e.ptr64(80, s);
	e.ptr64(96, p->p_ru);
	e.u32(104, export_eflags(p));
	e.u32(108, (uint32_t)p->p_exitsig);
	e.u32(112, (uint32_t)p->p_flag | (l != nullptr ? (uint32_t)l->l_flag : 0));
	e.u32(116, (uint32_t)p->p_pid);
	e.u32(120, parent_pid(p));
	e.u32(124, (uint32_t)s->s_sid);
	e.u32(128, (uint32_t)p->p_pgrp->pg_id);
	const struct tty *tp = export_tty(p);
	if (tp != nullptr)
		e.ptr64(88, tp->t_session);
	e.u32(132, export_tpgid(tp));
	e.u32(136, uc->cr_uid);
	e.u32(140, pc->p_ruid);
	e.u32(144, uc->cr_gid);
	e.u32(148, pc->p_rgid);
	for (int i = 0; i < NGROUPS; i++)
		e.u32(152 + 4 * (size_t)i, uc->cr_groups[i]);
	e.u16(216, uc->cr_ngroups);
	e.u16(218, (uint32_t)p->p_pgrp->pg_jobc);
	e.u32(220, export_tdev(tp));
	e.u32(224, p->p_estcpu);
	e.u32(228, (uint32_t)p->p_rtime.tv_sec);
	e.u32(232, (uint32_t)p->p_rtime.tv_usec);
	e.u32(236, (uint32_t)p->p_cpticks);
	e.u32(240, p->p_pctcpu);
	if (l != nullptr) {
		e.u32(244, l->l_swtime);
		e.u32(248, l->l_slptime);
		e.u32(252, cpu_sched_flags(l));
	}
	e.u64(256, p->p_uticks);
	e.u64(264, p->p_sticks);
	e.u64(272, p->p_iticks);
	e.ptr64(280, p->p_tracep);
	e.u32(288, (uint32_t)p->p_traceflag);
	if (l != nullptr)
		e.u32(292, (uint32_t)l->l_holdcnt);
	e.set(296, p->ps_siglist);
	e.set(312, p->ps_sigmask);
	e.set(328, p->ps_sigignore);
	e.set(344, p->ps_sigcatch);
	if (l != nullptr) {
		e.u8(360, (uint32_t)l->l_stat);
		e.u8(361, l->l_priority);
		e.u8(362, l->l_usrpri);
	} else {
		e.u8(360, p->p_stat);
	}
	e.u8(363, p->p_nice);
	e.u16(364, p->p_xstat);
	e.u16(366, p->p_acflag);
	e.text(368, p->p_comm, MAXCOMLEN + 1);
	if (l != nullptr) {
		e.text(392, l->l_wmesg, 8);
		e.wchan(400, l->l_wchan);
	}
	e.text(408, s->s_login, MAXLOGNAME);
	struct vmspace_sizes vs;
	vm_sizes(p, &vs);
	e.u32(432, vs.rss);
	e.u32(436, vs.tsize);
	e.u32(440, vs.dsize);
	e.u32(444, vs.ssize);
	if (p->p_stat != SZOMB) {
		const struct pstats *ps = p->p_stats;
		struct timeval ut, st;
		e.u64(448, 1);
		e.u32(456, (uint32_t)ps->pst_start.tv_sec);
		e.u32(460, (uint32_t)ps->pst_start.tv_usec);
		calcru(p, &ut, &st, nullptr);
		e.u32(464, (uint32_t)ut.tv_sec);
		e.u32(468, (uint32_t)ut.tv_usec);
		e.u32(472, (uint32_t)st.tv_sec);
		e.u32(476, (uint32_t)st.tv_usec);
		const struct rusage &ru = ps->pst_ru;
		const int32_t counters[] = {
			ru.ru_maxrss, ru.ru_ixrss, ru.ru_idrss, ru.ru_isrss, ru.ru_minflt,
			ru.ru_majflt, ru.ru_nswap, ru.ru_inblock, ru.ru_oublock, ru.ru_msgsnd,
			ru.ru_msgrcv, ru.ru_nsignals, ru.ru_nvcsw, ru.ru_nivcsw,
		};
		for (size_t i = 0; i < sizeof(counters) / sizeof(counters[0]); i++)
			e.s64(480 + 8 * i, counters[i]);
		const struct rusage &cru = ps->pst_cru;
		int64_t us = ((int64_t)cru.ru_utime.tv_sec + cru.ru_stime.tv_sec) * 1000000 +
		    cru.ru_utime.tv_usec + cru.ru_stime.tv_usec;
		e.u32(592, (uint32_t)(us / 1000000));
		e.u32(596, (uint32_t)(us % 1000000));
	}
	e.u64(600, ~(uint64_t)0);
	e.s64(608, p->p_flag);
	e.u64(616, (uint64_t)(uint32_t)p->p_nlwps);
	e.u64(624, (uint64_t)(uint32_t)p->p_nrlwps);
	e.s64(632, p->p_stat);
	e.u32(640, pc->p_svuid);
	e.u32(644, pc->p_svgid);
}

void
fill_lwp_export(const struct lwp *l, uint8_t *out, bool kaddrs)
{
	Enc e{out, kaddrs};
	memset(out, 0, LWP_EXPORT_SIZE);
	e.ptr64(0, l->l_forw);
	e.ptr64(8, l->l_back);
	e.ptr64(16, l);
	e.u64(24, kaddrs ? (uint64_t)(uint32_t)l->l_addr : 0);
	e.u32(32, (uint32_t)l->l_lid);
	e.u32(36, (uint32_t)l->l_flag);
	e.u32(40, l->l_swtime);
	e.u32(44, l->l_slptime);
	e.u32(48, cpu_sched_flags(l));
	e.u32(52, (uint32_t)l->l_holdcnt);
	e.u8(56, l->l_priority);
	e.u8(57, l->l_usrpri);
	e.u8(58, (uint32_t)l->l_stat);
	e.text(64, l->l_wmesg, 8);
	e.wchan(72, l->l_wchan);
	e.u64(80, ~(uint64_t)0);
}

namespace {

void
fill_kinfo_proc(struct proc *p, uint8_t *rec, bool kaddrs)
{
	proc_copy_encode(p, rec, kaddrs);
	fill_eproc(p, rec + PROC_COPY_SIZE, kaddrs);
}

/*
 * The walk of kern.proc and kern.proc2: every match counts esize bytes; while room and
 * count last, fill makes its record and csize bytes of it are copied out.
 */
int
walk_procs(Walk &w, int sel, int arg, size_t esize, size_t csize,
    void (*fill)(struct proc *, uint8_t *, bool), uint8_t *rec, size_t *oldlenp)
{
	bool kaddrs = lwp_is_suser(w.l);
	int error = 0;

	proclist_lock_read();
	for (const struct proclist_desc *pd = proclists; pd->pd_list != nullptr; pd++) {
		for (struct proc *p = list_first(pd->pd_list); p != nullptr;
		    p = list_next(p, &proc::p_list)) {
			if ((p->p_flag & P_MARKER) || p->p_stat == SIDL || !matches(p, sel, arg))
				continue;
			if (room_for(w, esize)) {
				fill(p, rec, kaddrs);
				error = copy_out(w.l, rec, w.where + w.written, csize);
				if (error != 0)
					goto out;
				w.written += esize;
				w.buflen -= esize;
				w.count--;
			}
			w.needed += esize;
		}
	}
out:
	proclist_unlock_read();
	if (error != 0)
		return error;
	return finish(w, oldlenp, PROC_EXPORT_SLACK);
}

} // namespace

/* kern.proc: selector and argument; 848-byte records. */
int
sysctl_kern_proc(SYSCTLFN_ARGS)
{
	if (is_query(name, namelen))
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (namelen < 1 || namelen > 2 || newp != nullptr)
		return EINVAL;
	int sel = name[0];
	if (!selector_ok(sel) || namelen != (sel == KERN_PROC_ALL ? 1u : 2u))
		return EINVAL;
	int arg = namelen == 2 ? name[1] : 0;
	Walk w{l, (uint8_t *)oldp, oldp != nullptr ? *oldlenp : 0, 0, 0, INT64_MAX};
	uint8_t rec[KINFO_PROC_SIZE];
	return walk_procs(w, sel, arg, KINFO_PROC_SIZE, KINFO_PROC_SIZE, fill_kinfo_proc, rec,
	    oldlenp);
}

/* kern.proc2: selector, argument, record size, record count. */
int
sysctl_kern_proc2(SYSCTLFN_ARGS)
{
	if (is_query(name, namelen))
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (namelen != 4 || newp != nullptr)
		return EINVAL;
	int sel = name[0], arg = name[1], elem = name[2], count = name[3];
	// A size below 1 would make a negative copy length; a count below 0 has no meaning.
	if (!selector_ok(sel) || elem < 1 || count < 0)
		return EINVAL;
	size_t esize = (size_t)elem;
	size_t csize = esize < PROC_EXPORT_SIZE ? esize : PROC_EXPORT_SIZE;
	Walk w{l, (uint8_t *)oldp, oldp != nullptr ? *oldlenp : 0, 0, 0, count};
	uint8_t rec[PROC_EXPORT_SIZE];
	return walk_procs(w, sel, arg, esize, csize, fill_proc_export, rec, oldlenp);
}

/* kern.lwp: process id, record size, record count. */
int
sysctl_kern_lwp(SYSCTLFN_ARGS)
{
	if (is_query(name, namelen))
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (namelen != 3 || newp != nullptr)
		return EINVAL;
	pid_t pid = name[0];
	int elem = name[1], count = name[2];
	if (elem < 1 || count < 0)
		return EINVAL;
	size_t esize = (size_t)elem;
	size_t csize = esize < LWP_EXPORT_SIZE ? esize : LWP_EXPORT_SIZE;
	bool kaddrs = lwp_is_suser(l);
	Walk w{l, (uint8_t *)oldp, oldp != nullptr ? *oldlenp : 0, 0, 0, count};
	uint8_t rec[LWP_EXPORT_SIZE];
	int error = 0;

	proclist_lock_read();
	struct proc *p = p_find(pid, PFIND_LOCKED | PFIND_ZOMBIE);
	if (p == nullptr) {
		proclist_unlock_read();
		return ESRCH;
	}
	for (struct lwp *t = list_first(&p->p_lwps); t != nullptr;
	    t = list_next(t, &lwp::l_sibling)) {
		if (room_for(w, esize)) {
			fill_lwp_export(t, rec, kaddrs);
			error = copy_out(l, rec, w.where + w.written, csize);
			if (error != 0)
				break;
			w.written += esize;
			w.buflen -= esize;
			w.count--;
		}
		w.needed += esize;
	}
	proclist_unlock_read();
	if (error != 0)
		return error;
	return finish(w, oldlenp, LWP_EXPORT_SLACK);
}

namespace {

constexpr size_t ARGS_PIECE = 4096;		/* reads never cross such a boundary */
constexpr size_t ARGS_NOBUF_LEN = 262144;	/* what a caller without a buffer is told */
constexpr size_t PS_STRINGS_SIZE = 16;

/* Reads len bytes at user address va of the borrowed space into k. */
int
read_space(struct vmspace *vm, uint32_t va, void *k, size_t len)
{
	struct iovec iov = {k, (uint32_t)len};
	struct uio uio = {&iov, 1, (off_t)va, (uint32_t)len, UIO_SYSSPACE, UIO_READ, nullptr};
	return uvm_io(vmspace_map(vm), &uio);
}

bool
offset_ok(int off)
{
	return off >= 0 && off <= (int)(PS_STRINGS_SIZE - 4);
}

} // namespace

/* kern.proc_args: process id and request kind; the strings or their count. */
int
sysctl_kern_proc_args(SYSCTLFN_ARGS)
{
	if (is_query(name, namelen))
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (namelen != 2 || newp != nullptr)
		return EINVAL;
	pid_t pid = name[0];
	int type = name[1];
	if (type < KERN_PROC_ARGV || type > KERN_PROC_NENV)
		return EINVAL;
	struct proc *p = p_find(pid, PFIND_UNLOCK | PFIND_ZOMBIE);
	if (p == nullptr)
		return EINVAL;
	bool env = type == KERN_PROC_ENV || type == KERN_PROC_NENV;
	bool count = type == KERN_PROC_NARGV || type == KERN_PROC_NENV;
	if (env && l != nullptr) {
		const struct pcred *cc = l->l_proc->p_cred, *tc = p->p_cred;
		if (cc->pc_ucred->cr_uid != 0 &&
		    (cc->p_ruid != tc->p_ruid || cc->p_ruid != tc->p_svuid))
			return EPERM;
	}
	if (oldp == nullptr) {
		*oldlenp = count ? sizeof(int32_t) : ARGS_NOBUF_LEN;
		return 0;
	}
	if (p->p_stat == SZOMB || (p->p_flag & P_SYSTEM))
		return EINVAL;
	if ((p->p_flag & P_WEXIT) || p->p_vmspace == nullptr)
		return EFAULT;

	// The reads below can sleep while the target exits: nothing of its record is used
	// after this point.
	struct vmspace *vm = p->p_vmspace;
	uint32_t psstr = p->p_psstr;
	int off_n = env ? p->p_psnenv : p->p_psnargv;
	int off_v = env ? p->p_psenv : p->p_psargv;
	if (!offset_ok(off_n) || !offset_ok(off_v))
		return EINVAL;
	if (!vmspace_ref(vm))
		return EFAULT;
	p = nullptr;

	uint8_t *buf = static_cast<uint8_t *>(malloc(ARGS_PIECE, M_TEMP, M_WAITOK));
	uint8_t pss[PS_STRINGS_SIZE];
	size_t len = 0, upper = *oldlenp;
	int error = read_space(vm, psstr, pss, sizeof(pss));
	if (error != 0)
		goto done;
	{
		int32_t nstr = (int32_t)load_le32(pss + off_n);
		if (count) {
			uint8_t word[4];
			store_le32(word, (uint32_t)nstr);
			// A shorter buffer takes what fits, as for any other value.
			error = copy_out(l, word, oldp, upper < sizeof(word) ? upper : sizeof(word));
			if (error == 0)
				*oldlenp = sizeof(nstr);
			goto done;
		}
		uint8_t first[4];
		if ((error = read_space(vm, load_le32(pss + off_v), first, sizeof(first))) != 0)
			goto done;
		uint32_t va = load_le32(first);
		while (nstr != 0 && len < upper) {
			size_t piece = ARGS_PIECE - ((va + len) & (ARGS_PIECE - 1));
			if ((error = read_space(vm, (uint32_t)(va + len), buf, piece)) != 0)
				goto done;
			size_t i;
			for (i = 0; i < piece && nstr != 0; i++)
				if (buf[i] == '\0')
					nstr--;
			if (len + i > upper)
				i = upper - len;
			if ((error = copy_out(l, buf, (uint8_t *)oldp + len, i)) != 0)
				goto done;
			len += i;
		}
		*oldlenp = len;
	}
done:
	uvmspace_free(vm);
	free(buf, M_TEMP);
	return error;
}

SYSCTL_SETUP(sysctl_kern_export_nodes_create, "process export nodes")
{
	static const struct { const char *name; int num; sysctlfn fn; } nodes[] = {
		{"proc", KERN_PROC, sysctl_kern_proc},
		{"proc2", KERN_PROC2, sysctl_kern_proc2},
		{"proc_args", KERN_PROC_ARGS, sysctl_kern_proc_args},
		{"lwp", KERN_LWP, sysctl_kern_lwp},
	};
	for (const auto &n : nodes)
		(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
		    n.name, nullptr, n.fn, 0, nullptr, 0, CTL_KERN, n.num, CTL_EOL);
}

KERNEL_END
