/*
 * IPv6 address text for the tests, independent of the kernel's own form: parsing of
 * hexadecimal groups with at most one "::" and an optional dotted IPv4 tail, and the
 * usual short form (lower case, no leading zeros, the longest run of two or more zero
 * groups, leftmost first, as "::").
 */
#ifndef _TESTS_HOST_NETINET6_IN6_TEXT_H_
#define _TESTS_HOST_NETINET6_IN6_TEXT_H_

#include <cstdio>
#include <string>
#include <vector>

#include "netinet6/in6.h"

namespace in6text {

inline bool
parse(const char *text, vx::in6_addr *out)
{
	std::vector<unsigned> head, tail;
	std::vector<unsigned> *cur = &head;
	std::string t(text);
	size_t i = 0;
	if (t.compare(0, 2, "::") == 0) {
		cur = &tail;
		i = 2;
	}
	while (i < t.size()) {
		size_t j = t.find(':', i);
		const std::string part = t.substr(i, j == std::string::npos ? std::string::npos : j - i);
		if (part.find('.') != std::string::npos) {
			unsigned a, b, c, d;
			if (std::sscanf(part.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4)
				return false;
			cur->push_back(a << 8 | b);
			cur->push_back(c << 8 | d);
		} else if (!part.empty()) {
			cur->push_back((unsigned)std::stoul(part, nullptr, 16));
		}
		if (j == std::string::npos)
			break;
		if (j + 1 < t.size() && t[j + 1] == ':') {
			if (cur == &tail)
				return false;
			cur = &tail;
			j++;
		}
		i = j + 1;
	}
	if (head.size() + tail.size() > 8)
		return false;
	*out = {};
	for (size_t k = 0; k < head.size(); k++)
		out->s6_addr16[k] = vx::htons((uint16_t)head[k]);
	for (size_t k = 0; k < tail.size(); k++)
		out->s6_addr16[8 - tail.size() + k] = vx::htons((uint16_t)tail[k]);
	return true;
}

inline std::string
format(const vx::in6_addr &a)
{
	unsigned g[8];
	for (int i = 0; i < 8; i++)
		g[i] = vx::ntohs(a.s6_addr16[i]);
	int best = -1, best_len = 1;
	for (int i = 0; i < 8;) {
		if (g[i] != 0) {
			i++;
			continue;
		}
		int j = i;
		while (j < 8 && g[j] == 0)
			j++;
		if (j - i > best_len) {
			best = i;
			best_len = j - i;
		}
		i = j;
	}
	std::string s;
	char b[8];
	for (int i = 0; i < 8; i++) {
		if (i == best) {
			s += "::";
			i += best_len - 1;
			continue;
		}
		if (!s.empty() && s.back() != ':')
			s += ':';
		std::snprintf(b, sizeof(b), "%x", g[i]);
		s += b;
	}
	return s;
}

} // namespace in6text

#endif
