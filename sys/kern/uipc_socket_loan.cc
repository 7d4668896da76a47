// Page-loan sends: the pages under a large user write are lent read-only to an mbuf and
// mapped into kernel space instead of being copied; the kernel space is accounted against
// somaxkva, and the protocol's free of such an mbuf is queued here and released on the
// next send or receive, outside interrupt level.
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "machine/intr.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_loan.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"

KERNEL_BEGIN

static size_t so_pendfree_drain(void);

static void
sokva_wake(void)
{
	if (sokvawaiters != 0)
		wakeup(&socurkva);
}

vaddr_t
sokvaalloc(vsize_t len, struct socket *so)
{
	(void)so;
	{
		SplGuard s(spltty());
		while (socurkva + len > somaxkva) {
			if (so_pendfree_drain() != 0)
				continue;
			sokvawaiters++;
			int error = ltsleep(&socurkva, PVM | PCATCH, "sokva", 0, nullptr);
			sokvawaiters--;
			if (error != 0)
				return 0;
		}
		socurkva += len;
	}
	vaddr_t va = uvm_km_valloc(kernel_map, len);
	if (va == 0) {
		SplGuard s(spltty());
		socurkva -= len;
		sokva_wake();
	}
	return va;
}

void
sokvafree(vaddr_t va, vsize_t len)
{
	uvm_km_free(kernel_map, va, len);
	SplGuard s(spltty());
	socurkva -= len;
	sokva_wake();
}

void
sodoloanfree(struct vm_page **pgs, caddr_t buf, size_t size)
{
	vaddr_t va = trunc_page((vaddr_t)buf);
	vaddr_t eva = round_page((vaddr_t)buf + size);
	int npgs = (int)((eva - va) >> PAGE_SHIFT);
	struct vm_page *local[M_EXT_MAXPAGES];
	if (pgs == nullptr) {
		pgs = local;
		for (int i = 0; i < npgs; i++) {
			paddr_t pa;
			vaddr_t pva = va + ((vaddr_t)i << PAGE_SHIFT);
			if (!pmap_extract(pmap_kernel(), pva, &pa))
				panic("sodoloanfree: va 0x%lx not mapped", (unsigned long)pva);
			pgs[i] = PHYS_TO_VM_PAGE(pa);
		}
	}
	pmap_kremove(va, eva - va);
	uvm_unloan(pgs, npgs, UVM_LOAN_TOPAGE);
	sokvafree(va, eva - va);
}

void
soloanfree(struct mbuf *m, caddr_t buf, size_t size, void *arg)
{
	(void)arg;
	if (m == nullptr) {
		sodoloanfree(nullptr, buf, size);
		return;
	}
	SplGuard s(spltty());
	m->m_next = so_pendfree;
	so_pendfree = m;
	sokva_wake();
}

/* At spltty: takes the whole list each time, since frees may add to it meanwhile. */
static size_t
so_pendfree_drain(void)
{
	size_t rv = 0;
	while (so_pendfree != nullptr) {
		struct mbuf *m = so_pendfree;
		so_pendfree = nullptr;
		while (m != nullptr) {
			struct mbuf *next = m->m_next;
			m->m_next = nullptr;
			struct m_extbuf *eb = &m->m_extbuf;
			sodoloanfree((m->m_flags & MB_PAGELIST) ? eb->eb_pages : nullptr, eb->eb_base,
			    eb->eb_size);
			rv += eb->eb_size;
			pool_cache_put_paddr(&mbpool_cache, m, m->m_physaddr);
			m = next;
		}
	}
	return rv;
}

int
so_pendfree_run(void)
{
	SplGuard s(spltty());
	return (int)so_pendfree_drain();
}

/* Lends the pages under the current user iovec to the mbuf instead of copying them. */
long
sosend_pageloan(struct socket *so, struct uio *uio, struct mbuf *m, long space)
{
	if (uio->uio_space != UIO_USERSPACE)
		return 0;
	struct iovec *iov = uio->uio_iov;
	vsize_t len = (vsize_t)iov->iov_len < (vsize_t)space ? (vsize_t)iov->iov_len :
	    (vsize_t)space;
	if (len > 65536)
		len = 65536;
	vaddr_t sva = trunc_page((vaddr_t)iov->iov_base);
	vaddr_t eva = round_page((vaddr_t)iov->iov_base + len);
	int npgs = (int)((eva - sva) >> PAGE_SHIFT);
	KASSERT(npgs <= M_EXT_MAXPAGES);
	if (uio->uio_procp == nullptr)
		__assert("diagnostic ", __FILE__, __LINE__, "uio->uio_procp != NULL");
	vaddr_t lva = sokvaalloc(eva - sva, so);
	if (lva == 0)
		return 0;
	struct m_extbuf *eb = &m->m_extbuf;
	if (uvm_loan(&uio->uio_procp->p_vmspace->vm_map, sva, eva - sva, eb->eb_pages,
	    UVM_LOAN_TOPAGE) != 0) {
		sokvafree(lva, eva - sva);
		return 0;
	}
	for (int i = 0; i < npgs; i++)
		pmap_kenter_pa(lva + ((vaddr_t)i << PAGE_SHIFT), VM_PAGE_TO_PHYS(eb->eb_pages[i]),
		    VM_PROT_READ);
	caddr_t base = reinterpret_cast<caddr_t>(lva + ((vaddr_t)iov->iov_base - sva));
	eb->eb_base = base;
	m->m_data = base;
	eb->eb_size = len;
	eb->eb_free = soloanfree;
	eb->eb_arg = so;
	eb->eb_mtype = M_MBUF;
	eb->eb_nextref = m;
	eb->eb_prevref = m;
	m->m_flags = (m->m_flags & 0x00fffffe) | MB_EXTERNAL | MB_PAGELIST | MB_READONLY_MAP;
	uio->uio_resid -= (uint32_t)len;
	iov->iov_base = static_cast<char *>(iov->iov_base) + len;
	iov->iov_len -= (uint32_t)len;
	if (iov->iov_len == 0) {
		uio->uio_iov++;
		uio->uio_iovcnt--;
	}
	return (long)len;
}

KERNEL_END
