// The PF_KEY test world: sockets attached through the key family's user requests, a
// message builder working from the wire offsets, and the test algorithm table.
#ifndef TESTS_HOST_NETKEY_KEY_WORLD_H
#define TESTS_HOST_NETKEY_KEY_WORLD_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kern/socket.h"
#include "netkey/key.h"
#include "netkey/keysock.h"

namespace keyworld {

using Bytes = std::vector<uint8_t>;

/* A PF_KEY message laid out by offsets; finish() sets the length field. */
struct Msg {
	Bytes b;
	Msg(uint8_t type, uint8_t satype, uint32_t seq = 1, uint32_t pid = 77);
	Msg &raw(const Bytes &ext);
	Msg &sa(uint32_t spi_host, uint8_t auth, uint8_t enc, uint32_t flags = 0, uint8_t replay = 4,
	    uint8_t state = 0);
	Msg &addr(uint16_t type, const Bytes &sockaddr, uint8_t prefix = 0, uint8_t proto = 255);
	Msg &key(uint16_t type, uint16_t bits, const Bytes &k);
	Msg &lifetime(uint16_t type, uint32_t alloc, uint64_t bytes, uint64_t add, uint64_t use);
	Msg &spirange(uint32_t min, uint32_t max);
	Msg &sa2(uint8_t mode, uint32_t reqid);
	Msg &natt_type(uint8_t t);
	Msg &natt_port(uint16_t type, uint16_t port_net);
	Bytes done() const;
};

Bytes sin4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 0);
Bytes sin6(const uint8_t addr[16], uint32_t scope = 0, uint16_t port = 0);
void put16(Bytes &b, size_t off, uint16_t v);
void put32(Bytes &b, size_t off, uint32_t v);
uint16_t get16(const Bytes &b, size_t off);
uint32_t get32(const Bytes &b, size_t off);

/* Every SA, head and policy gone, the ids and the defaults as after start-up. */
void reset_db();
/* An IPv4 address of this host, as key_ismyaddr sees them. */
void add_local4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
void clear_local4();

struct Sockets {
	std::vector<std::unique_ptr<vx::socket>> socks;
	vx::socket *open(uint32_t uid = 0, int *error = nullptr);
	void close_all();
	/* The next record's message bytes, or empty. */
	Bytes read(vx::socket *so);
	size_t records(vx::socket *so);
	int write(vx::socket *so, const Bytes &b);
};

} // namespace keyworld

#endif
