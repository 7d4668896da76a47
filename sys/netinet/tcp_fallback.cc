// Until selective acknowledgement is in: SACK is never offered or used.
#include "kern/systm.h"
#include "netinet/tcp_var.h"

KERNEL_BEGIN

__weak int tcp_do_sack = 0;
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
