// Pseudo-terminals: the table and its limit, first-open settings, the data paths both
// ways, packet, remote and user-control modes, the master's requests, end of file and
// hang-up after either side closes.
#include <gtest/gtest.h>

#include <cstring>

#include "pty_world.h"

#include "kern/errno.h"
#include "kern/event.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/sysctl.h"
#include "kern/termios.h"

using namespace vx;

namespace {

/* The kernel's numbers, which the host's errno.h gives other values. */
constexpr int K_EWOULDBLOCK = 35;
constexpr int K_EIO = 5;
constexpr int K_ENXIO = 6;
constexpr int K_EBUSY = 16;
constexpr int K_EINVAL = 22;

using PtyTable = PtyWorld;
using PtyData = PtyWorld;
using PtyModes = PtyWorld;

// Takes ints so that values such as 0x00 or 0x40 need no casts. The result carries its own length,
// so a zero byte inside it still counts in a comparison.
std::string
bytes(std::initializer_list<int> v)
{
	std::string s;
	for (int c : v)
		s += (char)c;
	return s;
}

// Copies the memory image of the structure, padding included if there is any, because a
// packet-mode read hands the master the settings in that raw form.
std::string
termios_bytes(const struct termios &t)
{
	return std::string(reinterpret_cast<const char *>(&t), sizeof(t));
}

} // namespace

// Clearing the table pointer lets each row attach as if none had been made. A count of 1 is
// replaced by 16 just as 0 is, while 2 is the smallest count taken as given.
TEST_F(PtyTable, AttachCountBelowTwoBecomesSixteen)
{
	const struct { int count; int npty; } rows[] = {{0, 16}, {1, 16}, {2, 2}, {5, 5}};
	for (const auto &r : rows) {
		pty_pairs = nullptr;
		ptyattach(r.count);
		EXPECT_EQ(npty, r.npty) << r.count;
		EXPECT_EQ(pty_naming, &ptm_qoxpty);
		EXPECT_EQ(pts_major, PTS_MAJOR);
		EXPECT_EQ(ptc_major, PTC_MAJOR);
	}
}

// Minor 20 lies past a table of 16, so the open has to enlarge it first. Growing creates no pairs
// by itself: slot 19 stays null, and only the opened slot is filled. Looking up minor 40, past the
// new end, gives null and must not index the table.
TEST_F(PtyTable, Minor20WithSixteenPairsGrowsTheTableTo32)
{
	ASSERT_EQ(npty, 16);
	EXPECT_EQ(0, open(master_dev(20)));
	EXPECT_EQ(npty, 32);
	ASSERT_NE(pty_pairs[20], nullptr);
	EXPECT_EQ(pty_pairs[19], nullptr);
	EXPECT_EQ(ptytty(slave_dev(20)), pty_pairs[20]->pp_tty);
	EXPECT_EQ(ptytty(slave_dev(40)), nullptr);
	/* The pair's terminal names the slave, so flushes reach the slave's stop entry. */
	EXPECT_EQ(pty_pairs[20]->pp_tty->t_dev, slave_dev(20));
}

// The order of the two opens matters. The refused one must leave npty at 16, which could not be
// seen once minor 991 had grown the table to 992.
TEST_F(PtyTable, MinorAtTheLimitIsRefusedWithTheTableFullLine)
{
	vxhost::console_clear();
	EXPECT_EQ(K_ENXIO, open(master_dev(992)));
	EXPECT_EQ(vxhost::console(), "pty: table is full - increase kern.maxptys\n");
	EXPECT_EQ(npty, 16);
	/* The last minor below the limit grows the table to the limit, not beyond it. */
	EXPECT_EQ(0, open(master_dev(991)));
	EXPECT_EQ(npty, 992);
}

