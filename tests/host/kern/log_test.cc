// The log device: one opener, consuming reads, poll, the control requests, waking
// readers and the SIGIO owner; a failed open and an overtaken reader.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"
#include "machine/standin_print.h"
#include "machine/standin_rnd_dev.h"

#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/filio.h"
#include "kern/ttycom.h"
#include "kern/log.h"
#include "kern/msgbuf.h"
#include "kern/param.h"
#include "kern/sigio.h"
#include "kern/systm.h"
#include "kern/uio.h"

using namespace vx;

namespace {


class Log : public ::testing::Test {
protected:
	std::vector<char> area;
	lwp *p = reinterpret_cast<lwp *>(0x1234);	/* the calling LWP */

	void SetUp() override
	{
		vxhost::reset();
		vxhost::print_reset();
		panicstr = nullptr;
		log_open = 0;
		logsoftc = {};
		make_buffer(64);
	}
	void TearDown() override
	{
		log_open = 0;
		msgbufp = nullptr;
		msgbufenabled = 0;
	}
	void make_buffer(size_t text)
	{
		area.assign(text + MSGBUF_HDRSIZE, 0);
		initmsgbuf(area.data(), area.size());
	}

	/* A read of up to n bytes into kernel memory; the error is stored. */
	std::string read(size_t n, int flags = 0, int *err = nullptr)
	{
		std::string out(n, '\0');
		iovec iov{out.data(), (uint32_t)n};
		uio u{&iov, 1, 0, (uint32_t)n, UIO_SYSSPACE, UIO_READ, nullptr};
		int e = logread(0, &u, flags);
		if (err)
			*err = e;
		out.resize(n - u.uio_resid);
		return out;
	}
};

TEST_F(Log, OnlyOneOpenerAtATime)
{
	vxhost::proc_pid_value = 77;
	EXPECT_EQ(0, logopen(0, 0, 0, p));
	EXPECT_EQ(1, log_open);
	EXPECT_EQ(77, logsoftc.sc_pgid);
	EXPECT_EQ(EBUSY, logopen(0, 0, 0, p));
	EXPECT_EQ(0, logclose(0, 0, 0, p));
	EXPECT_EQ(0, log_open);
	EXPECT_EQ(0, logopen(0, 0, 0, p));
}

TEST_F(Log, AFailedOpenLeavesTheDeviceClosedWithoutAnOwner)
{
	msgbufp->msg_magic = 0;
	vxhost::proc_pid_value = 55;
	EXPECT_EQ(ENXIO, logopen(0, 0, 0, p));
	EXPECT_EQ(0, log_open);
	EXPECT_EQ(0, logsoftc.sc_pgid);
	EXPECT_EQ(0, msgbufenabled);

	/* log() keeps reaching the console, and the device can be opened again later. */
	log(LOG_ERR, "lost?\n");
	EXPECT_EQ("lost?\n", vxhost::console());
	initmsgbuf(area.data(), area.size());
	EXPECT_EQ(0, logopen(0, 0, 0, p));
	EXPECT_EQ(55, logsoftc.sc_pgid);
}

TEST_F(Log, NoMessageBufferRefusesTheOpen)
{
	msgbufp = nullptr;
	EXPECT_EQ(ENXIO, logopen(0, 0, 0, p));
	EXPECT_EQ(0, log_open);
}

TEST_F(Log, ReadConsumesTheText)
{
	ASSERT_EQ(0, logopen(0, 0, 0, p));
	vx::printf("hello\n");
	EXPECT_EQ("hel", read(3));
	EXPECT_EQ("lo\n", read(100));
	int err = 0;
	EXPECT_EQ("", read(10, IO_NDELAY, &err));
	EXPECT_EQ(EWOULDBLOCK, err);
}

TEST_F(Log, ABlockingReadSleepsUntilTheNextMessage)
{
	ASSERT_EQ(0, logopen(0, 0, 0, p));
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) {
		vx::printf("news\n");
		return 0;
	});
	EXPECT_EQ("news\n", read(10));
	ASSERT_EQ(1u, vxhost::sleeps().size());
	EXPECT_EQ((const volatile void *)msgbufp, vxhost::sleeps()[0].chan);
	EXPECT_EQ(LOG_RDPRI | PCATCH, vxhost::sleeps()[0].pri);
	EXPECT_EQ("klog", vxhost::sleeps()[0].wmesg);
	EXPECT_EQ(0, vxhost::sleeps()[0].timo);
	/* The message woke the sleeping reader and cleared its bit. */
	ASSERT_EQ(1u, vxhost::wakeups().size());
	EXPECT_EQ((const volatile void *)msgbufp, vxhost::wakeups()[0]);
	EXPECT_EQ(0, logsoftc.sc_state & LOG_RDWAIT);
}

