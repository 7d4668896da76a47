/*
 * PF_KEY sockets: the super-user's only; GETSPI, UPDATE with AES-CBC and HMAC-SHA-1 keys,
 * ADD, GET read back field by field (keys, lifetimes, SA2, the NAT-traversal records),
 * DUMP down to sequence 0, a version-1 message echoed with its error, DELETE, FLUSH, and
 * DUMP of an empty database; REGISTER for ESP with the algorithm lists field by field;
 * SPDADD, SPDGET, SPDDUMP, SPDDELETE2 and SPDFLUSH; net.key.dumpsa refused to another
 * user and read by root; a GETSPI'd SA gone within 3 s with net.key.larval_lifetime 1;
 * and a promiscuous socket that sees another socket's replies wrapped. Every message is
 * laid out here from the wire offsets.
 * The tests/net IPsec cases: "keys load FILE" adds the SAs, policies and routes of a file
 * (the host's peer reads the same one, tests/net/ipsec_peer.py), "keys stats" prints the
 * IPv4 statistics record's counters, "keys listen SECONDS COMMAND..." counts what a
 * registered socket receives while the command runs; "keys lo0" sends one UDP datagram
 * to 127.0.0.1 and one to ::1 under ESP transport policies of both directions.
 */
#include "netlib.h"

static u8 out[512];
static int outlen;
static u8 in[2048];
static int inlen;
static u32 seqno = 100;
static int kfd;

static void
put16(u8 *p, unsigned v)
{
	p[0] = (u8)v;
	p[1] = (u8)(v >> 8);
}
static void
put32(u8 *p, u32 v)
{
	put16(p, v & 0xffff);
	put16(p + 2, v >> 16);
}
static unsigned
get16(const u8 *p)
{
	return p[0] | p[1] << 8;
}
static u32
get32(const u8 *p)
{
	return get16(p) | (u32)get16(p + 2) << 16;
}
static u32
get64lo(const u8 *p)
{
	return get32(p);
}

/* Header: version 2, type, SA type, a fresh sequence number, pid 4242. */
static void
begin(int type, int satype)
{
	memset(out, 0, sizeof(out));
	out[0] = 2;
	out[1] = (u8)type;
	out[3] = (u8)satype;
	put32(out + 8, ++seqno);
	put32(out + 12, 4242);
	outlen = 16;
}
static u8 *
ext(int type, int len)
{
	u8 *e = out + outlen;
	put16(e, (unsigned)len / 8);
	put16(e + 2, (unsigned)type);
	outlen += len;
	return e;
}
static void
sa(u32 spi, int auth, int enc)
{
	u8 *e = ext(1, 16);
	e[4] = (u8)(spi >> 24);	/* network order */
	e[5] = (u8)(spi >> 16);
	e[6] = (u8)(spi >> 8);
	e[7] = (u8)spi;
	e[8] = 4;		/* replay window */
	e[10] = (u8)auth;
	e[11] = (u8)enc;
}
static void
addr(int type, int last)
{
	u8 *e = ext(type, 24);
	e[4] = 255;	/* any upper-layer protocol */
	e[5] = 32;
	e[8] = 16;	/* sockaddr_in: 10.0.0.<last> */
	e[9] = 2;
	e[12] = 10;
	e[15] = (u8)last;
}
static void
key(int type, int bits, u8 fill)
{
	int bytes = bits / 8;
	u8 *e = ext(type, 8 + ((bytes + 7) & ~7));
	put16(e + 4, (unsigned)bits);
	memset(e + 8, fill, (size_t)bytes);
}
static void
lifetime(int type, u32 addtime)
{
	u8 *e = ext(type, 32);
	put32(e + 16, addtime);
}
static void
sa2(int mode, u32 reqid)
{
	u8 *e = ext(19, 16);
	e[4] = (u8)mode;
	put32(e + 12, reqid);
}
/* Writes the message. */
static int
send(void)
{
	put16(out + 4, (unsigned)outlen / 8);
	return (int)write(kfd, out, (size_t)outlen);
}
static int
reply(int fd)
{
	inlen = (int)read(fd, in, sizeof(in));
	if (inlen >= 16)
		CHECK_EQ(get16(in + 4) * 8, inlen);
	return inlen;
}
/* The extension of a type in the reply, or null. */
static const u8 *
find(int type)
{
	for (int off = 16; off + 4 <= inlen;) {
		int len = (int)get16(in + off) * 8;
		if (len == 0)
			return 0;
		if ((int)get16(in + off + 2) == type)
			return in + off;
		off += len;
	}
	return 0;
}

