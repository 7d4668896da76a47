// The shared fixture of the address-space tests (uvm_space_fixture.h).
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ucontext.h>

/* The host's own signal handling, set up before the kernel's names replace the host's. */
namespace hostsig {
// Starts the VM system once per test process and gives tests process records, user memory access
// and a pager that can fail. After boot(), a host SIGSEGV inside the kernel address window is
// passed to uvm_fault() on kernel_map, and the interrupted access runs again when the handler
// returns. Since the system is started only once, its state carries over between tests, and a
// later boot() only disarms the failing page.
void
install_segv(void (*fn)(int, siginfo_t *, void *))
{
	struct sigaction sa {};
	sa.sa_sigaction = fn;
	// SA_SIGINFO supplies the fault address and register context. SA_NODEFER leaves SIGSEGV
	// unblocked in the handler, so kernel memory touched while resolving one fault can fault in
	// turn.
	sa.sa_flags = SA_SIGINFO | SA_NODEFER;
	sigaction(SIGSEGV, &sa, nullptr);
}
void default_segv() { signal(SIGSEGV, SIG_DFL); }
} // namespace hostsig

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

using namespace vx;

namespace {
void on_segv(int, siginfo_t *si, void *ctx)
{
	uintptr_t a = reinterpret_cast<uintptr_t>(si->si_addr);
	auto *uc = static_cast<::ucontext_t *>(ctx);
	// Bit 1 of the x86 page-fault error code is set for a write: code 6 gives a write fault, code
	// 4 a read.
	bool write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
	// The tests run left to right, so uvm_fault() is reached only for an address in the window and
	// once kernel_map exists.
	if (a < vxhost::kva_start || a >= vxhost::kva_start + vxhost::kva_size ||
	    kernel_map == nullptr ||
	    uvm_fault(kernel_map, trunc_page(a), 0, write ? VM_PROT_WRITE : VM_PROT_READ) != 0)
		hostsig::default_segv();	/* the access runs again and kills the test */
}

// One setting shared by all objects of this pager; -1 matches no page.
int g_pager_fail_page = -1;

/* Pages come only from the unlocked get, which fails at one page. */
int test_pager_get(struct uvm_object *uobj, uint64_t off, struct vm_page **pps, int *npages,
    int centre, int, int, int flags)
{
	if (flags & PGO_MAPLOCKED) {
		*npages = 0;
		return EBUSY;
	}
	// Checked before the lookup, so the chosen page fails even when it is already resident.
	if ((int)(off / PAGE_SIZE) == g_pager_fail_page)
		return EIO;
	struct vm_page *pg = uvm_pagelookup(uobj, off);
	if (pg == nullptr) {
		// A new page is zero-filled, so its contents are valid and PG_FAKE is cleared. A resident
		// page is marked busy by hand before it is handed over.
		pg = uvm_pagealloc(uobj, off, nullptr, UVM_PGA_ZEROFILL);
		pg->flags &= ~PG_FAKE;
	} else
		pg->flags |= PG_BUSY;
	pps[centre] = pg;
	return 0;
}
void test_pager_detach(struct uvm_object *) {}
const struct uvm_pagerops test_pager = { nullptr, nullptr, test_pager_detach, nullptr,
	test_pager_get, nullptr };
} // namespace

namespace vx {
/* The machine layer's swap-in, for tests that never swap an LWP out (others define it). */
__attribute__((weak)) void
cpu_swapin(struct lwp *)
{
	panic("cpu_swapin: no machine layer in this test");
}
} // namespace vx

namespace spacefix {
void
boot(size_t bytes)
{
	static bool done;
	// Runs before the early return, so each boot() clears a failure set by an earlier test. The
	// bytes argument counts only on the first call.
	g_pager_fail_page = -1;
	if (done)
		return;
	uvmfake::reset_all(bytes);
	static struct lwp *me = vxhost::make_lwp(7, 1);
	me->l_flag |= L_INMEM;	/* the running LWP's u-area is resident */
	if (me->l_proc == nullptr)
		me->l_proc = &proc0;
	curlwp = me;
	uvm_init();
	uvmexp.wired_max = uvmexp.vmpages / 3;	/* the page daemon's tuning, before any user */
	uvmspace_init(&vmspace0, pmap_kernel(), 0, VM_MAXUSER_ADDRESS);
	proc0.p_vmspace = &vmspace0;

	hostsig::install_segv(on_segv);
	done = true;
}

struct uvm_object *
failing_object(int fail_page)
{
	auto *obj = new uvm_object{};
	obj->pgops = &test_pager;
	tailq_init(&obj->memq);
	obj->uo_refcnt = 1;
	// Arms the failure for objects made earlier too; the latest call decides the page.
	g_pager_fail_page = fail_page;
	return obj;
}

// The caller ends the process by passing its space to uvmspace_free() and then deleting the
// record.
Proc *
new_proc()
{
	auto *pr = new Proc;
	pr->p.p_vmspace = uvmspace_alloc(0, VM_MAXUSER_ADDRESS);
	pr->p.p_limit = &pr->lim;
	for (auto &r : pr->lim.pl_rlimit)
		r.rlim_cur = r.rlim_max = RLIM_INFINITY;
	// Only the soft stack limit drops to 2 MB; the hard limit stays infinite.
	pr->lim.pl_rlimit[RLIMIT_STACK].rlim_cur = 2 << 20;
	pr->p.p_nice = NZERO;
	pr->l.l_proc = &pr->p;
	return pr;
}

bool
poke(struct vmspace *vm, vaddr_t va, uint8_t v)
{
	return vxhost::host_user_write(&vm->vm_map, va, &v, 1) == 0;
}

bool
peek(struct vmspace *vm, vaddr_t va, uint8_t *v)
{
	return vxhost::host_user_read(&vm->vm_map, va, v, 1) == 0;
}

vaddr_t
map_anon(struct vmspace *vm, vaddr_t va, int npages, int prot, int inh, bool priv)
{
	// NOJOIN keeps neighbouring mappings as separate entries. Shared memory gets its amap at once,
	// while private memory is marked copy-on-write.
	int flags = UVM_MAPFLAG(prot, VM_PROT_ALL, inh, UVM_ADV_NORMAL,
	    UVM_FLAG_FIXED | UVM_FLAG_NOJOIN | (priv ? UVM_FLAG_COW : UVM_FLAG_AMAPNOW));
	// EXPECT is used because ASSERT cannot return from a function that has a value to return.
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
	// last_page is itself a valid page, hence the <=. A page wired three times still adds one.
	for (int s = 0; s < vm_nphysseg; s++)
		for (struct vm_page *pg = vm_physmem[s].pages; pg <= vm_physmem[s].last_page; pg++)
			n += pg->wire_count != 0;
	return n;
}
} // namespace spacefix
