// WEP: whole frames encrypted and decrypted in one pass over the buffer chains, the
// integrity value a table-driven CRC-32 over the plaintext.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "crypto/arc4/arc4.h"
#include "lib/kernel-support/libkern.h"
#include "net80211/ieee80211_var.h"

// Encrypts or decrypts one 802.11 frame into a newly built buffer chain and frees the input. The
// key is the 3-byte IV followed by the chosen slot's bytes, and one ARC4 stream runs over the
// payload and then over its CRC, so the order of the cipher calls decides which keystream bytes
// are used. Attaching fills the CRC table and picks the first IV, and must precede the first
// frame. The cipher context is created on first use and freed at detach.
KERNEL_BEGIN

namespace {

constexpr int WEP_IVLEN = 3;
constexpr int WEP_KIDLEN = 1;
constexpr int WEP_CRCLEN = 4;
constexpr int WEP_HDR = WEP_IVLEN + WEP_KIDLEN;
constexpr int WEP_GROW = WEP_HDR + WEP_CRCLEN;	/* 8 */

uint32_t crc_table[256];

/* A buffer for the rest of the output: a cluster when much remains. */
struct mbuf *
wep_more(struct mbuf *prev, int remaining)
{
	// On failure nothing is linked to prev, so the caller's chain stays intact and can be freed as
	// usual.
	struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
	if (n == nullptr)
		return nullptr;
	if (remaining >= MB_CLUSTER_MIN) {
		m_clget(n, M_DONTWAIT);
		if ((n->m_flags & MB_EXTERNAL) == 0) {
			m_free(n);
			return nullptr;
		}
	}
	n->m_len = 0;
	prev->m_next = n;
	return n;
}

} // namespace

void
wep_crc_table_init(void)
{
	// Each entry is the CRC effect of one byte, taken lowest bit first. Entry 0x80 shifts down to
	// 1 in seven steps, and the eighth makes it 0xedb88320.
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t c = i;
		for (int k = 0; k < 8; k++)
			c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
		crc_table[i] = c;
	}
}

uint32_t
wep_crc_update(uint32_t crc, const uint8_t *buf, u_int len)
{
	for (u_int i = 0; i < len; i++)
		crc = crc_table[(crc ^ buf[i]) & 0xff] ^ (crc >> 8);
	return crc;
}

void
ieee80211_crypto_attach(struct ifnet *ifp)
{
	wep_crc_table_init();
	ifp_ic(ifp)->wep_iv = arc4random();
}

void
ieee80211_crypto_detach(struct ifnet *ifp)
{
	struct ieee80211com *ic = ifp_ic(ifp);
	if (ic->wep_context != nullptr) {
		free(ic->wep_context, M_DEVBUF);
		ic->wep_context = nullptr;
	}
}

