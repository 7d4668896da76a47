/*
 * The NE2000 front end of the DP8390 core: the record a PC-Card front end fills, the
 * card types, and the remote-DMA primitives the clone hooks share.
 */
#ifndef _DEV_IC_NE2000VAR_H_
#define _DEV_IC_NE2000VAR_H_

#include "dev/ic/dp8390var.h"

/* Declares the interface between the NE2000 front end and the code around it. A bus front end
   works with struct ne2000_softc, while the three groups of chip hooks are handed just the
   dp8390_softc inside it. The remote-DMA routines take bare tags and handles instead of a softc,
   so they can be called with no record at hand. */
KERNEL_BEGIN

struct ne2000_softc {
	struct dp8390_softc sc_dp8390;
	/* The ASIC has its own handle because its data and reset ports lie apart from the controller
	   registers, 0x10 ports above them. */
	bus_space_tag_t	sc_asict;
	bus_space_handle_t sc_asich;
	int		sc_type;
	int		sc_useword;
};

/* Card types */
#define NE2000_TYPE_UNKNOWN	0
#define NE2000_TYPE_NE1000	1
#define NE2000_TYPE_NE2000	2
#define NE2000_TYPE_DL10019	3
#define NE2000_TYPE_DL10022	4
#define NE2000_TYPE_AX88190	5
#define NE2000_TYPE_AX88790	6

int ne2000_attach(struct ne2000_softc *nsc, const uint8_t *myea);
int ne2000_detect(bus_space_tag_t nict, bus_space_handle_t nich, bus_space_tag_t asict,
    bus_space_handle_t asich);
int ne2000_detach(struct ne2000_softc *nsc, int flags);
/* src is an address in NIC memory and dst a host buffer; ne2000_writemem has it the other way
   round. */
void ne2000_readmem(bus_space_tag_t nict, bus_space_handle_t nich, bus_space_tag_t asict,
    bus_space_handle_t asich, int src, uint8_t *dst, size_t amount, int useword);
void ne2000_writemem(bus_space_tag_t nict, bus_space_handle_t nich, bus_space_tag_t asict,
    bus_space_handle_t asich, const uint8_t *src, int dst, size_t len, int useword,
    int quiet);

/* The RTL8019/RTL8029 hooks. */
void rtl80x9_media_init(struct dp8390_softc *sc);
int rtl80x9_mediachange(struct dp8390_softc *sc);
void rtl80x9_mediastatus(struct dp8390_softc *sc, struct if_media_request *req);
void rtl80x9_init_card(struct dp8390_softc *sc);

/* The DL10019/DL10022 hooks. */
void dl10019_media_init(struct dp8390_softc *sc);
/* This group and the AX88190 one have a fini and a stop hook, which the RTL80x9 group lacks. */
void dl10019_media_fini(struct dp8390_softc *sc);
int dl10019_mediachange(struct dp8390_softc *sc);
void dl10019_mediastatus(struct dp8390_softc *sc, struct if_media_request *req);
void dl10019_init_card(struct dp8390_softc *sc);
void dl10019_stop_card(struct dp8390_softc *sc);

/* The AX88190-class hooks. */
void ax88190_media_init(struct dp8390_softc *sc);
void ax88190_media_fini(struct dp8390_softc *sc);
int ax88190_mediachange(struct dp8390_softc *sc);
void ax88190_mediastatus(struct dp8390_softc *sc, struct if_media_request *req);
void ax88190_init_card(struct dp8390_softc *sc);
void ax88190_stop_card(struct dp8390_softc *sc);

KERNEL_END

#endif
