/*
 * Terminals: character queues, the tty record with its state bits, the line-discipline
 * table, and the terminal layer's entries for drivers, disciplines and the rest of the
 * kernel. Queues and state are shared with the driver's interrupt handlers: they change
 * only at spltty.
 */
#ifndef _KERN_TTY_H_
#define _KERN_TTY_H_

#include "kern/callout.h"
#include "kern/malloc.h"
#include "kern/queue.h"
#include "kern/select.h"
#include "kern/termios.h"
#include "kern/types.h"

KERNEL_BEGIN

struct knote;
struct lwp;
struct pgrp;
struct proc;
struct session;
struct uio;
struct tty;

/* A ring of bytes with an optional map of quoted positions. */
struct char_queue {
	int32_t		cq_count;	/* characters held */
	int32_t		cq_size;	/* capacity */
	u_char		*cq_first;	/* oldest character; null when empty */
	u_char		*cq_last;	/* where the next goes; null when empty */
	u_char		*cq_start;
	u_char		*cq_end;	/* cq_start + cq_size */
	u_char		*cq_quote;	/* one bit per position, or null */
};

constexpr int CQ_QUOTE = 0x100;		/* a queue character's quote flag */
constexpr int TTY_QSIZE = 1024;		/* each of a terminal's three queues */

int clalloc(struct char_queue *q, int size, int quote);
void clfree(struct char_queue *q);
int getc(struct char_queue *q);
int putc(int c, struct char_queue *q);
int q_to_b(struct char_queue *q, u_char *cp, int n);
int b_to_q(const u_char *cp, int n, struct char_queue *q);
int ndqb(struct char_queue *q, int mask);
void ndflush(struct char_queue *q, int n);
int unputc(struct char_queue *q);
u_char *firstc(struct char_queue *q, int *c);
u_char *nextc(struct char_queue *q, u_char *cp, int *c);
void catq(struct char_queue *from, struct char_queue *to);
void clrbits(u_char *map, int off, int len);

/* A line discipline. */
struct linesw {
	const char	*l_name;	/* shorter than 32 characters */
	int		l_no;		/* its slot, set by ttyldisc_add */
	int	(*l_open)(dev_t dev, struct tty *tp);
	int	(*l_close)(struct tty *tp, int flags);
	int	(*l_read)(struct tty *tp, struct uio *uio, int flags);
	int	(*l_write)(struct tty *tp, struct uio *uio, int flags);
	int	(*l_ioctl)(struct tty *tp, u_long cmd, caddr_t data, int flags, struct proc *p);
	int	(*l_rint)(int c, struct tty *tp);
	int	(*l_start)(struct tty *tp);
	int	(*l_modem)(struct tty *tp, int on);
	int	(*l_poll)(struct tty *tp, int events, struct proc *p);
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct linesw) == 11 * 4, "linesw is 11 words");
#endif

constexpr int LINESW_SLOTS = 20;	/* slinesw */
constexpr int LINESW_EXPLICIT_MAX = 11;	/* explicit numbers stay below */
extern struct linesw **linesw;
extern int nlinesw;
extern const int slinesw;
extern struct linesw termios_disc, defunct_disc, ntty_disc, slip_disc, ppp_disc;

void ttyldisc_init(void);
int ttyldisc_add(struct linesw *disc, int no);
struct linesw *ttyldisc_remove(const char *name);
struct linesw *ttyldisc_lookup(const char *name);
int ttynullioctl(struct tty *tp, u_long cmd, caddr_t data, int flags, struct proc *p);

/* The network disciplines' entries (SLIP, PPP), defined by the network layer. */
int slopen(dev_t dev, struct tty *tp);
int slclose(struct tty *tp, int flags);
int sltioctl(struct tty *tp, u_long cmd, caddr_t data, int flags, struct proc *p);
int slinput(int c, struct tty *tp);
int slstart(struct tty *tp);
int pppopen(dev_t dev, struct tty *tp);
int pppclose(struct tty *tp, int flags);
int pppread(struct tty *tp, struct uio *uio, int flags);
int pppwrite(struct tty *tp, struct uio *uio, int flags);
int ppptioctl(struct tty *tp, u_long cmd, caddr_t data, int flags, struct proc *p);
int pppinput(int c, struct tty *tp);
int pppstart(struct tty *tp);

