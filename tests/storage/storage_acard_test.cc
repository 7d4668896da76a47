// Cases of the storage test image for a PCI IDE card in slot 3 (the runner's Acard
// ATP860 identity and one disk): reads through wdstrategy hashed for the runner to compare
// with the image file, and the chip's timing words read back by configuration cycles for
// the runner to compare with the chip's tables for the modes the boot chose.
#include "ktest.h"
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

/* FNV-1a, 32 bits: the runner hashes the same bytes of the image. */
uint32_t
fnv(const uint8_t *p, long n, uint32_t h = 0x811c9dc5u)
{
	for (long i = 0; i < n; i++)
		h = (h ^ p[i]) * 0x01000193u;
	return h;
}

void
reads(int *failures)
{
	constexpr int SECTORS = 64;
	dev_t raw = makedev(WD_BMAJOR, RAW_PART);
	KT_CHECK_EQ(wdopen(raw, FREAD, S_IFBLK, curlwp), 0);
	uint32_t h = 0x811c9dc5u;
	/* Two transfers: the second starts where the first ended. */
	for (int piece = 0; piece < 2; piece++) {
		struct buf *bp = geteblk(SECTORS / 2 * DEV_BSIZE);
		bp->b_dev = raw;
		bp->b_blkno = piece * SECTORS / 2;
		bp->b_bcount = SECTORS / 2 * DEV_BSIZE;
		bp->b_flags = (bp->b_flags & ~(B_DONE | B_ERROR)) | B_READ;
		bp->b_error = 0;
		wdstrategy(bp);
		KT_CHECK_EQ(biowait(bp), 0);
		h = fnv(reinterpret_cast<const uint8_t *>(bp->b_data), bp->b_bcount, h);
		bp->b_flags |= B_INVAL;
		brelse(bp);
	}
	printf("acardide0 wd0 read: sectors 0-%d fnv %08x\n", SECTORS - 1, h);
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
