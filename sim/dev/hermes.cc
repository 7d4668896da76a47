/*
 * Simulates a Hermes-type 802.11 radio as its driver sees it: 16-bit registers, buffers named by
 * FIDs, configuration records and one interrupt line. A register access first runs the timers that
 * are due, then acts; a command is logged, marks the card busy and does its work in a timer
 * callback, which ends in a completion event. Data moves through a select, offset and data port
 * into either a FID or a record buffer, and ownership of a FID passes between host and firmware
 * with commands and acknowledgements. Events of one kind wait in a queue until the host
 * acknowledges the one shown, since there is a single FID register for them. A blank Symbol card
 * must first receive its firmware through the auxiliary port before ordinary commands work.
 * Protocol mistakes by the driver are recorded as violations, and most of them do not stop the
 * access.
 */
#include "hermes.h"

#include <algorithm>
#include <cstring>

namespace sim {

using namespace hermes;

namespace {

// Register offsets at normal spacing.
constexpr unsigned R_CMD = 0x00, R_PARAM0 = 0x02, R_PARAM1 = 0x04, R_PARAM2 = 0x06,
		   R_STATUS = 0x08, R_INFO_FID = 0x10, R_CONTROL = 0x14, R_SELECT0 = 0x18,
		   R_OFFSET0 = 0x1C, R_RX_FID = 0x20, R_ALLOC_FID = 0x22, R_TX_FID = 0x24,
		   R_EVSTAT = 0x30, R_INTEN = 0x32, R_EVACK = 0x34, R_DATA0 = 0x36,
		   R_AUX_PAGE = 0x3A, R_AUX_OFF = 0x3C, R_AUX_DATA = 0x3E, R_COR = 0x40,
		   R_HOSTCTL = 0x42;

// Delays are in simulated nanoseconds and become clock cycles when a timer is set.
constexpr uint64_t kCmdNs = 20000;		// an ordinary command
constexpr uint64_t kInitNs = 20000000;		// the firmware's own start-up
constexpr uint64_t kSeekNs = 3000;
constexpr uint64_t kAssocNs = 5000000;
constexpr size_t kRidBufBytes = 4096;
constexpr size_t kRxFidBytes = 2432, kInfoFidBytes = 4096;
constexpr unsigned kRxFids = 8, kInfoFids = 4, kMaxTxFids = 32;
// Receive FIDs are 0x0800-0x0870 and information FIDs 0x0A00-0x0A30, in steps of 0x10. They stay
// below 0x1000, where bap_object() looks for FIDs, and at or above the limit of new_fid(), so a
// transmit buffer cannot take one of their ids.
constexpr uint16_t kRxBase = 0x0800, kInfoBase = 0x0A00;

// Little-endian store; a word that does not fit entirely inside the buffer is dropped, so callers
// may write near the end without a check of their own.
void put16(std::vector<uint8_t> &b, size_t at, uint16_t v)
{
	if (at + 2 <= b.size()) {
		b[at] = (uint8_t)v;
		b[at + 1] = (uint8_t)(v >> 8);
	}
}
// Counterpart of put16(): a word that would cross the end reads as 0.
uint16_t get16(const std::vector<uint8_t> &b, size_t at)
{
	return at + 2 <= b.size() ? (uint16_t)(b[at] | b[at + 1] << 8) : 0;
}

// Packs bytes low byte first and pads an odd tail with zero: {1, 2, 3} becomes {0x0201, 0x0003}.
// The odd length is lost, so record() gives such data back as four bytes.
std::vector<uint16_t> to_words(const std::vector<uint8_t> &b)
{
	std::vector<uint16_t> w((b.size() + 1) / 2);
	for (size_t i = 0; i < b.size(); i++)
		w[i / 2] |= (uint16_t)(b[i] << (8 * (i % 2)));
	return w;
}

} // namespace

Hermes::Hermes(const Clock &clock, IrqLine *irq, Firmware fw, const uint8_t (&mac)[6],
    bool doubled_spacing)
    : clock_(clock), irq_(irq), fw_(fw), fw0_(fw), shift_(doubled_spacing ? 1 : 0)
{
	// The address has to be in place before load_personality(), which copies it into record
	// 0xFC01.
	std::memcpy(mac_.data(), mac, 6);
	// A blank card has no records until its downloaded firmware passes CMD_INIT, which loads them
	// then.
	if (fw_ == Firmware::SymbolBlank)
		cor_ = 0x41;
	else
		load_personality();
	// These fixed buffers start with the firmware and are never erased later; resets only hand
	// them back. The receive and information paths rely on that when they index fids_ directly.
	for (unsigned i = 0; i < kRxFids; i++) {
		Fid f;
		f.mem.assign(kRxFidBytes, 0);
		f.fw_owned = true;
		fids_[(uint16_t)(kRxBase + i * 0x10)] = f;
	}
	for (unsigned i = 0; i < kInfoFids; i++) {
		Fid f;
		f.mem.assign(kInfoFidBytes, 0);
		f.fw_owned = true;
		fids_[(uint16_t)(kInfoBase + i * 0x10)] = f;
	}
}

void Hermes::power_reset()
{
	// Pending callbacks go first, so no command, transmission or association begun before the
	// reset can finish after it.
	timers_.clear();
	busy_until_ = seek_until_ = 0;
	cmd_unacked_ = seek_err_ = false;
	ev_ = inten_ = 0;
	q_rx_.clear();
	q_alloc_.clear();
	q_tx_.clear();
	q_info_.clear();
	// Buffers the host allocated vanish, while the fixed receive and information buffers return to
	// the firmware. erase() yields the next iterator, so the loop advances by hand only in the
	// other branch.
	for (auto it = fids_.begin(); it != fids_.end();) {
		if (it->second.transmit) {
			it = fids_.erase(it);
		} else {
			it->second.fw_owned = true;
			++it;
		}
	}
	rid_bufs_.clear();
	enabled_ = monitor_ = false;
	aux_open_ = primary_running_ = false;
	hostctl_ = 0;
	// fw0_ keeps the kind given at construction, while fw_ changes from SymbolBlank to Symbol
	// after a download. Testing fw0_ makes such a card blank again, with its auxiliary memory
	// emptied, so the driver must repeat the download.
	if (fw0_ == Firmware::SymbolBlank) {
		fw_ = Firmware::SymbolBlank;
		aux_.clear();
		cor_ = 0x41;
	}
	// With ev_ and inten_ both zero this lowers the interrupt line if it was up.
	update_irq();
}

void Hermes::load_personality()
{
	// Starts from an empty table, so records written by the host earlier are replaced by the
	// defaults of the current firmware kind.
	records_.clear();
	set_record(0xFC01, Bytes(mac_.begin(), mac_.end()));
	set_record_words(0xFD10, {0x07FF});
	set_record_words(0xFC03, {3});
	set_record_words(0xFD4F, {1});
	set_record(0xFDC6, {4, 0, 0x02, 0x04, 0x0B, 0x16});
	set_record(0xFD41, Bytes(34, 0));
	set_record(0xFD42, Bytes(6, 0));
	set_record_words(0xFD44, {0});
	set_record_words(0xFDC1, {3});
	switch (fw_) {
	case Firmware::Lucent:
		set_record_words(0xFD0B, {0x0001, 1, 1, 0});
		set_record_words(0xFD20, {0x001F, 1, 6, 16});	// 6.16.1
		break;
	case Firmware::Intersil:
		set_record_words(0xFD0B, {0x8002, 1, 1, 0});
		set_record_words(0xFD02, {0x0015, 0, 1, 1});	// 1.1.0
		set_record_words(0xFD20, {0x001F, 9, 1, 4});	// 1.4.9
		set_record_words(0xFC46, {110});
		break;
	case Firmware::Symbol:
	case Firmware::SymbolBlank:
		set_record_words(0xFD0B, {0x8003, 1, 1, 0});
		set_record_words(0xFD02, {0x0015, 0, 1, 1});
		set_record_words(0xFD20, {0x001F, 2, 1, 1});	// 1.1.2, then the version string
		set_record(0xFD24, {'V', '2', '.', '0', '0', '-', '1', '1', 0, 0, 0, 0});
		break;
	}
}

void Hermes::set_record(uint16_t rid, const Bytes &data) { records_[rid] = to_words(data); }
void Hermes::set_record_words(uint16_t rid, const std::vector<uint16_t> &w) { records_[rid] = w; }

// Returns the data words only, low byte first, without the length and type words that CMD_READ_REC
// puts in front. A missing record gives an empty result.
Hermes::Bytes Hermes::record(uint16_t rid) const
{
	Bytes b;
	auto it = records_.find(rid);
	if (it == records_.end())
		return b;
	for (uint16_t w : it->second) {
		b.push_back((uint8_t)w);
		b.push_back((uint8_t)(w >> 8));
	}
	return b;
}

// Returns 0 both for a missing record and for an index past its end, so callers cannot tell these
// from a stored 0.
uint16_t Hermes::record_word(uint16_t rid, unsigned i) const
{
	auto it = records_.find(rid);
	return it != records_.end() && i < it->second.size() ? it->second[i] : 0;
}

uint16_t Hermes::aux_word(uint32_t addr) const
{
	auto it = aux_.find(addr);
	return it == aux_.end() ? 0 : it->second;
}

std::vector<uint16_t> Hermes::production_data() const
{
	// Word 0: bytes of the record list from word 2; records {length, id, data}; id 0 ends.
	std::vector<uint16_t> r = {20, 0, 4, kPlugId, (uint16_t)(mac_[0] | mac_[1] << 8),
	    (uint16_t)(mac_[2] | mac_[3] << 8), (uint16_t)(mac_[4] | mac_[5] << 8), 2, 0x0104,
	    0x0001, 1, 0};
	// A negative override means none. The normal 20 covers words 2 to 11, ten words; each record's
	// own length counts words after itself, so the address record has 4: its id and three address
	// words. These land at words 4 to 6, where symbol_ready() looks for them.
	if (pda_len_override_ >= 0)
		r[0] = (uint16_t)pda_len_override_;
	r.resize(128, 0);
	return r;
}

// ---- time ----

void Hermes::at_ns(uint64_t ns, std::function<void()> f)
{
	timers_.emplace(now() + clock_.cycles_for_ns(ns), std::move(f));
}

void Hermes::catch_up(uint64_t t)
{
	// The entry is taken out before its callback runs, because the callback may add timers and
	// change which entry is first. A timer it adds that is due by t runs in this same loop.
	while (!timers_.empty() && timers_.begin()->first <= t) {
		auto f = std::move(timers_.begin()->second);
		timers_.erase(timers_.begin());
		f();
	}
}

uint64_t Hermes::next_event() const
{
	return timers_.empty() ? UINT64_MAX : timers_.begin()->first;
}

void Hermes::violation(const std::string &what) { violations_.push_back(what); }

// ---- bus ----

bool Hermes::read(uint32_t offset, unsigned size, uint64_t &value)
{
	// Accesses must be 16 bits wide and aligned to the register spacing. With doubled spacing the
	// mask is 3 and the offset is halved, so bus offset 0x6C reaches the data port at 0x36.
	if (size != 2 || (offset & ((2u << shift_) - 1)) != 0)
		return false;
	// Due timers run before the register is looked at, so the value reflects events up to this
	// moment even if nothing called in since.
	catch_up(now());
	value = reg_read(offset >> shift_);
	return true;
}

bool Hermes::write(uint32_t offset, unsigned size, uint64_t value)
{
	if (size != 2 || (offset & ((2u << shift_) - 1)) != 0)
		return false;
	catch_up(now());
	reg_write(offset >> shift_, (uint16_t)value);
	return true;
}

uint16_t Hermes::reg_read(unsigned off)
{
	switch (off) {
	case R_CMD:
		// The command's timer is due at the same cycle the busy time ends, and read() runs timers
		// first, so a host that sees this bit clear finds the command already carried out.
		return stuck_busy_ || now() < busy_until_ ? 0x8000 : 0;
	case R_PARAM0: return param_[0];
	case R_PARAM1: return param_[1];
	case R_PARAM2: return param_[2];
	case R_STATUS: return status_;
	case R_INFO_FID: return info_fid_;
	case R_CONTROL: return aux_open_ ? 0xC000 : 0;
	case R_SELECT0: return sel_;
	case R_OFFSET0:
		// Bit 15 means the seek is still running and bit 14 that it failed; the error shows only
		// once the seek time is over. The low 12 bits echo the offset.
		if (now() < seek_until_)
			return (uint16_t)(0x8000 | (off_ & 0x0FFF));
		return (uint16_t)((seek_err_ ? 0x4000 : 0) | (off_ & 0x0FFF));
	case R_RX_FID: return rx_fid_;
	case R_ALLOC_FID: return alloc_fid_;
	case R_TX_FID: return tx_fid_;
	case R_EVSTAT: return ev_;
	case R_INTEN: return inten_;
	case R_DATA0: return data_read();
	case R_AUX_PAGE: return aux_page_;
	case R_AUX_OFF: return aux_off_;
	case R_AUX_DATA: {
		// Either the key sequence or bit 7 of the host control register opens the port. A closed
		// port is reported, yet the access still goes through.
		if (!aux_open_ && !(hostctl_ & 0x80))
			violation("auxiliary read while the port is closed");
		// The page supplies the address from bit 7 up: page 1, offset 0x10 is 0x90. The address is
		// taken before the step of 2, and a step from 0x7E wraps to offset 0 of the next page.
		const uint32_t a = (uint32_t)aux_page_ << 7 | aux_off_;
		aux_off_ = (uint16_t)(aux_off_ + 2);
		if (aux_off_ >= 0x80) {
			aux_off_ = (uint16_t)(aux_off_ - 0x80);
			aux_page_++;
		}
		return aux_word(a);
	}
	case R_COR: return cor_;
	case R_HOSTCTL: return hostctl_;
	default: return 0;
	}
}

void Hermes::reg_write(unsigned off, uint16_t v)
{
	switch (off) {
	case R_CMD:
		// A command written while busy is dropped, whereas one written before the last completion
		// was acknowledged is recorded as a violation and still runs.
		if (stuck_busy_ || now() < busy_until_) {
			violation("command while busy");
			return;
		}
		if (cmd_unacked_)
			violation("command before the last completion was acknowledged");
		command(v);
		return;
	case R_PARAM0: param_[0] = v; return;
	case R_PARAM1: param_[1] = v; return;
	case R_PARAM2: param_[2] = v; return;
	case R_CONTROL:
		// The three parameter registers must hold the key before 0x8000 is written. Zero closes
		// the port; other values leave it as it is.
		if (v == 0x8000 && param_[0] == kAuxKey[0] && param_[1] == kAuxKey[1] &&
		    param_[2] == kAuxKey[2])
			aux_open_ = true;
		else if (v == 0)
			aux_open_ = false;
		return;
	case R_SELECT0:
		sel_ = v;
		return;
	case R_OFFSET0:
		off_ = v;
		// The offset write starts the seek and checks it against the object selected at that time,
		// so the select register has to be written first.
		do_seek();
		return;
	case R_INTEN:
		inten_ = v;
		update_irq();
		return;
	case R_EVACK:
		ack(v);
		return;
	case R_DATA0:
		data_write(v);
		return;
	case R_AUX_PAGE: aux_page_ = v; return;
	case R_AUX_OFF: aux_off_ = v & 0x7F; return;
	case R_AUX_DATA: {
		if (!aux_open_ && !(hostctl_ & 0x80))
			violation("auxiliary write while the port is closed");
		aux_[(uint32_t)aux_page_ << 7 | aux_off_] = v;
		aux_off_ = (uint16_t)(aux_off_ + 2);
		if (aux_off_ >= 0x80) {
			aux_off_ = (uint16_t)(aux_off_ - 0x80);
			aux_page_++;
		}
		return;
	}
	case R_COR:
		cor_ = v;
		// After this a blank card answers no command until the host control register is held and
		// released again with the primary image in memory.
		if (v & 0x80) {	// soft reset: the processor stops, the port closes
			aux_open_ = false;
			primary_running_ = false;
		}
		return;
	case R_HOSTCTL: {
		const bool was_held = hostctl_ & 0x80;
		hostctl_ = v;
		// Releasing bit 7, a change from 1 to 0, starts the processor. It counts as running only
		// if the primary signature, compared as little-endian words, is present in auxiliary
		// memory.
		if (was_held && !(v & 0x80) && fw_ == Firmware::SymbolBlank) {
			const size_t n = sizeof kPrimarySig - 1;
			bool sig = true;
			for (size_t i = 0; i < n; i += 2)
				sig &= aux_word(kPrimaryAddr + (uint32_t)i) ==
				    (uint16_t)(kPrimarySig[i] | kPrimarySig[i + 1] << 8);
			primary_running_ = sig;
		}
		return;
	}
	default:
		return;
	}
}

// ---- commands ----

void Hermes::command(uint16_t code)
{
	cmds_.emplace_back(code, param_[0]);
	// Copied now because the host may rewrite the parameter registers before the callback runs.
	const uint16_t p0 = param_[0];
	const bool init = code == CMD_INIT;
	busy_until_ = now() + clock_.cycles_for_ns(init ? kInitNs : kCmdNs);
	at_ns(init ? kInitNs : kCmdNs, [this, code, p0] {
		if (fw_ == Firmware::SymbolBlank) {
			// No completion event and no new status follow, so the driver has to time out by
			// itself.
			if (!primary_running_)
				return;	// nothing runs that could answer
			if (code == CMD_READ_PDA) {
				// The running primary copies the production data into auxiliary memory, where the
				// host reads it to learn the address words it must place in the secondary image.
				auto pda = production_data();
				for (size_t i = 0; i < pda.size(); i++)
					aux_[(uint32_t)kPdaPage << 7 | (uint32_t)(2 * i)] = pda[i];
				finish(code, true);
				return;
			}
			// CMD_INIT succeeds here only with a complete secondary image; the card then becomes
			// Symbol and takes ordinary commands. Any other command to the primary ends in
			// failure.
			if (code == CMD_INIT && symbol_ready()) {
				fw_ = Firmware::Symbol;
				load_personality();
				finish(code, true);
				return;
			}
			finish(code, false);
			return;
		}
		// An armed failure hits one command with the matching code: the command does no work and
		// reports an error, and the arming is used up.
		if (fail_cmd_ >= 0 && (uint16_t)fail_cmd_ == code) {
			fail_cmd_ = -1;
			finish(code, false);
			return;
		}
		bool ok = true;
		switch (code) {
		case CMD_INIT:
			// Initialization drops transmit buffers, queued events and record buffers, but
			// records_ is left alone, so configuration already written stays in force. finish()
			// raises the completion event after ev_ is cleared here.
			for (auto it = fids_.begin(); it != fids_.end();) {
				if (it->second.transmit)
					it = fids_.erase(it);
				else {
					it->second.fw_owned = true;
					++it;
				}
			}
			q_rx_.clear();
			q_alloc_.clear();
			q_tx_.clear();
			q_info_.clear();
			ev_ = 0;
			enabled_ = monitor_ = false;
			rid_bufs_.clear();
			update_irq();
			break;
		case CMD_ENABLE:
			enabled_ = true;
			// Joining is put off by kAssocNs, and associate() checks again, since the host may
			// disable the card in between.
			if (record_word(0xFC00) == 1 && associate_ && !aps_.empty())
				at_ns(kAssocNs, [this] { associate(); });
			break;
		case CMD_DISABLE:
			enabled_ = monitor_ = false;
			break;
		case CMD_MONITOR:
			monitor_ = true;
			break;
		case CMD_ALLOC: {
			// Sizes of 1 to 2400 bytes are allowed. The limit of 44 FIDs includes the 12 fixed
			// ones, leaving 32 for transmission.
			if (p0 == 0 || p0 > 2400 || fids_.size() >= kRxFids + kInfoFids + kMaxTxFids) {
				ok = false;
				break;
			}
			const uint16_t fid = new_fid(p0, false, true);
			// The command completes first and the FID is announced by a separate event 20 us
			// later. With no_alloc_ set the buffer exists, but that event is never queued for it.
			if (!no_alloc_)
				at_ns(kCmdNs, [this, fid] { queue_event(EV_ALLOC, fid); });
			break;
		}
		case CMD_TX: {
			auto it = fids_.find(p0);
			// The buffer must be a transmit buffer that the host owns. Ownership moves to the
			// firmware here and returns in transmit(), so host access in between is a violation.
			if (it == fids_.end() || it->second.fw_owned || !it->second.transmit) {
				ok = false;
				break;
			}
			it->second.fw_owned = true;
			timers_.emplace(now() + clock_.cycles_for_ns(tx_ns_), [this, p0] { transmit(p0); });
			break;
		}
		case CMD_INQUIRE:
			if (p0 == 0xF101 || p0 == 0xF104)
				at_ns(kCmdNs, [this] { scan_results(); });
			else if (p0 == 0xF100)
				at_ns(kCmdNs, [this] { statistics(); });
			else
				ok = false;
			break;
		case CMD_READ_REC: {
			if ((p0 & 0xF000) != 0xF000) {
				ok = false;
				break;
			}
			Bytes b(kRidBufBytes, 0);
			// An unknown record still completes successfully, with a length word of 0. For a known
			// one the length counts the type word plus data, so three data words give 4.
			auto it = records_.find(p0);
			if (it != records_.end()) {
				put16(b, 0, (uint16_t)(it->second.size() + 1));
				uint16_t type = p0;
				// Flips the lowest bit of the type word, so that 0xFC01 reads back as 0xFC00 while
				// the data stays correct.
				if (mismatch_rid_ == p0)
					type = (uint16_t)(p0 ^ 0x0001);
				put16(b, 2, type);
				for (size_t i = 0; i < it->second.size() && 4 + 2 * i < kRidBufBytes; i++)
					put16(b, 4 + 2 * i, it->second[i]);
			}
			rid_bufs_[p0] = b;
			break;
		}
		case CMD_WRITE_REC: {
			auto it = rid_bufs_.find(p0);
			const uint16_t len = it == rid_bufs_.end() ? 0 : get16(it->second, 0);
			// The host must have filled the record buffer through the data port beforehand. The id
			// must be 0xFCxx and match the type word, and the length must be nonzero and keep the
			// data inside the 4096 bytes, which allows at most 2047.
			if ((p0 & 0xFF00) != 0xFC00 || len == 0 || get16(it->second, 2) != p0 ||
			    (size_t)len * 2 + 2 > kRidBufBytes) {
				ok = false;
				break;
			}
			std::vector<uint16_t> w;
			for (unsigned i = 0; i + 1 < len; i++)
				w.push_back(get16(it->second, 4 + 2 * i));
			records_[p0] = w;
			// The length includes the type word, so a length of 4 takes three words, bytes 4 to 9.
			Bytes data(it->second.begin() + 4, it->second.begin() + 4 + 2 * (len - 1));
			writes_.emplace_back(p0, data);
			// Keeps the address used by accept() in step with the record the host just wrote.
			if (p0 == 0xFC01 && data.size() >= 6)
				std::memcpy(mac_.data(), data.data(), 6);
			break;
		}
		default:
			ok = false;
			break;
		}
		finish(code, ok);
	});
}

void Hermes::finish(uint16_t code, bool ok)
{
	last_cmd_ = code;
	// The low byte repeats the command and a failure sets bits 8 to 14, so code 0x0021 would fail
	// as 0x7F21.
	status_ = (uint16_t)((code & 0x00FF) | (ok ? 0 : 0x7F00));
	// A lost completion leaves the status updated but raises no event, once per arming.
	if (lose_cmd_) {
		lose_cmd_ = false;
		return;
	}
	cmd_unacked_ = true;
	ev_ |= EV_CMD;
	update_irq();
}

// True when the primary runs, the secondary signature is in place and the three address words from
// the production data were written at kPlugAddr. An image loaded without those words is refused.
bool Hermes::symbol_ready() const
{
	if (!primary_running_)
		return false;
	const size_t n = sizeof kSecondarySig - 1;
	for (size_t i = 0; i < n; i += 2)
		if (aux_word(kSecondaryAddr + (uint32_t)i) !=
		    (uint16_t)(kSecondarySig[i] | kSecondarySig[i + 1] << 8))
			return false;
	auto pda = production_data();
	for (unsigned i = 0; i < 3; i++)
		if (aux_word(kPlugAddr + 2 * i) != pda[4 + i])
			return false;
	return true;
}

uint16_t Hermes::new_fid(size_t bytes, bool fw_owned, bool transmit)
{
	// A pass from 0x0100 up to kRxBase offers 112 ids, more than the limit in CMD_ALLOC lets
	// exist, so the search finds a free one. Moving on after each use delays the reuse of an id.
	while (fids_.count(next_fid_) || next_fid_ < 0x0100 || next_fid_ >= kRxBase)
		next_fid_ = (uint16_t)(next_fid_ + 0x10 >= kRxBase ? 0x0100 : next_fid_ + 0x10);
	const uint16_t id = next_fid_;
	Fid f;
	// Rounds up to an even size, because the data port moves whole words.
	f.mem.assign(bytes + (bytes & 1), 0);
	f.fw_owned = fw_owned;
	f.transmit = transmit;
	fids_[id] = f;
	next_fid_ = (uint16_t)(next_fid_ + 0x10);
	return id;
}

// ---- buffer access path ----

Hermes::Bytes *Hermes::bap_object()
{
	// Selectors below 0x1000 name FIDs, and 0xFC00 to 0xFDFF name record buffers, created zeroed
	// on first use so the host can fill one without reading it first. Anything else has no object.
	if ((sel_ & 0xF000) == 0) {
		auto it = fids_.find(sel_);
		return it == fids_.end() ? nullptr : &it->second.mem;
	}
	if ((sel_ & 0xFE00) != 0xFC00)
		return nullptr;
	auto &b = rid_bufs_[sel_];
	if (b.empty())
		b.assign(kRidBufBytes, 0);
	return &b;
}

void Hermes::do_seek()
{
	seek_until_ = now() + clock_.cycles_for_ns(kSeekNs);
	if ((sel_ & 0xF000) == 0) {
		auto it = fids_.find(sel_);
		if (it != fids_.end() && it->second.fw_owned)
			violation("seek to a FID the firmware owns");
	}
	Bytes *o = bap_object();
	// An offset equal to the size is accepted, although the next data access then runs past the
	// end. Odd offsets are refused because the port is word-wide.
	seek_err_ = o == nullptr || off_ > o->size() || (off_ & 1) != 0;
	if (fail_seek_) {
		fail_seek_ = false;
		seek_err_ = true;
	}
	ptr_ = off_;
}

uint16_t Hermes::data_read()
{
	if (now() < seek_until_)
		violation("data read during a seek");
	// After a failed seek reads return 0 and writes are ignored, with the pointer left where it
	// is, until a new seek succeeds.
	if (seek_err_)
		return 0;
	if ((sel_ & 0xF000) == 0) {
		auto it = fids_.find(sel_);
		if (it != fids_.end() && it->second.fw_owned)
			violation("data read from a FID the firmware owns");
	}
	Bytes *o = bap_object();
	if (o == nullptr)
		return 0;
	if (ptr_ + 2 > o->size()) {
		violation("data read past the end of the object");
		return 0;
	}
	const uint16_t v = get16(*o, ptr_);
	ptr_ += 2;
	return v;
}

void Hermes::data_write(uint16_t v)
{
	if (now() < seek_until_)
		violation("data write during a seek");
	if (seek_err_)
		return;
	if ((sel_ & 0xF000) == 0) {
		auto it = fids_.find(sel_);
		if (it != fids_.end() && it->second.fw_owned)
			violation("data write to a FID the firmware owns");
	}
	Bytes *o = bap_object();
	if (o == nullptr)
		return;
	if (ptr_ + 2 > o->size()) {
		violation("data write past the end of the object");
		return;
	}
	put16(*o, ptr_, v);
	data_writes_++;
	// The word has been stored, but the pointer stays, so the next write overwrites it. With
	// sticky_every_ 4 this strikes when the write count reaches a multiple of 4, until
	// sticky_left_ runs out.
	if (sticky_every_ != 0 && sticky_left_ != 0 && data_writes_ % sticky_every_ == 0) {
		sticky_left_--;
		return;
	}	// the old firmware's port did not move this time
	ptr_ += 2;
}

// ---- events ----

void Hermes::queue_event(uint16_t bit, uint16_t fid)
{
	switch (bit) {
	case EV_RX: q_rx_.push_back({fid}); break;
	case EV_ALLOC: q_alloc_.push_back({fid}); break;
	case EV_INFO: q_info_.push_back({fid}); break;
	default: q_tx_.emplace_back(bit, fid); break;
	}
	post_queued();
}

// Moves at most one waiting FID of each kind into its register, and only while that kind's event
// bit is clear; otherwise a FID the host has not read yet would be overwritten. The two transmit
// events share one register and one queue, so both bits must be clear.
void Hermes::post_queued()
{
	if (!(ev_ & EV_RX) && !q_rx_.empty()) {
		rx_fid_ = q_rx_.front().fid;
		q_rx_.pop_front();
		ev_ |= EV_RX;
	}
	if (!(ev_ & EV_ALLOC) && !q_alloc_.empty()) {
		alloc_fid_ = q_alloc_.front().fid;
		q_alloc_.pop_front();
		ev_ |= EV_ALLOC;
	}
	if (!(ev_ & EV_INFO) && !q_info_.empty()) {
		info_fid_ = q_info_.front().fid;
		q_info_.pop_front();
		ev_ |= EV_INFO;
	}
	if (!(ev_ & (EV_TX | EV_TX_EXC)) && !q_tx_.empty()) {
		tx_fid_ = q_tx_.front().second;
		ev_ |= q_tx_.front().first;
		q_tx_.pop_front();
	}
	update_irq();
}

void Hermes::ack(uint16_t bits)
{
	// Bits that are not pending are ignored, so a stray acknowledgement cannot release a buffer.
	bits &= ev_;
	if (bits & EV_CMD)
		cmd_unacked_ = false;
	if (bits & EV_RX) {
		auto it = fids_.find(rx_fid_);
		if (it != fids_.end())
			it->second.fw_owned = true;	// the buffer goes back to the firmware
	}
	if (bits & EV_INFO) {
		auto it = fids_.find(info_fid_);
		if (it != fids_.end())
			it->second.fw_owned = true;
	}
	// The bits must be cleared before anything is queued, or post_queued() would find the
	// registers still occupied. The transmit FID is saved first, as posting may load the next
	// completion into tx_fid_.
	ev_ &= (uint16_t)~bits;
	if (bits & (EV_TX | EV_TX_EXC)) {
		// The firmware gives the buffer back once its completion was seen.
		const uint16_t fid = tx_fid_;
		if (fids_.count(fid))
			queue_event(EV_ALLOC, fid);
	}
	post_queued();
}

void Hermes::update_irq()
{
	// The line is a level: acknowledging one of two enabled events keeps it up. The line object is
	// called only when the level changes.
	const bool level = (ev_ & inten_) != 0;
	if (level != irq_level_) {
		irq_level_ = level;
		if (irq_)
			irq_->set(level);
	}
}

// ---- air ----

void Hermes::transmit(uint16_t fid)
{
	// The buffer may be gone by now, since CMD_INIT erases transmit buffers while this timer keeps
	// running.
	auto it = fids_.find(fid);
	if (it == fids_.end())
		return;
	Fid &f = it->second;
	const uint16_t ctl = get16(f.mem, 12);
	// The length word at 44 counts payload after the 60-byte descriptor, and the result is capped
	// at the buffer. A word of 100 gives 160 bytes here and, with the 24-byte header from offset
	// 14, a frame of 124 bytes on the air.
	const size_t len = std::min<size_t>(60 + get16(f.mem, 44), f.mem.size());
	uint16_t outcome = 0;
	// One prepared outcome is used per transmission; 0, or an empty list, means success.
	if (!tx_outcomes_.empty()) {
		outcome = tx_outcomes_.front();
		tx_outcomes_.pop_front();
	}
	sent_.push_back({Bytes(f.mem.begin(), f.mem.begin() + (long)len), outcome == 0});
	if (outcome == 0 && air_out_ && len >= 60) {
		Bytes air(f.mem.begin() + 14, f.mem.begin() + 38);
		air.insert(air.end(), f.mem.begin() + 60, f.mem.begin() + (long)len);
		air_out_(air);
	}
	f.fw_owned = false;
	if (outcome == 0) {
		counters_[0]++;
		// The host asks for a success event with bit 1 of the control word and for a failure event
		// with bit 2. Without the matching bit the buffer is announced as free at once; otherwise
		// that waits until ack() sees the event acknowledged.
		if (ctl & 0x02) {
			queue_event(EV_TX, fid);
			return;
		}
	} else {
		put16(f.mem, 0, outcome);
		counters_[9]++;
		if (ctl & 0x04) {
			queue_event(EV_TX_EXC, fid);
			return;
		}
	}
	queue_event(EV_ALLOC, fid);
}

bool Hermes::accept(const Bytes &f) const
{
	if (monitor_)
		return true;
	// Address filtering applies to data frames with a full 24-byte header; others pass.
	if (f.size() < 24 || (f[0] & 0x0C) != 0x08)
		return true;
	// The destination is the third address when the frame goes toward the distribution system,
	// otherwise the first.
	const uint8_t *da = (f[1] & 0x03) == 0x01 ? &f[16] : &f[4];
	static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	if (std::memcmp(da, bcast, 6) == 0 || record_word(0xFC85) == 1)
		return true;
	if (da[0] & 1) {
		// Group addresses are matched against the list in record 0xFC80. All-zero entries do not
		// count as addresses, and a list with none besides them lets every group frame through.
		const Bytes list = record(0xFC80);
		bool any = false;
		for (size_t i = 0; i + 6 <= list.size(); i += 6) {
			bool zero = true;
			for (int k = 0; k < 6; k++)
				zero &= list[i + k] == 0;
			any |= !zero;
			if (std::memcmp(&list[i], da, 6) == 0)
				return true;
		}
		return !any;
	}
	return std::memcmp(da, mac_.data(), 6) == 0;
}

bool Hermes::receive(const Bytes &frame, uint16_t status, uint8_t signal, uint8_t silence,
    uint8_t rate, uint32_t tstamp)
{
	catch_up(now());
	if (!enabled_ || fw_ == Firmware::SymbolBlank)
		return false;
	if (!accept(frame)) {
		filtered_++;
		return false;
	}
	Fid *slot = nullptr;
	uint16_t id = 0;
	for (unsigned i = 0; i < kRxFids; i++) {
		const uint16_t c = (uint16_t)(kRxBase + i * 0x10);
		Fid &f = fids_[c];
		bool queued = c == rx_fid_ && (ev_ & EV_RX);
		for (auto &p : q_rx_)
			queued |= p.fid == c;
		// A buffer is free only if the firmware owns it and no shown or waiting event names it.
		// With eight buffers, a ninth unacknowledged frame is counted as missed.
		if (f.fw_owned && !queued) {
			slot = &f;
			id = c;
			break;
		}
	}
	if (slot == nullptr) {
		counters_[20]++;	// no buffer: missed
		return false;
	}
	Bytes &m = slot->mem;
	std::fill(m.begin(), m.end(), 0);
	const size_t body = frame.size() > 24 ? frame.size() - 24 : 0;
	put16(m, 0, status);
	put16(m, 2, (uint16_t)tstamp);
	put16(m, 4, (uint16_t)(tstamp >> 16));
	m[6] = silence;
	m[7] = signal;
	m[8] = rate;
	std::memcpy(&m[14], frame.data(), std::min<size_t>(24, frame.size()));
	// The body length is stored twice, little-endian at 44 and big-endian at 58, where it follows
	// the two addresses as in an 802.3 header. A body of 300 bytes (0x012C) gives 2C 01 at 44 and
	// 01 2C at 58.
	put16(m, 44, (uint16_t)body);
	if (frame.size() >= 24) {
		std::memcpy(&m[46], &frame[4], 6);
		std::memcpy(&m[52], &frame[10], 6);
	}
	m[58] = (uint8_t)(body >> 8);
	m[59] = (uint8_t)body;
	// With 2432-byte buffers at most 2372 body bytes are copied.
	const size_t room = m.size() - 60;
	std::memcpy(&m[60], frame.data() + 24, std::min(body, room));
	slot->fw_owned = false;
	counters_[12]++;
	queue_event(EV_RX, id);
	return true;
}

// Places the given bytes unchanged in a free buffer, without the enable and address checks of
// receive(). Events other than EV_RX use the information buffers; false means none was free.
bool Hermes::post_raw(uint16_t event, const Bytes &bytes)
{
	catch_up(now());
	const bool rx = event == EV_RX;
	const uint16_t base = rx ? kRxBase : kInfoBase;
	const unsigned n = rx ? kRxFids : kInfoFids;
	for (unsigned i = 0; i < n; i++) {
		const uint16_t c = (uint16_t)(base + i * 0x10);
		Fid &f = fids_[c];
		bool queued = c == (rx ? rx_fid_ : info_fid_) && (ev_ & event);
		for (auto &p : rx ? q_rx_ : q_info_)
			queued |= p.fid == c;
		if (!f.fw_owned || queued)
			continue;
		std::fill(f.mem.begin(), f.mem.end(), 0);
		if (!bytes.empty())
			std::memcpy(f.mem.data(), bytes.data(), std::min(bytes.size(), f.mem.size()));
		f.fw_owned = false;
		queue_event(event, c);
		return true;
	}
	return false;
}

void Hermes::post_info(uint16_t type, const std::vector<uint16_t> &data, int length_word)
{
	for (unsigned i = 0; i < kInfoFids; i++) {
		const uint16_t c = (uint16_t)(kInfoBase + i * 0x10);
		Fid &f = fids_[c];
		bool queued = c == info_fid_ && (ev_ & EV_INFO);
		for (auto &p : q_info_)
			queued |= p.fid == c;
		if (!f.fw_owned || queued)
			continue;
		std::fill(f.mem.begin(), f.mem.end(), 0);
		// A length_word of 0 or more replaces the computed length, which counts the type word plus
		// data: three data words give 4. With no free buffer the report is dropped.
		put16(f.mem, 0, length_word >= 0 ? (uint16_t)length_word : (uint16_t)(data.size() + 1));
		put16(f.mem, 2, type);
		for (size_t k = 0; k < data.size() && 4 + 2 * k + 2 <= f.mem.size(); k++)
			put16(f.mem, 4 + 2 * k, data[k]);
		f.fw_owned = false;
		queue_event(EV_INFO, c);
		return;
	}
}

void Hermes::associate()
{
	if (!enabled_ || aps_.empty())
		return;
	// The station joins only a network of the name it asks for (none named: any).
	const Bytes want = record(0xFC02);
	// The name's length is limited to 32 and to the bytes the record really holds, so a stated 40
	// in a 10-byte record gives 8.
	const size_t wlen = want.size() >= 2 ? std::min<size_t>({(size_t)(want[0] | want[1] << 8),
	    (size_t)32, want.size() - 2}) : 0;
	const AccessPoint *found = nullptr;
	for (const AccessPoint &a : aps_)
		if (wlen == 0 || (a.ssid.size() == wlen && std::memcmp(a.ssid.data(), &want[2], wlen) == 0)) {
			found = &a;
			break;
		}
	if (found == nullptr) {
		set_record(0xFD42, Bytes(6, 0));
		return;
	}
	const AccessPoint &ap = *found;
	// The records are updated before the link event is posted, so a host that reads them on that
	// event finds the new network.
	set_record(0xFD42, Bytes(ap.bssid.begin(), ap.bssid.end()));
	set_record_words(0xFDC1, {ap.channel});
	Bytes name(34, 0);
	const size_t n = std::min<size_t>(32, ap.ssid.size());
	name[0] = (uint8_t)n;
	std::memcpy(&name[2], ap.ssid.data(), n);
	set_record(0xFD41, name);
	post_link_status(1);
}

void Hermes::scan_results()
{
	// The entry size depends on the firmware kind, and Intersil puts 4 bytes in front. Two access
	// points there make 4 + 2 * 62 = 128 bytes, or 64 words.
	const size_t size = fw_ == Firmware::Lucent ? 50 : fw_ == Firmware::Intersil ? 62 : 68;
	Bytes b;
	if (fw_ == Firmware::Intersil) {
		b.resize(4, 0);
		put16(b, 2, scan_reason_);
	}
	for (const AccessPoint &ap : aps_) {
		Bytes r(size, 0);
		put16(r, 0, ap.channel);
		put16(r, 2, ap.noise);
		put16(r, 4, ap.signal);
		std::memcpy(&r[6], ap.bssid.data(), 6);
		put16(r, 12, ap.interval);
		put16(r, 14, ap.capinfo);
		const size_t n = std::min<size_t>(32, ap.ssid.size());
		put16(r, 16, (uint16_t)n);
		std::memcpy(&r[18], ap.ssid.data(), n);
		if (size >= 62) {
			r[50] = 0x82;
			r[51] = 0x84;
			r[52] = 0x0B;
			r[53] = 0x16;
			put16(r, 60, 0x16);
		}
		b.insert(b.end(), r.begin(), r.end());
	}
	post_info(0xF101, to_words(b));
}

void Hermes::statistics()
{
	std::vector<uint16_t> w;
	// Only the low 16 bits of a counter are reported, so 0x10005 appears as 5; reading does not
	// clear the counters.
	for (uint32_t c : counters_)
		w.push_back((uint16_t)c);
	post_info(0xF100, w);
}

} // namespace sim
