/*
 * The wire programs' shared part (see netlib.h).
 */
#include "netlib.h"

/* Drives the interface NET_IF for the wire tests through ioctls on one shared local socket,
   routing messages and raw frames through BPF. A program calls net_up, then net_need_link if it
   depends on the link; either may skip it with a reason. Control frames, built by net_control and
   recognised by net_is_control, keep the program in step with the host peer. net_route leaves its
   reply in net_rtmsg, where net_route_addr looks, so addresses must be taken before the next
   request. */
const u8 net_peer_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

static int ifs = -1;

void
net_ifreq_named(struct net_ifreq *r, const char *name)
{
	memset(r, 0, sizeof(*r));
	for (int i = 0; name[i] != 0 && i < 15; i++)
		r->name[i] = name[i];
}

int
net_ifsock(void)
{
	if (ifs < 0)
		ifs = socket(1, 2, 0);	/* local family, datagram */
	return ifs;
}

void
net_up(void)
{
	struct net_ifreq r;
	net_ifreq_named(&r, NET_IF);
	if (net_ifsock() < 0 || ioctl(net_ifsock(), IFIOC_GET_FLAGS, &r) != 0) {
		char why[64];
		snformat(why, sizeof(why), "no %s (error %d)", NET_IF, errno);
		u_skip(why);
	}
	if ((r.u.flags & IFFL_UP) == 0) {
		/* The flags word is written back whole, so the bit is added to those just read; otherwise
		   the others would be cleared. */
		r.u.flags |= IFFL_UP;
		CHECK_EQ(ioctl(net_ifsock(), SIOCSIFFLAGS, &r), 0);
	}
}

int
net_media(int *active, int *status)
{
	struct {
		char name[16];
		int current, mask, status, active, count;
		u32 list;
	} m;
	memset(&m, 0, sizeof(m));
	memcpy(m.name, NET_IF, sizeof(NET_IF));
	if (ioctl(net_ifsock(), SIOCGIFMEDIA, &m) != 0)
		return -1;
	*active = m.active;
	*status = m.status;
	return 0;
}

/* The status is tested before the time, so an ms of 0 still gets one look. */
void
net_need_link(int ms)
{
	int active = 0, status = 0;
	for (int waited = 0;; waited += 10) {
		if (net_media(&active, &status) == 0 &&
		    (status & (NET_IFM_AVALID | NET_IFM_ACTIVE)) == (NET_IFM_AVALID | NET_IFM_ACTIVE))
			return;
		if (waited >= ms)
			break;
		net_sleep_ms(10);
	}
	char why[96];
	snformat(why, sizeof(why), "no link on %s (SIOCGIFMEDIA status 0x%x)", NET_IF, status);
	u_skip(why);
}

int
net_ifdata_named(const char *name, struct net_ifdata *d)
{
	memset(d, 0, sizeof(*d));
	for (int i = 0; name[i] != 0 && i < 15; i++)
		d->name[i] = name[i];
	return ioctl(net_ifsock(), IFIOC_GET_DATA, d);
}

int
net_ifdata(struct net_ifdata *d)
{
	return net_ifdata_named(NET_IF, d);
}

/* Ones' complement sum of big-endian 16-bit words, an odd last byte taken as the high half.
   Carries are folded back in: ff ff 00 02 sums to 0x10001, folds to 0x0002 and returns 0xfffd. */
unsigned int
net_cksum(const u8 *p, int n)
{
	unsigned int s = 0;
	for (int i = 0; i + 1 < n; i += 2)
		s += (unsigned int)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		s += (unsigned int)(p[n - 1] << 8);
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return ~s & 0xffff;
}

u32
net_get32(const u8 *p)
{
	u32 v;
	memcpy(&v, p, 4);
	return v;
}

#define RTM_VERSION 3
#define RTM_OFF_FLAGS 8
#define RTM_OFF_PID 16
#define RTM_OFF_SEQ 20

u8 net_rtmsg[1024];

/* Returns the reply's length, or -1 when the request does not fit, the write fails, a read is
   short or 16 reads bring no match. seq grows with each request sent, so a late answer to an
   earlier one is not taken for this one. */
