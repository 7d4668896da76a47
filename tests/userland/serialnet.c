/*
 * serialnet ppp | serialnet slip: IPv4 over the second serial line (/dev/tty01) for the
 * tests/net serial cases, whose host peer is tests/net/serial_peer.py (the other side of
 * every constant here). The line is opened with CLOCAL and made raw at 115200 bit/s.
 *
 *   ppp   discipline 5; this program plays the daemon: LCP (async map 0, protocol and
 *         address/control compression) and IPCP (VJ with 16 slots, 192.0.2.2 for us,
 *         192.0.2.1 for the peer) over the unit's daemon frames, then the unit's maps,
 *         flags, max slot 15 and IPv4 passed; ppp0 gets 192.0.2.2 -> 192.0.2.1.
 *   slip  discipline 4; sl0 with header compression (IFFL_LINK0) and the same addresses.
 *
 * Then 5 echo replies from 192.0.2.1, and, unless /etc/serialnet says "notcp" (the peer
 * has no host stack behind it), 100 KiB of the pattern through the host's echo server on
 * 192.0.2.1:7020 in 4 KiB steps, each read back byte for byte (its simulated time
 * printed). PPP: the unit's VJ statistics show compressed packets, and discipline 0
 * removes the unit. SLIP: sl0 is made first (the discipline binds a free unit), and
 * discipline 0 unbinds the line from it.
 */
#include "netlib.h"

#define AF_INET 2
#define SOCK_RAW 3
#define SOCK_STREAM 1
#define IPPROTO_ICMP 1
#define F_SETFL 4
#define ENXIO 6

#define TIOCGETD 0x4004741aUL
#define TIOCSETD 0x8004741bUL
#define SLIOCGUNIT 0x40047458UL
#define PPPIOCSASYNCMAP 0x80047457UL
#define PPPIOCGUNIT 0x40047456UL
#define PPPIOCSRASYNCMAP 0x80047454UL
#define PPPIOCSMAXCID 0x80047451UL
#define PPPIOCSNPMODE 0x8008744bUL
#define PPPIOCGFLAGS 0x4004745aUL
#define PPPIOCSFLAGS 0x80047459UL
#define PPP_IFIOC_GET_STATS 0xc048697bUL
#define SIOCAIFADDR 0x8040691aUL
#define IFIOC_CLONE_DESTROY 0x80206979UL
#define IFIOC_CLONE_CREATE 0x8020697aUL
#define SLIPDISC 4
#define PPPDISC 5

#define PPPF_PROTO_COMP 0x1
#define PPPF_ADDR_COMP 0x2
#define PPPF_VJ_COMP 0x4
#define IFFL_LINK0 0x1000

/* Terminal flags. */
#define CS8 0x300
#define CREAD 0x800
#define CLOCAL 0x8000
#define VMIN 16
#define VTIME 17
#define SPEED 115200

#define PPP_IP 0x21
#define PPP_IPCP 0x8021
#define PPP_LCP 0xc021
#define CONF_REQ 1
#define CONF_ACK 2
#define CONF_NAK 3
#define CONF_REJ 4
#define TERM_REQ 5
#define TERM_ACK 6
#define ECHO_REQ 9
#define ECHO_REP 10

#define ECHO_PORT 7020
#define TOTAL (100 * 1024)
#define STEP 4096
#define SEED 5

int connect(int, const void *, unsigned int);
int gettimeofday(struct timeval *, void *);

static const u8 our_addr[4] = {192, 0, 2, 2}, peer_addr[4] = {192, 0, 2, 1};
static const u8 host_mask[4] = {255, 255, 255, 255};

struct aliasreq {
	char name[16];
	struct sockaddr_in4 addr, dstaddr, mask;
};

struct ppp_stats_request {
	char name[16];
	u32 bytes_in, packets_in, errors_in, bytes_out, packets_out, errors_out;
	u32 vj[8];	/* packets, compressed, searches, misses, uncompressed in, compressed in, errors in, tossed */
};

