/*
 * The wire programs' shared part (see netlib.h).
 */
#include "netlib.h"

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
net_ifdata(struct net_ifdata *d)
{
	memset(d, 0, sizeof(*d));
	memcpy(d->name, NET_IF, sizeof(NET_IF));
	return ioctl(net_ifsock(), IFIOC_GET_DATA, d);
}

int
net_bpf(void)
{
	int fd = open("/dev/bpf0", O_RDWR);
	CHECK(fd >= 0);
	if (fd < 0)
		return -1;
	int v = NET_BPF_BUFLEN;
	CHECK_EQ(ioctl(fd, BPFIOC_SET_BUFLEN, &v), 0);
	struct net_ifreq r;
	net_ifreq_named(&r, NET_IF);
	CHECK_EQ(ioctl(fd, BPFIOC_SET_IF, &r), 0);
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

int
net_is_control(const u8 *f, unsigned int len, const char *text)
{
	size_t n = strlen(text);
	return len >= 14 + n + 1 && memcmp(f + 6, net_peer_mac, 6) == 0 &&
	    f[12] == (NET_CTL_TYPE >> 8) && f[13] == (NET_CTL_TYPE & 0xff) &&
	    memcmp(f + 14, text, n) == 0 && f[14 + n] == 0;
}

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
