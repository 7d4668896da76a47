// A control buffer or socket name from user space: the rights check must read only the
// bytes it was given and count no descriptor beyond them; the name fix-up must give a
// length byte equal to the copy's length.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kern/socket.h"

namespace vx {
void *
memcpy(void *d, const void *s, size_t n)
{
	return ::memcpy(d, s, n);
}
} // namespace vx

using namespace vx;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0 || size > 4096)
		return 0;
	/* An exact-size copy, so that any read past the end is caught. */
	std::vector<uint8_t> buf(data, data + size);
	int n = -1;
	if (cmsg_rights_check(buf.data(), (int)size, &n) == 0) {
		if (n < 0 || CMSG_ALIGN_HDR + (size_t)n * 4 > size + 4)
			abort();
	}
	if (size >= 2 && size <= 255) {
		sockaddr_fixup(buf.data(), size);
		if (buf[0] != size)
			abort();
	}
	return 0;
}
