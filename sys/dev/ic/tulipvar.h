/*
 * The tulip-family Ethernet driver's state: chip types, the softc every front end's state
 * begins with, the transmit and receive bookkeeping and the routines the parts share.
 */
#ifndef _DEV_IC_TULIPVAR_H_
#define _DEV_IC_TULIPVAR_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/device.h"
#include "kern/callout.h"
#include "dev/rnd.h"
#include "machine/bus.h"
#include "machine/bus_dma.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/mii/miivar.h"
#include "dev/ic/tulipreg.h"

/* Holds the shared state of a tulip driver instance and the inline helpers that reach its
   registers and its DMA memory. One block of control data carries the transmit ring, the receive
   ring and the setup frame at fixed offsets; the CPU reaches it through sc_control_data and the
   chip through the bus address of sc_cddmamap. Differences between chips are expressed as function
   pointers in the softc and in media switches, so common code can call a hook instead of testing
   the chip type. Register numbers are scaled by sc_regshift, and descriptor words pass through
   htotlp, so both fields and flags must be set before the first access. */
KERNEL_BEGIN

enum tulip_chip {
	TULIP_CHIP_INVALID = 0,
	TULIP_CHIP_DE425 = 1,
	TULIP_CHIP_21040 = 2,
	TULIP_CHIP_21041 = 3,
	TULIP_CHIP_21140 = 4,
	TULIP_CHIP_21140A = 5,
	TULIP_CHIP_21142 = 6,
	TULIP_CHIP_21143 = 7,
	TULIP_CHIP_82C168 = 8,
	TULIP_CHIP_82C169 = 9,
	TULIP_CHIP_82C115 = 10,
	TULIP_CHIP_MX98713 = 11,
	TULIP_CHIP_MX98713A = 12,
	TULIP_CHIP_MX98715 = 13,
	TULIP_CHIP_MX98715A = 14,
	TULIP_CHIP_MX98715AEC_X = 15,
	TULIP_CHIP_MX98725 = 16,
	TULIP_CHIP_WB89C840F = 17,
	TULIP_CHIP_DM9102 = 18,
	TULIP_CHIP_DM9102A = 19,
	TULIP_CHIP_AL981 = 20,
	TULIP_CHIP_AN983 = 21,
	TULIP_CHIP_AN985 = 22,
	TULIP_CHIP_AX88140 = 23,
	TULIP_CHIP_AX88141 = 24,
	TULIP_CHIP_X3201_3 = 25,
};
/* One more than the highest chip value, 25, so that each value of the enum is a valid index into
   tlp_chip_names. A new chip needs this count and the name table changed along with the enum. */
constexpr int TULIP_NCHIPS = 26;
extern const char *const tlp_chip_names[TULIP_NCHIPS];

/* Ring sizes and the control-data layout */
constexpr int TULIP_NTXDESC = 1024;
/* Works as a wrap mask only while the ring size is a power of two: 1024 gives 0x3ff. */
constexpr int TULIP_NTXDESC_MASK = TULIP_NTXDESC - 1;
/* With TULIP_NTXSEGS this matches the ring exactly: 64 jobs of 16 segments make 1024 descriptors. */
constexpr int TULIP_TXQUEUELEN = 64;
constexpr int TULIP_NTXSEGS = 16;
constexpr int TULIP_NRXDESC = 64;
/* The receive ring must likewise keep a power-of-two size; 64 gives the mask 0x3f. */
constexpr int TULIP_NRXDESC_MASK = TULIP_NRXDESC - 1;
constexpr unsigned TULIP_CDTXOFF = 0;
/* Directly behind the transmit ring: 1024 descriptors of 16 bytes are 0x4000 bytes. Changing
   TULIP_NTXDESC moves this offset and the ones after it. */
