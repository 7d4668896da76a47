/*
 * The SMC91C9x/91C1xx Ethernet core's record and the routines its front ends call.
 */
#ifndef _DEV_IC_SMC91CXXVAR_H_
#define _DEV_IC_SMC91CXXVAR_H_

#include "kern/types.h"
#include "kern/device.h"
#include "kern/callout.h"
#include "dev/rnd.h"
#include "machine/bus.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"

/* Declares the per-device record shared by the core and its bus front ends, and the routines
   through which they attach, detach, enable and interrupt it. The bus tag, handle and optional
   power hooks must be in place before attach, which reads registers at once. */
KERNEL_BEGIN

struct smc91cxx_softc {
	/* Has to stay first: routines that are handed a struct device cast its pointer straight to the
	   softc. */
	struct device	sc_dev;
	struct ether_common sc_ec;
	struct mii_host	sc_mii;
	struct callout	sc_mii_callout;
	bus_space_tag_t	sc_bst;
	bus_space_handle_t sc_bsh;
	/* May be null. Otherwise it returns 0 on success, and another value is reported as EIO. */
	int		(*sc_enable)(struct smc91cxx_softc *);
	void		(*sc_disable)(struct smc91cxx_softc *);
	uint32_t	sc_flags;
	uint8_t		sc_chipid;
	/* Nonzero only for a 91C111 running on its built-in PHY. */
	uint8_t		sc_internal_phy;
	struct rnd_source sc_rnd_source;
};

#define SMC_FLAGS_ENABLED	0x0001
#define SMC_FLAGS_ATTACHED	0x0002
#define SMC_FLAGS_HAS_MII	0x0004
/* Makes the receive path read the data port 32 bits at a time. */
#define SMC_FLAGS_32BIT_READ	0x0008

extern const char *const smc91cxx_idstrs[16];

void smc91cxx_attach(struct smc91cxx_softc *sc, const uint8_t *myea);
int smc91cxx_intr(void *arg);
int smc91cxx_detach(struct smc91cxx_softc *sc, int flags);
int smc91cxx_activate(struct device *self, int act);
int smc91cxx_enable(struct smc91cxx_softc *sc);
void smc91cxx_disable(struct smc91cxx_softc *sc);
void smc91cxx_start(struct ifnet *ifp);
int smc91cxx_ioctl(struct ifnet *ifp, u_long cmd, void *data);
void smc91cxx_watchdog(struct ifnet *ifp);
int smc91cxx_mediachange(struct ifnet *ifp);
void smc91cxx_mediastatus(struct ifnet *ifp, struct if_media_request *req);
int smc91cxx_set_media(struct smc91cxx_softc *sc, int media);
int smc91cxx_mii_readreg(struct device *self, int phy, int reg);
void smc91cxx_mii_writereg(struct device *self, int phy, int reg, int val);
void smc91cxx_statchg(struct device *self);
void smc91cxx_tick(void *arg);
void smc91cxx_init(struct smc91cxx_softc *sc);
void smc91cxx_stop(struct smc91cxx_softc *sc);
void smc91cxx_reset(struct smc91cxx_softc *sc);
void smc91cxx_read(struct smc91cxx_softc *sc);

KERNEL_END

#endif
