/* The console: a terminal on descriptors 0-2, its attributes read and set back unchanged. */
#include "u.h"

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
	u_done();
}
