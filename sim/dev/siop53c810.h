// A 53c810a PCI SCSI controller (vendor 0x1000, device 0x0001, revision 0x12): its
// 128 operating registers behind an I/O BAR (0x10) and a memory BAR (0x14), no script
// RAM, and the SCRIPTS processor that fetches its program from host memory by PCI memory
// cycles and drives a ScsiBus as the initiator (narrow, 8-bit data).
//
// SCRIPTS: block moves (direct, indirect and table-indirect through DSA), SELECT with
// and without ATN (direct and table-indirect, with the alternate address taken when a
// target reselects first), WAIT DISCONNECT, WAIT RESELECT (the alternate address when
// ISTAT's SIGP is set), SET/CLEAR of ACK, ATN, target mode and carry, register moves and
// read-modify-write with the ALU operators, JUMP/CALL/RETURN/INT/INTFLY with phase,
// data-under-mask and carry conditions (absolute or relative), MEMORY MOVE and
// LOAD/STORE (absolute or DSA-relative). A MESSAGE IN block move leaves ACK asserted
// after its last byte until CLEAR ACK or the next bus action.
//
// Reselection: the chip answers a target at WAIT RESELECT (with SCID's bit 6) and while
// arbitrating for a SELECT, which then takes its alternate address connected to that
// target; elsewhere the target waits for the bus.
//
// Interrupts: DSTAT (illegal instruction, abort, single step, script interrupt, bus
// fault; the DMA FIFO always reads empty) and SIST0/SIST1 (phase mismatch with DBC and
// DNAD left at the interrupted move, unexpected disconnect, SCSI reset, gross error,
// selection time-out after STIME0's time). A SELECT nobody answers does not stop the
// processor: it runs on through instructions that do not use the bus (memory and
// register moves, jumps without a phase compare) and waits at the first one that does
// until the time-out interrupt, DSP on that instruction. ISTAT shows DIP/SIP/INTF, CON and SIGP;
// reading DSTAT clears DIP, reading both SIST registers clears SIP; INTA follows the
// pending causes that DIEN/SIEN0/SIEN1 enable (INTF always). Timing: every instruction
// takes 100 ns, every byte on the bus 200 ns asynchronous or the SXFER/SCNTL3 period
// when synchronous; the selection time-out and reselections take simulated time.
#ifndef SIM_DEV_SIOP53C810_H
#define SIM_DEV_SIOP53C810_H

#include <cstdint>

#include "device.h"
#include "pci.h"
#include "scsi_bus.h"

namespace sim {

class Siop53c810 : public PciHeader, public ScsiInitiator {
public:
	static constexpr uint16_t kVendor = 0x1000, kDevice = 0x0001;
	static constexpr uint8_t kRevision = 0x12;
	static constexpr uint32_t kRegSpace = 256;

	// Register offsets.
	enum : uint8_t {
		SCNTL0 = 0x00, SCNTL1 = 0x01, SCNTL2 = 0x02, SCNTL3 = 0x03, SCID = 0x04,
		SXFER = 0x05, SDID = 0x06, GPREG = 0x07, SFBR = 0x08, SOCL = 0x09, SSID = 0x0a,
		SBCL = 0x0b, DSTAT = 0x0c, SSTAT0 = 0x0d, SSTAT1 = 0x0e, SSTAT2 = 0x0f,
		DSA = 0x10, ISTAT = 0x14, CTEST0 = 0x18, CTEST1 = 0x19, CTEST2 = 0x1a,
		CTEST3 = 0x1b, TEMP = 0x1c, DFIFO = 0x20, CTEST4 = 0x21, CTEST5 = 0x22,
		CTEST6 = 0x23, DBC = 0x24, DCMD = 0x27, DNAD = 0x28, DSP = 0x2c, DSPS = 0x30,
		SCRATCHA = 0x34, DMODE = 0x38, DIEN = 0x39, SBR = 0x3a, DCNTL = 0x3b,
		ADDER = 0x3c, SIEN0 = 0x40, SIEN1 = 0x41, SIST0 = 0x42, SIST1 = 0x43,
		SLPAR = 0x44, MACNTL = 0x46, GPCNTL = 0x47, STIME0 = 0x48, STIME1 = 0x49,
		RESPID = 0x4a, STEST0 = 0x4c, STEST1 = 0x4d, STEST2 = 0x4e, STEST3 = 0x4f,
		SIDL = 0x50, STEST4 = 0x52, SODL = 0x54, SBDL = 0x58, SCRATCHB = 0x5c,
	};
	// ISTAT, DSTAT, SIST0/SIST1 bits.
	enum : uint8_t {
		ISTAT_DIP = 0x01, ISTAT_SIP = 0x02, ISTAT_INTF = 0x04, ISTAT_CON = 0x08,
		ISTAT_SEM = 0x10, ISTAT_SIGP = 0x20, ISTAT_SRST = 0x40, ISTAT_ABRT = 0x80,
		DSTAT_IID = 0x01, DSTAT_SIR = 0x04, DSTAT_SSI = 0x08, DSTAT_ABRT = 0x10,
		DSTAT_BF = 0x20, DSTAT_DFE = 0x80,
		SIST0_PAR = 0x01, SIST0_RST = 0x02, SIST0_UDC = 0x04, SIST0_SGE = 0x08,
		SIST0_MA = 0x80, SIST1_STO = 0x04,
	};

