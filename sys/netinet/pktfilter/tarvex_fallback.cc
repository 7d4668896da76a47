// Until the filter's state table, fragment caches, NAT, authentication queue and proxies are
// in: nothing is remembered or translated, no lookup finds anything, their devices answer EIO.
#include "kern/systm.h"
#include "kern/errno.h"
#include "netinet/pktfilter/tarvex.h"

KERNEL_BEGIN

__attribute__((weak)) struct fr_rule *fr_checkauth(struct fr_pktinfo *, uint32_t *) { return nullptr; }
__attribute__((weak)) int fr_checknatin(struct fr_pktinfo *, uint32_t *) { return 0; }
__attribute__((weak)) int fr_checknatout(struct fr_pktinfo *, uint32_t *) { return 0; }
__attribute__((weak)) struct fr_rule *fr_knownfrag(struct fr_pktinfo *, uint32_t *) { return nullptr; }
__attribute__((weak)) struct fr_rule *fr_checkstate(struct fr_pktinfo *, uint32_t *) { return nullptr; }
__attribute__((weak)) void fr_statederef(struct fr_pktinfo *, void **isp) { *isp = nullptr; }
__attribute__((weak)) void fr_natderef(void **natp) { *natp = nullptr; }
__attribute__((weak)) int fr_newauth(struct mbuf *, struct fr_pktinfo *) { return 0; }
__attribute__((weak)) int fr_newfrag(struct fr_pktinfo *, uint32_t) { return -1; }
__attribute__((weak)) void *fr_addstate(struct fr_pktinfo *, void **, uint32_t) { return nullptr; }
__attribute__((weak)) int fr_ipid_knownfrag(struct fr_pktinfo *) { return -1; }
__attribute__((weak)) int fr_ipid_newfrag(struct fr_pktinfo *, uint32_t) { return 0; }
__attribute__((weak)) int fr_preauthcmd(u_long, struct fr_rule *, struct fr_rule **) { return EIO; }
__attribute__((weak)) int fr_natinit(void) { return 0; }
__attribute__((weak)) int fr_stateinit(void) { return 0; }
__attribute__((weak)) int fr_authinit(void) { return 0; }
__attribute__((weak)) int fr_fraginit(void) { return 0; }
__attribute__((weak)) int appr_init(void) { return 0; }
__attribute__((weak)) void fr_fragunload(void) {}
__attribute__((weak)) void fr_authunload(void) {}
__attribute__((weak)) void fr_natunload(void) {}
__attribute__((weak)) void fr_stateunload(void) {}
__attribute__((weak)) void appr_unload(void) {}
__attribute__((weak)) void fr_fragexpire(void) {}
__attribute__((weak)) void fr_timeoutstate(void) {}
__attribute__((weak)) void fr_natexpire(void) {}
__attribute__((weak)) void fr_authexpire(void) {}
__attribute__((weak)) void fr_natsync(struct ifnet *) {}
__attribute__((weak)) void fr_statesync(struct ifnet *) {}
__attribute__((weak)) int fr_nat_ioctl(caddr_t, u_long, int) { return EIO; }
__attribute__((weak)) int fr_state_ioctl(caddr_t, u_long, int) { return EIO; }
__attribute__((weak)) int fr_auth_ioctl(caddr_t, u_long, int) { return EIO; }

/* No fragment cache: its statistics read as zeros. */
__attribute__((weak)) int
fr_fragstats(caddr_t data)
{
	uint8_t zero[40] = {};
	return fr_outobj(data, zero, QZTOBJ_FRAGSTATS);
}

KERNEL_END
