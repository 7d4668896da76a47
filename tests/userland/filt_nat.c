/*
 * Address translation from user space, two uses of /dev/iplnat:
 * - filt_nat_lo0 (the plain filt run): a redirect of 127.0.0.1 port 5353 to port 5354 on
 *   lo0; a datagram to 5353 is received on 5354 and answered, the answer arriving from
 *   5353; the lookup command names the session; under the lock its size, a get, a put
 *   refused while it is present, a flush and the put back; the flush counts.
 * - filt_router_nat ("filt router nat", the board of net_p5064_filter_nat): the inside
 *   203.0.113.0/25 mapped to 198.51.100.2 (TCP and UDP to ports 40000-40999 with an MSS
 *   clamp of 1400, ICMP by a plain map) and a redirect of 198.51.100.2:8080 to
 *   203.0.113.1:80; after the harness's traffic the lookup of the outside's HTTP client
 *   and the counters are printed.
 * - filt_router_ftp ("filt router ftp", the board of net_p5064_filter_ftp): phase 1 maps
 *   the inside to 198.51.100.2 with the "ftp" proxy on connections to port 21 (loaded
 *   before the plain map of the inside's other TCP); phase 2 redirects 198.51.100.2:21 to
 *   the inside's server 203.0.113.1:21 with the proxy, the filter's rules flushed. After
 *   each phase the counters are printed.
 */
#include "tarvex_user.h"
#include "netlib.h"


int bind(int, const void *, unsigned int);
int getsockname(int, void *, unsigned int *);
void filt_wait(int bpf, int phase);

static struct tv_ioobj
nobj(void *p, u32 size, u32 type)
{
	struct tv_ioobj o;
	memset(&o, 0, sizeof(o));
	o.io_size = size;
	o.io_pointer = p;
	o.io_type = type;
	return o;
}

static unsigned short
be16(unsigned v)
{
	const u8 b[2] = {(u8)(v >> 8), (u8)v};
	unsigned short r;
	memcpy(&r, b, 2);
	return r;
}

static u32
be32(const u8 *a)
{
	u32 r;
	memcpy(&r, a, 4);
	return r;
}

static unsigned
port_of(unsigned short p)
{
	const u8 *b = (const u8 *)&p;
	return (unsigned)b[0] << 8 | b[1];
}

static const u8 all_ones[4] = {255, 255, 255, 255};

/* A rule on an interface: kind, protocol flags and protocol, inside and outside /n. */
static void
nat_rule(struct tv_natrule *r, u32 kind, u32 flags, u32 proto, const u8 *in, const u8 *inmsk,
    const u8 *out, const u8 *outmsk, const char *ifname)
{
	memset(r, 0, sizeof(*r));
	r->in_redir = kind;
	r->in_flags = flags;
	r->in_p = proto;
	r->in_v = 4;
	r->in_in[0] = be32(in);
	r->in_inmsk[0] = be32(inmsk);
	r->in_out[0] = be32(out);
	r->in_outmsk[0] = be32(outmsk);
	strcpy(r->in_ifnames[0], ifname);
}

static int
nat_request(int nat, unsigned long cmd, struct tv_natrule *r)
{
	struct tv_ioobj o = nobj(r, sizeof(*r), QZTOBJ_NATRULE);
	return ioctl(nat, cmd, &o);
}

static int
nat_stats(int nat, struct tv_natstats *ns)
{
	memset(ns, 0xa5, sizeof(*ns));
	struct tv_ioobj o = nobj(ns, sizeof(*ns), QZTOBJ_NATSTATS);
	return ioctl(nat, QZTIOC_NATSTATS, &o);
}

/* The inbound lookup: from src:sport to dst:dport as it arrives; the inside in 1. */
static int
nat_lookup_in(int nat, struct tv_natlookup *nl, u32 proto_flags, const u8 *src, unsigned sport,
    const u8 *dst, unsigned dport)
{
	memset(nl, 0, sizeof(*nl));
	nl->nl_flags = proto_flags | IPN_IN;
	nl->nl_addr[2] = be32(src);
	nl->nl_port[2] = be16(sport);
	nl->nl_addr[1] = be32(dst);
	nl->nl_port[1] = be16(dport);
	struct tv_ioobj o = nobj(nl, sizeof(*nl), QZTOBJ_NATLOOKUP);
	return ioctl(nat, QZTIOC_NATLOOKUP, &o);
}

