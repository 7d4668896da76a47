/*
 * filt router [state]: the board as a filtering router between two subnets on tlp0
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
	r.rl_version = 4;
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

static void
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
}

/* The stateless phases: pings, a reset, an ICMP answer, a blocked port. */
#define IN_BLOCK (FR_BLOCK | FR_QUICK | FR_INQUE)
static const struct phase_rule echo_block[] = {{IN_BLOCK, 1, 8, NULL, 0, 0, 0, 0}};
static const struct phase_rule telnet_reset[] = {
	{IN_BLOCK | FR_RETRST, 6, -1, NULL, 1, 23, 0, 0}};
static const struct phase_rule discard_icmp[] = {
	{IN_BLOCK | FR_RETICMP, 17, -1, NULL, 1, 9, 0, 13}};
static const struct phase_rule web_block[] = {{IN_BLOCK, 6, -1, inside_net, 1, 80, 0, 0}};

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

/* STATE-PHASES */
static void
state_phases(int fd, int bpf)
{
	(void)fd, (void)bpf;
	CHECK(0);
}

int
filt_router(int argc, char **argv)
{
	int state = argc > 2 && strcmp(argv[2], "state") == 0;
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
	else
		run_phases(fd, bpf, stateless, (int)(sizeof(stateless) / sizeof(stateless[0])));
	flush_rules(fd);
	int off = 0;
	CHECK_EQ(ioctl(fd, QZTIOC_ENABLE, &off), 0);
	(void)close(bpf);
	(void)close(fd);
	u_done();
}
