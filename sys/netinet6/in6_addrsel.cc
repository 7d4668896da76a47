// IPv6 address arithmetic: masks and prefixes, match lengths, scopes and zones, and the
// text form every log line of the stack uses. Nothing here reads the address lists.
#include "kern/systm.h"
#include "kern/log.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"

KERNEL_BEGIN

int
in6_mask2len(const struct in6_addr *mask, const uint8_t *lim)
{
	const uint8_t *p = mask->s6_addr;
	const uint8_t *end = p + 16;
	if (lim != nullptr && lim >= p && lim - p <= 16)
		end = lim;
	int len = 0;
	for (; p < end && *p == 0xff; p++)
		len += 8;
	int bits = 0;
	if (p < end) {
		while (bits < 8 && (*p & (0x80 >> bits)) != 0)
			bits++;
		// A byte of leading ones is checked for stray ones after its first zero; a
		// byte whose top bit is clear is taken as the end of the mask unexamined.
		if (bits != 0) {
			if ((*p & (0xff >> bits)) != 0)
				return -1;
		}
		for (p++; p < end; p++)
			if (*p != 0)
				return -1;
	}
	return len + bits;
}

void
in6_prefixlen2mask(struct in6_addr *mask, int len)
{
	static const uint8_t tail[] = {0x00, 0x80, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe};
	if ((unsigned)len > 128) {
		log(LOG_ERR, "in6_prefixlen2mask: invalid prefix length(%d)\n", len);
		return;
	}
	*mask = {};
	const int bytes = len / 8;
	for (int i = 0; i < bytes; i++)
		mask->s6_addr[i] = 0xff;
	if (len % 8 != 0)
		mask->s6_addr[bytes] = tail[len % 8];
}

int
in6_are_prefix_equal(const struct in6_addr *a, const struct in6_addr *b, int len)
{
	if (len < 0 || len > 128) {
		log(LOG_ERR, "in6_are_prefix_equal: invalid prefix length(%d)\n", len);
		return 0;
	}
	const int bytes = len / 8, bits = len % 8;
	for (int i = 0; i < bytes; i++)
		if (a->s6_addr[i] != b->s6_addr[i])
			return 0;
	if (bits != 0) {
		const uint8_t m = (uint8_t)(0xff << (8 - bits));
		if ((a->s6_addr[bytes] & m) != (b->s6_addr[bytes] & m))
			return 0;
	}
	return 1;
}

int
in6_matchlen(const struct in6_addr *a, const struct in6_addr *b)
{
	int match = 0;
	for (int i = 0; i < 16; i++) {
		const uint8_t x = a->s6_addr[i] ^ b->s6_addr[i];
		if (x == 0) {
			match += 8;
			continue;
		}
		for (uint8_t m = 0x80; (x & m) == 0; m >>= 1)
			match++;
		break;
	}
	return match;
}

int
in6_addrscope(const struct in6_addr *addr)
{
	const uint8_t *a = addr->s6_addr;
	if (a[0] == 0xfe) {
		if ((a[1] & 0xc0) == 0x80)
			return IPV6_ADDR_SCOPE_LINKLOCAL;
		if ((a[1] & 0xc0) == 0xc0)
			return IPV6_ADDR_SCOPE_SITELOCAL;
		return IPV6_ADDR_SCOPE_GLOBAL;
	}
	if (a[0] == 0xff) {
		switch (a[1] & 0x0f) {
		case IPV6_ADDR_SCOPE_NODELOCAL:
		case IPV6_ADDR_SCOPE_LINKLOCAL:
		case IPV6_ADDR_SCOPE_SITELOCAL:
			return a[1] & 0x0f;
		default:
			return IPV6_ADDR_SCOPE_GLOBAL;
		}
	}
	for (int i = 0; i < 15; i++)
		if (a[i] != 0)
			return IPV6_ADDR_SCOPE_GLOBAL;
	if (a[15] == 1)
		return IPV6_ADDR_SCOPE_NODELOCAL;
	if (a[15] == 0)
		return IPV6_ADDR_SCOPE_LINKLOCAL;	/* the unspecified address */
	return IPV6_ADDR_SCOPE_GLOBAL;
}

/* Links and interfaces are not told apart: a link's zone is its interface's index. */
int
in6_addr2scopeid(struct ifnet *ifp, const struct in6_addr *addr)
{
	switch (in6_addrscope(addr)) {
	case IPV6_ADDR_SCOPE_NODELOCAL:
		return -1;
	case IPV6_ADDR_SCOPE_LINKLOCAL:
		return ifp != nullptr ? ifp->if_table_index : 0;
	default:
		return 0;
	}
}

const char *
ip6_sprintf(const struct in6_addr *addr)
{
	static char bufs[8][48];
	static int next;
	static const char hex[] = "0123456789abcdef";
	next = (next + 1) % 8;
	char *const b = bufs[next];
	char *p = b;
	bool compressing = false, compressed = false;
	for (int i = 0; i < 8; i++) {
		const unsigned w = ntohs(addr->s6_addr16[i]);
		if (compressing) {
			if (w == 0) {
				if (i == 7)
					*p++ = ':';
				continue;
			}
			compressing = false;
			compressed = true;
		}
		if (w == 0) {
			if (!compressed && i < 7 && addr->s6_addr16[i + 1] == 0) {
				compressing = true;
				if (i == 0)
					*p++ = ':';
				*p++ = ':';
				continue;
			}
			*p++ = '0';
			*p++ = ':';
			continue;
		}
		for (int shift = 12; shift >= 0; shift -= 4)
			*p++ = hex[(w >> shift) & 0xf];
		*p++ = ':';
	}
	// Every group, written or omitted last, leaves one separator too many.
	*--p = '\0';
	return b;
}

KERNEL_END
