/*
 * The MB86960/MB86965 Ethernet core's record and the routines its front ends call.
 */
#ifndef _DEV_IC_MB86960VAR_H_
#define _DEV_IC_MB86960VAR_H_

#include "kern/types.h"
#include "kern/device.h"
#include "dev/rnd.h"
#include "machine/bus.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"

/* Declares the record and entry points through which a card's front end and the Ethernet core work
   together. The softc puts the bus tag and handle beside function pointers for card setup, power
   and media, so card-specific steps are reached through the same record that the core routines
   take. Some routines take that softc; others take an ifnet, the form used for network interface
   callbacks. */
KERNEL_BEGIN

struct mb86960_softc {
	struct device	sc_dev;
	struct ether_common sc_ec;
	struct ifmedia	sc_media;
	bus_space_tag_t	sc_bst;
	bus_space_handle_t sc_bsh;
	uint32_t	sc_flags;
	uint8_t		proto_dlcr4;
	uint8_t		proto_dlcr5;
	uint8_t		proto_dlcr6;
	uint8_t		proto_dlcr7;
	uint8_t		proto_bmpr13;
	void		(*init_card)(struct mb86960_softc *);
	void		(*stop_card)(struct mb86960_softc *);
	int		txb_size;
	int		txb_free;
	int		txb_count;
	int		txb_sched;
	int		filter_change;
	/* Eight bytes make a 64-bit filter, the same size as the eight registers MAR8-15. */
	uint8_t		filter[8];
	uint8_t		sc_enaddr[ETHER_ADDR_LEN];
	struct rnd_source rnd_source;
	uint32_t	sc_stat;
	int		(*sc_enable)(struct mb86960_softc *);
	void		(*sc_disable)(struct mb86960_softc *);
	int		(*sc_mediachange)(struct mb86960_softc *);
	void		(*sc_mediastatus)(struct mb86960_softc *, struct if_media_request *);
};

/* sc_flags: what the front end says of the card */
#define FE_FLAGS_MB86960	0x0001
#define FE_FLAGS_SBW_BYTE	0x0002
#define FE_FLAGS_SRAM_150ns	0x0004

/* sc_stat */
#define FE_STAT_ENABLED		0x0001
#define FE_STAT_ATTACHED	0x0002

void mb86960_attach(struct mb86960_softc *sc, const uint8_t *myea);
void mb86960_config(struct mb86960_softc *sc, const int *media, int nmedia, int defmedia);
int mb86960_intr(void *arg);
int mb86960_enable(struct mb86960_softc *sc);
void mb86960_disable(struct mb86960_softc *sc);
int mb86960_activate(struct device *self, int act);
int mb86960_detach(struct mb86960_softc *sc);
void mb86960_start(struct ifnet *ifp);
int mb86960_ioctl(struct ifnet *ifp, u_long cmd, void *data);
void mb86960_watchdog(struct ifnet *ifp);
int mb86960_mediachange(struct ifnet *ifp);
void mb86960_mediastatus(struct ifnet *ifp, struct if_media_request *req);
void mb86960_init(struct mb86960_softc *sc);
void mb86960_stop(struct mb86960_softc *sc);
void mb86960_reset(struct mb86960_softc *sc);
void mb86960_setmode(struct mb86960_softc *sc);
void mb86960_getmcaf(struct ether_common *ec, uint8_t *af);
/* Takes a bare tag and handle, so it can run before a softc has been filled in. */
void mb86965_read_eeprom(bus_space_tag_t iot, bus_space_handle_t ioh, uint8_t *data);
void mb86960_dump(int level, struct mb86960_softc *sc);

KERNEL_END

#endif
