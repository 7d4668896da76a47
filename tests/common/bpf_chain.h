/*
 * Bare mbuf chains over caller-owned bytes, for running the capture filter machine over
 * a packet cut into pieces: only the links, data pointers and lengths are set, so no
 * allocator is needed. Include after the kernel's mbuf header.
 */
#ifndef _TESTS_COMMON_BPF_CHAIN_H_
#define _TESTS_COMMON_BPF_CHAIN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bpfchain {

struct Chain {
	std::vector<vx::mbuf> bufs;
	/* Each piece in a buffer of exactly its size, so that reading past a piece is seen. */
	std::vector<std::vector<uint8_t>> pieces;
	const unsigned char *head() const
	{
		return reinterpret_cast<const unsigned char *>(&bufs[0]);
	}
};

/* Cuts bytes at the given lengths (the rest goes last; a trailing rest of 0 is dropped). */
inline Chain
make(const uint8_t *bytes, size_t len, const std::vector<size_t> &cuts)
{
	Chain c;
	size_t at = 0;
	for (size_t n : cuts) {
		if (n > len - at)
			n = len - at;
		c.pieces.emplace_back(bytes + at, bytes + at + n);
		at += n;
	}
	if (at < len || c.pieces.empty())
		c.pieces.emplace_back(bytes + at, bytes + len);
	c.bufs.resize(c.pieces.size());
	for (size_t i = 0; i < c.pieces.size(); i++) {
		vx::mbuf &m = c.bufs[i];
		m = vx::mbuf{};
		m.m_data = reinterpret_cast<char *>(c.pieces[i].data());
		m.m_len = (int32_t)c.pieces[i].size();
		m.m_next = i + 1 < c.pieces.size() ? &c.bufs[i + 1] : nullptr;
	}
	return c;
}

} // namespace bpfchain

#endif
