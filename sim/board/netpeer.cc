/*
 * Carries Ethernet frames between the simulated controller and a host tap interface, a Unix socket
 * or a recorded file, and can log them. parse_net_option gathers the arguments, then open acquires
 * what they name. After that next_event gives the cycle of the next poll point, and tick takes
 * waiting frames from recv_frame or the replay list and passes them to deliver, which logs them
 * and hands them to the controller. Outgoing frames take the shorter path through transmit. Poll
 * points are counted by next_poll_, and that index times kPollNs is the time written to the
 * journal.
 */
#include "board/netpeer.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr uint32_t kPcapMagicNs = 0xa1b23c4d, kPcapMagicUs = 0xa1b2c3d4;
constexpr uint32_t kLinkEthernet = 1, kSnapLen = 65535;

std::string errno_text(const std::string &what)
{
	return what + ": " + std::strerror(errno);
}

} // namespace

// Called once per argument with the same opt, so conflicts show up against what earlier calls
// stored. One live peer and one pcap may be combined in either order; none excludes both.
bool parse_net_option(const std::string &arg, NetOptions &opt, std::string &err)
{
	if (arg == "none") {
		if (opt.live != NetOptions::Live::None || !opt.pcap.empty()) {
			err = "--net none cannot be combined with another --net";
			return false;
		}
		opt.unplugged = true;
		return true;
	}
	size_t colon = arg.find(':');
	// Only the first colon separates, so a path may itself contain colons.
	std::string kind = arg.substr(0, colon), value = colon == std::string::npos ? "" : arg.substr(colon + 1);
	if (colon == std::string::npos || value.empty()) {
		err = "--net needs tap:NAME, socket:PATH, replay:FILE, pcap:FILE or none (got \"" + arg + "\")";
		return false;
	}
	if (opt.unplugged) {
		err = "--net none cannot be combined with another --net";
		return false;
	}
	if (kind == "pcap") {
		if (!opt.pcap.empty()) {
			err = "only one --net pcap:FILE";
			return false;
		}
		opt.pcap = value;
		return true;
	}
	NetOptions::Live live;
	if (kind == "tap") {
		// IFNAMSIZ counts the terminating zero, so 15 characters is the longest name; a longer one
		// would be cut short by the strncpy in open.
		if (value.size() >= IFNAMSIZ || value.find('/') != std::string::npos) {
			err = "--net tap:NAME: \"" + value + "\" is not an interface name";
			return false;
		}
		live = NetOptions::Live::Tap;
	} else if (kind == "socket") {
		if (value.size() >= sizeof(sockaddr_un{}.sun_path)) {
			err = "--net socket:PATH: the path is too long for a socket";
			return false;
		}
		live = NetOptions::Live::Socket;
	} else if (kind == "replay") {
		live = NetOptions::Live::Replay;
	} else {
		err = "--net: unknown peer \"" + kind + "\" (tap, socket, replay, pcap or none)";
		return false;
	}
	if (opt.live != NetOptions::Live::None) {
		err = "only one of --net tap:, socket: and replay: at a time";
		return false;
	}
	opt.live = live;
	opt.live_arg = value;
	return true;
}

// --- capture files -------------------------------------------------------------

PcapWriter::~PcapWriter()
{
	if (f_)
		std::fclose(f_);
}

bool PcapWriter::open(const std::string &path, std::string &err)
{
	f_ = std::fopen(path.c_str(), "wb");
	if (!f_) {
		err = errno_text(path);
		return false;
	}
	// The second word packs two 16-bit version fields, major 2 and minor 4, giving 0x00040002.
	// Words go out in host byte order, and read_pcap compares them the same way.
	uint32_t hdr[6] = {kPcapMagicNs, 2 | 4u << 16, 0, 0, kSnapLen, kLinkEthernet};
	std::fwrite(hdr, sizeof hdr, 1, f_);
	std::fflush(f_);
	return true;
}

void PcapWriter::write(uint64_t ns, const uint8_t *frame, size_t len)
{
	if (!f_)
		return;
	// Splits the time into seconds and nanoseconds: 1500000001 becomes 1 and 500000001. The length
	// appears twice, as captured and as original size, because frames are stored whole.
	uint32_t rec[4] = {(uint32_t)(ns / 1000000000u), (uint32_t)(ns % 1000000000u), (uint32_t)len,
			   (uint32_t)len};
	std::fwrite(rec, sizeof rec, 1, f_);
	std::fwrite(frame, 1, len, f_);
	// Flushing per frame leaves the file usable up to the last frame if the run ends abruptly.
	std::fflush(f_);
}

