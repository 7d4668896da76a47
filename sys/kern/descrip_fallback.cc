// Until descriptor tables and working-directory records exist, process 0 has neither:
// p_fd and p_cwdi stay null and nothing can open a file.
#include "kern/filedesc.h"
#include "kern/proc.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak void fdinit_proc0(struct proc *) {}
__weak void cwdinit_proc0(struct proc *) {}

/* No process has a table or record yet, so a child gets none either. */
__weak struct filedesc *fdcopy(struct proc *p)
{
	if (p->p_fd != nullptr)
		panic("fdcopy: no descriptor tables in this kernel");
	return nullptr;
}
__weak struct filedesc *fdinit(struct proc *) { return nullptr; }
__weak void fdshare(struct proc *p1, struct proc *p2)
{
	if (p1->p_fd != nullptr)
		panic("fdshare: no descriptor tables in this kernel");
	p2->p_fd = nullptr;
}
__weak struct cwdinfo *cwdinit(struct proc *p)
{
	if (p->p_cwdi != nullptr)
		panic("cwdinit: no working-directory records in this kernel");
	return nullptr;
}
__weak void cwdshare(struct proc *p1, struct proc *p2)
{
	if (p1->p_cwdi != nullptr)
		panic("cwdshare: no working-directory records in this kernel");
	p2->p_cwdi = nullptr;
}
__weak void fdfree(struct proc *p)
{
	if (p->p_fd != nullptr)
		panic("fdfree: no descriptor tables in this kernel");
}
__weak void cwdfree(struct cwdinfo *cwdi)
{
	if (cwdi != nullptr)
		panic("cwdfree: no working-directory records in this kernel");
}

/* Without a table nothing is open: nothing to release, close or check. */
__weak int fdrelease(struct proc *p, int)
{
	if (p->p_fd != nullptr)
		panic("fdrelease: no descriptor tables in this kernel");
	return 0;
}
__weak void fdcloseexec(struct proc *p)
{
	if (p->p_fd != nullptr)
		panic("fdcloseexec: no descriptor tables in this kernel");
}
__weak int fdcheckstd(struct proc *p)
{
	if (p->p_fd != nullptr)
		panic("fdcheckstd: no descriptor tables in this kernel");
	return 0;
}

KERNEL_END