/* An outbound policy between 10.0.0.1 and 10.0.0.2: ESP transport, required. */
static void
esp_policy(int type)
{
	begin(type, 0);
	addr(5, 1);
	addr(6, 2);
	u8 *p = ext(18, 24);
	put16(p + 4, 2);	/* IPsec */
	p[6] = 2;		/* outbound */
	put16(p + 16, 8);
	put16(p + 18, 50);
	p[20] = 1;
	p[21] = 2;
}
static void
policy_id(int type, u32 id)
{
	begin(type, 0);
	u8 *p = ext(18, 16);
	put32(p + 8, id);
}
/* Messages of the DUMP-like answer to the last request: their count, the last sequence. */
static int
drain(int fd, int type, u32 *lastseq)
{
	int n = 0;
	while (reply(fd) > 0) {
		if (in[1] == type) {
			n++;
			*lastseq = get32(in + 8);
		}
	}
	return n;
}

static void
esp_sa(int type, u32 spi)
{
	begin(type, 3);
	sa(spi, 3, 12);
	addr(5, 1);
	addr(6, 2);
	key(8, 160, 0xa5);
	key(9, 128, 0x5a);
	sa2(1, 0);
	lifetime(3, 3600);
	lifetime(4, 1800);
}

static int
selftest(void)
{
	int fd = u_need(socket(29, 3, 2), "PF_KEY socket");
	kfd = fd;
	CHECK_EQ(fcntl(fd, F_SETFL, O_NONBLOCK), 0);

	/* Only the super-user may open one. */
	pid_t pid = fork();
	if (pid == 0) {
		int bad = 0;
		if (setuid(1) != 0)
			bad |= 1;
		if (socket(29, 3, 2) != -1 || errno != EACCES)
			bad |= 2;
		_exit(bad);
	}
	int status = -1;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	CHECK_EQ(status, 0);

	/* GETSPI within 0x4000-0x4fff, for transport mode. */
	begin(1, 3);
	addr(5, 1);
	addr(6, 2);
	sa2(1, 0);
	u8 *r = ext(16, 16);
	put32(r + 4, 0x4000);
	put32(r + 8, 0x4fff);
	CHECK_EQ(send(), outlen);
	CHECK_EQ(reply(fd), 16 + 16 + 24 + 24);
	CHECK_EQ(in[1], 1);
	CHECK_EQ(in[2], 0);
	CHECK_EQ(get32(in + 8), seqno);
	const u8 *s = find(1);
	CHECK(s != 0);
	u32 spi = s ? (u32)s[4] << 24 | s[5] << 16 | s[6] << 8 | s[7] : 0;
	CHECK(spi >= 0x4000 && spi <= 0x4fff);

	/* UPDATE it: the reply never carries the keys. */
	esp_sa(2, spi);
	CHECK_EQ(send(), outlen);
	CHECK_EQ(reply(fd), 16 + 16 + 16 + 24 + 24 + 32 + 32);
	CHECK_EQ(in[2], 0);
	CHECK(find(8) == 0 && find(9) == 0);

	esp_sa(3, 0x5000);
	CHECK_EQ(send(), outlen);
	CHECK_EQ(reply(fd), 16 + 16 + 16 + 24 + 24 + 32 + 32);
	CHECK_EQ(in[2], 0);

	/* GET the first back, field by field. */
	begin(5, 3);
	sa(spi, 0, 0);
	addr(5, 1);
	addr(6, 2);
	CHECK_EQ(send(), outlen);
	CHECK(reply(fd) > 16);
	CHECK_EQ(in[2], 0);
	s = find(1);
	CHECK(s != 0 && s[9] == 1 && s[10] == 3 && s[11] == 12 && s[8] == 4);
	const u8 *k = find(8);
	CHECK(k != 0 && get16(k) == 4 && get16(k + 4) == 160);
	if (k != 0)
		for (int i = 0; i < 20; i++)
			CHECK_EQ(k[8 + i], 0xa5);
	k = find(9);
	CHECK(k != 0 && get16(k) == 3 && get16(k + 4) == 128);
	if (k != 0)
		for (int i = 0; i < 16; i++)
			CHECK_EQ(k[8 + i], 0x5a);
	const u8 *l = find(3);
	CHECK(l != 0 && get64lo(l + 16) == 3600);
	l = find(4);
	CHECK(l != 0 && get64lo(l + 16) == 1800);
	l = find(2);
	CHECK(l != 0 && get32(l + 4) == 0 && get64lo(l + 16) != 0);
	const u8 *m2 = find(19);
	CHECK(m2 != 0 && m2[4] == 1 && get32(m2 + 12) == 0);
	const u8 *a = find(6);
	CHECK(a != 0 && a[5] == 32 && a[8] == 16 && a[9] == 2 && a[15] == 2);
	const u8 *nt = find(20), *sp = find(21), *dp = find(22);
	CHECK(nt != 0 && get16(nt) == 1 && nt[4] == 0);
	CHECK(sp != 0 && get16(sp) == 1 && get16(sp + 4) == 0);
	CHECK(dp != 0 && get16(dp) == 1 && get16(dp + 4) == 0);

	/* DUMP: both SAs, the last with sequence 0. */
	begin(10, 0);
	CHECK_EQ(send(), 16);
	int n = 0;
	u32 last = 99;
	while (reply(fd) > 0) {
		CHECK_EQ(in[1], 10);
		last = get32(in + 8);
		n++;
	}
	CHECK_EQ(n, 2);
	CHECK_EQ(last, 0);

	/* Version 1: the message itself comes back with errno 22. */
	begin(9, 0);
	out[0] = 1;
	CHECK_EQ(send(), 16);
	CHECK_EQ(reply(fd), 16);
	CHECK_EQ(in[0], 1);
	CHECK_EQ(in[2], EINVAL);

	begin(4, 3);
	sa(0x5000, 0, 0);
	addr(5, 1);
	addr(6, 2);
	CHECK_EQ(send(), outlen);
	CHECK_EQ(reply(fd), outlen);
	CHECK_EQ(in[2], 0);

	begin(9, 0);
	CHECK_EQ(send(), 16);
	CHECK_EQ(reply(fd), 16);
	CHECK_EQ(in[2], 0);

	begin(10, 0);
	CHECK_EQ(send(), 16);
	CHECK_EQ(reply(fd), 16);
	CHECK_EQ(in[2], ENOENT);
	CHECK_EQ(reply(fd), -1);

	/* REGISTER for ESP: 10 authentication and 7 encryption algorithms. */
	static const u8 auth_id[10] = {2, 3, 5, 6, 7, 8, 9, 249, 250, 251};
	static const unsigned auth_min[10] = {128, 160, 256, 384, 512, 160, 128, 128, 160, 0};
	static const unsigned auth_max[10] = {128, 160, 256, 384, 512, 160, 128, 128, 160, 2048};
	static const u8 enc_id[7] = {2, 3, 6, 7, 11, 12, 13};
	static const u8 enc_iv[7] = {8, 8, 8, 8, 0, 16, 8};
	static const unsigned enc_min[7] = {64, 192, 40, 40, 0, 128, 160};
	static const unsigned enc_max[7] = {64, 192, 128, 448, 2048, 256, 288};
	begin(7, 3);
	CHECK_EQ(send(), 16);
	CHECK_EQ(reply(fd), 168);
	CHECK_EQ(in[1], 7);
	CHECK_EQ(in[2], 0);
	CHECK_EQ(in[3], 3);
	CHECK_EQ(get32(in + 8), seqno);
	CHECK_EQ(get16(in + 16), 11);
	CHECK_EQ(get16(in + 18), 14);
	for (int i = 0; i < 10; i++) {
		const u8 *g = in + 24 + 8 * i;
		CHECK_EQ(g[0], auth_id[i]);
		CHECK_EQ(g[1], 0);
		CHECK_EQ(get16(g + 2), auth_min[i]);
		CHECK_EQ(get16(g + 4), auth_max[i]);
	}
	CHECK_EQ(get16(in + 104), 8);
	CHECK_EQ(get16(in + 106), 15);
	for (int i = 0; i < 7; i++) {
		const u8 *g = in + 112 + 8 * i;
		CHECK_EQ(g[0], enc_id[i]);
		CHECK_EQ(g[1], enc_iv[i]);
		CHECK_EQ(get16(g + 2), enc_min[i]);
		CHECK_EQ(get16(g + 4), enc_max[i]);
	}
	begin(7, 3);
	CHECK_EQ(send(), 16);
	CHECK_EQ(reply(fd), 16);
	CHECK_EQ(in[2], EEXIST);

	/* Policies: add, get, dump, delete by id, flush. */
	esp_policy(14);
	CHECK_EQ(send(), outlen);
	CHECK_EQ(reply(fd), outlen);
	CHECK_EQ(in[2], 0);
	const u8 *pol = find(18);
	u32 spid = pol ? get32(pol + 8) : 0;
	CHECK(spid > 0x4001);
	esp_policy(14);
	CHECK_EQ(send(), outlen);
	CHECK_EQ(reply(fd), outlen);
	CHECK_EQ(in[2], EEXIST);
	policy_id(16, spid);
	CHECK_EQ(send(), 32);
	CHECK_EQ(reply(fd), 16 + 24 + 24 + 24 + 32 + 32);
	CHECK_EQ(in[1], 16);
	CHECK_EQ(in[2], 0);
	pol = find(18);
	CHECK(pol != 0 && get32(pol + 8) == spid && pol[6] == 2 && get16(pol + 4) == 2);
	CHECK(pol != 0 && get16(pol + 16) == 8 && get16(pol + 18) == 50 && pol[21] == 2);
	a = find(5);
	CHECK(a != 0 && a[5] == 32 && a[15] == 1);
	begin(18, 0);
	CHECK_EQ(send(), 16);
	last = 99;
	CHECK_EQ(drain(fd, 18, &last), 1);
	CHECK_EQ(last, 0);
	policy_id(22, spid);
	CHECK_EQ(send(), 32);
	CHECK_EQ(reply(fd), 32);
	CHECK_EQ(in[2], 0);
	policy_id(16, spid);
	CHECK_EQ(send(), 32);
	CHECK_EQ(reply(fd), 32);
	CHECK_EQ(in[2], ENOENT);
	policy_id(22, 0x4000);		/* a default policy is not in the database */
	CHECK_EQ(send(), 32);
	CHECK_EQ(reply(fd), 32);
	CHECK_EQ(in[2], EINVAL);
	esp_policy(14);
	CHECK_EQ(send(), outlen);
	CHECK_EQ(reply(fd), outlen);
	begin(19, 0);
	CHECK_EQ(send(), 16);
	CHECK_EQ(reply(fd), 16);
	CHECK_EQ(in[2], 0);
	begin(18, 0);
	CHECK_EQ(send(), 16);
	CHECK_EQ(reply(fd), 16);
	CHECK_EQ(in[2], ENOENT);

	/* net.key.dumpsa carries keys: another user is refused. */
	int dumpsa[4] = {4, 29, 13, 3};
	size_t dlen = 0;
	pid = fork();
	if (pid == 0) {
		int bad = 0;
		if (setuid(1) != 0)
			bad |= 1;
		size_t l = 0;
		if (sysctl(dumpsa, 4, 0, &l, 0, 0) != -1 || errno != EPERM)
			bad |= 2;
		_exit(bad);
	}
	status = -1;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	CHECK_EQ(status, 0);

	/* A LARVAL SA with net.key.larval_lifetime 1 is gone from DUMP within 3 seconds. */
	int larval[3] = {4, 29, 6};
	int one = 1, old = 0;
	size_t olen = sizeof(old);
	CHECK_EQ(sysctl(larval, 3, &old, &olen, &one, sizeof(one)), 0);
	CHECK_EQ(old, 30);
	begin(1, 3);
	addr(5, 1);
	addr(6, 2);
	r = ext(16, 16);
	put32(r + 4, 0x6000);
	put32(r + 8, 0x6fff);
	CHECK_EQ(send(), outlen);
	CHECK_EQ(reply(fd), 16 + 16 + 24 + 24);
	CHECK_EQ(in[2], 0);
	/* root reads it: one dump message of the LARVAL SA */
	CHECK_EQ(sysctl(dumpsa, 4, 0, &dlen, 0, 0), 0);
	CHECK(dlen > 16 && dlen <= sizeof(in));
	size_t got = sizeof(in);
	CHECK_EQ(sysctl(dumpsa, 4, in, &got, 0, 0), 0);
	CHECK_EQ(got, dlen);
	CHECK_EQ(in[1], 10);
	CHECK_EQ(get16(in + 4) * 8, got);
	int gone = 0;
	for (int i = 0; i < 6 && !gone; i++) {
		struct timespec ts = {0, 500000000};
		(void)nanosleep(&ts, NULL);
		begin(10, 3);
		CHECK_EQ(send(), 16);
		while (reply(fd) > 0)
			if (in[1] == 10 && in[2] == ENOENT)
				gone = 1;
	}
	CHECK(gone);
	CHECK_EQ(sysctl(larval, 3, 0, 0, &old, sizeof(old)), 0);

	/* A promiscuous socket sees another socket's replies wrapped in a type-11 header. */
	int fd2 = u_need(socket(29, 3, 2), "second PF_KEY socket");
	CHECK_EQ(fcntl(fd2, F_SETFL, O_NONBLOCK), 0);
	kfd = fd2;
	begin(11, 1);
	CHECK_EQ(send(), 16);
	kfd = fd;
	while (reply(fd2) > 0)
		;
	while (reply(fd) > 0)
		;
	begin(9, 3);
	CHECK_EQ(send(), 16);
	CHECK_EQ(reply(fd), 16);
	CHECK_EQ(in[2], 0);
	int wrapped = 0, plain = 0;
	while (reply(fd2) > 0) {
		if (in[1] == 11 && inlen == 32 && in[16] == 2 && in[17] == 9 && in[19] == 3)
			wrapped++;
		else if (in[1] == 9)
			plain++;
	}
	CHECK_EQ(wrapped, 1);
	CHECK_EQ(plain, 1);
	(void)close(fd2);

	(void)close(fd);
	return 0;
}


