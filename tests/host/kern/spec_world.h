// Device switches and terminal sessions for the device-vnode host tests: tables the
// tests fill, in place of the image's switches and the terminal layer.
#pragma once
#include "kern/systm.h"
#include "kern/conf.h"

namespace specworld {
constexpr int NMAJOR = 64;
extern const struct vx::bdevsw *bdevs[NMAJOR];
extern const struct vx::cdevsw *cdevs[NMAJOR];
extern int chr2blk[NMAJOR];	// block major of a character major, or -1
extern int sessdeletes;
void reset();
} // namespace specworld
