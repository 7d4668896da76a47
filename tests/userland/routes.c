/*
 * IPv4 routes through the routing socket: add, get, change, lock and delete a network
 * route through lo0; a cloning route cloning a host route on first use, and deleted with
 * its clone; the table dump of family 2. Skipped, with the reason, while the kernel has no
 * table for family 2 (a get answers 47). Where the table has a default route (a diskless
 * boot's, through its server), a lookup no route of this program covers finds that one
 * instead of nothing.
 */
#include "u.h"

#define EAFNOSUPPORT 47
#define ESRCH 3
#define ETOOMANYREFS 59

#define SIOCAIFADDR 0x8040691aUL
#define SIOCSIFFLAGS 0x80206910UL

#define RTMSG_ADD 1
#define RTMSG_DELETE 2
#define RTMSG_CHANGE 3
#define RTMSG_GET 4
#define RTMSG_LOCK 8

#define ROUTE_UP 0x1
#define ROUTE_GATEWAY 0x2
#define ROUTE_HOST 0x4
#define ROUTE_DONE 0x40
#define ROUTE_CLONING 0x100
#define ROUTE_STATIC 0x800
#define ROUTE_CLONED 0x2000

#define METRIC_MTU 0x1
#define METRIC_HOPCOUNT 0x2

#define A_DST 0x1
#define A_GATEWAY 0x2
#define A_NETMASK 0x4
#define A_IFP 0x10
#define A_IFA 0x20

int socket(int, int, int);
ssize_t sendto(int, const void *, size_t, int, const void *, unsigned int);

static u8 msg[1024];
static int seq = 100;

static void
put32le(u8 *p, unsigned v)
{
	p[0] = (u8)v;
	p[1] = (u8)(v >> 8);
	p[2] = (u8)(v >> 16);
	p[3] = (u8)(v >> 24);
}

static unsigned
get32le(const u8 *p)
{
	return (unsigned)p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16 | (unsigned)p[3] << 24;
}

/* A 16-byte IPv4 socket address; a = 10.1.0.0 as 0x0a010000. */
static int
put_sin(u8 *p, unsigned a)
{
	memset(p, 0, 16);
	p[0] = 16;
	p[1] = 2;
	p[4] = (u8)(a >> 24);
	p[5] = (u8)(a >> 16);
	p[6] = (u8)(a >> 8);
	p[7] = (u8)a;
	return 16;
}

static unsigned
sin_addr(const u8 *p)
{
	return (unsigned)p[4] << 24 | (unsigned)p[5] << 16 | (unsigned)p[6] << 8 | p[7];
}

struct req {
	int type;
	unsigned flags, addrs, inits, locks, mtu, hops;
	unsigned dst, gateway, mask;
};

/* Writes one request; its error number (0 when the write took it all). */
static int
send_req(int s, const struct req *r)
{
	u8 b[140];
	memset(b, 0, sizeof(b));
	int len = 76;
	if (r->addrs & A_DST)
		len += put_sin(b + len, r->dst);
	if (r->addrs & A_GATEWAY)
		len += put_sin(b + len, r->gateway);
	if (r->addrs & A_NETMASK)
		len += put_sin(b + len, r->mask);
	b[0] = (u8)len;
	b[2] = 3;
	b[3] = (u8)r->type;
	put32le(b + 8, r->flags);
	/* The bits asked for an answer's interface slots need no addresses in a get. */
	put32le(b + 12, r->addrs);
	put32le(b + 20, (unsigned)++seq);
	put32le(b + 32, r->inits);
	put32le(b + 36, r->locks);
	put32le(b + 40, r->mtu);
	put32le(b + 44, r->hops);
	errno = 0;
	long w = write(s, b, (size_t)len);
	if (w == len)
		return 0;
	return errno != 0 ? errno : -1;
}

/* The answer to the last request (skipping others' messages); its length or -1. */
static int
answer(int s)
{
	for (int i = 0; i < 16; i++) {
		int n = (int)read(s, msg, sizeof(msg));
		if (n < 76)
			return -1;
		CHECK_EQ(msg[0] | msg[1] << 8, n);
		if ((int)get32le(msg + 20) == seq && (pid_t)get32le(msg + 16) == getpid())
			return n;
	}
	return -1;
}

/* The message's address slots, by slot number; null for slots not present. */
static const u8 *slot[8];

