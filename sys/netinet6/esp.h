/*
 * ESP encryption algorithms: one read-only record per algorithm, selected by its PF_KEY
 * encryption id. The optional operations are null where an algorithm has none.
 */
#ifndef _NETINET6_ESP_H_
#define _NETINET6_ESP_H_

#include "kern/types.h"

KERNEL_BEGIN

struct mbuf;
struct secasvar;

struct esp_algorithm {
	size_t	padbound;	/* pad boundary; the block length of a CBC cipher */
	int	fixed_ivlen;	/* IV bytes, or -1 when it depends on the SA */
	int	(*mature)(struct secasvar *);
	int	keymin;		/* bits */
	int	keymax;
	size_t	(*schedlen)(const struct esp_algorithm *);
	const char *name;
	int	(*ivlen)(const struct esp_algorithm *, struct secasvar *);
	int	(*decrypt)(struct mbuf *, size_t, struct secasvar *,
		    const struct esp_algorithm *, int);
	int	(*encrypt)(struct mbuf *, size_t, size_t, struct secasvar *,
		    const struct esp_algorithm *, int);
	int	(*schedule)(const struct esp_algorithm *, struct secasvar *);
	int	(*blockdecrypt)(const struct esp_algorithm *, struct secasvar *, uint8_t *,
		    uint8_t *);
	int	(*blockencrypt)(const struct esp_algorithm *, struct secasvar *, uint8_t *,
		    uint8_t *);
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct esp_algorithm) == 13 * 4, "13 machine words");
#endif

KERNEL_END

#endif
