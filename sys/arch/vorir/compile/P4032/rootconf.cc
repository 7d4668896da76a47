// The P-4032 image's root and dump devices: none named (the board has no disk and no
// network root yet), so a root would be the boot device and its type found by trying each.
#include "kern/rootconf.h"

KERNEL_BEGIN
const char *rootspec;
dev_t rootdev = NODEV;
const char *dumpspec;
dev_t dumpdev = NODEV;
mountroot_t mountroot;
KERNEL_END
