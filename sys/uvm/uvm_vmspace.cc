// Address spaces: creation, vfork-style sharing, the copy made at fork by each entry's
// inheritance, the reset at exec and the release.
#include "kern/systm.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/lwp.h"
#include "kern/shm.h"
#include "kern/proc_export.h"
#include "machine/vmparam.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_vmspace.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

KERNEL_BEGIN

POOL_INIT(uvm_vmspace_pool, sizeof(struct vmspace), 0, 0, 0, "vmsppl", &pool_allocator_nointr);

struct vmspace vmspace0;

namespace {
void object_reference(struct uvm_map_entry *entry)
{
	struct uvm_object *uobj = entry->object.uvm_obj;
	if (uobj != nullptr && uobj->pgops != nullptr && uobj->pgops->op_reference != nullptr)
		uobj->pgops->op_reference(uobj);
}

/* Appends a copy of old_entry to the end of the new map: no wirings, its own references. */
struct uvm_map_entry *fork_entry(struct vm_map *new_map, struct uvm_map_entry *old_entry,
    int amap_flags)
{
	struct uvm_map_entry *new_entry = uvm_mapent_get(new_map, 0);
	uvm_mapent_copy(old_entry, new_entry);
	new_entry->wirings = 0;
	if (new_entry->overlay.amap != nullptr)
		amap_ref(new_entry->overlay.amap, (vaddr_t)new_entry->overlay.slot_offset,
		    (new_entry->end - new_entry->start) >> PAGE_SHIFT, amap_flags);
	object_reference(new_entry);
	KASSERT(new_entry->start < new_entry->end);
	uvm_map_link(new_map, new_map->header.prev, new_entry);
	return new_entry;
}

/* Lowers the entry's translations, leaving those of wired pages when it has any. */
void protect_unwired(struct pmap *pmap, struct uvm_map_entry *entry, int prot, bool wired_pages)
{
	if (!wired_pages) {
		pmap_protect(pmap, entry->start, entry->end, prot);
		return;
	}
	vaddr_t run = entry->start;
	for (vaddr_t va = entry->start; va < entry->end; va += PAGE_SIZE) {
		paddr_t pa;
		if (!pmap_extract(pmap, va, &pa))
			continue;
		struct vm_page *pg = PHYS_TO_VM_PAGE(pa);
		if (pg == nullptr || pg->wire_count == 0)
			continue;
		if (run < va)
			pmap_protect(pmap, run, va, prot);
		run = va + PAGE_SIZE;
	}
	if (run < entry->end)
		pmap_protect(pmap, run, entry->end, prot);
}

constexpr size_t copied_part = sizeof(struct vmspace) - __builtin_offsetof(struct vmspace, vm_rss_pages);
} // namespace

struct vmspace *
uvmspace_alloc(vaddr_t vmin, vaddr_t vmax)
{
	struct vmspace *vm = static_cast<struct vmspace *>(pool_get(&uvm_vmspace_pool, PR_MAYSLEEP));
	uvmspace_init(vm, nullptr, vmin, vmax);
	return vm;
}

void
uvmspace_init(struct vmspace *vm, struct pmap *pmap, vaddr_t vmin, vaddr_t vmax)
{
	memset(vm, 0, sizeof(*vm));
	uvm_map_setup(&vm->vm_map, vmin, vmax, VM_MAP_PAGEABLE | VM_MAP_HIGHFIRST);
	if (pmap != nullptr)
		pmap_reference(pmap);
	else
		pmap = pmap_create();
	vm->vm_map.pmap = pmap;
	vm->vm_refs = 1;
}

void
uvmspace_share(struct proc *p1, struct proc *p2)
{
	p2->p_vmspace = p1->p_vmspace;
	p1->p_vmspace->vm_refs++;
}

