/*
 * Hermes/PRISM 802.11b controllers: the register window, events, commands, records and
 * the 60-byte frame header every transmit and receive buffer starts with.
 */
#ifndef _DEV_IC_WIREG_H_
#define _DEV_IC_WIREG_H_

#include "kern/types.h"

/* Defines the constants and fixed memory layouts through which a driver drives the card; there is
   no executable code here. Commands, event bits and record numbers are plain values for the
   register window, while the structs mirror the bytes exchanged through it or with user programs.
   Most layouts are pinned by a static_assert, so a changed field stops the build instead of
   silently shifting everything behind it. WI_INTRS is the OR of the six WI_EV_ bits (0x001F plus
   0x0080 gives 0x009F), so a new event bit has to be added there too. */
KERNEL_BEGIN

/* Register offsets at normal spacing (doubled when the softc says so). */
#define WI_COMMAND		0x00
#define WI_PARAM0		0x02
#define WI_PARAM1		0x04
#define WI_PARAM2		0x06
#define WI_STATUS		0x08
#define WI_INFO_FID		0x10
#define WI_CONTROL		0x14
#define WI_SEL0			0x18
#define WI_OFF0			0x1C
#define WI_RX_FID		0x20
#define WI_ALLOC_FID		0x22
#define WI_TX_CMP_FID		0x24
#define WI_EVENT_STAT		0x30
#define WI_INT_EN		0x32
#define WI_EVENT_ACK		0x34
#define WI_DATA0		0x36
#define WI_AUX_PAGE		0x3A
#define WI_AUX_OFFSET		0x3C
#define WI_AUX_DATA		0x3E
#define WI_COR			0x40
#define WI_HCR			0x42

#define WI_CMD_BUSY		0x8000
#define WI_STAT_CMD_RESULT	0x7F00
#define WI_OFF_BUSY		0x8000
#define WI_OFF_ERR		0x4000
#define WI_OFF_INVALID		0x4000	/* remembered BAP offset that forces a seek */

#define WI_EV_RX		0x0001
#define WI_EV_TX		0x0002
#define WI_EV_TX_EXC		0x0004
#define WI_EV_ALLOC		0x0008
#define WI_EV_CMD		0x0010
#define WI_EV_INFO		0x0080
#define WI_INTRS		0x009F

#define WI_CMD_INI		0x0000
#define WI_CMD_ENABLE		0x0001
#define WI_CMD_DISABLE		0x0002
#define WI_CMD_ALLOC_MEM	0x000A
#define WI_CMD_TX_RECLAIM	0x010B
#define WI_CMD_INQUIRE		0x0011
#define WI_CMD_ACCESS_READ	0x0021
#define WI_CMD_ACCESS_WRITE	0x0121
#define WI_CMD_READEE		0x0030
#define WI_CMD_MONITOR		0x0B38

