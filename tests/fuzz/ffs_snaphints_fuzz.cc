// A snapshot's hint list as the disk gives it: the first 16 bytes are the file system's
// block count and the list's count, the rest its entries and the numbers looked up. A
// count is taken only within bounds; the search reads only the list's own entries and,
// on a list in ascending order, finds exactly the numbers on it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ufs/ffs/ffs_extern.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 16)
		return 0;
	int64_t nblocks, count;
	std::memcpy(&nblocks, data, 8);
	std::memcpy(&count, data + 8, 8);
	data += 16;
	size -= 16;
	nblocks &= (int64_t{1} << 40) - 1;
	if (!vx::snapshot_hint_count_valid(count, nblocks))
		return 0;
	if (count < 1 || count > nblocks || count > INT32_MAX / 8)
		std::abort();
	/* The entries the input holds; the list is exactly count long, so ASan sees a read
	 * past it. Small lists only: the search is what is tried, not the allocator. */
	if (count > 4096)
		return 0;
	std::vector<int64_t> list((size_t)count);
	list[0] = count;
	size_t n = std::min((size_t)count - 1, size / 8);
	for (size_t i = 0; i < n; i++)
		std::memcpy(&list[1 + i], data + 8 * i, 8);
	std::vector<int64_t> probes;
	for (size_t off = 8 * n; off + 8 <= size; off += 8) {
		int64_t v;
		std::memcpy(&v, data + off, 8);
		probes.push_back(v);
	}
	auto *h = static_cast<int64_t *>(std::malloc((size_t)count * sizeof(int64_t)));
	std::memcpy(h, list.data(), (size_t)count * sizeof(int64_t));
	for (int64_t v : probes)
		(void)vx::snapshot_hint_find(h, v);
	std::sort(h + 1, h + count);
	for (int64_t i = 1; i < count; i++)
		if (!vx::snapshot_hint_find(h, h[i]))
			std::abort();
	for (int64_t v : probes)
		if (vx::snapshot_hint_find(h, v) != std::binary_search(h + 1, h + count, v))
			std::abort();
	std::free(h);
	return 0;
}
