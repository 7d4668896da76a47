/*
 * The lease daemon of an NFS mount, for the board cases (run as the super-user):
 *   nqclientd DIR
 * DIR is the root of an "nfs" mount made with the lease protocol. A process that
 * outlives this one enters the kernel's mount daemon (nfssvc 0x100) for it and stays
 * there until the mount goes; this one prints "nqclientd: DIR" and ends. The mount takes
 * no authenticator from this daemon: a request for one is answered as failed, so the
 * caller gets an error instead of waiting.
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

int
main(int argc, char **argv)
{
	if (argc != 2 || argv[1][0] != '/') {
		printf("usage: nqclientd DIR\n");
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