TEST_F(PtyTable, MaxptysBelowThePairsCountedIsRefused)
{
	// With 0 as the second argument the call only reports the limit. With 1 it sets it: 15 is
	// below the 16 pairs already in the table, so the answer is 0 and the limit stays 992, while
	// 16 is just enough and is accepted.
	EXPECT_EQ(pty_maxptys(0, 0), 992);
	EXPECT_EQ(pty_maxptys(15, 1), 0);
	EXPECT_EQ(pty_limit, 992);
	EXPECT_EQ(pty_maxptys(16, 1), 16);
	vxhost::console_clear();
	// A limit of 16 allows minors 0 to 15, so 16 is the first one refused.
	EXPECT_EQ(K_ENXIO, open(master_dev(16)));
	EXPECT_EQ(vxhost::console(), "pty: table is full - increase kern.maxptys\n");

	/* The same through kern.maxptys. */
	static bool started;
	// The static flag outlives the test object, so the sysctl tree is set up once per process even
	// if the test is run again in it.
	if (!started) {
		pty_sysctl_setup();
		sysctl_init();
		started = true;
	}
	std::vector<int> path = {CTL_KERN, KERN_MAXPTYS};
	int32_t v = 0;
	size_t len = 4;
	ASSERT_EQ(0, sysctl_dispatch(path.data(), 2, &v, &len, nullptr, 0, path.data(), nullptr,
	    &sysctl_root));
	EXPECT_EQ(v, 16);
	// 8 is below the 16 pairs in the table, so the write fails and the old limit must survive it.
	// 600 is then accepted through the same path, which shows that the refusal came from the
	// value.
	int32_t nv = 8;
	EXPECT_EQ(K_EINVAL, sysctl_dispatch(path.data(), 2, nullptr, nullptr, &nv, 4, path.data(),
	    nullptr, &sysctl_root));
	EXPECT_EQ(pty_limit, 16);
	nv = 600;
	EXPECT_EQ(0, sysctl_dispatch(path.data(), 2, nullptr, nullptr, &nv, 4, path.data(),
	    nullptr, &sysctl_root));
	EXPECT_EQ(pty_limit, 600);
}

// The flag words are compared with plain numbers, so a changed default fails here even if the
// header's macros change along with the code.
TEST_F(PtyTable, FirstSlaveOpenSetsTheDefaults)
{
	open_pair(3);
	struct tty *tp = tty_of(3);
	EXPECT_EQ(tp->t_iflag, 0x2b02u);
	EXPECT_EQ(tp->t_oflag, 0x7u);
	EXPECT_EQ(tp->t_lflag, 0x5cbu);
	EXPECT_EQ(tp->t_cflag, 0x4b00u);
	EXPECT_EQ(tp->t_ispeed, 9600);
	EXPECT_EQ(tp->t_ospeed, 9600);
	EXPECT_EQ(0, std::memcmp(tp->t_cc, ttydefchars, sizeof(ttydefchars)));
	EXPECT_TRUE(tp->t_state & TTS_CARRIER);
	EXPECT_TRUE(tp->t_state & TTS_OPEN);
	EXPECT_FALSE(pty_isfree(3));
	EXPECT_TRUE(pty_isfree(4));
	// Minor 100 is beyond the 16 slots and still counts as free, so the range has to be checked
	// before the table is indexed.
	EXPECT_TRUE(pty_isfree(100));
}

// The refused second open must not disturb the first: the pair stays in use until the one
// successful open is closed, and can then be opened again.
TEST_F(PtyTable, SecondMasterOpenIsEIOAndTheCloseFreesThePair)
{
	ASSERT_EQ(0, open(master_dev(0)));
	EXPECT_EQ(K_EIO, open(master_dev(0)));
	EXPECT_FALSE(pty_isfree(0));
	EXPECT_EQ(0, close(master_dev(0)));
	EXPECT_TRUE(pty_isfree(0));
	EXPECT_EQ(0, open(master_dev(0)));
}

