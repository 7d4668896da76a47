// Main-bus children: the submatch by address, the print routine and the walk over a
// board's table.
#include "kern/systm.h"
#include "vorir/mainbusvar.h"

// A board's table of children is walked up to its null name, and each row is offered to
// autoconfiguration, with the submatch choosing drivers by address and the print routine reporting
// the child.
KERNEL_BEGIN

int
mainbus_submatch(struct device *parent, struct cfdata *cf, void *aux)
{
	auto *ma = static_cast<struct mainbus_attach_args *>(aux);
	// A missing or wildcard locator accepts a child at any address.
	if (cf->cf_loc != nullptr && cf->cf_loc[0] != LOCATOR_WILDCARD && cf->cf_loc[0] != ma->ma_addr)
		return 0;
	return config_match(parent, cf, aux);
}

int
mainbus_print(void *aux, const char *pnp)
{
	auto *ma = static_cast<struct mainbus_attach_args *>(aux);
	if (pnp != nullptr)
		printf("%s at %s", ma->ma_name, pnp);
	if (ma->ma_addr != -1)
		printf(" addr 0x%lx", (u_long)ma->ma_addr);
	return PRINT_NOT_CONFIGURED;
}

void
mainbus_attach_table(struct device *self, const struct mainbusdev *table, void *config)
{
	for (const struct mainbusdev *md = table; md->md_name != nullptr; md++) {
		// These arguments live on the stack for one pass only, so a driver must copy what it
		// keeps.
		struct mainbus_attach_args ma = { md->md_name, config, md->md_addr, md->md_irq };
		(void)config_found_sm(self, &ma, mainbus_print, mainbus_submatch);
	}
}

KERNEL_END
