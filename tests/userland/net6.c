/* The IPv6 wire programs' shared routines (net6.h). */
#include "net6.h"

/* Gives the IPv6 test programs one cached datagram socket for address ioctls, plus text output,
   sysctl writes and a wait on the peer's control frames. net6_wait_ready polls net6_addr_flags,
   which goes through net6_sock; net6_wait_peer instead needs a descriptor from net_bpf, whose
   buffer length matches peer_buf. */
const u8 net6_board_ll[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x50, 0x64, 0xff, 0xfe, 0, 0, 0x01};

int
net6_sock(void)
{
	static int s = -1;
	if (s >= 0)
		return s;
	s = socket(AF_INET6, SOCK_DGRAM, 0);
	if (s < 0) {
		char why[96];
		snformat(why, sizeof(why), "no IPv6 datagram socket (error %d)", errno);
		if (errno == EPROTONOSUPPORT || errno == EAFNOSUPPORT || errno == EOPNOTSUPP)
			u_skip(why);
		CHECK(s >= 0);
		u_done();
	}
	return s;
}

int
net6_addr_flags(const u8 *a)
{
	struct in6_ifreqx r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, NET_IF, sizeof(NET_IF));
	r.u.addr.len = sizeof(r.u.addr);
	r.u.addr.family = AF_INET6;
	memcpy(r.u.addr.addr, a, 16);
	if (ioctl(net6_sock(), SIOCGIFAFLAG_IN6, &r) != 0)
		return -1;
	return r.u.flags6;
}

/* A duplicated address also counts as not ready, so it uses up the whole wait; the caller must
   test the returned flags. */
int
net6_wait_ready(const u8 *a, int ms)
{
	int f = net6_addr_flags(a);
	for (int waited = 0; (f < 0 || (f & NET6_NOTREADY)) && waited < ms; waited += 100) {
		net_sleep_ms(100);
		f = net6_addr_flags(a);
	}
	return f;
}

int
net6_sysctl_set(const int *mib, unsigned int len, int value)
{
	return sysctl(mib, len, NULL, NULL, &value, sizeof(value));
}

void
net6_text(const u8 *a, char *buf)
{
	/* The longest run of zero words (two or more) becomes "::". */
	int best = -1, bestlen = 1;
	for (int i = 0; i < 8;) {
		int j = i;
		while (j < 8 && a[2 * j] == 0 && a[2 * j + 1] == 0)
			j++;
		/* Strictly longer, so the first of equal runs wins. */
		if (j - i > bestlen) {
			best = i;
			bestlen = j - i;
		}
		i = j > i ? j : i + 1;
	}
	char *p = buf;
	for (int i = 0; i < 8; i++) {
		if (i == best) {
			*p++ = ':';
			if (i == 0)
				*p++ = ':';
			/* For 2001:db8:6:0:0:0:0:1 the run starts at word 3 and is 4 long: i moves to 6, the
			   loop's step to 7, giving 2001:db8:6::1. */
			i += bestlen - 1;
			continue;
		}
		p += snformat(p, 6, "%x", a[2 * i] << 8 | a[2 * i + 1]);
		if (i < 7)
			*p++ = ':';
	}
	*p = 0;
}

static u8 peer_buf[NET_BPF_BUFLEN];

/* Records behind the matching one in the same read are dropped, so the peer's next frame must wait
   for the program's answer. */
void
net6_wait_peer(int bpf, const char *text)
{
	for (;;) {
		ssize_t got = read(bpf, peer_buf, sizeof(peer_buf));
		CHECK(got >= 0);
		if (got < 0)
			return;
		for (int off = 0; off + 18 <= got;) {
			struct net_rec h;
			memcpy(&h, peer_buf + off, sizeof(h));
			if (off + h.hdrlen + (int)h.caplen > got)
				break;
			if (net_is_control(peer_buf + off + h.hdrlen, h.caplen, text))
				return;
			off += (int)((h.hdrlen + h.caplen + 3) & ~3u);
		}
	}
}

void
net6_sin6(struct sockaddr_in6x *sa, const u8 *a, u32 scope)
{
	memset(sa, 0, sizeof(*sa));
	sa->len = sizeof(*sa);
	sa->family = AF_INET6;
	memcpy(sa->addr, a, 16);
	sa->scope_id = scope;
}