TEST_F(PtyTable, SlaveOpenWaitsForTheMasterUnlessNonBlocking)
{
	std::vector<std::string> slept;
	// The script runs in place of the sleep, inside the slave's open. Opening the master there
	// supplies the carrier, and returning 0 stands for a normal wakeup. The single entry in slept
	// shows that the slave looked again and did not sleep a second time.
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int) {
		slept.push_back(wmesg);
		EXPECT_EQ(chan, &pty_pairs[2]->pp_tty->t_rawq);
		/* The master arrives meanwhile. */
		EXPECT_EQ(0, open(master_dev(2)));
		return 0;
	});
	EXPECT_EQ(0, open(slave_dev(2)));
	EXPECT_EQ(slept, std::vector<std::string>{"ttyopn"});
	// The script refers to the local vector slept, so it must be removed before the test returns.
	vxhost::set_sleep_script(nullptr);
	/* Non-blocking: no wait for carrier. */
	EXPECT_EQ(0, open(slave_dev(5), FF_READ | FF_WRITE | FF_NONBLOCK));
	EXPECT_FALSE(tty_of(5)->t_state & TTS_CARRIER);
}

// The same process is tried twice with only its user id changed: 100 is refused with EBUSY, and 0
// passes in spite of TIOCEXCL.
TEST_F(PtyTable, ExclusiveSlaveRefusesOtherUsers)
{
	open_pair(1);
	ASSERT_EQ(0, ioctl(slave_dev(1), TIOCEXCL, nullptr));
	proc *user = world.spawn(leader);
	user->p_cred->pc_ucred->cr_uid = 100;
	EXPECT_EQ(K_EBUSY, open(slave_dev(1), FF_READ | FF_WRITE, user));
	user->p_cred->pc_ucred->cr_uid = 0;
	EXPECT_EQ(0, open(slave_dev(1), FF_READ | FF_WRITE, user));
	world.leave(user);
}

TEST_F(PtyData, MasterWritesAreSlaveInputAndSlaveOutputIsMasterInput)
{
	open_pair(0);
	std::string got;
	EXPECT_EQ(0, write(master_dev(0), "hello\n"));
	EXPECT_EQ(0, read(slave_dev(0), &got, 100));
	EXPECT_EQ(got, "hello\n");
	/* The echo and the slave's own output, through output processing (ONLCR). */
	EXPECT_EQ(0, write(slave_dev(0), "ok\n"));
	// One read collects the output of both sides in order: 7 bytes of echo, with \n turned into
	// \r\n, then 4 bytes for "ok". The queue is then empty, so the next read would block.
	EXPECT_EQ(0, read(master_dev(0), &got, 100));
	EXPECT_EQ(got, "hello\r\nok\r\n");
	EXPECT_EQ(K_EWOULDBLOCK, read(master_dev(0), &got, 100));
}

TEST_F(PtyData, MasterReadsMoveAtMostTheRequest)
{
	open_pair(0);
	tty_of(0)->t_lflag &= ~ECHO;
	// The repeating alphabet makes a lost, doubled or reordered piece show up in the final
	// comparison. The first read takes 120 of the 250 bytes, and the second gets the remaining 130
	// although it asks for 1000.
	std::string text(250, 'x');
	for (size_t i = 0; i < text.size(); i++)
		text[i] = (char)('a' + i % 26);
	ASSERT_EQ(0, write(slave_dev(0), text));
	std::string got, all;
	ASSERT_EQ(0, read(master_dev(0), &got, 120));
	EXPECT_EQ(got.size(), 120u);
	all += got;
	ASSERT_EQ(0, read(master_dev(0), &got, 1000));
	all += got;
	EXPECT_EQ(all, text);
}

TEST_F(PtyData, MasterWriteStopsAt1022BytesOfNonCanonicalInput)
{
	open_pair(0);
	struct tty *tp = tty_of(0);
	// Clearing the local flags also turns canonical mode off, so the bytes stay in t_rawq, where
	// they can be counted.
	tp->t_lflag = 0;		/* raw, no echo */
	uint32_t resid = 0;
	// IO_NDELAY makes the full queue end the write instead of putting the caller to sleep. Since
	// part of the data went in, the result is 0 and the other 78 bytes are reported through resid.
	EXPECT_EQ(0, write(master_dev(0), std::string(1100, 'z'), IO_NDELAY, &resid));
	EXPECT_EQ(tp->t_rawq.cq_count, 1022);
	EXPECT_EQ(resid, 1100u - 1022u);
	/* Nothing delivered at all: EWOULDBLOCK, nothing consumed. */
	EXPECT_EQ(K_EWOULDBLOCK, write(master_dev(0), "abc", IO_NDELAY, &resid));
	EXPECT_EQ(resid, 3u);
	EXPECT_EQ(0, poll(master_dev(0), POLLIN | POLLOUT)) <<
	    "no room: not writable; the echo is off, so nothing to read either";
}

