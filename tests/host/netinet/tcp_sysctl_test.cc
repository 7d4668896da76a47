// The net.inet.tcp tree (tcp_world.h): the node table read back node by node, the checked
// handlers, the connection-owner query and the control-block listing.
#include <gtest/gtest.h>

#include "tcp_world.h"
#include "kern/cred.h"
#include "kern/proc.h"
#include "kern/sysctl.h"
#include "kern/systm.h"

using namespace tcpw;

namespace {

// Checks the net.inet.tcp sysctl nodes by sending names through old_sysctl into the kernel tree
// while the base fixture supplies real sockets and connections. The fixture gives the tree a
// current thread and helpers that list a node's children, read an int or write one. Tests compare
// nodes with tables of expected rows, try values on both sides of a handler's limit, and look at
// the kernel variable behind the node. Those variables are process-wide, so a test that changes
// one puts it back before it ends.
constexpr uint32_t kRW = 0x270, kRO = 0x200, kImm = 0xa00;

class TcpSysctl : public Tcp {
protected:
	// The base set-up comes first because it resets the host, and curlwp is in place before
	// sysctl_init touches the tree.
	void SetUp() override
	{
		Tcp::SetUp();
		/* The tree's lock asks who holds it. */
		static struct proc p;
		// Static, like p, because curlwp still points here after SetUp returns and throughout the
		// test body.
		static struct lwp l;
		p.p_pid = 10;
		l.l_proc = &p;
		l.l_lid = 1;
		curlwp = &l;
		// The tree outlives each test, so it is built for the first one only and later tests find
		// it already filled.
		static bool init;
		if (!init) {
			sysctl_init();
			init = true;
		}
	}
	void TearDown() override
	{
		curlwp = nullptr;
		Tcp::TearDown();
	}
	// Lists the nodes directly under path by asking for the CTL_QUERY name below it. The path is
	// taken by value, so the push does not reach the caller's vector. There is room for 64 nodes;
	// len comes back in bytes and is turned into a count.
	static std::vector<struct sysctlnode> children(std::vector<int> path)
	{
		path.push_back(CTL_QUERY);
		std::vector<struct sysctlnode> nodes(64);
		size_t len = nodes.size() * sizeof(nodes[0]);
		struct sysctlnode query{};
		// The query node has to state which layout of struct sysctlnode the caller was built with.
		query.sysctl_flags = SYSCTL_VERSION;
		EXPECT_EQ(old_sysctl(path.data(), (u_int)path.size(), nodes.data(), &len, &query,
		    sizeof(query), nullptr), 0);
		nodes.resize(len / sizeof(nodes[0]));
		return nodes;
	}
	static int get(std::vector<int> path, int *v)
	{
		size_t len = sizeof(*v);
		return old_sysctl(path.data(), (u_int)path.size(), v, &len, nullptr, 0, nullptr);
	}
	// Passing no old buffer makes this a pure write. The error is returned, not checked here, so
	// that tests can expect a refusal.
	static int set(std::vector<int> path, int v)
	{
		return old_sysctl(path.data(), (u_int)path.size(), nullptr, nullptr, &v, sizeof(v),
		    nullptr);
	}
	// The pcblist node has no fixed number, so it is found by name; -1 means that it is absent.
	static int pcblist_num()
	{
		for (const auto &n : children({CTL_NET, AF_INET, IPPROTO_TCP}))
			if (std::strcmp(n.sysctl_name, "pcblist") == 0)
				return n.sysctl_num;
		return -1;
	}
};

TEST_F(TcpSysctl, TheNodeTable)
{
	const struct {
		int num;
		const char *name;
		uint32_t type, flags;
		int value;	/* INT_MIN: not an int read */
	} rows[] = {
		{1, "rfc1323", CTLTYPE_INT, kRW, 1}, {2, "sendspace", CTLTYPE_INT, kRW, 32768},
		{3, "recvspace", CTLTYPE_INT, kRW, 32768}, {4, "mssdflt", CTLTYPE_INT, kRW, 512},
		{5, "syn_cache_limit", CTLTYPE_INT, kRW, 10255},
		{6, "syn_bucket_limit", CTLTYPE_INT, kRW, 105}, {8, "init_win", CTLTYPE_INT, kRW, 0},
		{9, "mss_ifmtu", CTLTYPE_INT, kRW, 0}, {10, "sack", CTLTYPE_NODE, kRO, INT32_MIN},
		{11, "win_scale", CTLTYPE_INT, kRW, 1}, {12, "timestamps", CTLTYPE_INT, kRW, 1},
		{13, "compat_42", CTLTYPE_INT, kRW, 0}, {14, "cwm", CTLTYPE_INT, kRW, 0},
		{15, "cwm_burstsize", CTLTYPE_INT, kRW, 4}, {16, "ack_on_push", CTLTYPE_INT, kRW, 0},
		{17, "keepidle", CTLTYPE_INT, kRW, 14400}, {18, "keepintvl", CTLTYPE_INT, kRW, 150},
		{19, "keepcnt", CTLTYPE_INT, kRW, 8}, {20, "slowhz", CTLTYPE_INT, kImm, 2},
		{21, "newreno", CTLTYPE_INT, kRW, 1}, {22, "log_refused", CTLTYPE_INT, kRW, 0},
		{24, "rstppslimit", CTLTYPE_INT, kRW, 100},
		{25, "delack_ticks", CTLTYPE_INT, kRW, hz / 5},
		{26, "init_win_local", CTLTYPE_INT, kRW, 4},
		{27, "ident", CTLTYPE_STRUCT, kRW, INT32_MIN},
		{29, "do_loopback_cksum", CTLTYPE_INT, kRW, 0},
	};
	const std::vector<struct sysctlnode> kids = children({CTL_NET, AF_INET, IPPROTO_TCP});
	// 26 rows and pcblist make 27. With the count fixed here and each row looked up by number
	// below, a node added without a row fails the test too.
	ASSERT_EQ(kids.size(), std::size(rows) + 1) << "and pcblist";
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		const struct sysctlnode *n = nullptr;
		for (const auto &k : kids)
			if (k.sysctl_num == r.num)
				n = &k;
		ASSERT_NE(n, nullptr);
		EXPECT_STREQ(n->sysctl_name, r.name);
		EXPECT_EQ(SYSCTL_TYPE(n->sysctl_flags), r.type);
		EXPECT_EQ(SYSCTL_FLAGS(n->sysctl_flags), r.flags);
		// INT32_MIN marks sack, an interior node, and ident, a struct that needs a connection to
		// look up; neither can be read as a plain int.
		if (r.value != INT32_MIN) {
			// No row expects -1, so a read that reports success without storing a value is
			// noticed.
			int v = -1;
			ASSERT_EQ(get({CTL_NET, AF_INET, IPPROTO_TCP, r.num}, &v), 0);
			EXPECT_EQ(v, r.value);
		}
	}
	for (const auto &k : kids)
		EXPECT_TRUE(k.sysctl_num != 7 && k.sysctl_num != 23 && k.sysctl_num != 28);
	const struct sysctlnode *ident = nullptr, *list = nullptr;
	for (const auto &k : kids) {
		if (k.sysctl_num == 27)
			ident = &k;
		if (std::strcmp(k.sysctl_name, "pcblist") == 0)
			list = &k;
	}
	// The answer of ident is one 32-bit user id.
	EXPECT_EQ(ident->sysctl_size, 4u);
	ASSERT_NE(list, nullptr);
	EXPECT_EQ(SYSCTL_TYPE(list->sysctl_flags), (uint32_t)CTLTYPE_STRUCT);
	EXPECT_EQ(SYSCTL_FLAGS(list->sysctl_flags), kRO);
	// 29 is the highest fixed number in the table, and a number given at creation must not collide
	// with those.
	EXPECT_GT(list->sysctl_num, 29);

