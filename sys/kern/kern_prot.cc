// Credentials: the shared effective credential and its reference rules, the super-user
// test, the set-id operation with its saved-id rules, supplementary groups, and the
// conversion from the credential the export code receives.
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/pool.h"
#include "kern/prf_services.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/systm.h"

KERNEL_BEGIN

POOL_INIT(cred_pool, sizeof(struct ucred), 0, 0, 0, "credpl", nullptr);
POOL_INIT(pcred_pool, sizeof(struct pcred), 0, 0, 0, "pcredpl", nullptr);

struct pcred cred0;

namespace {

constexpr uint32_t NOID = (uint32_t)-1;	/* leave this id unchanged */

/* Whether an unprivileged caller may set an id to want, given the current three. */
bool
id_allowed(uint32_t want, int flags, int eq_r, int eq_e, int eq_s, uint32_t r, uint32_t e,
    uint32_t s)
{
	return want == NOID || ((flags & eq_r) && want == r) || ((flags & eq_e) && want == e) ||
	    ((flags & eq_s) && want == s);
}

uint32_t
ngroups_of(const struct ucred *cr)
{
	return cr->cr_ngroups < NGROUPS ? cr->cr_ngroups : NGROUPS;
}

} // namespace

struct ucred *
crget(void)
{
	struct ucred *cr = static_cast<struct ucred *>(pool_get(&cred_pool, PR_MAYSLEEP));
	memset(cr, 0, sizeof(*cr));
	cr->cr_ref = 1;
	return cr;
}

void
crfree(struct ucred *cr)
{
	if (--cr->cr_ref == 0)
		pool_put(&cred_pool, cr);
}

struct ucred *
crcopy(struct ucred *cr)
{
	if (cr->cr_ref == 1)
		return cr;
	struct ucred *newcr = crget();
	*newcr = *cr;
	newcr->cr_ref = 1;
	crfree(cr);
	return newcr;
}

struct ucred *
crdup(const struct ucred *cr)
{
	struct ucred *newcr = crget();
	*newcr = *cr;
	newcr->cr_ref = 1;
	return newcr;
}

/* The count comes from user data: one outside 0..NGROUPS is refused. */
int
crcvt(struct ucred *cr, const struct export_cred *ex)
{
	if (ex->cr_ngroups < 0 || ex->cr_ngroups > NGROUPS)
		return EINVAL;
	cr->cr_ref = 0;
	cr->cr_uid = ex->cr_uid;
	cr->cr_gid = ex->cr_gid;
	cr->cr_ngroups = (uint32_t)ex->cr_ngroups;
	memcpy(cr->cr_groups, ex->cr_groups, sizeof(cr->cr_groups));
	return 0;
}

int
crcmp(const struct ucred *cr, const struct export_cred *ex)
{
	if (cr->cr_uid != ex->cr_uid || cr->cr_gid != ex->cr_gid ||
	    (int32_t)cr->cr_ngroups != ex->cr_ngroups)
		return 1;
	return memcmp(cr->cr_groups, ex->cr_groups, ngroups_of(cr) * sizeof(uint32_t)) != 0;
}

int
groupmember(gid_t gid, const struct ucred *cr)
{
	for (uint32_t i = 0; i < ngroups_of(cr); i++)
		if (cr->cr_groups[i] == gid)
			return 1;
	return 0;
}

int
suser(struct ucred *cred, u_short *acflag)
{
	if (cred->cr_uid != 0)
		return EPERM;
	if (acflag != nullptr)
		*acflag |= ASU;
	return 0;
}

int
lwp_suser(struct lwp *l)
{
	struct proc *p = l->l_proc;
	/* Until main sets up process 0's credentials, it has none and proves nothing. */
	if (p->p_cred == nullptr)
		return EPERM;
	return suser(p->p_cred->pc_ucred, &p->p_acflag);
}

