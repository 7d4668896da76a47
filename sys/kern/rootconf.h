/*
 * Root and dump device selection: the configured names (rootspec, dumpspec), the chosen devices,
 * and the services of the file-system and network layers that the choice reads.
 */
#ifndef _KERN_ROOTCONF_H_
#define _KERN_ROOTCONF_H_

#include "kern/types.h"

KERNEL_BEGIN

struct device;

typedef int (*mountroot_t)(void);

/* Defined by each image's configuration (compile/<board>/rootconf.cc). */
extern const char *rootspec;		/* configured root name; null = wildcard */
extern const char *dumpspec;		/* configured dump name; null = wildcard */
extern dev_t rootdev;			/* NODEV until chosen */
extern dev_t dumpdev;
extern mountroot_t mountroot;		/* null = "generic": try every type */
extern struct device *root_device;

/*
 * Board hook: whether this image can have a root device at all (a disk driver or a
 * network root). Without one the start-up halts before the root mount.
 */
bool cpu_root_device_exists(void);

void setroot(struct device *bootdv, int bootpartition);
struct device *parsedisk(char *str, int len, int defpart, dev_t *devp);
struct device *setroot_lookup_disk(char *str, int len, int defpart, dev_t *devp,
    int isdump);
struct device *find_device_by_name(const char *name);

/*
 * What the choice needs of the file-system types (each with a name and an optional
 * root-mount routine, in list order) and of the interface list; provided by those
 * layers.
 */
bool vfs_rootmount_lookup(const char *fsname, mountroot_t *fn);
const char *vfs_rootmount_name(mountroot_t fn);
void vfs_rootmount_foreach(void (*fn)(const char *fsname));
const char *if_first_broadcast_name(void);

KERNEL_END

#endif
