// Fragment identifications and flow labels: a full-period congruential sequence mapped
// through exponentiation in a prime field and masked with a random seed; the top bit
// flips at every renewal, so consecutive periods never share a value.
#include "kern/systm.h"
#include "kern/kernel.h"
#include "lib/kernel-support/libkern.h"
#include "netinet6/ip6_var.h"

KERNEL_BEGIN

struct ip6_idgen ip6_idgen_32 = {32, 180, 1000000000, 2, 2147483629, 7, 1836660096,
    {2, 3, 59652323, 0}, 0, 0, 0, 0, 0, 0, 0, 0, 0};
struct ip6_idgen ip6_idgen_20 = {20, 180, 200000, 2, 524269, 7, 279936,
    {2, 3, 14563, 0}, 0, 0, 0, 0, 0, 0, 0, 0, 0};

uint32_t
ip6id_pmod(uint32_t base, uint32_t exponent, uint32_t modulus)
{
	uint64_t s = 1, t = base % modulus;
	for (uint32_t e = exponent; e != 0; e >>= 1) {
		if (e & 1)
			s = (s * t) % modulus;
		t = (t * t) % modulus;
	}
	return (uint32_t)(s % modulus);
}

namespace {
uint32_t
mask_of(uint32_t bits)
{
	return bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
}
} // namespace

void
ip6id_renew(struct ip6_idgen *p)
{
	p->x = arc4random() % p->m;
	p->seed = arc4random() & mask_of(p->bits - 1);
	p->seed2 = arc4random() & mask_of(p->bits - 1);

	p->b = (arc4random() & mask_of(p->bits)) | 1;
	p->a = ip6id_pmod(p->agen, (arc4random() & mask_of(p->bits)) & ~1u, p->m);
	while (p->b % 3 == 0)
		p->b += 2;

	uint32_t j = arc4random() % p->n;
	for (;;) {
		bool divisible = false;
		for (int i = 0; i < 4 && p->factors[i] != 0; i++)
			if (j % p->factors[i] == 0)
				divisible = true;
		if (!divisible)
			break;
		j = (j + 1) % p->n;
	}
	p->g = ip6id_pmod(p->gen, j, p->n);

	p->counter = 0;
	p->reseed_time = (uint32_t)time.tv_sec + p->reseed_interval;
	p->msb = p->msb != 0 ? 0 : 1u << (p->bits - 1);
}

uint32_t
ip6id_next(struct ip6_idgen *p)
{
	if (p->counter >= p->max_count || (uint32_t)time.tv_sec > p->reseed_time)
		ip6id_renew(p);
	const uint32_t skip = arc4random() & 3;
	if (p->counter + skip >= p->max_count)
		ip6id_renew(p);
	for (uint32_t i = 0; i <= skip; i++)
		p->x = (uint32_t)(((uint64_t)p->a * p->x + p->b) % p->m);
	p->counter += skip + 1;
	return (p->seed ^ ip6id_pmod(p->g, p->seed2 + p->x, p->n)) | p->msb;
}

uint32_t
ip6_randomid(void)
{
	return ip6id_next(&ip6_idgen_32);
}

uint32_t
ip6_randomflowlabel(void)
{
	return ip6id_next(&ip6_idgen_20) & IPV6_FLOWLABEL_MASK;
}

KERNEL_END
