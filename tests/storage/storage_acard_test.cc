// Cases of the storage test image for a PCI IDE card in slot 3 (the runner's Acard
// ATP860 identity and one disk): reads through wdstrategy hashed for the runner to compare
// with the image file, and the chip's timing words read back by configuration cycles for
// the runner to compare with the chip's tables for the modes the boot chose.
#include "ktest.h"
#include "storage_xfer.h"
#include "dev/ata/wdvar.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pciidevar.h"
#include "kern/buf.h"
#include "kern/device.h"
#include "kern/disklabel.h"
#include "kern/filio.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/stat.h"

KERNEL_BEGIN
extern struct cfdriver acardide_cd;
KERNEL_END

namespace storage_acard {

namespace {

struct pciide_softc *
acardide0()
{
	if (acardide_cd.cd_ndevs < 1)
		return nullptr;
	return reinterpret_cast<struct pciide_softc *>(acardide_cd.cd_devs[0]);
}

/* Sectors 0-63 read in two transfers, the second starting where the first ended, and
 * hashed (FNV-1a) for the runner to compare with the image. */
void
reads(int *failures)
{
	constexpr int SECTORS = 64;
	dev_t raw = makedev(WD_BMAJOR, RAW_PART);
	KT_CHECK_EQ(wdopen(raw, FREAD, S_IFBLK, curlwp), 0);
	storage::digest h = {storage::fnv_update, storage::FNV_BASIS};
	for (int piece = 0; piece < 2; piece++)
		KT_CHECK_EQ(storage::xfer({wdstrategy, raw, {}}, true, piece * SECTORS / 2,
		    SECTORS / 2 * DEV_BSIZE, 0, 0, {nullptr, nullptr, &h}), 0);
	printf("acardide0 wd0 read: sectors 0-%d fnv %08x\n", SECTORS - 1, h.value);
	KT_CHECK_EQ(wdclose(raw, FREAD, S_IFBLK, curlwp), 0);
}

void
timings(int *failures)
{
	struct pciide_softc *sc = acardide0();
	KT_CHECK(sc != nullptr);
	if (sc == nullptr)
		return;
	printf("acardide0 timings: 0x40 %08x 0x44 %08x 0x48 %08x\n",
	    pci_conf_read(sc->sc_pc, sc->sc_tag, 0x40), pci_conf_read(sc->sc_pc, sc->sc_tag, 0x44),
	    pci_conf_read(sc->sc_pc, sc->sc_tag, 0x48));
	const struct ata_drive_datas *drvp = &sc->pciide_channels[0].ata_channel.ch_drive[0];
	printf("acardide0 drive 0:0: flags %s%s, PIO %d, DMA %d, Ultra-DMA %d\n",
	    (drvp->drive_flags & DRIVE_DMA) ? "dma" : "-", (drvp->drive_flags & DRIVE_UDMA) ? " udma" : "",
	    drvp->PIO_mode, drvp->DMA_mode, drvp->UDMA_mode);
}

const ktest::Case cases[] = {
	{"acard_reads", reads},
	{"acard_timings", timings},
};

} // namespace

bool
present()
{
	return acardide0() != nullptr;
}

void
run(int *passed, int *failed)
{
	ktest::run_cases(cases, passed, failed);
}

} // namespace storage_acard