	Siop53c810(const Clock &clock, PciBus &pci, ScsiBus &scsi, IrqLine *irq);

	bool irq_level() const { return irq_level_; }
	bool running() const { return state_ == State::Running; }
	// Stopped: after an interrupt, before the first start, or held by a target that
	// no longer asserts REQ.
	bool halted() const { return state_ == State::Halted || state_ == State::Stuck; }
	// Instructions executed since reset (for tests and the bench).
	uint64_t instructions() const { return insns_; }

	// PciFunction / Device time.
	uint64_t next_event() const override;
	void tick(uint64_t now) override;

	// ScsiInitiator.
	bool scsi_reselect(unsigned target) override;
	void scsi_reset() override;

protected:
	bool bar_read(unsigned bar, uint32_t off, unsigned size, uint64_t &value) override;
	bool bar_write(unsigned bar, uint32_t off, unsigned size, uint64_t value) override;

private:
	enum class State { Halted, Running, SelectWait, ReselectWait, Stuck };

	void chip_reset();
	uint8_t reg_read(unsigned off, bool side_effects);
	void reg_write(unsigned off, uint8_t v);
	uint32_t reg32(unsigned off) const;
	void set32(unsigned off, uint32_t v);
	void start(uint64_t delay_ns = 0);
	void halt() { state_ = State::Halted; }
	void dma_int(uint8_t bits);
	void scsi_int(uint8_t sist0, uint8_t sist1);
	void update_irq();
	uint64_t now_cycles() const;
	uint64_t byte_ns() const;
	bool fetch(uint32_t addr, uint32_t &v);
	bool mem_get(uint32_t addr, uint8_t &b);
	bool mem_put(uint32_t addr, uint8_t b);
	void release_ack();
	void exec();
	void block_move(uint32_t w0, uint32_t w1);
	void io_insn(uint32_t w0, uint32_t w1);
	void transfer_control(uint32_t w0, uint32_t w1);
	void memory_move(uint32_t w0, uint32_t w1, uint32_t w2);
	void load_store(uint32_t w0, uint32_t w1);
	static bool needs_bus(uint32_t w0);
	uint8_t alu(unsigned op, uint8_t a, uint8_t b);

	const Clock &clock_;
	PciBus &pci_;
	ScsiBus &scsi_;
	IrqLine *irq_;
	bool irq_level_ = false;

	uint8_t r_[0x80] = {};
	uint8_t dstat_ = 0, sist0_ = 0, sist1_ = 0;
	bool carry_ = false;
	bool ack_held_ = false;
	State state_ = State::Halted;
	uint64_t next_ = 0;	// cycle of the next instruction, or the selection deadline
	uint64_t cost_ns_ = 0;	// what the instruction just executed took
	uint64_t insns_ = 0;
	uint32_t resel_alt_ = 0;	// WAIT RESELECT's alternate address
	bool selecting_ = false;	// arbitrating for a SELECT
	bool sel_pending_ = false;	// a SELECT nobody answered yet
	uint64_t sel_deadline_ = 0;	// its time-out
};

} // namespace sim

#endif
