// What the ATAPI transport takes from a drive's IDENTIFY PACKET data: the peripheral's
// type, removability and command-DRQ bits, and its identification strings.
#ifndef SYS_DEV_ATA_ATAPI_IDENT_H
#define SYS_DEV_ATA_ATAPI_IDENT_H

#include "dev/ata/atareg.h"
#include "dev/scsipi/scsipiconf.h"

KERNEL_BEGIN

/* IDENTIFY PACKET word 0. */
constexpr uint16_t ATAPI_CFG_TYPE_SHIFT = 8;
constexpr uint16_t ATAPI_CFG_REMOV = 0x0080;
constexpr uint16_t ATAPI_CFG_DRQ_MASK = 0x0060;
constexpr uint16_t ATAPI_CFG_IRQ_DRQ = 0x0020;
constexpr uint16_t ATAPI_CFG_CMD_16 = 0x0001;
constexpr uint8_t ATAPI_TYPE_SEQUENTIAL = 1;

/* Fills the peripheral's type, flags and caps, the texts and the attach arguments from
 * the IDENTIFY block; true for a sequential-access (tape) drive. */
bool wdc_atapi_ident(const struct ataparams *id, struct scsipi_periph *periph,
    struct scsipi_ident_text *text, struct scsipibus_attach_args *sa);

KERNEL_END

#endif
