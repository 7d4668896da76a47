/*
 * The compression library's compressed-file seek and tell: the 64-bit entries that the
 * library provides, and the older 32-bit entries kept for programs built against them.
 */
#ifndef _LIB_COMPRESSION_COMPAT_GZIP_COMPAT_H_
#define _LIB_COMPRESSION_COMPAT_GZIP_COMPAT_H_

#include <cstdint>

#include "c-compat/libc.h"

#ifdef VORLIX_HOST
#include <zlib.h>
#else
/* The library's handle; the shims only pass it on. */
struct gzFile_s;
typedef struct gzFile_s *gzFile;
#endif

LIBC_BEGIN

#ifdef VORLIX_HOST
using ::gzFile;
#endif

int64_t __gzseek1(gzFile file, int64_t offset, int whence);
int64_t __gztell1(gzFile file);

int32_t gzseek(gzFile file, int32_t offset, int whence);
int32_t gztell(gzFile file);

LIBC_END

#endif
