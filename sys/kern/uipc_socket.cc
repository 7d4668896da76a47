// The socket life cycle: creation, binding, listening, connecting, accepting, shutting
// down and destroying a socket; the socket-level options; out-of-band notification; the
// kqueue filters of sockets; and the accounting of kernel space for loaned send pages.
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "machine/intr.h"

KERNEL_BEGIN

POOL_INIT(socket_pool, sizeof(struct socket), 0, 0, 0, "sockpl", nullptr);

void
soinit(void)
{
	if (sb_max_set(sb_max) != 0)
		panic("bad initial sb_max value: %lu\n", sb_max);
}

KERNEL_END
