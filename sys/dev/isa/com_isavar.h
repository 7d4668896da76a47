/* The serial driver's ISA front end. */
#ifndef _DEV_ISA_COM_ISAVAR_H_
#define _DEV_ISA_COM_ISAVAR_H_

#include "dev/ic/comvar.h"

KERNEL_BEGIN

struct com_isa_softc {
	struct com_port	sc_com;
	void		*sc_ih;		/* the interrupt handle */
};

extern struct cfattach com_isa_ca;
int com_isa_probe(struct device *parent, struct cfdata *cf, void *aux);
void com_isa_attach(struct device *parent, struct device *self, void *aux);
void com_isa_cleanup(void *arg);

KERNEL_END

#endif
