// The malloc types of kern_malloc.cc that the socket tests' sources name, for worlds that
// run over the test malloc instead of the real one.
#include "kern/malloc.h"

namespace vx {
struct malloc_type M_FREE[1] = {{nullptr, M_MAGIC, "free", 0, 0, 0, 0, 0, 0, 0, 0}};
struct malloc_type M_PCB[1] = {{nullptr, M_MAGIC, "pcb", 0, 0, 0, 0, 0, 0, 0, 0}};
} // namespace vx
