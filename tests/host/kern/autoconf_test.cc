// Autoconfiguration over a fake device tree: a root "rt" offering "rbus", a bus "bus"
// on it offering "cbus" (with locators "slot", "irq"), and leaves of several drivers.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "machine/host.h"
#include "autoconf_fakes.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/systm.h"

using namespace vx;

namespace {

constexpr int W = LOCATOR_WILDCARD;

/* Match priorities the drivers answer, set per test. */
int pri_pa = 1, pri_pb = 1, pri_leaf = 1;
// Log that the fake driver functions append to in call order. Tests compare it whole, so they
// clear it after set-up steps whose entries are not wanted.
std::vector<std::string> events;

int match_one(device *, struct cfdata *, void *) { return 1; }
// The priority is read at each call, so a test can change who wins between two searches without
// touching the tables.
int match_pa(device *, struct cfdata *, void *) { return pri_pa; }
int match_pb(device *, struct cfdata *, void *) { return pri_pb; }
int match_leaf(device *, struct cfdata *, void *) { return pri_leaf; }

void note_attach(device *, device *self, void *) { events.push_back(std::string("attach ") + self->dv_xname); }
int detach_ok(device *self, int) { events.push_back(std::string("detach ") + self->dv_xname); return 0; }
int detach_busy(device *, int) { return EBUSY; }
// Called on behalf of the parent: self is the device that loses the child. The child's name is
// read here, so the child must still exist during the call.
void child_detached(device *self, device *child)
{
	events.push_back(std::string("childdetached ") + self->dv_xname + " " + child->dv_xname);
}

// The "thing at" part is printed only when pnp names the parent, as it does when nothing matched.
// PRINT_NOT_CONFIGURED then brings the " not configured" ending that
// NoMatchPrintsThePrintFunctionsText expects.
int print_loc(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("thing at %s", pnp);
	aprint_normal(" slot 3");
	return PRINT_NOT_CONFIGURED;
}

/* The bus's attach finds its children; one of them defers work to after the bus. */
void deferred_step(device *dev) { events.push_back(std::string("deferred ") + dev->dv_xname); }
// The attach is logged before the step is deferred, so the order of events shows whether
// deferred_step ran inside this call or later.
void leaf_attach_defer(device *, device *self, void *)
{
	events.push_back(std::string("attach ") + self->dv_xname);
	config_defer(self, deferred_step);
}

/* The bus offers entries added at run time to its children's interface attribute. */
int bus_rescan(device *self, const char *iattr, const int *locs)
{
	// Two locators are read, which fits cbus with its slot and irq; an interface attribute with
	// fewer could not use this function.
	events.push_back(std::string("rescan ") + self->dv_xname + " " + iattr + " " +
	    std::to_string(locs[0]) + "," + std::to_string(locs[1]));
	return 0;
}

/* An attachment with an activate function; what it answers is set per test. */
int act_result = 0;
int act_activate(device *self, int act)
{
	// The flag is read during the call, so the text keeps its state at that moment even when a
	// failing call has it put back afterwards.
	events.push_back(std::string(act == DEVACT_ON ? "on " : "off ") + self->dv_xname +
	    ((self->dv_flags & DEV_ACTIVE) ? " active" : " inactive"));
	return act_result;
}

cfattach rt_ca = {"rt", {}, sizeof(device), match_one, note_attach, detach_ok, nullptr, nullptr, child_detached};
// Not const, because DeferralToTheParentAndToInterrupts and cpu_configure put bus_attach_children
// in ca_attach for one attach and then restore note_attach.
cfattach bus_ca = {"bus", {}, sizeof(device), match_one, note_attach, detach_ok, nullptr, bus_rescan, child_detached};
cfattach act_ca = {"act", {}, sizeof(device), match_one, note_attach, detach_ok, act_activate, nullptr, nullptr};
cfattach pa_ca = {"pa", {}, sizeof(device), match_pa, note_attach, detach_ok, nullptr, nullptr, nullptr};
cfattach pb_ca = {"pb", {}, sizeof(device), match_pb, note_attach, detach_ok, nullptr, nullptr, nullptr};
// The instance asks for 32 bytes beyond the common device part, as a driver does that keeps state
// of its own behind it.
cfattach leaf_ca = {"leaf", {}, sizeof(device) + 32, match_leaf, note_attach, detach_ok, nullptr, nullptr, nullptr};
// With neither a detach nor an activate function, this attachment makes config_detach,
// config_activate and config_deactivate answer EOPNOTSUPP.
cfattach nodet_ca = {"nodet", {}, sizeof(device), match_one, note_attach, nullptr, nullptr, nullptr, nullptr};
cfattach busy_ca = {"busy", {}, sizeof(device), match_one, note_attach, detach_busy, nullptr, nullptr, nullptr};
cfattach dfr_ca = {"dfr", {}, sizeof(device), match_one, leaf_attach_defer, detach_ok, nullptr, nullptr, nullptr};
cfattach nine_ca = {"nine", {}, sizeof(device), match_one, note_attach, detach_ok, nullptr, nullptr, nullptr};
cfattach long_ca = {"abcdefghijklmn", {}, sizeof(device), match_one, note_attach, detach_ok, nullptr, nullptr, nullptr};

const char *const a_rbus[] = {"rbus", nullptr};
const char *const a_cbus[] = {"cbus", nullptr};
const char *const a_none[] = {nullptr};
const char *const ln_none[] = {nullptr};
const char *const ln_cbus[] = {"slot", "irq", nullptr};

const cfparent p_rt = {"rbus", "rt", -1};
// Only the attribute is named here, not a driver; bus is the one driver in these tables that
// offers cbus.
const cfparent p_cbus = {"cbus", nullptr, -1};

// Values stand in the order of ln_cbus, so this is slot 3 with any irq.
int l_slot3[] = {3, W};
int l_any[] = {W, W};

} // namespace

