// Drive identification and transfer modes: IDENTIFY, SET FEATURES transfer mode, the
// choice of PIO, multiword DMA and Ultra-DMA modes from what drive and controller offer,
// their report, and lowering them as DMA errors accumulate.
#include "dev/ata/atavar.h"
#include "kern/device.h"
#include "kern/systm.h"
#include "machine/intr.h"

// ata_probe_caps reads the drive's IDENTIFY record through ata_get_params, tries the advertised
// modes from the fastest down where the controller can set modes, and stores the outcome in the
// drive's mode and cap fields and flags. ata_dmaerr later counts DMA errors and calls
// ata_downgrade_mode, which lowers the mode, has the controller reprogrammed and resets the
// channel. Commands go through the bus type's ata_exec_command, and callers check both its return
// value and the flags left in the request.
KERNEL_BEGIN

int atadebug_mask;

namespace {

constexpr int DEBUG_FUNCS = 0x08;

/* The configuration flags of a drive's driver entry that force modes. */
constexpr int ATA_CONFIG_PIO_SET = 0x008;
constexpr int ATA_CONFIG_PIO_MODES = 0x007;
constexpr int ATA_CONFIG_DMA_SET = 0x080;
constexpr int ATA_CONFIG_DMA_MODES = 0x070;
// A field with all its mode bits set switches that kind of DMA off, so 7 cannot be forced as a
// mode.
constexpr int ATA_CONFIG_DMA_DISABLE = 0x070;
constexpr int ATA_CONFIG_UDMA_SET = 0x800;
constexpr int ATA_CONFIG_UDMA_MODES = 0x700;
constexpr int ATA_CONFIG_UDMA_DISABLE = 0x700;

void
debug(const char *fmt, unsigned v = 0)
{
	if (atadebug_mask & DEBUG_FUNCS)
		printf(fmt, v);
}

// A drive without an attached driver or configuration data yields 0, which forces no mode.
int
drive_cf_flags(const struct ata_drive_datas *drvp)
{
	const struct device *dv = drvp->drv_softc;
	return dv != nullptr && dv->dv_cfdata != nullptr ? dv->dv_cfdata->cf_flags : 0;
}

const char *
drive_name(const struct ata_drive_datas *drvp)
{
	return drvp->drv_softc != nullptr ? drvp->drv_softc->dv_xname : "?";
}

const char *
udma_suffix(int mode)
{
	switch (mode) {
	case 2: return " (Ultra/33)";
	case 4: return " (Ultra/66)";
	case 5: return " (Ultra/100)";
	case 6: return " (Ultra/133)";
	}
	return "";
}

// Swaps each pair of bytes in place, so "ABCD" becomes "BADC"; an odd last byte stays where it is.
void
swap_text(uint8_t *p, size_t len)
{
	for (size_t i = 0; i + 1 < len; i += 2) {
		uint8_t t = p[i];
		p[i] = p[i + 1];
		p[i + 1] = t;
	}
}

int
exec(struct ata_drive_datas *drvp, struct ata_cmd_request *cmd)
{
	return drvp->chnl_softc->ch_atac->atac_bustype_ata->ata_exec_command(drvp, cmd);
}

} // namespace

// Looks at the model bytes as they arrived, so it has to run before any swapping.
bool
ata_params_unswapped(const struct ataparams *prms)
{
	bool atapi = (prms->atap_config & WDC_CFG_ATAPI_MASK) == WDC_CFG_ATAPI;
	const uint8_t *m = prms->atap_model;
	return atapi && ((m[0] == 'N' && m[1] == 'E') || (m[0] == 'F' && m[1] == 'X'));
}

