// Compression units: byte 0 picks the cluster size, the rest is what the unit's
// allocated clusters held. Every block decodes inside the input and the 16-cluster output
// or the unit is refused.
#include "ntfs_fuzz_common.h"

#include <vector>

namespace vx {
void *memcpy(void *d, const void *s, size_t n) { return ::memcpy(d, s, n); }
void *memset(void *d, int c, size_t n) { return ::memset(d, c, n); }
} // namespace vx

using namespace vx;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	size_t cluster = size_t(512) << (data[0] & 3);
	std::vector<uint8_t> in(data + 1, data + size);
	std::vector<uint8_t> out(NTFS_COMPUNIT_CL * cluster);
	ntfs_uncompunit(out.data(), out.size(), in.data(), in.size());
	return 0;
}