namespace {

/*
 * A spare record for making pc's credential its own, taken before anything is read: crget
 * may sleep, and another LWP of the process may replace or share the credential meanwhile.
 * Null when the credential is the process's own now; nothing sleeps between this answer
 * and cr_own, so it stays so.
 */
struct ucred *
cr_spare(const struct pcred *pc)
{
	return pc->pc_ucred->cr_ref > 1 ? crget() : nullptr;
}

/*
 * pc's credential as the process's own, ready for a change made at once: a shared one is
 * replaced by a copy in spare; an unused spare goes back. Never sleeps.
 */
struct ucred *
cr_own(struct pcred *pc, struct ucred *spare)
{
	struct ucred *cr = pc->pc_ucred;
	if (cr->cr_ref == 1) {
		if (spare != nullptr)
			crfree(spare);
		return cr;
	}
	KASSERT(spare != nullptr);
	*spare = *cr;
	spare->cr_ref = 1;
	crfree(cr);
	pc->pc_ucred = spare;
	return spare;
}

/*
 * The common set-id operation over one kind of id (user or group): the real and saved
 * ids live in the pcred, the effective one in the shared credential.
 */
int
do_setresid(struct lwp *l, uint32_t r, uint32_t e, uint32_t sv, int flags, bool user)
{
	struct proc *p = l->l_proc;
	struct pcred *pc = p->p_cred;
	// Taken first: from here to the change nothing sleeps, so what is read stays true.
	struct ucred *spare = e != NOID ? cr_spare(pc) : nullptr;
	struct ucred *cred = pc->pc_ucred;
	uint32_t ucred::*eff = user ? &ucred::cr_uid : &ucred::cr_gid;
	uint32_t *real = user ? &pc->p_ruid : &pc->p_rgid;
	uint32_t *saved = user ? &pc->p_svuid : &pc->p_svgid;

	int error = 0;
	if (suser(cred, &p->p_acflag) != 0) {
		uint32_t cr = *real, ce = cred->*eff, cs = *saved;
		if (!id_allowed(r, flags, ID_R_EQ_R, ID_R_EQ_E, ID_R_EQ_S, cr, ce, cs) ||
		    !id_allowed(e, flags, ID_E_EQ_R, ID_E_EQ_E, ID_E_EQ_S, cr, ce, cs) ||
		    !id_allowed(sv, flags, ID_S_EQ_R, ID_S_EQ_E, ID_S_EQ_S, cr, ce, cs))
			error = EPERM;
	}
	if (error != 0 || ((r == NOID || r == *real) && (e == NOID || e == cred->*eff) &&
	    (sv == NOID || sv == *saved))) {
		if (spare != nullptr)
			crfree(spare);
		return error;
	}

	if (e != NOID && e != cred->*eff) {
		cred = cr_own(pc, spare);
		cred->*eff = e;
	} else if (spare != nullptr)
		crfree(spare);
	if (sv != NOID)
		*saved = sv;
	if (r != NOID && r != *real) {
		uint32_t old = *real;
		*real = r;
		// The per-user counts last: a new user's entry may sleep for memory.
		if (user) {
			(void)chgproccnt(old, -1);
			(void)chgproccnt(r, 1);
		}
	}
	p_sugid(p);
	return 0;
}

} // namespace

int
do_setresuid(struct lwp *l, uid_t r, uid_t e, uid_t sv, int flags)
{
	return do_setresid(l, r, e, sv, flags, true);
}

int
do_setresgid(struct lwp *l, gid_t r, gid_t e, gid_t sv, int flags)
{
	return do_setresid(l, r, e, sv, flags, false);
}

/* ---- System calls. ---- */

int
sys_getuid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = (register_t)l->l_proc->p_cred->p_ruid;
	return 0;
}

int
sys_getuid_with_euid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = (register_t)l->l_proc->p_cred->p_ruid;
	retval[1] = (register_t)l->l_proc->p_cred->pc_ucred->cr_uid;
	return 0;
}

int
sys_geteuid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = (register_t)l->l_proc->p_cred->pc_ucred->cr_uid;
	return 0;
}

int
sys_getgid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = (register_t)l->l_proc->p_cred->p_rgid;
	return 0;
}

int
sys_getgid_with_egid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = (register_t)l->l_proc->p_cred->p_rgid;
	retval[1] = (register_t)l->l_proc->p_cred->pc_ucred->cr_gid;
	return 0;
}

int
sys_getegid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = (register_t)l->l_proc->p_cred->pc_ucred->cr_gid;
	return 0;
}

