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

int nentries()
{
	int n = 0;
	while (cfdata[n].cf_name != nullptr)
		n++;
	return n;
}

const cfdriver *driver(const char *name)
{
	for (int i = 0; cfdriver_list_initial[i] != nullptr; i++)
		if (strcmp(cfdriver_list_initial[i]->cd_name, name) == 0)
			return cfdriver_list_initial[i];
	return nullptr;
}

bool offers(const cfdriver *cd, const std::string &attr)
{
	for (const char *const *a = cd->cd_attrs; a != nullptr && *a != nullptr; a++)
		if (attr == *a)
			return true;
	return false;
}

std::vector<std::string> names(const char *const *l)
{
	std::vector<std::string> v;
	for (; l != nullptr && *l != nullptr; l++)
		v.push_back(*l);
	return v;
}

TEST(Ioconf, DriversAndAttachmentListsAgree)
{
	std::set<std::string> seen;
	int i = 0;
	for (; cfdriver_list_initial[i] != nullptr; i++) {
		const cfdriver *cd = cfdriver_list_initial[i];
		EXPECT_TRUE(seen.insert(cd->cd_name).second) << "duplicate driver " << cd->cd_name;
		ASSERT_NE(cfattachinit[i].cfai_name, nullptr);
		EXPECT_STREQ(cfattachinit[i].cfai_name, cd->cd_name) << "attachment list order";
		EXPECT_NE(cd->cd_attrs, nullptr) << cd->cd_name;
	}
	EXPECT_EQ(cfattachinit[i].cfai_name, nullptr);
}

TEST(Ioconf, EveryEntryHasADriverAParentAndItsLocators)
{
	for (int i = 0; i < nentries(); i++) {
		const struct cfdata &cf = cfdata[i];
		SCOPED_TRACE(std::to_string(i) + " " + cf.cf_name);
		EXPECT_NE(driver(cf.cf_name), nullptr);
		EXPECT_NE(cf.cf_atname, nullptr);
		EXPECT_TRUE(cf.cf_fstate == FSTATE_NOTFOUND || cf.cf_fstate == FSTATE_ANYUNIT);
		EXPECT_GE(cf.cf_unit, 0);
		EXPECT_EQ(cf.cf_flags, 0);
		if (cf.cf_pspec == nullptr)
			continue;	/* a root: checked below */
		const std::string attr = cf.cf_pspec->cfp_iattr;
		ASSERT_EQ(kLocators.count(attr), 1u) << attr;
		/* Someone offers the attribute, and a named parent driver offers it itself. */
		bool anyone = false;
		for (int d = 0; cfdriver_list_initial[d] != nullptr; d++)
			anyone |= offers(cfdriver_list_initial[d], attr);
		EXPECT_TRUE(anyone) << attr;
		if (cf.cf_pspec->cfp_parent != nullptr) {
			const cfdriver *p = driver(cf.cf_pspec->cfp_parent);
			ASSERT_NE(p, nullptr) << cf.cf_pspec->cfp_parent;
			EXPECT_TRUE(offers(p, attr));
		}
		EXPECT_GE(cf.cf_pspec->cfp_unit, -1);
		const auto &want = kLocators.at(attr);
		EXPECT_EQ(names(cf.cf_locnames), want);
		if (want.empty())
			continue;
		ASSERT_NE(cf.cf_loc, nullptr);
		for (size_t l = 0; l < want.size(); l++)
			EXPECT_GE(cf.cf_loc[l], -1) << want[l];
	}
}

TEST(Ioconf, RootsAreRootEntries)
{
	int n = 0;
	for (const short *r = cfroots; *r >= 0; r++, n++) {
		ASSERT_LT(*r, nentries());
		EXPECT_EQ(cfdata[*r].cf_pspec, nullptr);
		EXPECT_STREQ(cfdata[*r].cf_name, "mainbus");
	}
	EXPECT_EQ(n, 1);
	for (int i = 0; i < nentries(); i++) {
		if (cfdata[i].cf_pspec == nullptr) {
			EXPECT_EQ(i, cfroots[0]);
		}
	}
}

TEST(Ioconf, PseudoDevicesOfMain)
{
	const std::vector<std::pair<std::string, int>> want = {
		{"bpfilter", 16}, {"ccd", 4}, {"tarvex", 1}, {"loop", 1}, {"md", 1}, {"ppp", 4},
		{"pty", 1}, {"sl", 4}, {"vnd", 4}, {"gif", 4}, {"vlan", 1}, {"sequencer", 1},
		{"rnd", 1}, {"clockctl", 1},
	};
	size_t i = 0;
	for (; pdevinit[i].pdev_name != nullptr; i++) {
		ASSERT_LT(i, want.size());
		EXPECT_EQ(pdevinit[i].pdev_name, want[i].first);
		EXPECT_EQ(pdevinit[i].pdev_count, want[i].second);
	}
	EXPECT_EQ(i, want.size());
}

TEST(Ioconf, BuiltPseudoDevicesHaveTheirAttachRoutines)
{
	/* The drivers in the tree take their rows; the others stay empty until they land. */
	for (size_t i = 0; pdevinit[i].pdev_name != nullptr; i++) {
		std::string name = pdevinit[i].pdev_name;
		bool built = name == "rnd" || name == "sequencer" || name == "clockctl";
		EXPECT_EQ(pdevinit[i].pdev_attach != nullptr, built) << name;
	}
}