int
net_route(int r, int type, int flags, int addrs, const u8 *sas, int saslen)
{
	static int seq;
	u8 *m = net_rtmsg;
	int len = NET_RTM_HDRLEN + saslen;
	if (len > (int)sizeof(net_rtmsg))
		return -1;
	memset(m, 0, sizeof(net_rtmsg));
	m[0] = (u8)len;
	m[1] = (u8)(len >> 8);
	m[2] = RTM_VERSION;
	m[3] = (u8)type;
	memcpy(m + RTM_OFF_FLAGS, &flags, 4);
	memcpy(m + NET_RTM_OFF_ADDRS, &addrs, 4);
	++seq;
	memcpy(m + RTM_OFF_SEQ, &seq, 4);
	memcpy(m + NET_RTM_HDRLEN, sas, (size_t)saslen);
	if (write(r, m, (size_t)len) != len) {
		printf("routing request %d: error %d\n", type, errno);
		return -1;
	}
	/* Other processes' messages may come first. */
	for (int i = 0; i < 16; i++) {
		int n = (int)read(r, m, sizeof(net_rtmsg));
		if (n < NET_RTM_HDRLEN)
			return -1;
		if (m[3] == type && (int)net_get32(m + RTM_OFF_SEQ) == seq &&
		    (int)net_get32(m + RTM_OFF_PID) == getpid())
			return n;
	}
	return -1;
}

/* Addresses follow the header in the order of their mask bits, so slot 1 is found by stepping over
   slot 0 if present. Each takes its length rounded up to 4 (7 takes 8), and a zero length still
   takes 4. NULL when the slot is absent or its first 8 bytes run past n. */
const u8 *
net_route_addr(int n, int slot)
{
	int addrs = (int)net_get32(net_rtmsg + NET_RTM_OFF_ADDRS);
	int off = NET_RTM_HDRLEN;
	for (int i = 0; i < 8 && off < n; i++) {
		if ((addrs & 1 << i) == 0)
			continue;
		if (i == slot)
			return off + 8 <= n ? net_rtmsg + off : NULL;
		off += net_rtmsg[off] > 0 ? (net_rtmsg[off] + 3) & ~3 : 4;
	}
	return NULL;
}

int
net_bpf(void)
{
	return net_bpf_named(NET_IF);
}

int
net_bpf_named(const char *ifname)
{
	int fd = open("/dev/bpf0", O_RDWR);
	CHECK(fd >= 0);
	if (fd < 0)
		return -1;
	/* BPF takes a new buffer length only before an interface is attached, and reads must ask for
	   exactly that size. */
	int v = NET_BPF_BUFLEN;
	CHECK_EQ(ioctl(fd, BPFIOC_SET_BUFLEN, &v), 0);
	struct net_ifreq r;
	net_ifreq_named(&r, ifname);
	CHECK_EQ(ioctl(fd, BPFIOC_SET_IF, &r), 0);
	/* Immediate mode lets a read return when a frame arrives instead of waiting for the buffer to
	   fill. */
	v = 1;
	CHECK_EQ(ioctl(fd, BPFIOC_IMMEDIATE, &v), 0);
	v = 0;
	CHECK_EQ(ioctl(fd, BPFIOC_SET_SEESENT, &v), 0);
	return fd;
}

int
net_bpf_program(int fd, struct net_insn *insns, unsigned int len)
{
	struct net_program p = {len, insns};
	return ioctl(fd, BPFIOC_SET_FILTER, &p);
}

int
net_control(int bpf, const char *text, int len)
{
	u8 f[128];
	size_t n = strlen(text);
	if (n > sizeof(f) - 15)
		n = sizeof(f) - 15;
	/* The header's 14 bytes, the text and its NUL are the least sent: "held" needs 19, so a len of
	   20 stands and 10 becomes 19. */
	if (len < 15 + (int)n)
		len = 15 + (int)n;
	if (len > (int)sizeof(f))
		len = sizeof(f);
	memset(f, 0, sizeof(f));
	memcpy(f, net_peer_mac, 6);	/* the source is the interface's own */
	f[12] = NET_CTL_TYPE >> 8;
	f[13] = NET_CTL_TYPE & 0xff;
	memcpy(f + 14, text, n);
	return (int)write(bpf, f, (size_t)len);
}

/* The NUL after the text is compared too, so a frame holding "ra0" does not pass for "ra". The
   length test comes first and keeps the compares inside the frame. */
int
net_is_control(const u8 *f, unsigned int len, const char *text)
{
	size_t n = strlen(text);
	return len >= 14 + n + 1 && memcmp(f + 6, net_peer_mac, 6) == 0 &&
	    f[12] == (NET_CTL_TYPE >> 8) && f[13] == (NET_CTL_TYPE & 0xff) &&
	    memcmp(f + 14, text, n) == 0 && f[14 + n] == 0;
}

