// Host tests and fuzz targets of IPv6 without the IPsec policy code: output asks for a
// policy and every packet gets "none"; references and debug switches answer the empty case;
// what reaches the IPComp row is freed.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "netinet6/in6.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "ipsec_absent.h"

KERNEL_BEGIN

struct secpolicy *
ipsec_absent_none(int *error)
{
	static struct secpolicy none = [] {
		struct secpolicy sp{};
		sp.policy = IPSEC_POLICY_NONE;
		sp.state = IPSEC_SPSTATE_ALIVE;
		sp.refcnt = 1 << 30;	/* never the last reference */
		return sp;
	}();
	*error = 0;
	none.refcnt++;
	return &none;
}

namespace {
int
absent_output(struct mbuf **mp)
{
	m_freem(*mp);
	*mp = nullptr;
	return EINVAL;
}
} // namespace

__weak bool ipsec_pcb_skip_ipsec(const struct ipsec_pcbpolicy *, int) { return false; }
__weak struct secpolicy *
ipsec6_getpolicybysock(struct mbuf *, u_int, struct socket *, int *error)
{
	return ipsec_absent_none(error);
}
__weak struct secpolicy *
ipsec6_getpolicybyaddr(struct mbuf *, u_int, int, int *error)
{
	return ipsec_absent_none(error);
}
__weak int
ipsec6_output_trans(struct ipsec_output_state6 *state, uint8_t *, struct mbuf *,
    struct secpolicy *, int, int *)
{
	return absent_output(&state->m);
}
__weak int
ipsec6_output_tunnel(struct ipsec_output_state6 *state, struct secpolicy *, int)
{
	return absent_output(&state->m);
}
__weak int
ipcomp6_input(struct mbuf **mp, int *, int)
{
	m_freem(*mp);
	*mp = nullptr;
	return IPPROTO_DONE;
}
__weak void ipsec_delaux(struct mbuf *) {}
__weak void key_freesp(struct secpolicy *sp) { sp->refcnt--; }
__weak uint32_t key_debug_level;
__weak struct ipsecstat ipsec6stat;

KERNEL_END
