// The 4.3-era signal calls: sigvec with its inverted interrupt flag, the mask calls that
// return the old mask, the 8-byte signal stack and killpg.
#include "compat/sys/signal.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/sysent.h"
#include "kern/systm.h"

// Expresses the older signal calls through the current signal services, reusing the one-word mask
// converters of the 1.3 calls. sigvec and sigstack copy a record in, convert it, call the service
// and convert the previous state back if it was asked for. sigblock and sigsetmask share mask_call
// and differ in how the mask is applied. killpg builds its own sender information.
KERNEL_BEGIN

namespace {
/* Set in a sigvec: interrupt system calls; set in an action: restart them. */
constexpr int SV_INTERRUPT = 0x2;
} // namespace

void
compat_43_sigmask_to_sigset(const sigset13_t *om, sigset_t *ss)
{
	native_sigset13_to_sigset(om, ss);
}

void
compat_43_sigset_to_sigmask(const sigset_t *ss, sigset13_t *om)
{
	native_sigset_to_sigset13(ss, om);
}

void
compat_43_sigvec_to_sigaction(const struct sigvec *sv, struct sigaction *sa)
{
	sa->sa_handler = sv->sv_handler;
	compat_43_sigmask_to_sigset(&sv->sv_mask, &sa->sa_mask);
	// Flipping the one bit and keeping the rest gives the opposite meaning: flags of 0 become 0x2,
	// and 0x2 becomes 0.
	sa->sa_flags = sv->sv_flags ^ SV_INTERRUPT;
}

void
compat_43_sigaction_to_sigvec(const struct sigaction *sa, struct sigvec *sv)
{
	sv->sv_handler = sa->sa_handler;
	compat_43_sigset_to_sigmask(&sa->sa_mask, &sv->sv_mask);
	// The same flip undoes the one made on the way in, so a vector reads back as it was set.
	sv->sv_flags = sa->sa_flags ^ SV_INTERRUPT;
}

void
compat_43_sigstack_to_sigaltstack(const struct sigstack *oss, stack_t *ss)
{
	ss->ss_sp = oss->ss_sp;
	// The old record has no size field, so a fixed size is assumed. On the way back the size is
	// simply lost.
	ss->ss_size = SIGSTACK_43_SIZE;
	ss->ss_flags = oss->ss_onstack != 0 ? SS_ONSTACK : 0;
}

void
compat_43_sigaltstack_to_sigstack(const stack_t *ss, struct sigstack *oss)
{
	oss->ss_sp = ss->ss_sp;
	// The flag is reduced to 0 or 1, whatever bit SS_ONSTACK is.
	oss->ss_onstack = (ss->ss_flags & SS_ONSTACK) ? 1 : 0;
}

int
compat_43_sys_sigvec(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_43_sys_sigvec_args *>(v);
	struct sigvec nsv;
	struct sigaction nsa, osa;
	// With no new vector the call is a query, and sigaction1 gets a null pointer.
	if (uap->nsv != 0) {
		int error = copyin(uaddr_ptr(uap->nsv), &nsv, sizeof(nsv));
		if (error)
			return error;
		compat_43_sigvec_to_sigaction(&nsv, &nsa);
	}
	int error = sigaction1(l->l_proc, uap->signum, uap->nsv != 0 ? &nsa : nullptr,
	    uap->osv != 0 ? &osa : nullptr, 0, 0);
	// osa holds nothing to convert after an error or when no old vector was wanted.
	if (error || uap->osv == 0)
		return error;
	struct sigvec osv;
	compat_43_sigaction_to_sigvec(&osa, &osv);
	return copyout(&osv, uaddr_ptr(uap->osv), sizeof(osv));
}

namespace {

// Widens the mask, applies it as how directs and returns the previous mask in retval. On error
// retval is left alone.
int
mask_call(struct lwp *l, int how, uint32_t mask, register_t *retval)
{
	sigset13_t om = mask;
	sigset_t nss, oss;
	compat_43_sigmask_to_sigset(&om, &nss);
	int error = sigprocmask1(l->l_proc, how, &nss, &oss);
	if (error)
		return error;
	// om has served as input by now and is reused for the old mask.
	compat_43_sigset_to_sigmask(&oss, &om);
	retval[0] = om;
	return 0;
}

} // namespace

int
compat_43_sys_sigblock(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_sigblock_args *>(v);
	// SIG_BLOCK adds to the blocked set, so a mask of 0 changes nothing and just reads it.
	return mask_call(l, SIG_BLOCK, uap->mask, retval);
}

int
compat_43_sys_sigsetmask(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_43_sys_sigsetmask_args *>(v);
	// SIG_SETMASK replaces the whole set, so a mask of 0 unblocks everything.
	return mask_call(l, SIG_SETMASK, uap->mask, retval);
}

int
compat_43_sys_sigstack(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_43_sys_sigstack_args *>(v);
	struct sigstack nss43;
	stack_t nss, oss;
	if (uap->nss != 0) {
		int error = copyin(uaddr_ptr(uap->nss), &nss43, sizeof(nss43));
		if (error)
			return error;
		compat_43_sigstack_to_sigaltstack(&nss43, &nss);
	}
	int error = sigaltstack1(l->l_proc, uap->nss != 0 ? &nss : nullptr,
	    uap->oss != 0 ? &oss : nullptr);
	// The new stack is already in force here; a failing copyout below reports an error without
	// undoing it.
	if (error || uap->oss == 0)
		return error;
	struct sigstack oss43;
	compat_43_sigaltstack_to_sigstack(&oss, &oss43);
	return copyout(&oss43, uaddr_ptr(uap->oss), sizeof(oss43));
}

int
compat_43_sys_killpg(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_43_sys_killpg_args *>(v);
	struct proc *p = l->l_proc;
	// The unsigned comparison also refuses negative numbers. Signal 0 passes.
	if ((uint32_t)uap->signum >= (uint32_t)NSIG)
		return EINVAL;
	// Zeroed first, so that fields not set below carry no stack contents.
	struct ksiginfo ksi = {};
	ksi.ksi_info.ksi_signo = uap->signum;
	ksi.ksi_info.ksi_code = SI_USER;
	// The receiver learns the sender's process id and effective user id from these fields.
	ksi.ksi_info.ksi_reason.sender.pid = p->p_pid;
	ksi.ksi_info.ksi_reason.sender.uid = (int32_t)p->p_cred->pc_ucred->cr_uid;
	return killpg1(p, &ksi, uap->pgid, 0);
}

KERNEL_END
