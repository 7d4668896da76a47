/* Page loaning: the zero page that loans of never-touched memory share. */
#ifndef _UVM_UVM_LOAN_H_
#define _UVM_UVM_LOAN_H_

#include <cstdint>

#include "kern/types.h"
#include "uvm/uvm_object.h"

KERNEL_BEGIN

extern struct uvm_object loanzero_object;
extern const struct uvm_pagerops loanzero_pager;

void uvm_loan_init(void);
int loanzero_put(struct uvm_object *uobj, uint64_t start, uint64_t stop, int flags);

KERNEL_END

#endif