TEST_F(Log, ASignalEndsAWaitingRead)
{
	ASSERT_EQ(0, logopen(0, 0, 0, p));
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) { return EINTR; });
	int err = 0;
	EXPECT_EQ("", read(10, 0, &err));
	EXPECT_EQ(EINTR, err);
}

TEST_F(Log, AfterTheRingWrapsAReadCopiesTheEndRunThenTheStart)
{
	make_buffer(8);
	ASSERT_EQ(0, logopen(0, 0, 0, p));
	vx::printf("012345");
	EXPECT_EQ("0123", read(4));
	vx::printf("6789");	/* writes 6, 7 at the end and 8, 9 from the start */
	EXPECT_EQ("4567", read(4));
	EXPECT_EQ("89", read(100));

	vx::printf("abcdefg");	/* 2..7, then 0: wraps again */
	EXPECT_EQ("abcdefg", read(100));
}

TEST_F(Log, ACopyFaultAdvancesOnlyOverWhatWasCopied)
{
	ASSERT_EQ(0, logopen(0, 0, 0, p));
	vx::printf("abcdefgh");
	char first[3], second[8];
	iovec iov[2] = {{first, 3}, {second, 8}};
	uio u{iov, 2, 0, 11, UIO_USERSPACE, UIO_READ, nullptr};
	vxhost::set_user_fault(second, second + sizeof second);
	EXPECT_EQ(EFAULT, logread(0, &u, 0));
	vxhost::clear_user_fault();
	EXPECT_EQ(0, std::memcmp(first, "abc", 3));
	EXPECT_EQ("defgh", read(100));
}

/*
 * A writer laps the reader during its copy of 4 bytes from a 16-byte ring holding
 * "abcdefgh" (the stand-in copies after the writer ran). Whether it pushed the read index
 * past the reader's end or not as far, the reader goes on from the further of the two:
 * nothing beyond the write index, nothing delivered twice.
 */
TEST_F(Log, AnOvertakenReaderGoesOnFromTheFurtherIndex)
{
	const struct { const char *burst, *first; int unread; const char *rest; } cases[] = {
		{"0123456789AB", "89AB", 15, "fgh0123456789AB"},	/* pushed past the copy */
		{"ijklmnopq", "qbcd", 13, "efghijklmnopq"},		/* pushed by 2 of the 4 */
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.burst);
		make_buffer(16);
		log_open = 0;
		ASSERT_EQ(0, logopen(0, 0, 0, p));
		vx::printf("abcdefgh");
		bool once = false;
		vxhost::set_uiomove_hook([&] {
			if (!once) {
				once = true;
				vx::printf("%s", c.burst);
			}
		});
		EXPECT_EQ(c.first, read(4));
		vxhost::set_uiomove_hook(nullptr);
		EXPECT_EQ(c.unread, msgbuf_unread());
		EXPECT_EQ(c.rest, read(100));
		int err = 0;
		read(1, IO_NDELAY, &err);
		EXPECT_EQ(EWOULDBLOCK, err);
	}
}

