// A weak IPv4 input queue for tests that link the interface layer without IPv4 input:
// the interfaces queue on it and the tests read it back.
#include "kern/systm.h"
#include "net/if.h"

#define WEAK __attribute__((weak))

KERNEL_BEGIN

WEAK struct ifq ipintrq = {nullptr, nullptr, 0, IFQ_MAXLEN, 0};

KERNEL_END
