/*
 * The packet filter fuzz targets' world over the network fuzz world: hook heads for both
 * families, two interfaces whose output is freed, no routes, user memory below 4 GB, and
 * the services of the IPv4 layer the filter calls, as stand-ins.
 */
#ifndef _TESTS_FUZZ_TARVEX_FUZZ_WORLD_H_
#define _TESTS_FUZZ_TARVEX_FUZZ_WORLD_H_

#include <cstddef>
#include <cstdint>

namespace vx {
struct ifnet;
}

namespace pffuzz {

constexpr size_t kUserLen = 8192;
/* User memory (once), the interface layer and hook heads afresh, the filter stopped. */
uint8_t *start();
struct vx::ifnet *ifp(int i);
int ioctl(unsigned minor, unsigned long cmd, void *data, int mode);
/* Stops the filter and flushes every rule; aborts if any list or group is left. */
void finish();

} // namespace pffuzz

#endif
