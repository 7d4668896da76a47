/*
 * An NFS export of the host peer on /mnt for the tests/net harness (root, after netcfg
 * gave tlp0 198.51.100.2/24; the server is 198.51.100.1, its MOUNT daemon on UDP port
 * 635 and NFS on 2049):
 *   nfsmnt v2|v3 [slow|tcp] [keep]
 *   nfsmnt umount
 * asks MOUNT (version 1 for v2, 3 for v3) for the handle of "/", mounts it over UDP with
 * mount(2), prints the root's statvfs figures for the case to compare with the server's
 * ("nfsmnt: vN statvfs bsize B frsize F blocks N bfree N bavail N files N ffree N
 * favail N"), stats the root, changes its mode to 0751 and reads it back, restores 0755
 * and unmounts. "slow" mounts with a timeout of 10 tenths and a dead threshold of 2,
 * while the server drops calls: the console then carries the transport's reports.
 * "tcp" mounts over TCP (the handle still comes over UDP). "keep" leaves the export
 * mounted on /mnt after the statvfs line and the root's stat, for the programs after it
 * (transfers of 32768 bytes on version 3); "nfsmnt umount" unmounts it.
 * "lo" mounts the board's own export instead: lo0 gets 127.0.0.1/8, the server is
 * 127.0.0.1 (the suite's nfsserv), the call comes from a reserved port. An argument
 * starting with '/' names the exported path to mount (default "/"). "nq" mounts with the
 * lease protocol (its daemon is nqclientd). "at=A.B.C.D" names another server, such as a
 * board running nfsserv on the same cable; the calls then come from a reserved port.
 * "kerb" mounts with Kerberos credentials and makes no call of its own (it implies
 * "keep"): every call, mount(2)'s among them, waits for the mount's authenticator
 * ("kerbauth client", started before this program), which may refuse.
 */
#include "netlib.h"

#define AF_INET 2
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define EOPNOTSUPP 45

int mount(const char *, const char *, int, void *);
int unmount(const char *, int);
int statvfs1(const char *, void *, int);

#define MOUNT_PROG 100005
#define MOUNT_PORT 635
#define NFS_PORT 2049
#define FHMAX 64

/* The mount arguments (72 bytes, this machine's order, 32-bit pointers). */
struct nfs_args {
	int version;
	const void *addr;
	int addrlen;
	int sotype;
	int proto;
	const u8 *fh;
	int fhsize;
	int flags;
	int wsize, rsize, readdirsize, timeo, retrans, maxgrouplist, readahead, leaseterm;
	int deadthresh;
	const char *hostname;
};
#define NFSMNT_WSIZE 0x2
#define NFSMNT_RSIZE 0x4
#define NFSMNT_TIMEO 0x8
#define NFSMNT_NQNFS 0x100
#define NFSMNT_KERB 0x400
#define NFSMNT_NFSV3 0x200
#define NFSMNT_DEADTHRESH 0x4000
#define NFSMNT_RESVPORT 0x8000
#define SIOCAIFADDR 0x8040691aUL
#define EEXIST 17

struct statvfs {
	u32 f_flag, f_bsize, f_frsize, f_iosize;
	unsigned long long f_blocks, f_bfree, f_bavail, f_bresvd;
	unsigned long long f_files, f_ffree, f_favail, f_fresvd;
	unsigned long long f_syncreads, f_syncwrites, f_asyncreads, f_asyncwrites;
	u32 f_fsidx[2], f_fsid, f_namemax, f_owner, f_spare[4];
	char f_fstypename[32], f_mntonname[1024], f_mntfromname[1024];
};

static u8 msg[512], reply[512];

static void
put32(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 24);
	p[1] = (u8)(v >> 16);
	p[2] = (u8)(v >> 8);
	p[3] = (u8)v;
}