// CMD_AGAIN means the command did not complete, CMD_ERR that it failed or that the drive is of
// neither kind. prms is cleared first and filled only on success, so a caller sees zeros after a
// failure.
int
ata_get_params(struct ata_drive_datas *drvp, uint8_t flags, struct ataparams *prms)
{
	debug("ata_get_parms\n");
	uint8_t tb[512] = {};
	memset(prms, 0, sizeof(*prms));

	struct ata_cmd_request cmd = {};
	if (drvp->drive_flags & DRIVE_ATA) {
		cmd.r_command = WDCC_IDENTIFY;
		cmd.r_st_bmask = WDCS_DRDY;
		cmd.timeout = 3000;
	} else if (drvp->drive_flags & DRIVE_ATAPI) {
		cmd.r_command = ATAPI_IDENTIFY_DEVICE;
		cmd.r_st_bmask = 0;
		cmd.timeout = 10000;
	} else {
		debug("ata_get_parms: no disks\n");
		return CMD_ERR;
	}
	cmd.flags = AT_READ | flags;
	cmd.data = tb;
	cmd.bcount = sizeof(tb);
	if (exec(drvp, &cmd) != ATACMD_COMPLETE) {
		debug("ata_get_parms: wdc_exec_command failed\n");
		return CMD_AGAIN;
	}
	if (cmd.flags & (AT_ERROR | AT_TIMEOU | AT_DF)) {
		debug("ata_get_parms: ata_c.flags=0x%x\n", cmd.flags);
		return CMD_ERR;
	}
	// No error flag is not enough: without AT_XFDONE the buffer is not taken as filled.
	if ((cmd.flags & AT_XFDONE) == 0)
		return CMD_ERR;

	memcpy(prms, tb, sizeof(*prms));
	/* The data port delivers each text's characters high byte first. */
	if (!ata_params_unswapped(prms)) {
		swap_text(prms->atap_model, sizeof(prms->atap_model));
		swap_text(prms->atap_serial, sizeof(prms->atap_serial));
		swap_text(prms->atap_revision, sizeof(prms->atap_revision));
	}
	return CMD_OK;
}

// mode holds the kind of transfer in its upper bits and the mode number in the low three, as in
// WDSM_UDMA | 5. This sets the drive's side only; the controller's side belongs to atac_set_modes.
int
ata_set_mode(struct ata_drive_datas *drvp, uint8_t mode, uint8_t flags)
{
	debug("ata_set_mode=0x%x\n", mode);
	struct ata_cmd_request cmd = {};
	cmd.r_command = WDCC_SETFEATURES;
	cmd.r_st_bmask = 0;
	cmd.r_features = WDSF_SET_MODE;
	cmd.r_count = mode;
	cmd.flags = flags;
	cmd.timeout = 1000;
	if (exec(drvp, &cmd) != ATACMD_COMPLETE)
		return CMD_AGAIN;
	if (cmd.flags & (AT_ERROR | AT_TIMEOU | AT_DF))
		return CMD_ERR;
	return CMD_OK;
}