constexpr unsigned TULIP_CDRXOFF = 0x4000;
/* Directly behind the receive ring: 0x4000 plus 64 * 16 bytes is 0x4400. */
constexpr unsigned TULIP_CDSPOFF = 0x4400;
/* The setup frame's offset plus its length: 0x4400 is 17408, and 17408 + 192 = 17600. */
constexpr unsigned TULIP_CONTROL_DATA_SIZE = 17600;
constexpr unsigned TULIP_CONTROL_DATA_ALIGN = 4096;
/* Index 1023 is followed by 0, because 1024 & 0x3ff is 0. */
static inline int TULIP_NEXTTX(int x) { return (x + 1) & TULIP_NTXDESC_MASK; }
static inline int TULIP_NEXTRX(int x) { return (x + 1) & TULIP_NRXDESC_MASK; }
/* A byte offset within the control data, fit for TULIP_CDADDR and TULIP_CDSYNC but not for
   indexing sc_control_data. Transmit descriptor 3 lies at 48 and receive descriptor 3 at 0x4030. */
static inline unsigned TULIP_CDTXOFF_N(int x) { return TULIP_CDTXOFF + 16u * (unsigned)x; }
static inline unsigned TULIP_CDRXOFF_N(int x) { return TULIP_CDRXOFF + 16u * (unsigned)x; }

/* A transmit job: one packet (or a setup frame) on the ring. */
struct tulip_txsoft {
	struct mbuf	*txs_mbuf;
	bus_dmamap_t	txs_dmamap;
	/* Ring indexes rather than pointers; since the ring wraps, a job's last index can be smaller
	   than its first. */
	int		txs_firstdesc;
	int		txs_lastdesc;
	int		txs_ndescs;
	/* There is one link per job, so a job can sit on sc_txfreeq or on sc_txdirtyq but never on
	   both at once. */
	SimpleQEntry<tulip_txsoft> txs_q;
};

/* The buffer behind one receive descriptor. The softc has exactly TULIP_NRXDESC of these, so the
   ring index also selects the record. */
struct tulip_rxsoft {
	struct mbuf	*rxs_mbuf;
	bus_dmamap_t	rxs_dmamap;
};

/* A row of a transmit-threshold table; a table ends with a row without name. */
struct tulip_txthresh_tab {
	uint32_t	txth_opmode;
	/* A null name marks the end of the table; code stepping to the next row has to test it before
	   using that row's txth_opmode. */
	const char	*txth_name;
};

struct tlp_softc;

/* The record hung on a media entry (its auxiliary pointer). */
enum tulip_media_kind {
	TULIP_ROM_MB_21140_GPR = 0,
	TULIP_ROM_MB_21140_MII = 1,
	TULIP_ROM_MB_21142_SIA = 2,
	TULIP_ROM_MB_21142_MII = 3,
	TULIP_ROM_MB_21143_SYM = 4,
};
struct tulip_21x4x_media {
	int		tm_type;
	const char	*tm_name;
	/* These two have the same signatures as tmsw_get and tmsw_set, which lets a media switch pass
	   the request on to the record of the medium in use. */
	void		(*tm_get)(struct tlp_softc *, struct if_media_request *);
	int		(*tm_set)(struct tlp_softc *);
	int		tm_phyno;
	int		tm_gp_length;
	int		tm_gp_offset;
	int		tm_reset_length;
	int		tm_reset_offset;
	uint32_t	tm_opmode;
	uint32_t	tm_gpctl;
	uint32_t	tm_gpdata;
	uint32_t	tm_actmask;
	uint32_t	tm_actdata;
	uint32_t	tm_siaconn;
	uint32_t	tm_siatxrx;
	uint32_t	tm_siagen;
};

/* A media switch: how the chip's media are found, read and chosen. */
struct tulip_mediasw {
	void	(*tmsw_init)(struct tlp_softc *);
	void	(*tmsw_get)(struct tlp_softc *, struct if_media_request *);
	int	(*tmsw_set)(struct tlp_softc *);
};

/* One controller instance. Front ends embed it at the start of their own state and fill in the bus
   handles, chip type and hooks; the shared routines take a pointer to it. */