static int
nat_flush(int nat, u32 what)
{
	u32 v = what;
	if (ioctl(nat, QZTIOC_FLUSH, &v) != 0)
		return -1;
	return (int)v;
}

static int
readable(int s, int ms)
{
	struct pollfd p = {s, POLLIN, 0};
	return poll(&p, 1, ms) == 1;
}

static const u8 loopback[4] = {127, 0, 0, 1};
#define RDR_PORT 5353
#define RDR_TARGET 5354

static void
lo_addr(struct sockaddr_in4 *sa, unsigned port)
{
	memset(sa, 0, sizeof(*sa));
	sa->len = sizeof(*sa);
	sa->family = 2;
	sa->port = be16(port);
	memcpy(sa->addr, loopback, 4);
}

static struct tv_natsaved saved, again;

void
filt_nat_lo0(void)
{
	int nat = open("/dev/iplnat", O_RDWR);
	CHECK(nat >= 0);
	if (nat < 0)
		return;
	struct tv_natrule r;
	nat_rule(&r, NAT_REDIRECT, IPN_UDP, 17, loopback, all_ones, loopback, all_ones, "lo0");
	r.in_pmin = r.in_pmax = be16(RDR_PORT);
	r.in_pnext = be16(RDR_TARGET);
	CHECK_EQ(nat_request(nat, QZTIOC_NATADD, &r), 0);

	int server = socket(2, 2, 0), client = socket(2, 2, 0);
	CHECK(server >= 0 && client >= 0);
	struct sockaddr_in4 sa, from;
	lo_addr(&sa, RDR_TARGET);
	CHECK_EQ(bind(server, &sa, sizeof(sa)), 0);
	lo_addr(&sa, 0);
	CHECK_EQ(bind(client, &sa, sizeof(sa)), 0);
	unsigned int len = sizeof(sa);
	CHECK_EQ(getsockname(client, &sa, &len), 0);
	const unsigned cport = port_of(sa.port);

	lo_addr(&sa, RDR_PORT);
	CHECK_EQ((int)sendto(client, "nat?", 4, 0, &sa, sizeof(sa)), 4);
	char buf[16];
	int got = -1;
	len = sizeof(from);
	memset(&from, 0, sizeof(from));
	if (readable(server, 2000))
		got = (int)recvfrom(server, buf, sizeof(buf), 0, &from, &len);
	CHECK_EQ(got, 4);
	CHECK_EQ(port_of(from.port), cport);
	if (got == 4)
		CHECK_EQ((int)sendto(server, "nat!", 4, 0, &from, sizeof(from)), 4);
	got = -1;
	memset(&from, 0, sizeof(from));
	len = sizeof(from);
	if (readable(client, 2000))
		got = (int)recvfrom(client, buf, sizeof(buf), 0, &from, &len);
	CHECK_EQ(got, 4);
	CHECK(got == 4 && memcmp(buf, "nat!", 4) == 0);
	/* The answer comes from the port the client asked. */
	CHECK_EQ(port_of(from.port), RDR_PORT);

	/* The lookup names the redirect's target for the client's datagram. */
	struct tv_natlookup nl;
	CHECK_EQ(nat_lookup_in(nat, &nl, IPN_UDP, loopback, cport, loopback, RDR_PORT), 0);
	CHECK_EQ(nl.nl_addr[0], be32(loopback));
	CHECK_EQ(port_of(nl.nl_port[0]), RDR_TARGET);
	CHECK_EQ(nat_lookup_in(nat, &nl, IPN_UDP, loopback, cport + 1, loopback, RDR_PORT), -1);
	CHECK_EQ(errno, ESRCH);

	/* Saved sessions: only under the lock. */
	u32 sz[2] = {0, 0};
	CHECK_EQ(ioctl(nat, QZTIOC_NATSIZE, sz), -1);
	CHECK_EQ(errno, EACCES);
	int v = 1;
	CHECK_EQ(ioctl(nat, QZTIOC_SETLOCK_NAT, &v), 0);
	CHECK_EQ(ioctl(nat, QZTIOC_NATSIZE, sz), 0);
	CHECK_EQ(sz[1], sizeof(saved));
	memset(&saved, 0, sizeof(saved));
	saved.ns_size = sizeof(saved);
	struct tv_ioobj o = nobj(&saved, sizeof(saved), QZTOBJ_NATSAVE);
	CHECK_EQ(ioctl(nat, QZTIOC_NATGET, &o), 0);
	CHECK_EQ(saved.ns_next, 0);	/* the only session */
	CHECK_EQ(port_of(saved.nat_inport), RDR_TARGET);
	CHECK_EQ(port_of(saved.nat_outport), RDR_PORT);
	CHECK_EQ(port_of(saved.nat_oport), cport);
	CHECK_EQ(saved.ns_rule.in_redir, NAT_REDIRECT);
	again = saved;
	o = nobj(&again, sizeof(again), QZTOBJ_NATSAVE);
	CHECK_EQ(ioctl(nat, QZTIOC_NATPUT, &o), -1);
	CHECK_EQ(errno, EEXIST);
	CHECK_EQ(nat_flush(nat, 0), 1);
	struct tv_natstats ns;
	CHECK_EQ(nat_stats(nat, &ns), 0);
	CHECK_EQ(ns.ns_inuse, 0);
	CHECK_EQ(nat_lookup_in(nat, &nl, IPN_UDP, loopback, cport, loopback, RDR_PORT), -1);
	again = saved;
	CHECK_EQ(ioctl(nat, QZTIOC_NATPUT, &o), 0);
	CHECK_EQ(nat_stats(nat, &ns), 0);
	CHECK_EQ(ns.ns_inuse, 1);
	CHECK_EQ(nat_lookup_in(nat, &nl, IPN_UDP, loopback, cport, loopback, RDR_PORT), 0);
	CHECK_EQ(port_of(nl.nl_port[0]), RDR_TARGET);
	v = 0;
	CHECK_EQ(ioctl(nat, QZTIOC_SETLOCK_NAT, &v), 0);

	/* The session put back serves the client's next datagram as the first one. */
	CHECK_EQ((int)sendto(client, "nat2", 4, 0, &sa, sizeof(sa)), 4);
	got = -1;
	len = sizeof(from);
	if (readable(server, 2000))
		got = (int)recvfrom(server, buf, sizeof(buf), 0, &from, &len);
	CHECK_EQ(got, 4);
	CHECK_EQ(nat_stats(nat, &ns), 0);
	CHECK_EQ(ns.ns_inuse, 1);
	(void)close(server);
	(void)close(client);

	/* Flushes answer what they took: the session, then the rule and the put one's copy. */
	CHECK_EQ(nat_flush(nat, 0), 1);
	CHECK_EQ(nat_flush(nat, 1), 1);
	CHECK_EQ(nat_flush(nat, 1), 0);
	CHECK_EQ(nat_flush(nat, 2), -1);
	CHECK_EQ(errno, EINVAL);
	CHECK_EQ(nat_stats(nat, &ns), 0);
	CHECK_EQ(ns.ns_inuse, 0);
	(void)close(nat);
}

