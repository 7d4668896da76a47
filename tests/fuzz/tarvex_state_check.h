/*
 * The state table's invariants, checked after every step by the state fuzz targets and the
 * host oracle: the count, the list, the buckets and their lengths agree; every entry is on
 * one queue and in its bucket; queues are in expiry order; the wildcard count and every
 * rule's state count match the entries. Answers null, or what is wrong.
 */
#ifndef _TESTS_FUZZ_TARVEX_STATE_CHECK_H_
#define _TESTS_FUZZ_TARVEX_STATE_CHECK_H_

#include <cstdint>
#include <map>

#include "netinet/pktfilter/tarvex_state.h"

namespace pfcheck {

inline const char *
queue_order(const vx::fr_timeoutqueue *q)
{
	const vx::fr_tqentry *prev = nullptr;
	for (const vx::fr_tqentry *t = q->ifq_head; t != nullptr; t = t->tqe_next) {
		if (t->tqe_ifq != q)
			return "a queue entry names another queue";
		if (prev != nullptr && (int32_t)(t->tqe_die - prev->tqe_die) < 0)
			return "a queue out of expiry order";
		prev = t;
	}
	return nullptr;
}

inline const char *
state_invariants()
{
	using namespace vx;
	if (fr_state_init == 0)
		return ips_list == nullptr ? nullptr : "entries without a table";
	uint32_t n = 0, wild = 0;
	std::map<const fr_rule *, int> per_rule;
	for (const ipstate *is = ips_list; is != nullptr; is = is->is_next) {
		if (++n > 1000000)
			return "the list loops";
		if (is->is_rule != nullptr)
			per_rule[is->is_rule]++;
		if ((is->is_flags & IPS_WILDMASK) != 0 && (is->is_flags & IPS_CLONED) == 0)
			wild++;
		const fr_timeoutqueue *q = is->is_sti.tqe_ifq;
		if (q == nullptr)
			return "an entry on no queue";
		bool on = false;
		for (const fr_tqentry *t = q->ifq_head; t != nullptr && !on; t = t->tqe_next)
			on = t == &is->is_sti;
		if (!on)
			return "an entry missing from its queue";
		if (is->is_sti.tqe_parent != is)
			return "a queue entry owned by another";
		if (is->is_hv >= fr_statesize)
			return "a bucket out of range";
		bool in = false;
		for (const ipstate *e = ips_table[is->is_hv]; e != nullptr && !in; e = e->is_hnext)
			in = e == is;
		if (!in)
			return "an entry missing from its bucket";
		if (is->is_p == 6 && (is->is_state[0] >= IPF_TCP_NSTATES || is->is_state[1] >= IPF_TCP_NSTATES))
			return "a TCP state past the last";
	}
	if (n != ips_count)
		return "ips_count differs from the list";
	uint32_t sum = 0, used = 0;
	for (uint32_t i = 0; i < fr_statesize; i++) {
		uint32_t c = 0;
		for (const ipstate *e = ips_table[i]; e != nullptr; e = e->is_hnext)
			c++;
		if (c != ips_bucketlen[i])
			return "a bucket length differs from its chain";
		sum += c;
		used += c != 0;
	}
	if (sum != n)
		return "the buckets hold other than the list";
	if (used != ips_stats.iss_inuse)
		return "buckets in use";
	if (wild != ips_stats.iss_wild)
		return "the wildcard count";
	for (const auto &[r, c] : per_rule)
		if (r->rl_statecnt != c || r->rl_refcnt < c)
			return "a rule's state count or references";
	for (const fr_timeoutqueue *q = &ips_tqtqb[0]; q != nullptr; q = q->ifq_next)
		if (const char *e = queue_order(q))
			return e;
	for (const fr_timeoutqueue *q = ips_utqe; q != nullptr; q = q->ifq_next)
		if (const char *e = queue_order(q))
			return e;
	return nullptr;
}

} // namespace pfcheck

#endif