struct tlp_softc {
	/* Has to remain the first member, so that a struct device pointer given to a callback such as
	   tlp_mii_statchg can be turned back into the softc. */
	struct device	sc_dev;
	bus_space_tag_t	sc_st;
	bus_space_handle_t sc_sh;
	bus_dma_tag_t	sc_dmat;
	struct ether_common sc_ethercom;
	void		*sc_sdhook;
	void		*sc_powerhook;
	uint8_t		*sc_srom;
	int		sc_srom_addrbits;
	/* The current media switch; its three routines take this softc, so they can keep their state
	   in the fields here. */
	const struct tulip_mediasw *sc_mediasw;
	const struct mii_bitbang_ops *sc_bitbang_ops;
	int		sc_nway_ticks;
	struct ifmedia_entry *sc_nway_active;
	struct callout	sc_nway_callout;
	int		sc_chip;
	int		sc_rev;
	int		sc_flags;
	char		sc_name[32];
	int		sc_cacheline;
	int		sc_maxburst;
	int		sc_devno;
	struct mii_host	sc_mii;
	const struct tulip_txthresh_tab *sc_txth;
	int		sc_txthresh;
	uint8_t		sc_gp_dir;
	int		sc_media_seen;
	int		sc_tlp_minst;
	int		sc_sia_cap;
	void		(*sc_reset)(struct tlp_softc *);
	void		(*sc_preinit)(struct tlp_softc *);
	void		(*sc_filter_setup)(struct tlp_softc *);
	void		(*sc_statchg)(struct device *);
	void		(*sc_tick)(void *);
	struct callout	sc_tick_callout;
	int		(*sc_enable)(struct tlp_softc *);
	void		(*sc_disable)(struct tlp_softc *);
	void		(*sc_power)(struct tlp_softc *, int);
	/* The left shift from CSR number to byte offset. With a shift of 3 the registers are 8 bytes
	   apart and CSR_STATUS, number 5, is at 0x28. */
	int		sc_regshift;
	uint32_t	sc_busmode;
	uint32_t	sc_opmode;
	uint32_t	sc_inten;
	uint32_t	sc_rxint_mask;
	uint32_t	sc_txint_mask;
	uint32_t	sc_filtmode;
	bus_dma_segment_t sc_cdseg;
	int		sc_cdnseg;
	/* Has to map the control data as a single segment, since TULIP_CDADDR adds offsets to the
	   first segment's address alone. */
	bus_dmamap_t	sc_cddmamap;
	struct tulip_txsoft sc_txsoft[TULIP_TXQUEUELEN];
	struct tulip_rxsoft sc_rxsoft[TULIP_NRXDESC];
	/* Typed as descriptors, but the block is longer than the transmit ring: elements 0 to 1023 are
	   that ring, 1024 to 1087 the receive ring, and the setup frame starts at element 1088. */
	struct tulip_desc *sc_control_data;
	int		sc_txfree;
	int		sc_txnext;
	int		sc_ntxsegs;
	uint32_t	sc_tdctl_ch;
	uint32_t	sc_tdctl_er;
	uint32_t	sc_setup_fsls;
	SimpleQHead<tulip_txsoft> sc_txfreeq;
	SimpleQHead<tulip_txsoft> sc_txdirtyq;
	short		sc_if_flags;
	int		sc_rxptr;
	struct rnd_source sc_rnd_source;
};

/* sc_flags */
constexpr int TULIPF_WANT_SETUP = 0x00000001;
constexpr int TULIPF_DOING_SETUP = 0x00000002;
constexpr int TULIPF_HAS_MII = 0x00000004;
constexpr int TULIPF_IC_FS = 0x00000008;
constexpr int TULIPF_MRL = 0x00000010;
constexpr int TULIPF_MRM = 0x00000020;
constexpr int TULIPF_MWI = 0x00000040;
constexpr int TULIPF_LINK_UP = 0x00000100;
constexpr int TULIPF_LINK_VALID = 0x00000200;
constexpr int TULIPF_DOINGAUTO = 0x00000400;
constexpr int TULIPF_ATTACHED = 0x00000800;
constexpr int TULIPF_ENABLED = 0x00001000;
constexpr int TULIPF_BLE = 0x00002000;
/* Makes htotlp swap descriptor words. It has to be settled before a descriptor is written, or the
   ring would hold words in mixed order. */
constexpr int TULIPF_DBO = 0x00004000;
constexpr int TULIPF_VLAN_CLIP = 0x00008000;

