// profil: the clock adds a sample at the interrupted user pc; a counter whose page is not
// resident cannot be touched at interrupt time, so its tick is owed and added by ast on
// the way back to user mode.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/fork.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/prof.h"
#include "kern/resource.h"
#include "machine/intr.h"

KERNEL_BEGIN

namespace {
constexpr uint32_t SCALE_ONE = 0x10000;	/* one counter per two bytes of text */

void *
counter_at(const struct uprof *prof, uint32_t index)
{
	return (void *)(uintptr_t)(prof->pr_base + index);
}
} // namespace

int
sys_profil(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_profil_args *>(v);
	struct proc *p = l->l_proc;
	if (uap->scale > SCALE_ONE)
		return EINVAL;
	if (uap->scale == 0) {
		stopprofclock(p);
		return 0;
	}
	struct uprof *prof = &p->p_stats->pst_prof;
	SplGuard guard(splhigh());
	prof->pr_off = uap->offset;
	prof->pr_scale = uap->scale;
	prof->pr_base = uap->samples;
	prof->pr_size = uap->size;
	startprofclock(p);
	return 0;
}

bool
profil_index(const struct uprof *prof, uint32_t pc, uint32_t *index)
{
	if (pc < prof->pr_off)
		return false;
	// 64 bits: the distance times the scale overflows 32 bits above 64 KB of text.
	const uint32_t i = (uint32_t)(((uint64_t)(pc - prof->pr_off) * prof->pr_scale) >> 16) & ~1u;
	if (i >= prof->pr_size)
		return false;
	*index = i;
	return true;
}

void
addupc_intr(struct proc *p, uint32_t pc)
{
	struct uprof *prof = &p->p_stats->pst_prof;
	uint32_t i;
	if (!profil_index(prof, pc, &i))
		return;
	void *addr = counter_at(prof, i);
	const int v = fuswintr(addr);
	if (v == -1 || suswintr(addr, v + 1) == -1) {
		prof->pr_addr = pc;
		prof->pr_ticks++;
		p->p_flag |= P_OWEUPC;
		p->p_md.md_astpending = 1;
	}
}

void
addupc_task(struct proc *p, uint32_t pc, uint32_t ticks)
{
	if (!(p->p_flag & P_PROFIL) || ticks == 0)
		return;
	struct uprof *prof = &p->p_stats->pst_prof;
	uint32_t i;
	if (!profil_index(prof, pc, &i))
		return;
	void *addr = counter_at(prof, i);
	uint16_t v;
	if (copyin(addr, &v, sizeof v) == 0) {
		v = (uint16_t)(v + ticks);
		if (copyout(&v, addr, sizeof v) == 0)
			return;
	}
	stopprofclock(p);
}

void
clock_proc_profile(struct lwp *l, vaddr_t pc)
{
	struct proc *p = l->l_proc;
	if (p != nullptr && (p->p_flag & P_PROFIL))
		addupc_intr(p, (uint32_t)pc);
}

int
sys_pmc_get_info(struct lwp *, const void *, register_t *)
{
	return ENXIO;
}

int
sys_pmc_control(struct lwp *, const void *, register_t *)
{
	return ENXIO;
}

KERNEL_END