struct vmspace *
uvmspace_fork(struct vmspace *vm1)
{
	struct vm_map *old_map = &vm1->vm_map;

	vm_map_lock(old_map);
	struct vmspace *vm2 = uvmspace_alloc(vm_map_min(old_map), vm_map_max(old_map));
	memcpy(&vm2->vm_rss_pages, &vm1->vm_rss_pages, copied_part);
	struct vm_map *new_map = &vm2->vm_map;
	new_map->size = old_map->size;

	for (struct uvm_map_entry *old_entry = old_map->header.next; old_entry != &old_map->header;
	    old_entry = old_entry->next) {
		KASSERT(!UVM_ET_ISSUBMAP(old_entry));
		KASSERT(UVM_ET_ISCOPYONWRITE(old_entry) || !UVM_ET_ISNEEDSCOPY(old_entry));
		switch (old_entry->inherit) {
		case INH_NONE:
			new_map->size -= old_entry->end - old_entry->start;
			break;
		case INH_SHARE:
			/* Both must see the same anons: the parent gets its own amap first. */
			if (UVM_ET_ISNEEDSCOPY(old_entry))
				amap_copy(old_map, old_entry, 0, 0, 0, 0);
			(void)fork_entry(new_map, old_entry, AMAP_IS_SHARED);
			break;
		case INH_COPY: {
			struct uvm_map_entry *new_entry = fork_entry(new_map, old_entry, 0);
			new_entry->entry_type |= ET_COPYONWRITE | ET_NEEDSCOPY;
			struct amap *amap = old_entry->overlay.amap;
			if (amap == nullptr)
				break;
			bool wired = VM_MAPENT_ISWIRED(old_entry);
			/* Pages wired without their entry (a user buffer during I/O). */
			bool wired_pages = !wired && amap_wired_pages(old_entry);
			/*
			 * The child copies the amap now where the parent keeps using it as it is:
			 * an amap other maps share, shared memory (not copy-on-write), a wiring.
			 */
			bool now = (amap->am_mode & AMAP_IS_SHARED) || !UVM_ET_ISCOPYONWRITE(old_entry) ||
			    wired || wired_pages;
			if (now)
				amap_copy(new_map, new_entry, 0, 0, 0, 0);
			if (wired) {
				/* A wired parent page may not be write-protected: copy now. */
				amap_cow_now(new_map, new_entry);
				break;
			}
			/*
			 * A wired page keeps its writable translation, so the child gets its copy
			 * of it now. The other pages lose write in every map that uses the amap,
			 * not only in this one, so that the next write copies the page the child
			 * still sees.
			 */
			if (wired_pages)
				amap_cow_wired(new_map, new_entry);
			if (!(old_entry->max_prot & VM_PROT_WRITE)) {
				if (!now)
					old_entry->entry_type |= ET_NEEDSCOPY;
				break;
			}
			int prot = old_entry->prot & ~VM_PROT_WRITE;
			if (now) {
				amap_share_protect(old_entry, prot);
				protect_unwired(old_map->pmap, old_entry, prot, wired_pages);
			} else if (!UVM_ET_ISNEEDSCOPY(old_entry)) {
				pmap_protect(old_map->pmap, old_entry->start, old_entry->end, prot);
				old_entry->entry_type |= ET_NEEDSCOPY;
			}
			break;
		}
		default:
			panic("uvmspace_fork: bad inheritance %d", old_entry->inherit);
		}
	}
	vm_map_unlock(old_map);

	if (vm1->vm_shmsegs != nullptr)
		shmfork(vm1, vm2);
	return vm2;
}

void
uvmspace_unshare(struct lwp *l)
{
	struct proc *p = l->l_proc;
	struct vmspace *ovm = p->p_vmspace;
	if (ovm->vm_refs == 1)
		return;
	struct vmspace *nvm = uvmspace_fork(ovm);
	pmap_deactivate(l);
	p->p_vmspace = nvm;
	pmap_activate(l);
	uvmspace_free(ovm);
}

void
uvmspace_exec(struct lwp *l, vaddr_t start, vaddr_t end)
{
	struct proc *p = l->l_proc;
	struct vmspace *vm = p->p_vmspace;
	struct vm_map *map = &vm->vm_map;

	if (vm->vm_refs == 1) {
		if (vm->vm_shmsegs != nullptr)
			shmexit(vm);
		map->flags &= ~VM_MAP_LOCKFUTURE;
		uvm_unmap1(map, vm_map_min(map), vm_map_max(map), 0);
		KASSERT(map->header.prev == &map->header);
		KASSERT(map->nentries == 0);
		map->header.end = start;
		map->header.start = end;
		return;
	}
	struct vmspace *nvm = uvmspace_alloc(start, end);
	pmap_deactivate(l);
	p->p_vmspace = nvm;
	pmap_activate(l);
	uvmspace_free(vm);
}

void
uvmspace_free(struct vmspace *vm)
{
	if (--vm->vm_refs > 0)
		return;
	if (vm->vm_shmsegs != nullptr)
		shmexit(vm);
	struct vm_map *map = &vm->vm_map;
	if (map->nentries != 0) {
		struct uvm_map_entry *dead;
		uvm_unmap_remove(map, vm_map_min(map), vm_map_max(map), &dead, nullptr);
		if (dead != nullptr)
			uvm_unmap_detach(dead, 0);
	}
	KASSERT(map->nentries == 0);
	KASSERT(map->size == 0);
	pmap_destroy(map->pmap);
	pool_put(&uvm_vmspace_pool, vm);
}

/* Borrowers take a reference only while the owner still holds one. */
bool
vmspace_ref(struct vmspace *vm)
{
	if (vm->vm_refs <= 0)
		return false;
	vm->vm_refs++;
	return true;
}

struct vm_map *
vmspace_map(struct vmspace *vm)
{
	return &vm->vm_map;
}

segsz_t
vmspace_ssize(const struct vmspace *vm)
{
	return vm->vm_stack_pages;
}

vaddr_t
vmspace_stack_limit(const struct vmspace *vm)
{
	return vm->vm_stack_limit_addr;
}

struct pmap *
proc_pmap(struct proc *p)
{
	return p->p_vmspace->vm_map.pmap;
}

void
vmspace_export_sizes(const struct vmspace *vm, struct vmspace_sizes *sz)
{
	sz->rss = (uint32_t)vm->vm_rss_pages;
	sz->tsize = (uint32_t)vm->vm_text_pages;
	sz->dsize = (uint32_t)vm->vm_data_pages;
	sz->ssize = (uint32_t)vm->vm_stack_pages;
}

KERNEL_END
