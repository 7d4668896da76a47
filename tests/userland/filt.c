/*
 * The packet filter from user space (run as root): the statistics before it runs, start,
 * the 37 tuneables in order and the FTP proxy's, a rule in each set and a swap, the active
 * set found through the statistics record's heads and read with its hits from /dev/kmem,
 * ZERORULE, the flush count, the refusals (a read-only descriptor, a read-only tuneable, a
 * minor with no table), a raw ICMP echo to 127.0.0.1 passed and then blocked on the way
 * out of lo0; the state minor (statistics, the lock, a get walk to its own lo0 UDP entry,
 * a flush and the entry put back) and the queue's statistics; address translation on lo0
 * (filt_nat.c). It leaves the filter stopped.
 * "filt router [state|nat]" is the board of the tests/net filter cases (filt_router.c).
 */
#include "tarvex_user.h"

#define ENXIO 6
#define EINVAL 22
#define ENETUNREACH 51
#define SIOCAIFADDR 0x8040691aUL

int socket(int, int, int);
ssize_t sendto(int, const void *, size_t, int, const void *, unsigned int);
int mknod(const char *, mode_t, unsigned int);
int filt_router(int, char **);
void filt_nat_lo0(void);

static const char *const tune_names[38] = {"fr_flags", "fr_active", "fr_control_forwarding",
    "fr_update_ipid", "fr_chksrc", "fr_pass", "fr_tcpidletimeout", "fr_tcpclosewait",
    "fr_tcplastack", "fr_tcptimeout", "fr_tcpclosed", "fr_tcphalfclosed", "fr_udptimeout",
    "fr_udpacktimeout", "fr_icmptimeout", "fr_icmpacktimeout", "fr_iptimeout",
    "fr_statemax", "fr_statesize", "fr_state_lock", "fr_state_maxbucket",
    "fr_state_maxbucket_reset", "ipstate_logging", "fr_nat_lock", "qzt_nattable_sz",
    "qzt_nattable_max", "qzt_natrules_sz", "qzt_rdrrules_sz", "qzt_hostmap_sz",
    "fr_nat_maxbucket", "fr_nat_maxbucket_reset", "nat_logging", "fr_defnatage",
    "fr_defnatipage", "fr_defnaticmpage", "ipfr_size", "fr_ipfrttl",
    "ippr_ftp_debug"};	/* the FTP proxy's, added at start */

static struct tv_ioobj
obj(void *p, u32 size, u32 type)
{
	struct tv_ioobj o;
	memset(&o, 0, sizeof(o));
	o.io_size = size;
	o.io_pointer = p;
	o.io_type = type;
	return o;
}

static int
getstats(int fd, struct tv_statsrecord *st)
{
	memset(st, 0xa5, sizeof(*st));
	struct tv_ioobj o = obj(st, sizeof(*st), QZTOBJ_STATS);
	return ioctl(fd, QZTIOC_GETSTATS, &o);
}

static struct tv_ipdata icmp_data;

/* "ACTION out on lo0 proto icmp". */
static void
icmp_rule(struct tv_rule *r, u32 flags)
{
	memset(r, 0, sizeof(*r));
	memset(&icmp_data, 0, sizeof(icmp_data));
	icmp_data.id_val.im_proto = 1;
	icmp_data.id_mask.im_proto = 0xff;
	r->rl_flags = flags;
	r->rl_type = FR_TYPE_IP;
	r->rl_version = 4;
	r->rl_data = &icmp_data;
	r->rl_dsize = sizeof(icmp_data);
	memcpy(r->rl_ifname[0], "lo0", 3);
}

static int
request(int fd, unsigned long cmd, struct tv_rule *r)
{
	struct tv_ioobj o = obj(r, sizeof(*r), QZTOBJ_RULE);
	return ioctl(fd, cmd, &o);
}

