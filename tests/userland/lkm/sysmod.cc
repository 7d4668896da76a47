// A system-call module for the lkms program: the first free module slot answers 42 plus
// its argument. Built with the kernel's flags as a relocatable object, which the program
// links to the address the kernel reserves for it.
#include "kern/lkm.h"
#include "kern/param.h"

namespace {

/* Called with jal: the module's text is one piece, so a near call reaches it. */
__attribute__((noinline, near)) register_t
answer(int32_t arg)
{
	return 42 + arg;
}

int
sysmod_call(struct lwp *, const void *v, register_t *rv)
{
	rv[0] = answer(*static_cast<const int32_t *>(v));
	return 0;
}

const struct sysent sysmod_sysent = {1, 4, 0, sysmod_call};

struct lkm_syscall sysmod_info = {
	{LM_SYSCALL, "sysmod", -1, LKM_VERSION, OSREVISION, ",DIAGNOSTIC"},
	&sysmod_sysent,
	{0, 0, 0, nullptr},
};

} // namespace

extern "C" int
sysmod_entry(struct lkm_module_entry *lkmtp, int cmd, int)
{
	lkmtp->private_ = &sysmod_info.lkm;
	return lkmdispatch(lkmtp, cmd);
}
