// Processes and LWPs meet the VM system here: address spaces at fork and exit, u-areas,
// process 0's limits, kernel-range checks, user-buffer wiring, the core-dump walk, copies
// into other address spaces and the swapper.
#include "kern/systm.h"
#include "kern/param.h"
#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/lwp.h"
#include "kern/resource.h"
#include "kern/sched.h"
#include "kern/uio.h"
#include "machine/cpu.h"
#include "machine/switch.h"
#include "machine/intr.h"
#include "machine/vmparam.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_vmspace.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"

// A u-area's life runs through several of these functions: uvm_uarea_alloc hands one out,
// uvm_lwp_fork wires it unless it is already resident, uvm_lwp_exit puts it back on a free list
// threaded through the u-areas themselves, and uvm_uarea_drain returns surplus ones to kernel_map.
// L_INMEM records that an LWP's u-area is wired; uvm_scheduler looks for runnable LWPs without it
// and has uvm_swapin wire them. The user-buffer and kernel-range calls widen byte ranges to whole
// pages before they act on a map.
KERNEL_BEGIN

vaddr_t uvm_uareas;
int uvm_nuarea;
int uvm_uareas_slock;

void
uvm_proc_fork(struct proc *p1, struct proc *p2, boolean_t shared)
{
	if (shared)
		uvmspace_share(p1, p2);
	else
		p2->p_vmspace = uvmspace_fork(p1->p_vmspace);
}

void
uvm_proc_exit(struct proc *p)
{
	struct lwp *l = curlwp;
	KASSERT(p == l->l_proc);
	struct vmspace *ovm = p->p_vmspace;
	// The exiting LWP keeps running in the kernel, so it moves onto proc0's vmspace first. Freeing
	// ovm before the switch could tear down the pmap still in use.
	pmap_deactivate(l);
	p->p_vmspace = proc0.p_vmspace;
	pmap_activate(l);
	uvmspace_free(ovm);
}

// True means a cached u-area, still wired; false means fresh address space that needs wiring
// before use.
bool
uvm_uarea_alloc(vaddr_t *uaddrp)
{
	vaddr_t uaddr = uvm_uareas;
	if (uaddr != 0) {
		// The first word of a free u-area holds the address of the next one; 0 ends the list.
		uvm_uareas = *reinterpret_cast<vaddr_t *>(uaddr);
		uvm_nuarea--;
		*uaddrp = uaddr;
		return true;
	}
	*uaddrp = uvm_km_valloc1(kernel_map, USPACE, USPACE, UVM_UNKNOWN_OFFSET, 0);
	return false;
}

/* A u-area still wired goes to the head of the cache. */
void
uvm_uarea_free(vaddr_t uaddr)
{
	*reinterpret_cast<vaddr_t *>(uaddr) = uvm_uareas;
	uvm_uareas = uaddr;
	uvm_nuarea++;
}

// uvm_uarea_free sets no bound on the cache, so it shrinks to UVM_NUAREA_MAX, or to nothing with
// empty set, here.
void
uvm_uarea_drain(boolean_t empty)
{
	int leave = empty ? 0 : UVM_NUAREA_MAX;
	while (uvm_nuarea > leave) {
		vaddr_t uaddr = uvm_uareas;
		// Read the link before the free, which takes the u-area's mapping away.
		uvm_uareas = *reinterpret_cast<vaddr_t *>(uaddr);
		uvm_nuarea--;
		uvm_km_free(kernel_map, uaddr, USPACE);
	}
}

void
uvm_lwp_fork(struct lwp *l1, struct lwp *l2, void *stack, size_t stacksize,
    void (*func)(void *), void *arg)
{
	if ((l2->l_flag & L_INMEM) == 0) {
		int error = uvm_fault_wire(kernel_map, l2->l_addr, l2->l_addr + USPACE,
		    VM_FAULT_WIRING, VM_PROT_READ | VM_PROT_WRITE);
		if (error != 0)
			panic("uvm_lwp_fork: uvm_fault_wire failed: %d", error);
		l2->l_flag |= L_INMEM;
	}
	cpu_lwp_fork(l1, l2, stack, stacksize, func, arg);
}

void
uvm_lwp_exit(struct lwp *l)
{
	// No unwiring here: uvm_uarea_alloc relies on cached u-areas being resident.
	uvm_uarea_free(l->l_addr);
	l->l_addr = 0;
	l->l_flag &= ~L_INMEM;
}

