// A card's attribute and common memory as the CIS reader sees it: the walk must end, no
// read may leave the window it mapped, every window and its space must be given back, and
// the records it builds must be sound enough to print, correct and free.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cis_chip.h"

#include "dev/pcmcia/pcmciavar.h"
#include "kern/malloc.h"
#include "kern/systm.h"

namespace vx {
struct malloc_type M_DEVBUF[1];
struct malloc_type M_TEMP[1];
int cold = 1;
[[noreturn]] void
panic(const char *fmt, ...)
{
	fprintf(stderr, "panic: %s\n", fmt);
	abort();
}
[[noreturn]] void
__assert(const char *kind, const char *file, int line, const char *e)
{
	fprintf(stderr, "assertion %s%s:%d %s\n", kind, file, line, e);
	abort();
}
int printf(const char *, ...) { return 0; }
void delay(unsigned int) {}
void *memset(void *p, int c, size_t n) { return ::memset(p, c, n); }
void *memcpy(void *d, const void *s, size_t n) { return ::memcpy(d, s, n); }
int strcmp(const char *a, const char *b) { return ::strcmp(a, b); }
void *
malloc(unsigned long size, struct malloc_type *, int flags)
{
	void *p = ::malloc(size);
	if (p != nullptr && (flags & M_ZEROED))
		::memset(p, 0, size);
	return p;
}
void free(void *p, struct malloc_type *) { ::free(p); }
} // namespace vx

using namespace vx;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* The first 1024 bytes are CIS bytes (even attribute addresses), the rest common memory. */
	cischip::Chip chip;
	struct pcmcia_softc sc;
	cischip::setup(chip, sc);
	size_t ncis = size < 1024 ? size : 1024;
	chip.attr = cischip::attr_of(std::vector<uint8_t>(data, data + ncis), 0x2000);
	chip.common.assign(data + ncis, data + size);
	pcmcia_read_cis(&sc);
	if (chip.outside || chip.mapped != 0 || chip.allocated != 0)
		abort();
	pcmcia_check_cis_quirks(&sc);
	pcmcia_print_cis(&sc);
	pcmcia_free_pf(&sc.card.pf_head);
	return 0;
}
