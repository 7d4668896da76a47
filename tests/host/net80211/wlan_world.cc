// The 802.11 tests' world (see wlan_world.h).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "../net/net_world.h"
#include "wlan_world.h"
#include "kern/systm.h"
#include "net/bpf.h"
#include "net/route.h"

namespace {
std::vector<wlw::Bytes> g_raw;
std::vector<wlw::LinkMsg> g_links;
// Only its address matters: it identifies the raw attachment when bpf_mtap is called.
int g_raw_token;
}

namespace vx {

/* The capture as the framework sees it: the raw attachment records what it is shown. */
void bpfattach2(struct ifnet *, u_int dlt, u_int, void **driverp)
{
	*driverp = dlt == 105 ? static_cast<void *>(&g_raw_token) : nullptr;
}
void bpfattach(struct ifnet *ifp, u_int, u_int) { ifp->if_capture = nullptr; }
void bpfdetach(struct ifnet *) {}
void bpf_mtap(void *arg, struct mbuf *m)
{
	// Copies the bytes and leaves the packet with its owner.
	if (arg == &g_raw_token)
		g_raw.push_back(wlw::bytes(m));
}
// The link state is stored by value, so each entry keeps what was true at the time of the message.
void rt_ifmsg(struct ifnet *ifp) { g_links.push_back({ifp, ifp->if_stats.ifs_link_state}); }

} // namespace vx

namespace wlw {

void start()
{
	// The underlying network world is reset first, then this layer's records, interface list and
	// cache limit, so nothing carries over from an earlier test.
	netw::start();
	g_raw.clear();
	g_links.clear();
	vx::ieee80211com_head = nullptr;
	vx::ieee80211_cache_size = 100;
}

std::vector<Bytes> &raw_frames() { return g_raw; }
std::vector<LinkMsg> &link_msgs() { return g_links; }

void write_pcap(const std::string &path, const std::vector<Bytes> &frames)
{
	std::ofstream f(path, std::ios::binary);
	// Numbers are written in the host's byte order. That is valid for this format, as the reader
	// learns the order from the magic number.
	auto w32 = [&](uint32_t v) { f.write(reinterpret_cast<const char *>(&v), 4); };
	auto w16 = [&](uint16_t v) { f.write(reinterpret_cast<const char *>(&v), 2); };
	w32(0xa1b2c3d4);
	w16(2);
	w16(4);
	w32(0);
	w32(0);
	w32(65535);
	w32(105);
	uint32_t t = 0;
	for (const auto &fr : frames) {
		// Frames are stamped one second apart from 1000 on, which keeps the capture in sending
		// order and the same on each run.
		w32(1000 + t++);
		w32(0);
		// Captured and original length are equal, because the frames are stored whole.
		w32((uint32_t)fr.size());
		w32((uint32_t)fr.size());
		f.write(reinterpret_cast<const char *>(fr.data()), (std::streamsize)fr.size());
	}
}

bool have_tshark()
{
	return std::system("command -v tshark >/dev/null 2>&1") == 0;
}

std::vector<std::string> tshark_fields(const std::string &pcap, const std::vector<std::string> &fields,
    const std::vector<std::string> &extra)
{
	// All occurrences of a field are printed, joined by commas, so a list such as the rates comes
	// back as one column.
	std::string cmd = "HOME=/tmp tshark -n -r " + pcap + " -T fields -E separator='|' -E occurrence=a -E aggregator=,";
	for (const auto &e : extra)
		cmd += " " + e;
	for (const auto &fl : fields)
		cmd += " -e " + fl;
	cmd += " 2>/dev/null";
	std::vector<std::string> out;
	FILE *p = popen(cmd.c_str(), "r");
	// If the command cannot be started the result is empty, which a caller sees as a wrong number
	// of lines.
	if (p == nullptr)
		return out;
	char line[8192];
	while (fgets(line, sizeof line, p) != nullptr) {
		std::string s(line);
		while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
			s.pop_back();
		out.push_back(s);
	}
	pclose(p);
	return out;
}

Bytes header(uint8_t fc0, uint8_t fc1, const uint8_t *a1, const uint8_t *a2, const uint8_t *a3,
    uint16_t seq, uint16_t dur)
{
	Bytes b = {fc0, fc1, (uint8_t)dur, (uint8_t)(dur >> 8)};
	b.insert(b.end(), a1, a1 + 6);
	b.insert(b.end(), a2, a2 + 6);
	b.insert(b.end(), a3, a3 + 6);
	// The number occupies the upper 12 bits, little-endian, with fragment 0: 78 gives 0xe0, 0x04.
	b.push_back((uint8_t)(seq << 4));
	b.push_back((uint8_t)(seq >> 4));
	return b;
}

Bytes elem(uint8_t id, const Bytes &data)
{
	// The length is one byte, so data must not exceed 255 bytes.
	Bytes b = {id, (uint8_t)data.size()};
	b.insert(b.end(), data.begin(), data.end());
	return b;
}

Bytes le16(uint16_t v) { return {(uint8_t)v, (uint8_t)(v >> 8)}; }

Bytes cat(std::initializer_list<Bytes> parts)
{
	Bytes b;
	for (const auto &p : parts)
		b.insert(b.end(), p.begin(), p.end());
	return b;
}

vx::mbuf *packet(const Bytes &b, const std::vector<int> &split) { return netw::packet(b, split); }
Bytes bytes(vx::mbuf *m) { return netw::bytes(m); }

std::vector<Bytes> take_all(vx::test_wlan *tw)
{
	std::vector<Bytes> v;
	// Each packet is copied before it is freed, until the driver's list is empty.
	for (vx::mbuf *m; (m = vx::test_wlan_take_sent(tw)) != nullptr;) {
		v.push_back(bytes(m));
		vx::m_freem(m);
	}
	return v;
}

std::vector<std::pair<int, Bytes>> elements(const Bytes &frame, size_t fixed)
{
	std::vector<std::pair<int, Bytes>> out;
	size_t p = 24 + fixed;
	// Stops at the first element whose header or data would pass the end of the frame. A tail of
	// {1, 9, 0x82} is left out, since nine bytes are claimed and one is there.
	while (p + 2 <= frame.size() && p + 2 + frame[p + 1] <= frame.size()) {
		out.push_back({frame[p], Bytes(frame.begin() + (long)p + 2, frame.begin() + (long)p + 2 + frame[p + 1])});
		p += 2 + frame[p + 1];
	}
	return out;
}

} // namespace wlw
