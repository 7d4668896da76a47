// An MFT record as a volume holds it: byte 0 picks the cluster size, the rest (cut to a
// multiple of 512, at most 4096) is the record. It goes through the fixups, the attribute
// walk, runlist decoding of every non-resident attribute and the entries of a resident
// attribute list. The walk must stay inside the record and end.
#include "ntfs_fuzz_common.h"

#include <vector>

namespace vx {
int printf(const char *, ...) { return 0; }
void *memcpy(void *d, const void *s, size_t n) { return ::memcpy(d, s, n); }
void *memset(void *d, int c, size_t n) { return ::memset(d, c, n); }
int memcmp(const void *a, const void *b, size_t n) { return ::memcmp(a, b, n); }
} // namespace vx

using namespace vx;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 + 512)
		return 0;
	size_t len = (size - 1) / 512 * 512;
	if (len > 4096)
		len = 4096;
	struct ntfs_bootfile bf;
	if (!ntfs_fuzz_boot(data[0], len, &bf) || len != ntfs_recsectors(&bf) * 512)
		return 0;
	/* The record in a buffer of its own size, so ASan sees any read past it. */
	std::vector<uint8_t> rec(data + 1, data + 1 + len);
	if (ntfs_procfixups(&bf, NTFS_FILEMAGIC, rec.data(), len) != 0)
		return 0;
	size_t off, end;
	if (ntfs_attrfirst(rec.data(), len, &off, &end) != 0)
		return 0;
	struct ntfs_attrhdr ah;
	int steps = 0;
	int r;
	while ((r = ntfs_attrnext(rec.data(), end, &off, &ah)) == 1) {
		if (++steps > int(len / NTFS_AH_RESHDR))
			abort();	/* every header moves the walk on by 24 bytes at least */
		const uint8_t *a = rec.data() + off - ah.len;
		if (ah.nonres) {
			std::vector<uint8_t> rl(a + ah.runoff, a + ah.len);
			size_t count;
			if (ntfs_runcount(rl.data(), rl.size(), &count) != 0)
				continue;
			if (count > rl.size())
				abort();
			std::vector<uint64_t> cn(count), cl(count);
			if (ntfs_rundecode(rl.data(), rl.size(), cn.data(), cl.data(), count) != 0)
				abort();	/* counted runs must decode */
		} else if (ah.type == NTFS_A_ATTRLIST) {
			std::vector<uint8_t> list(a + ah.valoff, a + ah.valoff + ah.vallen);
			struct ntfs_alentry e;
			size_t lo = 0;
			while (ntfs_alnext(list.data(), list.size(), lo, &e) == 1) {
				if (e.namelen != 0) {
					volatile uint8_t last = e.name[2 * e.namelen - 1];
					(void)last;
				}
				lo += e.len;
			}
		}
	}
	return 0;
}
