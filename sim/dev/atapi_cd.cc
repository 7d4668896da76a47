/*
 * Runs the 12-byte command packets of a CD-ROM drive, and the few plain ATA commands such a drive
 * answers, as a state machine kept in phase_. exec() takes PACKET and requests the packet;
 * pio_block_done() stores it in cdb_ and calls run_packet(), whose outcome is a failure, data in
 * data_ for the host, or a byte count in out_len_ to fetch from it. PIO data then moves through
 * repeated next_chunk() calls, DMA data in one dma_phase() ended by dma_done(). A packet finishes
 * in complete() or check_condition(), and the cause of a failure waits in sense_ for REQUEST
 * SENSE.
 */
#include "atapi_cd.h"

#include <algorithm>

namespace sim {

namespace {
enum : uint8_t {
	DEVICE_RESET = 0x08, PACKET = 0xa0, IDENTIFY_PACKET = 0xa1, IDENTIFY = 0xec, SET_FEATURES = 0xef,
};
enum : uint8_t {
	TEST_UNIT_READY = 0x00, REQUEST_SENSE = 0x03, INQUIRY = 0x12, START_STOP = 0x1b,
	PREVENT_ALLOW = 0x1e, READ_CAPACITY = 0x25, READ_10 = 0x28, READ_SUBCHANNEL = 0x42,
	READ_TOC = 0x43, MODE_SELECT_10 = 0x55, MODE_SENSE_10 = 0x5a,
};
enum : uint8_t { NO_SENSE = 0, NOT_READY = 2, ILLEGAL_REQUEST = 5, UNIT_ATTENTION = 6 };
// Interrupt reason (sector count register).
constexpr uint8_t kCoD = 0x01, kIo = 0x02;
constexpr uint8_t kReady = ata::DRDY | ata::DSC;
constexpr uint8_t kDataTrack = 0x14; // ADR 1, data track
constexpr uint8_t kLeadOut = 0xaa;
constexpr uint8_t kAudioPage = 0x0e;

// The cast on the top byte matters: p[0] would promote to int, and shifting 0x80 or more left by
// 24 does not fit one.
uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
unsigned be16(const uint8_t *p) { return (unsigned)(p[0] << 8 | p[1]); }
void put_be16(uint8_t *p, unsigned v) { p[0] = (uint8_t)(v >> 8), p[1] = (uint8_t)v; }
void put_be32(uint8_t *p, uint32_t v)
{
	for (unsigned i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> (24 - 8 * i));
}
// A block address as the disc's minutes, seconds and frames (the first 150 frames are
// the lead-in gap).
void put_addr(uint8_t *p, uint32_t lba, bool msf)
{
	if (!msf) {
		put_be32(p, lba);
		return;
	}
	// Block 16 becomes frame 166, which is 0 minutes, 2 seconds, 16 frames at 75 frames a second.
	uint32_t f = lba + 150;
	p[0] = 0;
	p[1] = (uint8_t)(f / (60 * 75));
	p[2] = (uint8_t)(f / 75 % 60);
	p[3] = (uint8_t)(f % 75);
}
} // namespace

AtapiCd::AtapiCd(const Clock &clock, std::string serial, DrqType drq)
    : IdeDrive(clock), serial_(std::move(serial)), drq_(drq)
{
	// Called from the constructor, this runs AtapiCd's own override, so the registers show a
	// packet device before the first command.
	reset_signature();
}

void AtapiCd::insert(std::shared_ptr<DiskImage> image)
{
	++device_event_epoch;	// host input: the buses' kept next events are stale
	image_ = std::move(image);
	// A partial block at the end is not counted: 5000 bytes give 2 blocks. A null image gives 0
	// blocks, and has_medium() is then false even with the tray closed.
	blocks_ = image_ ? (uint32_t)std::min<uint64_t>(image_->size() / kBlockSize, UINT32_MAX) : 0;
	tray_open_ = false;
	unit_attention_ = true;
}

void AtapiCd::eject()
{
	++device_event_epoch;	// host input: the buses' kept next events are stale
	image_.reset();
	blocks_ = 0;
	tray_open_ = false;
}

// The 0x14/0xeb pair in the cylinder registers is what tells a driver this is a packet device and
// not a disk. Clearing phase_ also drops a command in progress, since pio_block_done() ignores a
// block that ends in Phase::None.
void AtapiCd::reset_signature()
{
	set_reg(ata::COUNT, 1);
	set_reg(ata::LBA_LO, 1);
	set_reg(ata::LBA_MID, 0x14);
	set_reg(ata::LBA_HI, 0xeb);
	set_devhead(0);
	set_status(0);
	phase_ = Phase::None;
}

std::array<uint16_t, 256> AtapiCd::identify() const
{
	std::array<uint16_t, 256> w{};
	// ATAPI, CD-ROM, removable, the DRQ type, 12-byte packets.
	w[0] = (uint16_t)(0x8000 | 5 << 8 | 0x80 | (uint16_t)drq_ << 5);
	ata_put_string(&w[10], 10, serial_.c_str());
	ata_put_string(&w[23], 4, "1.0");
	ata_put_string(&w[27], 20, "VORLIX SIMULATED CD-ROM");
	w[49] = 0x0300; // LBA, DMA
	w[53] = 0x0006; // words 64-70 and 88 are valid
	// The low bits list the supported modes 0 to 2, the high byte the selected one: mode 2 gives
	// 0x0407. A mode of -1 means none is selected and leaves the high byte zero; word 88 is built
	// the same way.
	w[63] = (uint16_t)(0x0007 | (mwdma_mode_ >= 0 ? 0x100 << mwdma_mode_ : 0));
	w[64] = 0x0003;
	w[65] = 120, w[66] = 120, w[67] = 240, w[68] = 120;
	w[80] = 0x001e;
	w[82] = 0x4210; // PACKET and DEVICE RESET
	w[83] = 0x4000;
	w[84] = 0x4000;
	w[85] = 0x4210;
	w[86] = 0x0000;
	w[87] = 0x4000;
	w[88] = (uint16_t)(0x0007 | (udma_mode_ >= 0 ? 0x100 << udma_mode_ : 0));
	return w;
}

void AtapiCd::exec(uint8_t cmd)
{
	switch (cmd) {
	case DEVICE_RESET:
		// Ends without an interrupt: the host polls BSY.
		after(kBlockNs, [this] {
			error_reset();
		});
		return;
	case IDENTIFY_PACKET:
		after(kCommandNs, [this] {
			phase_ = Phase::Identify;
			pio_block(ata_identify_bytes(identify()), true, true);
		});
		return;
	case PACKET:
		// The DMA flag and byte-count limit are saved now because next_chunk() later reuses the
		// cylinder registers for the size of each block. Limits of 0 and 0xffff stand for the
		// largest even count, 0xfffe, and odd limits are rounded down, as data moves in 16-bit
		// words.
		dma_ = cur(ata::FEATURES) & 1;
		limit_ = cur(ata::LBA_MID) | cur(ata::LBA_HI) << 8;
		if (limit_ == 0 || limit_ == 0xffff)
			limit_ = 0xfffe;
		limit_ &= ~1u;
		after(kBlockNs, [this] {
			phase_ = Phase::Packet;
			set_reg(ata::COUNT, kCoD);
			pio_block(std::vector<uint8_t>(cdb_.size()), false, drq_ == DrqType::Interrupt, ata::DRDY);
		});
		return;
	case SET_FEATURES:
		after(kCommandNs, [this] {
			// The one subfeature accepted is 0x03, set transfer mode, with the mode in the count
			// register; any other, or a mode ata_transfer_mode() refuses, aborts.
			uint8_t f = cur(ata::FEATURES), v = cur(ata::COUNT);
			if (f != 0x03 || !ata_transfer_mode(v, 4, 2, 2, mwdma_mode_, udma_mode_)) {
				abort_command();
				return;
			}
			finish(kReady);
		});
		return;
	case IDENTIFY:
		// A packet device answers IDENTIFY DEVICE by aborting with its signature in the
		// registers, so that a driver probing it learns what it is.
		after(kCommandNs, [this] {
			reset_signature();
			abort_command();
		});
		return;
	default:
		after(kCommandNs, [this] { abort_command(); });
		return;
	}
}

// Clears the sense data along with the registers, but leaves the medium, the tray lock, a pending
// unit attention and the volume settings as they were.
void AtapiCd::error_reset()
{
	reset_signature();
	set_error(0x01);
	sense_ = {};
}

void AtapiCd::pio_block_done()
{
	switch (phase_) {
	case Phase::Identify:
		phase_ = Phase::None;
		finish(kReady, 0, false);
		return;
	case Phase::Packet:
		std::copy_n(pio_buffer().begin(), cdb_.size(), cdb_.begin());
		after(kCommandNs, [this] {
			// Results of the previous packet must go first: what run_packet() leaves in out_len_
			// and data_ selects the data phase below, and both empty means the command ends
			// without one.
			data_.clear();
			pos_ = 0;
			out_len_ = 0;
			if (!run_packet()) {
				check_condition();
				return;
			}
			if (out_len_) {
				phase_ = Phase::DataOut;
				data_.assign(out_len_, 0);
				if (dma_) {
					icrc_ = icrc_now();
					set_reg(ata::COUNT, 0);
					dma_phase(std::vector<uint8_t>(out_len_), false);
					return;
				}
				next_chunk();
				return;
			}
			if (data_.empty()) {
				complete();
				return;
			}
			phase_ = Phase::DataIn;
			if (dma_) {
				icrc_ = icrc_now();
				set_reg(ata::COUNT, kIo);
				dma_phase(data_, true);
				return;
			}
			next_chunk();
		});
		return;
	case Phase::DataIn:
		after(kBlockNs, [this] {
			if (pos_ < data_.size())
				next_chunk();
			else
				complete();
		});
		return;
	case Phase::DataOut: {
		const std::vector<uint8_t> &b = pio_buffer();
		// next_chunk() has already moved pos_ past this block, so its bytes belong just before
		// pos_.
		std::copy(b.begin(), b.end(), data_.begin() + (long)(pos_ - b.size()));
		after(kBlockNs, [this] {
			if (pos_ < data_.size()) {
				next_chunk();
				return;
			}
			if (run_mode_select(data_))
				complete();
			else
				check_condition();
		});
		return;
	}
	default: return;
	}
}

void AtapiCd::dma_done()
{
	after(kBlockNs, [this] {
		// A transfer marked with a CRC error ends here, before the mode parameters are looked at,
		// so corrupt data never reaches volume_.
		if (icrc_) {
			finish(ata::DRDY | ata::DSC | ata::ERR, ata::ICRC | ata::ABRT);
			set_reg(ata::COUNT, kCoD | kIo);
			return;
		}
		if (phase_ == Phase::DataOut) {
			if (!run_mode_select(dma_buffer())) {
				check_condition();
				return;
			}
		}
		complete();
	});
}

// The next DRQ block of a PIO data phase: at most the byte-count limit, its size in the
// cylinder registers.
void AtapiCd::next_chunk()
{
	// With 6144 bytes to send and a limit of 4096, the first call moves 4096 and the second 2048.
	// pos_ advances before the host has moved the block, so pio_block_done() can compare it with
	// the total to see whether another is due. For data out the chunk is only zeroed space for the
	// host to fill.
	size_t n = std::min<size_t>(data_.size() - pos_, limit_);
	set_reg(ata::LBA_MID, (uint8_t)n);
	set_reg(ata::LBA_HI, (uint8_t)(n >> 8));
	bool in = phase_ == Phase::DataIn;
	set_reg(ata::COUNT, in ? kIo : 0);
	std::vector<uint8_t> chunk(n);
	if (in)
		std::copy_n(data_.begin() + (long)pos_, n, chunk.begin());
	pos_ += n;
	pio_block(std::move(chunk), in, true, kReady);
}

void AtapiCd::complete()
{
	phase_ = Phase::None;
	set_reg(ata::COUNT, kCoD | kIo);
	finish(kReady);
}

void AtapiCd::check_condition()
{
	phase_ = Phase::None;
	set_reg(ata::COUNT, kCoD | kIo);
	// The sense key goes in the high nibble of the error register: ILLEGAL REQUEST (5) gives 0x50,
	// plus ABRT. sense_ is kept so that the next REQUEST SENSE can give the details.
	uint8_t err = (uint8_t)(sense_.key << 4);
	if (sense_.key == ILLEGAL_REQUEST)
		err |= ata::ABRT;
	finish(ata::DRDY | ata::DSC | ata::ERR, err);
}

// The constant false lets callers record the sense and fail in one return statement.
bool AtapiCd::check(uint8_t key, uint8_t asc, uint8_t ascq)
{
	sense_ = {key, asc, ascq};
	return false;
}

// Cuts the reply to the host's allocation length but never pads it. An allocation of 0 leaves
// data_ empty, so the command succeeds with no data phase.
void AtapiCd::data_in(std::vector<uint8_t> data, unsigned alloc)
{
	if (data.size() > alloc)
		data.resize(alloc);
	data_ = std::move(data);
}

// The order of the tests is the rule here: REQUEST SENSE and INQUIRY are answered even while a
// unit attention is pending, whereas any other command fails with it once and works when repeated.
// Sense data lasts until the next packet, so REQUEST SENSE has to be handled before sense_ is
// cleared.
bool AtapiCd::run_packet()
{
	const uint8_t *c = cdb_.data();
	uint8_t op = c[0];
	if (op == REQUEST_SENSE) {
		std::vector<uint8_t> s(18);
		Sense now = sense_;
		// An older error takes precedence; the unit attention then stays pending. Reporting it
		// here uses it up, so the next command does not fail with it.
		if (unit_attention_ && now.key == NO_SENSE)
			now = {UNIT_ATTENTION, 0x28, 0}, unit_attention_ = false;
		s[0] = 0x70;
		s[2] = now.key;
		s[7] = 10;
		s[12] = now.asc;
		s[13] = now.ascq;
		sense_ = {};
		data_in(std::move(s), c[4]);
		return true;
	}
	sense_ = {};
	if (op == INQUIRY) {
		if (c[1] & 1)
			return check(ILLEGAL_REQUEST, 0x24);
		data_in(inquiry(), be16(c + 3));
		return true;
	}
	if (unit_attention_) {
		unit_attention_ = false;
		return check(UNIT_ATTENTION, 0x28);
	}
	auto need_medium = [this] { return has_medium() || check(NOT_READY, 0x3a); };
	switch (op) {
	case TEST_UNIT_READY: return need_medium();
	case START_STOP: {
		bool loej = c[4] & 2, start = c[4] & 1;
		// Opening the tray keeps image_, so closing it finds the same disc and announces it as a
		// medium change. A start or stop without the load/eject bit does nothing, and prevent_
		// blocks only this path, not the host's eject().
		if (loej && !start) {
			if (prevent_)
				return check(ILLEGAL_REQUEST, 0x53, 0x02);
			tray_open_ = true;
		} else if (loej && start && tray_open_) {
			tray_open_ = false;
			if (image_)
				unit_attention_ = true;
		}
		return true;
	}
	case PREVENT_ALLOW: prevent_ = c[4] & 1; return true;
	case READ_CAPACITY: {
		if (!need_medium())
			return false;
		std::vector<uint8_t> d(8);
		// The reply holds the last block's address, not the count; an empty image reports 0
		// because 0 - 1 would wrap to 0xffffffff.
		put_be32(d.data(), blocks_ ? blocks_ - 1 : 0);
		put_be32(d.data() + 4, kBlockSize);
		data_in(std::move(d), 8);
		return true;
	}
	case READ_10: {
		if (!need_medium())
			return false;
		uint32_t lba = be32(c + 2);
		unsigned n = be16(c + 7);
		// Testing lba first keeps the subtraction from wrapping. On a 100-block disc, block 98
		// with a count of 2 passes and 3 fails. A count of 0 passes and moves no data.
		if (lba > blocks_ || n > blocks_ - lba)
			return check(ILLEGAL_REQUEST, 0x21);
		std::vector<uint8_t> d((size_t)n * kBlockSize);
		if (!image_->read((uint64_t)lba * kBlockSize, d.data(), d.size()))
			return check(0x03, 0x11); // MEDIUM ERROR, unrecovered read error
		data_in(std::move(d), (unsigned)(n * kBlockSize));
		return true;
	}
	case MODE_SENSE_10: {
		bool ok;
		std::vector<uint8_t> d = mode_pages(c[2] & 0x3f, c[2] >> 6, c[1] & 0x08, ok);
		if (!ok)
			return false;
		data_in(std::move(d), be16(c + 7));
		return true;
	}
	case MODE_SELECT_10:
		// Only the length is known yet; run_mode_select() checks the parameters once they have
		// arrived. A length of 0 ends the command at once.
		out_len_ = be16(c + 7);
		return true;
	case READ_TOC: {
		if (!need_medium())
			return false;
		std::vector<uint8_t> d;
		if (!read_toc(d))
			return false;
		data_in(std::move(d), be16(c + 7));
		return true;
	}
	case READ_SUBCHANNEL: {
		if (!need_medium())
			return false;
		std::vector<uint8_t> d;
		if (!read_subchannel(d))
			return false;
		data_in(std::move(d), be16(c + 7));
		return true;
	}
	default: return check(ILLEGAL_REQUEST, 0x20);
	}
}

std::vector<uint8_t> AtapiCd::inquiry() const
{
	// Filled with spaces because the identification strings are space-padded and carry no
	// terminator. Byte 4 counts the bytes after itself: 36 - 5 = 31.
	std::vector<uint8_t> d(36, ' ');
	d[0] = 0x05;	// CD-ROM
	d[1] = 0x80;	// removable
	d[2] = 0x00;
	d[3] = 0x21;	// ATAPI, response data format 1
	d[4] = 31;
	d[5] = d[6] = d[7] = 0;
	const char *vendor = "VORLIX", *product = "SIM CD-ROM", *rev = "1.0";
	std::copy_n(vendor, 6, d.begin() + 8);
	std::copy_n(product, 10, d.begin() + 16);
	std::copy_n(rev, 3, d.begin() + 32);
	return d;
}

// The mode parameter header, the block descriptor (unless DBD) and the pages asked for.
// Only the audio control page exists; its volume and port selections can be changed.
std::vector<uint8_t> AtapiCd::mode_pages(uint8_t page, uint8_t pc, bool dbd, bool &ok)
{
	ok = false;
	std::vector<uint8_t> d;
	if (pc == 3) {
		check(ILLEGAL_REQUEST, 0x39);
		return d;
	}
	if (page != kAudioPage && page != 0x3f) {
		check(ILLEGAL_REQUEST, 0x24);
		return d;
	}
	d.assign(8, 0);
	d[2] = has_medium() ? 0x01 : 0x70; // 120 mm data disc, or no disc
	if (!dbd) {
		put_be16(d.data() + 6, 8);
		uint8_t bd[8] = {0, 0, 0, 0, 0, (uint8_t)(kBlockSize >> 16), (uint8_t)(kBlockSize >> 8), (uint8_t)kBlockSize};
		d.insert(d.end(), bd, bd + 8);
	}
	uint8_t p[16] = {kAudioPage, 14, 0x04};
	// pc selects which values are returned: 0 the current ones, 1 a mask of the changeable bits, 2
	// the defaults, which must match the initial volume_. pc 3, saved values, was refused above.
	for (unsigned i = 0; i < 8; i++)
		p[8 + i] = pc == 1 ? 0xff : pc == 2 ? (uint8_t)(i == 0 ? 1 : i == 2 ? 2 : (i & 1) && i < 4 ? 0xff : 0)
					 : volume_[i];
	if (pc == 1)
		p[2] = 0;
	d.insert(d.end(), p, p + 16);
	// The length leaves out its own two bytes: 8 + 8 + 16 gives 30, or 22 without the block
	// descriptor.
	put_be16(d.data(), (unsigned)d.size() - 2);
	ok = true;
	return d;
}

// Expects the layout mode_pages() produces: an 8-byte header, block descriptors of 8 bytes each,
// then 16-byte audio pages. Descriptors may only restate the fixed block size, and bytes 8 to 15
// of a page replace volume_.
bool AtapiCd::run_mode_select(const std::vector<uint8_t> &params)
{
	if (params.empty())
		return true;
	if (params.size() < 8)
		return check(ILLEGAL_REQUEST, 0x1a); // parameter list length error
	size_t bdlen = be16(params.data() + 6), at = 8;
	if (bdlen % 8 || at + bdlen > params.size())
		return check(ILLEGAL_REQUEST, 0x26);
	for (; at < 8 + bdlen; at += 8) {
		uint32_t len = (uint32_t)params[at + 5] << 16 | params[at + 6] << 8 | params[at + 7];
		if (len != kBlockSize)
			return check(ILLEGAL_REQUEST, 0x26);
	}
	while (at + 2 <= params.size()) {
		uint8_t code = params[at] & 0x3f, len = params[at + 1];
		if (code != kAudioPage || len != 14 || at + 16 > params.size())
			return check(ILLEGAL_REQUEST, 0x26);
		std::copy_n(params.begin() + (long)at + 8, 8, volume_.begin());
		at += 16;
	}
	return true;
}

// The table of contents of a one-track data disc: track 1 at block 0, the lead-out after
// the last block; format 0 (tracks) or 1 (the last session's first track).
bool AtapiCd::read_toc(std::vector<uint8_t> &d)
{
	const uint8_t *c = cdb_.data();
	bool msf = c[1] & 2;
	unsigned format = c[2] & 0x0f;
	// A zero format in byte 2 falls back to the top two bits of byte 9, so 0x40 there selects
	// format 1.
	if (!format)
		format = c[9] >> 6;
	uint8_t track = c[6];
	auto desc = [&](uint8_t t, uint32_t lba) {
		uint8_t e[8] = {0, kDataTrack, t, 0};
		put_addr(e + 4, lba, msf);
		d.insert(d.end(), e, e + 8);
	};
	d.assign(4, 0);
	d[2] = 1, d[3] = 1;
	if (format == 0) {
		// The track number is where the list starts: 0 or 1 gives track 1 and the lead-out, 0xaa
		// the lead-out alone.
		if (track > 1 && track != kLeadOut)
			return check(ILLEGAL_REQUEST, 0x24);
		if (track <= 1)
			desc(1, 0);
		desc(kLeadOut, blocks_);
	} else if (format == 1) {
		desc(1, 0);
	} else {
		return check(ILLEGAL_REQUEST, 0x24);
	}
	put_be16(d.data(), (unsigned)d.size() - 2);
	return true;
}

// No audio plays on a data disc: the position is the start of track 1.
bool AtapiCd::read_subchannel(std::vector<uint8_t> &d)
{
	const uint8_t *c = cdb_.data();
	bool msf = c[1] & 2, subq = c[2] & 0x40;
	uint8_t format = c[3];
	d.assign(4, 0);
	d[1] = 0x15; // no current audio status
	if (subq) {
		std::vector<uint8_t> b;
		switch (format) {
		case 1:
			b.assign(12, 0);
			b[0] = 1, b[1] = kDataTrack, b[2] = 1, b[3] = 1;
			put_addr(b.data() + 4, 0, msf);
			break;
		case 2:
		case 3:
			// The byte that would flag a valid catalogue number or track code stays zero, so the
			// host learns that the disc has none.
			b.assign(20, 0);
			b[0] = format;
			if (format == 3)
				b[1] = kDataTrack, b[2] = c[6];
			break;
		default: return check(ILLEGAL_REQUEST, 0x24);
		}
		d.insert(d.end(), b.begin(), b.end());
	}
	// Unlike the table of contents, this length leaves out the whole 4-byte header: 12 for format
	// 1, and 0 when no Q data was asked for.
	put_be16(d.data() + 2, (unsigned)d.size() - 4);
	return true;
}

} // namespace sim