namespace vx {
struct cfdriver rt_cd = {{}, {}, nullptr, 0, "rt", DV_DULL, a_rbus};
struct cfdriver bus_cd = {{}, {}, nullptr, 0, "bus", DV_DULL, a_cbus};
struct cfdriver pa_cd = {{}, {}, nullptr, 0, "pa", DV_DULL, a_none};
struct cfdriver pb_cd = {{}, {}, nullptr, 0, "pb", DV_DULL, a_none};
// The only driver of class DV_DISK, which lets LocatorsChooseTheEntryAndAreCopied see that
// dv_class comes from the driver.
struct cfdriver leaf_cd = {{}, {}, nullptr, 0, "leaf", DV_DISK, a_none};
struct cfdriver nodet_cd = {{}, {}, nullptr, 0, "nodet", DV_DULL, a_none};
struct cfdriver busy_cd = {{}, {}, nullptr, 0, "busy", DV_DULL, a_none};
struct cfdriver dfr_cd = {{}, {}, nullptr, 0, "dfr", DV_DULL, a_none};
struct cfdriver nine_cd = {{}, {}, nullptr, 0, "nine", DV_DULL, a_none};
struct cfdriver long_cd = {{}, {}, nullptr, 0, "abcdefghijklmn", DV_DULL, a_none};
struct cfdriver ghost_cd = {{}, {}, nullptr, 0, "ghost", DV_DULL, a_none};
struct cfdriver act_cd = {{}, {}, nullptr, 0, "act", DV_DULL, a_none};

/* Entry indexes used below. */
enum { E_RT, E_BUS, E_PA, E_PB, E_LEAF, E_LEAF1, E_NODET, E_BUSY, E_DFR, E_NINE, E_LONG, E_GHOST,
	E_ACT, E_END };

// The rows must stay in the order of the E_ indexes, and E_END must equal their number without the
// null row, since SetUp walks the table by it. Order also settles ties: pa stands before pb and
// wins when both answer the same priority. Rows in FSTATE_OFF stay out of every search until a
// test enables them.
struct cfdata cfdata[] = {
	{"rt", "rt", 0, FSTATE_NOTFOUND, nullptr, 0, nullptr, ln_none},
	{"bus", "bus", 0, FSTATE_ANYUNIT, nullptr, 0, &p_rt, ln_none},
	{"pa", "pa", 0, FSTATE_OFF, nullptr, 0, &p_rt, ln_none},
	{"pb", "pb", 0, FSTATE_OFF, nullptr, 0, &p_rt, ln_none},
	{"leaf", "leaf", 0, FSTATE_ANYUNIT, l_any, 0, &p_cbus, ln_cbus},
	{"leaf", "leaf", 1, FSTATE_NOTFOUND, l_slot3, 0, &p_cbus, ln_cbus},
	{"nodet", "nodet", 0, FSTATE_OFF, nullptr, 0, &p_rt, ln_none},
	{"busy", "busy", 0, FSTATE_OFF, nullptr, 0, &p_rt, ln_none},
	{"dfr", "dfr", 0, FSTATE_OFF, nullptr, 0, &p_cbus, ln_cbus},
	{"nine", "nine", 9, FSTATE_OFF, nullptr, 0, &p_rt, ln_none},
	{"abcdefghijklmn", "abcdefghijklmn", 0, FSTATE_OFF, nullptr, 0, &p_rt, ln_none},
	{"ghost", "ghost", 0, FSTATE_ANYUNIT, nullptr, 0, &p_rt, ln_none},
	{"act", "act", 0, FSTATE_OFF, nullptr, 0, &p_rt, ln_none},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr},
};
// Roots are given as indexes into cfdata, ended by -1.
const short cfroots[] = {E_RT, -1};
// SetUp clears the drivers through this list too, so a driver missing from it would carry its
// instance array over from one test to the next.
struct cfdriver * const cfdriver_list_initial[] = {
	&rt_cd, &bus_cd, &pa_cd, &pb_cd, &leaf_cd, &nodet_cd, &busy_cd, &dfr_cd, &nine_cd,
	&long_cd, &ghost_cd, &act_cd, nullptr,
};
namespace {
cfattach *const rt_l[] = {&rt_ca, nullptr};
cfattach *const bus_l[] = {&bus_ca, nullptr};
cfattach *const pa_l[] = {&pa_ca, nullptr};
cfattach *const pb_l[] = {&pb_ca, nullptr};
cfattach *const leaf_l[] = {&leaf_ca, nullptr};
cfattach *const nodet_l[] = {&nodet_ca, nullptr};
cfattach *const busy_l[] = {&busy_ca, nullptr};
cfattach *const dfr_l[] = {&dfr_ca, nullptr};
cfattach *const nine_l[] = {&nine_ca, nullptr};
cfattach *const long_l[] = {&long_ca, nullptr};
cfattach *const act_l[] = {&act_ca, nullptr};
}
/* "ghost" has no attachment in this image: its entry must be skipped. */
const struct cfattachinit cfattachinit[] = {
	{"rt", rt_l}, {"bus", bus_l}, {"pa", pa_l}, {"pb", pb_l}, {"leaf", leaf_l},
	{"nodet", nodet_l}, {"busy", busy_l}, {"dfr", dfr_l}, {"nine", nine_l},
	{"abcdefghijklmn", long_l}, {"ghost", nullptr}, {"act", act_l}, {nullptr, nullptr},
};
} // namespace vx

