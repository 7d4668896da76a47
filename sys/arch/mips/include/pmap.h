/* The MIPS pmap: page-table entries, the kernel page table and the pmap record. */
#ifndef _MIPS_PMAP_H_
#define _MIPS_PMAP_H_

#include <cstdint>

#include "kern/types.h"

KERNEL_BEGIN

/* One entry: the CPU's EntryLo format in the low 30 bits, two software bits above. */
struct pt_entry_t { uint32_t pt_entry; };

#define MIPS3_PG_RO	0x40000000	/* software: read-only */
#define MIPS3_PG_WIRED	0x80000000	/* software: wired */
#define MIPS_KSEG2_BASE	0xc0000000u
#define NPTEPG		1024		/* entries per page-table page */
#define PMAP_SEGTABSIZE	512		/* 4 MB segments of user space */

struct pmap_statistics {
	long resident_count;
	long wired_count;
};

struct pmap_segtab {
	pt_entry_t *seg_tab[PMAP_SEGTABSIZE];
};

struct pmap {
	int			pm_count;
	int			pm_lock;	/* unused on one CPU */
	struct pmap_statistics	pm_stats;
	unsigned		pm_asid;
	unsigned		pm_asidgen;
	struct pmap_segtab	*pm_segtab;
};

/* Mapping-list head of a physical page. */
struct pv_entry {
	struct pv_entry	*pv_next;
	struct pmap	*pv_pmap;
	vaddr_t		pv_va;
	int		pv_flags;
};

extern struct pmap kernel_pmap_store;
extern pt_entry_t *Sysmap;
extern u_int Sysmapsize;

/*
 * The physical address of a kernel virtual address (KSEG0/KSEG1 or mapped through
 * Sysmap). kvtophys1 says through valid whether the translation was a valid one.
 */
uint64_t kvtophys(vaddr_t kva);
uint64_t kvtophys1(vaddr_t kva, bool *valid);
extern struct pv_entry *pv_table;
extern int pv_table_npages;
extern paddr_t avail_start, avail_end;
extern vaddr_t virtual_end;
extern unsigned pmap_next_asid, pmap_max_asid, pmap_asid_generation;
extern int pmap_initialized;
extern struct pmap_segtab *segbase;

static inline struct pmap *pmap_kernel(void) { return &kernel_pmap_store; }

/* Sysmap slot of a KSEG2 address. */
static inline u_int sysmap_index(vaddr_t va) { return (u_int)((uint32_t)(va - MIPS_KSEG2_BASE) >> 12); }

/*
 * Entries of the kernel page table: the buffer cache, the file-cache windows, 0x1480000
 * bytes of other kernel maps, two u-area pages per process, malloc pages, System V shared
 * memory and 20000 spare pages.
 */
constexpr u_int pmap_sysmap_pages(u_long bufcache_bytes, u_long ubc_bytes, int nproc,
    int kmempages, int shm_pages)
{
	return (u_int)(((bufcache_bytes + ubc_bytes + 0x1480000) >> 12) + 2 * (u_long)nproc +
	    (u_long)kmempages + (u_long)shm_pages + 20000);
}

/* The pair of entries the refill handler loads for a user address: index of the even one. */
constexpr u_int pmap_pte_pair_index(vaddr_t va) { return (u_int)(((uint32_t)va >> 13) * 2) & (NPTEPG - 1); }
constexpr u_int pmap_segtab_index(vaddr_t va) { return (u_int)((uint32_t)va >> 22); }

/* Flags of a mapping-list entry; the head's are the page's attributes. */
#define PV_UNCACHED	0x1	/* mapped uncached because of a colour conflict */
#define PV_MODIFIED	0x2
#define PV_REFERENCED	0x4

#define MIPS3_PG_G	0x00000001
#define MIPS3_PG_V	0x00000002
#define MIPS3_PG_D	0x00000004
#define MIPS3_PG_CACHEMODE	0x00000038
#define MIPS3_PG_UNCACHED	0x00000010
#define MIPS3_PG_FRAME	0x3fffffc0
#define MIPS3_PG_SWBITS	0xc0000000	/* never reach the TLB */

static inline bool mips_pg_v(uint32_t pte) { return (pte & MIPS3_PG_V) != 0; }
static inline paddr_t mips_tlbpfn_to_paddr(uint32_t pte) { return (paddr_t)(pte & MIPS3_PG_FRAME) << 6; }
static inline uint32_t mips_paddr_to_tlbpfn(paddr_t pa) { return (uint32_t)(pa >> 12) << 6; }

struct pool;
struct pool_allocator;
struct proc;
struct lwp;
struct vm_page;

extern struct pool pmap_pmap_pool;
extern struct pool pmap_pv_pool;
extern struct pool_allocator pmap_pv_page_allocator;
extern int pmap_pv_lowat;
extern struct pmap_segtab *free_segtab;

pt_entry_t *pmap_pte(struct pmap *pm, vaddr_t va);
void pmap_asid_alloc(struct pmap *pm);
boolean_t pmap_is_modified(struct vm_page *pg);
boolean_t pmap_is_referenced(struct vm_page *pg);
void pmap_set_modified(paddr_t pa);
int pmap_is_page_ro(struct pmap *pm, vaddr_t va, uint32_t entry);
void pmap_procwr(struct proc *p, vaddr_t va, vsize_t len);
paddr_t pmap_phys_address(int cookie);
void pmap_collect(struct pmap *pm);

/* Mapping lists (one CPU: callers hold the level that keeps interrupt handlers out). */
int pmap_enter_pv(struct pmap *pm, vaddr_t va, paddr_t pa, uint32_t *entry, int flags);
void pmap_remove_pv(struct pmap *pm, vaddr_t va, paddr_t pa);
void pmap_page_cache_mode(paddr_t pa, int mode);
void pmap_flush_page_mappings(paddr_t pa);
void *pmap_pv_page_alloc(struct pool *pp, int flags);
void pmap_pv_page_free(struct pool *pp, void *v);

/* The head of a managed frame's mapping list, or null. */
struct pv_entry *pa_to_pvh(paddr_t pa);

/* The pmap of a process's address space; the VM system supplies it with the address spaces. */
struct pmap *proc_pmap(struct proc *p);

KERNEL_END

#endif
