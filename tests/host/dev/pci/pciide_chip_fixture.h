/*
 * The IDE chip members' tests: one chip function plugged at bus 0 device 3 over the PCI
 * fixture, an I/O space that records every byte written (the bus-master block and the
 * channel registers), and the member's attach run on a fresh softc. The ATA and
 * autoconfiguration calls the common code makes are inert (pciide_chip_fixture.cc).
 */
#ifndef _TESTS_HOST_DEV_PCI_PCIIDE_CHIP_FIXTURE_H_
#define _TESTS_HOST_DEV_PCI_PCIIDE_CHIP_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "pci_fixture.h"

#include "dev/pci/pciidevar.h"
#include "kern/device.h"

namespace pciidefix {

/* The I/O bytes as last written, and every write in order. */
extern std::map<uint32_t, uint8_t> ports;
extern std::vector<std::pair<uint32_t, uint8_t>> writes;

/* 32-bit little-endian views of the I/O bytes, and the words written at an address in
   order (a 4-byte write shows as four byte writes). */
uint32_t port4(uint32_t a);
void set_port4(uint32_t a, uint32_t v);
std::vector<uint32_t> words_written(uint32_t a);

/* One drive's choice of transfer mode: the class and the mode number. */
enum Kind { PIO, DMA, UDMA };
struct Choice {
	Kind kind;
	int mode;
};
/* PIO 0-4, DMA 0-2, Ultra-DMA 0-6. */
std::vector<Choice> every_choice();
/* Sets the drive present (flags) with the choice; a DMA or Ultra-DMA drive keeps PIO 4
   and DMA 2 where its own choice does not say otherwise. */
void give(vx::ata_drive_datas &dv, const Choice &c, uint16_t present = vx::DRIVE_ATA);
/* Non-null descriptor tables for every channel and drive, so that the common DMA set-up
   keeps the drives' DMA flags. */
void fake_dma_tables(vx::pciide_softc *sc);

struct Chip : ::testing::Test {
	std::unique_ptr<pcifix::Host> host;
	pcifix::Function *fn = nullptr;
	vx::bus_space_tag io{};
	vx::pci_attach_info pa{};
	vx::pciide_softc *sc = nullptr;
	struct vx::cfdata cf{};

	void SetUp() override;
	void TearDown() override;
	/* d at bus 0, device 3, function 0, I/O decoded; the attach record names it. */
	void plug_desc(const pcifix::FnDesc &d);
	/* The member's attach on a zeroed softc named xname, the console cleared first. */
	void attach_as(const struct vx::cfattach &ca, const char *xname);
	/* A companion device on the same bus, found by pci_find_device. */
	pcifix::Function &companion(int dev, uint16_t vendor, uint16_t product, uint32_t class_reg);
	/* A fresh fixture (for table rows that each attach). */
	void fresh();
};

} // namespace pciidefix

#endif