TEST_F(Log, PollReportsReadableTextOrRecordsThePoller)
{
	ASSERT_EQ(0, logopen(0, 0, 0, p));
	EXPECT_EQ(0, logpoll(0, POLLIN | POLLOUT, p));
	EXPECT_EQ(1, vxhost::selrecords);
	/* A poll that asks for no readable data is recorded as well. */
	EXPECT_EQ(0, logpoll(0, POLLOUT, p));
	EXPECT_EQ(2, vxhost::selrecords);
	vx::printf("x");
	EXPECT_EQ(1, vxhost::selwakeups);
	EXPECT_EQ(POLLIN, logpoll(0, POLLIN | POLLOUT, p));
	EXPECT_EQ(POLLIN | POLLRDNORM, logpoll(0, POLLIN | POLLRDNORM, p));
	EXPECT_EQ(2, vxhost::selrecords);
	EXPECT_EQ(0, logpoll(0, POLLOUT, p));
	EXPECT_EQ(3, vxhost::selrecords);
}

TEST(LogNumbers, ControlRequestNumbers)
{
	const struct { u_long got, want; } numbers[] = {
		{FIONREAD, 0x4004667f}, {FIONBIO, 0x8004667e}, {FIOASYNC, 0x8004667d},
		{FIOSETOWN, 0x8004667c}, {FIOGETOWN, 0x4004667b}, {TIOCSPGRP, 0x80047476},
		{TIOCGPGRP, 0x40047477},
	};
	for (const auto &n : numbers)
		EXPECT_EQ(n.got, n.want);
	EXPECT_EQ(IO_NDELAY, 0x10);
}

TEST_F(Log, ControlRequests)
{
	make_buffer(8);
	ASSERT_EQ(0, logopen(0, 0, 0, p));
	vx::printf("012345");
	read(5);
	vx::printf("6789");	/* wraps: unread 5..9 */
	int n = -1;
	EXPECT_EQ(0, logioctl(0, FIONREAD, (caddr_t)&n, 0, p));
	EXPECT_EQ(5, n);

	int on = 1, off = 0;
	EXPECT_EQ(0, logioctl(0, FIONBIO, (caddr_t)&on, 0, p));
	EXPECT_EQ(0, logioctl(0, FIOASYNC, (caddr_t)&on, 0, p));
	EXPECT_EQ(LOG_ASYNC, logsoftc.sc_state & LOG_ASYNC);
	EXPECT_EQ(0, logioctl(0, FIOASYNC, (caddr_t)&off, 0, p));
	EXPECT_EQ(0, logsoftc.sc_state & LOG_ASYNC);

	struct { u_long set, get; int owner; } owners[] = {
		{FIOSETOWN, FIOGETOWN, 42}, {TIOCSPGRP, TIOCGPGRP, 7},
	};
	for (auto &o : owners) {
		int v = o.owner, got = 0;
		EXPECT_EQ(0, logioctl(0, o.set, (caddr_t)&v, 0, p));
		EXPECT_EQ(0, logioctl(0, o.get, (caddr_t)&got, 0, p));
		EXPECT_EQ(o.owner, got);
	}
	EXPECT_EQ(EPASSTHROUGH, logioctl(0, 0x20007479, (caddr_t)&on, 0, p));
}

TEST_F(Log, AnAsynchronousOwnerGetsSigioForEveryMessage)
{
	vxhost::proc_pid_value = 9;
	ASSERT_EQ(0, logopen(0, 0, 0, p));
	int on = 1;
	ASSERT_EQ(0, logioctl(0, FIOASYNC, (caddr_t)&on, 0, p));
	vx::printf("one\n");
	log(LOG_INFO, "two\n");
	ASSERT_EQ(2u, vxhost::signals().size());
	EXPECT_EQ(9, vxhost::signals()[1].pgid);
	EXPECT_EQ(SIGIO, vxhost::signals()[1].signo);

	/* Closing clears the state bits; a closed device wakes nobody. */
	logclose(0, 0, 0, p);
	vx::printf("three\n");
	EXPECT_EQ(2u, vxhost::signals().size());
	EXPECT_EQ(0, logsoftc.sc_state);
}

