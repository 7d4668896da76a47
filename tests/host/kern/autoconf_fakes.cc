/*
 * Serves kernel malloc and free from host memory: each request's flags are logged first, and the
 * two counters set by fail_nosleep then decide whether a no-sleep request gets memory or null.
 */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "autoconf_fakes.h"
#include "kern/malloc.h"

namespace fakes {
int skip_nosleep, failing_nosleep;
std::vector<int> malloc_flags;
void fail_nosleep(int skip, int count) { skip_nosleep = skip; failing_nosleep = count; }
void reset() { fail_nosleep(0, 0); malloc_flags.clear(); }
} // namespace fakes

namespace vx {
struct malloc_type M_DEVBUF[1] = {{nullptr, M_MAGIC, "devbuf", 0, 0, 0, 0, 0, 0, 0, 0}};
struct malloc_type M_TEMP[1] = {{nullptr, M_MAGIC, "temp", 0, 0, 0, 0, 0, 0, 0, 0}};

void *malloc(unsigned long size, struct malloc_type *, int flags)
{
	fakes::malloc_flags.push_back(flags);
	if ((flags & M_NOSLEEP) && fakes::failing_nosleep > 0) {
		// With skip 1 and count 1, the first no-sleep request succeeds, the second fails and the
		// third succeeds.
		if (fakes::skip_nosleep > 0) {
			fakes::skip_nosleep--;
		} else {
			fakes::failing_nosleep--;
			return nullptr;
		}
	}
	void *p = std::malloc(size ? size : 1);
	if (flags & M_ZEROED)
		std::memset(p, 0, size);
	return p;
}

void free(void *p, struct malloc_type *) { std::free(p); }
} // namespace vx
