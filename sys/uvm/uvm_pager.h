/* The pager map: kernel address space through which pages are mapped for I/O. */
#ifndef _UVM_UVM_PAGER_H_
#define _UVM_UVM_PAGER_H_

#include "kern/types.h"

KERNEL_BEGIN

struct vm_map;
struct vm_page;
struct uvm_pagerops;

#define PAGERMAP_WAIT		0x1	/* may sleep for space */
#define PAGERMAP_FORREAD	0x2	/* the I/O reads into the pages: map them writable */

#define UVM_PAGER_MAP_SIZE	0x1000000	/* 16 MB */
#define UVM_EMERG_WINDOW_SIZE	0x10000		/* the largest transfer: 16 pages */

extern struct vm_map *pager_map;
extern vaddr_t emergva;
extern bool emerg_inuse;
extern bool pager_map_wanted;

/* The pagers in this order; a null slot is an operation the pager does not support. */
extern const struct uvm_pagerops uvm_deviceops;
extern const struct uvm_pagerops ubc_pager;
extern const struct uvm_pagerops *const uvmpagerops[4];

void uvm_pager_init(void);
vaddr_t uvm_pagermapin(struct vm_page **pps, int npages, int flags);
void uvm_pagermapout(vaddr_t kva, int npages);
struct vm_page *uvm_pageratop(vaddr_t kva);

KERNEL_END

#endif
