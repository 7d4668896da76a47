/*
 * execve: check_exec, the copying of arguments and environment onto the new stack, the
 * replacement of the process image and the mapping of the signal trampoline.
 */
#include <cstddef>

#include "kern/proc.h"	/* before kern/event.h, whose knote() would hide the record */
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/exec.h"
#include "kern/exec_elf.h"
#include "kern/filio.h"
#include "kern/filedesc.h"
#include "kern/fork.h"
#include "kern/hooks.h"
#include "kern/ktrace.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/ras.h"
#include "kern/resource.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"
#include "machine/intr.h"
#include "machine/pmap.h"

KERNEL_BEGIN

/*
 * Finds and opens the file and lets every format try it. On success the vnode is open
 * for reading and unlocked, and the lookup keeps its path buffer; on failure neither.
 */
int
check_exec(struct proc *p, struct exec_image *epp)
{
	struct lookup_request *ndp = epp->ep_ndp;
	struct ucred *cred = p->p_cred->pc_ucred;
	size_t resid;
	int error;

	ndp->component.nameiop = LOOKUP;
	ndp->component.flags = FOLLOW | LOCK_LEAF | SAVE_NAME;
	ndp->component.proc = p;
	ndp->component.cred = cred;
	if ((error = namei(ndp)) != 0)
		return error;
	struct vnode *vp = epp->ep_vp = ndp->vp;

	if (vp->v_type != VREG) {
		error = EACCES;
		goto bad1;
	}
	if ((error = VOP_ACCESS(vp, VEXEC, cred, p)) != 0)
		goto bad1;
	if ((error = VOP_GETATTR(vp, epp->ep_vap, cred, p)) != 0)
		goto bad1;
	if (vp->v_mount->mnt_flag & MNT_NOEXEC) {
		error = EACCES;
		goto bad1;
	}
	if (vp->v_mount->mnt_flag & MNT_NOSUID)
		epp->ep_vap->va_mode &= ~(S_ISUID | S_ISGID);

	if ((error = VOP_OPEN(vp, FREAD, cred, p)) != 0)
		goto bad1;
	VOP_UNLOCK(vp, 0);
	(void)uvn_attach(vp, VM_PROT_READ);
	error = vn_rdwr(UIO_READ, vp, epp->ep_hdr, (int)epp->ep_hdrlen, 0, UIO_SYSSPACE, 0, cred,
	    &resid, p);
	if (error != 0)
		goto bad2;
	epp->ep_hdrvalid = epp->ep_hdrlen - (u_int)resid;

	epp->ep_vm_minaddr = EXEC_VM_MINADDR;
	epp->ep_vm_maxaddr = EXEC_VM_MAXADDR;

	/* The first error other than "not this format" survives. */
	error = ENOEXEC;
	for (int i = 0; i < nexecs && error != 0; i++) {
		epp->ep_esch = execsw[i];
		int r = execsw[i]->es_makecmds(p, epp);
		if (r == 0 || error == ENOEXEC)
			error = r;
		if (r == 0 && (epp->ep_flags & EXEC_HASES) == 0)
			epp->ep_es = execsw[i];
		/* A spent header means the format has taken the vnode and buffer with it. */
		if ((epp->ep_flags & EXEC_DESTR) && error != 0)
			return error;
	}
	if (error == 0) {
		if (epp->ep_entry > EXEC_VM_MAXADDR)
			error = ENOEXEC;
		else if (epp->ep_tsize > EXEC_MAX_TEXT ||
		    (int64_t)epp->ep_dsize > p->p_limit->pl_rlimit[RLIMIT_DATA].rlim_cur)
			error = ENOMEM;
		if (error == 0)
			return 0;
	}

bad2:
	kill_vmcmds(&epp->ep_vmcmds);
	vp = epp->ep_vp;
	while (vn_lock(vp, LK_EXCLUSIVE | LK_RETRY) != 0)
		;
	(void)VOP_CLOSE(vp, FREAD, cred, p);
	vput(vp);
	pool_cache_put(&pnbuf_cache, ndp->component.path_buf);
	return error;

bad1:
	vput(vp);
	pool_cache_put(&pnbuf_cache, ndp->component.path_buf);
	return error;
}

