// Tests of the key engine without the IPsec policy code: a request's level follows the
// usual rule with every default level at use.
#include "kern/systm.h"
#include "netinet/in.h"
#include "netkey/key.h"

KERNEL_BEGIN

__weak unsigned
ipsec_get_reqlevel(struct ipsecrequest *isr, int)
{
	if (isr == nullptr || isr->sp == nullptr)
		panic("ipsec_get_reqlevel: NULL pointer is passed.");
	switch (isr->level) {
	case IPSEC_LEVEL_USE:
		return IPSEC_LEVEL_USE;
	case IPSEC_LEVEL_REQUIRE:
	case IPSEC_LEVEL_UNIQUE:
		return IPSEC_LEVEL_REQUIRE;
	case IPSEC_LEVEL_DEFAULT:
		switch (isr->saidx.proto) {
		case IPPROTO_ESP:
		case IPPROTO_AH:
		case IPPROTO_IPCOMP:
			return IPSEC_LEVEL_USE;
		case IPPROTO_IPV4:
		case IPPROTO_IPV6:
			return IPSEC_LEVEL_REQUIRE;
		default:
			panic("ipsec_get_reqlevel: Illegal protocol defined %u\n", isr->saidx.proto);
		}
	default:
		panic("ipsec_get_reqlevel: Illegal IPsec level %u", isr->level);
	}
}

KERNEL_END
