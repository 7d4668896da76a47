// An ATAPI drive's IDENTIFY PACKET data as the drive may give it: the 512-byte block
// through the identification the transport does (the ATA read of the block, the
// peripheral's type and DRQ bits, the strings made printable) and the quirk match the
// ATAPI bus runs on those strings. Strings must stay within their buffers and the
// match must hold to its table.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dev/ata/atapi_ident.h"
#include "dev/ata/atavar.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/device.h"

using namespace vx;

namespace {

const uint8_t *g_block;

int
exec(struct ata_drive_datas *, struct ata_cmd_request *cmd)
{
	if (cmd->r_command == ATAPI_IDENTIFY_DEVICE || cmd->r_command == WDCC_IDENTIFY) {
		memcpy(cmd->data, g_block, 512);
		cmd->flags |= AT_XFDONE;
	}
	return ATACMD_COMPLETE;
}

void reset_channel(struct ata_channel *, int) {}

size_t
bounded_len(const char *s, size_t cap)
{
	size_t n = 0;
	while (n < cap && s[n] != '\0')
		n++;
	if (n == cap)
		__builtin_trap();	/* not terminated inside its buffer */
	return n;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 512)
		return 0;
	g_block = data;

	struct ata_bustype bus = {};
	bus.ata_exec_command = exec;
	bus.ata_reset_channel = reset_channel;
	struct ata_controller atac = {};
	strcpy(atac.atac_dev.dv_xname, "fuzz0");
	atac.atac_bustype_ata = &bus;
	struct ata_xfer_queue q;
	ata_queue_reset(&q);
	struct ata_channel ch = {};
	ch.ch_atac = &atac;
	ch.ch_queue = &q;
	ch.ch_ndrive = 2;
	struct ata_drive_datas &d = ch.ch_drive[0];
	d.drive_flags = DRIVE_ATAPI;
	d.chnl_softc = &ch;

	struct ataparams id;
	if (ata_get_params(&d, AT_WAIT, &id) != CMD_OK)
		return 0;
	struct scsipi_periph periph = {};
	struct scsipi_ident_text text;
	memset(&text, 0x5a, sizeof(text));
	struct scsipibus_attach_args sa;
	bool seq = wdc_atapi_ident(&id, &periph, &text, &sa);
	if (seq != (periph.periph_type == ATAPI_TYPE_SEQUENTIAL) || periph.periph_type > 0x1f ||
	    (periph.periph_cap & ~(uint32_t)(ATAPI_CFG_DRQ_MASK | PERIPH_CAP_CMD16)) != 0)
		__builtin_trap();
	(void)bounded_len(text.vendor, sizeof(text.vendor));
	(void)bounded_len(text.product, sizeof(text.product));
	(void)bounded_len(text.revision, sizeof(text.revision));
	int priority = 0;
	const void *row = scsipi_inqmatch(&sa.sa_inqbuf, atapi_quirk_patterns,
	    atapi_quirk_patterns_count, sizeof(atapi_quirk_patterns[0]), &priority);
	const auto *first = reinterpret_cast<const char *>(atapi_quirk_patterns);
	const auto *end = first + atapi_quirk_patterns_count * sizeof(atapi_quirk_patterns[0]);
	if (row != nullptr && (reinterpret_cast<const char *>(row) < first ||
	    reinterpret_cast<const char *>(row) >= end || priority <= 0))
		__builtin_trap();
	return 0;
}