void
ata_probe_caps(struct ata_drive_datas *drvp)
{
	struct ataparams params, params2;
	struct ata_channel *chp = drvp->chnl_softc;
	struct ata_controller *atac = chp->ch_atac;
	const char *name = drive_name(drvp);

	if (ata_get_params(drvp, AT_WAIT, &params) != CMD_OK)
		return;

	if ((atac->atac_cap & (ATAC_CAP_DATA16 | ATAC_CAP_DATA32)) ==
	    (ATAC_CAP_DATA16 | ATAC_CAP_DATA32)) {
		/* Try the 32-bit port: it is usable when it reads the same record. */
		{
			SplGuard s(splbio());
			drvp->drive_flags |= DRIVE_CAP32;
		}
		// The result needs no check: a failed read leaves params2 zeroed, which differs from a
		// real record and so drops the 32-bit flag again.
		ata_get_params(drvp, AT_WAIT, &params2);
		if (memcmp(&params, &params2, sizeof(params)) != 0) {
			SplGuard s(splbio());
			drvp->drive_flags &= ~DRIVE_CAP32;
		} else {
			aprint_normal("%s: 32-bit data port\n", name);
		}
	}

	if (drvp->drive_flags & DRIVE_ATAPI)
		drvp->PIO_mode = 3;

	// A word of all ones is treated as not filled in, although its mode bit would look set.
	if (params.atap_extensions != 0xffff && (params.atap_extensions & WDC_EXT_MODES)) {
		bool printed = false;
		const char *sep = "";
		for (int i = 7; i >= 0; i--) {
			if ((params.atap_piomode_supp & (1 << i)) == 0)
				continue;
			/* SET FEATURES carries three mode bits: nothing here can be trusted. */
			if (i > 4)
				return;
			// Bit i stands for PIO mode i + 3, so bits 0x03 offer mode 4 and then mode 3. Bit 5
			// would mean mode 8, which no longer fits in three bits.
			int mode = i + 3;
			if (atac->atac_set_modes != nullptr &&
			    ata_set_mode(drvp, WDSM_PIO_FLOW | mode, AT_WAIT) != CMD_OK)
				continue;
			if (!printed) {
				aprint_normal("%s: drive supports PIO mode %d", name, mode);
				sep = ",";
				printed = true;
			}
			// A mode the drive accepts but the controller cannot reach is printed, and the loop
			// goes on to a lower one. With bits 0x03 and atac_pio_cap 3, mode 4 is reported, then
			// mode 3 is set and stored.
			if (atac->atac_set_modes == nullptr || mode <= atac->atac_pio_cap) {
				SplGuard s(splbio());
				drvp->PIO_mode = drvp->PIO_cap = (uint8_t)mode;
				break;
			}
		}
		// With no PIO mode accepted, the DMA words are not looked at either, and the configuration
		// flags further down are not applied.
		if (!printed)
			return;
		{
			SplGuard s(splbio());
			// wdc_ata_bio_start sends mode commands, and ata_downgrade_mode lowers modes, only for
			// drives with this flag.
			drvp->drive_flags |= DRIVE_MODE;
		}

		printed = false;
		for (int i = 7; i >= 0; i--) {
			if ((params.atap_dmamode_supp & (1 << i)) == 0)
				continue;
			if ((atac->atac_cap & ATAC_CAP_DMA) && atac->atac_set_modes != nullptr &&
			    ata_set_mode(drvp, WDSM_MWDMA | i, AT_WAIT) != CMD_OK)
				continue;
			if (!printed) {
				aprint_normal("%s DMA mode %d", sep, i);
				sep = ",";
				printed = true;
			}
			// On a controller without DMA the drive's best mode is only printed; it was not tried
			// and DRIVE_DMA stays clear.
			if ((atac->atac_cap & ATAC_CAP_DMA) == 0)
				break;
			if (atac->atac_set_modes == nullptr || i <= atac->atac_dma_cap) {
				SplGuard s(splbio());
				drvp->DMA_mode = drvp->DMA_cap = (uint8_t)i;
				drvp->drive_flags |= DRIVE_DMA;
				break;
			}
		}

		if (params.atap_extensions & WDC_EXT_UDMA_MODES) {
			printed = false;
			for (int i = 7; i >= 0; i--) {
				if ((params.atap_udmamode_supp & (1 << i)) == 0)
					continue;
				if (atac->atac_set_modes != nullptr && (atac->atac_cap & ATAC_CAP_UDMA) &&
				    ata_set_mode(drvp, WDSM_UDMA | i, AT_WAIT) != CMD_OK)
					continue;
				if (!printed) {
					aprint_normal("%s Ultra-DMA mode %d%s", sep, i, udma_suffix(i));
					printed = true;
				}
				if ((atac->atac_cap & ATAC_CAP_UDMA) == 0)
					break;
				if (atac->atac_set_modes == nullptr || i <= atac->atac_udma_cap) {
					SplGuard s(splbio());
					drvp->UDMA_mode = drvp->UDMA_cap = (uint8_t)i;
					drvp->drive_flags |= DRIVE_UDMA;
					break;
				}
			}
		}
		aprint_normal("\n");
	}

	{
		SplGuard s(splbio());
		drvp->drive_flags &= ~DRIVE_NOSTREAM;
		if (drvp->drive_flags & DRIVE_ATAPI) {
			if (atac->atac_cap & ATAC_CAP_ATAPI_NOSTREAM)
				drvp->drive_flags |= DRIVE_NOSTREAM;
		} else if (atac->atac_cap & ATAC_CAP_ATA_NOSTREAM) {
			drvp->drive_flags |= DRIVE_NOSTREAM;
		}
	}

	// An unset version is inferred: Ultra-DMA gives 4, a PIO capability of 3 or more gives 2, and
	// otherwise it stays 0.
	if (drvp->ata_vers == 0) {
		if (drvp->drive_flags & DRIVE_UDMA)
			drvp->ata_vers = 4;
		else if (drvp->PIO_cap > 2)
			drvp->ata_vers = 2;
	}

	int cf_flags = drive_cf_flags(drvp);
	SplGuard s(splbio());
	// Forced modes replace the probed ones without being tried on the drive here. Flags of 0xdac
	// give PIO mode 4 (0x00c), DMA mode 2 (0x0a0) and Ultra-DMA mode 5 (0xd00). The DMA fields
	// count only if the controller has the matching capability.
	if (cf_flags & ATA_CONFIG_PIO_SET) {
		drvp->PIO_mode = (uint8_t)(cf_flags & ATA_CONFIG_PIO_MODES);
		drvp->drive_flags |= DRIVE_MODE;
	}
	if ((atac->atac_cap & ATAC_CAP_DMA) == 0)
		return;
	if (cf_flags & ATA_CONFIG_DMA_SET) {
		if ((cf_flags & ATA_CONFIG_DMA_MODES) == ATA_CONFIG_DMA_DISABLE) {
			drvp->drive_flags &= ~DRIVE_DMA;
		} else {
			drvp->DMA_mode = (uint8_t)((cf_flags & ATA_CONFIG_DMA_MODES) >> 4);
			drvp->drive_flags |= DRIVE_DMA | DRIVE_MODE;
		}
	}
	if ((atac->atac_cap & ATAC_CAP_UDMA) == 0)
		return;
	if (cf_flags & ATA_CONFIG_UDMA_SET) {
		if ((cf_flags & ATA_CONFIG_UDMA_MODES) == ATA_CONFIG_UDMA_DISABLE) {
			drvp->drive_flags &= ~DRIVE_UDMA;
		} else {
			drvp->UDMA_mode = (uint8_t)((cf_flags & ATA_CONFIG_UDMA_MODES) >> 8);
			drvp->drive_flags |= DRIVE_UDMA | DRIVE_MODE;
		}
	}
}

