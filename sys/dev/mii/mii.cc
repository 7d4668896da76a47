/*
 * The MII bus layer: the scan that finds PHYs and attaches a driver to each, the fan-out
 * of media requests to all PHYs of a controller, and identifier decoding.
 */
#include "kern/systm.h"
#include "kern/device.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

// Keeps the list of PHYs behind one controller and passes requests along it. mii_attach scans the
// bus through the controller's mii_readreg, offers each PHY it selects to autoconfiguration and
// links the resulting device into mii_phys. Media change, tick, poll and down then walk that list
// and call each driver's pfo_service with a command code. MIIF_INITDONE records that the list head
// is valid; activate and detach return early without it, while the service calls do not check it.
KERNEL_BEGIN

namespace {

bool
mii_location_selected(const struct mii_phy *child, int phyloc, int offloc)
{
	// -1 matches anything, so two -1 arguments select every PHY.
	if (phyloc != -1 && child->mii_phyno != phyloc)
		return false;
	if (offloc != -1 && child->mii_offset != offloc)
		return false;
	return true;
}

} // namespace

void
mii_attach(struct device *parent, struct mii_host *mii, int capmask, int phyloc, int offloc,
    int flags)
{
	if (phyloc != -1 && offloc != -1)
		panic("mii_attach: phyloc and offloc specified");

	int first, last;
	if (phyloc == -1) {
		first = 0;
		last = MII_NPHY - 1;
	} else
		first = last = phyloc;

	if ((mii->mii_flags & MIIF_INITDONE) == 0) {
		list_init(&mii->mii_phys);
		mii->mii_flags |= MIIF_INITDONE;
	}

	int ordinal = 0;
	for (int addr = first; addr <= last; addr++) {
		int bmsr = mii->mii_readreg(parent, addr, MII_BMSR);
		// An absent PHY typically reads as all zeros or all ones. A status with an empty high byte
		// announces no media capability and is treated the same way.
		if (bmsr == 0 || bmsr == 0xffff || (bmsr & 0xff00) == 0)
			continue;	/* nobody home */
		// ordinal counts PHYs that answer, whether or not a driver takes them. With PHYs at
		// addresses 1 and 4, offloc 1 selects address 4.
		if (offloc != -1 && offloc != ordinal) {
			ordinal++;
			continue;
		}

		struct mii_probe_args ma;
		ma.mpa_host = mii;
		ma.mpa_phyno = addr;
		ma.mpa_id1 = mii->mii_readreg(parent, addr, MII_PHYIDR1);
		ma.mpa_id2 = mii->mii_readreg(parent, addr, MII_PHYIDR2);
		ma.mpa_capmask = capmask;
		ma.mpa_flags = flags | (int)(mii->mii_flags & MIIF_INHERIT_MASK);

		int locs[1] = {addr};
		struct device *child = config_found_sm_loc(parent, "mii", locs, &ma,
		    mii_child_print, mii_child_submatch);
		if (child != nullptr) {
			auto *phy = reinterpret_cast<struct mii_phy *>(child);
			callout_init(&phy->mii_nway_ch);
			// Insertion at the head makes later walks run from the last PHY found back to the
			// first.
			list_insert_head(&mii->mii_phys, phy, &mii_phy::mii_link);
			// Stored so that a later offloc in mii_activate or mii_detach selects the same PHY as
			// in this scan.
			phy->mii_offset = ordinal;
			mii->mii_instance++;
		}
		ordinal++;
	}
}

void
mii_activate(struct mii_host *mii, int act, int phyloc, int offloc)
{
	if (phyloc != -1 && offloc != -1)
		panic("mii_activate: phyloc and offloc specified");
	if ((mii->mii_flags & MIIF_INITDONE) == 0)
		return;
	for (struct mii_phy *child = list_first(&mii->mii_phys); child != nullptr;
	    child = list_next(child, &mii_phy::mii_link)) {
		if (!mii_location_selected(child, phyloc, offloc))
			continue;
		switch (act) {
		case DVACT_ACTIVATE:
			panic("mii_activate: DVACT_ACTIVATE");
			break;
		case DVACT_DEACTIVATE:
			if (config_deactivate(&child->mii_dev) != 0)
				panic("%s: config_activate(%d) failed", child->mii_dev.dv_xname,
				    act);
			break;
		}
	}
}

