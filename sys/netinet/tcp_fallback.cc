// Until the SYN cache and selective acknowledgement are in: a listener keeps no SYN (so
// passive opens are refused by silence), look-ups find nothing, and SACK is never
// offered or used.
#include "kern/systm.h"
#include "netinet/tcp_var.h"

KERNEL_BEGIN

__weak int tcp_do_sack = 0;
__weak int syn_cache_count = 0;
__weak void syn_cache_init(void) {}
__weak int
syn_cache_add(struct sockaddr *, struct sockaddr *, struct tcphdr *, unsigned int,
    struct socket *, struct mbuf *, uint8_t *, int, struct tcp_opt_info *)
{
	return 0;
}
__weak struct socket *
syn_cache_get(struct sockaddr *, struct sockaddr *, struct tcphdr *, unsigned int,
    unsigned int, struct socket *, struct mbuf *)
{
	return nullptr;
}
__weak void syn_cache_reset(struct sockaddr *, struct sockaddr *, struct tcphdr *) {}
__weak void syn_cache_unreach(struct sockaddr *, struct sockaddr *, struct tcphdr *) {}
__weak void syn_cache_cleanup(struct tcpcb *) {}

__weak void tcp_sack_option(struct tcpcb *, const struct tcphdr *, const uint8_t *, int) {}
__weak void tcp_del_sackholes(struct tcpcb *, const struct tcphdr *) {}
__weak void tcp_free_sackholes(struct tcpcb *) {}
/* Never called while SACK is off; Reno's bookkeeping is the safe reading. */
__weak void tcp_sack_newack(struct tcpcb *tp, const struct tcphdr *th) { tcp_reno_newack(tp, th); }
__weak void tcp_new_dsack(struct tcpcb *, tcp_seq, uint32_t) {}
__weak void tcp_sack_adjust(struct tcpcb *) {}
__weak struct sackhole *
tcp_sack_output(struct tcpcb *, int *sack_bytes_rexmt)
{
	*sack_bytes_rexmt = 0;
	return nullptr;
}
__weak int tcp_sack_numblks(const struct tcpcb *) { return 0; }

KERNEL_END
