// The 1.3-era signal calls: a 32-bit mask and 12-byte records, converted to the current
// ones around the current signal services.
#include "compat/sys/signal.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/sysent.h"
#include "kern/systm.h"

// Lets programs with one-word signal masks use signal services that take four-word sets. Handlers
// that take a record copy it in, convert it, call the service and convert the old state back; the
// mask calls pass masks by value and return them in retval. The converters are also the base for
// the older calls that share the sigset13_t mask.
KERNEL_BEGIN

void
native_sigset13_to_sigset(const sigset13_t *oss, sigset_t *ss)
{
	ss->__bits[0] = *oss;
	// Callers pass uninitialised sets, so the upper words must be cleared or stray signals would
	// be included.
	ss->__bits[1] = ss->__bits[2] = ss->__bits[3] = 0;
}

// Signals held in words 1 to 3 have no place in the old mask and are dropped.
void
native_sigset_to_sigset13(const sigset_t *ss, sigset13_t *oss)
{
	*oss = ss->__bits[0];
}

void
native_sigaction13_to_sigaction(const struct sigaction13 *osa, struct sigaction *sa)
{
	sa->sa_handler = osa->osa_handler;
	native_sigset13_to_sigset(&osa->osa_mask, &sa->sa_mask);
	sa->sa_flags = osa->osa_flags;
}

void
native_sigaction_to_sigaction13(const struct sigaction *sa, struct sigaction13 *osa)
{
	osa->osa_handler = sa->sa_handler;
	native_sigset_to_sigset13(&sa->sa_mask, &osa->osa_mask);
	osa->osa_flags = sa->sa_flags;
}

void
native_sigaltstack13_to_sigaltstack(const struct sigaltstack13 *oss, stack_t *ss)
{
	ss->ss_sp = oss->ss_sp;
	// The cast makes the old signed size unsigned, so -1 is taken as 4294967295.
	ss->ss_size = (uint32_t)oss->ss_size;
	ss->ss_flags = oss->ss_flags;
}

void
native_sigaltstack_to_sigaltstack13(const stack_t *ss, struct sigaltstack13 *oss)
{
	oss->ss_sp = ss->ss_sp;
	oss->ss_size = (int32_t)ss->ss_size;
	oss->ss_flags = ss->ss_flags;
}

int
compat_13_sys_sigaction(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_13_sys_sigaction_args *>(v);
	struct sigaction13 esa13;
	struct sigaction nsa, osa;
	// A zero address means no new action: the service gets a null pointer and nsa stays unread.
	if (uap->nsa != 0) {
		int error = copyin(uaddr_ptr(uap->nsa), &esa13, sizeof(esa13));
		if (error)
			return error;
		native_sigaction13_to_sigaction(&esa13, &nsa);
	}
	int error = sigaction1(l->l_proc, uap->signum, uap->nsa != 0 ? &nsa : nullptr,
	    uap->osa != 0 ? &osa : nullptr, 0, 0);
	// The old action is filled in only on success and when asked for, so it must not be converted
	// otherwise.
	if (error || uap->osa == 0)
		return error;
	// esa13 can be reused here because its input was already converted. As input is read first,
	// nsa and osa may be the same user address.
	native_sigaction_to_sigaction13(&osa, &esa13);
	return copyout(&esa13, uaddr_ptr(uap->osa), sizeof(esa13));
}

int
compat_13_sys_sigprocmask(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct compat_13_sys_sigprocmask_args *>(v);
	sigset13_t ness = uap->mask, oess;
	sigset_t nss, oss;
	native_sigset13_to_sigset(&ness, &nss);
	int error = sigprocmask1(l->l_proc, uap->how, &nss, &oss);
	if (error)
		return error;
	native_sigset_to_sigset13(&oss, &oess);
	// The previous mask is the return value; there is no user buffer to fill.
	retval[0] = oess;
	return 0;
}

int
compat_13_sys_sigpending(struct lwp *l, const void *, register_t *retval)
{
	sigset_t ss;
	sigset13_t ess;
	// The full set is collected, but the program sees just its first 32 signals.
	sigpending1(l->l_proc, &ss);
	native_sigset_to_sigset13(&ss, &ess);
	retval[0] = ess;
	return 0;
}

int
compat_13_sys_sigaltstack(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_13_sys_sigaltstack_args *>(v);
	struct sigaltstack13 ess13;
	stack_t nss, oss;
	if (uap->nss != 0) {
		int error = copyin(uaddr_ptr(uap->nss), &ess13, sizeof(ess13));
		if (error)
			return error;
		native_sigaltstack13_to_sigaltstack(&ess13, &nss);
	}
	int error = sigaltstack1(l->l_proc, uap->nss != 0 ? &nss : nullptr,
	    uap->oss != 0 ? &oss : nullptr);
	if (error || uap->oss == 0)
		return error;
	// The new stack was converted before the service ran, so the same record can now carry the old
	// one.
	native_sigaltstack_to_sigaltstack13(&oss, &ess13);
	return copyout(&ess13, uaddr_ptr(uap->oss), sizeof(ess13));
}

int
compat_13_sys_sigsuspend(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct compat_13_sys_sigsuspend_args *>(v);
	// The mask arrives by value, so no copyin is needed.
	sigset13_t ess = uap->mask;
	sigset_t ss;
	native_sigset13_to_sigset(&ess, &ss);
	return sigsuspend1(l->l_proc, &ss);
}

KERNEL_END
