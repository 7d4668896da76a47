/* Anons: one page of anonymous memory, resident, in swap, or both. */
#ifndef _UVM_UVM_ANON_H_
#define _UVM_UVM_ANON_H_

#include <cstdint>

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/malloc.h"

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

/* A block of anons carved from kernel memory; blocks are never given back. */
struct anon_block {
	ListEntry<anon_block>	list;		/* newest first */
	int			count;
	struct anon		*anons;
};

MALLOC_DECLARE(M_UVMAMAP);	/* "UVM amap" */
extern ListHead<anon_block> anonblock_list;

void uvm_anon_init(void);
int uvm_anon_add(int count);
void uvm_anon_remove(int count);
struct anon *uvm_analloc(void);
void uvm_anfree(struct anon *anon);
void uvm_anon_dropswap(struct anon *anon);
struct vm_page *uvm_anon_lockloanpg(struct anon *anon);
void uvm_anon_release(struct anon *anon);
/* Pages in every anon whose slot lies in [startslot, endslot): 0, or 1 when one could not be. */
int anon_swap_off(int startslot, int endslot);
/* Brings one anon's data back from swap and frees its slot: 0, or 1 to fail the swap-off. */
int anon_swapin_one(struct anon *anon);

KERNEL_END

#endif
