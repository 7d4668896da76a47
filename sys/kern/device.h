/*
 * Autoconfiguration: the configuration table records, drivers, attachments and the
 * `device` record at the start of every driver's instance data.
 *
 * The tables are built per image (sys/arch/vorir/compile/<board>/ioconf.cc); the engine
 * is kern/subr_autoconf.cc. Record sizes are those of the 32-bit board.
 */
#ifndef _KERN_DEVICE_H_
#define _KERN_DEVICE_H_

#include "kern/types.h"
#include "kern/queue.h"

KERNEL_BEGIN

struct device;
struct cfdata;
struct cfdriver;
struct cfattach;
struct propdb;

typedef struct device *device_t;

/* Device classes. */
enum devclass {
	DV_DULL = 0,		/* generic, no special treatment */
	DV_CPU = 1,
	DV_DISK = 2,
	DV_IFNET = 3,
	DV_TAPE = 4,
	DV_TTY = 5,
};

/* Activation actions. */
enum devact {
	DEVACT_ON = 0,
	DEVACT_OFF = 1,
};

#define DEV_ACTIVE	0x1	/* dv_flags: the device is active */

/* Actions of a driver's activate entry. */
constexpr int DVACT_ACTIVATE = 0;
constexpr int DVACT_DEACTIVATE = 1;

struct device {
	int			dv_class;	/* enum devclass, from the driver */
	TailQEntry<device>	dv_list;	/* on alldevs */
	struct cfdata		*dv_cfdata;	/* entry it was attached from */
	struct cfdriver		*dv_cfdriver;
	struct cfattach		*dv_cfattach;
	int			dv_unit;
	char			dv_xname[16];	/* driver name then unit, NUL-terminated */
	struct device		*dv_parent;	/* null for a root or pseudo-device */
	int			dv_flags;
	int			*dv_locators;	/* copy of the locator values, or null */
};

/* Parent description of a table entry. */
struct cfparent {
	const char	*cfp_iattr;	/* interface attribute of the parent */
	const char	*cfp_parent;	/* parent driver, null = any driver with the attribute */
	int		cfp_unit;	/* parent unit, -1 = any */
};

/* One configuration table entry; a table ends with an entry whose driver name is null. */
struct cfdata {
	const char		*cf_name;	/* driver */
	const char		*cf_atname;	/* attachment of that driver */
	int16_t			cf_unit;	/* unit, or the first unit of an any-unit entry */
	int16_t			cf_fstate;
	int			*cf_loc;	/* locator values, -1 = wildcard */
	int			cf_flags;	/* passed to the driver */
	const struct cfparent	*cf_pspec;	/* null for a root entry */
	const char * const	*cf_locnames;	/* null-terminated locator names */
};

#define FSTATE_NOTFOUND		0	/* not yet attached */
#define FSTATE_ATTACHED		1	/* attached; not offered again */
#define FSTATE_ANYUNIT		2	/* may attach any number of instances */
#define FSTATE_OFF		3	/* disabled */
#define FSTATE_ANYUNIT_OFF	4	/* disabled any-unit entry */

#define CF_UNIT_ANY		(-1)	/* pseudo-devices: any unit */
#define LOCATOR_WILDCARD	(-1)

typedef int (*cfmatch_t)(struct device *parent, struct cfdata *cf, void *aux);
typedef void (*cfattach_fn_t)(struct device *parent, struct device *self, void *aux);
typedef int (*cfdetach_t)(struct device *self, int flags);
typedef int (*cfactivate_t)(struct device *self, int act);
typedef int (*cfrescan_t)(struct device *self, const char *iattr, const int *locs);
typedef void (*cfchilddetached_t)(struct device *self, struct device *child);

/* Print and submatch routines handed to the found calls. */
typedef int (*cfprint_t)(void *aux, const char *pnp);
typedef int (*cfsubmatch_t)(struct device *parent, struct cfdata *cf, void *aux);
typedef int (*cfsubmatch_loc_t)(struct device *parent, struct cfdata *cf,
    const int *locs, void *aux);

#define PRINT_NOTHING		0
#define PRINT_NOT_CONFIGURED	1
#define PRINT_UNSUPPORTED	2

/* One attachment of a driver (the `<name>_ca` records). */
struct cfattach {
	const char		*ca_name;
	ListEntry<cfattach>	ca_list;	/* on its driver's attachment list */
	size_t			ca_devsize;	/* instance record size, at least sizeof(device) */
	cfmatch_t		ca_match;
	cfattach_fn_t		ca_attach;
	cfdetach_t		ca_detach;	/* these four may be null */
	cfactivate_t		ca_activate;
	cfrescan_t		ca_rescan;
	cfchilddetached_t	ca_childdetached;
};

/* One driver (the `<name>_cd` records). */
struct cfdriver {
	ListEntry<cfdriver>	cd_list;	/* on allcfdrivers */
	ListHead<cfattach>	cd_attach;	/* its attachments */
	struct device		**cd_devs;	/* instances by unit, null = free */
	int			cd_ndevs;
	const char		*cd_name;
	int			cd_class;	/* enum devclass */
	const char * const	*cd_attrs;	/* null-terminated interface attributes offered */
};

