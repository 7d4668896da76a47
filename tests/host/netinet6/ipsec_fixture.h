/*
 * The IPsec transform tests' pieces: an SA with its key extensions and replay state as
 * the key engine would hand it over, and packet chains cut at chosen offsets (repeated
 * offsets give empty mbufs, lead moves the first byte off its word boundary). Include
 * after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_NETINET6_IPSEC_FIXTURE_H_
#define _TESTS_HOST_NETINET6_IPSEC_FIXTURE_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "netkey/keydb.h"

namespace ipsecfx {

using Bytes = std::vector<uint8_t>;

/* A PF_KEY key extension holding key with the given bit count (-1: 8 per byte). */
inline Bytes
key_ext(const Bytes &key, int bits = -1)
{
	Bytes ext(sizeof(vx::sadb_key) + ((key.size() + 7) & ~size_t(7)));
	vx::sadb_key k{ (uint16_t)(ext.size() / 8), 8,
	    (uint16_t)(bits < 0 ? key.size() * 8 : (size_t)bits), 0 };
	std::memcpy(ext.data(), &k, sizeof(k));
	if (!key.empty())
		std::memcpy(ext.data() + sizeof(k), key.data(), key.size());
	return ext;
}

struct Sa {
	Bytes aext, eext, ivbuf;
	vx::secreplay replay{};
	vx::secasvar sav{};

	Sa(int alg_enc, const Bytes &ekey, int alg_auth, const Bytes &akey, uint32_t flags = 0,
	    int ebits = -1, int abits = -1)
	{
		sav.alg_enc = (uint8_t)alg_enc;
		sav.alg_auth = (uint8_t)alg_auth;
		sav.flags = flags;
		sav.state = SADB_SASTATE_MATURE;
		if (!ekey.empty() || ebits >= 0) {
			eext = key_ext(ekey, ebits);
			sav.key_enc = reinterpret_cast<vx::sadb_key *>(eext.data());
		}
		if (!akey.empty() || abits >= 0) {
			aext = key_ext(akey, abits);
			sav.key_auth = reinterpret_cast<vx::sadb_key *>(aext.data());
		}
		if ((flags & SADB_X_EXT_OLD) == 0)
			sav.replay = &replay;
	}
	void set_iv(const Bytes &iv)
	{
		ivbuf = iv;
		sav.iv = reinterpret_cast<vx::caddr_t>(ivbuf.data());
		sav.ivlen = (int)iv.size();
	}
	~Sa()
	{
		if (sav.sched != nullptr)
			vx::free(sav.sched, vx::M_SECA);
	}
	Sa(const Sa &) = delete;
	Sa &operator=(const Sa &) = delete;
};

/* A packet of the bytes cut at the offsets (ascending), its first byte lead (< 8) bytes
 * into its storage. */
inline vx::mbuf *
chain(const Bytes &b, std::vector<int> cuts = {}, int lead = 0)
{
	cuts.push_back((int)b.size());
	/* A piece longer than a cluster is split further. */
	std::vector<int> all;
	int prev = 0;
	for (int c : cuts) {
		while (c - prev > MCLBYTES - 8)
			all.push_back(prev += MCLBYTES - 8);
		all.push_back(prev = c);
	}
	vx::mbuf *top = nullptr, **mp = &top;
	int at = 0;
	for (int c : all) {
		vx::mbuf *m = top == nullptr ? vx::m_gethdr(M_DONTWAIT, MT_DATA)
		    : vx::m_get(M_DONTWAIT, MT_DATA);
		const int len = c - at;
		const int l = top == nullptr ? lead : 0;
		if (len + l > (top == nullptr ? MHLEN : MLEN))
			vx::m_clget(m, M_DONTWAIT);
		m->m_data += l;
		m->m_len = len;
		if (len > 0)
			std::memcpy(m->m_data, b.data() + at, (size_t)len);
		at = c;
		*mp = m;
		mp = &m->m_next;
	}
	top->m_pkthdr.len = (int)b.size();
	return top;
}

inline Bytes
range(size_t n, uint8_t from = 0)
{
	Bytes b(n);
	for (size_t i = 0; i < n; i++)
		b[i] = (uint8_t)(from + i);
	return b;
}

inline Bytes
cat(std::initializer_list<Bytes> parts)
{
	Bytes r;
	for (const Bytes &p : parts)
		r.insert(r.end(), p.begin(), p.end());
	return r;
}

} // namespace ipsecfx

#endif
