// The parallel printer driver: interrupt-driven output with a quarter-second wake-up in
// case an interrupt is lost, or polled output that sleeps with a growing timeout.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/select.h"
#include "kern/uio.h"
#include "machine/intr.h"
#include "vorir/clockvar.h"
#include "vorir/lptvar.h"

// Output is copied a buffer at a time into sc_inbuf and sent a byte at a time by put_byte, which
// moves sc_cp and sc_count. In interrupt mode lptintr sends the bytes while the writer sleeps on
// the softc, and lptwakeup calls it on a timer as well; in polled mode pushbytes sends them
// itself. lptopen resets the printer, waits for it, allocates the buffer and starts the timer, so
// it must succeed before a write or close.
KERNEL_BEGIN

int lptdebug;

// Reads and mmap are refused, and select reports the port ready at once even though a write may
// still sleep.
const struct cdevsw lpt_cdevsw = {
	lptopen, lptclose, enodev, lptwrite, lptioctl, enodev, nullptr, seltrue, enodev,
	seltrue_kqfilter, D_OTHER,
};

namespace {

constexpr int LPTPRI = PZERO + 8;

inline uint8_t status_of(struct lpt_softc *sc) { return bus_space_read_1(sc->sc_iot, sc->sc_ioh, lpt_status); }
inline void control(struct lpt_softc *sc, uint8_t v) { bus_space_write_1(sc->sc_iot, sc->sc_ioh, lpt_control, v); }

inline bool ready(uint8_t status) { return (status & LPS_MASK) == LPS_READY; }

/* A quarter second, never less than one tick. */
inline int quarter() { return hz / 4 > 0 ? hz / 4 : 1; }

struct lpt_softc *lookup(dev_t dev)
{
	// The low five bits of the minor number pick the unit and the top three are mode flags: minor
	// 0x22 is unit 2 with flags 0x20.
	int unit = (int)(minor(dev) & 0x1f);
	if (unit >= lpt_cd.cd_ndevs)
		return nullptr;
	return reinterpret_cast<struct lpt_softc *>(lpt_cd.cd_devs[unit]);
}

/*
 * One byte out: data, strobe, back to the resting control value, about a microsecond
 * apart. The printer may ask for the next byte soon after the strobe: short waits keep
 * the handler from still running when it does.
 */
void put_byte(struct lpt_softc *sc)
{
	bus_space_write_1(sc->sc_iot, sc->sc_ioh, lpt_data, *sc->sc_cp++);
	cpuspeed_spin(1);
	// The strobe is added to the resting value, so interrupt enable and auto line feed keep their
	// setting during the pulse.
	control(sc, sc->sc_control | LPC_STROBE);
	cpuspeed_spin(1);
	sc->sc_count--;
	control(sc, sc->sc_control);
	cpuspeed_spin(1);
}

int pushbytes(struct lpt_softc *sc)
{
	if ((sc->sc_flags & LPT_NOINTR) == 0) {
		while (sc->sc_count > 0) {
			int s = spltty();
			// With no byte in flight no interrupt is due, so the first byte has to be sent from
			// here.
			if ((sc->sc_state & LPT_OBUSY) == 0) {
				if (lptdebug)
					printf("%s: write %lu\n", sc->sc_dev.dv_xname, (u_long)sc->sc_count);
				(void)lptintr(sc);
			}
			/*
			 * Tested and slept on at spltty: the interrupt that sends the last byte
			 * cannot come between, whose wake-up would find nobody asleep.
			 */
			int error = 0;
			if (sc->sc_count > 0)
				error = tsleep(sc, LPTPRI | PCATCH, "lptwrite2", 0);
			splx(s);
			if (error != 0)
				return error;
		}
		return 0;
	}

	while (sc->sc_count > 0) {
		int spin = 0;
		while (!ready(status_of(sc))) {
			if (++spin >= sc->sc_spinmax)
				break;
		}
		// A spin count of zero means the printer was ready at once, which is no timeout even if
		// sc_spinmax is zero.
		if (spin >= sc->sc_spinmax && spin > 0) {
			sc->sc_spinmax++;
			int timo = 1;
			while (lptnotready(status_of(sc), sc)) {
				int error = tsleep(sc, LPTPRI | PCATCH, "lptpsh", timo);
				if (error != EWOULDBLOCK)
					return error;
				// With hz at 100 the sleeps last 1, 3, 7, 15 ticks and so on up to 1023, then stay
				// at 1600.
				timo = timo * 2 + 1;
				if (timo > 16 * hz)
					timo = 16 * hz;
			}
		}
		put_byte(sc);
		// The limit shrinks only when the wait was well under half of it: at 100, a spin of 30
		// gives 76 and lowers it to 99, while 50 gives 116 and leaves it.
		if (spin * 2 + 16 < sc->sc_spinmax)
			sc->sc_spinmax--;
	}
	return 0;
}

} // namespace

void
lpt_attach_subr(struct lpt_softc *sc)
{
	sc->sc_state = 0;
	control(sc, LPC_NINIT);
	callout_init(&sc->sc_wakeup_ch);
	// lptopen refuses the unit until this is set, so it comes after the callout is ready.
	sc->sc_dev_ok = 1;
}

