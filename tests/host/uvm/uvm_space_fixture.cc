// The shared fixture of the address-space tests (uvm_space_fixture.h).
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ucontext.h>

#include "machine/host.h"
#include "machine/standin_alloc.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"
#include "uvm_space_fixture.h"

#include "kern/param.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "machine/vmparam.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

namespace vx {
ListHead<lwp> alllwp;
struct lwp lwp0;
struct proc proc0;
void proclist_lock_read(void) {}
void proclist_unlock_read(void) {}
int64_t maxdmap = 512LL << 20;
int64_t maxsmap = 32LL << 20;
} // namespace vx

using namespace vx;

namespace {
int g_calls, g_fail_at, g_fail_err;

struct vm_page *new_page(struct uvm_object *obj, uint64_t off, struct anon *anon)
{
	struct vm_page *pg = uvm_pagealloc(obj, off, anon, UVM_PGA_ZEROFILL);
	if (pg == nullptr)
		return nullptr;
	pg->flags &= ~(PG_BUSY | PG_FAKE | PG_WANTED);
	return pg;
}

struct anon *new_anon(struct vm_page *from)
{
	struct anon *anon = uvm_analloc();
	if (anon == nullptr)
		return nullptr;
	struct vm_page *pg = new_page(nullptr, 0, anon);
	if (pg == nullptr) {
		anon->an_ref = 0;
		uvm_anfree(anon);
		return nullptr;
	}
	if (from != nullptr)
		pmap_copy_page(VM_PAGE_TO_PHYS(from), VM_PAGE_TO_PHYS(pg));
	anon->an_page = pg;
	return anon;
}

void on_segv(int, siginfo_t *si, void *ctx)
{
	uintptr_t a = reinterpret_cast<uintptr_t>(si->si_addr);
	auto *uc = static_cast<ucontext_t *>(ctx);
	bool write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
	if (a < vxhost::kva_start || a >= vxhost::kva_start + vxhost::kva_size ||
	    kernel_map == nullptr ||
	    uvm_fault(kernel_map, trunc_page(a), 0, write ? VM_PROT_WRITE : VM_PROT_READ) != 0)
		signal(SIGSEGV, SIG_DFL);	/* the access runs again and kills the test */
}
} // namespace

/* A fault handler for the address-space tests: enough of the real one's cases. */
int
vx::uvm_fault(struct vm_map *map, vaddr_t va, int fault_type, int access)
{
	++g_calls;
	if (g_fail_at != 0 && g_calls == g_fail_at)
		return g_fail_err;
	va = trunc_page(va);
	struct uvm_map_entry *e;
	if (!uvm_map_lookup_entry(map, va, &e))
		return EFAULT;
	bool wire = fault_type == VM_FAULT_WIRING || fault_type == VM_FAULT_WIREMAX;
	int check = fault_type == VM_FAULT_WIREMAX ? e->max_prot : e->prot;
	if ((access & check) != access)
		return EACCES;
	bool write = (access & VM_PROT_WRITE) != 0;
	if (UVM_ET_ISNEEDSCOPY(e) && (write || wire || e->object.uvm_obj == nullptr))
		amap_copy(map, e, 0, 0, 0, 0);

	int prot = e->prot;
	struct vm_page *pg = nullptr;
	struct anon *anon = e->overlay.amap != nullptr ? amap_lookup(&e->overlay, va - e->start) : nullptr;
	struct uvm_object *obj = e->object.uvm_obj;
	if (anon != nullptr) {
		if (anon->an_ref > 1 && UVM_ET_ISCOPYONWRITE(e)) {
			if (write || wire) {
				struct anon *na = new_anon(anon->an_page);
				if (na == nullptr)
					return ENOMEM;
				amap_add(&e->overlay, va - e->start, na, 1);
				anon->an_ref--;
				anon = na;
			} else
				prot &= ~VM_PROT_WRITE;
		}
		pg = anon->an_page;
	} else if (obj != nullptr) {
		uint64_t off = (uint64_t)e->offset + (va - e->start);
		struct vm_page *opg = uvm_pagelookup(obj, off);
		if (opg == nullptr && (opg = new_page(obj, off, nullptr)) == nullptr)
			return ENOMEM;
		if (UVM_ET_ISCOPYONWRITE(e) && (write || wire) && e->overlay.amap != nullptr) {
			struct anon *na = new_anon(opg);
			if (na == nullptr)
				return ENOMEM;
			amap_add(&e->overlay, va - e->start, na, 0);
			pg = na->an_page;
		} else {
			pg = opg;
			if (UVM_ET_ISCOPYONWRITE(e))
				prot &= ~VM_PROT_WRITE;
		}
	} else {
		if (e->overlay.amap == nullptr)
			return EFAULT;
		struct anon *na = new_anon(nullptr);
		if (na == nullptr)
			return ENOMEM;
		amap_add(&e->overlay, va - e->start, na, 0);
		pg = na->an_page;
	}
	if (UVM_ET_ISNEEDSCOPY(e) || pg->loan_count != 0)
		prot &= ~VM_PROT_WRITE;
	pmap_enter(map->pmap, va, VM_PAGE_TO_PHYS(pg), prot, access | (wire ? PMAP_WIRED : 0));
	if (wire)
		uvm_pagewire(pg);
	else if (pg->wire_count == 0 && pg->loan_count == 0)
		uvm_pageactivate(pg);
	return 0;
}

