// The floppy controller: command, execution and result phases, seeks with their sense
// statuses, data moved sector by sector through the DMA channel, and armed faults.
#include "fdc765.h"

namespace sim {

namespace {
constexpr uint8_t kSpecify = 0x03, kSense = 0x08, kRecal = 0x07, kSeek = 0x0f;
constexpr uint8_t kRead = 0x06, kWrite = 0x05, kFormat = 0x0d;
constexpr uint8_t kMT = 0x80;
constexpr uint8_t kSt0Abnormal = 0x40, kSt0Invalid = 0x80, kSt0SeekEnd = 0x20,
    kSt0EquipCheck = 0x10, kSt0NotReady = 0x08;
constexpr uint8_t kSt1EndCyl = 0x80, kSt1Crc = 0x20, kSt1NoData = 0x04, kSt1WriteProt = 0x02,
    kSt1NoAm = 0x01;
constexpr uint8_t kSt2Crc = 0x20, kSt2WrongCyl = 0x10;
constexpr uint64_t kSeekNs = 2000000, kExecNs = 1000000;
} // namespace

Fdc765::Fdc765(const Clock &clock, IsaDma &dma, unsigned drq, IrqLine *irq)
    : clock_(clock), dma_(dma), drq_(drq), irq_(irq), main_(*this), ctl_(*this)
{
}

void Fdc765::attach(IsaBus &isa)
{
	// Offset 6 of the range is not mapped here; offset 7 goes to the separate control port.
	isa.map_ports(kPorts, 6, &main_);
	isa.map_ports(kPorts + 7, 1, &ctl_);
}

void Fdc765::set_drive(unsigned n, std::shared_ptr<DiskImage> image, bool read_only)
{
	if (n >= 4)
		return;
	drives_[n].image = std::move(image);
	drives_[n].read_only = read_only;
}

// CRC and missing-sector faults are counted down, one per failing command. The lost interrupt is
// used up by the next completion, while write protection stays until it is disarmed. False when
// the drive is absent.
bool Fdc765::arm(unsigned drive, Fault f, unsigned count)
{
	if (!has_drive(drive))
		return false;
	Drive &d = drives_[drive];
	switch (f) {
	case kNone:
		d.crc = d.nosector = 0;
		d.noirq = d.wprot = false;
		return true;
	case kCrc:
		d.crc = count;
		return true;
	case kNoSector:
		d.nosector = count;
		return true;
	case kNoIrq:
		d.noirq = count != 0;
		return true;
	case kWriteProtect:
		d.wprot = count != 0;
		return true;
	}
	return false;
}

std::vector<uint8_t> Fdc765::format_order(unsigned drive, unsigned cyl, unsigned head) const
{
	if (drive >= 4)
		return {};
	// Tracks are keyed by cylinder and head together: cylinder 3, head 1 is key 7. format() stores
	// under the same key.
	auto it = drives_[drive].formats.find(cyl * 2 + head);
	return it == drives_[drive].formats.end() ? std::vector<uint8_t>{} : it->second;
}

// Gives the number of bytes that follow the command byte, whose top three bits are modifiers and
// are masked off. An unknown command gets 0, so it starts at once and start() answers it as
// invalid.
unsigned Fdc765::params_of(uint8_t cmd)
{
	switch (cmd & 0x1f) {
	case kSpecify: return 2;
	case kSense: return 0;
	case kRecal: return 1;
	case kSeek: return 2;
	case kRead: case kWrite: return 8;
	case kFormat: return 5;
	default: return 0;
	}
}

// The pending state is kept apart from the line: an interrupt that comes while DOR bit 0x08 is
// clear stays pending, and the line rises when the bit is set. The line is told of changes only.
void Fdc765::set_irq()
{
	bool level = int_pending_ && (dor_ & 0x08);
	if (level != irq_level_) {
		irq_level_ = level;
		if (irq_)
			irq_->set(level);
	}
}

void Fdc765::interrupt(bool on)
{
	int_pending_ = on;
	set_irq();
}

// Drops a seek or data command under way together with its event, so tick() cannot finish a
// command the host has abandoned. Head positions, armed faults and the data rate are kept.
void Fdc765::reset()
{
	phase_ = Phase::Command;
	cmd_.clear();
	res_.clear();
	res_pos_ = 0;
	sense_.clear();
	pending_ = Pending::None;
	event_ = UINT64_MAX;
	seeking_ = 0;
	interrupt(false);
}

uint8_t Fdc765::read_port(uint32_t offset)
{
	switch (offset) {
	case 2:
		return dor_;
	case 4:
		if ((dor_ & 0x04) == 0)
			return 0x00;
		switch (phase_) {
		case Phase::Command:
			// 0x80 says a byte may be written, 0x10 appears once a command has begun, and the low
			// bits show the drives that are seeking.
			return (uint8_t)(0x80 | (cmd_.empty() ? 0 : 0x10) | seeking_);
		case Phase::Exec:
			// Without 0x80 the host has to wait until the data command has ended.
			return (uint8_t)(0x10 | seeking_);
		case Phase::Result:
			// 0xd0 is ready (0x80), direction towards the host (0x40) and busy (0x10).
			return (uint8_t)(0xd0 | seeking_);
		}
		return 0;
	case 5: {
		if (phase_ != Phase::Result)
			return 0xff;
		uint8_t b = res_[res_pos_++];
		// Reading the result of a data command acknowledges its interrupt.
		if (res_.size() == 7)
			interrupt(false);
		// Taking the last byte is what returns the controller to the command phase; until then new
		// command bytes are ignored.
		if (res_pos_ >= res_.size()) {
			phase_ = Phase::Command;
			res_.clear();
			res_pos_ = 0;
		}
		return b;
	}
	default:
		return 0xff;
	}
}

void Fdc765::write_port(uint32_t offset, uint8_t v)
{
	switch (offset) {
	case 2: {
		uint8_t old = dor_;
		dor_ = v;
		// Leaving reset is seen as a rising edge of bit 0x04, so writing the register again with
		// the bit already set does not queue the four statuses anew.
		if ((v & 0x04) == 0)
			reset();
		else if ((old & 0x04) == 0)
			reset_done();
		// The interrupt gate bit may have changed without a reset.
		set_irq();
		break;
	}
	case 4:
		rate_ = v & 3;
		if (v & 0x80) {
			reset();
			reset_done();
		}
		break;
	case 5:
		if ((dor_ & 0x04) != 0 && phase_ == Phase::Command)
			command_byte(v);
		break;
	}
}

// Out of reset the controller polls the four drives at once: a status for each, one
// interrupt for all.
void Fdc765::reset_done()
{
	sense_.clear();
	// The host fetches these with one sense command per drive; drive 2 gives 0xc2 and its
	// cylinder. The first of those commands already drops the interrupt.
	for (unsigned n = 0; n < 4; n++)
		sense_.push_back({(uint8_t)(0xc0 | n), (uint8_t)drives_[n].pcn});
	interrupt(true);
}

// A command starts with its last parameter: a seek needs two, so the third byte starts it.
void Fdc765::command_byte(uint8_t v)
{
	cmd_.push_back(v);
	if (cmd_.size() == params_of(cmd_[0]) + 1)
		start();
}

void Fdc765::results(std::initializer_list<uint8_t> r)
{
	res_.assign(r);
	res_pos_ = 0;
	phase_ = Phase::Result;
}

// Sense and invalid commands answer at once and specify gives no result. Seeks and data commands
// set event_ and are completed by tick(). A data command leaves cmd_ filled, because finish()
// reads its parameters from it.
void Fdc765::start()
{
	uint8_t c = cmd_[0] & 0x1f;
	unsigned drive = cmd_.size() > 1 ? (cmd_[1] & 3) : 0;
	history_.push_back(cmd_);
	if (cmd_.size() > 1)
		drives_[drive].commands++;
	switch (c) {
	case kSpecify:
		cmd_.clear();
		return;
	case kSense:
		cmd_.clear();
		if (sense_.empty()) {
			results({kSt0Invalid});
			return;
		}
		interrupt(false);
		results({sense_.front().first, sense_.front().second});
		sense_.erase(sense_.begin());
		return;
	case kRecal:
	case kSeek: {
		Drive &d = drives_[drive];
		seek_drive_ = drive;
		// A seek on an absent drive still takes its time and ends with a sense status, which
		// carries the equipment check.
		if (d.image == nullptr) {
			seek_cyl_ = 0;
			seek_st0_ = (uint8_t)(kSt0Abnormal | kSt0SeekEnd | kSt0EquipCheck | drive);
		} else {
			seek_cyl_ = c == kRecal ? 0 : cmd_[2];
			seek_st0_ = (uint8_t)(kSt0SeekEnd | (c == kSeek ? (cmd_[1] & 4) : 0) | drive);
		}
		// The phase stays at Command during a seek, so the main status shows it through the
		// drive's bit alone.
		seeking_ |= 1u << drive;
		pending_ = Pending::SeekDone;
		event_ = clock_.cycles() + clock_.cycles_for_ns(kSeekNs);
		cmd_.clear();
		return;
	}
	case kRead:
	case kWrite:
	case kFormat:
		phase_ = Phase::Exec;
		pending_ = Pending::ExecDone;
		event_ = clock_.cycles() + clock_.cycles_for_ns(kExecNs);
		return;
	default:
		cmd_.clear();
		results({kSt0Invalid});
		return;
	}
}

void Fdc765::tick(uint64_t now)
{
	if (now < event_)
		return;
	// The event is taken down before it is handled, so one completion runs once however often
	// tick() is called.
	event_ = UINT64_MAX;
	Pending p = pending_;
	pending_ = Pending::None;
	switch (p) {
	case Pending::None:
		break;
	case Pending::SeekDone: {
		Drive &d = drives_[seek_drive_];
		d.pcn = seek_cyl_;
		seeking_ &= ~(1u << seek_drive_);
		sense_.push_back({seek_st0_, (uint8_t)d.pcn});
		// The sense status is queued even when the interrupt is lost, so a host that polls can
		// still find it.
		if (d.noirq)
			d.noirq = false;
		else
			interrupt(true);
		break;
	}
	case Pending::ExecDone:
		finish();
		break;
	}
}

// Runs the whole transfer at one moment of simulated time, then interrupts with the result phase
// already set up. cmd_ can be cleared only after rw() or format() has used it.
void Fdc765::finish()
{
	uint8_t c = cmd_[0] & 0x1f;
	unsigned drive = cmd_[1] & 3;
	if (c == kFormat)
		format();
	else
		rw(c == kWrite);
	cmd_.clear();
	Drive &d = drives_[drive];
	if (d.noirq)
		d.noirq = false;
	else
		interrupt(true);
}

void Fdc765::rw(bool write)
{
	unsigned drive = cmd_[1] & 3;
	uint8_t hd = (uint8_t)(cmd_[1] & 7);
	unsigned cyl = cmd_[2], head = cmd_[3] & 1, sec = cmd_[4], eot = cmd_[6];
	uint8_t n = cmd_[5];
	bool mt = cmd_[0] & kMT;
	Drive &d = drives_[drive];
	// Captures by reference, so the result names the sector at which the transfer stopped, not the
	// one it began with.
	auto fail = [&](uint8_t st0, uint8_t st1, uint8_t st2) {
		results({(uint8_t)(st0 | hd), st1, st2, (uint8_t)cyl, (uint8_t)head, (uint8_t)sec, n});
	};
	if (d.image == nullptr)
		return fail(kSt0Abnormal | kSt0NotReady, kSt1NoAm, 0);
	if (rate_ != 0)
		return fail(kSt0Abnormal, kSt1NoAm, 0);
	if (d.pcn != cyl || cyl >= kCyls)
		return fail(kSt0Abnormal, kSt1NoData, kSt2WrongCyl);
	if (write && (d.read_only || d.wprot))
		return fail(kSt0Abnormal, kSt1WriteProt, 0);
	// Armed faults come after the checks for the drive, rate, position and protection, so a
	// command that fails one of those does not use up a count.
	if (d.nosector != 0) {
		d.nosector--;
		return fail(kSt0Abnormal, kSt1NoData, 0);
	}
	if (!write && d.crc != 0) {
		d.crc--;
		return fail(kSt0Abnormal, kSt1Crc, kSt2Crc);
	}
	uint8_t buf[kSectorSize];
	for (;;) {
		// Checked for each sector, since the number moves on in the loop and may run past the
		// track when eot is too large.
		if (sec < 1 || sec > kSectors || n != 2)
			return fail(kSt0Abnormal, kSt1NoData, 0);
		// Sector numbers start at one: cylinder 0, head 0, sector 3 lies at 2 * kSectorSize.
		uint64_t off = (((uint64_t)cyl * kHeads + head) * kSectors + (sec - 1)) * kSectorSize;
		if (write) {
			if (dma_.transfer(drq_, buf, kSectorSize, false) != kSectorSize)
				return fail(kSt0Abnormal, kSt1NoData, 0);	// overrun: no data
			if (!d.image->write(off, buf, kSectorSize))
				return fail(kSt0Abnormal, kSt1NoData, 0);
		} else {
			if (!d.image->read(off, buf, kSectorSize))
				return fail(kSt0Abnormal, kSt1NoData, 0);
			if (dma_.transfer(drq_, buf, kSectorSize, true) != kSectorSize)
				return fail(kSt0Abnormal, 0x10, 0);		// overrun
		}
		// The next sector's address, which the result reports.
		bool tc = !dma_.ready(drq_, !write);
		// After the last sector a multi-track command goes on from head 0 to head 1; otherwise the
		// address moves to the next cylinder. If the DMA channel still wants data there, the
		// command ends with end-of-cylinder: cylinder 5, head 1 reports cylinder 6, head 0, sector
		// 1.
		if (sec == eot) {
			sec = 1;
			if (mt && head == 0)
				head = 1;
			else {
				head = 0;
				cyl++;
				if (!tc)
					return fail(kSt0Abnormal, kSt1EndCyl, 0);
			}
		} else
			sec++;
		// The DMA channel's count, not the command, sets the length of a transfer that succeeds.
		if (tc)
			break;
	}
	results({hd, 0, 0, (uint8_t)cyl, (uint8_t)head, (uint8_t)sec, n});
}

void Fdc765::format()
{
	unsigned drive = cmd_[1] & 3;
	uint8_t hd = (uint8_t)(cmd_[1] & 7);
	unsigned head = (cmd_[1] >> 2) & 1;
	uint8_t n = cmd_[2], sc = cmd_[3], fill = cmd_[5];
	Drive &d = drives_[drive];
	// Like rw(), gives seven result bytes, which is what makes reading them drop the interrupt.
	auto done = [&](uint8_t st0, uint8_t st1) {
		results({(uint8_t)(st0 | hd), st1, 0, (uint8_t)d.pcn, (uint8_t)head, 1, n});
	};
	if (d.image == nullptr)
		return done(kSt0Abnormal | kSt0NotReady, kSt1NoAm);
	if (rate_ != 0)
		return done(kSt0Abnormal, kSt1NoAm);
	if (d.read_only || d.wprot)
		return done(kSt0Abnormal, kSt1WriteProt);
	std::vector<uint8_t> order;
	uint8_t data[kSectorSize];
	for (unsigned i = 0; i < kSectorSize; i++)
		data[i] = fill;
	for (unsigned i = 0; i < sc; i++) {
		// The host supplies four bytes per sector through DMA: cylinder, head, sector number and
		// size code. Their order gives the interleave, which order records.
		uint8_t id[4];
		if (dma_.transfer(drq_, id, 4, false) != 4)
			return done(kSt0Abnormal, 0x10);
		order.push_back(id[2]);
		// An id outside the image's layout is recorded but fills nothing, as it has no place in
		// the file.
		if (id[0] < kCyls && (id[1] & 1) == id[1] && id[2] >= 1 && id[2] <= kSectors && id[3] == 2) {
			uint64_t off = (((uint64_t)id[0] * kHeads + id[1]) * kSectors + (id[2] - 1)) *
			    kSectorSize;
			d.image->write(off, data, kSectorSize);
		}
	}
	// Stored after all ids have arrived, so a format cut short by the DMA leaves the track's
	// previous order in place.
	d.formats[d.pcn * 2 + head] = order;
	done(0, 0);
}

} // namespace sim
