/*
 * The Hermes/PRISM 802.11b driver's record and the routines its bus front end calls.
 * A front end's own record begins with wi_softc.
 */
#ifndef _DEV_IC_WIVAR_H_
#define _DEV_IC_WIVAR_H_

#include "kern/types.h"
#include "kern/device.h"
#include "kern/callout.h"
#include "kern/time.h"
#include "machine/bus.h"
#include "net/if.h"
#include "net/if_media.h"
#include "net80211/ieee80211_var.h"
#include "net80211/ieee80211_rssadapt.h"
#include "dev/ic/wireg.h"

/* Lays out the record kept for each Hermes/PRISM card and declares the routines that work on it.
   wi_softc ties together the device, the 802.11 framework's state, the bus handles, the transmit
   bookkeeping and the scan results. Work that depends on the bus goes out through function
   pointers in that record, and the prototypes cover chip access, transmission, interrupts and
   configuration. The two radiotap headers are packed layouts whose 64-byte size is checked when
   compiling. */
KERNEL_BEGIN

#define WI_FIRM_NONE		0
#define WI_FIRM_LUCENT		1
#define WI_FIRM_INTERSIL	2
#define WI_FIRM_SYMBOL		3

#define WI_NTXBUF		3
#define WI_NTXRSS		10
#define WI_MAXAPINFO		30
#define WI_NSTATS		21
#define WI_RATES_COUNT		15

/* Firmware flag bits of sc_flags. */
#define WI_FLAGS_OUTRANGE	0x0004
#define WI_FLAGS_RSSADAPTSTA	0x0008
#define WI_FLAGS_HAS_MOR	0x0010
#define WI_FLAGS_HAS_ROAMING	0x0020
#define WI_FLAGS_HAS_ATIM	0x0080
#define WI_FLAGS_BUG_AUTOINC	0x0100
#define WI_FLAGS_HAS_FRAGTHR	0x0200
#define WI_FLAGS_HAS_DBMADJUST	0x0400

#define WI_TXBUF_LEN		2372
#define WI_TXBUF_LEN_SYMBOL	1585
#define WI_BOUNCE_LEN		2312

/* Radiotap link type and the headers' present words. */
#define WI_DLT_RADIOTAP		127
#define WI_RADIOTAP_HDRLEN	88
#define WI_RX_RADIOTAP_PRESENT	0x300E
#define WI_TX_RADIOTAP_PRESENT	0x000E

struct wi_rx_radiotap_header {
	uint8_t		wr_version;
	uint8_t		wr_pad;
	uint16_t	wr_len;
	/* Radiotap readers locate fields by this word. 0x300E sets bits 1, 2, 3, 12 and 13, for flags,
	   rate, channel, signal and noise, so the members below must keep that order. */
	uint32_t	wr_present;
	uint8_t		wr_flags;
	uint8_t		wr_rate;
	/* Eight fixed bytes, then flags and rate, put this at offset 10. The 16-bit field is thus
	   aligned as radiotap requires, with no padding byte. */
	uint16_t	wr_chan_freq;
	uint16_t	wr_chan_flags;
	uint8_t		wr_antsignal;
	uint8_t		wr_antnoise;
	/* Fills the 16 bytes above up to the asserted 64; a new field must take its room from here. */
	uint8_t		wr_spare[48];
} __attribute__((packed));
static_assert(sizeof(struct wi_rx_radiotap_header) == 64, "receive radiotap header");

struct wi_tx_radiotap_header {
	uint8_t		wt_version;
	uint8_t		wt_pad;
	uint16_t	wt_len;
	/* 0x000E announces flags, rate and channel but no signal or noise, so the described fields end
	   at byte 14 and 50 spare bytes complete the 64. */
	uint32_t	wt_present;
	uint8_t		wt_flags;
	uint8_t		wt_rate;
	uint16_t	wt_chan_freq;
	uint16_t	wt_chan_flags;
	uint8_t		wt_spare[50];
} __attribute__((packed));
static_assert(sizeof(struct wi_tx_radiotap_header) == 64, "transmit radiotap header");