TEST_F(PtyData, SlaveReadsEndOfFileAfterTheMasterClosesAndPollReportsAHangUp)
{
	open_pair(0);
	// The text has no newline, so it is not yet a line that the slave could read. After the master
	// closes, the read gives end of file and not these seven bytes.
	ASSERT_EQ(0, write(master_dev(0), "partial"));
	ASSERT_EQ(0, close(master_dev(0)));
	std::string got = "unchanged";
	EXPECT_EQ(0, read(slave_dev(0), &got, 10, 0));
	EXPECT_EQ(got, "");
	EXPECT_EQ(K_EIO, write(slave_dev(0), "x"));
	int revents = poll(slave_dev(0), POLLIN | POLLOUT);
	// POLLIN comes with the hang-up because a read no longer blocks, it returns end of file.
	// POLLOUT is left out, in line with the EIO from the write above.
	EXPECT_EQ(revents, POLLHUP | POLLIN);
	EXPECT_EQ(poll(slave_dev(0), POLLOUT), POLLHUP);
}

TEST_F(PtyData, MasterAfterTheSlaveClosed)
{
	open_pair(0);
	ASSERT_EQ(0, close(slave_dev(0)));
	std::string got;
	// Flags of 0 permit the read to wait, so the empty result shows that a closed slave is noticed
	// as end of file and not waited for.
	EXPECT_EQ(0, read(master_dev(0), &got, 10, 0));
	EXPECT_EQ(got, "");
	EXPECT_EQ(K_EIO, write(master_dev(0), "x"));
	EXPECT_EQ(poll(master_dev(0), POLLIN | POLLOUT | POLLHUP), POLLHUP);
}

TEST_F(PtyData, MasterPollAndKevents)
{
	open_pair(0);
	EXPECT_EQ(poll(master_dev(0), POLLIN | POLLRDNORM | POLLOUT), POLLOUT);
	ASSERT_EQ(0, write(slave_dev(0), "ab"));
	EXPECT_EQ(poll(master_dev(0), POLLIN | POLLRDNORM), POLLIN | POLLRDNORM);

	// The filter functions are called directly, without a kqueue. Filter 0 is read and 1 is write;
	// 4 is not supported and gets the plain answer 1. The read event counts the two unread bytes
	// of "ab", the write event the 1024 bytes of room.
	struct knote rd = {}, wr = {}, other = {};
	rd.kn_kevent.filter = 0;
	wr.kn_kevent.filter = 1;
	other.kn_kevent.filter = 4;
	const struct cdevsw &c = ptc_cdevsw;
	ASSERT_EQ(0, c.d_kqfilter(master_dev(0), &rd));
	ASSERT_EQ(0, c.d_kqfilter(master_dev(0), &wr));
	EXPECT_EQ(1, c.d_kqfilter(master_dev(0), &other));
	EXPECT_EQ(1, rd.kn_filtops->f_event(&rd, 0));
	EXPECT_EQ(rd.kn_kevent.data, 2);
	EXPECT_EQ(1, wr.kn_filtops->f_event(&wr, 0));
	EXPECT_EQ(wr.kn_kevent.data, 1024);
	EXPECT_EQ(pty_pairs[0]->pp_read_sel.sel_klist, &rd);
	EXPECT_EQ(pty_pairs[0]->pp_write_sel.sel_klist, &wr);
	rd.kn_filtops->f_detach(&rd);
	wr.kn_filtops->f_detach(&wr);
	EXPECT_EQ(pty_pairs[0]->pp_read_sel.sel_klist, nullptr);
	EXPECT_EQ(pty_pairs[0]->pp_write_sel.sel_klist, nullptr);
	/* A pending status byte counts as one more. */
	ASSERT_EQ(0, ioctl_int(master_dev(0), TIOCPKT, 1));
	ASSERT_EQ(0, ioctl_int(slave_dev(0), TIOCEXT, 1));
	// The knote is off the list by now, but its operations can still be called directly. The two
	// bytes of "ab" are still unread and TIOCEXT left a status byte pending, so the count is 2 + 1
	// = 3.
	EXPECT_EQ(1, rd.kn_filtops->f_event(&rd, 0));
	EXPECT_EQ(rd.kn_kevent.data, 3);
}

