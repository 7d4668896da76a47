/*
 * The serial UART driver's interfaces shared between its console half and its terminal
 * half (and the bus front ends).
 */
#ifndef _DEV_IC_COMVAR_H_
#define _DEV_IC_COMVAR_H_

#include "kern/types.h"
#include "dev/cons.h"
#include "machine/bus.h"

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
int com_common_getc(dev_t dev, bus_space_tag_t iot, bus_space_handle_t ioh);
void com_common_putc(dev_t dev, bus_space_tag_t iot, bus_space_handle_t ioh, int c);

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