/* The rule at kernel address a, read through /dev/kmem. */
static int
kmem_rule(u32 a, struct tv_rule *r)
{
	int k = open("/dev/kmem", O_RDONLY);
	CHECK(k >= 0);
	if (k < 0)
		return -1;
	int got = -1;
	if (lseek(k, (off_t)a, SEEK_SET) == (off_t)a)
		got = (int)read(k, r, sizeof(*r));
	CHECK_EQ(got, (int)sizeof(*r));
	(void)close(k);
	return got == (int)sizeof(*r) ? 0 : -1;
}

static void
loopback_up(void)
{
	int s = socket(2, 3, 253);
	if (s < 0)
		u_skip("no raw IPv4 socket to configure lo0 through");
	u8 r[64];
	memset(r, 0, sizeof(r));
	memcpy(r, "lo0", 3);
	r[16] = 16, r[17] = 2, r[20] = 127, r[23] = 1;
	r[48] = 16, r[49] = 2, r[52] = 255;
	if (ioctl(s, SIOCAIFADDR, r) != 0)
		CHECK_EQ(errno, EEXIST);
	(void)close(s);
}

/* An echo request from a raw ICMP socket to 127.0.0.1: sendto's result, errno in *err. */
static int
echo(int *err)
{
	static const u8 lo[16] = {16, 2, 0, 0, 127, 0, 0, 1};
	int s = socket(2, 3, 1);
	CHECK(s >= 0);
	u8 req[16];
	memset(req, 0, sizeof(req));
	req[0] = 8;
	req[4] = 0x12, req[5] = 0x34;
	unsigned int sum = 0;
	for (int i = 0; i < (int)sizeof(req); i += 2)
		sum += (unsigned int)(req[i] << 8 | req[i + 1]);
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	sum = ~sum & 0xffff;
	req[2] = (u8)(sum >> 8), req[3] = (u8)sum;
	int n = (int)sendto(s, req, sizeof(req), 0, lo, sizeof(lo));
	*err = errno;
	(void)close(s);
	return n;
}

static void
tuneables(int fd)
{
	struct tv_tunerecord t;
	memset(&t, 0, sizeof(t));
	struct tv_ioobj o = obj(&t, sizeof(t), QZTOBJ_TUNE);
	int n = 0;
	for (; n < 40; n++) {
		CHECK_EQ(ioctl(fd, QZTIOC_TUNEGETNEXT, &o), 0);
		if (t.tr_cookie == 0)
			break;
		if (n < 38 && strcmp(t.tr_name, tune_names[n]) != 0) {
			printf("  tuneable %d is %s, want %s\n", n, t.tr_name, tune_names[n]);
			CHECK(0);
		}
	}
	CHECK_EQ(n, 38);

	/* fr_active is read-only: a swap goes through SWAPSETS, which clears the cache. */
	memset(&t, 0, sizeof(t));
	memcpy(t.tr_name, "fr_active", 9);
	CHECK_EQ(ioctl(fd, QZTIOC_TUNESET, &o), -1);
	CHECK_EQ(errno, EPERM);
	memset(&t, 0, sizeof(t));
	memcpy(t.tr_name, "fr_pass", 7);
	CHECK_EQ(ioctl(fd, QZTIOC_TUNEGET, &o), 0);
	CHECK_EQ(t.tr_value, 0x08000002);
}

/*
 * The NAT minor serves its own commands (minor 0's are not among them); minors without a
 * table of their own answer EIO; 8 and above do not exist.
 */
