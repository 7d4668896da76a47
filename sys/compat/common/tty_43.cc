// The old terminal requests, answered from and turned into the terminal's termios state.
// The old flag word lives in the terminal's t_flags, so bits termios cannot express
// (literal output and pass-8 while raw) survive a round trip.
#include "compat/common/tty_43.h"
#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/termios.h"
#include "kern/tty.h"
#include "kern/ttycom.h"

// Translates between one old flag word and the terminal's termios state. Reads rebuild the word
// from the live termios fields, using the stored t_flags for what raw mode hides. Mode changes
// store the new word in t_flags, adjust a copy of the termios state from it, and let ttioctl apply
// the copy. The word must be stored first, because the setters read it from t_flags and take no
// word as an argument. Special characters skip this path and move directly between the old records
// and t_cc.
KERNEL_BEGIN

int ttydebug = 0;

namespace {

constexpr int OTTY_MAX_SPEED = 17;

const struct speedtab compatspeeds[] = {
	{115200, 17}, {57600, 16}, {38400, 15}, {19200, 14}, {9600, 13}, {4800, 12},
	{2400, 11}, {1800, 10}, {1200, 9}, {600, 8}, {300, 7}, {200, 6}, {150, 5},
	{134, 4}, {110, 3}, {75, 2}, {50, 1}, {0, 0}, {-1, -1},
};
// Indexed by speed code, this is the inverse of compatspeeds, so the two must change together:
// 9600 has code 13, and entry 13 here is 9600.
const int32_t compatspcodes[OTTY_MAX_SPEED + 1] = {
	0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400,
	57600, 115200,
};

// A speed without a table entry is reported as the highest code: 230400 finds no match and comes
// back as 17, the code for 115200.
int8_t
speed_code(int32_t speed)
{
	int code = ttspeedtab(speed, compatspeeds);
	return (int8_t)(code < 0 ? OTTY_MAX_SPEED : code);
}

// Codes 0 to 17 index the table and other values are taken as the speed itself, so 13 gives 9600
// and 100 gives 100.
int32_t
code_speed(int8_t code)
{
	return code >= 0 && code <= OTTY_MAX_SPEED ? compatspcodes[code] : (int32_t)code;
}

inline void
set_or_clear(uint32_t *word, uint32_t bits, bool on)
{
	if (on)
		*word |= bits;
	else
		*word &= ~bits;
}

/* Character size, stripping and output processing from raw, literal output and pass-8. */
void
apply_size(uint32_t flags, struct termios *t)
{
	t->c_cflag &= ~CSIZE;
	if (flags & (OTTY_RAW | OTTY_LITOUT | OTTY_PASS8)) {
		t->c_cflag |= CS8;
		// All three flags mean eight bits but differ in what else they turn off. Raw drops both
		// stripping and output processing, literal output alone keeps ISTRIP and drops OPOST, and
		// pass-8 alone does the reverse.
		set_or_clear(&t->c_iflag, ISTRIP, !(flags & (OTTY_RAW | OTTY_PASS8)));
		set_or_clear(&t->c_oflag, OPOST, !(flags & (OTTY_RAW | OTTY_LITOUT)));
	} else {
		t->c_cflag |= CS7;
		t->c_iflag |= ISTRIP;
		t->c_oflag |= OPOST;
	}
}

// These bits sit at the same positions in c_lflag and in the old word, so they are copied by mask
// in both directions without translation.
constexpr uint32_t kLocalCopied = TOSTOP | FLUSHO | PENDIN | NOFLSH;

/* A local-mode change: the new word stored, a termios copy adjusted and set at once. */
int
set_lmode(struct tty *tp, uint32_t flags, int flag, struct proc *p)
{
	tp->t_flags = (int32_t)flags;
	struct termios term = tp->t_termios;
	ttcompatsetlflags(tp, &term);
	return ttioctl(tp, TIOCSETA, reinterpret_cast<caddr_t>(&term), flag, p);
}

} // namespace

