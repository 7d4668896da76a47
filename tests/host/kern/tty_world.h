/*
 * A terminal world for host tests: a session with a leader, a foreground member and a
 * background group over the real process layer; a terminal allocated by the terminal
 * layer with a fake driver (start routine draining output into a string unless
 * stalled, recording parameter and hardware-flow hooks); input fed at spltty as an
 * interrupt handler would. Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_KERN_TTY_WORLD_H_
#define _TESTS_HOST_KERN_TTY_WORLD_H_

#include <string>
#include <vector>

#include "proc_world.h"
#include "machine/host.h"
#include "machine/standin_alloc.h"
#include "machine/standin_proc.h"

#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/signal.h"
#include "kern/tty.h"
#include "kern/ttycom.h"
#include "kern/uio.h"
#include "machine/intr.h"

struct FakeDriver {
	std::string out;		/* what the start routine took off the output queue */
	bool stalled = false;		/* the start routine leaves output queued */
	std::vector<vx::termios> params;
	int param_error = 0;
	std::vector<int> hwiflow;	/* 1 block, 0 unblock */
	int starts = 0;
	std::vector<int> stops;		/* the device switch's stop entry: its flags */
	vx::tty *tty = nullptr;		/* what the switch's tty entry answers */
	uint32_t rss = 0;		/* resident pages of every address space */
};

FakeDriver &fake_driver();

class TtyWorld : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	/* Input characters as the driver's receive interrupt delivers them. */
	void feed(const std::vector<int> &cs);
	void feed(const std::string &s);
	/* The queue's characters with their quote flags, without removing them. */
	static std::vector<int> contents(vx::char_queue *q);
	static std::vector<int> chars(const std::string &s);
	/* Reading and writing through the discipline as the current process. */
	int read(std::string *got, size_t n, int flags = 0, vx::proc *as = nullptr);
	int write(const std::string &s, uint32_t *resid = nullptr, int flags = 0,
	    vx::proc *as = nullptr);
	int ioctl(vx::proc *p, u_long cmd, void *data, int flag = vx::FREAD | vx::FWRITE);
	void settings(uint32_t iflag, uint32_t oflag, uint32_t lflag);
	std::vector<vxhost::PostedSignal> signals() { return vxhost::posted_signals(); }

	ProcWorld world;
	vx::proc *leader = nullptr;	/* session leader, in the foreground group */
	vx::proc *member = nullptr;	/* another process of the foreground group */
	vx::proc *bg = nullptr;		/* leader's child in a background group */
	vx::tty *tp = nullptr;
};

#endif
