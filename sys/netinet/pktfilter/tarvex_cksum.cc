// Incremental adjustment of Internet checksums for rewritten header words: one stored
// delta serves both directions (added on the way out, subtracted on the way back).
#include "kern/systm.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_state.h"

KERNEL_BEGIN

namespace {
inline uint32_t fold(uint32_t v) { return (v & 0xffff) + (v >> 16); }

void
adjust(uint16_t *sp, uint32_t add)
{
	uint32_t x = (~(uint32_t)ntohs(*sp)) & 0xffff;
	x += add;
	x = fold(x);
	x = fold(x);
	*sp = htons((uint16_t)(~x & 0xffff));
}
} // namespace

uint32_t
fr_sumdelta(uint32_t oldv, uint32_t newv)
{
	const uint32_t s1 = fold(fold(oldv));
	uint32_t s2 = fold(fold(newv));
	if (s2 < s1)
		s2--;	/* the ones'-complement borrow */
	const uint32_t d = s2 - s1;
	return fold(fold(d));
}

void
fix_outcksum(struct fr_pktinfo *, uint16_t *sp, uint32_t n)
{
	if (n == 0)
		return;
	adjust(sp, n);
}

void
fix_incksum(struct fr_pktinfo *, uint16_t *sp, uint32_t n)
{
	if (n == 0)
		return;
	adjust(sp, (~n) & 0xffff);
}

void
fix_datacksum(uint16_t *sp, uint32_t n)
{
	if (n == 0)
		return;
	adjust(sp, n);
}

KERNEL_END
