/*
 * The capture device from user space (run as root): the node refuses other users, one
 * open is one descriptor, binding to lo0, buffer lengths, read sizes, non-blocking and
 * timed-out reads, program checks, a write lo0 cannot carry, the statistics.
 * "capture wire" (the tests/net harness) binds tlp0 instead: see wire().
 */
#include "netlib.h"

#define ENXIO 6
#define EAFNOSUPPORT 47

#define BPFIOC_GET_BUFLEN 0x40044266UL
#define BPFIOC_GET_LINKTYPE 0x4004426aUL
#define BPFIOC_GET_IF 0x4020426bUL
#define BPFIOC_SET_TIMEOUT 0x8008426dUL
#define BPFIOC_VERSION 0x40044271UL

struct ifreq_name { char name[16]; char rest[16]; };
struct insn { unsigned short op; unsigned char jt, jf; unsigned int k; };
struct program { unsigned int len; struct insn *insns; };
struct version { unsigned short major, minor; };
struct timeout { int sec, usec; };
struct stats { unsigned long long received, dropped, captured, spare[13]; };

static struct insn big[513];

static int
bind_name(int fd, const char *name)
{
	struct ifreq_name ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.name, name, strlen(name));
	return ioctl(fd, BPFIOC_SET_IF, &ifr);
}

static void
refused_to_others(void)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (setuid(1000) != 0)
			_exit(2);
		int fd = open("/dev/bpf0", O_RDWR);
		_exit(fd == -1 && errno == EACCES ? 0 : 3);
	}
	int status = -1;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	CHECK_EQ(status, 0);
}

/*
 * The wire half: four programs of /etc/capture.progs on descriptors of their own and one
 * promiscuous descriptor taking everything, all bound to tlp0. The peer sends its corpus
 * one frame at a time, waiting for "next N": so the records each program's descriptor
 * holds when the promiscuous one has frame N are frame N's. Each record is printed for
 * the harness to check against the host's verdicts; after the peer's "end" the frames of
 * /etc/capture.frames are written, for the peer to receive.
 */
#define WIRE_PROGRAMS 4
static u8 wire_file[16384];
static struct net_insn wire_insns[WIRE_PROGRAMS][512];
static u8 wire_buf[NET_BPF_BUFLEN];

/* The records of one read: the count; the first one's frame at *frame. */
static int
wire_records(int fd, const u8 **frame, struct net_rec *first)
{
	ssize_t got = read(fd, wire_buf, sizeof(wire_buf));
	if (got < 0)
		return errno == EAGAIN ? 0 : -1;
	int count = 0;
	for (int off = 0; off + 18 <= got; count++) {
		struct net_rec h;
		memcpy(&h, wire_buf + off, sizeof(h));
		if (off + h.hdrlen + (int)h.caplen > got)
			return -1;
		if (count == 0) {
			*first = h;
			*frame = wire_buf + off + h.hdrlen;
		}
		off += (int)((h.hdrlen + h.caplen + 3) & ~3u);
	}
	return count;
}

static void __attribute__((noreturn))
wire(void)
{
	net_up();
	net_need_link(3000);
	int n = net_read_file("/etc/capture.progs", wire_file, sizeof(wire_file));
	CHECK(n > 0);
	int fd[WIRE_PROGRAMS];
	int off = 0;
	for (int k = 0; k < WIRE_PROGRAMS; k++) {
		unsigned int len = off + 4 <= n ? net_le16(wire_file + off) : 0;
		CHECK(len > 0 && len <= 512 && off + 4 + 8 * (int)len <= n);
		if (len == 0 || len > 512 || off + 4 + 8 * (int)len > n)
			u_done();
		memcpy(wire_insns[k], wire_file + off + 4, 8 * len);
		off += 4 + 8 * (int)len;
		fd[k] = net_bpf();
		CHECK_EQ(net_bpf_program(fd[k], wire_insns[k], len), 0);
		CHECK_EQ(fcntl(fd[k], F_SETFL, O_NONBLOCK), 0);
	}
	int all = net_bpf();
	CHECK_EQ(ioctl(all, BPFIOC_PROMISC, NULL), 0);
	CHECK(net_control(all, "ready", 60) == 60);

	for (int i = 0;; i++) {
		const u8 *f = NULL;
		struct net_rec h;
		int c = wire_records(all, &f, &h);
		CHECK_EQ(c, 1);
		if (c != 1)
			break;
		if (net_is_control(f, h.caplen, "end"))
			break;
		for (int k = 0; k < WIRE_PROGRAMS; k++) {
			const u8 *g;
			struct net_rec r;
			int m = wire_records(fd[k], &g, &r);
			CHECK(m == 0 || m == 1);
			if (m == 1)
				printf("capture: frame %d program %d caplen %u datalen %u\n", i, k,
				    r.caplen, r.datalen);
		}
		char text[16];
		snformat(text, sizeof(text), "next %d", i);
		CHECK(net_control(all, text, 60) == 60);
	}

	n = net_read_file("/etc/capture.frames", wire_file, sizeof(wire_file));
	CHECK(n > 0);
	int written = 0;
	for (off = 0; off + 4 <= n;) {
		int hdrcmplt = wire_file[off];
		unsigned int len = net_le16(wire_file + off + 2);
		if (off + 4 + (int)len > n)
			break;
		CHECK_EQ(ioctl(all, BPFIOC_SET_HDRCMPLT, &hdrcmplt), 0);
		CHECK_EQ(write(all, wire_file + off + 4, len), (int)len);
		printf("capture: wrote %d, %u bytes\n", written++, len);
		off += 4 + (int)len;
	}
	CHECK_EQ(written, 3);
	for (int k = 0; k < WIRE_PROGRAMS; k++)
		CHECK_EQ(close(fd[k]), 0);
	CHECK_EQ(close(all), 0);
	u_done();
}

