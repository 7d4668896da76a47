/*
 * Ethernet framing on the wire (run by the tests/net harness, which checks what this
 * prints against its tables): the frames of /etc/ethwire.bin go out through a capture
 * descriptor on tlp0, as family 0 (the interface's own source) or, header-complete, as
 * family 30 (the source as written); then every frame the peer sends is reported as
 * the capture device saw it, until the peer's "end", with the interface's counters and
 * the IPv6 input queue moved meanwhile.
 */
#include "netlib.h"

static u8 table[16384];
static u8 buf[NET_BPF_BUFLEN];

/* net.inet6.ip6.ifq: len and drops (none while the queue has no such node). */
static int
ip6_queue(void)
{
	int total = 0;
	for (int leaf = 1; leaf <= 4; leaf += 3) {
		const int mib[5] = {4, 24, 41, 42, leaf};
		int v = 0;
		size_t len = sizeof(v);
		if (sysctl(mib, 5, &v, &len, NULL, 0) == 0)
			total += v;
	}
	return total;
}

static unsigned int
sum(const u8 *p, unsigned int n)
{
	unsigned int s = 0;
	for (unsigned int i = 0; i < n; i++)
		s = (s * 31 + p[i]) & 0xffffff;
	return s;
}

int
main(void)
{
	net_up();
	net_need_link(3000);
	int n = net_read_file("/etc/ethwire.bin", table, sizeof(table));
	CHECK(n > 0);
	int fd = net_bpf();
	if (n <= 0 || fd < 0)
		u_done();
	struct net_ifdata before, after;
	CHECK_EQ(net_ifdata(&before), 0);
	int q6 = ip6_queue();

	int sent = 0;
	for (int off = 0; off + 4 <= n;) {
		int hdrcmplt = table[off];
		unsigned int len = net_le16(table + off + 2);
		if (off + 4 + (int)len > n)
			break;
		CHECK_EQ(ioctl(fd, BPFIOC_SET_HDRCMPLT, &hdrcmplt), 0);
		CHECK_EQ(write(fd, table + off + 4, len), (int)len);
		printf("ethwire: sent %d, %u bytes, family %d\n", sent++, len, hdrcmplt ? 30 : 0);
		off += 4 + (int)len;
	}
	int zero = 0;
	CHECK_EQ(ioctl(fd, BPFIOC_SET_HDRCMPLT, &zero), 0);
	CHECK(net_control(fd, "ready", 60) == 60);

	int frames = 0, ended = 0;
	while (!ended) {
		ssize_t got = read(fd, buf, sizeof(buf));
		CHECK(got >= 0);
		if (got < 0)
			break;
		for (int off = 0; off + 18 <= got;) {
			struct net_rec h;
			memcpy(&h, buf + off, sizeof(h));
			const u8 *f = buf + off + h.hdrlen;
			if (h.caplen < 14 || off + h.hdrlen + (int)h.caplen > got) {
				CHECK(0);
				break;
			}
			if (net_is_control(f, h.caplen, "end")) {
				ended = 1;
				break;
			}
			printf("ethwire: rx %d, %u bytes of %u, to %x:%x:%x:%x:%x:%x, type 0x%x, sum 0x%x\n",
			    frames++, h.caplen, h.datalen, f[0], f[1], f[2], f[3], f[4], f[5],
			    f[12] << 8 | f[13], sum(f, h.caplen));
			off += (int)((h.hdrlen + h.caplen + 3) & ~3u);
		}
	}
	CHECK_EQ(net_ifdata(&after), 0);
	printf("ethwire: counters in_packets +%d in_errors +%d in_bytes +%d in_mcasts +%d in_drops +%d\n",
	    (int)(after.in_packets - before.in_packets), (int)(after.in_errors - before.in_errors),
	    (int)(after.in_bytes - before.in_bytes), (int)(after.in_mcasts - before.in_mcasts),
	    (int)(after.in_drops - before.in_drops));
	printf("ethwire: counters out_packets +%d out_errors +%d\n",
	    (int)(after.out_packets - before.out_packets), (int)(after.out_errors - before.out_errors));
	printf("ethwire: queue ip6 +%d\n", ip6_queue() - q6);
	(void)close(fd);
	u_done();
}