/* Whether the chip is one of the set. */
template <class... Chips>
inline bool
chip_in(int chip, Chips... set)
{
	/* The fold compares from left to right and stops at the first match; an empty set gives false. */
	return ((chip == set) || ...);
}

static inline bool TULIP_IS_ENABLED(const struct tlp_softc *sc)
{
	return (sc->sc_flags & TULIPF_ENABLED) != 0;
}

static inline uint32_t TULIP_READ(struct tlp_softc *sc, int reg)
{
	/* Both accessors widen the number before shifting it. The argument is a CSR number such as
	   CSR_OPMODE, which a shift of 3 turns from 6 into offset 0x30. */
	return bus_space_read_4(sc->sc_st, sc->sc_sh, (bus_size_t)reg << sc->sc_regshift);
}
static inline void TULIP_WRITE(struct tlp_softc *sc, int reg, uint32_t val)
{
	bus_space_write_4(sc->sc_st, sc->sc_sh, (bus_size_t)reg << sc->sc_regshift, val);
}
/* Gives the address the chip must use for a byte offset in the control data. The map has to be
   loaded first, because the address is read from its first segment. */
static inline bus_addr_t TULIP_CDADDR(const struct tlp_softc *sc, unsigned off)
{
	return sc->sc_cddmamap->dm_segs[0].ds_addr + off;
}

/* Takes a byte offset and length, not an index: transmit descriptor 2 is offset 32, length 16.
   Sync before the chip is given a descriptor and again before the CPU reads what the chip wrote,
   or either side may see old contents. */
static inline void TULIP_CDSYNC(struct tlp_softc *sc, unsigned off, unsigned len, int ops)
{
	sc->sc_dmat->_dmamap_sync(sc->sc_dmat, sc->sc_cddmamap, off, len, ops);
}
/* The index is not masked here, so callers step with TULIP_NEXTTX; 1024 would already be the first
   receive descriptor. */
static inline struct tulip_desc *TULIP_CDTX(struct tlp_softc *sc, int x)
{
	return &sc->sc_control_data[x];
}
static inline struct tulip_desc *TULIP_CDRX(struct tlp_softc *sc, int x)
{
	/* The byte offset becomes an element index: 0x4000 / 16 is 1024, so receive descriptor 0 is
	   element 1024. */
	return &sc->sc_control_data[TULIP_CDRXOFF / sizeof(struct tulip_desc) + (unsigned)x];
}
static inline uint32_t *TULIP_CDSP(struct tlp_softc *sc)
{
	/* Element 0x4400 / 16 = 1088, seen as 32-bit words. The 192 bytes of the setup frame are 48
	   such words, numbered 0 to 47. */
	return reinterpret_cast<uint32_t *>(&sc->sc_control_data[TULIP_CDSPOFF /
	    sizeof(struct tulip_desc)]);
}

/* Descriptor words as the chip sees them: little-endian (or big with TULIPF_DBO). */
static inline uint32_t htotlp(const struct tlp_softc *sc, uint32_t x)
{
	/* With the flag set, TDSTAT_OWN, 0x80000000, is stored as 0x00000080. */
	if (sc->sc_flags & TULIPF_DBO)
		return __builtin_bswap32(x);
	/* The word goes out in host order, which is the little-endian form on a little-endian host. */
	return x;
}
/* Swapping twice restores the word, so one routine serves both directions. */
#define tlptoh htotlp

/* The serial ROM */
extern int tlp_srom_debug;
void tlp_srom_idle(struct tlp_softc *sc);
int tlp_srom_size(struct tlp_softc *sc);
int tlp_read_srom(struct tlp_softc *sc);
int tlp_srom_crcok(const uint8_t *romdata);
int tlp_isv_srom(const uint8_t *romdata);
int tlp_isv_srom_enaddr(struct tlp_softc *sc, uint8_t *enaddr);
int tlp_parse_old_srom(struct tlp_softc *sc, uint8_t *enaddr);
int tlp_srom_len(const struct tlp_softc *sc);
int tlp_isv_srom_leaf(struct tlp_softc *sc, int *indexp);