	/* The SACK children in their order of creation. */
	const struct {
		const char *name;
		uint32_t flags;
		int value;
	} sack[] = {{"enable", kRW, 1}, {"maxholes", kRW, 32}, {"globalmaxholes", kRW, 1024},
	    {"globalholes", kRO, 0}};
	std::vector<struct sysctlnode> sk = children({CTL_NET, AF_INET, IPPROTO_TCP, 10});
	ASSERT_EQ(sk.size(), 4u);
	// Numbers given at creation grow, so sorting by them recovers the creation order whatever
	// order the query used.
	std::sort(sk.begin(), sk.end(),
	    [](const auto &a, const auto &b) { return a.sysctl_num < b.sysctl_num; });
	for (size_t i = 0; i < 4; i++) {
		SCOPED_TRACE(sack[i].name);
		EXPECT_STREQ(sk[i].sysctl_name, sack[i].name);
		EXPECT_EQ(SYSCTL_FLAGS(sk[i].sysctl_flags), sack[i].flags);
		int v = -1;
		ASSERT_EQ(get({CTL_NET, AF_INET, IPPROTO_TCP, 10, sk[i].sysctl_num}, &v), 0);
		EXPECT_EQ(v, sack[i].value);
	}
	EXPECT_NE(set({CTL_NET, AF_INET, IPPROTO_TCP, 10, sk[3].sysctl_num}, 5), 0)
	    << "globalholes is read-only";
	/* Writes reach the variables. */
	EXPECT_EQ(set({CTL_NET, AF_INET, IPPROTO_TCP, 17}, 7200), 0);
	// The variable is read directly, not through the node, to show that both are the same storage.
	EXPECT_EQ(tcp_keepidle, 7200);
	tcp_keepidle = 14400;
}