/* ---- The router's translation (net_p5064_filter_nat) ---- */

static const u8 inside_net[4] = {203, 0, 113, 0}, mask25[4] = {255, 255, 255, 128};
static const u8 inside_host[4] = {203, 0, 113, 1};
static const u8 outside_addr[4] = {198, 51, 100, 2}, outside_host[4] = {198, 51, 100, 1};
#define MAP_PMIN 40000
#define MAP_PMAX 40999
#define MSS_CLAMP 1400
#define WEB_RDR_PORT 8080
#define WEB_PORT 80
#define WEB_CLIENT_PORT 47080	/* the outside's HTTP client binds it (cases_filter_nat.py) */

static void
print_addr(const char *what, u32 a, unsigned port)
{
	const u8 *b = (const u8 *)&a;
	printf("%s %d.%d.%d.%d:%u\n", what, b[0], b[1], b[2], b[3], port);
}

void
filt_router_nat(int fd, int bpf)
{
	(void)fd;
	int nat = open("/dev/iplnat", O_RDWR);
	CHECK(nat >= 0);
	if (nat < 0)
		return;
	struct tv_natrule map, icmp, rdr;
	nat_rule(&map, NAT_MAP, IPN_TCPUDP, 0, inside_net, mask25, outside_addr, all_ones, NET_IF);
	map.in_pmin = be16(MAP_PMIN);
	map.in_pmax = be16(MAP_PMAX);
	map.in_mssclamp = MSS_CLAMP;
	nat_rule(&icmp, NAT_MAP, 0, 1, inside_net, mask25, outside_addr, all_ones, NET_IF);
	nat_rule(&rdr, NAT_REDIRECT, IPN_TCP, 6, inside_host, all_ones, outside_addr, all_ones, NET_IF);
	rdr.in_pmin = rdr.in_pmax = be16(WEB_RDR_PORT);
	rdr.in_pnext = be16(WEB_PORT);
	CHECK_EQ(nat_request(nat, QZTIOC_NATADD, &map), 0);
	CHECK_EQ(nat_request(nat, QZTIOC_NATADD, &icmp), 0);
	CHECK_EQ(nat_request(nat, QZTIOC_NATADD, &rdr), 0);

	filt_wait(bpf, 1);

	struct tv_natlookup nl;
	if (nat_lookup_in(nat, &nl, IPN_TCP, outside_host, WEB_CLIENT_PORT, outside_addr,
	    WEB_RDR_PORT) == 0)
		print_addr("filt: nat lookup", nl.nl_addr[0], port_of(nl.nl_port[0]));
	else
		printf("filt: nat lookup error %d\n", errno);
	struct tv_natstats ns;
	CHECK_EQ(nat_stats(nat, &ns), 0);
	printf("filt: nat rules %d added %d in %d out %d refused %d bad %d\n", (int)ns.ns_rules,
	    (int)ns.ns_added, (int)ns.ns_mapped[0], (int)ns.ns_mapped[1], (int)ns.ns_memfail,
	    (int)ns.ns_badnat);
	CHECK(nat_flush(nat, 0) >= 1);
	CHECK_EQ(nat_flush(nat, 1), 3);
	(void)close(nat);
}

