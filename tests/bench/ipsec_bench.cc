// The IPsec transforms' costs on the board, in simulated instructions per packet of a
// 1400-byte payload: ESP output and input (tunnel mode, the inner packet requeued on
// ipintrq and taken off again untimed) for three cipher and authenticator pairs, AH
// output, and deflate both ways. Each figure is the least of a few rounds, less an empty
// measurement; the packets are made and freed outside the marks.
// After the NFS lines: the policy lookup, ip_output under ESP over lo0, and a 1 MiB TCP
// transfer over lo0 under the same ESP policy (one round, both ends).
#include "bench_counter.h"
#include "kern/malloc.h"
#include "kern/kthread.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/ip_var.h"
#include "netinet6/ah.h"
#include "netinet6/esp.h"
#include "netinet6/ipcomp.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keydb.h"
#include "netkey/keysock.h"
#include "net/pfkeyv2.h"

namespace {

constexpr int kRounds = 4;
constexpr int kPayload = 1400;

struct BenchSa {
	struct secashead head;
	struct secasvar sav;
	struct secreplay replay;
	char bitmap[8];
	uint8_t eext[8 + 40], aext[8 + 24], iv[16];
};

BenchSa bench_sa;

void
bench_key(uint8_t *ext, int bytes, uint8_t fill, struct sadb_key **slot)
{
	sadb_key k{ (uint16_t)((8 + bytes + 7) / 8), 8, (uint16_t)(bytes * 8), 0 };
	memcpy(ext, &k, sizeof(k));
	for (int i = 0; i < bytes; i++)
		ext[8 + i] = (uint8_t)(fill + 7 * i);	/* no DES weak key */
	*slot = reinterpret_cast<struct sadb_key *>(ext);
}

/* A tunnel SA to 10.0.0.2 in the key engine's SPI hash, held by the database. */
void
bench_sa_make(uint16_t proto, int enc, int ebytes, int ivlen, int auth, int abytes)
{
	BenchSa *s = &bench_sa;
	memset(s, 0, sizeof(*s));
	for (int i = 0; i < 2; i++) {
		auto *sin = reinterpret_cast<struct sockaddr_in *>(i == 0 ? &s->head.saidx.src
		    : &s->head.saidx.dst);
		sin->sin_len = sizeof(*sin);
		sin->sin_family = AF_INET;
		const uint8_t a[4] = { 10, 0, 0, (uint8_t)(i + 1) };
		memcpy(&sin->sin_addr, a, 4);
	}
	s->head.saidx.proto = proto;
	s->head.saidx.mode = IPSEC_MODE_TUNNEL;
	s->sav.sah = &s->head;
	s->sav.spi = htonl(0x3001);
	s->sav.state = SADB_SASTATE_MATURE;
	s->sav.refcnt = 1;
	s->sav.alg_enc = (uint8_t)enc;
	s->sav.alg_auth = (uint8_t)auth;
	if (ebytes > 0)
		bench_key(s->eext, ebytes, 0x31, &s->sav.key_enc);
	bench_key(s->aext, abytes, 0x52, &s->sav.key_auth);
	s->sav.iv = reinterpret_cast<caddr_t>(s->iv);
	s->sav.ivlen = ivlen;
	s->replay.wsize = sizeof(s->bitmap);
	s->replay.bitmap = s->bitmap;
	s->sav.replay = &s->replay;
	int x = splsoftnet();
	list_insert_head(&key_spi_hash[key_spi_bucket(s->sav.spi)], &s->sav, &secasvar::spihash);
	splx(x);
}

void
bench_sa_remove(void)
{
	int x = splsoftnet();
	list_remove(&bench_sa.sav, &secasvar::spihash);
	splx(x);
	if (bench_sa.sav.sched != nullptr)
		free(bench_sa.sav.sched, M_SECA);
	if (bench_sa.sav.refcnt != 1)
		panic("bench: an SA reference was kept");
}

/* An outer IPv4 header alone in the first mbuf, then the payload in a cluster: an inner
 * IPv4 header and text. */
struct mbuf *
bench_tunnel_packet(uint8_t proto)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
	if (m == nullptr || n == nullptr)
		panic("bench: no mbuf");
	m_clget(n, M_DONTWAIT);
	if ((n->m_flags & MB_EXTERNAL) == 0)
		panic("bench: no cluster");
	const uint8_t ip[20] = { 0x45, 0, (uint8_t)((20 + kPayload) >> 8),
		(uint8_t)(20 + kPayload), 0, 1, 0, 0, 64, proto, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2 };
	memcpy(m->m_data, ip, sizeof(ip));
	m->m_len = 20;
	n->m_data += 64;	/* room for the header block in front */
	const uint8_t inner[20] = { 0x45, 0, (uint8_t)(kPayload >> 8), (uint8_t)kPayload, 0, 2,
		0, 0, 64, 17, 0, 0, 192, 0, 2, 1, 192, 0, 2, 2 };
	memcpy(n->m_data, inner, sizeof(inner));
	static const char text[] = "The quick brown fox jumps over the lazy dog. ";
	for (int i = 20; i < kPayload; i++)
		n->m_data[i] = text[i % (sizeof(text) - 1)];
	n->m_len = kPayload;
	m->m_next = n;
	m->m_pkthdr.len = 20 + kPayload;
	return m;
}

