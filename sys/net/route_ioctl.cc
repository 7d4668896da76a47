// Routes are managed through the routing socket, never by socket ioctls.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/socket.h"

KERNEL_BEGIN

int
rtioctl(u_long, void *, struct proc *)
{
	return EOPNOTSUPP;
}

KERNEL_END
