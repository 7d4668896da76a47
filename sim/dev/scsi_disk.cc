/*
 * Plays a disk's side of the SCSI bus as a state machine that moves by one acknowledged transfer
 * at a time. selected() or reselected() opens a connection; the bus then reads data() and calls
 * ack(), which consumes the transfer and lets go_next() choose the next phase from the current
 * task's stage. decode() turns a full CDB into a direction, a length and a status, so the later
 * phases mostly count bytes. Message results wait in reply_ and a few flags until ATN drops. Media
 * bytes pass through one cached block that the tasks share.
 */
#include "scsi_disk.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// Messages.
constexpr uint8_t kMsgComplete = 0x00, kMsgExtended = 0x01, kMsgSaveDp = 0x02,
		  kMsgRestore = 0x03, kMsgDisconnect = 0x04, kMsgAbort = 0x06,
		  kMsgReject = 0x07, kMsgNop = 0x08, kMsgDeviceReset = 0x0c,
		  kMsgAbortTag = 0x0d, kMsgClearQueue = 0x0e, kMsgSimpleTag = 0x20,
		  kMsgHeadTag = 0x21, kMsgOrderedTag = 0x22, kMsgIgnoreWideResidue = 0x23,
		  kMsgIdentify = 0x80;
constexpr uint8_t kExtSdtr = 0x01, kExtWdtr = 0x03, kExtPpr = 0x04;

// Sense keys and additional sense codes.
constexpr uint8_t kNotReady = 2, kMediumError = 3, kIllegalRequest = 5, kDataProtect = 7;
constexpr uint8_t kAscNotReady = 0x04, kAscWriteError = 0x0c, kAscReadError = 0x11,
		  kAscParamLength = 0x1a, kAscOpcode = 0x20, kAscLba = 0x21, kAscField = 0x24,
		  kAscLun = 0x25, kAscParamField = 0x26, kAscProtected = 0x27;

uint32_t be16(const uint8_t *p) { return (uint32_t)p[0] << 8 | p[1]; }
uint32_t be24(const uint8_t *p) { return (uint32_t)p[0] << 16 | be16(p + 1); }
uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | be24(p + 1); }
uint64_t be64(const uint8_t *p) { return (uint64_t)be32(p) << 32 | be32(p + 4); }
void put16(uint8_t *p, uint32_t v) { p[0] = (uint8_t)(v >> 8), p[1] = (uint8_t)v; }
void put24(uint8_t *p, uint32_t v) { p[0] = (uint8_t)(v >> 16), put16(p + 1, v); }
void put32(uint8_t *p, uint32_t v) { put16(p, v >> 16), put16(p + 2, v); }

// CDB length by group code.
unsigned cdb_length(uint8_t op)
{
	// The top three bits give the length: 0x28 >> 5 is 1, so READ (10) takes 10 bytes, and 0x88 >>
	// 5 is 4, so READ (16) takes 16. No result may exceed the 16 bytes of Task::cdb.
	switch (op >> 5) {
	case 0: return 6;
	case 1: case 2: return 10;
	case 4: return 16;
	case 5: return 12;
	default: return 10;
	}
}

} // namespace

ScsiDisk::ScsiDisk(ScsiBus &bus, unsigned id, std::shared_ptr<DiskImage> image)
    : ScsiDisk(bus, id, std::move(image), Config{})
{
}

ScsiDisk::ScsiDisk(ScsiBus &bus, unsigned id, std::shared_ptr<DiskImage> image, const Config &cfg)
    : bus_(bus), id_(id), image_(std::move(image)), cfg_(cfg)
{
	if (cfg_.block_size == 0)
		cfg_.block_size = 512;
	// A partial block at the end of the image is not counted: 1300 bytes at 512 give 2 blocks.
	blocks_ = image_ ? image_->size() / cfg_.block_size : 0;
	cache_.resize(cfg_.block_size);
	// Attached last, once the capacity and the cache are ready for a selection.
	bus_.attach_target(id_, this);
}

ScsiDisk::~ScsiDisk()
{
	flush();
	// Another target may hold this ID by now; its entry is then left alone.
	if (bus_.target(id_) == this)
		bus_.attach_target(id_, nullptr);
}

