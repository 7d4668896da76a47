// A Raylink 802.11 frequency-hopping PC-Card, as its host sees it: 48 KB of common memory
// shared with the card's firmware, the two extended configuration registers after the
// standard ones (register 5: card interrupt, non-zero while raised, write 0 to
// acknowledge; register 6: host command, bit 0x01 busy until the firmware has taken the
// hand-over, write 1 to hand over the CCS named at 0x0000), and the option register whose
// enable restarts the firmware, which then writes its 64-byte startup report at 0x0300.
//
// The firmware runs host CCSs along their links (status 2 or 3 and an interrupt naming
// the CCS at 0x0001 when each is done) and posts card-initiated CCSs (64-127) for frames
// from the air and for network events. Frames the card transmits go to air(). The
// faults a test can ask for: a failed self-test, another firmware byte, busy for N polls
// of the host command register or for ever, completions without interrupt, failing or
// never-completing commands, and an interrupt naming any index.
//
// The CIS is the board's business; the card only answers attribute memory with its
// configuration registers at the base it is given.
#ifndef SIM_DEV_RAYLINK_H
#define SIM_DEV_RAYLINK_H

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "device.h"
#include "i82365.h"

namespace sim {

class RayCard : public PcCard {
public:
	static constexpr uint16_t kManufacturer = 0x01a6, kProduct = 0x0000;
	static constexpr uint32_t kMemSize = 0xc000;
	static constexpr unsigned kRegIntr = 5, kRegHostCmd = 6;
	static constexpr uint32_t kRingStart = 0x8000, kRingEnd = 0xc000;

	struct Setup {
		uint8_t self_test = 0x80;
		std::array<uint8_t, 6> mac = {0x00, 0x00, 0x8f, 0x12, 0x34, 0x56};
		std::array<uint8_t, 8> rates = {0x82, 0x84, 0, 0, 0, 0, 0, 0};
		uint8_t firmware = 0x05;
		uint8_t pad = 0;	/* startup byte 34 */
	};
	// One transmitted frame: the 802.11 frame and the rate its CCS named.
	struct AirFrame {
		std::vector<uint8_t> frame;
		uint8_t rate;
	};
	// A fragment of a received frame: the card CCS that carries it and where in the
	// receive ring its bytes go.
	struct Fragment {
		uint8_t index;
		uint16_t addr;
		uint16_t len;
	};

	explicit RayCard(Clock &clock);
	RayCard(Clock &clock, Setup setup);

	uint8_t attr_read(uint32_t addr) override;
	void attr_write(uint32_t addr, uint8_t v) override;
	uint64_t common_read(uint32_t addr, unsigned size) override;
	void common_write(uint32_t addr, unsigned size, uint64_t v) override;
	bool ireq() const override { return running_ && intr_ != 0; }
	void reset() override;
	uint64_t next_event() const override;
	void tick(uint64_t now) override;

	// Applied at the next firmware restart.
	Setup &setup() { return setup_; }
	bool running() const { return running_; }

	// Shared memory as the test sees it (no side effects).
	uint8_t mem(uint32_t a) const { return mem_.at(a); }
	void poke(uint32_t a, uint8_t v) { mem_.at(a) = v; }
	const std::vector<uint8_t> &memory() const { return mem_; }

	// Delay between the hand-over and a command's completion (cycles; default 100 µs).
	void set_latency(uint64_t cycles) { latency_ = cycles; }
	// The next hand-over stays busy for n polls of the host command register, or for
	// ever until busy_forever(false); a firmware busy for ever is busy from its restart.
	void busy_for_polls(unsigned n) { busy_polls_ = n, busy_ = busy_ || n > 0; }
	// The answers (true: busy) of the next polls, before any other rule.
	void script_polls(std::vector<bool> answers) { poll_script_.assign(answers.begin(), answers.end()); }
	void busy_forever(bool on);
	// The next n commands with this code fail (status 3, cause), complete without
	// interrupt, or are never completed (status left at 1).
	void fail_next(uint8_t code, unsigned n, uint8_t cause = 1) { faults_[code].fail = n, faults_[code].cause = cause; }
	void no_interrupt_next(uint8_t code, unsigned n) { faults_[code].silent = n; }
	void hold_next(uint8_t code, unsigned n) { faults_[code].hold = n; }
	void clear_faults() { faults_.clear(); }
	// Completes a held CCS now (status 2, interrupt).
	void complete_held(uint8_t index);