// A status byte is delivered by a read of its own, never mixed with data. Output written while
// stopped stays queued, so after ^Q the first read gives only 0x08 and the second gives the zero
// byte with the text.
TEST_F(PtyModes, PacketModeReportsStopAndStartAndPutsAZeroBeforeData)
{
	open_pair(0);
	ASSERT_EQ(0, ioctl_int(master_dev(0), TIOCPKT, 1));
	std::string got;
	ASSERT_EQ(0, write(master_dev(0), "\x13"));	/* the slave's ^S */
	EXPECT_EQ(0, read(master_dev(0), &got, 100));
	EXPECT_EQ(got, bytes({0x04}));
	ASSERT_EQ(0, write(slave_dev(0), "out\n"));
	EXPECT_EQ(K_EWOULDBLOCK, read(master_dev(0), &got, 100)) << "output is stopped";
	ASSERT_EQ(0, write(master_dev(0), "\x11"));	/* ^Q */
	EXPECT_EQ(0, read(master_dev(0), &got, 100));
	EXPECT_EQ(got, bytes({0x08}));
	EXPECT_EQ(0, read(master_dev(0), &got, 100));
	// The explicit length is needed because the literal begins with a zero byte: 1 for that byte
	// plus 5 for "out\r\n".
	EXPECT_EQ(got, std::string("\0out\r\n", 6));
}

TEST_F(PtyModes, PacketModeFlushesAndSettingsWithExternalProcessing)
{
	open_pair(0);
	ASSERT_EQ(0, ioctl_int(master_dev(0), TIOCPKT, 1));
	std::string got;
	int rw = TTY_FREAD | TTY_FWRITE;
	ASSERT_EQ(0, ioctl(slave_dev(0), TIOCFLUSH, &rw));
	EXPECT_EQ(0, read(master_dev(0), &got, 100));
	// Flushing both directions at once merges two notices into one byte, 0x01 | 0x02.
	EXPECT_EQ(got, bytes({0x03}));

	/* Switching external processing on announces the settings at once. */
	ASSERT_EQ(0, ioctl_int(slave_dev(0), TIOCEXT, 1));
	struct tty *tp = tty_of(0);
	EXPECT_EQ(0, read(master_dev(0), &got, 100));
	EXPECT_EQ(got, bytes({0x40}) + termios_bytes(tp->t_termios));
	// One status byte followed by the 44 bytes of the settings.
	EXPECT_EQ(got.size(), 45u);

	// The copy is taken while external processing is on, so it carries EXTPROC, and setting it
	// back keeps that mode on. This is why the flag has to be cleared by hand before the last
	// TIOCSETA.
	struct termios t = tp->t_termios;
	t.c_cc[VERASE] = 8;
	ASSERT_EQ(0, ioctl(slave_dev(0), TIOCSETA, &t));
	ASSERT_EQ(tp->t_cc[VERASE], 8);
	EXPECT_EQ(0, read(master_dev(0), &got, 100));
	EXPECT_EQ(got, bytes({0x40}) + termios_bytes(tp->t_termios));
	/* A short read takes what fits of the settings. */
	ASSERT_EQ(0, ioctl(slave_dev(0), TIOCSETA, &t));
	EXPECT_EQ(0, read(master_dev(0), &got, 5));
	EXPECT_EQ(got, bytes({0x40}) + termios_bytes(tp->t_termios).substr(0, 4));

	/* Without external processing a settings change is not announced. */
	ASSERT_EQ(0, ioctl_int(slave_dev(0), TIOCEXT, 0));
	EXPECT_EQ(0, read(master_dev(0), &got, 100));	/* switching off while on: 0x40 */
	EXPECT_EQ(got.substr(0, 1), bytes({0x40}));
	t.c_lflag &= ~EXTPROC;
	ASSERT_EQ(0, ioctl(slave_dev(0), TIOCSETA, &t));
	EXPECT_EQ(K_EWOULDBLOCK, read(master_dev(0), &got, 100));
}

