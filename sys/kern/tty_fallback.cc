// Until terminals are in the kernel no session has a controlling terminal, so the
// process code never asks about one.
#include "kern/proc.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak struct pgrp *tty_pgrp(const struct tty *) { panic("tty_pgrp: no terminals"); }
__weak struct session *tty_session(const struct tty *) { panic("tty_session: no terminals"); }
__weak void tty_clear_pgrp(struct tty *) { panic("tty_clear_pgrp: no terminals"); }
__weak void tty_clear_session(struct tty *) { panic("tty_clear_session: no terminals"); }
__weak int ttywait(struct tty *) { panic("ttywait: no terminals"); }

KERNEL_END