void
mii_detach(struct mii_host *mii, int phyloc, int offloc)
{
	if (phyloc != -1 && offloc != -1)
		panic("mii_detach: phyloc and offloc specified");
	if ((mii->mii_flags & MIIF_INITDONE) == 0)
		return;
	for (struct mii_phy *child = list_first(&mii->mii_phys), *next; child != nullptr;
	    child = next) {
		// Fetched first, because the child is unlinked and detached before the loop advances.
		next = list_next(child, &mii_phy::mii_link);
		if (!mii_location_selected(child, phyloc, offloc))
			continue;
		list_remove(child, &mii_phy::mii_link);
		(void)config_detach(&child->mii_dev, DETACH_FORCED);
	}
}

int
mii_child_print(void *aux, const char *pnp)
{
	auto *ma = static_cast<struct mii_probe_args *>(aux);
	if (pnp != nullptr)
		aprint_normal("OUI 0x%06x model 0x%04x rev %d at %s", mii_oui(ma->mpa_id1,
		    ma->mpa_id2), MII_MODEL(ma->mpa_id2), MII_REV(ma->mpa_id2), pnp);
	aprint_normal(" phy %d", ma->mpa_phyno);
	return PRINT_NOT_CONFIGURED;
}

int
mii_child_submatch(struct device *parent, struct cfdata *cf, const int *locs, void *aux)
{
	auto *ma = static_cast<struct mii_probe_args *>(aux);
	// A fixed phy locator must equal the address found; a wildcard leaves the decision to the
	// driver's own match.
	if (cf->cf_loc[0] != LOCATOR_WILDCARD && cf->cf_loc[0] != ma->mpa_phyno)
		return 0;
	return config_match(parent, cf, aux);
}

int
mii_mediachg(struct mii_host *mii)
{
	mii->mii_media_status = 0;
	mii->mii_media_active = IFM_NONE;
	for (struct mii_phy *child = list_first(&mii->mii_phys); child != nullptr;
	    child = list_next(child, &mii_phy::mii_link)) {
		// The first error ends the walk: PHYs earlier in the list have already been given the
		// change, later ones have not.
		int rv = child->mii_ops->pfo_service(child, mii, MII_MEDIACHG);
		if (rv != 0)
			return rv;
	}
	return 0;
}

// Unlike mii_pollstat, leaves the stored media status alone and just gives each PHY its periodic
// call; results are ignored.
void
mii_tick(struct mii_host *mii)
{
	for (struct mii_phy *child = list_first(&mii->mii_phys); child != nullptr;
	    child = list_next(child, &mii_phy::mii_link))
		(void)child->mii_ops->pfo_service(child, mii, MII_TICK);
}

void
mii_pollstat(struct mii_host *mii)
{
	mii->mii_media_status = 0;
	mii->mii_media_active = IFM_NONE;
	for (struct mii_phy *child = list_first(&mii->mii_phys); child != nullptr;
	    child = list_next(child, &mii_phy::mii_link))
		(void)child->mii_ops->pfo_service(child, mii, MII_POLLSTAT);
}

void
mii_down(struct mii_host *mii)
{
	for (struct mii_phy *child = list_first(&mii->mii_phys); child != nullptr;
	    child = list_next(child, &mii_phy::mii_link))
		(void)child->mii_ops->pfo_service(child, mii, MII_DOWN);
}

/*
 * The identifier registers carry the OUI's bits 3..24 in transmission order; each of
 * the three bytes comes out bit-reversed.
 */
static const uint8_t mii_nibble_reverse[16] = {
	0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15,
};

// Reverses each nibble by table and swaps the two: 0x85 becomes 0xa1.
static inline unsigned
mii_byte_reverse(unsigned b)
{
	return (unsigned)(mii_nibble_reverse[b & 0xf] << 4) | mii_nibble_reverse[(b >> 4) & 0xf];
}

int
mii_oui(int id1, int id2)
{
	// Joins the 16 bits of id1 with the top 6 of id2. For 0x0022 and 0x1430 this gives 0x000885,
	// and reversing each byte yields 0x0010a1.
	uint32_t h = (((uint32_t)id1 & 0xffff) << 6) | (((uint32_t)id2 & 0xfc00) >> 10);
	return (int)((mii_byte_reverse((h >> 16) & 0xff) << 16) |
	    (mii_byte_reverse((h >> 8) & 0xff) << 8) | mii_byte_reverse(h & 0xff));
}

KERNEL_END