TEST_F(PtyModes, FlowControlNoticesFollowTheSlaveSettings)
{
	open_pair(0);
	ASSERT_EQ(0, ioctl_int(master_dev(0), TIOCPKT, 1));
	struct tty *tp = tty_of(0);
	struct termios t = tp->t_termios;
	std::string got;
	// The rows depend on their order, since a notice is sent only when the state changes. Flow
	// control counts as on only with IXON set and ^S (0x13) as the stop character, so 0x12 in the
	// third row turns it off just as losing IXON does in the first.
	const struct { uint32_t iflag_off; int vstop; int want; } rows[] = {
		{IXON, 0x13, 0x10},	/* IXON off: flow control off */
		{0, 0x13, 0x20},	/* back on */
		{0, 0x12, 0x10},	/* another stop character */
		{0, 0x13, 0x20},
	};
	for (const auto &r : rows) {
		t.c_iflag = tp->t_iflag | IXON;
		t.c_iflag &= ~r.iflag_off;
		t.c_cc[VSTOP] = (u_char)r.vstop;
		ASSERT_EQ(0, ioctl(slave_dev(0), TIOCSETA, &t));
		EXPECT_EQ(0, read(master_dev(0), &got, 1));
		EXPECT_EQ(got, bytes({r.want})) << r.vstop;
	}
	/* Nothing changes: no notice. */
	ASSERT_EQ(0, ioctl(slave_dev(0), TIOCSETA, &t));
	EXPECT_EQ(K_EWOULDBLOCK, read(master_dev(0), &got, 1));
}

TEST_F(PtyModes, RemoteModeWritesWholeUneditedLines)
{
	open_pair(0);
	ASSERT_EQ(0, ioctl_int(master_dev(0), TIOCREMOTE, 1));
	// The literal is split because a hex escape takes every hex digit that follows, and the c
	// would otherwise become part of it.
	ASSERT_EQ(0, write(master_dev(0), "ab\x7f" "c"));	/* DEL is not applied */
	EXPECT_EQ(K_EWOULDBLOCK, write(master_dev(0), "next", IO_NDELAY)) << "one line at a time";
	std::string got;
	EXPECT_EQ(0, read(slave_dev(0), &got, 100));
	EXPECT_EQ(got, "ab\x7f" "c") << "the 0 that ends the line is never seen";
	// The terminator must leave the queue together with the line, or the next write would still
	// find a line waiting.
	EXPECT_EQ(tty_of(0)->t_canq.cq_count, 0);
	/* A short read leaves the rest, and its terminator, for the next. */
	ASSERT_EQ(0, write(master_dev(0), "12345"));
	// The queue holds the five digits and the terminating 0. Reading two leaves "345" and the 0;
	// the second read takes both but returns only the digits, and a third finds nothing and would
	// block.
	EXPECT_EQ(0, read(slave_dev(0), &got, 2));
	EXPECT_EQ(got, "12");
	EXPECT_EQ(0, read(slave_dev(0), &got, 100));
	EXPECT_EQ(got, "345");
	EXPECT_EQ(K_EWOULDBLOCK, read(slave_dev(0), &got, 100));
	/* No echo in remote mode: the master has nothing to read. */
	EXPECT_EQ(K_EWOULDBLOCK, read(master_dev(0), &got, 100));
}

