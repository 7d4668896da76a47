/*
 * The console: a terminal on descriptors 0-2, its attributes read and set back unchanged.
 * Then the line discipline driven through the pseudo-terminal pair /dev/ptyp0 (master,
 * playing the keyboard and screen) and /dev/ttyp0 (slave): line editing with its echoes,
 * the non-canonical VMIN/VTIME reads, simulated input and its refusals, and the end of
 * file a slave sees once its master is gone.
 */
#include "u.h"

int setsid(void);

#define TIOCSTI 0x80017472u
#define TIOCSCTTY 0x20007461u
#define FIONREAD 0x4004667fu

/* Local flags. */
#define ECHOKE 0x1
#define ECHOE 0x2
#define ECHOK 0x4
#define ECHO 0x8
#define ECHOCTL 0x40
#define ALTWERASE 0x200
#define ICANON 0x100
/* Control characters. */
#define VMIN 16
#define VTIME 17

/* A uid that is not the superuser's. */
#define OTHER_UID 1000

static int master, slave;
static struct termios fresh;

/* Everything the slave's discipline queued for output, read from the master. */
static int
screen(char *buf, int cap)
{
	int n = 0;
	for (;;) {
		int r = read(master, buf + n, cap - 1 - n);
		if (r <= 0)
			break;
		n += r;
	}
	CHECK_EQ(errno, EAGAIN);
	buf[n] = '\0';
	return n;
}

static void
set_lflag(u32 lflag)
{
	struct termios t = fresh;
	t.c_lflag = lflag;
	CHECK_EQ(tcsetattr(slave, 0, &t), 0);
}

static void
set_raw(int vmin, int vtime)
{
	struct termios t = fresh;
	t.c_lflag &= ~(u32)(ICANON | ECHO);
	t.c_cc[VMIN] = (u8)vmin;
	t.c_cc[VTIME] = (u8)vtime;
	CHECK_EQ(tcsetattr(slave, 0, &t), 0);
}

/* Typed on the keyboard: what the screen shows and the line the program reads. */
struct typed {
	const char *what;
	u32 lflag;
	const char *keys;
	const char *echo;
	const char *line;
};

static const struct typed editing[] = {
	/* An ordinary character erased: one cell backed over. */
	{"erase", 0x5cb, "ab\x7f" "c\n", "ab\b \bc\r\n", "ac\n"},
	/* A control character shown as ^A takes two cells. */
	{"erase ^A", 0x5cb, "a\x01\x7f\n", "a^A\b \b\b \b\r\n", "a\n"},
	/* Kill with ECHOKE rubs out the whole line it echoed. */
	{"kill, ECHOKE", 0x5cb, "xyz\x15q\n", "xyz\b \b\b \b\b \bq\r\n", "q\n"},
	/* Kill with ECHOK only: the kill character, then a new line. */
	{"kill, ECHOK", (0x5cb & ~ECHOKE) | ECHOK, "xyz\x15q\n", "xyz^U\r\nq\r\n", "q\n"},
	/* Word erase: the trailing blanks and the word, not the blank before it. */
	{"word erase", 0x5cb, "one two  \x17x\n", "one two  \b \b\b \b\b \b\b \b\b \bx\r\n",
	    "one x\n"},
	/* Without the alternate rule a word runs to a blank; with it, to a change of class. */
	{"word erase, one word", 0x5cb, "foo.bar\x17\n",
	    "foo.bar\b \b\b \b\b \b\b \b\b \b\b \b\b \b\r\n", "\n"},
	{"word erase, ALTWERASE", 0x5cb | ALTWERASE, "foo.bar\x17\n",
	    "foo.bar\b \b\b \b\b \b\r\n", "foo.\n"},
	/* The end-of-file character ends the line without being read; the cursor goes back
	 * onto the ^ of its echo. */
	{"end of file", 0x5cb, "abc\x04", "abc^D\b\b", "abc"},
};