/* The receive filter */
void tlp_filter_setup(struct tlp_softc *sc);
void tlp_winb_filter_setup(struct tlp_softc *sc);
void tlp_al981_filter_setup(struct tlp_softc *sc);
void tlp_asix_filter_setup(struct tlp_softc *sc);

/* PHY access, status changes and chip hooks */
extern const struct mii_bitbang_ops tlp_sio_mii_bitbang_ops;
uint32_t tlp_sio_mii_bitbang_read(struct device *self);
void tlp_sio_mii_bitbang_write(struct device *self, uint32_t val);
int tlp_bitbang_mii_readreg(struct device *self, int phy, int reg);
void tlp_bitbang_mii_writereg(struct device *self, int phy, int reg, int val);
int tlp_pnic_mii_readreg(struct device *self, int phy, int reg);
void tlp_pnic_mii_writereg(struct device *self, int phy, int reg, int val);
int tlp_al981_mii_readreg(struct device *self, int phy, int reg);
void tlp_al981_mii_writereg(struct device *self, int phy, int reg, int val);
void tlp_mii_statchg(struct device *self);
void tlp_winb_mii_statchg(struct device *self);
void tlp_dm9102_mii_statchg(struct device *self);
void tlp_2114x_preinit(struct tlp_softc *sc);
void tlp_2114x_mii_preinit(struct tlp_softc *sc);
void tlp_pnic_preinit(struct tlp_softc *sc);
void tlp_asix_preinit(struct tlp_softc *sc);
void tlp_dm9102_preinit(struct tlp_softc *sc);
void tlp_21140_reset(struct tlp_softc *sc);
void tlp_21142_reset(struct tlp_softc *sc);
void tlp_pmac_reset(struct tlp_softc *sc);

/* Media switches of the MII-only boards */
extern const struct tulip_mediasw tlp_sio_mii_mediasw;
extern const struct tulip_mediasw tlp_al981_mediasw;
extern const struct tulip_mediasw tlp_an985_mediasw;
extern const struct tulip_mediasw tlp_dm9102_mediasw;
extern const struct tulip_mediasw tlp_asix_mediasw;
void tlp_mii_getmedia(struct tlp_softc *sc, struct if_media_request *req);
int tlp_mii_setmedia(struct tlp_softc *sc);
void tlp_mii_tick(void *arg);
int tlp_mediachange(struct ifnet *ifp);
void tlp_mediastatus(struct ifnet *ifp, struct if_media_request *req);

/* Media of the ROM's blocks, the SIA and the general-purpose port */
struct tulip_srom_to_ifmedia {
	uint8_t		tsti_srom;	/* the ROM's media code */
	int		tsti_subtype;
	int		tsti_options;
	const char	*tsti_name;	/* null closes the table */
	uint32_t	tsti_opmode;
	int		tsti_sia_cap;
	/* The next three lines each hold the connectivity, transmit/receive and general register
	   values for one chip generation, so a single row describes a medium for all of them. */
	uint32_t	tsti_21040_siaconn, tsti_21040_siatxrx, tsti_21040_siagen;
	uint32_t	tsti_21041_siaconn, tsti_21041_siatxrx, tsti_21041_siagen;
	uint32_t	tsti_21142_siaconn, tsti_21142_siatxrx, tsti_21142_siagen;
};
/* Declared without a size: a search has to stop at the row whose tsti_name is null. */
extern const struct tulip_srom_to_ifmedia tulip_srom_to_ifmedia_table[];
/* The CSR6 bits a medium may set. */
constexpr uint32_t OPMODE_MEDIA_MASK = 0x01c40200;
extern const struct tulip_mediasw tlp_21040_mediasw;
extern const struct tulip_mediasw tlp_21040_tp_mediasw;
extern const struct tulip_mediasw tlp_21040_auibnc_mediasw;
extern const struct tulip_mediasw tlp_21041_mediasw;
extern const struct tulip_mediasw tlp_2114x_isv_mediasw;
extern const struct tulip_mediasw tlp_pnic_mediasw;
extern const struct tulip_mediasw tlp_pmac_mediasw;
extern const struct tulip_mediasw tlp_pmac_mii_mediasw;
const struct tulip_srom_to_ifmedia *tlp_srom_to_ifmedia(uint8_t code);
void tlp_srom_media_info(struct tlp_softc *sc, const struct tulip_srom_to_ifmedia *tsti,
    struct tulip_21x4x_media *tm);
