// Autoconfiguration: searching the configuration tables for the children of a device,
// attaching and detaching instances, deferred configuration and finalizers.
//
// Nothing here takes a lock: configuration runs in the start-up thread, and run-time
// attach and detach run in process context. Allocations never sleep while `cold`.
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/prop.h"
#include "kern/systm.h"

KERNEL_BEGIN

int cold = 1;

ListHead<cfdriver> allcfdrivers;
TailQHead<device> alldevs;
TailQHead<cfdata_table_link> allcftables;
int config_pending;
int config_initialized;
int config_finalized;
int config_spinner;
struct propdb *dev_propdb;

namespace {

TailQHead<deferred_config> deferred_config_queue;
TailQHead<deferred_config> interrupt_config_queue;
TailQHead<config_finalizer> config_finalizers;
cfdata_table_link initcftable;

constexpr int BOOT_QUIET = 0x10000;
constexpr int BOOT_VERBOSE = 0x20000;
constexpr int BOOT_SILENT = 0x40000;

/* Allocation flags of records made here: no sleeping while cold. */
int
alloc_flags(void)
{
	return cold ? M_NOSLEEP : 0;
}

bool
quiet_boot(void)
{
	return (boothowto & (BOOT_QUIET | BOOT_SILENT)) != 0 &&
	    (boothowto & BOOT_VERBOSE) == 0;
}

/* Calls fn on every entry of every table; stops early when fn returns true. */
template <class F>
void
foreach_cfdata(F fn)
{
	for (cfdata_table_link *ct = tailq_first(&allcftables); ct != nullptr;
	    ct = tailq_next(ct, &cfdata_table_link::ct_list))
		for (struct cfdata *cf = ct->ct_cfdata; cf->cf_name != nullptr; cf++)
			if (fn(ct, cf))
				return;
}

bool
cfdriver_has_iattr(const cfdriver *cd, const char *ia)
{
	if (cd->cd_attrs == nullptr)
		return false;
	for (const char * const *cpp = cd->cd_attrs; *cpp != nullptr; cpp++)
		if (strcmp(*cpp, ia) == 0)
			return true;
	return false;
}

bool
cfparent_accepts(const device *parent, const cfparent *cfp)
{
	if (cfp == nullptr)
		return false;
	const cfdriver *pcd = parent->dv_cfdriver;
	if (!cfdriver_has_iattr(pcd, cfp->cfp_iattr))
		return false;
	if (cfp->cfp_parent == nullptr)
		return true;
	if (strcmp(cfp->cfp_parent, pcd->cd_name) != 0)
		return false;
	return cfp->cfp_unit == -1 || cfp->cfp_unit == parent->dv_unit;
}

/* The state of one search: the best entry met so far and its priority. */
struct matchinfo {
	cfsubmatch_t fn;
	cfsubmatch_loc_t fnloc;
	device *parent;
	const int *locs;
	void *aux;
	struct cfdata *match;
	int pri;
};

void
mapply(matchinfo *m, struct cfdata *cf)
{
	int pri;

	KASSERT(m->fn == nullptr || m->fnloc == nullptr);
	if (m->fnloc != nullptr) {
		pri = (*m->fnloc)(m->parent, cf, m->locs, m->aux);
	} else if (m->fn != nullptr) {
		pri = (*m->fn)(m->parent, cf, m->aux);
	} else {
		/* Without a submatch, an entry whose attachment this image lacks is skipped. */
		cfattach *ca = config_cfattach_lookup(cf->cf_name, cf->cf_atname);
		if (ca == nullptr)
			return;
		if (ca->ca_match == nullptr)
			panic("mapply: no match function for '%s' attachment of '%s'",
			    cf->cf_atname, cf->cf_name);
		pri = (*ca->ca_match)(m->parent, cf, m->aux);
	}
	if (pri > m->pri) {
		m->match = cf;
		m->pri = pri;
	}
}

bool
offered_state(const struct cfdata *cf)
{
	return cf->cf_fstate != FSTATE_ATTACHED && cf->cf_fstate != FSTATE_OFF &&
	    cf->cf_fstate != FSTATE_ANYUNIT_OFF;
}

/* Runs and frees the deferred steps of the children of parent (of all when null). */
void
config_process_deferred(TailQHead<deferred_config> *queue, device *parent)
{
	deferred_config *dc, *next;

	for (dc = tailq_first(queue); dc != nullptr; dc = next) {
		next = tailq_next(dc, &deferred_config::dc_queue);
		if (parent == nullptr || dc->dc_dev->dv_parent == parent) {
			tailq_remove(queue, dc, &deferred_config::dc_queue);
			(*dc->dc_func)(dc->dc_dev);
			free(dc, M_DEVBUF);
			config_pending_decr();
		}
	}
}

void
queue_deferred(TailQHead<deferred_config> *queue, device *dev, void (*func)(device *),
    const char *who)
{
	for (deferred_config *dc = tailq_first(queue); dc != nullptr;
	    dc = tailq_next(dc, &deferred_config::dc_queue))
		if (dc->dc_dev == dev)
			panic("%s: deferred twice", who);
	auto *dc = static_cast<deferred_config *>(
	    malloc(sizeof(deferred_config), M_DEVBUF, alloc_flags()));
	if (dc == nullptr)
		panic("%s: unable to allocate callback", who);
	dc->dc_dev = dev;
	dc->dc_func = func;
	tailq_insert_tail(queue, dc, &deferred_config::dc_queue);
	config_pending_incr();
}

/* Makes room in the driver's instance array for unit. */
void
config_makeroom(int n, cfdriver *cd)
{
	if (n < cd->cd_ndevs)
		return;
	int old = cd->cd_ndevs;
	int nsize = old == 0 ? 4 : old * 2;
	while (nsize <= n)
		nsize *= 2;
	auto **nsp = static_cast<device **>(
	    malloc((unsigned long)nsize * sizeof(device *), M_DEVBUF, alloc_flags()));
	if (nsp == nullptr)
		panic("config_attach: %sing dev array", old != 0 ? "expand" : "creat");
	memset(nsp + old, 0, (size_t)(nsize - old) * sizeof(device *));
	if (old != 0) {
		memcpy(nsp, cd->cd_devs, (size_t)old * sizeof(device *));
		free(cd->cd_devs, M_DEVBUF);
	}
	cd->cd_devs = nsp;
	cd->cd_ndevs = nsize;
}

/* Formats "<driver><unit>" into xname; false when it does not fit in 16 bytes. */
bool
make_xname(char (&xname)[16], const char *drv, int unit)
{
	char num[12];
	int n = 0;
	unsigned u = (unsigned)unit;

	do {
		num[n++] = (char)('0' + u % 10);
		u /= 10;
	} while (u != 0);
	size_t len = strlen(drv);
	if (len + (size_t)n + 1 > sizeof(xname))
		return false;
	memcpy(xname, drv, len);
	while (n > 0)
		xname[len++] = num[--n];
	xname[len] = '\0';
	return true;
}

/* Entries of the same driver and unit still unfound become attached. */
void
mark_unit_attached(const char *drvname, int unit)
{
	foreach_cfdata([&](cfdata_table_link *, struct cfdata *cf) {
		if (cf->cf_fstate == FSTATE_NOTFOUND && cf->cf_unit == unit &&
		    strcmp(cf->cf_name, drvname) == 0)
			cf->cf_fstate = FSTATE_ATTACHED;
		return false;
	});
}

void
register_instance(device *dev, cfdriver *cd, const char *who)
{
	config_makeroom(dev->dv_unit, cd);
	if (cd->cd_devs[dev->dv_unit] != nullptr)
		panic("%s: duplicate %s", who, dev->dv_xname);
	cd->cd_devs[dev->dv_unit] = dev;
}

} // namespace