static int line = -1;
static char ifname[16];

static void
open_line(void)
{
	line = open("/dev/tty01", O_RDWR | O_NONBLOCK);
	if (line < 0) {
		char why[80];
		snformat(why, sizeof(why), "no /dev/tty01 (error %d)", errno);
		u_skip(why);
	}
	struct termios t;
	CHECK_EQ(tcgetattr(line, &t), 0);
	t.c_iflag = 0;
	t.c_oflag = 0;
	t.c_lflag = 0;
	t.c_cflag = CS8 | CREAD | CLOCAL;
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	t.c_ispeed = t.c_ospeed = SPEED;
	CHECK_EQ(tcsetattr(line, 0, &t), 0);
}

static void
set_disc(int disc)
{
	if (ioctl(line, TIOCSETD, &disc) != 0) {
		printf("serialnet: discipline %d: error %d\n", disc, errno);
		CHECK(0);
		u_done();
	}
	int now = -1;
	CHECK_EQ(ioctl(line, TIOCGETD, &now), 0);
	CHECK_EQ(now, disc);
}

/* ---- The daemon's half of PPP: frames through the discipline ---- */

static u8 frame[1600];

/* The next daemon frame within ms (address/control, protocol, information): its length or -1. */
static int
read_frame(int ms)
{
	struct pollfd p = {line, POLLIN, 0};
	if (poll(&p, 1, ms) != 1)
		return -1;
	int n = (int)read(line, frame, sizeof(frame));
	return n >= 4 ? n : -1;
}

static void
send_ctl(unsigned int proto, int code, int id, const u8 *data, int len)
{
	u8 out[128];
	out[0] = 0xff;
	out[1] = 0x03;
	out[2] = (u8)(proto >> 8);
	out[3] = (u8)proto;
	out[4] = (u8)code;
	out[5] = (u8)id;
	out[6] = (u8)((len + 4) >> 8);
	out[7] = (u8)(len + 4);
	memcpy(out + 8, data, (size_t)len);
	CHECK_EQ(write(line, out, (size_t)len + 8), len + 8);
}

/* Whether each option of a request is one we take: the fixed set, exactly. */
static int
acceptable(unsigned int proto, const u8 *opt, int len)
{
	static const u8 lcp_ok[][6] = {{2, 6, 0, 0, 0, 0}, {7, 2}, {8, 2}};
	static const u8 ipcp_ok[][6] = {{2, 6, 0x00, 0x2d, 15, 1}, {3, 6, 192, 0, 2, 1}};
	const u8(*ok)[6] = proto == PPP_LCP ? lcp_ok : ipcp_ok;
	int n_ok = proto == PPP_LCP ? 3 : 2;
	for (int i = 0; i < len;) {
		if (len - i < 2 || opt[i + 1] < 2 || opt[i + 1] > len - i)
			return 0;
		int found = 0;
		for (int k = 0; k < n_ok; k++)
			if (ok[k][0] == opt[i] && ok[k][1] == opt[i + 1] &&
			    memcmp(ok[k], opt + i, opt[i + 1]) == 0)
				found = 1;
		if (!found)
			return 0;
		i += opt[i + 1];
	}
	return 1;
}

