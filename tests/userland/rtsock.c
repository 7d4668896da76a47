/*
 * Routing sockets: a listener of every family and one of family 2 see lo1 arrive, come up
 * and leave (only the first hears interface messages); the request errors written back;
 * net.route.rtable's interface lists for lo0 with its link-level address, and the size
 * estimate 10 % above what the list takes.
 */
#include "u.h"

#define EPROTONOSUPPORT 43
#define EOPNOTSUPP 45

#define SIOCSIFFLAGS 0x80206910UL
#define IFIOC_CLONE_DESTROY 0x80206979UL
#define IFIOC_CLONE_CREATE 0x8020697aUL

int socket(int, int, int);

struct ifreq32 {
	char name[16];
	union {
		short flags;
		int value;
	} u;
};

static int ifs;

static int
ifreq(unsigned long cmd, const char *name, int value)
{
	struct ifreq32 r;
	memset(&r, 0, sizeof(r));
	for (int i = 0; name[i] != 0 && i < 15; i++)
		r.name[i] = name[i];
	r.u.value = value;
	return ioctl(ifs, cmd, &r);
}

static u8 msg[2048];

/* The next message on a non-blocking socket: its length, or -1 when none waits. */
static int
next(int fd)
{
	int n = (int)read(fd, msg, sizeof(msg));
	if (n >= 4)
		CHECK_EQ(msg[0] | msg[1] << 8, n);
	return n;
}

/* Skips to the next message of a type (a bounded number of others may come first). */
static int
next_of(int fd, int type)
{
	for (int i = 0; i < 8; i++) {
		int n = next(fd);
		if (n < 0)
			return -1;
		if (n >= 4 && msg[3] == type)
			return n;
	}
	return -1;
}

static void
interface_messages(int any, int inet)
{
	CHECK_EQ(ifreq(IFIOC_CLONE_CREATE, "lo1", 0), 0);
	int n = next_of(any, 16);
	CHECK_EQ(n, 24);
	if (n == 24) {
		CHECK_EQ(msg[2], 3);
		CHECK(memcmp(msg + 6, "lo1", 4) == 0);
		CHECK_EQ(msg[22] | msg[23] << 8, 0);
	}
	CHECK_EQ(ifreq(SIOCSIFFLAGS, "lo1", 0x8009), 0);
	CHECK_EQ(next_of(any, 15), 144);
	CHECK_EQ(msg[8] & 1, 1);		/* up */
	CHECK_EQ(next(any), 84);
	CHECK_EQ(msg[3], 14);
	CHECK_EQ(msg[8] & 1, 1);
	CHECK_EQ(ifreq(IFIOC_CLONE_DESTROY, "lo1", 0), 0);
	n = next_of(any, 16);
	CHECK_EQ(n, 24);
	if (n == 24) {
		CHECK(memcmp(msg + 6, "lo1", 4) == 0);
		CHECK_EQ(msg[22] | msg[23] << 8, 1);
	}
	/* The family-2 listener heard none of it. */
	int kinds = 0;
	while ((n = next(inet)) >= 4)
		kinds |= msg[3] >= 14 && msg[3] <= 16;
	CHECK_EQ(kinds, 0);
	CHECK_EQ(errno, EAGAIN);
}

/* A get of 10.0.0.1 with a 76-byte head. */
static int
request(u8 *b, int type)
{
	memset(b, 0, 92);
	b[0] = 92;
	b[2] = 3;
	b[3] = (u8)type;
	b[12] = 1;		/* the destination */
	b[20] = 9;		/* sequence */
	b[76] = 16;
	b[77] = 2;
	b[80] = 10;
	b[83] = 1;
	return 92;
}

