/*
 * Interfaces through a local datagram socket: the list with lo0's link-level entry, its
 * flags, MTU, metric and data, the zeroing read, the cloner names, a clone made, listed
 * and destroyed, the refusals (lo0's destruction, an unknown name, an address request of
 * the local family, a user who is not the super-user).
 */
#include "u.h"

#define ENXIO 6
#define EOPNOTSUPP 45

/* In the BSD encoding, bits 16 to 28 of a request code hold the argument's size, so each struct
   below must match its code exactly: 0x20 is the 32 bytes of ifreq32, 0x08 iflist, 0x0c clonelist
   and 0x90 the 144 bytes of ifdata. */
#define SIOCSIFADDR 0x8020690cUL
#define SIOCSIFFLAGS 0x80206910UL
#define IFIOC_GET_FLAGS 0xc0206911UL
#define IFIOC_GET_METRIC 0xc0206917UL
#define IFIOC_SET_METRIC 0x80206918UL
#define IFIOC_LIST 0xc0086924UL
#define IFIOC_CLONE_NAMES 0xc00c6978UL
#define IFIOC_CLONE_DESTROY 0x80206979UL
#define IFIOC_CLONE_CREATE 0x8020697aUL
#define IFIOC_GET_MTU 0xc020697eUL
#define IFIOC_SET_MTU 0x8020697fUL
#define IFIOC_GET_DATA 0xc0906980UL
#define IFIOC_GET_ZERO_DATA 0xc0906981UL

int socket(int, int, int);

struct ifreq32 {
	char name[16];
	union {
		u8 bytes[16];
		short flags;
		int value;
	} u;
};
struct iflist {
	int len;
	u32 buf;
};
struct clonelist {
	int total;
	int count;
	u32 buf;
};
/* Starts with the same 16-byte name as ifreq32, which is what lets named() fill it through a cast;
   named() clears only the first 32 bytes. */
struct ifdata {
	char name[16];
	u8 type, addrlen, hdrlen, pad;
	int link_state;
	unsigned long long mtu, metric, baudrate;
	unsigned long long counters[11];
	int change_sec, change_usec;
};

/* Opened by main before any test runs; the child forked in refusals() inherits it. */
static int s;

static void
named(struct ifreq32 *r, const char *name)
{
	memset(r, 0, sizeof(*r));
	/* Stopping at 15 characters keeps the last byte 0 from the memset, so the name is terminated
	   even when cut. */
	for (int i = 0; name[i] != 0 && i < 15; i++)
		r->name[i] = name[i];
}

static int
req(unsigned long cmd, const char *name, int value, struct ifreq32 *out)
{
	struct ifreq32 r;
	named(&r, name);
	/* Flags go in through the int member as well: on a little-endian machine the low half of
	   0x8009 lands in u.flags. */
	r.u.value = value;
	int rv = ioctl(s, cmd, &r);
	/* Copied out on failure too, so callers must test the result before trusting *out. */
	if (out != NULL)
		*out = r;
	return rv;
}

/* The list into buf; the entry of the named interface, or -1. */
static int
find(const u8 *buf, int len, const char *name)
{
	for (int off = 0; off + 32 <= len;) {
		int alen = buf[off + 16];
		/* An entry is a 16-byte name and an address of at least 16 bytes; only a longer address
		   makes it grow. A length of 20 gives 36 bytes, 16 or less gives 32. */
		int size = alen > 16 ? 16 + alen : 32;
		if (strcmp((const char *)buf + off, name) == 0)
			return off;
		off += size;
	}
	return -1;
}

static u8 listbuf[1024];

static int
list(void)
{
	/* With no buffer the kernel only reports the length needed; the second call offers all of
	   listbuf and must come to the same length. */
	struct iflist l = { 0, 0 };
	CHECK_EQ(ioctl(s, IFIOC_LIST, &l), 0);
	CHECK(l.len >= 36 && l.len <= (int)sizeof(listbuf));
	l.buf = (u32)listbuf;
	int measured = l.len;
	l.len = sizeof(listbuf);
	CHECK_EQ(ioctl(s, IFIOC_LIST, &l), 0);
	CHECK_EQ(l.len, measured);
	return l.len;
}

