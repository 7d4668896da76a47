// A drive's IDENTIFY data as the drive may give it: the first 512 input bytes are the
// block, the rest says which SET FEATURES modes the drive refuses and what the controller
// offers. Identification, the mode choice and its report must keep to their records.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dev/ata/atavar.h"
#include "kern/device.h"

using namespace vx;

namespace {

const uint8_t *g_block;
uint32_t g_accept;

int
exec(struct ata_drive_datas *, struct ata_cmd_request *cmd)
{
	if (cmd->r_command == WDCC_IDENTIFY || cmd->r_command == ATAPI_IDENTIFY_DEVICE) {
		memcpy(cmd->data, g_block, 512);
		cmd->flags |= AT_XFDONE;
	} else if ((g_accept >> (cmd->r_count & 31)) & 1) {
		cmd->flags |= AT_ERROR;
	}
	return ATACMD_COMPLETE;
}

void reset_channel(struct ata_channel *, int) {}
void set_modes(struct ata_channel *) {}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 512 + 8)
		return 0;
	g_block = data;
	const uint8_t *ctl = data + 512;
	memcpy(&g_accept, ctl, 4);

	struct ata_bustype bus = {};
	bus.ata_exec_command = exec;
	bus.ata_reset_channel = reset_channel;
	struct ata_controller atac = {};
	strcpy(atac.atac_dev.dv_xname, "fuzz0");
	atac.atac_cap = ctl[4] | (ctl[5] & 0x10) << 8;
	atac.atac_pio_cap = ctl[6] & 7;
	atac.atac_dma_cap = ctl[6] >> 3 & 7;
	atac.atac_udma_cap = ctl[7] & 7;
	atac.atac_bustype_ata = &bus;
	atac.atac_set_modes = (ctl[7] & 0x80) ? set_modes : nullptr;
	struct ata_xfer_queue q;
	ata_queue_reset(&q);
	struct ata_channel ch = {};
	ch.ch_atac = &atac;
	ch.ch_queue = &q;
	ch.ch_ndrive = 2;
	struct cfdata cf = {};
	cf.cf_flags = ctl[5] << 4 | (ctl[7] & 0x0f);
	struct device wd = {};
	strcpy(wd.dv_xname, "wd0");
	wd.dv_cfdata = &cf;
	struct ata_drive_datas &d = ch.ch_drive[0];
	d.drive_flags = (ctl[7] & 0x40) ? DRIVE_ATAPI : DRIVE_ATA;
	d.chnl_softc = &ch;
	d.drv_softc = &wd;
	d.n_dmaerrs = NERRS_MAX - 1;

	struct ataparams p;
	(void)ata_get_params(&d, AT_WAIT, &p);
	ata_probe_caps(&d);
	ata_print_modes(&ch);
	for (int i = 0; i < 4; i++)
		ata_dmaerr(&d, AT_RST_POLL);
	return 0;
}
