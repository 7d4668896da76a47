// What the terminal layer asks of subsystems not in the tree yet. Each owner's definition
// replaces the one here.
#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/systm.h"
#include "kern/tty.h"

KERNEL_BEGIN

/*
 * The PPP discipline: its open refuses, so a switch to it fails and the old discipline is
 * reopened; no terminal can then reach its other entries.
 */
__weak int pppopen(dev_t, struct tty *) { return ENXIO; }
__weak int pppclose(struct tty *, int) { panic("pppclose: no PPP"); }
__weak int pppread(struct tty *, struct uio *, int) { panic("pppread: no PPP"); }
__weak int pppwrite(struct tty *, struct uio *, int) { panic("pppwrite: no PPP"); }
__weak int ppptioctl(struct tty *, u_long, caddr_t, int, struct proc *) { panic("ppptioctl: no PPP"); }
__weak int pppinput(int, struct tty *) { panic("pppinput: no PPP"); }
__weak int pppstart(struct tty *) { panic("pppstart: no PPP"); }

KERNEL_END
