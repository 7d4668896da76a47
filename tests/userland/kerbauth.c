/*
 * The user-level authenticator of Kerberos NFS mounts, for the board cases (run as the
 * super-user). There is no cipher here: the "ticket" is a fixed test record the case puts
 * in a file, 16 bytes of verifier (its first word 0, the full-name kind) followed by the
 * authenticator as it goes on the wire: the word 0 (the full-name kind), the ticket's
 * length, the ticket padded to whole words and one word more. The server's kernel hands
 * its daemon what follows the two kind words, and that is what is compared. Nothing of
 * the file is ever printed.
 *   kerbauth client DIR FILE UID
 * a process that outlives this one enters the mount daemon (nfssvc 0x100) of the "nfs"
 * mount whose root is DIR and answers each request for user UID with the file's ticket;
 * a request for any other user is answered as failed. It is started before the mount:
 * mount(2)'s own calls already wait for it, and it can enter once the mount is in the
 * name space, so it tries again each second (at most 10 minutes) while DIR is no
 * mount's root.
 *   kerbauth server FILE UID GID [N]
 * N (default 2) server daemons (nfssvc 0x4) that check each full ticket the kernel hands
 * them against the file: an equal one is served as user UID, group GID (0x10), any other
 * refused (0x80). They serve the sockets the board's nfsserv added ("nfsserv DIR kerb"
 * starts no daemons of its own).
 *   kerbauth check NFSFILE LOCALFILE UID
 * writes NFSFILE through a Kerberos mount of this board's own export and reads it back;
 * LOCALFILE, the same file seen on the server, must belong to UID, the user the server's
 * authenticator vouched for (not the caller).
 *   kerbauth refused NFSFILE
 * a call on a mount whose ticket the server refuses ends with EAUTH.
 * The file must be the super-user's and readable by no one else.
 */
#include "u.h"

int nfssvc(int, void *);

#define NFSSVC_NFSD 0x004
#define NFSSVC_AUTHIN 0x010
#define NFSSVC_GOTAUTH 0x040
#define NFSSVC_AUTHINFAIL 0x080
#define NFSSVC_MNTD 0x100
#define ENEEDAUTH 81
#define RPCAUTH_KERB4 4
#define MAXDATA 400
#define VERFLEN 16
#define MAXGRPS 16
#define TICKET_TTL 1800

struct nfsd_cargs {
	const char *ncd_dirp;
	unsigned int ncd_authuid;
	int ncd_authtype;
	int ncd_authlen;
	const void *ncd_authstr;
	int ncd_verflen;
	const void *ncd_verfstr;
	unsigned int ncd_spare;
};
_Static_assert(sizeof(struct nfsd_cargs) == 32, "nfsd_cargs is 32 bytes");

struct nfsd_srvargs {
	unsigned int nsd_nfsd;		/* the kernel's handle of this daemon */
	unsigned int nsd_uid;
	unsigned int nsd_haddr;
	struct {
		unsigned int unused, uid, gid;
		unsigned short ngroups, pad;
		unsigned int groups[MAXGRPS];
	} nsd_cr;
	int nsd_authlen;
	void *nsd_authstr;
	int nsd_verflen;
	void *nsd_verfstr;
	int nsd_timestamp[2];
	int nsd_ttl;
	unsigned int nsd_key;
};
_Static_assert(sizeof(struct nfsd_srvargs) == 124, "nfsd_srvargs is 124 bytes");

static u8 file[VERFLEN + MAXDATA + 1];
static int authlen;

static unsigned int
number(const char *s, int *ok)
{
	unsigned int v = 0;
	if (*s == 0)
		*ok = 0;
	for (; *s; s++) {
		if (*s < '0' || *s > '9' || v > 429496728u) {
			*ok = 0;
			return 0;
		}
		v = v * 10 + (unsigned int)(*s - '0');
	}
	return v;
}

/* The test ticket: a verifier of the full-name kind and an authenticator of whole words. */
static int
load(const char *path)
{
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return 0;
	struct stat st;
	if (fstat(fd, &st) != 0 || st.st_uid != 0 || (st.st_mode & 077) != 0) {
		printf("kerbauth: %s may be read by others\n", path);
		(void)close(fd);
		return 0;
	}
	int n = 0;
	for (;;) {
		ssize_t r = read(fd, file + n, sizeof file - (size_t)n);
		if (r <= 0)
			break;
		n += (int)r;
		if (n == (int)sizeof file)
			break;
	}
	(void)close(fd);
	authlen = n - VERFLEN;
	if (authlen < 12 || authlen > MAXDATA || authlen % 4 != 0)
		return 0;
	const u8 *a = file + VERFLEN;
	unsigned int ticklen = (unsigned int)a[4] << 24 | (unsigned int)a[5] << 16 |
	    (unsigned int)a[6] << 8 | a[7];
	if (ticklen > MAXDATA || 8 + ((ticklen + 3) & ~3u) + 4 != (unsigned int)authlen)
		return 0;
	static const u8 zero[4];
	return memcmp(file, zero, 4) == 0 && memcmp(a, zero, 4) == 0;
}

static void
client(const char *dir, unsigned int uid)
{
	static struct nfsd_cargs ncd;
	ncd.ncd_dirp = dir;
	int flag = NFSSVC_MNTD, tries = 0;
	for (;;) {
		if (nfssvc(flag, &ncd) == 0)
			return;	/* the mount is gone */
		if (errno == EINVAL && flag == NFSSVC_MNTD && ++tries < 600) {
			struct timespec ts = {1, 0};
			(void)nanosleep(&ts, NULL);
			continue;
		}
		if (errno != ENEEDAUTH) {
			printf("kerbauth: %s: errno %d\n", dir, errno);
			return;
		}
		flag = NFSSVC_MNTD | NFSSVC_GOTAUTH;
		if (ncd.ncd_authuid == uid) {
			ncd.ncd_authtype = RPCAUTH_KERB4;
			ncd.ncd_authlen = authlen;
			ncd.ncd_authstr = file + VERFLEN;
			ncd.ncd_verflen = VERFLEN;
			ncd.ncd_verfstr = file;
		} else {
			flag |= NFSSVC_AUTHINFAIL;
		}
	}
}

