/* The PCI layer: what a pci bus hands to the drivers of its functions. */
#ifndef _DEV_PCI_PCIVAR_H_
#define _DEV_PCI_PCIVAR_H_

#include <cstdint>

#include "kern/types.h"
#include "kern/device.h"
#include "machine/bus.h"
#include "machine/bus_dma.h"
#include "vorir/pci_machdep.h"
#include "dev/pci/pcireg.h"

KERNEL_BEGIN

struct extent;

/* Flags of both attach records. */
#define PCI_FLAGS_IO_ENABLED	0x01
#define PCI_FLAGS_MEM_ENABLED	0x02
#define PCI_FLAGS_MRL_OKAY	0x04
#define PCI_FLAGS_MRM_OKAY	0x08
#define PCI_FLAGS_MWI_OKAY	0x10

/* What a bridge hands to the pci bus below it. */
struct pcibus_attach_info {
	const char	*pba_busname;	/* not read by the pci bus */
	bus_space_tag_t	pba_iot;
	bus_space_tag_t	pba_memt;
	bus_dma_tag_t	pba_dmat;
	bus_dma_tag_t	pba_dmat64;
	pci_chipset_tag_t pba_pc;
	int		pba_flags;
	int		pba_bus;
	pcitag_t	*pba_bridgetag;	/* null for the root bus */
	u_int		pba_intrswiz;
	pcitag_t	pba_intrtag;
};

/* One function's attach arguments, in the order the drivers' match routines see them. */
struct pci_attach_info {
	bus_space_tag_t	pa_iot;		/* I/O space */
	bus_space_tag_t	pa_memt;	/* memory space */
	bus_dma_tag_t	pa_dmat;
	bus_dma_tag_t	pa_dmat64;
	pci_chipset_tag_t pa_pc;
	int		pa_flags;
	int		pa_bus;
	int		pa_device;
	int		pa_function;
	pcitag_t	pa_tag;
	uint32_t	pa_id;		/* vendor in bits 0-15, product in 16-31 */
	uint32_t	pa_class;	/* class, subclass, interface, revision */
	u_int		pa_intrswiz;
	pcitag_t	pa_intrtag;
	uint8_t		pa_intrpin;	/* after swizzling: 0 none, 1-4 = A-D */
	uint8_t		pa_intrline;
	uint8_t		pa_rawintrpin;	/* as read from the device */
};

/* One attached pci bus. */
struct pci_softc {
	struct device	sc_dev;
	bus_space_tag_t	sc_iot;
	bus_space_tag_t	sc_memt;
	bus_dma_tag_t	sc_dmat;
	bus_dma_tag_t	sc_dmat64;
	pci_chipset_tag_t sc_pc;
	int		sc_bus;
	int		sc_maxndevs;
	pcitag_t	*sc_bridgetag;
	u_int		sc_intrswiz;
	pcitag_t	sc_intrtag;
	int		sc_flags;
	struct device	*sc_devices[32 * 8];	/* by device and function */
};
#define PCI_SC_DEVICESC(d, f)	sc_devices[(d) * 8 + (f)]

/* The standard header, saved and restored as a whole. */
struct pci_conf_state {
	pcireg_t	reg[16];
};

/* A row of the quirk table. */
struct pci_quirkdata {
	uint16_t	vendor;
	uint16_t	product;
	int		quirks;
};
#define PCI_QUIRK_MULTIFUNCTION	0x1
#define PCI_QUIRK_MONOFUNCTION	0x2
#define PCI_QUIRK_SKIP_FUNC(n)	(0x4 << (n))

/* Locators of a pci bus's children. */
#define PCICF_DEV		0
#define PCICF_FUNCTION		1
#define PCICF_NLOCS		2

extern struct cfattach pci_ca;
extern struct cfdriver pci_cd;
extern int pci_config_dump;
extern int pci_conf_debug;

int	pcimatch(struct device *, struct cfdata *, void *);
void	pciattach(struct device *, struct device *, void *);
int	pcirescan(struct device *, const char *, const int *);
void	pcidevdetached(struct device *, struct device *);
int	pci_enumerate_bus(struct pci_softc *, const int *,
	    int (*)(struct pci_attach_info *), struct pci_attach_info *);
