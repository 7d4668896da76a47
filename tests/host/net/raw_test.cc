// Raw sockets: which listeners a message reaches by protocol, delivery one step behind
// (copies first, the chain itself last) past a full buffer, and the requests' errors.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "machine/host.h"

#include "kern/cred.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "net/raw_cb.h"

using namespace vx;

namespace vx {
// The table entry below points at this domain and the domain's definition at the end points back
// at the table, so one of the two has to be declared ahead.
extern struct domain t_rawdomain;
}

namespace {

// Nothing resets this counter; Requests expects 0 before its first successful send, so no other
// test may send through t_output.
int g_outputs;
int
t_output(struct mbuf *m, ...)
{
	// The output owns the chain it is given, so it frees it after counting.
	g_outputs++;
	m_freem(m);
	return 0;
}

const struct protosw t_rawsw[] = {
	{SOCK_RAW, &t_rawdomain, 0, PRF_ATOMIC | PRF_ADDR, raw_input, t_output, raw_ctlinput,
	    nullptr, raw_usrreq, raw_init, nullptr, nullptr, nullptr},
};

struct Sock {
	// Control blocks point back at this socket. Holding each Sock by unique_ptr keeps that address
	// valid when the vector grows.
	struct socket so{};
};

class Raw : public ::testing::Test {
protected:
	std::vector<std::unique_ptr<Sock>> socks;
	// Length 2 and family 17: these addresses consist of their two head bytes alone.
	struct sockaddr src{2, 17, {}}, dst{2, 17, {}};

	void SetUp() override
	{
		static bool started;
		// mbinit runs once per process, while raw_init runs again before every test.
		if (!started) {
			mbinit();
			started = true;
		}
		raw_init();
		vxhost::set_superuser(true);
	}
	void TearDown() override
	{
		for (auto &s : socks) {
			// A test may already have detached its socket, in which case there is no block left to
			// detach here.
			if (s->so.so_ctlblock != nullptr)
				raw_detach(sotorawcb(&s->so));
			sbflush(&s->so.so_rcv);
		}
	}

	struct socket *open(int proto)
	{
		auto s = std::make_unique<Sock>();
		s->so.so_protosw = t_rawsw;
		s->so.so_owneruid = SO_OWNER_NONE;
		// raw_attach expects the caller to have hung a zeroed control block on the socket already.
		s->so.so_ctlblock = malloc(sizeof(struct raw_control_block), M_PCB, M_WAITOK | M_ZEROED);
		EXPECT_EQ(raw_attach(&s->so, proto), 0);
		socks.push_back(std::move(s));
		return &socks.back()->so;
	}

	struct mbuf *message()
	{
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		// The mbuf length and the packet header length must agree, as this one mbuf is the whole
		// packet.
		m->m_len = m->m_pkthdr.len = 8;
		memset(m->m_data, 0x5a, 8);
		return m;
	}