struct tty {
	ListEntry<tty>		tty_link;	/* on ttylist */
	struct char_queue	t_rawq;
	int32_t			t_rawcc;
	struct char_queue	t_canq;
	int32_t			t_cancc;
	struct char_queue	t_outq;
	struct callout		t_rstrt_ch;	/* runs ttrstrt */
	int32_t			t_outcc;
	struct linesw		*t_linesw;
	dev_t			t_dev;
	int32_t			t_state;
	int32_t			t_wopen;	/* processes sleeping in open */
	int32_t			t_flags;	/* the driver's */
	struct pgrp		*t_pgrp;	/* foreground group */
	struct session		*t_session;	/* set while controlling terminal */
	struct select_info	t_rsel;
	struct select_info	t_wsel;
	struct termios		t_termios;
	struct winsize		t_winsize;
	void	(*t_oproc)(struct tty *tp);		/* start output */
	int	(*t_param)(struct tty *tp, struct termios *t);	/* may refuse */
	int	(*t_hwiflow)(struct tty *tp, int block);	/* non-zero: done */
	void			*t_sc;		/* the discipline's */
	uint16_t		t_column;
	uint16_t		echo_count;	/* input echoed since others last wrote */
	uint16_t		echo_column;	/* where that echo began */
	uint16_t		t_hiwat;
	uint16_t		t_lowat;
	int16_t			t_gen;		/* bumped by every close */
};

#define t_iflag		t_termios.c_iflag
#define t_oflag		t_termios.c_oflag
#define t_cflag		t_termios.c_cflag
#define t_lflag		t_termios.c_lflag
#define t_cc		t_termios.c_cc
#define t_ispeed	t_termios.c_ispeed
#define t_ospeed	t_termios.c_ospeed

/* t_state */
constexpr int TTS_OUTWAIT = 0x0001;
constexpr int TTS_ASYNC = 0x0002;
constexpr int TTS_BUSY = 0x0004;
constexpr int TTS_CARRIER = 0x0008;
constexpr int TTS_DIALOUT = 0x0010;
constexpr int TTS_FLUSH = 0x0020;	/* output flushed while the driver sent it */
constexpr int TTS_OPEN = 0x0040;
constexpr int TTS_INBLOCKED = 0x0080;
constexpr int TTS_TIMEOUT = 0x0100;
constexpr int TTS_STOPPED = 0x0200;
constexpr int TTS_EXCLUSIVE = 0x0400;
constexpr int TTS_COUNTTAB = 0x1000;
constexpr int TTS_ERASING = 0x2000;
constexpr int TTS_LITERAL = 0x4000;
constexpr int TTS_RETYPING = 0x8000;
constexpr int TTS_EDITSTATE = 0xf800;

/* The input character word from drivers. */
constexpr int TTYIN_FRAMING = 0x01000000;
constexpr int TTYIN_PARITY = 0x02000000;
constexpr int TTYIN_ERRORS = static_cast<int>(0xff000000u);

/* Input limits: the queues' total, the block and unblock thresholds. */
constexpr int TTY_INPUT_LIMIT = 1024;
constexpr int TTY_INPUT_BLOCK = 512;
constexpr int TTY_INPUT_UNBLOCK = TTY_INPUT_LIMIT / 5;	/* 204 */

/* Flush directions. */
constexpr int TTY_FREAD = 1;
constexpr int TTY_FWRITE = 2;

/* Character classes (low six bits of char_type) and the word-erase bit. */
enum : u_char { CC_ORDINARY = 0, CC_CONTROL = 1, CC_BACKSPACE = 2, CC_NEWLINE = 3, CC_TAB = 4,
	CC_VTAB = 5, CC_RETURN = 6 };
constexpr u_char CC_ALNUM = 0x40;
extern const u_char char_type[256];
extern const u_char ttydefchars[NCCS];

/* A {speed, code} pair of a driver's speed table, ended by speed -1. */
struct speedtab {
	int32_t	sp_speed;
	int32_t	sp_code;
};

extern ListHead<tty> ttylist;
extern int tty_count;
extern struct tty *constty;
extern uint64_t tk_nin, tk_nout, tk_rawcc, tk_cancc;
extern struct pool tty_pool;		/* "ttypl" */
MALLOC_DECLARE(M_TTYS);			/* "ttys" */

/* Whether the line counts as connected: carrier, CLOCAL or flow by carrier. */
inline bool
tty_connected(const struct tty *tp)
{
	return (tp->t_state & TTS_CARRIER) || (tp->t_cflag & (CLOCAL | MDMBUF));
}
/* Whether c (a queue character) is control character cc and that one is enabled. */
inline bool
tty_cc_is(const struct tty *tp, int c, int cc)
{
	return (c & CQ_QUOTE) == 0 && tp->t_cc[cc] != VDISABLE && c == tp->t_cc[cc];
}