/* ---- The board's half of the tests/net IPsec cases ---- */

#define RTMSG_ADD 1
#define RTA_DST 0x1
#define RTA_GATEWAY 0x2
#define ROUTE_UP 0x1
#define ROUTE_GATEWAY 0x2
#define ROUTE_HOST 0x4
#define ROUTE_STATIC 0x800
#define AF_ROUTE 17

struct name_num {
	const char *name;
	int num;
};
static const struct name_num enc_algs[] = {
	{"des-cbc", 2}, {"3des-cbc", 3}, {"cast128-cbc", 6}, {"blowfish-cbc", 7},
	{"null", 11}, {"rijndael-cbc", 12}, {"aes-ctr", 13}, {"deflate", 2}, {0, 0}};
static const struct name_num auth_algs[] = {
	{"hmac-md5", 2}, {"hmac-sha1", 3}, {"hmac-sha2-256", 5}, {"hmac-sha2-384", 6},
	{"hmac-sha2-512", 7}, {"hmac-ripemd160", 8}, {"aes-xcbc-mac", 9}, {"keyed-md5", 249},
	{"keyed-sha1", 250}, {"null", 251}, {0, 0}};
static const struct name_num protos[] = {{"esp", 50}, {"ah", 51}, {"ipcomp", 108}, {0, 0}};
static const struct name_num satypes[] = {{"esp", 3}, {"ah", 2}, {"ipcomp", 9}, {0, 0}};
static const struct name_num modes[] = {{"any", 0}, {"transport", 1}, {"tunnel", 2}, {0, 0}};
static const struct name_num levels[] = {{"default", 0}, {"use", 1}, {"require", 2},
	{"unique", 3}, {0, 0}};