	void send(int protocol, struct mbuf *m = nullptr)
	{
		struct sockproto sp = {17, (uint16_t)protocol};
		// raw_input takes over the chain, so the caller may afterwards compare its pointer but not
		// free it.
		raw_input(m != nullptr ? m : message(), &sp, &src, &dst);
	}
};

int
records(struct socket *so)
{
	int n = 0;
	// Records are linked by m_nextpkt; following m_next would count the mbufs inside one record
	// instead.
	for (struct mbuf *m = so->so_rcv.sb_mb; m != nullptr; m = m->m_nextpkt)
		n++;
	return n;
}

TEST_F(Raw, ProtocolsPickTheirListeners)
{
	struct socket *any = open(0), *two = open(2), *six = open(24);
	send(2);
	EXPECT_EQ(records(any), 1);
	EXPECT_EQ(records(two), 1);
	EXPECT_EQ(records(six), 0);
	// Protocol 0 is a wildcard in the listener, not in the message: the socket opened for 2 stays
	// at one record.
	send(0);
	EXPECT_EQ(records(any), 2);
	EXPECT_EQ(records(two), 1);
	EXPECT_EQ(records(six), 0);
	/* A block of family 0 is invisible. */
	sotorawcb(any)->rcb_proto.sp_family = 0;
	send(0);
	EXPECT_EQ(records(any), 2);
}

TEST_F(Raw, CopiesFirstTheChainLastAndAFullBufferLosesOnlyItsCopy)
{
	struct socket *oldest = open(0), *middle = open(0), *newest = open(0);
	EXPECT_EQ(rawcb->rcb_socket, newest);	/* newest first */
	// With a high-water mark of 0 there is no room for a single byte, so the append fails for this
	// socket alone.
	middle->so_rcv.sb_himark = 0;		/* full */
	struct mbuf *m = message();
	send(0, m);
	EXPECT_EQ(records(newest), 1);
	EXPECT_EQ(records(middle), 0);
	// This one is an ASSERT because the checks below dereference the record.
	ASSERT_EQ(records(oldest), 1);
	/* The last match holds the very chain behind the sender's address. */
	EXPECT_EQ(oldest->so_rcv.sb_mb->m_next, m);
	EXPECT_NE(newest->so_rcv.sb_mb->m_next, m);
	EXPECT_EQ(memcmp(oldest->so_rcv.sb_mb->m_data, &src, 2), 0);
	/* No listener: the chain is freed. */
	raw_detach(sotorawcb(oldest));
	raw_detach(sotorawcb(middle));
	raw_detach(sotorawcb(newest));
	// With nobody left to take it, the message must be consumed inside raw_input; reaching the end
	// of the test is the check.
	send(0);
}

TEST_F(Raw, Requests)
{
	struct socket *so = open(0);
	static struct ucred uc;
	static struct pcred pc;
	static struct proc pr;
	pc.pc_ucred = &uc;
	pr.p_cred = &pc;
	struct proc *p = &pr;
	struct mbuf *nam = m_get(M_DONTWAIT, MT_SONAME);
	nam->m_len = 2;
	/* An explicit address on an unconnected socket: the protocol's connect answers 45. */
	EXPECT_EQ(raw_usrreq(so, REQ_SEND, message(), nam, nullptr, p), EOPNOTSUPP);
	EXPECT_EQ(g_outputs, 0);
	EXPECT_EQ(raw_usrreq(so, REQ_SEND, message(), nullptr, nullptr, p), ENOTCONN);
	// Connect is not supported here, so the flag is set by hand to reach the connected branches.
	so->so_status |= SOS_CONNECTED;
	EXPECT_EQ(raw_usrreq(so, REQ_SEND, message(), nam, nullptr, p), EISCONN);
	EXPECT_EQ(raw_usrreq(so, REQ_SEND, message(), nullptr, nullptr, p), 0);
	// Of the four sends only the last got as far as t_output; the refused ones returned their
	// errors first.
	EXPECT_EQ(g_outputs, 1);
	EXPECT_EQ(raw_usrreq(so, REQ_CONTROL, nullptr, nullptr, nullptr, p), EOPNOTSUPP);
	for (int req : {REQ_BIND, REQ_LISTEN, REQ_CONNECT, REQ_CONNECT2, REQ_RCVD, REQ_RCVOOB})
		EXPECT_EQ(raw_usrreq(so, req, nullptr, nam, nullptr, p), EOPNOTSUPP) << req;
	EXPECT_EQ(raw_usrreq(so, REQ_SENSE, nullptr, nullptr, nullptr, p), 0);
	EXPECT_EQ(raw_usrreq(so, REQ_SOCKADDR, nullptr, nam, nullptr, p), EINVAL);
	EXPECT_EQ(raw_usrreq(so, REQ_PEERADDR, nullptr, nam, nullptr, p), ENOTCONN);
	sotorawcb(so)->rcb_laddr = &dst;
	EXPECT_EQ(raw_usrreq(so, REQ_SOCKADDR, nullptr, nam, nullptr, p), 0);
	EXPECT_EQ(nam->m_len, 2);
	// dst belongs to the fixture, so the block lets go of it before TearDown detaches the socket.
	sotorawcb(so)->rcb_laddr = nullptr;
	EXPECT_EQ(raw_usrreq(so, REQ_SHUTDOWN, nullptr, nullptr, nullptr, p), 0);
	EXPECT_TRUE(so->so_status & SOS_CANTSENDMORE);
	m_freem(nam);

	/* Attach: a process that is not the super-user, or none, gets 13. */
	struct socket other{};
	other.so_protosw = t_rawsw;
	other.so_ctlblock = malloc(sizeof(struct raw_control_block), M_PCB, M_WAITOK | M_ZEROED);
	uc.cr_uid = 100;
	EXPECT_EQ(raw_usrreq(&other, REQ_ATTACH, nullptr, nullptr, nullptr, p), EACCES);
	uc.cr_uid = 0;
	EXPECT_EQ(raw_usrreq(&other, REQ_ATTACH, nullptr, nullptr, nullptr, nullptr), EACCES);
	free(other.so_ctlblock, M_PCB);
	// Without a control block even REQ_SENSE, which returned 0 above, is refused.
	struct socket bare{};
	bare.so_protosw = t_rawsw;
	EXPECT_EQ(raw_usrreq(&bare, REQ_SENSE, nullptr, nullptr, nullptr, p), EINVAL);
}

} // namespace

namespace vx {
struct domain t_rawdomain = {17, "traw", nullptr, nullptr, nullptr, t_rawsw, t_rawsw + 1,
    nullptr, 0, 0, nullptr, nullptr, nullptr};
}
