// Weak stand-ins of MIPS-layer primitives that host tests of board code reach.
namespace vx {
__attribute__((weak)) void host_cache_op(int, unsigned long) {}
}
