/*
 * The old terminal requests on the pseudo-terminal pair: each set request read back with
 * tcgetattr, the old records read back, and raw mode set the old way passing every byte
 * unchanged both ways.
 */
#include "u.h"

#define OTTY_GETDISC 0x40047400UL
#define OTTY_SETDISC 0x80047401UL
#define OTTY_HUPCL 0x20007402UL
#define OTTY_GETPARAMS 0x40067408UL
#define OTTY_SETPARAMS_FLUSH 0x80067409UL
#define OTTY_SETPARAMS 0x8006740aUL
#define OTTY_SETCHARS 0x80067411UL
#define OTTY_GETCHARS 0x40067412UL
#define OTTY_GETSID 0x40047463UL
#define OTTY_GETLCHARS 0x40067474UL
#define OTTY_SETLCHARS 0x80067475UL
#define OTTY_GETLMODE 0x4004747cUL
#define OTTY_SETLMODE 0x8004747dUL
#define OTTY_BICLMODE 0x8004747eUL
#define OTTY_BISLMODE 0x8004747fUL

/* termios bits */
#define ISTRIP 0x20
#define IXOFF 0x400
#define OPOST 0x1
#define OXTABS 0x4
#define CSIZE 0x300
#define CS7 0x200
#define CS8 0x300
#define HUPCL 0x4000
#define ECHOE 0x2
#define ECHO 0x8
#define ECHOCTL 0x40
#define ISIG 0x80
#define ICANON 0x100
#define IEXTEN 0x400
#define VEOL 1
#define VEOL2 2
#define VERASE 3
#define VKILL 5
#define VMIN 16
#define VTIME 17

struct sgttyb {
	signed char ispeed, ospeed;
	u8 erase, kill;
	unsigned short flags;
};

struct tchars {
	u8 intr, quit, start, stop, eof, brk;
};

static int master = -1, slave = -1;

static struct sgttyb
params(void)
{
	struct sgttyb sg;
	memset(&sg, 0xa5, sizeof(sg));
	CHECK_EQ(ioctl(slave, OTTY_GETPARAMS, &sg), 0);
	return sg;
}

static void
parameters(void)
{
	struct termios t;
	CHECK_EQ(tcgetattr(slave, &t), 0);
	/* Canonical, echoing, CR mapping, no tab expansion: parameter flags 0x18. */
	t.c_oflag &= ~OXTABS;
	CHECK_EQ(tcsetattr(slave, 0, &t), 0);
	struct sgttyb sg = params();
	CHECK_EQ(sg.flags, 0x18);
	CHECK_EQ(sg.ospeed, 13);
	CHECK_EQ(sg.ispeed, 13);
	CHECK_EQ(sg.erase, t.c_cc[VERASE]);
	CHECK_EQ(sg.kill, t.c_cc[VKILL]);

	/* Speed code 9 is 1200 bit/s; erase and kill from the record. */
	sg.ispeed = sg.ospeed = 9;
	sg.erase = 0x08;
	sg.kill = 0x18;
	CHECK_EQ(ioctl(slave, OTTY_SETPARAMS, &sg), 0);
	CHECK_EQ(tcgetattr(slave, &t), 0);
	CHECK_EQ(t.c_ospeed, 1200);
	CHECK_EQ(t.c_ispeed, 1200);
	CHECK_EQ(t.c_cc[VERASE], 0x08);
	CHECK_EQ(t.c_cc[VKILL], 0x18);
	/* Code 20 is no code: the speed is 20. */
	sg.ispeed = sg.ospeed = 20;
	CHECK_EQ(ioctl(slave, OTTY_SETPARAMS, &sg), 0);
	CHECK_EQ(tcgetattr(slave, &t), 0);
	CHECK_EQ(t.c_ospeed, 20);
	sg.ispeed = sg.ospeed = 13;
	CHECK_EQ(ioctl(slave, OTTY_SETPARAMS, &sg), 0);

	/* The local mode word: CRT erase set, control echo added, CRT erase taken away. */
	int v = 0x4;
	CHECK_EQ(ioctl(slave, OTTY_SETLMODE, &v), 0);
	CHECK_EQ(tcgetattr(slave, &t), 0);
	CHECK_EQ(t.c_lflag & (ECHOE | ECHOCTL), ECHOE);
	CHECK_EQ(t.c_lflag & ECHO, ECHO);	/* the parameter half kept */
	v = 0x1000;
	CHECK_EQ(ioctl(slave, OTTY_BISLMODE, &v), 0);
	v = 0x4;
	CHECK_EQ(ioctl(slave, OTTY_BICLMODE, &v), 0);
	CHECK_EQ(tcgetattr(slave, &t), 0);
	CHECK_EQ(t.c_lflag & (ECHOE | ECHOCTL), ECHOCTL);
	int lmode = -1;
	CHECK_EQ(ioctl(slave, OTTY_GETLMODE, &lmode), 0);
	CHECK_EQ(lmode & 0x1004, 0x1000);

	/* Hang-up on close set the old way. */
	t.c_cflag &= ~HUPCL;
	CHECK_EQ(tcsetattr(slave, 0, &t), 0);
	CHECK_EQ(ioctl(slave, OTTY_HUPCL, NULL), 0);
	CHECK_EQ(tcgetattr(slave, &t), 0);
	CHECK_EQ(t.c_cflag & HUPCL, HUPCL);
}