/*
 * Configuration start-up.
 */
void
config_init(void)
{
	if (config_initialized)
		return;

	list_init(&allcfdrivers);
	for (int i = 0; cfdriver_list_initial[i] != nullptr; i++)
		if (config_cfdriver_attach(cfdriver_list_initial[i]) != 0)
			panic("configure: duplicate `%s' drivers",
			    cfdriver_list_initial[i]->cd_name);

	for (int i = 0; cfattachinit[i].cfai_name != nullptr; i++) {
		const struct cfattachinit *cfai = &cfattachinit[i];
		if (cfai->cfai_list == nullptr)
			continue;	/* the driver is not in the tree yet */
		for (int j = 0; cfai->cfai_list[j] != nullptr; j++)
			if (config_cfattach_attach(cfai->cfai_name, cfai->cfai_list[j]) != 0)
				panic("configure: duplicate `%s' attachment of `%s' driver",
				    cfai->cfai_list[j]->ca_name, cfai->cfai_name);
	}

	tailq_init(&allcftables);
	initcftable.ct_cfdata = cfdata;
	tailq_insert_tail(&allcftables, &initcftable, &cfdata_table_link::ct_list);

	tailq_init(&deferred_config_queue);
	tailq_init(&interrupt_config_queue);
	tailq_init(&config_finalizers);
	tailq_init(&alldevs);

	config_initialized = 1;
}

