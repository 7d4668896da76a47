/*
 * filt router [state|nat|ftp]: the board as a filtering router between two subnets on tlp0
 * (198.51.100.2/24 outside, 203.0.113.254/24 inside) for the tests/net harness. The
 * filter starts with forwarding switched on through fr_control_forwarding; each phase
 * loads its rules through /dev/ipl, prints "filt: ready N", sends the control frame
 * "ready N" and waits for the peer's "done N", then prints what the filter counted
 * meanwhile ("filt: phase N ..."). The harness plays both hosts and judges the wire.
 */
#include "tarvex_user.h"
#include "netlib.h"

#define SIOCAIFADDR 0x8040691aUL

struct aliasreq {
	char name[16];
	struct sockaddr_in4 addr, broadaddr, mask;
};

static void
in4(struct sockaddr_in4 *sa, const u8 *a)
{
	memset(sa, 0, sizeof(*sa));
	sa->len = sizeof(*sa);
	sa->family = 2;
	memcpy(sa->addr, a, 4);
}

static const u8 outside_addr[4] = {198, 51, 100, 2}, outside_bcast[4] = {198, 51, 100, 255};
static const u8 inside_addr[4] = {203, 0, 113, 254}, inside_bcast[4] = {203, 0, 113, 255};
static const u8 inside_net[4] = {203, 0, 113, 0};
static const u8 mask24[4] = {255, 255, 255, 0};

static void
add_address(int s, const u8 *addr, const u8 *bcast)
{
	struct aliasreq r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, NET_IF, sizeof(NET_IF));
	in4(&r.addr, addr);
	in4(&r.broadaddr, bcast);
	in4(&r.mask, mask24);
	CHECK_EQ(ioctl(s, SIOCAIFADDR, &r), 0);
}

static struct tv_ioobj
object(void *p, u32 size, u32 type)
{
	struct tv_ioobj o;
	memset(&o, 0, sizeof(o));
	o.io_size = size;
	o.io_pointer = p;
	o.io_type = type;
	return o;
}

/* One rule of a phase: "ACTION [in|out] [quick] on tlp0 [proto P] [from SRC/24] [port = P]". */
struct phase_rule {
	u32 flags;
	u8 proto;		/* 0: any */
	int icmp_type;		/* -1: any */
	const u8 *src;		/* a /24, or NULL for any */
	u32 dport_op;
	unsigned short dport1, dport2;
	u8 icmpcode;
	u8 version;		/* 4 or 6 */
};

static int
add_rule(int fd, unsigned long cmd, const struct phase_rule *p)
{
	static struct tv_ipdata d;
	struct tv_rule r;
	memset(&r, 0, sizeof(r));
	memset(&d, 0, sizeof(d));
	r.rl_flags = p->flags;
	r.rl_type = FR_TYPE_IP;
	r.rl_version = p->version;
	r.rl_icmpcode = p->icmpcode;
	strcpy(r.rl_ifname[0], NET_IF);
	if (p->proto != 0) {
		d.id_val.im_proto = p->proto;
		d.id_mask.im_proto = 0xff;
	}
	if (p->src != NULL) {
		memcpy(&d.id_val.im_src[0], p->src, 4);
		memcpy(&d.id_mask.im_src[0], mask24, 4);
	}
	if (p->icmp_type >= 0) {
		/* The type and code words as they lie in the packet. */
		const u8 val[2] = {(u8)p->icmp_type, 0}, msk[2] = {0xff, 0};
		memcpy(&d.id_icmpval, val, 2);
		memcpy(&d.id_icmpmask, msk, 2);
	}
	d.id_dport.pc_op = p->dport_op;
	d.id_dport.pc_p1 = p->dport1;
	d.id_dport.pc_p2 = p->dport2;
	r.rl_data = &d;
	r.rl_dsize = sizeof(d);
	struct tv_ioobj o = object(&r, sizeof(r), QZTOBJ_RULE);
	return ioctl(fd, cmd, &o);
}