bool ScsiDisk::selected(unsigned, bool atn)
{
	if (absent_ || conn_)
		return false;
	conn_ = true;
	stuck_ = false;
	cur_ = nullptr;
	conn_bytes_ = 0;
	// The Task is created only with the first CDB byte, so what IDENTIFY and a tag message say
	// before it is parked here. Without them the command is untagged, for LUN 0, and may not
	// disconnect.
	sel_lun_ = 0, sel_disc_ = false, sel_tag_ = -1, sel_tag_type_ = 0;
	sel_identified_ = false;
	pending_ = rejected_ = free_after_mo_ = false;
	last_mi_.clear();
	reply_.clear();
	if (atn)
		to_msgout();
	else
		set_phase(kScsiCommand);
	return true;
}

uint64_t ScsiDisk::reselect_due() const
{
	if (conn_)
		return UINT64_MAX;
	// Tasks that are not waiting to reselect hold UINT64_MAX and so never win the minimum.
	uint64_t due = UINT64_MAX;
	for (auto &t : tasks_)
		due = std::min(due, t->ready_at);
	return due;
}

void ScsiDisk::reselected(unsigned)
{
	// The earliest-queued task whose time has come (head-of-queue tasks sit in front).
	Task *pick = nullptr;
	for (auto &t : tasks_)
		if (t->ready_at <= bus_.now()) {
			pick = t.get();
			break;
		}
	// Nothing is due yet, so the task due soonest is taken instead.
	if (!pick)
		for (auto &t : tasks_)
			if (t->ready_at != UINT64_MAX && (!pick || t->ready_at < pick->ready_at))
				pick = t.get();
	if (!pick)
		return;
	pick->ready_at = UINT64_MAX;
	cur_ = pick;
	conn_ = true;
	stuck_ = false;
	conn_bytes_ = 0;
	pending_ = rejected_ = free_after_mo_ = false;
	reply_.clear();
	std::vector<uint8_t> m{(uint8_t)(kMsgIdentify | pick->lun)};
	if (pick->tag >= 0) {
		m.push_back(kMsgSimpleTag);
		m.push_back((uint8_t)pick->tag);
	}
	// Resume leads to go_next(), which carries on from the stage and position the task kept while
	// disconnected.
	msg_in(std::move(m), After::Resume);
}

void ScsiDisk::reselect_refused(uint64_t now, uint64_t retry)
{
	// Tasks due later, or not waiting at all, compare greater than now and keep their time.
	for (auto &t : tasks_)
		if (t->ready_at <= now)
			t->ready_at = now + retry;
}

// Drops the tasks and the transfer agreements but keeps sense data, the write-cache setting and
// the stopped state.
void ScsiDisk::bus_reset()
{
	flush();
	tasks_.clear();
	cur_ = nullptr;
	conn_ = stuck_ = false;
	mi_.clear(), mo_.clear(), reply_.clear();
	period_ = offset_ = 0;
	wide_ = dt_ = false;
}

// Ends the connection and leaves the task queued; a caller that is done with the task removes it
// first.
void ScsiDisk::drop_connection()
{
	flush();
	conn_ = false;
	stuck_ = false;
	cur_ = nullptr;
}

void ScsiDisk::remove(Task *t)
{
	// tasks_ owns the task and cur_ only borrows it, so cur_ is cleared before the task is freed.
	if (cur_ == t)
		cur_ = nullptr;
	tasks_.remove_if([t](const std::unique_ptr<Task> &p) { return p.get() == t; });
}

void ScsiDisk::set_phase(unsigned p)
{
	phase_ = p;
	// All phase changes come through here, so this one test catches an armed stall. Once stuck_ is
	// set, req() is false and ack() ignores transfers.
	if (cur_ && cur_->stuck_armed && (p == stuck_phase_ || p == kScsiStatus))
		stuck_ = true;
}

// Starts a whole message. What `after` asks for happens when the last byte is acknowledged, or
// after the message-out phase if the initiator raised ATN on that byte.
void ScsiDisk::msg_in(std::vector<uint8_t> m, After after)
{
	mi_ = std::move(m);
	mi_pos_ = 0;
	mi_after_ = after;
	set_phase(kScsiMsgIn);
}

void ScsiDisk::to_msgout()
{
	mo_.clear();
	set_phase(kScsiMsgOut);
}

