// The Internet checksum: 16-bit words summed in the CPU's own byte order (the sum
// commutes with a byte swap), 64 bytes per step with the high halves kept apart.
#include "machine/in_cksum.h"
#include "kern/mbuf.h"
#include "kern/systm.h"

KERNEL_BEGIN

namespace {

/* Aligned loads from packet bytes. */
typedef uint16_t __attribute__((__may_alias__)) u16a;
typedef uint32_t __attribute__((__may_alias__)) u32a;

inline uint32_t
fold(uint32_t sum)
{
	sum = (sum & 0xffff) + (sum >> 16);
	sum = (sum & 0xffff) + (sum >> 16);
	return sum;
}

/* The word whose bytes in memory are a, then b. */
inline uint32_t
word_of(uint8_t a, uint8_t b)
{
	uint8_t bytes[2] = { a, b };
	uint16_t w;
	memcpy(&w, bytes, 2);
	return w;
}

inline uint32_t
swap16(uint32_t w)
{
	return ((w & 0xff) << 8) | ((w >> 8) & 0xff);
}

} // namespace

uint32_t
in_cksum_partial(const void *buf, int len, uint32_t partial, int odd)
{
	const uint8_t *p = static_cast<const uint8_t *>(buf);
	uint32_t sum = 0;
	bool swap = odd != 0;

	if (len <= 0)
		return fold(partial);

	/*
	 * From an odd address the aligned words pair the bytes the other way round: the
	 * first byte takes the second place of a word and the result is swapped back.
	 */
	if (reinterpret_cast<uintptr_t>(p) & 1) {
		sum += word_of(0, *p);
		p++;
		len--;
		swap = !swap;
	}
	if ((reinterpret_cast<uintptr_t>(p) & 2) && len >= 2) {
		sum += *reinterpret_cast<const u16a *>(p);
		p += 2;
		len -= 2;
	}

	const u32a *w = reinterpret_cast<const u32a *>(p);
	uint32_t high = 0;
	while (len >= 72) {
		uint32_t lo = 0, hi = 0;
		for (int i = 0; i < 16; i++) {
			lo += w[i] & 0xffff;
			hi += w[i] >> 16;
		}
		sum += fold(lo);
		high += fold(hi);
		sum = fold(sum);
		high = fold(high);
		w += 16;
		len -= 64;
	}
	while (len >= 4) {
		sum += *w & 0xffff;
		high += *w >> 16;
		w++;
		len -= 4;
	}
	sum = fold(sum) + fold(high);
	p = reinterpret_cast<const uint8_t *>(w);
	if (len >= 2) {
		sum += *reinterpret_cast<const u16a *>(p);
		p += 2;
		len -= 2;
	}
	if (len == 1)
		sum += word_of(*p, 0);

	sum = fold(sum);
	if (swap)
		sum = swap16(sum);
	return fold(sum + partial);
}

int
in_cksum(struct mbuf *m, int len)
{
	uint32_t sum = 0;
	int odd = 0;

	for (; m != nullptr && len > 0; m = m->m_next) {
		if (m->m_len == 0)
			continue;
		int mlen = m->m_len < len ? m->m_len : len;
		sum = in_cksum_partial(m->m_data, mlen, sum, odd);
		if (mlen & 1)
			odd = !odd;
		len -= mlen;
	}
	if (len > 0)
		printf("cksum: out of data, %d\n", len);
	return (int)(~sum & 0xffff);
}

int
in4_cksum(struct mbuf *m, uint8_t nxt, int off, int len)
{
	uint32_t sum = 0;
	int odd = 0;

	if (nxt != 0) {
		/* The pseudo-header: addresses from the IPv4 header, protocol, length. */
		const uint8_t *ip = reinterpret_cast<const uint8_t *>(m->m_data);
		for (int i = 12; i < 20; i += 2)
			sum += word_of(ip[i], ip[i + 1]);
		sum += word_of(0, nxt);
		sum += word_of((uint8_t)(len >> 8), (uint8_t)len);
		sum = fold(sum);
	}

	while (m != nullptr && off > 0) {
		if (m->m_len > off)
			break;
		off -= m->m_len;
		m = m->m_next;
	}
	for (; m != nullptr && len > 0; m = m->m_next, off = 0) {
		if (m->m_len - off <= 0)
			continue;
		int mlen = m->m_len - off < len ? m->m_len - off : len;
		sum = in_cksum_partial(m->m_data + off, mlen, sum, odd);
		if (mlen & 1)
			odd = !odd;
		len -= mlen;
	}
	if (len > 0)
		printf("cksum: out of data, %d\n", len);
	return (int)(~sum & 0xffff);
}

KERNEL_END
