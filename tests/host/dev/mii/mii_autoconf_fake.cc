/*
 * Attaches PHY drivers without the kernel's configuration tables: the scan's submatch callback
 * rates both entries, and the winner gets a zeroed record, a name such as ukphy0 and its attach
 * call. The records stay in g_devices even after config_detach, and reset() frees them, so
 * pointers to PHYs are dead once it has run.
 */
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "mii_autoconf_fake.h"
#include "dev/mii/miivar.h"
#include "kern/device.h"
#include "kern/systm.h"

namespace {

std::map<std::string, int> g_units;
std::vector<void *> g_devices;

int g_loc_any[1] = {LOCATOR_WILDCARD};
struct vx::cfdata g_cf[2] = {
	{"qsphy", "qsphy", 0, FSTATE_ANYUNIT, g_loc_any, 0, nullptr, nullptr},
	{"ukphy", "ukphy", 0, FSTATE_ANYUNIT, g_loc_any, 0, nullptr, nullptr},
};

struct vx::cfattach *attachment(const struct vx::cfdata *cf)
{
	return std::string(cf->cf_name) == "qsphy" ? &vx::qsphy_ca : &vx::ukphy_ca;
}

} // namespace

namespace miifake {
void reset()
{
	for (void *d : g_devices)
		std::free(d);
	g_devices.clear();
	g_units.clear();
}
} // namespace miifake

namespace vx {

int config_match(struct device *parent, struct cfdata *cf, void *aux)
{
	return attachment(cf)->ca_match(parent, cf, aux);
}

struct device *config_found_sm_loc(struct device *parent, const char *, const int *locs,
    void *aux, cfprint_t print, cfsubmatch_loc_t submatch)
{
	struct cfdata *best = nullptr;
	int best_pri = 0;
	for (auto &cf : g_cf) {
		int pri = submatch(parent, &cf, locs, aux);
		// Priority 0 means no match, and the strict comparison lets the earlier entry win a tie.
		if (pri > best_pri) {
			best_pri = pri;
			best = &cf;
		}
	}
	if (best == nullptr) {
		print(aux, parent->dv_xname);
		aprint_normal(" not configured\n");
		return nullptr;
	}
	struct cfattach *ca = attachment(best);
	// The driver's own record size is allocated, not that of struct device, because the driver
	// keeps its softc in the same block.
	auto *dev = static_cast<struct device *>(std::calloc(1, ca->ca_devsize));
	g_devices.push_back(dev);
	std::snprintf(dev->dv_xname, sizeof dev->dv_xname, "%s%d", best->cf_name,
	    g_units[best->cf_name]++);
	dev->dv_parent = parent;
	dev->dv_flags = DEV_ACTIVE;
	dev->dv_cfattach = ca;
	aprint_normal("%s at %s", dev->dv_xname, parent->dv_xname);
	print(aux, nullptr);
	ca->ca_attach(parent, dev, aux);
	return dev;
}

int config_detach(struct device *dev, int) { return dev->dv_cfattach->ca_detach(dev, 0); }

int config_deactivate(struct device *dev)
{
	dev->dv_flags &= ~DEV_ACTIVE;
	return 0;
}

} // namespace vx
