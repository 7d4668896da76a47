// Selective acknowledgement: the sender's scoreboard of holes built from the peer's SACK
// blocks, the choice of what to retransmit in recovery, and the receiver's block count.
// Holes come from a pool without waiting and are bounded per connection and in all; when
// either runs out the scoreboard is less precise, never wrong about acknowledged data.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "machine/intr.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"

KERNEL_BEGIN

POOL_INIT(sackhole_pool, sizeof(struct sackhole), 0, 0, 0, "sackholepl", nullptr);
int tcp_do_sack = 1;
int tcp_sack_tp_maxholes = 32;
int tcp_sack_globalmaxholes = 1024;
int tcp_sack_globalholes;

namespace {

constexpr int kMaxBlocks = (TCP_MAXOLEN - 2) / 8;

struct sack_block {
	tcp_seq left, right;
};

uint32_t
get32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

tcp_seq
seq_max(tcp_seq a, tcp_seq b)
{
	return seq_gt(a, b) ? a : b;
}

tcp_seq
seq_min(tcp_seq a, tcp_seq b)
{
	return seq_lt(a, b) ? a : b;
}

bool
limit_reached(const struct tcpcb *tp)
{
	return tp->snd_hole_count >= tcp_sack_tp_maxholes ||
	    tcp_sack_globalholes >= tcp_sack_globalmaxholes;
}

struct sackhole *
hole_alloc(struct tcpcb *tp, tcp_seq start, tcp_seq end, tcp_seq rxmit)
{
	auto *h = static_cast<struct sackhole *>(pool_get(&sackhole_pool, PR_NOSLEEP));
	if (h == nullptr)
		return nullptr;
	h->start = start;
	h->end = end;
	h->rxmit = rxmit;
	tp->snd_hole_count++;
	tcp_sack_globalholes++;
	return h;
}

void
hole_free(struct tcpcb *tp, struct sackhole *h)
{
	tailq_remove(&tp->snd_holes, h, &sackhole::sack_link);
	pool_put(&sackhole_pool, h);
	tp->snd_hole_count--;
	tcp_sack_globalholes--;
}

} // namespace

void
tcp_sack_option(struct tcpcb *tp, const struct tcphdr *th, const uint8_t *cp, int optlen)
{
	const tcp_seq ack = th->th_ack;
	if ((tp->t_flags & TF_USE_SACK) == 0 || (th->th_flags & TH_ACK) == 0 ||
	    optlen < TCPOLEN_SACK + 2 || (optlen - 2) % TCPOLEN_SACK != 0 ||
	    tcp_sack_tp_maxholes == 0 || tcp_sack_globalmaxholes == 0 ||
	    seq_lt(ack, tp->snd_una) || seq_gt(ack, tp->snd_max))
		return;

	const tcp_seq acked = seq_max(ack, tp->snd_una);
	struct sack_block blk[kMaxBlocks];
	int n = 0;
	for (int i = 0; i < (optlen - 2) / TCPOLEN_SACK && i < kMaxBlocks; i++) {
		const uint8_t *b = cp + 2 + TCPOLEN_SACK * i;
		const struct sack_block nb = {get32(b), get32(b + 4)};
		if (seq_leq(nb.right, acked) || seq_gt(nb.right, tp->snd_max) ||
		    seq_geq(nb.left, nb.right))
			continue;
		int j = n++;
		for (; j > 0 && seq_gt(blk[j - 1].left, nb.left); j--)
			blk[j] = blk[j - 1];
		blk[j] = nb;
	}

	struct sackhole *cur = tailq_first(&tp->snd_holes);
	for (int i = 0; i < n; i++) {
		const tcp_seq left = blk[i].left, right = blk[i].right;
		if (seq_geq(right, tp->snd_fack))
			tp->snd_fack = right;
		if (tailq_empty(&tp->snd_holes)) {
			if (tcp_sack_globalholes >= tcp_sack_globalmaxholes)
				return;
			/* A block reaching down to the ACK leaves nothing missing below it. */
			if (seq_gt(left, ack)) {
				struct sackhole *h = hole_alloc(tp, ack, left, ack);
				if (h == nullptr)
					return;
				tailq_insert_head(&tp->snd_holes, h, &sackhole::sack_link);
			}
			tp->rcv_last_sack = right;
			cur = tailq_first(&tp->snd_holes);
			continue;
		}
		while (cur != nullptr) {
			if (seq_leq(right, cur->start))
				break;
			if (seq_geq(left, cur->end)) {
				cur = tailq_next(cur, &sackhole::sack_link);
				continue;
			}
			if (seq_leq(left, cur->start) && seq_geq(right, cur->end)) {
				struct sackhole *next = tailq_next(cur, &sackhole::sack_link);
				hole_free(tp, cur);
				cur = next;
				break;
			}
			if (seq_leq(left, cur->start)) {
				cur->start = right;
				cur->rxmit = seq_max(cur->rxmit, cur->start);
				break;
			}
			if (seq_geq(right, cur->end)) {
				cur->end = left;
				cur->rxmit = seq_min(cur->rxmit, cur->end);
				cur = tailq_next(cur, &sackhole::sack_link);
				break;
			}
			/* Strictly inside: split in two around the block. */
			if (limit_reached(tp))
				return;
			struct sackhole *h = hole_alloc(tp, right, cur->end, seq_max(cur->rxmit, right));
			if (h == nullptr)
				return;
			tailq_insert_after(&tp->snd_holes, cur, h, &sackhole::sack_link);
			cur->end = left;
			cur->rxmit = seq_min(cur->rxmit, left);
			cur = h;
			break;
		}
		if (seq_lt(tp->rcv_last_sack, left)) {
			/* What lies between the highest block so far and this one is missing. */
			if (limit_reached(tp))
				return;
			struct sackhole *h = hole_alloc(tp, tp->rcv_last_sack, left, tp->rcv_last_sack);
			if (h == nullptr)
				continue;
			tailq_insert_tail(&tp->snd_holes, h, &sackhole::sack_link);
		}
		if (seq_lt(tp->rcv_last_sack, right))
			tp->rcv_last_sack = right;
	}
}