/* A driver and the attachments the image carries for it. */
struct cfattachinit {
	const char		*cfai_name;	/* driver name */
	struct cfattach * const	*cfai_list;	/* null-terminated */
};

/* A configuration table on allcftables. */
struct cfdata_table_link {
	struct cfdata			*ct_cfdata;
	TailQEntry<cfdata_table_link>	ct_list;
};

/* Deferred configuration and finalizers. */
struct deferred_config {
	TailQEntry<deferred_config>	dc_queue;
	struct device			*dc_dev;
	void				(*dc_func)(struct device *);
};

struct config_finalizer {
	TailQEntry<config_finalizer>	cf_list;
	int				(*cf_func)(struct device *);
	struct device			*cf_dev;
};

/*
 * A row of the pseudo-device table run by main: the attach routine with its unit count.
 * The table ends with a row whose name is null. A row whose routine is null names a
 * pseudo-device whose driver is not in the tree yet; main skips it.
 */
struct pdevinit {
	void		(*pdev_attach)(int);
	int		pdev_count;
	const char	*pdev_name;
};

#define DETACH_FORCED	0x1	/* a failing detach is fatal */
#define DETACH_SILENT	0x2	/* no "detached" message */

#ifndef VORLIX_HOST
static_assert(sizeof(device) == 56, "device record");
static_assert(sizeof(cfdata) == 28, "cfdata entry");
static_assert(sizeof(cfdriver) == 32, "cfdriver record");
static_assert(sizeof(cfattach) == 40, "cfattach record");
static_assert(sizeof(deferred_config) == 16, "deferred_config record");
static_assert(sizeof(config_finalizer) == 16, "config_finalizer record");
#endif

/* The image's built-in configuration (sys/arch/vorir/compile/<board>/ioconf.cc). */
extern struct cfdata cfdata[];
extern const short cfroots[];
extern struct cfdriver * const cfdriver_list_initial[];
extern const struct cfattachinit cfattachinit[];
extern const struct pdevinit pdevinit[];

/* Engine state. */
extern ListHead<cfdriver> allcfdrivers;
extern TailQHead<device> alldevs;
extern TailQHead<cfdata_table_link> allcftables;
extern int config_pending;
extern int config_initialized;
extern int config_finalized;
extern int config_spinner;
extern struct propdb *dev_propdb;

void configure(void);
void config_init(void);

int config_cfdriver_attach(struct cfdriver *cd);
int config_cfdriver_detach(struct cfdriver *cd);
struct cfdriver *config_cfdriver_lookup(const char *name);
int config_cfattach_attach(const char *driver, struct cfattach *ca);
int config_cfattach_detach(const char *driver, struct cfattach *ca);
struct cfattach *config_cfattach_lookup(const char *name, const char *atname);
int config_cfdata_attach(struct cfdata *cf, int scannow);
int config_cfdata_detach(struct cfdata *cf);

int config_match(struct device *parent, struct cfdata *cf, void *aux);
struct cfdata *config_search(cfsubmatch_t fn, struct device *parent, void *aux);
struct cfdata *config_search_loc(cfsubmatch_loc_t fn, struct device *parent,
    const char *iattr, const int *locs, void *aux);
struct cfdata *config_rootsearch(cfsubmatch_t fn, const char *rootname, void *aux);
struct device *config_found_sm(struct device *parent, void *aux, cfprint_t print,
    cfsubmatch_t submatch);
struct device *config_found_sm_loc(struct device *parent, const char *iattr,
    const int *locs, void *aux, cfprint_t print, cfsubmatch_loc_t submatch);
static inline struct device *config_found(struct device *parent, void *aux, cfprint_t print)
{
	return config_found_sm(parent, aux, print, nullptr);
}
struct device *config_rootfound(const char *rootname, void *aux);
struct device *config_attach_loc(struct device *parent, struct cfdata *cf,
    const int *locs, void *aux, cfprint_t print);
static inline struct device *config_attach(struct device *parent, struct cfdata *cf,
    void *aux, cfprint_t print)
{
	return config_attach_loc(parent, cf, nullptr, aux, print);
}
struct device *config_attach_pseudo(struct cfdata *cf);
int config_detach(struct device *dev, int flags);
int config_activate(struct device *dev);
int config_deactivate(struct device *dev);

void config_defer(struct device *dev, void (*func)(struct device *));
void config_interrupts(struct device *dev, void (*func)(struct device *));
void config_pending_incr(void);
void config_pending_decr(void);
int config_finalize_register(struct device *dev, int (*func)(struct device *));
void config_finalize(void);

/* Board hooks (sys/arch/vorir/vorir). */
void cpu_configure(void);
void cpu_rootconf(void);
extern struct device *booted_device;	/* the device booted from, null if unknown */
extern int booted_partition;
void device_register(struct device *dev, void *aux);

KERNEL_END

#endif
