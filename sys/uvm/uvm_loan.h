/*
 * Page loaning: a user range's or an object's pages lent to the kernel (or to anons)
 * without copying, write-protected while lent; the zero page that loans of never-touched
 * memory share.
 */
#ifndef _UVM_UVM_LOAN_H_
#define _UVM_UVM_LOAN_H_

#include <cstdint>

#include "kern/types.h"
#include "uvm/uvm_object.h"

KERNEL_BEGIN

extern struct uvm_object loanzero_object;
extern const struct uvm_pagerops loanzero_pager;

struct vm_page;
struct vm_map;

/* uvm_loan's direction: exactly one. */
#define UVM_LOAN_TOANON		0x1	/* the result array receives anon pointers */
#define UVM_LOAN_TOPAGE		0x2	/* the result array receives page pointers */

/* The page chunk uvm_loanuobjpages gets at a time. */
#define UVM_LOAN_GETCHUNK	16

void uvm_loan_init(void);
/* Loans [start, start + len) of the map: 0, ENOENT (unmapped) or EINVAL (not loanable). */
int uvm_loan(struct vm_map *map, vaddr_t start, vsize_t len, void *v, int flags);
/* Gives back npages loans of the direction given. */
void uvm_unloan(void *v, int npages, int flags);
/* Loans npages of the object from pgoff to the kernel, in offset order. */
int uvm_loanuobjpages(struct uvm_object *uobj, uint64_t pgoff, int npages,
    struct vm_page **pgpp);
/* Replaces a busy, loaned object page by a private copy in its object: the copy, or null. */
struct vm_page *uvm_loanbreak(struct vm_page *pg);
int loanzero_put(struct uvm_object *uobj, uint64_t start, uint64_t stop, int flags);

KERNEL_END

#endif