int	pci_probe_device(struct pci_softc *, pcitag_t,
	    int (*)(struct pci_attach_info *), struct pci_attach_info *);
int	pciprint(void *, const char *);
int	pcisubmatch(struct device *, struct cfdata *, const int *, void *);
int	pci_find_device(struct pci_attach_info *, int (*)(struct pci_attach_info *));
int	pci_get_capability(pci_chipset_tag_t, pcitag_t, int, int *, pcireg_t *);
int	pci_powerstate(pci_chipset_tag_t, pcitag_t, const int *, int *);
int	pci_vpd_read(pci_chipset_tag_t, pcitag_t, int, int, pcireg_t *);
int	pci_vpd_write(pci_chipset_tag_t, pcitag_t, int, int, pcireg_t *);
int	pci_dma64_available(struct pci_attach_info *);
void	pci_conf_capture(pci_chipset_tag_t, pcitag_t, struct pci_conf_state *);
void	pci_conf_restore(pci_chipset_tag_t, pcitag_t, struct pci_conf_state *);

/* Base-address registers. */
pcireg_t pci_mapreg_type(pci_chipset_tag_t, pcitag_t, int);
int	pci_mapreg_probe(pci_chipset_tag_t, pcitag_t, int, pcireg_t *);
int	pci_mapreg_info(pci_chipset_tag_t, pcitag_t, int, pcireg_t, bus_addr_t *,
	    bus_size_t *, int *);
int	pci_mapreg_map(struct pci_attach_info *, int, pcireg_t, int, bus_space_tag_t *,
	    bus_space_handle_t *, bus_addr_t *, bus_size_t *);
int	pci_io_find(pci_chipset_tag_t, pcitag_t, int, pcireg_t, bus_addr_t *,
	    bus_size_t *, int *);
int	pci_mem_find(pci_chipset_tag_t, pcitag_t, int, pcireg_t, bus_addr_t *,
	    bus_size_t *, int *);
extern const struct pci_quirkdata pci_quirks[];
extern const int pci_nquirks;
const struct pci_quirkdata *pci_lookup_quirkdata(uint16_t, uint16_t);

/* Names and dumps. */
struct pci_vendor {
	uint16_t	vendor;
	const char	*name;
};
struct pci_product {
	uint16_t	vendor;
	uint16_t	product;
	const char	*name;
};
struct pci_subclass {
	const char	*name;
	uint8_t		subclass;
	const void	*unused;	/* always null */
};
struct pci_class_row {
	const char	*name;
	uint8_t		class_code;
	const struct pci_subclass *subclasses;
};
extern const struct pci_vendor pci_vendors[];
extern const int pci_nvendors;
extern const struct pci_product pci_products[];
extern const int pci_nproducts;
extern const struct pci_class_row pci_class[];
const char *pci_findvendor(pcireg_t);
const char *pci_findproduct(pcireg_t);
void	pci_devinfo(pcireg_t, pcireg_t, int, char *, size_t);
void	pci_conf_print(pci_chipset_tag_t, pcitag_t,
	    void (*)(pci_chipset_tag_t, pcitag_t, const pcireg_t *));

/* The user device and the drivers' configuration ioctls; the bridges beside the bus. */
struct cdevsw;
struct lwp;
extern const struct cdevsw pci_cdevsw;
int	pciopen(dev_t, int, int, struct lwp *);
int	pciioctl(dev_t, u_long, caddr_t, int, struct lwp *);
paddr_t	pcimmap(dev_t, off_t, int);
int	pci_devioctl(pci_chipset_tag_t, pcitag_t, u_long, caddr_t, int, struct lwp *);

struct ppb_softc {
	struct device	sc_dev;
	pci_chipset_tag_t sc_pc;
	pcitag_t	sc_tag;		/* the child bus's bridge tag points here */
};
extern struct cfattach ppb_ca;
extern struct cfdriver ppb_cd;
int	ppbmatch(struct device *, struct cfdata *, void *);
void	ppbattach(struct device *, struct device *, void *);
int	pcibusprint(void *, const char *);

/* Resource configuration. */
int	pci_configure_bus(pci_chipset_tag_t, struct extent *, struct extent *,
	    struct extent *, int, int);

KERNEL_END

#endif
