// A scripted stand-in for the entropy pool's consumer side, and the monotonic clock that
// the generator's re-key timing reads. Both are weak: the real ones replace them.
#include "host.h"

#include "kern/types.h"

namespace {
vxhost::RndScript g_rnd_script;
std::vector<vxhost::RndRequest> g_rnd_requests;
uint8_t g_rnd_counter;
}

namespace vxhost {
void set_rnd_script(RndScript s) { g_rnd_script = std::move(s); }
std::vector<RndRequest> &rnd_requests() { return g_rnd_requests; }
}

namespace vx {
#define WEAK __attribute__((weak))

WEAK struct timeval mono_time;

WEAK uint32_t rnd_extract_data(void *buf, uint32_t len, uint32_t mode)
{
	g_rnd_requests.push_back({len, mode});
	if (g_rnd_script)
		return g_rnd_script(buf, len, mode);
	uint8_t *p = static_cast<uint8_t *>(buf);
	for (uint32_t n = 0; n < len; n++)
		p[n] = g_rnd_counter++;
	return len;
}
} // namespace vx
