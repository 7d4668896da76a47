// Until the filter's application proxies are in: no proxy exists, so no rule can name one
// and no session carries one; proxy sessions loaded back with a saved session are kept on
// their list and freed with it; proxy control finds nothing to talk to.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "netinet/pktfilter/tarvex_nat.h"

KERNEL_BEGIN

__attribute__((weak)) struct ap_session *ap_sess_list;
__attribute__((weak)) int appr_init(void) { return 0; }
__attribute__((weak)) void appr_unload(void) {}
__attribute__((weak)) struct ap_proxy *appr_lookup(uint32_t, const char *) { return nullptr; }
__attribute__((weak)) void appr_free(struct ap_proxy *) {}
__attribute__((weak)) int appr_ok(struct fr_pktinfo *, void *, struct nat_rule *) { return 0; }
__attribute__((weak)) int appr_new(struct fr_pktinfo *, struct nat_session *) { return -1; }
__attribute__((weak)) int appr_match(struct fr_pktinfo *, struct nat_session *) { return -1; }
__attribute__((weak)) int appr_check(struct fr_pktinfo *, struct nat_session *) { return 0; }
__attribute__((weak)) int appr_ioctl(caddr_t, u_long, int) { return ESRCH; }

__attribute__((weak)) void
aps_free(struct ap_session *aps)
{
	if (aps == nullptr)
		return;
	for (struct ap_session **pp = &ap_sess_list; *pp != nullptr; pp = &(*pp)->aps_next) {
		if (*pp == aps) {
			*pp = aps->aps_next;
			break;
		}
	}
	if (aps->aps_data != nullptr && aps->aps_psiz != 0)
		free(aps->aps_data, M_TEMP);
	free(aps, M_TEMP);
}

KERNEL_END
