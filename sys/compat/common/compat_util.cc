// The stack gap and the flag table shared by the old-interface handlers.
#include "compat/common/compat_util.h"
#include "kern/proc.h"
#include "kern/systm.h"

KERNEL_BEGIN

namespace {

/* The gap ends where the signal trampoline begins, just under the strings record. */
uaddr32_t
stackgap_end(struct proc *p)
{
	const struct emul *e = p->p_emul;
	return p->p_psstr - (uint32_t)(e->e_esigcode - e->e_sigcode);
}

} // namespace

uaddr32_t
stackgap_init(struct proc *p, size_t size)
{
	if (size == 0)
		size = STACKGAPLEN;
	if (size > STACKGAPLEN)
		panic("size %lu > STACKGAPLEN", (unsigned long)size);
	return (stackgap_end(p) - (uint32_t)size) & ~7u;
}

uaddr32_t
stackgap_alloc(struct proc *p, uaddr32_t *cursor, size_t size)
{
	const uint32_t rounded = (uint32_t)((size + 7) & ~(size_t)7);
	const uaddr32_t at = *cursor;
	if (rounded < size || (uint64_t)at + rounded > stackgap_end(p))
		return 0;
	*cursor = at + rounded;
	return at;
}

uint32_t
emul_flags_translate(const struct emul_flags *table, uint32_t flags, uint32_t *leftover)
{
	uint32_t result = 0;
	for (; table->ef_mask != 0; table++) {
		if ((flags & table->ef_mask) == table->ef_value) {
			flags &= ~table->ef_mask;
			result |= table->ef_result;
		}
	}
	if (leftover != nullptr)
		*leftover = flags;
	return result;
}

KERNEL_END