namespace {

// The entry states as the table was built. Attaching and the tests change them, so the copy is
// taken once, in the first SetUp. It lives outside the fixture because googletest makes a new
// fixture object for each test.
int16_t initial_state[E_END];
bool saved;

class Autoconf : public ::testing::Test {
protected:
	// Puts the entry states, the drivers and the configuration globals back to their values at
	// boot and then calls config_init. Tests also call it halfway through to start over; device
	// pointers obtained before that must be fetched again, beginning with root().
	void SetUp() override
	{
		vxhost::reset();
		fakes::reset();
		if (!saved) {
			for (int i = 0; i < E_END; i++)
				initial_state[i] = cfdata[i].cf_fstate;
			saved = true;
		}
		for (int i = 0; i < E_END; i++)
			cfdata[i].cf_fstate = initial_state[i];
		for (int i = 0; cfdriver_list_initial[i] != nullptr; i++) {
			cfdriver_list_initial[i]->cd_devs = nullptr;
			cfdriver_list_initial[i]->cd_ndevs = 0;
		}
		config_initialized = 0;
		config_finalized = 0;
		config_pending = 0;
		// Tests start as if still booting. This matters to config_cfdata_attach, which must not
		// sleep while cold, and to config_interrupts, which holds its steps back until cold is 0.
		cold = 1;
		config_init();
		pri_pa = pri_pb = pri_leaf = 1;
		act_result = 0;
		events.clear();
	}

	device *root() { return config_rootfound("rt", nullptr); }
	// Relies on the bus being the only entry under rt0 that can match: ghost has no attachment and
	// the others start in FSTATE_OFF. A test that enables one of them first may get that device
	// instead.
	device *bus(device *rt) { return config_found(rt, nullptr, nullptr); }
	static void enable(int e, int16_t st = FSTATE_ANYUNIT) { cfdata[e].cf_fstate = st; }
	/* Offer only this child of rt0 (the bus entry also sits on rt0). */
	static void only(int e, int16_t st = FSTATE_ANYUNIT)
	{
		// Bus and ghost are the two entries under rt0 that do not start in FSTATE_OFF, so these
		// two lines are enough. Another enable afterwards adds a rival, as MatchPriorities does
		// with pb.
		cfdata[E_BUS].cf_fstate = FSTATE_OFF;
		cfdata[E_GHOST].cf_fstate = FSTATE_OFF;
		enable(e, st);
	}
};

TEST_F(Autoconf, RootAndChildAttachInOrderWithMessages)
{
	device *rt = root();
	ASSERT_NE(rt, nullptr);
	EXPECT_STREQ(rt->dv_xname, "rt0");
	EXPECT_EQ(rt->dv_parent, nullptr);
	// This entry has a fixed unit, so attaching uses it up. An any-unit entry such as the bus's
	// keeps its state and can attach again.
	EXPECT_EQ(cfdata[E_RT].cf_fstate, FSTATE_ATTACHED);
	device *b = bus(rt);
	ASSERT_NE(b, nullptr);
	EXPECT_STREQ(b->dv_xname, "bus0");
	EXPECT_EQ(b->dv_parent, rt);
	EXPECT_EQ(b->dv_flags, DEV_ACTIVE);
	// Devices join alldevs at the tail, so the list shows the order of attachment, parent before
	// child.
	EXPECT_EQ(tailq_first(&alldevs), rt);
	EXPECT_EQ(tailq_next(rt, &device::dv_list), b);
	EXPECT_EQ(events, (std::vector<std::string>{"attach rt0", "attach bus0"}));
	/* The naive and normal forms both go to the captured console here. */
	EXPECT_EQ(vxhost::console(), "Found rt0 (root)rt0 (root)Found bus0 at rt0bus0 at rt0");
}

TEST_F(Autoconf, UnknownRootIsReported)
{
	EXPECT_EQ(config_rootfound("nosuch", nullptr), nullptr);
	EXPECT_EQ(vxhost::console(), "root device nosuch not configured\n");
}

TEST_F(Autoconf, MatchPriorities)
{
	struct Case { int pa, pb; const char *winner; };
	const Case cases[] = {
		{1, 1, "pa0"},		/* equal: the first in table order */
		{1, 3, "pb0"},		/* higher wins */
		{5, 2, "pa0"},
		{0, 0, nullptr},	/* 0 never matches */
		{-1, 0, nullptr},	/* nor does a negative answer */
	};
	for (const Case &c : cases) {
		// Each case needs a fresh start: root entry 0 would otherwise still be attached, and a pa0
		// left from an earlier case would make the next winner pa1. SetUp also sets the priorities
		// back to 1, so they are assigned after it.
		SetUp();
		device *rt = root();
		only(E_PA);
		enable(E_PB);
		pri_pa = c.pa;
		pri_pb = c.pb;
		device *d = config_found(rt, nullptr, nullptr);
		if (c.winner == nullptr)
			EXPECT_EQ(d, nullptr) << c.pa << " " << c.pb;
		else {
			ASSERT_NE(d, nullptr);
			EXPECT_STREQ(d->dv_xname, c.winner) << c.pa << " " << c.pb;
		}
	}
}

TEST_F(Autoconf, NoMatchPrintsThePrintFunctionsText)
{
	device *rt = root();
	// This leaves rt0 without an entry that can match, which is what makes config_found hand the
	// parent's name to print_loc.
	cfdata[E_BUS].cf_fstate = FSTATE_OFF;
	vxhost::console_clear();
	EXPECT_EQ(config_found(rt, nullptr, print_loc), nullptr);
	EXPECT_EQ(vxhost::console(), "thing at rt0 slot 3 not configured\n");
}

TEST_F(Autoconf, EntryWithoutAttachmentIsRatedOnlyByASubmatch)
{
	device *rt = root();
	cfdata[E_BUS].cf_fstate = FSTATE_OFF;
	EXPECT_EQ(config_search(nullptr, rt, nullptr), nullptr);	/* only "ghost" is left */
	/* A submatch rates entries itself: it is offered "ghost" too. */
	auto yes = [](device *, struct cfdata *, void *) { return 1; };
	EXPECT_EQ(config_search(yes, rt, nullptr), &cfdata[E_GHOST]);
	auto no = [](device *, struct cfdata *, void *) { return 0; };
	EXPECT_EQ(config_search(no, rt, nullptr), nullptr);
}

// ---- Tables added and removed at run time. ----

int l_slot5[] = {5, W};
// Units 5 and 1 are not used by the built-in entries. One row belongs under the bus and one under
// rt0, so a rescan has both parents to consider. SetUp does not restore these states, so tests set
// cf_fstate themselves where an earlier test may have changed it.
struct cfdata extra[] = {
	{"leaf", "leaf", 5, FSTATE_NOTFOUND, l_slot5, 0, &p_cbus, ln_cbus},
	{"pa", "pa", 1, FSTATE_NOTFOUND, nullptr, 0, &p_rt, ln_none},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr},
};
struct cfdata extra_busy[] = {
	{"busy", "busy", 3, FSTATE_NOTFOUND, nullptr, 0, &p_rt, ln_none},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr},
};

