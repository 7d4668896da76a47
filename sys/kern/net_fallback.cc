// Until network interfaces are in the kernel there is no Ethernet address to take a
// UUID node from, and no interface to drain when mbufs run short.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "kern/uuid.h"
#include "kern/errno.h"
#include "kern/socket.h"

KERNEL_BEGIN

__weak bool if_first_ether_address(uint8_t *) { return false; }

__weak void if_drain_all(void) {}

/* Raw sockets of the local family's third row, and the interface and routing ioctls. */
__weak void raw_init(void) {}
__weak void raw_input(struct mbuf *, ...) { panic("raw_input: no raw sockets in this kernel"); }
__weak void *raw_ctlinput(int, struct sockaddr *, void *)
{
	panic("raw_ctlinput: no raw sockets in this kernel");
}
__weak int raw_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
    struct proc *)
{
	panic("raw_usrreq: no raw sockets in this kernel");
}
__weak int ifioctl(struct socket *, u_long, void *, struct proc *) { return ENXIO; }
__weak int rtioctl(u_long, void *, struct proc *) { return EOPNOTSUPP; }

KERNEL_END