uint32_t
bench_base(void)
{
	uint32_t least = 0;
	for (int r = 0; r < kRounds; r++) {
		const uint32_t t0 = insns();
		const uint32_t d = insns() - t0;
		if (r == 0 || d < least)
			least = d;
	}
	return least;
}

void
bench_esp(const char *out_name, const char *in_name, int enc, int ebytes, int ivlen,
    int auth, int abytes, uint32_t base)
{
	bench_sa_make(IPPROTO_ESP, enc, ebytes, ivlen, auth, abytes);
	uint32_t out = 0, in = 0;
	for (int r = 0; r < kRounds; r++) {
		struct mbuf *m = bench_tunnel_packet(IPPROTO_IPV4);
		struct ipsecrequest isr;
		memset(&isr, 0, sizeof(isr));
		isr.saidx.proto = IPPROTO_ESP;
		isr.sav = &bench_sa.sav;
		uint32_t t0 = insns();
		int error = esp4_output(m, &isr);
		uint32_t d = insns() - t0;
		if (error != 0)
			panic("bench: %s failed (%d)", out_name, error);
		if (r == 0 || d < out)
			out = d;
		const uint64_t ok = ipsecstat.in_ok;
		int s = splnet();
		t0 = insns();
		esp4_input(m, 20, IPPROTO_ESP);
		d = insns() - t0;
		m = ifq_dequeue(&ipintrq);
		splx(s);
		if (m == nullptr || ipsecstat.in_ok != ok + 1 || m->m_pkthdr.len != kPayload)
			panic("bench: %s did not deliver the inner packet", in_name);
		m_freem(m);
		if (r == 0 || d < in)
			in = d;
	}
	bench_sa_remove();
	printf("bench: %s %u\n", out_name, (unsigned)(out - base));
	printf("bench: %s %u\n", in_name, (unsigned)(in - base));
}

void
bench_ah(uint32_t base)
{
	bench_sa_make(IPPROTO_AH, 0, 0, 0, 3, 20);
	uint32_t out = 0;
	for (int r = 0; r < kRounds; r++) {
		struct mbuf *m = bench_tunnel_packet(IPPROTO_IPV4);
		struct ipsecrequest isr;
		memset(&isr, 0, sizeof(isr));
		isr.saidx.proto = IPPROTO_AH;
		isr.sav = &bench_sa.sav;
		const uint32_t t0 = insns();
		const int error = ah4_output(m, &isr);
		const uint32_t d = insns() - t0;
		if (error != 0)
			panic("bench: ah4_output failed (%d)", error);
		m_freem(m);
		if (r == 0 || d < out)
			out = d;
	}
	bench_sa_remove();
	printf("bench: ah4_output_sha1 %u\n", (unsigned)(out - base));
}

