// The kernel around the pseudo-disk tests: an image with no configuration entries of
// its own, the boot-device globals, and what the buffer cache and the VFS core reach of
// the VM system and the process layer, as their owners define it (the credential calls
// are never reached). User buffers of raw I/O are host memory.
#pragma once

namespace pdworld {
/* vfsinit, bufinit, config_init and callout_startup, once per program. */
void start_once();
} // namespace pdworld
