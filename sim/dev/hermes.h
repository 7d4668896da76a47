// A Hermes/PRISM 802.11b controller as a PC-Card sees it: one window of 16-bit registers
// (normal spacing, or every offset doubled), a command register with a busy time and a
// status word (0x7F00 set for a refused command), one buffer access path (select, offset
// with busy 0x8000 and error 0x4000, an auto-incrementing data port) over frame buffers
// (FIDs) and configuration records (RIDs), and events with an enable mask and an
// acknowledge register on one interrupt line.
//
// Firmware personalities: Lucent, Intersil and Symbol carry their identity records and
// the attach records (MAC 0xFC01, channel mask 0xFD10, own channel 0xFC03, WEP 0xFD4F,
// rates 0xFDC6, dBm offset 0xFC46 on Intersil, the current 0xFD41/42/44 and 0xFDC1); a
// missing record reads length 0. SymbolBlank is a Spectrum24 CF card without firmware:
// it answers commands only after a primary and a secondary image were written through
// the auxiliary port (0x14 unlocked with kAuxKey, page 0x3A, offset 0x3C, data 0x3E,
// 0x40, 0x42), the secondary patched with the card's production data (command 0x30 puts
// it at page 0x62); then it is a Symbol card.
//
// Transmission: ALLOC (0x000A) hands out a FID and the ALLOC event. 0x010B gives the FID
// to the firmware (CMD at once), sends it (the whole FID: 60-byte header and dat_len
// bytes of body reach the air), raises TX or TX_EXC as tx_ctl asks (FID in 0x24, the
// failure status in word 0) and then returns the FID with ALLOC. An event waits for the
// earlier one of its kind to be acknowledged. Reception: receive() makes an RX FID with
// status, time stamps, silence, signal and rate; 0xFC80 (group list; an all-zero list
// passes every group) and 0xFC85 (promiscuous) decide what reaches the host. A station
// associates by itself with the scripted access point after enable (0xFD42/0xFDC1 set,
// INFO link status 1). Inquiries give scan results (50, 62 with Intersil's 4-byte
// header, 68 bytes per access point) and statistics (21 counters).
//
// Violations the host makes are counted: a command while busy or before the last CMD was
// acknowledged, a BAP access to a FID the firmware owns, a data access during a seek.
#ifndef SIM_DEV_HERMES_H
#define SIM_DEV_HERMES_H

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dev/device.h"

namespace sim {

namespace hermes {
constexpr uint16_t EV_RX = 0x01, EV_TX = 0x02, EV_TX_EXC = 0x04, EV_ALLOC = 0x08,
		   EV_CMD = 0x10, EV_INFO = 0x80;
constexpr uint16_t CMD_INIT = 0x0000, CMD_ENABLE = 0x0001, CMD_DISABLE = 0x0002,
		   CMD_ALLOC = 0x000A, CMD_TX = 0x010B, CMD_INQUIRE = 0x0011,
		   CMD_READ_REC = 0x0021, CMD_WRITE_REC = 0x0121, CMD_READ_PDA = 0x0030,
		   CMD_MONITOR = 0x0B38;
// The three words that open the auxiliary port (parameters 0, 1, 2 with 0x8000 in 0x14).
constexpr uint16_t kAuxKey[3] = {0xFE01, 0xDC23, 0xBA45};
constexpr uint16_t kPdaPage = 0x62;
// What the stand-in firmware images hold, so that the blank card can tell a download
// happened: each image's first block starts with its signature at its address, and the
// secondary carries one plug record for production record kPlugId at kPlugAddr.
constexpr uint32_t kPrimaryAddr = 0x7E0000, kSecondaryAddr = 0x7F0000;
constexpr uint32_t kPlugAddr = 0x7F0100;
constexpr uint16_t kPlugId = 0x0103;
constexpr char kPrimarySig[] = "VXPRIM01", kSecondarySig[] = "VXSECD01";
} // namespace hermes

class Hermes : public Device {
public:
	enum class Firmware { Lucent, Intersil, Symbol, SymbolBlank };
	using Bytes = std::vector<uint8_t>;