static int
stats(int fd, struct tv_statsrecord *st)
{
	memset(st, 0, sizeof(*st));
	struct tv_ioobj o = object(st, sizeof(*st), QZTOBJ_STATS);
	return ioctl(fd, QZTIOC_GETSTATS, &o);
}

static int
tune(int fd, const char *name, u32 value)
{
	struct tv_tunerecord t;
	memset(&t, 0, sizeof(t));
	strcpy(t.tr_name, name);
	t.tr_value = value;
	struct tv_ioobj o = object(&t, sizeof(t), QZTOBJ_TUNE);
	return ioctl(fd, QZTIOC_TUNESET, &o);
}

/* The capture descriptor that carries the control frames: their type only. */
static int
control_bpf(void)
{
	int fd = net_bpf();
	if (fd < 0)
		return -1;
	static struct net_insn prog[] = {
		{0x28, 0, 0, 12},		/* ldh [12] */
		{0x15, 0, 1, NET_CTL_TYPE},	/* jeq type */
		{0x06, 0, 0, 0xffff},		/* ret all */
		{0x06, 0, 0, 0},		/* ret none */
	};
	CHECK_EQ(net_bpf_program(fd, prog, 4), 0);
	return fd;
}

static u8 ctl_buf[NET_BPF_BUFLEN];

/* Also the NAT phases' (filt_nat.c). */
void
filt_wait(int bpf, int phase)
{
	char text[32];
	snformat(text, sizeof(text), "ready %d", phase);
	printf("filt: %s\n", text);
	CHECK(net_control(bpf, text, 60) == 60);
	snformat(text, sizeof(text), "done %d", phase);
	for (int done = 0; !done;) {
		ssize_t got = read(bpf, ctl_buf, sizeof(ctl_buf));
		CHECK(got >= 0);
		if (got < 0)
			return;
		for (int off = 0; off + 18 <= got;) {
			struct net_rec h;
			memcpy(&h, ctl_buf + off, sizeof(h));
			if (off + h.hdrlen + (int)h.caplen > got)
				break;
			if (net_is_control(ctl_buf + off + h.hdrlen, h.caplen, text))
				done = 1;
			off += (int)((h.hdrlen + h.caplen + 3) & ~3u);
		}
	}
}

/* What a phase's traffic did to the counters. */
static void
report(int fd, int phase, const struct tv_statsrecord *b)
{
	struct tv_statsrecord a;
	CHECK_EQ(stats(fd, &a), 0);
	printf("filt: phase %d in passed +%d blocked +%d out passed +%d blocked +%d"
	    " returned icmp +%d rst +%d\n", phase,
	    (int)(a.st_in.fs[FRS_PASSED] - b->st_in.fs[FRS_PASSED]),
	    (int)(a.st_in.fs[FRS_BLOCKED] - b->st_in.fs[FRS_BLOCKED]),
	    (int)(a.st_out.fs[FRS_PASSED] - b->st_out.fs[FRS_PASSED]),
	    (int)(a.st_out.fs[FRS_BLOCKED] - b->st_out.fs[FRS_BLOCKED]),
	    (int)(a.st_in.fs[FRS_RETURNED] - b->st_in.fs[FRS_RETURNED]),
	    (int)(a.st_out.fs[FRS_RETURNED] - b->st_out.fs[FRS_RETURNED]));
}

static void
flush_rules(int fd)
{
	u32 flags = FR_INQUE | FR_OUTQUE;
	CHECK_EQ(ioctl(fd, QZTIOC_FLUSH, &flags), 0);
	flags = FR_INQUE | FR_OUTQUE;
	CHECK_EQ(ioctl(fd, QZTIOC_FLUSH6, &flags), 0);
}

/* The stateless phases: pings, a reset, an ICMP answer, a blocked port. */
#define IN_BLOCK (FR_BLOCK | FR_QUICK | FR_INQUE)
static const struct phase_rule echo_block[] = {{IN_BLOCK, 1, 8, NULL, 0, 0, 0, 0, 4}};
static const struct phase_rule telnet_reset[] = {
	{IN_BLOCK | FR_RETRST, 6, -1, NULL, 1, 23, 0, 0, 4}};
