// The routing socket: attach by any process, the request errors with the echo each
// listener reads, a get answered from a table, and the golden bytes of the event messages.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "machine/host.h"

#include "kern/cred.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "net/if.h"
#include "net/radix.h"
#include "net/raw_cb.h"
#include "net/route.h"
#include "net/rtsock.h"

using namespace vx;

namespace vx {
extern const struct protosw routesw[];
}

namespace {

struct ucred g_uc;
struct pcred g_pc;
struct proc g_proc;
struct lwp g_lwp;

std::vector<uint8_t>
sa4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t len = 16)
{
	std::vector<uint8_t> s(len, 0);
	s[0] = len;
	s[1] = 2;
	if (len >= 8) {
		s[4] = a;
		s[5] = b;
		s[6] = c;
		s[7] = d;
	}
	return s;
}

/* A request: the 76-byte head, then the addresses as given. */
std::vector<uint8_t>
request(int type, int addrs, const std::vector<std::vector<uint8_t>> &sas, int seq = 7)
{
	std::vector<uint8_t> b(sizeof(struct rtsock_route_msg), 0);
	for (auto &sa : sas) {
		b.insert(b.end(), sa.begin(), sa.end());
		while (b.size() % 4)
			b.push_back(0);
	}
	auto *rtm = reinterpret_cast<struct rtsock_route_msg *>(b.data());
	rtm->rtm_hdr.rsh_msglen = (uint16_t)b.size();
	rtm->rtm_hdr.rsh_version = 3;
	rtm->rtm_hdr.rsh_type = (uint8_t)type;
	rtm->rtm_addrs = addrs;
	rtm->rtm_seq = seq;
	return b;
}

struct mbuf *
chain(const std::vector<uint8_t> &b)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 0;
	(void)m_copyback(m, 0, (int)b.size(), b.data());
	return m;
}

class Rtsock : public ::testing::Test {
protected:
	std::vector<std::unique_ptr<struct socket>> socks;

	void SetUp() override
	{
		static bool started;
		if (!started) {
			mbinit();
			link_pool_init();	/* the route pools */
			rn_init();
			started = true;
		}
		raw_init();
		::memset(&route_cb, 0, sizeof(route_cb));
		g_pc.pc_ucred = &g_uc;
		g_proc.p_cred = &g_pc;
		g_proc.p_pid = 42;
		g_lwp.l_proc = &g_proc;
		curlwp = &g_lwp;
		g_uc.cr_uid = 0;
		rt_tables[AF_INET] = nullptr;
	}
	void TearDown() override
	{
		for (auto &s : socks) {
			if (s->so_ctlblock != nullptr) {
				EXPECT_EQ(route_usrreq(s.get(), REQ_DETACH, nullptr, nullptr, nullptr,
					      &g_proc), 0);
			}
			sbflush(&s->so_rcv);
		}
		EXPECT_EQ(route_cb.any_count, 0);
		curlwp = nullptr;
	}

	struct socket *open(int proto)
	{
		auto so = std::make_unique<struct socket>();
		::memset(so.get(), 0, sizeof(struct socket));
		so->so_protosw = routesw;
		so->so_owneruid = SO_OWNER_NONE;
		EXPECT_EQ(route_usrreq(so.get(), REQ_ATTACH, nullptr,
			      reinterpret_cast<struct mbuf *>((intptr_t)proto), nullptr, &g_proc),
		    0);
		socks.push_back(std::move(so));
		return socks.back().get();
	}

	/* The next record's message bytes (the sender's address stripped), or empty. */
	std::vector<uint8_t> read(struct socket *so)
	{
		struct mbuf *rec = so->so_rcv.sb_mb;
		if (rec == nullptr)
			return {};
		std::vector<uint8_t> out;
		for (struct mbuf *m = rec->m_next; m != nullptr; m = m->m_next)
			out.insert(out.end(), m->m_data, m->m_data + m->m_len);
		sbdroprecord(&so->so_rcv);
		return out;
	}

	int write(struct socket *so, const std::vector<uint8_t> &b)
	{
		return route_output(chain(b), so);
	}
};

