// Protocol families: attaching them at start-up, the look-ups, the fan-out of control
// events and the two protocol timers.
#include "kern/domain.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/systm.h"

// Keeps the attached protocol families on one linked list, which the look-ups, control events and
// timers all walk. domaininit fills the list from the link set and then arms both timers, whose
// handlers rearm themselves at the end of each run. Each family has an array of protocol entries
// that ends at dom_protoswNPROTOSW, and null handlers in it are skipped.
KERNEL_BEGIN

__link_set_decl(domains, struct domain);

// dh_last points at the link to fill next, at first dh_first itself, so appending needs no case
// for an empty list.
struct domainhead domains = { nullptr, &domains.dh_first };
struct callout pffasttimo_ch, pfslowtimo_ch;
unsigned long pffasttimo_now, pfslowtimo_now;

// The family is on the list before its own routine runs, and that runs before those of its
// protocols.
void
domain_attach(struct domain *dp)
{
	dp->dom_next = nullptr;
	*domains.dh_last = dp;
	domains.dh_last = &dp->dom_next;

	if (dp->dom_init != nullptr)
		(*dp->dom_init)();
	for (const struct protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
		if (pr->pr_init != nullptr)
			(*pr->pr_init)();

	if (max_linkhdr < 16)
		max_linkhdr = 16;
	// Worked out again at each attach, so that header sizes raised by the routines just called are
	// counted.
	max_hdr = max_linkhdr + max_protohdr;
	max_datalen = MHLEN - max_hdr;
}

void
domaininit(void)
{
	struct domain *const *dpp;
	struct domain *route = nullptr;

	/* The routing family last: its sockets may show every other family's tables. */
	__link_set_foreach(dpp, domains) {
		if ((*dpp)->dom_family == AF_ROUTE)
			route = *dpp;
		else
			domain_attach(*dpp);
	}
	if (route != nullptr)
		domain_attach(route);

	callout_init(&pffasttimo_ch);
	callout_init(&pfslowtimo_ch);
	callout_reset(&pffasttimo_ch, 1, pffasttimo, nullptr);
	callout_reset(&pfslowtimo_ch, 1, pfslowtimo, nullptr);
}

struct domain *
pffinddomain(int family)
{
	for (struct domain *dp = domains.dh_first; dp != nullptr; dp = dp->dom_next)
		if (dp->dom_family == family)
			return dp;
	return nullptr;
}

const struct protosw *
pffindtype(int family, int type)
{
	struct domain *dp = pffinddomain(family);
	if (dp == nullptr)
		return nullptr;
	for (const struct protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
		if (pr->pr_type != 0 && pr->pr_type == type)
			return pr;
	return nullptr;
}

// An exact match of protocol and type wins wherever it stands in the array. For SOCK_RAW, the
// first raw entry with protocol 0 is the fallback, which lets a raw socket open for a protocol
// that has no entry.
const struct protosw *
pffindproto(int family, int protocol, int type)
{
	const struct protosw *maybe = nullptr;

	if (family == 0)
		return nullptr;
	struct domain *dp = pffinddomain(family);
	if (dp == nullptr)
		return nullptr;
	for (const struct protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++) {
		if (pr->pr_protocol == protocol && pr->pr_type == type)
			return pr;
		if (type == SOCK_RAW && pr->pr_type == SOCK_RAW && pr->pr_protocol == 0 &&
		    maybe == nullptr)
			maybe = pr;
	}
	return maybe;
}

void
pfctlinput(int cmd, struct sockaddr *sa)
{
	for (struct domain *dp = domains.dh_first; dp != nullptr; dp = dp->dom_next)
		for (const struct protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW;
		    pr++)
			if (pr->pr_ctlinput != nullptr)
				(void)(*pr->pr_ctlinput)(cmd, sa, nullptr);
}

// Unlike pfctlinput, reaches only the family of sa and passes ctlparam on; a null sa does nothing.
void
pfctlinput2(int cmd, struct sockaddr *sa, void *ctlparam)
{
	if (sa == nullptr)
		return;
	for (struct domain *dp = domains.dh_first; dp != nullptr; dp = dp->dom_next) {
		if (dp->dom_family != sa->sa_family)
			continue;
		for (const struct protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW;
		    pr++)
			if (pr->pr_ctlinput != nullptr)
				(void)(*pr->pr_ctlinput)(cmd, sa, ctlparam);
	}
}

void
pffasttimo(void *arg)
{
	pffasttimo_now++;
	for (struct domain *dp = domains.dh_first; dp != nullptr; dp = dp->dom_next)
		for (const struct protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW;
		    pr++)
			if (pr->pr_fasttimo != nullptr)
				(*pr->pr_fasttimo)();
	// Five runs a second: at hz 100 the next one is 20 ticks away, counted from the end of this
	// walk.
	callout_reset(&pffasttimo_ch, hz / 5, pffasttimo, nullptr);
}

void
pfslowtimo(void *arg)
{
	pfslowtimo_now++;
	for (struct domain *dp = domains.dh_first; dp != nullptr; dp = dp->dom_next)
		for (const struct protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW;
		    pr++)
			if (pr->pr_slowtimo != nullptr)
				(*pr->pr_slowtimo)();
	// Two runs a second, so 50 ticks at hz 100.
	callout_reset(&pfslowtimo_ch, hz / 2, pfslowtimo, nullptr);
}

KERNEL_END
