// The policy database's generation, read by the per-socket policy caches.
#include "kern/systm.h"
#include "netinet6/ipsec.h"

KERNEL_BEGIN

uint32_t ipsec_spdgen = 1;

void
ipsec_invalpcbcacheall(void)
{
	/* 0 never names a generation: a cache zeroed at creation is stale from the start. */
	if (ipsec_spdgen == 0xffffffffu)
		ipsec_spdgen = 1;
	else
		ipsec_spdgen++;
}

KERNEL_END
