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
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "net/if.h"
#include "net/radix.h"
#include "net/raw_cb.h"
#include "net/route.h"
#include "net/rtsock.h"

using namespace vx;

namespace vx {
// The sockets here run on the routing socket's own protocol table, so attach and detach go through
// route_usrreq.
extern const struct protosw routesw[];
}

namespace {

// The four are linked in SetUp: curlwp leads to the process, that to its credentials, and those to
// g_uc. Setting g_uc.cr_uid therefore changes who is writing.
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
	// The address sits at bytes 4 to 7, so a length of 8 is the shortest form that holds it;
	// netmasks use that form.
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
		// Every address starts on a multiple of 4, so a 6-byte one takes up 8 bytes.
		b.insert(b.end(), sa.begin(), sa.end());
		while (b.size() % 4)
			b.push_back(0);
	}
	// The head is filled in last: the inserts may have moved the buffer, and only now is the total
	// length known.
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
	// The packet starts empty and m_copyback extends it, adding mbufs when the bytes do not fit in
	// the first one.
	m->m_len = m->m_pkthdr.len = 0;
	(void)m_copyback(m, 0, (int)b.size(), b.data());
	return m;
}

class Rtsock : public ::testing::Test {
protected:
	std::vector<std::unique_ptr<struct socket>> socks;

	void SetUp() override
	{
		// The mbuf and route pools and the radix code are set up once per process; the listener
		// counts and credentials are reset for every test.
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
		// The default is no IPv4 table at all, which some tests rely on; those that need routes
		// create one.
		rt_tables[AF_INET] = nullptr;
	}
	void TearDown() override
	{
		for (auto &s : socks) {
			// Detaching through the request, rather than dropping the block, is what lowers the
			// listener counts.
			if (s->so_ctlblock != nullptr) {
				EXPECT_EQ(route_usrreq(s.get(), REQ_DETACH, nullptr, nullptr, nullptr,
					      &g_proc), 0);
			}
			sbflush(&s->so_rcv);
		}
		// Each successful attach must have been matched by a detach, or a count would be left
		// over.
		EXPECT_EQ(route_cb.any_count, 0);
		curlwp = nullptr;
	}

	struct socket *open(int proto)
	{
		auto so = std::make_unique<struct socket>();
		::memset(so.get(), 0, sizeof(struct socket));
		so->so_protosw = routesw;
		so->so_owneruid = SO_OWNER_NONE;
		// The protocol number travels in the mbuf argument, cast to a pointer. Attach provides the
		// control block itself, so none is allocated here.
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
		// The first mbuf of a record is the sender's address, so the message proper begins at the
		// next one.
		for (struct mbuf *m = rec->m_next; m != nullptr; m = m->m_next)
			out.insert(out.end(), m->m_data, m->m_data + m->m_len);
		// Reading consumes the record, so repeated calls walk through the queue until an empty
		// result.
		sbdroprecord(&so->so_rcv);
		return out;
	}

	int write(struct socket *so, const std::vector<uint8_t> &b)
	{
		// The chain is handed over to route_output, so nothing is freed here, whatever the result.
		return route_output(chain(b), so);
	}
};

