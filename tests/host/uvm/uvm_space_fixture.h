/*
 * The VM system started once over the pmap stand-in, with process records, user reads
 * and writes through the fault handler, kernel-address faults resolved through
 * kernel_map, and an object whose pager fails at one page. Include after system and
 * GoogleTest headers.
 */
#ifndef _TESTS_HOST_UVM_UVM_SPACE_FIXTURE_H_
#define _TESTS_HOST_UVM_UVM_SPACE_FIXTURE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_vmspace.h"

namespace spacefix {
/* Starts the VM system the first time, over bytes of memory. */
void boot(size_t bytes = 16u << 20);

/* An object whose pager's get fails with EIO at one page (until the next boot()). */
vx::uvm_object *failing_object(int fail_page);

/* A process with its own space over the user range (limits: 2 MB stack). */
struct Proc {
	vx::proc p{};
	vx::lwp l{};
	vx::plimit lim{};
};
Proc *new_proc();

/* User access through faults; false when the fault fails. */
bool poke(vx::vmspace *vm, vx::vaddr_t va, uint8_t v);
bool peek(vx::vmspace *vm, vx::vaddr_t va, uint8_t *v);

/* Anonymous memory at va (fixed), private (copy-on-write) or shared. */
vx::vaddr_t map_anon(vx::vmspace *vm, vx::vaddr_t va, int npages, int prot, int inh, bool priv);

struct Trans { vx::vaddr_t va; uint64_t pa; int prot; bool wired; };
std::vector<Trans> translations(vx::vmspace *vm);
int wired_pages();	/* pages with a non-zero wire count */
} // namespace spacefix

#endif