/* One control protocol to the opened state with our fixed request: 1, or 0 on time-out. */
static int
negotiate(unsigned int proto, const u8 *req, int req_len)
{
	const char *name = proto == PPP_LCP ? "LCP" : "IPCP";
	int acked = 0, ack_sent = 0, id = 1;
	for (int tries = 0; tries < 30 && !(acked && ack_sent); tries++) {
		if (!acked)
			send_ctl(proto, CONF_REQ, id, req, req_len);
		for (;;) {
			int n = read_frame(1000);
			if (n < 0)
				break;
			unsigned int p = (unsigned int)(frame[2] << 8 | frame[3]);
			if (n < 8)
				continue;
			int code = frame[4], fid = frame[5], len = frame[6] << 8 | frame[7];
			if (len < 4 || len > n - 4)
				continue;
			if (p == PPP_LCP && code == ECHO_REQ && len >= 8) {
				u8 magic0[4] = {0, 0, 0, 0};
				u8 rep[64];
				int dl = len - 4 > (int)sizeof(rep) ? (int)sizeof(rep) : len - 4;
				memcpy(rep, frame + 8, (size_t)dl);
				memcpy(rep, magic0, 4);
				send_ctl(PPP_LCP, ECHO_REP, fid, rep, dl);
				continue;
			}
			if (p != proto)
				continue;
			if (code == CONF_REQ) {
				int good = acceptable(proto, frame + 8, len - 4);
				send_ctl(proto, good ? CONF_ACK : CONF_REJ, fid, frame + 8, len - 4);
				if (good)
					ack_sent = 1;
			} else if (code == CONF_ACK && fid == id && len - 4 == req_len &&
				   memcmp(frame + 8, req, (size_t)req_len) == 0) {
				acked = 1;
			} else if (code == CONF_NAK || code == CONF_REJ) {
				printf("serialnet: %s request refused (code %d)\n", name, code);
				return 0;
			}
			if (acked && ack_sent)
				break;
		}
		id++;
	}
	printf("serialnet: %s %s\n", name, acked && ack_sent ? "opened" : "timed out");
	return acked && ack_sent;
}

static void
ppp_flags(u32 set)
{
	int f = 0;
	CHECK_EQ(ioctl(line, PPPIOCGFLAGS, &f), 0);
	f |= (int)set;
	CHECK_EQ(ioctl(line, PPPIOCSFLAGS, &f), 0);
}

static int
ppp_up(void)
{
	set_disc(PPPDISC);
	int unit = -1;
	CHECK_EQ(ioctl(line, PPPIOCGUNIT, &unit), 0);
	snformat(ifname, sizeof(ifname), "ppp%d", unit);
	printf("serialnet: line on %s\n", ifname);
	static const u8 lcp_req[] = {2, 6, 0, 0, 0, 0, 7, 2, 8, 2};
	if (!negotiate(PPP_LCP, lcp_req, sizeof(lcp_req)))
		return 0;
	/* Both ends asked for map 0 and both compressions. */
	u32 map = 0;
	CHECK_EQ(ioctl(line, PPPIOCSASYNCMAP, &map), 0);
	CHECK_EQ(ioctl(line, PPPIOCSRASYNCMAP, &map), 0);
	ppp_flags(PPPF_PROTO_COMP | PPPF_ADDR_COMP);
	static const u8 ipcp_req[] = {2, 6, 0x00, 0x2d, 15, 1, 3, 6, 192, 0, 2, 2};
	if (!negotiate(PPP_IPCP, ipcp_req, sizeof(ipcp_req)))
		return 0;
	int maxcid = 15;
	CHECK_EQ(ioctl(line, PPPIOCSMAXCID, &maxcid), 0);
	ppp_flags(PPPF_VJ_COMP);
	int np[2] = {PPP_IP, 0};
	CHECK_EQ(ioctl(line, PPPIOCSNPMODE, np), 0);
	return 1;
}

/* ---- SLIP ---- */

static void
slip_up(void)
{
	/* The discipline binds a unit nobody holds: make one. */
	struct net_ifreq q;
	net_ifreq_named(&q, "sl0");
	int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	CHECK_EQ(ioctl(s, IFIOC_CLONE_CREATE, &q), 0);
	(void)close(s);
	set_disc(SLIPDISC);
	int unit = -1;
	CHECK_EQ(ioctl(line, SLIOCGUNIT, &unit), 0);
	snformat(ifname, sizeof(ifname), "sl%d", unit);
	printf("serialnet: line on %s\n", ifname);
}

/* ---- IPv4 over the unit ---- */

static void
in4(struct sockaddr_in4 *sa, const u8 *a)
{
	memset(sa, 0, sizeof(*sa));
	sa->len = sizeof(*sa);
	sa->family = AF_INET;
	memcpy(sa->addr, a, 4);
}