/*
 * The generic stack layout: argc, the argument pointers, null, the environment pointers,
 * null; the strings follow the format's argument-area words. *stackp is left just past
 * the environment's null word.
 */
int
copyargs(struct proc *, struct exec_image *epp, struct exec_arginfo *arginfo,
    uint32_t *stackp, void *argp)
{
	uint32_t cpp = *stackp;
	uint32_t argc = arginfo->ps_nargvstr, envc = arginfo->ps_nenvstr;
	uint32_t dp = cpp + 4 + (argc + envc + 2 + (uint32_t)epp->ep_es->es_arglen) * 4;
	const char *sp = static_cast<const char *>(argp);
	size_t len;
	int error;

	if ((error = copyout(&argc, uaddr_ptr(cpp), 4)) != 0)
		return error;
	cpp += 4;
	arginfo->ps_argvstr = cpp;
	for (uint32_t i = 0; i < argc; i++, cpp += 4) {
		if ((error = copyout(&dp, uaddr_ptr(cpp), 4)) != 0 ||
		    (error = copyoutstr(sp, uaddr_ptr(dp), EXEC_ARG_MAX, &len)) != 0)
			return error;
		dp += len;
		sp += len;
	}
	uint32_t null = 0;
	if ((error = copyout(&null, uaddr_ptr(cpp), 4)) != 0)
		return error;
	cpp += 4;
	arginfo->ps_envstr = cpp;
	for (uint32_t i = 0; i < envc; i++, cpp += 4) {
		if ((error = copyout(&dp, uaddr_ptr(cpp), 4)) != 0 ||
		    (error = copyoutstr(sp, uaddr_ptr(dp), EXEC_ARG_MAX, &len)) != 0)
			return error;
		dp += len;
		sp += len;
	}
	if ((error = copyout(&null, uaddr_ptr(cpp), 4)) != 0)
		return error;
	*stackp = cpp + 4;
	return 0;
}

/*
 * Maps the emulation's signal trampoline into p. The object is made once per emulation
 * and kept forever; each process maps it shared, read/execute.
 */
int
exec_trampoline_map(struct proc *p, const struct emul *e)
{
	vsize_t sz = (vsize_t)(e->e_esigcode - e->e_sigcode);
	if (e->e_sigobject == nullptr || sz == 0)
		return 0;

	struct uvm_object *uobj = *e->e_sigobject;
	int error;
	if (uobj == nullptr) {
		uobj = uao_create(sz, 0);
		vaddr_t va = vm_map_min(kernel_map);
		/* One reference is kept forever; the kernel mapping holds the one it adds. */
		uao_reference(uobj);
		error = uvm_map(kernel_map, &va, round_page(sz), uobj, 0, 0,
		    UVM_MAPFLAG(VM_PROT_READ | VM_PROT_WRITE, VM_PROT_READ | VM_PROT_WRITE,
		    INH_SHARE, UVM_ADV_RANDOM, 0));
		if (error != 0) {
			printf("kernel mapping failed %d\n", error);
			uao_detach(uobj);
			uao_detach(uobj);
			return error;
		}
		memcpy(reinterpret_cast<void *>(va), e->e_sigcode, sz);
		pmap_procwr(&proc0, va, sz);
		uvm_unmap1(kernel_map, va, va + round_page(sz), 0);
		*e->e_sigobject = uobj;
	}

	vaddr_t va = e->e_vm_default_addr(p, p->p_vmspace->vm_data_addr, round_page(sz));
	uao_reference(uobj);
	error = uvm_map(&p->p_vmspace->vm_map, &va, round_page(sz), uobj, 0, 0,
	    UVM_MAPFLAG(VM_PROT_READ | VM_PROT_EXECUTE, VM_PROT_READ | VM_PROT_EXECUTE,
	    INH_SHARE, UVM_ADV_RANDOM, 0));
	if (error != 0) {
		uao_detach(uobj);
		return error;
	}
	p->ps_sigcode = (uint32_t)va;
	return 0;
}

