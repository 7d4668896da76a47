// Page loaning: the zero-page object. Its one page is never freed while the system runs.
#include "kern/systm.h"
#include "uvm/uvm_loan.h"
#include "uvm/uvm_page.h"

KERNEL_BEGIN

const struct uvm_pagerops loanzero_pager = {
	nullptr, nullptr, nullptr, nullptr, nullptr, loanzero_put,
};

struct uvm_object loanzero_object;

void
uvm_loan_init(void)
{
	tailq_init(&loanzero_object.memq);
	loanzero_object.uo_npages = 0;
	loanzero_object.pgops = &loanzero_pager;
}

int
loanzero_put(struct uvm_object *uobj, uint64_t, uint64_t, int flags)
{
	if ((flags & PGO_FREE) == 0)
		return 0;
	struct vm_page *pg = tailq_first(&uobj->memq);
	KASSERT(pg != nullptr);
	KASSERT(tailq_next(pg, &vm_page::listq) == nullptr);
	if (pg->uanon != nullptr)
		uvm_pageactivate(pg);
	else
		uvm_pagedequeue(pg);
	return 0;
}

KERNEL_END