static void
parse_slots(int n, int hdr)
{
	unsigned bits = get32le(msg + 12);
	const u8 *p = msg + hdr, *end = msg + n;
	for (int i = 0; i < 8; i++) {
		slot[i] = NULL;
		if (!(bits & (1u << i)) || p >= end)
			continue;
		slot[i] = p;
		int l = p[0] == 0 ? 4 : (p[0] + 3) & ~3;
		p += l;
	}
	CHECK(p == end);
}

/* The default route's gateway, when the table has a default route. */
static int has_default;
static unsigned default_gateway;

static void
find_default(int s)
{
	/* 10.254.254.254: under no route of this program's. */
	struct req g = { RTMSG_GET, 0, A_DST, 0, 0, 0, 0, 0x0afefefe, 0, 0 };
	int e = send_req(s, &g);
	int n = answer(s);
	if (e == ESRCH)
		return;
	CHECK_EQ(e, 0);
	CHECK(n > 76);
	if (n <= 76)
		return;
	parse_slots(n, 76);
	CHECK(slot[0] != NULL && sin_addr(slot[0]) == 0);
	CHECK_EQ(get32le(msg + 8) & (ROUTE_UP | ROUTE_GATEWAY), ROUTE_UP | ROUTE_GATEWAY);
	CHECK(slot[1] != NULL && slot[1][1] == 2);
	has_default = 1;
	default_gateway = slot[1] != NULL ? sin_addr(slot[1]) : 0;
	printf("  a default route through %u.%u.%u.%u\n", default_gateway >> 24,
	    (default_gateway >> 16) & 0xff, (default_gateway >> 8) & 0xff, default_gateway & 0xff);
}

/* A lookup of key, which no route of this program's covers any more: 3, or the default. */
static void
check_unrouted(int s, unsigned key)
{
	struct req g = { RTMSG_GET, 0, A_DST, 0, 0, 0, 0, key, 0, 0 };
	if (!has_default) {
		CHECK_EQ(send_req(s, &g), ESRCH);
		(void)answer(s);
		return;
	}
	CHECK_EQ(send_req(s, &g), 0);
	int n = answer(s);
	CHECK(n > 76);
	if (n <= 76)
		return;
	parse_slots(n, 76);
	CHECK(slot[0] != NULL && sin_addr(slot[0]) == 0);
	CHECK(slot[1] != NULL && sin_addr(slot[1]) == default_gateway);
}

static void
get_route(int s, unsigned key)
{
	struct req g = { RTMSG_GET, 0, A_DST | A_IFP | A_IFA, 0, 0, 0, 0, key, 0, 0 };
	CHECK_EQ(send_req(s, &g), 0);
	int n = answer(s);
	CHECK(n > 76);
	if (n <= 76)
		return;
	parse_slots(n, 76);
}

/* lo0 as 127.0.0.1/8, up: the gateway the routes below go through. */
static void
loopback_address(void)
{
	int ip = socket(2, 3, 253);
	if (ip < 0)
		u_skip("no raw IPv4 socket to configure lo0 through");
	u8 r[64];
	memset(r, 0, sizeof(r));
	memcpy(r, "lo0", 3);
	put_sin(r + 16, 0x7f000001);
	put_sin(r + 48, 0xff000000);
	if (ioctl(ip, SIOCAIFADDR, r) != 0 && errno != EEXIST) {
		printf("  SIOCAIFADDR lo0: errno %d\n", errno);
		u_skip("lo0 takes no IPv4 address");
	}
	(void)close(ip);
}

static unsigned lo0_index;

