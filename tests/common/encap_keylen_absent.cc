// Worlds with radix trees but without the encapsulation dispatcher: the key bound is the
// one the dispatcher sets in every kernel, which the worlds' trees rely on (the export
// lists' keys, the routing tables'). Weak, so that a world's own answer wins.
#include "kern/systm.h"
#include "net/radix.h"

KERNEL_BEGIN

__weak void
encap_setkeylen(void)
{
	if (max_keylen < 60)
		max_keylen = 60;
}

KERNEL_END
