// The SCSI bus probe, its LUN rules, capability bits and quirks, the bus control device,
// and the ATAPI bus's attach and drive offer, over the scripted adapter and a small
// stand-in of autoconfiguration (one table of entries, attachments recorded).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dev/scsipi/scsipi_fixture.h"
#include "dev/scsipi/scsiio.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/systm.h"
#include "machine/host.h"

using namespace vx;
using scsifake::Adapter;
using scsifake::Reply;

namespace {

/* Autoconfiguration as the buses use it: entries answered by a match hook. */
std::vector<struct vx::cfdata *> g_entries;
// A test swaps this hook to decide whether a device finds a driver: 1 attaches it, 0 leaves it
// unconfigured. An empty hook counts as no match.
std::function<int(struct vx::cfdata *, void *)> g_match;
// One record per config_attach_loc call, in probe order. locs holds target and LUN on a SCSI bus
// but the drive number alone on an ATAPI bus. TearDown removes and frees each periph still listed
// here.
struct Attached {
	scsipi_periph *periph;
	std::vector<int> locs;
	device *dev;
};
std::vector<Attached> g_attached;
std::vector<std::unique_ptr<device>> g_devs;
// Balance of config_pending_incr and config_pending_decr. It must be back at 0 once a bus has
// finished its deferred probe.
int g_pending;

} // namespace

namespace vx {

int config_match(struct device *, struct cfdata *cf, void *aux) { return g_match ? g_match(cf, aux) : 0; }

// The highest positive priority wins. Because the comparison is strict, the earlier entry wins a
// tie and a priority of 0 selects nothing, so the caller gets null.
struct cfdata *
config_search_loc(cfsubmatch_loc_t fn, struct device *parent, const char *, const int *locs, void *aux)
{
	struct cfdata *best = nullptr;
	int pri = 0;
	for (struct cfdata *cf : g_entries) {
		int p = fn(parent, cf, locs, aux);
		if (p > pri) {
			pri = p;
			best = cf;
		}
	}
	return best;
}

struct device *
config_attach_loc(struct device *parent, struct cfdata *, const int *locs, void *aux, cfprint_t print)
{
	auto *sa = static_cast<scsipibus_attach_args *>(aux);
	g_devs.push_back(std::make_unique<device>());
	device *d = g_devs.back().get();
	// The number is the index in g_devs, so the first device after SetUp is dev0. Clearing
	// g_attached alone does not restart the numbering.
	std::snprintf(d->dv_xname, sizeof(d->dv_xname), "dev%zu", g_devs.size() - 1);
	d->dv_parent = parent;
	vx::aprint_normal("%s at %s", d->dv_xname, parent->dv_xname);
	print(aux, nullptr);
	vx::aprint_normal("\n");
	// No driver attach routine runs here, so the link from peripheral to device that the buses
	// rely on is made by hand.
	sa->sa_periph->periph_dev = d;
	std::vector<int> l = {locs[0]};
	// Only the SCSI bus type has a second locator, so locs[1] is not read for an ATAPI attachment.
	if (sa->sa_periph->periph_channel->chan_bustype->bustype_type == SCSIPI_BUSTYPE_SCSI)
		l.push_back(locs[1]);
	g_attached.push_back({sa->sa_periph, l, d});
	return d;
}

int config_deactivate(struct device *) { return 0; }
void config_pending_incr(void) { g_pending++; }
void config_pending_decr(void) { g_pending--; }

} // namespace vx

