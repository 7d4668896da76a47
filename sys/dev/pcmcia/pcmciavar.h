/*
 * The PC-Card bus: one instance per socket, the card in it with its functions and their
 * configuration-table entries (filled from the card's CIS), what the bus hands to a
 * front-end driver, and the services a front end runs its function with.
 */
#ifndef _DEV_PCMCIA_PCMCIAVAR_H_
#define _DEV_PCMCIA_PCMCIAVAR_H_

#include "kern/device.h"
#include "kern/queue.h"
#include "dev/pcmcia/pcmciachip.h"

KERNEL_BEGIN

struct pcmcia_softc;

/* Entry flags. */
#define PCMCIA_CFE_MWAIT_REQUIRED	0x0001
#define PCMCIA_CFE_RDYBSY_ACTIVE	0x0002
#define PCMCIA_CFE_WP_ACTIVE		0x0004
#define PCMCIA_CFE_BVD_ACTIVE		0x0008
#define PCMCIA_CFE_IO8			0x0010
#define PCMCIA_CFE_IO16			0x0020
#define PCMCIA_CFE_IRQSHARE		0x0040
#define PCMCIA_CFE_IRQPULSE		0x0080
#define PCMCIA_CFE_IRQLEVEL		0x0100
#define PCMCIA_CFE_POWERDOWN		0x0200
#define PCMCIA_CFE_READONLY		0x0400
#define PCMCIA_CFE_AUDIO		0x0800

struct pcmcia_config_table_entry {
	int	number;
	int	flags;
	int	iftype;
	int	num_iospace;
	u_long	iomask;		/* address lines */
	struct {
		u_long	length;
		u_long	start;
		struct pcmcia_io_handle handle;
		int	window;
	} iospace[4];
	int	irqmask;
	int	num_memspace;
	struct {
		u_long	length;
		u_long	cardaddr;
		u_long	hostaddr;
		struct pcmcia_mem_handle handle;
		bus_size_t offset;
		int	window;
	} memspace[2];
	int	maxtwins;
	SimpleQEntry<pcmcia_config_table_entry> cfe_list;
};

#define PFF_ENABLED	0x0001
#define PFF_DETACHED	0x0002

struct pcmcia_function {
	int	number;
	int	function;	/* class */
	int	last_config_index;
	u_long	ccr_base;
	u_long	ccr_mask;
	SimpleQHead<pcmcia_config_table_entry> cfe_head;
	SimpleQEntry<pcmcia_function> pf_list;
	struct pcmcia_softc *sc;
	struct device *child;
	struct pcmcia_config_table_entry *cfe;
	struct pcmcia_mem_handle pf_pcmh;
	bus_size_t pf_ccr_offset;
	int	pf_ccr_window;
	bus_addr_t pf_mfc_iobase;
	bus_addr_t pf_mfc_iomax;
	void	*ih_fct;	/* the interrupt handle */
	int	pf_flags;
	union {
		int	disk_interface;	/* disk functions */
		int	lan_nid_len;	/* network functions */
	} pf_funce;
	uint8_t	pf_funce_lan_nid[8];
};
#define pf_funce_disk_interface	pf_funce.disk_interface
#define pf_funce_lan_nidlen	pf_funce.lan_nid_len

struct pcmcia_card {
	int	cis1_major;
	int	cis1_minor;
	char	cis1_info_buf[256];
	char	*cis1_info[4];
	int32_t	manufacturer;
	int32_t	product;
	uint32_t error;
	SimpleQHead<pcmcia_function> pf_head;
};

#define PCMCIA_VENDOR_INVALID	(-1)
#define PCMCIA_PRODUCT_INVALID	(-1)

struct pcmcia_softc {
	struct device		dev;
	pcmcia_chipset_tag_t	pct;
	pcmcia_chipset_handle_t	pch;
	struct pcmcia_card	card;
	void			*ih;
	int			sc_enabled_count;
	bus_addr_t		iobase;
	bus_size_t		iosize;
};

/* Locators of "pcmcia". */
#define PCMCIACF_FUNCTION	0
#define PCMCIACF_IRQ		1
#define PCMCIACF_FUNCTION_DEFAULT	(-1)

struct pcmcia_attach_info {
	int32_t	manufacturer;
	int32_t	product;
	struct pcmcia_card *card;
	struct pcmcia_function *pf;
};

/* The prefix of every row of a front end's product table. */
struct pcmcia_product {
	int32_t		pp_vendor;
	int32_t		pp_product;
	const char	*pp_cisinfo[4];
};

typedef int (*pcmcia_product_match_fn)(struct pcmcia_attach_info *,
    const struct pcmcia_product *, int);

