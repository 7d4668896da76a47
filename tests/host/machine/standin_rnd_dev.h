/*
 * Controls of the stand-ins for what the random device, the sequencer and UUID
 * generation need of the event queue and the network layer (standin_rnd_dev.cc).
 * Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_MACHINE_STANDIN_RND_DEV_H_
#define _TESTS_HOST_MACHINE_STANDIN_RND_DEV_H_

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vx {
struct knote;
}

namespace vxhost {

struct RndDevStandin {
	/* knote(): the hints it was called with, and the notes whose event routine fired. */
	std::vector<long> knote_hints;
	std::vector<const vx::knote *> knote_active;
	/* if_first_ether_address(): the first Ethernet interface's address, if any. */
	std::optional<std::array<uint8_t, 6>> ether;
	int ether_queries = 0;
	uint32_t ether_query_sr = 0;	/* the Status register seen by the last query */
};
RndDevStandin &rnd_dev_standin();
void rnd_dev_standin_reset();

} // namespace vxhost

#endif
