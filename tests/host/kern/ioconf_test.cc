// A static consistency check of an image's configuration tables (compiled once per
// image): every driver, attachment list, parent and locator of the table agrees with
// the others, and the table holds what the image's board needs.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kern/device.h"

using namespace vx;

namespace {

/* Locator names by interface attribute, as the bus drivers pass them. */
const std::map<std::string, std::vector<std::string>> kLocators = {
	{"mainbus", {"addr"}}, {"pcibus", {"bus"}}, {"pci", {"dev", "function"}},
	{"isabus", {}}, {"isa", {"port", "size", "iomem", "iosiz", "irq", "drq", "drq2"}},
	{"pcmciabus", {"controller", "socket"}}, {"pcmcia", {"function", "irq"}},
	{"scsi", {"channel"}}, {"ata", {"channel"}}, {"scsibus", {"target", "lun"}},
	{"atapibus", {"drive"}}, {"ata_hl", {"drive"}}, {"fdc", {"drive"}}, {"atapi", {}},
	{"mii", {"phy"}},
};

// The table carries no length: an entry with a null name ends it. The other tests use this count
// as the bound for indexes into cfdata.
int nentries()
{
	int n = 0;
	while (cfdata[n].cf_name != nullptr)
		n++;
	return n;
}

// Returns null when the image has no such driver, which the tests also use to show that a driver
// is absent. Check the result before giving it to offers(), which reads through the pointer.
const cfdriver *driver(const char *name)
{
	for (int i = 0; cfdriver_list_initial[i] != nullptr; i++)
		if (strcmp(cfdriver_list_initial[i]->cd_name, name) == 0)
			return cfdriver_list_initial[i];
	return nullptr;
}

// A driver with a null attribute list offers nothing, but cd itself must not be null.
bool offers(const cfdriver *cd, const std::string &attr)
{
	for (const char *const *a = cd->cd_attrs; a != nullptr && *a != nullptr; a++)
		if (attr == *a)
			return true;
	return false;
}

// A null list and an empty one both give an empty vector, so an entry without locators compares
// equal to {}.
std::vector<std::string> names(const char *const *l)
{
	std::vector<std::string> v;
	for (; l != nullptr && *l != nullptr; l++)
		v.push_back(*l);
	return v;
}

// The driver list and the attachment list are parallel arrays matched by index, so both the order
// and the end have to agree.
TEST(Ioconf, DriversAndAttachmentListsAgree)
{
	std::set<std::string> seen;
	int i = 0;
	for (; cfdriver_list_initial[i] != nullptr; i++) {
		const cfdriver *cd = cfdriver_list_initial[i];
		// insert() reports false in second when the name was already there.
		EXPECT_TRUE(seen.insert(cd->cd_name).second) << "duplicate driver " << cd->cd_name;
		// Stops the test at a short attachment list, before the name is compared or the index
		// moves past its end.
		ASSERT_NE(cfattachinit[i].cfai_name, nullptr);
		EXPECT_STREQ(cfattachinit[i].cfai_name, cd->cd_name) << "attachment list order";
		// A driver that offers nothing still needs a list, only an empty one.
		EXPECT_NE(cd->cd_attrs, nullptr) << cd->cd_name;
	}
	// i now equals the number of drivers, so a longer attachment list fails here.
	EXPECT_EQ(cfattachinit[i].cfai_name, nullptr);
}

// Follows each entry upwards: its driver must be in the image, its attribute must be offered by
// some driver, and its locator names must be those the bus passes.
TEST(Ioconf, EveryEntryHasADriverAParentAndItsLocators)
{
	for (int i = 0; i < nentries(); i++) {
		const struct cfdata &cf = cfdata[i];
		SCOPED_TRACE(std::to_string(i) + " " + cf.cf_name);
		EXPECT_NE(driver(cf.cf_name), nullptr);
		EXPECT_NE(cf.cf_atname, nullptr);
		// The entry either has one fixed unit or may be cloned for any unit.
		EXPECT_TRUE(cf.cf_fstate == FSTATE_NOTFOUND || cf.cf_fstate == FSTATE_ANYUNIT);
		EXPECT_GE(cf.cf_unit, 0);
		EXPECT_EQ(cf.cf_flags, 0);
		if (cf.cf_pspec == nullptr)
			continue;	/* a root: checked below */
		const std::string attr = cf.cf_pspec->cfp_iattr;
		// Fatal, because kLocators.at() below would throw for an attribute that is not listed.
		ASSERT_EQ(kLocators.count(attr), 1u) << attr;
		/* Someone offers the attribute, and a named parent driver offers it itself. */
		bool anyone = false;
		for (int d = 0; cfdriver_list_initial[d] != nullptr; d++)
			anyone |= offers(cfdriver_list_initial[d], attr);
		EXPECT_TRUE(anyone) << attr;
		// A null parent name accepts any driver that offers the attribute. With a name, that
		// driver must offer it: an entry on "scsi" naming "siop" fails if siop lacks "scsi", even
		// though aic offers it.
		if (cf.cf_pspec->cfp_parent != nullptr) {
			const cfdriver *p = driver(cf.cf_pspec->cfp_parent);
			ASSERT_NE(p, nullptr) << cf.cf_pspec->cfp_parent;
			EXPECT_TRUE(offers(p, attr));
		}
		// -1 accepts any unit of the parent.
		EXPECT_GE(cf.cf_pspec->cfp_unit, -1);
		const auto &want = kLocators.at(attr);
		// The order counts as well as the names, since cf_loc is read by position: for "pci",
		// value 0 is dev and value 1 is function.
		EXPECT_EQ(names(cf.cf_locnames), want);
		// "isabus" and "atapi" have no locators, so their entries may leave cf_loc null.
		if (want.empty())
			continue;
		ASSERT_NE(cf.cf_loc, nullptr);
		// -1 is the wildcard; a fixed value is zero or more.
		for (size_t l = 0; l < want.size(); l++)
			EXPECT_GE(cf.cf_loc[l], -1) << want[l];
	}
}

TEST(Ioconf, RootsAreRootEntries)
{
	int n = 0;
	// cfroots holds indexes into cfdata and ends at the first negative one.
	for (const short *r = cfroots; *r >= 0; r++, n++) {
		// Fatal, so that a bad index is never used on cfdata below.
		ASSERT_LT(*r, nentries());
		EXPECT_EQ(cfdata[*r].cf_pspec, nullptr);
		EXPECT_STREQ(cfdata[*r].cf_name, "mainbus");
	}
	EXPECT_EQ(n, 1);
	// The other direction: an entry without a parent that is missing from cfroots would never be
	// found as a root. With one root expected, comparing with the first index is enough.
	for (int i = 0; i < nentries(); i++) {
		if (cfdata[i].cf_pspec == nullptr) {
			EXPECT_EQ(i, cfroots[0]);
		}
	}
}

TEST(Ioconf, PseudoDevicesOfMain)
{
	// Name, count and order must all match pdevinit.
	const std::vector<std::pair<std::string, int>> want = {
		{"bpfilter", 16}, {"ccd", 4}, {"tarvex", 1}, {"loop", 1}, {"md", 1}, {"ppp", 4},
		{"pty", 1}, {"sl", 4}, {"vnd", 4}, {"gif", 4}, {"vlan", 1}, {"sequencer", 1},
		{"rnd", 1}, {"clockctl", 1},
	};
	size_t i = 0;
	for (; pdevinit[i].pdev_name != nullptr; i++) {
		// Stops at a surplus row before want is read past its end.
		ASSERT_LT(i, want.size());
		EXPECT_EQ(pdevinit[i].pdev_name, want[i].first);
		EXPECT_EQ(pdevinit[i].pdev_count, want[i].second);
	}
	// Catches a table that ends too early, which the loop alone would accept.
	EXPECT_EQ(i, want.size());
}

TEST(Ioconf, BuiltPseudoDevicesHaveTheirAttachRoutines)
{
	/* The drivers in the tree take their rows; the others stay empty until they land. */
	for (size_t i = 0; pdevinit[i].pdev_name != nullptr; i++) {
		std::string name = pdevinit[i].pdev_name;
		// These names cover every row that PseudoDevicesOfMain expects, so in that table no row
		// may lack its routine. A pseudo-device added without a routine stays out of this list
		// until it has one.
		bool built = name == "rnd" || name == "sequencer" || name == "clockctl" || name == "pty" ||
		    name == "md" || name == "ccd" || name == "vnd" || name == "loop" || name == "vlan" ||
		    name == "bpfilter" || name == "tarvex" || name == "gif" || name == "sl" ||
		    name == "ppp";
		// Compared as booleans, so it fails both for a listed name without a routine and for an
		// unlisted name that has one.
		EXPECT_EQ(pdevinit[i].pdev_attach != nullptr, built) << name;
	}
}

/* Whether some entry accepts a child on `attr` of a device of driver `parent`. */
bool some_entry_attaches_at(const char *parent, const char *attr)
{
	// Looks only at the entries, not at whether the parent offers the attribute. Roots have no
	// parent spec and are skipped; an entry without a parent name matches any parent.
	for (int i = 0; i < nentries(); i++) {
		const cfparent *p = cfdata[i].cf_pspec;
		if (p != nullptr && strcmp(p->cfp_iattr, attr) == 0 &&
		    (p->cfp_parent == nullptr || strcmp(p->cfp_parent, parent) == 0))
			return true;
	}
	return false;
}

/*
 * The PCI-PCI bridge offers "pcibus", but the only entry on "pcibus" names the host
 * bridge as its parent: no PCI bus attaches behind a PCI-PCI bridge. Recorded as the
 * table stands (it may be intended); the entry is not changed.
 */
TEST(Ioconf, NoPciBusBehindAPciPciBridge)
{
	// The bridge could carry a PCI bus, but no entry would accept one there. An entry on "pcibus"
	// with a null parent would also match ppb and make the last check fail.
	EXPECT_TRUE(offers(driver("ppb"), "pcibus"));
	EXPECT_TRUE(some_entry_attaches_at("vtpbc", "pcibus"));
	EXPECT_FALSE(some_entry_attaches_at("ppb", "pcibus"));
}

#ifdef IOCONF_P5064
/* The whole table as the board's configuration lists it. */
TEST(IoconfP5064, TheTableAsListed)
{
	// One expected entry. Its position in rows is its index in cfdata, so an entry inserted in the
	// middle moves all the later ones.
	struct Row {
		const char *drv, *at;
		int unit;		/* -1: any unit */
		const char *attr;	/* null: a root */
		const char *parent;	/* null: any driver offering the attribute */
		// -1 accepts any parent unit; only the cpu row asks for a particular one, unit 0.
		int punit;
		std::map<std::string, int> fixed;	/* the other locators are wildcards */
	};
	const Row rows[] = {
		{"qsphy", "qsphy", -1, "mii", nullptr, -1, {}},	/* 0 */
		{"ukphy", "ukphy", -1, "mii", nullptr, -1, {}},	/* 1 */
		{"aic", "aic_pcmcia", -1, "pcmcia", "pcmcia", -1, {}},	/* 2 */
		{"siop", "siop_pci", -1, "pci", "pci", -1, {}},	/* 3 */
		{"wi", "wi_pcmcia", -1, "pcmcia", "pcmcia", -1, {}},	/* 4 */
		{"ep", "ep_pcmcia", -1, "pcmcia", "pcmcia", -1, {}},	/* 5 */
		{"sm", "sm_pcmcia", -1, "pcmcia", "pcmcia", -1, {}},	/* 6 */
		{"mbe", "mbe_pcmcia", -1, "pcmcia", "pcmcia", -1, {}},	/* 7 */
		{"ne", "ne_pcmcia", -1, "pcmcia", "pcmcia", -1, {}},	/* 8 */
		{"com", "com_isa", -1, "isa", "isa", -1, {{"port", 0x3f8}, {"size", 0}, {"iosiz", 0}, {"irq", 4}}},	/* 9 */
		{"com", "com_isa", -1, "isa", "isa", -1, {{"port", 0x2f8}, {"size", 0}, {"iosiz", 0}, {"irq", 3}}},	/* 10 */
		{"com", "com_pcmcia", -1, "pcmcia", "pcmcia", -1, {}},	/* 11 */
		{"wdc", "wdc_pcmcia", -1, "pcmcia", "pcmcia", -1, {}},	/* 12 */
		{"atabus", "atabus", -1, "ata", nullptr, -1, {}},	/* 13 */
		{"tlp", "tlp_pci", -1, "pci", "pci", -1, {}},	/* 14 */
		{"mainbus", "mainbus", 0, nullptr, nullptr, -1, {}},	/* 15 */
		{"cpu", "cpu", -1, "mainbus", "mainbus", 0, {}},	/* 16 */
		{"mcclock", "mcclock_isa", -1, "isa", "isa", -1, {{"port", 0x70}, {"size", 0}, {"iosiz", 0}}},	/* 17 */
		{"scsibus", "scsibus", -1, "scsi", "aic", -1, {}},	/* 18 */
		{"scsibus", "scsibus", -1, "scsi", "siop", -1, {}},	/* 19 */
		{"atapibus", "atapibus", -1, "atapi", nullptr, -1, {}},	/* 20 */
		{"cd", "cd", -1, "scsibus", "scsibus", -1, {}},	/* 21 */
		{"cd", "cd", -1, "atapibus", "atapibus", -1, {}},	/* 22 */
		{"sd", "sd", -1, "scsibus", "scsibus", -1, {}},	/* 23 */
		{"sd", "sd", -1, "atapibus", "atapibus", -1, {}},	/* 24 */
		{"wd", "wd", -1, "ata_hl", "atabus", -1, {}},	/* 25 */
		{"pci", "pci", -1, "pcibus", "vtpbc", -1, {}},	/* 26 */
		{"pciide", "pciide", -1, "pci", "pci", -1, {}},	/* 27 */
		{"acardide", "acardide", -1, "pci", "pci", -1, {}},	/* 28 */
		{"aceride", "aceride", -1, "pci", "pci", -1, {}},	/* 29 */
		{"artsata", "artsata", -1, "pci", "pci", -1, {}},	/* 30 */
		{"cmdide", "cmdide", -1, "pci", "pci", -1, {}},	/* 31 */
		{"cypide", "cypide", -1, "pci", "pci", -1, {}},	/* 32 */
		{"hptide", "hptide", -1, "pci", "pci", -1, {}},	/* 33 */
		{"optiide", "optiide", -1, "pci", "pci", -1, {}},	/* 34 */
		{"pdcsata", "pdcsata", -1, "pci", "pci", -1, {}},	/* 35 */
		{"pdcide", "pdcide", -1, "pci", "pci", -1, {}},	/* 36 */
		{"satalink", "satalink", -1, "pci", "pci", -1, {}},	/* 37 */
		{"siside", "siside", -1, "pci", "pci", -1, {}},	/* 38 */
		{"slide", "slide", -1, "pci", "pci", -1, {}},	/* 39 */
		{"viaide", "viaide", -1, "pci", "pci", -1, {}},	/* 40 */
		{"ppb", "ppb", -1, "pci", "pci", -1, {}},	/* 41 */
		{"isa", "isa", -1, "isabus", "pcib", -1, {}},	/* 42 */
		{"vtpbc", "vtpbc_mainbus", -1, "mainbus", "mainbus", -1, {}},	/* 43 */
		{"pcib", "pcib", -1, "pci", "pci", -1, {}},	/* 44 */
		{"fdc", "fdc_isa", 0, "isa", "isa", -1, {{"port", 0x3f0}, {"size", 0}, {"iosiz", 0}, {"irq", 6}, {"drq", 2}}},	/* 45 */
		{"fd", "fd", -1, "fdc", "fdc", -1, {}},	/* 46 */
		{"pcic", "pcic_isa", 0, "isa", "isa", -1, {{"port", 0x3e0}, {"size", 0}, {"iomem", 0xd0000}, {"iosiz", 0x10000}}},	/* 47 */
		{"pcic", "pcic_isa", 1, "isa", "isa", -1, {{"port", 0x3e2}, {"size", 0}, {"iomem", 0xcc000}, {"iosiz", 0x10000}}},	/* 48 */
		{"pcmcia", "pcmcia", -1, "pcmciabus", "pcic", -1, {}},	/* 49 */
		{"ray", "ray", -1, "pcmcia", "pcmcia", -1, {}},	/* 50 */
	};
	// Equal lengths are what allow the loop to use i on both tables, hence the fatal check.
	ASSERT_EQ(nentries(), (int)std::size(rows));
	for (int i = 0; i < nentries(); i++) {
		const struct cfdata &cf = cfdata[i];
		const Row &r = rows[i];
		SCOPED_TRACE(std::to_string(i) + " " + r.drv);
		EXPECT_STREQ(cf.cf_name, r.drv);
		EXPECT_STREQ(cf.cf_atname, r.at);
		// cf_unit is 0 both for an any-unit entry and for one fixed at unit 0, such as fdc, so
		// cf_fstate is what tells them apart.
		if (r.unit < 0) {
			EXPECT_EQ(cf.cf_fstate, FSTATE_ANYUNIT);
			EXPECT_EQ(cf.cf_unit, 0);
		} else {
			EXPECT_EQ(cf.cf_fstate, FSTATE_NOTFOUND);
			EXPECT_EQ(cf.cf_unit, r.unit);
		}
		EXPECT_EQ(cf.cf_flags, 0);
		// A root has no parent spec, and everything after this point reads through it.
		if (r.attr == nullptr) {
			EXPECT_EQ(cf.cf_pspec, nullptr);
			continue;
		}
		ASSERT_NE(cf.cf_pspec, nullptr);
		EXPECT_STREQ(cf.cf_pspec->cfp_iattr, r.attr);
		if (r.parent == nullptr)
			EXPECT_EQ(cf.cf_pspec->cfp_parent, nullptr);
		else
			EXPECT_STREQ(cf.cf_pspec->cfp_parent, r.parent);
		EXPECT_EQ(cf.cf_pspec->cfp_unit, r.punit);
		// This list's order is the order of the values in cf_loc.
		const auto &locnames = kLocators.at(r.attr);
		size_t used = 0;
		for (size_t l = 0; l < locnames.size(); l++) {
			auto f = r.fixed.find(locnames[l]);
			// A locator the row does not name must be the wildcard. The first com row thus expects
			// port 0x3f8, size 0, iomem -1, iosiz 0, irq 4, drq -1 and drq2 -1.
			int want = f == r.fixed.end() ? -1 : f->second;
			used += f != r.fixed.end();
			EXPECT_EQ(cf.cf_loc[l], want) << locnames[l];
		}
		// A misspelled name in fixed is never looked up, so the loop alone would miss it. The
		// first com row names four locators and must have used four.
		EXPECT_EQ(used, r.fixed.size()) << "a fixed locator the attribute lacks";
	}

	struct Drv { const char *name; int cls; std::vector<std::string> attrs; };
	// Drivers stand in the order in which they first appear in rows, each once: com has three
	// entries above but one line here.
	const Drv drvs[] = {
		{"qsphy", 0, {}},
		{"ukphy", 0, {}},
		{"aic", 0, {"scsi"}},
		{"siop", 0, {"scsi"}},
		{"wi", 3, {}},
		{"ep", 3, {"mii"}},
		{"sm", 3, {"mii"}},
		{"mbe", 3, {}},
		{"ne", 3, {"mii"}},
		{"com", 5, {"com"}},
		{"wdc", 0, {"ata"}},
		{"atabus", 0, {"ata_hl", "atapi"}},
		{"tlp", 3, {"mii"}},
		{"mainbus", 0, {"mainbus"}},
		{"cpu", 0, {}},
		{"mcclock", 0, {}},
		{"scsibus", 0, {"scsibus"}},
		{"atapibus", 0, {"atapibus"}},
		{"cd", 2, {}},
		{"sd", 2, {}},
		{"wd", 2, {}},
		{"pci", 0, {"pci"}},
		{"pciide", 0, {"pciide", "ata"}},
		{"acardide", 0, {"acardide", "ata"}},
		{"aceride", 0, {"aceride", "ata"}},
		{"artsata", 0, {"artsata", "ata"}},
		{"cmdide", 0, {"cmdide", "ata"}},
		{"cypide", 0, {"cypide", "ata"}},
		{"hptide", 0, {"hptide", "ata"}},
		{"optiide", 0, {"optiide", "ata"}},
		{"pdcsata", 0, {"pdcsata", "ata"}},
		{"pdcide", 0, {"pdcide", "ata"}},
		{"satalink", 0, {"satalink", "ata"}},
		{"siside", 0, {"siside", "ata"}},
		{"slide", 0, {"slide", "ata"}},
		{"viaide", 0, {"viaide", "ata"}},
		{"ppb", 0, {"pcibus"}},
		{"isa", 0, {"isa"}},
		{"vtpbc", 0, {"pcibus"}},
		{"pcib", 0, {"isabus"}},
		{"fdc", 0, {"fdc"}},
		{"fd", 2, {}},
		{"pcic", 0, {"pcmciabus"}},
		{"pcmcia", 0, {"pcmcia"}},
		{"ray", 3, {}},
	};
	int ndrivers = 0;
	while (cfdriver_list_initial[ndrivers] != nullptr)
		ndrivers++;
	// Fatal for the same reason as the entry count: drvs is indexed with the driver's position.
	ASSERT_EQ(ndrivers, (int)std::size(drvs));
	for (int i = 0; i < ndrivers; i++) {
		const cfdriver *cd = cfdriver_list_initial[i];
		SCOPED_TRACE(drvs[i].name);
		EXPECT_STREQ(cd->cd_name, drvs[i].name);
		EXPECT_EQ(cd->cd_class, drvs[i].cls);
		// The order of the attributes must match too. An empty list here would also accept a null
		// cd_attrs, which DriversAndAttachmentListsAgree rejects.
		EXPECT_EQ(names(cd->cd_attrs), drvs[i].attrs);
	}
}
#endif

#ifdef IOCONF_P4032
// Checks chosen drivers and attachments instead of the whole table, so other entries can change
// without touching this test.
TEST(IoconfP4032, TheMainBusDevicesAndThePciSide)
{
	for (const char *d : {"cpu", "mcclock", "com", "lpt", "vtpbc", "pci", "tlp", "ppb"})
		EXPECT_NE(driver(d), nullptr) << d;
	// These must be absent from the image, not merely unused by its entries.
	for (const char *d : {"wd", "isa", "pcic", "pcmcia", "wi", "scsibus"})
		EXPECT_EQ(driver(d), nullptr) << d;
	/* Every main-bus child sits at any address: the board's table picks the rows. */
	for (int i = 0; i < nentries(); i++) {
		const cfparent *p = cfdata[i].cf_pspec;
		if (p != nullptr && strcmp(p->cfp_iattr, "mainbus") == 0) {
			// "mainbus" has the single locator addr, so index 0 is the address and -1 leaves it
			// open.
			EXPECT_EQ(cfdata[i].cf_loc[0], -1) << cfdata[i].cf_name;
		}
	}
	EXPECT_TRUE(some_entry_attaches_at("vtpbc", "pcibus"));
	// An entry on "mii" that names no parent is enough for this to hold; it need not mention tlp.
	EXPECT_TRUE(some_entry_attaches_at("tlp", "mii"));
}
#endif

} // namespace