/* A rate-adaptation descriptor: the framework's, then the free-list link. */
struct wi_rssdesc {
	/* First member, so a pointer to the framework's descriptor is also a pointer to the whole
	   wi_rssdesc. */
	struct rssadapt_tx_desc	rd_desc;
	struct wi_rssdesc	*rd_next;
};

/* The driver's node: the framework's node, then its rate-adaptation state. */
struct wi_node {
	/* Must stay first: a framework node pointer can then be converted to the wi_node around it. */
	struct ieee80211_node	wn_node;
	struct rssadapt_state	wn_rssadapt;
};
#ifndef VORLIX_HOST
#define WI_NODE_BYTES		256
/* Growth of either member past 256 bytes stops the target build here instead of overrunning an
   allocation of WI_NODE_BYTES. */
static_assert(sizeof(struct wi_node) <= WI_NODE_BYTES, "wi node fits its 256 bytes");
#else
/* The host's pointers are wider: the node grows past the target's 256 bytes. */
#define WI_NODE_BYTES		(sizeof(struct wi_node) > 256 ? sizeof(struct wi_node) : 256)
#endif

struct wi_softc {
	/* Must stay first. A front end's record begins with wi_softc, so one address serves as device,
	   wi_softc and front-end record; wi_activate is handed just the device. */
	struct device		sc_dev;
	/* Lies behind sc_dev, so a routine given the ieee80211com, such as wi_state_change, cannot get
	   the softc by a plain cast of that pointer. */
	struct ieee80211com	sc_ic;
	void			*sc_ih;
	/* These three hooks receive the wi_softc, which a front end can convert back to its own record
	   because the softc comes first there. */
	int			(*sc_enable)(struct wi_softc *);
	void			(*sc_disable)(struct wi_softc *);
	void			(*sc_reset)(struct wi_softc *);
	int			(*sc_newstate)(struct ieee80211com *, int, int);
	int			sc_attached;
	int			sc_enabled;
	int			sc_invalid;
	int			sc_firmware_type;
	int			sc_pri_firmware_ver;
	int			sc_sta_firmware_ver;
	int			sc_pci;		/* doubled register spacing */
	bus_space_tag_t		sc_iot;
	bus_space_handle_t	sc_ioh;
	void			*sc_radiobpf;
	int			sc_flags;
	int			sc_bap_id;
	int			sc_bap_off;
	uint16_t		sc_dbm_offset;
	uint16_t		sc_max_datalen;
	uint16_t		sc_frag_thresh;
	uint16_t		sc_rts_thresh;
	uint16_t		sc_atim_wind;
	uint16_t		sc_tx_rate;
	uint16_t		sc_cnfauthmode;
	uint16_t		sc_roaming_mode;
	uint16_t		sc_microwave_oven;
	int			sc_nodelen;
	/* A name that fills all 32 bytes leaves no room for a terminating null, so the length has to
	   travel separately. */
	char			sc_nodename[32];
	int			sc_buflen;
	int			sc_txd[WI_NTXBUF];
	int			sc_txalloc, sc_txalloced, sc_txqueue, sc_txqueued,
				sc_txstart, sc_txstarted;
	int			sc_txcmds;
	int			sc_status;	/* event status being handled */
	/* The descriptors live inside the record and are chained by pointers into this array, so the
	   record must not be copied or moved once the list is built. */
	struct wi_rssdesc	sc_rssd[WI_NTXRSS];
	struct wi_rssdesc	*sc_rssd_free;
	int			sc_tx_timer;
	int			sc_scan_timer;
	uint32_t		sc_stats[WI_NSTATS];
	uint16_t		sc_ibss_port;
	/* Room for 30 entries, so valid indexes are 0 to 29. */
	struct wi_apinfo	sc_aps[WI_MAXAPINFO];
	int			sc_naps;
	struct timeval		sc_last_syn;
	int			sc_false_syns;
	int			sc_alt_retry;
	struct wi_rx_radiotap_header sc_rxtap;
	struct wi_tx_radiotap_header sc_txtap;
	uint8_t			sc_txbuf[WI_BOUNCE_LEN];
	/* One counter for each of 15 rate slots; an index must be below WI_RATES_COUNT. */
	uint8_t			sc_txpending[WI_RATES_COUNT];
	/* While pending, this callout is linked into the kernel's timer lists, so it has to be stopped
	   before the record is freed. */
	struct callout		sc_rssadapt_ch;
};