void
configure(void)
{
	config_init();
	dev_propdb = propdb_create("device properties");
	if (dev_propdb == nullptr)
		panic("unable to create device property database");

	if ((boothowto & (BOOT_SILENT | BOOT_VERBOSE)) == BOOT_SILENT) {
		config_spinner = 1;
		printf_nolog("Detecting hardware...");
	}

	cpu_configure();
	initclocks();
	cold = 0;

	config_process_deferred(&interrupt_config_queue, nullptr);

	int errcnt = aprint_get_error_count();
	if (quiet_boot()) {
		if (config_spinner) {
			config_spinner = 0;
			printf_nolog("done.\n");
		}
		if (errcnt != 0)
			printf("WARNING: %d error%s while detecting hardware; "
			    "check system log.\n", errcnt, errcnt == 1 ? "" : "s");
	}
}

/*
 * Drivers and attachments.
 */
int
config_cfdriver_attach(cfdriver *cd)
{
	for (cfdriver *lcd = list_first(&allcfdrivers); lcd != nullptr;
	    lcd = list_next(lcd, &cfdriver::cd_list))
		if (strcmp(lcd->cd_name, cd->cd_name) == 0)
			return EEXIST;
	list_init(&cd->cd_attach);
	list_insert_head(&allcfdrivers, cd, &cfdriver::cd_list);
	return 0;
}

int
config_cfdriver_detach(cfdriver *cd)
{
	for (int i = 0; i < cd->cd_ndevs; i++)
		if (cd->cd_devs[i] != nullptr)
			return EBUSY;
	if (!list_empty(&cd->cd_attach))
		return EBUSY;
	KASSERT(cd->cd_devs == nullptr);
	list_remove(cd, &cfdriver::cd_list);
	return 0;
}

cfdriver *
config_cfdriver_lookup(const char *name)
{
	for (cfdriver *cd = list_first(&allcfdrivers); cd != nullptr;
	    cd = list_next(cd, &cfdriver::cd_list))
		if (strcmp(cd->cd_name, name) == 0)
			return cd;
	return nullptr;
}

int
config_cfattach_attach(const char *driver, cfattach *ca)
{
	cfdriver *cd = config_cfdriver_lookup(driver);
	if (cd == nullptr)
		return ESRCH;
	for (cfattach *lca = list_first(&cd->cd_attach); lca != nullptr;
	    lca = list_next(lca, &cfattach::ca_list))
		if (strcmp(lca->ca_name, ca->ca_name) == 0)
			return EEXIST;
	list_insert_head(&cd->cd_attach, ca, &cfattach::ca_list);
	return 0;
}

int
config_cfattach_detach(const char *driver, cfattach *ca)
{
	cfdriver *cd = config_cfdriver_lookup(driver);
	if (cd == nullptr)
		return ESRCH;
	for (int i = 0; i < cd->cd_ndevs; i++) {
		device *dev = cd->cd_devs[i];
		if (dev != nullptr && dev->dv_cfattach == ca)
			return EBUSY;
	}
	list_remove(ca, &cfattach::ca_list);
	return 0;
}

cfattach *
config_cfattach_lookup(const char *name, const char *atname)
{
	cfdriver *cd = config_cfdriver_lookup(name);
	if (cd == nullptr)
		return nullptr;
	for (cfattach *ca = list_first(&cd->cd_attach); ca != nullptr;
	    ca = list_next(ca, &cfattach::ca_list))
		if (strcmp(ca->ca_name, atname) == 0)
			return ca;
	return nullptr;
}

/*
 * Run-time tables.
 */