static void
server(unsigned int uid, unsigned int gid)
{
	static struct nfsd_srvargs nsd;
	static u8 auth[MAXDATA], verf[MAXDATA];
	int flag = NFSSVC_NFSD;
	for (;;) {
		nsd.nsd_authstr = auth;
		nsd.nsd_verfstr = verf;
		if (nfssvc(flag, &nsd) == 0)
			return;	/* a signal ended the daemon */
		flag = NFSSVC_NFSD;
		if (errno != ENEEDAUTH) {
			printf("kerbauth: nfsd: errno %d\n", errno);
			continue;
		}
		/* The kernel bounds both lengths by its buffers; check them against ours anyway. */
		int good = nsd.nsd_authlen == authlen - 4 && nsd.nsd_verflen == VERFLEN - 4 &&
		    memcmp(auth, file + VERFLEN + 4, (size_t)authlen - 4) == 0 &&
		    memcmp(verf, file + 4, VERFLEN - 4) == 0;
		if (good) {
			memset(&nsd.nsd_cr, 0, sizeof nsd.nsd_cr);
			nsd.nsd_cr.uid = uid;
			nsd.nsd_cr.gid = gid;
			nsd.nsd_cr.ngroups = 1;
			nsd.nsd_cr.groups[0] = gid;
			nsd.nsd_timestamp[0] = nsd.nsd_timestamp[1] = 0;
			nsd.nsd_ttl = TICKET_TTL;
			nsd.nsd_key = 0;
			flag |= NFSSVC_AUTHIN;
			printf("kerbauth: ticket accepted as user %u\n", uid);
		} else {
			flag |= NFSSVC_AUTHINFAIL;
			printf("kerbauth: ticket refused\n");
		}
	}
}

static const char text[] = "written under a ticket\n";

static void
check(const char *nfsfile, const char *localfile, unsigned int uid)
{
	int fd = open(nfsfile, O_RDWR | O_CREAT | O_TRUNC, 0644);
	CHECK(fd >= 0);
	if (fd < 0) {
		printf("kerbauth: %s: errno %d\n", nfsfile, errno);
		return;
	}
	CHECK_EQ(write(fd, text, sizeof text - 1), (long long)sizeof text - 1);
	CHECK_EQ(close(fd), 0);
	static char buf[64];
	fd = open(nfsfile, O_RDONLY);
	CHECK(fd >= 0);
	if (fd >= 0) {
		CHECK_EQ(read(fd, buf, sizeof buf), (long long)sizeof text - 1);
		CHECK(memcmp(buf, text, sizeof text - 1) == 0);
		CHECK_EQ(close(fd), 0);
	}
	struct stat st;
	CHECK_EQ(stat(localfile, &st), 0);
	CHECK_EQ(st.st_uid, uid);
	CHECK_EQ(st.st_size, (long long)sizeof text - 1);
	printf("kerbauth: %s belongs to user %u\n", localfile, st.st_uid);
}

#define EAUTH 80

int
main(int argc, char **argv)
{
	if (argc == 5 && strcmp(argv[1], "check") == 0) {
		int good = 1;
		unsigned int owner = number(argv[4], &good);
		CHECK(good);
		if (good)
			check(argv[2], argv[3], owner);
		u_done();
	}
	if (argc == 3 && strcmp(argv[1], "refused") == 0) {
		struct stat st;
		CHECK_EQ(stat(argv[2], &st), -1);
		CHECK_EQ(errno, EAUTH);
		printf("kerbauth: %s: errno %d\n", argv[2], errno);
		u_done();
	}
	int ok = 1, daemons = 2;
	unsigned int uid = 0, gid = 0;
	if (argc == 5 && strcmp(argv[1], "client") == 0 && argv[2][0] == '/') {
		uid = number(argv[4], &ok);
	} else if ((argc == 5 || argc == 6) && strcmp(argv[1], "server") == 0) {
		uid = number(argv[3], &ok);
		gid = number(argv[4], &ok);
		if (argc == 6)
			daemons = (int)number(argv[5], &ok);
		if (daemons < 1 || daemons > 16)
			ok = 0;
	} else {
		ok = 0;
	}
	if (!ok) {
		printf("usage: kerbauth client DIR FILE UID | kerbauth server FILE UID GID [N] | "
		    "kerbauth check NFSFILE LOCALFILE UID | kerbauth refused NFSFILE\n");
		return 2;
	}
	int client_mode = argv[1][0] == 'c';
	if (!load(client_mode ? argv[3] : argv[2])) {
		printf("kerbauth: %s: not a test ticket\n", client_mode ? argv[3] : argv[2]);
		return 1;
	}
	for (int i = 0; i < (client_mode ? 1 : daemons); i++) {
		pid_t pid = fork();
		CHECK(pid >= 0);
		if (pid == 0) {
			(void)close(U_SKIP_FD);
			if (client_mode)
				client(argv[2], uid);
			else
				server(uid, gid);
			_exit(0);
		}
	}
	if (client_mode)
		printf("kerbauth: client for %s\n", argv[2]);
	else
		printf("kerbauth: %d server daemons\n", daemons);
	u_done();
}