static void
other_minors(void)
{
	int nat = open("/dev/iplnat", O_RDWR);
	CHECK(nat >= 0);
	struct tv_statsrecord st;
	CHECK_EQ(getstats(nat, &st), -1);
	CHECK_EQ(errno, EINVAL);
	u32 ns[27];	/* NAT statistics: 27 words */
	memset(ns, 0xa5, sizeof(ns));
	struct tv_ioobj no = obj(ns, sizeof(ns), 6);
	CHECK_EQ(ioctl(nat, 0xc034723eUL, &no), 0);
	CHECK_EQ(ns[2], 0);		/* rules loaded */
	CHECK_EQ(ns[17], 2047);	/* session table size */
	(void)close(nat);
	(void)unlink("/tmp/ipl5");
	(void)unlink("/tmp/ipl8");
	CHECK_EQ(mknod("/tmp/ipl5", S_IFCHR | 0600, 35 << 8 | 5), 0);
	CHECK_EQ(mknod("/tmp/ipl8", S_IFCHR | 0600, 35 << 8 | 8), 0);
	int five = open("/tmp/ipl5", O_RDWR);
	CHECK(five >= 0);
	CHECK_EQ(getstats(five, &st), -1);
	CHECK_EQ(errno, EIO);
	(void)close(five);
	CHECK_EQ(open("/tmp/ipl8", O_RDWR), -1);
	CHECK_EQ(errno, ENXIO);
	(void)unlink("/tmp/ipl5");
	(void)unlink("/tmp/ipl8");
}

static struct tv_ipdata udp_data;

/* A UDP datagram to 127.0.0.1 port 7777 from a socket of its own. */
static void
udp_send(void)
{
	static const u8 lo[16] = {16, 2, 0x1e, 0x61, 127, 0, 0, 1};
	int s = socket(2, 2, 0);
	CHECK(s >= 0);
	const char msg[4] = "st!";
	CHECK_EQ((int)sendto(s, msg, sizeof(msg), 0, lo, sizeof(lo)), (int)sizeof(msg));
	(void)close(s);
}

static int
state_stats(int st, struct tv_ipsstat *s)
{
	memset(s, 0xa5, sizeof(*s));
	struct tv_ioobj o = obj(s, sizeof(*s), QZTOBJ_STATESTATS);
	return ioctl(st, QZTIOC_GETSTATS, &o);
}

/*
 * "pass out on lo0 proto udp keep state": a datagram leaves an entry, read back with a
 * get walk under the lock, flushed, and put back with its own rule copy.
 */