static void
address(u32 extra_flags)
{
	struct net_ifreq r;
	net_ifreq_named(&r, ifname);
	CHECK_EQ(ioctl(net_ifsock(), IFIOC_GET_FLAGS, &r), 0);
	r.u.flags = (short)(r.u.flags | IFFL_UP | (short)extra_flags);
	CHECK_EQ(ioctl(net_ifsock(), SIOCSIFFLAGS, &r), 0);
	int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	CHECK(s >= 0);
	struct aliasreq a;
	memset(&a, 0, sizeof(a));
	memcpy(a.name, ifname, sizeof(ifname));
	in4(&a.addr, our_addr);
	in4(&a.dstaddr, peer_addr);
	in4(&a.mask, host_mask);
	CHECK_EQ(ioctl(s, SIOCAIFADDR, &a), 0);
	(void)close(s);
}

static u8 pkt[2048];

static void
echoes(void)
{
	int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	CHECK(s >= 0);
	struct sockaddr_in4 to;
	in4(&to, peer_addr);
	const int id = getpid() & 0xffff;
	int replies = 0;
	for (int seq = 0; seq < 5; seq++) {
		u8 req[8 + 56];
		memset(req, 0, sizeof(req));
		req[0] = 8;
		req[4] = (u8)(id >> 8);
		req[5] = (u8)id;
		req[7] = (u8)seq;
		for (int i = 8; i < (int)sizeof(req); i++)
			req[i] = (u8)(i * 3 + seq);
		unsigned int c = net_cksum(req, sizeof(req));
		req[2] = (u8)(c >> 8);
		req[3] = (u8)c;
		CHECK_EQ(sendto(s, req, sizeof(req), 0, &to, sizeof(to)), (int)sizeof(req));
		for (int tries = 0; tries < 8; tries++) {
			struct pollfd p = {s, POLLIN, 0};
			if (poll(&p, 1, 3000) != 1)
				break;
			int n = (int)recvfrom(s, pkt, sizeof(pkt), 0, NULL, NULL);
			int hl = (pkt[0] & 0xf) * 4;
			if (n < hl + 8 || pkt[hl] != 0 || memcmp(pkt + 12, peer_addr, 4) != 0)
				continue;
			const u8 *r = pkt + hl;
			if ((r[4] << 8 | r[5]) != id || r[7] != seq)
				continue;
			CHECK_EQ(n - hl, (int)sizeof(req));
			CHECK(memcmp(r + 8, req + 8, sizeof(req) - 8) == 0);
			CHECK_EQ(net_cksum(r, n - hl), 0);
			replies++;
			break;
		}
	}
	printf("serialnet: %d echo replies from 192.0.2.1\n", replies);
	CHECK_EQ(replies, 5);
	(void)close(s);
}

static u8 chunk[STEP], back[STEP];

static void
transfer(void)
{
	int s = socket(AF_INET, SOCK_STREAM, 0);
	CHECK(s >= 0);
	struct sockaddr_in4 sa;
	in4(&sa, peer_addr);
	sa.port = (unsigned short)((ECHO_PORT >> 8) | ((ECHO_PORT & 0xff) << 8));
	struct timeval t0, t1;
	CHECK_EQ(gettimeofday(&t0, NULL), 0);
	if (connect(s, &sa, sizeof(sa)) != 0) {
		printf("serialnet: connect to 192.0.2.1:%d: error %d\n", ECHO_PORT, errno);
		CHECK(0);
		return;
	}
	u32 done = 0, bad = 0;
	while (done < TOTAL) {
		for (u32 i = 0; i < STEP; i++)
			chunk[i] = net_pattern(done + i, SEED);
		if (write(s, chunk, STEP) != STEP) {
			printf("serialnet: write at %u: error %d\n", done, errno);
			break;
		}
		u32 got = 0;
		while (got < STEP) {
			int n = (int)read(s, back + got, STEP - got);
			if (n <= 0) {
				printf("serialnet: read at %u: %d (error %d)\n", done + got, n, errno);
				break;
			}
			got += (u32)n;
		}
		if (got < STEP)
			break;
		if (memcmp(chunk, back, STEP) != 0)
			bad++;
		done += STEP;
	}
	CHECK_EQ(gettimeofday(&t1, NULL), 0);
	long us = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_usec - t0.tv_usec);
	printf("serialnet: %u bytes echoed over %s, %u steps differing, %ld.%03ld s simulated\n",
	    done, ifname, bad, us / 1000000L, (us / 1000L) % 1000L);
	CHECK_EQ(done, (u32)TOTAL);
	CHECK_EQ(bad, 0u);
	(void)close(s);
}

