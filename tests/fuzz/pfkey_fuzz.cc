// PF_KEY messages from a root socket into a database that keeps its SAs and policies from
// input to input (a few SAs are added at start-up). Each input is a clock byte, the
// seconds the time of day moves, then one message written through key_output; every 16th
// runs with the key debug dumps on, and every 64th is followed by a key-timer pass.
// Afterwards every SA's and policy's reference count is exactly its holders (the
// database, plus nothing else here), no mbuf is out that is not held in a socket buffer
// or backlog, and no key byte appears in the printed text (where pointers read "<ptr>":
// their digits could spell a key byte).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "net_fuzz_world.h"

#include "kern/systm.h"
#include "kern/kernel.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/pool.h"
#include "kern/resource.h"
#include "kern/select.h"
#include "kern/sigio.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netkey/key.h"
#include "netkey/key_algs.h"
#include "netkey/keysock.h"

using namespace vx;

namespace {
std::string g_printed;
/* The key bytes of the start-up SAs and of every key the fuzzer may send: 0xc5 runs. */
const uint8_t kKeyByte = 0xc5;
struct ucred g_uc;
struct pcred g_pc;
struct proc g_proc;
struct lwp g_lwp;
struct socket g_so, g_other;

int zero(struct secasvar *) { return 0; }
int ivlen16(const struct esp_algorithm *, struct secasvar *) { return 16; }
const struct ah_algorithm ah_rows[] = {
	{nullptr, zero, 160, 160, "hmac-sha1", nullptr, nullptr, nullptr},
	{nullptr, zero, 0, 2048, "none", nullptr, nullptr, nullptr},
};
const struct esp_algorithm esp_rows[] = {
	{16, 16, zero, 128, 256, nullptr, "aes-cbc", ivlen16, nullptr, nullptr, nullptr, nullptr,
	    nullptr},
	{1, 0, zero, 0, 2048, nullptr, "null", nullptr, nullptr, nullptr, nullptr, nullptr,
	    nullptr},
};
const struct ipcomp_algorithm deflate = {nullptr, nullptr, 90};
} // namespace

namespace vx {
TailQHead<in_ifaddr> in_ifaddrhead = {nullptr, &in_ifaddrhead.tqh_first};
const struct ah_algorithm *
ah_algorithm_lookup(int id)
{
	return id == 3 ? &ah_rows[0] : id == 251 ? &ah_rows[1] : nullptr;
}
const struct esp_algorithm *
esp_algorithm_lookup(int id)
{
	return id == 12 ? &esp_rows[0] : id == 11 ? &esp_rows[1] : nullptr;
}
const struct ipcomp_algorithm *ipcomp_algorithm_lookup(int id) { return id == 2 ? &deflate : nullptr; }
struct pool socket_pool;
ListHead<uidinfo> *uihashtbl;
u_long uihash;
int chgsbsize(struct uidinfo *, u_long *hiwat, u_long to, rlim_t) { *hiwat = to; return 1; }
void *pool_get(struct pool *, int) { return std::calloc(1, 1024); }
void pool_put(struct pool *, void *v) { std::free(v); }
void fownsignal(pid_t, int, int, int, void *) {}
void knote(struct knote *, long) {}
void selwakeup(struct select_info *) {}
void wakeup(const volatile void *) {}
void sofree(struct socket *) {}
/* A dump waiting for its reader: the reader takes everything and the backlog moves up. */
int
ltsleep(const volatile void *, int, const char *, int, volatile struct simplelock *)
{
	sbflush(&g_so.so_rcv);
	(void)key_receive_hook(&g_so, nullptr, nullptr, nullptr, nullptr, nullptr);
	return 0;
}
void
arc4randbytes(void *buf, size_t len)
{
	static uint8_t x = 1;
	auto *p = static_cast<uint8_t *>(buf);
	for (size_t i = 0; i < len; i++)
		p[i] = x = (uint8_t)(x * 37 + 11);
}
void kernfs_revoke_sa(struct secasvar *) {}
void kernfs_revoke_sp(uint32_t) {}
/*
 * The kernel's printed text as the host would format it, except that every pointer reads
 * "<ptr>": an address is not a key byte, yet its hex digits can spell the key pattern.
 */
static std::string
format_text(const char *fmt, va_list ap)
{
	std::string out;
	for (const char *p = fmt; *p != '\0';) {
		if (*p != '%') {
			out += *p++;
			continue;
		}
		const char *spec = p++;
		if (*p == '%') {
			out += '%';
			p++;
			continue;
		}
		int stars[2], nstar = 0;
		while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr)
			p++;
		for (int part = 0; part < 2; part++) {
			if (part == 1) {
				if (*p != '.')
					break;
				p++;
			}
			if (*p == '*') {
				stars[nstar++] = va_arg(ap, int);
				p++;
			}
			while (*p >= '0' && *p <= '9')
				p++;
		}
		int longs = 0;
		bool size = false;
		while (*p != '\0' && std::strchr("hlzjtq", *p) != nullptr) {
			if (*p == 'l' || *p == 'q')
				longs += *p == 'q' ? 2 : 1;
			size |= *p == 'z' || *p == 'j' || *p == 't';
			p++;
		}
		char conv = *p;
		if (conv == '\0' || std::strchr("diouxXcsp", conv) == nullptr) {
			/* Not one the host formats alike: the rest is shown as written. */
			out += spec;
			break;
		}
		std::string one(spec, (size_t)(++p - spec));
		char buf[4096];
		auto put = [&](auto v) {
			if (nstar == 0)
				::snprintf(buf, sizeof(buf), one.c_str(), v);
			else if (nstar == 1)
				::snprintf(buf, sizeof(buf), one.c_str(), stars[0], v);
			else
				::snprintf(buf, sizeof(buf), one.c_str(), stars[0], stars[1], v);
			out += buf;
		};
		if (conv == 'p') {
			(void)va_arg(ap, void *);
			out += "<ptr>";
		} else if (conv == 's') {
			put(va_arg(ap, const char *));
		} else if (conv == 'd' || conv == 'i') {
			if (longs >= 2 || size)
				put(va_arg(ap, long long));
			else if (longs == 1)
				put(va_arg(ap, long));
			else
				put(va_arg(ap, int));
		} else {
			if (longs >= 2 || size)
				put(va_arg(ap, unsigned long long));
			else if (longs == 1)
				put(va_arg(ap, unsigned long));
			else
				put(va_arg(ap, unsigned));
		}
	}
	return out;
}

