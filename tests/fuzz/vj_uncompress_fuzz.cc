// Header decompression from the wire: a sequence of (type, bytes) packets on one state,
// each given either to the core with its first buffer cut short of the packet (the PPP
// way) or to the in-place rebuild with exactly 224 bytes of headroom (the SLIP way). Every
// buffer is exactly its size, so any read or write outside it is caught; the state must
// keep its connection number in range and every rebuilt header inside its slot.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/slcompress.h"

namespace vx {
void *memcpy(void *d, const void *s, size_t n) { return ::memcpy(d, s, n); }
void *memmove(void *d, const void *s, size_t n) { return ::memmove(d, s, n); }
void *memset(void *d, int c, size_t n) { return ::memset(d, c, n); }
int memcmp(const void *a, const void *b, size_t n) { return ::memcmp(a, b, n); }
}  // namespace vx

using namespace vx;

static struct slcompress comp;

static void
check_state(const u_char *hdr, u_int hlen)
{
	if (comp.last_rx_id >= VJ_MAX_STATES && comp.last_rx_id != 255)
		abort();
	if (hdr == nullptr)
		return;
	const u_char *lo = comp.rx_slots[0].hdr;
	const u_char *hi = (const u_char *)&comp.rx_slots[VJ_MAX_STATES];
	if (hdr < lo || hdr + hlen > hi || hlen > VJ_MAX_HDR || hlen < 40)
		abort();
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Each packet: control byte (bits 0-1 type 0, 0x40, 0x70, 0x80; bit 2 the core with a
	// cut first buffer; bits 3-4 the data's misalignment), length byte, cut byte, bytes.
	static const u_int types[4] = {VJ_TYPE_ERROR, VJ_TYPE_IP, VJ_TYPE_UNCOMPRESSED_TCP,
	    VJ_TYPE_COMPRESSED_TCP};
	sl_compress_init(&comp);
	while (size >= 3) {
		const uint8_t ctl = data[0];
		size_t len = data[1];
		const uint8_t cut = data[2];
		data += 3;
		size -= 3;
		if (len > size)
			len = size;
		const u_int type = types[ctl & 3];
		if (ctl & 4) {
			size_t first = len == 0 ? 0 : cut % (len + 1);
			u_char *buf = (u_char *)malloc(first ? first : 1);
			std::memcpy(buf, data, first);
			u_char *hdr = nullptr;
			u_int hlen = 0;
			int n = sl_uncompress_tcp_core(buf, (int)first, (int)len, type, &comp, &hdr, &hlen);
			if (n > (int)first)
				abort();
			check_state(n >= 0 ? hdr : nullptr, hlen);
			free(buf);
		} else {
			const size_t mis = (ctl >> 3) & 3;
			std::vector<u_char> *v = new std::vector<u_char>(VJ_MAX_HDR + mis + len);
			u_char *start = v->data() + VJ_MAX_HDR + mis;
			std::memcpy(start, data, len);
			u_char *p = start;
			int n = sl_uncompress_tcp(&p, (int)len, type, &comp);
			if (n < 0 || n > (int)(len + VJ_MAX_HDR))
				abort();
			if (n > 0 && (p < v->data() || p + n > v->data() + v->size()))
				abort();
			check_state(nullptr, 0);
			delete v;
		}
		data += len;
		size -= len;
	}
	return 0;
}
