// The V3 V962 PCI host bridge between the CPU's local bus and PCI bus 0.
//
// Local-bus side (the board maps each face at its address):
// - the register block (256 bytes): PCI-style identification, command and status (the
//   abort flags are write-one-to-clear), the inbound windows PCI_BASE0/1, and the
//   outbound window registers LB_MAP0 (0x5e), LB_MAP1 (0x62), LB_BASE2 (0x64), LB_MAP2
//   (0x66), and the posted-write status at 0x74;
// - three outbound windows: the configuration window (1 MB, through LB_MAP0), the memory
//   window (128 MB, LB_MAP1) and the I/O window (16 MB, LB_MAP2, decoded only while
//   LB_BASE2 bit 0 is set). Each LB_MAP register gives PCI address bits 31-20 in its bits
//   15-4 and the cycle type in bits 3-1 (001 I/O, 011/110/111 memory, 101 configuration);
//   for configuration cycles bit 0 is AD[1:0]: 0 type 0, 1 type 1.
// A cycle no PCI target claims is a master abort: reads answer all ones, writes are lost,
// and the status register's received-master-abort flag (0x2000) is set; the CPU sees no
// error.
//
// PCI side: bus masters reach local memory through PCI_BASE0 (8 MB, the ISA DMA window,
// firmware base 0x800000) and PCI_BASE1 (256 MB, firmware base 0x80000000), both onto
// physical address 0.
#ifndef SIM_DEV_V962_H
#define SIM_DEV_V962_H

#include <cstdint>

#include "byte_regs.h"
#include "device.h"
#include "pci.h"

namespace sim {

class V962 : public PciTarget {
public:
	static constexpr uint32_t kRegsSize = 0x100;
	static constexpr uint32_t kConfigWindowSize = 0x100000;
	static constexpr uint32_t kMemWindowSize = 0x8000000;
	static constexpr uint32_t kIoWindowSize = 0x1000000;
	static constexpr uint8_t kRevision = 4;
	static constexpr uint16_t kStatusMasterAbort = 0x2000, kStatusTargetAbort = 0x1000;
	// How long a posted configuration write keeps the busy bits of 0x74 set.
	static constexpr uint64_t kPostedWriteCycles = 32;

	V962(const Clock &clock, PciBus &bus, uint8_t *ram, uint32_t ram_size);

	Device *regs() { return &regs_face_; }
	Device *config_window() { return &config_face_; }
	Device *mem_window() { return &mem_face_; }
	Device *io_window() { return &io_face_; }

	// Inbound cycles from PCI bus masters.
	bool mem_read(uint32_t addr, unsigned size, uint64_t &value) override;
	bool mem_write(uint32_t addr, unsigned size, uint64_t value) override;
	bool reports_accesses() const override { return true; }	// they reach RAM only

	void set_ram(uint8_t *ram, uint32_t ram_size)
	{
		ram_ = ram;
		ram_size_ = ram_size;
	}
	uint16_t status() const { return (uint16_t)regs_.get(0x06, 2); }
	// Type-0 configuration cycles select device d by IDSEL on AD[shift + d] (the board's
	// address-decode base; 24 unless the board wires it otherwise).
	void set_idsel_shift(unsigned shift) { idsel_shift_ = shift; }

private:
	enum class Face { Regs, Config, Mem, Io };
	class Window : public Device {
	public:
		Window(V962 *b, Face f) : bridge(b), face(f) {}
		bool read(uint32_t offset, unsigned size, uint64_t &value) override;
		bool write(uint32_t offset, unsigned size, uint64_t value) override;
		bool events_follow_accesses() const override { return true; }
		bool passes_accesses_on() const override { return true; }
		bool route(uint32_t offset, DeviceRoute &r) override;
		V962 *bridge;
		Face face;
	};

	bool reg_read(uint32_t off, unsigned size, uint64_t &value);
	bool reg_write(uint32_t off, unsigned size, uint64_t value);
	// An outbound cycle through the window whose LB_MAP register is at map_reg.
	bool outbound(unsigned map_reg, uint32_t off, unsigned size, uint64_t *value, bool write);
	bool config_cycle(uint32_t ad, bool type1, unsigned size, uint64_t *value, bool write);
	void master_abort() { regs_.set_bits(0x06, 2, kStatusMasterAbort); }
	uint8_t *inbound(uint32_t addr, unsigned size);

	const Clock &clock_;
	PciBus &bus_;
	uint8_t *ram_;
	uint32_t ram_size_;
	RegFile<kRegsSize> regs_;
	uint64_t posted_until_ = 0;
	unsigned idsel_shift_ = 24;
	Window regs_face_{this, Face::Regs}, config_face_{this, Face::Config}, mem_face_{this, Face::Mem},
	    io_face_{this, Face::Io};
};

} // namespace sim

#endif
