/* The main bus: the board's fixed table of on-board devices and what each child is offered. */
#ifndef _VORIR_MAINBUSVAR_H_
#define _VORIR_MAINBUSVAR_H_

#include "kern/device.h"

KERNEL_BEGIN

/* One row of a board's main-bus table; a table ends with a null name. */
struct mainbusdev {
	const char	*md_name;
	long		md_addr;	/* physical address on the local bus, -1 none */
	int		md_irq;		/* board interrupt number, -1 none */
};

/* What a main-bus child is offered. */
struct mainbus_attach_args {
	const char	*ma_name;
	void		*ma_config;	/* the board's configuration record */
	long		ma_addr;
	int		ma_irq;
};

extern struct cfattach mainbus_ca;
/* The board's table. */
extern const struct mainbusdev mainbusdevs[];

/* A child matches its row when its configured address is the row's or a wildcard. */
int mainbus_submatch(struct device *parent, struct cfdata *cf, void *aux);
int mainbus_print(void *aux, const char *pnp);
/* Offers each row of a table, in order, to the configuration. */
void mainbus_attach_table(struct device *self, const struct mainbusdev *table, void *config);

KERNEL_END

#endif
