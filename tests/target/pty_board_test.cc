// A pseudo-terminal pair on the board: two kernel LWPs, one on the slave and one on the
// master, through the real device switches. The slave's blocking open waits for the
// master; a canonical read sleeps until the master writes a line; the slave's output is
// read by the master with the newline expanded; packet mode reports ^S and ^Q; the
// master's close gives the slave's sleeping reader end of file.
#include "ktest.h"
#include "lwp_world.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/kernel.h"
#include "kern/tty.h"
#include "kern/tty_pty.h"
#include "kern/ttycom.h"
#include "kern/uio.h"

using namespace lwpworld;

namespace {

struct {
	dev_t sdev, mdev;
	struct lwp *slave_lwp;
	int slave_step;			/* how far the slave got */
	int done;
	int sopen_error;
	const char *sopen_wmesg;	/* the slave's wait message before the master opened */
	int sread_error, sread_n;
	char sread[32];
	const char *sread_wmesg;	/* while waiting for the line */
	int swrite_error;
	int mopen_error, mwrite_error;
	int mread_error, mread_n;
	char mread[64];
	int pkt_error[3], pkt_n[3];
	char pkt[3][16];
	int eof_error, eof_n;
	const char *eof_wmesg;
	int mclose_error;
} pb;

int
rw(dev_t dev, bool write, char *buf, int n, int ioflag, int *moved)
{
	struct iovec iov = {buf, (uint32_t)n};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (uint32_t)n;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = write ? UIO_WRITE : UIO_READ;
	const struct cdevsw *cd = cdevsw_lookup(dev);
	int error = write ? cd->d_write(dev, &uio, ioflag) : cd->d_read(dev, &uio, ioflag);
	if (moved != nullptr)
		*moved = n - (int)uio.uio_resid;
	return error;
}

int
put(dev_t dev, const char *s)
{
	return rw(dev, true, const_cast<char *>(s), (int)strlen(s), 0, nullptr);
}

/* Gives the processor away until the slave LWP reached step n and sleeps. */
void
wait_slave(int n)
{
	for (int i = 0; i < 5 * hz && !(pb.slave_step >= n && pb.slave_lwp->l_stat == LSSLEEP); i++)
		settle();
}

void
slave(void *)
{
	pb.slave_lwp = curlwp;
	pb.slave_step = 1;
	pb.sopen_error = cdevsw_lookup(pb.sdev)->d_open(pb.sdev, FF_READ | FF_WRITE, 0, curlwp);
	pb.slave_step = 2;
	pb.sread_error = rw(pb.sdev, false, pb.sread, sizeof(pb.sread), 0, &pb.sread_n);
	pb.swrite_error = put(pb.sdev, "ok\nbye\n");
	pb.slave_step = 3;
	wakeup(&pb.slave_step);
	pb.eof_error = rw(pb.sdev, false, pb.sread, sizeof(pb.sread), 0, &pb.eof_n);
	pb.slave_step = 4;
	(void)cdevsw_lookup(pb.sdev)->d_close(pb.sdev, FF_READ | FF_WRITE, 0, curlwp);
	pb.done++;
	wakeup(&pb.done);
	park();
}

void
master(void *)
{
	const struct cdevsw *m = cdevsw_lookup(pb.mdev);
	wait_slave(1);
	pb.sopen_wmesg = pb.slave_lwp->l_wmesg;
	pb.mopen_error = m->d_open(pb.mdev, FF_READ | FF_WRITE, 0, curlwp);

	wait_slave(2);
	pb.sread_wmesg = pb.slave_lwp->l_wmesg;
	pb.mwrite_error = put(pb.mdev, "hello\n");

	while (pb.slave_step < 3)
		(void)tsleep(&pb.slave_step, kPri, "ptywait", hz);
	// The echo of the line, then the slave's output, each newline as "\r\n".
	pb.mread_error = rw(pb.mdev, false, pb.mread, sizeof(pb.mread), IO_NDELAY, &pb.mread_n);

	int on = 1;
	pb.pkt_error[0] = m->d_ioctl(pb.mdev, TIOCPKT, reinterpret_cast<caddr_t>(&on), FF_READ,
	    curlwp);
	(void)put(pb.mdev, "\x13");
	pb.pkt_error[0] |= rw(pb.mdev, false, pb.pkt[0], 16, IO_NDELAY, &pb.pkt_n[0]);
	(void)put(pb.mdev, "\x11");
	pb.pkt_error[1] = rw(pb.mdev, false, pb.pkt[1], 16, IO_NDELAY, &pb.pkt_n[1]);
	(void)put(pb.mdev, "\x01");	/* a character that echoes as ^A, behind a 0 byte */
	pb.pkt_error[2] = rw(pb.mdev, false, pb.pkt[2], 16, IO_NDELAY, &pb.pkt_n[2]);

	wait_slave(3);
	pb.eof_wmesg = pb.slave_lwp->l_wmesg;
	pb.mclose_error = m->d_close(pb.mdev, FF_READ | FF_WRITE, 0, curlwp);
	pb.done++;
	wakeup(&pb.done);
	park();
}

bool
same(const char *got, int n, const char *want, int wn)
{
	return n == wn && memcmp(got, want, (size_t)n) == 0;
}

} // namespace