int
printf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string text = format_text(fmt, ap);
	va_end(ap);
	g_printed += text;
	return (int)text.size();
}
void
log(int, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	g_printed += format_text(fmt, ap);
	va_end(ap);
}
} // namespace vx

namespace {

void
put16(uint8_t *p, uint16_t v)
{
	std::memcpy(p, &v, 2);
}

/* An ESP ADD between 10.0.0.1 and 10.0.0.<d> with AES and HMAC-SHA-1 keys of 0xc5. */
void
add_sa(uint32_t spi, uint8_t d)
{
	uint8_t b[16 + 16 + 24 + 24 + 32 + 24] = {};
	b[0] = 2;
	b[1] = SADB_ADD;
	b[3] = SADB_SATYPE_ESP;
	put16(b + 4, sizeof(b) / 8);
	uint8_t *p = b + 16;
	put16(p, 2);
	put16(p + 2, SADB_EXT_SA);
	uint32_t nspi = htonl(spi);
	std::memcpy(p + 4, &nspi, 4);
	p[8] = 4;
	p[10] = 3;
	p[11] = 12;
	p += 16;
	for (int i = 0; i < 2; i++, p += 24) {
		put16(p, 3);
		put16(p + 2, (uint16_t)(SADB_EXT_ADDRESS_SRC + i));
		p[4] = 255;
		p[8] = 16;
		p[9] = AF_INET;
		p[12] = 10;
		p[15] = i == 0 ? 1 : d;
	}
	put16(p, 4);
	put16(p + 2, SADB_EXT_KEY_AUTH);
	put16(p + 4, 160);
	std::memset(p + 8, kKeyByte, 20);
	p += 32;
	put16(p, 3);
	put16(p + 2, SADB_EXT_KEY_ENCRYPT);
	put16(p + 4, 128);
	std::memset(p + 8, kKeyByte, 16);
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	(void)m_copyback(m, 0, sizeof(b), b);
	(void)key_output(m, &g_so);
}

int
no_receive(struct socket *, struct mbuf **, struct uio *, struct mbuf **, struct mbuf **, int *)
{
	return 0;
}

void
attach(struct socket *so)
{
	so->so_protosw = keysw;
	so->so_owneruid = SO_OWNER_NONE;
	so->so_recvfn = no_receive;
	if (key_usrreq(so, REQ_ATTACH, nullptr, reinterpret_cast<struct mbuf *>((intptr_t)2),
		nullptr, &g_proc) != 0)
		abort();
}

[[noreturn]] void
fail(const char *what)
{
	std::fprintf(stderr, "pfkey_fuzz: %s\n", what);
	abort();
}

/* mbufs and distinct clusters a socket's buffer and backlog hold. */
long
held_buffers(struct socket *so, std::set<const void *> *clusters)
{
	long n = 0;
	struct mbuf *lists[2] = {so->so_rcv.sb_mb, sotokeycb(so)->kp_queue};
	for (struct mbuf *l : lists)
		for (struct mbuf *r = l; r != nullptr; r = r->m_nextpkt)
			for (struct mbuf *m = r; m != nullptr; m = m->m_next) {
				n++;
				if (m->m_flags & MB_EXTERNAL)
					clusters->insert(m->m_extbuf.eb_base);
			}
	return n;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static unsigned inputs;
	static bool started;
	if (!started) {
		/* The text hook: pointers hidden, every other conversion as the host has it. */
		vx::printf("%p|%02x%02x|%5.2s|%*d|%lu|%zu|%%|%-3c|%lld|%s", (void *)0x6120c5c5c5c0,
		    0xc5, 0xc5, "abc", 4, 7, 1234567890123UL, (size_t)9, 'k', -5LL, "end");
		if (g_printed != "<ptr>|c5c5|   ab|   7|1234567890123|9|%|k  |-5|end")
			fail("the printed-text hook formats unlike the host");
		g_printed.clear();
		mbinit();
		raw_init();
		g_pc.pc_ucred = &g_uc;
		g_proc.p_cred = &g_pc;
		g_lwp.l_proc = &g_proc;
		curlwp = &g_lwp;
		netfuzz::set_superuser(true);
		key_init();
		attach(&g_so);
		attach(&g_other);
		sotokeycb(&g_other)->kp_promisc = 1;
		for (uint32_t i = 0; i < 4; i++)
			add_sa(0x1000 + i, (uint8_t)(2 + (i & 1)));
		started = true;
	}
	sbflush(&g_so.so_rcv);
	sbflush(&g_other.so_rcv);
	g_printed.clear();
	key_debug_level = (inputs++ % 16 == 0) ? 0x14 : 0;
	ipsec_debug = 1;
	if (size > 4096)
		size = 4096;
	if (size > 0) {
		vx::time.tv_sec += data[0];
		data++;
		size--;
	}
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	if (size > 0 && m_copyback(m, 0, (int)size, data) != 0) {
		m_freem(m);
		return 0;
	}
	(void)key_output(m, &g_so);
	key_debug_level = 0;
	if (inputs % 64 == 0) {
		key_timehandler(nullptr);
		/* Both database dumps, into a buffer that may be short. */
		static uint8_t out[512];
		int satype = SADB_SATYPE_ESP;
		size_t len = sizeof(out);
		(void)key_sysctl_dumpsa(&satype, 1, out, &len, nullptr, 0, nullptr, nullptr, nullptr);
		len = sizeof(out);
		(void)key_sysctl_dumpsp(nullptr, 0, out, &len, nullptr, 0, nullptr, nullptr, nullptr);
	}

	for (struct secasvar *sav = tailq_first(&satailq); sav != nullptr;
	    sav = tailq_next(sav, &secasvar::tailq)) {
		if (sav->refcnt != 1)
			fail("an SA's reference count is not 1");
		if (sav->state > SADB_SASTATE_DEAD || sav->sah == nullptr)
			fail("an SA has a bad state or no head");
	}
	for (struct secpolicy *sp = tailq_first(&sptailq); sp != nullptr;
	    sp = tailq_next(sp, &secpolicy::tailq)) {
		bool linked = sp->chain.le_prev != nullptr;
		bool is_default = sp == ip4_def_policy || sp == ip6_def_policy;
		if (sp->refcnt != 1 || (!linked && !is_default))
			fail("a policy's reference count is not its holders");
	}
	std::set<const void *> clusters;
	long held = held_buffers(&g_so, &clusters) + held_buffers(&g_other, &clusters);
	if (netfuzz::buffers_out() != held + (long)clusters.size())
		fail("mbufs or clusters out that no socket holds");
	const std::string run(4, (char)kKeyByte);
	char hex[16];
	::snprintf(hex, sizeof(hex), "%02x%02x", kKeyByte, kKeyByte);
	if (g_printed.find(run) != std::string::npos || g_printed.find(hex) != std::string::npos)
		fail("key bytes in the printed text");
	return 0;
}
