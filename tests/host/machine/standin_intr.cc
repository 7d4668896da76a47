// Weak stand-in of the CPU timer's interrupt counter, which the board interrupt set-ups
// attach and the CPU dispatcher (not linked into their tests) defines.
#include "kern/evcnt.h"

KERNEL_BEGIN

__attribute__((weak)) struct evcnt mips_int5_evcnt =
    EVCNT_INITIALIZER(EVCNT_TYPE_INTR, nullptr, "mips", "int 5 (clock)");

KERNEL_END