TEST_F(Autoconf, AddedTableIsOfferedToDevicesThatRescan)
{
	device *rt = root();
	device *b = bus(rt);
	ASSERT_NE(b, nullptr);
	events.clear();
	extra[0].cf_fstate = extra[1].cf_fstate = FSTATE_NOTFOUND;
	cold = 0;
	EXPECT_EQ(config_cfdata_attach(extra, 0), 0);
	EXPECT_TRUE(events.empty());				/* no rescan asked */
	EXPECT_EQ(config_cfdata_detach(extra), 0);

	/* rt0 has no rescan function; bus0 is offered the entry whose parent it is. */
	EXPECT_EQ(config_cfdata_attach(extra, 1), 0);
	EXPECT_EQ(events, (std::vector<std::string>{"rescan bus0 cbus 5," + std::to_string(W)}));
	/* The new entries are searched like the built-in ones. */
	auto exact_slot = [](device *, struct cfdata *cf, const int *locs, void *) {
		return cf->cf_loc[0] == locs[0] ? 1 : 0;
	};
	// The built-in leaf entries hold a wildcard and slot 3, so extra[0] is the only one with slot
	// 5. The submatch reads cf_loc directly, so dfr, the cbus entry with null locators, must stay
	// in FSTATE_OFF here.
	EXPECT_EQ(config_search_loc(exact_slot, b, "cbus", l_slot5, nullptr), &extra[0]);
	EXPECT_EQ(config_cfdata_detach(extra), 0);
	EXPECT_EQ(config_cfdata_detach(extra), EINVAL);		/* no longer on the list */
}

TEST_F(Autoconf, RemovedTableDetachesItsDevicesFirst)
{
	device *rt = root();
	device *b = bus(rt);
	cold = 0;
	extra[0].cf_fstate = extra[1].cf_fstate = FSTATE_NOTFOUND;
	ASSERT_EQ(config_cfdata_attach(extra, 0), 0);
	// This attaches a given entry without any search, so the match functions and the rival leaf
	// entries play no part and the unit is the entry's own 5.
	device *leaf = config_attach_loc(b, &extra[0], l_slot5, nullptr, nullptr);
	ASSERT_NE(leaf, nullptr);
	EXPECT_STREQ(leaf->dv_xname, "leaf5");
	events.clear();
	EXPECT_EQ(config_cfdata_detach(extra), 0);
	EXPECT_EQ(events, (std::vector<std::string>{"detach leaf5", "childdetached bus0 leaf5"}));
	// Unit 5 is gone if the array is too short to hold it or its slot is empty. The size is tested
	// first so that slot 5 is read only when it exists.
	EXPECT_TRUE(leaf_cd.cd_ndevs <= 5 || leaf_cd.cd_devs[5] == nullptr);
	EXPECT_EQ(extra[0].cf_fstate, FSTATE_NOTFOUND);

	/* A device that refuses to go keeps its table on the list. */
	extra_busy[0].cf_fstate = FSTATE_NOTFOUND;
	ASSERT_EQ(config_cfdata_attach(extra_busy, 0), 0);
	device *busy = config_attach(rt, &extra_busy[0], nullptr, nullptr);
	ASSERT_NE(busy, nullptr);
	vxhost::console_clear();
	// The error from detach_busy is passed on, and both the device and its entry keep the state
	// they had before the call.
	EXPECT_EQ(config_cfdata_detach(extra_busy), EBUSY);
	EXPECT_EQ(vxhost::console(), "busy3: unable to detach instance\n");
	EXPECT_EQ(busy_cd.cd_devs[3], busy);
	EXPECT_EQ(extra_busy[0].cf_fstate, FSTATE_ATTACHED);
}

