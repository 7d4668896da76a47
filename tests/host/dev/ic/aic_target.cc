/*
 * Simulates up to eight SCSI disks on one bus, byte by byte, as a phase state machine. The
 * initiator side calls select() or polls reselect(), reads req(), phase() and data(), then calls
 * ack() per byte; ack() advances st_ and hands a complete command to execute(). Data runs through
 * data_step() to finish_data(), then to_status() and a closing message that frees the bus. cur_
 * names the target on the bus, while its Nexus keeps the command across a disconnect.
 */
#include "aic_target.h"

namespace aictest {

namespace {
constexpr uint8_t PH_DATAOUT = 0x00, PH_DATAIN = 0x40, PH_CMD = 0x80, PH_MSGOUT = 0xa0,
		  PH_STAT = 0xc0, PH_MSGIN = 0xe0;

// The top three opcode bits pick the length: 0x28 is group 1, so 10 bytes.
size_t
cdb_length(uint8_t op)
{
	switch (op >> 5) {
	case 0: return 6;
	case 1: case 2: return 10;
	case 4: return 16;
	case 5: return 12;
	default: return 6;
	}
}

std::vector<uint8_t>
fixed_sense(uint8_t key, uint8_t asc, uint8_t ascq)
{
	std::vector<uint8_t> s(18, 0);
	s[0] = 0x70;
	s[2] = key;
	s[7] = 10;
	s[12] = asc;
	s[13] = ascq;
	return s;
}
} // namespace

Disk &
Targets::add(int t, int blocks)
{
	Disk &d = disk[t];
	d.present = true;
	d.image.assign((size_t)blocks * 512, 0);
	// The block term makes neighbouring blocks differ, since i alone repeats every 256 bytes: on
	// target 1, byte 0 is 37 and byte 512 is 48.
	for (size_t i = 0; i < d.image.size(); i++)
		d.image[i] = (uint8_t)(t * 37 + (i / 512) * 11 + i);
	return d;
}

void
Targets::external_reset()
{
	reset();
	reset_seen = true;
}

void
Targets::reset()
{
	bus_resets++;
	for (auto &n : nx_)
		n = Nexus{};
	for (auto &s : sense_)
		s.clear();
	msgin_.clear();
	has_pending_after_ = false;
	go_free();
}

// Leaves the Nexus alone, which lets a disconnected command survive; a caller that ends the
// command must clear it itself.
void
Targets::go_free()
{
	cur_ = -1;
	st_ = St::Free;
	atn_ = false;
}

bool
Targets::select(int, int target, bool atn)
{
	if (target < 0 || target > 7 || !disk[target].present || cur_ >= 0)
		return false;
	cur_ = target;
	nx_[target] = Nexus{};
	nx_[target].active = true;
	atn_ = atn;
	msgin_.clear();
	has_pending_after_ = false;
	// Selection still succeeds here, but req() then stays false until reset() frees the bus.
	if (disk[target].stuck_next) {
		disk[target].stuck_next = false;
		st_ = St::Stuck;
		return true;
	}
	st_ = atn ? St::MsgOut : St::Cmd;
	return true;
}

int
Targets::reselect(int)
{
	if (cur_ >= 0)
		return -1;
	for (int t = 0; t < 8; t++) {
		Nexus &n = nx_[t];
		if (n.active && n.reselect_pending && clock_.ns() >= n.reselect_at) {
			n.reselect_pending = false;
			cur_ = t;
			disk[t].reselections++;
			// The identify byte goes out first; once it is acknowledged, do_after() enters
			// resume_, and n.pos lets data carry on where it stopped.
			resume_ = n.data_st;
			queue_msgin({(uint8_t)(0x80 | n.lun)}, After::Resume);
			return t;
		}
	}
	return -1;
}

bool
Targets::req() const
{
	return cur_ >= 0 && st_ != St::Stuck && st_ != St::Free;
}

uint8_t
Targets::phase() const
{
	switch (st_) {
	case St::MsgOut: return PH_MSGOUT;
	case St::Cmd: return PH_CMD;
	case St::DataIn: return PH_DATAIN;
	case St::DataOut: return PH_DATAOUT;
	case St::Status: return PH_STAT;
	case St::MsgIn: return PH_MSGIN;
	default: return PH_DATAOUT;
	}
}

uint8_t
Targets::data() const
{
	if (cur_ < 0)
		return last_data_;
	const Nexus &n = nx_[cur_];
	switch (st_) {
	case St::MsgIn: return msgin_.empty() ? 0 : msgin_.front();
	case St::DataIn: return n.pos < n.buf.size() ? n.buf[n.pos] : 0;
	case St::Status: return n.status;
	default: return last_data_;
	}
}

bool
Targets::parity_error() const
{
	if (cur_ < 0)
		return false;
	const Nexus &n = nx_[cur_];
	// parity_left counts down per message byte, so 0 marks the bad one: a start of 1 spoils the
	// second byte.
	return (st_ == St::MsgIn && n.parity_left == 0) ||
	    (st_ == St::DataIn && n.parity_data >= 0 && (long)n.pos == n.parity_data);
}

void
Targets::enter(St s)
{
	st_ = s;
}

void
Targets::queue_msgin(std::vector<uint8_t> bytes, After after)
{
	msgin_.assign(bytes.begin(), bytes.end());
	// Outlives msgin_, so that ack() can send the message again when the initiator answers 0x09.
	last_msg_ = bytes;
	msgin_after_ = last_after_ = after;
	st_ = St::MsgIn;
}

void
Targets::do_after(After a)
{
	Nexus &n = nx_[cur_];
	Disk &d = disk[cur_];
	switch (a) {
	case After::Free:
		n.active = false;
		go_free();
		break;
	case After::Disconnect:
		d.disconnects++;
		n.reselect_pending = true;
		n.reselect_at = clock_.ns() + d.reselect_delay_ns;
		go_free();
		break;
	case After::Resume:
		st_ = resume_;
		if (st_ == St::Status)
			to_status(cur_);
		break;
	}
}

void
Targets::to_status(int t)
{
	Disk &d = disk[t];
	Nexus &n = nx_[t];
	if (!d.msgin_next.empty()) {
		n.parity_left = d.parity_msgin_at;
		d.parity_msgin_at = -1;
		std::vector<uint8_t> m = d.msgin_next;
		// Emptied before queueing because do_after() comes back here once the message is out; the
		// second pass then enters status.
		d.msgin_next.clear();
		resume_ = St::Status;
		queue_msgin(m, After::Resume);
		return;
	}
	st_ = St::Status;
}

// Runs once ATN has dropped. Unsent message bytes come first, then the action held back after a
// finished message, then the command phase if no command has arrived, and last the interrupted
// phase.
void
Targets::continue_after_msgout()
{
	Nexus &n = nx_[cur_];
	if (!msgin_.empty()) {
		st_ = St::MsgIn;
	} else if (has_pending_after_) {
		has_pending_after_ = false;
		do_after(pending_after_);
	} else if (!n.have_cmd) {
		st_ = St::Cmd;
	} else {
		st_ = resume_;
		if (st_ == St::Status)
			to_status(cur_);
	}
}

void
Targets::execute(int t)
{
	Disk &d = disk[t];
	Nexus &n = nx_[t];
	n.have_cmd = true;
	d.cdbs.push_back(n.cdb);
	const std::vector<uint8_t> &c = n.cdb;
	n.status = 0;
	n.buf.clear();
	n.pos = n.want = n.keep = 0;
	St data = St::Status;
	auto check = [&](uint8_t key, uint8_t asc) {
		n.status = 0x02;
		sense_[t] = fixed_sense(key, asc, 0);
	};
	// Busy wins over check, and each flag clears only when used: with both set, this command ends
	// with 0x08 and the next with 0x02.
	if (d.busy_next) {
		d.busy_next = false;
		n.status = 0x08;
	} else if (d.check_next) {
		d.check_next = false;
		n.status = 0x02;
		sense_[t] = fixed_sense(d.sense_key, d.sense_asc, d.sense_ascq);
	} else {
		uint64_t lba = 0, count = 0;
		switch (c[0]) {
		case 0x00:
			break;
		case 0x03: {
			// Reading the sense clears it, so a second request gets key 0.
			n.buf = sense_[t].empty() ? fixed_sense(0, 0, 0) : sense_[t];
			sense_[t].clear();
			if (n.buf.size() > c[4])
				n.buf.resize(c[4]);
			data = St::DataIn;
			break;
		}
		case 0x12: {
			const char *id = "VORLIX  AIC TEST DISK   1.0 ";
			n.buf = {0x00, 0x00, 0x02, 0x02, 31, 0, 0, 0};
			for (const char *p = id; *p; p++)
				n.buf.push_back((uint8_t)*p);
			if (n.buf.size() > c[4])
				n.buf.resize(c[4]);
			data = St::DataIn;
			break;
		}
		case 0x25: {
			uint32_t last = (uint32_t)(d.image.size() / 512 - 1);
			n.buf = {(uint8_t)(last >> 24), (uint8_t)(last >> 16), (uint8_t)(last >> 8),
			    (uint8_t)last, 0, 0, 2, 0};
			data = St::DataIn;
			break;
		}
		case 0x08: case 0x0a: case 0x28: case 0x2a: {
			if (c[0] < 0x20) {
				lba = ((uint64_t)(c[1] & 0x1f) << 16) | (c[2] << 8) | c[3];
				count = c[4] ? c[4] : 256;
			} else {
				lba = ((uint64_t)c[2] << 24) | (c[3] << 16) | (c[4] << 8) | c[5];
				count = (c[7] << 8) | c[8];
			}
			// With 100 blocks, a transfer at block 99 passes for one block (51200 bytes) and fails
			// for two (51712).
			if ((lba + count) * 512 > d.image.size()) {
				check(0x05, 0x21);
				break;
			}
			size_t bytes = (size_t)count * 512;
			if (c[0] == 0x08 || c[0] == 0x28) {
				n.buf.assign(d.image.begin() + (long)(lba * 512),
				    d.image.begin() + (long)(lba * 512 + bytes));
				n.keep = bytes;
				// keep is the real data and want is what the target moves; the surplus reads as
				// zero and counts in bucket_in.
				n.buf.resize(bytes + (size_t)d.extra_in, 0);
				n.want = n.buf.size();
				if (d.parity_data_at >= 0) {
					n.parity_data = d.parity_data_at;
					d.parity_data_at = -1;
				}
				data = St::DataIn;
			} else {
				n.is_write = true;
				n.write_lba = lba;
				n.keep = bytes;
				n.buf.assign(bytes, 0);
				n.want = bytes + (size_t)d.extra_out;
				// Lowers want but not keep: with 1024 bytes requested and short_out at 600,
				// finish_data() stores 600 and leaves the rest of the image as it was.
				if (d.short_out >= 0 && (size_t)d.short_out < n.want)
					n.want = (size_t)d.short_out;
				data = St::DataOut;
			}
			break;
		}
		default:
			check(0x05, 0x20);
			break;
		}
	}
	if (data == St::DataIn && n.want == 0)
		n.want = n.buf.size();
	if (data != St::Status && n.want == 0)
		data = St::Status;
	n.data_st = data;
	// A disconnect_every of 0 gives one disconnect before the first data byte; a positive value
	// breaks up the transfer in data_step() instead.
	if (data != St::Status && n.discpriv && d.disconnect_every == 0 && !n.disc_before_done) {
		n.disc_before_done = true;
		queue_msgin({0x04}, After::Disconnect);
		return;
	}
	if (data == St::Status)
		to_status(t);
	else
		st_ = data;
}

void
Targets::finish_data()
{
	Nexus &n = nx_[cur_];
	Disk &d = disk[cur_];
	// Written bytes reach the image only here, so a write aborted midway changes nothing on the
	// disk.
	if (n.is_write) {
		size_t got = n.pos < n.keep ? n.pos : n.keep;
		std::copy(n.buf.begin(), n.buf.begin() + (long)got,
		    d.image.begin() + (long)(n.write_lba * 512));
	}
	n.data_st = St::Status;
	to_status(cur_);
}

void
Targets::data_step()
{
	Nexus &n = nx_[cur_];
	Disk &d = disk[cur_];
	n.since_disc++;
	// Completion is tested first, so the last byte never causes a stall or a disconnect.
	if (n.pos >= n.want) {
		finish_data();
		return;
	}
	if (d.stall_after >= 0 && (long)n.pos >= d.stall_after) {
		d.stall_after = -1;
		st_ = St::Stuck;
		return;
	}
	if (n.discpriv && d.disconnect_every > 0 && n.since_disc >= d.disconnect_every) {
		n.since_disc = 0;
		n.data_st = st_;
		queue_msgin({0x02, 0x04}, After::Disconnect);
	}
}

void
Targets::ack(uint8_t out)
{
	if (cur_ < 0)
		return;
	int t = cur_;
	Nexus &n = nx_[t];
	Disk &d = disk[t];
	last_data_ = out;
	switch (st_) {
	case St::MsgOut:
		d.msgout.push_back(out);
		// For example, 0xc1 selects LUN 1 and permits disconnection.
		if (out >= 0x80) {
			n.lun = out & 7;
			n.discpriv = (out & 0x40) != 0;
		} else if (out == 0x06 || out == 0x0c) {
			if (out == 0x06)
				d.aborts++;
			else
				d.device_resets++;
			n = Nexus{};
			sense_[t].clear();
			msgin_.clear();
			has_pending_after_ = false;
			go_free();
			return;
		} else if (out == 0x05 && d.reject_ide) {
			queue_msgin({0x07}, After::Resume);
			// Undoes the phase change made by queue_msgin(), so the target keeps taking bytes
			// while ATN is up; continue_after_msgout() finds the queued reply later.
			st_ = St::MsgOut;
		} else if (out == 0x09 && !last_msg_.empty()) {
			msgin_.assign(last_msg_.begin(), last_msg_.end());
			msgin_after_ = last_after_;
			has_pending_after_ = false;
		}
		if (!atn_)
			continue_after_msgout();
		return;
	case St::Cmd:
		n.cdb.push_back(out);
		if (n.cdb.size() >= cdb_length(n.cdb[0])) {
			execute(t);
			break;
		}
		break;
	case St::DataOut:
		if (n.pos < n.keep)
			n.buf[n.pos] = out;
		else
			d.bucket_out++;
		n.pos++;
		data_step();
		break;
	case St::DataIn:
		if (n.pos >= n.keep)
			d.bucket_in++;
		n.pos++;
		data_step();
		break;
	case St::Status:
		queue_msgin({0x00}, After::Free);
		break;
	case St::MsgIn:
		if (!msgin_.empty())
			msgin_.pop_front();
		if (n.parity_left >= 0)
			n.parity_left--;
		// ATN interrupts even a multi-byte message: unsent bytes wait in msgin_, and a finished
		// message has its action parked until message out ends.
		if (atn_) {
			if (msgin_.empty()) {
				has_pending_after_ = true;
				pending_after_ = msgin_after_;
			}
			st_ = St::MsgOut;
			return;
		}
		if (msgin_.empty())
			do_after(msgin_after_);
		return;
	default:
		return;
	}
	/* ATN raised: the target goes to MESSAGE OUT after this byte. */
	if (atn_ && cur_ == t && st_ != St::MsgOut && st_ != St::Free && st_ != St::Stuck) {
		if (st_ == St::MsgIn && msgin_.empty())
			return;
		resume_ = st_;
		st_ = St::MsgOut;
	}
}

} // namespace aictest
