/* The serial driver's front end on the P-4032's local bus. */
#ifndef _VORIR_COM_MAINBUSVAR_H_
#define _VORIR_COM_MAINBUSVAR_H_

#include "dev/ic/comvar.h"

KERNEL_BEGIN

struct com_mainbus_softc {
	struct com_port	sc_com;
	void		*sc_ih;		/* the interrupt cookie */
};

extern struct cfattach com_mainbus_ca;
void com_mainbus_cleanup(void *arg);

KERNEL_END

#endif