void ScsiDisk::do_after(After a)
{
	switch (a) {
	case After::Resume:
		go_next();
		break;
	case After::Disconnect:
		disconnects_++;
		// The due time must be set before drop_connection() clears cur_, or the task would never
		// ask for the bus again.
		if (cur_)
			cur_->ready_at = bus_.now() + bus_.reselect_delay;
		drop_connection();
		break;
	case After::Complete:
		if (cur_)
			remove(cur_);
		drop_connection();
		break;
	case After::Free:
		drop_connection();
		break;
	}
}

// What the connection does once the current phase has nothing more to move.
void ScsiDisk::go_next()
{
	// No task yet, or a CDB still short of cdb_need: ask for another command byte.
	if (!cur_ || cur_->stage == Stage::Cmd) {
		set_phase(kScsiCommand);
		return;
	}
	Task &t = *cur_;
	if (t.stage == Stage::Data) {
		// load() or flush() noted the error while bytes were moving. Failing the task here makes
		// the initiator see an early change to STATUS.
		if (io_error_) {
			io_error_ = false;
			fail(t, kMediumError, t.in ? kAscReadError : kAscWriteError);
		} else if (t.pos >= t.len) {
			// The block goes to the image before status is sent. A parameter list is acted on only
			// now that all of it has arrived.
			flush();
			if (!t.in && !t.media)
				mode_select(t);
			else
				t.stage = Stage::Status;
			// The last byte went out in a two-byte transfer, and the message tells the initiator
			// to ignore one byte. The stage is already Status, so Resume goes on there.
			if (t.iwr) {
				t.iwr = false;
				msg_in({kMsgIgnoreWideResidue, 1}, After::Resume);
				return;
			}
		} else if (restore_after_ && t.pos - t.saved >= restore_after_) {
			// Send the bytes since the last saved pointer again.
			restore_after_ = 0;
			// With 1024 armed, saved at 4096 and pos at 5120, pos returns to 4096. The trigger was
			// cleared first, or the same distance would set it off again.
			t.pos = t.saved;
			msg_in({kMsgRestore}, After::Resume);
			return;
		} else if (t.disc_ok && !t.no_disc && disc_after_) {
			// With disc_after_ 4096, an 8192-byte READ disconnects before its first byte and again
			// at 4096. At 8192 the test for finished data comes first, so STATUS follows on the
			// same connection.
			if (!t.disc_before && t.media) {
				t.disc_before = true;
				msg_in({kMsgDisconnect}, After::Disconnect);
				return;
			}
			if (conn_bytes_ >= disc_after_) {
				// Saved before the messages go out, so a later restore returns to this point and
				// not to an earlier one.
				t.saved = t.pos;
				msg_in({kMsgSaveDp, kMsgDisconnect}, After::Disconnect);
				return;
			}
		}
		if (t.stage == Stage::Data) {
			set_phase(t.in ? kScsiDataIn : kScsiDataOut);
			return;
		}
	}
	if (t.stage == Stage::Status) {
		set_phase(kScsiStatus);
		return;
	}
	msg_in({kMsgComplete}, After::Complete);
}

// Shows the current transfer without consuming it; only ack() moves the position.
uint16_t ScsiDisk::data() const
{
	switch (phase_) {
	case kScsiMsgIn:
		return mi_pos_ < mi_.size() ? mi_[mi_pos_] : 0;
	case kScsiStatus:
		return cur_ ? cur_->status : 0;
	case kScsiDataIn: {
		if (!cur_)
			return 0;
		const Task &t = *cur_;
		uint16_t v = 0;
		// The first byte takes the low half of a wide transfer: 0x12 then 0x34 gives 0x3412. For
		// an odd last byte the high half stays 0.
		for (unsigned i = 0; i < width() && t.pos + i < t.len; i++) {
			uint64_t p = t.pos + i;
			uint8_t b;
			if (t.media) {
				// The 0 is a filler: load() has set io_error_, which go_next() turns into a medium
				// error.
				if (!load(t.lba + p / cfg_.block_size))
					return 0;
				b = cache_[p % cfg_.block_size];
			} else {
				b = t.buf[p];
			}
			v |= (uint16_t)(b << (8 * i));
		}
		return v;
	}
	default:
		return 0;
	}
}

