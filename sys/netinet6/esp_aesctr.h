/* AES counter mode (RFC 3686) as ESP's "aes-ctr" transform. */
#ifndef _NETINET6_ESP_AESCTR_H_
#define _NETINET6_ESP_AESCTR_H_

#include "kern/types.h"
#include "crypto/rijndael/rijndael.h"

/* Declares the functions that esp_core.cc puts in its aes-ctr table row, and the key schedule they
   keep in sav->sched. */
KERNEL_BEGIN

struct esp_algorithm;
struct mbuf;
struct secasvar;

/* The SA's schedule area. */
struct aes_ctr_sched {
	uint32_t	ek[RIJNDAEL_SCHED_WORDS];
	int32_t		rounds;
};
/* 60 round-key words of 4 bytes make 240, and the round count adds 4; esp_aesctr_schedlen reports
   this size to esp_schedule for its allocation. */
static_assert(sizeof(struct aes_ctr_sched) == 244, "the schedule area is 244 bytes");

int esp_aesctr_mature(struct secasvar *sav);
size_t esp_aesctr_schedlen(const struct esp_algorithm *algo);
int esp_aesctr_schedule(const struct esp_algorithm *algo, struct secasvar *sav);
int esp_aesctr_decrypt(struct mbuf *m, size_t off, struct secasvar *sav,
    const struct esp_algorithm *algo, int ivlen);
int esp_aesctr_encrypt(struct mbuf *m, size_t off, size_t plen, struct secasvar *sav,
    const struct esp_algorithm *algo, int ivlen);

KERNEL_END

#endif
