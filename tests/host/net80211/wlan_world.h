/*
 * The 802.11 tests' world: the network interfaces' world started, a recording capture
 * (bpfattach2, bpf_mtap: raw 802.11 frames of link type 105 kept per attachment), link
 * messages recorded, a capture file writer and tshark reader, frame and element builders.
 * Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_NET80211_WLAN_WORLD_H_
#define _TESTS_HOST_NET80211_WLAN_WORLD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kern/mbuf.h"
#include "net80211/ieee80211_var.h"
#include "../../common/testwlan.h"

namespace wlw {

using Bytes = std::vector<uint8_t>;

void start();
/* Frames tapped on any raw (link type 105) capture since the last clear. */
std::vector<Bytes> &raw_frames();
/* Interfaces announced through rt_ifmsg, with the link state at the time. */
struct LinkMsg { struct vx::ifnet *ifp; int link_state; };
std::vector<LinkMsg> &link_msgs();

/* A pcap file of link type 105 holding the frames. */
void write_pcap(const std::string &path, const std::vector<Bytes> &frames);
/* tshark's fields for each frame (one line per frame, fields separated by '|'). */
std::vector<std::string> tshark_fields(const std::string &pcap, const std::vector<std::string> &fields,
    const std::vector<std::string> &extra = {});
bool have_tshark();

/* Frame builders: a 24-byte header (little-endian fields) and a body. */
Bytes header(uint8_t fc0, uint8_t fc1, const uint8_t *a1, const uint8_t *a2, const uint8_t *a3,
    uint16_t seq = 0, uint16_t dur = 0);
Bytes elem(uint8_t id, const Bytes &data);
Bytes le16(uint16_t v);
Bytes cat(std::initializer_list<Bytes> parts);
/* A packet from bytes, split in pieces. */
vx::mbuf *packet(const Bytes &b, const std::vector<int> &split = {});
Bytes bytes(vx::mbuf *m);

/* The sent frames of a driver, taken off its list (freed). */
std::vector<Bytes> take_all(vx::test_wlan *tw);

/* The elements of a management body, {id, data} in order. */
std::vector<std::pair<int, Bytes>> elements(const Bytes &frame, size_t fixed);

} // namespace wlw

#endif
