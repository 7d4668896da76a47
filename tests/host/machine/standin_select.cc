// Weak stand-ins of the descriptor layer's readiness helpers for always-ready devices.
#include "kern/event.h"
#include "kern/select.h"

namespace vx {
#define WEAK __attribute__((weak))

namespace {
void seltrue_kq_detach(struct knote *) {}
const struct filterops seltrue_filtops = {1, nullptr, seltrue_kq_detach, filt_seltrue};
}

WEAK int seltrue(dev_t, int events, struct lwp *)
{
	return events & (POLLIN | POLLOUT | POLLRDNORM);
}

WEAK int seltrue_kqfilter(dev_t, struct knote *kn)
{
	if (kn->kn_filter != EVFILT_READ && kn->kn_filter != EVFILT_WRITE)
		return 1;
	kn->kn_fop = &seltrue_filtops;
	return 0;
}
} // namespace vx
