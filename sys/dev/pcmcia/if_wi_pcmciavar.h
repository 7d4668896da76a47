/*
 * The Hermes/PRISM driver's PC-Card front end: its record, the routines its tests and the
 * firmware download reach, and the stand-in Spectrum24 images made at build time.
 */
#ifndef _DEV_PCMCIA_IF_WI_PCMCIAVAR_H_
#define _DEV_PCMCIA_IF_WI_PCMCIAVAR_H_

#include "dev/ic/wivar.h"
#include "dev/pcmcia/pcmciavar.h"

KERNEL_BEGIN

struct wi_pcmcia_softc {
	struct wi_softc		sc_wi;
	void			*sc_powerhook;
	void			*sc_sdhook;
	int			sc_symbol_cf;	/* download the firmware at every enable */
	struct pcmcia_function	*sc_pf;
	int			sc_state;
};
#define WI_PCMCIA_ATTACHED	3

#define WI_PCMCIA_PDA_BYTES	256
#define SPECTRUM24T_PRIMSYM_LEN	4594
#define SPECTRUM24T_SECSYM_LEN	63890

extern const uint8_t spectrum24t_primsym[SPECTRUM24T_PRIMSYM_LEN];
extern const uint8_t spectrum24t_secsym[SPECTRUM24T_SECSYM_LEN];
extern const uint8_t spectrum24t_primsym_sha256[32];
extern const uint8_t spectrum24t_secsym_sha256[32];

extern struct cfattach wi_pcmcia_ca;
extern const struct pcmcia_product wi_pcmcia_products[];
extern const size_t wi_pcmcia_nproducts;

int wi_pcmcia_match(struct device *parent, struct cfdata *cf, void *aux);
void wi_pcmcia_attach(struct device *parent, struct device *self, void *aux);
int wi_pcmcia_detach(struct device *self, int flags);
int wi_pcmcia_enable(struct wi_softc *sc);
void wi_pcmcia_disable(struct wi_softc *sc);
int wi_pcmcia_validate_config(struct pcmcia_config_table_entry *cfe);
void wi_pcmcia_powerhook(int why, void *arg);
void wi_pcmcia_shutdownhook(void *arg);
int wi_pcmcia_load_firmware(struct wi_softc *sc, const uint8_t *prim, int primlen,
    const uint8_t *sec, int seclen);
/* 0, or EIO for an image whose structure is not the download format's. */
int wi_pcmcia_write_firmware(struct wi_softc *sc, const uint8_t *buf, int buflen,
    const uint8_t *ebuf, int ebuflen);
void wi_pcmcia_host_control(struct wi_softc *sc, int mode);

KERNEL_END

#endif
