/*
 * Runs the register protocol of a drive and of the cable it sits on. The channel sends task-file
 * writes to both drives, but commands and data to the selected one. An accepted command drops the
 * previous phase and, unless a fault intercepts it, goes to exec() of the drive type, which can
 * schedule work with after() and open data phases with pio_block() or dma_phase(). Draining a
 * phase calls back into the drive type. Each drive holds one pending event, run by tick(), and
 * changes to its interrupt flag reach the line through the channel's update_irq().
 */
#include "ide.h"

#include <algorithm>
#include <cstring>

namespace sim {

uint8_t IdeDrive::read_reg(unsigned reg, bool hob)
{
	switch (reg) {
	case ata::ERROR: return error_;
	case ata::COUNT: case ata::LBA_LO: case ata::LBA_MID: case ata::LBA_HI:
		return regs_[reg][hob ? 1 : 0];
	case ata::DEVHEAD: return devhead_;
	case ata::STATUS: return status_;
	}
	return 0xff;
}

// A busy drive has taken its command's registers already and ignores the task file.
void IdeDrive::write_reg(unsigned reg, uint8_t v)
{
	if (busy())
		return;
	// Two values are kept for 48-bit commands: writing 0x12 then 0x34 to LBA_LO leaves 0x12 as the
	// previous value and 0x34 as the current one.
	if (reg >= ata::FEATURES && reg <= ata::LBA_HI) {
		regs_[reg][1] = regs_[reg][0];
		regs_[reg][0] = v;
	} else if (reg == ata::DEVHEAD) {
		devhead_ = v;
	}
}

// A command written while the drive is busy is lost, except the ATAPI device reset,
// which exists to get a drive out of a busy state.
void IdeDrive::command(uint8_t cmd)
{
	if (hung_ || (busy() && !(cmd == 0x08 && packet_device())))
		return;
	commands_++;
	intrq_ = false;
	if (channel_)
		channel_->update_irq();
	pio_buf_.clear();
	dma_buf_.clear();
	dma_active_ = false;
	// Cancels the old command's pending callback, which would otherwise run in the middle of the
	// new one.
	due_ = UINT64_MAX;
	// Holds until the next command, so it mutes the interrupts of the data blocks as well as the
	// final one.
	silent_ = faults_.lost_irq && faults_.lost_irq == commands_;
	if (faults_.busy && commands_ >= faults_.busy) {
		hung_ = true;
		status_ = ata::BSY;
		return;
	}
	status_ = (uint8_t)(ata::BSY | (status_ & ata::DSC));
	if (faults_.fault && faults_.fault == commands_) {
		after(kCommandNs, [this] { finish(ata::DRDY | ata::DF | ata::DSC | ata::ERR, ata::ABRT); });
		return;
	}
	exec(cmd);
}

uint16_t IdeDrive::read_data()
{
	if (!(status_ & ata::DRQ) || !pio_to_host_ || pio_pos_ >= pio_buf_.size())
		return 0xffff;
	uint16_t v = pio_buf_[pio_pos_];
	if (pio_pos_ + 1 < pio_buf_.size())
		v |= (uint16_t)(pio_buf_[pio_pos_ + 1] << 8);
	pio_pos_ += 2;
	if (pio_pos_ >= pio_buf_.size()) {
		// BSY must be set before the hook runs, because the hook may offer the next block and set
		// DRQ again.
		status_ = (uint8_t)((status_ & ~ata::DRQ) | ata::BSY);
		pio_block_done();
	}
	return v;
}

void IdeDrive::write_data(uint16_t v)
{
	if (!(status_ & ata::DRQ) || pio_to_host_ || pio_pos_ >= pio_buf_.size())
		return;
	pio_buf_[pio_pos_] = (uint8_t)v;
	if (pio_pos_ + 1 < pio_buf_.size())
		pio_buf_[pio_pos_ + 1] = (uint8_t)(v >> 8);
	pio_pos_ += 2;
	if (pio_pos_ >= pio_buf_.size()) {
		status_ = (uint8_t)((status_ & ~ata::DRQ) | ata::BSY);
		pio_block_done();
	}
}

// SRST held: every drive is busy and forgets what it was doing; released: each one runs
// its reset and shows its signature after its reset time.
void IdeDrive::srst(bool asserted)
{
	if (asserted) {
		due_ = UINT64_MAX;
		status_ = ata::BSY;
		intrq_ = false;
		pio_buf_.clear();
		dma_buf_.clear();
		dma_active_ = false;
		return;
	}
	if (hung_)
		return;
	after(reset_ns_, [this] {
		std::memset(regs_, 0, sizeof regs_);
		error_ = 0x01; // diagnostics passed
		reset_signature();
	});
}

void IdeDrive::clear_intrq()
{
	if (!intrq_)
		return;
	intrq_ = false;
	if (channel_)
		channel_->update_irq();
}

void IdeDrive::tick(uint64_t now)
{
	if (due_ > now)
		return;
	// The event is cleared and moved out first because the callback may call after(); clearing
	// afterwards would cancel the event it had just scheduled.
	due_ = UINT64_MAX;
	auto f = std::move(then_);
	f();
}

void IdeDrive::after(uint64_t ns, std::function<void()> f)
{
	due_ = clock_.cycles() + clock_.cycles_for_ns(ns);
	then_ = std::move(f);
}

void IdeDrive::raise_intrq()
{
	if (silent_)
		return;
	intrq_ = true;
	if (channel_)
		channel_->update_irq();
}

void IdeDrive::pio_block(std::vector<uint8_t> data, bool to_host, bool irq, uint8_t status)
{
	pio_buf_ = std::move(data);
	pio_pos_ = 0;
	pio_to_host_ = to_host;
	status_ = (uint8_t)(status | ata::DRQ);
	if (irq)
		raise_intrq();
}

void IdeDrive::dma_phase(std::vector<uint8_t> data, bool to_host)
{
	dma_buf_ = std::move(data);
	dma_pos_ = 0;
	dma_to_host_ = to_host;
	dma_active_ = true;
	status_ = ata::DRDY | ata::DSC | ata::DRQ;
	// The phase state must be complete by now, as the channel checks dmarq() before it passes the
	// request to the engine.
	if (channel_)
		channel_->dmarq();
}

void IdeDrive::dma_advance(size_t n)
{
	if (!dma_active_)
		return;
	// Clamped to the buffer: at 500 of 512 bytes, advancing 64 stops at 512 and ends the phase.
	dma_pos_ = std::min(dma_buf_.size(), dma_pos_ + n);
	if (dma_pos_ < dma_buf_.size())
		return;
	dma_active_ = false;
	status_ = ata::BSY | ata::DRDY | ata::DSC;
	dma_done();
}

void IdeDrive::finish(uint8_t status, uint8_t error, bool irq)
{
	status_ = status;
	error_ = error;
	pio_buf_.clear();
	dma_active_ = false;
	if (irq)
		raise_intrq();
}

bool IdeDrive::arm_fault(unsigned kind, uint32_t n, uint64_t lba)
{
	// Turns a count from now into an absolute one: after 5 commands, n = 2 arms command 7, while n
	// = 0 gives 0, which disarms.
	auto at = [n](unsigned count) { return n ? count + n : 0u; };
	switch (kind) {
	case 0:
		faults_ = {};
		hung_ = false;	/* still busy: the next reset brings it back */
		return true;
	case 1:
		// Here n is just a switch: nonzero adds one sector, zero drops the whole list whatever lba
		// says.
		if (n)
			faults_.unc_lbas.push_back(lba);
		else
			faults_.unc_lbas.clear();
		return true;
	case 2: faults_.icrc_dma = at(dma_commands_); return true;
	case 3: faults_.lost_irq = at(commands_); return true;
	case 4:
		faults_.busy = at(commands_);
		if (!n)
			hung_ = false;
		return true;
	case 5: faults_.fault = at(commands_); return true;
	default: return false;
	}
}

bool IdeDrive::icrc_now()
{
	dma_commands_++;
	return faults_.icrc_dma && faults_.icrc_dma == dma_commands_;
}

uint64_t IdeDrive::lba28() const
{
	return (uint64_t)(devhead_ & 0x0f) << 24 | (uint64_t)cur(ata::LBA_HI) << 16 |
	    (uint64_t)cur(ata::LBA_MID) << 8 | cur(ata::LBA_LO);
}

uint64_t IdeDrive::lba48() const
{
	return (uint64_t)prev(ata::LBA_HI) << 40 | (uint64_t)prev(ata::LBA_MID) << 32 |
	    (uint64_t)prev(ata::LBA_LO) << 24 | (uint64_t)cur(ata::LBA_HI) << 16 |
	    (uint64_t)cur(ata::LBA_MID) << 8 | cur(ata::LBA_LO);
}

void IdeDrive::set_lba48(uint64_t lba)
{
	// For i = 1 this puts bits 8-15 in the current LBA_MID and bits 32-39 in the previous one,
	// matching lba48().
	for (unsigned i = 0; i < 3; i++) {
		regs_[ata::LBA_LO + i][0] = (uint8_t)(lba >> (8 * i));
		regs_[ata::LBA_LO + i][1] = (uint8_t)(lba >> (24 + 8 * i));
	}
}

void IdeDrive::set_lba28(uint64_t lba)
{
	for (unsigned i = 0; i < 3; i++)
		regs_[ata::LBA_LO + i][0] = (uint8_t)(lba >> (8 * i));
	devhead_ = (uint8_t)((devhead_ & 0xf0) | ((lba >> 24) & 0x0f));
}

void IdeChannel::attach(unsigned position, IdeDrive *drive)
{
	drives_[position & 1] = drive;
	if (drive)
		drive->attach(this, position & 1);
	update_irq();
}

uint32_t IdeChannel::read_cmd(unsigned reg, unsigned size)
{
	IdeDrive *d = selected();
	// Size 4 is separate because shifting a 32-bit value by 32 is undefined; size 2 gives 0xffff.
	if (!d)
		return size >= 4 ? 0xffffffffu : (1u << (8 * size)) - 1;
	if (reg == ata::DATA) {
		uint32_t v = d->read_data();
		if (size == 4)
			v |= (uint32_t)d->read_data() << 16;
		return size == 1 ? v & 0xff : v;
	}
	uint8_t v = d->read_reg(reg, control_ & ata::CTL_HOB);
	// Reading status acknowledges the interrupt; read_alt_status() leaves it pending.
	if (reg == ata::STATUS)
		d->clear_intrq();
	return v;
}

void IdeChannel::write_cmd(unsigned reg, unsigned size, uint32_t v)
{
	if (reg == ata::DATA) {
		if (IdeDrive *d = selected()) {
			d->write_data((uint16_t)v);
			if (size == 4)
				d->write_data((uint16_t)(v >> 16));
		}
		return;
	}
	if (reg == ata::COMMAND) {
		if (IdeDrive *d = selected())
			d->command((uint8_t)v);
		return;
	}
	control_ &= (uint8_t)~ata::CTL_HOB;
	for (IdeDrive *d : drives_)
		if (d)
			d->write_reg(reg, (uint8_t)v);
	if (reg == ata::DEVHEAD) {
		sel_ = (v & ata::DH_DEV) ? 1 : 0;
		// The other drive may have a different interrupt state, so the line is worked out again.
		update_irq();
	}
}

uint8_t IdeChannel::read_alt_status() const
{
	IdeDrive *d = selected();
	return d ? d->status() : 0xff;
}

void IdeChannel::write_control(uint8_t v)
{
	bool was = control_ & ata::CTL_SRST, now = v & ata::CTL_SRST;
	control_ = v;
	// Acts on SRST edges alone, so rewriting the register with the bit unchanged does not restart
	// a reset.
	if (was != now) {
		if (now)
			sel_ = 0; // the reset clears DEV in both drives
		for (IdeDrive *d : drives_)
			if (d)
				d->srst(now);
	}
	// Needed for a changed nIEN or selection, and because srst() clears intrq_ without telling the
	// channel.
	update_irq();
}

void IdeChannel::update_irq()
{
	IdeDrive *d = selected();
	bool level = d && d->intrq() && !(control_ & ata::CTL_NIEN);
	if (level == level_)
		return;
	level_ = level;
	if (irq_)
		irq_->set(level);
}

void IdeChannel::dmarq()
{
	if (dma_ && selected() && selected()->dmarq())
		dma_->dmarq();
}

uint64_t IdeChannel::next_event() const
{
	uint64_t t = UINT64_MAX;
	for (IdeDrive *d : drives_)
		if (d)
			t = std::min(t, d->next_event());
	return t;
}

void IdeChannel::tick(uint64_t now)
{
	for (IdeDrive *d : drives_)
		if (d && d->next_event() <= now)
			d->tick(now);
}

std::vector<uint8_t> ata_identify_bytes(const std::array<uint16_t, 256> &w)
{
	std::vector<uint8_t> b(512);
	for (unsigned i = 0; i < 256; i++)
		b[2 * i] = (uint8_t)w[i], b[2 * i + 1] = (uint8_t)(w[i] >> 8);
	return b;
}

bool ata_transfer_mode(uint8_t v, int max_pio, int max_mwdma, int max_udma, int &mwdma, int &udma)
{
	// The low three bits are the mode number: 0x22 selects multiword mode 2 and sets udma to -1. A
	// maximum of -1 rules out the whole kind.
	int n = v & 7;
	switch (v & 0xf8) {
	case 0x00: return v <= 0x01;
	case 0x08: return n <= max_pio;
	case 0x20:
		if (n > max_mwdma)
			return false;
		mwdma = n, udma = -1;
		return true;
	case 0x40:
		if (n > max_udma)
			return false;
		udma = n, mwdma = -1;
		return true;
	}
	return false;
}

void ata_put_string(uint16_t *words, unsigned nwords, const char *s)
{
	size_t len = std::strlen(s);
	for (unsigned i = 0; i < nwords; i++) {
		// "ABC" in two words gives 0x4142 and 0x4320; characters beyond 2 * nwords are dropped.
		uint8_t hi = 2 * i < len ? (uint8_t)s[2 * i] : ' ';
		uint8_t lo = 2 * i + 1 < len ? (uint8_t)s[2 * i + 1] : ' ';
		words[i] = (uint16_t)(hi << 8 | lo);
	}
}

} // namespace sim
