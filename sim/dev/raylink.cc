/*
 * Plays the card's firmware and registers towards the host. A write to the host command register
 * hands over a chain of CCSs; take_handover() walks it and run() carries out each command on
 * shared memory. The outcome is posted later: run() queues an event, and tick() writes the status
 * byte and queues the interrupt. Interrupts go out one at a time, and the next waits until the
 * host acknowledges. Frames and network events from the air enter the same queue. Nothing is taken
 * or raised until restart() has set running_.
 */
#include "raylink.h"

#include <algorithm>

namespace sim {

namespace {
constexpr uint32_t kCcrBase = 0x200;	/* PcCard's default register base */
constexpr uint32_t kParams = 0x200, kReport = 0x300, kTxEnd = 0x8000;
constexpr uint8_t kNone = 0xff;
constexpr uint8_t kPromiscParam = 0x16;
} // namespace

RayCard::RayCard(Clock &clock) : clock_(clock) {}
RayCard::RayCard(Clock &clock, Setup setup) : clock_(clock), setup_(setup) {}

uint8_t
RayCard::attr_read(uint32_t addr)
{
	if (addr == kCcrBase + 2 * kRegIntr)
		return running_ ? intr_ : 0;
	if (addr == kCcrBase + 2 * kRegHostCmd) {
		// Scripted answers leave busy_ and any waiting hand-over untouched; the normal rules
		// resume when the script is empty.
		if (!poll_script_.empty()) {
			bool b = poll_script_.front();
			poll_script_.pop_front();
			polls_++;
			return b ? 0x01 : 0;
		}
		if (!busy_)
			return 0;
		polls_++;
		// The polls themselves drive the firmware: with busy_polls_ at 3, two polls answer 0x01,
		// and the third runs the chain and answers 0.
		if (!busy_forever_ && (busy_polls_ == 0 || --busy_polls_ == 0))
			take_handover();
		return busy_ ? 0x01 : 0;
	}
	return PcCard::attr_read(addr);
}

void
RayCard::attr_write(uint32_t addr, uint8_t v)
{
	if (addr == kCcrBase + 2 * kRegIntr) {
		if (v == 0 && intr_ != 0) {
			intr_ = 0;
			irq_changed();
			// The next interrupt is left to tick(), so the line is seen low between two
			// interrupts.
			if (!irq_q_.empty())
				raise_pending_ = true;
		}
		return;
	}
	if (addr == kCcrBase + 2 * kRegHostCmd) {
		if (!running_ || !(v & 0x01))
			return;
		busy_ = true;
		handed_ = true;
		// With no polls to wait for, the whole chain runs inside this write.
		if (!busy_forever_ && busy_polls_ == 0)
			take_handover();
		return;
	}
	// The base class goes first because config_index() below must reflect the new value.
	PcCard::attr_write(addr, v);
	if (addr == kCcrBase) {
		if (config_index() != 0)
			restart();
		else
			reset();
	}
}

uint64_t
RayCard::common_read(uint32_t addr, unsigned size)
{
	// Bytes are assembled little-endian, and those past the end read 0xff: two bytes at 0xbfff
	// give the last byte of memory low and 0xff high.
	uint64_t v = 0;
	for (unsigned i = 0; i < size; i++)
		v |= (uint64_t)(addr + i < kMemSize ? mem_[addr + i] : 0xff) << (8 * i);
	return v;
}

void
RayCard::common_write(uint32_t addr, unsigned size, uint64_t v)
{
	for (unsigned i = 0; i < size; i++)
		if (addr + i < kMemSize)
			mem_[addr + i] = (uint8_t)(v >> (8 * i));
}

void
RayCard::reset()
{
	PcCard::reset();
	// Shared memory, the multicast filter and the promiscuous flag are left alone here; restart()
	// clears them.
	bool was = running_ || intr_ != 0;
	running_ = false;
	joined_ = false;
	intr_ = 0;
	busy_ = handed_ = false;
	busy_polls_ = 0;
	events_.clear();
	irq_q_.clear();
	raise_pending_ = false;
	if (was)
		irq_changed();
}

void
RayCard::restart()
{
	// Faults, parameter values and busy_polls_ carry over, so they can be armed before the host
	// enables the card.
	bool was = intr_ != 0;
	joined_ = false;
	groups_.clear();
	promisc_ = false;
	std::fill(mem_.begin(), mem_.end(), 0);
	running_ = true;
	intr_ = 0;
	/* A firmware busy for ever is busy from its start. */
	busy_ = busy_forever_;
	handed_ = false;
	events_.clear();
	irq_q_.clear();
	raise_pending_ = false;
	mem_[kReport] = setup_.self_test;
	std::copy(setup_.mac.begin(), setup_.mac.end(), mem_.begin() + kReport + 1);
	std::copy(setup_.rates.begin(), setup_.rates.end(), mem_.begin() + kReport + 8);
	mem_[kReport + 30] = setup_.firmware;
	mem_[kReport + 34] = setup_.pad;
	if (was)
		irq_changed();
}

void
RayCard::busy_forever(bool on)
{
	busy_forever_ = on;
	if (!on && busy_)
		take_handover();
}

uint8_t
RayCard::size_of(uint8_t id) const
{
	auto it = param_size_.find(id);
	return it == param_size_.end() ? 1 : it->second;
}

std::vector<uint8_t> &
RayCard::param(uint8_t id)
{
	auto &p = params_[id];
	// Follows the id's current size: growing adds zero bytes, shrinking drops the tail, and an id
	// never set reads as zeros.
	p.resize(size_of(id));
	return p;
}

void
RayCard::take_handover()
{
	busy_ = false;
	// A firmware that is busy from its start has no hand-over to run when it is released.
	if (!handed_)
		return;
	handed_ = false;
	handovers_++;
	uint8_t idx = mem_[0];
	/* A chain that loops is run once around. */
	std::vector<bool> seen(64, false);
	// Any index of 64 or more ends the chain, 0xff included. Links 3, 5, 3 run CCS 3 and 5 once
	// each.
	while (idx < 64 && !seen[idx]) {
		seen[idx] = true;
		uint8_t next = mem_[ccs(idx) + 2];
		run(idx);
		idx = next;
	}
}

void
RayCard::run(uint8_t index)
{
	const uint32_t c = ccs(index);
	const uint8_t code = mem_[c + 1];
	commands_.push_back(code);
	Fault &f = faults_[code];
	// Status 2 is success and 3 failure. It stays local until the event fires, while result bytes
	// are written to shared memory right away.
	uint8_t status = 2;
	if (f.fail > 0) {
		f.fail--;
		status = 3;
	}
	switch (code) {
	case 1: {	/* download startup parameters */
		Download d;
		d.head.assign(mem_.begin() + kParams, mem_.begin() + kParams + 75);
		size_t n = setup_.firmware == 0x55 ? 10 : 23;
		d.tail.assign(mem_.begin() + kParams + 75, mem_.begin() + kParams + 75 + n);
		// The name is taken even when the command is made to fail; the promiscuous flag is not.
		std::copy(mem_.begin() + kParams + 2, mem_.begin() + kParams + 34, name_.begin());
		if (status == 2)
			promisc_ = d.head[64] != 0;
		downloads_.push_back(std::move(d));
		break;
	}
	case 2: {	/* update parameters */
		uint8_t id = mem_[c + 3], n = size_of(id);
		// A size is at most 255, so the block ends below the report area at 0x300.
		std::vector<uint8_t> v(mem_.begin() + kParams, mem_.begin() + kParams + n);
		updates_.push_back({id, v});
		mem_[c + 5] = status == 3 ? f.cause : 0;
		if (status == 2) {
			param(id) = v;
			if (id == kPromiscParam)
				promisc_ = !v.empty() && v[0] != 0;
		}
		break;
	}
	case 3: {	/* report parameters */
		uint8_t id = mem_[c + 3];
		auto &v = param(id);
		std::copy(v.begin(), v.end(), mem_.begin() + kReport);
		mem_[c + 5] = status == 3 ? f.cause : 0;
		mem_[c + 6] = (uint8_t)v.size();
		break;
	}
	case 4: {	/* multicast list */
		unsigned n = std::min<unsigned>(mem_[c + 3], 16);
		std::vector<std::array<uint8_t, 6>> list(n);
		for (unsigned i = 0; i < n; i++)
			std::copy(mem_.begin() + kParams + 6 * i, mem_.begin() + kParams + 6 * i + 6, list[i].begin());
		// A successful command replaces the whole filter, so a count of 0 empties it; a failed one
		// keeps the old list but is still recorded.
		if (status == 2)
			groups_ = list;
		mcast_.push_back(std::move(list));
		break;
	}
	case 6:
	case 7: {	/* start an ad-hoc network, join an access point */
		// Byte 3 set to 1 means the host supplied network parameters; otherwise the last name
		// given stays in force.
		if (mem_[c + 3] == 1) {
			networks_.emplace_back(mem_.begin() + kParams, mem_.begin() + kParams + 35);
			std::copy(mem_.begin() + kParams + 1, mem_.begin() + kParams + 33, name_.begin());
		}
		joined_ = false;	/* a start or join leaves the network it was in */
		if (code == 7 && finder_) {
			std::array<uint8_t, 6> b{};
			have_ap_ = finder_(name_.data(), name_.size(), b);
			if (have_ap_)
				ap_ = b;
		}
		// Returning here queues no event and uses up no hold or silent count; only complete_held()
		// can still finish this CCS.
		if (code == 7 && !have_ap_)
			return;	/* searching: never completes */
		if (code == 7 && status == 2) {
			joined_ = true;
			joined_bssid_ = ap_;
		}
		const auto &b = code == 6 ? adhoc_bssid_ : ap_;
		if (status == 2) {
			std::copy(b.begin(), b.end(), mem_.begin() + c + 4);
			mem_[c + 11] = rate_;
			// Replacement parameters serve one successful start or join, and byte 3 tells the host
			// to read them back.
			if (!returned_net_.empty()) {
				std::copy(returned_net_.begin(), returned_net_.end(), mem_.begin() + kParams);
				mem_[c + 3] = 1;
				returned_net_.clear();
			}
		}
		break;
	}
	case 8:	/* association */
		break;
	case 9: {	/* transmit */
		uint32_t buf = (uint32_t)mem_[c + 3] << 8 | mem_[c + 4];
		uint32_t len = (uint32_t)mem_[c + 5] << 8 | mem_[c + 6];
		// The frame follows a 4-byte prefix and must end by 0x8000, where the receive ring starts.
		// A buffer at 0x7ff0 can carry 12 bytes: 0x7ff0 + 4 + 12 = 0x8000.
		if (buf + 4 + len > kTxEnd || buf < 0x1000) {
			status = 3;
			break;
		}
			if (status == 2) {
			air_.push_back({std::vector<uint8_t>(mem_.begin() + buf + 4, mem_.begin() + buf + 4 + len),
			    mem_[c + 12]});
			if (air_out_)
				air_out_(air_.back());
		}
		break;
	}
	default:
		status = 3;
		break;
	}
	// A held command leaves the status byte as the host set it, and its silent count is not
	// consumed.
	if (f.hold > 0) {
		f.hold--;
		return;
	}
	bool interrupt = true;
	if (f.silent > 0) {
		f.silent--;
		interrupt = false;
	}
	events_.push_back({clock_.cycles() + latency_, index, status, interrupt});
}

void
RayCard::complete_held(uint8_t index)
{
	mem_[ccs(index)] = 2;
	queue_interrupt(index);
}

uint64_t
RayCard::next_event() const
{
	uint64_t e = UINT64_MAX;
	for (auto &ev : events_)
		e = std::min(e, ev.at);
	if (raise_pending_)
		e = std::min(e, clock_.cycles());
	return e;
}

void
RayCard::tick(uint64_t now)
{
	if (!running_)
		return;
	// The latency can change between hand-overs, so events may be out of order; a stable sort
	// keeps chain order among equal times.
	std::stable_sort(events_.begin(), events_.end(), [](auto &a, auto &b) { return a.at < b.at; });
	while (!events_.empty() && events_.front().at <= now) {
		Event ev = events_.front();
		events_.pop_front();
		// The status must be in memory before the interrupt names the CCS.
		mem_[ccs(ev.index)] = ev.status;
		if (ev.interrupt)
			queue_interrupt(ev.index);
	}
	if (raise_pending_)
		raise_next();
}

void
RayCard::queue_interrupt(uint8_t index)
{
	// Queued at the back even when the line is idle, so an older index still waiting is raised
	// first.
	irq_q_.push_back(index);
	if (intr_ == 0)
		raise_next();
}

void
RayCard::raise_next()
{
	raise_pending_ = false;
	if (!running_ || intr_ != 0 || irq_q_.empty())
		return;
	// The index is stored before irq_changed(), so a host reacting to the line finds it.
	mem_[1] = irq_q_.front();
	irq_q_.pop_front();
	intr_ = 1;
	raised_++;
	irq_changed();
}

void
RayCard::raise(uint8_t index)
{
	queue_interrupt(index);
}

void
RayCard::receive(const std::vector<uint8_t> &frame, const std::vector<Fragment> &frags, int total)
{
	size_t off = 0;
	for (size_t i = 0; i < frags.size(); i++) {
		const Fragment &fr = frags[i];
		uint32_t a = fr.addr;
		for (unsigned k = 0; k < fr.len; k++) {
			// Wraps before each store: four bytes from 0xbffe land at 0xbffe, 0xbfff, 0x8000 and
			// 0x8001. Bytes beyond the frame are filled with zero.
			if (a >= kRingEnd)
				a = kRingStart;
			mem_[a++] = off < frame.size() ? frame[off] : 0;
			off++;
		}
		uint32_t c = ccs(fr.index);
		mem_[c] = 1;
		mem_[c + 1] = 0x80;
		mem_[c + 2] = kNone;
		mem_[c + 3] = (uint8_t)(fr.addr >> 8);
		mem_[c + 4] = (uint8_t)fr.addr;
		mem_[c + 5] = (uint8_t)(fr.len >> 8);
		mem_[c + 6] = (uint8_t)fr.len;
		mem_[c + 8] = i + 1 < frags.size() ? frags[i + 1].index : kNone;
		// Only the first CCS carries the total length, which a test can make disagree with the
		// fragments.
		if (i == 0) {
			uint16_t t = total < 0 ? (uint16_t)frame.size() : (uint16_t)total;
			mem_[c + 9] = (uint8_t)(t >> 8);
			mem_[c + 10] = (uint8_t)t;
		}
	}
	if (!frags.empty())
		queue_interrupt(frags[0].index);
}

void
RayCard::new_ap(uint8_t index, std::array<uint8_t, 6> bssid)
{
	uint32_t c = ccs(index);
	mem_[c] = 1;
	mem_[c + 1] = 0x81;
	mem_[c + 2] = kNone;
	std::copy(bssid.begin(), bssid.end(), mem_.begin() + c + 4);
	queue_interrupt(index);
}

void
RayCard::network_lost(uint8_t index)
{
	uint32_t c = ccs(index);
	mem_[c] = 1;
	mem_[c + 1] = 0x82;
	mem_[c + 2] = kNone;
	queue_interrupt(index);
}

void
RayCard::post_statistics()
{
	mem_[0x100] = mem_[0x101] = mem_[0x102] = 1;
}

bool
RayCard::joined(std::array<uint8_t, 6> &bssid) const
{
	if (!running_ || !joined_)
		return false;
	bssid = joined_bssid_;
	return true;
}

bool
RayCard::accepts(const std::vector<uint8_t> &f) const
{
	// Bits 2-3 of the first byte give the frame type: 0x08 is data, while a beacon's 0x80 masks to
	// 0 and passes.
	if (promisc_ || f.size() < 24 || (f[0] & 0x0C) != 0x08)
		return true;
	/* The destination: address 3 when the frame goes to the distribution system. */
	const uint8_t *da = (f[1] & 0x03) == 0x01 ? &f[16] : &f[4];
	static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	if (std::equal(da, da + 6, bcast))
		return true;
	if (da[0] & 1) {
		for (auto &g : groups_)
			if (std::equal(g.begin(), g.end(), da))
				return true;
		return false;
	}
	return std::equal(setup_.mac.begin(), setup_.mac.end(), da);
}

int
RayCard::card_ccs_in_use() const
{
	for (unsigned i = 64; i < 128; i++)
		if (mem_[ccs((uint8_t)i)] != 0)
			return (int)i;
	return -1;
}

} // namespace sim