TEST_F(Rtsock, AnyProcessListensAndTheCountsFollow)
{
	g_uc.cr_uid = 100;
	struct socket *a = open(0), *b = open(2);
	EXPECT_EQ(route_cb.any_count, 2);
	EXPECT_EQ(route_cb.ip_count, 1);
	EXPECT_TRUE(a->so_status & SOS_CONNECTED);
	EXPECT_TRUE(b->so_opts & SO_LOOPBACKCOPY);
	struct socket orphan{};
	orphan.so_protosw = routesw;
	EXPECT_EQ(route_usrreq(&orphan, REQ_ATTACH, nullptr, nullptr, nullptr, nullptr), EACCES);
	EXPECT_EQ(orphan.so_ctlblock, nullptr);
}

struct ErrRow {
	const char *name;
	std::vector<uint8_t> msg;
	uid_t uid;
	int error;
	bool echoed_unchanged;	/* failed before the copy: the bytes as written */
};

TEST_F(Rtsock, RequestErrorsAreEchoed)
{
	std::vector<uint8_t> ok = request(RTMSG_GET, 1, {sa4(10, 0, 0, 1)});
	std::vector<uint8_t> short75(ok.begin(), ok.begin() + 75);
	std::vector<uint8_t> badlen = ok;
	badlen[0] += 4;
	std::vector<uint8_t> v2 = ok;
	v2[2] = 2;
	std::vector<uint8_t> tiny = request(RTMSG_GET, 1, {sa4(10, 0, 0, 1, 1)});
	std::vector<uint8_t> past = ok;
	past[76] = 40;	/* the destination claims more than the message holds */
	std::vector<uint8_t> farfam = ok;
	farfam[77] = 31;
	const ErrRow rows[] = {
		{"75 bytes", short75, 0, EINVAL, true},
		{"a length field unlike the bytes written", badlen, 0, EINVAL, true},
		{"version 2", v2, 0, EPROTONOSUPPORT, false},
		{"an address of length 1", tiny, 0, EINVAL, false},
		{"an address running past the end", past, 0, EINVAL, false},
		{"a family of 31", farfam, 0, EINVAL, false},
		{"an add by a user", request(RTMSG_ADD, 3, {sa4(10, 0, 0, 0), sa4(10, 0, 0, 1)}), 100,
		    EACCES, false},
		{"a get with no table for the family", ok, 100, EAFNOSUPPORT, false},
		{"an add without gateway", request(RTMSG_ADD, 1, {sa4(10, 0, 0, 0)}), 0, EINVAL,
		    false},
		{"an unknown type", request(9, 1, {sa4(10, 0, 0, 0)}), 0, EOPNOTSUPP, false},
	};
	struct socket *writer = open(0), *listener = open(0);
	for (const ErrRow &r : rows) {
		SCOPED_TRACE(r.name);
		g_uc.cr_uid = r.uid;
		EXPECT_EQ(write(writer, r.msg), r.error);
		std::vector<uint8_t> got = read(listener);
		EXPECT_EQ(read(writer), got) << "the writer reads its own message too";
		if (r.echoed_unchanged) {
			EXPECT_EQ(got, r.msg);
			continue;
		}
		ASSERT_EQ(got.size(), r.msg.size());
		auto *rtm = reinterpret_cast<const struct rtsock_route_msg *>(got.data());
		EXPECT_EQ(rtm->rtm_errno, r.error);
		EXPECT_EQ(rtm->rtm_pid, r.error == EPROTONOSUPPORT ? 0 : 42);
		EXPECT_EQ(rtm->rtm_seq, 7);
	}
}

TEST_F(Rtsock, AnUnloopedSoleSocketSendsNothing)
{
	struct socket *so = open(0);
	so->so_opts &= (uint16_t)~SO_LOOPBACKCOPY;
	EXPECT_EQ(write(so, request(RTMSG_GET, 1, {sa4(10, 0, 0, 1)})), EAFNOSUPPORT);
	EXPECT_EQ(so->so_rcv.sb_mb, nullptr);
	/* With another listener the writer is skipped, the other one hears it. */
	struct socket *other = open(0);
	EXPECT_EQ(write(so, request(RTMSG_GET, 1, {sa4(10, 0, 0, 1)})), EAFNOSUPPORT);
	EXPECT_EQ(so->so_rcv.sb_mb, nullptr);
	EXPECT_FALSE(read(other).empty());
	EXPECT_EQ(sotorawcb(so)->rcb_proto.sp_family, AF_ROUTE);
}