void
bench_deflate(uint32_t base)
{
	uint32_t comp = 0, decomp = 0;
	for (int r = 0; r < kRounds; r++) {
		struct mbuf *m = bench_tunnel_packet(108);
		size_t len = 0;
		uint32_t t0 = insns();
		int error = deflate_compress(m, m->m_next, &len);
		uint32_t d = insns() - t0;
		if (error != 0 || len == 0 || len >= (size_t)kPayload)
			panic("bench: deflate_compress failed (%d)", error);
		if (r == 0 || d < comp)
			comp = d;
		m->m_pkthdr.len = 20 + (int)len;
		t0 = insns();
		error = deflate_decompress(m, m->m_next, &len, 65535 - 20 - 4);
		d = insns() - t0;
		if (error != 0 || len != (size_t)kPayload)
			panic("bench: deflate_decompress failed (%d)", error);
		m_freem(m);
		if (r == 0 || d < decomp)
			decomp = d;
	}
	printf("bench: deflate_compress_1400 %u\n", (unsigned)(comp - base));
	printf("bench: deflate_decompress_1400 %u\n", (unsigned)(decomp - base));
}

constexpr int kPolicies = 100;

/* SPDADD of an outbound ESP transport policy from 10.0.0.1 to 10.1.0.<last>/32. */
void
bench_spdadd(struct socket *ks, int last)
{
	uint8_t b[16 + 24 + 24 + 16 + 8];
	memset(b, 0, sizeof(b));
	b[0] = PF_KEY_V2;
	b[1] = SADB_X_SPDADD;
	b[4] = sizeof(b) / 8;
	uint8_t *e = b + 16;
	for (int i = 0; i < 2; i++, e += 24) {
		e[0] = 3;
		e[2] = (uint8_t)(SADB_EXT_ADDRESS_SRC + i);
		e[4] = 255;
		e[5] = 32;
		e[8] = 16;
		e[9] = AF_INET;
		e[12] = 10;
		e[13] = (uint8_t)i;
		e[15] = (uint8_t)(i == 0 ? 1 : last);
	}
	e[0] = 3;
	e[2] = SADB_X_EXT_POLICY;
	e[4] = IPSEC_POLICY_IPSEC;
	e[6] = IPSEC_DIR_OUTBOUND;
	e[16] = 8;
	e[18] = IPPROTO_ESP;
	e[20] = IPSEC_MODE_TRANSPORT;
	e[21] = IPSEC_LEVEL_REQUIRE;
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	if (m_copyback(m, 0, sizeof(b), b) != 0 || key_output(m, ks) != 0)
		panic("bench: SPDADD %d refused", last);
	sbflush(&ks->so_rcv);
}

/* A UDP datagram of kPayload bytes from 10.0.0.1:7 to 10.1.0.<last>:9. */
struct mbuf *
bench_udp_packet(int last)
{
	struct mbuf *m = bench_tunnel_packet(IPPROTO_UDP);
	uint8_t *h = reinterpret_cast<uint8_t *>(m->m_data);
	h[16] = 10;
	h[17] = 1;
	h[18] = 0;
	h[19] = (uint8_t)last;
	uint8_t ports[4] = {0, 7, 0, 9};
	(void)m_copyback(m, 20, sizeof(ports), ports);
	return m;
}

/* A PF_KEY message of len bytes at b through the key engine; its answer dropped. */
void
bench_key_message(struct socket *ks, const uint8_t *b, int len)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	if (m_copyback(m, 0, len, b) != 0 || key_output(m, ks) != 0)
		panic("bench: PF_KEY message %d refused", b[1]);
	sbflush(&ks->so_rcv);
}

constexpr uint32_t kTcpBytes = 1024 * 1024;
constexpr int kTcpChunk = 16384;
uint8_t tcp_txbuf[kTcpChunk], tcp_rxbuf[kTcpChunk];
struct socket *tcp_rx_so;
const char *tcp_rx_failed;
uint32_t tcp_rx_got;
int tcp_rx_done;

/* The accepted end: every byte read and checked against the sender's pattern. */
void
tcp_rx_thread(void *)
{
	while (tcp_rx_got < kTcpBytes) {
		struct iovec iov = {tcp_rxbuf, sizeof(tcp_rxbuf)};
		struct uio uio = {&iov, 1, 0, sizeof(tcp_rxbuf), UIO_SYSSPACE, UIO_READ, nullptr};
		int flags = 0;
		if (soreceive(tcp_rx_so, nullptr, &uio, nullptr, nullptr, &flags) != 0) {
			tcp_rx_failed = "the receive over lo0 failed";
			break;
		}
		const uint32_t n = sizeof(tcp_rxbuf) - uio.uio_resid;
		if (n == 0) {
			tcp_rx_failed = "the connection closed early";
			break;
		}
		for (uint32_t i = 0; i < n; i++)
			if (tcp_rxbuf[i] != (uint8_t)((tcp_rx_got + i) * 7 + 3)) {
				tcp_rx_failed = "the bytes received differ from the ones sent";
				break;
			}
		if (tcp_rx_failed != nullptr)
			break;
		tcp_rx_got += n;
	}
	tcp_rx_done = 1;
	wakeup(&tcp_rx_done);
	kthread_exit(0);
}

