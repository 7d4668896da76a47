// User memory below 4 GB for system-call argument blocks, whose user addresses are 32 bits.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host.h"

namespace {
constexpr size_t kArena = 64 << 20;
char *g_base;
size_t g_used;
}

namespace vxhost {
void *user_low(size_t n)
{
	if (g_base == nullptr) {
		void *p = mmap(nullptr, kArena, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
		if (p == MAP_FAILED)
			abort();
		g_base = static_cast<char *>(p);
	}
	size_t at = (g_used + 15) & ~size_t(15);
	if (at + n > kArena)
		abort();
	g_used = at + n;
	std::memset(g_base + at, 0, n);
	return g_base + at;
}

uint32_t uaddr(const void *p)
{
	if ((uintptr_t)p >= 0x100000000ull)
		abort();
	return (uint32_t)(uintptr_t)p;
}
} // namespace vxhost