bool read_pcap(const std::string &path, std::vector<PcapFrame> &frames, std::string &err)
{
	FILE *f = std::fopen(path.c_str(), "rb");
	if (!f) {
		err = errno_text(path);
		return false;
	}
	uint32_t hdr[6];
	bool ok = std::fread(hdr, sizeof hdr, 1, f) == 1 && (hdr[0] == kPcapMagicNs || hdr[0] == kPcapMagicUs) &&
		  hdr[5] == kLinkEthernet;
	// Scales the fraction field to nanoseconds: the microsecond format needs a factor of 1000.
	uint64_t frac = hdr[0] == kPcapMagicNs ? 1 : 1000;
	while (ok) {
		uint32_t rec[4];
		size_t got = std::fread(rec, sizeof rec, 1, f);
		if (got != 1)
			break;
		// Checked before the buffer is allocated, so a corrupt length cannot ask for more than
		// kSnapLen bytes.
		if (rec[2] > kSnapLen || rec[2] > rec[3]) {
			ok = false;
			break;
		}
		PcapFrame fr{(uint64_t)rec[0] * 1000000000u + rec[1] * frac, std::vector<uint8_t>(rec[2])};
		// fread returns 0 for a zero-sized item, so an empty record must skip the read or it would
		// count as a failure.
		if (rec[2] && std::fread(fr.data.data(), rec[2], 1, f) != 1) {
			ok = false;
			break;
		}
		frames.push_back(std::move(fr));
	}
	std::fclose(f);
	if (!ok)
		err = path + ": not a little-endian Ethernet capture file, or cut short";
	return ok;
}

// --- the peer ------------------------------------------------------------------

NetPeer::NetPeer(const Clock &clock, Tulip &nic)
    : NetPeer(clock, [&nic] { return nic.link_up(); },
	  [&nic](const uint8_t *f, size_t n) { nic.receive(f, n); })
{
}

NetPeer::NetPeer(const Clock &clock, std::function<bool()> link_up,
    std::function<void(const uint8_t *, size_t)> receive)
    : clock_(clock), link_up_(std::move(link_up)), receive_(std::move(receive))
{
}

NetPeer::~NetPeer()
{
	if (fd_ >= 0)
		::close(fd_);
	// Only a path this object bound is removed; one that belongs to the peer it connected to
	// stays.
	if (socket_bound_)
		::unlink(socket_path_.c_str());
}

bool NetPeer::open(const NetOptions &opt, bool deterministic, std::string &err)
{
	deterministic_ = deterministic;
	live_ = opt.live;
	// A capture alone counts as a plugged cable, with nobody at the far end; a record option alone
	// does not.
	plugged_ = !opt.unplugged && (opt.live != NetOptions::Live::None || !opt.pcap.empty());
	if (!opt.pcap.empty() && !pcap_.open(opt.pcap, err))
		return false;
	if (!opt.record.empty()) {
		if (opt.live != NetOptions::Live::Tap && opt.live != NetOptions::Live::Socket) {
			err = "--net-record needs a live peer (--net tap: or socket:)";
			return false;
		}
		if (!journal_.open(opt.record, err))
			return false;
	}
	switch (opt.live) {
	case NetOptions::Live::None:
		return true;
	case NetOptions::Live::Replay:
		return read_pcap(opt.live_arg, replay_, err);
	case NetOptions::Live::Tap: {
		// Non-blocking, because tick reads until nothing is waiting and must not stall the
		// simulation.
		fd_ = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
		if (fd_ < 0) {
			err = errno_text("tap:" + opt.live_arg + ": /dev/net/tun");
			return false;
		}
		ifreq ifr{};
		// Without IFF_NO_PI the kernel would put a four-byte header before each frame, and the
		// length check and the controller would see it as frame data.
		ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
		std::strncpy(ifr.ifr_name, opt.live_arg.c_str(), IFNAMSIZ - 1);
		if (ioctl(fd_, TUNSETIFF, &ifr) < 0) {
			err = errno_text("tap:" + opt.live_arg);
			return false;
		}
		return true;
	}
	case NetOptions::Live::Socket: {
		fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		if (fd_ < 0) {
			err = errno_text("socket");
			return false;
		}
		sockaddr_un sa{};
		sa.sun_family = AF_UNIX;
		std::strncpy(sa.sun_path, opt.live_arg.c_str(), sizeof sa.sun_path - 1);
		struct stat st;
		if (::stat(opt.live_arg.c_str(), &st) == 0) {
			if (!S_ISSOCK(st.st_mode)) {
				err = "socket:" + opt.live_arg + ": exists and is not a socket";
				return false;
			}
			// Someone is there: connect from an address of our own (autobind), and
			// tell the peer where we are.
			sa_family_t fam = AF_UNIX;
			// On Linux, binding with just the family makes the kernel pick an abstract address.
			// The peer needs one to answer to, and it leaves no file to remove.
			if (::bind(fd_, (sockaddr *)&fam, sizeof fam) < 0 ||
			    ::connect(fd_, (sockaddr *)&sa, sizeof sa) < 0) {
				err = errno_text("socket:" + opt.live_arg);
				return false;
			}
			(void)::send(fd_, "", 0, 0);
		} else {
			if (::bind(fd_, (sockaddr *)&sa, sizeof sa) < 0) {
				err = errno_text("socket:" + opt.live_arg);
				return false;
			}
			// Set only after bind succeeds, since it both allows the unlink in the destructor and
			// selects sendto with the learned address in transmit.
			socket_bound_ = true;
			socket_path_ = opt.live_arg;
		}
		return true;
	}
	}
	return true;
}