struct mbuf *
lo_name(uint16_t port)
{
	struct sockaddr_in sin;
	memset(&sin, 0, sizeof(sin));
	sin.sin_len = sizeof(sin);
	sin.sin_family = AF_INET;
	sin.sin_port = htons(port);
	sin.sin_addr.s_addr = htonl(0x7f000001);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	memcpy(nam->m_data, &sin, sizeof(sin));
	nam->m_len = sizeof(sin);
	return nam;
}

/*
 * 1 MiB over one TCP connection from 127.0.0.1 to itself under the ESP transport policy
 * (rijndael-cbc, hmac-sha1) bench_ip_output_esp installed: from the first send to the
 * receiving thread holding every byte, both ends, both transforms and lo0 included.
 */
void
bench_tcp_lo_esp(struct proc *p)
{
	constexpr uint16_t kPort = 7031;
	struct socket *ls = nullptr, *cs = nullptr;
	if (socreate(AF_INET, &ls, SOCK_STREAM, 0, p) != 0 ||
	    socreate(AF_INET, &cs, SOCK_STREAM, 0, p) != 0)
		panic("bench: no TCP sockets");
	struct mbuf *nam = lo_name(kPort);
	if (sobind(ls, nam, p) != 0 || solisten(ls, 1) != 0)
		panic("bench: no TCP listener on lo0");
	/* The client bound to 127.0.0.1 too: lo0 is the image's only IPv4 interface. */
	struct mbuf *any = lo_name(0);
	if (sobind(cs, any, p) != 0)
		panic("bench: the TCP client not bound to 127.0.0.1");
	m_free(any);
	/* The bind wrote over its name's port: a fresh one for the connect. */
	m_free(nam);
	nam = lo_name(kPort);
	const int error = soconnect(cs, nam, p);
	m_free(nam);
	if (error != 0)
		panic("bench: TCP connect over lo0 refused (%d)", error);
	{
		const int s = splsoftnet();
		while ((cs->so_status & SOS_CONNECTING) && cs->so_err == 0)
			(void)tsleep(&cs->so_waitchan, PSOCK, "benchcon", 0);
		while (ls->so_readyqlen == 0 && ls->so_err == 0)
			(void)tsleep(&ls->so_waitchan, PSOCK, "benchacc", 0);
		tcp_rx_so = tailq_first(&ls->so_readyq);
		if ((cs->so_status & SOS_CONNECTED) == 0 || tcp_rx_so == nullptr ||
		    soqremque(tcp_rx_so, 1) == 0)
			panic("bench: no TCP connection over lo0");
		splx(s);
	}
	nam = m_get(M_WAIT, MT_SONAME);
	nam->m_len = 0;
	if (soaccept(tcp_rx_so, nam) != 0)
		panic("bench: the TCP connection not accepted");
	m_freem(nam);
	if (kthread_create1(tcp_rx_thread, nullptr, nullptr, "benchrx") != 0)
		panic("bench: no receiving thread");

	for (uint32_t i = 0; i < sizeof(tcp_txbuf); i++)
		tcp_txbuf[i] = (uint8_t)(i * 7 + 3);
	const uint64_t out0 = ipsecstat.out_ok, in0 = ipsecstat.in_ok;
	const uint32_t t0 = insns();
	for (uint32_t sent = 0; sent < kTcpBytes; sent += sizeof(tcp_txbuf)) {
		struct iovec iov = {tcp_txbuf, sizeof(tcp_txbuf)};
		struct uio uio = {&iov, 1, 0, sizeof(tcp_txbuf), UIO_SYSSPACE, UIO_WRITE, nullptr};
		if (sosend(cs, nullptr, &uio, nullptr, nullptr, 0, p) != 0)
			panic("bench: TCP send over lo0 failed");
	}
	while (!tcp_rx_done)
		(void)tsleep(&tcp_rx_done, PWAIT, "benchtcp", 0);
	const uint32_t d = insns() - t0;
	if (tcp_rx_failed != nullptr)
		panic("bench: %s", tcp_rx_failed);
	/* Every segment left and came in under ESP: 1 MiB is at least 32 lo0-sized ones. */
	if (ipsecstat.out_ok - out0 < 32 || ipsecstat.in_ok - in0 < 32)
		panic("bench: the TCP segments were not carried under ESP");
	printf("bench: tcp_lo_1mb_esp %u\n", (unsigned)d);
	(void)soclose(cs);
	(void)soclose(tcp_rx_so);
	(void)soclose(ls);
}