int
config_cfdata_attach(struct cfdata *cf, int scannow)
{
	/* Never sleeping while cold; a table that cannot be linked is refused. */
	auto *ct = static_cast<cfdata_table_link *>(
	    malloc(sizeof(cfdata_table_link), M_DEVBUF, alloc_flags()));
	if (ct == nullptr)
		return ENOMEM;
	ct->ct_cfdata = cf;
	tailq_insert_tail(&allcftables, ct, &cfdata_table_link::ct_list);

	if (scannow) {
		for (device *d = tailq_first(&alldevs); d != nullptr;
		    d = tailq_next(d, &device::dv_list)) {
			if (d->dv_cfattach->ca_rescan == nullptr)
				continue;
			for (struct cfdata *c = cf; c->cf_name != nullptr; c++)
				if (cfparent_accepts(d, c->cf_pspec))
					(*d->dv_cfattach->ca_rescan)(d,
					    c->cf_pspec->cfp_iattr, c->cf_loc);
		}
	}
	return 0;
}

int
config_cfdata_detach(struct cfdata *cf)
{
	for (;;) {
		device *victim = nullptr;
		for (device *d = tailq_first(&alldevs); d != nullptr && victim == nullptr;
		    d = tailq_next(d, &device::dv_list))
			for (struct cfdata *c = cf; c->cf_name != nullptr; c++)
				if (d->dv_cfdata == c) {
					victim = d;
					break;
				}
		if (victim == nullptr)
			break;
		int error = config_detach(victim, 0);
		if (error != 0) {
			aprint_error("%s: unable to detach instance\n", victim->dv_xname);
			return error;
		}
	}

	for (cfdata_table_link *ct = tailq_first(&allcftables); ct != nullptr;
	    ct = tailq_next(ct, &cfdata_table_link::ct_list)) {
		if (ct->ct_cfdata == cf) {
			tailq_remove(&allcftables, ct, &cfdata_table_link::ct_list);
			if (ct != &initcftable)
				free(ct, M_DEVBUF);
			return 0;
		}
	}
	return EINVAL;
}

/*
 * Searching.
 */
int
config_match(device *parent, struct cfdata *cf, void *aux)
{
	cfattach *ca = config_cfattach_lookup(cf->cf_name, cf->cf_atname);
	if (ca == nullptr || ca->ca_match == nullptr)
		return 0;
	return (*ca->ca_match)(parent, cf, aux);
}

struct cfdata *
config_search_loc(cfsubmatch_loc_t fn, device *parent, const char *ifattr,
    const int *locs, void *aux)
{
	KASSERT(config_initialized);
	KASSERT(ifattr == nullptr || cfdriver_has_iattr(parent->dv_cfdriver, ifattr));

	matchinfo m = {nullptr, fn, parent, locs, aux, nullptr, 0};
	foreach_cfdata([&](cfdata_table_link *, struct cfdata *cf) {
		if (!offered_state(cf) || cf->cf_pspec == nullptr)
			return false;
		if (ifattr != nullptr && strcmp(ifattr, cf->cf_pspec->cfp_iattr) != 0)
			return false;
		if (cfparent_accepts(parent, cf->cf_pspec))
			mapply(&m, cf);
		return false;
	});
	return m.match;
}

struct cfdata *
config_search(cfsubmatch_t fn, device *parent, void *aux)
{
	KASSERT(config_initialized);

	matchinfo m = {fn, nullptr, parent, nullptr, aux, nullptr, 0};
	foreach_cfdata([&](cfdata_table_link *, struct cfdata *cf) {
		if (offered_state(cf) && cfparent_accepts(parent, cf->cf_pspec))
			mapply(&m, cf);
		return false;
	});
	return m.match;
}

struct cfdata *
config_rootsearch(cfsubmatch_t fn, const char *rootname, void *aux)
{
	matchinfo m = {fn, nullptr, nullptr, nullptr, aux, nullptr, 0};
	for (const short *p = cfroots; *p >= 0; p++) {
		struct cfdata *cf = &cfdata[*p];
		if (strcmp(cf->cf_name, rootname) == 0)
			mapply(&m, cf);
	}
	return m.match;
}

namespace {

const char *const msgs[3] = {"", " not configured\n", " unsupported\n"};

void
print_not_found(cfprint_t print, void *aux, device *parent)
{
	if (print == nullptr)
		return;
	if (config_spinner)
		twiddle();
	int r = (*print)(aux, parent->dv_xname);
	if (r >= 0 && r <= 2)
		aprint_normal("%s", msgs[r]);
}

} // namespace