static u32
get32(const u8 *p)
{
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

static int lo;
static const char *export_path = "/";
static const char *server_name = "198.51.100.1";
static u8 server_addr[4] = {198, 51, 100, 1};

/* A dotted quad of four decimal parts, each at most 255. */
static int
parse_addr(const char *s, u8 *a)
{
	for (int i = 0; i < 4; i++) {
		unsigned int v = 0;
		int digits = 0;
		while (*s >= '0' && *s <= '9' && digits < 4) {
			v = v * 10 + (unsigned int)(*s++ - '0');
			digits++;
		}
		if (digits == 0 || v > 255 || *s != (i == 3 ? '\0' : '.'))
			return 0;
		if (i < 3)
			s++;
		a[i] = (u8)v;
	}
	return 1;
}

static void
server(struct sockaddr_in4 *sa, int port)
{
	memset(sa, 0, sizeof(*sa));
	sa->len = sizeof(*sa);
	sa->family = AF_INET;
	sa->port = (unsigned short)(((port & 0xff) << 8) | ((port >> 8) & 0xff));
	memcpy(sa->addr, server_addr, 4);
}

/* lo0 with 127.0.0.1/8 (already there is as good). */
static void
loopback_up(void)
{
	int s = socket(AF_INET, 3, 253);
	CHECK(s >= 0);
	if (s < 0)
		return;
	u8 r[64];
	memset(r, 0, sizeof(r));
	memcpy(r, "lo0", 3);
	r[16] = 16, r[17] = AF_INET, r[20] = 127, r[23] = 1;
	r[48] = 16, r[49] = AF_INET, r[52] = 255;
	if (ioctl(s, SIOCAIFADDR, r) != 0)
		CHECK_EQ(errno, EEXIST);
	(void)close(s);
}

/* MOUNT's MNT of "/": the handle's length, or -1. */
static int
mnt(int vers, u8 *fh)
{
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	CHECK(s >= 0);
	if (s < 0)
		return -1;
	struct sockaddr_in4 sa;
	server(&sa, MOUNT_PORT);
	/* xid, call, RPC 2, program, version, MNT; AUTH_UNIX (stamp, "board", 0, 0, no
	 * groups); an empty verifier; the path. */
	/* A call id of this run's own: the capture's calls must all differ. */
	u32 words[] = {0x6e660000u | (u32)getpid(), 0, 2, MOUNT_PROG, (u32)vers, 1, 1, 28, 0, 5,
	    0x626f6172, 0x64000000, 0, 0, 0, 0, 0};
	int n = 0;
	for (unsigned int i = 0; i < sizeof(words) / sizeof(words[0]); i++, n += 4)
		put32(msg + n, words[i]);
	int plen = (int)strlen(export_path);
	put32(msg + n, (u32)plen);
	n += 4;
	memset(msg + n, 0, (size_t)((plen + 3) & ~3));
	memcpy(msg + n, export_path, (size_t)plen);
	n += (plen + 3) & ~3;
	int len = -1;
	for (int tries = 0; tries < 5 && len < 0; tries++) {
		if (sendto(s, msg, (size_t)n, 0, &sa, sizeof(sa)) != n)
			break;
		struct pollfd p = {s, POLLIN, 0};
		if (poll(&p, 1, 3000) != 1)
			continue;
		int got = (int)recvfrom(s, reply, sizeof(reply), 0, 0, 0);
		/* xid, reply, accepted, null verifier, success, status 0, then the handle. */
		if (got < 28 || get32(reply) != words[0] || get32(reply + 4) != 1 ||
		    get32(reply + 8) != 0 || get32(reply + 20) != 0 || get32(reply + 24) != 0)
			continue;
		if (vers == 1) {
			if (got >= 28 + 32) {
				memcpy(fh, reply + 28, 32);
				len = 32;
			}
		} else if (got >= 32) {
			u32 fl = get32(reply + 28);
			if (fl <= FHMAX && (int)(32 + fl) <= got) {
				memcpy(fh, reply + 32, fl);
				len = (int)fl;
			}
		}
	}
	(void)close(s);
	return len;
}

/*
 * The transport's reports go to the caller's terminal and the kernel log; the suite's
 * programs have no terminal, so the log's NFS lines are copied to the console.
 */
static void
copy_log(void)
{
	static char buf[16384];
	int k = open("/dev/klog", O_RDONLY | O_NONBLOCK);
	CHECK(k >= 0);
	if (k < 0)
		return;
	int n = (int)read(k, buf, sizeof(buf) - 1);
	(void)close(k);
	if (n <= 0)
		return;
	buf[n] = 0;
	for (char *line = buf; *line != 0;) {
		char *end = line;
		while (*end != 0 && *end != '\n')
			end++;
		int last = *end == 0;
		*end = 0;
		/* A line starts with its priority, "<6>". */
		char *text = line[0] == '<' && line[2] == '>' ? line + 3 : line;
		if (strncmp(text, "nfs server ", 11) == 0)
			printf("nfsmnt: log: %s\n", text);
		if (last)
			break;
		line = end + 1;
	}
}

int
main(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "umount") == 0) {
		CHECK_EQ(unmount("/mnt", 0), 0);
		u_done();
	}
	int v3 = argc > 1 && strcmp(argv[1], "v3") == 0;
	int slow = 0, tcp = 0, keep = 0, nq = 0, other = 0, kerb = 0;
	for (int i = 2; i < argc; i++) {
		if (strncmp(argv[i], "at=", 3) == 0) {
			other = parse_addr(argv[i] + 3, server_addr);
			CHECK(other);
			if (!other) {
				printf("nfsmnt: %s is no IPv4 address\n", argv[i] + 3);
				u_done();
			}
			server_name = argv[i] + 3;
		}
		slow |= strcmp(argv[i], "slow") == 0;
		tcp |= strcmp(argv[i], "tcp") == 0;
		keep |= strcmp(argv[i], "keep") == 0;
		nq |= strcmp(argv[i], "nq") == 0;
		kerb |= strcmp(argv[i], "kerb") == 0;
		lo |= strcmp(argv[i], "lo") == 0;
		if (argv[i][0] == '/' && strlen(argv[i]) < 200)
			export_path = argv[i];
	}
	if (lo) {
		loopback_up();
		static u8 loop[4] = {127, 0, 0, 1};
		memcpy(server_addr, loop, 4);
		server_name = "127.0.0.1";
	}
	u8 fh[FHMAX];
	int fhlen = mnt(v3 ? 3 : 1, fh);
	CHECK(fhlen > 0);
	if (fhlen <= 0) {
		printf("nfsmnt: no handle from the MOUNT daemon\n");
		u_done();
	}
	struct sockaddr_in4 sa;
	server(&sa, NFS_PORT);
	struct nfs_args args;
	memset(&args, 0, sizeof(args));
	args.version = 3;
	args.addr = &sa;
	args.addrlen = sizeof(sa);
	args.sotype = tcp ? SOCK_STREAM : SOCK_DGRAM;
	args.fh = fh;
	args.fhsize = fhlen;
	args.flags = v3 ? NFSMNT_NFSV3 : 0;
	if (slow) {
		args.flags |= NFSMNT_TIMEO | NFSMNT_DEADTHRESH;
		args.timeo = 10;
		args.deadthresh = 2;
	}
	if (keep && v3) {
		args.flags |= NFSMNT_RSIZE | NFSMNT_WSIZE;
		args.rsize = args.wsize = 32768;
	}
	/* The board's nfsserv takes calls from reserved ports only. */
	if (lo || other)
		args.flags |= NFSMNT_RESVPORT;
	if (nq)
		args.flags |= NFSMNT_NQNFS;
	if (kerb)
		args.flags |= NFSMNT_KERB;
	static char from[256];
	snformat(from, sizeof(from), "%s:%s", server_name, export_path);
	args.hostname = from;
	int r = mount("nfs", "/mnt", 0, &args);
	if (r != 0 && errno == EOPNOTSUPP)
		u_skip("no nfs file system");
	CHECK_EQ(r, 0);
	if (r != 0) {
		printf("nfsmnt: mount: errno %d\n", errno);
		u_done();
	}
	if (kerb) {
		printf("nfsmnt: kerberos mount of %s on /mnt\n", from);
		u_done();
	}
	static struct statvfs sv;
	CHECK_EQ(statvfs1("/mnt", &sv, 1), 0);
	/* The export's figures fit 32 bits. */
	printf("nfsmnt: v%d statvfs bsize %u frsize %u blocks %u bfree %u bavail %u files %u "
	    "ffree %u favail %u\n", v3 ? 3 : 2, sv.f_bsize, sv.f_frsize, (unsigned)sv.f_blocks,
	    (unsigned)sv.f_bfree, (unsigned)sv.f_bavail, (unsigned)sv.f_files,
	    (unsigned)sv.f_ffree, (unsigned)sv.f_favail);
	CHECK(strcmp(sv.f_fstypename, "nfs") == 0);
	CHECK(strcmp(sv.f_mntfromname, from) == 0);
	CHECK_EQ(sv.f_namemax, 255);

	struct stat st;
	CHECK_EQ(stat("/mnt", &st), 0);
	CHECK_EQ(st.st_mode & S_IFMT, 0040000);
	if (keep)
		u_done();
	CHECK_EQ(chmod("/mnt", 0751), 0);
	if (slow)
		copy_log();
	CHECK_EQ(stat("/mnt", &st), 0);
	CHECK_EQ(st.st_mode & 07777, 0751);
	printf("nfsmnt: v%d root mode %o\n", v3 ? 3 : 2, st.st_mode & 07777);
	CHECK_EQ(chmod("/mnt", 0755), 0);
	CHECK_EQ(unmount("/mnt", 0), 0);
	u_done();
}
