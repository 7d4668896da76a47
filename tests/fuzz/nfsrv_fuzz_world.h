/*
 * The NFS server fuzz targets' world, over the network fuzz world's mbufs: the request
 * descriptor pool and the cache's hash table on the host allocator, no file system
 * mounted (every handle names none), and a check that an input left nothing behind.
 */
#ifndef _TESTS_FUZZ_NFSRV_FUZZ_WORLD_H_
#define _TESTS_FUZZ_NFSRV_FUZZ_WORLD_H_

#include <cstddef>
#include <cstdint>

namespace vx {
struct mbuf;
}

namespace nfsrvfuzz {

/* The server's state made once: the XDR words, the cache, the socket records. */
void boot();
/* Descriptors out of their pool now. */
long descriptors_out();
/* An address mbuf: IPv4 (port 1023 or 2049 by the low bit of sel) or IPv6. */
vx::mbuf *sender(uint8_t sel);

} // namespace nfsrvfuzz

#endif
