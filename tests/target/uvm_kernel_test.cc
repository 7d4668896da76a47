// The VM system on the board after its start-up: the page layer's invariants and a seeded
// walk over real pages, and maps of the kernel whose entries come from 42-entry chunk
// pages that the kernel maps into the map itself.
#include "ktest.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/sysctl.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_meter.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "../common/uvm_map_checker.h"
#include "../common/uvm_kernel_pages.h"
#include "../common/uvm_page_checker.h"

namespace {

/* Interrupt-safe submaps of kernel_map: they take their entries from chunk pages. */
struct vm_map_kernel walk_map_store, chunk_map_store;

uvm_page_walk page_walk;
uvm_map_model map_model;

struct kmapent_chunk *chunk_of(struct uvm_map_entry *e)
{
	return reinterpret_cast<struct kmapent_chunk *>((vaddr_t)e & ~(vaddr_t)PAGE_MASK);
}

} // namespace

void
uvm_page_state(int *failures)
{
	uvm_note_kmem_frames();
	const char *why = uvm_page_check(uvm_kernel_memory_page);
	if (why != nullptr)
		printf("  after the start-up: %s\n", why);
	KT_CHECK(why == nullptr);
	KT_CHECK(uvmexp.free > 0 && uvmexp.vmpages > uvmexp.free);

	const int free0 = uvmexp.free;
	int step = -1;
	why = uvm_page_random_walk(page_walk, 0x9a9e5eedu, 150, &step, uvm_kernel_memory_page);
	if (why != nullptr)
		printf("  page walk, step %d: %s\n", step, why);
	KT_CHECK(why == nullptr);
	KT_CHECK_EQ(uvmexp.free, free0);
}

void
uvm_kernel_map_walk(int *failures)
{
	KT_CHECK_EQ((int)UVM_KMAPENT_CHUNK, 42);
	vaddr_t lo = 0, hi = 0;
	struct vm_map *map = uvm_km_suballoc(kernel_map, &lo, &hi, 0x200000, VM_MAP_INTRSAFE, 0,
	    &walk_map_store);
	KT_CHECK_EQ(hi - lo, 0x200000u);
	const int chunks0 = ukh_alloc;
	uvm_map_walk_params::request last{};
	// Long enough that the live entries outgrow a chunk wherever the submap lands.
	uvm_map_walk_params p{ map, 0, true, 0x6b3au, 1500, 8, &last };
	int step = -1;
	const char *why = uvm_map_random_walk(p, map_model, &step);
	if (why != nullptr)
		printf("  map walk, step %d: %s (hint 0x%lx start 0x%lx len 0x%lx flags 0x%x error %d)\n",
		    step, why, (u_long)last.hint, (u_long)last.start, (u_long)last.len, last.flags,
		    last.error);
	KT_CHECK(why == nullptr);
	/* The walk's entries outgrew one chunk: the later ones are mapped in the map too. */
	KT_CHECK(ukh_alloc - chunks0 >= 2);
	int chunk_entries = 0;
	for (struct uvm_map_entry *e = map->header.next; e != &map->header; e = e->next)
		if (e->flags & UVM_MAP_KMAPENT) {
			chunk_entries++;
			KT_CHECK(pmap_extract(pmap_kernel(), e->start, nullptr));
		}
	KT_CHECK(chunk_entries >= 1);

	/* Every mapping goes again, whole. */
	for (int i = 0; i < map_model.n; i++)
		uvm_unmap1(map, map_model.s[i], map_model.e[i], 0);
	for (struct uvm_map_entry *e = map->header.next; e != &map->header; e = e->next)
		KT_CHECK(e->flags & UVM_MAP_KMAPENT);
	KT_CHECK(uvm_map_check(map) == nullptr);
}