static void
records(void)
{
	struct termios t;
	struct tchars tc = { 3, 0x1c, 0x11, 0x13, 4, 0xff }, back;
	CHECK_EQ(ioctl(slave, OTTY_SETCHARS, &tc), 0);
	CHECK_EQ(tcgetattr(slave, &t), 0);
	CHECK_EQ(t.c_cc[VEOL], 0xff);
	CHECK_EQ(t.c_cc[VEOL2], 0xff);
	CHECK_EQ(ioctl(slave, OTTY_GETCHARS, &back), 0);
	CHECK(memcmp(&back, &tc, sizeof(tc)) == 0);
	u8 lc[6] = { 0x1a, 0x19, 0x12, 0x0f, 0x17, 0x16 }, lback[6];
	CHECK_EQ(ioctl(slave, OTTY_SETLCHARS, lc), 0);
	CHECK_EQ(ioctl(slave, OTTY_GETLCHARS, lback), 0);
	CHECK(memcmp(lc, lback, 6) == 0);

	int d = -1;
	CHECK_EQ(ioctl(slave, OTTY_GETDISC, &d), 0);
	CHECK_EQ(d, 0);
	d = 2;
	CHECK_EQ(ioctl(slave, OTTY_SETDISC, &d), 0);
	CHECK_EQ(ioctl(slave, OTTY_GETDISC, &d), 0);
	CHECK_EQ(d, 0);

	/* Not this process's controlling terminal: no login group to name. */
	int sid = 0;
	CHECK_EQ(ioctl(slave, OTTY_GETSID, &sid), -1);
	CHECK_EQ(errno, ENOTTY);
	/* An old-looking request that is none of them is the terminal's to refuse. */
	CHECK_EQ(ioctl(slave, 0x40047403UL, &sid), -1);
	CHECK_EQ(errno, ENOTTY);
}

static int
read_all(int fd, u8 *buf, int n)
{
	int got = 0;
	for (int tries = 0; got < n && tries < 1000; tries++) {
		int r = (int)read(fd, buf + got, (size_t)(n - got));
		if (r > 0)
			got += r;
		else if (r < 0 && errno != EAGAIN)
			break;
	}
	return got;
}

static void
raw_mode(void)
{
	struct sgttyb sg = params();
	sg.flags = 0x20;
	CHECK_EQ(ioctl(slave, OTTY_SETPARAMS_FLUSH, &sg), 0);
	struct termios t;
	CHECK_EQ(tcgetattr(slave, &t), 0);
	CHECK_EQ(t.c_lflag & (ICANON | ISIG | IEXTEN | ECHO), 0);
	CHECK_EQ(t.c_cflag & CSIZE, CS8);
	CHECK_EQ(t.c_iflag & ~IXOFF, 0);
	CHECK_EQ(t.c_oflag & OPOST, 0);
	CHECK_EQ(params().flags & 0x20, 0x20);
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	CHECK_EQ(tcsetattr(slave, 0, &t), 0);
	CHECK_EQ(fcntl(slave, F_SETFL, O_NONBLOCK), 0);

	static u8 all[256], got[256];
	for (int i = 0; i < 256; i++)
		all[i] = (u8)i;
	/* In: every byte reaches the reader as written. */
	CHECK_EQ(write(master, all, sizeof(all)), (long long)sizeof(all));
	CHECK_EQ(read_all(slave, got, 256), 256);
	CHECK(memcmp(all, got, 256) == 0);
	/* Out: no output processing, no stripping. */
	CHECK_EQ(write(slave, all, sizeof(all)), (long long)sizeof(all));
	memset(got, 0, sizeof(got));
	CHECK_EQ(read_all(master, got, 256), 256);
	CHECK(memcmp(all, got, 256) == 0);

	/* Back to cooked with 7 bits. */
	sg.flags = 0x18;
	CHECK_EQ(ioctl(slave, OTTY_SETPARAMS, &sg), 0);
	CHECK_EQ(tcgetattr(slave, &t), 0);
	CHECK_EQ(t.c_lflag & ICANON, ICANON);
	CHECK_EQ(t.c_cflag & CSIZE, CS7);
	CHECK_EQ(t.c_iflag & ISTRIP, ISTRIP);
}

int
main(void)
{
	master = open("/dev/ptyp0", O_RDWR);
	CHECK(master >= 0);
	slave = open("/dev/ttyp0", O_RDWR);
	CHECK(slave >= 0);
	if (master < 0 || slave < 0)
		u_done();
	CHECK_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
	parameters();
	records();
	raw_mode();
	(void)close(slave);
	(void)close(master);
	u_done();
}
