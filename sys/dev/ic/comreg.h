/* The NS8250/16450/16550 register set: byte offsets from the mapped base, and bits. */
#ifndef _DEV_IC_COMREG_H_
#define _DEV_IC_COMREG_H_

#include "kern/termios.h"	/* the line-format control flags */

#define COM_NPORTS	8

#define com_data	0	/* receive buffer / transmit holding */
#define com_dlbl	0	/* divisor low byte (with LCR_DLAB) */
#define com_ier		1	/* interrupt enable */
#define com_dlbh	1	/* divisor high byte (with LCR_DLAB) */
#define com_iir		2	/* interrupt identification (read) */
#define com_fifo	2	/* FIFO control (write) */
#define com_efr		2	/* enhanced features (with LCR = LCR_EERS) */
#define com_lcr		3	/* line control */
#define com_mcr		4	/* modem control */
#define com_lsr		5	/* line status */
#define com_msr		6	/* modem status */

#define LCR_DLAB	0x80	/* divisor latch access */
#define LCR_SBREAK	0x40	/* send break */
#define LCR_EERS	0xbf	/* reach the enhanced feature register */
#define LCR_PEVEN	0x18
#define LCR_PODD	0x08
#define LCR_STOPB	0x04
#define LCR_5BITS	0x00
#define LCR_6BITS	0x01
#define LCR_7BITS	0x02
#define LCR_8BITS	0x03

#define MCR_DTR		0x01
#define MCR_RTS		0x02
#define MCR_IENABLE	0x08

#define FIFO_ENABLE	0x01
#define FIFO_RCV_RST	0x02
#define FIFO_XMT_RST	0x04

#define LSR_RXRDY	0x01
#define LSR_OE		0x02
#define LSR_PE		0x04
#define LSR_FE		0x08
#define LSR_BI		0x10
#define LSR_TXRDY	0x20

#define IER_ERXRDY	0x01
#define IER_ETXRDY	0x02
#define IER_ERLS	0x04
#define IER_EMSC	0x08

#define IIR_NOPEND	0x01
#define IIR_IMASK	0x0f
#define IIR_RXRDY	0x04
#define IIR_TXRDY	0x02
#define IIR_FIFO_MASK	0xc0

#define FIFO_TRIGGER_1	0x00
#define FIFO_TRIGGER_8	0x80
#define FIFO_TRIGGER_14	0xc0

#define LSR_RCV_MASK	0x1f
#define LSR_RCV_ERR	0x1e

#define MSR_DCD		0x80
#define MSR_RI		0x40
#define MSR_DSR		0x20
#define MSR_CTS		0x10
#define MSR_TERI	0x04

#define EFR_CTS		0x80
#define EFR_RTS		0x40

#endif
