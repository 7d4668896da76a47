/*
 * The lease daemon of an NFS mount, for the board cases (run as the super-user):
 *   nqclientd DIR
 * DIR is the root of an "nfs" mount made with the lease protocol. A process that
 * outlives this one enters the kernel's mount daemon (nfssvc 0x100) for it and stays
 * there until the mount goes; this one prints "nqclientd: DIR" and ends. The mount takes
 * no authenticator from this daemon: a request for one is answered as failed, so the
 * caller gets an error instead of waiting.
 *   nqclientd lease NFSFILE LOCALFILE
 * the eviction round: NFSFILE is LOCALFILE seen through a lease mount of this board's own
 * export. It writes LOCALFILE, reads it through the mount (a read lease), writes it again
 * locally (the server's own write evicts the mount's lease) and reads it through the
 * mount again, which must give the new bytes; then prints the server's lease counts
 * ("nqclientd: leases N maxleases N getleases N").
 *   nqclientd put FILE first|second
 *   nqclientd expect FILE first|second
 *   nqclientd counts
 * the round's steps one at a time, for a round shared by two boards: write the first or
 * the second text to FILE, read FILE and require that text, print the lease counts.
 *   nqclientd hold NFSFILE READ WRITTEN
 * the lease holder's half of that round: opens NFSFILE and requires the first text, makes
 * the empty file READ, waits (at most 10 minutes) until WRITTEN exists and requires the
 * second text through the same open file. An open file keeps its node, and with it the
 * lease the eviction takes away; a closed one gives its lease up unannounced.
 */
#include "u.h"

int nfssvc(int, void *);

#define NFSSVC_GOTAUTH 0x040
#define NFSSVC_AUTHINFAIL 0x080
#define NFSSVC_MNTD 0x100
#define ENEEDAUTH 81

/* The mount daemon's record (32 bytes; the kernel writes the user it wants). */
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

#define CTL_VFS 3
#define VFS_NFS 2
#define NFS_NFSSTATS 1
#define NFSSTATS_WORDS 83

static void
put(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	CHECK(fd >= 0);
	if (fd < 0)
		return;
	CHECK_EQ(write(fd, text, strlen(text)), (long long)strlen(text));
	CHECK_EQ(close(fd), 0);
}

static void
expect_text(const char *path, const char *text)
{
	static char buf[128];
	int fd = open(path, O_RDONLY);
	CHECK(fd >= 0);
	if (fd < 0)
		return;
	ssize_t n = read(fd, buf, sizeof buf - 1);
	(void)close(fd);
	CHECK_EQ(n, (long long)strlen(text));
	buf[n < 0 ? 0 : n] = 0;
	CHECK(strcmp(buf, text) == 0);
	if (strcmp(buf, text) != 0)
		printf("nqclientd: %s holds \"%s\", want \"%s\"\n", path, buf, text);
}

static const char first[] = "the first bytes\n";
static const char second[] = "the bytes after the eviction\n";

static void
counts(void)
{
	static unsigned int st[NFSSTATS_WORDS];
	size_t len = sizeof st;
	int mib[3] = {CTL_VFS, VFS_NFS, NFS_NFSSTATS};
	CHECK_EQ(sysctl(mib, 3, st, &len, NULL, 0), 0);
	CHECK_EQ(len, sizeof st);
	printf("nqclientd: leases %u maxleases %u getleases %u\n", st[79], st[80], st[81]);
	CHECK(st[81] >= 1);
}

/* The file's whole text from offset 0 of fd must be text. */
static void
expect_fd(int fd, const char *path, const char *text)
{
	static char buf[128];
	CHECK_EQ(lseek(fd, 0, SEEK_SET), 0);
	ssize_t n = read(fd, buf, sizeof buf - 1);
	CHECK_EQ(n, (long long)strlen(text));
	buf[n < 0 ? 0 : n] = 0;
	CHECK(strcmp(buf, text) == 0);
	if (strcmp(buf, text) != 0)
		printf("nqclientd: %s holds \"%s\", want \"%s\"\n", path, buf, text);
}

static void
hold(const char *nfsfile, const char *readmark, const char *written)
{
	int fd = open(nfsfile, O_RDONLY);
	CHECK(fd >= 0);
	if (fd < 0)
		return;
	expect_fd(fd, nfsfile, first);
	put(readmark, "");
	int seen = 0;
	for (int i = 0; i < 600 && !seen; i++) {
		struct stat st;
		seen = stat(written, &st) == 0;
		struct timespec ts = {1, 0};
		if (!seen)
			(void)nanosleep(&ts, NULL);
	}
	CHECK(seen);
	if (!seen)
		printf("nqclientd: no %s after 10 minutes\n", written);
	else
		expect_fd(fd, nfsfile, second);
	CHECK_EQ(close(fd), 0);
}

static void
lease_round(const char *nfsfile, const char *localfile)
{
	put(localfile, first);
	expect_text(nfsfile, first);
	put(localfile, second);
	expect_text(nfsfile, second);
	counts();
}

int
main(int argc, char **argv)
{
	if (argc == 4 && strcmp(argv[1], "lease") == 0) {
		lease_round(argv[2], argv[3]);
		u_done();
	}
	if (argc == 5 && strcmp(argv[1], "hold") == 0) {
		hold(argv[2], argv[3], argv[4]);
		u_done();
	}
	if (argc == 2 && strcmp(argv[1], "counts") == 0) {
		counts();
		u_done();
	}
	const char *text = argc == 4 && strcmp(argv[3], "first") == 0 ? first :
	    argc == 4 && strcmp(argv[3], "second") == 0 ? second : NULL;
	if (text != NULL && strcmp(argv[1], "put") == 0) {
		put(argv[2], text);
		u_done();
	}
	if (text != NULL && strcmp(argv[1], "expect") == 0) {
		expect_text(argv[2], text);
		u_done();
	}
	if (argc != 2 || argv[1][0] != '/') {
		printf("usage: nqclientd DIR | nqclientd lease NFSFILE LOCALFILE | nqclientd "
		    "put|expect FILE first|second | nqclientd counts | nqclientd hold NFSFILE READ "
		    "WRITTEN\n");
		return 2;
	}
	pid_t pid = fork();
	CHECK(pid >= 0);
	if (pid == 0) {
		(void)close(U_SKIP_FD);
		static struct nfsd_cargs ncd;
		ncd.ncd_dirp = argv[1];
		int flag = NFSSVC_MNTD;
		for (;;) {
			int r = nfssvc(flag, &ncd);
			if (r == 0)
				break;	/* the mount is gone */
			if (errno != ENEEDAUTH) {
				printf("nqclientd: %s: errno %d\n", argv[1], errno);
				break;
			}
			flag = NFSSVC_MNTD | NFSSVC_GOTAUTH | NFSSVC_AUTHINFAIL;
		}
		_exit(0);
	}
	printf("nqclientd: %s\n", argv[1]);
	u_done();
}
