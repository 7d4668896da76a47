// The PF_KEY test world (key_world.h); the algorithm tables come from key_world_algs.cc
// (a small table of the tests' own) or from the transforms.
#include <gtest/gtest.h>

#include <cstring>

#include "key_world.h"

#include "kern/callout.h"
#include "kern/cred.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "netinet/in.h"
#include "netinet/in_var.h"

using namespace vx;

namespace vx {

// Builds PF_KEY messages byte by byte, attaches sockets to the key engine and returns its database
// to a known state between tests. Msg's methods append extensions to its buffer, done() hands out
// a copy with the length filled in, Sockets::write passes that to key_output, and replies are
// taken from the socket's receive buffer. The process and credential objects here are shared:
// reset_db links them to curlwp, and open() changes the uid in them for the length of one attach.
TailQHead<in_ifaddr> in_ifaddrhead = {nullptr, &in_ifaddrhead.tqh_first};
/* No key-engine test gives an SA head a route; worlds with routes bring their own. */
__weak void rtfree(struct rtentry *) { ADD_FAILURE() << "rtfree without a route"; }

} // namespace vx

namespace keyworld {

namespace {
struct ucred uc;
struct pcred pc;
struct proc pr;
struct lwp lw;
std::vector<std::unique_ptr<in_ifaddr>> locals;
} // namespace

void
put16(Bytes &b, size_t off, uint16_t v)
{
	// Values go in with the host's byte order and at any alignment; a caller whose field is in
	// network order converts first.
	std::memcpy(&b[off], &v, 2);
}
void
put32(Bytes &b, size_t off, uint32_t v)
{
	std::memcpy(&b[off], &v, 4);
}
uint16_t
get16(const Bytes &b, size_t off)
{
	uint16_t v;
	std::memcpy(&v, &b[off], 2);
	return v;
}
uint32_t
get32(const Bytes &b, size_t off)
{
	uint32_t v;
	std::memcpy(&v, &b[off], 4);
	return v;
}

Msg::Msg(uint8_t type, uint8_t satype, uint32_t seq, uint32_t pid) : b(16, 0)
{
	// Bytes 4 and 5, the length, stay zero until done().
	b[0] = 2;
	b[1] = type;
	b[3] = satype;
	put32(b, 8, seq);
	put32(b, 12, pid);
}

Msg &
Msg::raw(const Bytes &ext)
{
	b.insert(b.end(), ext.begin(), ext.end());
	return *this;
}

Msg &
Msg::sa(uint32_t spi_host, uint8_t auth, uint8_t enc, uint32_t flags, uint8_t replay,
    uint8_t state)
{
	Bytes e(16, 0);
	put16(e, 0, 2);
	put16(e, 2, 1);
	// The SPI is swapped here, so tests pass it in host order.
	put32(e, 4, htonl(spi_host));
	e[8] = replay;
	e[9] = state;
	e[10] = auth;
	e[11] = enc;
	put32(e, 12, flags);
	return raw(e);
}

Msg &
Msg::addr(uint16_t type, const Bytes &sa, uint8_t prefix, uint8_t proto)
{
	// Extensions are padded with zeros to eight bytes and measured in such units: a 28-byte
	// sockaddr gives 8 + 32 = 40 bytes, length 5.
	size_t len = 8 + ((sa.size() + 7) & ~size_t(7));
	Bytes e(len, 0);
	put16(e, 0, (uint16_t)(len / 8));
	put16(e, 2, type);
	e[4] = proto;
	e[5] = prefix;
	std::memcpy(&e[8], sa.data(), sa.size());
	return raw(e);
}

Msg &
Msg::key(uint16_t type, uint16_t bits, const Bytes &k)
{
	size_t len = 8 + ((k.size() + 7) & ~size_t(7));
	Bytes e(len, 0);
	put16(e, 0, (uint16_t)(len / 8));
	put16(e, 2, type);
	put16(e, 4, bits);
	// An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
	if (!k.empty())
		std::memcpy(&e[8], k.data(), k.size());
	return raw(e);
}

Msg &
Msg::lifetime(uint16_t type, uint32_t alloc, uint64_t bytes, uint64_t add, uint64_t use)
{
	Bytes e(32, 0);
	put16(e, 0, 4);
	put16(e, 2, type);
	put32(e, 4, alloc);
	std::memcpy(&e[8], &bytes, 8);
	std::memcpy(&e[16], &add, 8);
	std::memcpy(&e[24], &use, 8);
	return raw(e);
}

Msg &
Msg::spirange(uint32_t min, uint32_t max)
{
	Bytes e(16, 0);
	put16(e, 0, 2);
	put16(e, 2, 16);
	put32(e, 4, min);
	put32(e, 8, max);
	return raw(e);
}

Msg &
Msg::sa2(uint8_t mode, uint32_t reqid)
{
	Bytes e(16, 0);
	put16(e, 0, 2);
	put16(e, 2, 19);
	e[4] = mode;
	put32(e, 12, reqid);
	return raw(e);
}

Msg &
Msg::natt_type(uint8_t t)
{
	Bytes e(8, 0);
	put16(e, 0, 1);
	put16(e, 2, 20);
	e[4] = t;
	return raw(e);
}

Msg &
Msg::natt_port(uint16_t type, uint16_t port_net)
{
	Bytes e(8, 0);
	put16(e, 0, 1);
	put16(e, 2, type);
	put16(e, 4, port_net);
	return raw(e);
}

Bytes
Msg::done() const
{
	Bytes out = b;
	// Only the copy is changed, so the builder can be extended and finished again. A bare 16-byte
	// header gives 2.
	put16(out, 4, (uint16_t)(out.size() / 8));
	return out;
}

Bytes
sin4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port)
{
	Bytes s(16, 0);
	s[0] = 16;
	s[1] = AF_INET;
	put16(s, 2, htons(port));
	s[4] = a;
	s[5] = b;
	s[6] = c;
	s[7] = d;
	return s;
}