/* The driver-wide limit of transmit-failure reports per second (0: none; <0: all). */
extern int wi_txerate;

struct wi_card_ident {
	uint16_t	card_id;
	const char	*card_name;
	uint8_t		firm_type;
};
/* Declared without a length, so sizeof cannot give the number of entries to code that sees just
   this declaration. */
extern const struct wi_card_ident wi_card_ident[];

int wi_attach(struct wi_softc *sc, const uint8_t *macaddr);
int wi_detach(struct wi_softc *sc);
int wi_activate(struct device *self, int act);
int wi_intr(void *arg);
void wi_power(struct wi_softc *sc, int why);
void wi_shutdown(struct wi_softc *sc);

/* The chip access layer. */
int wi_cmd(struct wi_softc *sc, int cmd, int val0, int val1, int val2);
int wi_cmd_issue(struct wi_softc *sc, int cmd, int val0, int val1, int val2);
int wi_cmd_complete(struct wi_softc *sc, int cmd, int val0);
int wi_seek(struct wi_softc *sc, int id, int off);
int wi_bap_read(struct wi_softc *sc, int id, int off, void *buf, int buflen);
int wi_bap_write(struct wi_softc *sc, int id, int off, const void *buf, int buflen);
int wi_bap_write_mbuf(struct wi_softc *sc, int id, int off, struct mbuf *m0, int totlen);
int wi_fid_alloc(struct wi_softc *sc, int len, int *idp);
int wi_rid_read(struct wi_softc *sc, int rid, void *buf, int *buflenp);
int wi_rid_read_exact(struct wi_softc *sc, int rid, void *buf, int buflen);
int wi_rid_write(struct wi_softc *sc, int rid, const void *buf, int buflen);
int wi_rid_write_ssid(struct wi_softc *sc, int rid, const uint8_t *buf, int buflen);

/* Transmission. */
void wi_start(struct ifnet *ifp);
void wi_push_packet(struct wi_softc *sc);
void wi_fid_reclaim(struct wi_softc *sc);
void wi_txcmd_done(struct wi_softc *sc);
void wi_txcmd_settle(struct wi_softc *sc);
void wi_tx_intr(struct wi_softc *sc);
void wi_tx_ex_intr(struct wi_softc *sc);
int wi_write_txrate(struct wi_softc *sc, int rate);
int wi_choose_txrate(struct ifnet *ifp, struct ieee80211_node *ni,
    const struct wlan_frame *wh, u_int len);
void wi_rssd_init(struct wi_softc *sc);
void wi_rssd_reset(struct wi_softc *sc);
void wi_rssadapt_tick(void *arg);

/* Interrupts and reception. */
void wi_rx_intr(struct wi_softc *sc);
void wi_info_intr(struct wi_softc *sc);
void wi_bssid_sync(struct wi_softc *sc, const uint8_t *bssid);

/* Initialisation and configuration. */
int wi_ifinit(struct ifnet *ifp);
void wi_ifstop(struct ifnet *ifp, int disable);
int wi_ifioctl(struct ifnet *ifp, u_long cmd, void *data);
void wi_ifwatchdog(struct ifnet *ifp);
int wi_chip_reset(struct wi_softc *sc);
int wi_wep_write(struct wi_softc *sc);
int wi_mcast_write(struct wi_softc *sc);
int wi_txrate_reset(struct wi_softc *sc);
int wi_cfg_get(struct ifnet *ifp, u_long cmd, void *data);
int wi_cfg_set(struct ifnet *ifp, u_long cmd, void *data);
int wi_scan_start(struct wi_softc *sc, int chanmask, int txrate);
void wi_scan_result(struct wi_softc *sc, int fid, int cnt);
int wi_mediachange(struct ifnet *ifp);
void wi_mediastatus(struct ifnet *ifp, struct if_media_request *req);
/* Has the same signature as sc_newstate, so either can stand where the framework expects a state
   handler. */
int wi_state_change(struct ieee80211com *ic, int nstate, int arg);
void wi_tim_update(struct ieee80211com *ic, int aid, int set);

KERNEL_END

#endif