device *
config_found_sm_loc(device *parent, const char *ifattr, const int *locs, void *aux,
    cfprint_t print, cfsubmatch_loc_t submatch)
{
	struct cfdata *cf = config_search_loc(submatch, parent, ifattr, locs, aux);
	if (cf != nullptr)
		return config_attach_loc(parent, cf, locs, aux, print);
	print_not_found(print, aux, parent);
	return nullptr;
}

device *
config_found_sm(device *parent, void *aux, cfprint_t print, cfsubmatch_t submatch)
{
	struct cfdata *cf = config_search(submatch, parent, aux);
	if (cf != nullptr)
		return config_attach_loc(parent, cf, nullptr, aux, print);
	print_not_found(print, aux, parent);
	return nullptr;
}

device *
config_rootfound(const char *rootname, void *aux)
{
	struct cfdata *cf = config_rootsearch(nullptr, rootname, aux);
	if (cf != nullptr)
		return config_attach_loc(nullptr, cf, nullptr, aux, nullptr);
	aprint_error("root device %s not configured\n", rootname);
	return nullptr;
}

/*
 * Attaching.
 */
device *
config_attach_loc(device *parent, struct cfdata *cf, const int *locs, void *aux, cfprint_t print)
{
	/* 1. The driver and its attachment. */
	cfdriver *cd = config_cfdriver_lookup(cf->cf_name);
	KASSERT(cd != nullptr);
	cfattach *ca = config_cfattach_lookup(cf->cf_name, cf->cf_atname);
	KASSERT(ca != nullptr);
	if (ca->ca_devsize < sizeof(device))
		panic("config_attach");

	/* 2. The unit: the first free one of an any-unit entry, else the entry's own. */
	int myunit;
	if (cf->cf_fstate == FSTATE_ANYUNIT) {
		for (myunit = cf->cf_unit; myunit < cd->cd_ndevs; myunit++)
			if (cd->cd_devs[myunit] == nullptr)
				break;
	} else {
		KASSERT(cf->cf_fstate == FSTATE_NOTFOUND);
		myunit = cf->cf_unit;
	}

	/* 3. The name. */
	char xname[16];
	if (!make_xname(xname, cd->cd_name, myunit))
		panic("config_attach: device name too long");

	/*
	 * 4. The instance record and the locator copy. Both are allocated before any
	 * state changes, so a failed locator copy leaves the tables as they were.
	 */
	auto *dev = static_cast<device *>(malloc(ca->ca_devsize, M_DEVBUF, alloc_flags()));
	if (dev == nullptr)
		panic("config_attach: memory allocation for device softc failed");
	memset(dev, 0, ca->ca_devsize);
	int *lcopy = nullptr;
	if (locs != nullptr) {
		size_t n = locs[0] > 0 ? (size_t)locs[0] : 0;
		lcopy = static_cast<int *>(malloc((n != 0 ? n : 1) * sizeof(int),
		    M_DEVBUF, alloc_flags()));
		if (lcopy == nullptr) {
			free(dev, M_DEVBUF);
			aprint_error("config_attach: %s: cannot allocate locators\n", xname);
			return nullptr;
		}
		memcpy(lcopy, locs + 1, n * sizeof(int));
	}
	if (cf->cf_fstate != FSTATE_ANYUNIT)
		cf->cf_fstate = FSTATE_ATTACHED;

	tailq_insert_tail(&alldevs, dev, &device::dv_list);
	dev->dv_class = cd->cd_class;
	dev->dv_cfdata = cf;
	dev->dv_cfdriver = cd;
	dev->dv_cfattach = ca;
	dev->dv_unit = myunit;
	memcpy(dev->dv_xname, xname, sizeof(xname));
	dev->dv_parent = parent;
	dev->dv_flags = DEV_ACTIVE;
	dev->dv_locators = lcopy;

	/* 5. The announcement. */
	if (config_spinner)
		twiddle();
	else
		aprint_naive("Found ");
	if (parent != nullptr) {
		aprint_naive("%s at %s", dev->dv_xname, parent->dv_xname);
		aprint_normal("%s at %s", dev->dv_xname, parent->dv_xname);
		if (print != nullptr)
			(void)(*print)(aux, nullptr);
	} else {
		aprint_naive("%s (root)", dev->dv_xname);
		aprint_normal("%s (root)", dev->dv_xname);
	}

	/* 6, 7. The instance slot; identical unfound entries will not make a second one. */
	register_instance(dev, cd, "config_attach");
	mark_unit_attached(cd->cd_name, myunit);

	/* 8. The driver attaches, then the children that waited for it. */
	device_register(dev, aux);
	(*ca->ca_attach)(parent, dev, aux);
	config_process_deferred(&deferred_config_queue, dev);
	return dev;
}

