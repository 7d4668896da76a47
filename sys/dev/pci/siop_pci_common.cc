/*
 * 53c8xx PCI front end: which row of the product table describes a chip, and the
 * PCI-specific part of every chip reset (bursts, cache-line use, write and invalidate).
 */
#include "kern/systm.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/siop_pcivar.h"

// Holds the product table and the two functions that depend on it. siop_lookup_product picks the
// row for a chip, and siop_pci_reset later turns the feature bits and burst value taken from that
// row into register settings. The reset code works on the softc alone, so the row must have been
// copied there first.
KERNEL_BEGIN

const struct siop_product siop_products[] = {
	{0x0001, 0x00, "Symbios Logic 53c810 (fast scsi)", 0x01008000, 4, 8, 3, 250, 0},
	{0x0001, 0x10, "Symbios Logic 53c810a (fast scsi)", 0x0500a000, 4, 8, 3, 250, 0},
	{0x0004, 0x00, "Symbios Logic 53c815 (fast scsi)", 0x05000000, 4, 8, 3, 250, 0},
	{0x0002, 0x00, "Symbios Logic 53c820 (fast wide scsi)", 0x01008001, 4, 8, 3, 250, 0},
	{0x0003, 0x00, "Symbios Logic 53c825 (fast wide scsi)", 0x05000001, 4, 8, 3, 250, 0},
	{0x0003, 0x10, "Symbios Logic 53c825a (fast wide scsi)", 0x1b01f001, 7, 8, 3, 250, 4096},
	{0x0006, 0x00, "Symbios Logic 53c860 (ultra scsi)", 0x1b00a002, 4, 8, 5, 125, 0},
	{0x000f, 0x00, "Symbios Logic 53c875 (ultra-wide scsi)", 0x1b01f003, 7, 16, 5, 125, 4096},
	{0x000f, 0x02, "Symbios Logic 53c875 (ultra-wide scsi)", 0x1b01f403, 7, 16, 5, 125, 4096},
	{0x008f, 0x00, "Symbios Logic 53c875j (ultra-wide scsi)", 0x1b01f403, 7, 16, 5, 125, 4096},
	{0x000d, 0x00, "Symbios Logic 53c885 (ultra-wide scsi)", 0x1b01f403, 7, 16, 5, 125, 4096},
	{0x000c, 0x00, "Symbios Logic 53c895 (ultra2-wide scsi)", 0x1b01f805, 7, 31, 7, 62, 4096},
	{0x000b, 0x00, "Symbios Logic 53c896 (ultra2-wide scsi)", 0x1b01fa05, 7, 31, 7, 62, 8192},
	{0x0012, 0x00, "Symbios Logic 53c895a (ultra2-wide scsi)", 0x1b01fa05, 7, 31, 7, 62, 8192},
	{0x0020, 0x00, "Symbios Logic 53c1010-33 rev 0 (ultra3-wide scsi)", 0x1b0bf609, 7, 31, 0, 62, 8192},
	{0x0020, 0x01, "Symbios Logic 53c1010-33 (ultra3-wide scsi)", 0x1b0ff609, 7, 62, 0, 62, 8192},
	{0x0021, 0x00, "Symbios Logic 53c1010-66 (ultra3-wide scsi)", 0x1b17f609, 7, 62, 0, 62, 8192},
	{0x000a, 0x00, "Symbios Logic 53c1510d (ultra2-wide scsi)", 0x1b01f805, 7, 31, 7, 62, 4096},
	{0, 0, nullptr, 0, 0, 0, 0, 0, 0},
};

// A row covers its own revision and later ones up to the next row of the same product. Product
// 0x000f at revision 1 gets the 0x00 row, and at revision 3 the 0x02 row. The order of the rows
// does not matter, and null is returned when none fits.
const struct siop_product *
siop_lookup_product(uint32_t id, int revision)
{
	if (PCI_VENDOR(id) != 0x1000)
		return nullptr;
	const struct siop_product *best = nullptr;
	for (const struct siop_product *p = siop_products; p->name != nullptr; p++)
		if (p->product == PCI_PRODUCT(id) && p->revision <= revision &&
		    (best == nullptr || p->revision > best->revision))
			best = p;
	return best;
}

void
siop_pci_reset(struct siop_common_softc *sc)
{
	bus_space_tag_t t = sc->sc_rt;
	bus_space_handle_t h = sc->sc_rh;
	// Changes to DMODE are gathered in this variable and reach the chip in one write at the end;
	// the other registers are updated on the spot.
	uint8_t dmode = bus_space_read_1(t, h, SIOP_DMODE);
	if (sc->features & SF_PCI_RL)
		dmode |= 0x08;
	if (sc->features & SF_PCI_RM)
		dmode |= 0x04;
	if (sc->features & SF_PCI_BOF)
		dmode |= 0x02;
	if (sc->features & SF_PCI_CLS)
		bus_space_write_1(t, h, SIOP_DCNTL, bus_space_read_1(t, h, SIOP_DCNTL) | 0x80);
	if (sc->features & SF_PCI_WRI)
		bus_space_write_1(t, h, SIOP_CTEST3, bus_space_read_1(t, h, SIOP_CTEST3) | 0x01);
	// A burst value of 0 turns bursts off by setting bit 7 of CTEST4. Any other value clears that
	// bit, which may still be set.
	if (sc->maxburst) {
		uint8_t c5 = bus_space_read_1(t, h, SIOP_CTEST5);
		bus_space_write_1(t, h, SIOP_CTEST4, bus_space_read_1(t, h, SIOP_CTEST4) & ~0x80);
		dmode = (uint8_t)((dmode & ~0xc0) | ((sc->maxburst - 1) & 0x03) << 6);
		bus_space_write_1(t, h, SIOP_CTEST5, c5 & ~0x40);
	} else {
		bus_space_write_1(t, h, SIOP_CTEST4, bus_space_read_1(t, h, SIOP_CTEST4) | 0x80);
	}
	bus_space_write_1(t, h, SIOP_DMODE, dmode);
}

KERNEL_END