TEST_F(TcpSysctl, TheDefaultSegmentSizeIsAtLeast32)
{
	// 31 and 32 sit on either side of the limit. The refused write must leave the 512 in place,
	// which is why the variable is read between the two.
	EXPECT_EQ(set({CTL_NET, AF_INET, IPPROTO_TCP, 4}, 31), EINVAL);
	EXPECT_EQ(tcp_mssdflt, 512);
	EXPECT_EQ(set({CTL_NET, AF_INET, IPPROTO_TCP, 4}, 32), 0);
	EXPECT_EQ(tcp_mssdflt, 32);
	tcp_mssdflt = 512;
}

TEST_F(TcpSysctl, TheSynCacheLimitsAreAtLeastOne)
{
	for (int num : {5, 6}) {
		SCOPED_TRACE(num);
		// Node 5 is the limit for the whole cache and node 6 the one for a bucket; both must obey
		// the same rule.
		int *var = num == 5 ? &tcp_syn_cache_limit : &tcp_syn_bucket_limit;
		const int was = *var;
		EXPECT_EQ(set({CTL_NET, AF_INET, IPPROTO_TCP, num}, 0), EINVAL);
		EXPECT_EQ(set({CTL_NET, AF_INET, IPPROTO_TCP, num}, -5), EINVAL);
		EXPECT_EQ(*var, was);
		EXPECT_EQ(set({CTL_NET, AF_INET, IPPROTO_TCP, num}, 1), 0);
		EXPECT_EQ(*var, 1);
		*var = was;
	}
}

