// Where the key engine or the transforms' tables are not linked (some tests), the
// databases hold nothing and no algorithm is known. Without the IPv6 address layer, of
// IPv6 only the loopback address is this host's.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "netinet6/in6.h"
#include "netkey/key.h"
#include "netkey/key_algs.h"
#include "lib/kernel-support/libkern.h"

KERNEL_BEGIN

__weak struct mbuf *key_setdumpsa_spi(uint32_t) { return nullptr; }
__weak struct secpolicy *key_getspbyid(uint32_t) { return nullptr; }
__weak struct mbuf *key_setdumpsp(struct secpolicy *, uint8_t, uint32_t, uint32_t) { return nullptr; }
__weak void key_freesp(struct secpolicy *) {}
__weak bool key_sa_spi_at(int, uint32_t *) { return false; }
__weak bool key_sp_id_at(int, uint32_t *) { return false; }

__weak int
key_is_local_v6(const struct sockaddr_in6 *sin6)
{
	static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	return memcmp(&sin6->sin6_addr, loopback, 16) == 0;
}

__weak const struct ah_algorithm *ah_algorithm_lookup(int) { return nullptr; }
__weak const struct esp_algorithm *esp_algorithm_lookup(int) { return nullptr; }
__weak const struct ipcomp_algorithm *ipcomp_algorithm_lookup(int) { return nullptr; }
__weak int ipsec_debug;

/* Without the key engine an SA's next IV is fresh random bytes. */
__weak void
key_sa_stir_iv(struct secasvar *sav)
{
	if (sav == nullptr || sav->iv == nullptr || sav->ivlen <= 0)
		return;
	arc4randbytes(sav->iv, (size_t)sav->ivlen);
}

KERNEL_END
