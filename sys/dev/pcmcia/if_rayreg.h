/*
 * The Raylink card's shared memory, command and status blocks and extended
 * configuration registers.
 */
#ifndef _DEV_PCMCIA_IF_RAYREG_H_
#define _DEV_PCMCIA_IF_RAYREG_H_

/* The shared-memory window: one memory space of 48 KB. */
#define RAY_MEMSIZE		0xc000

/* Offsets into shared memory. */
#define RAY_SCB_CCSI		0x0000	/* host to card: the CCS to run next */
#define RAY_SCB_RCCSI		0x0001	/* card to host: the CCS of this interrupt */
#define RAY_STATS_FLAGS		0x0100	/* 3 ownership flags, set by the card */
#define RAY_STATS_COUNTS	0x0104	/* counts the card posts (0x0104-0x0109) */
#define RAY_STATS_NOISE		0x010a
#define RAY_HOST_TO_ECF_BASE	0x0200
#define RAY_ECF_TO_HOST_BASE	0x0300
#define RAY_CCS_BASE		0x0400
#define RAY_RCS_BASE		0x0800
#define RAY_TX_BASE		0x1000
#define RAY_TX_BUF_SIZE		0x0800
#define RAY_TX_END		0x8000
#define RAY_RX_BASE		0x8000
#define RAY_RX_END		0xc000

#define RAY_CCS_SIZE		16
#define RAY_CCS_TX_FIRST	0
#define RAY_CCS_TX_LAST		13
#define RAY_CCS_CMD_FIRST	14
#define RAY_CCS_CMD_LAST	63
#define RAY_CCS_LAST		63
#define RAY_RCCS_FIRST		64
#define RAY_RCCS_LAST		127
#define RAY_CCS_LINK_NULL	0xff
#define RAY_CCS_ADDR(i)		(RAY_CCS_BASE + (bus_size_t)(i) * RAY_CCS_SIZE)
#define RAY_CCS_INDEX(a)	(((a) - RAY_CCS_BASE) / RAY_CCS_SIZE)

/* Extended configuration registers (register numbers after the standard ones). */
#define RAY_HCSIR		5	/* card interrupt: non-zero raised, write 0 to acknowledge */
#define RAY_ECFIR		6	/* host command: bit 0x01 busy, write 1 to hand over */
#define RAY_ECFIR_IRQ		0x01

/* CCS fields. */
#define RAY_CCS_STATUS		0
#define RAY_CCS_CMD		1
#define RAY_CCS_LINK		2
#define RAY_CCS_STATUS_FREE	0
#define RAY_CCS_STATUS_BUSY	1
#define RAY_CCS_STATUS_COMPLETE	2
#define RAY_CCS_STATUS_FAIL	3

/* Transmit CCS. */
#define RAY_TX_BUFP		3	/* 16 bits, big-endian */
#define RAY_TX_LEN		5	/* 16 bits */
#define RAY_TX_RATE		12
#define RAY_TX_ANTENNA		13
#define RAY_TX_PAD15		15
#define RAY_TX_PHY_HDR		4	/* bytes before the frame in a transmit buffer */

/* Update and report parameter CCS. */
#define RAY_PARAM_ID		3
#define RAY_PARAM_NPARAM	4
#define RAY_PARAM_FAILCAUSE	5
#define RAY_PARAM_LEN		6

/* Multicast CCS. */
#define RAY_MCAST_NADDR		3
#define RAY_MCAST_MAX		16

/* Start and join CCS. */
#define RAY_NET_UPDATE		3
#define RAY_NET_BSSID		4
#define RAY_NET_RATE		11
#define RAY_NET_PARAMS_LEN	35

/* Received fragment CCS. */
#define RAY_RX_BUFP		3
#define RAY_RX_LEN		5
#define RAY_RX_NEXT		8
#define RAY_RX_PKTLEN		9
#define RAY_RX_MIN		24
#define RAY_RX_MAX		2048

/* Card-event CCS: the BSSID of a new access point. */
#define RAY_JAPAR_BSSID		4

/* Command codes. */
#define RAY_CMD_DOWNLOAD_PARAMS	1
#define RAY_CMD_UPDATE_PARAMS	2
#define RAY_CMD_REPORT_PARAMS	3
#define RAY_CMD_UPDATE_MCAST	4
#define RAY_CMD_UPDATE_APM	5
#define RAY_CMD_START_NET	6
#define RAY_CMD_JOIN_NET	7
#define RAY_CMD_START_ASSOC	8
#define RAY_CMD_TX_REQ		9
#define RAY_ECMD_RX_DONE	0x80
#define RAY_ECMD_JAPAR		0x81
#define RAY_ECMD_NET_LOST	0x82
#define RAY_ECMD_NOP		0x83

/* Startup report. */
#define RAY_STARTUP_LEN		64
#define RAY_STARTUP_SELFTEST	0
#define RAY_STARTUP_MAC		1
#define RAY_STARTUP_RATES	8
#define RAY_STARTUP_FWVER	30
#define RAY_STARTUP_TXPAD	34
#define RAY_SELFTEST_PASSED	0x80
#define RAY_FW_55		0x55
#define RAY_FW_05		0x05

/* Startup parameters: the head at 0x0200, the tail right after it. */
#define RAY_PARAMS_HEAD_LEN	75
#define RAY_PARAMS_TAIL_55	10
#define RAY_PARAMS_TAIL_05	23
#define RAY_PARAMS_TAIL_OFF	(RAY_HOST_TO_ECF_BASE + RAY_PARAMS_HEAD_LEN)

/* Parameter ids. */
#define RAY_PID_PROMISC		0x16

/* 802.11 framing. */
#define RAY_80211_HDR_LEN	24
#define RAY_SNAP_LEN		6
#define RAY_FC0_VERSION_MASK	0x03
#define RAY_FC0_TYPE_MASK	0x0c
#define RAY_FC0_TYPE_MGT	0x00
#define RAY_FC0_TYPE_DATA	0x08
#define RAY_FC0_SUBTYPE_MASK	0xf0
#define RAY_FC0_SUBTYPE_BEACON	0x80
#define RAY_FC0_SUBTYPE_AUTH	0xb0
#define RAY_FC0_SUBTYPE_DEAUTH	0xc0
#define RAY_FC1_DIR_MASK	0x03
#define RAY_FC1_DIR_NODS	0x00
#define RAY_FC1_DIR_TODS	0x01
#define RAY_FC1_DIR_FROMDS	0x02
#define RAY_AUTH_FRAME_LEN	30

#endif