// A connection can be named in two ways: by four extra name elements (foreign address and port,
// local address and port), or by two socket addresses passed as the new value.
TEST_F(TcpSysctl, IdentNamesTheOwnerByEitherForm)
{
	struct socket *so = established();
	so->so_owneruid = 1234;
	auto *inp = static_cast<struct inpcb *>(so->so_ctlblock);
	// Addresses and ports go into the name in network order, just as the control block stores
	// them.
	const int faddr = (int)inp->inp_faddr.s_addr, fport = inp->inp_fport;
	const int laddr = (int)inp->inp_laddr.s_addr, lport = inp->inp_lport;
	uint32_t uid = 0;
	size_t len = sizeof(uid);
	std::vector<int> path = {CTL_NET, AF_INET, IPPROTO_TCP, 27, faddr, fport, laddr, lport};
	ASSERT_EQ(old_sysctl(path.data(), 8, &uid, &len, nullptr, 0, nullptr), 0);
	EXPECT_EQ(uid, 1234u);
	EXPECT_EQ(len, 4u);
	// Adding 1 to the stored value need not give the next port: on a little-endian host port 80 is
	// stored as 0x5000, and 0x5001 is port 336. It only has to match no connection.
	path[5] = fport + 1;
	EXPECT_EQ(old_sysctl(path.data(), 8, &uid, &len, nullptr, 0, nullptr), ESRCH);
	path.resize(6);
	EXPECT_EQ(old_sysctl(path.data(), 6, &uid, &len, nullptr, 0, nullptr), EINVAL);

	/* Two 128-byte slots: the foreign end, then the local end. */
	uint8_t req[256] = {};
	// Writes a 16-byte sockaddr_in at the start of slot i and leaves the other 112 bytes zero. a
	// and p are already in network order and are not swapped.
	auto slot = [&](int i, int a, int p) {
		struct sockaddr_in s{};
		s.sin_len = sizeof(s);
		s.sin_family = AF_INET;
		s.sin_addr.s_addr = (uint32_t)a;
		s.sin_port = (uint16_t)p;
		std::memcpy(req + 128 * i, &s, sizeof(s));
	};
	slot(0, faddr, fport);
	slot(1, laddr, lport);
	path = {CTL_NET, AF_INET, IPPROTO_TCP, 27};
	// Cleared so that the 1234 from the first form cannot pass for an answer to the second.
	uid = 0;
	len = sizeof(uid);
	ASSERT_EQ(old_sysctl(path.data(), 4, &uid, &len, req, sizeof(req), nullptr), 0);
	EXPECT_EQ(uid, 1234u);
	// Each row spoils one thing in a good request. The first two vary only the length: writing 16
	// to byte 0 changes nothing, as sin_len is 16 already. Byte 129 is 128 + 1, the family of the
	// second slot.
	const struct {
		const char *name;
		size_t newlen;
		int byte, value, error;
	} bad[] = {
		{"255 bytes", 255, 0, 16, EINVAL},
		{"no value", 0, 0, 16, EINVAL},
		{"second slot's family", 256, 129, AF_LOCAL, EINVAL},
		{"first slot's length", 256, 0, 12, EINVAL},
	};
	for (const auto &b : bad) {
		SCOPED_TRACE(b.name);
		uint8_t r[256];
		std::memcpy(r, req, sizeof(r));
		r[b.byte] = (uint8_t)b.value;
		EXPECT_EQ(old_sysctl(path.data(), 4, &uid, &len, b.newlen != 0 ? r : nullptr, b.newlen,
		    nullptr), b.error);
	}
}