device *
config_attach_pseudo(struct cfdata *cf)
{
	cfdriver *cd = config_cfdriver_lookup(cf->cf_name);
	if (cd == nullptr)
		return nullptr;
	cfattach *ca = config_cfattach_lookup(cf->cf_name, cf->cf_atname);
	if (ca == nullptr)
		return nullptr;
	if (ca->ca_devsize < sizeof(device))
		panic("config_attach_pseudo");

	int myunit;
	if (cf->cf_unit == CF_UNIT_ANY) {
		for (myunit = 0; myunit < cd->cd_ndevs; myunit++)
			if (cd->cd_devs[myunit] == nullptr)
				break;
	} else {
		myunit = cf->cf_unit;
		if (myunit < cd->cd_ndevs && cd->cd_devs[myunit] != nullptr)
			return nullptr;
	}

	char xname[16];
	if (!make_xname(xname, cd->cd_name, myunit))
		panic("config_attach_pseudo: device name too long");
	auto *dev = static_cast<device *>(malloc(ca->ca_devsize, M_DEVBUF, alloc_flags()));
	if (dev == nullptr)
		panic("config_attach_pseudo: memory allocation for device softc failed");
	memset(dev, 0, ca->ca_devsize);
	tailq_insert_tail(&alldevs, dev, &device::dv_list);
	dev->dv_class = cd->cd_class;
	dev->dv_cfdata = cf;
	dev->dv_cfdriver = cd;
	dev->dv_cfattach = ca;
	dev->dv_unit = myunit;
	memcpy(dev->dv_xname, xname, sizeof(xname));
	dev->dv_parent = nullptr;
	dev->dv_flags = DEV_ACTIVE;

	register_instance(dev, cd, "config_attach_pseudo");
	(*ca->ca_attach)(nullptr, dev, nullptr);
	config_process_deferred(&deferred_config_queue, dev);
	return dev;
}

/*
 * Detaching and activation.
 */
int
config_detach(device *dev, int flags)
{
	/*
	 * 1. Consistency. A pseudo-device's entry keeps whatever state it had (attaching
	 * it neither reads nor changes the state), so only table attachments are checked.
	 */
	struct cfdata *cf = dev->dv_cfdata;
	if (cf != nullptr && dev->dv_parent != nullptr && cf->cf_fstate != FSTATE_ATTACHED &&
	    cf->cf_fstate != FSTATE_ANYUNIT)
		panic("config_detach: bad device fstate");
	cfattach *ca = dev->dv_cfattach;
	cfdriver *cd = dev->dv_cfdriver;
	KASSERT(ca != nullptr);
	KASSERT(cd != nullptr);

	/* 2. Deactivate first. */
	int rv = 0;
	if (ca->ca_activate != nullptr)
		rv = config_deactivate(dev);

	/* 3, 4. The driver's detach. */
	if (rv == 0)
		rv = ca->ca_detach != nullptr ? (*ca->ca_detach)(dev, flags) : EOPNOTSUPP;
	if (rv != 0) {
		if (flags & DETACH_FORCED)
			panic("config_detach: forced detach of %s failed (%d)",
			    dev->dv_xname, rv);
		return rv;
	}

	/* 5. The driver must have detached its children. */
	for (device *d = tailq_next(dev, &device::dv_list); d != nullptr;
	    d = tailq_next(d, &device::dv_list)) {
		if (d->dv_parent == dev) {
			printf("config_detach: detached device %s has children %s\n",
			    dev->dv_xname, d->dv_xname);
			panic("config_detach");
		}
	}

	/* 6. Tell the parent. */
	device *p = dev->dv_parent;
	if (p != nullptr && p->dv_cfattach->ca_childdetached != nullptr)
		(*p->dv_cfattach->ca_childdetached)(p, dev);

	/* 7. Entries that attached this unit may attach it again. */
	foreach_cfdata([&](cfdata_table_link *, struct cfdata *c) {
		if (c->cf_fstate == FSTATE_ATTACHED && c->cf_unit == dev->dv_unit &&
		    strcmp(c->cf_name, cd->cd_name) == 0)
			c->cf_fstate = FSTATE_NOTFOUND;
		return false;
	});

	/* 8. Unlink and free. */
	tailq_remove(&alldevs, dev, &device::dv_list);
	cd->cd_devs[dev->dv_unit] = nullptr;
	if (cf != nullptr && (flags & DETACH_SILENT) == 0)
		aprint_normal("%s detached\n", dev->dv_xname);
	if (dev->dv_locators != nullptr)
		free(dev->dv_locators, M_DEVBUF);
	free(dev, M_DEVBUF);

	bool inuse = false;
	for (int i = 0; i < cd->cd_ndevs; i++)
		if (cd->cd_devs[i] != nullptr)
			inuse = true;
	if (!inuse) {
		free(cd->cd_devs, M_DEVBUF);
		cd->cd_devs = nullptr;
		cd->cd_ndevs = 0;
	}
	return 0;
}

