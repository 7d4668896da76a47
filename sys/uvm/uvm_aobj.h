/*
 * Anonymous objects: memory objects with no file behind them whose pages are backed by
 * swap. The slot of each page is kept in a flat table for small objects and in a hash of
 * 16-slot clusters for large ones, so a huge sparse object costs only what was swapped.
 */
#ifndef _UVM_UVM_AOBJ_H_
#define _UVM_UVM_AOBJ_H_

#include <cstdint>

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "uvm/uvm_object.h"

KERNEL_BEGIN

#define UAO_FLAG_KERNOBJ	0x1	/* create the kernel object */
#define UAO_FLAG_KERNSWAPINIT	0x2	/* give the kernel object its slot table */
#define UAO_FLAG_SWAPLESS	0x8	/* no slot table yet: every slot is 0 */

#define UAO_SWHASH_CLUSTER_SHIFT	4
#define UAO_SWHASH_CLUSTER_SIZE		(1 << UAO_SWHASH_CLUSTER_SHIFT)
#define UAO_SWHASH_MAXBUCKETS		256
#define UAO_SWHASH_THRESHOLD		(UAO_SWHASH_CLUSTER_SIZE * 4)	/* 64 pages */

struct uao_slotcluster {
	ListEntry<uao_slotcluster>	list;
	uint64_t			tag;		/* page index / 16 */
	int				count;		/* non-zero slots */
	int				slots[UAO_SWHASH_CLUSTER_SIZE];
};

struct uvm_aobj {
	struct uvm_object		u_obj;		/* first */
	int32_t				ao_pages;
	uint32_t			ao_flags;
	int				*ao_slots;	/* flat table */
	ListHead<uao_slotcluster>	*ao_slothash;
	uint32_t			ao_slothashmask;
	ListEntry<uvm_aobj>		ao_link;	/* on uao_objects */
};

/* Buckets of the slot hash of an object of that many pages (before rounding to a power of two). */
constexpr uint32_t uao_swhash_buckets(int32_t pages)
{
	uint32_t n = (uint32_t)pages >> UAO_SWHASH_CLUSTER_SHIFT;
	return n < UAO_SWHASH_MAXBUCKETS ? n : UAO_SWHASH_MAXBUCKETS;
}

MALLOC_DECLARE(M_UVMAOBJ);	/* "UVM aobj" */
extern struct pool uvm_aobj_pool;
extern struct pool uao_swhash_elt_pool;
extern ListHead<uvm_aobj> uao_objects;
extern int kobj_alloced;

void uao_init(void);
struct uvm_object *uao_create(vsize_t size, int flags);
void uao_reference(struct uvm_object *uobj);
void uao_reference_locked(struct uvm_object *uobj);
void uao_detach(struct uvm_object *uobj);
void uao_detach_locked(struct uvm_object *uobj);
int uao_find_swslot(struct uvm_object *uobj, int pageidx);
int uao_set_swslot(struct uvm_object *uobj, int pageidx, int slot);
void uao_dropswap(struct uvm_object *uobj, int pageidx);
/* Pages in every page whose slot lies in [startslot, endslot); 1 when one could not be. */
int uao_swap_off(int startslot, int endslot);

/* The pager's get and put operations. */
int uao_pgget(struct uvm_object *uobj, uint64_t offset, struct vm_page **pps, int *npagesp,
    int centeridx, int access_type, int advice, int flags);
int uao_pgput(struct uvm_object *uobj, uint64_t start, uint64_t stop, int flags);

KERNEL_END

#endif