int
main(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "wire") == 0)
		wire();
	int fd = open("/dev/bpf0", O_RDWR);
	CHECK(fd >= 0);
	if (fd < 0)
		u_done();
	int fd2 = open("/dev/bpf0", O_RDWR);	/* every open is a descriptor of its own */
	CHECK(fd2 >= 0 && fd2 != fd);
	refused_to_others();

	struct version v = {0, 0};
	CHECK_EQ(ioctl(fd, BPFIOC_VERSION, &v), 0);
	CHECK_EQ(v.major, 1);
	CHECK_EQ(v.minor, 1);

	CHECK_EQ(bind_name(fd, "nosuch0"), -1);
	CHECK_EQ(errno, ENXIO);
	int len = 8;
	CHECK_EQ(ioctl(fd, BPFIOC_SET_BUFLEN, &len), 0);
	CHECK_EQ(len, 32);
	CHECK_EQ(bind_name(fd, "lo0"), 0);
	len = 64;
	CHECK_EQ(ioctl(fd, BPFIOC_SET_BUFLEN, &len), -1);
	CHECK_EQ(errno, EINVAL);
	CHECK_EQ(ioctl(fd, BPFIOC_GET_BUFLEN, &len), 0);
	CHECK_EQ(len, 32);
	unsigned int dlt = 99;
	CHECK_EQ(ioctl(fd, BPFIOC_GET_LINKTYPE, &dlt), 0);
	CHECK_EQ(dlt, 0);
	struct ifreq_name ifr;
	memset(&ifr, 0, sizeof(ifr));
	CHECK_EQ(ioctl(fd, BPFIOC_GET_IF, &ifr), 0);
	CHECK(strcmp(ifr.name, "lo0") == 0);

	char buf[64];
	CHECK_EQ(read(fd, buf, 64), -1);
	CHECK_EQ(errno, EINVAL);
	CHECK_EQ(fcntl(fd, F_SETFL, O_NONBLOCK), 0);
	CHECK_EQ(read(fd, buf, 32), -1);
	CHECK_EQ(errno, EAGAIN);
	CHECK_EQ(fcntl(fd, F_SETFL, 0), 0);

	/*
	 * Two ticks: a poll that finds nothing arms the timer; with nothing captured its
	 * expiry wakes nobody, but the next poll says readable and the read gives 0 bytes.
	 */
	struct timeout t = {0, 20000};
	CHECK_EQ(ioctl(fd, BPFIOC_SET_TIMEOUT, &t), 0);
	struct pollfd pfd = {fd, POLLIN, 0};
	CHECK_EQ(poll(&pfd, 1, 100), 0);
	pfd.revents = 0;
	CHECK_EQ(poll(&pfd, 1, 0), 1);
	CHECK_EQ(pfd.revents, POLLIN);
	CHECK_EQ(read(fd, buf, 32), 0);

	struct insn noreturn = {0x20, 0, 0, 0};
	struct program p = {1, &noreturn};
	CHECK_EQ(ioctl(fd, BPFIOC_SET_FILTER, &p), -1);
	CHECK_EQ(errno, EINVAL);
	for (int i = 0; i < 513; i++)
		big[i].op = 0x06, big[i].k = 1;
	p.len = 513;
	p.insns = big;
	CHECK_EQ(ioctl(fd, BPFIOC_SET_FILTER, &p), -1);
	CHECK_EQ(errno, EINVAL);
	p.len = 512;
	CHECK_EQ(ioctl(fd, BPFIOC_SET_FILTER, &p), 0);

	/* lo0 takes the family from the address: none given, none carried; the descriptor
	 * itself sees the packet go out (and keeps 1 byte of it). */
	memset(buf, 0x45, 20);
	CHECK_EQ(write(fd, buf, 20), -1);
	CHECK_EQ(errno, EAFNOSUPPORT);

	struct stats st;
	memset(&st, 0xff, sizeof(st));
	CHECK_EQ(ioctl(fd, BPFIOC_GET_STATS, &st), 0);
	CHECK(st.received == 1 && st.dropped == 0 && st.captured == 1);
	CHECK_EQ(close(fd), 0);
	CHECK_EQ(close(fd2), 0);
	u_done();
}
