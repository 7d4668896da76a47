// Weak stand-ins of the socket layer's page-loan step, for host tests that link the
// socket layer without the page layer under it: no send ever lends pages (each copies), so
// nothing is ever pending release. A test that lists sys/kern/uipc_socket_loan.cc gets
// the real ones.
#include "kern/socket.h"

namespace vx {
#define WEAK __attribute__((weak))

WEAK long sosend_pageloan(struct socket *, struct uio *, struct mbuf *, long) { return 0; }
WEAK int so_pendfree_run(void) { return 0; }

} // namespace vx
