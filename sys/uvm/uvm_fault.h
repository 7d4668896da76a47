/* The page-fault handler. */
#ifndef _UVM_UVM_FAULT_H_
#define _UVM_UVM_FAULT_H_

#include "kern/types.h"

#define VM_FAULT_INVALID	0	/* an invalid mapping */

/* Fault types. */
#define VM_FAULT_ORDINARY	0	/* what the trap handler passes */
#define VM_FAULT_PROTFAULT	1	/* treated as ordinary */
#define VM_FAULT_WIRING		2	/* fault in and wire, checking the access asked for */
#define VM_FAULT_WIREMAX	3	/* fault in and wire, checking the maximum protection */

KERNEL_BEGIN

struct vm_map;
struct uvm_map_entry;
struct amap;
struct anon;
struct uvm_object;

/* The state of one fault, also handed to pagers' fault routines and to the loan code. */
struct uvm_faultctx {
	struct vm_map		*orig_map;	/* where the fault was taken */
	vaddr_t			orig_rvaddr;	/* the faulting page */
	vsize_t			orig_len;	/* one page for faults, the rest for loans */
	struct vm_map		*map;		/* orig_map or a submap of it */
	unsigned int		map_version;	/* map->version when looked up */
	struct uvm_map_entry	*entry;
	vsize_t			len;		/* orig_len clipped to the entry */
};

/* The neighbourhood mapped around a fault, by the entry's advice. */
struct uvm_advice {
	int	advice;
	int	nback;
	int	nforw;
};
extern const struct uvm_advice uvmadvice[3];
#define UVM_MAXRANGE		16	/* the largest window: 8 + 1 + 7 */

/* Looks the entry up (descending into submaps) and locks its map: false with nothing locked. */
boolean_t uvmfault_findentry(struct uvm_faultctx *ufi, boolean_t write_lock);
/* Read-locks the map again after a sleep; false when it changed meanwhile. */
boolean_t uvmfault_relock(struct uvm_faultctx *ufi);
void uvmfault_unlockmaps(struct uvm_faultctx *ufi, boolean_t write_locked);
void uvmfault_unlockall(struct uvm_faultctx *ufi, struct amap *amap, struct uvm_object *uobj,
    struct anon *anon);
/*
 * Makes the anon's page resident and unbusy with everything still locked: 0; or an error
 * with everything unlocked, ERESTART meaning the fault must be looked up again.
 */
int uvmfault_anonget(struct uvm_faultctx *ufi, struct amap *amap, struct anon *anon);
/* Gives the entry of the fault its own amap (waiting for memory as needed). */
void uvmfault_copyamap(struct uvm_faultctx *ufi);

/* Resolves a fault at va (page aligned) for access (VM_PROT_*): 0 or an error number. */
int uvm_fault(struct vm_map *map, vaddr_t va, int fault_type, int access);
/* Faults in and wires each page of [start, end); on an error unwires those done. */
int uvm_fault_wire(struct vm_map *map, vaddr_t start, vaddr_t end, int fault_type, int access);
/* Unwires [start, end) after a wiring, read-locking the map. */
void uvm_fault_unwire(struct vm_map *map, vaddr_t start, vaddr_t end);

KERNEL_END

#endif
