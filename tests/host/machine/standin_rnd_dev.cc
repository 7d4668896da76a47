// Weak stand-ins of the event-note routines of the event queue and of the interface-list
// query of the network layer, for the random device, the sequencer and UUID generation.
#include <cstring>

#include "host.h"
#include "standin_rnd_dev.h"

#include "kern/event.h"
#include "kern/uuid.h"

namespace {
vxhost::RndDevStandin g_rd;
}

namespace vxhost {
RndDevStandin &rnd_dev_standin() { return g_rd; }
void rnd_dev_standin_reset() { g_rd = RndDevStandin(); }
}

namespace vx {
#define WEAK __attribute__((weak))

WEAK void knote(struct knote *list, long hint)
{
	g_rd.knote_hints.push_back(hint);
	for (struct knote *kn = list; kn != nullptr; kn = kn->kn_objnext)
		if (kn->kn_filtops->f_event(kn, hint))
			g_rd.knote_active.push_back(kn);
}

WEAK bool if_first_ether_address(uint8_t node[UUID_NODE_LEN])
{
	g_rd.ether_queries++;
	g_rd.ether_query_sr = vxhost::status();
	if (!g_rd.ether)
		return false;
	std::memcpy(node, g_rd.ether->data(), UUID_NODE_LEN);
	return true;
}
} // namespace vx