uint32_t
ttcompatgetflags(struct tty *tp)
{
	const uint32_t iflag = tp->t_iflag, oflag = tp->t_oflag, lflag = tp->t_lflag,
	    cflag = tp->t_cflag;
	uint32_t flags = 0;
	if (iflag & IXOFF)
		flags |= OTTY_TANDEM;
	if ((iflag & ICRNL) || (oflag & ONLCR))
		flags |= OTTY_CRMOD;
	if (cflag & PARENB) {
		if (iflag & INPCK)
			flags |= (cflag & PARODD) ? OTTY_ODDP : OTTY_EVENP;
		else
			flags |= OTTY_ANYP;
	}
	// Non-canonical input counts as raw only when nothing else is left working. ICANON off with
	// ISIG still on reads as cbreak; raw needs IXON, ISIG, IEXTEN and PARENB off as well.
	if ((lflag & ICANON) == 0) {
		if ((iflag & IXON) || (lflag & (ISIG | IEXTEN)) || (cflag & PARENB))
			flags |= OTTY_CBREAK;
		else
			flags |= OTTY_RAW;
	}
	// Raw mode turns OPOST and ISTRIP off whatever the other two flags were, so termios cannot
	// show them and the stored word supplies them.
	if (flags & OTTY_RAW) {
		flags |= (uint32_t)tp->t_flags & (OTTY_LITOUT | OTTY_PASS8);
	} else if ((cflag & CSIZE) == CS8) {
		if ((oflag & OPOST) == 0)
			flags |= OTTY_LITOUT;
		if ((iflag & ISTRIP) == 0)
			flags |= OTTY_PASS8;
	}
	if (cflag & MDMBUF)
		flags |= OTTY_MDMBUF;
	if ((cflag & HUPCL) == 0)
		flags |= OTTY_NOHANG;
	if (oflag & OXTABS)
		flags |= OTTY_XTABS;
	// OTTY_CRTBS has no termios bit of its own: it is inferred from either erase style here, and
	// the setters ignore it.
	if (lflag & ECHOE)
		flags |= OTTY_CRTERA | OTTY_CRTBS;
	if (lflag & ECHOKE)
		flags |= OTTY_CRTKIL | OTTY_CRTBS;
	if (lflag & ECHOPRT)
		flags |= OTTY_PRTERA;
	if (lflag & ECHOCTL)
		flags |= OTTY_CTLECH;
	if ((iflag & IXANY) == 0)
		flags |= OTTY_DECCTQ;
	flags |= lflag & (ECHO | kLocalCopied);
	if (ttydebug)
		printf("getflags: %x\n", flags);
	return flags;
}

void
ttcompatsetflags(struct tty *tp, struct termios *t)
{
	const uint32_t flags = (uint32_t)tp->t_flags;
	set_or_clear(&t->c_iflag, IXOFF, flags & OTTY_TANDEM);
	set_or_clear(&t->c_lflag, ECHO, flags & OTTY_ECHO);
	set_or_clear(&t->c_iflag, ICRNL, flags & OTTY_CRMOD);
	set_or_clear(&t->c_oflag, ONLCR, flags & OTTY_CRMOD);
	set_or_clear(&t->c_oflag, OXTABS, flags & OTTY_XTABS);
	if (flags & OTTY_RAW) {
		// This has to follow the assignments above: the mask drops the ICRNL that OTTY_CRMOD may
		// just have set and keeps only IXOFF.
		t->c_iflag &= IXOFF;
		t->c_lflag &= ~(ISIG | ICANON | IEXTEN);
		t->c_cflag &= ~PARENB;
	} else {
		t->c_iflag |= BRKINT | IXON | IMAXBEL;
		t->c_lflag |= ISIG | IEXTEN;
		set_or_clear(&t->c_lflag, ICANON, !(flags & OTTY_CBREAK));
		switch (flags & OTTY_ANYP) {
		case 0:
			t->c_cflag &= ~PARENB;
			break;
		case OTTY_ODDP:
			t->c_iflag |= INPCK;
			t->c_cflag |= PARENB | PARODD;
			break;
		case OTTY_EVENP:
			t->c_iflag |= INPCK;
			t->c_cflag |= PARENB;
			t->c_cflag &= ~PARODD;
			break;
		// Both parity bits together mean that parity is generated on output but not checked on
		// input, hence PARENB without INPCK.
		default:
			t->c_cflag |= PARENB;
			t->c_iflag &= ~INPCK;
			break;
		}
	}
	apply_size(flags, t);
}