/*
 * ip_output of a UDP datagram of kPayload bytes from a socket to 127.0.0.1 under an ESP
 * transport policy (rijndael-cbc, hmac-sha1) found in the socket's cache; lo0's queueing
 * included, the packet taken off ipintrq untimed.
 */
void
bench_ip_output_esp(struct socket *ks, struct socket *so, uint32_t base)
{
	uint8_t b[16 + 16 + 24 + 24 + 32 + 24 + 16];
	memset(b, 0, sizeof(b));
	b[0] = PF_KEY_V2;
	b[1] = SADB_ADD;
	b[3] = SADB_SATYPE_ESP;
	b[4] = sizeof(b) / 8;
	uint8_t *e = b + 16;
	e[0] = 2;
	e[2] = SADB_EXT_SA;
	e[7] = 0x77;	/* SPI 0x4477 */
	e[6] = 0x44;
	e[8] = 32;
	e[10] = 3;	/* hmac-sha1 */
	e[11] = 12;	/* rijndael-cbc */
	e += 16;
	for (int i = 0; i < 2; i++, e += 24) {
		e[0] = 3;
		e[2] = (uint8_t)(SADB_EXT_ADDRESS_SRC + i);
		e[4] = 255;
		e[5] = 32;
		e[8] = 16;
		e[9] = AF_INET;
		e[12] = 127;
		e[15] = 1;
	}
	e[0] = 4;
	e[2] = SADB_EXT_KEY_AUTH;
	e[4] = 160;
	for (int i = 0; i < 20; i++)
		e[8 + i] = (uint8_t)(0x52 + 7 * i);
	e += 32;
	e[0] = 3;
	e[2] = SADB_EXT_KEY_ENCRYPT;
	e[4] = 128;
	for (int i = 0; i < 16; i++)
		e[8 + i] = (uint8_t)(0x31 + 7 * i);
	e += 24;
	e[0] = 2;
	e[2] = SADB_X_EXT_SA2;
	e[4] = IPSEC_MODE_TRANSPORT;
	bench_key_message(ks, b, (int)sizeof(b));
	uint8_t pb[16 + 24 + 24 + 24];
	memset(pb, 0, sizeof(pb));
	pb[0] = PF_KEY_V2;
	pb[1] = SADB_X_SPDADD;
	pb[4] = sizeof(pb) / 8;
	e = pb + 16;
	for (int i = 0; i < 2; i++, e += 24) {
		e[0] = 3;
		e[2] = (uint8_t)(SADB_EXT_ADDRESS_SRC + i);
		e[4] = 255;
		e[5] = 32;
		e[8] = 16;
		e[9] = AF_INET;
		e[12] = 127;
		e[15] = 1;
	}
	e[0] = 3;
	e[2] = SADB_X_EXT_POLICY;
	e[4] = IPSEC_POLICY_IPSEC;
	e[6] = IPSEC_DIR_OUTBOUND;
	e[16] = 8;
	e[18] = IPPROTO_ESP;
	e[20] = IPSEC_MODE_TRANSPORT;
	e[21] = IPSEC_LEVEL_REQUIRE;
	bench_key_message(ks, pb, (int)sizeof(pb));

	struct route_cache ro = {};
	uint32_t least = 0;
	const uint64_t ok = ipsecstat.out_ok;
	for (int r = 0; r <= kRounds; r++) {
		struct mbuf *m = bench_udp_packet(0);
		uint8_t *h = reinterpret_cast<uint8_t *>(m->m_data);
		const uint8_t lo[8] = {127, 0, 0, 1, 127, 0, 0, 1};
		memcpy(h + 12, lo, sizeof(lo));
		const uint32_t t0 = insns();
		const int error = ip_output(m, nullptr, &ro, 0, nullptr, so);
		const uint32_t d = insns() - t0;
		const int s = splnet();
		struct mbuf *in = ifq_dequeue(&ipintrq);
		splx(s);
		if (error != 0 || in == nullptr)
			panic("bench: ip_output under ESP failed (%d)", error);
		m_freem(in);
		/* The first round fills the socket's cache: the others are hits. */
		if (r == 1 || (r > 1 && d < least))
			least = d;
	}
	if (ipsecstat.out_ok != ok + kRounds + 1)
		panic("bench: ip_output did not apply ESP");
	if (ro.rc_rt != nullptr)
		rtfree(ro.rc_rt);
	printf("bench: ip_output_udp1400_esp %u\n", (unsigned)(least - base));
	bench_tcp_lo_esp(curlwp->l_proc);
	uint8_t flush[16] = {PF_KEY_V2, SADB_FLUSH, 0, 0, 2};
	bench_key_message(ks, flush, (int)sizeof(flush));
}

} // namespace

