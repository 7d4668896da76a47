// Until raw sockets and the routing requests are in the kernel.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "kern/errno.h"
#include "kern/socket.h"

KERNEL_BEGIN

/* Raw sockets of the local family's third row, and the routing ioctls. */
__weak void raw_init(void) {}
__weak void raw_input(struct mbuf *, ...) { panic("raw_input: no raw sockets in this kernel"); }
/* Reached by every interface going down (pfctlinput): there is no raw socket to tell. */
__weak void *raw_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak int raw_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
    struct proc *)
{
	panic("raw_usrreq: no raw sockets in this kernel");
}
__weak int rtioctl(u_long, void *, struct proc *) { return EOPNOTSUPP; }

KERNEL_END