void
pty_board(int *failures)
{
	memset(&pb, 0, sizeof pb);
	if (npty == 0)
		ptyattach(16);
	KT_CHECK_EQ(pts_major, cdevsw_lookup_major(&pts_cdevsw));
	KT_CHECK_EQ(ptc_major, cdevsw_lookup_major(&ptc_cdevsw));
	pb.sdev = pty_find_free();
	const int ptn = (int)minor(pb.sdev);
	pb.mdev = pty_makedev('p', ptn);
	{
		World w;
		w.start(0, slave, nullptr);
		w.start(0, master, nullptr);
		wait_for(&pb.done, 2);
	}
	KT_CHECK_EQ(pb.sopen_error, 0);
	KT_CHECK(pb.sopen_wmesg != nullptr && strcmp(pb.sopen_wmesg, "ttyopn") == 0);
	KT_CHECK_EQ(pb.mopen_error, 0);
	KT_CHECK(pb.sread_wmesg != nullptr && strcmp(pb.sread_wmesg, "ttyin") == 0);
	KT_CHECK_EQ(pb.mwrite_error, 0);
	KT_CHECK_EQ(pb.sread_error, 0);
	KT_CHECK(same(pb.sread, pb.sread_n, "hello\n", 6));
	KT_CHECK_EQ(pb.swrite_error, 0);
	KT_CHECK_EQ(pb.mread_error, 0);
	static const char out[] = "hello\r\nok\r\nbye\r\n";
	KT_CHECK(same(pb.mread, pb.mread_n, out, sizeof(out) - 1));
	if (!same(pb.mread, pb.mread_n, out, sizeof(out) - 1))
		for (int i = 0; i < pb.mread_n; i++)
			printf("  master read %d: 0x%x\n", i, (u_char)pb.mread[i]);
	for (int i = 0; i < 3; i++)
		KT_CHECK_EQ(pb.pkt_error[i], 0);
	KT_CHECK(same(pb.pkt[0], pb.pkt_n[0], "\x04", 1));
	KT_CHECK(same(pb.pkt[1], pb.pkt_n[1], "\x08", 1));
	KT_CHECK(same(pb.pkt[2], pb.pkt_n[2], "\0^A", 3));
	KT_CHECK(pb.eof_wmesg != nullptr && strcmp(pb.eof_wmesg, "ttyin") == 0);
	KT_CHECK_EQ(pb.mclose_error, 0);
	KT_CHECK_EQ(pb.eof_error, 0);
	KT_CHECK_EQ(pb.eof_n, 0);
	KT_CHECK(pty_isfree(ptn));
}
