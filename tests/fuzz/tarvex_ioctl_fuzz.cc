// The filter's control device under random requests: any command (the device's own and
// others) on minors 0-8, read-only or read-write, as the super-user or not, at security
// level 0 or 2, with an argument and user memory from the input (envelopes pointing into
// it, rule records, match data, tuneable records). No request stops the system or
// touches memory outside what it was given; after a flush nothing of the filter stays.
#include <cstdint>
#include <cstring>

#include "net_fuzz_world.h"
#include "tarvex_fuzz_world.h"
#include "kern/systm.h"
#include "netinet/pktfilter/tarvex_nat.h"

using namespace vx;

namespace {

const unsigned long kCmds[] = {
	QZTIOC_ADDRULE, QZTIOC_DELRULE, QZTIOC_SETFLAGS, QZTIOC_GETFLAGS, QZTIOC_GETSTATS,
	QZTIOC_FLUSH, QZTIOC_ADDRULE_INACTIVE, QZTIOC_DELRULE_INACTIVE, QZTIOC_SWAPSETS,
	QZTIOC_INSRULE, QZTIOC_INSRULE_INACTIVE, QZTIOC_ENABLE, QZTIOC_SYNC, QZTIOC_ZEROSTATS,
	QZTIOC_ZERORULE, QZTIOC_SETLOCK, QZTIOC_FRAGSTATS, QZTIOC_FUNCLOOKUP, QZTIOC_TUNEGETNEXT,
	QZTIOC_TUNEGET, QZTIOC_TUNESET, QZTIOC_FLUSH6, QZTIOC_FIONREAD, 0xc004724c, 0x8004664d,
	/* The NAT minor's own: statistics, lookup, saved-session size, get and put. */
	SIOCGNATS, SIOCGNATL, SIOCSTGSZ, SIOCSTGET, SIOCSTPUT,
};

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uint8_t *user = pffuzz::start();
	/* User memory: the first 2 KB of the input (zeros beyond it). */
	std::memset(user, 0, pffuzz::kUserLen);
	const size_t ulen = size < 2048 ? size : 2048;
	std::memcpy(user, data, ulen);
	size_t off = ulen;
	/* Each request: minor, command, mode and 52 bytes of argument. */
	while (off + 4 + 52 <= size) {
		const uint8_t minor = data[off] % 9, which = data[off + 1], mode = data[off + 2],
			      how = data[off + 3];
		off += 4;
		alignas(8) uint8_t arg[64] = {};
		std::memcpy(arg, data + off, 52);
		off += 52;
		/* An envelope's or a copy's address lands in user memory when asked. */
		if ((how & 1) != 0) {
			uint32_t a = (uint32_t)(uintptr_t)user + (uint32_t)(arg[8] | arg[9] << 8) % 2048;
			std::memcpy(arg + 8, &a, 4);
			if ((how & 2) != 0)
				std::memcpy(arg, &a, 4);
		}
		if ((how & 4) != 0) {
			/* A rule record with its match data just behind it. */
			auto *r = reinterpret_cast<fr_rule *>(user + 64);
			const uint32_t d = (uint32_t)(uintptr_t)(user + 64 + sizeof(fr_rule));
			std::memcpy(&r->rl_data, &d, sizeof(d));
		}
		securelevel = (how & 8) != 0 ? 2 : 0;
		netfuzz::set_superuser((how & 16) == 0);
		const unsigned long cmd = kCmds[which % (sizeof(kCmds) / sizeof(kCmds[0]))];
		(void)pffuzz::ioctl(minor, cmd, arg, mode & 3);
	}
	securelevel = 0;
	pffuzz::finish();
	return 0;
}
