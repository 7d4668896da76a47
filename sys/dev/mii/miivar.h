/*
 * The MII layer: a controller's side of its management bus, the attached PHYs, the
 * operations every PHY driver fills, and the routines PHY drivers are built from.
 */
#ifndef _DEV_MII_MIIVAR_H_
#define _DEV_MII_MIIVAR_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/device.h"
#include "kern/callout.h"
#include "net/if.h"
#include "net/if_media.h"

KERNEL_BEGIN

struct mii_phy;

typedef int (*mii_readreg_t)(struct device *, int, int);
typedef void (*mii_writereg_t)(struct device *, int, int, int);
typedef void (*mii_statchg_t)(struct device *);

/* The controller's side of one MII, embedded in its softc. */
struct mii_host {
	struct ifmedia	mii_media;
	struct ifnet	*mii_ifp;
	uint32_t	mii_flags;
	ListHead<mii_phy> mii_phys;
	int		mii_instance;
	int		mii_media_status;
	int		mii_media_active;
	mii_readreg_t	mii_readreg;
	mii_writereg_t	mii_writereg;
	mii_statchg_t	mii_statchg;
};

/* Host and PHY flags */
constexpr uint32_t MIIF_INITDONE = 0x0001;	/* host: PHY list initialised */
constexpr uint32_t MIIF_NOISOLATE = 0x0002;
constexpr uint32_t MIIF_DOINGAUTO = 0x0008;
constexpr uint32_t MIIF_AUTOTSLEEP = 0x0010;
constexpr uint32_t MIIF_HAVEGMII = 0x0040;
constexpr uint32_t MIIF_IS_1000X = 0x0080;
constexpr uint32_t MIIF_DOPAUSE = 0x0100;
constexpr uint32_t MIIF_IS_HPNA = 0x0200;
constexpr uint32_t MIIF_FORCEANEG = 0x0400;
constexpr uint32_t MIIF_INHERIT_MASK = MIIF_NOISOLATE | MIIF_AUTOTSLEEP;

/* Service commands */
constexpr int MII_TICK = 1;
constexpr int MII_MEDIACHG = 2;
constexpr int MII_POLLSTAT = 3;
constexpr int MII_DOWN = 4;

/* Special results of the autonegotiation routines: nothing more to do this time. */
constexpr int EJUSTRETURN_MII = -2;

constexpr int MII_ANEGTICKS = 5;
constexpr int MII_ANEGTICKS_GIGE = 10;

struct mii_phy_ops {
	int	(*pfo_service)(struct mii_phy *, struct mii_host *, int);
	void	(*pfo_status)(struct mii_phy *);
	void	(*pfo_reset)(struct mii_phy *);
};

/* One attached PHY: the instance record of a PHY driver. */
struct mii_phy {
	struct device	mii_dev;
	ListEntry<mii_phy> mii_link;
	int		mii_phyno;
	int		mii_offset;
	int		mii_inst;
	const struct mii_phy_ops *mii_ops;
	struct mii_host	*mii_pdata;
	int		mii_flags;
	int		mii_capabilities;
	int		mii_extcapabilities;
	int		mii_ticks;
	int		mii_anegticks;
	struct callout	mii_nway_ch;
	int		mii_media_active;
	int		mii_media_status;
};

/* What mii_attach offers PHY drivers' match and attach routines. */
struct mii_probe_args {
	struct mii_host	*mpa_host;
	int		mpa_phyno;
	int		mpa_id1;
	int		mpa_id2;
	int		mpa_capmask;
	int		mpa_flags;
};

struct mii_known_phy {
	int		mpd_oui;
	int		mpd_model;
	const char	*mpd_name;	/* null closes a table */
};

/* What a controller gives the bit-bang routines. */
struct mii_bitbang_ops {
	uint32_t	(*mbo_read)(struct device *);
	void		(*mbo_write)(struct device *, uint32_t);
	uint32_t	mbo_mdo;
	uint32_t	mbo_mdi;
	uint32_t	mbo_mdc;
	uint32_t	mbo_dir_host_to_phy;
	uint32_t	mbo_dir_phy_to_host;
};

