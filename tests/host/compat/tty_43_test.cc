// The old terminal requests: the flag word read from every termios bit that maps to it,
// every old bit applied to a termios copy, and the requests through the terminal.
#include <gtest/gtest.h>

#include <cstring>

#include "tty_world.h"

#include "compat/common/tty_43.h"
#include "kern/errno.h"
#include "kern/termios.h"

using namespace vx;

namespace {

/*
 * A baseline with no old bit: canonical, 7-bit characters with output processing and
 * stripping, hang-up on close, any character restarts output.
 */
void
baseline(struct tty *tp)
{
	// The fields are assigned outright, which also discards whatever an earlier table row left in
	// them. IXANY and HUPCL have to be on here because the old word has bits for their absence:
	// without them the result would not be 0.
	tp->t_iflag = IXANY | ISTRIP;
	tp->t_oflag = OPOST;
	tp->t_cflag = CREAD | CLOCAL | CS7 | HUPCL;
	tp->t_lflag = ICANON;
	tp->t_flags = 0;
}

// One change to the baseline termios and the old flag word it must then read as. The words come in
// pairs, bits to set and bits to clear, for input, output, control and local flags in that order.
struct ReadRow {
	const char *name;
	uint32_t iset, iclr, oset, oclr, cset, cclr, lset, lclr;
	int32_t compat;		/* the terminal's kept flag word */
	uint32_t want;
};

// Several rows expect a sum of old bits. CRT erase gives 0x10000 + 0x40000 = 0x50000, and the
// parity row without canonical mode gives 0x2 + 0x40 + 0x80 = 0xc2. Without canonical mode, the
// rows tell raw from cbreak by what else is on: output flow control, signals, extended input or
// parity make it cbreak, and none of these leaves raw.
const ReadRow kRead[] = {
	{"input flow control: tandem", IXOFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x1},
	{"CR to NL in: CR mapping", ICRNL, 0, 0, 0, 0, 0, 0, 0, 0, 0x10},
	{"NL to CR-NL out: CR mapping", 0, 0, ONLCR, 0, 0, 0, 0, 0, 0, 0x10},
	{"odd parity checked", INPCK, 0, 0, 0, PARENB | PARODD, 0, 0, 0, 0, 0x40},
	{"even parity checked", INPCK, 0, 0, 0, PARENB, 0, 0, 0, 0, 0x80},
	{"parity generated, not checked: both", 0, 0, 0, 0, PARENB | PARODD, 0, 0, 0, 0, 0xc0},
	{"no canonical mode, nothing else: raw", 0, 0, 0, 0, 0, 0, 0, ICANON, 0, 0x20},
	{"no canonical mode, output flow control: cbreak", IXON, 0, 0, 0, 0, 0, 0, ICANON, 0, 0x2},
	{"no canonical mode, signals: cbreak", 0, 0, 0, 0, 0, 0, ISIG, ICANON, 0, 0x2},
	{"no canonical mode, extended: cbreak", 0, 0, 0, 0, 0, 0, IEXTEN, ICANON, 0, 0x2},
	{"no canonical mode, parity: cbreak and both", 0, 0, 0, 0, PARENB, 0, 0, ICANON, 0, 0xc2},
	{"raw keeps the word's literal output and pass-8", 0, 0, 0, OPOST, CS8, 0, 0, ICANON,
	    0x08200000, 0x08200020},
	{"raw ignores termios' 8 bits", 0, ISTRIP, 0, OPOST, CS8, 0, 0, ICANON, 0, 0x20},
	{"8 bits, no output processing: literal output", 0, 0, 0, OPOST, CS8, 0, 0, 0, 0, 0x200000},
	{"8 bits, no stripping: pass 8", 0, ISTRIP, 0, 0, CS8, 0, 0, 0, 0, 0x8000000},
	{"8 bits, processing and stripping: neither", 0, 0, 0, 0, CS8, 0, 0, 0, 0, 0},
	{"7 bits without processing: no literal output", 0, ISTRIP, 0, OPOST, 0, 0, 0, 0, 0, 0},
	{"cooked ignores the word's literal output", 0, 0, 0, 0, 0, 0, 0, 0, 0x00200000, 0},
	{"modem-buffer flow", 0, 0, 0, 0, MDMBUF, 0, 0, 0, 0, 0x100000},
	{"no hang-up on close", 0, 0, 0, 0, 0, HUPCL, 0, 0, 0, 0x1000000},
	{"tab expansion", 0, 0, OXTABS, 0, 0, 0, 0, 0, 0, 0xc00},
	{"CRT erase", 0, 0, 0, 0, 0, 0, ECHOE, 0, 0, 0x50000},
	{"CRT kill", 0, 0, 0, 0, 0, 0, ECHOKE, 0, 0, 0x4010000},
	{"printer erase", 0, 0, 0, 0, 0, 0, ECHOPRT, 0, 0, 0x20000},
	{"control characters echoed", 0, 0, 0, 0, 0, 0, ECHOCTL, 0, 0, 0x10000000},
	{"only start restarts", 0, IXANY, 0, 0, 0, 0, 0, 0, 0, 0x40000000},
	{"echo", 0, 0, 0, 0, 0, 0, ECHO, 0, 0, 0x8},
	{"stop background output", 0, 0, 0, 0, 0, 0, TOSTOP, 0, 0, 0x400000},
	{"output discarded", 0, 0, 0, 0, 0, 0, FLUSHO, 0, 0, 0x800000},
	{"retype pending", 0, 0, 0, 0, 0, 0, PENDIN, 0, 0, 0x20000000},
	{"no flush after interrupt", 0, 0, 0, 0, 0, 0, NOFLSH, 0, 0, 0x80000000},
};

/* One old bit (or combination) and what it must set and clear in a termios copy. */
struct ApplyRow {
	const char *name;
	// The old flag word, stored in the terminal before the conversion runs.
	uint32_t word;
	// Unlike the same names in ReadRow, these are results: the bits that must be on and the bits
	// that must be off in the converted termios. A bit named in neither is not checked.
	uint32_t iset, iclr, oset, oclr, cset, cclr, lset, lclr;
};

/* Applied with ttcompatsetflags over a copy of a termios with every bit of interest set. */
const ApplyRow kApplyLow[] = {
	{"nothing: cooked 7-bit, no parity, no flow", 0,
	    BRKINT | IXON | IMAXBEL | ISTRIP, IXOFF | ICRNL, OPOST, ONLCR | OXTABS, CS7 & CSIZE,
	    PARENB | (CSIZE & ~CS7), ISIG | IEXTEN | ICANON, ECHO},
	{"tandem", 0x1, IXOFF, 0, 0, 0, 0, 0, 0, 0},
	{"echo", 0x8, 0, 0, 0, 0, 0, 0, ECHO, 0},
	{"CR mapping", 0x10, ICRNL, 0, ONLCR, 0, 0, 0, 0, 0},
	{"one tab bit", 0x400, 0, 0, OXTABS, 0, 0, 0, 0, 0},
	{"the other tab bit", 0x800, 0, 0, OXTABS, 0, 0, 0, 0, 0},
	{"cbreak", 0x2, 0, 0, 0, 0, 0, 0, ISIG | IEXTEN, ICANON},
	{"odd parity", 0x40, INPCK, 0, 0, 0, PARENB | PARODD, 0, 0, 0},
	{"even parity", 0x80, INPCK, 0, 0, 0, PARENB, PARODD, 0, 0},
	{"any parity", 0xc0, 0, INPCK, 0, 0, PARENB, 0, 0, 0},
	{"raw: 8 bits, no processing, only input flow kept", 0x21, IXOFF,
	    (uint32_t)~IXOFF, 0, OPOST, CS8, PARENB, 0, ISIG | ICANON | IEXTEN},
	{"literal output", 0x200000, ISTRIP, 0, 0, OPOST, CS8, 0, 0, 0},
	{"pass 8", 0x8000000, 0, ISTRIP, OPOST, 0, CS8, 0, 0, 0},
};

/* Applied with ttcompatsetlflags. */
const ApplyRow kApplyHigh[] = {
	{"nothing: hang-up, any restart, no local bits", 0, IXANY | ISTRIP, 0, OPOST, 0, HUPCL | CS7,
	    MDMBUF | (CSIZE & ~CS7), 0, ECHOPRT | ECHOE | ECHOKE | ECHOCTL | TOSTOP | FLUSHO |
	    PENDIN | NOFLSH},
	{"printer erase", 0x20000, 0, 0, 0, 0, 0, 0, ECHOPRT, 0},
	{"CRT erase", 0x40000, 0, 0, 0, 0, 0, 0, ECHOE, 0},
	{"modem-buffer flow", 0x100000, 0, 0, 0, 0, MDMBUF, 0, 0, 0},
	{"no hang-up", 0x1000000, 0, 0, 0, 0, 0, HUPCL, 0, 0},
	{"CRT kill", 0x4000000, 0, 0, 0, 0, 0, 0, ECHOKE, 0},
	{"control echo", 0x10000000, 0, 0, 0, 0, 0, 0, ECHOCTL, 0},
	{"only start restarts", 0x40000000, 0, IXANY, 0, 0, 0, 0, 0, 0},
	{"the four copied bits", 0xa0c00000, 0, 0, 0, 0, 0, 0, TOSTOP | FLUSHO | PENDIN | NOFLSH, 0},
	{"literal output", 0x200000, ISTRIP, 0, 0, OPOST, CS8, 0, 0, 0},
	{"pass 8", 0x8000000, 0, ISTRIP, OPOST, 0, CS8, 0, 0, 0},
};

class Tty43 : public TtyWorld {
protected:
	// Sends the request as the session leader through the terminal's ioctl path, where some tests
	// below call ttcompat directly.
	int old(u_long cmd, void *data) { return ioctl(leader, cmd, data); }
};

TEST_F(Tty43, EveryTermiosBitReadsAsItsOldBit)
{
	for (const ReadRow &r : kRead) {
		SCOPED_TRACE(r.name);
		baseline(tp);
		ASSERT_EQ(ttcompatgetflags(tp), 0u) << "the baseline has no old bit";
		// Bits are set before they are cleared, so a bit named in both words of a pair would end
		// up off.
		tp->t_iflag = (tp->t_iflag | r.iset) & ~r.iclr;
		tp->t_oflag = (tp->t_oflag | r.oset) & ~r.oclr;
		// The character size is a field of two bits. CS8 has both of them on, so it can be ORed
		// over the baseline's CS7 without clearing the field first.
		tp->t_cflag = (tp->t_cflag | r.cset) & ~r.cclr;
		if (r.cset & CS8)
			tp->t_cflag |= CS8;
		tp->t_lflag = (tp->t_lflag | r.lset) & ~r.lclr;
		// The kept word can matter by mode: the rows expect its literal-output and pass-8 bits to
		// show through in raw mode, while in cooked mode literal output is taken from the termios
		// alone.
		tp->t_flags = r.compat;
		EXPECT_EQ(ttcompatgetflags(tp), r.want);
	}
}

// Converts each row's old word into a scratch termios and checks the bits the row names. The high
// argument picks the converter: ttcompatsetlflags when true, ttcompatsetflags when false. The word
// travels in tp->t_flags, and the result is read from the scratch copy.
void
apply_table(struct tty *tp, const ApplyRow *rows, size_t n, bool high)
{
	for (size_t i = 0; i < n; i++) {
		const ApplyRow &r = rows[i];
		SCOPED_TRACE(r.name);
		/* Start from both extremes, so that each bit must really be set and cleared. */
		for (uint32_t start : {0u, 0xffffffffu}) {
			struct termios t{};
			t.c_iflag = t.c_oflag = t.c_cflag = t.c_lflag = start;
			tp->t_flags = (int32_t)r.word;
			if (high)
				ttcompatsetlflags(tp, &t);
			else
				ttcompatsetflags(tp, &t);
			EXPECT_EQ(t.c_iflag & r.iset, r.iset) << "start " << start;
			EXPECT_EQ(t.c_iflag & r.iclr, 0u) << "start " << start;
			EXPECT_EQ(t.c_oflag & r.oset, r.oset) << "start " << start;
			EXPECT_EQ(t.c_oflag & r.oclr, 0u) << "start " << start;
			// The size is a number and not a set of independent flags, so it is compared as a
			// whole field. Testing bits alone would accept CS8 where CS7 is wanted, because CS8
			// contains the bit of CS7. The size bits are therefore masked out of the two checks
			// that follow.
			if (r.cset & CSIZE) {
				EXPECT_EQ(t.c_cflag & CSIZE, r.cset & CSIZE) << "start " << start;
			}
			EXPECT_EQ(t.c_cflag & (r.cset & ~CSIZE), r.cset & ~CSIZE) << "start " << start;
			EXPECT_EQ(t.c_cflag & (r.cclr & ~CSIZE), 0u) << "start " << start;
			EXPECT_EQ(t.c_lflag & r.lset, r.lset) << "start " << start;
			EXPECT_EQ(t.c_lflag & r.lclr, 0u) << "start " << start;
		}
	}
}

TEST_F(Tty43, EveryLowOldBitSetsItsTermiosBits)
{
	apply_table(tp, kApplyLow, sizeof(kApplyLow) / sizeof(kApplyLow[0]), false);
}

TEST_F(Tty43, EveryHighOldBitSetsItsTermiosBits)
{
	apply_table(tp, kApplyHigh, sizeof(kApplyHigh) / sizeof(kApplyHigh[0]), true);
}

TEST_F(Tty43, ParametersOfACanonicalEchoingTerminal)
{
	baseline(tp);
	tp->t_iflag |= ICRNL;
	tp->t_lflag |= ECHO;
	tp->t_cc[VERASE] = 0x7f;
	tp->t_cc[VKILL] = 0x15;
	struct ttyparams_43 sg;
	::memset(&sg, 0xa5, sizeof(sg));
	ASSERT_EQ(old(OTTY_GETPARAMS, &sg), 0);
	// Echo is 0x8 and CR mapping is 0x10, together 0x18.
	EXPECT_EQ(sg.tp_flags, 0x18);
	EXPECT_EQ(sg.tp_ospeed, 13);
	EXPECT_EQ(sg.tp_ispeed, 13);
	EXPECT_EQ(sg.tp_erase, 0x7f);
	EXPECT_EQ(sg.tp_kill, 0x15);
	/* A speed the table lacks reads as 17; input speed 0 reads as the output's code. */
	tp->t_ospeed = 230400;
	tp->t_ispeed = 0;
	ASSERT_EQ(old(OTTY_GETPARAMS, &sg), 0);
	EXPECT_EQ(sg.tp_ospeed, 17);
	EXPECT_EQ(sg.tp_ispeed, 17);
	// Two different speeds show that each is looked up by itself: 300 is code 7 and 1200 is code
	// 9.
	tp->t_ospeed = 300;
	tp->t_ispeed = 1200;
	ASSERT_EQ(old(OTTY_GETPARAMS, &sg), 0);
	EXPECT_EQ(sg.tp_ospeed, 7);
	EXPECT_EQ(sg.tp_ispeed, 9);
	/* Eight bits without output processing: literal output in the local mode word. */
	tp->t_cflag = (tp->t_cflag & ~CSIZE) | CS8;
	tp->t_oflag &= ~OPOST;
	int lmode = 0;
	ASSERT_EQ(old(OTTY_GETLMODE, &lmode), 0);
	// The local mode word is the upper half of the flag word, so literal output, 0x200000, appears
	// here as 0x200000 >> 16 = 0x20.
	EXPECT_EQ(lmode & 0x20, 0x20);
}

TEST_F(Tty43, SettingRawAndSpeeds)
{
	baseline(tp);
	// These bits are on so that raw mode has something to remove. Afterwards the whole input word
	// must equal IXOFF, so the baseline's IXANY and ISTRIP have to go as well.
	tp->t_iflag |= IXOFF | ICRNL | BRKINT;
	tp->t_lflag |= ISIG | IEXTEN | ECHO;
	// The fields are input speed, output speed, erase, kill and flags. Code 13 is 9600, and the
	// flags ask for raw, 0x20, with tandem, 0x1. Echo's 0x8 is absent, so ECHO must be turned off.
	struct ttyparams_43 sg = {13, 13, 0x08, 0x15, 0x20 | 0x1};
	ASSERT_EQ(old(OTTY_SETPARAMS, &sg), 0);
	EXPECT_EQ(tp->t_lflag & (ICANON | ISIG | IEXTEN | ECHO), 0u);
	EXPECT_EQ(tp->t_cflag & CSIZE, CS8);
	EXPECT_EQ(tp->t_iflag, IXOFF);
	EXPECT_EQ(tp->t_oflag & OPOST, 0u);
	EXPECT_EQ(tp->t_ispeed, 9600);
	EXPECT_EQ(tp->t_ospeed, 9600);
	EXPECT_EQ(tp->t_cc[VERASE], 0x08);
	/* The driver saw the request through its parameter hook. */
	ASSERT_FALSE(fake_driver().params.empty());
	EXPECT_EQ(fake_driver().params.back().c_ospeed, 9600);
	/* Code 20 is no code: the value itself is the speed. */
	sg = {20, 20, 0x7f, 0x15, 0};
	ASSERT_EQ(old(OTTY_SETPARAMS, &sg), 0);
	EXPECT_EQ(tp->t_ospeed, 20);
	EXPECT_EQ(tp->t_ispeed, 20);
	// The flag word 0 has neither raw nor cbreak, so the terminal returns from raw to canonical
	// mode with 7-bit characters.
	EXPECT_TRUE(tp->t_lflag & ICANON);
	EXPECT_EQ(tp->t_cflag & CSIZE, CS7);
	/* Above 127 the byte is sign-extended. */
	sg = {-56, 0, 0x7f, 0x15, 0};
	ASSERT_EQ(old(OTTY_SETPARAMS, &sg), 0);
	// -56 is the byte 200 read as signed: 200 - 256 = -56. It matches no code, so it is passed on
	// as the speed itself.
	EXPECT_EQ(tp->t_ispeed, -56);
	EXPECT_EQ(tp->t_ospeed, 0);
}

TEST_F(Tty43, TheLocalModeWordKeepsTheParameterHalf)
{
	baseline(tp);
	struct ttyparams_43 sg = {13, 13, 0x7f, 0x15, 0x8 | 0x10};
	ASSERT_EQ(old(OTTY_SETPARAMS, &sg), 0);
	// The flag constants are defined at their place in the full 32-bit word, so they are shifted
	// down by 16 to fit the local mode word.
	int v = (int)(OTTY_CRTERA >> 16);
	ASSERT_EQ(old(OTTY_SETLMODE, &v), 0);
	EXPECT_TRUE(tp->t_lflag & ECHOE);
	// Echo and CR mapping live in the lower half of the word, so replacing the upper half must
	// leave them as the parameter call set them.
	EXPECT_TRUE(tp->t_lflag & ECHO);
	EXPECT_TRUE(tp->t_iflag & ICRNL);
	v = (int)(OTTY_CTLECH >> 16);
	// This request adds bits to the local word, so CRT erase survives it. The plain set request
	// above would have replaced the whole half, and the clear request below removes just the bits
	// it is given.
	ASSERT_EQ(old(OTTY_BISLMODE, &v), 0);
	EXPECT_TRUE(tp->t_lflag & ECHOCTL);
	EXPECT_TRUE(tp->t_lflag & ECHOE);
	v = (int)(OTTY_CRTERA >> 16);
	ASSERT_EQ(old(OTTY_BICLMODE, &v), 0);
	EXPECT_FALSE(tp->t_lflag & ECHOE);
	EXPECT_TRUE(tp->t_lflag & ECHOCTL);
	int lmode = 0;
	ASSERT_EQ(old(OTTY_GETLMODE, &lmode), 0);
	EXPECT_EQ(lmode & (int)((OTTY_CRTERA | OTTY_CTLECH) >> 16), (int)(OTTY_CTLECH >> 16));
}

TEST_F(Tty43, SetParametersWithFlushDropsPendingInput)
{
	feed("abc");
	// Makes sure there is input to lose; otherwise the zero count after the flush would prove
	// nothing.
	ASSERT_NE(tp->t_rawq.cq_count, 0);
	struct ttyparams_43 sg = {13, 13, 0x7f, 0x15, 0x18};
	ASSERT_EQ(old(OTTY_SETPARAMS_FLUSH, &sg), 0);
	EXPECT_EQ(tp->t_rawq.cq_count, 0);
	feed("de");
	// The plain request with the same parameters is the contrast: input that has been typed but
	// not read must stay queued.
	ASSERT_EQ(old(OTTY_SETPARAMS, &sg), 0);
	EXPECT_NE(tp->t_rawq.cq_count, 0);
}

TEST_F(Tty43, CharacterRecords)
{
	// The order is interrupt, quit, start, stop, end of file and break. 0xff is the value of a
	// disabled character, and break is stored as the end-of-line character.
	struct ttychars_43 tc = {3, 0x1c, 0x11, 0x13, 4, 0xff};
	tp->t_cc[VEOL2] = 'x';
	ASSERT_EQ(old(OTTY_SETCHARS, &tc), 0);
	EXPECT_EQ(tp->t_cc[VINTR], 3);
	EXPECT_EQ(tp->t_cc[VEOL], 0xff);
	EXPECT_EQ(tp->t_cc[VEOL2], 0xff) << "a disabled break disables the second end-of-line";
	tc.tc_brk = '\n';
	// The marker is put back because the first request overwrote it. With a real break character
	// the second end-of-line must be left alone.
	tp->t_cc[VEOL2] = 'x';
	ASSERT_EQ(old(OTTY_SETCHARS, &tc), 0);
	EXPECT_EQ(tp->t_cc[VEOL2], 'x');
	struct ttychars_43 back;
	ASSERT_EQ(old(OTTY_GETCHARS, &back), 0);
	EXPECT_EQ(::memcmp(&back, &tc, sizeof(tc)), 0);
	// The order is suspend, delayed suspend, reprint, discard, word erase and literal next. Six
	// different values make any swap of two fields visible.
	struct ttylchars_43 tl = {0x1a, 0x19, 0x12, 0x0f, 0x17, 0x16};
	ASSERT_EQ(old(OTTY_SETLCHARS, &tl), 0);
	EXPECT_EQ(tp->t_cc[VSUSP], 0x1a);
	EXPECT_EQ(tp->t_cc[VDSUSP], 0x19);
	EXPECT_EQ(tp->t_cc[VREPRINT], 0x12);
	EXPECT_EQ(tp->t_cc[VDISCARD], 0x0f);
	EXPECT_EQ(tp->t_cc[VWERASE], 0x17);
	EXPECT_EQ(tp->t_cc[VLNEXT], 0x16);
	struct ttylchars_43 lback;
	ASSERT_EQ(old(OTTY_GETLCHARS, &lback), 0);
	EXPECT_EQ(::memcmp(&lback, &tl, sizeof(tl)), 0);
}

TEST_F(Tty43, DisciplineSessionAndHangUp)
{
	int d = -1;
	ASSERT_EQ(old(OTTY_GETDISC, &d), 0);
	EXPECT_EQ(d, 0);
	d = 2;
	ASSERT_EQ(old(OTTY_SETDISC, &d), 0) << "2 selects discipline 0";
	EXPECT_EQ(tp->t_linesw, linesw[0]);
	// No line discipline has this number, so the request must fail.
	d = 99;
	EXPECT_EQ(old(OTTY_SETDISC, &d), ENXIO);
	int sid = 0;
	ASSERT_EQ(old(OTTY_GETSID, &sid), 0);
	EXPECT_EQ(sid, leader->p_pid);
	struct session *s = tp->t_session;
	// With no session there is no id to report, so the handler has to answer ENOTTY. The pointer
	// is saved first and put back right after the call, because the terminal still belongs to that
	// session.
	tp->t_session = nullptr;
	EXPECT_EQ(ttcompat(tp, OTTY_GETSID, reinterpret_cast<caddr_t>(&sid), 0, leader), ENOTTY);
	tp->t_session = s;
	// Turned off first, so that the request itself must be what sets it. It carries no data, hence
	// the null pointer.
	tp->t_cflag &= ~HUPCL;
	ASSERT_EQ(old(OTTY_HUPCL, nullptr), 0);
	EXPECT_TRUE(tp->t_cflag & HUPCL);
}

TEST_F(Tty43, OtherRequestsPassThrough)
{
	int v = 0;
	// None of these is an old terminal request. EPASSTHROUGH is not a failure but tells the caller
	// that the command was not handled here, and 0 must be treated the same way.
	for (u_long cmd : {0x40047403ul, 0x80047476ul, 0x402c7413ul, 0ul})
		EXPECT_EQ(ttcompat(tp, cmd, reinterpret_cast<caddr_t>(&v), 0, leader), EPASSTHROUGH)
		    << std::hex << cmd;
}

TEST_F(Tty43, DebugLines)
{
	baseline(tp);
	tp->t_lflag |= ECHO;
	// The switch is global, so it is turned off again straight after the request to keep other
	// output off the console. Clearing the console first leaves just the lines this request
	// prints.
	ttydebug = 1;
	vxhost::console_clear();
	int lmode = 0;
	ASSERT_EQ(old(OTTY_GETLMODE, &lmode), 0);
	ttydebug = 0;
	// The full word is 8, from echo. Its upper half, which the request returns, is 8 >> 16 = 0.
	EXPECT_EQ(vxhost::console(), "getflags: 8\nCLGET: returning 0\n");
}

} // namespace