static const struct phase_rule discard_icmp[] = {
	{IN_BLOCK | FR_RETICMP, 17, -1, NULL, 1, 9, 0, 13, 4}};
static const struct phase_rule web_block[] = {{IN_BLOCK, 6, -1, inside_net, 1, 80, 0, 0, 4}};
static const struct phase_rule echo6_block[] = {{IN_BLOCK, 58, 128, NULL, 0, 0, 0, 0, 6}};

struct phase {
	const struct phase_rule *rules;
	int n;
};
static const struct phase stateless[] = {
	{NULL, 0},
	{echo_block, 1},
	{telnet_reset, 1},
	{discard_icmp, 1},
	{web_block, 1},
	{NULL, 0},		/* IPv6 echo to the board's link-local address */
	{echo6_block, 1},	/* ... under a block of IPv6 echo requests */
};

static void
run_phases(int fd, int bpf, const struct phase *ph, int n)
{
	for (int i = 0; i < n; i++) {
		flush_rules(fd);
		for (int j = 0; j < ph[i].n; j++)
			CHECK_EQ(add_rule(fd, QZTIOC_ADDRULE, &ph[i].rules[j]), 0);
		struct tv_statsrecord before;
		CHECK_EQ(stats(fd, &before), 0);
		filt_wait(bpf, i + 1);
		report(fd, i + 1, &before);
	}
}

/* The keep-state phases: "block in on tlp0 all", and passes for the inside's traffic. */
#define IN_PASS (FR_PASS | FR_QUICK | FR_INQUE)
#define BLOCK_ALL {FR_BLOCK | FR_INQUE, 0, -1, NULL, 0, 0, 0, 0, 4}
#define UDP_ECHO_PORT 7007
static const struct phase_rule keep_state[] = {
	BLOCK_ALL, {IN_PASS | FR_KEEPSTATE, 0, -1, inside_net, 0, 0, 0, 0, 4}};
static const struct phase_rule udp_plain[] = {
	BLOCK_ALL, {IN_PASS, 17, -1, inside_net, 1, UDP_ECHO_PORT, 0, 0, 4}};
static const struct phase_rule udp_frags[] = {
	BLOCK_ALL, {IN_PASS | FR_KEEPFRAG, 17, -1, inside_net, 1, UDP_ECHO_PORT, 0, 0, 4}};
static const struct phase_rule udp_state[] = {
	BLOCK_ALL, {IN_PASS | FR_KEEPSTATE | FR_KEEPFRAG, 17, -1, inside_net, 1, UDP_ECHO_PORT, 0, 0, 4}};
#define AUTH_PASS_PORT 7011
#define AUTH_BLOCK_PORT 7012
static const struct phase_rule auth_ports[] = {
	BLOCK_ALL, {FR_AUTH | FR_QUICK | FR_INQUE, 6, -1, inside_net, 9, AUTH_PASS_PORT, AUTH_BLOCK_PORT, 0, 4}};

static const struct phase stateful[] = {
	{keep_state, 2},	/* 1: the inside's exchange */
	{keep_state, 2},	/* 2: a connection from outside */
	{keep_state, 2},	/* 3: the inside's query to a closed port */
	{udp_plain, 2},		/* 4: a fragmented datagram, a plain pass */
	{udp_frags, 2},		/* 5: ... keep frags */
	{udp_state, 2},		/* 6: ... keep state */
	{auth_ports, 2},	/* 7: held for the authenticating child */
};

static int
state_stats(int st, struct tv_ipsstat *s)
{
	memset(s, 0, sizeof(*s));
	struct tv_ioobj o = object(s, sizeof(*s), QZTOBJ_STATESTATS);
	return ioctl(st, QZTIOC_GETSTATS, &o);
}