/*
 * The outbound policy lookup with 100 database policies, the packet's the last: by
 * socket from the block's cache (hit), by socket after the cache went stale (miss: the
 * database walked and the cache filled), and by address (the database walk alone).
 */
void
bench_ipsec_policy(void)
{
	struct proc *p = curlwp->l_proc;
	struct socket *ks = nullptr, *so = nullptr;
	if (socreate(AF_KEY, &ks, SOCK_RAW, PF_KEY_V2, p) != 0 ||
	    socreate(AF_INET, &so, SOCK_DGRAM, 0, p) != 0)
		panic("bench: no PF_KEY or UDP socket");
	for (int i = 1; i <= kPolicies; i++)
		bench_spdadd(ks, i);
	const uint32_t base = bench_base();
	uint32_t hit = 0, miss = 0, byaddr = 0;
	struct mbuf *m = bench_udp_packet(kPolicies);
	int error = 0;
	for (int r = 0; r < kRounds; r++) {
		for (int kind = 0; kind < 3; kind++) {
			if (kind == 1)
				ipsec_invalpcbcacheall();
			uint32_t t0 = insns();
			struct secpolicy *sp = kind == 2 ?
			    ipsec4_getpolicybyaddr(m, IPSEC_DIR_OUTBOUND, 0, &error) :
			    ipsec4_getpolicybysock(m, IPSEC_DIR_OUTBOUND, so, &error);
			uint32_t d = insns() - t0;
			if (sp == nullptr || sp->policy != IPSEC_POLICY_IPSEC)
				panic("bench: the 100th policy not found (%d)", error);
			key_freesp(sp);
			uint32_t *slot = kind == 0 ? &hit : kind == 1 ? &miss : &byaddr;
			if (r == 0 || d < *slot)
				*slot = d;
		}
	}
	m_freem(m);
	printf("bench: ipsec4_policy_cache_hit %u\n", (unsigned)(hit - base));
	printf("bench: ipsec4_policy_cache_miss %u\n", (unsigned)(miss - base));
	printf("bench: ipsec4_policy_byaddr_100 %u\n", (unsigned)(byaddr - base));
	bench_ip_output_esp(ks, so, base);
	uint8_t flush[16] = {PF_KEY_V2, SADB_X_SPDFLUSH, 0, 0, 2};
	struct mbuf *fm = m_gethdr(M_WAIT, MT_DATA);
	fm->m_len = fm->m_pkthdr.len = 0;
	if (m_copyback(fm, 0, sizeof(flush), flush) == 0)
		(void)key_output(fm, ks);
	else
		m_freem(fm);
	(void)soclose(so);
	(void)soclose(ks);
}

void
bench_ipsec(void)
{
	const uint32_t base = bench_base();
	bench_esp("esp4_output_aescbc_sha1", "esp4_input_aescbc_sha1", 12, 16, 16, 3, 20, base);
	bench_esp("esp4_output_aesctr_xcbc", "esp4_input_aesctr_xcbc", 13, 20, 8, 9, 16, base);
	bench_esp("esp4_output_3des_md5", "esp4_input_3des_md5", 3, 24, 8, 2, 16, base);
	bench_ah(base);
	bench_deflate(base);
}
