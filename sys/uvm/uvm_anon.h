/* Anons: one page of anonymous memory, resident, in swap, or both. */
#ifndef _UVM_UVM_ANON_H_
#define _UVM_UVM_ANON_H_

#include <cstdint>

#include "kern/types.h"

KERNEL_BEGIN

struct vm_page;

struct anon {
	int32_t		an_ref;		/* amap slots and loans; 0 only while being freed */
	int		an_slock;	/* no-op on one CPU */
	union {
		struct vm_page	*an_page;	/* resident page; its uanon points back */
		struct anon	*an_nxt;	/* free-list link while free */
	};
	int32_t		an_swslot;	/* 0 none, -1 bad, else the swap slot */
};

struct anon *uvm_analloc(void);
void uvm_anfree(struct anon *anon);
void uvm_anon_dropswap(struct anon *anon);
struct vm_page *uvm_anon_lockloanpg(struct anon *anon);
void uvm_anon_release(struct anon *anon);

KERNEL_END

#endif
