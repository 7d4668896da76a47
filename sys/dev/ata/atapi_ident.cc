// The peripheral record and the identification strings of an ATAPI drive, from its
// IDENTIFY PACKET data; the strings are the drive's and are made printable here.
#include "dev/ata/atapi_ident.h"

KERNEL_BEGIN

bool
wdc_atapi_ident(const struct ataparams *id, struct scsipi_periph *periph,
    struct scsipi_ident_text *text, struct scsipibus_attach_args *sa)
{
	uint16_t config = id->atap_config;
	periph->periph_type = (uint8_t)((config >> ATAPI_CFG_TYPE_SHIFT) & 0x1f);
	if (config & ATAPI_CFG_REMOV)
		periph->periph_flags |= PERIPH_REMOVABLE;
	if ((config & 0x3) == ATAPI_CFG_CMD_16)
		periph->periph_cap |= PERIPH_CAP_CMD16;
	periph->periph_cap |= config & ATAPI_CFG_DRQ_MASK;

	scsipi_strvis(text->vendor, sizeof(text->vendor), id->atap_model, sizeof(id->atap_model));
	scsipi_strvis(text->product, sizeof(text->product), id->atap_serial, sizeof(id->atap_serial));
	scsipi_strvis(text->revision, sizeof(text->revision), id->atap_revision,
	    sizeof(id->atap_revision));
	sa->sa_periph = periph;
	sa->sa_inqbuf.type = periph->periph_type;
	sa->sa_inqbuf.removable = (config & ATAPI_CFG_REMOV) ? T_REMOV : T_FIXED;
	sa->sa_inqbuf.vendor = text->vendor;
	sa->sa_inqbuf.product = text->product;
	sa->sa_inqbuf.revision = text->revision;
	sa->sa_inqptr = nullptr;
	sa->sa_version = 0;
	return periph->periph_type == ATAPI_TYPE_SEQUENTIAL;
}

KERNEL_END
