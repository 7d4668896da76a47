// The P-5064 image's root and dump devices as its configuration names them: the root on
// wd0a (wd's block major 4, unit 0, partition a), mounted as ffs; no dump device named,
// so dumps go to partition b of the root's disk. With the ask-name flag, or without wd0,
// setroot asks on the console instead.
#include "kern/rootconf.h"
#include "ufs/ffs/ffs_extern.h"

KERNEL_BEGIN
const char *rootspec = "wd0a";
dev_t rootdev = makedev(4, 0);
const char *dumpspec;
dev_t dumpdev = NODEV;
mountroot_t mountroot = ffs_mountroot;
KERNEL_END