/* The number of a name in the table, or -1. */
static int
lookup(const struct name_num *t, const char *name)
{
	for (; t->name; t++)
		if (strcmp(t->name, name) == 0)
			return t->num;
	return -1;
}

static int
parse_ip(const char *s, u8 ip[4], int *plen)
{
	int part = 0, v = -1;
	*plen = 32;
	for (;; s++) {
		if (*s >= '0' && *s <= '9') {
			v = (v < 0 ? 0 : v * 10) + (*s - '0');
			if (v > 255)
				return -1;
			continue;
		}
		if (v < 0 || part > 3)
			return -1;
		ip[part++] = (u8)v;
		v = -1;
		if (*s == '.')
			continue;
		if (part != 4)
			return -1;
		if (*s == '/') {
			int p = 0, digits = 0;
			for (s++; *s >= '0' && *s <= '9' && digits < 3; s++, digits++)
				p = p * 10 + (*s - '0');
			if (digits == 0 || *s != 0 || p > 32)
				return -1;
			*plen = p;
			return 0;
		}
		return *s == 0 ? 0 : -1;
	}
}

static long long
parse_num(const char *s)
{
	long long v = 0;
	int base = 10, digits = 0;
	if (s[0] == '0' && s[1] == 'x') {
		base = 16;
		s += 2;
	}
	for (; *s; s++, digits++) {
		int d = *s >= '0' && *s <= '9' ? *s - '0' :
		    base == 16 && *s >= 'a' && *s <= 'f' ? *s - 'a' + 10 : -1;
		if (d < 0 || digits >= 10)
			return -1;
		v = v * base + d;
	}
	return digits ? v : -1;
}