/* The TCP entries, read by a get walk under the lock. */
static void
tcp_entries(int st)
{
	static struct tv_ipstate_saved sv;
	int v = 1;
	CHECK_EQ(ioctl(st, QZTIOC_SETLOCK, &v), 0);
	memset(&sv, 0, sizeof(sv));
	struct tv_ioobj o = object(&sv, sizeof(sv), QZTOBJ_STATESAVE);
	for (int n = 0; n < 64; n++) {
		if (ioctl(st, QZTIOC_STGET, &o) != 0)
			break;
		const u8 *a = (const u8 *)sv.ips_is.is_src, *b = (const u8 *)sv.ips_is.is_dst;
		const u8 *ps = (const u8 *)&sv.ips_is.is_sport, *pd = (const u8 *)&sv.ips_is.is_dport;
		if (sv.ips_is.is_p == 6)
			printf("filt: state tcp %d.%d.%d.%d > %d.%d.%d.%d:%d states %d %d\n",
			    a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3], pd[0] << 8 | pd[1],
			    (int)sv.ips_is.is_state[0], (int)sv.ips_is.is_state[1]);
		(void)ps;
		if (sv.ips_next == 0)
			break;
	}
	v = 0;
	CHECK_EQ(ioctl(st, QZTIOC_SETLOCK, &v), 0);
}

static int
frag_stats(int fd, struct tv_fragstat *f)
{
	memset(f, 0, sizeof(*f));
	struct tv_ioobj o = object(f, sizeof(*f), QZTOBJ_FRAGSTATS);
	return ioctl(fd, QZTIOC_FRAGSTATS, &o);
}

/*
 * The authenticating child: each held packet's record, passed with keep state when it
 * is for AUTH_PASS_PORT, blocked otherwise; until killed.
 */
static void
authenticate(void)
{
	int au = open("/dev/iplauth", O_RDWR);
	if (au < 0) {
		printf("filt: /dev/iplauth: error %d\n", errno);
		_exit(1);
	}
	static struct tv_authentry e;
	for (;;) {
		memset(&e, 0, sizeof(e));
		struct tv_ioobj o = object(&e, sizeof(e), QZTOBJ_AUTH);
		if (ioctl(au, QZTIOC_AUTHWAIT, &o) != 0) {
			printf("filt: AUTHWAIT: error %d\n", errno);
			_exit(1);
		}
		const int port = e.pk_data[1];
		e.fae_pass = port == AUTH_PASS_PORT ? FR_PASS | FR_KEEPSTATE : FR_BLOCK;
		if (ioctl(au, QZTIOC_AUTHREPLY, &o) != 0) {
			printf("filt: AUTHREPLY: error %d\n", errno);
			_exit(1);
		}
		printf("filt: auth port %d %s\n", port, port == AUTH_PASS_PORT ? "pass" : "block");
	}
}

static void
state_phases(int fd, int bpf)
{
	int st = open("/dev/iplstate", O_RDWR);
	CHECK(st >= 0);
	if (st < 0)
		return;
	for (int i = 0; i < (int)(sizeof(stateful) / sizeof(stateful[0])); i++) {
		const int n = i + 1;
		flush_rules(fd);
		for (int j = 0; j < stateful[i].n; j++)
			CHECK_EQ(add_rule(fd, QZTIOC_ADDRULE, &stateful[i].rules[j]), 0);
		pid_t child = -1;
		if (n == 7) {
			child = fork();
			if (child == 0)
				authenticate();
			CHECK(child > 0);
		}
		struct tv_statsrecord before;
		struct tv_fragstat fb, fa;
		struct tv_ipsstat sb, sa;
		CHECK_EQ(stats(fd, &before), 0);
		CHECK_EQ(frag_stats(fd, &fb), 0);
		CHECK_EQ(state_stats(st, &sb), 0);
		filt_wait(bpf, n);
		report(fd, n, &before);
		CHECK_EQ(frag_stats(fd, &fa), 0);
		CHECK_EQ(state_stats(st, &sa), 0);
		printf("filt: phase %d frag new +%d hits +%d state added +%d hits +%d active %d\n", n,
		    (int)(fa.ifs_new - fb.ifs_new), (int)(fa.ifs_hits - fb.ifs_hits),
		    (int)(sa.iss_tcp + sa.iss_udp + sa.iss_icmp - sb.iss_tcp - sb.iss_udp - sb.iss_icmp), (int)(sa.iss_hits - sb.iss_hits),
		    (int)sa.iss_active);
		if (n == 1)
			tcp_entries(st);
		if (child > 0) {
			CHECK_EQ(kill(child, SIGKILL), 0);
			int status = 0;
			CHECK_EQ(waitpid(child, &status, 0), child);
			int au = open("/dev/iplauth", O_RDWR);
			CHECK(au >= 0);
			struct tv_authstat as;
			memset(&as, 0, sizeof(as));
			struct tv_ioobj o = object(&as, sizeof(as), QZTOBJ_AUTHSTATS);
			CHECK_EQ(ioctl(au, QZTIOC_AUTHSTATS, &o), 0);
			printf("filt: auth added %d decided %d expired %d nospace %d\n",
			    (int)as.fas_added, (int)(as.fas_sendok + as.fas_queok), (int)as.fas_expire,
			    (int)as.fas_nospace);
			(void)close(au);
		}
	}
	(void)close(st);
}

