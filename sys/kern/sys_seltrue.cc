// Devices whose objects are always ready: their poll answers what was asked among read
// and write, and their read and write knotes are always true.
#include "kern/event.h"
#include "kern/select.h"

KERNEL_BEGIN

namespace {
void filt_seltrue_detach(struct knote *) {}
const struct filtops seltrue_event_filtops = {1, nullptr, filt_seltrue_detach, filt_seltrue};
}

int
seltrue(dev_t, int events, struct lwp *)
{
	return events & (POLLIN | POLLOUT | POLLRDNORM);
}

int
filt_seltrue(struct knote *kn, long)
{
	kn->kn_kevent.data = 0;
	return 1;
}

int
seltrue_kqfilter(dev_t, struct knote *kn)
{
	if ((uint32_t)kn->kn_kevent.filter > EVFILT_WRITE)
		return 1;
	kn->kn_filtops = &seltrue_event_filtops;
	return 0;
}

KERNEL_END