int
sys_getgroups(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_getgroups_args *>(v);
	const struct ucred *cred = l->l_proc->p_cred->pc_ucred;
	int32_t ngrp = uap->gidsetsize;

	if (ngrp == 0) {
		retval[0] = (register_t)cred->cr_ngroups;
		return 0;
	}
	if (ngrp < 0 || (uint32_t)ngrp < cred->cr_ngroups)
		return EINVAL;
	uint32_t n = ngroups_of(cred);
	int error = copyout(cred->cr_groups, uaddr_ptr(uap->gidset), n * sizeof(uint32_t));
	if (error != 0)
		return error;
	retval[0] = (register_t)n;
	return 0;
}

int
sys_setgroups(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_setgroups_args *>(v);
	struct proc *p = l->l_proc;
	struct pcred *pc = p->p_cred;
	uint32_t groups[NGROUPS];
	int error;

	if ((error = suser(pc->pc_ucred, &p->p_acflag)) != 0)
		return error;
	uint32_t ngrp = (uint32_t)uap->gidsetsize;
	if (ngrp > NGROUPS)
		return EINVAL;
	if ((error = copyin(uaddr_ptr(uap->gidset), groups, ngrp * sizeof(uint32_t))) != 0)
		return error;

	struct ucred *spare = cr_spare(pc);
	struct ucred *cred = pc->pc_ucred;
	if (ngrp == cred->cr_ngroups &&
	    memcmp(groups, cred->cr_groups, ngrp * sizeof(uint32_t)) == 0) {
		if (spare != nullptr)
			crfree(spare);
		return 0;
	}
	cred = cr_own(pc, spare);
	memcpy(cred->cr_groups, groups, ngrp * sizeof(uint32_t));
	cred->cr_ngroups = ngrp;
	p_sugid(p);
	return 0;
}

int
sys_setuid(struct lwp *l, const void *v, register_t *)
{
	uid_t uid = static_cast<const struct sys_setuid_args *>(v)->uid;
	return do_setresuid(l, uid, uid, uid, ID_R_EQ_R | ID_E_EQ_R | ID_S_EQ_R);
}

int
sys_seteuid(struct lwp *l, const void *v, register_t *)
{
	uid_t euid = static_cast<const struct sys_seteuid_args *>(v)->euid;
	return do_setresuid(l, NOID, euid, NOID, ID_E_EQ_R | ID_E_EQ_S);
}

int
sys_setreuid(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_setreuid_args *>(v);
	const struct pcred *pc = l->l_proc->p_cred;
	uid_t ruid = uap->ruid == NOID ? pc->p_ruid : uap->ruid;
	uid_t euid = uap->euid == NOID ? pc->pc_ucred->cr_uid : uap->euid;
	/* A new real id makes the saved id follow the effective one. */
	uid_t svuid = ruid == pc->p_ruid ? NOID : euid;
	return do_setresuid(l, ruid, euid, svuid, 0x737);
}

int
sys_setgid(struct lwp *l, const void *v, register_t *)
{
	gid_t gid = static_cast<const struct sys_setgid_args *>(v)->gid;
	return do_setresgid(l, gid, gid, gid, ID_R_EQ_R | ID_E_EQ_R | ID_S_EQ_R);
}

int
sys_setegid(struct lwp *l, const void *v, register_t *)
{
	gid_t egid = static_cast<const struct sys_setegid_args *>(v)->egid;
	return do_setresgid(l, NOID, egid, NOID, ID_E_EQ_R | ID_E_EQ_S);
}

int
sys_setregid(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_setregid_args *>(v);
	const struct pcred *pc = l->l_proc->p_cred;
	gid_t rgid = uap->rgid == NOID ? pc->p_rgid : uap->rgid;
	gid_t egid = uap->egid == NOID ? pc->pc_ucred->cr_gid : uap->egid;
	gid_t svgid = rgid == pc->p_rgid ? NOID : egid;
	return do_setresgid(l, rgid, egid, svgid, 0x737);
}

int
sys_issetugid(struct lwp *l, const void *, register_t *retval)
{
	retval[0] = (l->l_proc->p_flag & P_SUGID) ? 1 : 0;
	return 0;
}

KERNEL_END
