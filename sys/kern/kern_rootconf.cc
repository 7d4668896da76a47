// Choosing the root and dump devices from the boot device, the configured
// root and dump names (rootspec, dumpspec) and the boot flags, with a console dialogue when asked for or when
// the automatic choice fails.
//
// Runs single-threaded at start-up (and again from main after a failed root mount).
#include "kern/rootconf.h"
#include "dev/cons.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/prf_services.h"
#include "kern/reboot.h"
#include "kern/systm.h"

KERNEL_BEGIN

/* rootspec, dumpspec, rootdev, dumpdev and mountroot belong to each image's configuration. */
struct device *root_device;

namespace {

constexpr int DISK_PARTITIONS = 8;
constexpr int ANSWER_MAX = 128;		/* a line of at most 127 characters */

bool
uses_partitions(const device *dv)
{
	return dv->dv_class == DV_DISK && strcmp(dv->dv_cfdriver->cd_name, "dk") != 0;
}

dev_t
makediskdev(int maj, int unit, int part)
{
	return makedev((uint32_t)maj, (uint32_t)(unit * DISK_PARTITIONS + part));
}

int
diskunit(dev_t dev)
{
	return (int)(minor(dev) / DISK_PARTITIONS);
}

int
diskpart(dev_t dev)
{
	return (int)(minor(dev) % DISK_PARTITIONS);
}

void
print_fsname(const char *name)
{
	printf(" %s", name);
}

/* The dialogue: root device, dump device, file system. */
void
ask_root(device *bootdv, int bootpartition, device **rootdvp, device **dumpdvp)
{
	char buf[ANSWER_MAX];
	dev_t nrootdev = NODEV, ndumpdev = NODEV;
	device *rootdv, *dumpdv, *dv;
	int len;

	/* 1. The root device. */
	for (;;) {
		printf("root device");
		if (bootdv != nullptr) {
			printf(" (default %s", bootdv->dv_xname);
			if (uses_partitions(bootdv))
				printf("%c", 'a' + bootpartition);
			printf(")");
		}
		printf(": ");
		len = cngetsn(buf, sizeof(buf));
		if (len == 0 && bootdv != nullptr) {
			strlcpy(buf, bootdv->dv_xname, sizeof(buf));
			len = (int)strlen(buf);
		}
		if (len > 0 && buf[len - 1] == '*') {
			buf[--len] = '\0';
			dv = setroot_lookup_disk(buf, len, 1, &nrootdev, 0);
			if (dv != nullptr) {
				rootdv = dv;
				break;
			}
			/* The name itself is unknown: the list was shown, ask again. */
			continue;
		}
		dv = setroot_lookup_disk(buf, len, bootpartition, &nrootdev, 0);
		if (dv != nullptr) {
			rootdv = dv;
			break;
		}
	}

	/* 2. The dump device. */
	device *defdumpdv = uses_partitions(rootdv) ? rootdv : nullptr;
	for (;;) {
		printf("dump device");
		if (defdumpdv != nullptr)
			printf(" (default %sb)", defdumpdv->dv_xname);
		printf(": ");
		len = cngetsn(buf, sizeof(buf));
		if (len == 0) {
			if (defdumpdv != nullptr)
				ndumpdev = makediskdev((int)major(nrootdev), diskunit(nrootdev), 1);
			dumpdv = defdumpdv;
			break;
		}
		if (len == 4 && strcmp(buf, "none") == 0) {
			dumpdv = nullptr;
			break;
		}
		dv = setroot_lookup_disk(buf, len, 1, &ndumpdev, 1);
		if (dv != nullptr) {
			dumpdv = dv;
			break;
		}
	}

	/* 3. */
	rootdev = nrootdev;
	dumpdev = ndumpdev;

	/* 4. The file-system type. */
	const char *deffsname = vfs_rootmount_name(mountroot);
	if (mountroot == nullptr || deffsname == nullptr) {
		mountroot = nullptr;
		deffsname = "generic";
	}
	for (;;) {
		printf("file system (default %s): ", deffsname);
		len = cngetsn(buf, sizeof(buf));
		if (len == 0)
			break;
		if (len == 4 && strcmp(buf, "halt") == 0)
			cpu_reboot(RB_HALT, nullptr);
		else if (len == 6 && strcmp(buf, "reboot") == 0)
			cpu_reboot(0, nullptr);
		else if (len == 3 && strcmp(buf, "ddb") == 0) {
			if (db_fromconsole)
				cpu_Debugger();
			continue;
		} else if (len == 7 && strcmp(buf, "generic") == 0) {
			mountroot = nullptr;
			break;
		}
		mountroot_t fn;
		if (vfs_rootmount_lookup(buf, &fn) && fn != nullptr) {
			mountroot = fn;
			break;
		}
		printf("use one of: generic");
		vfs_rootmount_foreach(print_fsname);
		printf(" ddb");
		printf(" halt reboot\n");
	}

	*rootdvp = rootdv;
	*dumpdvp = dumpdv;
}

/* Without the dialogue; null when the operator must be asked after all. */
device *
auto_root(device *bootdv, int bootpartition)
{
	if (rootspec == nullptr) {
		/* The wildcard: the boot device. */
		int majdev = devsw_name2blk(bootdv->dv_xname, nullptr, 0);
		if (majdev >= 0) {
			if (uses_partitions(bootdv))
				rootdev = makediskdev(majdev, bootdv->dv_unit, bootpartition);
			else
				rootdev = makedev((uint32_t)majdev, (uint32_t)bootdv->dv_unit);
		}
		return bootdv;
	}

	device *dv = find_device_by_name(rootspec);
	if (dv != nullptr && dv->dv_class == DV_IFNET)
		return dv;

	const char *name = devsw_blk2name((int)major(rootdev));
	if (name == nullptr) {
		printf("unknown device major 0x%x\n", rootdev);
		return nullptr;
	}
	char buf[ANSWER_MAX];
	snprintf(buf, sizeof(buf), "%s%d", name, diskunit(rootdev));
	dv = find_device_by_name(buf);
	if (dv == nullptr)
		printf("device %s (0x%x) not configured\n", buf, rootdev);
	return dv;
}

/* The configured dump device, or null for none. */
device *
auto_dump(device *rootdv)
{
	if (dumpspec != nullptr) {
		if (strcmp(dumpspec, "none") == 0 || dumpdev == NODEV)
			return nullptr;
		const char *name = devsw_blk2name((int)major(dumpdev));
		if (name == nullptr)
			return nullptr;
		char buf[ANSWER_MAX];
		snprintf(buf, sizeof(buf), "%s%d", name, diskunit(dumpdev));
		return find_device_by_name(buf);
	}
	if (!uses_partitions(rootdv))
		return nullptr;
	dumpdev = makediskdev((int)major(rootdev), rootdv->dv_unit, 1);
	return rootdv;
}

} // namespace