void
ata_print_modes(struct ata_channel *chp)
{
	struct ata_controller *atac = chp->ch_atac;
	for (int drive = 0; drive < 2; drive++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[drive];
		if ((drvp->drive_flags & DRIVE) == 0 || drvp->drv_softc == nullptr)
			continue;
		aprint_normal("%s(%s:%d:%d): using PIO mode %d", drvp->drv_softc->dv_xname,
		    atac->atac_dev.dv_xname, chp->ch_channel, drvp->drive, drvp->PIO_mode);
		if (drvp->drive_flags & DRIVE_DMA)
			aprint_normal(", DMA mode %d", drvp->DMA_mode);
		if (drvp->drive_flags & DRIVE_UDMA)
			aprint_normal(", Ultra-DMA mode %d%s", drvp->UDMA_mode,
			    udma_suffix(drvp->UDMA_mode));
		if (drvp->drive_flags & (DRIVE_DMA | DRIVE_UDMA))
			aprint_normal(" (using DMA)");
		aprint_normal("\n");
	}
}

// A downgrade needs NERRS_MAX errors while n_xfers is still within NXFER. Afterwards n_dmaerrs
// stays one short of the limit, so a single further error in the next window lowers the mode
// again. _wdc_ata_bio_start counts n_xfers and stops at NXFER + 1, which marks the window as over.
void
ata_dmaerr(struct ata_drive_datas *drvp, int flags)
{
	drvp->n_dmaerrs++;
	if (drvp->n_dmaerrs >= NERRS_MAX && drvp->n_xfers <= NXFER) {
		ata_downgrade_mode(drvp, flags);
		drvp->n_dmaerrs = NERRS_MAX - 1;
		drvp->n_xfers = 0;
		return;
	}
	// The window has run out, so this error becomes the first of a new one.
	if (drvp->n_xfers > NXFER) {
		drvp->n_dmaerrs = 1;
		drvp->n_xfers = 1;
	}
}

// Returns 1 if a mode was lowered and the channel reset, 0 if nothing changed. Modes forced by the
// configuration are left alone.
int
ata_downgrade_mode(struct ata_drive_datas *drvp, int flags)
{
	struct ata_channel *chp = drvp->chnl_softc;
	struct ata_controller *atac = chp->ch_atac;
	int cf_flags = drive_cf_flags(drvp);

	if ((drvp->drive_flags & DRIVE_MODE) == 0 || atac->atac_set_modes == nullptr ||
	    (cf_flags & (ATA_CONFIG_PIO_SET | ATA_CONFIG_DMA_SET | ATA_CONFIG_UDMA_SET)))
		return 0;

	const char *name = drive_name(drvp);
	// Ultra-DMA goes down one mode per call: from 5 through 4, 3 and 2 to 1. The next call goes
	// straight to PIO, and multiword DMA is not tried in between.
	if ((drvp->drive_flags & DRIVE_UDMA) && drvp->UDMA_mode > 1) {
		drvp->UDMA_mode--;
		printf("%s: transfer error, downgrading to Ultra-DMA mode %d\n", name,
		    drvp->UDMA_mode);
	} else if (drvp->drive_flags & (DRIVE_DMA | DRIVE_UDMA)) {
		drvp->drive_flags &= ~(DRIVE_DMA | DRIVE_UDMA);
		drvp->PIO_mode = drvp->PIO_cap;
		printf("%s: transfer error, downgrading to PIO mode %d\n", name, drvp->PIO_mode);
	} else {
		return 0;
	}

	(*atac->atac_set_modes)(chp);
	ata_print_modes(chp);
	// The reset zeroes the drives' state, so their next transfer runs the set-up with the new
	// modes.
	ata_reset_channel(chp, flags | AT_RST_NOCMD);
	return 1;
}

KERNEL_END