static void
state_and_auth(int fd)
{
	struct tv_rule r;
	memset(&r, 0, sizeof(r));
	memset(&udp_data, 0, sizeof(udp_data));
	udp_data.id_val.im_proto = 17;
	udp_data.id_mask.im_proto = 0xff;
	r.rl_flags = FR_PASS | FR_OUTQUE | FR_KEEPSTATE;
	r.rl_type = FR_TYPE_IP;
	r.rl_version = 4;
	r.rl_data = &udp_data;
	r.rl_dsize = sizeof(udp_data);
	strcpy(r.rl_ifname[0], "lo0");
	CHECK_EQ(request(fd, QZTIOC_ADDRULE, &r), 0);
	udp_send();

	int st = open("/dev/iplstate", O_RDWR);
	CHECK(st >= 0);
	if (st < 0)
		return;
	struct tv_ipsstat s;
	CHECK_EQ(state_stats(st, &s), 0);
	CHECK(s.iss_active >= 1);
	CHECK(s.iss_udp >= 1);
	CHECK_EQ(s.iss_statesize, 5737);
	CHECK_EQ(s.iss_statemax, 4013);

	static struct tv_ipstate_saved sv, mine;
	struct tv_ioobj o = obj(&sv, sizeof(sv), QZTOBJ_STATESAVE);
	CHECK_EQ(ioctl(st, QZTIOC_STGET, &o), -1);
	CHECK_EQ(errno, EACCES);
	int v = 1;
	CHECK_EQ(ioctl(st, QZTIOC_SETLOCK, &v), 0);
	CHECK_EQ(v, 0);
	memset(&sv, 0, sizeof(sv));
	int found = 0, n = 0;
	do {
		if (ioctl(st, QZTIOC_STGET, &o) != 0)
			break;
		n++;
		if (sv.ips_is.is_p == 17 && sv.ips_is.is_dport == 0x611e) {
			mine = sv;
			found++;
		}
	} while (sv.ips_next != 0 && n < 100);
	CHECK_EQ(found, 1);
	CHECK_EQ(mine.ips_fr.rl_flags, FR_PASS | FR_OUTQUE | FR_KEEPSTATE | FR_COPIED);

	v = 0;
	CHECK_EQ(ioctl(st, QZTIOC_FLUSH, &v), 0);
	CHECK_EQ(v, n);
	CHECK_EQ(state_stats(st, &s), 0);
	CHECK_EQ(s.iss_active, 0);

	sv = mine;
	sv.ips_is.is_flags |= IPS_SAVED_RULE;
	CHECK_EQ(ioctl(st, QZTIOC_STPUT, &o), 0);
	CHECK(sv.ips_is.is_rule != 0);
	CHECK_EQ(state_stats(st, &s), 0);
	CHECK_EQ(s.iss_active, 1);
	memset(&sv, 0, sizeof(sv));
	CHECK_EQ(ioctl(st, QZTIOC_STGET, &o), 0);
	CHECK_EQ(sv.ips_is.is_dport, 0x611e);
	v = 0;
	CHECK_EQ(ioctl(st, QZTIOC_SETLOCK, &v), 0);
	CHECK_EQ(v, 1);
	(void)close(st);
	/* The rule goes; the entry put back has a copy of its own. */
	CHECK_EQ(request(fd, QZTIOC_DELRULE, &r), 0);

	int au = open("/dev/iplauth", O_RDWR);
	CHECK(au >= 0);
	if (au < 0)
		return;
	struct tv_authstat as;
	memset(&as, 0xa5, sizeof(as));
	struct tv_ioobj ao = obj(&as, sizeof(as), QZTOBJ_AUTHSTATS);
	CHECK_EQ(ioctl(au, QZTIOC_AUTHSTATS, &ao), 0);
	CHECK_EQ(as.fas_added, 0);
	CHECK_EQ(as.fas_nospace, 0);
	CHECK_EQ(as.fas_expire, 0);
	(void)close(au);
}

