/*
 * Carries data frames between one 802.11 station and an Ethernet wire, rewriting the header in
 * each direction. from_station and from_cable both ask the association callback about the frame in
 * hand, so nothing crosses until set_station has been called and the callback says yes. A frame
 * that fails a check only raises a drop counter. After a successful open_capture, both directions
 * also append to one pcap stream, which the destructor closes.
 */
#include "wlan_ap.h"

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kFc0Data = 0x08;	// type data, subtype data
constexpr uint8_t kToDs = 0x01, kFromDs = 0x02, kProtected = 0x40;
constexpr uint8_t kRfc1042[6] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00};

void
put32le(uint8_t *p, uint32_t v)
{
	for (unsigned i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

} // namespace

WlanAp::WlanAp(std::string ssid, uint16_t channel, Mac bssid)
    : ssid_(std::move(ssid)), channel_(channel), bssid_(bssid)
{
	if (ssid_.size() > 32)
		ssid_.resize(32);
}

WlanAp::~WlanAp()
{
	if (cap_ != nullptr)
		std::fclose(cap_);
}

bool
WlanAp::answers_to(const uint8_t *name, size_t len) const
{
	size_t n = 0;
	while (n < len && n < 32 && name[n] != 0)
		n++;
	// The lengths must agree before any bytes are compared, so a name that is only a prefix of
	// ours does not match and memcmp stays inside ssid_.
	return n == 0 || (n == ssid_.size() && std::memcmp(name, ssid_.data(), n) == 0);
}

void
WlanAp::set_station(Mac sta, std::function<bool()> associated,
    std::function<bool(const Bytes &)> to_station)
{
	sta_ = sta;
	have_sta_ = true;
	associated_ = std::move(associated);
	to_station_ = std::move(to_station);
}

bool
WlanAp::open_capture(const std::string &path, std::function<uint64_t()> now_ns, std::string &err)
{
	std::FILE *f = std::fopen(path.c_str(), "wb");
	if (f == nullptr) {
		err = path + ": " + std::strerror(errno);
		return false;
	}
	uint8_t h[24] = {};
	put32le(h, 0xa1b2c3d4);
	h[4] = 2;	// version 2.4
	h[6] = 4;
	put32le(h + 16, 65535);
	put32le(h + 20, 105);	// 802.11 frames without radio header
	// Flushed at once: a run that puts nothing on the air still leaves a readable file.
	if (std::fwrite(h, sizeof(h), 1, f) != 1 || std::fflush(f) != 0) {
		err = path + ": short write";
		std::fclose(f);
		return false;
	}
	// An earlier capture is replaced only once the new header is on disk, so a failed call leaves
	// it running.
	if (cap_ != nullptr)
		std::fclose(cap_);
	cap_ = f;
	now_ns_ = std::move(now_ns);
	return true;
}

void
WlanAp::capture(const Bytes &frame)
{
	if (cap_ == nullptr)
		return;
	const uint64_t ns = now_ns_ ? now_ns_() : 0;
	uint8_t r[16];
	put32le(r, (uint32_t)(ns / 1000000000u));
	// Microseconds within the second: ns = 1500002000 gives 1 above and 500002 here.
	put32le(r + 4, (uint32_t)(ns / 1000u % 1000000u));
	put32le(r + 8, (uint32_t)frame.size());
	put32le(r + 12, (uint32_t)frame.size());
	std::fwrite(r, sizeof(r), 1, cap_);
	std::fwrite(frame.data(), 1, frame.size(), cap_);
	std::fflush(cap_);
}

void
WlanAp::from_station(const Bytes &f)
{
	capture(f);
	// Only plain data to the distribution system, through us, from our associated station.
	if (f.size() < kHeader || f[0] != kFc0Data || (f[1] & (kToDs | kFromDs)) != kToDs ||
	    (f[1] & kProtected) != 0 || std::memcmp(&f[4], bssid_.data(), 6) != 0 ||
	    !have_sta_ || std::memcmp(&f[10], sta_.data(), 6) != 0 || !associated_ || !associated_()) {
		counts_.dropped_air++;
		return;
	}
	const uint8_t *body = f.data() + kHeader;
	const size_t blen = f.size() - kHeader;
	uint8_t e[kMaxEther];
	std::memcpy(e, &f[16], 6);	// destination: address 3
	std::memcpy(e + 6, &f[10], 6);	// source: the station
	size_t n;
	// The eight SNAP bytes are exchanged for a two-byte EtherType. A 36-byte body of type 0x0800
	// has 28 bytes of payload, so n becomes 42 and is then padded to 60. A type below 0x0600 would
	// be read on the cable as a length, so it is dropped.
	if (blen >= kSnap && std::memcmp(body, kRfc1042, 6) == 0) {
		const size_t payload = blen - kSnap;
		const uint16_t type = (uint16_t)(body[6] << 8 | body[7]);
		if (14 + payload > kMaxEther || type < 0x0600) {
			counts_.dropped_air++;
			return;
		}
		e[12] = body[6];
		e[13] = body[7];
		std::memcpy(e + 14, body + kSnap, payload);
		n = 14 + payload;
	} else {
		if (blen == 0 || 14 + blen > kMaxEther) {
			counts_.dropped_air++;
			return;
		}
		e[12] = (uint8_t)(blen >> 8);
		e[13] = (uint8_t)blen;
		std::memcpy(e + 14, body, blen);
		n = 14 + blen;
	}
	if (n < 60) {
		// The cable's shortest frame.
		std::memset(e + n, 0, 60 - n);
		n = 60;
	}
	counts_.to_cable++;
	if (wire_ != nullptr)
		wire_->transmit(e, n);
}

bool
WlanAp::from_cable(const uint8_t *e, size_t len)
{
	if (len < 14 || len > kMaxEther || !have_sta_ || !associated_ || !associated_() || !to_station_ ||
	    (!(e[0] & 1) && std::memcmp(e, sta_.data(), 6) != 0)) {
		counts_.dropped_cable++;
		return false;
	}
	const uint16_t type = (uint16_t)(e[12] << 8 | e[13]);
	Bytes f(kHeader);
	f[0] = kFc0Data;
	f[1] = kFromDs;
	std::memcpy(&f[4], e, 6);	// the receiver
	std::memcpy(&f[10], bssid_.data(), 6);
	std::memcpy(&f[16], e + 6, 6);	// the sender on the cable
	// The sequence number fills the upper 12 bits of a little-endian field whose low four bits
	// stay 0: 0x123 is stored as 0x30, 0x12.
	f[22] = (uint8_t)(seq_ << 4);
	f[23] = (uint8_t)(seq_ >> 4);
	seq_ = (uint16_t)((seq_ + 1) & 0x0fff);
	if (type >= 0x0600) {
		f.insert(f.end(), kRfc1042, kRfc1042 + 6);
		f.push_back(e[12]);
		f.push_back(e[13]);
		f.insert(f.end(), e + 14, e + len);
	} else if (type > 0 && 14u + type <= len) {
		// 802.3: the LLC payload without the cable's padding.
		f.insert(f.end(), e + 14, e + 14 + type);
	} else {
		counts_.dropped_cable++;
		return false;
	}
	// Captured before delivery, so a frame the card then refuses is in the file as well.
	capture(f);
	if (!to_station_(f)) {
		counts_.dropped_cable++;
		return false;
	}
	counts_.to_air++;
	return true;
}

} // namespace sim
