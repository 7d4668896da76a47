/*
 * Memory objects: the record every owner of pages embeds first, the pager operations
 * table and the flag word the pager operations share.
 */
#ifndef _UVM_UVM_OBJECT_H_
#define _UVM_UVM_OBJECT_H_

#include <cstdint>

#include "kern/types.h"
#include "kern/queue.h"

KERNEL_BEGIN

struct vm_page;
struct uvm_faultctx;

struct uvm_object {
	int			objlock;	/* no-op on one CPU; the locking contract still holds */
	const struct uvm_pagerops *pgops;
	TailQHead<vm_page>	memq;		/* resident pages, through vm_page::listq */
	int32_t			uo_npages;
	int32_t			uo_refcnt;	/* UVM_OBJ_KERN: never counted */
};

#define UVM_OBJ_KERN		(-2)
#define UVM_OBJ_IS_KERN_OBJECT(uobj)	((uobj)->uo_refcnt == UVM_OBJ_KERN)

/* Slots in this order; a null slot is an operation the pager does not support. */
struct uvm_pagerops {
	void	(*op_init)(void);
	void	(*op_reference)(struct uvm_object *);
	void	(*op_detach)(struct uvm_object *);
	int	(*op_fault)(struct uvm_faultctx *, vaddr_t, struct vm_page **, int, int, int,
		    int, int);
	int	(*op_get)(struct uvm_object *, uint64_t, struct vm_page **, int *, int, int, int,
		    int);
	int	(*op_put)(struct uvm_object *, uint64_t, uint64_t, int);
};

/* The flag word of get, put and fault. */
#define PGO_CLEANIT		0x001
#define PGO_SYNCIO		0x002
#define PGO_DEACTIVATE		0x004
#define PGO_FREE		0x008
#define PGO_WHOLEOBJ		0x010
#define PGO_MAPLOCKED		0x040
#define PGO_BUSYFAIL		0x080	/* a busy page fails the put with EDEADLK */
#define PGO_WILLOVERWRITE	0x200
#define PGO_BEYONDEOF		0x400
#define PGO_NOBLKALLOC		0x800
#define PGO_NOTOUCHTIME		0x1000

/* A page-array slot that is not wanted. */
#define PGO_DONTCARE		(reinterpret_cast<struct vm_page *>(-1L))

/* The anonymous-object and vnode pagers; objects are told apart by their table. */
extern const struct uvm_pagerops aobj_pager;
extern const struct uvm_pagerops uvm_vnodeops;

static inline bool UVM_OBJ_IS_VNODE(const struct uvm_object *uobj) { return uobj->pgops == &uvm_vnodeops; }
static inline bool UVM_OBJ_IS_AOBJ(const struct uvm_object *uobj) { return uobj->pgops == &aobj_pager; }

KERNEL_END

#endif