Bytes
sin6(const uint8_t addr[16], uint32_t scope, uint16_t port)
{
	Bytes s(28, 0);
	s[0] = 28;
	s[1] = AF_INET6;
	put16(s, 2, htons(port));
	std::memcpy(&s[8], addr, 16);
	put32(s, 24, scope);
	return s;
}

void
add_local4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
	auto ia = std::make_unique<in_ifaddr>();
	std::memset(ia.get(), 0, sizeof(*ia));
	Bytes s = sin4(a, b, c, d);
	std::memcpy(&ia->ia_addr, s.data(), 16);
	// The list links the heap record itself; moving the unique_ptr into locals leaves its address
	// unchanged.
	tailq_insert_tail(&in_ifaddrhead, ia.get(), &in_ifaddr::ia_link);
	locals.push_back(std::move(ia));
}

void
clear_local4()
{
	// The list is emptied before its records are freed, so it never points at freed memory.
	tailq_init(&in_ifaddrhead);
	locals.clear();
}

void
reset_db()
{
	static bool started;
	if (!started) {
		mbinit();
		callout_startup();
		started = true;
	}
	raw_init();
	/* key_init arms the timer afresh. */
	callout_stop(&key_timehandler_ch);
	/* Whatever a test left: records are freed without their rules. */
	for (struct secasvar *sav; (sav = tailq_first(&satailq)) != nullptr;) {
		// References a test still holds must not keep the record: the loop ends only when
		// key_delsav has taken it off satailq.
		sav->refcnt = 0;
		key_delsav(sav);
	}
	for (struct secashead *sah; (sah = list_first(&key_sah_list)) != nullptr;) {
		list_remove(sah, &secashead::chain);
		keydb_delsecashead(sah);
	}
	for (struct secpolicy *sp; (sp = tailq_first(&sptailq)) != nullptr;) {
		// A null le_prev marks a policy that is on no chain; unlinking it would write through that
		// null pointer.
		if (sp->chain.le_prev != nullptr)
			list_remove(sp, &secpolicy::chain);
		for (struct ipsecrequest *isr = sp->req, *n; isr != nullptr; isr = n) {
			// The link is read before the request holding it is freed.
			n = isr->next;
			free(isr, M_SECA);
		}
		keydb_delsecpolicy(sp);
	}
	keydb_sp_idgen = 0x3fff;
	keydb_sa_idgen = 0;
	key_reqid_gen = 0x4000;
	key_debug_level = 0;
	std::memset(&pfkeystat, 0, sizeof(pfkeystat));
	key_init();
	pc.pc_ucred = &uc;
	pr.p_cred = &pc;
	pr.p_pid = 77;
	lw.l_proc = &pr;
	curlwp = &lw;
	uc.cr_uid = 0;
	clear_local4();
}

socket *
Sockets::open(uint32_t uid, int *error)
{
	auto so = std::make_unique<socket>();
	std::memset(so.get(), 0, sizeof(socket));
	so->so_protosw = keysw;
	so->so_owneruid = SO_OWNER_NONE;
	so->so_recvfn = soreceive;
	uc.cr_uid = uid;
	// The mbuf argument carries the number 2 as a pointer value; there is no mbuf behind it.
	int e = key_usrreq(so.get(), REQ_ATTACH, nullptr,
	    reinterpret_cast<struct mbuf *>((intptr_t)2), nullptr, &pr);
	uc.cr_uid = 0;
	if (error != nullptr) {
		*error = e;
	} else {
		EXPECT_EQ(e, 0);
	}
	// The socket is kept even when the attach failed, so the result is never null and a caller
	// expecting failure must look at error.
	socks.push_back(std::move(so));
	return socks.back().get();
}

void
Sockets::close_all()
{
	for (auto &s : socks) {
		// A socket without a control block has nothing to detach.
		if (s->so_ctlblock != nullptr) {
			EXPECT_EQ(key_usrreq(s.get(), REQ_DETACH, nullptr, nullptr, nullptr, &pr), 0);
		}
		sbflush(&s->so_rcv);
	}
	socks.clear();
}

Bytes
Sockets::read(socket *so)
{
	struct mbuf *rec = so->so_rcv.sb_mb;
	if (rec == nullptr)
		return {};
	Bytes out;
	// Copying starts behind the record's first mbuf, whose contents are left out of the result.
	for (struct mbuf *m = rec->m_next; m != nullptr; m = m->m_next)
		out.insert(out.end(), m->m_data, m->m_data + m->m_len);
	sbdroprecord(&so->so_rcv);
	return out;
}

size_t
Sockets::records(socket *so)
{
	size_t n = 0;
	for (struct mbuf *m = so->so_rcv.sb_mb; m != nullptr; m = m->m_nextpkt)
		n++;
	return n;
}

int
Sockets::write(socket *so, const Bytes &b)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	// Both lengths start at zero because m_copyback extends the chain and the packet length from
	// there.
	m->m_len = m->m_pkthdr.len = 0;
	(void)m_copyback(m, 0, (int)b.size(), b.data());
	return key_output(m, so);
}

} // namespace keyworld
