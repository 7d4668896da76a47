/*
 * Carries out ATA disk commands against a disk image. exec() schedules the work after a command
 * delay; for transfers, start_transfer() checks the address and sets lba_, left_ and block_. PIO
 * then alternates between next_read_block() or next_write_block() and pio_block_done() until left_
 * is zero, while DMA moves the whole request in one phase that dma_done() completes. phase_ tells
 * the completion methods what kind of transfer ended. Media errors put the failing address in the
 * registers before the command finishes.
 */
#include "ata_disk.h"

#include <algorithm>

namespace sim {

namespace {
enum : uint8_t {
	RECALIBRATE = 0x10, READ_SECTORS = 0x20, READ_SECTORS_NR = 0x21, READ_SECTORS_EXT = 0x24,
	READ_DMA_EXT = 0x25, READ_MULTIPLE_EXT = 0x29, WRITE_SECTORS = 0x30, WRITE_SECTORS_NR = 0x31,
	WRITE_SECTORS_EXT = 0x34, WRITE_DMA_EXT = 0x35, WRITE_MULTIPLE_EXT = 0x39,
	INIT_PARAMS = 0x91, READ_MULTIPLE = 0xc4, WRITE_MULTIPLE = 0xc5, SET_MULTIPLE = 0xc6,
	READ_DMA = 0xc8, READ_DMA_NR = 0xc9, WRITE_DMA = 0xca, WRITE_DMA_NR = 0xcb,
	STANDBY_IMMEDIATE = 0xe0, FLUSH_CACHE = 0xe7, FLUSH_CACHE_EXT = 0xea, IDENTIFY = 0xec,
	SET_FEATURES = 0xef,
};
constexpr uint8_t kReady = ata::DRDY | ata::DSC;
} // namespace

AtaDisk::AtaDisk(const Clock &clock, std::shared_ptr<DiskImage> image, std::string serial)
    : IdeDrive(clock), image_(std::move(image)), serial_(std::move(serial))
{
	// A partial sector at the end of the image is not counted and cannot be addressed.
	sectors_ = image_->size() / kSectorSize;
	cyls_ = (unsigned)std::clamp<uint64_t>(sectors_ / (heads_ * spt_), 1, 16383);
	cur_cyls_ = cyls_;
	reset_signature();
}

// These register values are the ATA signature by which a host tells a plain disk from a packet
// device after a reset.
void AtaDisk::reset_signature()
{
	set_reg(ata::COUNT, 1);
	set_reg(ata::LBA_LO, 1);
	set_reg(ata::LBA_MID, 0);
	set_reg(ata::LBA_HI, 0);
	set_devhead(0);
	set_status(kReady);
	phase_ = Phase::None;
}

std::array<uint16_t, 256> AtaDisk::identify() const
{
	std::array<uint16_t, 256> w{};
	// Words 54-58 follow the translation set by init_params(), whereas words 1, 3 and 6 keep the
	// default geometry.
	uint64_t chs = (uint64_t)cur_cyls_ * cur_heads_ * cur_spt_;
	uint64_t lba28 = std::min(sectors_, kLba28Max);
	w[0] = 0x0040; // fixed disk
	w[1] = (uint16_t)cyls_;
	w[3] = (uint16_t)heads_;
	w[6] = (uint16_t)spt_;
	ata_put_string(&w[10], 10, serial_.c_str());
	ata_put_string(&w[23], 4, "1.0");
	ata_put_string(&w[27], 20, "VORLIX SIMULATED ATA DISK");
	w[47] = 0x8000 | kMaxMultiple;
	w[49] = 0x0300; // LBA, DMA
	w[51] = 0x0200; // PIO timing mode 2
	w[53] = 0x0007; // words 54-58, 64-70 and 88 are valid
	w[54] = (uint16_t)cur_cyls_;
	w[55] = (uint16_t)cur_heads_;
	w[56] = (uint16_t)cur_spt_;
	w[57] = (uint16_t)chs;
	w[58] = (uint16_t)(chs >> 16);
	// 0x0100 marks the block size as valid; with no multiple mode set the word is zero.
	w[59] = multiple_ ? (uint16_t)(0x0100 | multiple_) : 0;
	w[60] = (uint16_t)lba28;
	w[61] = (uint16_t)(lba28 >> 16);
	// The low bits list the supported modes and the high byte flags the selected one: mode 2 gives
	// 0x0407, and -1, none selected, gives 0x0007. Word 88 works the same way for Ultra DMA.
	w[63] = (uint16_t)(0x0007 | (mwdma_mode_ >= 0 ? 0x100 << mwdma_mode_ : 0));
	w[64] = 0x0003; // PIO 3 and 4
	w[65] = 120, w[66] = 120, w[67] = 240, w[68] = 120;
	w[80] = 0x007e; // ATA-1 to ATA-6
	w[82] = 0x4020; // write cache
	w[83] = 0x7400; // 48-bit addresses, FLUSH CACHE, FLUSH CACHE EXT
	w[84] = 0x4000;
	w[85] = (uint16_t)(0x4000 | (write_cache_ ? 0x0020 : 0));
	w[86] = 0x3400;
	w[87] = 0x4000;
	w[88] = (uint16_t)(0x003f | (udma_mode_ >= 0 ? 0x100 << udma_mode_ : 0));
	// The full sector count, lowest 16 bits first.
	for (unsigned i = 0; i < 4; i++)
		w[100 + i] = (uint16_t)(sectors_ >> (16 * i));
	return w;
}

void AtaDisk::exec(uint8_t cmd)
{
	// The command registers are read when the delay ends, not when the command byte arrives.
	auto later = [this](std::function<void()> f) { after(kCommandNs, std::move(f)); };
	switch (cmd) {
	case IDENTIFY:
		later([this] {
			phase_ = Phase::Identify;
			pio_block(ata_identify_bytes(identify()), true, true);
		});
		return;
	case READ_SECTORS: case READ_SECTORS_NR: start_transfer(Phase::PioRead, false, 1); return;
	case READ_SECTORS_EXT: start_transfer(Phase::PioRead, true, 1); return;
	case WRITE_SECTORS: case WRITE_SECTORS_NR: start_transfer(Phase::PioWrite, false, 1); return;
	case WRITE_SECTORS_EXT: start_transfer(Phase::PioWrite, true, 1); return;
	case READ_MULTIPLE: case READ_MULTIPLE_EXT: case WRITE_MULTIPLE: case WRITE_MULTIPLE_EXT:
		// Without a block size from SET_MULTIPLE these commands are aborted.
		if (!multiple_)
			break;
		start_transfer(cmd == READ_MULTIPLE || cmd == READ_MULTIPLE_EXT ? Phase::PioRead : Phase::PioWrite,
		    cmd == READ_MULTIPLE_EXT || cmd == WRITE_MULTIPLE_EXT, multiple_);
		return;
	// DMA has no blocks, so the block size passed is zero and goes unused.
	case READ_DMA: case READ_DMA_NR: start_transfer(Phase::DmaRead, false, 0); return;
	case READ_DMA_EXT: start_transfer(Phase::DmaRead, true, 0); return;
	case WRITE_DMA: case WRITE_DMA_NR: start_transfer(Phase::DmaWrite, false, 0); return;
	case WRITE_DMA_EXT: start_transfer(Phase::DmaWrite, true, 0); return;
	case SET_FEATURES: later([this] { set_features(); }); return;
	case SET_MULTIPLE: later([this] { set_multiple(); }); return;
	case INIT_PARAMS: later([this] { init_params(); }); return;
	case STANDBY_IMMEDIATE: case FLUSH_CACHE: case FLUSH_CACHE_EXT:
		// Writes are on the image already; nothing is cached.
		later([this] { finish(kReady); });
		return;
	default:
		// The low four bits are ignored, so 0x10 to 0x1f all recalibrate.
		if ((cmd & 0xf0) == RECALIBRATE) {
			later([this] { finish(kReady); });
			return;
		}
		break;
	}
	later([this] { abort_command(); });
}

// Turns the registers into a start sector and count in the form the command uses. On failure it
// has already finished the command with IDNF, so the caller must just return.
bool AtaDisk::address(bool ext, uint64_t &lba, unsigned &count)
{
	if (ext) {
		lba = lba48();
		count = count16();
	} else if (devhead() & ata::DH_LBA) {
		lba = lba28();
		count = count8();
	} else {
		unsigned cyl = cur(ata::LBA_MID) | cur(ata::LBA_HI) << 8, head = devhead() & 0x0f,
			 sec = cur(ata::LBA_LO);
		if (sec == 0 || sec > cur_spt_ || head >= cur_heads_ || cyl >= cur_cyls_) {
			finish(ata::DRDY | ata::DSC | ata::ERR, ata::IDNF);
			return false;
		}
		// Sectors count from 1, cylinders and heads from 0. With 16 heads and 63 sectors, cylinder
		// 2, head 3, sector 4 is (2 * 16 + 3) * 63 + 3 = 2208.
		lba = ((uint64_t)cyl * cur_heads_ + head) * cur_spt_ + sec - 1;
		count = count8();
	}
	// A 28-bit command reaches only the sectors words 60-61 give.
	uint64_t limit = ext ? sectors_ : std::min(sectors_, kLba28Max);
	// Testing lba first keeps limit - lba from wrapping. With a limit of 1000, 10 sectors from 990
	// pass and 11 fail.
	if (lba >= limit || count > limit - lba) {
		report_address(std::min(lba, limit));
		finish(ata::DRDY | ata::DSC | ata::ERR, ata::IDNF);
		return false;
	}
	return true;
}

// The address of the sector an error happened at, in the form the command used.
void AtaDisk::report_address(uint64_t lba)
{
	if (ext_) {
		set_lba48(lba);
	} else if (devhead() & ata::DH_LBA) {
		set_lba28(lba);
	} else {
		// The inverse of the sum in address(): with 16 heads and 63 sectors, 2208 gives cylinder 2
		// and rest 192, which is head 3, sector 4.
		uint64_t cyl = lba / (cur_heads_ * cur_spt_), rest = lba % (cur_heads_ * cur_spt_);
		set_reg(ata::LBA_LO, (uint8_t)(rest % cur_spt_ + 1));
		set_reg(ata::LBA_MID, (uint8_t)cyl);
		set_reg(ata::LBA_HI, (uint8_t)(cyl >> 8));
		set_devhead((uint8_t)((devhead() & 0xf0) | (rest / cur_spt_)));
	}
}

// Looks for the lowest listed sector in [lba, lba + n), since the fault list need not be sorted
// and the host must be told the first failure.
bool AtaDisk::bad_sector(uint64_t lba, unsigned n, uint64_t &bad) const
{
	bool found = false;
	for (uint64_t b : faults().unc_lbas)
		if (b >= lba && b < lba + n && (!found || b < bad))
			bad = b, found = true;
	return found;
}

void AtaDisk::start_transfer(Phase phase, bool ext, unsigned block)
{
	after(kCommandNs, [this, phase, ext, block] {
		// Set before address() is called, because its error path uses report_address(), which
		// picks the register form from ext_.
		ext_ = ext;
		uint64_t lba;
		unsigned count;
		if (!address(ext, lba, count))
			return;
		bool writing = phase == Phase::PioWrite || phase == Phase::DmaWrite;
		if (writing && image_->read_only()) {
			abort_command();
			return;
		}
		phase_ = phase;
		lba_ = lba;
		left_ = count;
		block_ = block;
		switch (phase) {
		case Phase::PioRead: next_read_block(); break;
		case Phase::PioWrite: next_write_block(false); break;
		case Phase::DmaRead: {
			icrc_ = icrc_now();
			uint64_t bad = 0;
			// A bad sector cuts the transfer short: for 8 sectors from 100 with 103 bad, sectors
			// 100 to 102 are sent and dma_done() then reports UNC at 103.
			short_ = bad_sector(lba, count, bad);
			bad_ = short_ ? bad : 0;
			unsigned n = short_ ? (unsigned)(bad - lba) : count;
			std::vector<uint8_t> data((size_t)n * kSectorSize);
			if (!image_->read(lba * kSectorSize, data.data(), data.size())) {
				report_address(lba);
				finish(ata::DRDY | ata::DSC | ata::ERR, ata::UNC);
				return;
			}
			// The very first sector is bad, so there is nothing to send and the command fails
			// without a data phase.
			if (n == 0) {
				report_address(bad);
				finish(ata::DRDY | ata::DSC | ata::ERR, ata::UNC);
				return;
			}
			dma_phase(std::move(data), true);
			break;
		}
		case Phase::DmaWrite:
			icrc_ = icrc_now();
			// The buffer is only sized here; its contents reach the image in dma_done(), after the
			// data phase.
			dma_phase(std::vector<uint8_t>((size_t)count * kSectorSize), false);
			break;
		default: break;
		}
	});
}

void AtaDisk::next_read_block()
{
	// The last block may be short: 10 sectors in blocks of 4 go as 4, 4 and 2. A bad sector fails
	// its whole block, so the good sectors before it in that block are not delivered.
	unsigned n = std::min(left_, block_);
	uint64_t bad = 0;
	if (bad_sector(lba_, n, bad)) {
		report_address(bad);
		finish(ata::DRDY | ata::DSC | ata::ERR, ata::UNC);
		return;
	}
	std::vector<uint8_t> data((size_t)n * kSectorSize);
	if (!image_->read(lba_ * kSectorSize, data.data(), data.size())) {
		report_address(lba_);
		finish(ata::DRDY | ata::DSC | ata::ERR, ata::UNC);
		return;
	}
	moved_ = n;
	pio_block(std::move(data), true, true);
}

// start_transfer() passes false for the first block, which the host waits for by polling. Later
// blocks pass true, as the interrupt also says that the previous block was written.
void AtaDisk::next_write_block(bool irq)
{
	moved_ = std::min(left_, block_);
	pio_block(std::vector<uint8_t>((size_t)moved_ * kSectorSize), false, irq);
}

void AtaDisk::pio_block_done()
{
	switch (phase_) {
	case Phase::Identify:
		phase_ = Phase::None;
		finish(kReady, 0, false);
		return;
	case Phase::PioRead:
		lba_ += moved_;
		left_ -= moved_;
		if (!left_) {
			phase_ = Phase::None;
			finish(kReady, 0, false);
			return;
		}
		after(kBlockNs, [this] { next_read_block(); });
		return;
	case Phase::PioWrite: {
		// The delayed write keeps its own copy of the block.
		std::vector<uint8_t> data = pio_buffer();
		after(kBlockNs, [this, data] {
			if (!image_->write(lba_ * kSectorSize, data.data(), data.size())) {
				report_address(lba_);
				abort_command();
				return;
			}
			// Advanced only after the write succeeds, so a failure reports the start of the block
			// that was lost.
			lba_ += moved_;
			left_ -= moved_;
			if (left_) {
				next_write_block(true);
			} else {
				phase_ = Phase::None;
				finish(kReady);
			}
		});
		return;
	}
	default: return;
	}
}

void AtaDisk::dma_done()
{
	after(kBlockNs, [this] {
		// Kept in a local because phase_ is cleared before the outcome is decided.
		Phase p = phase_;
		phase_ = Phase::None;
		// A CRC error is checked before anything else, so a write that has one leaves the image
		// untouched.
		if (icrc_) {
			finish(ata::DRDY | ata::DSC | ata::ERR, ata::ICRC | ata::ABRT);
			return;
		}
		if (p == Phase::DmaWrite) {
			const std::vector<uint8_t> &data = dma_buffer();
			if (!image_->write(lba_ * kSectorSize, data.data(), data.size())) {
				report_address(lba_);
				abort_command();
				return;
			}
		} else if (short_) {
			report_address(bad_);
			finish(ata::DRDY | ata::DSC | ata::ERR, ata::UNC);
			return;
		}
		finish(kReady);
	});
}

void AtaDisk::set_features()
{
	uint8_t f = cur(ata::FEATURES), v = cur(ata::COUNT);
	switch (f) {
	// The cache setting changes only what identify() reports in word 85; writes go to the image
	// either way.
	case 0x02: write_cache_ = true; break;
	case 0x82: write_cache_ = false; break;
	case 0x03:
		if (!ata_transfer_mode(v, 4, 2, 5, mwdma_mode_, udma_mode_)) {
			abort_command();
			return;
		}
		break;
	default: abort_command(); return;
	}
	finish(kReady);
}

void AtaDisk::set_multiple()
{
	unsigned n = cur(ata::COUNT);
	// Accepts powers of two: 12 & 11 is 8 and is refused, 8 & 7 is 0 and passes. Zero passes too
	// and turns multiple mode off.
	if (n > kMaxMultiple || (n & (n - 1))) {
		abort_command();
		return;
	}
	multiple_ = n;
	finish(kReady);
}

void AtaDisk::init_params()
{
	// The register holds the highest head number, so 15 means 16 heads.
	unsigned spt = cur(ata::COUNT), heads = (devhead() & 0x0f) + 1u;
	if (spt == 0) {
		abort_command();
		return;
	}
	cur_spt_ = spt;
	cur_heads_ = heads;
	// Rounded down to whole cylinders and capped at 65535, the most that the 16-bit IDENTIFY word
	// can hold.
	cur_cyls_ = (unsigned)std::min<uint64_t>(65535, std::min(sectors_, kLba28Max) / (spt * heads));
	finish(kReady);
}

} // namespace sim
