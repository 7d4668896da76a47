// Saved state entries from the input put back under the lock: whatever a record claims,
// nothing stops the system, the table's invariants hold, packets can then use the entries,
// and stopping the filter frees everything.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net_fuzz_world.h"
#include "tarvex_fuzz_world.h"
#include "tarvex_state_check.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_state.h"

using namespace vx;

namespace {

void
check()
{
	if (const char *e = pfcheck::state_invariants()) {
		std::fprintf(stderr, "state table: %s\n", e);
		std::abort();
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uint8_t *user = pffuzz::start();
	int on = 1;
	if (pffuzz::ioctl(0, QZTIOC_ENABLE, &on, 3) != 0)
		std::abort();
	int lock = 1;
	(void)pffuzz::ioctl(2, QZTIOC_SETLOCK, &lock, 3);
	auto *rec = reinterpret_cast<ipstate_saved *>(user);
	auto *o = reinterpret_cast<fr_ioobj *>(user + 4096);
	const size_t rsz = 920;	/* the record's size on the board: the input's unit */
	static_assert(sizeof(ipstate_saved) + 4096 <= pffuzz::kUserLen - 64, "room for a record");
	fr_rule *last_rule = nullptr;
	for (size_t off = 0; off + 1 <= size; off += rsz + 1) {
		const uint8_t how = data[off];
		std::memset(rec, 0, sizeof(*rec));
		const size_t n = size - off - 1 < rsz ? size - off - 1 : rsz;
		/* The entry's bytes, then the rule's, spread over the host's larger record. */
		std::memcpy(&rec->ips_is, data + off + 1, n < sizeof(ipstate) ? n : sizeof(ipstate));
		if (n > 512)
			std::memcpy(&rec->ips_fr, data + off + 1 + 512,
			    n - 512 < sizeof(fr_rule) ? n - 512 : sizeof(fr_rule));
		/* Pointers the kernel must never follow, or one it gave out earlier. */
		switch (how & 3) {
		case 0: rec->ips_is.is_rule = nullptr; break;
		case 1: rec->ips_is.is_rule = last_rule; break;
		default: break;
		}
		if (how & 4)
			rec->ips_is.is_p = (how & 8) ? 6 : 17;
		if (how & 16)
			rec->ips_is.is_v = 4;
		std::memset(o, 0, sizeof(*o));
		o->io_size = sizeof(ipstate_saved);
		o->io_pointer = (uint32_t)(uintptr_t)rec;
		o->io_type = QZTOBJ_STATESAVE;
		if (pffuzz::ioctl(2, QZTIOC_STPUT, o, 3) == 0 && (rec->ips_is.is_flags & IPS_SAVED_RULE) != 0)
			last_rule = rec->ips_is.is_rule;
		check();
		/* A get walk over what is there. */
		if (how & 32) {
			std::memset(rec, 0, sizeof(*rec));
			for (int i = 0; i < 64; i++) {
				if (pffuzz::ioctl(2, QZTIOC_STGET, o, 3) != 0 || rec->ips_next == nullptr)
					break;
			}
		}
	}
	lock = 0;
	(void)pffuzz::ioctl(2, QZTIOC_SETLOCK, &lock, 3);
	/* Entries in use: the clock runs over them and packets look them up. */
	for (int i = 0; i < 3; i++) {
		fr_slowtimer(nullptr);
		check();
	}
	fr_ticks += 1000000;
	fr_slowtimer(nullptr);
	check();
	pffuzz::finish();
	if (ips_list != nullptr || ips_count != 0)
		std::abort();
	return 0;
}
