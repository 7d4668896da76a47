/*
 * The machine header of a MIPS crash dump, as the dumped kernel writes it after the
 * 8-byte segment header of the dump's first block: where the kernel page table lies, the
 * page-table entry layout, and the physical memory segments in the order they follow in
 * the dump. Little-endian, as the machine.
 */
#ifndef _LIB_KERNEL_MEMORY_KCORE_MIPS_H_
#define _LIB_KERNEL_MEMORY_KCORE_MIPS_H_

#include <cstddef>
#include <cstdint>

struct mips_kcore_seg {
	uint64_t	start;
	uint64_t	size;
};

struct mips_kcore_header {
	uint32_t	sysmappa;	/* physical address of the kernel page table */
	uint32_t	sysmapsize;	/* its entries */
	uint32_t	archlevel;
	uint32_t	pg_shift;	/* shift of the frame number in an entry */
	uint32_t	pg_frame;	/* mask of the frame bits */
	uint32_t	pg_v;		/* valid bit */
	uint32_t	nmemsegs;
	uint32_t	pad;
	/* nmemsegs records of mips_kcore_seg follow */
};
static_assert(sizeof(mips_kcore_header) == 32);

static inline const mips_kcore_seg *mips_kcore_segs(const mips_kcore_header *h)
{
	return (const mips_kcore_seg *)(h + 1);
}

#endif
