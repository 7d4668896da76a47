// The IPv4 layer's statistics, tunables and shared state, read by the code at each use.
#include "kern/systm.h"
#include "kern/errno.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"

KERNEL_BEGIN

struct ipstat ipstat;
struct pfil_head inet_pfil_hook;
uint16_t ip_id;
struct rttimer_queue *ip_mtudisc_timeout_q;

int ipforwarding = 0;
int ipsendredirects = 1;
int ip_defttl = IPDEFTTL;
/* Source routes are refused unless turned on: replies must not follow a sender's route. */
int ip_forwsrcrt = 0;
int ip_directedbcast = 0;
int ip_allowsrcrt = 0;
int subnetsarelocal = 1;
int ip_mtudisc = 1;
int ip_mtudisc_timeout = 600;
int hostzeroisbroadcast = 1;
int anonportmin = 49152;
int anonportmax = 65535;
int lowportmin = 600;
int lowportmax = 1023;
int ip_checkinterface = 0;
int ip_do_randomid = 0;
int ip_do_loopback_cksum = 0;
int ipqmaxlen = 256;
int ipprintfs = 0;

const int inetctlerrmap[] = {
	0, 0, 0, 0, 0, EMSGSIZE, EHOSTDOWN, EHOSTUNREACH, EHOSTUNREACH, EHOSTUNREACH,
	ECONNREFUSED, ECONNREFUSED, EMSGSIZE, EHOSTUNREACH, 0, 0, 0, 0, 0, 0, ENOPROTOOPT,
};
static_assert(sizeof(inetctlerrmap) / sizeof(inetctlerrmap[0]) == 21, "21 requests");

KERNEL_END