TEST_F(TcpSysctl, PcblistRecordsForTheSuperUserAndOthers)
{
	const int num = pcblist_num();
	ASSERT_GE(num, 0);
	struct socket *c = established();
	struct socket *ls = new_socket();
	ASSERT_EQ(tcp_usrreq(ls, REQ_BIND, nullptr, nam(kHost, 7002), nullptr, nullptr), 0);
	ASSERT_EQ(tcp_usrreq(ls, REQ_LISTEN, nullptr, nullptr, nullptr, nullptr), 0);
	// The peer never acknowledges these bytes, so they stay in the send buffer and the record
	// below must show 100.
	write(c, std::string(100, 'q'));
	std::vector<int> path = {CTL_NET, AF_INET, IPPROTO_TCP, num, 0, 0, 0, 0};
	size_t len = 0;
	ASSERT_EQ(old_sysctl(path.data(), 8, nullptr, &len, nullptr, 0, nullptr), 0);
	// With no buffer the call gives an estimate with room for 20 more connections: 22 records of
	// 640 bytes, 14080 in all.
	EXPECT_EQ(len, (2u + 20) * 640);
	// 1000 bytes hold one record of 640 and part of a second. The 0xee fill shows whether anything
	// was written past the first.
	std::vector<uint8_t> buf(1000, 0xee);
	len = buf.size();
	/* The handler copies one record; the call reports the shortfall. */
	ASSERT_EQ(old_sysctl(path.data(), 8, buf.data(), &len, nullptr, 0, nullptr), ENOMEM);
	EXPECT_EQ(len, 2u * 640) << "the full count, one record copied";
	EXPECT_EQ(buf[24], AF_INET);
	EXPECT_EQ(buf[640], 0xee);
	EXPECT_NE(old_sysctl(path.data(), 7, nullptr, &len, nullptr, 0, nullptr), 0);

	// Calls the handler directly, since this is how a chosen lwp can be passed as the caller. The
	// handler gets the four name elements after the node's own, and the node that sysctl_locate
	// finds.
	auto records = [&](struct lwp *l) {
		std::vector<uint8_t> b(2 * 640);
		size_t n = b.size();
		const struct sysctlnode *list = nullptr;
		int lp[] = {CTL_NET, AF_INET, IPPROTO_TCP, num};
		int nip = 0;
		EXPECT_EQ(sysctl_locate(nullptr, lp, 4, &list, &nip), 0);
		EXPECT_EQ(sysctl_inpcblist(path.data() + 4, 4, b.data(), &n, nullptr, 0, path.data(),
		    l, list), 0);
		EXPECT_EQ(n, 2u * 640);
		return b;
	};
	auto u32 = [](const uint8_t *r, size_t o) {
		uint32_t v;
		std::memcpy(&v, r + o, 4);
		return v;
	};
	auto u64 = [](const uint8_t *r, size_t o) {
		uint64_t v;
		std::memcpy(&v, r + o, 8);
		return v;
	};
	const std::vector<uint8_t> su = records(nullptr);
	int seen = 0;
	for (int i = 0; i < 2; i++) {
		const uint8_t *r = su.data() + 640 * i;
		EXPECT_EQ(u32(r, 24), (uint32_t)AF_INET);
		EXPECT_EQ(u32(r, 28), (uint32_t)SOCK_STREAM);
		EXPECT_EQ(u32(r, 32), (uint32_t)IPPROTO_TCP);
		EXPECT_EQ(r[72], 16);
		EXPECT_EQ(r[73], AF_INET);
		for (size_t o = 600; o < 640; o++)
			ASSERT_EQ(r[o], 0) << o;
		// The order of the records is not assumed. Each is recognised by its socket address at
		// offset 16, and seen makes sure that both turned up.
		if (u64(r, 16) == (uint32_t)(uintptr_t)ls) {
			EXPECT_EQ(u32(r, 48), (uint32_t)TCPS_LISTEN);
			EXPECT_EQ(u32(r, 44), (uint32_t)PCB_BOUND);
			EXPECT_EQ(inetfx::get16(&r[74]), 7002);
			for (size_t o = 336; o < 600; o++)
				ASSERT_EQ(r[o], 0) << "a listener has no destination";
			seen++;
		} else if (u64(r, 16) == (uint32_t)(uintptr_t)c) {
			EXPECT_EQ(u64(r, 0), (uint32_t)(uintptr_t)c->so_ctlblock);
			EXPECT_EQ(u64(r, 8), (uint32_t)(uintptr_t)tcb(c));
			EXPECT_EQ(u32(r, 48), (uint32_t)TCPS_ESTABLISHED);
			EXPECT_EQ(u32(r, 52), tcb(c)->t_flags);
			EXPECT_EQ(u32(r, 44), (uint32_t)PCB_CONNECTED);
			EXPECT_EQ(u64(r, 64), 100u) << "bytes in the send buffer";
			EXPECT_EQ(r[336], 16);
			EXPECT_EQ(inetfx::get16(&r[338]), kPeerPort);
			EXPECT_EQ(r[340], 10);
			EXPECT_EQ(r[343], 9);
			seen++;
		}
	}
	EXPECT_EQ(seen, 2);

	/* Another user: the same records with the three kernel addresses zero. */
	static struct ucred uc;
	static struct pcred pc;
	static struct proc p;
	static struct lwp l;
	uc.cr_uid = 100;
	pc.pc_ucred = &uc;
	p.p_cred = &pc;
	l.l_proc = &p;
	vxhost::set_superuser(false);
	std::vector<uint8_t> user = records(&l);
	// The privilege answer is global to the host, so it is switched back right after the one call
	// that needs it.
	vxhost::set_superuser(true);
	for (int i = 0; i < 2; i++) {
		const uint8_t *r = user.data() + 640 * i;
		for (size_t o : {0, 8, 16})
			EXPECT_EQ(u64(r, o), 0u) << o;
		// Bytes 24 to 639 are compared index by index, which holds because no socket was added or
		// removed between the two listings.
		std::vector<uint8_t> a(su.begin() + 640 * i + 24, su.begin() + 640 * (i + 1));
		EXPECT_EQ(std::vector<uint8_t>(r + 24, r + 640), a) << "the rest as shown to root";
	}
}

} // namespace