TEST_F(Rtsock, AnyProcessListensAndTheCountsFollow)
{
	g_uc.cr_uid = 100;
	struct socket *a = open(0), *b = open(2);
	// any_count covers both sockets whatever their protocol; ip_count covers only the one opened
	// for protocol 2.
	EXPECT_EQ(route_cb.any_count, 2);
	EXPECT_EQ(route_cb.ip_count, 1);
	EXPECT_TRUE(a->so_status & SOS_CONNECTED);
	// Set from the start, so a writer hears its own messages unless it clears the option.
	EXPECT_TRUE(b->so_opts & SO_LOOPBACKCOPY);
	struct socket orphan{};
	orphan.so_protosw = routesw;
	// A caller without a process is refused, and no control block may be left behind on the
	// socket.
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
	// One byte less than the 76-byte head.
	std::vector<uint8_t> short75(ok.begin(), ok.begin() + 75);
	std::vector<uint8_t> badlen = ok;
	// Byte 0 is the low byte of the length field: it now says 96 for a message of 92 bytes.
	badlen[0] += 4;
	std::vector<uint8_t> v2 = ok;
	v2[2] = 2;
	std::vector<uint8_t> tiny = request(RTMSG_GET, 1, {sa4(10, 0, 0, 1, 1)});
	std::vector<uint8_t> past = ok;
	// Byte 76 is the first behind the head, the destination's own length; 40 is claimed where 16
	// bytes remain.
	past[76] = 40;	/* the destination claims more than the message holds */
	std::vector<uint8_t> farfam = ok;
	farfam[77] = 31;
	// The user id matters in two rows: uid 100 is refused an add, but its get passes the
	// permission check and fails later for want of a table.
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
	// Both sockets have protocol 0 and loopback on, so each echo arrives twice and both queues
	// must be read in every round.
	struct socket *writer = open(0), *listener = open(0);
	for (const ErrRow &r : rows) {
		SCOPED_TRACE(r.name);
		g_uc.cr_uid = r.uid;
		EXPECT_EQ(write(writer, r.msg), r.error);
		std::vector<uint8_t> got = read(listener);
		EXPECT_EQ(read(writer), got) << "the writer reads its own message too";
		// In these rows the request failed before the kernel had its own copy of the message, so
		// there is no error or process id in the echo to check.
		if (r.echoed_unchanged) {
			EXPECT_EQ(got, r.msg);
			continue;
		}
		ASSERT_EQ(got.size(), r.msg.size());
		auto *rtm = reinterpret_cast<const struct rtsock_route_msg *>(got.data());
		EXPECT_EQ(rtm->rtm_errno, r.error);
		// The version is checked before the process id is filled in, so that echo still carries
		// the 0 from the request.
		EXPECT_EQ(rtm->rtm_pid, r.error == EPROTONOSUPPORT ? 0 : 42);
		EXPECT_EQ(rtm->rtm_seq, 7);
	}
}