uint64_t NetPeer::stamp() const
{
	if (deterministic_)
		return clock_.ns();
	timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

void NetPeer::transmit(const uint8_t *frame, size_t len)
{
	pcap_.write(stamp(), frame, len);
	if (fd_ < 0)
		return;
	// A peer that is not reading loses frames, as a wire would.
	if (live_ == NetOptions::Live::Tap) {
		(void)!::write(fd_, frame, len);
	} else if (socket_bound_) {
		// Until some datagram has arrived there is no address to answer, so earlier frames reach
		// only the capture.
		if (!peer_addr_.empty())
			(void)::sendto(fd_, frame, len, MSG_DONTWAIT, (const sockaddr *)peer_addr_.data(),
				       (socklen_t)peer_addr_.size());
	} else {
		(void)::send(fd_, frame, len, MSG_DONTWAIT);
	}
}

bool NetPeer::recv_frame(std::vector<uint8_t> &buf, size_t &len)
{
	for (;;) {
		ssize_t n;
		if (live_ == NetOptions::Live::Tap) {
			n = ::read(fd_, buf.data(), buf.size());
		} else {
			sockaddr_un from{};
			socklen_t fl = sizeof from;
			// MSG_TRUNC returns the datagram's real length even when it exceeds the buffer, so the
			// size test below sees an oversized frame as such.
			n = ::recvfrom(fd_, buf.data(), buf.size(), MSG_TRUNC, (sockaddr *)&from, &fl);
			// Done before the length test so that an empty announcement already registers its
			// sender. A sender with no bound address yields just the family field and cannot be
			// answered, so the previous address is kept.
			if (n >= 0 && socket_bound_ && fl > sizeof(sa_family_t))
				peer_addr_.assign((uint8_t *)&from, (uint8_t *)&from + fl);
		}
		if (n < 0)
			return false;
		// Announcements (empty datagrams), runts and frames no buffer could hold are
		// not frames of this wire.
		if (n < 14 || (size_t)n > kMaxFrame)
			continue;
		len = (size_t)n;
		return true;
	}
}

uint64_t NetPeer::next_event() const
{
	// UINT64_MAX means no event is wanted: nothing can arrive without a live peer or after the
	// last replayed frame.
	if (live_ == NetOptions::Live::None)
		return UINT64_MAX;
	if (live_ == NetOptions::Live::Replay && replay_next_ >= replay_.size())
		return UINT64_MAX;
	return clock_.cycles_for_ns(next_poll_ * kPollNs);
}

void NetPeer::deliver(uint64_t point_ns, const uint8_t *frame, size_t len)
{
	if (!link_up_())
		return; // into an unplugged cable
	// The journal takes the poll point even when the capture uses host time, because replay
	// compares these stamps with simulated time. Frames dropped above for a link that is down are
	// in neither file.
	journal_.write(point_ns, frame, len);
	pcap_.write(deterministic_ ? point_ns : stamp(), frame, len);
	receive_(frame, len);
}

void NetPeer::tick(uint64_t now)
{
	// The nominal time of this poll, not the clock's current reading, so that a journal stamp is
	// an exact multiple of kPollNs.
	uint64_t point_ns = next_poll_ * kPollNs;
	if (live_ == NetOptions::Live::Replay) {
		while (replay_next_ < replay_.size() && replay_[replay_next_].ns <= point_ns) {
			const PcapFrame &f = replay_[replay_next_++];
			deliver(point_ns, f.data.data(), f.data.size());
		}
	} else if (fd_ >= 0) {
		std::vector<uint8_t> buf(65536);
		size_t len;
		// Frames beyond the limit stay queued in the kernel for the next poll, which bounds the
		// burst handed to the controller at once.
		for (unsigned n = 0; n < kFramesPerPoll && recv_frame(buf, len); n++)
			deliver(point_ns, buf.data(), len);
	}
	uint64_t passed = clock_.ns() / kPollNs + 1;
	// Moves on by at least one point and skips those already past. After poll 5 with the clock at
	// 730000 ns, passed is 8, so points 6 and 7 are dropped rather than run late.
	next_poll_ = passed > next_poll_ + 1 ? passed : next_poll_ + 1;
	// A replay has nothing to do until its next frame is due.
	if (live_ == NetOptions::Live::Replay && replay_next_ < replay_.size()) {
		// Rounds up to the first poll point not before the frame: 250000 ns gives 3, the point at
		// 300000 ns. A journal stamp of 300000 also gives 3, so the frame returns at the point
		// where it was taken.
		uint64_t due = (replay_[replay_next_].ns + kPollNs - 1) / kPollNs;
		if (due > next_poll_)
			next_poll_ = due;
	}
}

} // namespace sim
