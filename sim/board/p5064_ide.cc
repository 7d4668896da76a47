// The P-5064's IDE channels: the 82C693's functions 1 and 2 in compatibility mode, their
// interrupts on ISA lines 14 and 15 (wired straight to the board controller's IDE
// sources), and the drives at the four positions.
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
}

} // namespace sim
