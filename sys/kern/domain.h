/*
 * Protocol families. One constant record per family in link_set_domains; domaininit
 * attaches them at start-up into the list `domains`.
 */
#ifndef _KERN_DOMAIN_H_
#define _KERN_DOMAIN_H_

#include "kern/types.h"
#include "kern/link_set.h"
#include "kern/callout.h"

KERNEL_BEGIN

struct ifnet;
struct mbuf;
struct proc;
struct protosw;
struct sockaddr;

struct domain {
	int32_t		dom_family;
	const char	*dom_name;
	void		(*dom_init)(void);
	int		(*dom_externalize)(struct mbuf *, struct proc *);
	void		(*dom_dispose)(struct mbuf *);
	const struct protosw *dom_protosw;
	const struct protosw *dom_protoswNPROTOSW;	/* one past the last row */
	int		(*dom_rtattach)(void **, int);
	int32_t		dom_rtoffset;	/* bit offset of the routing key */
	int32_t		dom_maxrtkey;	/* bytes of the largest routing key */
	void		*(*dom_ifattach)(struct ifnet *);
	void		(*dom_ifdetach)(struct ifnet *, void *);
	struct domain	*dom_next;	/* next attached family */
};

/* The attached families: the first, and the link field of the last (or dh_first). */
struct domainhead {
	struct domain	*dh_first;
	struct domain	**dh_last;
};

/* Enters a family record in the set domaininit attaches. */
#define DOMAIN_DEFINE(dom)	__link_set_add_data(domains, dom)

extern struct domainhead domains;
extern struct callout pffasttimo_ch, pfslowtimo_ch;
extern unsigned long pffasttimo_now, pfslowtimo_now;

void domaininit(void);
void domain_attach(struct domain *dp);
struct domain *pffinddomain(int family);
const struct protosw *pffindtype(int family, int type);
const struct protosw *pffindproto(int family, int protocol, int type);
void pfctlinput(int cmd, struct sockaddr *sa);
void pfctlinput2(int cmd, struct sockaddr *sa, void *ctlparam);
void pffasttimo(void *arg);
void pfslowtimo(void *arg);

KERNEL_END

#endif