void ScsiDisk::ack(uint16_t out, bool atn)
{
	if (!conn_ || stuck_)
		return;
	switch (phase_) {
	case kScsiMsgOut:
		msgout_byte((uint8_t)out, atn);
		return;
	case kScsiMsgIn:
		if (++mi_pos_ < mi_.size() && !atn)
			return;
		last_mi_ = mi_;
		if (atn) {
			pending_ = true;
			// A message cut short loses its follow-up. One delivered in full keeps it until
			// message out ends, because the initiator may still reject it.
			pending_after_ = mi_pos_ < mi_.size() ? After::Resume : mi_after_;
			to_msgout();
			return;
		}
		do_after(mi_after_);
		return;
	case kScsiCommand: {
		if (!cur_) {
			auto t = std::make_unique<Task>();
			t->lun = sel_lun_, t->tag = sel_tag_, t->disc_ok = sel_disc_;
			t->opcode = 0;
			cur_ = t.get();
			// Head-of-queue tasks go to the front, where reselected() looks first.
			if (sel_tag_type_ == kMsgHeadTag)
				tasks_.push_front(std::move(t));
			else
				tasks_.push_back(std::move(t));
		}
		Task &t = *cur_;
		if (t.cdb_len == 0)
			t.cdb_need = cdb_length((uint8_t)out);
		t.cdb[t.cdb_len++] = (uint8_t)out;
		if (t.cdb_len >= t.cdb_need)
			decode(t);
		break;
	}
	case kScsiDataIn:
	case kScsiDataOut: {
		if (!cur_)
			return;
		Task &t = *cur_;
		for (unsigned i = 0; i < width() && t.pos < t.len; i++) {
			if (phase_ == kScsiDataOut) {
				uint8_t b = (uint8_t)(out >> (8 * i));
				if (t.media) {
					// The block is read before it is changed, so bytes a short write never reaches
					// keep their image contents. If the read fails the byte is dropped and the
					// task ends with an error.
					if (load(t.lba + t.pos / cfg_.block_size)) {
						cache_[t.pos % cfg_.block_size] = b;
						cache_dirty_ = true;
					}
				} else {
					t.buf[t.pos] = b;
				}
			}
			t.pos++;
			conn_bytes_++;
		}
		break;
	}
	case kScsiStatus:
		// Done makes go_next() send COMMAND COMPLETE, after which the task is removed.
		if (cur_)
			cur_->stage = Stage::Done;
		break;
	}
	// ATN goes before the next phase. The task keeps its place, and go_next() picks it up when
	// message out ends.
	if (atn)
		to_msgout();
	else
		go_next();
}

void ScsiDisk::msgout_byte(uint8_t b, bool atn)
{
	mo_.push_back(b);
	// The first byte sets the length: two for 0x20 to 0x2f, and for an extended message two plus
	// the length byte, where 0 stands for 256. A message starting 01 03 therefore needs 5 bytes.
	size_t need = 1;
	if (mo_[0] == kMsgExtended)
		need = mo_.size() < 2 ? 2 : 2 + (mo_[1] ? mo_[1] : 256);
	else if (mo_[0] >= 0x20 && mo_[0] <= 0x2f)
		need = 2;
	// Dropping ATN ends a message even when it is short; handle_msg() checks the size and rejects
	// a fragment.
	if (mo_.size() >= need || !atn) {
		std::vector<uint8_t> m;
		m.swap(mo_);
		handle_msg(m);
	}
	if (!conn_)
		return;
	if (atn) {
		set_phase(kScsiMsgOut);
		return;
	}
	if (free_after_mo_) {
		free_after_mo_ = false;
		do_after(After::Free);
		return;
	}
	if (!reply_.empty()) {
		std::vector<uint8_t> r;
		r.swap(reply_);
		// The reply goes out first, and a follow-up held from an interrupted message, such as a
		// disconnect, runs after it unless it was rejected.
		After a = pending_ && !rejected_ ? pending_after_ : After::Resume;
		pending_ = rejected_ = false;
		msg_in(std::move(r), a);
		return;
	}
	if (pending_) {
		After a = rejected_ ? After::Resume : pending_after_;
		pending_ = rejected_ = false;
		do_after(a);
		return;
	}
	go_next();
}

