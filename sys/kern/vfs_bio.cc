// Buffer-cache sizing. The start-up sizes the kernel page table from it before the
// cache itself exists.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/buf.h"
#include "uvm/uvm_km.h"

KERNEL_BEGIN

int bufpages;			/* pages for the cache; 0: a share of memory */
int bufcache = 15;		/* that share, in percent */
u_long bufmem_valimit;		/* address-space limit of the cache; 0: none */

u_long
buf_memcalc(void)
{
	u_long pages;
	if (bufpages != 0) {
		pages = (u_long)bufpages;
	} else {
		if (bufcache < 5) {
			printf("forcing bufcache %d -> 5", bufcache);
			bufcache = 5;
		}
		if (bufcache > 95) {
			printf("forcing bufcache %d -> 95", bufcache);
			bufcache = 95;
		}
		pages = ((u_long)physmem / 100) * (u_long)bufcache;
	}
	u_long bytes = pages * 4096;
	if (bufmem_valimit != 0 && bytes > bufmem_valimit)
		bytes = bufmem_valimit;
	return bytes;
}

int
buf_setvalimit(u_long limit)
{
	if (limit < 0x70000)
		return EINVAL;
	bufmem_valimit = limit;
	return 0;
}

KERNEL_END
