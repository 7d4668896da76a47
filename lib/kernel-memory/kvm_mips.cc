/*
 * The MIPS hooks of the kernel-memory access library: user address-space bounds, and the
 * translation of kernel virtual addresses in a crash dump. KSEG0 and KSEG1 are windows
 * onto physical memory; KSEG2 goes through the kernel page table, whose place and entry
 * layout the dump's machine header gives.
 */
#include <cstdint>

#include "c-compat/byteorder.h"
#include "kernel-memory/kcore_mips.h"
#include "kernel-memory/kvm_private.h"
#include "machine/param.h"
#include "machine/pmap.h"

LIBC_BEGIN

#ifdef VORLIX_HOST
using vx::pt_entry_t;
#endif

static constexpr uint32_t kvm_usrstack = 0x7ffff000;

static const mips_kcore_header *kcore(const kvm_handle *kd)
{
	return (const mips_kcore_header *)kd->cpu_data;
}

static int kvatop_fail(uint32_t *pa)
{
	*pa = (uint32_t)-1;
	return 0;
}

static int bytes_to_page_end(uint32_t va) { return (int)(NBPG - (va & PGOFSET)); }

int _kvm_mdopen(kvm_handle *kd)
{
	kd->usrstack = kvm_usrstack;
	kd->min_uva = MIPS_KUSEG_START;
	kd->max_uva = MIPS_KSEG0_START;
	return 0;
}

int _kvm_initvtop(kvm_handle *kd)
{
	return 0;
}

void _kvm_freevtop(kvm_handle *kd)
{
	if (kd->vmst != nullptr)
		free(kd->vmst);
}

/* A KSEG2 address through the kernel page table of the dump. */
static int kvatop_kseg2(kvm_handle *kd, uint32_t va, uint32_t *pa)
{
	const mips_kcore_header *h = kcore(kd);
	uint32_t slot = (va - MIPS_KSEG2_START) >> PGSHIFT;
	if (slot >= h->sysmapsize) {
		_kvm_err(kd, nullptr, "invalid KSEG2 address");
		return kvatop_fail(pa);
	}

	off_t off = _kvm_pa2off(kd, h->sysmappa + slot * (uint32_t)sizeof(pt_entry_t));
	if (off == -1)
		return kvatop_fail(pa);
	uint8_t raw[sizeof(pt_entry_t)];
	if (pread(kd->pmfd, raw, sizeof(raw), off) != (ssize_t)sizeof(raw)) {
		_kvm_syserr(kd, nullptr, "could not read PTE");
		return kvatop_fail(pa);
	}
	uint32_t pte = le32dec(raw);
	if ((pte & h->pg_v) == 0) {
		_kvm_err(kd, nullptr, "invalid translation (invalid PTE)");
		return kvatop_fail(pa);
	}
	*pa = (((pte & h->pg_frame) >> h->pg_shift) << PGSHIFT) | (va & PGOFSET);
	return bytes_to_page_end(va);
}

int _kvm_kvatop(kvm_handle *kd, uint32_t va, uint32_t *pa)
{
	if (kd->live) {
		_kvm_err(kd, nullptr, "vatop called in live kernel!");
		return 0;
	}
	if (va < MIPS_KSEG0_START) {
		_kvm_err(kd, nullptr, "invalid kernel virtual address");
		return kvatop_fail(pa);
	}
	if (va < MIPS_KSEG2_START) {
		*pa = va & MIPS_PHYS_MASK;	/* KSEG0 and KSEG1 alike */
		return bytes_to_page_end(va);
	}
	return kvatop_kseg2(kd, va, pa);
}

/*
 * Physical memory follows in the dump segment after segment; an address that lies in
 * none of them is not in the dump.
 */
off_t _kvm_pa2off(kvm_handle *kd, uint32_t pa)
{
	const mips_kcore_header *h = kcore(kd);
	const mips_kcore_seg *seg = mips_kcore_segs(h);
	uint64_t in_dump = 0;
	for (uint32_t i = 0; i < h->nmemsegs; i++) {
		if (seg[i].start <= pa && pa - seg[i].start < seg[i].size)
			return kd->dump_off + (off_t)(in_dump + (pa - seg[i].start));
		in_dump += seg[i].size;
	}
	_kvm_err(kd, nullptr, "physical address not in dump");
	return -1;
}

LIBC_END