int
config_activate(device *dev)
{
	cfattach *ca = dev->dv_cfattach;
	if (ca->ca_activate == nullptr)
		return EOPNOTSUPP;
	int oflags = dev->dv_flags;
	if (oflags & DEV_ACTIVE)
		return 0;
	dev->dv_flags |= DEV_ACTIVE;
	int rv = (*ca->ca_activate)(dev, DEVACT_ON);
	if (rv != 0)
		dev->dv_flags = oflags;
	return rv;
}

int
config_deactivate(device *dev)
{
	cfattach *ca = dev->dv_cfattach;
	if (ca->ca_activate == nullptr)
		return EOPNOTSUPP;
	int oflags = dev->dv_flags;
	if ((oflags & DEV_ACTIVE) == 0)
		return 0;
	dev->dv_flags &= ~DEV_ACTIVE;
	int rv = (*ca->ca_activate)(dev, DEVACT_OFF);
	if (rv != 0)
		dev->dv_flags = oflags;
	return rv;
}

/*
 * Deferred configuration.
 */
void
config_defer(device *dev, void (*func)(device *))
{
	if (dev->dv_parent == nullptr)
		panic("config_defer: can't defer config of a root device");
	queue_deferred(&deferred_config_queue, dev, func, "config_defer");
}

void
config_interrupts(device *dev, void (*func)(device *))
{
	if (!cold) {
		(*func)(dev);
		return;
	}
	queue_deferred(&interrupt_config_queue, dev, func, "config_interrupts");
}

void
config_pending_incr(void)
{
	config_pending++;
}

void
config_pending_decr(void)
{
	if (config_pending == 0)
		panic("config_pending_decr: config_pending == 0");
	config_pending--;
	if (config_pending == 0)
		wakeup(&config_pending);
}

int
config_finalize_register(device *dev, int (*fn)(device *))
{
	/* After finalization the function runs now; a record would never run again. */
	if (config_finalized) {
		while ((*fn)(dev) != 0)
			continue;
		return 0;
	}
	for (config_finalizer *f = tailq_first(&config_finalizers); f != nullptr;
	    f = tailq_next(f, &config_finalizer::cf_list))
		if (f->cf_func == fn && f->cf_dev == dev)
			return EEXIST;
	auto *f = static_cast<config_finalizer *>(malloc(sizeof(config_finalizer), M_TEMP, 0));
	f->cf_func = fn;
	f->cf_dev = dev;
	tailq_insert_tail(&config_finalizers, f, &config_finalizer::cf_list);
	return 0;
}

void
config_finalize(void)
{
	int rv;

	do {
		rv = 0;
		for (config_finalizer *f = tailq_first(&config_finalizers); f != nullptr;
		    f = tailq_next(f, &config_finalizer::cf_list))
			rv |= (*f->cf_func)(f->cf_dev);
	} while (rv != 0);

	config_finalized = 1;

	config_finalizer *f;
	while ((f = tailq_first(&config_finalizers)) != nullptr) {
		tailq_remove(&config_finalizers, f, &config_finalizer::cf_list);
		free(f, M_TEMP);
	}
}

KERNEL_END
