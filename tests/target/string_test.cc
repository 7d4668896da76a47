// The kernel's memory and string routines on the board, against a byte-at-a-time
// reference, over the shared tables.
#include "ktest.h"
#include "../common/string_cases.h"

namespace {

using namespace vxcases;

// The comparison routines promise only the sign of their result, so a return of 5 must match a
// table entry of 1.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

void fill(uint8_t *b, size_t n, uint8_t seed)
{
	// The step of 7 is odd, so values repeat only after 256 bytes and a shifted copy shows up as a
	// mismatch.
	for (size_t i = 0; i < n; i++)
		b[i] = (uint8_t)(seed + i * 7);
}

} // namespace

void
string_memory(int *failures)
{
	alignas(8) uint8_t a[span_buffer], b[span_buffer], ref[span_buffer];

	for (size_t off : span_offsets)
		for (size_t len : span_lengths) {
			fill(a, sizeof a, 1);
			fill(b, sizeof b, 99);
			// The source stays at offset 3 while the destination moves, which varies their
			// relative alignment.
			memcpy(b + off, a + 3, len);
			// The scan covers the whole buffer, so a write before off or past off + len is caught
			// too; it stops at the first bad byte.
			for (size_t i = 0; i < sizeof b; i++) {
				uint8_t want = (i >= off && i < off + len) ? a[3 + i - off] : (uint8_t)(99 + i * 7);
				if (b[i] != want) {
					KT_CHECK_EQ(b[i], want);
					break;
				}
			}
			fill(b, sizeof b, 5);
			memset(b + off, 0xa5, len);
			for (size_t i = 0; i < sizeof b; i++) {
				uint8_t want = (i >= off && i < off + len) ? 0xa5 : (uint8_t)(5 + i * 7);
				if (b[i] != want) {
					KT_CHECK_EQ(b[i], want);
					break;
				}
			}
			fill(a, sizeof a, 1);
			fill(b, sizeof b, 1);
			KT_CHECK_EQ(memcmp(a + off, b + off, len), 0);
			if (len > 0) {
				// Changing only the last byte proves that memcmp reads to the end; a zero length
				// has no such byte.
				b[off + len - 1] ^= 0x80;
				KT_CHECK(memcmp(a + off, b + off, len) != 0);
			}
		}

	for (const move_case &c : move_cases) {
		fill(a, 128, 3);
		fill(ref, 128, 3);
		// Going through tmp keeps the reference right when source and destination overlap in
		// either direction.
		uint8_t tmp[128];
		for (size_t i = 0; i < c.len; i++)
			tmp[i] = ref[c.src + i];
		for (size_t i = 0; i < c.len; i++)
			ref[c.dst + i] = tmp[i];
		memmove(a + c.dst, a + c.src, c.len);
		KT_CHECK_EQ(memcmp(a, ref, 128), 0);
	}
}

void
string_text(int *failures)
{
	for (const cmp_text_case &c : strcmp_cases)
		KT_CHECK_EQ(sign(strcmp(c.a, c.b)), c.sign);
	for (const cmp_text_case &c : strncmp_cases)
		KT_CHECK_EQ(sign(strncmp(c.a, c.b, c.n)), c.sign);
	for (const cmp_text_case &c : strcasecmp_cases)
		KT_CHECK_EQ(sign(strcasecmp(c.a, c.b)), c.sign);
	for (const cmp_text_case &c : strncasecmp_cases)
		KT_CHECK_EQ(sign(strncasecmp(c.a, c.b, c.n)), c.sign);
	for (const strtoul_case &c : strtoul_cases) {
		char *end = nullptr;
		unsigned long v = strtoul(c.text, &end, c.base);
		if (c.overflow) {
			KT_CHECK_EQ(v, ~0ul);
		} else {
			// A minus sign wraps in unsigned arithmetic: value 1 negated is expected as ~0ul.
			KT_CHECK_EQ(v, c.negated ? (unsigned long)-(long)c.value : c.value);
		}
		KT_CHECK_EQ((size_t)(end - c.text), c.end);
	}
}
