// The terminal test world (tty_world.h).
#include <gtest/gtest.h>

#include "tty_world.h"

#include "kern/conf.h"
#include "kern/proc_export.h"

using namespace vx;

namespace {
// Builds a terminal with a fake driver and three processes around it, then lets a test feed input
// and read or write through the line discipline. The driver hooks and the device switch entries
// share this one record, which SetUp replaces before each test. SetUp has to create the session
// before it attaches the terminal, and TearDown detaches the terminal before freeing it and
// letting the processes go.
FakeDriver g_driver;

// Counts the call even when stalled, so a test can see that output was started though nothing left
// the queue. Otherwise it drains the queue, and the cast to char drops quote flags.
void
fake_start(struct tty *t)
{
	g_driver.starts++;
	if (g_driver.stalled)
		return;
	for (int c; (c = getc(&t->t_outq)) != -1;)
		g_driver.out += (char)c;
}

// Records the settings before answering, so a request refused through param_error still shows in
// params.
int
fake_param(struct tty *, struct termios *t)
{
	g_driver.params.push_back(*t);
	return g_driver.param_error;
}

int
fake_hwiflow(struct tty *, int block)
{
	g_driver.hwiflow.push_back(block);
	return 1;
}
}

FakeDriver &fake_driver() { return g_driver; }

void
TtyWorld::SetUp()
{
	vxhost::reset();
	vxhost::proc_reset();
	world.boot();
	tty_init();
	g_driver = FakeDriver{};
	leader = world.spawn(&proc0);
	ASSERT_EQ(0, world.as(leader, [&](lwp *) { return enterpgrp(leader, leader->p_pid, 1); }));
	// Spawned after the leader entered its new group, so member starts in that group; bg is then
	// moved into a group of its own within the session.
	member = world.spawn(leader);
	bg = world.spawn(leader);
	ASSERT_EQ(0, world.as(bg, [&](lwp *) { return enterpgrp(bg, bg->p_pid, 0); }));
	tp = ttymalloc();
	g_driver.tty = tp;
	tp->t_oproc = fake_start;
	tp->t_param = fake_param;
	tp->t_hwiflow = fake_hwiflow;
	ttychars(tp);
	tp->t_cflag = CREAD | CLOCAL;
	tp->t_ispeed = tp->t_ospeed = 9600;
	ttsetwater(tp);
	tp->t_state |= TTS_CARRIER;
	(void)ttylopen(0, tp);
	ASSERT_EQ(0, ttioctl(tp, TIOCSCTTY, nullptr, FREAD, leader));
	// Both processes were spawned before the terminal was attached, so the flag is set by hand.
	member->p_flag |= P_CONTROLT;
	bg->p_flag |= P_CONTROLT;
	// Signals posted during set-up are dropped, so a test sees its own.
	vxhost::posted_signals().clear();
}

void
TtyWorld::TearDown()
{
	// No terminal means SetUp stopped early, and there is nothing to detach.
	if (tp == nullptr)
		return;
	vxhost::set_sleep_script(nullptr);
	// A console pointer left on this terminal would dangle after ttyfree, as would the session's
	// pointers below.
	if (constty == tp)
		constty = nullptr;
	struct session *s = proc_session(leader);
	s->s_ttyp = nullptr;
	s->s_ttyvp = nullptr;
	(void)ttyclose(tp);
	ttyfree(tp);
	world.leave(bg);
	world.leave(member);
	world.leave(leader);
}

void
TtyWorld::feed(const std::vector<int> &cs)
{
	// The priority level is raised and restored around each character, as for separate interrupts.
	for (int c : cs) {
		int s = spltty();
		(void)tp->t_linesw->l_rint(c, tp);
		splx(s);
	}
}

void
TtyWorld::feed(const std::string &s)
{
	feed(chars(s));
}

std::vector<int>
TtyWorld::contents(char_queue *q)
{
	std::vector<int> v;
	int c;
	for (u_char *cp = firstc(q, &c); cp != nullptr; cp = nextc(q, cp, &c))
		v.push_back(c);
	return v;
}

std::vector<int>
TtyWorld::chars(const std::string &s)
{
	std::vector<int> v;
	// Going through unsigned char keeps bytes from 0x80 up in 128 to 255; a negative int would
	// have high bits set, where flags are carried.
	for (unsigned char c : s)
		v.push_back(c);
	return v;
}

int
TtyWorld::read(std::string *got, size_t n, int flags, proc *as)
{
	// The extra byte keeps the buffer non-empty when n is 0.
	std::vector<char> buf(n + 1);
	struct iovec iov = {buf.data(), (uint32_t)n};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (uint32_t)n;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = UIO_READ;
	int error = world.as(as != nullptr ? as : leader,
	    [&](lwp *) { return tp->t_linesw->l_read(tp, &uio, flags); });
	// The length is what was moved, even on error: n of 10 with a residual of 7 gives three
	// characters.
	got->assign(buf.data(), n - uio.uio_resid);
	return error;
}

int
TtyWorld::write(const std::string &s, uint32_t *resid, int flags, proc *as)
{
	// iov_base is not const, so the data comes from a private copy that outlives the call.
	std::string copy = s;
	struct iovec iov = {copy.data(), (uint32_t)copy.size()};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (uint32_t)copy.size();
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = UIO_WRITE;
	int error = world.as(as != nullptr ? as : leader,
	    [&](lwp *) { return tp->t_linesw->l_write(tp, &uio, flags); });
	if (resid != nullptr)
		*resid = uio.uio_resid;
	return error;
}

int
TtyWorld::ioctl(proc *p, u_long cmd, void *data, int flag)
{
	return world.as(p, [&](lwp *) {
		return ttioctl(tp, cmd, static_cast<caddr_t>(data), flag, p);
	});
}

void
TtyWorld::settings(uint32_t iflag, uint32_t oflag, uint32_t lflag)
{
	tp->t_iflag = iflag;
	tp->t_oflag = oflag;
	tp->t_lflag = lflag;
}

namespace vx {
namespace {
void fake_stop(struct tty *, int flags) { g_driver.stops.push_back(flags); }
struct tty *fake_tty(dev_t) { return g_driver.tty; }
const struct cdevsw fake_cdevsw = {nullptr, nullptr, nullptr, nullptr, nullptr, fake_stop,
	fake_tty, nullptr, nullptr, nullptr, D_TTY};
}
/* Every device is the fake terminal's. */
const struct cdevsw *cdevsw_lookup(dev_t) { return &fake_cdevsw; }
void vmspace_export_sizes(const struct vmspace *, struct vmspace_sizes *sz)
{
	*sz = {g_driver.rss, 0, 0, 0};
}

/* The signal layer's test, over the process's sets, as the real one reads them. */
bool sigismasked(struct proc *p, int signo)
{
	return sigismember(&p->ps_sigmask, signo) || sigismember(&p->ps_sigignore, signo);
}
}
