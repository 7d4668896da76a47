// Root and dump selection over a fixed set of devices, with scripted console answers.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_print.h"
#include "autoconf_fakes.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/prf_services.h"
#include "kern/reboot.h"
#include "kern/rootconf.h"
#include "kern/systm.h"
#include "ufs/ffs/ffs_extern.h"

using namespace vx;

/* The real type's entry, which the P-5064 configuration names. */
namespace vx {
// Does nothing but succeed; the tests compare its address and never mount anything.
int ffs_mountroot() { return 0; }
} // namespace vx

namespace {

/* The P-5064 image's configured root, as linked in, before any case changes it. */
const char *const cfg_rootspec = rootspec;
const char *const cfg_dumpspec = dumpspec;
const vx::dev_t cfg_rootdev = rootdev, cfg_dumpdev = dumpdev;
const mountroot_t cfg_mountroot = mountroot;

/* File-system types in list order: name and root-mount routine. */
int nfs_mountroot() { return 0; }
// A null fn marks a type that can't hold the root, as kernfs in the fixture's list.
struct FsType { const char *name; mountroot_t fn; };
std::vector<FsType> fstypes;
const char *first_ifname;

} // namespace

namespace vx {
bool vfs_rootmount_lookup(const char *name, mountroot_t *fn)
{
	for (const FsType &t : fstypes)
		if (strcmp(t.name, name) == 0) {
			*fn = t.fn;
			// True means that the name is known; the routine handed back may still be null.
			return true;
		}
	return false;
}
const char *vfs_rootmount_name(mountroot_t fn)
{
	// The null test keeps a null mountroot from matching kernfs, whose routine is null too. The
	// dialogue would otherwise offer kernfs as the default in place of generic.
	for (const FsType &t : fstypes)
		if (fn != nullptr && t.fn == fn)
			return t.name;
	return nullptr;
}
void vfs_rootmount_foreach(void (*fn)(const char *))
{
	// Types without a routine are passed over, so the list of choices reads generic, ffs, nfs.
	for (const FsType &t : fstypes)
		if (t.fn != nullptr)
			fn(t.name);
}
const char *if_first_broadcast_name(void) { return first_ifname; }
extern struct cfdriver wd_cd, tlp_cd, cpu_cd;
struct cfdriver dk_cd = {{}, {}, nullptr, 0, "dk", DV_DISK, nullptr};
} // namespace vx

namespace {

// The switches stay empty: the tests need their names and majors, not their entries.
const struct bdevsw wd_b = {}, dk_b = {};
const struct cdevsw wd_c = {}, dk_c = {};

// Every test sees two disks, a wedge, a network interface and a device that is none of these.
// SetUp resets all the globals setroot reads or writes, and several tests call it again to run a
// second case from a clean state.
class Rootconf : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		vxhost::print_reset();
		fakes::reset();
		fstypes = {{"ffs", ffs_mountroot}, {"kernfs", nullptr}, {"nfs", nfs_mountroot}};
		first_ifname = nullptr;
		rootspec = dumpspec = nullptr;
		rootdev = dumpdev = NODEV;
		mountroot = nullptr;
		root_device = nullptr;
		boothowto = 0;
		db_fromconsole = 0;
		tailq_init(&alldevs);
		devs.clear();
		wd0 = add(&wd_cd, 0, DV_DISK);
		wd1 = add(&wd_cd, 1, DV_DISK);
		dk3 = add(&dk_cd, 3, DV_DISK);
		tlp0 = add(&tlp_cd, 0, DV_IFNET);
		cpu0 = add(&cpu_cd, 0, DV_DULL);
		// Switches stay attached from one test to the next, so this is done once per program.
		static bool attached;
		if (!attached) {
			int b = -1, c = -1;
			/* The P-5064 table has wd's and dk's own rows. */
			if (bdevsw_lookup(makedev(4, 0)) == nullptr) {
				ASSERT_EQ(devsw_attach("wd", &wd_b, &b, &wd_c, &c), 0);
			}
			// The first attach may have stored its majors here, so both go back to -1 before the
			// second.
			b = c = -1;
			if (bdevsw_lookup(makedev(168, 0)) == nullptr) {
				ASSERT_EQ(devsw_attach("dk", &dk_b, &b, &dk_c, &c), 0);
			}
			attached = true;
		}
	}
	device *add(cfdriver *cd, int unit, int cls)
	{
		devs.emplace_back(new device{});
		device *d = devs.back();
		d->dv_cfdriver = cd;
		d->dv_unit = unit;
		d->dv_class = cls;
		::snprintf(d->dv_xname, sizeof(d->dv_xname), "%s%d", cd->cd_name, unit);
		// Appending keeps the list in creation order, which is the order the dialogue prints its
		// choices in.
		tailq_insert_tail(&alldevs, d, &device::dv_list);
		return d;
	}
	std::vector<device *> devs;
	device *wd0, *wd1, *dk3, *tlp0, *cpu0;
};

