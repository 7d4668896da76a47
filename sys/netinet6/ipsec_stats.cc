// The IPsec statistics and the tunables the transforms read.
#include "netinet6/ipsec.h"

// Defines the shared IPsec counters and switches with their starting values; ipsec_tree hands
// their addresses to sysctl, so the switches can change while the kernel runs.
KERNEL_BEGIN

struct ipsecstat ipsecstat;
struct ipsecstat ipsec6stat;

int ipsec_debug = 0;
int ip4_ah_cleartos = 1;
int ip4_ah_offsetmask = 0;
int ip4_ipsec_ecn = 0;
int ip6_ipsec_ecn = 0;
int ip4_ipsec_dfbit = 0;
int ip4_esp_trans_deflev = 1, ip4_esp_net_deflev = 1;
int ip4_ah_trans_deflev = 1, ip4_ah_net_deflev = 1;
int ip6_esp_trans_deflev = 1, ip6_esp_net_deflev = 1;
int ip6_ah_trans_deflev = 1, ip6_ah_net_deflev = 1;

KERNEL_END