TEST_F(Rtsock, AGetIsAnsweredInALargerMessageWithTheInterfaceAddresses)
{
	ASSERT_EQ(rn_inithead(reinterpret_cast<void **>(&rt_tables[AF_INET]), 32), 1);
	static struct ifnet ifp;
	::memset(&ifp, 0, sizeof(ifp));
	tailq_init(&ifp.if_addr_list);
	ifp.if_table_index = 3;
	static uint8_t link[20] = {20, AF_LINK, 3, 0, 6, 0, 3, 'l', 'n', '0'};
	static std::vector<uint8_t> addr = sa4(192, 168, 1, 1), mask = sa4(255, 255, 255, 0, 8);
	static struct ifaddr lifa, ifa;
	::memset(&lifa, 0, sizeof(lifa));
	::memset(&ifa, 0, sizeof(ifa));
	lifa.ifa_addr = reinterpret_cast<struct sockaddr *>(link);
	lifa.ifa_ifp = &ifp;
	ifa.ifa_addr = reinterpret_cast<struct sockaddr *>(addr.data());
	ifa.ifa_mask = reinterpret_cast<struct sockaddr *>(mask.data());
	ifa.ifa_ifp = &ifp;
	ifa.ifa_refcnt = lifa.ifa_refcnt = 1;
	tailq_insert_tail(&ifp.if_addr_list, &lifa, &ifaddr::ifa_list_link);
	tailq_insert_tail(&ifp.if_addr_list, &ifa, &ifaddr::ifa_list_link);
	struct route_request_info info{};
	std::vector<uint8_t> dst = sa4(10, 1, 0, 0), m16 = sa4(255, 255, 0, 0, 8);
	info.rri_info[RTADDR_DST] = reinterpret_cast<struct sockaddr *>(dst.data());
	info.rri_info[RTADDR_GATEWAY] = ifa.ifa_addr;
	info.rri_info[RTADDR_NETMASK] = reinterpret_cast<struct sockaddr *>(m16.data());
	info.rri_ifa = &ifa;
	ASSERT_EQ(rtrequest1(RTM_REQ_ADD, &info, nullptr), 0);

	struct socket *so = open(0);
	g_uc.cr_uid = 100;	/* a get is anyone's */
	/* The interface bit without an address: the answer brings both. */
	std::vector<uint8_t> q = request(RTMSG_GET, 1 | (1 << RTADDR_IFP), {sa4(10, 1, 2, 3)});
	EXPECT_EQ(write(so, q), 0);
	std::vector<uint8_t> a = read(so);
	/* 76 + destination 16 + gateway 16 + netmask 8 + link 20 + address 16 */
	ASSERT_EQ(a.size(), 152u);
	auto *rtm = reinterpret_cast<const struct rtsock_route_msg *>(a.data());
	EXPECT_EQ(rtm->rtm_hdr.rsh_msglen, 152);
	EXPECT_EQ(rtm->rtm_addrs, 0x37);
	EXPECT_EQ(rtm->rtm_index, 3);
	EXPECT_EQ(rtm->rtm_flags, (uint32_t)(ROUTE_UP | ROUTE_DONE));
	EXPECT_EQ(rtm->rtm_errno, 0);
	EXPECT_EQ(::memcmp(&a[76], dst.data(), 16), 0);
	EXPECT_EQ(::memcmp(&a[92], addr.data(), 16), 0);
	EXPECT_EQ(a[108], 6);	/* the interned /16 */
	EXPECT_EQ(::memcmp(&a[116], link, 20), 0);
	EXPECT_EQ(::memcmp(&a[136], addr.data(), 16), 0);

	/* Change: another key than the entry's is 3, an absent netmask on it 59. */
	g_uc.cr_uid = 0;
	std::vector<uint8_t> m24 = sa4(255, 255, 255, 0, 8);
	EXPECT_EQ(write(so, request(RTMSG_CHANGE, 1, {sa4(10, 1, 2, 3)})), ESRCH);
	EXPECT_EQ(write(so, request(RTMSG_CHANGE, 5, {sa4(10, 1, 0, 0), m24})), ESRCH);
	EXPECT_EQ(write(so, request(RTMSG_CHANGE, 1, {sa4(10, 1, 0, 0)})), ETOOMANYREFS);
	/* A netmask sent last without its padding. */
	std::vector<uint8_t> unpadded = request(RTMSG_LOCK, 7, {sa4(10, 1, 0, 0), addr});
	std::vector<uint8_t> m16short = {6, 0, 0, 0, 255, 255};
	unpadded.insert(unpadded.end(), m16short.begin(), m16short.end());
	reinterpret_cast<struct rtsock_route_msg *>(unpadded.data())->rtm_hdr.rsh_msglen =
	    (uint16_t)unpadded.size();
	EXPECT_EQ(write(so, unpadded), 0);
	while (!read(so).empty()) {
	}
	(void)rtrequest1(RTM_REQ_DELETE, &info, nullptr);
}

