// The serial console: polled character I/O on the console UART, usable from the first
// moments of start-up (no interrupts, no allocation) and from the debugger.
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "kern/errno.h"
#include "kern/prf_services.h"
#include "machine/intr.h"

KERNEL_BEGIN

struct consdev comcons = {
	nullptr, nullptr, comcngetc, comcnputc, comcnpollc, nullptr, nullptr, nullptr,
	NODEV, 2,
};

struct cnm_state com_cnm_state;
bus_space_tag_t comconstag;
bus_addr_t comconsaddr;
bus_space_handle_t comconsioh;
int comconsattached;
int comconsrate;
int comconscflag;

namespace {

/* Console input read while the kernel printed, oldest first. */
int readahead[COM_READAHEAD];
int readahead_count;

constexpr int TXRDY_POLLS = 150000;

bool
is_console(bus_space_tag_t iot, bus_space_handle_t ioh)
{
	return comconstag != nullptr && iot == comconstag && ioh == comconsioh;
}

/* Rounded quotient, as the divisor and its error are specified. */
int64_t
divrnd(int64_t n, int64_t q)
{
	return (n * 2 / q + 1) / 2;
}

} // namespace

/* The divisor for a rate, or -1 when the clock cannot make it within 3 %. */
int
comspeed(long speed, long frequency, int type)
{
	if (speed <= 0)
		return -1;
	int64_t x = divrnd(frequency / 16, speed);
	if (x <= 0)
		return -1;
	int64_t err = divrnd((int64_t)frequency * 1000 / 16, (int64_t)speed * x) - 1000;
	if (err < 0)
		err = -err;
	if (err > COM_TOLERANCE)
		return -1;
	return (int)x;
}

int
com_lcr_from_cflag(int cflag)
{
	int lcr = 0;
	switch (cflag & CSIZE) {
	case CS5: lcr = LCR_5BITS; break;
	case CS6: lcr = LCR_6BITS; break;
	case CS7: lcr = LCR_7BITS; break;
	case CS8: lcr = LCR_8BITS; break;
	}
	if (cflag & PARENB)
		lcr |= (cflag & PARODD) ? LCR_PODD : LCR_PEVEN;
	if (cflag & CSTOPB)
		lcr |= LCR_STOPB;
	return lcr;
}

/*
 * Programs a port for polled use. A rate the clock cannot make, or whose divisor does
 * not fit the latch, is refused before the port is touched, so start-up stops with its
 * console message instead of running on a dead line.
 */
int
cominit(bus_space_tag_t iot, bus_addr_t iobase, int rate, int frequency, int type,
    int cflag, bus_space_handle_t *iohp)
{
	bus_space_handle_t ioh;

	int divisor = comspeed(rate, frequency, type);
	if (divisor < 0 || divisor > 0xffff)
		return EINVAL;
	if (bus_space_map(iot, iobase, COM_NPORTS, 0, &ioh) != 0)
		return ENOMEM;

	/* Switch off the enhanced features of chips that have them. */
	bus_space_write_1(iot, ioh, com_lcr, LCR_EERS);
	bus_space_write_1(iot, ioh, com_efr, 0);
	bus_space_write_1(iot, ioh, com_lcr, LCR_DLAB);
	bus_space_write_1(iot, ioh, com_dlbl, (uint8_t)divisor);
	bus_space_write_1(iot, ioh, com_dlbh, (uint8_t)(divisor >> 8));
	bus_space_write_1(iot, ioh, com_lcr, (uint8_t)com_lcr_from_cflag(cflag));
	bus_space_write_1(iot, ioh, com_mcr, MCR_DTR | MCR_RTS);
	bus_space_write_1(iot, ioh, com_fifo, FIFO_ENABLE | FIFO_RCV_RST | FIFO_XMT_RST);
	bus_space_write_1(iot, ioh, com_ier, 0);

	*iohp = ioh;
	return 0;
}

int
comcnattach(bus_space_tag_t iot, bus_addr_t iobase, int rate, int frequency, int type,
    int cflag)
{
	int error = cominit(iot, iobase, rate, frequency, type, cflag, &comconsioh);
	if (error)
		return error;

	cn_tab = &comcons;
	cn_init_magic(&com_cnm_state);
	cn_set_magic("\047\001");	/* one BREAK */

	comconstag = iot;
	comconsaddr = iobase;
	comconsrate = rate;
	comconscflag = cflag;
	return 0;
}

/* Lets a bus front end skip probing and mapping the console's registers. */
int
com_is_console(bus_space_tag_t iot, bus_addr_t iobase, bus_space_handle_t *iohp)
{
	if (comconstag == nullptr || iot != comconstag || iobase != comconsaddr ||
	    comconsattached)
		return 0;
	if (iohp != nullptr)
		*iohp = comconsioh;
	return 1;
}

int
comcngetc(dev_t dev)
{
	return com_common_getc(dev, comconstag, comconsioh);
}

void
comcnputc(dev_t dev, int c)
{
	com_common_putc(dev, comconstag, comconsioh, c);
}

void (*com_cnpoll_hook)(int on);

/* The console routines always poll; an attached port's receive interrupt stands aside. */
void
comcnpollc(dev_t dev, int on)
{
	if (com_cnpoll_hook != nullptr)
		(*com_cnpoll_hook)(on);
}

int
com_common_getc(dev_t dev, bus_space_tag_t iot, bus_space_handle_t ioh)
{
	SplGuard s(splserial());

	if (readahead_count > 0) {
		int c = readahead[0];
		readahead_count--;
		for (int i = 0; i < readahead_count; i++)
			readahead[i] = readahead[i + 1];
		return c;
	}
	while ((bus_space_read_1(iot, ioh, com_lsr) & LSR_RXRDY) == 0)
		;
	int c = bus_space_read_1(iot, ioh, com_data);
	(void)bus_space_read_1(iot, ioh, com_iir);	/* clears the interrupt condition */
	if (!db_active && is_console(iot, ioh))
		(void)cn_check_magic(&com_cnm_state, c);
	return c;
}

/*
 * Input that arrives while the kernel prints is kept (up to the read-ahead's size), so
 * that typing is not lost and the magic sequence is still seen.
 */
void
com_common_putc(dev_t dev, bus_space_tag_t iot, bus_space_handle_t ioh, int c)
{
	SplGuard s(splserial());

	if (readahead_count < COM_READAHEAD &&
	    (bus_space_read_1(iot, ioh, com_lsr) & LSR_RXRDY)) {
		int cin = bus_space_read_1(iot, ioh, com_data);
		(void)bus_space_read_1(iot, ioh, com_iir);
		if (is_console(iot, ioh))
			(void)cn_check_magic(&com_cnm_state, cin);
		readahead[readahead_count++] = cin;
	}

	/* A transmitter that never empties still gets the character, late. */
	for (int timo = TXRDY_POLLS; timo > 0; timo--)
		if (bus_space_read_1(iot, ioh, com_lsr) & LSR_TXRDY)
			break;
	bus_space_write_1(iot, ioh, com_data, (uint8_t)c);
	bus_space_barrier(iot, ioh, 0, COM_NPORTS,
	    BUS_SPACE_BARRIER_READ | BUS_SPACE_BARRIER_WRITE);
}

KERNEL_END
