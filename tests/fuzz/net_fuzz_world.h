/*
 * The network fuzz targets' world: mbufs over the host allocator (counted), the machine
 * layer's levels as no-ops, user copies within one registered area, and the reset of the
 * interface layer between inputs.
 */
#ifndef _TESTS_FUZZ_NET_FUZZ_WORLD_H_
#define _TESTS_FUZZ_NET_FUZZ_WORLD_H_

#include <cstddef>

namespace netfuzz {

/* mbufs and clusters out of the allocator now. */
long buffers_out();
/* The interface layer back to its first-boot state (leaks what was attached). */
void reset_interfaces();
/* Whether suser answers 0. */
void set_superuser(bool on);
/* The one area user copies may touch. */
void set_user_area(const void *p, size_t len);
/* Frees every queued packet of the three input queues. */
void drain_queues();

} // namespace netfuzz

#endif