TEST_F(PtyModes, UserControlBytesAndTheExclusiveModes)
{
	open_pair(0);
	ASSERT_EQ(0, ioctl_int(master_dev(0), TIOCUCNTL, 1));
	// Packet mode and user control exclude each other in both directions. Whichever is on has to
	// be switched off before the other is accepted, as the second half of the test does.
	EXPECT_EQ(K_EINVAL, ioctl_int(master_dev(0), TIOCPKT, 1));
	EXPECT_EQ(0, ioctl(master_dev(0), UIOCCMD_BASE + 5, nullptr));
	std::string got;
	EXPECT_EQ(0, read(master_dev(0), &got, 10));
	EXPECT_EQ(got, bytes({5}));
	EXPECT_EQ(0, ioctl(master_dev(0), UIOCCMD_BASE + 0, nullptr));	/* command 0: nothing */
	EXPECT_EQ(K_EWOULDBLOCK, read(master_dev(0), &got, 10));
	ASSERT_EQ(0, write(slave_dev(0), "d"));
	EXPECT_EQ(0, read(master_dev(0), &got, 10));
	// As in packet mode, ordinary data is preceded by a zero byte, which tells it apart from a
	// user-control byte such as the 5 above.
	EXPECT_EQ(got, std::string("\0d", 2));
	ASSERT_EQ(0, ioctl_int(master_dev(0), TIOCUCNTL, 0));
	ASSERT_EQ(0, ioctl_int(master_dev(0), TIOCPKT, 1));
	EXPECT_EQ(K_EINVAL, ioctl_int(master_dev(0), TIOCUCNTL, 1));
	/* The slave's requests never reach the master-only table. */
	EXPECT_NE(0, ioctl_int(slave_dev(0), TIOCUCNTL, 1));
}

TEST_F(PtyModes, SignalsAndTheForegroundGroup)
{
	open_pair(0);
	int pg = -1;
	ASSERT_EQ(0, ioctl(master_dev(0), TIOCGPGRP, &pg));
	// Before the terminal has a foreground group the request succeeds and reports 0. Once the
	// leader has taken it as controlling terminal, the group is the leader's own process id.
	EXPECT_EQ(pg, 0);
	ASSERT_EQ(0, ioctl(slave_dev(0), TIOCSCTTY, nullptr));
	ASSERT_EQ(0, ioctl(master_dev(0), TIOCGPGRP, &pg));
	EXPECT_EQ(pg, leader->p_pid);
	ASSERT_EQ(0, write(master_dev(0), "pending"));
	// Drops signals posted earlier, so the size and index checks below see only the one from
	// TIOCSIG.
	vxhost::posted_signals().clear();
	EXPECT_EQ(0, ioctl_int(master_dev(0), TIOCSIG, SIGINT));
	ASSERT_EQ(vxhost::posted_signals().size(), 1u);
	EXPECT_EQ(vxhost::posted_signals()[0].signo, SIGINT);
	EXPECT_TRUE(vxhost::posted_signals()[0].group);
	EXPECT_EQ(tty_of(0)->t_rawq.cq_count, 0) << "flushed first";
	for (int bad : {0, 64, -1})
		EXPECT_EQ(K_EINVAL, ioctl_int(master_dev(0), TIOCSIG, bad)) << bad;
	/* With NOFLSH the input stays. */
	tty_of(0)->t_lflag |= NOFLSH;
	ASSERT_EQ(0, write(master_dev(0), "kept"));
	EXPECT_EQ(0, ioctl_int(master_dev(0), TIOCSIG, SIGQUIT));
	EXPECT_EQ(tty_of(0)->t_rawq.cq_count, 4);
	// Undoes TIOCSCTTY by hand on both sides, the terminal's links to the session and group and
	// the session's link to the terminal, so that neither keeps a pointer to the other after the
	// test.
	tty_of(0)->t_session = nullptr;
	tty_of(0)->t_pgrp = nullptr;
	proc_session(leader)->s_ttyp = nullptr;
	leader->p_flag &= ~P_CONTROLT;
}