// Acts on one complete message without changing the phase. It leaves its result in reply_,
// rejected_ and free_after_mo_, which msgout_byte() reads once ATN is off.
void ScsiDisk::handle_msg(const std::vector<uint8_t> &m)
{
	uint8_t b = m[0];
	if (b & kMsgIdentify) {
		// 0xc0 means LUN 0 with disconnection allowed. Once a task exists its LUN and rights are
		// fixed, so a later IDENTIFY changes nothing.
		if (!cur_) {
			sel_lun_ = b & 7;
			sel_disc_ = b & 0x40;
			sel_identified_ = true;
		}
		return;
	}
	switch (b) {
	case kMsgSimpleTag:
	case kMsgHeadTag:
	case kMsgOrderedTag:
		if (!cfg_.cmdque || cur_ || m.size() < 2) {
			reply_ = {kMsgReject};
			return;
		}
		sel_tag_ = m[1];
		sel_tag_type_ = b;
		return;
	case kMsgExtended: {
		if (m.size() < 3 || m.size() != 2u + (m[1] ? m[1] : 256)) {
			reply_ = {kMsgReject};
			return;
		}
		if (m[2] == kExtSdtr && m[1] == 3) {
			// A larger factor is slower, so the larger period and the smaller offset win: with the
			// default limits a request for 10 and 31 is answered with 12 and 16. Offset 0 means
			// asynchronous.
			uint8_t off = cfg_.sync ? std::min(m[4], cfg_.max_offset) : 0;
			uint8_t per = std::max(m[3], cfg_.min_period);
			period_ = off ? per : 0, offset_ = off;
			dt_ = false;
			reply_ = {kMsgExtended, 3, kExtSdtr, per, off};
		} else if (m[2] == kExtWdtr && m[1] == 2) {
			uint8_t e = cfg_.wide && m[3] ? 1 : 0;
			wide_ = e;
			// A width agreement resets the synchronous one.
			period_ = offset_ = 0;
			dt_ = false;
			reply_ = {kMsgExtended, 2, kExtWdtr, e};
		} else if (m[2] == kExtPpr && m[1] == 6 && cfg_.ppr) {
			uint8_t per = std::max(m[3], cfg_.min_period);
			uint8_t off = cfg_.sync ? std::min(m[5], cfg_.max_offset) : 0;
			uint8_t w = cfg_.wide && m[6] ? 1 : 0;
			// The one option granted depends on a wide path; other option bits are answered as 0.
			uint8_t opts = w ? (m[7] & 0x02) : 0;
			wide_ = w, dt_ = opts & 0x02;
			period_ = off ? per : 0, offset_ = off;
			reply_ = {kMsgExtended, 6, kExtPpr, per, 0, off, w, opts};
		} else {
			reply_ = {kMsgReject};
		}
		return;
	}
	case kMsgReject:
		// The initiator refuses the message we sent last.
		rejected_ = true;
		// Refusing WDTR or PPR falls back to narrow and asynchronous; refusing SDTR keeps the
		// width.
		if (!last_mi_.empty() && last_mi_[0] == kMsgExtended && last_mi_.size() >= 3) {
			if (last_mi_[2] == kExtWdtr)
				wide_ = false;
			period_ = offset_ = 0;
			dt_ = false;
			if (last_mi_[2] == kExtPpr)
				wide_ = false;
		}
		// no_disc stays with the task so go_next() does not offer to disconnect again.
		if (cur_ && !last_mi_.empty() && last_mi_.back() == kMsgDisconnect)
			cur_->no_disc = true;
		return;
	case kMsgNop:
		return;
	case kMsgAbortTag:
		if (cur_)
			remove(cur_);
		free_after_mo_ = true;
		return;
	case kMsgAbort:
	case kMsgClearQueue: {
		// The LUN is read before cur_ is cleared; with no CDB yet, the one from IDENTIFY counts.
		unsigned lun = cur_ ? cur_->lun : sel_lun_;
		cur_ = nullptr;
		tasks_.remove_if([lun](const std::unique_ptr<Task> &p) { return p->lun == lun; });
		free_after_mo_ = true;
		return;
	}
	case kMsgDeviceReset:
		flush();
		tasks_.clear();
		cur_ = nullptr;
		period_ = offset_ = 0;
		wide_ = dt_ = false;
		free_after_mo_ = true;
		return;
	default:
		reply_ = {kMsgReject};
		return;
	}
}

void ScsiDisk::fail(Task &t, uint8_t key, uint8_t asc, uint8_t ascq)
{
	sense_ = {key, asc, ascq};
	t.status = kCheck;
	t.stage = Stage::Status;
	// A length of 0 ends any data still due.
	t.len = 0;
}

