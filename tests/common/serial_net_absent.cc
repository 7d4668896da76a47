// Worlds built without the network disciplines (SLIP 4, PPP 5): their opens refuse, so a
// switch to them fails and the old discipline is reopened; no terminal can then reach
// their other entries. Weak, so that a world with the real units wins.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/tty.h"

KERNEL_BEGIN

__weak int slopen(dev_t, struct tty *) { return ENXIO; }
__weak int slclose(struct tty *, int) { panic("slclose: no SLIP"); }
__weak int sltioctl(struct tty *, u_long, caddr_t, int, struct proc *) { panic("sltioctl: no SLIP"); }
__weak int slinput(int, struct tty *) { panic("slinput: no SLIP"); }
__weak int slstart(struct tty *) { panic("slstart: no SLIP"); }
__weak int pppopen(dev_t, struct tty *) { return ENXIO; }
__weak int pppclose(struct tty *, int) { panic("pppclose: no PPP"); }
__weak int pppread(struct tty *, struct uio *, int) { panic("pppread: no PPP"); }
__weak int pppwrite(struct tty *, struct uio *, int) { panic("pppwrite: no PPP"); }
__weak int ppptioctl(struct tty *, u_long, caddr_t, int, struct proc *) { panic("ppptioctl: no PPP"); }
__weak int pppinput(int, struct tty *) { panic("pppinput: no PPP"); }
__weak int pppstart(struct tty *) { panic("pppstart: no PPP"); }

KERNEL_END
