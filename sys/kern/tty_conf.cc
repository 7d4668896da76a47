// The line-discipline table: 20 slots, the five built-in disciplines at fixed numbers.
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "kern/tty.h"

KERNEL_BEGIN

struct linesw **linesw;
int nlinesw;
const int slinesw = LINESW_SLOTS;

namespace {

/* The entries of a discipline that does nothing, one per entry type. */
int enodev_open(dev_t, struct tty *) { return ENODEV; }
int enodev_close(struct tty *, int) { return ENODEV; }
int enodev_rw(struct tty *, struct uio *, int) { return ENODEV; }
int enodev_rint(int, struct tty *) { return ENODEV; }
int enodev_start(struct tty *) { return ENODEV; }
int enodev_poll(struct tty *, int, struct proc *) { return ENODEV; }

constexpr size_t LINESW_NAME_MAX = 32;

bool
name_ok(const char *name)
{
	return strnlen(name, LINESW_NAME_MAX) < LINESW_NAME_MAX;
}

}

int
ttynullioctl(struct tty *, u_long, caddr_t, int, struct proc *)
{
	return EPASSTHROUGH;
}

struct linesw termios_disc = {"termios", 0, ttylopen, ttylclose, ttread, ttwrite, ttynullioctl,
	ttyinput, ttstart, ttymodem, ttpoll};
struct linesw defunct_disc = {"defunct", 1, enodev_open, enodev_close, enodev_rw, enodev_rw,
	ttynullioctl, enodev_rint, enodev_start, nullmodem, enodev_poll};
struct linesw ntty_disc = {"ntty", 2, ttylopen, ttylclose, ttread, ttwrite, ttynullioctl,
	ttyinput, ttstart, ttymodem, ttpoll};
struct linesw slip_disc = {"slip", 4, slopen, slclose, enodev_rw, enodev_rw, sltioctl, slinput,
	slstart, nullmodem, enodev_poll};
struct linesw ppp_disc = {"ppp", 5, pppopen, pppclose, pppread, pppwrite, ppptioctl, pppinput,
	pppstart, ttymodem, ttpoll};

void
ttyldisc_init(void)
{
	if (linesw != nullptr)
		return;
	linesw = static_cast<struct linesw **>(
	    malloc(sizeof(struct linesw *) * LINESW_SLOTS, M_TTYS, M_WAITOK | M_ZEROED));
	if (ttyldisc_add(&termios_disc, 0) != 0)
		panic("ttyldisc_init: termios_disc");
	if (ttyldisc_add(&defunct_disc, 1) != 1)
		panic("ttyldisc_init: defunct_disc");
	if (ttyldisc_add(&ntty_disc, 2) != 2)
		panic("ttyldisc_init: ntty_disc");
	if (ttyldisc_add(&slip_disc, 4) != 4)
		panic("ttyldisc_init: slip_disc");
	if (ttyldisc_add(&ppp_disc, 5) != 5)
		panic("ttyldisc_init: ppp_disc");
}

int
ttyldisc_add(struct linesw *disc, int no)
{
	if (!name_ok(disc->l_name) || no >= LINESW_EXPLICIT_MAX)
		return -1;
	if (linesw == nullptr)
		panic("adding uninitialized linesw");
	if (no == -1) {
		for (no = LINESW_SLOTS - 1; no >= 0 && linesw[no] != nullptr; no--)
			;
		if (no < 0)
			return -1;
	}
	if (no < 0 || linesw[no] != nullptr)
		return -1;
	linesw[no] = disc;
	disc->l_no = no;
	if (nlinesw <= no)
		nlinesw = no + 1;
	return no;
}

struct linesw *
ttyldisc_remove(const char *name)
{
	if (linesw == nullptr)
		panic("removing uninitialized linesw");
	for (int i = 0; i < nlinesw; i++) {
		struct linesw *d = linesw[i];
		if (d == nullptr || strcmp(d->l_name, name) != 0)
			continue;
		linesw[i] = nullptr;
		if (i == nlinesw - 1) {
			int top = i - 1;
			while (top >= 0 && linesw[top] == nullptr)
				top--;
			nlinesw = top + 1;
		}
		return d;
	}
	return nullptr;
}

struct linesw *
ttyldisc_lookup(const char *name)
{
	for (int i = 0; i < nlinesw; i++)
		if (linesw[i] != nullptr && strcmp(linesw[i]->l_name, name) == 0)
			return linesw[i];
	return nullptr;
}

KERNEL_END
