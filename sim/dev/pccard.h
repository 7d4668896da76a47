// The cards the simulated P-5064's socket controller takes, each with its CIS in
// attribute memory and configuration registers at attribute address 0x200:
//   AtaCard: a fixed disk (function 4, interface ATA) served by the ATA disk model. Its
//     I/O entry (index 1) decodes 16 contiguous ports (task file at 0-7, data also at 8,
//     alternate status and device control at 14); the memory-mapped variant offers only
//     entry 0, with the task file at common memory 0-15 and the data register repeated
//     through 0x400-0x7ff.
//   SerialCard: a serial port (function 2) on the 16550 model, 8 ports, any address.
//   ScsiCard: a SCSI adapter (function 8, codes 0x012f/0x0001) on the AIC-6360 model,
//     32 ports anywhere (index 1), with its own SCSI bus for disks at ids 0-6.
#ifndef SIM_DEV_PCCARD_H
#define SIM_DEV_PCCARD_H

#include <memory>
#include <string>
#include <vector>

#include "aic6360.h"
#include "ata_disk.h"
#include "disk_image.h"
#include "i82365.h"
#include "ide.h"
#include "irq.h"
#include "scsi_bus.h"
#include "scsi_disk.h"
#include "uart16550.h"

namespace sim {

// CIS builders: a tuple is its code, its length and the data.
std::vector<uint8_t> cis_tuple(uint8_t code, const std::vector<uint8_t> &data);
std::vector<uint8_t> cis_vers_1(const std::vector<std::string> &strings);

// A table of card kinds (each with a `kind` name): its names in order, and one by name.
template <class Spec>
std::vector<std::string>
card_kind_names(const std::vector<Spec> &table)
{
	std::vector<std::string> n;
	for (auto &k : table)
		n.push_back(k.kind);
	return n;
}

template <class Spec>
bool
card_kind_find(const std::vector<Spec> &table, const std::string &kind, Spec &spec)
{
	for (auto &k : table)
		if (k.kind == kind) {
			spec = k;
			return true;
		}
	return false;
}

class AtaCard : public PcCard {
public:
	static constexpr uint16_t kManufacturer = 0x7a11, kProduct = 0x0001;
	AtaCard(Clock &clock, std::shared_ptr<DiskImage> image, bool memory_mapped);
	static std::vector<uint8_t> cis(bool memory_mapped);

	uint64_t common_read(uint32_t addr, unsigned size) override;
	void common_write(uint32_t addr, unsigned size, uint64_t v) override;
	uint64_t io_read(uint32_t port, unsigned size) override;
	void io_write(uint32_t port, unsigned size, uint64_t v) override;
	bool ireq() const override { return config_index() != 0 && chan_.intrq(); }
	void reset() override;
	uint64_t next_event() const override { return chan_.next_event(); }
	void tick(uint64_t now) override { chan_.tick(now); }
	AtaDisk &disk() { return disk_; }

private:
	uint64_t reg_read(unsigned reg, unsigned size);
	void reg_write(unsigned reg, unsigned size, uint64_t v);
	IdeChannel chan_;
	AtaDisk disk_;
	FnIrqLine line_;
};

class SerialCard : public PcCard {
public:
	static constexpr uint16_t kManufacturer = 0x7a11, kProduct = 0x0002;
	explicit SerialCard(Clock &clock);
	static std::vector<uint8_t> cis();

	uint64_t io_read(uint32_t port, unsigned size) override;
	void io_write(uint32_t port, unsigned size, uint64_t v) override;
	bool ireq() const override { return config_index() != 0 && uart_.irq(); }
	void reset() override;
	uint64_t next_event() const override { return uart_.next_event(); }
	void tick(uint64_t now) override { uart_.tick(now); }
	Uart16550 &uart() { return uart_; }

private:
	Uart16550 uart_;
	FnIrqLine line_;
};

class ScsiCard : public PcCard {
public:
	static constexpr uint16_t kManufacturer = 0x012f, kProduct = 0x0001;
	explicit ScsiCard(Clock &clock);
	static std::vector<uint8_t> cis();
	// A disk on the card's bus.
	ScsiDisk &attach_disk(unsigned id, std::shared_ptr<DiskImage> image);

	uint64_t io_read(uint32_t port, unsigned size) override;
	void io_write(uint32_t port, unsigned size, uint64_t v) override;
	bool ireq() const override { return config_index() != 0 && chip_.irq(); }
	void reset() override;
	uint64_t next_event() const override { return chip_.next_event(); }
	void tick(uint64_t now) override;
	Aic6360 &chip() { return chip_; }
	ScsiBus &bus() { return bus_; }

private:
	ScsiBus bus_;
	AicScsiPort port_;
	Aic6360 chip_;
	FnIrqLine line_;
	std::vector<std::unique_ptr<ScsiDisk>> disks_;
};

} // namespace sim

#endif
