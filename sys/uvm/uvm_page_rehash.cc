// The page hash, rebuilt at its full size once kernel memory can be allocated.
#include "kern/systm.h"
#include "kern/param.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"

KERNEL_BEGIN

void
uvm_page_rehash(void)
{
	uint32_t avail = 0;
	for (int lcv = 0; lcv < vm_nphysseg; lcv++)
		avail += vm_physmem[lcv].avail_hi - vm_physmem[lcv].avail_lo;
	int bucketcount = 1;
	while ((uint32_t)bucketcount < avail)
		bucketcount <<= 1;

	vsize_t size = round_page((vsize_t)bucketcount * sizeof(pglist));
	pglist *newbuckets = reinterpret_cast<pglist *>(uvm_km_alloc1(kernel_map, size, 0));
	if (newbuckets == nullptr) {
		printf("uvm_page_physrehash: WARNING: could not grow page hash table\n");
		return;
	}
	for (int lcv = 0; lcv < bucketcount; lcv++)
		tailq_init(&newbuckets[lcv]);

	pglist *oldbuckets = uvm.page_hash;
	int oldcount = uvm.page_hash_size;
	uvm.page_hash = newbuckets;
	uvm.page_hash_size = bucketcount;
	uvm.page_hash_mask = bucketcount - 1;
	for (int lcv = 0; lcv < oldcount; lcv++) {
		struct vm_page *pg;
		while ((pg = tailq_first(&oldbuckets[lcv])) != nullptr) {
			tailq_remove(&oldbuckets[lcv], pg, &vm_page::hashlink);
			tailq_insert_tail(&newbuckets[uvm_pagehash(pg->uobject, pg->offset,
			    uvm.page_hash_mask)], pg, &vm_page::hashlink);
		}
	}
	if (oldbuckets != &boot_bucket)
		uvm_km_free(kernel_map, reinterpret_cast<vaddr_t>(oldbuckets),
		    round_page((vsize_t)oldcount * sizeof(pglist)));
}

KERNEL_END