void filt_wait(int bpf, int phase);
void filt_router_nat(int fd, int bpf);
void filt_router_ftp(int fd, int bpf);

/*
 * The FTP phases' filter: the inside's TCP passes and is kept, the outside's own TCP is
 * blocked (only a state entry lets an active data connection in).
 */
static const u8 outside_net[4] = {198, 51, 100, 0};
static const struct phase_rule ftp_rules[] = {
	{IN_PASS | FR_KEEPSTATE, 6, -1, inside_net, 0, 0, 0, 0, 4},
	{IN_BLOCK, 6, -1, outside_net, 0, 0, 0, 0, 4}};

int
filt_router(int argc, char **argv)
{
	int state = argc > 2 && strcmp(argv[2], "state") == 0;
	int nat = argc > 2 && strcmp(argv[2], "nat") == 0;
	int ftp = argc > 2 && strcmp(argv[2], "ftp") == 0;
	net_up();
	net_need_link(3000);
	int s = socket(2, 3, 1);
	CHECK(s >= 0);
	if (s < 0)
		u_done();
	add_address(s, outside_addr, outside_bcast);
	add_address(s, inside_addr, inside_bcast);
	(void)close(s);

	int fd = open("/dev/ipl", O_RDWR);
	CHECK(fd >= 0);
	if (fd < 0)
		u_done();
	/* Forwarding comes on with the filter: never a moment without it. */
	CHECK_EQ(tune(fd, "fr_control_forwarding", 1), 0);
	int on = 1;
	CHECK_EQ(ioctl(fd, QZTIOC_ENABLE, &on), 0);
	const int mib[4] = {4, 2, 0, 1};
	int fwd = 0;
	size_t len = sizeof(fwd);
	CHECK_EQ(sysctl(mib, 4, &fwd, &len, NULL, 0), 0);
	printf("filt: router up, forwarding %d\n", fwd);
	int bpf = control_bpf();
	if (bpf < 0)
		u_done();
	if (state)
		state_phases(fd, bpf);
	else if (nat)
		filt_router_nat(fd, bpf);
	else if (ftp) {
		flush_rules(fd);
		for (int j = 0; j < (int)(sizeof(ftp_rules) / sizeof(ftp_rules[0])); j++)
			CHECK_EQ(add_rule(fd, QZTIOC_ADDRULE, &ftp_rules[j]), 0);
		filt_router_ftp(fd, bpf);
	}
	else
		run_phases(fd, bpf, stateless, (int)(sizeof(stateless) / sizeof(stateless[0])));
	flush_rules(fd);
	int off = 0;
	CHECK_EQ(ioctl(fd, QZTIOC_ENABLE, &off), 0);
	(void)close(bpf);
	(void)close(fd);
	u_done();
}
