// The P-4032 image's root and dump devices: the board has no disk, so its root is on the
// network, mounted over NFS through the on-board Ethernet (tlp0); no dump device. With
// the ask-name flag setroot asks on the console instead.
#include "kern/rootconf.h"
#include "nfs/nfs_var.h"

KERNEL_BEGIN
const char *rootspec = "tlp0";
dev_t rootdev = NODEV;
const char *dumpspec;
dev_t dumpdev = NODEV;
mountroot_t mountroot = nfs_mountroot;
KERNEL_END