	struct AccessPoint {
		std::array<uint8_t, 6> bssid{};
		std::string ssid;
		uint16_t channel = 1, signal = 40, noise = 10, interval = 100, capinfo = 0x0001;
	};
	struct Sent {
		Bytes fid;	// the 60-byte header and the body as they left
		bool ok;
	};

	Hermes(const Clock &clock, IrqLine *irq, Firmware fw, const uint8_t (&mac)[6],
	    bool doubled_spacing = false);

	bool read(uint32_t offset, unsigned size, uint64_t &value) override;
	bool write(uint32_t offset, unsigned size, uint64_t value) override;
	void tick(uint64_t now) override { catch_up(now); }
	uint64_t next_event() const override;
	bool events_follow_accesses() const override { return false; }

	// Power off and on: a card without firmware of its own is blank again; events,
	// buffers and the auxiliary port start afresh.
	void power_reset();

	// ---- Records ----
	// Sets a record's data words (little-endian bytes; an odd count is padded).
	void set_record(uint16_t rid, const Bytes &data);
	void set_record_words(uint16_t rid, const std::vector<uint16_t> &w);
	void remove_record(uint16_t rid) { records_.erase(rid); }
	bool has_record(uint16_t rid) const { return records_.count(rid) != 0; }
	// The record's data as the host last committed it (or as the firmware has it).
	Bytes record(uint16_t rid) const;
	uint16_t record_word(uint16_t rid, unsigned i = 0) const;
	// Every committed write (0x0121), in order: {rid, data}.
	std::vector<std::pair<uint16_t, Bytes>> &record_writes() { return writes_; }
	// Every command written, in order: {code, parameter 0}.
	std::vector<std::pair<uint16_t, uint16_t>> &commands() { return cmds_; }

	// ---- Air ----
	std::vector<Sent> &sent() { return sent_; }
	// Outcome of the next transmissions, in order (0 = sent; otherwise the failure status).
	void push_tx_outcome(uint16_t status) { tx_outcomes_.push_back(status); }
	void set_tx_time_us(uint64_t us) { tx_ns_ = us * 1000; }
	// A frame on the air for this station: true when it passed the filter and an RX FID
	// was made (the port must be enabled; monitor mode takes everything).
	bool receive(const Bytes &frame80211, uint16_t status = 0, uint8_t signal = 50,
	    uint8_t silence = 5, uint8_t rate = 110, uint32_t tstamp = 0);
	uint64_t filtered() const { return filtered_; }
	// An RX or INFO buffer holding exactly these bytes (the rest zero), as a firmware that
	// misbehaves could hand it over; false when no buffer is free.
	bool post_raw(uint16_t event, const Bytes &bytes);
	// Announces an information frame (type, data words).
	void post_info(uint16_t type, const std::vector<uint16_t> &data, int length_word = -1);
	void post_link_status(uint16_t code) { post_info(0xF200, {code}); }
	void set_access_points(std::vector<AccessPoint> aps) { aps_ = std::move(aps); }
	// Where transmitted frames go besides sent(): the 802.11 header and the body.
	void set_air_out(std::function<void(const Bytes &)> f) { air_out_ = std::move(f); }
	void set_associate(bool on) { associate_ = on; }
	void set_scan_reason(uint16_t r) { scan_reason_ = r; }

	// ---- Faults ----
	void set_stuck_busy(bool on) { stuck_busy_ = on; }
	void fail_next_command(uint16_t code) { fail_cmd_ = code; }
	void fail_next_seek() { fail_seek_ = true; }
	void set_no_alloc(bool on) { no_alloc_ = on; }
	void lose_next_completion() { lose_cmd_ = true; }
	void set_type_mismatch(uint16_t rid) { mismatch_rid_ = rid; }
	// Every n-th data word written does not advance the port (0: never), as old Lucent
	// firmware; at most `times` times.
	void set_sticky_data_port(unsigned n, unsigned times = ~0u)
	{
		sticky_every_ = n;
		sticky_left_ = times;
		data_writes_ = 0;
	}
	void set_production_length(uint16_t bytes) { pda_len_override_ = bytes; }

