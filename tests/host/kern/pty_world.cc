// The pseudo-terminal test world (pty_world.h).
#include <gtest/gtest.h>

#include "pty_world.h"

#include "kern/filedesc.h"
#include "kern/lwp.h"
#include "pty_vfs_fakes.h"
#include "kern/proc.h"

using namespace vx;

namespace vx {

/* The image's rows of the three switches, and nothing else. */
const struct cdevsw *
cdevsw_lookup(dev_t dev)
{
	switch (major(dev)) {
	case PTS_MAJOR: return &pts_cdevsw;
	case PTC_MAJOR: return &ptc_cdevsw;
	case PTM_MAJOR: return &ptm_cdevsw;
	default: return nullptr;
	}
}

int
cdevsw_lookup_major(const struct cdevsw *cd)
{
	if (cd == &pts_cdevsw)
		return PTS_MAJOR;
	if (cd == &ptc_cdevsw)
		return PTC_MAJOR;
	if (cd == &ptm_cdevsw)
		return PTM_MAJOR;
	return -1;
}

/* The pools of descriptor tables, made once. */
void
pty_world_pools()
{
	// The flag is static because SetUp runs this for each test, while the pools must be
	// initialised once per program.
	static bool ready;
	if (!ready) {
		filedesc_init();
		ready = true;
	}
}

bool
sigismasked(struct proc *p, int signo)
{
	// A signal counts as masked when it is either blocked or ignored, so a caller can't tell the
	// two apart.
	return sigismember(&p->ps_sigmask, signo) || sigismember(&p->ps_sigignore, signo);
}

} // namespace vx

void
PtyWorld::SetUp()
{
	vxhost::reset();
	vxhost::proc_reset();
	world.boot();
	tty_init();
	pty_world_pools();
	ptyfake::reset();
	ptyfake::make_pairs(40);
	leader = world.spawn(&proc0);
	leader->p_fd = fdinit(leader);
	// The group takes the leader's own pid and the last argument asks for a new session, so the
	// leader heads both. A failed assertion here ends SetUp, and GoogleTest then skips the test
	// body.
	ASSERT_EQ(0, world.as(leader, [&](lwp *) { return enterpgrp(leader, leader->p_pid, 1); }));
	// A fresh table for every test: the pairs of earlier tests are forgotten.
	pty_pairs = nullptr;
	// The count goes to zero together with the table pointer, before ptyattach, so that the 16
	// pairs are built from nothing and no stale slot is reached.
	npty = 0;
	pty_limit = PTY_DEFAULT_LIMIT;
	pty_naming = nullptr;
	ptyattach(16);
	// Signals posted during the set-up are dropped, so a test sees just those it causes itself.
	vxhost::posted_signals().clear();
}

void
PtyWorld::TearDown()
{
	vxhost::set_sleep_script(nullptr);
	for (int i = 0; i < npty; i++) {
		struct pty_pair *pp = pty_pairs[i];
		// A slot of the table may be empty.
		if (pp == nullptr)
			continue;
		struct tty *tp = pp->pp_tty;
		// The ttys let go of the session and group before the leader that heads them leaves.
		tp->t_session = nullptr;
		tp->t_pgrp = nullptr;
		tp->t_oproc = nullptr;
		tp->t_state = 0;
	}
	world.leave(leader);
}

int
PtyWorld::open(vx::dev_t dev, int flags, proc *p)
{
	return world.as(p != nullptr ? p : leader,
	    [&](lwp *l) { return cdevsw_lookup(dev)->d_open(dev, flags, 0, l); });
}

int
PtyWorld::close(vx::dev_t dev, int flags)
{
	return world.as(leader, [&](lwp *l) { return cdevsw_lookup(dev)->d_close(dev, flags, 0, l); });
}

int
PtyWorld::read(vx::dev_t dev, std::string *got, size_t n, int ioflag)
{
	// The filler byte makes any part of the buffer that the driver counted but did not write show
	// up in the result.
	std::string buf(n, '\xee');
	struct iovec iov = {buf.data(), (uint32_t)n};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (uint32_t)n;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = UIO_READ;
	int error = world.as(leader, [&](lwp *) { return cdevsw_lookup(dev)->d_read(dev, &uio, ioflag); });
	// What was moved is the request less the residual: n = 10 with 7 left over gives 3 bytes. This
	// runs on an error too, so a partial read is still reported.
	got->assign(buf.data(), n - uio.uio_resid);
	return error;
}

int
PtyWorld::write(vx::dev_t dev, const std::string &s, int ioflag, uint32_t *resid)
{
	// The iovec needs a writable pointer, hence a copy of the const argument.
	std::string copy = s;
	struct iovec iov = {copy.data(), (uint32_t)copy.size()};
	struct uio uio = {};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (uint32_t)copy.size();
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = UIO_WRITE;
	int error = world.as(leader, [&](lwp *) { return cdevsw_lookup(dev)->d_write(dev, &uio, ioflag); });
	if (resid != nullptr)
		*resid = uio.uio_resid;
	return error;
}

int
PtyWorld::ioctl(vx::dev_t dev, u_long cmd, void *data, int flag)
{
	return world.as(leader, [&](lwp *l) {
		return cdevsw_lookup(dev)->d_ioctl(dev, cmd, static_cast<caddr_t>(data), flag, l);
	});
}

int
PtyWorld::poll(vx::dev_t dev, int events)
{
	return world.as(leader, [&](lwp *l) { return cdevsw_lookup(dev)->d_poll(dev, events, l); });
}

void
PtyWorld::open_pair(int n)
{
	// A failed assertion returns from this helper alone; the calling test goes on unless it checks
	// for the failure.
	ASSERT_EQ(0, open(master_dev(n)));
	ASSERT_EQ(0, open(slave_dev(n)));
}