// While cold nothing sleeps: the link record is asked for without sleeping, and a failure
// is reported rather than dereferenced.
TEST_F(Autoconf, AddingATableWhileColdNeverSleeps)
{
	cold = 1;
	fakes::malloc_flags.clear();
	ASSERT_EQ(config_cfdata_attach(extra, 0), 0);
	// The link record is the only allocation made by the call, so its flags are the first and only
	// ones in the log.
	ASSERT_EQ(fakes::malloc_flags.size(), 1u);
	EXPECT_NE(fakes::malloc_flags[0] & M_NOSLEEP, 0);
	EXPECT_EQ(config_cfdata_detach(extra), 0);

	// Skip 0 and count 1 make the very next no-sleep request fail, and that is the link record.
	fakes::fail_nosleep(0, 1);
	EXPECT_EQ(config_cfdata_attach(extra, 0), ENOMEM);
	EXPECT_EQ(config_cfdata_detach(extra), EINVAL);		/* it never joined */

	cold = 0;
	fakes::malloc_flags.clear();
	ASSERT_EQ(config_cfdata_attach(extra, 0), 0);
	EXPECT_EQ(fakes::malloc_flags[0] & M_NOSLEEP, 0);	/* may sleep once warm */
	EXPECT_EQ(config_cfdata_detach(extra), 0);
}

TEST_F(Autoconf, ActivationCallsTheAttachmentOnlyOnAChange)
{
	device *rt = root();
	only(E_ACT);
	device *a = config_found(rt, nullptr, nullptr);
	ASSERT_NE(a, nullptr);
	events.clear();
	EXPECT_EQ(config_activate(a), 0);			/* already active */
	EXPECT_TRUE(events.empty());
	EXPECT_EQ(config_deactivate(a), 0);
	EXPECT_EQ(a->dv_flags & DEV_ACTIVE, 0);
	EXPECT_EQ(config_deactivate(a), 0);			/* already inactive */
	EXPECT_EQ(config_activate(a), 0);
	EXPECT_NE(a->dv_flags & DEV_ACTIVE, 0);
	/* The flag is changed before the call and put back when the call fails. */
	EXPECT_EQ(events, (std::vector<std::string>{"off act0 inactive", "on act0 active"}));

	act_result = EIO;
	events.clear();
	EXPECT_EQ(config_deactivate(a), EIO);
	EXPECT_NE(a->dv_flags & DEV_ACTIVE, 0);
	// The driver must really be inactive before the failing activation: config_activate calls it
	// only when the flag changes.
	act_result = 0;
	ASSERT_EQ(config_deactivate(a), 0);
	act_result = EIO;
	EXPECT_EQ(config_activate(a), EIO);
	EXPECT_EQ(a->dv_flags & DEV_ACTIVE, 0);
	// The failed off, the successful off and the failed on each reached the driver. The second
	// still says inactive, so the flag had been restored to active in between and was cleared
	// again.
	EXPECT_EQ(events, (std::vector<std::string>{"off act0 inactive", "off act0 inactive",
	    "on act0 active"}));

	/* Without an activate function neither is supported. */
	SetUp();
	rt = root();
	only(E_NODET);
	device *n = config_found(rt, nullptr, nullptr);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(config_activate(n), EOPNOTSUPP);
	EXPECT_EQ(config_deactivate(n), EOPNOTSUPP);
	EXPECT_EQ(n->dv_flags, DEV_ACTIVE);
}

// Here locs[0] is the number of locators, so the slot is locs[1]: for {2, 3, 7} an entry with slot
// 3 or a wildcard matches, and one with slot 2 does not. The irq is ignored. As cf_loc is read
// directly, dfr with its null locators must be in FSTATE_OFF.
int submatch_slot(device *, struct cfdata *cf, const int *locs, void *)
{
	return (cf->cf_loc[0] == LOCATOR_WILDCARD || cf->cf_loc[0] == locs[1]) ? 1 : 0;
}

TEST_F(Autoconf, LocatorsChooseTheEntryAndAreCopied)
{
	device *b = bus(root());
	/* The any-unit entry comes first; take it out so the fixed one is tested alone. */
	cfdata[E_LEAF].cf_fstate = FSTATE_OFF;
	// Two locators, slot 2 and irq 7. The entry left for the bus wants slot 3, so nothing matches.
	const int at2[] = {2, 2, 7};
	EXPECT_EQ(config_found_sm_loc(b, "cbus", at2, nullptr, nullptr, submatch_slot), nullptr);
	const int at3[] = {2, 3, 7};
	device *d = config_found_sm_loc(b, "cbus", at3, nullptr, nullptr, submatch_slot);
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(d->dv_xname, "leaf1");
	EXPECT_EQ(d->dv_cfdata, &cfdata[E_LEAF1]);
	ASSERT_NE(d->dv_locators, nullptr);
	// The device needs storage of its own, since at3 is a local array. The copy leaves out the
	// leading count, so index 0 is the slot, 3, and index 1 the irq, 7.
	EXPECT_NE(d->dv_locators, at3 + 1);
	EXPECT_EQ(d->dv_locators[0], 3);
	EXPECT_EQ(d->dv_locators[1], 7);
	EXPECT_EQ(d->dv_class, DV_DISK);
}

TEST_F(Autoconf, FailedLocatorCopyFailsTheAttachCleanly)
{
	device *b = bus(root());
	cfdata[E_LEAF].cf_fstate = FSTATE_OFF;
	const int at3[] = {2, 3, 7};
	vxhost::console_clear();
	/* While cold: the instance record (first no-sleep request) succeeds, the copy fails. */
	fakes::fail_nosleep(1, 1);
	device *d = config_found_sm_loc(b, "cbus", at3, nullptr, nullptr, submatch_slot);
	EXPECT_EQ(d, nullptr);
	EXPECT_EQ(cfdata[E_LEAF1].cf_fstate, FSTATE_NOTFOUND);	/* still offered */
	// Whether the driver's array exists after the failure is left open; what counts is that unit 1
	// is not in it.
	EXPECT_TRUE(leaf_cd.cd_devs == nullptr || leaf_cd.cd_devs[1] == nullptr);
	// bus0 is still the last device on alldevs, so the failed leaf1 is not left on the list.
	EXPECT_EQ(tailq_next(b, &device::dv_list), nullptr);
	EXPECT_NE(vxhost::console().find("leaf1"), std::string::npos);
	/* A later attempt succeeds. */
	d = config_found_sm_loc(b, "cbus", at3, nullptr, nullptr, submatch_slot);
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(d->dv_xname, "leaf1");
}