int
lptnotready(uint8_t status, struct lpt_softc *sc)
{
	// A one bit marks a status line that differs from the ready state, so zero means ready.
	// Masking with the previous result leaves the newly wrong lines, which keeps a lasting fault
	// from being logged at every poll.
	uint8_t n = (uint8_t)((status & LPS_MASK) ^ LPS_READY);
	uint8_t fresh = (uint8_t)(n & ~sc->sc_laststatus);
	sc->sc_laststatus = n;
	if (sc->sc_state & LPT_OPEN) {
		if (fresh & LPS_SELECT)
			log(LOG_NOTICE, "%s: offline\n", sc->sc_dev.dv_xname);
		else if (fresh & LPS_NOPAPER)
			log(LOG_NOTICE, "%s: out of paper\n", sc->sc_dev.dv_xname);
		else if (fresh & LPS_NERR)
			log(LOG_NOTICE, "%s: output error\n", sc->sc_dev.dv_xname);
	}
	return n;
}

int
lptopen(dev_t dev, int, int, struct lwp *)
{
	struct lpt_softc *sc = lookup(dev);
	if (sc == nullptr || !sc->sc_dev_ok)
		return ENXIO;
	if (sc->sc_state) {
		printf("%s: stat=0x%x not zero\n", sc->sc_dev.dv_xname, sc->sc_state);
		return EBUSY;
	}
	sc->sc_state = LPT_INIT;
	sc->sc_flags = (uint8_t)(minor(dev) & 0xe0);
	if (lptdebug)
		printf("%s: open: flags=0x%x\n", sc->sc_dev.dv_xname, sc->sc_flags);

	if ((sc->sc_flags & LPT_NOPRIME) == 0) {
		control(sc, LPC_SELECT);	/* initialise asserted */
		delay(100);
	}
	control(sc, LPC_SELECT | LPC_NINIT);

	// At hz 100 each sleep is 25 ticks, so the open gives up with EBUSY after 64 sleeps, about 16
	// seconds. A signal ends it sooner, and both paths clear sc_state so that the unit can be
	// opened again.
	for (int waited = 0; lptnotready(status_of(sc), sc); waited += quarter()) {
		if (waited >= 16 * hz) {
			sc->sc_state = 0;
			return EBUSY;
		}
		int error = tsleep(sc, LPTPRI | PCATCH, "lptopen", quarter());
		if (error != EWOULDBLOCK) {
			sc->sc_state = 0;
			return error;
		}
	}

	sc->sc_control = (sc->sc_flags & LPT_NOINTR) ? (LPC_SELECT | LPC_NINIT)
	    : (LPC_IENABLE | LPC_SELECT | LPC_NINIT);
	if (sc->sc_flags & LPT_AUTOLF)
		sc->sc_control |= LPC_AUTOLF;
	control(sc, sc->sc_control);

	sc->sc_inbuf = static_cast<uint8_t *>(malloc(LPT_BSIZE, M_DEVBUF, M_WAITOK));
	// Cleared before the timer starts, because lptwakeup calls lptintr at once and that would send
	// from a stale count.
	sc->sc_count = 0;
	sc->sc_state = LPT_OPEN;

	if ((sc->sc_flags & LPT_NOINTR) == 0)
		lptwakeup(sc);
	if (lptdebug)
		printf("%s: opened\n", sc->sc_dev.dv_xname);
	return 0;
}

void
lptwakeup(void *arg)
{
	auto *sc = static_cast<struct lpt_softc *>(arg);
	int s = spltty();
	(void)lptintr(sc);
	splx(s);
	callout_reset(&sc->sc_wakeup_ch, quarter(), lptwakeup, sc);
}

int
lptclose(dev_t dev, int, int, struct lwp *)
{
	struct lpt_softc *sc = lookup(dev);
	if (sc->sc_count)
		(void)pushbytes(sc);
	if ((sc->sc_flags & LPT_NOINTR) == 0)
		callout_stop(&sc->sc_wakeup_ch);
	control(sc, LPC_NINIT);
	sc->sc_state = 0;
	control(sc, LPC_NINIT);
	free(sc->sc_inbuf, M_DEVBUF);
	sc->sc_inbuf = nullptr;
	if (lptdebug)
		printf("%s: closed\n", sc->sc_dev.dv_xname);
	return 0;
}

int
lptintr(void *arg)
{
	auto *sc = static_cast<struct lpt_softc *>(arg);
	if (!ready(status_of(sc)) && lptnotready(status_of(sc), sc))
		return 0;
	if (sc->sc_count) {
		put_byte(sc);
		// The flag stays set after the last byte too; the next interrupt that finds nothing to
		// send clears it.
		sc->sc_state |= LPT_OBUSY;
	} else {
		sc->sc_state &= ~LPT_OBUSY;
	}
	if (sc->sc_count == 0)
		wakeup(sc);
	return 1;
}

int
lptwrite(dev_t dev, struct uio *uio, int)
{
	struct lpt_softc *sc = lookup(dev);
	size_t n;
	while ((n = uio->uio_resid < (uint32_t)LPT_BSIZE ? uio->uio_resid : LPT_BSIZE) != 0) {
		sc->sc_cp = sc->sc_inbuf;
		int error = uiomove(sc->sc_cp, n, uio);
		if (error != 0)
			return error;
		sc->sc_count = (int32_t)n;
		error = pushbytes(sc);
		if (error != 0) {
			/* What was not printed goes back to the caller. */
			uio->uio_resid += (uint32_t)sc->sc_count;
			// Stops a later interrupt or timer call from printing bytes that the caller has been
			// told were not written.
			sc->sc_count = 0;
			return error;
		}
	}
	return 0;
}

int
lptioctl(dev_t, u_long, caddr_t, int, struct lwp *)
{
	return ENODEV;
}

KERNEL_END