// A disk's minor is unit * 8 + partition. Unit 1 with partition 4 gives 12, which is wd1e, and the
// dump goes to partition b of the same disk, 8 + 1 = 9.
TEST_F(Rootconf, WildcardRootAndDumpOnTheBootDisk)
{
	setroot(wd0, 0);
	EXPECT_EQ(root_device, wd0);
	EXPECT_EQ(rootdev, makedev(4, 0));
	EXPECT_EQ(dumpdev, makedev(4, 1));
	EXPECT_EQ(vxhost::console(), "root on wd0a dumps on wd0b\n");

	SetUp();
	setroot(wd1, 4);
	EXPECT_EQ(rootdev, makedev(4, 12));
	EXPECT_EQ(dumpdev, makedev(4, 9));
	EXPECT_EQ(vxhost::console(), "root on wd1e dumps on wd1b\n");
}

// A wedge's minor is its bare unit, 3, with no partition letter in the name. With no partition b
// there is nowhere to dump.
TEST_F(Rootconf, WedgeBootDeviceHasNoPartitionsAndNoDump)
{
	setroot(dk3, 0);
	EXPECT_EQ(root_device, dk3);
	EXPECT_EQ(rootdev, makedev(168, 3));
	EXPECT_EQ(dumpdev, NODEV);
	EXPECT_EQ(vxhost::console().back(), '\n');
	EXPECT_EQ(vxhost::console().find("dumps"), std::string::npos);
}

TEST_F(Rootconf, NetworkInterfaceRoot)
{
	setroot(tlp0, 0);
	EXPECT_EQ(root_device, tlp0);
	// An interface has no device number, so root_device alone tells where the root is.
	EXPECT_EQ(rootdev, NODEV);
	EXPECT_EQ(dumpdev, NODEV);
	EXPECT_EQ(vxhost::console(), "root on tlp0\n");
}

TEST_F(Rootconf, ConfiguredRootIsRebuiltFromItsDeviceNumber)
{
	rootspec = "wd1";
	// Minor 8 + 3 is partition d of unit 1. The configured device wins over the boot disk wd0
	// passed to setroot.
	rootdev = makedev(4, 8 + 3);
	setroot(wd0, 0);
	EXPECT_EQ(root_device, wd1);
	EXPECT_EQ(vxhost::console(), "root on wd1d dumps on wd1b\n");
	EXPECT_EQ(dumpdev, makedev(4, 9));
}

TEST_F(Rootconf, ConfiguredRootThatIsMissingAsksTheOperator)
{
	rootspec = "sd0";
	rootdev = makedev(77, 0);
	// The first line answers the root question; the two blank ones accept the defaults for the
	// dump device and the file system.
	vxhost::console_input("wd0\n\n\n");
	setroot(wd0, 0);
	// rfind from position 0 finds the text only at the very start, so this is a prefix test. Major
	// 77 is 0x4d and minor 0, hence 0x4d00.
	EXPECT_EQ(vxhost::console().rfind("unknown device major 0x4d00\nroot device (default wd0a): ", 0), 0u);
	EXPECT_EQ(root_device, wd0);

	SetUp();
	rootspec = "wd5";
	// Unit 5 has minor 40, which is 0x28; with major 4 the message shows 0x428.
	rootdev = makedev(4, 5 * 8);
	vxhost::console_input("\n\n\n");
	setroot(wd0, 0);
	EXPECT_EQ(vxhost::console().rfind("device wd5 (0x428) not configured\n", 0), 0u);
	EXPECT_EQ(rootdev, makedev(4, 0));
}

/* The image's configuration: the root on wd0a as ffs, though no boot device is known. */
class Configured : public Rootconf {
protected:
	void SetUp() override
	{
		// The base class clears these same globals, so it has to run before they are restored.
		Rootconf::SetUp();
		rootspec = cfg_rootspec;
		dumpspec = cfg_dumpspec;
		rootdev = cfg_rootdev;
		dumpdev = cfg_dumpdev;
		mountroot = cfg_mountroot;
	}
};

