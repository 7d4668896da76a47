// An access point on one wireless card's air, bridging it to that card's cable: a network
// name, a channel and a BSSID the station firmware finds it by; the one station the air
// carries is associated when the card's glue says so (the card firmware runs the
// association itself). Data frames to the distribution system with an RFC 1042 (SNAP)
// header leave on the cable as Ethernet II frames, other to-DS data frames as 802.3
// frames carrying their LLC payload; frames from the cable to the associated station or
// to a group go on the air from the distribution system. Everything on the air can be
// captured as 802.11 frames (pcap link type 105).
#ifndef SIM_DEV_WLAN_AP_H
#define SIM_DEV_WLAN_AP_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dev/tulip.h"	// EtherWire

namespace sim {

class WlanAp {
public:
	using Bytes = std::vector<uint8_t>;
	using Mac = std::array<uint8_t, 6>;
	static constexpr size_t kHeader = 24, kSnap = 8;
	// The largest Ethernet frame the cable carries (no FCS) and an air frame's body.
	static constexpr size_t kMaxEther = 1514, kMaxBody = 2312;

	WlanAp(std::string ssid, uint16_t channel, Mac bssid);
	~WlanAp();
	WlanAp(const WlanAp &) = delete;
	WlanAp &operator=(const WlanAp &) = delete;

	const std::string &ssid() const { return ssid_; }
	uint16_t channel() const { return channel_; }
	const Mac &bssid() const { return bssid_; }
	// Whether a station asking for this name finds this access point (the name as the
	// station keeps it: bytes up to the first NUL or len; an empty name finds any).
	bool answers_to(const uint8_t *name, size_t len) const;

	// The station: its address, whether it is associated now, and how a frame reaches it
	// (true when the card took it).
	void set_station(Mac sta, std::function<bool()> associated,
	    std::function<bool(const Bytes &)> to_station);
	void set_wire(EtherWire *wire) { wire_ = wire; }
	// The air capture; timestamps from now_ns (simulated time when given).
	bool open_capture(const std::string &path, std::function<uint64_t()> now_ns, std::string &err);

	// A frame the station sent on the air.
	void from_station(const Bytes &frame);
	// A frame from the cable (no FCS): true when it went on the air.
	bool from_cable(const uint8_t *frame, size_t len);

	struct Counts {
		uint64_t to_cable = 0, to_air = 0, dropped_air = 0, dropped_cable = 0;
	};
	const Counts &counts() const { return counts_; }

private:
	void capture(const Bytes &frame);

	std::string ssid_;
	uint16_t channel_;
	Mac bssid_;
	Mac sta_{};
	bool have_sta_ = false;
	std::function<bool()> associated_;
	std::function<bool(const Bytes &)> to_station_;
	EtherWire *wire_ = nullptr;
	std::FILE *cap_ = nullptr;
	std::function<uint64_t()> now_ns_;
	uint16_t seq_ = 0;
	Counts counts_;
};

} // namespace sim

#endif
