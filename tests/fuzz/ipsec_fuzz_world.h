// What the AH/ESP fuzz targets share around the transforms: the next protocol, which
// takes a packet only whole, a count of SA references the target's look-up hands out
// and the stand-ins' give back, and the rest of the kernel as inert stand-ins (no IV is
// stirred, no policy refuses, tunnels are sane, size reports go nowhere).
#ifndef VORLIX_TESTS_FUZZ_IPSEC_FUZZ_WORLD_H
#define VORLIX_TESTS_FUZZ_IPSEC_FUZZ_WORLD_H

namespace vx {
struct mbuf;
}

namespace ipsecfuzz {

/* SA references out: the target's key_allocsa counts up, key_freesav down. */
extern int g_refs;

/* The next protocol's input: aborts on a chain whose lengths disagree, frees it. */
void take_input(struct vx::mbuf *m, ...);

} // namespace ipsecfuzz

#endif
