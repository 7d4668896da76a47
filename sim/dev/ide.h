// An IDE cable: the task-file registers of its two drive positions, the device-control
// register they share, the INTRQ line and the DMA request the bus master serves.
//
// Every register write reaches both drives (each keeps its own copy, so the registers of
// either position read back); reads come from the drive the last drive/head write
// selected. A position with no drive leaves the bus floating: its registers read all
// ones. Only the selected drive drives INTRQ, and only while nIEN is clear.
#ifndef SIM_DEV_IDE_H
#define SIM_DEV_IDE_H

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "device.h"

namespace sim {

namespace ata {
// Status.
constexpr uint8_t BSY = 0x80, DRDY = 0x40, DF = 0x20, DSC = 0x10, DRQ = 0x08, CORR = 0x04, ERR = 0x01;
// Error.
constexpr uint8_t ICRC = 0x80, UNC = 0x40, MC = 0x20, IDNF = 0x10, MCR = 0x08, ABRT = 0x04;
// Device control.
constexpr uint8_t CTL_HOB = 0x80, CTL_SRST = 0x04, CTL_NIEN = 0x02;
// Command-block register numbers.
enum Reg : unsigned { DATA = 0, ERROR = 1, FEATURES = 1, COUNT = 2, LBA_LO = 3, LBA_MID = 4, LBA_HI = 5, DEVHEAD = 6, STATUS = 7, COMMAND = 7 };
constexpr uint8_t DH_LBA = 0x40, DH_DEV = 0x10;
} // namespace ata

// Faults a test arms on a drive. Commands are counted from 1 since the drive was made;
// 0 disarms a fault.
struct IdeFaults {
	std::vector<uint64_t> unc_lbas;	// reading these sectors fails (UNC)
	unsigned icrc_dma = 0;		// the Nth DMA command ends with an interface CRC error
	unsigned lost_irq = 0;		// the Nth command raises no interrupt
	unsigned busy = 0;		// from the Nth command on the drive stays busy, resets too
	unsigned fault = 0;		// the Nth command ends with a device fault
};

class IdeChannel;

// A drive on the cable. The base keeps the task file and runs the PIO and DMA data
// phases; a drive type supplies its commands, its reset signature and its data.
class IdeDrive {
public:
	explicit IdeDrive(const Clock &clock) : clock_(clock) {}
	virtual ~IdeDrive() = default;

	// Called by the channel.
	void attach(IdeChannel *ch, unsigned position) { channel_ = ch, position_ = position; }
	uint8_t read_reg(unsigned reg, bool hob);
	void write_reg(unsigned reg, uint8_t v);
	void command(uint8_t cmd);
	uint16_t read_data();
	void write_data(uint16_t v);
	uint8_t status() const { return status_; }
	void srst(bool asserted);
	bool intrq() const { return intrq_; }
	void clear_intrq();
	uint64_t next_event() const { return due_; }
	void tick(uint64_t now);

	// DMA data phase, as the bus master sees it: DMARQ, the direction, the bytes left
	// and moving them.
	bool dmarq() const { return dma_active_ && !dma_buf_.empty() && dma_pos_ < dma_buf_.size(); }
	bool dma_to_host() const { return dma_to_host_; }
	size_t dma_remaining() const { return dma_buf_.size() - dma_pos_; }
	uint8_t *dma_data() { return dma_buf_.data() + dma_pos_; }
	void dma_advance(size_t n);

	IdeFaults &faults() { return faults_; }
	// Commands taken since power-on, the count faults are armed against.
	unsigned command_count() const { return commands_; }
	unsigned dma_command_count() const { return dma_commands_; }
	// Arms fault kind 1 unc (sector lba), 2 icrc, 3 lost irq, 4 busy, 5 device fault on
	// the nth command from now (DMA commands for icrc; n = 0 disarms the kind); kind 0
	// disarms all. Disarming busy leaves the drive busy until the next reset, which it
	// then completes. False for an unknown kind.
	bool arm_fault(unsigned kind, uint32_t n, uint64_t lba);
	const IdeFaults &faults() const { return faults_; }
	// Time BSY stays set after SRST is released.
	void set_reset_time_ns(uint64_t ns) { reset_ns_ = ns; }
	// Time a command keeps BSY set before its first data request or its end.
	static constexpr uint64_t kCommandNs = 20000;
	// Time between the data blocks of a PIO command.
	static constexpr uint64_t kBlockNs = 5000;
	// DMA transfer rate (multiword DMA mode 2).
	static constexpr uint64_t kDmaNsPerByte = 60;

protected:
	// What a drive type does.
	virtual void exec(uint8_t cmd) = 0;
	// A packet device takes DEVICE RESET even while busy.
	virtual bool packet_device() const { return false; }
	// After a reset: the signature in the task file and the status.
	virtual void reset_signature() = 0;
	// The host finished a PIO block (read all of it, or wrote all of it).
	virtual void pio_block_done() = 0;
	// The DMA data phase moved every byte.
	virtual void dma_done() = 0;

