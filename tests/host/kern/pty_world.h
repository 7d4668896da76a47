/*
 * The pseudo-terminal tests' world: the real terminal layer and process layer, the pty
 * table attached afresh for each test, the slave, master and multiplexor switches at
 * majors 4, 5 and 165, and calls of their entries as a process of a session of its own.
 * Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_KERN_PTY_WORLD_H_
#define _TESTS_HOST_KERN_PTY_WORLD_H_

#include <string>

#include "proc_world.h"
#include "machine/host.h"
#include "machine/standin_alloc.h"
#include "machine/standin_proc.h"

#include "kern/conf.h"
#include "kern/file.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/select.h"
#include "kern/signal.h"
#include "kern/tty.h"
#include "kern/tty_pty.h"
#include "kern/ttycom.h"
#include "kern/uio.h"
#include "machine/intr.h"

constexpr int PTS_MAJOR = 4, PTC_MAJOR = 5, PTM_MAJOR = 165;

inline vx::dev_t slave_dev(int n) { return vx::makedev(PTS_MAJOR, (uint32_t)n); }
inline vx::dev_t master_dev(int n) { return vx::makedev(PTC_MAJOR, (uint32_t)n); }

class PtyWorld : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	/* The entries of a switch, called as process p (the leader by default). */
	int open(vx::dev_t dev, int flags = vx::FF_READ | vx::FF_WRITE, vx::proc *p = nullptr);
	int close(vx::dev_t dev, int flags = vx::FF_READ | vx::FF_WRITE);
	int read(vx::dev_t dev, std::string *got, size_t n, int ioflag = vx::IO_NDELAY);
	int write(vx::dev_t dev, const std::string &s, int ioflag = 0, uint32_t *resid = nullptr);
	int ioctl(vx::dev_t dev, u_long cmd, void *data, int flag = vx::FF_READ | vx::FF_WRITE);
	int ioctl_int(vx::dev_t dev, u_long cmd, int v) { return ioctl(dev, cmd, &v); }
	int poll(vx::dev_t dev, int events);
	/* Both sides of pair n open, master first. */
	void open_pair(int n);
	vx::tty *tty_of(int n) { return vx::pty_pairs[n]->pp_tty; }

	ProcWorld world;
	vx::proc *leader = nullptr;
};

#endif
