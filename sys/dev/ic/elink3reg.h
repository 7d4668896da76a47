/*
 * EtherLink III registers: the command/status register in every window, the eight
 * windows' registers (byte offsets), commands, status bits and FIFO formats.
 */
#ifndef _DEV_IC_ELINK3REG_H_
#define _DEV_IC_ELINK3REG_H_

/* Names the registers and bit values through which software runs the chip. All windows share the
   same offsets, so WINDOW_SELECT must pick a window before one of its registers is touched, while
   the command/status register at 0x0e answers in each of them. A command is one 16-bit write
   holding code and argument, and the status read back at the same offset shows whether it is still
   in progress. */
#define ELINK_COMMAND		0x0e	/* write: command; read: status */
#define ELINK_STATUS		0x0e

/* Commands, (code << 11) | argument */
#define GLOBAL_RESET		0x0000
/* The argument fills the low 11 bits, so it must stay below 0x0800 or it changes the command code.
   Selecting window 3 writes 0x0800 | 3 = 0x0803. */
#define WINDOW_SELECT		0x0800
#define START_TRANSCEIVER	0x1000
#define RX_DISABLE		0x1800
#define RX_ENABLE		0x2000
#define RX_RESET		0x2800
#define RX_DISCARD_TOP_PACK	0x4000
#define TX_ENABLE		0x4800
#define TX_DISABLE		0x5000
#define TX_RESET		0x5800
#define ACK_INTR		0x6800
#define SET_INTR_MASK		0x7000
#define SET_RD_0_MASK		0x7800
#define SET_RX_FILTER		0x8000
#define SET_TX_AVAIL_THRESH	0x9000
#define SET_TX_START_THRESH	0x9800
#define STOP_TRANSCEIVER	0xb800

/* Arguments for SET_RX_FILTER, ORed together: own address plus broadcast is 0x8000 | 0x01 | 0x04 =
   0x8005. */
#define FIL_INDIVIDUAL		0x01
#define FIL_MULTICAST		0x02
#define FIL_BRDCST		0x04
#define FIL_PROMISC		0x08

/* Status */
#define S_INTR_LATCH		0x0001
#define S_CARD_FAILURE		0x0002
#define S_TX_COMPLETE		0x0004
#define S_TX_AVAIL		0x0008
#define S_RX_COMPLETE		0x0010
/* Comes to 0x1e; the latch bit 0x0001 is not part of it. */
#define S_5_INTS		(S_CARD_FAILURE | S_TX_COMPLETE | S_TX_AVAIL | S_RX_COMPLETE)
#define S_COMMAND_IN_PROGRESS	0x1000

/* Window 0 */
#define ELINK_W0_CONFIG_CTRL	0x04
#define ELINK_W0_ADDRESS_CFG	0x06
#define ELINK_W0_RESOURCE_CFG	0x08
#define ELINK_W0_EEPROM_COMMAND	0x0a
#define ELINK_W0_EEPROM_DATA	0x0c
#define ELINK_W0_CC_10BASET	0x0200
#define ELINK_W0_CC_10BASE2	0x1000
#define ELINK_W0_CC_10BASE5	0x2000
#define ELINK_W0_CC_MEDIA	(ELINK_W0_CC_10BASET | ELINK_W0_CC_10BASE2 | ELINK_W0_CC_10BASE5)
#define EEPROM_CMD_RD		0x0080
#define EEPROM_CMD_RD_RR	0x0200	/* the RoadRunner's read command */
#define EEPROM_BUSY		0x8000
#define EEPROM_BUSY_F4		0x0200
#define EEPROM_TST_MODE		0x4000
#define EEPROM_F4_OFFSET	0x2000

/* Window 1 (family 0 offsets; families 3 and 4 move some) */
#define ELINK_W1_TX_PIO_WR_1	0x00
#define ELINK_W1_RX_STATUS	0x08
#define ELINK_W1_TX_STATUS	0x0a
#define ELINK_W1_FREE_TX	0x0c
#define ELINK_W1_RR_RDCTL	0x16
#define ELINK_W1_RR_WRCTL	0x1c
/* Added to a family 0 offset: free transmit space moves from 0x0c to 0x0c + 0x10 = 0x1c, the value
   of ELINK_RR_FREE_TX. */
#define ELINK_RR_FIFO_OFFSET	0x10
#define ELINK_RR_FREE_TX	0x1c

#define ERR_INCOMPLETE		0x8000
#define ERR_RX			0x4000
/* Covers ERR_RX plus the code bits, so compare codes only after masking. A status of 0x6840 has
   ERR_RX set, code 0x6800 (CRC) and a length of 0x040, 64 bytes. An overrun is ERR_RX with no
   further code bits, and ERR_RX_DRIBBLE lacks ERR_RX altogether. */
#define ERR_MASK		0x7800
#define ERR_RX_OVERRUN		0x4000
#define ERR_RX_OVERSIZE		0x4800
#define ERR_RX_RUNT		0x5800
#define ERR_RX_ALIGN		0x6000
#define ERR_RX_CRC		0x6800
#define ERR_RX_DRIBBLE		0x1000
#define RX_BYTES_MASK		0x07ff

#define TXS_COMPLETE		0x8000
#define TXS_JABBER		0x2000
#define TXS_UNDERRUN		0x1000
#define TXS_MAX_COLLISION	0x0800

/* Window 2 */
#define ELINK_W2_ADDR_0		0x00
#define ELINK_W2_MASK_0		0x06

/* Window 3 */
#define ELINK_W3_INTERNAL_CONFIG 0x00
#define ELINK_W3_MAC_CONTROL	0x06
#define ELINK_W3_RESET_OPTIONS	0x08
#define ELINK_MAC_FULL_DUPLEX	0x0020
#define CONFIG_RAMSIZE		0x0007
#define CONFIG_RAMWIDTH		0x0008
#define CONFIG_RAMSPLIT		0x0003	/* of the high word */
#define CONFIG_MEDIAMASK	0x0070	/* of the high word */
/* Applies after the high word is masked with CONFIG_MEDIAMASK: MII is 6 << 4 = 0x60 there. */
#define CONFIG_MEDIA_SHIFT	4
#define ELINK_XCVR_MII		6
#define ELINK_RR_MII_ENABLE	0x8040
#define ELINK_RR_MII_RESET	0xc040
#define ELINK_RR_MEDIA_LOCK	0x8000

/* Window 4 */
#define ELINK_W4_FIFO_DIAG	0x04
#define ELINK_W4_MII_MGMT	0x08
#define ELINK_W4_MEDIA_TYPE	0x0a
#define FIFOD_TX_OVERRUN	0x0400
#define FIFOD_RX_OVERRUN	0x0800
#define FIFOD_RX_STATUS_OVERRUN	0x1000
#define FIFOD_RX_UNDERRUN	0x2000
#define MII_MGMT_CLK		0x01
#define MII_MGMT_DATA		0x02
#define MII_MGMT_DIR		0x04
#define MT_SQE_ENABLE		0x0008
#define MT_JABBER_GUARD		0x0040
#define MT_LINKBEAT_ENABLE	0x0080
#define MT_10BASET		(MT_JABBER_GUARD | MT_LINKBEAT_ENABLE)
#define MT_LINKBEAT_DETECT	0x0800

/* Window 5 */
#define ELINK_W5_TX_AVAIL_THRESH 0x02

/* Transmit FIFO: length word, a 0xffff word, the frame, zeros to a multiple of 4. */
#define ELINK_TX_PREAMBLE	4
/* Counts the 4 CRC bytes. */
#define ELINK_MAX_FRAME		1518

#endif
