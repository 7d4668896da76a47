/*
 * The ISA bus: what the bridge hands the bus (isabus_attach_info and the chipset tag
 * with its interrupt hooks and DMA state), the bus instance, and the argument record of
 * every ISA driver's probe and attach.
 */
#ifndef _DEV_ISA_ISAVAR_H_
#define _DEV_ISA_ISAVAR_H_

#include "kern/device.h"
#include "kern/queue.h"
#include "machine/bus.h"
#include "machine/bus_dma.h"
#include "dev/isa/isadmavar.h"

KERNEL_BEGIN

struct evcnt;
struct isabus_attach_info;

/* Interrupt trigger types. */
#define IST_NONE	0
#define IST_PULSE	1
#define IST_EDGE	2
#define IST_LEVEL	3

/* The bridge's hooks, with the bridge instance as cookie. */
struct isa_chipset_tag {
	void			*ic_v;
	struct isa_dma_state	ic_dmastate;
	void	(*ic_attach_hook)(struct device *bridge, struct device *isa,
		    struct isabus_attach_info *);
	const struct evcnt *(*ic_intr_evcnt)(void *v, int irq);
	void	*(*ic_intr_establish)(void *v, int irq, int type, int level,
		    int (*fn)(void *), void *arg);
	void	(*ic_intr_disestablish)(void *v, void *cookie);
	int	(*ic_intr_alloc)(void *v, int mask, int type, int *irq);
};
typedef struct isa_chipset_tag *isa_chipset_tag_t;

static inline const struct evcnt *
isa_intr_evcnt(isa_chipset_tag_t ic, int irq)
{
	return (*ic->ic_intr_evcnt)(ic->ic_v, irq);
}

static inline void *
isa_intr_establish(isa_chipset_tag_t ic, int irq, int type, int level, int (*fn)(void *),
    void *arg)
{
	return (*ic->ic_intr_establish)(ic->ic_v, irq, type, level, fn, arg);
}

static inline void
isa_intr_disestablish(isa_chipset_tag_t ic, void *cookie)
{
	(*ic->ic_intr_disestablish)(ic->ic_v, cookie);
}

static inline int
isa_intr_alloc(isa_chipset_tag_t ic, int mask, int type, int *irq)
{
	return (*ic->ic_intr_alloc)(ic->ic_v, mask, type, irq);
}

/* Filled by the bridge on its stack; read during the bus's attach only. */
struct isabus_attach_info {
	const char		*iba_busname;	/* null */
	bus_space_tag_t		iba_iot;
	bus_space_tag_t		iba_memt;
	bus_dma_tag_t		iba_dmat;
	isa_chipset_tag_t	iba_ic;
};

/* Resources of a device; an address, IRQ or DRQ of -1 is not given. */
struct isa_io {
	int	ir_addr;
	int	ir_size;
};
struct isa_iomem {
	int	ir_addr;
	int	ir_size;
};
struct isa_irq {
	int	ir_irq;
};
struct isa_drq {
	int	ir_drq;
};
struct isa_pnpname {
	struct isa_pnpname	*ipn_next;
	char			*ipn_name;
};

/* The argument record of probe and attach; a probe may rewrite counts and sizes. */
struct isa_attach_info {
	bus_space_tag_t		ia_iot;
	bus_space_tag_t		ia_memt;
	bus_dma_tag_t		ia_dmat;
	isa_chipset_tag_t	ia_ic;
	const char		*ia_pnpname;
	struct isa_pnpname	*ia_pnpcompatnames;
	struct isa_io		*ia_io;
	int			ia_nio;
	struct isa_iomem	*ia_iomem;
	int			ia_niomem;
	struct isa_irq		*ia_irq;
	int			ia_nirq;
	struct isa_drq		*ia_drq;
	int			ia_ndrq;
	void			*ia_aux;
};

/* A directly configured device; all of it is M_DEVBUF memory owned by the list. */
struct isa_knowndev {
	TailQEntry<isa_knowndev> ik_list;
	void			*ik_key;	/* the bridge's */
	struct device		*ik_claimed;
	char			*ik_pnpname;
	struct isa_pnpname	*ik_pnpcompatnames;
	struct isa_io		*ik_io;
	int			ik_nio;
	struct isa_iomem	*ik_iomem;
	int			ik_niomem;
	struct isa_irq		*ik_irq;
	int			ik_nirq;
	struct isa_drq		*ik_drq;
	int			ik_ndrq;
};

struct isa_softc {
	struct device		sc_dev;
	bus_space_tag_t		sc_iot;
	bus_space_tag_t		sc_memt;
	bus_dma_tag_t		sc_dmat;
	isa_chipset_tag_t	sc_ic;
	TailQHead<isa_knowndev>	sc_knowndevs;
	int			sc_dynamicdevs;	/* 0: the known list goes after the first pass */
};

/* Locator indexes of the "isa" attribute. */
#define ISACF_PORT	0
#define ISACF_SIZE	1
#define ISACF_IOMEM	2
#define ISACF_IOSIZ	3
#define ISACF_IRQ	4
#define ISACF_DRQ	5
#define ISACF_DRQ2	6
#define ISACF_NLOCS	7

#define ISA_UNKNOWN_PORT	(-1)
#define ISA_UNKNOWN_IOMEM	(-1)
#define ISA_UNKNOWN_IRQ		(-1)
#define ISA_UNKNOWN_DRQ		(-1)

int	isamatch(struct device *parent, struct cfdata *cf, void *aux);
void	isaattach(struct device *parent, struct device *self, void *aux);
int	isarescan(struct device *self, const char *iattr, const int *locs);
void	isachilddetached(struct device *self, struct device *child);
void	isa_attach_knowndevs(struct isa_softc *sc);
void	isa_free_knowndevs(struct isa_softc *sc);
int	isa_check_locators(const struct isa_attach_info *ia, const int *locs);
int	isasubmatch(struct device *parent, struct cfdata *cf, const int *locs, void *aux);
int	isasearch(struct device *parent, struct cfdata *cf, const int *locs, void *aux);
int	isaprint(void *aux, const char *pnp);
const char *isa_intr_typename(int type);
int	isabusprint(void *aux, const char *pnp);

extern struct cfattach isa_ca;
extern struct cfdriver isa_cd;

KERNEL_END

#endif
