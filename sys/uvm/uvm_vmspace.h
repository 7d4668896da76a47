/*
 * A process address space: its map and the bookkeeping of the process image (segment
 * sizes and addresses, the System V shared-memory attachments, the users).
 */
#ifndef _UVM_UVM_VMSPACE_H_
#define _UVM_UVM_VMSPACE_H_

#include "kern/types.h"
#include "uvm/uvm_map.h"

KERNEL_BEGIN

struct lwp;
struct proc;
struct pool;

struct vmspace {
	struct vm_map	vm_map;		/* first: a vmspace pointer is also its map pointer */
	int		vm_refs;	/* sharing processes plus temporary borrowers */
	void		*vm_shmsegs;	/* System V shared-memory attachments, or null */
	/* From here to the end: the part fork copies as a block. */
	int		vm_rss_pages;
	int		vm_swap_rss;
	int		vm_text_pages;
	int		vm_data_pages;
	int		vm_stack_pages;
	vaddr_t		vm_text_addr;
	vaddr_t		vm_data_addr;
	vaddr_t		vm_stack_limit_addr;	/* lowest address the stack may reach */
	vaddr_t		vm_stack_top_addr;
};

extern struct pool uvm_vmspace_pool;	/* "vmsppl" */
extern struct vmspace vmspace0;		/* process 0 and the kernel threads */

struct vmspace *uvmspace_alloc(vaddr_t vmin, vaddr_t vmax);
void uvmspace_init(struct vmspace *vm, struct pmap *pmap, vaddr_t vmin, vaddr_t vmax);
void uvmspace_share(struct proc *p1, struct proc *p2);
struct vmspace *uvmspace_fork(struct vmspace *vm1);
void uvmspace_unshare(struct lwp *l);
void uvmspace_exec(struct lwp *l, vaddr_t start, vaddr_t end);
void uvmspace_free(struct vmspace *vm);

KERNEL_END

#endif
