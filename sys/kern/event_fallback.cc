// Until the event queue is in the kernel: the note routines event sources call. No note
// can be attached without it, so an object's note list is always empty.
#include "kern/event.h"

KERNEL_BEGIN

__weak void knote(struct knote *, long) {}

__weak int filt_seltrue(struct knote *kn, long)
{
	kn->kn_data = 0;
	return 1;
}

KERNEL_END
