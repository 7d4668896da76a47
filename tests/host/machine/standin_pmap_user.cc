// User accesses through the pmap stand-in's software translations, faulting like the trap
// handler. A file of its own: only tests that link the fault handler pull it in.
#include <cerrno>
#include <cstring>
#include <string>

#include "host.h"

#include "standin_pmap.h"

#include "kern/types.h"
#include "kern/errno.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"

namespace {
constexpr uintptr_t PG = 4096;

int
user_access(vx::vm_map *map, uintptr_t va, unsigned char *buf, size_t len, bool write)
{
	const int need = write ? VM_PROT_WRITE : VM_PROT_READ;
	while (len > 0) {
		uintptr_t page = va & ~(PG - 1);
		size_t n = page + PG - va < len ? page + PG - va : len;
		uint64_t pa;
		int prot;
		bool faulted = false;
		while (!vxhost::lookup_translation(map->pmap, page, &pa, &prot) || (prot & need) == 0) {
			/* A resolved fault leaves a usable translation: a second one is the handler's fault. */
			if (faulted)
				throw vxhost::Panic("host user access: fault at " + std::to_string(page) +
				    " resolved without a usable translation");
			if (vx::uvm_fault(map, page, VM_FAULT_INVALID, need) != 0)
				return EFAULT;
			faulted = true;
		}
		vxhost::note_access(pa, write);
		unsigned char *p = vxhost::phys_ptr(pa + (va - page));
		if (write)
			std::memcpy(p, buf, n);
		else
			std::memcpy(buf, p, n);
		va += n;
		buf += n;
		len -= n;
	}
	return 0;
}
} // namespace

namespace vxhost {
int host_user_read(vx::vm_map *map, uintptr_t va, void *buf, size_t len)
{
	return user_access(map, va, static_cast<unsigned char *>(buf), len, false);
}

int host_user_write(vx::vm_map *map, uintptr_t va, const void *buf, size_t len)
{
	return user_access(map, va, static_cast<unsigned char *>(const_cast<void *>(buf)), len,
	    true);
}
} // namespace vxhost