namespace {

/* What the phases of one execve share. */
struct execve_state {
	struct lwp		*l;
	struct proc		*p;
	const struct sys_execve_args *uap;
	struct exec_image	pack;
	struct lookup_request	nid;
	struct vattr		attr;
	struct exec_arginfo	arginfo;
	int			saved_sa;
	char			*argp;		/* the argument buffer, from exec_map */
	char			*dp;		/* its end */
	uint32_t		argc, envc;
	uint32_t		len;		/* bytes of the new stack image */
	uint32_t		stack;		/* the new program's stack pointer */
};

/* Steps 1-2: the image and the lookup set up, exec_lock shared. */
void
execve_begin(struct execve_state *st)
{
	struct lwp *l = st->l;
	st->saved_sa = l->l_flag & (L_SA | L_SA_UPCALL);
	if (l->l_flag & L_SA)
		l->l_flag &= ~(L_SA | L_SA_UPCALL);
	st->p->p_flag |= P_INEXEC;

	st->nid.path = static_cast<const char *>(uaddr_ptr(st->uap->path));
	st->nid.segment = UIO_USERSPACE;
	struct exec_image *pack = &st->pack;
	pack->ep_name = st->nid.path;
	pack->ep_hdr = malloc(exec_maxhdrsz, M_EXEC, M_WAITOK);
	pack->ep_hdrlen = exec_maxhdrsz;
	pack->ep_hdrvalid = 0;
	pack->ep_ndp = &st->nid;
	pack->ep_emul_arg = nullptr;
	pack->ep_vmcmds = {0, 0, nullptr};
	pack->ep_vap = &st->attr;
	pack->ep_flags = 0;
	(void)lockmgr(&exec_lock, LK_REQ_SHARED, nullptr);
}

/* Copies one user pointer array of strings into the buffer (step 5). */
int
execve_copy_strings(struct execve_state *st, uint32_t cpp, uint32_t *count, int ktrtype)
{
	for (;;) {
		uint32_t sp;
		size_t len;
		int error = copyin(uaddr_ptr(cpp), &sp, sizeof(sp));
		if (error != 0)
			return error;
		if (sp == 0)
			return 0;
		error = copyinstr(uaddr_ptr(sp), st->dp, EXEC_ARG_MAX - (size_t)(st->dp - st->argp),
		    &len);
		if (error != 0)
			return error == ENAMETOOLONG ? E2BIG : error;
		if (st->p->p_traceflag & (1 << ktrtype))
			ktrkmem(st->p, ktrtype, st->dp, len - 1);
		st->dp += len;
		cpp += 4;
		(*count)++;
	}
}

/* Steps 4-6: the argument buffer filled and the stack image sized. */
int
execve_fetch_args(struct execve_state *st)
{
	struct exec_image *pack = &st->pack;
	st->argp = reinterpret_cast<char *>(uvm_km_valloc_wait(exec_map, EXEC_ARG_MAX));
	if (st->argp == nullptr)
		panic("execve: argp == NULL");
	st->dp = st->argp;
	st->argc = st->envc = 0;

	if (pack->ep_flags & EXEC_HASARGL) {
		for (char **tmpfap = pack->ep_fa; *tmpfap != nullptr; tmpfap++) {
			size_t n = strlen(*tmpfap) + 1;
			memcpy(st->dp, *tmpfap, n);
			st->dp += n;
			st->argc++;
			free(*tmpfap, M_EXEC);
		}
		free(pack->ep_fa, M_EXEC);
		pack->ep_fa = nullptr;
		pack->ep_flags &= ~EXEC_HASARGL;
	}

	if (st->uap->argp == 0)
		return EINVAL;
	uint32_t cpp = st->uap->argp;
	if (pack->ep_flags & EXEC_SKIPARG)
		cpp += 4;
	int error = execve_copy_strings(st, cpp, &st->argc, KTR_EXEC_ARG);
	if (error == 0 && st->uap->envp != 0)
		error = execve_copy_strings(st, st->uap->envp, &st->envc, KTR_EXEC_ENV);
	if (error != 0)
		return error;

	const struct emul *e = pack->ep_es->es_emul;
	uint32_t szsigcode = (uint32_t)(e->e_esigcode - e->e_sigcode);
	uint32_t used = (uint32_t)(st->dp - st->argp);
	st->dp = st->argp + ((used + 7) & ~7u);
	st->len = exec_stack_len(st->argc, st->envc, (uint32_t)pack->ep_es->es_arglen, used,
	    szsigcode);
	if (st->len > pack->ep_ssize)
		return ENOMEM;
	return 0;
}

/* Steps 7-10: the process reduced to the caller and given a clean address space. */
void
execve_new_space(struct execve_state *st)
{
	struct lwp *l = st->l;
	struct proc *p = st->p;
	struct exec_image *pack = &st->pack;

	p->p_flag |= P_WEXIT;
	exit_lwps(l);
	p->p_flag &= ~P_WEXIT;
	l->l_lid = 1;
	p->p_nlwpid = 1;
	if (p->p_sa != nullptr)
		sa_release(p);
	timers_free(p, TIMERS_POSIX);

	pack->ep_ssize = st->len;
	uvmspace_exec(l, pack->ep_vm_minaddr, pack->ep_vm_maxaddr);

	if (p->p_textvp != nullptr)
		vrele(p->p_textvp);
	vref(pack->ep_vp);
	p->p_textvp = pack->ep_vp;

	struct vmspace *vm = p->p_vmspace;
	vm->vm_text_addr = pack->ep_taddr;
	vm->vm_data_addr = pack->ep_daddr;
	vm->vm_stack_limit_addr = pack->ep_maxsaddr;
	vm->vm_stack_top_addr = pack->ep_minsaddr;
	vm->vm_text_pages = (int)(round_page(pack->ep_tsize) / PAGE_SIZE);
	vm->vm_data_pages = (int)(round_page(pack->ep_dsize) / PAGE_SIZE);
	vm->vm_stack_pages = (int)(round_page(pack->ep_ssize) / PAGE_SIZE);
}

/* Step 11: the load commands, relative ones placed after their base; then the file closed. */
int
execve_run_vmcmds(struct execve_state *st)
{
	struct exec_image *pack = &st->pack;
	struct vmcmdset *set = &pack->ep_vmcmds;
	if (set->evs_used == 0)
		panic("execve: no vmcmds");
	struct vmcmd *base = nullptr;
	int error = 0;
	for (u_int i = 0; i < set->evs_used && error == 0; i++) {
		struct vmcmd *vcp = &set->evs_cmds[i];
		if (vcp->ev_flags & VMCMD_RELATIVE) {
			if (base == nullptr)
				panic("execve: relative vmcmd with no base");
			if (vcp->ev_flags & VMCMD_BASE)
				panic("execve: illegal base & relative vmcmd");
			vcp->ev_addr += base->ev_addr;
		}
		error = vcp->ev_proc(st->p, vcp);
		if (vcp->ev_flags & VMCMD_BASE)
			base = vcp;
	}
	kill_vmcmds(set);
	while (vn_lock(pack->ep_vp, LK_EXCLUSIVE | LK_RETRY) != 0)
		;
	(void)VOP_CLOSE(pack->ep_vp, FREAD, st->p->p_cred->pc_ucred, st->p);
	vput(pack->ep_vp);
	return error;
}

/* Step 12: the strings laid out and exec_arginfo written below the stack top. */
int
execve_build_stack(struct execve_state *st)
{
	struct exec_image *pack = &st->pack;
	struct proc *p = st->p;
	st->arginfo.ps_nargvstr = st->argc;
	st->arginfo.ps_nenvstr = st->envc;
	uint32_t stack = pack->ep_minsaddr - st->len;
	int error = pack->ep_es->es_copyargs(p, pack, &st->arginfo, &stack, st->argp);
	if (error != 0)
		return error;
	p->p_psstr = pack->ep_minsaddr - (uint32_t)sizeof(struct exec_arginfo);
	p->p_psargv = offsetof(struct exec_arginfo, ps_argvstr);
	p->p_psnargv = offsetof(struct exec_arginfo, ps_nargvstr);
	p->p_psenv = offsetof(struct exec_arginfo, ps_envstr);
	p->p_psnenv = offsetof(struct exec_arginfo, ps_nenvstr);
	error = copyout(&st->arginfo, uaddr_ptr(p->p_psstr), sizeof(st->arginfo));
	if (error != 0)
		return error;
	st->stack = pack->ep_minsaddr - st->len;
	return 0;
}

/* Steps 13-14: the old program's state dropped, the name taken, a vfork parent released. */
void
execve_new_identity(struct execve_state *st)
{
	struct proc *p = st->p;
	stopprofclock(p);
	fdcloseexec(p);
	execsigs(p);
	st->l->l_ctxlink = nullptr;

	const struct name_component *cnp = &st->nid.component;
	size_t n = cnp->name_len > MAXCOMLEN ? MAXCOMLEN : (size_t)cnp->name_len;
	memcpy(p->p_comm, cnp->name_ptr, n);
	p->p_comm[n] = '\0';
	p->p_acflag &= ~AFORK;
	p->p_flag |= P_EXEC;
	if (p->p_flag & P_PPWAIT) {
		p->p_flag &= ~P_PPWAIT;
		wakeup(p->p_pptr);
	}
}

/* Step 15: a set-id file changes the credentials, unless the process is traced. */
int
execve_setid(struct execve_state *st)
{
	struct proc *p = st->p;
	struct pcred *pc = p->p_cred;
	const struct vattr *va = &st->attr;
	if ((p->p_flag & P_TRACED) == 0 &&
	    (((va->va_mode & S_ISUID) && pc->pc_ucred->cr_uid != va->va_uid) ||
	     ((va->va_mode & S_ISGID) && pc->pc_ucred->cr_gid != va->va_gid))) {
		p_sugid(p);
		int error = fdcheckstd(p);
		if (error != 0)
			return error;
		pc->pc_ucred = crcopy(pc->pc_ucred);
		if ((p->p_traceflag & KTRFAC_ROOT) == 0)
			ktrderef(p);
		if (va->va_mode & S_ISUID)
			pc->pc_ucred->cr_uid = va->va_uid;
		if (va->va_mode & S_ISGID)
			pc->pc_ucred->cr_gid = va->va_gid;
	} else if (pc->pc_ucred->cr_uid == pc->p_ruid && pc->pc_ucred->cr_gid == pc->p_rgid)
		p->p_flag &= ~P_SUGID;
	pc->p_svuid = pc->pc_ucred->cr_uid;
	pc->p_svgid = pc->pc_ucred->cr_gid;
	return 0;
}

/* Steps 20-21: the emulation switched, the lock released, a requested stop taken. */
void
execve_finish(struct execve_state *st)
{
	struct lwp *l = st->l;
	struct proc *p = st->p;
	struct exec_image *pack = &st->pack;
	const struct emul *e = pack->ep_es->es_emul;

	if (p->p_flag & P_TRACED)
		psignal1(p, SIGTRAP, 1);
	free(pack->ep_hdr, M_EXEC);
	pack->ep_hdr = nullptr;

	if (p->p_emul != nullptr && p->p_emul->e_proc_exit != nullptr && p->p_emul != e)
		p->p_emul->e_proc_exit(p);
	if (e->e_proc_exec != nullptr)
		e->e_proc_exec(p, pack);
	p->p_emul = e;
	p->p_execsw = pack->ep_es;
	if (e->e_syscall_intern != nullptr)
		e->e_syscall_intern(p);
	if (p->p_traceflag & (1 << KTR_EMUL))
		ktremul(l);

	(void)lockmgr(&exec_lock, LK_REQ_RELEASE, nullptr);
	p->p_flag &= ~P_INEXEC;

	if (p->p_flag & P_STOPEXEC) {
		p->ps_siglist.__bits[(SIGCONT - 1) / 32] &= ~(1u << ((SIGCONT - 1) % 32));
		int s = splsched();
		p->p_pptr->p_nstopchild++;
		p->p_stat = SSTOP;
		l->l_stat = LSSTOP;
		p->p_nrlwps--;
		mi_switch(l, nullptr);
		splx(s);
	}
}

/* Step 22: a failure while the old image still stands. */
void
execve_fail_early(struct execve_state *st)
{
	struct exec_image *pack = &st->pack;
	struct proc *p = st->p;
	p->p_flag &= ~P_INEXEC;
	kill_vmcmds(&pack->ep_vmcmds);
	if (pack->ep_flags & EXEC_HASFD) {
		pack->ep_flags &= ~EXEC_HASFD;
		(void)fdrelease(p, pack->ep_fd);
	}
	while (vn_lock(pack->ep_vp, LK_EXCLUSIVE | LK_RETRY) != 0)
		;
	(void)VOP_CLOSE(pack->ep_vp, FREAD, p->p_cred->pc_ucred, p);
	vput(pack->ep_vp);
	pool_cache_put(&pnbuf_cache, st->nid.component.path_buf);
	uvm_km_free(exec_map, reinterpret_cast<vaddr_t>(st->argp), EXEC_ARG_MAX);
}

/* Step 23: back to the caller with the error. */
int
execve_return_error(struct execve_state *st, int error)
{
	st->l->l_flag |= st->saved_sa;
	st->p->p_flag &= ~P_INEXEC;
	(void)lockmgr(&exec_lock, LK_REQ_RELEASE, nullptr);
	free(st->pack.ep_hdr, M_EXEC);
	return error;
}

/* Step 24: the old image is gone, so the process cannot go on. */
[[noreturn]] void
execve_abort(struct execve_state *st, int error, bool bufs_held)
{
	struct proc *p = st->p;
	struct exec_image *pack = &st->pack;
	p->p_flag &= ~P_INEXEC;
	(void)lockmgr(&exec_lock, LK_REQ_RELEASE, nullptr);
	uvm_deallocate(&p->p_vmspace->vm_map, EXEC_VM_MINADDR,
	    EXEC_VM_MAXADDR - EXEC_VM_MINADDR);
	if (pack->ep_emul_arg != nullptr)
		free(pack->ep_emul_arg, M_TEMP);
	if (bufs_held) {
		pool_cache_put(&pnbuf_cache, st->nid.component.path_buf);
		uvm_km_free(exec_map, reinterpret_cast<vaddr_t>(st->argp), EXEC_ARG_MAX);
	}
	if (pack->ep_hdr != nullptr)
		free(pack->ep_hdr, M_EXEC);
	exit1(st->l, (error << 8) | EXEC_EXIT_SIGNAL);
}

} // namespace