TEST_F(Configured, WithWd0TheRootIsChosenWithoutAQuestion)
{
	vxhost::console_input("");
	setroot(nullptr, 0);
	EXPECT_EQ(root_device, wd0);
	EXPECT_EQ(rootdev, makedev(4, 0));
	EXPECT_EQ(dumpdev, makedev(4, 1));
	EXPECT_EQ(mountroot, &ffs_mountroot);
	EXPECT_EQ(boothowto & RB_ASKNAME, 0) << "process 1 would ask for its program";
	// Comparing the whole output also shows that no prompt was printed.
	EXPECT_EQ(vxhost::console(), "root on wd0a dumps on wd0b\n");
}

TEST_F(Configured, WithoutWd0OrWithTheAskNameFlagTheOperatorIsAsked)
{
	/* No wd0: the configured device is not there, and the dialogue has no default. */
	tailq_remove(&alldevs, wd0, &device::dv_list);
	vxhost::console_input("wd1a\n\n\n");
	setroot(nullptr, 0);
	EXPECT_EQ(vxhost::console(), "device wd0 (0x400) not configured\n"
	    "root device: wd1a\ndump device (default wd1b): \nfile system (default ffs): \n"
	    "root on wd1a dumps on wd1b\n");
	EXPECT_EQ(root_device, wd1);
	// The flag was not set beforehand: setroot turns it on itself when the configured device can't
	// be found.
	EXPECT_NE(boothowto & RB_ASKNAME, 0);

	/* The flag from the boot: asked even with wd0 there; the default type is the configured one. */
	SetUp();
	// Set after SetUp, which clears it, and which also puts wd0 back on the list.
	boothowto = RB_ASKNAME;
	vxhost::console_input("wd0e\n\n\n");
	setroot(nullptr, 0);
	EXPECT_EQ(vxhost::console(), "root device: wd0e\ndump device (default wd0b): \n"
	    "file system (default ffs): \nroot on wd0e dumps on wd0b\n");
	EXPECT_EQ(rootdev, makedev(4, 4));
	EXPECT_EQ(mountroot, &ffs_mountroot);
}

TEST_F(Rootconf, DialogueTakesAPartitionAndDefaults)
{
	boothowto = RB_ASKNAME;
	vxhost::console_input("wd1e\n\n\n");
	setroot(wd0, 0);
	EXPECT_EQ(root_device, wd1);
	EXPECT_EQ(rootdev, makedev(4, 12));
	EXPECT_EQ(dumpdev, makedev(4, 9));
	// A blank answer to the default generic leaves no particular routine chosen.
	EXPECT_EQ(mountroot, nullptr);
	EXPECT_EQ(vxhost::console(),
	    "root device (default wd0a): wd1e\n"
	    "dump device (default wd1b): \n"
	    "file system (default generic): \n"
	    "root on wd1e dumps on wd1b\n");
}

TEST_F(Rootconf, DialogueWildcardAnswer)
{
	boothowto = RB_ASKNAME;
	// The answer none turns the dump off, although the chosen disk has a partition b.
	vxhost::console_input("wd1*\nnone\nffs\n");
	setroot(wd0, 0);
	EXPECT_EQ(rootdev, makedev(4, 9));		/* the star means partition b */
	EXPECT_EQ(dumpdev, NODEV);
	EXPECT_EQ(mountroot, &ffs_mountroot);
	EXPECT_NE(vxhost::console().find("root on wd1b\n"), std::string::npos);
}

TEST_F(Rootconf, DialogueWedgeName)
{
	boothowto = RB_ASKNAME;
	vxhost::console_input("dk3\n\n\n");
	setroot(wd0, 0);
	EXPECT_EQ(root_device, dk3);
	EXPECT_EQ(rootdev, makedev(168, 3));
	/* A wedge has no partitions: no dump default. */
	EXPECT_NE(vxhost::console().find("dump device: \n"), std::string::npos);
	EXPECT_EQ(dumpdev, NODEV);
}

