/*
 * daemon: carry on in a child that leads a session of its own, with "/" as its working
 * directory and /dev/null on descriptors 0 to 2 unless the caller keeps them.
 */
#include "c-compat/compat.h"

LIBC_BEGIN

static void detach_stdio()
{
	int fd = open("/dev/null", o_rdwr);
	if (fd == -1)
		return;
	dup2(fd, 0);
	dup2(fd, 1);
	dup2(fd, 2);
	if (fd > 2)
		close(fd);
}

int _daemon(int nochdir, int noclose)
{
	switch (_fork()) {
	case -1:
		return -1;
	case 0:
		break;
	default:
		_exit(0);
	}

	if (setsid() == -1)
		return -1;
	if (!nochdir)
		(void)chdir("/");
	if (!noclose)
		detach_stdio();
	return 0;
}

#ifdef VORLIX_HOST
int daemon(int nochdir, int noclose) __attribute__((weak, alias("_ZN5vxlib7_daemonEii")));
#else
int daemon(int nochdir, int noclose) __attribute__((weak, alias("_daemon")));
#endif

LIBC_END
