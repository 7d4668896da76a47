/*
 * The DP8390 Ethernet core's state: the controller record every front end's record begins
 * with, its thirteen hooks, and the routines front ends and clone hooks call.
 */
#ifndef _DEV_IC_DP8390VAR_H_
#define _DEV_IC_DP8390VAR_H_

#include "kern/types.h"
#include "kern/device.h"
#include "dev/rnd.h"
#include "machine/bus.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"

KERNEL_BEGIN

struct mbuf;

/* The 4-byte header the chip writes in front of every ring frame. */
struct dp8390_ring {
	uint8_t		rsr;		/* receive status */
	uint8_t		next_packet;	/* page of the next frame */
	uint16_t	count;		/* bytes including this header (little-endian on chip) */
};

/* Option flags */
#define DP8390_NO_MULTI_BUFFERING 0x0008
#define DP8390_DO_AX88190_WORKAROUND 0x0020
#define DP8390_ATTACHED		0x0040
#define DP8390_NO_REMOTE_DMA_COMPLETE 0x0080

struct dp8390_softc {
	struct device	sc_dev;
	int		sc_flags;
	struct ether_common sc_ec;
	struct mii_host	sc_mii;		/* its media table serves every front end */

	bus_space_tag_t	sc_regt;
	bus_space_handle_t sc_regh;
	bus_space_tag_t	sc_buft;
	bus_space_handle_t sc_bufh;

	bus_size_t	sc_reg_map[16];
	int		is790;		/* register-9 clear */

	uint8_t		cr_proto;
	uint8_t		rcr_proto;
	uint8_t		dcr_reg;

	int		mem_start;
	int		mem_end;
	int		mem_size;
	int		mem_ring;

	uint16_t	txb_cnt;
	uint16_t	txb_inuse;
	uint16_t	txb_new;
	uint16_t	txb_next_tx;
	uint16_t	txb_len[8];
	uint16_t	tx_page_start;
	uint16_t	rec_page_start;
	uint16_t	rec_page_stop;
	uint16_t	next_packet;

	uint8_t		sc_enaddr[ETHER_ADDR_LEN];
	int		sc_enabled;
	struct rnd_source rnd_source;

	int	(*test_mem)(struct dp8390_softc *);
	void	(*init_card)(struct dp8390_softc *);
	void	(*stop_card)(struct dp8390_softc *);
	void	(*read_hdr)(struct dp8390_softc *, int, struct dp8390_ring *);
	void	(*recv_int)(struct dp8390_softc *);
	int	(*ring_copy)(struct dp8390_softc *, int, caddr_t, u_short);
	int	(*write_mbuf)(struct dp8390_softc *, struct mbuf *, int);
	int	(*sc_enable)(struct dp8390_softc *);
	void	(*sc_disable)(struct dp8390_softc *);
	void	(*sc_media_init)(struct dp8390_softc *);
	void	(*sc_media_fini)(struct dp8390_softc *);
	int	(*sc_mediachange)(struct dp8390_softc *);
	void	(*sc_mediastatus)(struct dp8390_softc *, struct if_media_request *);
};

static inline uint8_t
NIC_GET(struct dp8390_softc *sc, int reg)
{
	return bus_space_read_1(sc->sc_regt, sc->sc_regh, sc->sc_reg_map[reg]);
}

static inline void
NIC_PUT(struct dp8390_softc *sc, int reg, uint8_t v)
{
	bus_space_write_1(sc->sc_regt, sc->sc_regh, sc->sc_reg_map[reg], v);
}

static inline void
NIC_BARRIER(struct dp8390_softc *sc)
{
	bus_space_barrier(sc->sc_regt, sc->sc_regh, 0, 16,
	    BUS_SPACE_BARRIER_READ | BUS_SPACE_BARRIER_WRITE);
}

int dp8390_config(struct dp8390_softc *sc);
int dp8390_intr(void *arg);
int dp8390_detach(struct dp8390_softc *sc, int flags);
int dp8390_activate(struct device *self, int act);
int dp8390_enable(struct dp8390_softc *sc);
void dp8390_disable(struct dp8390_softc *sc);
void dp8390_media_init(struct dp8390_softc *sc);
int dp8390_mediachange(struct ifnet *ifp);
void dp8390_mediastatus(struct ifnet *ifp, struct if_media_request *req);
void dp8390_reset(struct dp8390_softc *sc);
void dp8390_stop(struct dp8390_softc *sc);
void dp8390_init(struct dp8390_softc *sc);
void dp8390_start(struct ifnet *ifp);
int dp8390_ioctl(struct ifnet *ifp, u_long cmd, void *data);
void dp8390_watchdog(struct ifnet *ifp);
void dp8390_rint(struct dp8390_softc *sc);
void dp8390_getmcaf(struct ether_common *ec, uint8_t *af);

/* The defaults for a front end whose NIC memory is a second bus-space window. */
int dp8390_default_test_mem(struct dp8390_softc *sc);
void dp8390_default_read_hdr(struct dp8390_softc *sc, int src, struct dp8390_ring *hdr);
int dp8390_default_ring_copy(struct dp8390_softc *sc, int src, caddr_t dst, u_short amount);
int dp8390_default_write_mbuf(struct dp8390_softc *sc, struct mbuf *m, int buf);

KERNEL_END

#endif
