/* AES-XCBC-MAC (RFC 3566) as an authentication algorithm of the AH table. */
#ifndef _NETINET6_AH_AESXCBCMAC_H_
#define _NETINET6_AH_AESXCBCMAC_H_

#include "kern/types.h"
#include "crypto/rijndael/rijndael.h"

KERNEL_BEGIN

struct ah_calc_state;
struct secasvar;

/* One computation's context. */
struct aes_xcbc_state {
	uint8_t		e[16];		/* running CBC-MAC value */
	uint8_t		buf[16];	/* pending input; the last block stays here */
	uint32_t	buflen;
	uint32_t	k1s[RIJNDAEL_SCHED_WORDS];	/* schedule of K1 */
	int32_t		rounds;
	uint8_t		k2[16];		/* for a full last block */
	uint8_t		k3[16];		/* for a padded last block */
};

int ah_aes_xcbc_mac_init(struct ah_calc_state *state, struct secasvar *sav);
void ah_aes_xcbc_mac_loop(struct ah_calc_state *state, const uint8_t *addr, size_t len);
void ah_aes_xcbc_mac_result(struct ah_calc_state *state, uint8_t *addr, size_t len);

KERNEL_END

#endif
