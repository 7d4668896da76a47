/* The file-cache windows: file data copied through kernel mappings of its pages. */
#ifndef _UVM_UVM_BIO_H_
#define _UVM_UVM_BIO_H_

#include "kern/types.h"
#include "kern/queue.h"

KERNEL_BEGIN

struct uvm_object;

/* ubc_alloc flags */
#define UBC_RD		0x1
#define UBC_WR		0x2	/* records the write range */
#define UBC_PREFAULT	0x4	/* with UBC_WR: fetch and enter the written pages now */
/* ubc_release flags */
#define UBC_DROPMAP	0x1	/* forget the window's mappings and object */

/* One window. */
struct ubc_map {
	struct uvm_object	*uobj;		/* mapped object, or null */
	uint64_t		offset;		/* of the window's first byte */
	uint64_t		writeoff;	/* written bytes within the window */
	vsize_t			writelen;	/* 0: no write in progress */
	int			refcount;
	int			flags;
	ListEntry<ubc_map>	hash;
	TailQEntry<ubc_map>	inactive;
};
#define UMAP_PAGESBUSY	0x1	/* the write range's pages were fetched busy by ubc_alloc */
#define UMAP_CACHEDMAP	0x2	/* kernel mappings of earlier pages remain */

/* Computed by ubc_init. */
extern vsize_t ubc_winsize;
extern int ubc_nqueues;
extern vaddr_t ubc_kva;			/* the window range */

void ubc_init(void);
/* Kernel address of the byte at offset; *lenp is clipped to the window. */
void *ubc_alloc(struct uvm_object *uobj, uint64_t offset, vsize_t *lenp, int flags);
void ubc_release(void *va, int flags);
struct ubc_map *ubc_find_mapping(struct uvm_object *uobj, uint64_t offset);
/* Window i (tests and the printers). */
struct ubc_map *ubc_window(int i);

KERNEL_END

#endif
