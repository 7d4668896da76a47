// Kernel virtual to physical addresses: the unmapped segments by masking, the mapped
// kernel range through Sysmap.
#include "kern/prf_services.h"
#include "kern/systm.h"
#include "machine/cpuregs.h"
#include "machine/pmap.h"

KERNEL_BEGIN

uint64_t
kvtophys1(vaddr_t kva, bool *valid)
{
	uint32_t va = static_cast<uint32_t>(kva);
	if (valid != nullptr)
		*valid = false;
	if (va >= 0x80000000u && va < 0xc0000000u) {
		if (valid != nullptr)
			*valid = true;
		return va & 0x1fffffffu;
	}
	if (va >= 0xc0000000u && va < 0xffffc000u) {
		uint32_t index = (va - 0xc0000000u) >> 12;
		if (index >= Sysmapsize) {
			printf("oops: Sysmap overrun, max %d index %d\n", static_cast<int>(Sysmapsize),
			    static_cast<int>(index));
		} else {
			uint32_t pte = Sysmap[index].pt_entry;
			uint64_t pa = (static_cast<uint64_t>(pte & 0x3fffffc0u) << 6) | (va & 0xfffu);
			if ((pte & MIPS3_PG_V) == 0)
				printf("kvtophys: pte not valid for %lx\n", static_cast<unsigned long>(va));
			else if (valid != nullptr)
				*valid = true;
			return pa;
		}
	}
	printf("Virtual address %lx: cannot map to physical\n", static_cast<unsigned long>(va));
	// From inside the debugger (machine kvtop) the message is the answer.
	if (!db_active)
		cpu_Debugger();
	return 0;
}

uint64_t
kvtophys(vaddr_t kva)
{
	return kvtophys1(kva, nullptr);
}

KERNEL_END
