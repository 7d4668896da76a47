/* The AES-CBC ("rijndael-cbc") operations of the ESP algorithm table. */
#ifndef _NETINET6_ESP_RIJNDAEL_H_
#define _NETINET6_ESP_RIJNDAEL_H_

#include "kern/types.h"

/* Declares the four steps of the cipher: one gives the schedule's size, one fills it from the SA's
   key, and two handle single blocks with the filled schedule. */
KERNEL_BEGIN

struct esp_algorithm;
struct secasvar;

size_t esp_rijndael_schedlen(const struct esp_algorithm *);
int esp_rijndael_schedule(const struct esp_algorithm *, struct secasvar *);
int esp_rijndael_blockdecrypt(const struct esp_algorithm *, struct secasvar *, uint8_t *,
    uint8_t *);
int esp_rijndael_blockencrypt(const struct esp_algorithm *, struct secasvar *, uint8_t *,
    uint8_t *);

KERNEL_END

#endif
