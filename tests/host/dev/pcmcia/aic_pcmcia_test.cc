// The AIC-6360 front end over the 82365 model and the SCSI card (the chip model with a
// disk on the card's bus): matching by the three product rows, one I/O space, the card
// left powered down after attach, reads and writes through the core once the adapter is
// referenced, and a card whose chip is not found.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pcmcia_world.h"
#include "sim/dev/pccard.h"
#include "../ic/aic_scsipi_fake.h"

#include "kern/systm.h"
#include "kern/errno.h"
#include "dev/ic/aic6360var.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "machine/host.h"
#include "machine/intr.h"

using namespace vx;

namespace vx {
// Declared here because the tests compare the adapter's enable hook with the first function and
// call the second directly.
int aic_pcmcia_enable(struct device *, int);
int aic_pcmcia_validate_config(struct pcmcia_config_table_entry *);
} // namespace vx

namespace {

/* The SCSI bus the core attaches: its channel is kept. */
struct scsipi_channel *g_channel;
// Any non-null aux matches. The attach routine then casts that same pointer to a channel, so
// whatever offers this bus must pass a scsipi_channel.
int fake_scsibus_match(struct device *, struct cfdata *, void *aux) { return aux != nullptr; }
void
fake_scsibus_attach(struct device *, struct device *, void *aux)
{
	g_channel = static_cast<struct scsipi_channel *>(aux);
	vx::printf("\n");
}
struct cfattach fake_scsibus_ca = {"scsibus", {nullptr, nullptr}, sizeof(struct device),
    fake_scsibus_match, fake_scsibus_attach, nullptr, nullptr, nullptr, nullptr};

struct AicPcmciaTest : ::testing::Test {
	void SetUp() override
	{
		// These globals outlive a test, so they are cleared before anything attaches. A stale
		// g_channel would make a failed attach look like a success.
		g_channel = nullptr;
		aicfake::reset();
		aic_first_unit = nullptr;
		w.offer("aic", &aic_pcmcia_ca);
		w.offer("scsibus", &fake_scsibus_ca, "scsi");
		sc = w.attach_pcic();
		ASSERT_NE(sc, nullptr);
		// Drops the controller's own attach messages, so that the exact console comparison starts
		// with the card's first line.
		vxhost::console_clear();
	}
	// Runs fn with curlwp pointing at a zeroed dummy, for calls that need a thread context. The
	// buffer is no real lwp, only a non-null address. A failed ASSERT inside the lambda returns
	// from the lambda alone, so curlwp is still restored, but the test carries on.
	template <class F>
	void as_thread(F fn)
	{
		static char lwp[256];
		struct lwp *saved = curlwp;
		curlwp = reinterpret_cast<struct lwp *>(lwp);
		fn();
		curlwp = saved;
	}
	std::shared_ptr<sim::ScsiCard> card_with_disk()
	{
		auto card = std::make_shared<sim::ScsiCard>(w.clock);
		// The fixture keeps the image that the card uses, so on_disk() can see what a write
		// through the chip left there.
		img = pcw::World::image(256 * 512);
		std::vector<uint8_t> b(256 * 512);
		// The i / 512 term makes sectors differ. Sector s starts with byte s: for sector 9, 4608 *
		// 5 is 0 modulo 256, plus 9 gives 9. A read from the wrong sector therefore fails the
		// comparison.
		for (size_t i = 0; i < b.size(); i++)
			b[i] = (uint8_t)(i * 5 + i / 512);
		img->write(0, b.data(), b.size());
		card->attach_disk(0, img);
		return card;
	}
	std::vector<uint8_t> on_disk(uint32_t lba, uint32_t n)
	{
		std::vector<uint8_t> b((size_t)n * 512);
		img->read((uint64_t)lba * 512, b.data(), b.size());
		return b;
	}
	/* One READ(10) or WRITE(10) through the core, run on the card's interrupt. */
	scsipi_xfer run(struct aic_softc *aic, bool write, uint32_t lba, std::vector<uint8_t> &data)
	{
		scsipi_periph periph{};
		periph.periph_channel = &aic->sc_channel;
		scsipi_xfer xs{};
		// The block address and the sector count are big-endian, and data must be a whole number
		// of sectors. Writing 3 sectors at 100 gives 2a 00 00 00 00 64 00 00 03 00.
		uint8_t cdb[10] = {(uint8_t)(write ? 0x2a : 0x28), 0, (uint8_t)(lba >> 24),
		    (uint8_t)(lba >> 16), (uint8_t)(lba >> 8), (uint8_t)lba, 0,
		    (uint8_t)(data.size() / 512 >> 8), (uint8_t)(data.size() / 512), 0};
		::memcpy(xs.xs_cmdstore, cdb, sizeof(cdb));
		xs.xs_cmd = xs.xs_cmdstore;
		xs.xs_cmdlen = 10;
		xs.xs_periph = &periph;
		xs.xs_data = data.data();
		xs.xs_datalen = (int)data.size();
		xs.xs_control = write ? XS_CTL_DATA_OUT : XS_CTL_DATA_IN;
		xs.xs_timeout = 10000;
		callout_init(&xs.xs_callout);
		aic_scsipi_request(&aic->sc_channel, ADAPTER_REQ_RUN_XFER, &xs);
		// Gives up after 1000 ticks. The transfer then comes back without XS_STS_DONE, which the
		// caller has to check, since xs_error alone does not show a timeout here.
		for (int i = 0; i < 1000 && !(xs.xs_status & XS_STS_DONE); i++)
			w.tick();
		// The callout lives inside a local transfer, so it must not stay pending past the return.
		callout_stop(&xs.xs_callout);
		// periph dies with this call, so the returned transfer must not keep pointing at it.
		xs.xs_periph = nullptr;
		return xs;
	}
	pcw::World w;
	pcic_softc *sc = nullptr;
	std::shared_ptr<sim::DiskImage> img;
};

TEST_F(AicPcmciaTest, AttachesPoweredDownAndReadsAndWritesWhenReferenced)
{
	auto card = card_with_disk();
	w.insert(0, card);
	w.settle(100);
	ASSERT_NE(g_channel, nullptr) << vxhost::console();
	EXPECT_EQ(vxhost::console(),
	    "aic0 at pcmcia0 function 0: <VORLIX, PC-Card SCSI adapter, 1.0>\n"
	    "pcic0: port 0x400-0x41f\n"
	    "pcmcia0: card irq 3\n"
	    "scsibus0 at aic0\n");
	auto *aic = reinterpret_cast<struct aic_softc *>(w.find("aic0"));
	ASSERT_NE(aic, nullptr);
	EXPECT_EQ(g_channel, &aic->sc_channel);
	// Detecting the chip needs a powered card, so no references and no power together show that
	// attach gave back what it took.
	EXPECT_EQ(aic->sc_adapter.adapt_refcnt, 0);
	EXPECT_EQ(aic->sc_adapter.adapt_enable, &aic_pcmcia_enable);
	EXPECT_FALSE(w.pcic.powered(0));

	// The first reference goes through the enable hook, which powers the socket, selects
	// configuration 1 and establishes the interrupt handler checked below.
	as_thread([&] { ASSERT_EQ(scsipi_adapter_addref(&aic->sc_adapter), 0); });
	EXPECT_TRUE(w.pcic.powered(0));
	EXPECT_EQ(card->config_index(), 1);
	int handlers = 0;
	// Function and argument are both compared, so that only this unit's handler counts. Exactly
	// one must exist, or enabling has registered it twice or not at all.
	for (auto *h : w.handlers)
		if (h->fn == aicintr && h->arg == aic) {
			EXPECT_EQ(h->level, IPL_BIO);
			handlers++;
		}
	EXPECT_EQ(handlers, 1);

	std::vector<uint8_t> data(4 * 512, 0);
	scsipi_xfer r = run(aic, false, 9, data);
	ASSERT_TRUE(r.xs_status & XS_STS_DONE);
	EXPECT_EQ(r.xs_error, XS_NOERROR);
	EXPECT_EQ(data, on_disk(9, 4));
	std::vector<uint8_t> out(3 * 512);
	// Differs from the pattern already on the disk (sector 100 starts with 100, this buffer with
	// 0xa5), so a write that moved nothing would be noticed.
	for (size_t i = 0; i < out.size(); i++)
		out[i] = (uint8_t)(i ^ 0xa5);
	scsipi_xfer wr = run(aic, true, 100, out);
	EXPECT_EQ(wr.xs_error, XS_NOERROR);
	EXPECT_EQ(on_disk(100, 3), out);

	// Dropping the last reference must both cut the power and remove the handler.
	as_thread([&] { scsipi_adapter_delref(&aic->sc_adapter); });
	EXPECT_FALSE(w.pcic.powered(0));
	for (auto *h : w.handlers)
		EXPECT_NE(h->fn, aicintr);
}

TEST_F(AicPcmciaTest, ACardWithoutTheChipIsRefused)
{
	auto card = card_with_disk();
	// The card's identification still matches, so attach gets as far as probing the chip and fails
	// there.
	card->chip().set_stack_broken(true);
	w.insert(0, card);
	w.settle(100);
	EXPECT_EQ(g_channel, nullptr);
	EXPECT_NE(vxhost::console().find("aic0: unable to detect chip!\n"), std::string::npos)
	    << vxhost::console();
	// The failure path has to undo the power-up and leave no handler behind.
	EXPECT_FALSE(w.pcic.powered(0));
	for (auto *h : w.handlers)
		EXPECT_NE(h->fn, aicintr);
}

TEST_F(AicPcmciaTest, MatchesTheThreeProductRowsOnly)
{
	struct pcmcia_card card = {};
	struct pcmcia_function pf = {};
	// An empty list still needs its head initialised; zeroed memory is not a valid empty queue.
	simpleq_init(&pf.cfe_head);
	struct Row {
		int32_t manufacturer, product;
		int match;
	} rows[] = {
	    {0x012f, 0x0001, 1}, {0x012f, 0x0002, 1}, {0x0057, 0xc102, 1},
	    {0x012f, 0x0003, 0}, {0x0057, 0x0001, 0}, {0x7a11, 0x0001, 0},
	};
	// Manufacturer and product must match as a pair: product 0x0001 is accepted with 0x012f but
	// refused with 0x0057.
	for (auto &r : rows) {
		struct pcmcia_attach_info pa = {r.manufacturer, r.product, &card, &pf};
		EXPECT_EQ((*aic_pcmcia_ca.ca_match)(nullptr, nullptr, &pa), r.match)
		    << std::hex << r.manufacturer << "/" << r.product;
	}
}

TEST_F(AicPcmciaTest, ConfigurationNeedsExactlyOneIoSpaceAndNoMemory)
{
	// Only the first row is accepted. Each of the others changes one field of it, so a wrong
	// result points at a single check.
	struct Row {
		int iftype, nio, nmem, want;
	} rows[] = {
	    {PCMCIA_IFTYPE_IO, 1, 0, 0},
	    {PCMCIA_IFTYPE_IO, 2, 0, EINVAL},
	    {PCMCIA_IFTYPE_IO, 0, 0, EINVAL},
	    {PCMCIA_IFTYPE_IO, 1, 1, EINVAL},
	    {PCMCIA_IFTYPE_MEMORY, 1, 0, EINVAL},
	};
	for (auto &r : rows) {
		struct pcmcia_config_table_entry cfe = {};
		cfe.iftype = r.iftype;
		cfe.num_iospace = r.nio;
		cfe.num_memspace = r.nmem;
		EXPECT_EQ(aic_pcmcia_validate_config(&cfe), r.want);
	}
}

} // namespace
