// The CIS walk and parser on crafted tuple streams: links and multi-function chains, the
// configuration-table entry rules, the strings buffer, the masks, the function extension,
// quirks, the printout, and the bounds that keep a hostile CIS inside its window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cis_chip.h"

#include "kern/systm.h"
#include "kern/malloc.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "machine/host.h"

using namespace vx;

namespace vx {
struct malloc_type M_DEVBUF[1];
}

namespace {

using Bytes = std::vector<uint8_t>;

Bytes
tuple(uint8_t code, const Bytes &data)
{
	Bytes t = {code, (uint8_t)data.size()};
	t.insert(t.end(), data.begin(), data.end());
	return t;
}

Bytes
cat(std::initializer_list<Bytes> parts)
{
	Bytes out;
	for (auto &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

const Bytes END = {0xff};
const Bytes NOLINK = {0x14, 0x00};
const Bytes TARGET = {0x13, 0x03, 'C', 'I', 'S'};

Bytes
cisvers()
{
	Bytes d = {4, 1};
	for (const char *s : {"SVEC", "FD605 PCMCIA EtherNet Card"}) {
		d.insert(d.end(), s, s + ::strlen(s));
		d.push_back(0);
	}
	d.push_back(0xff);
	return tuple(0x15, d);
}

struct CisTest : ::testing::Test {
	void SetUp() override
	{
		vxhost::reset();
		cischip::setup(chip, sc);
	}
	void TearDown() override
	{
		pcmcia_free_pf(&sc.card.pf_head);
		EXPECT_FALSE(chip.outside) << "a read left the window";
		EXPECT_EQ(chip.mapped, 0);
		EXPECT_EQ(chip.allocated, 0);
	}
	void read(const Bytes &cis)
	{
		chip.attr = cischip::attr_of(cis);
		pcmcia_read_cis(&sc);
	}
	std::vector<struct pcmcia_function *> functions()
	{
		std::vector<struct pcmcia_function *> v;
		for (auto *pf = simpleq_first(&sc.card.pf_head); pf; pf = simpleq_next(pf, &pcmcia_function::pf_list))
			v.push_back(pf);
		return v;
	}
	std::vector<struct pcmcia_config_table_entry *> entries(struct pcmcia_function *pf)
	{
		std::vector<struct pcmcia_config_table_entry *> v;
		for (auto *e = simpleq_first(&pf->cfe_head); e; e = simpleq_next(e, &pcmcia_config_table_entry::cfe_list))
			v.push_back(e);
		return v;
	}
	cischip::Chip chip;
	struct pcmcia_softc sc;
};

TEST_F(CisTest, WithoutANoLinkTupleTheWalkTriesCommonMemoryZeroAndStops)
{
	read(cat({tuple(0x21, {0x04}), END}));
	ASSERT_EQ(chip.maps.size(), 2u);
	EXPECT_EQ(chip.maps[0], std::make_pair(1, 0ul));	/* attribute memory, address 0 */
	EXPECT_EQ(chip.maps[1], std::make_pair(0x0a, 0ul));	/* common memory, 8-bit, 0 */
	EXPECT_EQ(sc.card.error, 0u);
	ASSERT_EQ(functions().size(), 1u);
	EXPECT_EQ(functions()[0]->function, PCMCIA_FUNCTION_DISK);
}

TEST_F(CisTest, AMultiFunctionCardTakesItsFunctionsFromItsChains)
{
	/* Primary chain: a function of its own (discarded) and two links into attribute
	 * memory at CIS bytes 0x40 and 0x80. */
	Bytes primary = cat({tuple(0x21, {0x06}), tuple(0x1a, {0x01, 0x01, 0x00, 0x01, 0x03}),
	    tuple(0x1b, {0xc1, 0x01}),
	    tuple(0x06, {0x02, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}), NOLINK,
	    END});
	Bytes f0 = cat({TARGET, tuple(0x21, {0x06}), tuple(0x1a, {0x01, 0x07, 0x00, 0x08, 0x63}),
	    tuple(0x1b, {0xc7, 0x01}), END});
	Bytes f1 = cat({TARGET, tuple(0x21, {0x02}), tuple(0x1a, {0x01, 0x27, 0x00, 0x09, 0x63}),
	    tuple(0x1b, {0xe7, 0x01}), END});
	Bytes cis(0x100, 0xff);
	std::copy(primary.begin(), primary.end(), cis.begin());
	std::copy(f0.begin(), f0.end(), cis.begin() + 0x40);
	std::copy(f1.begin(), f1.end(), cis.begin() + 0x80);
	read(cis);
	auto pfs = functions();
	ASSERT_EQ(pfs.size(), 2u);
	EXPECT_EQ(pfs[0]->number, 0);
	EXPECT_EQ(pfs[0]->function, PCMCIA_FUNCTION_NETWORK);
	EXPECT_EQ(pfs[0]->ccr_base, 0x800u);
	EXPECT_EQ(pfs[1]->number, 1);
	EXPECT_EQ(pfs[1]->function, PCMCIA_FUNCTION_SERIAL);
	EXPECT_EQ(pfs[1]->ccr_base, 0x900u);
	ASSERT_EQ(entries(pfs[1]).size(), 1u);
	EXPECT_EQ(entries(pfs[1])[0]->number, 0x27);
	EXPECT_EQ(sc.card.error, 0u);
}

TEST_F(CisTest, AnEntryAfterTheDiscardIsIgnoredUntilTheNextConfiguration)
{
	/* The chain's entry comes after its function but before its configuration tuple:
	 * the default of the discarded primary chain must not be used (it was released
	 * with its function). */
	Bytes primary = cat({tuple(0x1a, {0x01, 0x01, 0x00, 0x01, 0x03}), tuple(0x1b, {0xc1, 0x01}),
	    tuple(0x1b, {0x42, 0x01}), tuple(0x06, {0x01, 0x00, 0x40, 0x00, 0x00, 0x00}), NOLINK, END});
	Bytes f0 = cat({TARGET, tuple(0x21, {0x02}), tuple(0x1b, {0x03, 0x01}),
	    tuple(0x1a, {0x01, 0x05, 0x00, 0x02, 0x01}), tuple(0x1b, {0x05, 0x01}), END});
	Bytes cis(0x100, 0xff);
	std::copy(primary.begin(), primary.end(), cis.begin());
	std::copy(f0.begin(), f0.end(), cis.begin() + 0x40);
	read(cis);
	auto pfs = functions();
	ASSERT_EQ(pfs.size(), 1u);
	auto es = entries(pfs[0]);
	ASSERT_EQ(es.size(), 1u);
	EXPECT_EQ(es[0]->number, 5);
}

TEST_F(CisTest, ConfigurationTableEntryDefaults)
{
	read(cat({tuple(0x21, {0x02}), tuple(0x1a, {0x01, 0x03, 0x00, 0x02, 0x01}),
	    /* 1: default, I/O card, 8 ports at 0x2f8, IRQ 3 level */
	    tuple(0x1b, {0xc1, 0x41, 0x18, 0xa3, 0x60, 0xf8, 0x02, 0x07, 0x23}),
	    /* 2: inherits from 1, its own I/O start */
	    tuple(0x1b, {0x02, 0x08, 0xa3, 0x60, 0xe8, 0x03, 0x07}),
	    /* 1 again without the default bit: fills the default itself, keeps a copy */
	    tuple(0x1b, {0x01, 0x10, 0x24}),
	    /* 3: from the copy, so IRQ 3 and 0x2f8 */
	    tuple(0x1b, {0x03, 0x00}), NOLINK, END}));
	auto pfs = functions();
	ASSERT_EQ(pfs.size(), 1u);
	auto es = entries(pfs[0]);
	ASSERT_EQ(es.size(), 3u);
	EXPECT_EQ(es[0]->number, 1);
	EXPECT_EQ(es[0]->iftype, PCMCIA_IFTYPE_IO);
	EXPECT_EQ(es[0]->num_iospace, 1);
	EXPECT_EQ(es[0]->iospace[0].start, 0x2f8u);
	EXPECT_EQ(es[0]->iospace[0].length, 8u);
	EXPECT_EQ(es[0]->iomask, 3u);
	EXPECT_EQ(es[0]->flags, PCMCIA_CFE_RDYBSY_ACTIVE | PCMCIA_CFE_IO8 | PCMCIA_CFE_IRQLEVEL);
	/* The entry 1 record was refilled in place: IRQ 4. */
	EXPECT_EQ(es[0]->irqmask, 1 << 4);
	EXPECT_EQ(es[1]->number, 2);
	EXPECT_EQ(es[1]->iospace[0].start, 0x3e8u);
	EXPECT_EQ(es[1]->irqmask, 1 << 3);
	EXPECT_EQ(es[2]->number, 3);
	EXPECT_EQ(es[2]->iospace[0].start, 0x2f8u);
	EXPECT_EQ(es[2]->irqmask, 1 << 3);
}

TEST_F(CisTest, InformationStringsAreCutAtBufferIndex251)
{
	Bytes d = {4, 1};
	d.insert(d.end(), 100, 'a');
	d.push_back(0);
	d.insert(d.end(), 151, 'b');
	d.push_back(0);
	read(cat({tuple(0x15, d), tuple(0x21, {0x02}), NOLINK, END}));
	EXPECT_EQ(sc.card.cis1_major, 4);
	EXPECT_EQ(sc.card.cis1_minor, 1);
	ASSERT_NE(sc.card.cis1_info[0], nullptr);
	EXPECT_EQ(std::string(sc.card.cis1_info[0]), std::string(100, 'a'));
	/* The second string runs to index 251; its terminator would be at 252. */
	EXPECT_EQ(sc.card.cis1_info[1], nullptr);
}

TEST_F(CisTest, StringsEndWithTheTuple)
{
	/* No terminator in the tuple: the copy stops at its end, not in the next tuple. */
	read(cat({tuple(0x15, {4, 1, 'A', 0, 'B', 'C'}), tuple(0x21, {0x02}), NOLINK, END}));
	ASSERT_NE(sc.card.cis1_info[0], nullptr);
	EXPECT_STREQ(sc.card.cis1_info[0], "A");
	EXPECT_EQ(sc.card.cis1_info[1], nullptr);
}

TEST_F(CisTest, MaskBytesBeyondTheFourthFoldOntoTheLowBytes)
{
	/* Address 1 byte, mask 6 bytes: 01 02 04 08 10 20 → 0x08040201 | 0x10 | 0x2000. */
	read(cat({tuple(0x1a, {0x14, 0x00, 0x40, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20}), NOLINK, END}));
	auto pfs = functions();
	ASSERT_EQ(pfs.size(), 1u);
	EXPECT_EQ(pfs[0]->function, PCMCIA_FUNCTION_UNSPEC);
	EXPECT_EQ(pfs[0]->ccr_base, 0x40u);
	EXPECT_EQ(pfs[0]->ccr_mask, 0x08042211u);
}

TEST_F(CisTest, FunctionExtensionNodeIds)
{
	struct Row {
		Bytes funce;
		int len;
	} rows[] = {
	    {{0x04, 0x06, 1, 2, 3, 4, 5, 6}, 6},
	    {{0x04, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},	/* longer than 8 */
	    {{0x04, 0x06, 1, 2, 3}, 0},				/* longer than the tuple */
	};
	for (auto &r : rows) {
		pcmcia_free_pf(&sc.card.pf_head);
		read(cat({tuple(0x21, {0x06}), tuple(0x22, r.funce), NOLINK, END}));
		ASSERT_EQ(functions().size(), 1u);
		EXPECT_EQ(functions()[0]->pf_funce_lan_nidlen, r.len);
		if (r.len) {
			EXPECT_EQ(functions()[0]->pf_funce_lan_nid[5], 6);
		}
	}
}

TEST_F(CisTest, MemorySpaceAndErrorCounts)
{
	struct Row {
		Bytes entry;
		int spaces;
		unsigned long len0, card0;
		unsigned errors;
	} rows[] = {
	    {{0x40, 0x20, 0x08, 0x00}, 1, 0x800, 0, 0},
	    {{0x40, 0x40, 0x08, 0x00, 0x10, 0x00}, 1, 0x800, 0x1000, 0},
	    /* descriptor: 2 spaces, length 1 byte, card address 1 byte */
	    {{0x40, 0x60, 0x29, 0x04, 0x01, 0x08, 0x02}, 2, 0x400, 0x100, 0},
	    /* 3 spaces: too many */
	    {{0x40, 0x60, 0x0a}, 0, 0, 0, 1},
	    /* length size 0 and so zero lengths: three errors */
	    {{0x40, 0x60, 0x21, 0x01, 0x02}, 2, 0, 0x100, 3},
	    /* five I/O spaces */
	    {{0x40, 0x08, 0x80, 0x04}, 0, 0, 0, 1},
	};
	for (auto &r : rows) {
		pcmcia_free_pf(&sc.card.pf_head);
		read(cat({tuple(0x1a, {0x01, 0x00, 0x00, 0x02, 0x01}), tuple(0x1b, r.entry), NOLINK, END}));
		ASSERT_EQ(functions().size(), 1u);
		auto es = entries(functions()[0]);
		ASSERT_EQ(es.size(), 1u);
		EXPECT_EQ(es[0]->num_memspace, r.spaces);
		if (r.spaces) {
			EXPECT_EQ(es[0]->memspace[0].length, r.len0);
			EXPECT_EQ(es[0]->memspace[0].cardaddr, r.card0);
		}
		EXPECT_EQ(sc.card.error, r.errors);
	}
}

TEST_F(CisTest, ACardMatchingAQuirkRowByStringsIsRebuiltFromTheTable)
{
	read(cat({cisvers(), tuple(0x20, {0x34, 0x12, 0x78, 0x56}), tuple(0x21, {0x06}),
	    tuple(0x1a, {0x01, 0x00, 0x00, 0x02, 0x01}), tuple(0x1b, {0xc1, 0x01}), NOLINK, END}));
	pcmcia_check_cis_quirks(&sc);
	auto pfs = functions();
	ASSERT_EQ(pfs.size(), 1u);
	EXPECT_EQ(pfs[0]->ccr_base, 0x100u);
	auto es = entries(pfs[0]);
	ASSERT_EQ(es.size(), 1u);
	EXPECT_EQ(es[0]->iospace[0].start, 0x300u);
	EXPECT_EQ(es[0]->iospace[0].length, 0x20u);
	EXPECT_EQ(es[0]->irqmask, 0xdeb8);
	EXPECT_EQ(es[0]->flags, 0x002f);
}

TEST_F(CisTest, LinksBackToAnEarlierChainEndTheWalk)
{
	/* Primary chain links to common 0, which links back to attribute 0, and so on. */
	chip.common = Bytes(0x1000, 0xff);
	Bytes c = cat({TARGET, tuple(0x11, {0, 0, 0, 0}), END});
	std::copy(c.begin(), c.end(), chip.common.begin());
	chip.attr = cischip::attr_of(cat({tuple(0x12, {0, 0, 0, 0}), tuple(0x21, {0x02}), END}));
	EXPECT_EQ(pcmcia_scan_cis(&sc.dev, [](struct pcmcia_tuple *, void *) { return 0; }, nullptr), 0);
	EXPECT_EQ(chip.maps.size(), 2u);
}

TEST_F(CisTest, ATupleReachingPastTheWindowIsCutAtIt)
{
	/* A version tuple at position 490 claims 255 bytes; the window holds 20 of them. */
	Bytes cis(490, 0x00);
	Bytes v = {0x15, 0xff, 4, 1};
	v.insert(v.end(), 253, 'x');
	cis.insert(cis.end(), v.begin(), v.end());
	read(cis);
	EXPECT_EQ(sc.card.cis1_major, 4);
	ASSERT_EQ(sc.card.cis1_info[0], nullptr);
}

TEST_F(CisTest, ALinkedChainIsBoundedByItsOwnWindow)
{
	/* Common memory: a long link target, then null tuples and, at byte 985, a version
	 * tuple claiming 255 bytes of which the window holds 37. */
	chip.common = Bytes(0x1000, 0x00);
	Bytes target = {0x13, 0xfd, 'C', 'I', 'S'};
	std::copy(target.begin(), target.end(), chip.common.begin());
	Bytes v = {0x15, 0xff, 4, 1};
	v.insert(v.end(), 253, 'x');
	std::copy(v.begin(), v.end(), chip.common.begin() + 985);
	read(cat({tuple(0x21, {0x02}), END}));
	EXPECT_EQ(chip.maps.size(), 2u);
	EXPECT_EQ(sc.card.cis1_major, 4);
	EXPECT_EQ(sc.card.cis1_info[0], nullptr);
}

TEST_F(CisTest, AFailedChecksumIsReported)
{
	/* Sum the four bytes of the following tuple at tuple offset 5 (step 2 in bytes). */
	read(cat({tuple(0x10, {0x05, 0x00, 0x04, 0x00, 0x00}), tuple(0x21, {0x02}), NOLINK, END}));
	EXPECT_NE(vxhost::console().find("pcmcia0: CIS checksum failed\n"), std::string::npos);
	EXPECT_EQ(functions().size(), 1u);
}

TEST_F(CisTest, AWindowThatCannotBeHadIsACisError)
{
	chip.fail_map = true;
	read(cat({tuple(0x21, {0x02}), END}));
	EXPECT_EQ(sc.card.error, 1u);
	EXPECT_NE(vxhost::console().find("pcmcia0: can't map memory to read attributes\n"),
	    std::string::npos);
}

TEST_F(CisTest, PrintedCis)
{
	read(cat({cisvers(), tuple(0x20, {0x34, 0x12, 0x78, 0x56}), tuple(0x21, {0x04}),
	    tuple(0x22, {0x01, 0x01}), tuple(0x1a, {0x01, 0x01, 0x00, 0x02, 0x0f}),
	    tuple(0x1b, {0xc1, 0x41, 0x18, 0x64, 0x30, 0xb8, 0xde}), tuple(0x1b, {0x02, 0x20, 0x08, 0x00}),
	    NOLINK, END}));
	vxhost::console_clear();
	pcmcia_print_cis(&sc);
	EXPECT_EQ(vxhost::console(),
	    "pcmcia0: CIS version PCMCIA 2.0 or 2.1\n"
	    "pcmcia0: CIS info: SVEC, FD605 PCMCIA EtherNet Card\n"
	    "pcmcia0: Manufacturer code 0x1234, product 0x5678\n"
	    "pcmcia0: function 0: fixed disk(ata), ccr addr 200 mask f\n"
	    "pcmcia0: function 0, config table entry 1: I/O card; irq mask deb8; iomask 4, iospace 0-f; rdybsy_active io8 io16 irqlevel\n"
	    "pcmcia0: function 0, config table entry 2: I/O card; irq mask deb8; iomask 4, iospace 0-f; memspace 0-7ff; rdybsy_active io8 io16 irqlevel\n");
}

} // namespace
