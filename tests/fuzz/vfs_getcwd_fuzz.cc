// Directory chunks as a file system's readdir might hand them to the working-directory
// scan: whatever the bytes, a name found lies inside the chunk, and every walk ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kern/errno.h"
#include "kern/vfs_getcwd.h"

namespace vx {
void *memcpy(void *d, const void *s, size_t n) { return ::memcpy(d, s, n); }
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4)
		return 0;
	uint32_t fileno;
	::memcpy(&fileno, data, 4);
	// A heap copy of exactly the chunk, so that a read past it is caught.
	size_t len = size - 4;
	auto *chunk = static_cast<uint8_t *>(::malloc(len ? len : 1));
	::memcpy(chunk, data + 4, len);
	const uint8_t *name = nullptr;
	size_t namlen = 0;
	int r = vx::getcwd_dirent_match(chunk, len, fileno, &name, &namlen);
	if (r == 0 && (name < chunk || name + namlen > chunk + len))
		abort();
	if (r != 0 && r != -1 && r != EINVAL)
		abort();
	::free(chunk);
	return 0;
}