/* Hex digits into key: the byte count, or -1. */
static int
parse_hex(const char *s, u8 *key, int max)
{
	int n = 0;
	if (s[0] == '0' && s[1] == 'x')
		s += 2;
	for (; s[0] && s[1]; s += 2) {
		int b = 0;
		for (int i = 0; i < 2; i++) {
			char c = s[i];
			int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
			if (d < 0)
				return -1;
			b = b * 16 + d;
		}
		if (n == max)
			return -1;
		key[n++] = (u8)b;
	}
	return *s ? -1 : n;
}

/* An address extension: the IPv4 address, its prefix, any upper-layer protocol. */
static void
addr4(int type, const u8 ip[4], int plen)
{
	u8 *e = ext(type, 24);
	e[4] = 255;
	e[5] = (u8)plen;
	e[8] = 16;
	e[9] = 2;
	memcpy(e + 12, ip, 4);
}

static void
key_bytes(int type, const u8 *k, int n)
{
	u8 *e = ext(type, 8 + ((n + 7) & ~7));
	put16(e + 4, (unsigned)n * 8);
	memcpy(e + 8, k, (size_t)n);
}

/* Sends the message built in out and reads its answer: the answer's errno, or -1. */
static int
transact(void)
{
	if (send() != outlen)
		return -1;
	for (int i = 0; i < 16; i++) {
		if (reply(kfd) < 16)
			return -1;
		if (in[1] == out[1] && get32(in + 8) == seqno && get32(in + 12) == 4242)
			return in[2];
	}
	return -1;
}

#define MAX_WORDS 16

