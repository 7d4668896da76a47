/*
 * The serial UART driver's interfaces shared between its console half and its terminal
 * half (and the bus front ends).
 */
#ifndef _DEV_IC_COMVAR_H_
#define _DEV_IC_COMVAR_H_

#include "kern/types.h"
#include "dev/cons.h"
#include "machine/bus.h"
#include "kern/callout.h"
#include "kern/device.h"

KERNEL_BEGIN

constexpr int COM_TOLERANCE = 30;	/* largest rate error, in tenths of a percent */
constexpr int COM_FREQ = 1843200;	/* the console UART's input clock */
constexpr int COM_READAHEAD = 20;	/* console input kept while the kernel prints */

int comspeed(long speed, long frequency, int type);
int com_lcr_from_cflag(int cflag);

int cominit(bus_space_tag_t iot, bus_addr_t iobase, int rate, int frequency, int type,
    int cflag, bus_space_handle_t *iohp);
int comcnattach(bus_space_tag_t iot, bus_addr_t iobase, int rate, int frequency, int type,
    int cflag);
int com_is_console(bus_space_tag_t iot, bus_addr_t iobase, bus_space_handle_t *iohp);

int comcngetc(dev_t dev);
void comcnputc(dev_t dev, int c);
void comcnpollc(dev_t dev, int on);
/* Set by the attached console port: what polled mode does to its interrupts. */
extern void (*com_cnpoll_hook)(int on);
int com_common_getc(dev_t dev, bus_space_tag_t iot, bus_space_handle_t ioh);
void com_common_putc(dev_t dev, bus_space_tag_t iot, bus_space_handle_t ioh, int c);

/* Pulse-per-second capture (the RFC 2783 requests of the serial driver). */
struct com_pps_time { int32_t sec; int32_t nsec; };
struct com_pps_params {
	int32_t			api_version;
	int32_t			mode;
	struct com_pps_time	assert_offset;
	struct com_pps_time	clear_offset;
};
struct com_pps_info {
	uint32_t		assert_sequence;
	uint32_t		clear_sequence;
	struct com_pps_time	assert_tu;
	struct com_pps_time	clear_tu;
	int32_t			current_mode;
};
static_assert(sizeof(com_pps_params) == 24 && sizeof(com_pps_info) == 28, "pps records");

constexpr int PPS_CAPTUREASSERT = 0x01;
constexpr int PPS_CAPTURECLEAR = 0x02;
constexpr int PPS_OFFSETASSERT = 0x10;
constexpr int PPS_OFFSETCLEAR = 0x20;
constexpr int PPS_TSFMT_TSPEC = 0x1000;
constexpr int COM_PPS_CAPS = 0x1033;

constexpr u_long PPS_IOC_CREATE = 0x20003101;
constexpr u_long PPS_IOC_DESTROY = 0x20003102;
constexpr u_long PPS_IOC_SETPARAMS = 0x80183103;
constexpr u_long PPS_IOC_GETPARAMS = 0x40183104;
constexpr u_long PPS_IOC_GETCAP = 0x40043105;
constexpr u_long PPS_IOC_FETCH = 0xc01c3106;

/* Hardware flags. */
constexpr int COM_HW_NOIEN = 0x01;
constexpr int COM_HW_FIFO = 0x02;
constexpr int COM_HW_HAYESP = 0x04;
constexpr int COM_HW_EFR = 0x08;
constexpr int COM_HW_DEV_OK = 0x20;
constexpr int COM_HW_CONSOLE = 0x40;
constexpr int COM_HW_KGDB = 0x80;
constexpr int COM_HW_TXFIFO_DISABLE = 0x100;

/* Receive flags. */
constexpr int RX_TTY_BLOCKED = 0x01;
constexpr int RX_TTY_OVERFLOWED = 0x02;
constexpr int RX_IBUF_BLOCKED = 0x04;
constexpr int RX_IBUF_OVERFLOWED = 0x08;
constexpr int RX_ANY_BLOCK = 0x0f;

constexpr int COM_UNIT_MASK = 0x7ffff;
constexpr int COM_DIALOUT_MASK = 0x80000;