	// ---- State ----
	uint16_t events() const { return ev_; }
	uint16_t enable_mask() const { return inten_; }
	bool irq_level() const { return irq_level_; }
	bool port_enabled() const { return enabled_; }
	bool monitor() const { return monitor_; }
	Firmware firmware() const { return fw_; }
	unsigned violations() const { return (unsigned)violations_.size(); }
	const std::vector<std::string> &violation_list() const { return violations_; }
	unsigned fids_in_use() const { return (unsigned)fids_.size(); }
	bool aux_open() const { return aux_open_; }
	// Words in auxiliary memory at a byte address (as the download wrote them).
	uint16_t aux_word(uint32_t addr) const;
	std::vector<uint16_t> production_data() const;

private:
	struct Fid {
		Bytes mem;
		bool fw_owned = false;
		bool transmit = false;
	};
	struct Pending {
		uint16_t fid;
	};

	void catch_up(uint64_t now);
	uint64_t now() const { return clock_.cycles(); }
	void at_ns(uint64_t ns, std::function<void()> f);
	uint16_t reg_read(unsigned off);
	void reg_write(unsigned off, uint16_t v);
	void command(uint16_t code);
	void finish(uint16_t code, bool ok);
	void do_seek();
	uint16_t data_read();
	void data_write(uint16_t v);
	Bytes *bap_object();
	uint16_t new_fid(size_t bytes, bool fw_owned, bool transmit);
	void transmit(uint16_t fid);
	void queue_event(uint16_t bit, uint16_t fid);
	void post_queued();
	void ack(uint16_t bits);
	void update_irq();
	void violation(const std::string &what);
	void load_personality();
	void scan_results();
	void statistics();
	void associate();
	bool accept(const Bytes &f) const;
	bool symbol_ready() const;

	const Clock &clock_;
	IrqLine *irq_;
	Firmware fw_, fw0_;
	std::array<uint8_t, 6> mac_;
	unsigned shift_;
	bool irq_level_ = false;

	// command
	uint16_t param_[3] = {}, status_ = 0, last_cmd_ = 0;
	uint64_t busy_until_ = 0;
	bool cmd_unacked_ = false;
	// BAP
	uint16_t sel_ = 0, off_ = 0;
	uint64_t seek_until_ = 0;
	bool seek_err_ = false;
	uint32_t ptr_ = 0;
	unsigned data_writes_ = 0;
	// events
	uint16_t ev_ = 0, inten_ = 0;
	uint16_t rx_fid_ = 0, alloc_fid_ = 0, tx_fid_ = 0, info_fid_ = 0;
	std::deque<Pending> q_rx_, q_alloc_, q_info_;
	std::deque<std::pair<uint16_t, uint16_t>> q_tx_;	// {event bit, fid}
	std::multimap<uint64_t, std::function<void()>> timers_;

	std::map<uint16_t, Fid> fids_;
	uint16_t next_fid_ = 0x0100;
	std::map<uint16_t, std::vector<uint16_t>> records_;
	std::map<uint16_t, Bytes> rid_bufs_;	// what the BAP sees for a RID
	std::vector<std::pair<uint16_t, Bytes>> writes_;
	std::vector<std::pair<uint16_t, uint16_t>> cmds_;

	bool enabled_ = false, monitor_ = false;
	std::vector<Sent> sent_;
	std::deque<uint16_t> tx_outcomes_;
	uint64_t tx_ns_ = 200000;
	uint64_t filtered_ = 0;
	std::vector<AccessPoint> aps_;
	std::function<void(const Bytes &)> air_out_;
	bool associate_ = true;
	uint16_t scan_reason_ = 0;
	uint32_t counters_[21] = {};

	// faults
	bool stuck_busy_ = false, fail_seek_ = false, no_alloc_ = false, lose_cmd_ = false;
	int fail_cmd_ = -1;
	int mismatch_rid_ = -1;
	unsigned sticky_every_ = 0, sticky_left_ = 0;
	int pda_len_override_ = -1;

	// auxiliary port (download)
	bool aux_open_ = false, primary_running_ = false;
	uint16_t aux_page_ = 0, aux_off_ = 0, cor_ = 0, hostctl_ = 0;
	std::map<uint32_t, uint16_t> aux_;

	std::vector<std::string> violations_;
};

} // namespace sim

#endif