/* Records. */
#define WI_RID_PORTTYPE		0xFC00
#define WI_RID_MAC_NODE		0xFC01
#define WI_RID_DESIRED_SSID	0xFC02
#define WI_RID_OWN_CHNL		0xFC03
#define WI_RID_OWN_SSID		0xFC04
#define WI_RID_OWN_ATIM_WIN	0xFC06
#define WI_RID_MAX_DATALEN	0xFC07
#define WI_RID_PM_ENABLED	0xFC09
#define WI_RID_MAX_SLEEP	0xFC0C
#define WI_RID_NODENAME		0xFC0E
#define WI_RID_ENH_SECURITY	0xFC10
#define WI_RID_ENCRYPTION	0xFC20
#define WI_RID_TX_CRYPT_KEY	0xFC23
#define WI_RID_DEFLT_CRYPT_KEYS	0xFC24
#define WI_RID_MICROWAVE_OVEN	0xFC25
#define WI_RID_P2_ENCRYPTION	0xFC28
#define WI_RID_CNFAUTHMODE	0xFC2A
#define WI_RID_ROAMING_MODE	0xFC2D
#define WI_RID_ALT_RETRY_CNT	0xFC32
#define WI_RID_OWN_BEACON_INT	0xFC33
#define WI_RID_SET_TIM		0xFC40
#define WI_RID_DBM_ADJUST	0xFC46
#define WI_RID_MCAST_LIST	0xFC80
#define WI_RID_CREATE_IBSS	0xFC81
#define WI_RID_FRAG_THRESH	0xFC82
#define WI_RID_RTS_THRESH	0xFC83
#define WI_RID_TX_RATE		0xFC84
#define WI_RID_PROMISC		0xFC85
#define WI_RID_SYMBOL_DIVERSITY	0xFCAB
#define WI_RID_DEFLT_CRYPT_KEYS_LUCENT 0xFCB0
#define WI_RID_TX_CRYPT_KEY_LUCENT 0xFCB1
#define WI_RID_BASIC_RATE	0xFCB3
#define WI_RID_SUPPORT_RATE	0xFCB4
#define WI_RID_SCAN_REQ		0xFCE0	/* written 0 after a reset */
#define WI_RID_SCAN_APS		0xFCE1
#define WI_RID_JOIN_REQ		0xFCE2
#define WI_RID_CARD_ID		0xFD0B
#define WI_RID_PRI_IDENTITY	0xFD02
#define WI_RID_STA_IDENTITY	0xFD20
#define WI_RID_SYMBOL_IDENTITY	0xFD24
#define WI_RID_CHANNEL_LIST	0xFD10
#define WI_RID_CURRENT_SSID	0xFD41
#define WI_RID_CURRENT_BSSID	0xFD42
#define WI_RID_CUR_TX_RATE	0xFD44
#define WI_RID_WEP_AVAIL	0xFD4F
#define WI_RID_CURRENT_CHAN	0xFDC1
#define WI_RID_DATA_RATES	0xFDC6

/* Information frames. */
#define WI_INFO_COUNTERS	0xF100
#define WI_INFO_SCAN_RESULTS	0xF101
#define WI_INFO_HOST_SCAN_RESULTS 0xF104
#define WI_INFO_LINK_STAT	0xF200

#define WI_INFO_LINK_STAT_CONNECTED	1
#define WI_INFO_LINK_STAT_DISCONNECTED	2
#define WI_INFO_LINK_STAT_AP_CHG	3
#define WI_INFO_LINK_STAT_AP_OOR	4
#define WI_INFO_LINK_STAT_AP_INR	5
#define WI_INFO_LINK_STAT_ASSOC_FAILED	6

/* Port types. */
#define WI_PORTTYPE_BSS		1
#define WI_PORTTYPE_ADHOC	3
#define WI_PORTTYPE_HOSTAP	6

/* Frame header (60 bytes, little-endian). */
struct wi_frame {
	/* Its meaning depends on direction: WI_STAT_ bits on receive, WI_TXSTAT_ bits on transmit. The
	   values overlap, so 0x0001 is a bad CRC in one case and a retry error in the other. */
	uint16_t	wi_status;
	uint16_t	wi_rx_tstamp1;
	uint16_t	wi_rx_tstamp0;
	uint8_t		wi_rx_silence;
	uint8_t		wi_rx_signal;
	uint8_t		wi_rx_rate;
	uint8_t		wi_rx_flow;
	uint8_t		wi_tx_rtry;
	uint8_t		wi_tx_rate;
	/* Takes the WI_TXCNTL_ bits ORed together; TX_OK, TX_EX and STRUCT_TYPE give 0x000E. */
	uint16_t	wi_tx_ctl;
	/* Sized for a four-address header: 24 bytes for the three-address form, then 6 for the fourth
	   address. It starts at offset 14, so the fourth address occupies 38 to 43 and wi_dat_len
	   follows at 44. */
	uint8_t		wi_whdr[30];	/* 802.11 header; the fourth address stays zero */
	uint16_t	wi_dat_len;
	/* The last 14 bytes, from offset 46, have the shape of an Ethernet header: destination,
	   source, type. */
	uint8_t		wi_ehdr_dst[6];
	uint8_t		wi_ehdr_src[6];
	uint16_t	wi_ehdr_type;
} __attribute__((packed));
static_assert(sizeof(struct wi_frame) == 60, "wi frame header is 60 bytes");

