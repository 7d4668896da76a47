/*
 * Console dumps of PF_KEY messages, policies, selectors, SAs, replay windows, mbufs and
 * socket addresses. Key bytes are never printed.
 */
#ifndef _NETKEY_KEY_DEBUG_H_
#define _NETKEY_KEY_DEBUG_H_

#include "kern/types.h"
#include "netkey/keydb.h"

/* Declares the dump routines for the key code, each of which borrows its argument through a const
   pointer and returns nothing, except kdebug_name_lookup, which returns a string. */
KERNEL_BEGIN

struct mbuf;
/* Naming these structures is enough for pointer parameters, so the header needn't include their
   definitions. */
struct sockaddr;

void ipsec_hexdump(const void *buf, int len);
void ipsec_bindump(const void *buf, int len);
void kdebug_sadb(const struct sadb_msg *base);
/* This and the routines down to kdebug_sadb_x_policy take the common extension header, so the
   compiler can't catch a call with the wrong extension. */
void kdebug_sadb_sa(const struct sadb_ext *ext);
void kdebug_sadb_lifetime(const struct sadb_ext *ext);
void kdebug_sadb_address(const struct sadb_ext *ext);
void kdebug_sadb_key(const struct sadb_ext *ext);
void kdebug_sadb_identity(const struct sadb_ext *ext);
void kdebug_sadb_prop(const struct sadb_ext *ext);
void kdebug_sadb_supported(const struct sadb_ext *ext);
void kdebug_sadb_x_sa2(const struct sadb_ext *ext);
void kdebug_sadb_x_policy(const struct sadb_ext *ext);
void kdebug_secpolicy(const struct secpolicy *sp);
void kdebug_secpolicyindex(const struct secpolicyindex *spidx);
void kdebug_secasindex(const struct secasindex *saidx);
void kdebug_secasv(const struct secasvar *sav);
void kdebug_secreplay(const struct secreplay *rpl);
void kdebug_mbufhdr(const struct mbuf *m);
void kdebug_mbuf(const struct mbuf *m);
void kdebug_sockaddr(const struct sockaddr *sa);
/* The count goes with the table because a bare pointer carries no length. */
const char *kdebug_name_lookup(const char *const *names, unsigned count, unsigned value);

KERNEL_END

#endif
