// The test algorithm table: AH hmac-sha1 (3, 160 bits; a key of any other length does not
// mature) and none (251, 0-2048 bits), ESP AES-CBC (12, 128-256 bits, 16-byte IV) and null
// (11, 0-2048 bits), IPComp deflate (2).
#include "kern/systm.h"
#include "netkey/key_algs.h"
#include "netkey/keydb.h"

namespace vx {

namespace {
int
mature_by_len(struct secasvar *sav)
{
	return sav->key_auth == nullptr || sav->key_auth->sadb_key_bits != 160;
}
int zero(struct secasvar *) { return 0; }
int aes_ivlen(const struct esp_algorithm *, struct secasvar *) { return 16; }

const struct ah_algorithm ah_rows[] = {
	{nullptr, mature_by_len, 160, 160, "hmac-sha1", nullptr, nullptr, nullptr},
	{nullptr, zero, 0, 2048, "none", nullptr, nullptr, nullptr},
};
const struct esp_algorithm esp_rows[] = {
	{16, 16, zero, 128, 256, nullptr, "aes-cbc", aes_ivlen, nullptr, nullptr, nullptr,
	    nullptr, nullptr},
	{1, 0, zero, 0, 2048, nullptr, "null", nullptr, nullptr, nullptr, nullptr, nullptr,
	    nullptr},
};
const struct ipcomp_algorithm deflate = {nullptr, nullptr, 90};
} // namespace

const struct ah_algorithm *
ah_algorithm_lookup(int id)
{
	return id == 3 ? &ah_rows[0] : id == 251 ? &ah_rows[1] : nullptr;
}
const struct esp_algorithm *
esp_algorithm_lookup(int id)
{
	return id == 12 ? &esp_rows[0] : id == 11 ? &esp_rows[1] : nullptr;
}
const struct ipcomp_algorithm *
ipcomp_algorithm_lookup(int id)
{
	return id == 2 ? &deflate : nullptr;
}

} // namespace vx