TEST_F(Rtsock, EventMessagesGoldenBytes)
{
	struct socket *any = open(0), *inet = open(2);
	std::vector<uint8_t> dst = sa4(10, 9, 8, 7);
	struct route_request_info info{};
	info.rri_info[RTADDR_DST] = reinterpret_cast<struct sockaddr *>(dst.data());
	rt_missmsg(RTMSG_MISS, &info, 0, 0);
	std::vector<uint8_t> want(92, 0);
	want[0] = 92;
	want[2] = 3;
	want[3] = RTMSG_MISS;
	want[8] = 0x40;	/* flags: done */
	want[12] = 1;	/* addresses: the destination */
	::memcpy(&want[76], dst.data(), 16);
	EXPECT_EQ(read(any), want);
	EXPECT_EQ(read(inet), want);

	static struct ifnet ifp;
	::memset(&ifp, 0, sizeof(ifp));
	tailq_init(&ifp.if_addr_list);
	::strcpy(ifp.if_fullname, "lo1");
	ifp.if_table_index = 2;
	ifp.if_status_flags = 0x8049;
	ifp.if_stats.ifs_type = 24;
	ifp.if_stats.ifs_mtu = 0x100002000ull;
	ifp.if_stats.ifs_last_change.tv_sec = 5;
	rt_ifannouncemsg(&ifp, 0);
	const std::vector<uint8_t> ann = {24, 0, 3, 16, 2, 0, 'l', 'o', '1', 0, 0, 0, 0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(read(any), ann);
	EXPECT_TRUE(read(inet).empty()) << "interface messages reach protocol-0 sockets only";
	rt_ifmsg(&ifp);
	std::vector<uint8_t> info144 = read(any), info84 = read(any);
	ASSERT_EQ(info144.size(), 144u);
	ASSERT_EQ(info84.size(), 84u);
	EXPECT_EQ(info144[3], RTMSG_IFINFO);
	EXPECT_EQ(info84[3], RTMSG_OIFINFO);
	const std::vector<uint8_t> head144 = {144, 0, 3, 15, 0, 0, 0, 0, 0x49, 0x80, 0xff, 0xff, 2, 0,
	    0, 0, 24};
	EXPECT_EQ(std::vector<uint8_t>(info144.begin(), info144.begin() + 17), head144);
	EXPECT_EQ(::memcmp(&info144[16], &ifp.if_stats, 128), 0);
	const std::vector<uint8_t> head84 = {84, 0, 3, 14, 0, 0, 0, 0, 0x49, 0x80, 0xff, 0xff, 2, 0,
	    0, 0, 24, 0, 0, 0, 0x00, 0x20, 0, 0};
	EXPECT_EQ(std::vector<uint8_t>(info84.begin(), info84.begin() + 24), head84);
	EXPECT_EQ(info84[76], 5);
	EXPECT_TRUE(read(inet).empty());
}

} // namespace