TEST_F(Autoconf, AnyUnitReusesTheFirstFreeUnit)
{
	device *b = bus(root());
	const int loc[] = {2, 5, 5};
	// With no submatch the driver's own match function rates both leaf entries 1, and the tie goes
	// to the earlier one, which takes any unit.
	device *d0 = config_found_sm_loc(b, "cbus", loc, nullptr, nullptr, nullptr);
	device *d1 = config_found_sm_loc(b, "cbus", loc, nullptr, nullptr, nullptr);
	ASSERT_NE(d0, nullptr);
	ASSERT_NE(d1, nullptr);
	EXPECT_STREQ(d0->dv_xname, "leaf0");
	/* Unit 1 attached from the any-unit entry marks the unfound unit-1 entry attached. */
	EXPECT_STREQ(d1->dv_xname, "leaf1");
	EXPECT_EQ(cfdata[E_LEAF1].cf_fstate, FSTATE_ATTACHED);
	EXPECT_EQ(cfdata[E_LEAF].cf_fstate, FSTATE_ANYUNIT);
	device *d2 = config_found_sm_loc(b, "cbus", loc, nullptr, nullptr, nullptr);
	EXPECT_STREQ(d2->dv_xname, "leaf2");
	EXPECT_EQ(config_detach(d1, 0), 0);
	// Detaching undoes the mark made at attach, although leaf1 came from the any-unit entry and
	// not from this one.
	EXPECT_EQ(cfdata[E_LEAF1].cf_fstate, FSTATE_NOTFOUND);
	// leaf0 and leaf2 are still attached, so the gap at 1 is filled before unit 3 is tried.
	device *again = config_found_sm_loc(b, "cbus", loc, nullptr, nullptr, nullptr);
	EXPECT_STREQ(again->dv_xname, "leaf1");
}

TEST_F(Autoconf, InstanceArrayGrowsByDoubling)
{
	device *rt = root();
	only(E_NINE, FSTATE_NOTFOUND);
	device *d = config_found(rt, nullptr, nullptr);
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(d->dv_xname, "nine9");
	// Unit 9 needs ten slots, and 16 is the first power of two that holds them.
	EXPECT_EQ(nine_cd.cd_ndevs, 16);
	EXPECT_EQ(nine_cd.cd_devs[9], d);
}

TEST_F(Autoconf, NameTooLongPanics)
{
	device *rt = root();
	only(E_LONG);
	// The driver name has 14 letters. With a one-digit unit and the terminator the device name
	// takes 16 bytes, which still fits; unit 10 makes it 17.
	for (int u = 0; u < 10; u++)
		ASSERT_NE(config_found(rt, nullptr, nullptr), nullptr) << u;
	// EXPECT_THROW checks only the type, so the inner catch compares the message and throws the
	// panic on.
	EXPECT_THROW(
	    {
		    try {
			    config_found(rt, nullptr, nullptr);
		    } catch (const vxhost::Panic &p) {
			    EXPECT_STREQ(p.what(), "config_attach: device name too long");
			    throw;
		    }
	    },
	    vxhost::Panic);
}

TEST_F(Autoconf, DeferredConfigurationRunsAfterTheParentsAttach)
{
	device *b = bus(root());
	cfdata[E_LEAF].cf_fstate = FSTATE_OFF;
	cfdata[E_LEAF1].cf_fstate = FSTATE_OFF;
	enable(E_DFR);
	const int loc[] = {2, 1, 1};
	device *d = config_found_sm_loc(b, "cbus", loc, nullptr, nullptr, nullptr);
	ASSERT_NE(d, nullptr);
	/* Deferred until all of bus0's children are attached: still pending. */
	EXPECT_EQ(config_pending, 1);
	EXPECT_EQ(events.back(), "attach dfr0");
	EXPECT_THROW(config_defer(d, deferred_step), vxhost::Panic);	/* deferred twice */
	// The first device on alldevs is rt0, which has no parent to wait for, and config_defer treats
	// that as fatal.
	EXPECT_THROW(config_defer(tailq_first(&alldevs), deferred_step), vxhost::Panic);
}

/* The board hook for configure: attaches the tree, with one child deferring its work. */
void interrupts_step(device *dev) { events.push_back(std::string("interrupts ") + dev->dv_xname); }
// Finds one child while the bus's own attach is still running, so a config_defer made by that
// child has to wait until this function returns. It then asks for an interrupt step for the child,
// if an entry matched at all.
void bus_attach_children(device *, device *self, void *)
{
	events.push_back(std::string("attach ") + self->dv_xname);
	device *c = config_found(self, nullptr, nullptr);
	if (c != nullptr)
		config_interrupts(c, interrupts_step);
}