	// Start and join: the BSSID an ad-hoc start reports, the access point a join finds
	// (none: the join never completes), the rate byte both return, and network
	// parameters the card returns instead of the host's for the next start or join.
	void set_adhoc_bssid(std::array<uint8_t, 6> b) { adhoc_bssid_ = b; }
	void set_ap(std::array<uint8_t, 6> b) { ap_ = b, have_ap_ = true; }
	void set_rate(uint8_t r) { rate_ = r; }
	// With a finder, a join looks for the network by the name the host last gave (the
	// startup parameters, or the network parameters a start or join updated): the finder
	// answers whether an access point of that name is on the air, and its BSSID.
	using ApFinder = std::function<bool(const uint8_t *name, size_t len, std::array<uint8_t, 6> &bssid)>;
	void set_ap_finder(ApFinder f) { finder_ = std::move(f); }
	// The BSSID of the network the last join completed with, while the firmware runs.
	bool joined(std::array<uint8_t, 6> &bssid) const;
	// The firmware's receive filter for a frame from the air: broadcast, the station's
	// own address, and a group only when it is in the last multicast list the host gave;
	// everything while promiscuous (startup byte 64, then parameter 0x16). Frames that
	// are not data pass: the driver sorts those itself.
	bool accepts(const std::vector<uint8_t> &frame) const;
	// Where transmitted frames go besides air().
	void set_air_out(std::function<void(const AirFrame &)> f) { air_out_ = std::move(f); }
	void return_network_next(std::vector<uint8_t> params35) { returned_net_ = std::move(params35); }

	// Parameters: value length per id (default 1) and current values.
	void set_param_size(uint8_t id, uint8_t n) { param_size_[id] = n; }
	std::vector<uint8_t> &param(uint8_t id);

	// Card-initiated CCSs. receive() writes the fragments into the ring (wrapping at
	// 0xC000 to 0x8000), chains them through byte 8 and names the first in an interrupt;
	// total is the length posted in the first CCS (the frame's size unless given).
	void receive(const std::vector<uint8_t> &frame, const std::vector<Fragment> &frags, int total = -1);
	// 0x81 (new access point, BSSID at bytes 4-9) and 0x82 (network lost) in CCS index.
	void new_ap(uint8_t index, std::array<uint8_t, 6> bssid);
	void network_lost(uint8_t index);
	// An interrupt naming index, whatever is there.
	void raise(uint8_t index);
	// Sets the statistics ownership flags the host clears.
	void post_statistics();

	// What the firmware was given.
	const std::vector<AirFrame> &air() const { return air_; }
	void clear_air() { air_.clear(); }
	struct Download {
		std::vector<uint8_t> head, tail;
	};
	const std::vector<Download> &downloads() const { return downloads_; }
	const std::vector<std::vector<uint8_t>> &networks() const { return networks_; }	/* start/join parameters written */
	const std::vector<std::vector<std::array<uint8_t, 6>>> &mcast_lists() const { return mcast_; }
	const std::vector<std::pair<uint8_t, std::vector<uint8_t>>> &updates() const { return updates_; }
	std::vector<uint8_t> &commands() { return commands_; }	/* codes in the order taken */
	unsigned handovers() const { return handovers_; }
	unsigned intr_raised() const { return raised_; }
	unsigned polls() const { return polls_; }
	// A CCS the card named and the host has not given back (status not 0): -1 if none.
	int card_ccs_in_use() const;

private:
	struct Fault {
		unsigned fail = 0, silent = 0, hold = 0;
		uint8_t cause = 1;
	};
	struct Event {
		uint64_t at;
		uint8_t index;	/* CCS to complete */
		uint8_t status;
		bool interrupt;
	};
	/* Host CCSs at 0x0400, card CCSs right after them at 0x0800. */
	uint32_t ccs(uint8_t index) const { return 0x400u + 16u * (index & 0x7f); }
	void restart();
	void take_handover();
	void run(uint8_t index);
	void queue_interrupt(uint8_t index);
	void raise_next();
	uint8_t size_of(uint8_t id) const;

	Clock &clock_;
	Setup setup_;
	std::vector<uint8_t> mem_ = std::vector<uint8_t>(kMemSize);
	bool running_ = false;
	uint8_t intr_ = 0;
	bool busy_ = false, handed_ = false, busy_forever_ = false;
	unsigned busy_polls_ = 0, polls_ = 0;
	std::deque<bool> poll_script_;
	uint64_t latency_ = 10000;
	std::deque<Event> events_;
	std::deque<uint8_t> irq_q_;
	bool raise_pending_ = false;
	std::map<uint8_t, Fault> faults_;
	std::array<uint8_t, 6> adhoc_bssid_ = {0x02, 0x8f, 0x12, 0x34, 0x56, 0x01}, ap_{};
	bool have_ap_ = false;
	uint8_t rate_ = 3;
	std::vector<uint8_t> returned_net_;
	std::map<uint8_t, uint8_t> param_size_;
	std::map<uint8_t, std::vector<uint8_t>> params_;
	std::vector<AirFrame> air_;
	ApFinder finder_;
	std::function<void(const AirFrame &)> air_out_;
	std::array<uint8_t, 32> name_{};
	std::array<uint8_t, 6> joined_bssid_{};
	bool joined_ = false;
	std::vector<Download> downloads_;
	std::vector<std::vector<uint8_t>> networks_;
	std::vector<std::vector<std::array<uint8_t, 6>>> mcast_;
	std::vector<std::array<uint8_t, 6>> groups_;	/* the filter: since the last restart */
	bool promisc_ = false;
	std::vector<std::pair<uint8_t, std::vector<uint8_t>>> updates_;
	std::vector<uint8_t> commands_;
	unsigned handovers_ = 0, raised_ = 0;
};

} // namespace sim

#endif
