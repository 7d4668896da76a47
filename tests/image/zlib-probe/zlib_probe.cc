// A program linked like a kernel image that compresses and decompresses through the
// target's zlib, so that the library's members link with the kernel's flags and are
// covered by the image checks. zlib_probe_roundtrip() returns 0 when a buffer survives
// deflate and inflate unchanged.
#include <zlib.h>

#include "kern/systm.h"

KERNEL_BEGIN

namespace {

/* A bump allocator over a static arena: Z_SOLO leaves allocation to the caller. */
alignas(8) u_char arena[96 * 1024];
size_t arena_used;

void *
probe_alloc(void *, u_int items, u_int size)
{
	size_t n = ((size_t)items * size + 7) & ~(size_t)7;
	if (n > sizeof(arena) - arena_used)
		return nullptr;
	void *p = arena + arena_used;
	arena_used += n;
	return p;
}

void
probe_free(void *, void *)
{
}

u_char text[2048], packed[2560], unpacked[2048];

} // namespace

KERNEL_ASMLINKAGE int zlib_probe_roundtrip(void);

int
zlib_probe_roundtrip(void)
{
	for (size_t n = 0; n < sizeof(text); n++)
		text[n] = (u_char)("vorlix zlib probe "[n % 18] + n / 256);
	arena_used = 0;

	z_stream z = {};
	z.zalloc = probe_alloc;
	z.zfree = probe_free;
	if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -9, 1, Z_DEFAULT_STRATEGY) != Z_OK)
		return 1;
	z.next_in = text;
	z.avail_in = sizeof(text);
	z.next_out = packed;
	z.avail_out = sizeof(packed);
	if (deflate(&z, Z_FINISH) != Z_STREAM_END)
		return 2;
	uLong packed_len = z.total_out;
	deflateEnd(&z);

	z_stream u = {};
	u.zalloc = probe_alloc;
	u.zfree = probe_free;
	if (inflateInit2(&u, -9) != Z_OK)
		return 3;
	u.next_in = packed;
	u.avail_in = (uInt)packed_len;
	u.next_out = unpacked;
	u.avail_out = sizeof(unpacked);
	if (inflate(&u, Z_FINISH) != Z_STREAM_END || u.total_out != sizeof(text))
		return 4;
	inflateEnd(&u);
	return memcmp(text, unpacked, sizeof(text)) == 0 ? 0 : 5;
}

KERNEL_END
