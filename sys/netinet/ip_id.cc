// Random IPv4 identifications: a full-period congruential sequence modulo 31104 mapped
// through exponentiation in the group of the prime 32749, so that no value repeats within
// a generation; the top bit flips at every re-seed, so consecutive generations never meet.
#include "kern/systm.h"
#include "kern/kernel.h"
#include "lib/kernel-support/libkern.h"
#include "netinet/ip_var.h"

KERNEL_BEGIN

namespace {

constexpr uint16_t kRuMax = 30000;	/* values per seeding */
constexpr uint16_t kRuM = 31104;	/* 2^7 * 3^5 */
constexpr uint16_t kRuN = 32749;	/* prime; 32748 = 2^2 * 3 * 2729 */
constexpr uint16_t kRuGen = 2;
constexpr uint16_t kRuAgen = 7;
constexpr long kRuOut = 180;		/* seconds a seeding lasts */

uint16_t idgen_state, idgen_xor, idgen_offset, idgen_mult, idgen_incr, idgen_gen;
long idgen_deadline;
uint16_t idgen_count;
uint16_t idgen_topbit;

} // namespace

uint16_t
ip_id_powmod(uint16_t base, uint16_t exponent, uint16_t modulus)
{
	uint32_t s = 1, t = base;
	for (uint32_t u = exponent; u != 0; u >>= 1) {
		if (u & 1)
			s = (s * t) % modulus;
		t = (t * t) % modulus;
	}
	return (uint16_t)s;
}

void
ip_id_reseed(void)
{
	uint32_t r = arc4random();
	idgen_state = (uint16_t)((r & 0xffff) % kRuM);
	idgen_xor = (uint16_t)((r >> 16) & 0x7fff);
	idgen_offset = (uint16_t)(arc4random() & 0x7fff);

	r = arc4random();
	idgen_incr = (uint16_t)((r & 0xffff) | 1);
	idgen_mult = ip_id_powmod(kRuAgen, (uint16_t)((r >> 16) & 0xfffe), kRuM);
	while (idgen_incr % 3 == 0)
		idgen_incr += 2;

	/* A generator of the whole group: an exponent coprime with 32748. */
	uint32_t j = arc4random() % kRuN;
	while (j % 2 == 0 || j % 3 == 0 || j % 2729 == 0)
		j = (j + 1) % kRuN;
	idgen_gen = ip_id_powmod(kRuGen, (uint16_t)j, kRuN);

	idgen_deadline = time.tv_sec + kRuOut;
	idgen_count = 0;
	idgen_topbit = idgen_topbit == 0x8000 ? 0 : 0x8000;
}

uint16_t
ip_randomid(void)
{
	if (idgen_count >= kRuMax || time.tv_sec > idgen_deadline)
		ip_id_reseed();
	idgen_count++;
	idgen_state = (uint16_t)(((uint32_t)idgen_mult * idgen_state + idgen_incr) % kRuM);
	return idgen_topbit |
	    (ip_id_powmod(idgen_gen, (uint16_t)(idgen_offset + idgen_state), kRuN) ^ idgen_xor);
}

KERNEL_END