TEST_F(Rtsock, AnUnloopedSoleSocketSendsNothing)
{
	struct socket *so = open(0);
	so->so_opts &= (uint16_t)~SO_LOOPBACKCOPY;
	// The caller still gets the error as the return value; only the echo is left out.
	EXPECT_EQ(write(so, request(RTMSG_GET, 1, {sa4(10, 0, 0, 1)})), EAFNOSUPPORT);
	EXPECT_EQ(so->so_rcv.sb_mb, nullptr);
	/* With another listener the writer is skipped, the other one hears it. */
	struct socket *other = open(0);
	EXPECT_EQ(write(so, request(RTMSG_GET, 1, {sa4(10, 0, 0, 1)})), EAFNOSUPPORT);
	EXPECT_EQ(so->so_rcv.sb_mb, nullptr);
	EXPECT_FALSE(read(other).empty());
	// A control block of another family would receive no more messages, so skipping the writer
	// must leave its family as it was.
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
	// A count of 1 stands for the list's own hold, so releasing the route's reference never tries
	// to free these static objects.
	ifa.ifa_refcnt = lifa.ifa_refcnt = 1;
	// The link-level address goes in first; the answer below is expected to carry it as the
	// interface address.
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
	// 0x37 is 1 + 2 + 4 + 0x10 + 0x20: destination, gateway, netmask, interface and interface
	// address.
	EXPECT_EQ(rtm->rtm_addrs, 0x37);
	EXPECT_EQ(rtm->rtm_index, 3);
	EXPECT_EQ(rtm->rtm_flags, (uint32_t)(ROUTE_UP | ROUTE_DONE));
	EXPECT_EQ(rtm->rtm_errno, 0);
	EXPECT_EQ(::memcmp(&a[76], dst.data(), 16), 0);
	EXPECT_EQ(::memcmp(&a[92], addr.data(), 16), 0);
	// The mask comes back cut after its last non-zero byte, 4 head bytes and 2 of mask, and padded
	// to 8. The next address therefore starts at 108 + 8 = 116.
	EXPECT_EQ(a[108], 6);	/* the interned /16 */
	EXPECT_EQ(::memcmp(&a[116], link, 20), 0);
	EXPECT_EQ(::memcmp(&a[136], addr.data(), 16), 0);

	/* Change: another key than the entry's is 3, an absent netmask on it 59. */
	g_uc.cr_uid = 0;
	std::vector<uint8_t> m24 = sa4(255, 255, 255, 0, 8);
	EXPECT_EQ(write(so, request(RTMSG_CHANGE, 1, {sa4(10, 1, 2, 3)})), ESRCH);
	// Address bits 5 are destination and netmask: the key is right, but a /24 mask is not the mask
	// of this entry.
	EXPECT_EQ(write(so, request(RTMSG_CHANGE, 5, {sa4(10, 1, 0, 0), m24})), ESRCH);
	EXPECT_EQ(write(so, request(RTMSG_CHANGE, 1, {sa4(10, 1, 0, 0)})), ETOOMANYREFS);
	/* A netmask sent last without its padding. */
	std::vector<uint8_t> unpadded = request(RTMSG_LOCK, 7, {sa4(10, 1, 0, 0), addr});
	// Six bytes bring the message to 76 + 16 + 16 + 6 = 114, not a multiple of 4. Rounding the
	// last address up would run past the end, and the request must still be accepted.
	std::vector<uint8_t> m16short = {6, 0, 0, 0, 255, 255};
	unpadded.insert(unpadded.end(), m16short.begin(), m16short.end());
	// request set the length before the mask was appended; left as it was, the message would be
	// refused as a length mismatch.
	reinterpret_cast<struct rtsock_route_msg *>(unpadded.data())->rtm_hdr.rsh_msglen =
	    (uint16_t)unpadded.size();
	EXPECT_EQ(write(so, unpadded), 0);
	// The lock and the three failed changes each left an echo in the queue, and read returns an
	// empty vector when none is left.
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
	// 76 bytes of head and the 16-byte destination; bytes not set below must be zero in the
	// message.
	std::vector<uint8_t> want(92, 0);
	want[0] = 92;
	want[2] = 3;
	want[3] = RTMSG_MISS;
	want[8] = 0x40;	/* flags: done */
	want[12] = 1;	/* addresses: the destination */
	::memcpy(&want[76], dst.data(), 16);
	EXPECT_EQ(read(any), want);
	// The destination is of family 2, so the socket opened for protocol 2 hears the miss as well.
	EXPECT_EQ(read(inet), want);

	static struct ifnet ifp;
	::memset(&ifp, 0, sizeof(ifp));
	tailq_init(&ifp.if_addr_list);
	::strcpy(ifp.if_fullname, "lo1");
	ifp.if_table_index = 2;
	// The top bit of these 16-bit flags is set on purpose: widened to 32 bits they are
	// sign-extended, which gives the 0xff 0xff in both expected heads.
	ifp.if_status_flags = 0x8049;
	ifp.if_stats.ifs_type = 24;
	// The value needs more than 32 bits, so the two formats differ: the 144-byte message carries
	// it whole, the 84-byte one only the low half, 0x2000.
	ifp.if_stats.ifs_mtu = 0x100002000ull;
	ifp.if_stats.ifs_last_change.tv_sec = 5;
	rt_ifannouncemsg(&ifp, 0);
	const std::vector<uint8_t> ann = {24, 0, 3, 16, 2, 0, 'l', 'o', '1', 0, 0, 0, 0, 0, 0, 0, 0,
	    0, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(read(any), ann);
	EXPECT_TRUE(read(inet).empty()) << "interface messages reach protocol-0 sockets only";
	rt_ifmsg(&ifp);
	// One call produces two messages, the new format first. The two reads run in this order, as
	// declarators in one declaration are evaluated from left to right.
	std::vector<uint8_t> info144 = read(any), info84 = read(any);
	ASSERT_EQ(info144.size(), 144u);
	ASSERT_EQ(info84.size(), 84u);
	EXPECT_EQ(info144[3], RTMSG_IFINFO);
	EXPECT_EQ(info84[3], RTMSG_OIFINFO);
	const std::vector<uint8_t> head144 = {144, 0, 3, 15, 0, 0, 0, 0, 0x49, 0x80, 0xff, 0xff, 2, 0,
	    0, 0, 24};
	EXPECT_EQ(std::vector<uint8_t>(info144.begin(), info144.begin() + 17), head144);
	// The statistics start at byte 16 and fill the rest: 16 + 128 = 144.
	EXPECT_EQ(::memcmp(&info144[16], &ifp.if_stats, 128), 0);
	const std::vector<uint8_t> head84 = {84, 0, 3, 14, 0, 0, 0, 0, 0x49, 0x80, 0xff, 0xff, 2, 0,
	    0, 0, 24, 0, 0, 0, 0x00, 0x20, 0, 0};
	EXPECT_EQ(std::vector<uint8_t>(info84.begin(), info84.begin() + 24), head84);
	// The old format ends with the time of the last change, of which this is the low byte.
	EXPECT_EQ(info84[76], 5);
	EXPECT_TRUE(read(inet).empty());
}

/* An interface with its link-level address first and one IPv4 address, on the global list. */
struct DumpFixture {
	// The interface, the addresses and the request point into one another's storage, so an object
	// of this type must not be copied or moved.
	struct ifnet ifp;
	uint8_t link[20] = {20, AF_LINK, 3, 0, 6, 0, 3, 'l', 'n', '0'};
	std::vector<uint8_t> addr = sa4(192, 168, 1, 1), mask = sa4(255, 255, 255, 0, 8);
	std::vector<uint8_t> dst = sa4(10, 1, 0, 0), m16 = sa4(255, 255, 0, 0, 8);
	struct ifaddr lifa, ifa;
	struct route_request_info info;

	DumpFixture()
	{
		::memset(&ifp, 0, sizeof(ifp));
		::memset(&lifa, 0, sizeof(lifa));
		::memset(&ifa, 0, sizeof(ifa));
		::memset(&info, 0, sizeof(info));
		tailq_init(&ifp.if_addr_list);
		ifp.if_table_index = 3;
		ifp.if_status_flags = 0x8049;
		ifp.if_stats.ifs_type = 6;
		ifp.if_stats.ifs_mtu = 1500;
		lifa.ifa_addr = reinterpret_cast<struct sockaddr *>(link);
		lifa.ifa_ifp = &ifp;
		ifa.ifa_addr = reinterpret_cast<struct sockaddr *>(addr.data());
		ifa.ifa_mask = reinterpret_cast<struct sockaddr *>(mask.data());
		ifa.ifa_ifp = &ifp;
		ifa.ifa_cost = 7;
		ifa.ifa_route_flags = 0x100;
		ifa.ifa_refcnt = lifa.ifa_refcnt = 1;
		tailq_insert_tail(&ifp.if_addr_list, &lifa, &ifaddr::ifa_list_link);
		tailq_insert_tail(&ifp.if_addr_list, &ifa, &ifaddr::ifa_list_link);
		// An empty list may never have been initialised and then has no valid tail to insert at. A
		// list with entries is left alone, as initialising it would lose them.
		if (tailq_first(&ifnet) == nullptr)
			tailq_init(&ifnet);
		tailq_insert_tail(&ifnet, &ifp, &ifnet::if_list_link);
		info.rri_info[RTADDR_DST] = reinterpret_cast<struct sockaddr *>(dst.data());
		info.rri_info[RTADDR_GATEWAY] = ifa.ifa_addr;
		info.rri_info[RTADDR_NETMASK] = reinterpret_cast<struct sockaddr *>(m16.data());
		info.rri_ifa = &ifa;
	}
	// The list is global and the fixture lives on a test's stack, so the interface has to be
	// unlinked before its storage goes.
	~DumpFixture() { tailq_remove(&ifnet, &ifp, &ifnet::if_list_link); }
};

int
rtable(std::vector<int> name, std::vector<uint8_t> *out, size_t *len, const void *newp = nullptr)
{
	// Without a buffer the call only estimates the size into len; with one, len gives the room on
	// entry and the bytes written on return. A non-null newp is passed with a length of 4.
	return sysctl_route_table(name.data(), (unsigned)name.size(),
	    out != nullptr ? out->data() : nullptr, len, newp, newp != nullptr ? 4 : 0, nullptr,
	    nullptr, nullptr);
}

/* Appends an address rounded to 4. */
void
put_sa(std::vector<uint8_t> &b, const uint8_t *sa)
{
	b.insert(b.end(), sa, sa + sa[0]);
	// The padding depends on the size of the whole buffer, so it is right only when the address
	// began on a multiple of 4.
	while (b.size() % 4)
		b.push_back(0);
}

std::vector<uint8_t>
head(int len, int type, int hlen)
{
	// len is the length of the whole record with its addresses, hlen that of the head alone. The
	// length is stored low byte first: 152 becomes 0x98, 0.
	std::vector<uint8_t> b((size_t)hlen, 0);
	b[0] = (uint8_t)len;
	b[1] = (uint8_t)(len >> 8);
	b[2] = 3;
	b[3] = (uint8_t)type;
	return b;
}

TEST_F(Rtsock, TheTableDumpAndTheInterfaceListRecordByRecord)
{
	ASSERT_EQ(rn_inithead(reinterpret_cast<void **>(&rt_tables[AF_INET]), 32), 1);
	// The route added below holds pointers to this object's interface address, so it is deleted
	// before the test ends and f is destroyed.
	DumpFixture f;
	ASSERT_EQ(rtrequest1(RTM_REQ_ADD, &f.info, nullptr), 0);

	/* The route: 76 + destination 16 + gateway 16 + netmask 8 + link 20 + address 16. */
	std::vector<uint8_t> route = head(152, RTMSG_GET, 76);
	route[4] = 3;			/* interface index */
	route[8] = ROUTE_UP;		/* flags, without done */
	route[12] = 0x37;		/* dst, gateway, netmask, ifp, ifa */
	put_sa(route, f.dst.data());
	put_sa(route, f.addr.data());
	/* The interned mask: length trimmed, the skipped head bytes all ones. */
	std::vector<uint8_t> m16in = {6, 0xff, 0xff, 0xff, 255, 255};
	put_sa(route, m16in.data());
	put_sa(route, f.link);
	put_sa(route, f.addr.data());
	ASSERT_EQ(route.size(), 152u);

	/* The interface: IFINFO or OIFINFO with its link address, then its further address. */
	std::vector<uint8_t> info4 = head(164, RTMSG_IFINFO, 144);
	// 0x10 is the interface bit: the link-level address is the only one in this record, 144 + 20 =
	// 164 bytes.
	info4[4] = 0x10;
	info4[8] = 0x49;
	info4[9] = 0x80;
	info4[10] = info4[11] = 0xff;
	info4[12] = 3;
	::memcpy(&info4[16], &f.ifp.if_stats, 128);
	put_sa(info4, f.link);
	std::vector<uint8_t> info3 = head(104, RTMSG_OIFINFO, 84);
	::memcpy(&info3[4], &info4[4], 12);
	info3[16] = 6;
	// The MTU 1500 is 0x5dc, stored as 0xdc, 0x05.
	info3[20] = 1500 & 0xff;
	info3[21] = 1500 >> 8;
	put_sa(info3, f.link);
	// 20 bytes of head, 8 of netmask and 16 of address make 44.
	std::vector<uint8_t> newaddr = head(44, RTMSG_NEWADDR, 20);
	newaddr[4] = 0x24;		/* netmask, ifa */
	newaddr[9] = 0x01;		/* the address's flags 0x100 */
	newaddr[12] = 3;
	newaddr[16] = 7;		/* its metric */
	put_sa(newaddr, f.mask.data());
	put_sa(newaddr, f.addr.data());

	// The first record is taken by value, so info4 and info3 are still whole for later rows.
	auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
		a.insert(a.end(), b.begin(), b.end());
		return a;
	};
	struct Row {
		const char *name;
		std::vector<int> mib;
		std::vector<uint8_t> want;
	};
	// The three levels are family, operation and argument; 0 as family or interface index means no
	// restriction. Asking the interface list for family 24 drops the IPv4 address record but keeps
	// the interface's own. A filter that matches nothing is an empty success, not an error.
	const Row rows[] = {
		{"every route", {0, 1, 0}, route},
		{"routes of family 2", {2, 1, 0}, route},
		{"routes sharing the up flag", {0, 2, ROUTE_UP}, route},
		{"routes sharing the gateway flag", {0, 2, ROUTE_GATEWAY}, {}},
		{"the interface list", {0, 4, 0}, cat(info4, newaddr)},
		{"the old interface list of index 3", {0, 3, 3}, cat(info3, newaddr)},
		{"the interface list for family 24", {24, 4, 0}, info4},
		{"another index", {0, 4, 9}, {}},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		size_t len = 0;
		ASSERT_EQ(rtable(r.mib, nullptr, &len), 0);
		// The estimate adds a tenth in case the table grows between the two calls: 152 bytes give
		// 167, the 208 of the interface list give 228.
		EXPECT_EQ(len, r.want.size() * 11 / 10) << "the estimate";
		// Eight bytes beyond the estimate, filled with a marker, show whether anything is written
		// past the reported length.
		std::vector<uint8_t> out(len + 8, 0xee);
		len = out.size();
		ASSERT_EQ(rtable(r.mib, &out, &len), 0);
		ASSERT_EQ(len, r.want.size());
		/* Record by record, so a wrong field names its record. */
		size_t off = 0;
		while (off < len) {
			size_t rl = (size_t)out[off] | (size_t)out[off + 1] << 8;
			// A record shorter than its own first four bytes is nonsense, and one of length 0
			// would keep this loop from ever advancing.
			ASSERT_GE(rl, 4u);
			// Keeps the comparison below from reading past the end of the expected bytes.
			ASSERT_LE(off + rl, r.want.size());
			size_t at = 0;
			while (at < rl && out[off + at] == r.want[off + at])
				at++;
			EXPECT_EQ(at, rl) << "record at " << off << " differs at byte " << at << ": "
					  << (int)out[off + at] << " for "
					  << (int)r.want[off + at];
			off += rl;
		}
		EXPECT_EQ(out[len], 0xee) << "nothing written past the records";
		if (r.want.empty())
			continue;
		/* One byte short: what fits is copied, and the answer is 12. */
		std::vector<uint8_t> shortbuf(r.want.size() - 1, 0xee);
		len = shortbuf.size();
		EXPECT_EQ(rtable(r.mib, &shortbuf, &len), ENOMEM);
		size_t first = (size_t)r.want[0] | (size_t)r.want[1] << 8;
		// Records are copied whole or not at all. In a 207-byte buffer the 208-byte interface list
		// leaves its first record, 164 bytes; a single 152-byte route leaves nothing.
		EXPECT_EQ(len, first < r.want.size() ? first : 0);
		EXPECT_EQ(::memcmp(shortbuf.data(), r.want.data(), len), 0);
	}

	struct ErrRow {
		const char *name;
		std::vector<int> mib;
		int error;
	};
	// Family 24 is refused for a route dump because it has no table, although the interface list
	// above accepts it as a filter.
	const ErrRow errs[] = {
		{"a family above 31", {32, 1, 0}, EINVAL},
		{"the interface list of a family above 31", {32, 4, 0}, EINVAL},
		{"a negative family", {-1, 1, 0}, EINVAL},
		{"a family with no table", {24, 1, 0}, EINVAL},
		{"operation 5", {0, 5, 0}, EINVAL},
		{"two levels", {0, 1}, EINVAL},
		{"four levels", {0, 1, 0, 0}, EINVAL},
	};
	for (const ErrRow &e : errs) {
		SCOPED_TRACE(e.name);
		size_t len = 0;
		EXPECT_EQ(rtable(e.mib, nullptr, &len), e.error);
	}
	int v = 1;
	size_t len = 0;
	// The table can only be read through this call, so passing new data is refused even though the
	// name is valid.
	EXPECT_EQ(rtable({0, 1, 0}, nullptr, &len, &v), EPERM) << "no new data";
	(void)rtrequest1(RTM_REQ_DELETE, &f.info, nullptr);
	rt_tables[AF_INET] = nullptr;
}

} // namespace
