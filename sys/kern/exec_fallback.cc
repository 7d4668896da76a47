// Until program execution is in the kernel no executable format is registered, so no
// format can be running programs under an emulation.
#include "kern/exec.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak bool exec_format_uses_emul(const struct emul *) { return false; }

KERNEL_END
