// READ TOC replies as a drive may give them: the entry copy, the last session's start
// and the play span must stay within what was asked, read and allocated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dev/scsipi/cdvar.h"

using namespace vx;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 16)
		return 0;
	bool little = data[0] & 1;
	int format = (data[0] & 2) ? CD_LBA_FORMAT : CD_MSF_FORMAT;
	int asked = 8 + (data[1] | data[2] << 8) % 793;	/* 8..800, as the request allows */
	/* The kernel buffer holds what was asked; the drive's bytes fill what they can. */
	std::vector<uint8_t> reply((size_t)asked + 4, 0);
	memcpy(reply.data(), data + 3, std::min(reply.size(), size - 3));
	int got = cd_toc_entries(reply.data() + 4, asked, cd_toc_len(reply.data(), little), format, little);
	if (got < 0 || got > asked)
		std::abort();

	uint8_t ms[12];
	memcpy(ms, data + 3, 12);
	(void)cd_msaddr(ms, little);

	int n, sidx, eidx;
	if (cd_play_span(data + 3, data[15], data[14], &n, &sidx, &eidx) == 0) {
		if (n > CD_TOC_MAX_ENTRIES || sidx < 0 || eidx < 0 || sidx >= n || eidx >= n)
			std::abort();
	}
	return 0;
}
