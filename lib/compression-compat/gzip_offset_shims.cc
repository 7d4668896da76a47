/*
 * gzseek and gztell with 32-bit offsets over the library's 64-bit entries. An offset
 * goes down sign-extended, a result comes back as its low 32 bits, so -1 stays -1.
 */
#include <cstdint>

#include "compression-compat/gzip_compat.h"

LIBC_BEGIN

int32_t gzseek(gzFile file, int32_t offset, int whence)
{
	return (int32_t)__gzseek1(file, (int64_t)offset, whence);
}

int32_t gztell(gzFile file)
{
	return (int32_t)__gztell1(file);
}

LIBC_END
