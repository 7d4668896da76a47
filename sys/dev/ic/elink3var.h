/*
 * The EtherLink III Ethernet core's record and the routines its front ends call.
 */
#ifndef _DEV_IC_ELINK3VAR_H_
#define _DEV_IC_ELINK3VAR_H_

#include "kern/types.h"
#include "kern/device.h"
#include "kern/callout.h"
#include "dev/rnd.h"
#include "machine/bus.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"

/* Declares the state kept for each interface and the entry points that work on it. The routines
   reach that state by different handles: a softc, the ifnet, a struct device, or an untyped
   argument for epintr and ep_tick. sc_flags and ep_flags are separate words, so a bit defined for
   one must not be tested in the other. */
KERNEL_BEGIN

#define ELINK_NRXBUF	8

struct ep_softc {
	/* Being first, it shares its address with the whole softc, which a cast from struct device
	   relies on; put no member above it. */
	struct device	sc_dev;
	struct ether_common sc_ethercom;
	struct mii_host	sc_mii;
	struct callout	sc_mii_callout;
	struct callout	sc_mbuf_callout;
	bus_space_tag_t	sc_iot;
	bus_space_handle_t sc_ioh;
	uint32_t	sc_flags;
	struct mbuf	*mb[ELINK_NRXBUF];
	int		next_mb;
	int		last_mb;
	int		tx_start_thresh;
	int		tx_succ_ok;
	uint32_t	ep_flags;
	uint16_t	ep_chipset;
	uint8_t		bustype;
	int		ep_pktlenshift;
	struct rnd_source rnd_source;
	void		*sd_hook;
	/* Hooks held per softc, so each interface can carry its own pair; both take the softc itself. */
	int		(*enable)(struct ep_softc *);
	void		(*disable)(struct ep_softc *);
	int		enabled;
};

/* sc_flags */
#define ELINK_ATTACHED		0x40000

/* ep_flags */
#define ELINK_FLAGS_MII		0x4000
#define ELINK_FLAGS_USEFIFOBUFFER 0x8000
/* The two RAM_PART bits together: 0x10000 | 0x20000. */
#define ELINK_FLAGS_FIFOBUFFER_MASK 0x30000
#define ELINK_FLAGS_RAM_PART_BIT0 0x10000
#define ELINK_FLAGS_RAM_PART_BIT1 0x20000

/* ep_chipset */
#define ELINK_CHIPSET_3C509	0
#define ELINK_CHIPSET_VORTEX	1
#define ELINK_CHIPSET_BOOMERANG	2
#define ELINK_CHIPSET_ROADRUNNER 3
#define ELINK_CHIPSET_CORKSCREW	4

/* bustype */
#define ELINK_BUS_ISA		0
#define ELINK_BUS_PCMCIA	1
#define ELINK_BUS_EISA		2
#define ELINK_BUS_PCI		3
#define ELINK_BUS_EISA32	6
/* Tests bit 1 of the bus number: 2, 3 and 6 pass, 0 and 1 do not. A new bus type needs a number
   that keeps this true. */
#define ELINK_IS_BUS_32(a)	((a) & 0x2)

int epconfig(struct ep_softc *sc, uint16_t chipset, const uint8_t *enaddr);
int epintr(void *arg);
int ep_detach(struct ep_softc *sc, int flags);
int ep_activate(struct device *self, int act);
int epenable(struct ep_softc *sc);
void epdisable(struct ep_softc *sc);
void epstart(struct ifnet *ifp);
int epioctl(struct ifnet *ifp, u_long cmd, void *data);
void epwatchdog(struct ifnet *ifp);
int epinit(struct ifnet *ifp);
void epstop(struct ifnet *ifp, int disable);
int ep_media_change(struct ifnet *ifp);
void ep_media_status(struct ifnet *ifp, struct if_media_request *req);
int ep_mii_readreg(struct device *self, int phy, int reg);
void ep_mii_writereg(struct device *self, int phy, int reg, int val);
void ep_statchg(struct device *self);
void ep_tick(void *arg);
uint16_t ep_read_eeprom(struct ep_softc *sc, uint16_t offset);
/* Needs just a bus tag and handle, so unlike ep_read_eeprom it can be called with no softc at
   hand. */
uint16_t epreadeeprom(bus_space_tag_t iot, bus_space_handle_t ioh, int offset);

KERNEL_END

#endif