/* ---- The FTP proxy on the router (net_p5064_filter_ftp) ---- */

#define FTP_PORT 21

static void
ftp_label(struct tv_natrule *r)
{
	strcpy(r->in_plabel, "ftp");
	/* Port 1 of the destination-port test: the proxy serves connections to it. */
	const unsigned short p = be16(FTP_PORT);
	memcpy(r->in_tuc + 16, &p, 2);
}

static void
ftp_counters(int nat, int phase)
{
	struct tv_natstats ns;
	CHECK_EQ(nat_stats(nat, &ns), 0);
	printf("filt: ftp phase %d nat rules %d added %d refused %d bad %d\n", phase, (int)ns.ns_rules,
	    (int)ns.ns_added, (int)ns.ns_memfail, (int)ns.ns_badnat);
}

void
filt_router_ftp(int fd, int bpf)
{
	int nat = open("/dev/iplnat", O_RDWR);
	CHECK(nat >= 0);
	if (nat < 0)
		return;
	struct tv_natrule fmap, map, rdr;
	nat_rule(&fmap, NAT_MAP, IPN_TCP, 6, inside_net, mask25, outside_addr, all_ones, NET_IF);
	ftp_label(&fmap);
	nat_rule(&map, NAT_MAP, IPN_TCPUDP, 0, inside_net, mask25, outside_addr, all_ones, NET_IF);
	map.in_pmin = be16(MAP_PMIN);
	map.in_pmax = be16(MAP_PMAX);
	CHECK_EQ(nat_request(nat, QZTIOC_NATADD, &fmap), 0);
	CHECK_EQ(nat_request(nat, QZTIOC_NATADD, &map), 0);
	filt_wait(bpf, 1);
	ftp_counters(nat, 1);
	CHECK(nat_flush(nat, 0) >= 1);
	CHECK_EQ(nat_flush(nat, 1), 2);

	u32 flags = FR_INQUE | FR_OUTQUE;
	CHECK_EQ(ioctl(fd, QZTIOC_FLUSH, &flags), 0);
	nat_rule(&rdr, NAT_REDIRECT, IPN_TCP, 6, inside_host, all_ones, outside_addr, all_ones, NET_IF);
	rdr.in_pmin = rdr.in_pmax = be16(FTP_PORT);
	rdr.in_pnext = be16(FTP_PORT);
	ftp_label(&rdr);
	CHECK_EQ(nat_request(nat, QZTIOC_NATADD, &rdr), 0);
	filt_wait(bpf, 2);
	ftp_counters(nat, 2);
	CHECK(nat_flush(nat, 0) >= 1);
	CHECK_EQ(nat_flush(nat, 1), 1);
	(void)close(nat);
}