static void
line_editing(void)
{
	char buf[128];
	for (unsigned i = 0; i < sizeof(editing) / sizeof(editing[0]); i++) {
		const struct typed *c = &editing[i];
		set_lflag(c->lflag);
		int len = (int)strlen(c->keys);
		CHECK_EQ(write(master, c->keys, len), len);
		int n = screen(buf, sizeof(buf));
		if (n != (int)strlen(c->echo) || memcmp(buf, c->echo, n) != 0)
			dprintf(1, "  %s: echo of %d bytes differs\n", c->what, n);
		CHECK(n == (int)strlen(c->echo) && memcmp(buf, c->echo, n) == 0);
		n = read(slave, buf, sizeof(buf));
		if (n != (int)strlen(c->line) || memcmp(buf, c->line, n) != 0)
			dprintf(1, "  %s: read %d bytes\n", c->what, n);
		CHECK(n == (int)strlen(c->line) && memcmp(buf, c->line, n) == 0);
	}
	/* The end-of-file character on an empty line: a read of nothing. */
	CHECK_EQ(write(master, "\x04", 1), 1);
	(void)screen(buf, sizeof(buf));
	CHECK_EQ(read(slave, buf, sizeof(buf)), 0);
}

static void
noncanonical(void)
{
	char buf[16];
	struct pollfd pfd = {slave, POLLIN, 0};

	/* VMIN 0, VTIME 0: at once, with what is there, even nothing. */
	set_raw(0, 0);
	CHECK_EQ(read(slave, buf, sizeof(buf)), 0);
	CHECK_EQ(write(master, "abc", 3), 3);
	CHECK_EQ(read(slave, buf, sizeof(buf)), 3);
	CHECK(memcmp(buf, "abc", 3) == 0);

	/* VMIN 5, VTIME 0: three characters are not readable yet, five are. */
	set_raw(5, 0);
	CHECK_EQ(write(master, "abc", 3), 3);
	CHECK_EQ(poll(&pfd, 1, 0), 0);
	int count = -1;
	CHECK_EQ(ioctl(slave, FIONREAD, &count), 0);
	CHECK_EQ(count, 0);
	CHECK_EQ(fcntl(slave, F_SETFL, O_NONBLOCK), 0);
	CHECK_EQ(read(slave, buf, sizeof(buf)), -1);
	CHECK_EQ(errno, EAGAIN);
	CHECK_EQ(fcntl(slave, F_SETFL, 0), 0);
	CHECK_EQ(write(master, "de", 2), 2);
	CHECK_EQ(poll(&pfd, 1, 0), 1);
	CHECK_EQ(pfd.revents, POLLIN);
	CHECK_EQ(read(slave, buf, sizeof(buf)), 5);
	CHECK(memcmp(buf, "abcde", 5) == 0);

	/* VMIN 0, VTIME 1: nothing arrives, the time-out ends the read with nothing. */
	set_raw(0, 1);
	CHECK_EQ(read(slave, buf, sizeof(buf)), 0);

	/* VMIN 5, VTIME 1: two characters, then the time-out after the last one. */
	set_raw(5, 1);
	CHECK_EQ(write(master, "xy", 2), 2);
	CHECK_EQ(read(slave, buf, sizeof(buf)), 2);
	CHECK(memcmp(buf, "xy", 2) == 0);
}

static void
simulated_input(void)
{
	char buf[16];
	set_raw(1, 0);

	/* The superuser may put a character into any terminal's input. */
	char c = 'z';
	CHECK_EQ(ioctl(slave, TIOCSTI, &c), 0);
	CHECK_EQ(read(slave, buf, sizeof(buf)), 1);
	CHECK_EQ(buf[0], 'z');

	/* Anyone else needs read access, then the terminal as controlling terminal. */
	pid_t pid = fork();
	if (pid == 0) {
		if (setuid(OTHER_UID) != 0)
			_exit(90);
		int w = open("/dev/ttyp0", O_WRONLY);
		int rw = open("/dev/ttyp0", O_RDWR);
		if (w < 0 || rw < 0)
			_exit(91);
		char k = 'k';
		if (ioctl(w, TIOCSTI, &k) != -1 || errno != EPERM)
			_exit(92);
		if (ioctl(rw, TIOCSTI, &k) != -1 || errno != EACCES)
			_exit(93);
		_exit(0);
	}
	int status = -1;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	CHECK_EQ(status, 0);
	/* Nothing of theirs arrived. */
	CHECK_EQ(fcntl(slave, F_SETFL, O_NONBLOCK), 0);
	CHECK_EQ(read(slave, buf, sizeof(buf)), -1);
	CHECK_EQ(errno, EAGAIN);
	CHECK_EQ(fcntl(slave, F_SETFL, 0), 0);
}