int
main(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "router") == 0)
		return filt_router(argc, argv);
	int fd = open("/dev/ipl", O_RDWR);
	CHECK(fd >= 0);
	if (fd < 0)
		u_done();
	loopback_up();
	struct tv_statsrecord st;
	CHECK_EQ(getstats(fd, &st), 0);
	CHECK_EQ(st.st_running, 0);
	CHECK_EQ(st.st_pass, 0x08000002);
	CHECK(st.st_version[0] != '\0');
	/* Until it runs only minor 0's few commands are served. */
	struct tv_rule r;
	icmp_rule(&r, FR_PASS | FR_OUTQUE);
	CHECK_EQ(request(fd, QZTIOC_ADDRULE, &r), -1);
	CHECK_EQ(errno, EIO);

	int on = 1;
	CHECK_EQ(ioctl(fd, QZTIOC_ENABLE, &on), 0);
	CHECK_EQ(getstats(fd, &st), 0);
	CHECK_EQ(st.st_running, 1);
	const u32 active = st.st_active;
	CHECK(active <= 1);
	tuneables(fd);
	other_minors();
	state_and_auth(fd);
	filt_nat_lo0();

	int ro = open("/dev/ipl", O_RDONLY);
	CHECK(ro >= 0);
	CHECK_EQ(request(ro, QZTIOC_ADDRULE, &r), -1);
	CHECK_EQ(errno, EPERM);
	CHECK_EQ(getstats(ro, &st), 0);
	(void)close(ro);

	/* A pass rule and a count rule in the active set, a block rule in the other. */
	CHECK_EQ(request(fd, QZTIOC_ADDRULE, &r), 0);
	CHECK_EQ(request(fd, QZTIOC_ADDRULE, &r), -1);
	CHECK_EQ(errno, EEXIST);
	struct tv_rule count;
	icmp_rule(&count, FR_ACCOUNT | FR_OUTQUE);
	CHECK_EQ(request(fd, QZTIOC_ADDRULE, &count), 0);
	struct tv_rule block;
	icmp_rule(&block, FR_BLOCK | FR_QUICK | FR_OUTQUE);
	CHECK_EQ(request(fd, QZTIOC_ADDRULE_INACTIVE, &block), 0);

	int err = 0;
	CHECK_EQ(echo(&err), 16);
	CHECK_EQ(getstats(fd, &st), 0);
	const u32 head = st.st_tarvex[2 + active];
	CHECK(head >= 0x80000000u);
	CHECK(st.st_tarvex[2 + (1 - active)] >= 0x80000000u);
	CHECK(st.st_ipacct[2 + active] >= 0x80000000u);
	CHECK_EQ(st.st_tarvex[active], 0);
	struct tv_rule k;
	if (head >= 0x80000000u && kmem_rule(head, &k) == 0) {
		CHECK_EQ(k.rl_flags, FR_PASS | FR_OUTQUE | FR_COPIED);
		CHECK_EQ(k.rl_next, 0);
		CHECK(k.rl_ifp[0] != 0);
		/* The request out of lo0, and the answer the stack sends back out of it. */
		CHECK_EQ(k.rl_hits, 2);
	}

	/* ZERORULE hands back the counts and clears them. */
	icmp_rule(&r, FR_PASS | FR_OUTQUE);
	CHECK_EQ(request(fd, QZTIOC_ZERORULE, &r), 0);
	CHECK_EQ(r.rl_hits, 2);
	CHECK_EQ(r.rl_ifp[0], 0);
	CHECK_EQ(r.rl_next, 0);
	if (head >= 0x80000000u && kmem_rule(head, &k) == 0)
		CHECK_EQ(k.rl_hits, 0);

	/* The swap answers the set that was active; the block rule now refuses the echo. */
	u32 was = 9;
	CHECK_EQ(ioctl(fd, QZTIOC_SWAPSETS, &was), 0);
	CHECK_EQ(was, active);
	struct tv_statsrecord before;
	CHECK_EQ(getstats(fd, &before), 0);
	CHECK_EQ(before.st_active, 1 - active);
	CHECK_EQ(echo(&err), -1);
	CHECK_EQ(err, ENETUNREACH);
	CHECK_EQ(getstats(fd, &st), 0);
	CHECK_EQ(st.st_out.fs[FRS_BLOCKED], before.st_out.fs[FRS_BLOCKED] + 1);
	CHECK_EQ(st.st_out.fs[FRS_PASSED], before.st_out.fs[FRS_PASSED]);

	/* A flush of a set takes its accounting rules too. */
	u32 flags = FR_INQUE | FR_OUTQUE;
	CHECK_EQ(ioctl(fd, QZTIOC_FLUSH, &flags), 0);
	CHECK_EQ(flags, 1);
	flags = 0x80000000u | FR_INQUE | FR_OUTQUE;
	CHECK_EQ(ioctl(fd, QZTIOC_FLUSH, &flags), 0);
	CHECK_EQ(flags, 2);
	CHECK_EQ(getstats(fd, &st), 0);
	for (int i = 0; i < 4; i++) {
		CHECK_EQ(st.st_tarvex[i], 0);
		CHECK_EQ(st.st_ipacct[i], 0);
	}
	CHECK_EQ(echo(&err), 16);
	/* The set active at boot is active again. */
	CHECK_EQ(ioctl(fd, QZTIOC_SWAPSETS, &was), 0);
	CHECK_EQ(was, 1 - active);

	int off = 0;
	CHECK_EQ(ioctl(fd, QZTIOC_ENABLE, &off), 0);
	CHECK_EQ(getstats(fd, &st), 0);
	CHECK_EQ(st.st_running, -1);
	(void)close(fd);
	u_done();
}