/* Life cycle and open/close protocol. */
void tty_init(void);
struct tty *ttymalloc(void);
void ttyfree(struct tty *tp);
void tty_attach(struct tty *tp);
void tty_detach(struct tty *tp);
void ttychars(struct tty *tp);
int ttyopen(struct tty *tp, int dialout, int nonblock);
int ttylopen(dev_t dev, struct tty *tp);
int ttyclose(struct tty *tp);
int ttylclose(struct tty *tp, int flags);
int ttymodem(struct tty *tp, int on);
int nullmodem(struct tty *tp, int on);

/* Input. */
int ttyinput(int c, struct tty *tp);
void ttyflush(struct tty *tp, int rw);
void ttwakeup(struct tty *tp);
int ttysleep(struct tty *tp, const volatile void *chan, int pri, const char *wmesg, int timo);
void ttypend(struct tty *tp);
void ttyrub(int c, struct tty *tp);
void ttyretype(struct tty *tp);

/* Control requests. */
int ttioctl(struct tty *tp, u_long cmd, caddr_t data, int flag, struct proc *p);
/* Whether p is in the background of tp. */
bool tty_isbackground(const struct proc *p, const struct tty *tp);

/* Read, write, output. */
int ttread(struct tty *tp, struct uio *uio, int flag);
int ttwrite(struct tty *tp, struct uio *uio, int flag);
int ttyoutput(int c, struct tty *tp);
int ttpoll(struct tty *tp, int events, struct proc *p);
int ttykqfilter(dev_t dev, struct knote *kn);
struct filtops;
extern const struct filtops tty_rd_filtops, tty_wr_filtops;
int ttstart(struct tty *tp);
void ttrstrt(void *tp);
int ttywait(struct tty *tp);
int ttywflush(struct tty *tp);
int ttycheckoutq(struct tty *tp, int wait);
int tputchar(int c, struct tty *tp);
void ttyprintf_unlocked(struct tty *tp, const char *fmt, ...);
void ttsetwater(struct tty *tp);
int ttspeedtab(int speed, const struct speedtab *table);
void ttyinfo(struct tty *tp);
int tty_readable_count(struct tty *tp);
/* Whether the status line should pick b over the current pick a. */
bool ttyinfo_prefer(struct proc *a, struct proc *b);

/* Watermarks as a pure function of the output speed. */
struct tty_water { uint16_t lowat, hiwat; };
constexpr tty_water
tty_watermarks(int ospeed)
{
	int cps = ospeed / 10;
	int lo = cps / 2 < 32 ? 32 : cps / 2 > 256 ? 256 : cps / 2;
	int hi = lo + cps < 104 ? 104 : lo + cps > 2080 ? 2080 : lo + cps;
	hi = (hi + 51) / 52 * 52;
	return {(uint16_t)lo, (uint16_t)hi};
}

/* The process code's requests (kern/proc.h). */
struct pgrp *tty_pgrp(const struct tty *tp);
struct session *tty_session(const struct tty *tp);
void tty_clear_pgrp(struct tty *tp);
void tty_clear_session(struct tty *tp);

/* What the terminal layer asks of others. The translator of old requests: -4 when it
 * does not know cmd. */
int ttcompat(struct tty *tp, u_long cmd, caddr_t data, int flag, struct proc *p);
/*
 * The vnode layer: looking "/dev/console" up and checking read access for l's
 * credentials (console redirection); 0 or the error.
 */
int tty_console_access(struct lwp *l);
/*
 * The vnode layer, for the controlling-terminal device: each runs the operation without
 * credentials; open, read and write lock the vnode around it (exclusive, retrying), and
 * a write to a vnode that is not a character device passes the file system's
 * write-suspension gate (waiting, interruptible) around that.
 */
struct vnode;
int tty_vn_open(struct vnode *vp, int flags, struct lwp *l);
int tty_vn_read(struct vnode *vp, struct uio *uio, int flags);
int tty_vn_write(struct vnode *vp, struct uio *uio, int flags);
int tty_vn_ioctl(struct vnode *vp, u_long cmd, caddr_t data, int flags, struct lwp *l);
int tty_vn_poll(struct vnode *vp, int events, struct lwp *l);
int tty_vn_kqfilter(struct vnode *vp, struct knote *kn);

/* The controlling-terminal device. */
struct cdevsw;
extern const struct cdevsw ctty_cdevsw;

KERNEL_END

#endif
