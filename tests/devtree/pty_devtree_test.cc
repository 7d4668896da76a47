// A pseudo-terminal pair on the configured board, without a scheduler: every call is
// non-blocking. The master's line is the slave's canonical input; the slave's output
// reaches the master with each newline as "\r\n"; packet mode reports the slave's ^S and
// ^Q and puts a 0 byte before data.
#include "ktest.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/ttycom.h"
#include "kern/tty_pty.h"
#include "kern/uio.h"

namespace {

int
pxfer(dev_t dev, bool write, const char *buf, int n, int *moved)
{
	struct iovec iov = {const_cast<char *>(buf), (uint32_t)n};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (uint32_t)n;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = write ? UIO_WRITE : UIO_READ;
	const struct cdevsw *cd = cdevsw_lookup(dev);
	int error = write ? cd->d_write(dev, &uio, IO_NDELAY) : cd->d_read(dev, &uio, IO_NDELAY);
	*moved = n - (int)uio.uio_resid;
	return error;
}

bool
reads(dev_t dev, const char *want, int n)
{
	char buf[32];
	int moved = 0;
	int error = pxfer(dev, false, buf, sizeof buf, &moved);
	return error == 0 && moved == n && memcmp(buf, want, (size_t)n) == 0;
}

} // namespace

void
pty_pair_without_sleeping(int *failures)
{
	if (npty == 0)
		ptyattach(16);
	const dev_t s = pty_find_free();
	const dev_t m = pty_makedev('p', (int)minor(s));
	KT_CHECK_EQ(cdevsw_lookup(m)->d_open(m, FF_READ | FF_WRITE, 0, curlwp), 0);
	KT_CHECK_EQ(cdevsw_lookup(s)->d_open(s, FF_READ | FF_WRITE | FF_NONBLOCK, 0, curlwp), 0);
	int moved = 0;
	char buf[8];
	KT_CHECK_EQ(pxfer(s, false, buf, sizeof buf, &moved), EWOULDBLOCK);
	KT_CHECK_EQ(pxfer(m, true, "line\n", 5, &moved), 0);
	KT_CHECK(reads(s, "line\n", 5));
	KT_CHECK_EQ(pxfer(s, true, "out\n", 4, &moved), 0);
	KT_CHECK(reads(m, "line\r\nout\r\n", 11));
	int on = 1;
	KT_CHECK_EQ(cdevsw_lookup(m)->d_ioctl(m, TIOCPKT, reinterpret_cast<caddr_t>(&on), FF_READ,
	    curlwp), 0);
	KT_CHECK_EQ(pxfer(m, true, "\x13", 1, &moved), 0);
	KT_CHECK(reads(m, "\x04", 1));
	KT_CHECK_EQ(pxfer(m, true, "\x11", 1, &moved), 0);
	KT_CHECK(reads(m, "\x08", 1));
	KT_CHECK_EQ(pxfer(s, true, "z", 1, &moved), 0);
	KT_CHECK(reads(m, "\0z", 2));
	KT_CHECK_EQ(cdevsw_lookup(m)->d_close(m, FF_READ | FF_WRITE, 0, curlwp), 0);
	KT_CHECK(reads(s, "", 0));	/* end of file without the master */
	KT_CHECK_EQ(cdevsw_lookup(s)->d_close(s, FF_READ | FF_WRITE | FF_NONBLOCK, 0, curlwp), 0);
	KT_CHECK(pty_isfree((int)minor(s)));
}
