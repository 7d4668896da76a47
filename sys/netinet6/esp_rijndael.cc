// AES-CBC for ESP: the SA's schedule area holds a two-schedule context; ESP chains the
// blocks itself and has checked the key length (128, 192 or 256 bits) before scheduling.
#include "netinet6/esp_rijndael.h"

#include "crypto/rijndael/rijndael.h"
#include "netinet6/esp.h"
#include "netkey/keydb.h"

KERNEL_BEGIN

size_t
esp_rijndael_schedlen(const struct esp_algorithm *)
{
	return sizeof(rijndael_dual_keys);
}

int
esp_rijndael_schedule(const struct esp_algorithm *, struct secasvar *sav)
{
	const struct sadb_key *k = sav->key_enc;
	rijndael_set_key(static_cast<rijndael_dual_keys *>(sav->sched), sadb_key_bytes(k),
	    k->sadb_key_bits & ~7);
	return 0;
}

int
esp_rijndael_blockdecrypt(const struct esp_algorithm *, struct secasvar *sav, uint8_t *s,
    uint8_t *d)
{
	rijndael_decrypt(static_cast<const rijndael_dual_keys *>(sav->sched), s, d);
	return 0;
}

int
esp_rijndael_blockencrypt(const struct esp_algorithm *, struct secasvar *sav, uint8_t *s,
    uint8_t *d)
{
	rijndael_encrypt(static_cast<const rijndael_dual_keys *>(sav->sched), s, d);
	return 0;
}

KERNEL_END