static int
tcp_wanted(void)
{
	static u8 conf[64];
	int n = net_read_file("/etc/serialnet", conf, (int)sizeof(conf) - 1);
	if (n < 0)
		return 1;
	conf[n] = 0;
	return strncmp((const char *)conf, "notcp", 5) != 0;
}

int
main(int argc, char **argv)
{
	int ppp = argc > 1 && strcmp(argv[1], "ppp") == 0;
	if (argc < 2 || (!ppp && strcmp(argv[1], "slip") != 0)) {
		printf("serialnet: ppp or slip\n");
		CHECK(0);
		u_done();
	}
	open_line();
	if (ppp) {
		if (!ppp_up()) {
			CHECK(0);
			u_done();
		}
		address(0);
	} else {
		slip_up();
		address(IFFL_LINK0);
	}
	printf("serialnet: %s up, 192.0.2.2 -> 192.0.2.1\n", ifname);
	echoes();
	const int tcp = tcp_wanted();
	if (tcp)
		transfer();
	else
		printf("serialnet: no host stack behind the peer: TCP skipped\n");
	struct net_ifdata d;
	if (net_ifdata_named(ifname, &d) == 0)
		printf("serialnet: %s packets in %u out %u errors in %u out %u\n", ifname,
		    (u32)d.in_packets, (u32)d.out_packets, (u32)d.in_errors, (u32)d.out_errors);
	if (ppp) {
		struct ppp_stats_request st;
		memset(&st, 0, sizeof(st));
		memcpy(st.name, ifname, sizeof(ifname));
		/* A unit's own requests reach it through an IPv4 socket's control path. */
		int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
		CHECK_EQ(ioctl(s, PPP_IFIOC_GET_STATS, &st), 0);
		(void)close(s);
		printf("serialnet: vj packets %u compressed %u searches %u misses %u "
		    "uncompressed in %u compressed in %u errors in %u tossed %u\n",
		    st.vj[0], st.vj[1], st.vj[2], st.vj[3], st.vj[4], st.vj[5], st.vj[6], st.vj[7]);
		/* Only TCP is compressed: without the transfer there is nothing to count. */
		if (tcp)
			CHECK(st.vj[1] > 0);
		CHECK_EQ(st.vj[6], 0u);
	}
	set_disc(0);
	struct net_ifreq r;
	net_ifreq_named(&r, ifname);
	int gone = ioctl(net_ifsock(), IFIOC_GET_FLAGS, &r) != 0 ? errno : 0;
	if (ppp) {
		printf("serialnet: %s after discipline 0: %s (error %d)\n", ifname,
		    gone ? "gone" : "still there", gone);
		CHECK_EQ(gone, ENXIO);
	} else {
		int unit = -1;
		int bound = ioctl(line, SLIOCGUNIT, &unit) == 0;
		printf("serialnet: %s after discipline 0: %s\n", ifname, bound ? "still bound" : "unbound");
		CHECK(!bound);
		CHECK_EQ(gone, 0);
		int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
		CHECK_EQ(ioctl(s, IFIOC_CLONE_DESTROY, &r), 0);
		(void)close(s);
	}
	(void)close(line);
	u_done();
}