static void
the_list(void)
{
	int len = list();
	int at = find(listbuf, len, "lo0");
	CHECK(at >= 0);
	if (at < 0)
		return;
	const u8 *e = listbuf + at;
	CHECK_EQ(e[16], 20);			/* a 36-byte entry: 16 + 20 */
	CHECK_EQ(e[17], 18);			/* family: link level */
	CHECK(e[18] | e[19] << 8);		/* the index */
	CHECK_EQ(e[20], 24);			/* type: loopback */
	CHECK_EQ(e[21], 3);			/* name length */
	CHECK_EQ(e[22], 0);			/* no link address */
	CHECK(memcmp(e + 24, "lo0", 3) == 0);
	/* The index names the interface as well. */
	char idx[4] = { (char)('0' + (e[18] | e[19] << 8)), 0, 0, 0 };
	struct ifreq32 r;
	CHECK_EQ(req(IFIOC_GET_FLAGS, idx, 0, &r), 0);
	/* flags is a signed short, so 0x8008 reads as a negative int until masked. */
	CHECK_EQ(r.u.flags & 0xffff, 0x8008);
}

static void
flags_mtu_metric(void)
{
	struct ifreq32 r;
	CHECK_EQ(req(IFIOC_GET_FLAGS, "lo0", 0, &r), 0);
	CHECK_EQ(r.u.flags & 0xffff, 0x8008);
	struct ifdata d;
	named((struct ifreq32 *)&d, "lo0");
	CHECK_EQ(ioctl(s, IFIOC_GET_DATA, &d), 0);
	int before = d.change_sec;
	CHECK_EQ(req(SIOCSIFFLAGS, "lo0", 0x8009, NULL), 0);
	CHECK_EQ(req(IFIOC_GET_FLAGS, "lo0", 0, &r), 0);
	CHECK_EQ(r.u.flags & 0xffff, 0x8009);
	named((struct ifreq32 *)&d, "lo0");
	CHECK_EQ(ioctl(s, IFIOC_GET_DATA, &d), 0);
	/* Two changes may fall within one second, hence >= and not >. */
	CHECK(d.change_sec != 0 && d.change_sec >= before);

	CHECK_EQ(req(IFIOC_GET_MTU, "lo0", 0, &r), 0);
	CHECK_EQ(r.u.value, 33192);
	CHECK_EQ(req(IFIOC_SET_MTU, "lo0", 65960, NULL), 0);
	CHECK_EQ(req(IFIOC_GET_MTU, "lo0", 0, &r), 0);
	CHECK_EQ(r.u.value, 65960);
	/* One above the largest MTU accepted just before. */
	CHECK_EQ(req(IFIOC_SET_MTU, "lo0", 65961, NULL), -1);
	CHECK_EQ(errno, EINVAL);
	/* Put back because the data checks below expect 33192 again. */
	CHECK_EQ(req(IFIOC_SET_MTU, "lo0", 33192, NULL), 0);

	CHECK_EQ(req(IFIOC_SET_METRIC, "lo0", 7, NULL), 0);
	CHECK_EQ(req(IFIOC_GET_METRIC, "lo0", 0, &r), 0);
	CHECK_EQ(r.u.value, 7);

	/* The data, field by field. */
	named((struct ifreq32 *)&d, "lo0");
	CHECK_EQ(ioctl(s, IFIOC_GET_DATA, &d), 0);
	CHECK_EQ(d.type, 24);
	CHECK_EQ(d.addrlen, 0);
	CHECK_EQ(d.hdrlen, 0);
	CHECK_EQ(d.link_state, 0);
	CHECK_EQ(d.mtu, 33192);
	CHECK_EQ(d.metric, 7);
	CHECK_EQ(d.baudrate, 0);
	CHECK(d.change_usec >= 0 && d.change_usec < 1000000);
	CHECK_EQ(req(IFIOC_SET_METRIC, "lo0", 0, NULL), 0);

	/* The zeroing read leaves every counter 0. */
	named((struct ifreq32 *)&d, "lo0");
	CHECK_EQ(ioctl(s, IFIOC_GET_ZERO_DATA, &d), 0);
	named((struct ifreq32 *)&d, "lo0");
	CHECK_EQ(ioctl(s, IFIOC_GET_DATA, &d), 0);
	int zero = 1;
	for (int i = 0; i < 11; i++)
		zero = zero && d.counters[i] == 0;
	CHECK(zero);
	CHECK_EQ(d.mtu, 33192);
	CHECK_EQ(req(SIOCSIFFLAGS, "lo0", 0x8008, NULL), 0);
}