struct tty;
struct com_port {
	struct device		sc_dev;
	struct callout		sc_diag_callout;
	void			*sc_si;
	struct tty		*sc_tty;

	bus_space_tag_t		sc_iot;
	bus_space_handle_t	sc_ioh;
	bus_addr_t		sc_iobase;
	int			sc_frequency;
	int			sc_type;

	int			sc_hwflags;
	int			sc_swflags;
	int			sc_fifolen;

	u_int			sc_r_hiwat;
	u_int			sc_r_lowat;
	uint8_t *volatile	sc_rbget;
	uint8_t *volatile	sc_rbput;
	volatile u_int		sc_rbavail;
	uint8_t			*sc_rbuf;
	uint8_t			*sc_ebuf;

	int			sc_floods;
	int			sc_overflows;
	int			sc_errors;

	uint8_t			*sc_tba;
	u_int			sc_tbc;
	u_int			sc_heldtbc;

	volatile uint8_t	sc_rx_flags;
	volatile uint8_t	sc_rx_ready;
	volatile uint8_t	sc_tx_busy;
	volatile uint8_t	sc_tx_done;
	volatile uint8_t	sc_tx_stopped;
	volatile uint8_t	sc_st_check;
	volatile uint8_t	sc_heldchange;

	volatile uint8_t	sc_msr;
	volatile uint8_t	sc_msr_delta;
	volatile uint8_t	sc_msr_mask;
	volatile uint8_t	sc_mcr;
	volatile uint8_t	sc_mcr_active;
	volatile uint8_t	sc_lcr;
	volatile uint8_t	sc_ier;
	volatile uint8_t	sc_fifo;
	volatile uint8_t	sc_dlbl;
	volatile uint8_t	sc_dlbh;
	volatile uint8_t	sc_efr;
	uint8_t			sc_mcr_dtr;
	uint8_t			sc_mcr_rts;
	uint8_t			sc_msr_dcd;
	uint8_t			sc_msr_cts;

	uint8_t			ppsmask;
	uint8_t			ppsassert;
	uint8_t			ppsclear;
	struct com_pps_params	ppsparam;
	struct com_pps_info	ppsinfo;

	int	(*enable)(struct com_port *sc);
	void	(*disable)(struct com_port *sc);
	int			enabled;
	bool			sc_rx_polled;	/* receive interrupt held off while polled */
};

extern int com_rbuf_size;
extern int com_rbuf_hiwat;
extern int com_rbuf_lowat;
extern struct cfdriver com_cd;
struct cdevsw;
extern const struct cdevsw com_cdevsw;

int comprobe1(bus_space_tag_t iot, bus_space_handle_t ioh);
void com_attach_subr(struct com_port *sc);
void com_config(struct com_port *sc);
int com_detach(struct com_port *sc, int flags);
int com_activate(struct com_port *sc, int act);
void com_shutdown(struct com_port *sc);
int comintr(void *arg);
void comsoft(void *arg);
void comdiag(void *arg);
struct uio;
struct lwp;
int comopen(dev_t dev, int flag, int mode, struct lwp *l);
int comclose(dev_t dev, int flag, int mode, struct lwp *l);
int comread(dev_t dev, struct uio *uio, int flag);
int comwrite(dev_t dev, struct uio *uio, int flag);
int comioctl(dev_t dev, u_long cmd, caddr_t data, int flag, struct lwp *l);
int compoll(dev_t dev, int events, struct lwp *l);
struct tty *comtty(dev_t dev);
void comstop(struct tty *tp, int flag);
struct termios;
int comparam(struct tty *tp, struct termios *t);
void comstart(struct tty *tp);
int comhwiflow(struct tty *tp, int block);

/* Console state the terminal half reads at attach and open. */
extern struct consdev comcons;
extern struct cnm_state com_cnm_state;
extern bus_space_tag_t comconstag;
extern bus_addr_t comconsaddr;
extern bus_space_handle_t comconsioh;
extern int comconsattached;
extern int comconsrate;
extern int comconscflag;

KERNEL_END

#endif
