/*
 * The host stand-in of the pmap: physical memory is one memfd, mapped once as the
 * direct-mapped segment; the kernel virtual span is reserved at the board's addresses
 * and kernel mappings really map the memfd pages there; user pmaps are software tables
 * that are never dereferenced. Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_MACHINE_STANDIN_PMAP_H_
#define _TESTS_HOST_MACHINE_STANDIN_PMAP_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vx {
struct pmap;
struct vm_map;
}

namespace vxhost {

/* Kernel virtual space the stand-in reserves from the board's first kernel address. */
constexpr uintptr_t kva_start = 0xc0000000u;
constexpr size_t kva_size = 64u << 20;

/*
 * The fake board start-up: clears the page layer's state, (re)creates physical memory of
 * the given size and loads it as two segments with a hole between them, the first not
 * at frame 0 (frames [first_frame, hole_start) and [hole_end, bytes / 4096)).
 */
struct PhysLayout { uint32_t first_frame, hole_start, hole_end, end_frame; };
PhysLayout pmap_boot(size_t bytes = 8u << 20);

/* Host address of a physical address through the direct-mapped segment. */
unsigned char *phys_ptr(uint64_t pa);

/* Calls of pmap_zero_page and pmap_copy_page since the last boot. */
unsigned long zero_page_calls();
unsigned long copy_page_calls();
bool pmap_init_called();

/* The colour mask of pmap_prefer (0 or 0x3000 on the boards). */
void set_prefer_mask(uintptr_t mask);

/* pmap_enter with the can-fail flag consults this; true means fail with ENOMEM. */
void set_enter_fail_script(std::function<bool()> fails);

struct Translation {
	vx::pmap *pm;
	uintptr_t va;
	uint64_t pa;
	int prot;
	bool wired;
};
std::vector<Translation> translations();

/* Referenced and modified bits of a managed page. */
bool page_referenced(uint64_t pa);
bool page_modified(uint64_t pa);

/* The software translation of a page of a pmap: false when there is none. */
bool lookup_translation(vx::pmap *pm, uintptr_t va, uint64_t *pa, int *prot);
/* What the hardware does on an access through a translation: referenced, modified. */
void note_access(uint64_t pa, bool write);

/*
 * User memory of a map as a user access sees it: page by page through the pmap's
 * translations; a missing translation, or a write through a read-only one, takes the
 * fault the trap handler would (uvm_fault on the page) and retries. 0, or EFAULT when a
 * fault fails.
 */
int host_user_read(vx::vm_map *map, uintptr_t va, void *buf, size_t len);
int host_user_write(vx::vm_map *map, uintptr_t va, const void *buf, size_t len);

} // namespace vxhost

#endif
