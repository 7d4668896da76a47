// The device-vnode test world (spec_world.h).
#include "kern/systm.h"
#include "kern/proc.h"
#include "kern/tty.h"
#include "spec_world.h"

namespace specworld {
// Stands in for the device switch tables and the few terminal helpers that the device vnode code
// calls. Tests fill the arrays by major number, and the lookups read them at each call, so a
// swapped entry takes effect at once.
const struct vx::bdevsw *bdevs[NMAJOR];
const struct vx::cdevsw *cdevs[NMAJOR];
int chr2blk[NMAJOR];
int sessdeletes;
void
reset()
{
	for (int i = 0; i < NMAJOR; i++) {
		bdevs[i] = nullptr;
		cdevs[i] = nullptr;
		// Zero is a usable major, so -1 marks no block twin.
		chr2blk[i] = -1;
	}
	sessdeletes = 0;
}
} // namespace specworld

KERNEL_BEGIN

const struct bdevsw *
bdevsw_lookup(dev_t dev)
{
	return major(dev) < specworld::NMAJOR ? specworld::bdevs[major(dev)] : nullptr;
}
const struct cdevsw *
cdevsw_lookup(dev_t dev)
{
	return major(dev) < specworld::NMAJOR ? specworld::cdevs[major(dev)] : nullptr;
}
dev_t
devsw_chr2blk(dev_t cdev)
{
	if (major(cdev) >= specworld::NMAJOR || specworld::chr2blk[major(cdev)] < 0)
		return NODEV;
	return makedev(uint32_t(specworld::chr2blk[major(cdev)]), minor(cdev));
}
struct pgrp *tty_pgrp(const struct tty *tp) { return tp->t_pgrp; }
struct session *tty_session(const struct tty *tp) { return tp->t_session; }
void tty_clear_pgrp(struct tty *tp) { tp->t_pgrp = nullptr; }
void tty_clear_session(struct tty *tp) { tp->t_session = nullptr; }
// Weak, so a strong definition linked in replaces it.
__attribute__((weak)) void sessdelete(struct session *) { specworld::sessdeletes++; }

KERNEL_END
