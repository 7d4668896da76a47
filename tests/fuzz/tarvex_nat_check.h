/*
 * The NAT tables against their own counters, for the NAT fuzz targets: every session on
 * the list is in its two buckets, bucket lengths and the in-use and wildcard counts agree
 * with a count, no bucket is over its limit. Null when they agree, else what is wrong.
 */
#ifndef _TESTS_FUZZ_TARVEX_NAT_CHECK_H_
#define _TESTS_FUZZ_TARVEX_NAT_CHECK_H_

#include "netinet/pktfilter/tarvex_nat.h"

namespace pfcheck {

inline const char *
nat_invariants()
{
	using namespace vx;
	if (fr_nat_init == 0)
		return nat_instances != nullptr ? "sessions without tables" : nullptr;
	uint32_t n = 0, wild = 0;
	for (nat_session *s = nat_instances; s != nullptr; s = s->nat_next) {
		n++;
		if ((s->nat_flags & SI_WILDP) != 0)
			wild++;
		for (int t = 0; t < 2; t++) {
			if (s->nat_hv[t] >= nat_tabsz)
				return "bucket index out of the table";
			bool found = false;
			for (nat_session *e = nat_table[t][s->nat_hv[t]]; e != nullptr; e = e->nat_hnext[t])
				found |= e == s;
			if (!found)
				return "session missing from its bucket";
		}
		if (s->nat_ref < 1)
			return "listed session without a reference";
	}
	if (n != nat_stats.ns_inuse)
		return "in-use count";
	if (wild != nat_stats.ns_wilds)
		return "wildcard count";
	for (int t = 0; t < 2; t++) {
		uint32_t total = 0;
		for (uint32_t b = 0; b < nat_tabsz; b++) {
			uint32_t len = 0;
			for (nat_session *e = nat_table[t][b]; e != nullptr; e = e->nat_hnext[t])
				len++;
			if (len != nat_bucketlen[t][b])
				return "bucket length";
			if (len > fr_nat_maxbucket)
				return "bucket over its limit";
			total += len;
		}
		if (total != n)
			return "table holds other sessions than the list";
	}
	return nullptr;
}

} // namespace pfcheck

#endif
