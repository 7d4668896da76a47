// The ATA disk driver, its attachment half: one instance per ATA drive on an atabus,
// describing the disk from its IDENTIFY data (model, transfer size, addressing and
// capacity), registering it as a disk, and its default label.
//
// The request path (strategy, start, completion, retries, dumps) and the control
// requests are not in this kernel yet: they need the ATA disk transfers over the IDE
// core and the buffer cache's raw I/O.
#include "dev/ata/wdvar.h"
#include "dev/rnd.h"
#include "kern/bufq.h"
#include "kern/device.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/hooks.h"
#include "kern/param.h"
#include "kern/subr.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"

KERNEL_BEGIN

int wdcdebug_wd_mask;

namespace {

constexpr int DEBUG_PROBE = 0x10;
constexpr int DEBUG_FUNCS = 0x08;

const struct {
	const char	*pattern;
	int		quirks;
} wd_quirk_table[] = {
	{"ST3120023AS", WD_QUIRK_SPLIT_MOD15_WRITE},
	{"ST380023AS", WD_QUIRK_SPLIT_MOD15_WRITE},
	{"ST3160023A*", WD_QUIRK_FORCE_LBA48},
	{"ST3200822A*", WD_QUIRK_FORCE_LBA48},
	{"ST3250823A*", WD_QUIRK_FORCE_LBA48},
	{"ST3200826A*", WD_QUIRK_FORCE_LBA48},
	{"ST3300831A*", WD_QUIRK_FORCE_LBA48},
	{nullptr, 0},
};

int
wdprobe(struct device *, struct cfdata *cf, void *aux)
{
	auto *adev = static_cast<struct ata_device *>(aux);
	if (adev == nullptr || adev->adev_bustype->bustype_type != SCSIPI_BUSTYPE_ATA)
		return 0;
	if (cf->cf_loc[0] != LOCATOR_WILDCARD && cf->cf_loc[0] != adev->adev_drv_data->drive)
		return 0;
	return 1;
}

void
wd_shutdown(void *)
{
	/* Without the request path no write reaches the disk: its cache holds nothing of ours. */
}

void
wdattach(struct device *, struct device *self, void *aux)
{
	auto *wd = reinterpret_cast<struct wd_softc *>(self);
	auto *adev = static_cast<struct ata_device *>(aux);
	const char *name = wd->sc_dev.dv_xname;
	if (wdcdebug_wd_mask & DEBUG_PROBE)
		printf("wdattach\n");

	callout_init(&wd->sc_restart_ch);
	bufq_alloc(&wd->sc_q, bufq_disk_default_strat | BUFQ_SORT_RAWBLOCK);
	wd->atabus = adev->adev_bustype;
	wd->openings = adev->adev_openings;
	wd->drvp = adev->adev_drv_data;
	wd->drvp->drv_done = wddone;
	wd->drvp->drv_softc = &wd->sc_dev;
	aprint_naive("\n");

	if (wd_get_params(wd, AT_WAIT, &wd->sc_params) != 0) {
		aprint_error("\n%s: IDENTIFY failed\n", name);
		return;
	}

	/* Runs of blanks become one; trailing blanks go. */
	char model[41];
	size_t n = 0;
	bool blank = false;
	for (size_t i = 0; i < sizeof(wd->sc_params.atap_model); i++) {
		char c = (char)wd->sc_params.atap_model[i];
		if (c == '\0')
			break;
		if (c == ' ') {
			blank = true;
			continue;
		}
		if (blank && n < sizeof(model) - 2)
			model[n++] = ' ';
		blank = false;
		if (n < sizeof(model) - 1)
			model[n++] = c;
	}
	model[n] = '\0';
	aprint_normal(": <%s>\n", model);

	for (int i = 0; wd_quirk_table[i].pattern != nullptr; i++) {
		if (pmatch(model, wd_quirk_table[i].pattern, nullptr) == 2) {
			wd->sc_quirks = wd_quirk_table[i].quirks;
			break;
		}
	}

	const struct ataparams &p = wd->sc_params;
	int multi = (p.atap_multi & 0xff) > 1 ? (p.atap_multi & 0xff) : 1;
	aprint_normal("%s: drive supports %d-sector PIO transfers,", name, multi);
	if (p.atap_cmd2_en & WDC_CMD2_LBA48)
		wd->sc_flags |= WDF_LBA48;
	if (p.atap_capabilities1 & WDC_CAP_LBA)
		wd->sc_flags |= WDF_LBA;
	if (wd->sc_flags & WDF_LBA48) {
		aprint_normal(" LBA48 addressing\n");
		wd->sc_capacity = (uint64_t)p.atap_max_lba[3] << 48 | (uint64_t)p.atap_max_lba[2] << 32 |
		    (uint64_t)p.atap_max_lba[1] << 16 | p.atap_max_lba[0];
	} else if (wd->sc_flags & WDF_LBA) {
		aprint_normal(" LBA addressing\n");
		wd->sc_capacity = (uint64_t)p.atap_capacity[1] << 16 | p.atap_capacity[0];
	} else {
		aprint_normal(" chs addressing\n");
		wd->sc_capacity = (uint64_t)p.atap_cylinders * p.atap_heads * p.atap_sectors;
	}
	char pbuf[9];
	format_bytes(pbuf, sizeof(pbuf), wd->sc_capacity * DEV_BSIZE);
	uint64_t cyls = p.atap_cylinders;
	if ((wd->sc_flags & (WDF_LBA | WDF_LBA48)) && p.atap_heads * p.atap_sectors != 0)
		cyls = wd->sc_capacity / ((uint64_t)p.atap_heads * p.atap_sectors);
	aprint_normal("%s: %s, %d cyl, %d head, %d sec, %d bytes/sect x %llu sectors\n", name, pbuf,
	    (int)cyls, p.atap_heads, p.atap_sectors, DEV_BSIZE,
	    (unsigned long long)wd->sc_capacity);
	if (wdcdebug_wd_mask & DEBUG_PROBE)
		printf("%s: atap_dmatiming_mimi=%d, atap_dmatiming_recom=%d\n", name,
		    p.atap_dmatiming_min, p.atap_dmatiming_recom);

	wd->sc_dk.dk_name = name;
	disk_attach(&wd->sc_dk);
	wd->sc_sdhook = shutdownhook_establish(wd_shutdown, wd);
	if (wd->sc_sdhook == nullptr)
		aprint_error("%s: WARNING: unable to establish shutdown hook\n", name);
	rnd_attach_source(&wd->rnd_source, name, RND_TYPE_DISK, 0);
	dkwedge_discover(&wd->sc_dk);
}

int
wdactivate(struct device *, int act)
{
	return act == 0 ? EOPNOTSUPP : 0;
}

} // namespace

