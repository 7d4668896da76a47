// The host end of the board's Ethernet cable: what `--net` connects the controller to.
//
// - tap:NAME     a Linux tap interface (frames as the host's stack sees them);
// - socket:PATH  frames over a Unix datagram socket, one frame per datagram: if PATH is a
//                socket someone has bound, the simulator connects to it (from an
//                automatically bound address) and announces itself with one empty
//                datagram; otherwise it binds PATH itself, answers whoever sent it the
//                last frame, and removes PATH at the end;
// - replay:FILE  the frames of a journal written by --net-record, each at the simulated
//                time it was first taken;
// - pcap:FILE    every frame in and out written to a capture file (with or without one
//                of the above);
// - none (or no --net): the cable is unplugged.
//
// Frames from a live peer are taken at fixed points of simulated time (every kPollNs),
// in the order they came; the journal records the point at which each was taken, so a
// replay repeats the run exactly.
#ifndef SIM_BOARD_NETPEER_H
#define SIM_BOARD_NETPEER_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dev/device.h"
#include "dev/tulip.h"

namespace sim {

struct NetOptions {
	enum class Live { None, Tap, Socket, Replay };
	Live live = Live::None;
	std::string live_arg;	// interface name, socket path or journal
	std::string pcap;	// capture of every frame in and out
	std::string record;	// journal of the frames taken from the peer
	bool unplugged = false;	// "none" given
};

// One --net argument; false with a message for a bad one.
bool parse_net_option(const std::string &arg, NetOptions &opt, std::string &err);

// A capture file in the classic format (nanosecond timestamps, Ethernet link type).
class PcapWriter {
public:
	~PcapWriter();
	bool open(const std::string &path, std::string &err);
	void write(uint64_t ns, const uint8_t *frame, size_t len);
	bool is_open() const { return f_ != nullptr; }

private:
	FILE *f_ = nullptr;
};

// The frames of a capture file with their timestamps in nanoseconds.
struct PcapFrame {
	uint64_t ns;
	std::vector<uint8_t> data;
};
bool read_pcap(const std::string &path, std::vector<PcapFrame> &frames, std::string &err);

class NetPeer : public Device, public EtherWire {
public:
	static constexpr uint64_t kPollNs = 100000;
	static constexpr size_t kMaxFrame = 2044 - 4;	// what one receive buffer holds, less FCS
	static constexpr unsigned kFramesPerPoll = 64;

	NetPeer(const Clock &clock, Tulip &nic);
	// Another controller's cable (a PC-Card's): frames go to receive while link_up says so.
	NetPeer(const Clock &clock, std::function<bool()> link_up,
	    std::function<void(const uint8_t *, size_t)> receive);
	~NetPeer() override;
	// Opens what the options name; capture timestamps are simulated time when
	// deterministic, the host's otherwise.
	bool open(const NetOptions &opt, bool deterministic, std::string &err);
	// Whether a cable is plugged in at all.
	bool plugged() const { return plugged_; }

	void transmit(const uint8_t *frame, size_t len) override;
	bool read(uint32_t, unsigned, uint64_t &) override { return false; }
	bool write(uint32_t, unsigned, uint64_t) override { return false; }
	uint64_t next_event() const override;
	void tick(uint64_t now) override;

private:
	uint64_t stamp() const;
	void deliver(uint64_t point_ns, const uint8_t *frame, size_t len);
	bool recv_frame(std::vector<uint8_t> &buf, size_t &len);

	const Clock &clock_;
	std::function<bool()> link_up_;
	std::function<void(const uint8_t *, size_t)> receive_;
	NetOptions::Live live_ = NetOptions::Live::None;
	bool plugged_ = false, deterministic_ = false;
	int fd_ = -1;
	bool socket_bound_ = false;		// we created the socket path
	std::string socket_path_;
	std::vector<uint8_t> peer_addr_;	// the last sender, for a bound socket
	std::vector<PcapFrame> replay_;
	size_t replay_next_ = 0;
	uint64_t next_poll_ = 0;		// index of the next poll point
	PcapWriter pcap_, journal_;
};

} // namespace sim

#endif
