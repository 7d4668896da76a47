// Until the event queue is in the kernel: the note routines event sources call. No note
// can be attached without it, so an object's note list is always empty.
#include "kern/event.h"
#include "kern/systm.h"
#include "miscfs/genfs/genfs.h"

KERNEL_BEGIN

__weak void knote(struct knote *, long) {}

__weak int filt_seltrue(struct knote *kn, long)
{
	kn->kn_data = 0;
	return 1;
}

/* The vnode filters' view of a note; no note exists without the event queue. */
__weak off_t knote_file_offset(const struct knote *)
{
	panic("knote_file_offset: no event queue in this kernel");
}
__weak uint32_t knote_sfflags(const struct knote *)
{
	panic("knote_sfflags: no event queue in this kernel");
}
__weak uint32_t knote_fflags(const struct knote *)
{
	panic("knote_fflags: no event queue in this kernel");
}
__weak void knote_add_fflags(struct knote *, uint32_t)
{
	panic("knote_add_fflags: no event queue in this kernel");
}

KERNEL_END
