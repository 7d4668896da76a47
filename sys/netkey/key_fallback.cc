// Until the key engine is in the kernel: its databases hold no association or policy.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "netkey/keydb.h"

KERNEL_BEGIN

__weak struct mbuf *key_setdumpsa_spi(uint32_t) { return nullptr; }
__weak struct secpolicy *key_getspbyid(uint32_t) { return nullptr; }
__weak struct mbuf *key_setdumpsp(struct secpolicy *, uint8_t, uint32_t, uint32_t) { return nullptr; }
__weak void key_freesp(struct secpolicy *) {}
__weak bool key_sa_spi_at(int, uint32_t *) { return false; }
__weak bool key_sp_id_at(int, uint32_t *) { return false; }

KERNEL_END
