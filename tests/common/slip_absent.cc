// Worlds built without SLIP: the discipline's open refuses, so a switch to it fails and
// the old discipline is reopened; no terminal can then reach its other entries. Weak, so
// that a world with the real units wins.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/tty.h"

KERNEL_BEGIN

__weak int slopen(dev_t, struct tty *) { return ENXIO; }
__weak int slclose(struct tty *, int) { panic("slclose: no SLIP"); }
__weak int sltioctl(struct tty *, u_long, caddr_t, int, struct proc *) { panic("sltioctl: no SLIP"); }
__weak int slinput(int, struct tty *) { panic("slinput: no SLIP"); }
__weak int slstart(struct tty *) { panic("slstart: no SLIP"); }

KERNEL_END
