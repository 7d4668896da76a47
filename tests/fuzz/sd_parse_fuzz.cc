// A disk's answers to the discovery commands as it may give them: every parser reads
// only the bytes that were asked for (the buffers here are exactly that long), and what
// it accepts is usable (geometry fields nonzero, a block size).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dev/scsipi/sdvar.h"
#include "kern/errno.h"

using namespace vx;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	bool big = data[0] & 1;
	/* The mode sense allocation lengths discovery uses: 8, 24, 32 or 40 bytes of page. */
	static const int pages[] = {8, 24, 32, 40};
	int len = pages[(data[0] >> 1) & 3] + (big ? 8 : 4);
	std::vector<uint8_t> reply((size_t)len, 0);
	memcpy(reply.data(), data + 1, std::min(reply.size(), size - 1));
	uint64_t disksize = (uint64_t)data[1] << 24 | 0x1000;

	(void)sd_mode_blksize(reply.data(), len, big);
	int off = sd_mode_page_offset(reply.data(), len, big, 22);
	if (off >= 0) {
		if (off + 22 > len)
			std::abort();
		/* Copy the page into a buffer of exactly its 22 bytes. */
		std::vector<uint8_t> page(reply.begin() + off, reply.begin() + off + 22);
		disk_parms dp{};
		if (sd_page4_geometry(page.data(), disksize, &dp) == 0 &&
		    (dp.heads == 0 || dp.cyls == 0 || dp.rot_rate == 0))
			std::abort();
		dp = {};
		if (sd_page5_geometry(page.data(), &dp) == 0 &&
		    (dp.heads == 0 || dp.cyls == 0 || dp.sectors == 0 || dp.rot_rate == 0))
			std::abort();
	}

	std::vector<uint8_t> rfc(12, 0);
	memcpy(rfc.data(), data + 1, std::min(rfc.size(), size - 1));
	uint64_t blocks = 0;
	uint32_t blksize = 0;
	if (sd_format_capacity(rfc.data(), &blocks, &blksize) == SDGP_RESULT_OK &&
	    (blocks == 0 || blksize == 0))
		std::abort();

	std::vector<uint8_t> rbc(13, 0);
	memcpy(rbc.data(), data + 1, std::min(rbc.size(), size - 1));
	disk_parms dp{};
	(void)sd_rbc_parms(rbc.data(), disksize, &dp);
	if (dp.blksize == 0)
		std::abort();
	return 0;
}