void
uvm_kernel_map_chunks(int *failures)
{
	vaddr_t lo = 0, hi = 0;
	struct vm_map *map = uvm_km_suballoc(kernel_map, &lo, &hi, 0x10000, VM_MAP_INTRSAFE, 0,
	    &chunk_map_store);
	struct vm_map_kernel *vmk = &chunk_map_store;
	const int alloc0 = ukh_alloc, free0 = ukh_free;
	const int cap = (int)UVM_KMAPENT_CHUNK;

	/* A new chunk: its entry 0 maps its own page, entry 1 is handed out, 40 stay free. */
	struct uvm_map_entry *first = uvm_kmapent_take(map, 0);
	KT_CHECK(first != nullptr);
	if (first == nullptr)
		return;
	struct kmapent_chunk *ukh = chunk_of(first);
	KT_CHECK(first == &ukh->ukh_entries[1]);
	KT_CHECK_EQ(ukh->ukh_nused, 2);
	KT_CHECK_EQ(ukh_alloc, alloc0 + 1);
	KT_CHECK((vaddr_t)ukh >= lo && (vaddr_t)ukh < hi);
	paddr_t pa = 0;
	KT_CHECK(pmap_extract(pmap_kernel(), (vaddr_t)ukh, &pa));
	KT_CHECK((PHYS_TO_VM_PAGE(pa)->pqflags & PQ_FREE) == 0);
	KT_CHECK_EQ(map->nentries, 1);
	KT_CHECK(map->header.next->flags & UVM_MAP_KMAPENT);
	int nfree = 0;
	for (struct uvm_map_entry *e = ukh->ukh_freelist; e != nullptr; e = e->next)
		nfree++;
	KT_CHECK_EQ(nfree, cap - 2);

	/* Full, it leaves the list; the next take maps a second chunk page. */
	struct uvm_map_entry *held[UVM_KMAPENT_CHUNK];
	int nheld = 0;
	held[nheld++] = first;
	while (ukh->ukh_nused < cap && nheld < cap)
		held[nheld++] = uvm_kmapent_take(map, 0);
	KT_CHECK_EQ(nheld, cap - 1);
	KT_CHECK(list_first(&vmk->kentry_chunks) == nullptr);
	struct uvm_map_entry *next = uvm_kmapent_take(map, 0);
	KT_CHECK_EQ(ukh_alloc, alloc0 + 2);
	struct kmapent_chunk *ukh2 = chunk_of(next);
	KT_CHECK(ukh2 != ukh);
	KT_CHECK_EQ(map->nentries, 2);

	/* Emptied while the second is listed, the first is unmapped and its page freed. */
	const int pages = uvmexp.free;
	while (nheld > 0)
		uvm_kmapent_free(held[--nheld]);
	KT_CHECK_EQ(ukh_free, free0 + 1);
	KT_CHECK_EQ(uvmexp.free, pages + 1);
	KT_CHECK((PHYS_TO_VM_PAGE(pa)->pqflags & PQ_FREE) != 0);
	KT_CHECK(!pmap_extract(pmap_kernel(), (vaddr_t)ukh, nullptr));
	KT_CHECK_EQ(map->nentries, 1);

	/* Alone on the list, the second stays mapped when emptied. */
	uvm_kmapent_free(next);
	KT_CHECK_EQ(ukh_free, free0 + 1);
	KT_CHECK(pmap_extract(pmap_kernel(), (vaddr_t)ukh2, nullptr));
	KT_CHECK(list_first(&vmk->kentry_chunks) == static_cast<kmapent_chunk_header *>(ukh2));
	KT_CHECK(uvm_map_check(map) == nullptr);
}

/* The vm nodes answer from the running VM system, with the board's record layouts. */
void
uvm_sysctl_nodes(int *failures)
{
	if ((sysctl_root.sysctl_flags & CTLFLAG_PERMANENT) == 0)
		sysctl_init();		/* main's step, which this image leaves to its cases */
	const int s = splhigh();	/* no counter moves between a read and its check */

	static uint8_t buf[640];
	int name[2] = {CTL_VM, VM_UVMEXP2};
	size_t len = sizeof(buf);
	KT_CHECK_EQ(old_sysctl(name, 2, buf, &len, nullptr, 0, nullptr), 0);
	KT_CHECK_EQ(len, 616u);
	auto slot = [&](int n) {
		int64_t v;
		memcpy(&v, buf + 8 * n, 8);
		return v;
	};
	KT_CHECK_EQ(slot(0), 4096);
	KT_CHECK_EQ(slot(1), 4095);
	KT_CHECK_EQ(slot(2), 12);
	KT_CHECK_EQ(slot(3), uvmexp.vmpages);
	KT_CHECK_EQ(slot(4), uvmexp.free);
	KT_CHECK_EQ(slot(76), 0);

	name[1] = VM_UVMEXP;
	len = sizeof(buf);
	KT_CHECK_EQ(old_sysctl(name, 2, buf, &len, nullptr, 0, nullptr), 0);
	KT_CHECK_EQ(len, 376u);
	KT_CHECK_EQ(memcmp(buf, &uvmexp, 376), 0);

	const struct { int node; int want; } ints[] = {
		{ VM_NKMEMPAGES, nkmempages }, { VM_MAXSLP, 20 }, { VM_USPACE, 8192 },
	};
	for (const auto &row : ints) {
		int v = -1;
		name[1] = row.node;
		len = sizeof(v);
		KT_CHECK_EQ(old_sysctl(name, 2, &v, &len, nullptr, 0, nullptr), 0);
		KT_CHECK_EQ(v, row.want);
	}
	splx(s);
}