void tlp_add_srom_media(struct tlp_softc *sc, int type,
    void (*get)(struct tlp_softc *, struct if_media_request *), int (*set)(struct tlp_softc *),
    const uint8_t *list, int cnt);
void tlp_get_minst(struct tlp_softc *sc);
void tlp_print_media(struct tlp_softc *sc);
void tlp_delete_media(struct tlp_softc *sc);
void tlp_sia_get(struct tlp_softc *sc, struct if_media_request *req);
int tlp_sia_set(struct tlp_softc *sc);
int tlp_sia_media(struct tlp_softc *sc, struct ifmedia_entry *ife);
void tlp_sia_fixup(struct tlp_softc *sc);
void tlp_21140_gpio_get(struct tlp_softc *sc, struct if_media_request *req);
int tlp_21140_gpio_set(struct tlp_softc *sc);
void tlp_2114x_isv_tmsw_get(struct tlp_softc *sc, struct if_media_request *req);
int tlp_2114x_isv_tmsw_set(struct tlp_softc *sc);
void tlp_21140_mii_sequences(struct tlp_softc *sc, const struct tulip_21x4x_media *tm);
void tlp_21142_mii_sequences(struct tlp_softc *sc, const struct tulip_21x4x_media *tm);

/* The chips' own autonegotiation */
constexpr int TULIP_NWAY_RESTART_TICKS = 40;	/* of hz/8: five seconds without link */
void tlp_2114x_nway_get(struct tlp_softc *sc, struct if_media_request *req);
int tlp_2114x_nway_set(struct tlp_softc *sc);
int tlp_2114x_nway_service(struct tlp_softc *sc, int cmd);
void tlp_2114x_nway_auto(struct tlp_softc *sc);
void tlp_2114x_nway_status(struct tlp_softc *sc);
void tlp_2114x_nway_statchg(struct device *self);
void tlp_2114x_nway_tick(void *arg);
void tlp_nway_activate(struct tlp_softc *sc, int media);
int tlp_pnic_nway_service(struct tlp_softc *sc, int cmd);
int tlp_pnic_nway_auto(struct tlp_softc *sc, int waitfor);
void tlp_pnic_nway_auto_timeout(void *arg);
void tlp_pnic_nway_acomp(struct tlp_softc *sc);
void tlp_pnic_nway_status(struct tlp_softc *sc);
void tlp_pnic_nway_reset(struct tlp_softc *sc);
void tlp_pnic_nway_statchg(struct device *self);
void tlp_pnic_nway_tick(void *arg);

/* The data path */
void tlp_start(struct ifnet *ifp);
void tlp_txintr(struct tlp_softc *sc);
void tlp_rxintr(struct tlp_softc *sc);
int tlp_intr(void *arg);
int tlp_add_rxbuf(struct tlp_softc *sc, int idx);
void tlp_init_rxdesc(struct tlp_softc *sc, int idx);
void tlp_rxdrain(struct tlp_softc *sc);

/* The PCI front end's attachment */
extern struct cfattach tlp_pci_ca;

/* The core */
extern const struct tulip_txthresh_tab tlp_10_txthresh_tab[];
extern const struct tulip_txthresh_tab tlp_10_100_txthresh_tab[];
extern const struct tulip_txthresh_tab tlp_dm9102_txthresh_tab[];
void tlp_attach(struct tlp_softc *sc, const uint8_t *enaddr);
int tlp_init(struct ifnet *ifp);
void tlp_stop(struct ifnet *ifp, int disable);
int tlp_enable(struct tlp_softc *sc);
int tlp_activate(struct device *self, int act);
int tlp_detach(struct tlp_softc *sc);
void tlp_disable(struct tlp_softc *sc);
void tlp_idle(struct tlp_softc *sc, uint32_t bits);
void tlp_reset(struct tlp_softc *sc);


KERNEL_END

#endif