void
tcp_del_sackholes(struct tcpcb *tp, const struct tcphdr *th)
{
	/* Only what a possible cumulative ACK says. */
	if ((th->th_flags & TH_ACK) == 0 || seq_gt(th->th_ack, tp->snd_max))
		return;
	const tcp_seq lastack = seq_max(th->th_ack, tp->snd_una);
	struct sackhole *next;
	for (struct sackhole *h = tailq_first(&tp->snd_holes); h != nullptr; h = next) {
		next = tailq_next(h, &sackhole::sack_link);
		if (seq_leq(h->end, lastack)) {
			hole_free(tp, h);
			continue;
		}
		if (seq_lt(h->start, lastack)) {
			h->start = lastack;
			h->rxmit = seq_max(h->rxmit, lastack);
		}
		break;
	}
}

void
tcp_free_sackholes(struct tcpcb *tp)
{
	while (struct sackhole *h = tailq_first(&tp->snd_holes))
		hole_free(tp, h);
	tp->snd_hole_count = 0;
}

struct sackhole *
tcp_sack_output(struct tcpcb *tp, int *sack_bytes_rexmt)
{
	*sack_bytes_rexmt = 0;
	if ((tp->t_flags & TF_USE_SACK) == 0)
		return nullptr;
	for (struct sackhole *h = tailq_first(&tp->snd_holes); h != nullptr;
	    h = tailq_next(h, &sackhole::sack_link)) {
		if (seq_geq(h->rxmit, h->end)) {
			*sack_bytes_rexmt += (int)(h->rxmit - h->start);
			continue;
		}
		if (seq_lt(h->rxmit, tp->snd_una))
			continue;
		*sack_bytes_rexmt += (int)(h->rxmit - h->start);
		return h;
	}
	return nullptr;
}

void
tcp_sack_adjust(struct tcpcb *tp)
{
	struct sackhole *h = tailq_first(&tp->snd_holes);
	if (h == nullptr || seq_geq(tp->snd_nxt, tp->rcv_last_sack))
		return;
	for (struct sackhole *next; (next = tailq_next(h, &sackhole::sack_link)) != nullptr;
	    h = next) {
		if (seq_lt(tp->snd_nxt, h->end))
			return;
		if (seq_lt(tp->snd_nxt, next->start)) {
			/* Between two holes: the peer holds this already. */
			tp->snd_nxt = next->start;
			return;
		}
	}
	if (seq_geq(tp->snd_nxt, h->end))
		tp->snd_nxt = tp->rcv_last_sack;
}

void
tcp_sack_newack(struct tcpcb *tp, const struct tcphdr *th)
{
	const tcp_seq ack = th->th_ack;
	if (tp->t_partial_acks < 0) {
		tp->t_dupack_count = 0;
		return;
	}
	if (seq_lt(ack, tp->snd_recover)) {
		tp->t_partial_acks++;
		tcp_timer_disarm(tp, TCPT_REXMT);
		tp->t_rtt_start = 0;
		const uint32_t seg = tp->t_seg_size != 0 ? tp->t_seg_size : 1;
		const uint32_t segs = (ack - tp->snd_una) / seg > 2 ? 2 : 1;
		int rexmt;
		(void)tcp_sack_output(tp, &rexmt);
		tp->snd_cwnd = (uint32_t)rexmt + (tp->snd_nxt - tp->sack_new_data) + segs * seg;
		tp->t_flags |= TF_ACK_NOW;
		(void)tcp_output(tp);
		return;
	}
	const uint32_t out = tp->snd_max - ack;
	tp->snd_cwnd = out < tp->snd_ssthresh ? out + tp->t_seg_size : tp->snd_ssthresh;
	tp->t_partial_acks = -1;
	tp->t_dupack_count = 0;
	if (seq_gt(ack, tp->snd_fack))
		tp->snd_fack = ack;
}

int
tcp_sack_numblks(const struct tcpcb *tp)
{
	if ((tp->t_flags & TF_USE_SACK) == 0)
		return 0;
	const int n = ((tp->rcv_sack_flags & TCP_SACK_DSACK_PENDING) ? 1 : 0) + tp->t_segqlen;
	return n < TCP_SACK_MAXBLKS ? n : TCP_SACK_MAXBLKS;
}

void
tcp_new_dsack(struct tcpcb *tp, tcp_seq seq, uint32_t len)
{
	/* An old segment without data duplicates nothing; an empty block is no block. */
	if ((tp->t_flags & TF_USE_SACK) == 0 || len == 0)
		return;
	tp->rcv_dsack_block[0] = seq;
	tp->rcv_dsack_block[1] = seq + len;
	tp->rcv_sack_flags |= TCP_SACK_DSACK_PENDING;
}

KERNEL_END