void
setroot(device *bootdv, int bootpartition)
{
	device *rootdv = nullptr, *dumpdv = nullptr;

	/* Preparation: a root over NFS needs an interface to reach it. */
	mountroot_t nfsroot;
	if (vfs_rootmount_lookup("nfs", &nfsroot) && nfsroot == mountroot &&
	    rootspec == nullptr && (bootdv == nullptr || bootdv->dv_class != DV_IFNET)) {
		const char *ifname = if_first_broadcast_name();
		if (ifname == nullptr)
			boothowto |= RB_ASKNAME;
		else
			rootspec = ifname;
	}
	if (rootspec == nullptr && bootdv == nullptr)
		boothowto |= RB_ASKNAME;

	for (;;) {
		if (boothowto & RB_ASKNAME) {
			ask_root(bootdv, bootpartition, &rootdv, &dumpdv);
		} else {
			rootdv = auto_root(bootdv, bootpartition);
			if (rootdv == nullptr) {
				boothowto |= RB_ASKNAME;
				continue;
			}
		}

		root_device = rootdv;
		if (rootdv->dv_class == DV_IFNET) {
			aprint_normal("root on %s", rootdv->dv_xname);
			break;
		}
		if (rootdv->dv_class == DV_DISK) {
			aprint_normal("root on %s%c", rootdv->dv_xname, 'a' + diskpart(rootdev));
			break;
		}
		printf("can't determine root device\n");
		boothowto |= RB_ASKNAME;
	}

	/* The dump device: the operator's choice stands; else the configured rules. */
	if ((boothowto & RB_ASKNAME) == 0)
		dumpdv = auto_dump(rootdv);
	if (dumpdv == nullptr) {
		dumpdev = NODEV;
		aprint_normal("\n");
		return;
	}
	aprint_normal(" dumps on %s%c\n", dumpdv->dv_xname, 'a' + diskpart(dumpdev));
}

device *
parsedisk(char *str, int len, int defpart, dev_t *devp)
{
	/* 1. */
	if (len == 0)
		return nullptr;
	if (len == 4 && strcmp(str, "halt") == 0)
		cpu_reboot(RB_HALT, nullptr);
	else if (len == 6 && strcmp(str, "reboot") == 0)
		cpu_reboot(0, nullptr);
	else if (len == 3 && strcmp(str, "ddb") == 0) {
		if (db_fromconsole)
			cpu_Debugger();
	}

	/* 2. A trailing partition letter. */
	char *cp = str + len - 1;
	char c = *cp;
	int part;
	if (c >= 'a' && c < 'a' + DISK_PARTITIONS) {
		part = c - 'a';
		*cp = '\0';
	} else
		part = defpart;

	/* 3. */
	device *dv = find_device_by_name(str);
	if (dv != nullptr) {
		if (dv->dv_class == DV_DISK) {
			int majdev = devsw_name2blk(dv->dv_xname, nullptr, 0);
			if (majdev < 0)
				panic("parsedisk");
			if (uses_partitions(dv))
				*devp = makediskdev(majdev, dv->dv_unit, part);
			else
				*devp = makedev((uint32_t)majdev, (uint32_t)dv->dv_unit);
		}
		if (dv->dv_class == DV_IFNET)
			*devp = NODEV;
	}
	*cp = c;
	return dv;
}

device *
setroot_lookup_disk(char *str, int len, int defpart, dev_t *devp, int isdump)
{
	device *dv = parsedisk(str, len, defpart, devp);

	/* Dumps go to disks only; anything else is a wrong answer there. */
	if (dv != nullptr && isdump && dv->dv_class != DV_DISK)
		dv = nullptr;
	if (dv != nullptr)
		return dv;

	printf("use one of:");
	for (device *d = tailq_first(&alldevs); d != nullptr; d = tailq_next(d, &device::dv_list)) {
		if (uses_partitions(d))
			printf(" %s[a-%c]", d->dv_xname, 'a' + DISK_PARTITIONS - 1);
		else if (d->dv_class == DV_DISK)
			printf(" %s", d->dv_xname);
		if (isdump == 0 && d->dv_class == DV_IFNET)
			printf(" %s", d->dv_xname);
	}
	if (isdump)
		printf(" none");
	printf(" ddb");
	printf(" halt reboot\n");
	return nullptr;
}

device *
find_device_by_name(const char *name)
{
	if (name == nullptr)
		return nullptr;
	for (device *dv = tailq_first(&alldevs); dv != nullptr; dv = tailq_next(dv, &device::dv_list))
		if (strcmp(dv->dv_xname, name) == 0)
			return dv;
	return nullptr;
}

KERNEL_END