/* sa PROTO SPI SRC DST MODE ENC ENCKEY AUTH AUTHKEY [soft=SECONDS] */
static int
load_sa(char **w, int n)
{
	if (n < 10 || n > 11)
		return -1;
	int satype = lookup(satypes, w[1]);
	long long spi = parse_num(w[2]);
	u8 src[4], dst[4], ekey[64], akey[64];
	int plen, mode = lookup(modes, w[5]);
	int enc = strcmp(w[6], "-") == 0 ? 0 : lookup(enc_algs, w[6]);
	int auth = strcmp(w[8], "-") == 0 ? 0 : lookup(auth_algs, w[8]);
	int elen = strcmp(w[7], "-") == 0 ? 0 : parse_hex(w[7], ekey, sizeof(ekey));
	int alen = strcmp(w[9], "-") == 0 ? 0 : parse_hex(w[9], akey, sizeof(akey));
	long long soft = 0;
	if (n == 11) {
		if (strncmp(w[10], "soft=", 5) != 0)
			return -1;
		soft = parse_num(w[10] + 5);
	}
	if (satype < 0 || spi < 0 || mode < 0 || enc < 0 || auth < 0 || elen < 0 || alen < 0 ||
	    soft < 0 || parse_ip(w[3], src, &plen) || parse_ip(w[4], dst, &plen))
		return -1;
	begin(3, satype);
	sa((u32)spi, auth, enc);
	out[16 + 8] = 32;	/* replay window */
	addr4(5, src, 32);
	addr4(6, dst, 32);
	if (alen)
		key_bytes(8, akey, alen);
	/* ESP always carries the encryption key, bare for the null cipher. */
	if (elen || satype == 3)
		key_bytes(9, ekey, elen);
	sa2(mode, 0);
	/* Soft and hard come together; a hard add time of 0 is no limit. */
	if (soft) {
		lifetime(3, 0);
		lifetime(4, (u32)soft);
	}
	return transact();
}

/* spd in|out SRC[/PLEN] DST[/PLEN] discard|none|PROTO/MODE/[TSRC-TDST]/LEVEL... */
static int
load_spd(char **w, int n)
{
	if (n < 5)
		return -1;
	u8 src[4], dst[4];
	int splen, dplen;
	int dir = strcmp(w[1], "in") == 0 ? 1 : strcmp(w[1], "out") == 0 ? 2 : -1;
	if (dir < 0 || parse_ip(w[2], src, &splen) || parse_ip(w[3], dst, &dplen))
		return -1;
	begin(14, 0);
	addr4(5, src, splen);
	addr4(6, dst, dplen);
	u8 *p = ext(18, 16);
	p[6] = (u8)dir;
	if (n == 5 && (strcmp(w[4], "discard") == 0 || strcmp(w[4], "none") == 0)) {
		put16(p + 4, strcmp(w[4], "none") == 0 ? 1 : 0);
		return transact();
	}
	put16(p + 4, 2);
	for (int i = 4; i < n; i++) {
		/* PROTO/MODE/ENDPOINTS/LEVEL, the endpoints empty for transport. */
		char *f[4];
		int nf = 0;
		f[nf++] = w[i];
		for (char *c = w[i]; *c && nf < 4; c++)
			if (*c == '/') {
				*c = 0;
				f[nf++] = c + 1;
			}
		if (nf != 4)
			return -1;
		int proto = lookup(protos, f[0]), mode = lookup(modes, f[1]);
		int level = lookup(levels, f[3]);
		if (proto < 0 || mode < 1 || level < 0 || outlen + 8 + 32 > (int)sizeof(out))
			return -1;
		int tunnel = f[2][0] != 0;
		u8 *r = ext(0, tunnel ? 8 + 32 : 8);
		put16(r, tunnel ? 8 + 32 : 8);	/* a request's length is in bytes */
		put16(r + 2, (unsigned)proto);
		r[4] = (u8)mode;
		r[5] = (u8)level;
		if (tunnel) {
			char *dash = strchr(f[2], '-');
			u8 a[4], b[4];
			int pl;
			if (dash == 0)
				return -1;
			*dash = 0;
			if (parse_ip(f[2], a, &pl) || parse_ip(dash + 1, b, &pl))
				return -1;
			r[8] = r[24] = 16;
			r[9] = r[25] = 2;
			memcpy(r + 12, a, 4);
			memcpy(r + 28, b, 4);
		}
	}
	put16(p, (unsigned)(outlen - (int)(p - out)) / 8);
	return transact();
}

/* route DST GATEWAY: a static host route. */
static int
load_route(char **w, int n)
{
	u8 dst[4], gw[4];
	int plen;
	if (n != 3 || parse_ip(w[1], dst, &plen) || parse_ip(w[2], gw, &plen))
		return -1;
	int r = socket(AF_ROUTE, 3, 0);
	if (r < 0)
		return errno;
	u8 sas[32];
	memset(sas, 0, sizeof(sas));
	sas[0] = sas[16] = 16;
	sas[1] = sas[17] = 2;
	memcpy(sas + 4, dst, 4);
	memcpy(sas + 20, gw, 4);
	int got = net_route(r, RTMSG_ADD, ROUTE_UP | ROUTE_GATEWAY | ROUTE_HOST | ROUTE_STATIC,
	    RTA_DST | RTA_GATEWAY, sas, sizeof(sas));
	int err = got < 0 ? -1 : (int)net_get32(net_rtmsg + NET_RTM_OFF_ERRNO);
	(void)close(r);
	return err;
}