static void
network_route(int s)
{
	struct req add = { RTMSG_ADD, ROUTE_UP | ROUTE_STATIC, A_DST | A_GATEWAY | A_NETMASK,
	    METRIC_MTU, 0, 1200, 0, 0x0a010000, 0x7f000001, 0xffff0000 };
	CHECK_EQ(send_req(s, &add), 0);
	int n = answer(s);
	CHECK(n >= 76);
	if (n >= 76) {
		CHECK_EQ(msg[3], RTMSG_ADD);
		CHECK_EQ(get32le(msg + 24), 0);
		CHECK_EQ(get32le(msg + 8) & ROUTE_DONE, ROUTE_DONE);
	}
	/* Twice: 17. */
	CHECK_EQ(send_req(s, &add), EEXIST);
	(void)answer(s);

	/* A key inside it finds it, with the interface's link-level address and lo0's. */
	get_route(s, 0x0a010203);
	CHECK_EQ(msg[3], RTMSG_GET);
	CHECK_EQ(get32le(msg + 8) & (ROUTE_UP | ROUTE_STATIC | ROUTE_DONE | ROUTE_HOST),
	    ROUTE_UP | ROUTE_STATIC | ROUTE_DONE);
	CHECK_EQ(get32le(msg + 40), 1200);			/* the MTU set by the add */
	CHECK(slot[0] != NULL && sin_addr(slot[0]) == 0x0a010000);
	CHECK(slot[1] != NULL && slot[1][1] == 2 && sin_addr(slot[1]) == 0x7f000001);
	CHECK(slot[2] != NULL && slot[2][0] >= 6 && slot[2][4] == 0xff && slot[2][5] == 0xff);
	CHECK(slot[4] != NULL && slot[4][1] == 18);	/* link level */
	CHECK(slot[5] != NULL && slot[5][1] == 2 && sin_addr(slot[5]) == 0x7f000001);
	if (slot[4] != NULL) {
		lo0_index = (unsigned)(slot[4][2] | slot[4][3] << 8);
		CHECK_EQ(msg[4] | msg[5] << 8, lo0_index);
		CHECK(memcmp(slot[4] + 8, "lo0", 3) == 0);
	}

	/* Change: the hop count; lo0's address hook sets the MTU to lo0's again. */
	struct req ch = { RTMSG_CHANGE, 0, A_DST | A_NETMASK, METRIC_HOPCOUNT, 0, 0, 3,
	    0x0a010000, 0, 0xffff0000 };
	CHECK_EQ(send_req(s, &ch), 0);
	(void)answer(s);
	get_route(s, 0x0a010000);
	CHECK_EQ(get32le(msg + 44), 3);
	CHECK_EQ(get32le(msg + 40), 33192);
	/* A key that is not the route's: 3; no netmask, which the key does not carry: 59. */
	struct req wrongkey = ch;
	wrongkey.dst = 0x0a010200;
	CHECK_EQ(send_req(s, &wrongkey), ESRCH);
	(void)answer(s);
	struct req nomask = ch;
	nomask.addrs = A_DST;
	CHECK_EQ(send_req(s, &nomask), ETOOMANYREFS);
	(void)answer(s);

	/* Lock the MTU. */
	struct req lk = { RTMSG_LOCK, 0, A_DST | A_NETMASK, METRIC_MTU, METRIC_MTU, 0, 0,
	    0x0a010000, 0, 0xffff0000 };
	CHECK_EQ(send_req(s, &lk), 0);
	(void)answer(s);
	get_route(s, 0x0a010000);
	CHECK_EQ(get32le(msg + 36) & METRIC_MTU, METRIC_MTU);
}

static u8 dump[8192];

/* net.route.rtable.2.1.0: the record of 10.1.0.0/16, gateway 127.0.0.1, through lo0. */
static void
table_dump(void)
{
	int mib[6] = { 4, 17, 0, 2, 1, 0 };
	size_t len = sizeof(dump);
	CHECK_EQ(sysctl(mib, 6, dump, &len, NULL, 0), 0);
	int found = 0;
	for (size_t off = 0; off + 76 <= len;) {
		const u8 *r = dump + off;
		int rl = r[0] | r[1] << 8;
		CHECK(rl >= 76);
		if (rl < 76 || off + (size_t)rl > len)
			break;
		CHECK_EQ(r[2], 3);
		CHECK_EQ(r[3], RTMSG_GET);
		memcpy(msg, r, (size_t)rl);
		parse_slots(rl, 76);
		if (slot[0] != NULL && sin_addr(slot[0]) == 0x0a010000) {
			found++;
			CHECK(slot[1] != NULL && sin_addr(slot[1]) == 0x7f000001);
			CHECK(slot[2] != NULL);
			CHECK(slot[4] != NULL && slot[4][1] == 18);
			CHECK(slot[5] != NULL && sin_addr(slot[5]) == 0x7f000001);
			CHECK_EQ(r[4] | r[5] << 8, lo0_index);
			CHECK_EQ(get32le(r + 40), 33192);
			CHECK_EQ(get32le(r + 36) & METRIC_MTU, METRIC_MTU);	/* locked */
			CHECK_EQ(get32le(r + 44), 3);
			CHECK_EQ(get32le(r + 16), 0);		/* process id */
		}
		off += (size_t)rl;
	}
	CHECK_EQ(found, 1);
}