void
uvm_init_limits(struct proc *p)
{
	struct rlimit *rl = p->p_limit->pl_rlimit;
	rl[RLIMIT_STACK].rlim_cur = DFLSSIZ;
	rl[RLIMIT_STACK].rlim_max = maxsmap;
	rl[RLIMIT_DATA].rlim_cur = DFLDSIZ;
	rl[RLIMIT_DATA].rlim_max = maxdmap;
	// The cast widens the product, since free memory in bytes may not fit an int.
	rl[RLIMIT_RSS].rlim_cur = (int64_t)uvmexp.free * PAGE_SIZE;
}

// Nonzero rw asks about reading, zero about writing. The answer describes the map only while the
// read lock is held.
boolean_t
uvm_kernacc(caddr_t addr, size_t len, int rw)
{
	int prot = rw != 0 ? VM_PROT_READ : VM_PROT_WRITE;
	vaddr_t saddr = trunc_page((vaddr_t)addr);
	vaddr_t eaddr = round_page((vaddr_t)addr + len);
	vm_map_lock_read(kernel_map);
	boolean_t rv = uvm_map_checkprot(kernel_map, saddr, eaddr, prot);
	vm_map_unlock_read(kernel_map);
	return rv;
}

int
uvm_vslock(struct proc *p, void *addr, size_t len, int access)
{
	struct vm_map *map = &p->p_vmspace->vm_map;
	vaddr_t start = trunc_page((vaddr_t)addr);
	vaddr_t end = round_page((vaddr_t)addr + len);
	/* Wiring past the daemon's limit would leave it nothing to page out. */
	if ((int64_t)((end - start) >> PAGE_SHIFT) + uvmexp.wired > uvmexp.wired_max)
		return EAGAIN;
	return uvm_fault_wire(map, start, end, VM_FAULT_WIRING, access);
}

// Pass the addr and len given to uvm_vslock, so that rounding finds the same pages.
void
uvm_vsunlock(struct proc *p, void *addr, size_t len)
{
	uvm_fault_unwire(&p->p_vmspace->vm_map, trunc_page((vaddr_t)addr),
	    round_page((vaddr_t)addr + len));
}

int
uvm_coredump_walkmap(struct lwp *l, struct vnode *vp, struct ucred *cred,
    int (*func)(struct lwp *, struct vnode *, struct ucred *, struct uvm_coredump_state *),
    void *cookie)
{
	struct vmspace *vm = l->l_proc->p_vmspace;
	struct vm_map *map = &vm->vm_map;
	struct uvm_coredump_state state;

	KASSERT((map->flags & VM_MAP_INTRSAFE) == 0);
	vm_map_lock_read(map);
	struct uvm_map_entry *entry = map->header.next;
	while (entry != &map->header) {
		KASSERT(!UVM_ET_ISSUBMAP(entry));
		KASSERT(entry->start < VM_MAXUSER_ADDRESS && entry->end <= VM_MAXUSER_ADDRESS);
		state.cookie = cookie;
		state.start = entry->start;
		state.end = entry->end;
		state.prot = entry->prot;
		state.flags = 0;
		struct uvm_object *uobj = entry->object.uvm_obj;
		struct amap *amap = entry->overlay.amap;
		// Left out are entries with no backing, unwritable ones without an amap (no private
		// changes to save), device mappings and unreadable ranges.
		if ((uobj == nullptr && amap == nullptr) ||
		    ((entry->prot & VM_PROT_WRITE) == 0 && amap == nullptr) ||
		    (uobj != nullptr && uobj->pgops == &uvm_deviceops) ||
		    (entry->prot & VM_PROT_READ) == 0)
			state.flags |= UVM_COREDUMP_NODUMP;
		if (entry->start >= vm->vm_stack_limit_addr)
			state.flags |= UVM_COREDUMP_STACK;

		/* The writer may sleep: the map may change under it. */
		vm_map_unlock_read(map);
		int error = func(l, vp, cred, &state);
		if (error != 0)
			return error;
		vm_map_lock_read(map);
		// Resume by address, because entry may be gone after the unlocked call. If nothing is
		// mapped at state.end, the lookup yields the entry before it, whose successor is next.
		if (!uvm_map_lookup_entry(map, state.end, &entry))
			entry = entry->next;
	}
	vm_map_unlock_read(map);
	return 0;
}