namespace {

// The bus type in the first field is what makes the ATAPI bus match a channel and what keeps its
// recorded locators to one element.
const scsipi_bus_ops atapi_like = {SCSIPI_BUSTYPE_ATAPI, atapi_scsipi_cmd, atapi_interpret_sense,
    atapi_print_addr, scsi_kill_pending};

/* INQUIRY data: type byte, RMB, version, flags byte 7, vendor/product/revision. */
std::vector<uint8_t>
inquiry(uint8_t byte0, bool removable, uint8_t version, uint8_t flags7, const char *vendor,
    const char *product, const char *rev, uint8_t clocking = 0)
{
	// Filling with spaces pads short vendor, product and revision strings as INQUIRY data
	// requires. The strings are copied without their terminator and must not exceed 8, 16 and 4
	// characters, or they run into the next field.
	std::vector<uint8_t> d(74, ' ');
	for (int i = 0; i < 8; i++)
		d[i] = 0;
	d[0] = byte0;
	d[1] = removable ? 0x80 : 0;
	d[2] = version;
	// This length counts the bytes after byte 4: 31 + 5 = 36 for the short form and 69 + 5 = 74
	// for the long one. The long form makes scsipi_inquire send a second INQUIRY.
	d[4] = clocking ? 69 : 31;	/* the long form only where byte 56 matters */
	d[7] = flags7;
	std::memcpy(&d[8], vendor, std::strlen(vendor));
	std::memcpy(&d[16], product, std::strlen(product));
	std::memcpy(&d[32], rev, std::strlen(rev));
	d[56] = clocking;
	return d;
}

// Holds one SCSI bus on the scripted adapter a, plus a map from target and LUN to INQUIRY data. A
// test fills the map, probes, then compares the commands seen, the attachments and the console
// text.
class Bus : public ::testing::Test {
protected:
	void SetUp() override
	{
		scsifake::reset();
		g_entries.clear();
		g_attached.clear();
		g_devs.clear();
		g_pending = 0;
		std::memset(&entry, 0, sizeof(entry));
		// Both locators are -1, the wildcard, so the single entry fits any target and LUN and
		// g_match alone decides.
		entry.cf_loc = locs;
		g_entries.push_back(&entry);
		g_match = [](struct vx::cfdata *, void *) { return 1; };
		std::memset(&sc, 0, sizeof(sc));
		std::strcpy(sc.sc_dev.dv_xname, "scsibus0");
		sc.sc_channel = &a.chan;
		// Without this flag the deferred probe prints a message and sleeps two seconds for devices
		// to settle.
		a.chan.chan_flags |= SCSIPI_CHAN_NOSETTLE;
		// INQUIRY is answered from the map, and an address missing from it looks like an empty one
		// through a selection timeout. Other commands succeed without data, so TEST UNIT READY
		// passes.
		a.model = [this](scsipi_xfer *xs) {
			if (xs->xs_cmd[0] != 0x12)
				return Reply{};
			auto it = devices.find({xs->xs_periph->periph_target, xs->xs_periph->periph_lun});
			if (it == devices.end())
				return Reply{XS_SELTIMEOUT};
			Reply r;
			r.data = it->second;
			return r;
		};
	}
	// Probed peripherals are not in the adapter's own list, so its destructor would not free them.
	// They must leave a.chan before a is destroyed.
	void TearDown() override
	{
		for (auto &at : g_attached) {
			scsipi_remove_periph(&a.chan, at.periph);
			scsipi_free_periph(at.periph);
		}
	}
	// Lists the INQUIRY addresses in the order sent. The short form is asked for once, so there is
	// one pair per LUN tried; the long form would give two.
	std::vector<std::pair<int, int>> inquired()
	{
		std::vector<std::pair<int, int>> v;
		for (const auto &s : a.seen)
			if (s.cdb[0] == 0x12)
				v.push_back({s.target, s.lun});
		return v;
	}
	Adapter a;
	scsibus_softc sc;
	struct vx::cfdata entry;
	int locs[2] = {-1, -1};
	std::map<std::pair<int, int>, std::vector<uint8_t>> devices;
};

TEST_F(Bus, LunScanRules)
{
	devices[{0, 0}] = inquiry(T_DIRECT, false, 0, 0, "SEAGATE ", "ST157N", "1.0");
	devices[{1, 0}] = inquiry(T_DIRECT, false, 0, 0, "ADAPTEC ", "ACB-4000", "1.0");
	devices[{1, 1}] = inquiry(T_DIRECT, false, 0, 0, "ADAPTEC ", "ACB-4000", "1.0");
	devices[{2, 0}] = inquiry(T_DIRECT, false, 2, 0, "QUANTUM ", "FIREBALL", "1.0");
	// The top three bits of byte 0 are the qualifier: 0x60 >> 5 = 3, meaning that no device can
	// exist at this LUN. LUN 2 is present in the map to prove that it is not asked for.
	devices[{2, 1}] = inquiry(0x60 | T_DIRECT, false, 2, 0, "QUANTUM ", "FIREBALL", "1.0");
	devices[{2, 2}] = inquiry(T_DIRECT, false, 2, 0, "QUANTUM ", "FIREBALL", "1.0");
	a.chan.chan_ntargets = 3;
	a.chan.chan_nluns = 4;
	// The adapter's own id lies outside targets 0 to 2, so none of them is skipped.
	a.chan.chan_id = 7;
	ASSERT_EQ(scsi_probe_bus(&sc, -1, -1), 0);
	EXPECT_EQ(inquired(), (std::vector<std::pair<int, int>>{{0, 0},
	    {1, 0}, {1, 1}, {1, 2},		/* a quirk forces the LUN scan of SCSI-1 */
	    {2, 0}, {2, 1}}));			/* qualifier 3 ends the target's scan */
	// The four are 0/0, 1/0, 1/1 and 2/0. LUN 2 of target 1 timed out, and LUN 1 of target 2 was
	// refused for its qualifier.
	ASSERT_EQ(g_attached.size(), 4u);
	// A version 0 device without a quirk row is marked as having no further LUNs, which is why
	// target 0 got a single INQUIRY.
	EXPECT_NE(g_attached[0].periph->periph_quirks & PQUIRK_NOLUNS, 0u);
	EXPECT_EQ(g_attached[1].periph->periph_quirks & 0x61, 0x61u);
	EXPECT_EQ(g_attached[0].locs, (std::vector<int>{0, 0}));
	EXPECT_EQ(a.mode_requests.size(), 3u) << "negotiation per target";

	/* A rescan of a target whose LUN 0 is attached stops at once. */
	a.seen.clear();
	ASSERT_EQ(scsi_probe_bus(&sc, 2, -1), 0);
	EXPECT_TRUE(inquired().empty());
	// Targets run from 0 to 2 and LUNs from 0 to 3 here, so 3 and 4 are the first values out of
	// range.
	EXPECT_EQ(scsi_probe_bus(&sc, 3, -1), EINVAL);
	EXPECT_EQ(scsi_probe_bus(&sc, 0, 4), EINVAL);
}

TEST_F(Bus, AdapterIdIsNeverProbed)
{
	for (int t = 0; t < 8; t++)
		devices[{t, 0}] = inquiry(T_DIRECT, false, 2, 0, "VENDOR  ", "DISK", "1.0");
	a.chan.chan_id = 3;
	a.chan.chan_nluns = 1;
	ASSERT_EQ(scsi_probe_bus(&sc, -1, -1), 0);
	for (const auto &t : inquired())
		EXPECT_NE(t.first, 3);
	// Eight targets would answer; leaving out id 3 gives seven.
	EXPECT_EQ(inquired().size(), 7u);
	EXPECT_EQ(scsipi_target_detach(&a.chan, 3, -1, 0), EINVAL);
}

TEST_F(Bus, CapabilitiesFromInquiry)
{
	struct {
		// From version 2 on, flags7 gives the capabilities; the version 1 row shows them ignored,
		// with sync and wide coming from its quirk. In version 3 data, clocking bits 0x0c choose
		// the transfer kind: 0x04 is DT only and drops sync and wide, 0x0c keeps both. The ATLAS
		// and ST15150N rows show quirks taking DT and tagged queueing away again.
		uint8_t version, flags7, clocking;
		const char *vendor, *product;
		uint32_t cap;
	} rows[] = {
		{2, 0x02 | 0x08 | 0x10 | 0x20 | 0x40 | 0x01 | 0x80, 0, "VENDOR  ", "DISK",
		    PERIPH_CAP_TQING | PERIPH_CAP_LINKCMDS | PERIPH_CAP_SYNC | PERIPH_CAP_WIDE16 |
		    PERIPH_CAP_WIDE32 | PERIPH_CAP_SFTRESET | PERIPH_CAP_RELADR},
		{3, 0x10 | 0x20, 0x04 | 0x03, "VENDOR  ", "DISK", PERIPH_CAP_DT | PERIPH_CAP_IUS | PERIPH_CAP_QAS},
		{3, 0x10 | 0x20, 0x0c, "VENDOR  ", "DISK", PERIPH_CAP_SYNC | PERIPH_CAP_WIDE16 | PERIPH_CAP_DT},
		{3, 0x10 | 0x20, 0x04, "QUANTUM ", "ATLAS IV 9 WLS  ", PERIPH_CAP_SYNC | PERIPH_CAP_WIDE16},
		{2, 0x02 | 0x10, 0, "SEAGATE ", "ST15150N        ", PERIPH_CAP_SYNC},
		{1, 0x02 | 0x10, 0, "IBM     ", "DXHS36D", PERIPH_CAP_SYNC | PERIPH_CAP_WIDE16},
	};
	int t = 0;
	for (const auto &r : rows) {
		devices[{t, 0}] = inquiry(T_DIRECT, false, r.version, r.flags7, r.vendor, r.product, "0A0A",
		    r.clocking);
		// Emptying the list leaves one record per row, so index 0 is the target just probed.
		g_attached.clear();
		ASSERT_EQ(scsi_probe_bus(&sc, t, 0), 0);
		ASSERT_EQ(g_attached.size(), 1u) << t;
		EXPECT_EQ(g_attached[0].periph->periph_cap, r.cap) << t;
		t++;
	}
	g_attached.clear();
}

TEST_F(Bus, PrintedLines)
{
	// The name has leading spaces and a control byte, to show that the line trims the first and
	// prints the second as octal \001.
	devices[{2, 0}] = inquiry(T_CDROM, true, 2, 0, "  ACME", "CD\x01X", "1.0");
	a.chan.chan_nluns = 1;
	g_match = [](struct vx::cfdata *, void *) { return 0; };
	ASSERT_EQ(scsi_probe_bus(&sc, 2, 0), 0);
	EXPECT_EQ(scsifake::take_console(),
	    "scsibus0 target 2 lun 0: <ACME, CD\\001X, 1.0> cdrom removable not configured\n");
	EXPECT_TRUE(g_attached.empty());

	/* The attach line of a bus. */
	scsibus_softc bus{};
	std::strcpy(bus.sc_dev.dv_xname, "scsibus1");
	Adapter b;
	b.chan.chan_ntargets = 1;
	b.chan.chan_nluns = 8;
	scsibus_ca.ca_attach(nullptr, &bus.sc_dev, &b.chan);
	EXPECT_EQ(scsifake::take_console(), ": SCSI bus\n: 1 target, 8 luns per target\n");
	EXPECT_STREQ(b.chan.chan_name, "scsibus1");
	// Attach only registers the probe as a callback and holds autoconfiguration pending; nothing
	// has been probed yet.
	EXPECT_EQ(g_pending, 1);
	EXPECT_NE(b.chan.chan_init_cb, nullptr);
	b.chan.chan_flags |= SCSIPI_CHAN_NOSETTLE;
	// The test plays the completion thread, which would make this call. Afterwards both the
	// pending count and the adapter reference must have been given back.
	b.chan.chan_init_cb(&b.chan, b.chan.chan_init_cb_arg);
	EXPECT_EQ(g_pending, 0);
	EXPECT_EQ(b.adapt.adapt_refcnt, 0);

	/* With the settle delay: the message and a two-second sleep. */
	scsibus_softc bus2{};
	std::strcpy(bus2.sc_dev.dv_xname, "scsibus2");
	Adapter c;
	scsibus_ca.ca_attach(nullptr, &bus2.sc_dev, &c.chan);
	(void)scsifake::take_console();
	// The script replaces the sleep, so no time passes. 200 ticks are two seconds at 100 ticks a
	// second.
	vxhost::set_sleep_script([](const volatile void *, int, const char *wmesg, int timo) {
		EXPECT_STREQ(wmesg, "scsidly");
		EXPECT_EQ(timo, 2 * 100);
		return 0;
	});
	c.chan.chan_init_cb(&c.chan, c.chan.chan_init_cb_arg);
	// rfind from position 0 can match at the start only, so this tests a prefix and allows further
	// probe output after it.
	EXPECT_EQ(scsifake::take_console().rfind("scsibus2: waiting 2 seconds for devices to settle...\n", 0), 0u);
	EXPECT_EQ(scsiprint(&c.chan, "siop0"), 1);
	EXPECT_EQ(scsifake::take_console(), "scsibus at siop0");
}

TEST_F(Bus, ControlDevice)
{
	cfdriver cd{};
	// Unit 0 leads to sc, whose channel belongs to a, so the opens below are counted on a.adapt
	// and not on the adapter that attached.
	device *units[1] = {&sc.sc_dev};
	cd.cd_devs = units;
	cd.cd_ndevs = 1;
	sc.sc_dev.dv_cfdriver = &cd;
	/* Attach records the driver; do it through a second softc sharing the driver. */
	scsibus_softc other{};
	other.sc_dev.dv_cfdriver = &cd;
	Adapter o;
	o.chan.chan_flags |= SCSIPI_CHAN_NOSETTLE;
	scsibus_ca.ca_attach(nullptr, &other.sc_dev, &o.chan);
	(void)scsifake::take_console();

	EXPECT_EQ(scsibus_cdevsw.d_open(0, FREAD, 0x2000, nullptr), 0);
	// The device is exclusive: a second open fails and takes no further adapter reference, so the
	// count below stays at 1.
	EXPECT_EQ(scsibus_cdevsw.d_open(0, FREAD, 0x2000, nullptr), EBUSY);
	EXPECT_EQ(scsibus_cdevsw.d_open(1, FREAD, 0x2000, nullptr), ENXIO);
	EXPECT_EQ(a.adapt.adapt_refcnt, 1);
	// Target 99 is out of range, so EINVAL shows that the request got past the write check. With
	// FREAD alone it stops earlier, with EBADF.
	scbusioscan_args args = {99, -1};
	EXPECT_EQ(scsibus_cdevsw.d_ioctl(0, SCBUSIOSCAN, reinterpret_cast<caddr_t>(&args), FREAD, nullptr), EBADF);
	EXPECT_EQ(scsibus_cdevsw.d_ioctl(0, SCBUSIOSCAN, reinterpret_cast<caddr_t>(&args), FWRITE, nullptr), EINVAL);
	EXPECT_EQ(scsibus_cdevsw.d_ioctl(0, SCBUSIODETACH, reinterpret_cast<caddr_t>(&args), FREAD, nullptr), EBADF);
	EXPECT_EQ(scsibus_cdevsw.d_ioctl(0, SCBUSIORESET, nullptr, FREAD, nullptr), EBADF);
	EXPECT_EQ(scsibus_cdevsw.d_ioctl(0, SCBUSIOLLSCAN, nullptr, FREAD, nullptr), ENOTTY);
	EXPECT_EQ(scsibus_cdevsw.d_close(0, FREAD, 0x2000, nullptr), 0);
	EXPECT_EQ(a.adapt.adapt_refcnt, 0);
	// Opening again proves that close cleared the open mark as well as the reference.
	EXPECT_EQ(scsibus_cdevsw.d_open(0, FREAD, 0x2000, nullptr), 0);
	EXPECT_EQ(scsibus_cdevsw.d_close(0, FREAD, 0x2000, nullptr), 0);
}

/* ---- the ATAPI bus ---- */

std::vector<int> g_probed;
atapibus_softc *g_bus;

// Takes the place of an adapter's drive probe and records which targets the bus offers, without
// attaching anything.
void
probe_drive(atapibus_softc *sc, int target)
{
	g_probed.push_back(target);
	g_bus = sc;
}

TEST_F(Bus, AtapiAttachAndOffer)
{
	Adapter at(&atapi_like, 2, 4);
	atapi_adapter host{};
	// The bus code reaches the ATAPI hooks through the generic adapter embedded in atapi_adapter.
	// The channel must therefore point at this copy, which is taken after the Adapter constructor
	// has filled in the original.
	host._generic = at.adapt;
	host.atapi_probe_drive = probe_drive;
	at.chan.chan_adapter = &host._generic;
	atapibus_softc bus{};
	std::strcpy(bus.sc_dev.dv_xname, "atapibus0");
	g_probed.clear();
	EXPECT_EQ(atapibus_ca.ca_match(nullptr, &entry, &at.chan), 1);
	EXPECT_EQ(atapibus_ca.ca_match(nullptr, &entry, &a.chan), 0);
	atapibus_ca.ca_attach(nullptr, &bus.sc_dev, &at.chan);
	EXPECT_EQ(scsifake::take_console(), ": 2 targets\n");
	// The adapter was made with 4 LUNs; attaching the bus cuts that to 1.
	EXPECT_EQ(at.chan.chan_nluns, 1);
	EXPECT_EQ(g_probed, (std::vector<int>{0, 1}));
	EXPECT_EQ(atapi_probe_bus(&bus, 2), ENXIO);

	// The test builds the peripheral as an adapter's probe hook would. It is not in the channel
	// yet; atapi_probe_device inserts it on a successful attach, as the lookup below confirms.
	scsipi_periph *p = scsipi_alloc_periph(0);
	p->periph_channel = &at.chan;
	p->periph_target = 0;
	scsipibus_attach_args sa{};
	sa.sa_periph = p;
	sa.sa_inqbuf = {T_CDROM, T_REMOV, "VORLIX SIMULATED CD-ROM", "VX102", "1.0"};
	device *d = atapi_probe_device(&bus, 0, p, &sa);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(scsifake::take_console(), "dev0 at atapibus0 drive 0: <VORLIX SIMULATED CD-ROM, VX102, 1.0> cdrom removable\n");
	EXPECT_EQ(scsipi_lookup_periph(&at.chan, 0, 0), p);

	/* A quirk row of the drive table, and an unmatched drive. */
	scsipi_periph *q = scsipi_alloc_periph(0);
	q->periph_channel = &at.chan;
	q->periph_target = 1;
	sa.sa_periph = q;
	sa.sa_inqbuf = {T_CDROM, T_REMOV, "CR-2801TE", "S1", "1.07"};
	g_match = [](struct vx::cfdata *, void *) { return 0; };
	EXPECT_EQ(atapi_probe_device(&bus, 1, q, &sa), nullptr);
	EXPECT_EQ(scsifake::take_console(), "atapibus0 drive 1: <CR-2801TE, S1, 1.07> cdrom removable not configured\n");
	// p belongs to at.chan, while TearDown removes its records from a.chan. Dropping the record
	// here avoids that, and a second free.
	g_attached.clear();
	scsipi_remove_periph(&at.chan, p);
	scsipi_free_periph(p);
}

} // namespace
