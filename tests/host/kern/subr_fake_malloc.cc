// A malloc for the subroutine tests: host memory, and a switch that makes the next
// allocations fail as a no-wait request may.
#include <cstdlib>

#include "kern/malloc.h"

int vxtest_malloc_fail;		/* fail this many of the next allocations */
int vxtest_malloc_fail_nosleep;	/* the same, counting only no-sleep requests */
int vxtest_malloc_live;		/* blocks handed out and not yet freed */
void (*vxtest_malloc_sleep)(void);	/* runs in a waiting allocation, as if it slept */
vx::malloc_type *vxtest_malloc_sleep_type;	/* set: only allocations of this type run it */

namespace vx {
struct malloc_type M_DEVBUF[1] = {{nullptr, M_MAGIC, "devbuf", 0, 0, 0, 0, 0, 0, 0, 0}};
struct malloc_type M_TEMP[1] = {{nullptr, M_MAGIC, "temp", 0, 0, 0, 0, 0, 0, 0, 0}};
struct malloc_type M_FREE[1] = {{nullptr, M_MAGIC, "free", 0, 0, 0, 0, 0, 0, 0, 0}};
struct malloc_type M_PCB[1] = {{nullptr, M_MAGIC, "pcb", 0, 0, 0, 0, 0, 0, 0, 0}};

void *malloc(unsigned long size, struct malloc_type *type, int flags)
{
	if (vxtest_malloc_sleep != nullptr && !(flags & M_NOSLEEP) &&
	    (vxtest_malloc_sleep_type == nullptr || type == vxtest_malloc_sleep_type))
		vxtest_malloc_sleep();
	if ((flags & M_NOSLEEP) && vxtest_malloc_fail_nosleep > 0) {
		vxtest_malloc_fail_nosleep--;
		return nullptr;
	}
	if (vxtest_malloc_fail > 0) {
		vxtest_malloc_fail--;
		return nullptr;
	}
	vxtest_malloc_live++;
	void *p = std::malloc(size);
	if (flags & M_ZEROED)
		__builtin_memset(p, 0, size);
	else
		__builtin_memset(p, 0xa5, size);
	return p;
}

void free(void *p, struct malloc_type *)
{
	vxtest_malloc_live--;
	std::free(p);
}
} // namespace vx