/* The cursor over one CIS tuple. */
struct pcmcia_tuple {
	unsigned int		code;
	unsigned int		length;
	u_long			mult;	/* byte step */
	u_long			ptr;	/* tuple index: its code at mult × ptr */
	bus_space_tag_t		memt;
	bus_space_handle_t	memh;
};

/* Bounded data reads: byte k of the tuple; a read outside the tuple gives 0. */
uint8_t pcmcia_tuple_read_1(struct pcmcia_tuple *, int k);
uint16_t pcmcia_tuple_read_2(struct pcmcia_tuple *, int k);
uint32_t pcmcia_tuple_read_n(struct pcmcia_tuple *, int n, int k);

extern int pcmcia_verbose;
extern struct cfattach pcmcia_ca;
/* The front ends. */
extern struct cfattach aic_pcmcia_ca;
extern struct cfattach com_pcmcia_ca;
extern struct cfattach wdc_pcmcia_ca;
extern struct cfattach ep_pcmcia_ca;
extern struct cfattach mbe_pcmcia_ca;
extern struct cfattach ne_pcmcia_ca;
extern struct cfattach sm_pcmcia_ca;
extern const struct pcmcia_config_table_entry pcmcia_cis_default_entry;

int pcmcia_match(struct device *, struct cfdata *, void *);
void pcmcia_attach(struct device *, struct device *, void *);
int pcmcia_rescan(struct device *, const char *, const int *);
void pcmcia_childdetached(struct device *, struct device *);
int pcmcia_submatch(struct device *, struct cfdata *, const int *, void *);
int pcmcia_print(void *, const char *);

int pcmcia_card_attach(struct device *);
void pcmcia_card_detach(struct device *, int);
void pcmcia_card_deactivate(struct device *);

const struct pcmcia_product *pcmcia_product_lookup(struct pcmcia_attach_info *,
    const void *tab, size_t nent, size_t ent_size, pcmcia_product_match_fn);
void pcmcia_devinfo(struct pcmcia_card *, int showhex, char *, size_t);

void pcmcia_function_init(struct pcmcia_function *, struct pcmcia_config_table_entry *);
int pcmcia_function_configure(struct pcmcia_function *,
    int (*validator)(struct pcmcia_config_table_entry *));
void pcmcia_function_unconfigure(struct pcmcia_function *);
int pcmcia_function_enable(struct pcmcia_function *);
void pcmcia_function_disable(struct pcmcia_function *);
int pcmcia_io_map(struct pcmcia_function *, int width, struct pcmcia_io_handle *,
    int *windowp);
void pcmcia_io_unmap(struct pcmcia_function *, int window);
void *pcmcia_intr_establish(struct pcmcia_function *, int level, int (*fn)(void *),
    void *arg);
void pcmcia_intr_disestablish(struct pcmcia_function *, void *ih);
// A network card's enable and disable: its interrupt first (EIO without one), then the
// function; the handle kept in *ihp.
int pcmcia_function_enable_intr(struct pcmcia_function *, int level, int (*fn)(void *),
    void *arg, void **ihp);
void pcmcia_function_disable_intr(struct pcmcia_function *, void **ihp);
int pcmcia_ccr_read(struct pcmcia_function *, int reg);
void pcmcia_ccr_write(struct pcmcia_function *, int reg, int value);
void pcmcia_socket_enable(struct device *);
void pcmcia_socket_disable(struct device *);
void pcmcia_socket_settype(struct device *, int type);
int pcmcia_config_alloc(struct pcmcia_function *, struct pcmcia_config_table_entry *);
void pcmcia_config_free(struct pcmcia_function *);
int pcmcia_config_map(struct pcmcia_function *);
void pcmcia_config_unmap(struct pcmcia_function *);

/* The CIS. */
void pcmcia_read_cis(struct pcmcia_softc *);
int pcmcia_scan_cis(struct device *, int (*)(struct pcmcia_tuple *, void *), void *);
void pcmcia_print_cis(struct pcmcia_softc *);
void pcmcia_check_cis_quirks(struct pcmcia_softc *);
void pcmcia_free_pf(SimpleQHead<pcmcia_function> *);

struct pcmcia_cis_parse_state {
	int	count;
	int	gotmfc;
	struct pcmcia_config_table_entry temp_cfe;
	struct pcmcia_config_table_entry *default_cfe;
	struct pcmcia_card *card;
	struct pcmcia_function *pf;
};
int pcmcia_parse_cis_tuple(struct pcmcia_tuple *, void *);

/* The most chains one walk follows (a link may point back at an earlier chain). */
#define PCMCIA_CIS_MAXCHAINS	16
#define PCMCIA_CIS_SIZE		1024

KERNEL_END

#endif