int
uvm_io(struct vm_map *map, struct uio *uio)
{
	if (uio->uio_resid == 0)
		return 0;

	/* User addresses are 32-bit values: a range past 0xffffffff wraps. */
	uint32_t togo = uio->uio_resid;
	uint32_t baseva = (uint32_t)uio->uio_offset;
	// The address of the last byte, not one past it: 0xfffff000 with 0x1000 bytes ends at
	// 0xffffffff and is not taken for a wrap.
	uint32_t endva = baseva + (togo - 1);
	if (endva < baseva)
		return EIO;
	if (baseva >= (uint32_t)VM_MAXUSER_ADDRESS)
		return 0;
	if (endva >= (uint32_t)VM_MAXUSER_ADDRESS)
		togo = (uint32_t)VM_MAXUSER_ADDRESS - baseva;

	// With 4 KB pages, offset 0x1ff0 and 0x20 bytes give pageoffset 0xff0, baseva 0x1000 and a
	// two-page chunk; sz is then cut from 0x1010 to 0x20.
	uint32_t pageoffset = baseva & PAGE_MASK;
	baseva &= ~(uint32_t)PAGE_MASK;
	vsize_t chunksz = round_page((vsize_t)togo + pageoffset);
	if (chunksz > UVM_IO_CHUNK)
		chunksz = UVM_IO_CHUNK;

	int error = 0;
	while (togo > 0) {
		vaddr_t kva;
		error = uvm_map_extract(map, baseva, chunksz, kernel_map, &kva,
		    UVM_EXTRACT_QREF | UVM_EXTRACT_CONTIG | UVM_EXTRACT_MAXPROT);
		if (error != 0) {
			// Kernel address space may be too fragmented for the chunk, so retry with half of it,
			// down to one page.
			if (error == ENOMEM && chunksz > PAGE_SIZE) {
				chunksz = trunc_page(chunksz / 2);
				if (chunksz < PAGE_SIZE)
					chunksz = PAGE_SIZE;
				continue;
			}
			break;
		}
		vsize_t sz = chunksz - pageoffset;
		if (sz > togo)
			sz = togo;
		error = uiomove(reinterpret_cast<void *>(kva + pageoffset), sz, uio);
		togo -= (uint32_t)sz;

		struct uvm_map_entry *dead;
		vm_map_lock(kernel_map);
		// Unlink under the lock, but drop the references only after releasing it.
		uvm_unmap_remove(kernel_map, kva, kva + chunksz, &dead, nullptr);
		vm_map_unlock(kernel_map);
		if (dead != nullptr)
			uvm_unmap_detach(dead, AMAP_REF_ALL);
		if (error != 0)
			break;
		baseva += (uint32_t)chunksz;
		pageoffset = 0;
	}
	return error;
}

void
uvm_swapin(struct lwp *l)
{
	int error = uvm_fault_wire(kernel_map, l->l_addr, l->l_addr + USPACE, VM_FAULT_WIRING,
	    VM_PROT_READ | VM_PROT_WRITE);
	if (error != 0)
		panic("uvm_swapin: rewiring stack failed: %d", error);
	cpu_swapin(l);
	{
		// Queueing the LWP and marking it resident must look like one step to interrupt handlers.
		SplGuard s(splhigh());
		if (l->l_stat == LSRUN)
			setrunqueue(l);
		l->l_flag |= L_INMEM;
	}
	l->l_swtime = 0;
	uvmexp.swapins++;
}

/* The swapper's choice: the runnable LWP out of memory longest, niced ones later. */
struct lwp *
uvm_swapin_pick(void)
{
	struct lwp *ll = nullptr;
	int ppri = INT32_MIN;
	proclist_lock_read();
	for (struct lwp *l = list_first(&alllwp); l != nullptr; l = list_next(l, &lwp::l_list)) {
		if (l->l_stat != LSRUN || (l->l_flag & L_INMEM) != 0)
			continue;
		// Ten ticks of swtime and five of slptime at nice NZERO + 4 give 15 - 32 = -17, hence the
		// INT32_MIN start. On a tie the earlier LWP in the list wins.
		int pri = (int)l->l_swtime + (int)l->l_slptime - (l->l_proc->p_nice - NZERO) * 8;
		if (pri > ppri) {
			ll = l;
			ppri = pri;
		}
	}
	proclist_unlock_read();
	return ll;
}

[[noreturn]] void
uvm_scheduler(void)
{
	for (;;) {
		struct lwp *l = uvm_swapin_pick();
		if (l == nullptr) {
			(void)tsleep(&proc0, PVM, "scheduler", 0);
			continue;
		}
		// Wire a u-area only if its pages leave some memory free; otherwise wait, then choose
		// afresh.
		if (uvmexp.free > (int)(USPACE >> PAGE_SHIFT))
			uvm_swapin(l);
		else
			uvm_wait("schedpwait");
	}
}

KERNEL_END