namespace spacefix {
void
boot()
{
	static bool done;
	g_calls = g_fail_at = g_fail_err = 0;
	if (done)
		return;
	uvmfake::reset_all(16u << 20);
	static struct lwp *me = vxhost::make_lwp(7, 1);
	curlwp = me;
	uvm_init();
	uvmspace_init(&vmspace0, pmap_kernel(), 0, VM_MAXUSER_ADDRESS);
	proc0.p_vmspace = &vmspace0;

	struct sigaction sa {};
	sa.sa_sigaction = on_segv;
	sa.sa_flags = SA_SIGINFO | SA_NODEFER;
	sigaction(SIGSEGV, &sa, nullptr);
	done = true;
}

void fail_fault_at(int nth, int err) { g_fail_at = g_calls + nth; g_fail_err = err; }
int fault_calls() { return g_calls; }

Proc *
new_proc()
{
	auto *pr = new Proc;
	pr->p.p_vmspace = uvmspace_alloc(0, VM_MAXUSER_ADDRESS);
	pr->p.p_limit = &pr->lim;
	for (auto &r : pr->lim.pl_rlimit)
		r.rlim_cur = r.rlim_max = RLIM_INFINITY;
	pr->lim.pl_rlimit[RLIMIT_STACK].rlim_cur = 2 << 20;
	pr->p.p_nice = NZERO;
	pr->l.l_proc = &pr->p;
	return pr;
}

namespace {
unsigned char *user_byte(struct vmspace *vm, vaddr_t va, int access)
{
	paddr_t pa;
	if (uvm_fault(&vm->vm_map, va, 0, access) != 0 ||
	    !pmap_extract(vm->vm_map.pmap, trunc_page(va), &pa))
		return nullptr;
	return vxhost::phys_ptr(pa) + (va & PAGE_MASK);
}
} // namespace

bool
poke(struct vmspace *vm, vaddr_t va, uint8_t v)
{
	unsigned char *b = user_byte(vm, va, VM_PROT_WRITE);
	if (b != nullptr)
		*b = v;
	return b != nullptr;
}

bool
peek(struct vmspace *vm, vaddr_t va, uint8_t *v)
{
	unsigned char *b = user_byte(vm, va, VM_PROT_READ);
	if (b != nullptr)
		*v = *b;
	return b != nullptr;
}

vaddr_t
map_anon(struct vmspace *vm, vaddr_t va, int npages, int prot, int inh, bool priv)
{
	int flags = UVM_MAPFLAG(prot, VM_PROT_ALL, inh, UVM_ADV_NORMAL,
	    UVM_FLAG_FIXED | UVM_FLAG_NOJOIN | (priv ? UVM_FLAG_COW : UVM_FLAG_AMAPNOW));
	EXPECT_EQ(uvm_map(&vm->vm_map, &va, (vsize_t)npages * PAGE_SIZE, nullptr,
	    (int64_t)UVM_UNKNOWN_OFFSET, 0, flags), 0);
	return va;
}

std::vector<Trans>
translations(struct vmspace *vm)
{
	std::vector<Trans> out;
	for (auto &t : vxhost::translations())
		if (t.pm == vm->vm_map.pmap)
			out.push_back({t.va, t.pa, t.prot, t.wired});
	return out;
}

int
wired_pages()
{
	int n = 0;
	for (int s = 0; s < vm_nphysseg; s++)
		for (struct vm_page *pg = vm_physmem[s].pages; pg <= vm_physmem[s].last_page; pg++)
			n += pg->wire_count != 0;
	return n;
}
} // namespace spacefix