struct mbuf *
ieee80211_wep_crypt(struct ifnet *ifp, struct mbuf *m0, int txflag)
{
	struct ieee80211com *ic = ifp_ic(ifp);
	uint32_t *nomem = txflag ? &ic->stats.tx_no_mbuf : &ic->stats.rx_no_mbuf;
	struct mbuf *n0 = nullptr, *n, *m;
	uint8_t key[3 + WEP_KEYLEN_MAX], crcbuf[WEP_CRCLEN], crcv[WEP_CRCLEN];
	uint8_t *ivp;
	int kid, len, moff, noff, klen;
	uint32_t crc;

	if (ic->wep_context == nullptr) {
		// M_NOSLEEP can fail; the frame is then dropped and the next one tries again.
		ic->wep_context = malloc(arc4_ctxlen(), M_DEVBUF, M_NOSLEEP);
		if (ic->wep_context == nullptr) {
			ic->stats.crypto_no_memory++;
			goto fail;
		}
	}
	/* Shorter than header, IV and ICV: nothing to decrypt. */
	if (!txflag && m0->m_pkthdr.len < WLAN_HDR_LEN + WEP_GROW)
		goto fail;
	// m_pullup frees the chain when it fails, and the assignment leaves m0 null so that the fail
	// path does not free it twice.
	if (m0->m_len < WLAN_HDR_LEN && (m0 = m_pullup(m0, WLAN_HDR_LEN)) == nullptr)
		goto fail;

	n0 = m_gethdr(M_DONTWAIT, MT_DATA);
	if (n0 == nullptr) {
		(*nomem)++;
		goto fail;
	}
	m_copy_pkthdr(n0, m0);
	// A 100-byte frame becomes 108 on transmit, and a 108-byte one becomes 100 on receive.
	n0->m_pkthdr.len += txflag ? WEP_GROW : -WEP_GROW;
	if (n0->m_pkthdr.len >= MB_CLUSTER_MIN) {
		m_clget(n0, M_DONTWAIT);
		if ((n0->m_flags & MB_EXTERNAL) == 0) {
			(*nomem)++;
			goto fail;
		}
	}
	n0->m_len = WLAN_HDR_LEN;
	memcpy(WLAN_MTOD(n0, uint8_t *), WLAN_MTOD(m0, uint8_t *), WLAN_HDR_LEN);
	{
		auto *wh = WLAN_MTOD(n0, struct wlan_frame *);
		if (txflag) {
			kid = ic->wep_tx_key;
			wh->fc[1] |= FC1_WEP;
			uint32_t iv = ic->wep_iv;
			/* Skip the initialisation vectors known to weaken the key. */
			if (iv >= 0x03ff00 && (iv & 0xf8ff00) == 0x00ff00)
				iv += 0x0100;
			// The skipping above turns 0x03ff05 into 0x040005; this frame uses that value and the
			// next starts from 0x040006.
			ic->wep_iv = iv + 1;
			ivp = WLAN_MTOD(n0, uint8_t *) + WLAN_HDR_LEN;
			// Sent lowest byte first: 0x040005 goes out as 05 00 04.
			for (int i = 0; i < WEP_IVLEN; i++) {
				ivp[i] = (uint8_t)iv;
				iv >>= 8;
			}
			ivp[WEP_IVLEN] = (uint8_t)(kid << 6);
			n0->m_len += WEP_HDR;
		} else {
			wh->fc[1] &= ~FC1_WEP;
			uint8_t hdr[WEP_HDR];
			// Just the 24 header bytes are known to be contiguous, so the IV is copied out because
			// it may lie in a later buffer.
			m_copydata(m0, WLAN_HDR_LEN, WEP_HDR, hdr);
			ivp = nullptr;
			memcpy(key, hdr, WEP_IVLEN);
			kid = hdr[WEP_IVLEN] >> 6;
		}
	}
	if (txflag)
		memcpy(key, WLAN_MTOD(n0, uint8_t *) + WLAN_HDR_LEN, WEP_IVLEN);
	/* An empty slot would mean a public 3-byte key: refuse it. */
	klen = ic->wep_keys[kid].length;
	if (klen <= 0 || klen > WEP_KEYLEN_MAX)
		goto fail;
	memcpy(key + WEP_IVLEN, ic->wep_keys[kid].material, (size_t)klen);
	arc4_setkey(ic->wep_context, key, (u_int)(WEP_IVLEN + klen));

	/* The payload, piece by piece across both chains. */
	len = m0->m_pkthdr.len - WLAN_HDR_LEN - (txflag ? 0 : WEP_GROW);
	m = m0;
	// Transmit reads from offset 24; receive skips the IV and key ID and reads from 28.
	moff = WLAN_HDR_LEN + (txflag ? 0 : WEP_HDR);
	n = n0;
	noff = n0->m_len;
	crc = ~0u;
	while (len > 0) {
		// Steps over used-up and empty buffers. Running out of chain while len is positive means
		// the packet length promised more data than there is.
		while (m != nullptr && moff >= m->m_len) {
			moff -= m->m_len;
			m = m->m_next;
		}
		if (m == nullptr)
			goto fail;
		// Free space counts from the data pointer, which need not be at the start of the storage.
		int room = (int)m_area_size(n) - (int)(WLAN_MTOD(n, uint8_t *) - (uint8_t *)m_area(n)) - noff;
		if (room <= 0) {
			n = wep_more(n, len);
			if (n == nullptr) {
				(*nomem)++;
				goto fail;
			}
			noff = 0;
			room = (int)m_area_size(n);
		}
		int piece = m->m_len - moff;
		if (piece > room)
			piece = room;
		if (piece > len)
			piece = len;
		uint8_t *src = WLAN_MTOD(m, uint8_t *) + moff, *dst = WLAN_MTOD(n, uint8_t *) + noff;
		arc4_encrypt(ic->wep_context, dst, src, piece);
		// The CRC covers plaintext, which is the source when encrypting and the destination when
		// decrypting.
		crc = wep_crc_update(crc, txflag ? src : dst, (u_int)piece);
		moff += piece;
		noff += piece;
		n->m_len = noff;
		len -= piece;
	}
	crc = ~crc;
	for (int i = 0; i < WEP_CRCLEN; i++)
		crcbuf[i] = (uint8_t)(crc >> (8 * i));
	if (txflag) {
		int room = (int)m_area_size(n) - (int)(WLAN_MTOD(n, uint8_t *) - (uint8_t *)m_area(n)) - noff;
		if (room < WEP_CRCLEN) {
			n = wep_more(n, WEP_CRCLEN);
			if (n == nullptr) {
				ic->stats.tx_no_mbuf++;
				goto fail;
			}
			noff = 0;
		}
		// Must follow the whole payload, because the CRC is encrypted with the next four keystream
		// bytes.
		arc4_encrypt(ic->wep_context, WLAN_MTOD(n, uint8_t *) + noff, crcbuf, WEP_CRCLEN);
		n->m_len = noff + WEP_CRCLEN;
	} else {
		/* The received value may span buffers. */
		m_copydata(m0, m0->m_pkthdr.len - WEP_CRCLEN, WEP_CRCLEN, crcv);
		// ARC4 is an XOR stream, so the same call decrypts the received value.
		arc4_encrypt(ic->wep_context, crcv, crcv, WEP_CRCLEN);
		if (memcmp(crcv, crcbuf, WEP_CRCLEN) != 0) {
			ic->stats.rx_icv_failed++;
			goto fail;
		}
	}
	m_freem(m0);
	return n0;

fail:
	if (m0 != nullptr)
		m_freem(m0);
	if (n0 != nullptr)
		m_freem(n0);
	return nullptr;
}

KERNEL_END
