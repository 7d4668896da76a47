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
struct ipsecrequest;
struct sockaddr;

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

/* The ESP header forms: old (no sequence number) and new. */
struct esp {
	uint32_t	esp_spi;
};
struct newesp {
	uint32_t	esp_spi;
	uint32_t	esp_seq;
};
/* Ends the body: pad length, next header. */
struct esptail {
	uint8_t		esp_padlen;
	uint8_t		esp_nxt;
};

const struct esp_algorithm *esp_algorithm_lookup(int id);
size_t esp_max_padbound(void);
int esp_max_ivlen(void);
int esp_schedule(const struct esp_algorithm *algo, struct secasvar *sav);
int esp_auth(struct mbuf *m, size_t skip, size_t length, struct secasvar *sav,
    uint8_t *sum);
int esp_common_ivlen(const struct esp_algorithm *algo, struct secasvar *sav);
int esp_cbc_decrypt(struct mbuf *m, size_t off, struct secasvar *sav,
    const struct esp_algorithm *algo, int ivlen);
int esp_cbc_encrypt(struct mbuf *m, size_t off, size_t plen, struct secasvar *sav,
    const struct esp_algorithm *algo, int ivlen);

/*
 * The engine under the CBC and counter modes: runs fn over the body from bodyoff to the
 * packet's end in blocks of blocklen (the last one shorter when allowed), reading each
 * in place when it lies in one mbuf, and replaces the body by new mbufs of whole blocks.
 * fn gets the source (in place or a copy), whether it is in place, the destination and
 * the block's length. 0, or ENOBUFS/EINVAL with the whole chain freed.
 */
typedef void (*esp_block_fn)(void *arg, uint8_t *src, bool inplace, uint8_t *dst, size_t n);
int esp_body_transform(struct mbuf *m, int bodyoff, int blocklen, bool partial_last,
    esp_block_fn fn, void *arg);

/*
 * ESP output for one request's SA. On an error the packet has been freed; on success it
 * is the ESP packet (IPv4: the total length raised; IPv6: the payload length is the
 * caller's). esp_output is the common body, af 2 or 24; esp_hdrsiz the bytes ESP adds
 * (121 while the SA is not usable).
 */
int esp_output(struct mbuf *m, uint8_t *nexthdrp, struct mbuf *md, struct ipsecrequest *isr,
    int af);
int esp4_output(struct mbuf *m, struct ipsecrequest *isr);
int esp6_output(struct mbuf *m, uint8_t *nexthdrp, struct mbuf *md, struct ipsecrequest *isr);
size_t esp_hdrsiz(struct ipsecrequest *isr);

/* ESP input: the protocol-switch rows for protocol 50 (esp4_input also serves ESP in
 * UDP, its ports in a tag of type 25). Both consume the packet on a drop; esp6_input
 * returns the next header after a transport-mode success, else 257. */
void esp4_input(struct mbuf *m, ...);
int esp6_input(struct mbuf **mp, int *offp, int proto);
/* ICMP reports about ESP packets: path-MTU updates for a known SA. */
void *esp4_ctlinput(int cmd, struct sockaddr *sa, void *v);
void *esp6_ctlinput(int cmd, struct sockaddr *sa, void *d);

KERNEL_END

#endif