void ScsiDisk::reply(Task &t, std::vector<uint8_t> d, uint64_t alloc)
{
	if (d.size() > alloc)
		d.resize(alloc);
	t.buf = std::move(d);
	t.in = true;
	t.media = false;
	t.len = t.buf.size();
	t.status = kGood;
	t.stage = t.len ? Stage::Data : Stage::Status;
	// Decided on the length after the cut to the allocation length, since that is what crosses the
	// bus.
	t.iwr = wide_ && (t.len & 1);
}

void ScsiDisk::decode(Task &t)
{
	const uint8_t *c = t.cdb;
	t.opcode = c[0];
	commands_++;
	// Read before the counters step down. With both armed, BUSY is used up first. The check and
	// stuck counters step on each command, even one refused here.
	bool busy = busy_n_ > 0, qfull = qfull_n_ > 0;
	if (busy_n_)
		busy_n_--;
	else if (qfull_n_)
		qfull_n_--;
	bool check = check_at_ && --check_at_ == 0;
	if (stuck_at_ && --stuck_at_ == 0)
		t.stuck_armed = true;
	t.stage = Stage::Status;
	t.status = kGood;
	t.len = 0;

	// This task is already in the list, so with a depth of 16 the 17th is refused: BUSY if
	// untagged, QUEUE FULL if tagged.
	size_t queued = tasks_.size();
	if (busy || (queued > cfg_.queue_depth && t.tag < 0)) {
		t.status = kBusy;
		return;
	}
	if (qfull || queued > cfg_.queue_depth) {
		t.status = kQueueFull;
		return;
	}
	if (c[0] != 0x03)	// everything but REQUEST SENSE ends a pending sense
		sense_ = {};
	if (check) {
		fail(t, check_sense_.key, check_sense_.asc, check_sense_.ascq);
		return;
	}
	if (t.lun != 0) {
		if (c[0] == 0x12) {
			std::vector<uint8_t> d(36, 0);
			d[0] = 0x7f;
			reply(t, d, be16(c + 3));
		} else if (c[0] == 0x03) {
			reply(t, {0x70, 0, kIllegalRequest, 0, 0, 0, 0, 10, 0, 0, 0, 0, kAscLun, 0, 0, 0, 0, 0}, c[4]);
		} else {
			fail(t, kIllegalRequest, kAscLun);
		}
		return;
	}

	uint64_t lba = 0, count = 0;
	bool rw = false, write = false;
	switch (c[0]) {
	case 0x00:	// TEST UNIT READY
		if (stopped_)
			fail(t, kNotReady, kAscNotReady, 0x02);
		return;
	case 0x03: {	// REQUEST SENSE
		std::vector<uint8_t> d(18, 0);
		d[0] = 0x70, d[2] = sense_.key, d[7] = 10, d[12] = sense_.asc, d[13] = sense_.ascq;
		// Sense is reported once; asking again returns key 0.
		sense_ = {};
		reply(t, d, c[4]);
		return;
	}
	case 0x12: {	// INQUIRY
		if (c[1] & 1) {
			if (c[2] != 0) {
				fail(t, kIllegalRequest, kAscField);
				return;
			}
			reply(t, {0, 0, 0, 1, 0}, be16(c + 3));
			return;
		}
		std::vector<uint8_t> d(36, ' ');
		d[0] = 0, d[1] = cfg_.removable ? 0x80 : 0, d[2] = cfg_.version, d[3] = 2, d[4] = 31;
		d[5] = d[6] = 0;
		d[7] = (cfg_.wide ? 0x20 : 0) | (cfg_.sync ? 0x10 : 0) | (cfg_.cmdque ? 0x02 : 0);
		std::memcpy(&d[8], "VORLIX  ", 8);
		std::memcpy(&d[16], "SIM DISK        ", 16);
		std::memcpy(&d[32], "1.0 ", 4);
		reply(t, d, be16(c + 3));
		return;
	}
	case 0x25: {	// READ CAPACITY (10)
		std::vector<uint8_t> d(8, 0);
		// The field holds the last LBA, not the count. All ones tells the initiator to use the
		// 16-byte form.
		put32(&d[0], blocks_ == 0 ? 0 : blocks_ - 1 > 0xffffffffu ? 0xffffffffu : (uint32_t)(blocks_ - 1));
		put32(&d[4], cfg_.block_size);
		reply(t, d, 8);
		return;
	}
	case 0x9e:	// SERVICE ACTION IN: READ CAPACITY (16)
		if ((c[1] & 0x1f) != 0x10) {
			fail(t, kIllegalRequest, kAscField);
			return;
		} else {
			std::vector<uint8_t> d(32, 0);
			uint64_t last = blocks_ ? blocks_ - 1 : 0;
			put32(&d[0], (uint32_t)(last >> 32));
			put32(&d[4], (uint32_t)last);
			put32(&d[8], cfg_.block_size);
			reply(t, d, be32(c + 10));
		}
		return;
	case 0x1a:	// MODE SENSE (6)
	case 0x5a: {	// MODE SENSE (10)
		bool ok;
		bool ten = c[0] == 0x5a;
		std::vector<uint8_t> d = mode_data(c[2] & 0x3f, c[2] >> 6, c[1] & 0x08, ten, ok);
		if (!ok) {
			fail(t, kIllegalRequest, kAscField);
			return;
		}
		reply(t, d, ten ? be16(c + 7) : c[4]);
		return;
	}
	case 0x15:	// MODE SELECT (6)
	case 0x55: {	// MODE SELECT (10)
		uint32_t n = c[0] == 0x55 ? be16(c + 7) : c[4];
		// The list arrives in the data phase and go_next() then calls mode_select(). An empty list
		// skips both and changes nothing.
		t.buf.assign(n, 0);
		t.in = false, t.media = false;
		t.len = n;
		t.stage = n ? Stage::Data : Stage::Status;
		return;
	}
	case 0x35:	// SYNCHRONIZE CACHE (10)
		flush();
		flushes_++;
		return;
	case 0x1b:	// START STOP UNIT
		stopped_ = !(c[4] & 1);
		return;
	case 0x1e:	// PREVENT ALLOW MEDIUM REMOVAL
		prevent_ = c[4] & 1;
		return;
	case 0x08: case 0x0a:	// READ / WRITE (6)
		// The LBA has 21 bits here, and a count of 0 means 256 blocks; in the longer forms 0 moves
		// nothing.
		lba = be24(c + 1) & 0x1fffff;
		count = c[4] ? c[4] : 256;
		rw = true, write = c[0] == 0x0a;
		break;
	case 0x28: case 0x2a:	// (10)
		lba = be32(c + 2);
		count = be16(c + 7);
		rw = true, write = c[0] == 0x2a;
		break;
	case 0x88: case 0x8a:	// (16)
		lba = be64(c + 2);
		count = be32(c + 10);
		rw = true, write = c[0] == 0x8a;
		break;
	default:
		fail(t, kIllegalRequest, kAscOpcode);
		return;
	}
	if (rw) {
		if (stopped_) {
			fail(t, kNotReady, kAscNotReady, 0x02);
			return;
		}
		// Subtracting avoids overflow in lba + count. With 1000 blocks, LBA 998 and count 3, 3 > 2
		// fails, while count 2 passes.
		if (lba > blocks_ || count > blocks_ - lba) {
			fail(t, kIllegalRequest, kAscLba);
			return;
		}
		if (write && image_->read_only()) {
			fail(t, kDataProtect, kAscProtected);
			return;
		}
		t.media = true;
		t.in = !write;
		t.lba = lba;
		t.len = count * cfg_.block_size;
		t.pos = t.saved = 0;
		t.stage = t.len ? Stage::Data : Stage::Status;
	}
}

