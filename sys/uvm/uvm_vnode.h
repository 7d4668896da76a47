/*
 * The vnode pager: its operations, the page finding the file systems' page operations
 * use, and the size and zeroing calls of the file systems.
 */
#ifndef _UVM_UVM_VNODE_H_
#define _UVM_UVM_VNODE_H_

#include "kern/types.h"

KERNEL_BEGIN

struct uvm_object;
struct vm_page;
struct vnode;

/* uvn_findpages flags; 0 waits for busy pages and memory and creates missing pages. */
#define UFP_NOWAIT	0x01	/* never sleep: a busy page or no memory is not found */
#define UFP_NOALLOC	0x02	/* do not create missing pages */
#define UFP_NOCACHE	0x04	/* only create: a resident page is not found */
#define UFP_NORDONLY	0x08	/* a read-only page is not found */
#define UFP_DIRTYONLY	0x10	/* a clean page is not found, and the run stops there */
#define UFP_BACKWARD	0x20	/* from the last slot down, offsets descending */

/* The lock-out and wanted flags of v_flag that serialise attaching with recycling. */
#define UVN_ATTACH_LOCKOUT	0x0100
#define UVN_ATTACH_WANTED	0x0200

void uvn_reference(struct uvm_object *uobj);
void uvn_detach(struct uvm_object *uobj);
int uvn_get(struct uvm_object *uobj, uint64_t offset, struct vm_page **pps, int *npagesp,
    int centeridx, int access_type, int advice, int flags);
int uvn_put(struct uvm_object *uobj, uint64_t start, uint64_t stop, int flags);

/*
 * Busy pages for [offset, offset + *npagesp pages) into the null slots of pps: the number
 * found; *npagesp becomes the slots looked at (with UFP_DIRTYONLY, those before the first
 * miss). The offset names the last slot's page with UFP_BACKWARD.
 */
int uvn_findpages(struct uvm_object *uobj, uint64_t offset, int *npagesp,
    struct vm_page **pps, int flags);
/* 1 when the empty slot was filled with a busy page, else 0. */
int uvn_findpage(struct uvm_object *uobj, uint64_t offset, struct vm_page **pgp, int flags);

/* A file's size changed or became known: pages past a shrunken end are freed. */
void uvm_vnp_setsize(struct vnode *vp, uint64_t newsize);
/* Zeroes [off, off + len) of a file's data through the file-cache windows. */
void uvm_vnp_zerorange(struct vnode *vp, off_t off, size_t len);

KERNEL_END

#endif