#define WI_STAT_BADCRC		0x0001
#define WI_STAT_UNDECR		0x0002
#define WI_STAT_PCF		0x1000
#define WI_TXSTAT_RET_ERR	0x0001
#define WI_TXSTAT_AGED_ERR	0x0002
#define WI_TXSTAT_DISCON	0x0004
#define WI_TXSTAT_FORM_ERR	0x0008
#define WI_TXCNTL_TX_OK		0x0002
#define WI_TXCNTL_TX_EX		0x0004
#define WI_TXCNTL_STRUCT_TYPE	0x0008
#define WI_TXCNTL_ALTRTRY	0x0020
#define WI_TXCNTL_NOCRYPT	0x0080

/* One record word that carries a name: length in bytes, then 32 bytes. */
struct wi_ssid {
	/* Counts only the name, not this word. The 16-bit field can hold more than the 32 bytes that
	   follow, and a full 32-byte name leaves no room for a terminating NUL. */
	uint16_t	wi_len;
	uint8_t		wi_ssid[32];
} __attribute__((packed));
static_assert(sizeof(struct wi_ssid) == 34, "name record is 34 bytes");

/* Identity records: four words. */
struct wi_ver {
	uint16_t	wi_ver[4];	/* identity, variant, major, minor */
};

/* Firmware scan-result record (Lucent 50 bytes; Intersil 62). */
struct wi_scan_p2_hdr {
	uint16_t	wi_rsvd;
	uint16_t	wi_reason;
};
/* Describes the longest layout that the 50 and 62 byte records share. wi_ssid ends at offset 50,
   so in a Lucent record wi_srates and wi_rate lie beyond the end and would read the next record's
   bytes. */
struct wi_scan_res {
	uint16_t	wi_chan;
	uint16_t	wi_noise;
	uint16_t	wi_signal;
	uint8_t		wi_bssid[6];
	uint16_t	wi_interval;
	uint16_t	wi_capinfo;
	uint16_t	wi_ssid_len;
	uint8_t		wi_ssid[32];
	uint8_t		wi_srates[10];
	uint16_t	wi_rate;
} __attribute__((packed));
static_assert(sizeof(struct wi_scan_res) == 62, "scan record is 62 bytes");
/* These lengths, not sizeof, are the step between records in a result buffer. A Symbol record has
   6 bytes more than struct wi_scan_res, so indexing an array of the struct would drift from the
   second entry on. */
#define WI_LUCENT_SCAN_RES_LEN	50
#define WI_PRISM2_SCAN_RES_LEN	62
#define WI_SYMBOL_SCAN_RES_LEN	68

/* The user's configuration request (the generic interface ioctls). */
#define WI_MAX_DATALEN		512
struct wi_req {
	/* The count leaves out this word itself: a request with one value has length 2, and a full one
	   has 1 + 512 = 513. */
	uint16_t	wi_len;		/* words, the type word and the values */
	uint16_t	wi_type;
	uint16_t	wi_val[WI_MAX_DATALEN];
};
static_assert(sizeof(struct wi_req) == 1028, "wi request is 1028 bytes");

/* These request types lie well below the card's own record numbers, which start at 0xFC00, so one
   wi_type field can carry either kind without a clash. */
#define WI_RID_IFACE_STATS	0x0100
#define WI_RID_MGMT_XMIT	0x0200
#define WI_RID_SCAN_REQ_USER	0x0600
#define WI_RID_SCAN_RES		0x0700

/* A scan entry as kept and as returned (76 bytes). */
struct wi_apinfo {
	int32_t		scanreason;
	uint8_t		bssid[6];
	/* Keeps channel on a 4-byte boundary at offset 12 and makes the gap explicit, since this
	   struct is not packed. */
	uint8_t		pad[2];
	int32_t		channel;
	/* Signed 32-bit fields, wider than the unsigned 16-bit words of the firmware record, so
	   negative levels fit as well. */
	int32_t		signal;
	int32_t		noise;
	int32_t		quality;
	int32_t		namelen;
	char		name[32];
	int32_t		capinfo;
	int32_t		interval;
	int32_t		rate;
};
static_assert(sizeof(struct wi_apinfo) == 76, "scan entry is 76 bytes");

KERNEL_END

#endif