/* The switch row carries the device's own entries; what it lacks is refused. */
TEST_F(Log, TheSwitchRowReachesTheDevice)
{
	const struct cdevsw &sw = log_cdevsw;
	vx::dev_t dev = makedev(LOG_MAJOR, 0);
	ASSERT_EQ(0, sw.d_open(dev, 0, 0, p));
	EXPECT_EQ(EBUSY, sw.d_open(dev, 0, 0, p));
	vx::printf("via switch\n");

	int unread = 0;
	EXPECT_EQ(0, sw.d_ioctl(dev, FIONREAD, reinterpret_cast<caddr_t>(&unread), 0, p));
	EXPECT_EQ(11, unread);
	EXPECT_EQ(POLLIN, sw.d_poll(dev, POLLIN, p));

	std::string out(32, '\0');
	iovec iov{out.data(), (uint32_t)out.size()};
	uio u{&iov, 1, 0, (uint32_t)out.size(), UIO_SYSSPACE, UIO_READ, nullptr};
	EXPECT_EQ(0, sw.d_read(dev, &u, 0));
	out.resize(out.size() - u.uio_resid);
	EXPECT_EQ("via switch\n", out);

	u.uio_direction = UIO_WRITE;
	EXPECT_EQ(ENODEV, sw.d_write(dev, &u, 0));
	EXPECT_EQ((paddr_t)-1, sw.d_mmap(dev, 0, 1));
	EXPECT_EQ(&logkqfilter, sw.d_kqfilter);
	EXPECT_EQ(nullptr, sw.d_tty);
	EXPECT_EQ(D_OTHER, sw.d_type);

	EXPECT_EQ(0, sw.d_close(dev, 0, 0, p));
	EXPECT_EQ(0, log_open);
}

/* Read notes only; a logged message fires them with the unread length. */
TEST_F(Log, KernelEventNotesReportTheUnreadText)
{
	vxhost::rnd_dev_standin_reset();
	ASSERT_EQ(0, logopen(0, 0, 0, p));
	struct vx::knote first{}, second{}, wr{};
	first.kn_kevent.filter = second.kn_kevent.filter = EVFILT_READ;
	wr.kn_kevent.filter = EVFILT_WRITE;
	EXPECT_EQ(1, logkqfilter(0, &wr));
	ASSERT_EQ(0, logkqfilter(0, &first));
	ASSERT_EQ(0, logkqfilter(0, &second));
	EXPECT_EQ(&second, logsoftc.sc_selp.sel_klist);	/* at the head */
	EXPECT_EQ(&first, second.kn_objnext);
	EXPECT_EQ(0, first.kn_filtops->f_event(&first, 0));	/* nothing to read yet */

	vx::printf("abc");
	auto &rd = vxhost::rnd_dev_standin();
	ASSERT_EQ(1u, rd.knote_hints.size());
	EXPECT_EQ(0, rd.knote_hints[0]);
	EXPECT_EQ(2u, rd.knote_active.size());
	EXPECT_EQ(3, first.kn_kevent.data);

	/* After the ring wrapped the count still spans the end of the ring. */
	make_buffer(8);
	vx::printf("012345");
	EXPECT_EQ("0123", read(4));
	vx::printf("6789");
	EXPECT_EQ(1, first.kn_filtops->f_event(&first, 0));
	EXPECT_EQ(6, first.kn_kevent.data);

	second.kn_filtops->f_detach(&second);
	EXPECT_EQ(&first, logsoftc.sc_selp.sel_klist);
	first.kn_filtops->f_detach(&first);
	EXPECT_EQ(nullptr, logsoftc.sc_selp.sel_klist);
}

} // namespace
