/* The parallel printer driver `lpt` and its instance record. */
#ifndef _VORIR_LPTVAR_H_
#define _VORIR_LPTVAR_H_

#include "kern/callout.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "machine/bus.h"

KERNEL_BEGIN

/* Register offsets. */
constexpr bus_size_t lpt_data = 0, lpt_status = 1, lpt_control = 2;

/* Status bits. */
constexpr uint8_t LPS_NERR = 0x08, LPS_SELECT = 0x10, LPS_NOPAPER = 0x20, LPS_NACK = 0x40,
    LPS_NBSY = 0x80;
constexpr uint8_t LPS_MASK = 0xf8;
/* Ready: not busy, acknowledge inactive, selected, paper, no error. */
constexpr uint8_t LPS_READY = LPS_NBSY | LPS_NACK | LPS_SELECT | LPS_NERR;

/* Control bits. */
constexpr uint8_t LPC_STROBE = 0x01, LPC_AUTOLF = 0x02, LPC_NINIT = 0x04, LPC_SELECT = 0x08,
    LPC_IENABLE = 0x10;

/* State bits. */
constexpr uint8_t LPT_OPEN = 0x01, LPT_OBUSY = 0x02, LPT_INIT = 0x04;
/* Minor-number flags (bits 5-7); the unit is bits 0-4. */
constexpr uint8_t LPT_AUTOLF = 0x20, LPT_NOPRIME = 0x40, LPT_NOINTR = 0x80;

constexpr int LPT_BSIZE = 1024;

struct lpt_softc {
	struct device		sc_dev;
	void			*sc_ih;
	struct callout		sc_wakeup_ch;
	int32_t			sc_count;	/* bytes still to print */
	uint8_t			*sc_inbuf;
	uint8_t			*sc_cp;
	int			sc_spinmax;	/* status polls before sleeping (polled output) */
	bus_space_tag_t		sc_iot;
	bus_space_handle_t	sc_ioh;
	uint8_t			sc_dev_ok;
	uint8_t			sc_state;
	uint8_t			sc_flags;
	uint8_t			sc_control;
	uint8_t			sc_laststatus;
};

extern struct cfdriver lpt_cd;
extern struct cfattach lpt_mainbus_ca;
extern const struct cdevsw lpt_cdevsw;
extern int lptdebug;

void lpt_attach_subr(struct lpt_softc *sc);
int lptintr(void *arg);
void lptwakeup(void *arg);
/* The not-ready bits of a status value, logging what newly went wrong while open. */
int lptnotready(uint8_t status, struct lpt_softc *sc);

int lptopen(dev_t dev, int flag, int mode, struct lwp *l);
int lptclose(dev_t dev, int flag, int mode, struct lwp *l);
int lptwrite(dev_t dev, struct uio *uio, int flags);
int lptioctl(dev_t dev, u_long cmd, caddr_t data, int flag, struct lwp *l);

KERNEL_END

#endif