int
sys_execve(struct lwp *l, const void *v, register_t *)
{
	struct execve_state st{};
	st.l = l;
	st.p = l->l_proc;
	st.uap = static_cast<const struct sys_execve_args *>(v);
	struct exec_image *pack = &st.pack;
	int error;

	execve_begin(&st);
	if ((error = check_exec(st.p, pack)) != 0)
		return execve_return_error(&st, error);
	if ((error = execve_fetch_args(&st)) != 0) {
		execve_fail_early(&st);
		return execve_return_error(&st, error);
	}

	/* From here on the old image is gone: failures end the process. */
	execve_new_space(&st);
	if ((error = execve_run_vmcmds(&st)) != 0)
		execve_abort(&st, error, true);
	if ((error = execve_build_stack(&st)) != 0)
		execve_abort(&st, error, true);
	execve_new_identity(&st);
	if ((error = execve_setid(&st)) != 0)
		execve_abort(&st, error, true);

	/* Step 16. */
	ras_purgeall(st.p);
	doexechooks(st.p);
	uvm_km_free(exec_map, reinterpret_cast<vaddr_t>(st.argp), EXEC_ARG_MAX);
	pool_cache_put(&pnbuf_cache, st.nid.component.path_buf);

	/* Step 17. */
	if (slist_first(&st.p->p_klist) != nullptr)
		knote(slist_first(&st.p->p_klist), PNOTE_EXEC);

	/* Steps 18-19. */
	const struct emul *e = pack->ep_es->es_emul;
	e->e_setregs(l, pack, st.stack);
	if (pack->ep_es->es_setregs != nullptr)
		pack->ep_es->es_setregs(l, pack, st.stack);
	if ((error = exec_trampoline_map(st.p, e)) != 0)
		execve_abort(&st, error, false);

	execve_finish(&st);
	return EJUSTRETURN;
}

KERNEL_END