/* Every line of the file: each SA added, policy added and route made, or the program fails. */
static void
load(const char *path)
{
	static u8 text[8192];
	int len = net_read_file(path, text, (int)sizeof(text) - 1);
	if (len < 0) {
		printf("keys: cannot read %s (error %d)\n", path, errno);
		CHECK(len >= 0);
		return;
	}
	text[len] = 0;
	kfd = u_need(socket(29, 3, 2), "PF_KEY socket");
	int lines = 0;
	for (char *line = (char *)text; *line;) {
		char *end = strchr(line, '\n');
		if (end != 0)
			*end = 0;
		char *w[MAX_WORDS];
		int n = 0, bad = 0;
		for (char *c = line; *c;) {
			while (*c == ' ' || *c == '\t')
				*c++ = 0;
			if (*c == 0 || *c == '#')
				break;
			if (n == MAX_WORDS) {
				bad = 1;
				break;
			}
			w[n++] = c;
			while (*c && *c != ' ' && *c != '\t')
				c++;
		}
		if (n > 0 && !bad) {
			char first[16];
			int r;
			snformat(first, sizeof(first), "%s", w[0]);
			if (strcmp(w[0], "sa") == 0)
				r = load_sa(w, n);
			else if (strcmp(w[0], "spd") == 0)
				r = load_spd(w, n);
			else if (strcmp(w[0], "route") == 0)
				r = load_route(w, n);
			else
				r = -1;
			if (r != 0)
				printf("keys: line %d (%s): %s %d\n", lines + 1, first,
				    r < 0 ? "malformed or unanswered" : "error", r);
			CHECK_EQ(r, 0);
		}
		lines++;
		if (end == 0)
			break;
		line = end + 1;
	}
	printf("keys: loaded %s\n", path);
	(void)close(kfd);
}

/* The IPv4 statistics record's counters the cases judge. */
static void
stats(void)
{
	static unsigned long long st[12448 / 8];
	int mib[4] = {4, 2, 51, 1};
	size_t len = sizeof(st);
	CHECK_EQ(sysctl(mib, 4, st, &len, 0, 0), 0);
	CHECK_EQ(len, sizeof(st));
	unsigned long long comp = 0;
	for (int i = 0; i < 256; i++)
		comp += st[12 + 512 + i];
	printf("keys: in_ok %d in_policy_violation %d in_esp_auth_ok %d in_ah_auth_ok %d "
	    "in_comp %d out_ok %d out_missing_sa %d\n", (int)st[0], (int)st[1], (int)st[10],
	    (int)st[8], (int)comp, (int)st[780], (int)st[782]);
}

/*
 * Registered for ESP, runs the command (a path and its arguments) and reads the key
 * engine's messages for the given seconds: the ACQUIREs and EXPIREs seen, and the
 * command's exit status.
 */
static void
listen(int seconds, char **cmd)
{
	int fd = u_need(socket(29, 3, 2), "PF_KEY socket");
	kfd = fd;
	begin(7, 3);
	CHECK_EQ(transact(), 0);
	pid_t pid = fork();
	if (pid == 0) {
		(void)close(fd);
		char *env[] = {0};
		execve(cmd[0], cmd, env);
		_exit(127);
	}
	CHECK(pid > 0);
	int acquires = 0, expires = 0;
	for (int ticks = 0; ticks < seconds * 10; ticks++) {
		struct pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, 100) != 1)
			continue;
		inlen = (int)read(fd, in, sizeof(in));
		if (inlen < 16)
			continue;
		if (in[1] == 6 && in[3] == 3)
			acquires++;
		else if (in[1] == 8 && in[3] == 3)
			expires++;
	}
	int status = -1;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	printf("keys: listen acquire %d expire %d exit %d\n", acquires, expires,
	    WIFEXITED(status) ? WEXITSTATUS(status) : 128);
	(void)close(fd);
}

/* ---- ESP over lo0, both families ---- */

#define SIOCAIFADDR 0x8040691aUL
#define LO_PORT 7123
int bind(int, const void *, unsigned int);

static const u8 lo6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
static const u8 lo4[4] = {127, 0, 0, 1};

/* An address extension: IPv4 when a6 is null. */
static void
addr_either(int type, const u8 *a4, const u8 *a6)
{
	u8 *e = ext(type, a6 ? 40 : 24);
	e[4] = 255;
	e[5] = a6 ? 128 : 32;
	if (a6) {
		e[8] = 28;
		e[9] = 24;
		memcpy(e + 16, a6, 16);
	} else {
		e[8] = 16;
		e[9] = 2;
		memcpy(e + 12, a4, 4);
	}
}

/* One SA serves both directions of a loopback pair; ESP is required both ways. */
static void
lo_keys(const u8 *a4, const u8 *a6, u32 spi)
{
	static const u8 ekey[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
		0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xf0, 0x0f};
	static const u8 akey[20] = {0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xa9, 0xba,
		0xcb, 0xdc, 0xed, 0xfe, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a};
	begin(3, 3);
	sa(spi, 3, 12);
	out[16 + 8] = 32;
	addr_either(5, a4, a6);
	addr_either(6, a4, a6);
	key_bytes(8, akey, sizeof(akey));
	key_bytes(9, ekey, sizeof(ekey));
	sa2(1, 0);
	CHECK_EQ(transact(), 0);
	for (int dir = 1; dir <= 2; dir++) {
		begin(14, 0);
		addr_either(5, a4, a6);
		addr_either(6, a4, a6);
		u8 *p = ext(18, 24);
		put16(p + 4, 2);
		p[6] = (u8)dir;
		put16(p + 16, 8);
		put16(p + 18, 50);
		p[20] = 1;
		p[21] = 2;
		CHECK_EQ(transact(), 0);
	}
}