/* Until the disk transfers are in this kernel no request completes here. */
__weak void
wddone(struct device *)
{
	panic("wddone: no ATA disk transfers in this kernel");
}

int
wd_get_params(struct wd_softc *wd, uint8_t flags, struct ataparams *params)
{
	switch (wd->atabus->ata_get_params(wd->drvp, flags, params)) {
	case CMD_AGAIN:
		return 1;
	case CMD_ERR:
		/* No IDENTIFY: an old disk of the classic geometry. */
		memset(params, 0, sizeof(*params));
		strncpy(reinterpret_cast<char *>(params->atap_model), "ST506",
		    sizeof(params->atap_model));
		params->atap_config = 0x0040;
		params->atap_cylinders = 1024;
		params->atap_heads = 8;
		params->atap_sectors = 17;
		params->atap_multi = 1;
		params->atap_capabilities1 = params->atap_capabilities2 = 0;
		wd->drvp->ata_vers = -1;
		return 0;
	case CMD_OK:
		return 0;
	}
	panic("wd_get_params: bad return code from ata_get_params");
}

void
wdgetdefaultlabel(struct wd_softc *wd, struct disklabel *lp)
{
	if (wdcdebug_wd_mask & DEBUG_FUNCS)
		printf("wdgetdefaultlabel\n");
	const struct ataparams &p = wd->sc_params;
	memset(lp, 0, sizeof(*lp));
	lp->d_secsize = DEV_BSIZE;
	lp->d_ntracks = p.atap_heads;
	lp->d_nsectors = p.atap_sectors;
	lp->d_ncylinders = (wd->sc_flags & (WDF_LBA | WDF_LBA48)) && p.atap_heads * p.atap_sectors ?
	    (uint32_t)(wd->sc_capacity / ((uint64_t)p.atap_heads * p.atap_sectors)) :
	    p.atap_cylinders;
	lp->d_secpercyl = lp->d_ntracks * lp->d_nsectors;
	bool st506 = strcmp(reinterpret_cast<const char *>(p.atap_model), "ST506") == 0;
	lp->d_type = st506 ? 6 : 5;
	strncpy(lp->d_typename, reinterpret_cast<const char *>(p.atap_model),
	    sizeof(lp->d_typename));
	strncpy(lp->d_packname, "fictitious", sizeof(lp->d_packname));
	lp->d_secperunit = wd->sc_capacity > 0xffffffffull ? 0xffffffffu :
	    (uint32_t)wd->sc_capacity;
	lp->d_rpm = 3600;
	lp->d_interleave = 1;
	lp->d_flags = 0;
	lp->d_partitions[RAW_PART].p_offset = 0;
	lp->d_partitions[RAW_PART].p_size = lp->d_secperunit * (lp->d_secsize / DEV_BSIZE);
	lp->d_partitions[RAW_PART].p_fstype = 0;
	lp->d_npartitions = RAW_PART + 1;
	lp->d_magic = DISKMAGIC;
	lp->d_magic2 = DISKMAGIC;
	lp->d_checksum = dkcksum(lp);
}

struct cfattach wd_ca = {"wd", {nullptr, nullptr}, sizeof(struct wd_softc), wdprobe,
    wdattach, nullptr, wdactivate, nullptr, nullptr};

KERNEL_END