TEST_F(Rootconf, BadAnswersAreAskedAgain)
{
	boothowto = RB_ASKNAME;
	// Three answers go to the root question, two to the dump and two to the file system; each
	// refused one makes the same question come up again. With no boot device passed in, the root
	// question has no default.
	vxhost::console_input("foo*\nfoo\nwd0\ntlp0\nwd1d\nxyz\nnfs\n");
	setroot(nullptr, 0);
	const std::string &out = vxhost::console();
	/* A failed wildcard answer lists the choices once, like any other. */
	EXPECT_NE(out.find("root device: foo*\n"
	    "use one of: wd0[a-h] wd1[a-h] dk3 tlp0 ddb halt reboot\n"
	    "root device: foo\n"
	    "use one of: wd0[a-h] wd1[a-h] dk3 tlp0 ddb halt reboot\n"
	    "root device: wd0\n"), std::string::npos) << out;
	/* An interface is no dump device: the dump list has no interfaces but "none". */
	EXPECT_NE(out.find("dump device (default wd0b): tlp0\n"
	    "use one of: wd0[a-h] wd1[a-h] dk3 none ddb halt reboot\n"
	    "dump device (default wd0b): wd1d\n"), std::string::npos) << out;
	// kernfs is missing from the choices and xyz is unknown, so the question is repeated.
	EXPECT_NE(out.find("file system (default generic): xyz\n"
	    "use one of: generic ffs nfs ddb halt reboot\n"
	    "file system (default generic): nfs\n"), std::string::npos) << out;
	EXPECT_EQ(rootdev, makedev(4, 0));
	EXPECT_EQ(dumpdev, makedev(4, 8 + 3));
	EXPECT_EQ(mountroot, &nfs_mountroot);
	EXPECT_NE(out.find("root on wd0a dumps on wd1d\n"), std::string::npos);
}

TEST_F(Rootconf, HaltAndRebootAnswers)
{
	struct Case { const char *input; int howto; };
	// The third case reaches the file-system question before halting, showing that the word is
	// accepted there as well as at the first prompt.
	const Case cases[] = {{"halt\n", RB_HALT}, {"reboot\n", 0}, {"wd0\n\nhalt\n", RB_HALT}};
	for (const Case &c : cases) {
		SetUp();
		boothowto = RB_ASKNAME;
		vxhost::console_input(c.input);
		// A reboot doesn't return, so on the host it ends in an exception. The recorded entry then
		// tells a halt from a plain reboot.
		EXPECT_THROW(setroot(wd0, 0), vxhost::Panic) << c.input;
		ASSERT_EQ(vxhost::reboots().size(), 1u) << c.input;
		EXPECT_EQ(vxhost::reboots()[0].howto, c.howto) << c.input;
	}
}

TEST_F(Rootconf, DdbAnswerEntersTheDebuggerWhenAllowed)
{
	boothowto = RB_ASKNAME;
	db_fromconsole = 1;
	// After the debugger returns the same question is asked again, so a fourth, blank line is
	// needed to finish.
	vxhost::console_input("wd0\n\nddb\n\n");
	setroot(wd0, 0);
	EXPECT_EQ(vxhost::debugger_entries, 1);
	EXPECT_NE(vxhost::console().find("file system (default generic): ddb\n"
	    "file system (default generic): \n"), std::string::npos);
}

TEST_F(Rootconf, NfsRootWithoutAnInterfaceAsks)
{
	// The boot device is a disk and SetUp left no interface name, so nfs has nothing to mount
	// over. The operator is asked even without the ask-name flag.
	mountroot = nfs_mountroot;
	vxhost::console_input("tlp0\n\n\n");
	setroot(wd0, 0);
	EXPECT_EQ(vxhost::console().rfind("root device (default wd0a): tlp0\n", 0), 0u);
	EXPECT_EQ(root_device, tlp0);
	/* The current routine is the default file system. */
	EXPECT_NE(vxhost::console().find("file system (default nfs): "), std::string::npos);
	EXPECT_EQ(mountroot, &nfs_mountroot);
}

TEST_F(Rootconf, NfsRootTakesTheFirstInterface)
{
	mountroot = nfs_mountroot;
	first_ifname = "tlp0";
	setroot(wd0, 0);
	// The interface found is stored as the configured root, which then takes precedence over the
	// boot disk wd0.
	EXPECT_STREQ(rootspec, "tlp0");
	EXPECT_EQ(root_device, tlp0);
	EXPECT_EQ(vxhost::console(), "root on tlp0\n");
}

TEST_F(Rootconf, ParsediskAndFindDevice)
{
	vx::dev_t dev = 0;
	// A writable array, because parsedisk may alter the name while it works. Partition c of unit 1
	// is minor 8 + 2 = 10.
	char a[] = "wd1c";
	EXPECT_EQ(parsedisk(a, 4, 0, &dev), wd1);
	EXPECT_EQ(dev, makedev(4, 10));
	EXPECT_STREQ(a, "wd1c");	/* the answer is restored */
	char b[] = "tlp0";
	EXPECT_EQ(parsedisk(b, 4, 0, &dev), tlp0);
	// dev still held the number of wd1c, so NODEV shows that it was overwritten.
	EXPECT_EQ(dev, NODEV);
	char c[] = "";
	EXPECT_EQ(parsedisk(c, 0, 0, &dev), nullptr);
	EXPECT_EQ(find_device_by_name("cpu0"), cpu0);
	EXPECT_EQ(find_device_by_name("cpu1"), nullptr);
}

} // namespace