/* The next message of a type from anyone, or -1. */
static int
next_of(int s, int type)
{
	for (int i = 0; i < 16; i++) {
		int n = (int)read(s, msg, sizeof(msg));
		if (n < 4)
			return -1;
		if (msg[3] == type)
			return n;
	}
	return -1;
}

static void
cloning_route(int s)
{
	struct req add = { RTMSG_ADD, ROUTE_UP | ROUTE_CLONING, A_DST | A_GATEWAY | A_NETMASK,
	    0, 0, 0, 0, 0x0a020000, 0x7f000001, 0xffff0000 };
	CHECK_EQ(send_req(s, &add), 0);
	(void)answer(s);

	/* First use clones 10.2.0.5: announced with an add, a host route without cloning. */
	int ip = socket(2, 3, 253);
	CHECK(ip >= 0);
	u8 to[16];
	put_sin(to, 0x0a020005);
	static const char data[] = "clone me";
	CHECK_EQ(sendto(ip, data, sizeof(data), 0, to, 16), (long long)sizeof(data));
	(void)close(ip);
	int n = next_of(s, RTMSG_ADD);
	CHECK(n > 76);
	if (n > 76) {
		parse_slots(n, 76);
		CHECK(slot[0] != NULL && sin_addr(slot[0]) == 0x0a020005);
		unsigned f = get32le(msg + 8);
		CHECK_EQ(f & (ROUTE_CLONED | ROUTE_HOST | ROUTE_CLONING), ROUTE_CLONED | ROUTE_HOST);
	}
	get_route(s, 0x0a020005);
	CHECK(slot[0] != NULL && sin_addr(slot[0]) == 0x0a020005);
	CHECK_EQ(get32le(msg + 8) & (ROUTE_CLONED | ROUTE_HOST), ROUTE_CLONED | ROUTE_HOST);
	CHECK(slot[1] != NULL && sin_addr(slot[1]) == 0x7f000001);

	/* Deleting the cloning route deletes the clone first, with its own report. */
	struct req del = { RTMSG_DELETE, 0, A_DST | A_NETMASK, 0, 0, 0, 0, 0x0a020000, 0,
	    0xffff0000 };
	CHECK_EQ(send_req(s, &del), 0);
	n = next_of(s, RTMSG_DELETE);
	CHECK(n > 76);
	if (n > 76) {
		parse_slots(n, 76);
		CHECK(slot[0] != NULL && sin_addr(slot[0]) == 0x0a020005);
	}
	n = answer(s);
	CHECK(n > 76);
	if (n > 76) {
		CHECK_EQ(msg[3], RTMSG_DELETE);
		parse_slots(n, 76);
		CHECK(slot[0] != NULL && sin_addr(slot[0]) == 0x0a020000);
	}
	check_unrouted(s, 0x0a020005);
}

static void
delete_network_route(int s)
{
	struct req del = { RTMSG_DELETE, 0, A_DST | A_NETMASK, 0, 0, 0, 0, 0x0a010000, 0,
	    0xffff0000 };
	CHECK_EQ(send_req(s, &del), 0);
	int n = answer(s);
	CHECK(n > 76);
	if (n > 76) {
		CHECK_EQ(msg[3], RTMSG_DELETE);
		CHECK_EQ(get32le(msg + 8) & ROUTE_UP, 0);
		parse_slots(n, 76);
		CHECK(slot[0] != NULL && sin_addr(slot[0]) == 0x0a010000);
	}
	check_unrouted(s, 0x0a010203);
	CHECK_EQ(send_req(s, &del), ESRCH);
	(void)answer(s);
}

int
main(void)
{
	int s = u_need(socket(17, 3, 0), "routing socket");
	CHECK_EQ(fcntl(s, F_SETFL, O_NONBLOCK), 0);
	struct req probe = { RTMSG_GET, 0, A_DST, 0, 0, 0, 0, 0x7f000001, 0, 0 };
	if (send_req(s, &probe) == EAFNOSUPPORT)
		u_skip("no routing table for family 2 (a get answers 47)");
	(void)answer(s);
	find_default(s);
	loopback_address();
	network_route(s);
	table_dump();
	cloning_route(s);
	delete_network_route(s);
	(void)close(s);
	u_done();
}
