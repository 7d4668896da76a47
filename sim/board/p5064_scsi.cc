// The P-5064's on-board SCSI: the 53c810a at bus-0 device 1 on its own interrupt source,
// and the disks on its bus. None of it exists unless a disk is given, so ordinary boots
// see an empty device 1.
#include "board/p5064.h"

namespace sim {

void P5064::wire_scsi(const Options &opt)
{
	bool any = false;
	for (auto &img : opt.scsi)
		any = any || img;
	if (!any)
		return;
	scsi_bus_ = std::make_unique<ScsiBus>();
	// Reselections come 20 us after a disconnect, as a disk that has its data ready.
	scsi_bus_->reselect_delay = clock().cycles_for_ns(20000);
	siop_ = std::make_unique<Siop53c810>(clock(), pci_, *scsi_bus_, pci_irq(SCSI_DEVICE, 1));
	pci_.attach(SCSI_DEVICE, 0, siop_.get());
	for (unsigned id = 0; id < SCSI_IDS; id++)
		if (opt.scsi[id])
			scsi_disks_[id] = std::make_unique<ScsiDisk>(*scsi_bus_, id, opt.scsi[id]);
}

bool P5064::arm_scsi_fault(unsigned id, unsigned kind, uint32_t n, unsigned phase, uint32_t sense)
{
	ScsiDisk *d = scsi_disk(id);
	if (d == nullptr)
		return false;
	switch (kind) {
	case 0:
		d->disarm();
		d->set_disconnect_after(0);
		return true;
	case 1:
		d->arm_busy(n);
		return true;
	case 2:
		d->arm_queue_full(n);
		return true;
	case 3:
		d->arm_check(n, {(uint8_t)sense, (uint8_t)(sense >> 8), (uint8_t)(sense >> 16)});
		return true;
	case 4:
		d->set_absent(n != 0);
		return true;
	case 5:
		d->arm_stuck(n, phase);
		return true;
	case 6:
		d->set_disconnect_after(n);
		return true;
	case 7:
		d->arm_restore(n);
		return true;
	default:
		return false;
	}
}

} // namespace sim
