/* Page loaning: the zero page that loans of never-touched memory share. */
#ifndef _UVM_UVM_LOAN_H_
#define _UVM_UVM_LOAN_H_

#include <cstdint>

#include "kern/types.h"
#include "uvm/uvm_object.h"

KERNEL_BEGIN

extern struct uvm_object loanzero_object;
extern const struct uvm_pagerops loanzero_pager;

struct vm_page;

void uvm_loan_init(void);
/* Replaces a busy, loaned object page by a private copy in its object: the copy, or null. */
struct vm_page *uvm_loanbreak(struct vm_page *pg);
int loanzero_put(struct uvm_object *uobj, uint64_t start, uint64_t stop, int flags);

KERNEL_END

#endif
