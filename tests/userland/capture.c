/*
 * The capture device from user space (run as root): the node refuses other users, one
 * open is one descriptor, binding to lo0, buffer lengths, read sizes, non-blocking and
 * timed-out reads, program checks, a write lo0 cannot carry, the statistics.
 */
#include "u.h"

#define ENXIO 6
#define EAFNOSUPPORT 47

#define BPFIOC_SET_BUFLEN 0xc0044266UL
#define BPFIOC_GET_BUFLEN 0x40044266UL
#define BPFIOC_SET_FILTER 0x80084267UL
#define BPFIOC_GET_LINKTYPE 0x4004426aUL
#define BPFIOC_GET_IF 0x4020426bUL
#define BPFIOC_SET_IF 0x8020426cUL
#define BPFIOC_SET_TIMEOUT 0x8008426dUL
#define BPFIOC_GET_STATS 0x4080426fUL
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

int
main(void)
{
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