// Builds pages, block descriptor and header separately, because the header carries the sizes of
// the others. pc 1 asks which bits can change, 2 for defaults; other values give the current
// settings.
std::vector<uint8_t> ScsiDisk::mode_data(uint8_t page, uint8_t pc, bool dbd, bool ten, bool &ok) const
{
	ok = true;
	std::vector<uint8_t> pages;
	bool changeable = pc == 1;
	uint32_t per_cyl = cfg_.heads * cfg_.sectors;
	uint64_t cyl = per_cyl ? blocks_ / per_cyl : 0;
	if (cyl > 0xffffff)
		cyl = 0xffffff;
	auto add = [&](uint8_t code) {
		size_t at = pages.size();
		if (code == 3) {
			pages.resize(at + 24, 0);
			pages[at] = 3, pages[at + 1] = 0x16;
			if (!changeable) {
				put16(&pages[at + 2], cfg_.heads);
				put16(&pages[at + 10], cfg_.sectors);
				put16(&pages[at + 12], cfg_.block_size);
				put16(&pages[at + 14], 1);
			}
		} else if (code == 4) {
			pages.resize(at + 24, 0);
			pages[at] = 4, pages[at + 1] = 0x16;
			if (!changeable) {
				put24(&pages[at + 2], (uint32_t)cyl);
				pages[at + 5] = (uint8_t)cfg_.heads;
				put16(&pages[at + 20], 7200);
			}
		} else {
			pages.resize(at + 20, 0);
			pages[at] = 8, pages[at + 1] = 0x12;
			pages[at + 2] = changeable ? 0x05 : pc == 2 ? 0x04 : (wce_ ? 0x04 : 0);
		}
	};
	if (page == 0x3f) {
		add(3), add(4), add(8);
	} else if (page == 3 || page == 4 || page == 8) {
		add(page);
	} else {
		ok = false;
		return {};
	}
	std::vector<uint8_t> bd;
	if (!dbd) {
		bd.assign(8, 0);
		put24(&bd[1], blocks_ > 0xffffff ? 0xffffff : (uint32_t)blocks_);
		put24(&bd[5], cfg_.block_size);
	}
	bool wp = image_ && image_->read_only();
	std::vector<uint8_t> d(ten ? 8 : 4, 0);
	size_t total = d.size() + bd.size() + pages.size();
	if (ten) {
		// The length leaves out its own field. In the 6-byte form, page 8 with a descriptor is 4 +
		// 8 + 20 = 32 bytes, stored as 31.
		put16(&d[0], (uint32_t)(total - 2));
		d[3] = wp ? 0x80 : 0;
		put16(&d[6], (uint32_t)bd.size());
	} else {
		d[0] = (uint8_t)(total - 1);
		d[2] = wp ? 0x80 : 0;
		d[3] = (uint8_t)bd.size();
	}
	d.insert(d.end(), bd.begin(), bd.end());
	d.insert(d.end(), pages.begin(), pages.end());
	return d;
}

