// The P-5064's IDE channels: the 82C693's functions 1 and 2 in compatibility mode, their
// interrupts on ISA lines 14 and 15 (wired straight to the board controller's IDE
// sources), and the drives at the four positions; and a PCI IDE card in a slot.
#include <string>

#include "board/p5064.h"
#include "dev/ata_disk.h"
#include "dev/atapi_cd.h"

namespace sim {

void P5064::wire_ide(const Options &opt)
{
	pcib_->ide(0).set_compat_irq(0, isa_irq_.pin(14));
	pcib_->ide(1).set_compat_irq(1, isa_irq_.pin(15));
	for (unsigned pos = 0; pos < IDE_POSITIONS; pos++) {
		const IdeDriveConfig &cfg = opt.ide[pos];
		std::string serial = "VX" + std::to_string(100 + pos);
		std::unique_ptr<IdeDrive> d;
		if (cfg.kind == IdeDriveConfig::Kind::Disk) {
			d = std::make_unique<AtaDisk>(clock(), cfg.image, serial);
		} else if (cfg.kind == IdeDriveConfig::Kind::Cdrom) {
			auto cd = std::make_unique<AtapiCd>(clock(), serial);
			if (cfg.image)
				cd->insert(cfg.image);
			cd->clear_unit_attention();
			d = std::move(cd);
		} else {
			continue;
		}
		d->faults() = cfg.faults;
		pcib_->ide(pos / 2).channel(0).attach(pos % 2, d.get());
		ide_drives_[pos] = std::move(d);
	}

	const PciIdeCard &card = opt.pci_ide;
	if (card.device < FIRST_SLOT || card.device > LAST_SLOT)
		return;
	constexpr uint8_t kNativeBusMaster = PciIde::kIfNative0 | PciIde::kIfNative1 | PciIde::kIfBusMaster;
	card_ide_ = std::make_unique<PciIde>(clock(), card.vendor, card.product, card.revision,
	    kNativeBusMaster, std::array<PciIde::Slot, 2>{{{true, 0}, {true, 1}}}, false, 1);
	card_ide_->regs().writable(0x40, 4, 0xffffffff);
	for (unsigned reg = 0x44; reg < 0x80; reg += 4)
		card_ide_->regs().writable(reg, 4, 0xffffffff);
	card_ide_->set_bus(&pci_);
	card_ide_->set_native_irq(pci_irq(card.device, 1));
	pci_.attach(card.device, 0, card_ide_.get());
	if (card.image) {
		card_drive_ = std::make_unique<AtaDisk>(clock(), card.image, "VX200");
		card_ide_->channel(0).attach(0, card_drive_.get());
	}
}

} // namespace sim