/* Whether some entry accepts a child on `attr` of a device of driver `parent`. */
bool some_entry_attaches_at(const char *parent, const char *attr)
{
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
	EXPECT_TRUE(offers(driver("ppb"), "pcibus"));
	EXPECT_TRUE(some_entry_attaches_at("vtpbc", "pcibus"));
	EXPECT_FALSE(some_entry_attaches_at("ppb", "pcibus"));
}

#ifdef IOCONF_P5064
TEST(IoconfP5064, TheTableAsListed)
{
	EXPECT_EQ(nentries(), 51);
	int ndrivers = 0;
	while (cfdriver_list_initial[ndrivers] != nullptr)
		ndrivers++;
	EXPECT_EQ(ndrivers, 45);
	std::vector<int> notfound;
	for (int i = 0; i < nentries(); i++)
		if (cfdata[i].cf_fstate == FSTATE_NOTFOUND)
			notfound.push_back(i);
	EXPECT_EQ(notfound, (std::vector<int>{15, 45, 47, 48}));
	EXPECT_EQ(cfdata[48].cf_unit, 1);
	struct Row { int i; const char *drv, *at, *attr, *parent; int punit; std::vector<int> locs; };
	const Row rows[] = {
		{9, "com", "com_isa", "isa", "isa", -1, {0x3f8, 0, -1, 0, 4, -1, -1}},
		{10, "com", "com_isa", "isa", "isa", -1, {0x2f8, 0, -1, 0, 3, -1, -1}},
		{13, "atabus", "atabus", "ata", nullptr, -1, {-1}},
		{16, "cpu", "cpu", "mainbus", "mainbus", 0, {-1}},
		{17, "mcclock", "mcclock_isa", "isa", "isa", -1, {0x70, 0, -1, 0, -1, -1, -1}},
		{25, "wd", "wd", "ata_hl", "atabus", -1, {-1}},
		{26, "pci", "pci", "pcibus", "vtpbc", -1, {-1}},
		{27, "pciide", "pciide", "pci", "pci", -1, {-1, -1}},
		{40, "viaide", "viaide", "pci", "pci", -1, {-1, -1}},
		{42, "isa", "isa", "isabus", "pcib", -1, {}},
		{43, "vtpbc", "vtpbc_mainbus", "mainbus", "mainbus", -1, {-1}},
		{45, "fdc", "fdc_isa", "isa", "isa", -1, {0x3f0, 0, -1, 0, 6, 2, -1}},
		{47, "pcic", "pcic_isa", "isa", "isa", -1, {0x3e0, 0, 0xd0000, 0x10000, -1, -1, -1}},
		{48, "pcic", "pcic_isa", "isa", "isa", -1, {0x3e2, 0, 0xcc000, 0x10000, -1, -1, -1}},
		{50, "ray", "ray", "pcmcia", "pcmcia", -1, {-1, -1}},
	};
	for (const Row &r : rows) {
		const struct cfdata &cf = cfdata[r.i];
		SCOPED_TRACE(r.i);
		EXPECT_STREQ(cf.cf_name, r.drv);
		EXPECT_STREQ(cf.cf_atname, r.at);
		EXPECT_STREQ(cf.cf_pspec->cfp_iattr, r.attr);
		if (r.parent == nullptr)
			EXPECT_EQ(cf.cf_pspec->cfp_parent, nullptr);
		else
			EXPECT_STREQ(cf.cf_pspec->cfp_parent, r.parent);
		EXPECT_EQ(cf.cf_pspec->cfp_unit, r.punit);
		for (size_t l = 0; l < r.locs.size(); l++)
			EXPECT_EQ(cf.cf_loc[l], r.locs[l]) << l;
	}
	struct Drv { const char *name; int cls; std::vector<std::string> attrs; };
	const Drv drvs[] = {
		{"com", DV_TTY, {"com"}}, {"atabus", DV_DULL, {"ata_hl", "atapi"}},
		{"tlp", DV_IFNET, {"mii"}}, {"wd", DV_DISK, {}}, {"cmdide", DV_DULL, {"cmdide", "ata"}},
		{"pcib", DV_DULL, {"isabus"}}, {"fd", DV_DISK, {}}, {"ray", DV_IFNET, {}},
	};
	for (const Drv &d : drvs) {
		const cfdriver *cd = driver(d.name);
		ASSERT_NE(cd, nullptr) << d.name;
		EXPECT_EQ(cd->cd_class, d.cls) << d.name;
		EXPECT_EQ(names(cd->cd_attrs), d.attrs) << d.name;
	}
}
#endif

#ifdef IOCONF_P4032
TEST(IoconfP4032, TheMainBusDevicesAndThePciSide)
{
	for (const char *d : {"cpu", "mcclock", "com", "lpt", "vtpbc", "pci", "tlp", "ppb"})
		EXPECT_NE(driver(d), nullptr) << d;
	for (const char *d : {"wd", "isa", "pcic", "pcmcia", "wi", "scsibus"})
		EXPECT_EQ(driver(d), nullptr) << d;
	/* Every main-bus child sits at any address: the board's table picks the rows. */
	for (int i = 0; i < nentries(); i++) {
		const cfparent *p = cfdata[i].cf_pspec;
		if (p != nullptr && strcmp(p->cfp_iattr, "mainbus") == 0) {
			EXPECT_EQ(cfdata[i].cf_loc[0], -1) << cfdata[i].cf_name;
		}
	}
	EXPECT_TRUE(some_entry_attaches_at("vtpbc", "pcibus"));
	EXPECT_TRUE(some_entry_attaches_at("tlp", "mii"));
}
#endif

} // namespace