/* Media word options the PHY layer uses. */
constexpr int IFM_FLOW = 0x00400000;
constexpr int IFM_ETH_MASTER = 0x00000100;
constexpr int IFM_ETH_RXPAUSE = 0x00000200;
constexpr int IFM_ETH_TXPAUSE = 0x00000400;
constexpr int IFM_LOOP = 0x08000000;
constexpr int IFM_AVALID = 0x1;
constexpr int IFM_ACTIVE = 0x2;

/* Link states of the interface */
constexpr int MII_LINK_STATE_UNKNOWN = 0;
constexpr int MII_LINK_STATE_DOWN = 1;
constexpr int MII_LINK_STATE_UP = 2;

/* The fixed media rows, by media entry data word. */
struct mii_media {
	int	mm_bmcr;
	int	mm_anar;
	int	mm_gtcr;
};
constexpr int MII_MEDIA_NONE = 0;
constexpr int MII_MEDIA_10_T = 1;
constexpr int MII_MEDIA_10_T_FDX = 2;
constexpr int MII_MEDIA_100_T4 = 3;
constexpr int MII_MEDIA_100_TX = 4;
constexpr int MII_MEDIA_100_TX_FDX = 5;
constexpr int MII_MEDIA_1000_X = 6;
constexpr int MII_MEDIA_1000_X_FDX = 7;
constexpr int MII_MEDIA_1000_T = 8;
constexpr int MII_MEDIA_1000_T_FDX = 9;
constexpr int MII_NMEDIA = 10;
extern const struct mii_media mii_fixed_media[MII_NMEDIA];

extern const struct mii_known_phy mii_knowndevs[];

/* The bus layer */
void mii_attach(struct device *parent, struct mii_host *mii, int capmask, int phyloc,
    int offloc, int flags);
void mii_activate(struct mii_host *mii, int act, int phyloc, int offloc);
void mii_detach(struct mii_host *mii, int phyloc, int offloc);
int mii_mediachg(struct mii_host *mii);
void mii_tick(struct mii_host *mii);
void mii_pollstat(struct mii_host *mii);
void mii_down(struct mii_host *mii);
int mii_oui(int id1, int id2);
int mii_child_print(void *aux, const char *pnp);
int mii_child_submatch(struct device *parent, struct cfdata *cf, const int *locs, void *aux);

/* Bit-banged management frames */
int mii_bitbang_readreg(struct device *dev, const struct mii_bitbang_ops *ops, int phy,
    int reg);
void mii_bitbang_writereg(struct device *dev, const struct mii_bitbang_ops *ops, int phy,
    int reg, int val);

/* PHY common routines */
void mii_phy_setmedia(struct mii_phy *sc);
int mii_phy_auto(struct mii_phy *sc, int wait);
int mii_phy_tick(struct mii_phy *sc);
void mii_phy_reset(struct mii_phy *sc);
void mii_phy_down(struct mii_phy *sc);
void mii_phy_status(struct mii_phy *sc);
void mii_phy_update(struct mii_phy *sc, int cmd);
int mii_phy_statusmsg(struct mii_phy *sc);
void mii_phy_add_media(struct mii_phy *sc);
void mii_phy_delete_media(struct mii_phy *sc);
int mii_phy_activate(struct device *self, int act);
int mii_phy_detach(struct device *self, int flags);
const struct mii_known_phy *mii_phy_match(const struct mii_probe_args *ma,
    const struct mii_known_phy *tab);
int mii_phy_flowstatus(struct mii_phy *sc);
void ukphy_status(struct mii_phy *sc);

static inline int PHY_READ(struct mii_phy *p, int reg)
{
	return p->mii_pdata->mii_readreg(p->mii_dev.dv_parent, p->mii_phyno, reg);
}
static inline void PHY_WRITE(struct mii_phy *p, int reg, int val)
{
	p->mii_pdata->mii_writereg(p->mii_dev.dv_parent, p->mii_phyno, reg, val);
}
static inline void PHY_RESET(struct mii_phy *p) { p->mii_ops->pfo_reset(p); }

/* The two PHY drivers' attachments */
extern struct cfattach qsphy_ca;
extern struct cfattach ukphy_ca;

KERNEL_END

#endif
