// A PCI IDE function (class mass storage, subclass IDE) with up to two channels and the
// bus-master DMA block.
//
// Each channel slot is in compatibility mode (the fixed ports 0x1f0-0x1f7 + 0x3f6 or
// 0x170-0x177 + 0x376, and its own interrupt line) or, where the programming interface
// says so, in native mode (command block at BAR 0/2, control block at BAR 1/3 with device
// control at +2, both channels on the function's INTx). Every port stops answering while
// the command register's I/O enable is clear.
//
// The bus-master block (BAR 4, 8 bytes per slot): +0 command (bit 0 start, bit 3 write to
// memory), +2 status (bit 0 active, bits 1 error and 2 interrupt write-one-to-clear, bits
// 5-6 drive DMA-capable), +4 the descriptor table's bus address. The engine walks the
// table (8-byte entries: base, byte count in bits 15-0 with 0 meaning 64 KB, bit 31 the
// last entry); its address counter has 16 bits, so a segment wraps inside its 64 KB page.
// Data moves as PCI memory cycles of this function, which the host bridge's inbound
// windows carry to memory; a master abort stops the engine with the error bit.
#ifndef SIM_DEV_PCIIDE_H
#define SIM_DEV_PCIIDE_H

#include <array>
#include <cstdint>

#include "device.h"
#include "ide.h"
#include "pci.h"

namespace sim {

class PciIde : public PciHeader {
public:
	static constexpr uint16_t kCompatCmd[2] = {0x1f0, 0x170};
	static constexpr uint16_t kCompatCtl[2] = {0x3f6, 0x376};
	// Programming interface bits.
	static constexpr uint8_t kIfNative0 = 0x01, kIfSettable0 = 0x02, kIfNative1 = 0x04,
				 kIfSettable1 = 0x08, kIfBusMaster = 0x80;
	// Bus-master status bits.
	static constexpr uint8_t kBmActive = 0x01, kBmError = 0x02, kBmIntr = 0x04;
	static constexpr uint16_t kStatusMasterAbort = 0x2000;

	struct Slot {
		bool present = false;
		unsigned compat = 0;	// which compatibility channel the slot is in that mode
	};

	PciIde(const Clock &clock, uint16_t vendor, uint16_t device, uint8_t revision, uint8_t interface,
	    std::array<Slot, 2> slots, bool multifunction = false, uint8_t interrupt_pin = 0);

	PciIde(const PciIde &) = delete;
	PciIde &operator=(const PciIde &) = delete;

	IdeChannel &channel(unsigned slot) { return slots_.at(slot).channel; }
	// The bus this function masters for DMA.
	void set_bus(PciBus *bus) { bus_ = bus; }
	// Interrupt outputs: the compatibility lines of the two fixed channels (by
	// compatibility channel) and the function's INTx.
	void set_compat_irq(unsigned compat, IrqLine *line) { compat_irq_.at(compat) = line; }
	void set_native_irq(IrqLine *line) { native_irq_ = line; }

	bool io_read(uint32_t addr, unsigned size, uint64_t &value) override;
	bool io_write(uint32_t addr, unsigned size, uint64_t value) override;
	void config_write(uint8_t reg, uint32_t value, uint8_t byte_enables) override;
	uint64_t next_event() const override;
	void tick(uint64_t now) override;
	bool events_follow_accesses() const override { return true; }
	// The BARs and the compatibility ports.
	bool decode_ranges(bool io, std::vector<PciRange> &out) const override;

	uint8_t interface() const { return interface_; }
	uint8_t bm_status(unsigned slot) const { return slots_.at(slot).bm_status; }

protected:
	bool bar_read(unsigned bar, uint32_t off, unsigned size, uint64_t &value) override;
	bool bar_write(unsigned bar, uint32_t off, unsigned size, uint64_t value) override;

private:
	struct Engine : IdeDmaEngine {
		PciIde *f = nullptr;
		unsigned slot = 0;
		void dmarq() override { f->kick(slot); }
	};
	struct Intrq : IrqLine {
		PciIde *f = nullptr;
		unsigned slot = 0;
		void set(bool level) override { f->intrq(slot, level); }
	};
	struct SlotState {
		Slot cfg;
		IdeChannel channel;
		Engine engine;
		Intrq line;
		bool level = false;
		uint8_t bm_cmd = 0, bm_status = 0;
		uint32_t bm_prd = 0;
		// The walk in progress.
		uint32_t next_prd = 0, seg_addr = 0, seg_left = 0;
		bool last = false;
		uint64_t due = UINT64_MAX;
	};

	bool native(unsigned slot) const { return interface() & (slot ? kIfNative1 : kIfNative0); }
	bool io_enabled() const { return command() & 0x1; }
	// A compatibility port: which slot and register; false if none is decoded there.
	bool compat_port(uint32_t addr, unsigned size, unsigned &slot, int &reg) const;
	uint32_t reg_read(unsigned slot, int reg, unsigned size);
	void reg_write(unsigned slot, int reg, unsigned size, uint32_t v);
	uint8_t bm_read8(unsigned off);
	void bm_write8(unsigned off, uint8_t v);
	void intrq(unsigned slot, bool level);
	void kick(unsigned slot);
	void transfer(unsigned slot);
	bool load_prd(SlotState &s);
	bool move(uint32_t addr, uint8_t *p, unsigned n, bool to_memory);

	const Clock &clock_;
	PciBus *bus_ = nullptr;
	std::array<SlotState, 2> slots_;
	std::array<IrqLine *, 2> compat_irq_{};
	IrqLine *native_irq_ = nullptr;
	bool native_level_ = false;
	uint8_t interface_;
};

} // namespace sim

#endif
