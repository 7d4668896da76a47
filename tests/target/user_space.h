/*
 * Building a user address space from the kernel side for the board's user-mode cases:
 * pages mapped at fixed addresses, and bytes moved in and out through uvm_io (which
 * also writes read-only text).
 */
#ifndef _TESTS_TARGET_USER_SPACE_H_
#define _TESTS_TARGET_USER_SPACE_H_

#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/uio.h"
#include "machine/cache.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/vmparam.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"

namespace userspace {

// Moves len bytes between k and user address va of vm (UIO_WRITE: into the space).
inline int
space_io(struct vmspace *vm, uint32_t va, void *k, size_t len, int dir)
{
	struct iovec iov = {k, (uint32_t)len};
	struct uio uio = {&iov, 1, (off_t)va, (uint32_t)len, UIO_SYSSPACE, dir, nullptr};
	return uvm_io(vmspace_map(vm), &uio);
}

inline uint32_t
space_word(struct vmspace *vm, uint32_t va)
{
	uint32_t w = 0xdeadbeef;
	(void)space_io(vm, va, &w, 4, UIO_READ);
	return w;
}

// One private anonymous page at va, copied at a fork.
inline int
map_page(struct vmspace *vm, vaddr_t va, int prot)
{
	return uvm_map(vmspace_map(vm), &va, PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(prot, VM_PROT_ALL, INH_COPY, UVM_ADV_NORMAL,
		UVM_FLAG_FIXED | UVM_FLAG_COW));
}

// The Status a user program runs with: user mode, EXL, interrupts on, every line.
constexpr uint32_t SR_USER = 0x0000ff13;

// Makes l return to user mode at pc with stack pointer sp, once its text is in place:
// the text went in through kernel mappings of other cache colours.
inline void
enter_user(struct lwp *l, uint32_t sp, uint32_t pc)
{
	mips_dcache_wbinv_all();
	mips_icache_sync_all();
	uint32_t *r = l->l_md.md_regs->f_regs;
	memset(r, 0, MIPS_FRAME_SIZE);
	r[FRAME_SP] = sp;
	r[FRAME_SR] = SR_USER;
	r[FRAME_PC] = pc;
}

} // namespace userspace

#endif