TEST_F(Autoconf, DeferralToTheParentAndToInterrupts)
{
	device *rt = root();
	bus_ca.ca_attach = bus_attach_children;
	// dfr stands after both leaf entries in the table and would lose the tie at priority 1, so
	// they are taken out.
	cfdata[E_LEAF].cf_fstate = FSTATE_OFF;
	cfdata[E_LEAF1].cf_fstate = FSTATE_OFF;
	enable(E_DFR);
	device *b = bus(rt);
	// Restored before the ASSERT below, which can leave the test early: bus_ca is shared with the
	// tests that follow.
	bus_ca.ca_attach = note_attach;
	ASSERT_NE(b, nullptr);
	/* dfr0 deferred to its parent ran when bus0's attach returned; the interrupt step waits. */
	EXPECT_EQ(events, (std::vector<std::string>{"attach rt0", "attach bus0", "attach dfr0",
	    "deferred dfr0"}));
	// The deferred step gave its count back when it ran. The one left belongs to the interrupt
	// step, which is held because cold is still 1.
	EXPECT_EQ(config_pending, 1);
}

TEST_F(Autoconf, InterruptDeferralAfterColdRunsAtOnce)
{
	device *b = bus(root());
	cold = 0;
	config_interrupts(b, interrupts_step);
	EXPECT_EQ(events.back(), "interrupts bus0");
	EXPECT_EQ(config_pending, 0);
}

TEST_F(Autoconf, PendingCountWakesMainAtZero)
{
	// The count goes to 2. The first decrement leaves 1 and wakes nobody, the second reaches 0 and
	// wakes sleepers on the address of config_pending, and a third would go below zero, which
	// panics.
	config_pending_incr();
	config_pending_incr();
	config_pending_decr();
	EXPECT_TRUE(vxhost::wakeups().empty());
	config_pending_decr();
	ASSERT_EQ(vxhost::wakeups().size(), 1u);
	EXPECT_EQ(vxhost::wakeups()[0], &config_pending);
	EXPECT_THROW(config_pending_decr(), vxhost::Panic);
}

TEST_F(Autoconf, DetachOrderChildrenFirst)
{
	device *rt = root();
	device *b = bus(rt);
	const int loc[] = {2, 5, 5};
	// The bus detaches with detach_ok, which does nothing about children, so leaf0 still has bus0
	// as its parent when config_detach looks for leftovers.
	device *leaf = config_found_sm_loc(b, "cbus", loc, nullptr, nullptr, nullptr);
	ASSERT_NE(leaf, nullptr);
	vxhost::console_clear();
	events.clear();
	/* The bus's detach leaves its child: that is fatal. */
	EXPECT_THROW(config_detach(b, 0), vxhost::Panic);
	EXPECT_NE(vxhost::console().find("config_detach: detached device bus0 has children leaf0"),
	    std::string::npos);
}

TEST_F(Autoconf, DetachTellsTheParentAndFreesTheArray)
{
	device *rt = root();
	device *b = bus(rt);
	vxhost::console_clear();
	events.clear();
	EXPECT_EQ(config_detach(b, 0), 0);
	EXPECT_EQ(events, (std::vector<std::string>{"detach bus0", "childdetached rt0 bus0"}));
	EXPECT_EQ(vxhost::console(), "bus0 detached\n");
	// bus0 was its driver's only unit, so the array goes with it and the count returns to 0.
	EXPECT_EQ(bus_cd.cd_devs, nullptr);
	EXPECT_EQ(bus_cd.cd_ndevs, 0);
	EXPECT_EQ(tailq_next(rt, &device::dv_list), nullptr);
}

TEST_F(Autoconf, DetachWithoutDetachFunctionAndForcedDetach)
{
	device *rt = root();
	only(E_NODET);
	device *n = config_found(rt, nullptr, nullptr);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(config_detach(n, 0), EOPNOTSUPP);
	EXPECT_EQ(nodet_cd.cd_devs[0], n);		/* nothing changed */
	// With DETACH_FORCED the missing detach function is no longer an error to return but a panic.
	EXPECT_THROW(config_detach(n, DETACH_FORCED), vxhost::Panic);

	// The panic left config_detach partway, so the second half starts from a fresh configuration.
	SetUp();
	rt = root();
	only(E_BUSY);
	device *busy = config_found(rt, nullptr, nullptr);
	EXPECT_EQ(config_detach(busy, 0), EBUSY);
	// Caught by hand rather than with EXPECT_THROW so that the message can be compared;
	// ADD_FAILURE reports a forced detach that comes back.
	try {
		config_detach(busy, DETACH_FORCED);
		ADD_FAILURE() << "forced detach returned";
	} catch (const vxhost::Panic &p) {
		// The 16 is EBUSY, the value detach_busy returned.
		EXPECT_STREQ(p.what(), "config_detach: forced detach of busy0 failed (16)");
	}
}

TEST_F(Autoconf, PseudoDevices)
{
	/* An entry of its own, as a pseudo-device driver embeds one: state 0, any unit. */
	struct cfdata pcf = {"leaf", "leaf", CF_UNIT_ANY, FSTATE_NOTFOUND, nullptr, 0, nullptr, nullptr};
	device *p0 = config_attach_pseudo(&pcf);
	device *p1 = config_attach_pseudo(&pcf);
	ASSERT_NE(p0, nullptr);
	ASSERT_NE(p1, nullptr);
	EXPECT_STREQ(p0->dv_xname, "leaf0");
	// Both devices come from the same entry: its unit is CF_UNIT_ANY, so each attach takes the
	// lowest unit still free.
	EXPECT_STREQ(p1->dv_xname, "leaf1");
	EXPECT_EQ(p0->dv_parent, nullptr);
	EXPECT_EQ(pcf.cf_fstate, FSTATE_NOTFOUND);	/* neither read nor changed */
	EXPECT_EQ(vxhost::console(), "");		/* nothing printed */
	struct cfdata fixed = {"leaf", "leaf", 1, FSTATE_NOTFOUND, nullptr, 0, nullptr, nullptr};
	EXPECT_EQ(config_attach_pseudo(&fixed), nullptr);	/* unit 1 is taken */
	struct cfdata unknown = {"nosuch", "nosuch", 0, FSTATE_NOTFOUND, nullptr, 0, nullptr, nullptr};
	EXPECT_EQ(config_attach_pseudo(&unknown), nullptr);
	/* Deleting it (a disk wedge, say) is a forced, silent detach of a state-0 entry. */
	EXPECT_EQ(config_detach(p0, DETACH_FORCED | DETACH_SILENT), 0);
	EXPECT_EQ(vxhost::console(), "");
	// Unit 0 became free with p0 while leaf1 stays, so the same entry yields unit 0 again.
	EXPECT_EQ(config_attach_pseudo(&pcf)->dv_unit, 0);
}