static void
request_errors(int any)
{
	u8 b[92];
	struct { const char *name; int type, len, version, error; } rows[] = {
		{ "75 bytes", 4, 75, 3, EINVAL },
		{ "a length field unlike the bytes", 4, 88, 3, EINVAL },
		{ "version 2", 4, 92, 2, EPROTONOSUPPORT },
		{ "an unknown type", 9, 92, 3, EOPNOTSUPP },
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		request(b, rows[i].type);
		b[2] = (u8)rows[i].version;
		errno = 0;
		int w = (int)write(any, b, (size_t)rows[i].len);
		if (w != -1 || errno != rows[i].error)
			printf("  %s: %d, errno %d\n", rows[i].name, w, errno);
		CHECK_EQ(w, -1);
		CHECK_EQ(errno, rows[i].error);
		/* The writer hears its own request back. */
		int n = (int)read(any, msg, sizeof(msg));
		CHECK_EQ(n, rows[i].len);
		CHECK_EQ(msg[20], 9);
	}
	/* An add is the super-user's; a get is anyone's. */
	pid_t pid = fork();
	if (pid == 0) {
		int bad = 0;
		if (setuid(1000) != 0)
			bad |= 1;
		int s = socket(17, 3, 0);
		if (s < 0)
			bad |= 2;
		request(b, 1);
		if (write(s, b, 92) != -1 || errno != EACCES)
			bad |= 4;
		_exit(bad);
	}
	int status = -1;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	CHECK_EQ(status, 0);
	while (next(any) >= 0) {
	}
}

static u8 dump[4096];

/* net.route.rtable.0.<op>.0: lo0's record checked; the estimate against the real size. */
static void
interface_list(int op)
{
	int mib[6] = { 4, 17, 0, 0, op, 0 };
	size_t est = 0;
	CHECK_EQ(sysctl(mib, 6, NULL, &est, NULL, 0), 0);
	CHECK(est > 0 && est <= sizeof(dump));
	size_t len = sizeof(dump);
	CHECK_EQ(sysctl(mib, 6, dump, &len, NULL, 0), 0);
	CHECK_EQ(est, len * 11 / 10);
	int hdr = op == 4 ? 144 : 84, found = 0;
	for (size_t off = 0; off + 4 <= len;) {
		const u8 *r = dump + off;
		int rl = r[0] | r[1] << 8;
		CHECK(rl >= 4);
		if (rl < 4)
			break;
		CHECK_EQ(r[2], 3);
		if (r[3] == (op == 4 ? 15 : 14) && rl >= hdr + 20) {
			const u8 *sdl = r + hdr;
			if (sdl[1] == 18 && sdl[5] == 3 && memcmp(sdl + 8, "lo0", 3) == 0) {
				found = 1;
				CHECK_EQ(rl, hdr + 20);
				CHECK_EQ(r[4] & 0x10, 0x10);	/* the link-level address */
				CHECK_EQ(sdl[0], 20);
				CHECK_EQ(sdl[4], 24);		/* loopback */
				CHECK_EQ(r[12] | r[13] << 8, sdl[2] | sdl[3] << 8);
				CHECK_EQ(r[16], 24);		/* type in the statistics */
			}
		}
		off += (size_t)rl;
	}
	CHECK(found);
	/* One byte short: 12. */
	len -= 1;
	CHECK_EQ(sysctl(mib, 6, dump, &len, NULL, 0), -1);
	CHECK_EQ(errno, ENOMEM);
}

int
main(void)
{
	ifs = u_need(socket(1, 2, 0), "socket");
	int any = u_need(socket(17, 3, 0), "routing socket");
	int inet = u_need(socket(17, 3, 2), "routing socket of family 2");
	CHECK_EQ(fcntl(any, F_SETFL, O_NONBLOCK), 0);
	CHECK_EQ(fcntl(inet, F_SETFL, O_NONBLOCK), 0);
	interface_messages(any, inet);
	request_errors(any);
	interface_list(4);
	interface_list(3);
	(void)close(any);
	(void)close(inet);
	(void)close(ifs);
	u_done();
}