	// Helpers of the protocol.
	const Clock &clock() const { return clock_; }
	void after(uint64_t ns, std::function<void()> f);
	void raise_intrq();
	// A PIO block offered to the host (to_host) or asked of it; irq raises INTRQ with DRQ.
	void pio_block(std::vector<uint8_t> data, bool to_host, bool irq, uint8_t status = ata::DRDY | ata::DSC);
	const std::vector<uint8_t> &pio_buffer() const { return pio_buf_; }
	void dma_phase(std::vector<uint8_t> data, bool to_host);
	const std::vector<uint8_t> &dma_buffer() const { return dma_buf_; }
	void end_dma() { dma_active_ = false; }
	// Ends the command: status (with DRDY as given), optional error, INTRQ.
	void finish(uint8_t status, uint8_t error = 0, bool irq = true);
	void abort_command(uint8_t extra_error = 0) { finish(ata::DRDY | ata::DSC | ata::ERR, ata::ABRT | extra_error); }
	bool busy() const { return status_ & ata::BSY; }
	// Counts a DMA command; true when it is the one the CRC fault is armed for.
	bool icrc_now();
	unsigned commands() const { return commands_; }
	// The 48-bit or 28-bit values in the registers.
	uint64_t lba28() const;
	uint64_t lba48() const;
	unsigned count8() const { return cur(ata::COUNT) ? cur(ata::COUNT) : 256; }
	unsigned count16() const
	{
		unsigned c = (unsigned)prev(ata::COUNT) << 8 | cur(ata::COUNT);
		return c ? c : 65536;
	}
	void set_lba48(uint64_t lba);
	void set_lba28(uint64_t lba);
	uint8_t cur(unsigned reg) const { return regs_[reg][0]; }
	uint8_t prev(unsigned reg) const { return regs_[reg][1]; }
	void set_reg(unsigned reg, uint8_t v) { regs_[reg][0] = v; }
	uint8_t devhead() const { return devhead_; }
	void set_devhead(uint8_t v) { devhead_ = v; }
	void set_error(uint8_t v) { error_ = v; }
	void set_status(uint8_t v) { status_ = v; }
	unsigned position() const { return position_; }
	bool hung() const { return hung_; }

private:
	const Clock &clock_;
	IdeChannel *channel_ = nullptr;
	unsigned position_ = 0;
	// Features, count, LBA low/mid/high: the value just written and the one before it.
	uint8_t regs_[6][2] = {};
	uint8_t devhead_ = 0, error_ = 0x01, status_ = ata::DRDY | ata::DSC;
	bool intrq_ = false, silent_ = false, hung_ = false;
	unsigned commands_ = 0, dma_commands_ = 0;
	uint64_t reset_ns_ = 2000000;
	uint64_t due_ = UINT64_MAX;
	std::function<void()> then_;
	std::vector<uint8_t> pio_buf_;
	size_t pio_pos_ = 0;
	bool pio_to_host_ = false;
	std::vector<uint8_t> dma_buf_;
	size_t dma_pos_ = 0;
	bool dma_to_host_ = false, dma_active_ = false;
	IdeFaults faults_;
};

// The bus master serving a channel's DMA requests.
class IdeDmaEngine {
public:
	virtual ~IdeDmaEngine() = default;
	// The selected drive asserted DMARQ.
	virtual void dmarq() = 0;
};

class IdeChannel {
public:
	// Positions 0 (master) and 1 (slave); a drive not attached leaves its position empty.
	void attach(unsigned position, IdeDrive *drive);
	IdeDrive *drive(unsigned position) const { return drives_[position & 1]; }
	IdeDrive *selected() const { return drives_[sel_]; }
	unsigned selected_position() const { return sel_; }
	void set_irq_line(IrqLine *line) { irq_ = line; update_irq(); }
	void set_dma_engine(IdeDmaEngine *e) { dma_ = e; }

	// The command block (registers 0-7; the data register 2 or 4 bytes wide) and the
	// control block (alternate status / device control).
	uint32_t read_cmd(unsigned reg, unsigned size);
	void write_cmd(unsigned reg, unsigned size, uint32_t v);
	uint8_t read_alt_status() const;
	void write_control(uint8_t v);
	uint8_t control() const { return control_; }
	bool intrq() const { return level_; }

	// Called by the drives.
	void update_irq();
	void dmarq();

	uint64_t next_event() const;
	void tick(uint64_t now);

private:
	IdeDrive *drives_[2] = {};
	unsigned sel_ = 0;
	uint8_t control_ = 0x08;
	IrqLine *irq_ = nullptr;
	bool level_ = false;
	IdeDmaEngine *dma_ = nullptr;
};

// IDENTIFY data as the bytes the data register gives, low byte of each word first.
std::vector<uint8_t> ata_identify_bytes(const std::array<uint16_t, 256> &words);

// A SET FEATURES transfer-mode value (0x00/0x01 default PIO, 0x08|n PIO n, 0x20|n
// multiword DMA n, 0x40|n Ultra DMA n): false when the drive cannot do it, else the DMA
// modes it selects (-1 for the kind not selected; a PIO value leaves them).
bool ata_transfer_mode(uint8_t v, int max_pio, int max_mwdma, int max_udma, int &mwdma, int &udma);

// Strings in IDENTIFY data: two characters per word, the first in the high byte, padded
// with spaces.
void ata_put_string(uint16_t *words, unsigned nwords, const char *s);

} // namespace sim

#endif