TEST_F(Autoconf, DetachOfAChildFromAnEntryInAWrongStatePanics)
{
	device *b = bus(root());
	// bus0 is attached and has a parent, so its entry should be attached or any-unit; FSTATE_OFF
	// contradicts that, and config_detach panics rather than go on.
	cfdata[E_BUS].cf_fstate = FSTATE_OFF;
	EXPECT_THROW(config_detach(b, 0), vxhost::Panic);
}

int fin_a_left = 1, fin_a_calls, fin_b_calls;
// The counter is compared before it is lowered: from 1, the first call answers 1, meaning it did
// something, and the later ones answer 0.
int fin_a(device *) { fin_a_calls++; return fin_a_left-- > 0 ? 1 : 0; }
int fin_b(device *) { fin_b_calls++; return 0; }

TEST_F(Autoconf, FinalizersRunUntilARoundDoesNothing)
{
	fin_a_left = 1;
	fin_a_calls = fin_b_calls = 0;
	EXPECT_EQ(config_finalize_register(nullptr, fin_a), 0);
	EXPECT_EQ(config_finalize_register(nullptr, fin_b), 0);
	// The same function with the same device is refused while the first registration is still on
	// record.
	EXPECT_EQ(config_finalize_register(nullptr, fin_b), EEXIST);
	config_finalize();
	// In the first round fin_a answers 1, so a second round runs; there both answer 0 and the
	// rounds end, with two calls each.
	EXPECT_EQ(fin_a_calls, 2);
	EXPECT_EQ(fin_b_calls, 2);
	EXPECT_EQ(config_finalized, 1);
	/* After finalization a registration runs at once and keeps no record. */
	EXPECT_EQ(config_finalize_register(nullptr, fin_b), 0);
	EXPECT_EQ(fin_b_calls, 3);
	EXPECT_EQ(config_finalize_register(nullptr, fin_b), 0);
	EXPECT_EQ(fin_b_calls, 4);
}

TEST_F(Autoconf, RegistrationConflicts)
{
	EXPECT_EQ(config_cfdriver_attach(&rt_cd), EEXIST);
	EXPECT_EQ(config_cfattach_attach("nosuch", &rt_ca), ESRCH);
	EXPECT_EQ(config_cfattach_attach("rt", &rt_ca), EEXIST);
	// rt0 now uses both the attachment and the driver, so neither can be removed while it exists.
	device *rt = root();
	EXPECT_EQ(config_cfattach_detach("rt", &rt_ca), EBUSY);
	EXPECT_EQ(config_cfdriver_detach(&rt_cd), EBUSY);
	(void)rt;
}

} // namespace

/* The board and clock hooks of configure, observed. */
int error_count;
namespace vx {
// Called from configure while still cold. It builds the tree rt0, bus0 and dfr0, with
// bus_attach_children in place just for the bus's attach, so that one child leaves both a deferred
// step and an interrupt step behind.
void cpu_configure(void)
{
	events.push_back("cpu_configure");
	device *rt = config_rootfound("rt", nullptr);
	bus_ca.ca_attach = bus_attach_children;
	config_found(rt, nullptr, nullptr);
	bus_ca.ca_attach = note_attach;
}
// Logging cold shows that the clocks start before configure clears it.
void initclocks(void) { events.push_back(std::string("initclocks cold=") + std::to_string(cold)); }
// Supplies the number in the closing warning of configure; 2 gives "2 errors while detecting
// hardware".
int aprint_get_error_count(void) { return error_count; }
} // namespace vx

namespace {

TEST_F(Autoconf, ConfigureRunsTheBoardThenTheClocksThenInterruptSteps)
{
	cfdata[E_LEAF].cf_fstate = FSTATE_OFF;
	cfdata[E_LEAF1].cf_fstate = FSTATE_OFF;
	enable(E_DFR);
	boothowto = 0x10000;	/* quiet */
	error_count = 2;
	configure();
	// SetUp resets neither boothowto nor error_count, so both are put back here for the tests that
	// follow.
	boothowto = 0;
	error_count = 0;
	EXPECT_EQ(cold, 0);
	EXPECT_NE(dev_propdb, nullptr);
	// The deferred step runs as soon as bus0's attach returns. The interrupt step was asked for
	// while cold was 1, so it is kept until after initclocks and comes last.
	EXPECT_EQ(events, (std::vector<std::string>{"cpu_configure", "attach rt0", "attach bus0",
	    "attach dfr0", "deferred dfr0", "initclocks cold=1", "interrupts dfr0"}));
	EXPECT_EQ(config_pending, 0);
	EXPECT_NE(vxhost::console().find(
	    "WARNING: 2 errors while detecting hardware; check system log.\n"), std::string::npos);
}

} // namespace