static u8 hold_buf[NET_BPF_BUFLEN];

void
net_hold(int bpf, const char *who, int len)
{
	CHECK_EQ(net_control(bpf, "held", len), len);
	printf("%s: held\n", who);
	for (int done = 0; !done;) {
		ssize_t got = read(bpf, hold_buf, sizeof(hold_buf));
		CHECK(got >= 0);
		if (got < 0)
			break;
		for (int off = 0; off + 18 <= got;) {
			struct net_rec h;
			memcpy(&h, hold_buf + off, sizeof(h));
			if (off + h.hdrlen + (int)h.caplen > got)
				break;
			if (net_is_control(hold_buf + off + h.hdrlen, h.caplen, "done"))
				done = 1;
			/* Records start on 4-byte bounds: a header of 18 and 60 captured bytes make 78, so the
			   next is at 80. */
			off += (int)((h.hdrlen + h.caplen + 3) & ~3u);
		}
	}
}

/* A file longer than max is cut there without an error, and no NUL is added. */
int
net_read_file(const char *path, u8 *buf, int max)
{
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return -1;
	int got = 0;
	for (;;) {
		ssize_t n = read(fd, buf + got, (size_t)(max - got));
		if (n <= 0)
			break;
		got += (int)n;
		if (got == max)
			break;
	}
	(void)close(fd);
	return got;
}

void
net_sleep_ms(int ms)
{
	struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	(void)nanosleep(&ts, NULL);
}

unsigned int
net_le16(const u8 *p)
{
	return (unsigned int)p[0] | (unsigned int)p[1] << 8;
}

#define CTL_QUERY (-2)
#define SYSCTL_NODE_SIZE 96
#define SYSCTL_VERSION 0x01000000u

static u8 sysctl_nodes[SYSCTL_NODE_SIZE * 64];

/* Lists the children of mib by appending CTL_QUERY, then looks for name in the returned records
   (number at byte 4, name at 8). mib may have at most 7 entries, as q holds 8. */
int
net_sysctl_node(const int *mib, unsigned int len, const char *name)
{
	int q[8];
	u8 query[SYSCTL_NODE_SIZE];
	if (len + 1 > sizeof(q) / sizeof(q[0]))
		return -1;
	memset(query, 0, sizeof(query));
	const u32 version = SYSCTL_VERSION;
	memcpy(query, &version, sizeof(version));
	memcpy(q, mib, len * sizeof(int));
	q[len] = CTL_QUERY;
	size_t got = sizeof(sysctl_nodes);
	if (sysctl(q, len + 1, sysctl_nodes, &got, query, sizeof(query)) != 0)
		return -1;
	for (size_t off = 0; off + SYSCTL_NODE_SIZE <= got; off += SYSCTL_NODE_SIZE)
		if (strncmp((const char *)sysctl_nodes + off + 8, name, 32) == 0)
			return (int)net_get32(sysctl_nodes + off + 4);
	return -1;
}

static u8 pattern_buf[8 * 1024];

/* A byte's value depends on its offset in the stream, so after a short write the next round
   rebuilds the pattern from off. */
u32
net_send_pattern(const char *who, int s, u32 n, u32 seed)
{
	u32 off = 0;
	while (off < n) {
		u32 len = n - off < sizeof(pattern_buf) ? n - off : (u32)sizeof(pattern_buf);
		for (u32 i = 0; i < len; i++)
			pattern_buf[i] = net_pattern(off + i, seed);
		ssize_t w = write(s, pattern_buf, len);
		if (w <= 0) {
			printf("%s: write at %u: %d errno %d\n", who, off, (int)w, errno);
			break;
		}
		off += (u32)w;
	}
	return off;
}

/* A stream that ends early with matching bytes is no error here: the caller must compare the
   returned count with what it expects. */
long long
net_read_pattern(const char *who, int s, u32 seed)
{
	u32 off = 0;
	for (;;) {
		ssize_t r = read(s, pattern_buf, sizeof(pattern_buf));
		if (r == 0)
			return off;
		if (r < 0) {
			printf("%s: read at %u: errno %d\n", who, off, errno);
			return -1;
		}
		for (ssize_t i = 0; i < r; i++)
			if (pattern_buf[i] != net_pattern(off + (u32)i, seed)) {
				printf("%s: byte %u is 0x%x, want 0x%x\n", who, off + (u32)i, pattern_buf[i],
				    net_pattern(off + (u32)i, seed));
				return -1;
			}
		off += (u32)r;
	}
}