// Canonical mode, signals and parity stay as t holds them, but apply_size still looks at OTTY_RAW,
// so t_flags must hold both halves of the word.
void
ttcompatsetlflags(struct tty *tp, struct termios *t)
{
	const uint32_t flags = (uint32_t)tp->t_flags;
	set_or_clear(&t->c_lflag, ECHOPRT, flags & OTTY_PRTERA);
	set_or_clear(&t->c_lflag, ECHOE, flags & OTTY_CRTERA);
	set_or_clear(&t->c_cflag, MDMBUF, flags & OTTY_MDMBUF);
	set_or_clear(&t->c_cflag, HUPCL, !(flags & OTTY_NOHANG));
	set_or_clear(&t->c_lflag, ECHOKE, flags & OTTY_CRTKIL);
	set_or_clear(&t->c_lflag, ECHOCTL, flags & OTTY_CTLECH);
	set_or_clear(&t->c_iflag, IXANY, !(flags & OTTY_DECCTQ));
	t->c_lflag = (t->c_lflag & ~kLocalCopied) | (flags & kLocalCopied);
	apply_size(flags, t);
}

int
ttcompat(struct tty *tp, u_long cmd, caddr_t data, int flag, struct proc *p)
{
	switch (cmd) {
	case OTTY_GETPARAMS: {
		auto *sg = reinterpret_cast<struct ttyparams_43 *>(data);
		sg->tp_ospeed = speed_code(tp->t_ospeed);
		// An input speed of zero means the same as the output speed: 0 in with 9600 out reports 13
		// for both.
		sg->tp_ispeed = tp->t_ispeed == 0 ? sg->tp_ospeed : speed_code(tp->t_ispeed);
		sg->tp_erase = tp->t_cc[VERASE];
		sg->tp_kill = tp->t_cc[VKILL];
		sg->tp_flags = (uint16_t)ttcompatgetflags(tp);
		return 0;
	}
	case OTTY_SETPARAMS:
	case OTTY_SETPARAMS_FLUSH: {
		const auto *sg = reinterpret_cast<const struct ttyparams_43 *>(data);
		struct termios term = tp->t_termios;
		term.c_ispeed = code_speed(sg->tp_ispeed);
		term.c_ospeed = code_speed(sg->tp_ospeed);
		term.c_cc[VERASE] = sg->tp_erase;
		term.c_cc[VKILL] = sg->tp_kill;
		// The old record carries only 16 flag bits, so the local-mode half is rebuilt from the
		// current state and joined to them.
		tp->t_flags = (int32_t)((ttcompatgetflags(tp) & 0xffff0000u) | sg->tp_flags);
		ttcompatsetflags(tp, &term);
		return ttioctl(tp, cmd == OTTY_SETPARAMS_FLUSH ? TIOCSETAF : TIOCSETA,
		    reinterpret_cast<caddr_t>(&term), flag, p);
	}
	case OTTY_GETCHARS: {
		auto *tc = reinterpret_cast<struct ttychars_43 *>(data);
		tc->tc_intr = tp->t_cc[VINTR];
		tc->tc_quit = tp->t_cc[VQUIT];
		tc->tc_start = tp->t_cc[VSTART];
		tc->tc_stop = tp->t_cc[VSTOP];
		tc->tc_eof = tp->t_cc[VEOF];
		tc->tc_brk = tp->t_cc[VEOL];
		return 0;
	}
	case OTTY_SETCHARS: {
		const auto *tc = reinterpret_cast<const struct ttychars_43 *>(data);
		tp->t_cc[VINTR] = tc->tc_intr;
		tp->t_cc[VQUIT] = tc->tc_quit;
		tp->t_cc[VSTART] = tc->tc_start;
		tp->t_cc[VSTOP] = tc->tc_stop;
		tp->t_cc[VEOF] = tc->tc_eof;
		tp->t_cc[VEOL] = tc->tc_brk;
		// The old record has one extra line delimiter where termios has two. Disabling it disables
		// VEOL2 as well, or a delimiter the caller cannot see would stay active.
		if (tc->tc_brk == VDISABLE)
			tp->t_cc[VEOL2] = VDISABLE;
		return 0;
	}
	case OTTY_GETLCHARS: {
		auto *tl = reinterpret_cast<struct ttylchars_43 *>(data);
		tl->tl_susp = tp->t_cc[VSUSP];
		tl->tl_dsusp = tp->t_cc[VDSUSP];
		tl->tl_rprnt = tp->t_cc[VREPRINT];
		tl->tl_flush = tp->t_cc[VDISCARD];
		tl->tl_werase = tp->t_cc[VWERASE];
		tl->tl_lnext = tp->t_cc[VLNEXT];
		return 0;
	}
	case OTTY_SETLCHARS: {
		const auto *tl = reinterpret_cast<const struct ttylchars_43 *>(data);
		tp->t_cc[VSUSP] = tl->tl_susp;
		tp->t_cc[VDSUSP] = tl->tl_dsusp;
		tp->t_cc[VREPRINT] = tl->tl_rprnt;
		tp->t_cc[VDISCARD] = tl->tl_flush;
		tp->t_cc[VWERASE] = tl->tl_werase;
		tp->t_cc[VLNEXT] = tl->tl_lnext;
		return 0;
	}
	case OTTY_SETLMODE:
	case OTTY_BICLMODE:
	case OTTY_BISLMODE: {
		// Callers pass the local mode word unshifted. Moving it to the high half lines it up with
		// the flag constants: 0x20 becomes 0x00200000, which is OTTY_LITOUT.
		const uint32_t value = (uint32_t)*reinterpret_cast<const int *>(data) << 16;
		uint32_t flags = ttcompatgetflags(tp);
		if (cmd == OTTY_SETLMODE)
			flags = (flags & 0xffffu) | value;
		else if (cmd == OTTY_BICLMODE)
			flags &= ~value;
		else
			flags |= value;
		return set_lmode(tp, flags, flag, p);
	}
	case OTTY_GETLMODE: {
		*reinterpret_cast<int *>(data) = (int)(ttcompatgetflags(tp) >> 16);
		if (ttydebug)
			printf("CLGET: returning %x\n", *reinterpret_cast<int *>(data));
		return 0;
	}
	case OTTY_GETDISC:
		*reinterpret_cast<int *>(data) = tp->t_linesw != nullptr ? tp->t_linesw->l_no : 2;
		return 0;
	case OTTY_SETDISC: {
		int ldisc = *reinterpret_cast<const int *>(data);
		// Number 2, which the read above also reports when no discipline is attached, selects
		// discipline 0.
		if (ldisc == 2)
			ldisc = 0;
		return ttioctl(tp, TIOCSETD, reinterpret_cast<caddr_t>(&ldisc), flag, p);
	}
	case OTTY_HUPCL:
		tp->t_cflag |= HUPCL;
		return 0;
	case OTTY_CONS: {
		int on = 1;
		return ttioctl(tp, TIOCCONS, reinterpret_cast<caddr_t>(&on), flag, p);
	}
	case OTTY_GETSID:
		if (tp->t_session == nullptr || tp->t_session->s_leader == nullptr)
			return ENOTTY;
		*reinterpret_cast<int *>(data) = tp->t_session->s_leader->p_pid;
		return 0;
	default:
		return EPASSTHROUGH;
	}
}

KERNEL_END
