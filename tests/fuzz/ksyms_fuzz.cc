// The kernel symbol-table reader under libFuzzer: the input is the table the board
// start-up would hand over (compacted in place), then looked up by address and by name
// and indexed. Printing and memory are small stand-ins here.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kern/ksyms.h"
#include "kern/malloc.h"
#include "kern/systm.h"

namespace vx {
struct malloc_type M_DEVBUF[1];
void *malloc(unsigned long size, struct malloc_type *, int flags)
{
	void *p = std::malloc(size ? size : 1);
	if (p != nullptr && (flags & M_ZEROED))
		std::memset(p, 0, size ? size : 1);
	return p;
}
void free(void *addr, struct malloc_type *) { std::free(addr); }
int printf(const char *, ...) { return 0; }
void db_printf(const char *, ...) {}
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	using namespace vx;
	std::vector<uint32_t> buf((size + 3) / 4 + 1, 0);
	std::memcpy(buf.data(), data, size);
	ksyms_init(static_cast<int>(size), buf.data(), reinterpret_cast<char *>(buf.data()) + size);
	if (ksyms_ready) {
		const char *m, *n;
		unsigned long v;
		for (vaddr_t a : {vaddr_t(0), vaddr_t(0x80100000), vaddr_t(0xffffffff)})
			for (int f : {0, KSYMS_EXACT, KSYMS_PROC, KSYMS_ANY})
				if (ksyms_getname(&m, &n, a, f) == 0)
					(void)ksyms_getval(nullptr, n, &v, 0);
		ksymsattach(0);
		(void)ksyms_getval(nullptr, "main", &v, 0);
		(void)ksyms_sift(nullptr, "a", 'F');
	}
	ksyms_reset_for_test();
	return 0;
}