// The parameter list of a MODE SELECT: only the caching page's WCE and RCD can change.
void ScsiDisk::mode_select(Task &t)
{
	bool ten = t.opcode == 0x55;
	const std::vector<uint8_t> &p = t.buf;
	size_t hdr = ten ? 8 : 4;
	t.stage = Stage::Status;
	if (p.size() < hdr) {
		fail(t, kIllegalRequest, kAscParamLength);
		return;
	}
	size_t bdl = ten ? be16(&p[6]) : p[3];
	size_t at = hdr + bdl;
	if (at > p.size()) {
		fail(t, kIllegalRequest, kAscParamLength);
		return;
	}
	// Collected in a copy and stored at the end, so a list that fails halfway changes nothing.
	bool wce = wce_;
	while (at < p.size()) {
		// The first test must come first: it proves that the length byte read by the second
		// exists.
		if (at + 2 > p.size() || at + 2 + p[at + 1] > p.size()) {
			fail(t, kIllegalRequest, kAscParamLength);
			return;
		}
		uint8_t code = p[at] & 0x3f, len = p[at + 1];
		if (code == 8 && len >= 1)
			wce = p[at + 2] & 0x04;
		else if (code != 3 && code != 4 && code != 8) {
			fail(t, kIllegalRequest, kAscParamField);
			return;
		}
		at += 2 + len;
	}
	wce_ = wce;
}

bool ScsiDisk::load(uint64_t blk) const
{
	if (blk == cache_blk_)
		return true;
	flush();
	// The dirty block is out by now. The buffer is marked empty before the read, so a failed read
	// cannot leave it passing for a valid block.
	cache_blk_ = UINT64_MAX;
	if (!image_ || !image_->read(blk * cfg_.block_size, cache_.data(), cfg_.block_size)) {
		io_error_ = true;
		return false;
	}
	cache_blk_ = blk;
	return true;
}

void ScsiDisk::flush() const
{
	if (!cache_dirty_ || cache_blk_ == UINT64_MAX)
		return;
	// Cleared before the write, so a failed block is not tried again.
	cache_dirty_ = false;
	if (!image_->write(cache_blk_ * cfg_.block_size, cache_.data(), cfg_.block_size))
		io_error_ = true;
}

} // namespace sim
