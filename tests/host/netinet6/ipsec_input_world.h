/*
 * What the AH and ESP input tests share around the transforms: the next protocol's row
 * (protocol 17, whatever ip_protox maps) recording the packet it is handed, and the IPv4
 * and IPv6 input queues a tunnel-mode packet lands on. Include after system and
 * GoogleTest headers.
 */
#ifndef _TESTS_HOST_NETINET6_IPSEC_INPUT_WORLD_H_
#define _TESTS_HOST_NETINET6_IPSEC_INPUT_WORLD_H_

#include <cstdint>
#include <vector>

namespace ipsecfx {

/* The last packet the next protocol got: its offset and protocol, bytes, flags and the
   number of history records it carried. */
struct Delivered {
	int off = -1, proto = -1;
	std::vector<uint8_t> bytes;
	uint32_t flags = 0;
	int hist = 0;
};
extern Delivered g_got;

/* Frees what is left on both input queues and empties them. */
void drain_input_queues();

} // namespace ipsecfx

#endif
