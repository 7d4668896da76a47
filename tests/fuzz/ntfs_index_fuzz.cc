// A directory index: byte 0 picks the cluster size, two bytes the root value's length,
// then the root value and two 4096-byte index blocks (VCNs naming one or the other).
// Every entry of every node is checked before it is read; descent follows child VCNs to
// at most the capped depth; each walk ends.
#include "ntfs_fuzz_common.h"

#include <vector>

namespace vx {
int printf(const char *, ...) { return 0; }
void *memcpy(void *d, const void *s, size_t n) { return ::memcpy(d, s, n); }
void *memset(void *d, int c, size_t n) { return ::memset(d, c, n); }
int memcmp(const void *a, const void *b, size_t n) { return ::memcmp(a, b, n); }
} // namespace vx

using namespace vx;

namespace {

constexpr size_t BLOCK = 4096;
struct ntfs_bootfile g_bf;
std::vector<uint8_t> g_blocks[2];
bool g_ok[2];
size_t g_cluster;
int g_visits;

/* Scans a node's entries; descends into children up to the depth cap. */
void
scan(const uint8_t *node, size_t size, size_t off, int depth)
{
	if (depth > NTFS_MAXINDEXDEPTH)
		abort();
	/* Two blocks and the root: a sound tree visits at most three nodes; repeated or
	 * looping child pointers stop here, as the lookup's read budget stops them. */
	if (++g_visits > 6)
		return;
	int steps = 0;
	for (;;) {
		int len = ntfs_iecheck(node, size, off);
		if (len < 0)
			return;
		if (++steps > int(size / NTFS_IE_MIN))
			abort();
		const uint8_t *ie = node + off;
		uint32_t flags = ntfs_ieflags(ie);
		if (!(flags & NTFS_IEFLAG_LAST)) {
			volatile uint8_t last = ie[NTFS_IE_NAME + 2 * ie[NTFS_IE_NAMELEN] - 1];
			(void)last;
		}
		if ((flags & NTFS_IEFLAG_SUBNODE) && depth < NTFS_MAXINDEXDEPTH) {
			uint64_t vcn = ntfs_iechild(ie);
			size_t b = size_t(vcn * g_cluster / BLOCK) & 1;
			size_t first;
			if (g_ok[b] && ntfs_ibfirst(g_blocks[b].data(), BLOCK, &first) == 0)
				scan(g_blocks[b].data(), BLOCK, first, depth + 1);
		}
		if (flags & NTFS_IEFLAG_LAST)
			return;
		off += size_t(len);
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 3)
		return 0;
	g_cluster = size_t(512) << (data[0] & 3);
	size_t rootlen = ntfs_le16(data + 1);
	if (size < 3 + rootlen + 2 * BLOCK || rootlen < NTFS_IR_FIRST)
		return 0;
	if (!ntfs_fuzz_boot(data[0], 1024, &g_bf))
		return 0;
	std::vector<uint8_t> root(data + 3, data + 3 + rootlen);
	for (int b = 0; b < 2; b++) {
		const uint8_t *p = data + 3 + rootlen + b * BLOCK;
		g_blocks[b].assign(p, p + BLOCK);
		g_ok[b] = ntfs_procfixups(&g_bf, NTFS_BLOCKMAGIC, g_blocks[b].data(), BLOCK) == 0;
	}
	g_visits = 0;
	scan(root.data(), root.size(), NTFS_IR_FIRST, 0);
	return 0;
}