static void
clones(void)
{
	/* Room for every cloner the kernel has (lo, vlan, gif, ...), not only the first. */
	char names[16][16];
	/* Without a buffer this asks only for the total. */
	struct clonelist c = { 0, 16, 0 };
	CHECK_EQ(ioctl(s, IFIOC_CLONE_NAMES, &c), 0);
	CHECK(c.total >= 1);
	c.buf = (u32)names;
	CHECK_EQ(ioctl(s, IFIOC_CLONE_NAMES, &c), 0);
	int lo = 0;
	CHECK(c.total <= 16);
	for (int i = 0; i < c.total && i < 16; i++)
		lo = lo || strcmp(names[i], "lo") == 0;
	CHECK(lo);

	CHECK_EQ(req(IFIOC_CLONE_CREATE, "lo1", 0, NULL), 0);
	CHECK_EQ(req(IFIOC_CLONE_CREATE, "lo1", 0, NULL), -1);
	CHECK_EQ(errno, EEXIST);
	int len = list();
	CHECK(find(listbuf, len, "lo1") >= 0);
	struct ifreq32 r;
	CHECK_EQ(req(IFIOC_GET_MTU, "lo1", 0, &r), 0);
	CHECK_EQ(r.u.value, 33192);
	CHECK_EQ(req(IFIOC_CLONE_DESTROY, "lo1", 0, NULL), 0);
	CHECK_EQ(req(IFIOC_GET_FLAGS, "lo1", 0, NULL), -1);
	CHECK_EQ(errno, ENXIO);
	len = list();
	CHECK_EQ(find(listbuf, len, "lo1"), -1);
	/* A cloner's name without a unit number, unlike "lo1", creates nothing. */
	CHECK_EQ(req(IFIOC_CLONE_CREATE, "vlan", 0, NULL), -1);
	CHECK_EQ(errno, EINVAL);
}

static void
refusals(void)
{
	CHECK_EQ(req(IFIOC_CLONE_DESTROY, "lo0", 0, NULL), -1);
	CHECK_EQ(errno, EPERM);
	CHECK_EQ(req(IFIOC_GET_FLAGS, "nosuch0", 0, NULL), -1);
	CHECK_EQ(errno, ENXIO);
	/* An address request is the protocol's: the local family has none. */
	CHECK_EQ(req(SIOCSIFADDR, "lo0", 0, NULL), -1);
	CHECK_EQ(errno, EOPNOTSUPP);

	/* Giving up the super-user cannot be undone, so a child does it. Each failed step sets its own
	   bit in the exit status: a permitted MTU change alone exits with 4, which waitpid shows as
	   0x400. */
	pid_t pid = fork();
	if (pid == 0) {
		int bad = 0;
		if (setuid(1000) != 0)
			bad |= 1;
		if (req(SIOCSIFFLAGS, "lo0", 0x8009, NULL) != -1 || errno != EPERM)
			bad |= 2;
		if (req(IFIOC_SET_MTU, "lo0", 1500, NULL) != -1 || errno != EPERM)
			bad |= 4;
		if (req(IFIOC_CLONE_CREATE, "lo5", 0, NULL) != -1 || errno != EPERM)
			bad |= 8;
		struct ifreq32 r;
		/* Reading stays open to every user, and the flags must be unchanged by the refused
		   request. */
		if (req(IFIOC_GET_FLAGS, "lo0", 0, &r) != 0 || (r.u.flags & 0xffff) != 0x8008)
			bad |= 16;
		_exit(bad);
	}
	/* Not 0, so a failed waitpid cannot pass for a clean exit. */
	int status = -1;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	CHECK_EQ(status, 0);
}

int
main(void)
{
	s = u_need(socket(1, 2, 0), "socket");
	CHECK(s >= 0);
	/* The order matters: the_list() expects lo0's flags still at 0x8008, and refusals() relies on
	   flags_mtu_metric() having restored them. */
	the_list();
	flags_mtu_metric();
	clones();
	refusals();
	(void)close(s);
	u_done();
}
