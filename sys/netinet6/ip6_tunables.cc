// The IPv6 layer's tunables, with their compiled-in defaults.
#include "kern/systm.h"
#include "kern/sysctl.h"
#include "kern/socket.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netinet6/ip6_var.h"

KERNEL_BEGIN

int ip6_forwarding = 0;
int ip6_sendredirects = 1;
int ip6_defhlim = 64;
int ip6_defmcasthlim = 1;
int ip6_accept_rtadv = 0;
int ip6_maxfragpackets = 200;
int ip6_maxfrags = 200;
int ip6_log_interval = 5;
int ip6_hdrnestlimit = 50;
int ip6_dad_count = 1;
int ip6_auto_flowlabel = 1;
int ip6_use_deprecated = 1;
int ip6_rr_prune = 5;
int ip6_v6only = 1;
int ip6_keepfaith = 0;
int ip6_gif_hlim = 30;
int ip6_anonportmin = 49152;
int ip6_anonportmax = 65535;
int ip6_lowportmin = 600;
int ip6_lowportmax = 1023;

KERNEL_END
