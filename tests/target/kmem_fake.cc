// A small kmem_map for the board tests of the allocators: a static arena of pages that
// stands in for the VM system's kernel memory, so malloc and the pools' header pages
// run with the board's 32-bit pointers and record sizes.
#include "ktest.h"
#include "kern/malloc.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "kmem_fake.h"

namespace {

alignas(4096) char arena[kFakeKmemPages][4096];
bool used[kFakeKmemPages];
struct kmemusage usage[kFakeKmemPages];
/* kmem_map: one entry over the whole arena, so the real protection check answers. */
struct vm_map fake_map;
struct uvm_map_entry arena_entry;

int page_of(vaddr_t va) { return (int)((va - (vaddr_t)arena) >> 12); }

} // namespace

int fake_kmem_freed_pages;

void
fake_kmem_init(void)
{
	vaddr_t lo = (vaddr_t)arena[0], hi = lo + sizeof(arena);
	uvm_map_setup(&fake_map, lo, hi, VM_MAP_INTRSAFE);
	fake_map.pmap = pmap_kernel();
	arena_entry = {};
	arena_entry.start = lo;
	arena_entry.end = hi;
	arena_entry.prot = VM_PROT_READ | VM_PROT_WRITE;
	arena_entry.max_prot = VM_PROT_ALL;
	uvm_map_link(&fake_map, &fake_map.header, &arena_entry);
	fake_map.size = hi - lo;
	kmem_map = &fake_map;
	kmembase = arena[0];
	kmemlimit = arena[0] + sizeof(arena);
	kmemusage = usage;
	nkmempages = kFakeKmemPages;
}

bool
fake_kmem_page_used(const void *va)
{
	return used[page_of((vaddr_t)va)];
}

KERNEL_BEGIN

/* First fit over the arena; a run of npages contiguous pages. */
vaddr_t
uvm_km_kmemalloc1(struct vm_map *, struct uvm_object *, vsize_t size, vsize_t, uint64_t, int)
{
	int n = (int)((size + 4095) >> 12);
	for (int i = 0; i + n <= kFakeKmemPages; i++) {
		int j = 0;
		while (j < n && !used[i + j])
			j++;
		if (j < n)
			continue;
		for (j = 0; j < n; j++)
			used[i + j] = true;
		return (vaddr_t)arena[i];
	}
	return 0;
}

void
uvm_km_free(struct vm_map *, vaddr_t va, vsize_t size)
{
	for (int i = page_of(va), n = (int)((size + 4095) >> 12); n > 0; i++, n--) {
		used[i] = false;
		fake_kmem_freed_pages++;
	}
}

vaddr_t
uvm_km_alloc_poolpage1(struct vm_map *map, struct uvm_object *, boolean_t)
{
	return uvm_km_kmemalloc1(map, nullptr, 4096, 0, 0, 0);
}

void
uvm_km_free_poolpage1(struct vm_map *map, vaddr_t va)
{
	uvm_km_free(map, va, 4096);
}

/* The image does not start the VM system yet: kernel_map does not exist, nothing is in it. */
boolean_t
uvm_kernacc(caddr_t, size_t, int)
{
	return 0;
}

KERNEL_END