/* Last: the session leader's exit revokes its controlling terminal, every slave descriptor. */
static void
simulated_input_by_controlling_process(void)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (setsid() < 0)
			_exit(90);
		int fd = open("/dev/ttyp0", O_RDWR);
		if (fd < 0 || ioctl(fd, TIOCSCTTY) != 0)
			_exit(91);
		if (setuid(OTHER_UID) != 0)
			_exit(92);
		char k = 'k', got = 0;
		if (ioctl(fd, TIOCSTI, &k) != 0)
			_exit(93);
		if (read(fd, &got, 1) != 1 || got != 'k')
			_exit(94);
		_exit(0);
	}
	int status = -1;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	CHECK_EQ(status, 0);
}

static void
pty_pair(void)
{
	master = open("/dev/ptyp0", O_RDWR);
	CHECK(master >= 0);
	/* One master at a time. */
	CHECK_EQ(open("/dev/ptyp0", O_RDWR), -1);
	CHECK_EQ(errno, EIO);
	slave = open("/dev/ttyp0", O_RDWR);
	CHECK(slave >= 0);
	if (master < 0 || slave < 0)
		return;
	CHECK(isatty(slave));
	CHECK_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);

	/* A slave opened for the first time has the default settings. */
	CHECK_EQ(tcgetattr(slave, &fresh), 0);
	CHECK_EQ(fresh.c_iflag, 0x2b02);
	CHECK_EQ(fresh.c_oflag, 0x7);
	CHECK_EQ(fresh.c_cflag, 0x4b00);
	CHECK_EQ(fresh.c_lflag, 0x5cb);
	CHECK_EQ(fresh.c_ispeed, 9600);
	CHECK_EQ(fresh.c_ospeed, 9600);
	static const u8 defchars[NCCS] = {4, 0xff, 0xff, 0x7f, 0x17, 0x15, 0x12, 0xff, 3, 0x1c,
	    0x1a, 0x19, 0x11, 0x13, 0x16, 0x0f, 1, 0, 0x14, 0xff};
	CHECK(memcmp(fresh.c_cc, defchars, NCCS) == 0);

	line_editing();
	noncanonical();
	simulated_input();

	/* The master gone: the slave reads the end of file and may not write. */
	char buf[8];
	CHECK_EQ(close(master), 0);
	CHECK_EQ(read(slave, buf, sizeof(buf)), 0);
	CHECK_EQ(write(slave, "x", 1), -1);
	CHECK_EQ(errno, EIO);

	/* A master again (the pair is free once its master closed): carrier for the slave. */
	master = open("/dev/ptyp0", O_RDWR);
	CHECK(master >= 0);
	simulated_input_by_controlling_process();
	(void)close(slave);	/* revoked by then */
	CHECK_EQ(close(master), 0);
}

int
main(void)
{
	struct termios t, again;
	CHECK_EQ(u_need(tcgetattr(0, &t), "ioctl"), 0);
	CHECK(isatty(0));
	CHECK(isatty(1));
	int p[2];
	CHECK_EQ(pipe(p), 0);
	CHECK(!isatty(p[0]));
	CHECK_EQ(errno, ENOTTY);
	CHECK_EQ(tcsetattr(0, 0, &t), 0);
	CHECK_EQ(tcgetattr(0, &again), 0);
	CHECK(memcmp(&t, &again, sizeof(t)) == 0);
	CHECK_EQ(tcgetattr(99, &again), -1);
	CHECK_EQ(errno, EBADF);
	close(p[0]);
	close(p[1]);

	pty_pair();
	u_done();
}