/* out_ok and in_ok of one family's record. */
static void
lo_counts(int family, unsigned long long c[2])
{
	static unsigned long long st[12448 / 8];
	int mib[4] = {4, family, 51, 1};
	size_t len = sizeof(st);
	CHECK_EQ(sysctl(mib, 4, st, &len, 0, 0), 0);
	c[0] = st[780];
	c[1] = st[0];
}

/* A datagram to the socket's own loopback name: read back once, and nothing more. */
static int
lo_datagram(int family)
{
	u8 name[28];
	memset(name, 0, sizeof(name));
	name[0] = family == 2 ? 16 : 28;
	name[1] = (u8)family;
	name[2] = LO_PORT >> 8;
	name[3] = LO_PORT & 0xff;
	if (family == 2)
		memcpy(name + 4, lo4, 4);
	else
		memcpy(name + 8, lo6, 16);
	int s = socket(family, 2, 0);
	CHECK(s >= 0);
	if (s < 0)
		return -1;
	int got = -1;
	if (bind(s, name, name[0]) == 0) {
		static const char msg[] = "under ESP over lo0";
		CHECK_EQ(sendto(s, msg, sizeof(msg), 0, name, name[0]), (int)sizeof(msg));
		got = 0;
		for (;;) {
			struct pollfd p = {s, POLLIN, 0};
			if (poll(&p, 1, 1000) != 1)
				break;
			char buf[64];
			if (recvfrom(s, buf, sizeof(buf), 0, NULL, NULL) == (int)sizeof(msg) &&
			    memcmp(buf, msg, sizeof(msg)) == 0)
				got++;
		}
	} else {
		printf("keys: bind family %d: error %d\n", family, errno);
	}
	(void)close(s);
	return got;
}

/*
 * lo0 up with 127.0.0.1 (::1 comes with it), ESP transport required both ways for each
 * family: one UDP datagram to 127.0.0.1 and one to ::1 arrive once, and each family's
 * statistics record counts one output and one input.
 */
static void
lo0(void)
{
	int r = socket(2, 3, 253);
	CHECK(r >= 0);
	if (r >= 0) {
		u8 req[64];
		memset(req, 0, sizeof(req));
		memcpy(req, "lo0", 3);
		req[16] = 16, req[17] = 2, req[20] = 127, req[23] = 1;
		req[48] = 16, req[49] = 2, req[52] = 255;
		if (ioctl(r, SIOCAIFADDR, req) != 0)
			CHECK_EQ(errno, EEXIST);
		(void)close(r);
	}
	kfd = u_need(socket(29, 3, 2), "PF_KEY socket");
	lo_keys(lo4, 0, 0x4401);
	lo_keys(0, lo6, 0x4601);
	unsigned long long b4[2], b6[2], a4[2], a6[2];
	lo_counts(2, b4);
	lo_counts(24, b6);
	int n4 = lo_datagram(2), n6 = lo_datagram(24);
	lo_counts(2, a4);
	lo_counts(24, a6);
	printf("keys: lo0 127.0.0.1 %d ::1 %d; IPv4 out %d in %d, IPv6 out %d in %d\n", n4, n6,
	    (int)(a4[0] - b4[0]), (int)(a4[1] - b4[1]), (int)(a6[0] - b6[0]),
	    (int)(a6[1] - b6[1]));
	CHECK_EQ(n4, 1);
	CHECK_EQ(n6, 1);
	CHECK_EQ(a4[0] - b4[0], 1);
	CHECK_EQ(a4[1] - b4[1], 1);
	CHECK_EQ(a6[0] - b6[0], 1);
	CHECK_EQ(a6[1] - b6[1], 1);
	(void)close(kfd);
}

int
main(int argc, char **argv)
{
	if (argc == 1)
		selftest();
	else if (argc == 2 && strcmp(argv[1], "lo0") == 0)
		lo0();
	else if (argc >= 4 && strcmp(argv[1], "listen") == 0 && argv[2][0] >= '1' &&
	    argv[2][0] <= '9' && argv[2][1] == 0)
		listen(argv[2][0] - '0', argv + 3);
	else if (argc == 3 && strcmp(argv[1], "load") == 0)
		load(argv[2]);
	else if (argc == 2 && strcmp(argv[1], "stats") == 0)
		stats();
	else
		u_skip("keys [load FILE|stats|listen SECONDS COMMAND...|lo0]");
	u_done();
}
