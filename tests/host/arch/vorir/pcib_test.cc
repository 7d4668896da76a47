// The PCI-ISA bridge: the ICU programming of its attachment, the poll-mode dispatch and
// the routing of ISA interrupts, against the simulator's cascaded 8259 pair and its
// edge/level register.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dev/i8259.h"

#include "machine/host.h"
#include "kern/sysctl_host.h"

#include "kern/device.h"
#include "kern/errno.h"
#include "kern/evcnt.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "machine/intr.h"
#include "dev/isa/isavar.h"
#include "dev/pci/pcivar.h"
#include "vorir/p5064_pcibvar.h"
#include "vorir/intr_hooks.h"
#include "vorir/p5064var.h"

namespace {

// The fakes below reach their state through this one global pointer, because bs_cookie is null and
// the hooks are plain functions. SetUp makes a fresh Board, so writes, counts and chip state do
// not carry over from one test to the next.
struct Board {
	sim::I8259Pair pics;
	std::vector<std::pair<unsigned, unsigned>> writes;	/* (port, value) */
	// Zero means no map fails, since t_map compares it with the address asked for and the attach
	// maps nothing at 0.
	unsigned fail_map_port = 0;
	// Goes up on a successful map and down on an unmap, so 0 after a failed attach means the maps
	// that did succeed were undone.
	int maps = 0;
	/* Source-13 registrations and board-line establishes. */
	int source = -1;
	int (*bridge_fn)(void *) = nullptr;
	void *bridge_arg = nullptr;
	std::vector<int> board_irqs;
	void (*deferred)(vx::device *) = nullptr;
	int found_calls = 0;
	vx::isabus_attach_info found_iba{};
	/* Poll words the ICUs answer instead of the models, while any are left. */
	std::vector<uint8_t> master_polls, slave_polls;
} *board;

// Bit 0 of the port picks the register and the other bits pick the chip: 0xa1 gives the slave with
// *off = 1. *off is set even when the result is null.
sim::ByteDevice *dev_of(unsigned port, unsigned *off)
{
	*off = port & 1;
	switch (port & ~1u) {
	case 0x20: return &board->pics.master_pic();
	case 0xa0: return &board->pics.slave_pic();
	default: return nullptr;
	}
}

int t_map(void *, vx::bus_addr_t a, vx::bus_size_t s, int, vx::bus_space_handle_t *hp, int)
{
	// Refused before the count goes up, so maps holds successful maps only.
	if (a == board->fail_map_port)
		return EBUSY;
	EXPECT_EQ(s, 2u);
	board->maps++;
	*hp = a;
	return 0;
}
void t_unmap(void *, vx::bus_space_handle_t, vx::bus_size_t, int) { board->maps--; }
uint8_t t_r1(void *, vx::bus_space_handle_t h, vx::bus_size_t o)
{
	unsigned port = (unsigned)(h + o), off;
	if ((port & ~1u) == 0x4d0)
		return (uint8_t)(board->pics.elcr_value() >> (8 * (port & 1)));
	// Only the even ports, where poll words are read, can be scripted; the mask registers at 0x21
	// and 0xa1 come from the models. Once a script is used up, reads fall back to the model.
	std::vector<uint8_t> *script = port == 0x20 ? &board->master_polls :
	    port == 0xa0 ? &board->slave_polls : nullptr;
	if (script != nullptr && !script->empty()) {
		uint8_t v = script->front();
		script->erase(script->begin());
		return v;
	}
	sim::ByteDevice *d = dev_of(port, &off);
	EXPECT_NE(d, nullptr) << port;
	// EXPECT_NE records the failure but does not return, so the null case still needs a value
	// here.
	return d ? d->read8(off) : 0xff;
}
void t_w1(void *, vx::bus_space_handle_t h, vx::bus_size_t o, uint8_t v)
{
	unsigned port = (unsigned)(h + o), off;
	// Recorded before the port is decoded, so ELCR and ICU writes land in one list in the order
	// they were made. The tests compare that order exactly.
	board->writes.push_back({port, v});
	if ((port & ~1u) == 0x4d0) {
		board->pics.elcr()->write(port & 1, 1, v);
		return;
	}
	sim::ByteDevice *d = dev_of(port, &off);
	ASSERT_NE(d, nullptr) << port;
	d->write8(off, v);
}

/* The board controller's ISA entries, for the lines wired to it. */
void *board_isa_establish(void *, int irq, int, int, int (*)(void *), void *)
{
	// The result only has to be non-null; the tests never hand it back to a disestablish.
	board->board_irqs.push_back(irq);
	return &board->board_irqs;
}
const vx::evcnt *board_isa_evcnt(void *, int) { return nullptr; }

void *fake_board_establish(int source, int (*fn)(void *), void *arg)
{
	board->source = source;
	board->bridge_fn = fn;
	board->bridge_arg = arg;
	return board;
}

} // namespace

namespace vx {
struct p5064_config p5064_configuration;
MALLOC_DEFINE(M_DEVBUF, "devbuf", "device buffers");
// A variable rather than a function, so that a test can swap in a registration that fails.
void *(*vorir_intr_establish)(int, int (*)(void *), void *) = fake_board_establish;

void pci_devinfo(pcireg_t id, pcireg_t, int, char *buf, size_t len)
{
	// The low half of the id is printed first: 0xc6931080 becomes "1080:c693".
	snprintf(buf, len, "bridge %04x:%04x", (unsigned)(id & 0xffff), (unsigned)(id >> 16));
}
void evcnt_attach_dynamic(struct evcnt *ev, int type, const struct evcnt *, const char *group,
    const char *name)
{
	ev->ev_type = (uint8_t)type;
	ev->ev_group = group;
	ev->ev_name = name;
	ev->ev_count = 0;
}
// Only remembers the function. The tests call it themselves, which lets them look at the state
// between the attach and the bus scan below it.
void config_defer(struct device *, void (*func)(struct device *)) { board->deferred = func; }
struct device *config_found_sm_loc(struct device *, const char *iattr, const int *, void *aux,
    cfprint_t, cfsubmatch_loc_t)
{
	EXPECT_STREQ(iattr, "isabus");
	board->found_calls++;
	// Copied by value, because the caller's record need not outlive this call.
	board->found_iba = *static_cast<struct isabus_attach_info *>(aux);
	return nullptr;
}
int isabusprint(void *, const char *) { return 0; }
} // namespace vx

using namespace vx;

namespace {

using Writes = std::vector<std::pair<unsigned, unsigned>>;

const Writes ATTACH_WRITES = {
	{0x20, 0x11}, {0x21, 0x00}, {0x21, 0x04}, {0x21, 0x01}, {0x21, 0xff},
	{0x20, 0x68}, {0x20, 0x0a},
	{0xa0, 0x11}, {0xa1, 0x00}, {0xa1, 0x02}, {0xa1, 0x01}, {0xa1, 0xff},
	{0xa0, 0x68}, {0xa0, 0x0a},
	{0x4d0, 0x00}, {0x4d1, 0x00},
};

int calls[16];
// The argument is the index into calls, so it must lie in 0..15. The handler claims the interrupt
// but leaves the line as it is; a level line stays asserted after it.
int quiet(void *arg) { calls[(intptr_t)arg]++; return 1; }

class Pcib : public ::testing::Test {
protected:
	struct pcib_softc sc {};
	struct pci_attach_info pa {};

	void SetUp() override
	{
		vxhost::reset();
		board = new Board;
		p5064_configuration = {};
		p5064_configuration.io_tag.bs_cookie = nullptr;
		p5064_configuration.io_tag.bs_map = t_map;
		p5064_configuration.io_tag.bs_unmap = t_unmap;
		p5064_configuration.io_tag.bs_r_1 = t_r1;
		p5064_configuration.io_tag.bs_w_1 = t_w1;
		p5064_configuration.isa_chipset.ic_intr_establish = board_isa_establish;
		p5064_configuration.isa_chipset.ic_intr_evcnt = board_isa_evcnt;
		vx::snprintf(sc.sc_dev.dv_xname, sizeof sc.sc_dev.dv_xname, "pcib0");
		pa.pa_id = 0xc6931080;
		// The upper bytes are the class and subclass that the match looks at; the lowest byte is
		// the revision the attach prints.
		pa.pa_class = 0x06010000;
		// calls is a global array, so counts from an earlier test would otherwise show up here.
		for (int &c : calls)
			c = 0;
	}
	void TearDown() override { delete board; board = nullptr; }

	// Drops the writes and console text of the attach, so that a test sees only what its own calls
	// cause. The chip models keep the state the attach gave them.
	void attach()
	{
		pcib_attach(nullptr, &sc.sc_dev, &pa);
		board->writes.clear();
		vxhost::console_clear();
	}
	void *establish(int irq, int type, intptr_t arg = 0)
	{
		return pcib_isa_intr_establish(&sc, irq, type, IPL_BIO, quiet, (void *)arg);
	}
};

// The id stays the same in the three checks and only the class changes, so the match is shown to
// depend on the class.
TEST_F(Pcib, MatchesAnIsaBridgeOnly)
{
	EXPECT_EQ(pcib_match(nullptr, nullptr, &pa), 1);
	pa.pa_class = 0x06040000;	/* PCI-PCI */
	EXPECT_EQ(pcib_match(nullptr, nullptr, &pa), 0);
	pa.pa_class = 0x01010000;	/* IDE */
	EXPECT_EQ(pcib_match(nullptr, nullptr, &pa), 0);
}

TEST_F(Pcib, AttachProgramsTheIcusByteForByte)
{
	pa.pa_class |= 0x05;
	pcib_attach(nullptr, &sc.sc_dev, &pa);
	EXPECT_EQ(vxhost::console(), ": bridge 1080:c693 (rev. 0x05)\n");
	EXPECT_EQ(board->writes, ATTACH_WRITES);
	EXPECT_EQ(board->source, 13);
	EXPECT_EQ(board->bridge_fn, pcib_intr);
	EXPECT_EQ(board->bridge_arg, &sc);
	// A set bit in sc_imask is a masked line, so all sixteen start shut.
	EXPECT_EQ(sc.sc_imask, 0xffff);
	// A set bit is a line the allocator must not hand out. The clear bits of 0xd1df are 5, 9, 10,
	// 11 and 13.
	EXPECT_EQ(sc.sc_reserved, 0xd1df);
	EXPECT_EQ(board->pics.master_pic().imr(), 0xff);
	EXPECT_EQ(board->pics.slave_pic().imr(), 0xff);
	EXPECT_STREQ(sc.sc_lines[10].count.ev_group, "pcib");
	EXPECT_STREQ(sc.sc_lines[10].count.ev_name, "irq 10");

	/* Deferred: the isa bus below, with the board's tags and this chipset. */
	ASSERT_NE(board->deferred, nullptr);
	// Run by hand, since the fake config_defer only stored it.
	board->deferred(&sc.sc_dev);
	EXPECT_EQ(board->found_calls, 1);
	EXPECT_EQ(board->found_iba.iba_iot, &p5064_configuration.io_tag);
	EXPECT_EQ(board->found_iba.iba_memt, &p5064_configuration.mem_tag);
	EXPECT_EQ(board->found_iba.iba_dmat, &p5064_configuration.isa_dma_tag);
	EXPECT_EQ(board->found_iba.iba_ic, &sc.sc_ic);
	EXPECT_EQ(sc.sc_ic.ic_attach_hook, pcib_isa_attach_hook);
}

TEST_F(Pcib, AFailedMapEndsTheAttach)
{
	struct Case { unsigned port; const char *msg; } cases[] = {
		{0x4d0, "pcib0: unable to map ELCR registers\n"},
		{0x20, "pcib0: unable to map ICU1 registers\n"},
		{0xa0, "pcib0: unable to map ICU2 registers\n"},
	};
	for (const Case &c : cases) {
		// A new Board for each case, so that the checks on writes, source and deferred cannot be
		// met or spoilt by the case before.
		delete board;
		board = new Board;
		board->fail_map_port = c.port;
		vxhost::console_clear();
		pcib_attach(nullptr, &sc.sc_dev, &pa);
		EXPECT_EQ(vxhost::console(), std::string(": bridge 1080:c693 (rev. 0x00)\n") + c.msg);
		EXPECT_TRUE(board->writes.empty()) << c.port;
		EXPECT_EQ(board->source, -1) << "no handler on source 13";
		EXPECT_EQ(board->deferred, nullptr) << "no isa bus";
		EXPECT_EQ(board->maps, 0) << "what was mapped is given back";
	}
}

TEST_F(Pcib, FailedBoardRegistrationIsReported)
{
	vorir_intr_establish = [](int, int (*)(void *), void *) -> void * { return nullptr; };
	pcib_attach(nullptr, &sc.sc_dev, &pa);
	// Put back before the checks, because the pointer is global and later tests need the working
	// registration.
	vorir_intr_establish = fake_board_establish;
	EXPECT_NE(vxhost::console().find("pcib0: WARNING: unable to register interrupt handler\n"),
	    std::string::npos);
	// A failed registration gives a warning only: the attach goes on and still defers the isa bus.
	EXPECT_NE(board->deferred, nullptr);
}

TEST_F(Pcib, LevelHandlerOnLine10OpensTheCascade)
{
	attach();
	ASSERT_NE(establish(10, IST_LEVEL), nullptr);
	EXPECT_EQ(board->pics.elcr_value(), 1u << 10);
	EXPECT_EQ(sc.sc_imask, 0xffff & ~(1 << 10) & ~(1 << 2));
	EXPECT_EQ(board->pics.master_pic().imr(), 0xfb);
	EXPECT_EQ(board->pics.slave_pic().imr(), 0xfb);
	EXPECT_EQ(board->writes, (Writes{{0x21, 0xfb}, {0xa1, 0xfb}, {0x4d0, 0x00}, {0x4d1, 0x04}}));
	EXPECT_EQ(sc.sc_lines[10].type, IST_LEVEL);
}

TEST_F(Pcib, EdgeHandlerOnAMasterLineKeepsTheCascadeShut)
{
	attach();
	ASSERT_NE(establish(5, IST_EDGE), nullptr);
	EXPECT_EQ(sc.sc_imask, 0xffff & ~(1 << 5));
	// 0xffff without bit 5 is 0xffdf, whose low byte is 0xdf; bit 2 is still set.
	EXPECT_EQ(board->pics.master_pic().imr(), 0xdf) << "line 2 stays masked";
	EXPECT_EQ(board->pics.elcr_value(), 0u);
}

TEST_F(Pcib, BoardLinesNeverTouchTheIcus)
{
	attach();
	EXPECT_NE(establish(4, IST_EDGE), nullptr);
	EXPECT_EQ(board->board_irqs, std::vector<int>{4});
	EXPECT_TRUE(board->writes.empty());
	EXPECT_EQ(pcib_isa_intr_evcnt(&sc, 4), nullptr) << "the board's answer";
	EXPECT_EQ(pcib_isa_intr_evcnt(&sc, 10), &sc.sc_lines[10].count);
	// The numbers just outside 0..15 give null and must not index sc_lines.
	EXPECT_EQ(pcib_isa_intr_evcnt(&sc, -1), nullptr);
	EXPECT_EQ(pcib_isa_intr_evcnt(&sc, 16), nullptr);
}

TEST_F(Pcib, TypeConflicts)
{
	attach();
	ASSERT_NE(establish(9, IST_LEVEL), nullptr);
	// The refusal must leave the line as it was: the level request that follows is still accepted.
	EXPECT_EQ(establish(9, IST_EDGE), nullptr);
	EXPECT_NE(establish(9, IST_LEVEL), nullptr) << "the same type shares";
	ASSERT_NE(establish(11, IST_PULSE), nullptr);
	EXPECT_EQ(establish(11, IST_PULSE), nullptr) << "a pulse line is never shared";
}

TEST_F(Pcib, BadLinesAndTypesPanic)
{
	attach();
	for (int irq : {-1, 2, 16, 100}) {
		try {
			establish(irq, IST_EDGE);
			// Reached only if establish returned instead of panicking.
			ADD_FAILURE() << irq;
		} catch (const vxhost::Panic &p) {
			EXPECT_STREQ(p.what(), "pcib_isa_intr_establish: bad irq or type");
		}
	}
	EXPECT_THROW(establish(10, IST_NONE), vxhost::Panic);
	int irq;
	try {
		pcib_isa_intr_alloc(&sc, 0xffff, IST_NONE, &irq);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "pcib_intr_alloc: bogus type");
	}
}

TEST_F(Pcib, FailedAllocationLeavesTheLineUntouched)
{
	attach();
	vxhost::malloc_fail_at(0);
	EXPECT_EQ(establish(10, IST_LEVEL), nullptr);
	EXPECT_EQ(sc.sc_lines[10].type, IST_NONE);
	EXPECT_EQ(sc.sc_imask, 0xffff);
	// No register was touched, so the allocation has to come before any programming of the line.
	EXPECT_TRUE(board->writes.empty());
	// Asks for the other trigger type on purpose: had the failed level request recorded its type,
	// this edge request would be refused.
	EXPECT_NE(establish(10, IST_EDGE), nullptr) << "the line is still free for any type";
}

TEST_F(Pcib, Allocation)
{
	attach();
	int irq = -1;
	/* Nothing in use: the first allowed line of type none. */
	EXPECT_EQ(pcib_isa_intr_alloc(&sc, 0xffff, IST_LEVEL, &irq), 0);
	EXPECT_EQ(irq, 5);
	EXPECT_EQ(pcib_isa_intr_alloc(&sc, (int)0xd1df, IST_LEVEL, &irq), 1) << "reserved only";

	establish(9, IST_LEVEL, 1);
	establish(10, IST_LEVEL, 2);
	int mask = (1 << 9) | (1 << 10);
	EXPECT_EQ(pcib_isa_intr_alloc(&sc, mask, IST_LEVEL, &irq), 0);
	EXPECT_EQ(irq, 9) << "a tie goes to the lower line";
	establish(9, IST_LEVEL, 3);
	EXPECT_EQ(pcib_isa_intr_alloc(&sc, mask, IST_LEVEL, &irq), 0);
	EXPECT_EQ(irq, 10) << "fewer handlers";
	EXPECT_EQ(pcib_isa_intr_alloc(&sc, mask | (1 << 5), IST_LEVEL, &irq), 0);
	EXPECT_EQ(irq, 5) << "a free line first";
	// Both lines in the mask are already level, so an edge request finds nothing and the call
	// returns 1.
	EXPECT_EQ(pcib_isa_intr_alloc(&sc, mask, IST_EDGE, &irq), 1) << "other types skipped";
}

TEST_F(Pcib, DispatchRunsHandlersAndSendsSpecificEois)
{
	attach();
	void *h10 = establish(10, IST_LEVEL, 10);
	establish(5, IST_EDGE, 5);
	board->writes.clear();

	board->pics.line(5)->set(true);
	EXPECT_EQ(pcib_intr(&sc), 1);
	board->pics.line(5)->set(false);
	EXPECT_EQ(calls[5], 1);
	EXPECT_EQ(sc.sc_lines[5].count.ev_count, 1u);
	// 0x0c asks the chip for a poll word, and 0x65 is the specific EOI 0x60 with level 5. The last
	// 0x0c is the poll that finds nothing and ends the loop.
	EXPECT_EQ(board->writes, (Writes{{0x20, 0x0c}, {0x20, 0x65}, {0x20, 0x0c}}));

	/* A level line on the slave whose handler quiets it. */
	board->writes.clear();
	board->pics.line(10)->set(true);
	calls[10] = 0;
	// A handler is a plain function pointer, so it reaches the line through board. It drops the
	// line before it returns, so the next poll finds nothing and there is just one call.
	struct Quiet { static int fn(void *) { board->pics.line(10)->set(false); calls[10]++; return 1; } };
	// The first handler never lowers the line, so it is replaced, not shared with.
	pcib_isa_intr_disestablish(&sc, h10);
	pcib_isa_intr_establish(&sc, 10, IST_LEVEL, IPL_BIO, Quiet::fn, nullptr);
	board->writes.clear();
	EXPECT_EQ(pcib_intr(&sc), 1);
	EXPECT_EQ(calls[10], 1);
	EXPECT_EQ(sc.sc_lines[10].count.ev_count, 1u);
	EXPECT_EQ(board->writes, (Writes{{0x20, 0x0c}, {0xa0, 0x0c}, {0xa0, 0x62}, {0x20, 0x62},
	    {0x20, 0x0c}}));
}

TEST_F(Pcib, SpuriousCascadeCountsOnLine2)
{
	attach();
	establish(10, IST_EDGE, 10);
	board->writes.clear();
	/* ICU1 reports its cascade input, ICU2 nothing: the request went away. */
	board->master_polls = {0x82, 0x00};
	board->slave_polls = {0x00};
	pcib_intr(&sc);
	EXPECT_EQ(sc.sc_lines[2].count.ev_count, 1u);
	EXPECT_EQ(calls[10], 0);
	EXPECT_EQ(board->writes, (Writes{{0x20, 0x0c}, {0xa0, 0x0c}, {0x20, 0x62}, {0x20, 0x0c}}))
	    << "EOI for line 2 on ICU1 only";
}

TEST_F(Pcib, PollWordBitsOutsideTheLevelAreIgnored)
{
	attach();
	establish(5, IST_EDGE, 5);
	establish(13, IST_EDGE, 13);
	board->writes.clear();
	board->master_polls = {0xfd, 0xfa, 0x78};	/* line 5; cascade; nothing */
	board->slave_polls = {0xfd};			/* line 13 */
	pcib_intr(&sc);
	EXPECT_EQ(calls[5], 1);
	EXPECT_EQ(calls[13], 1);
	EXPECT_EQ(board->writes, (Writes{{0x20, 0x0c}, {0x20, 0x65}, {0x20, 0x0c}, {0xa0, 0x0c},
	    {0xa0, 0x65}, {0x20, 0x62}, {0x20, 0x0c}}));
}

TEST_F(Pcib, AStuckLevelLineEndsAfterSixteenPasses)
{
	attach();
	establish(9, IST_LEVEL, 9);
	board->pics.line(9)->set(true);	/* the handler never quiets it */
	EXPECT_EQ(pcib_intr(&sc), 1);
	// One call for each pass. The cap on passes is what lets pcib_intr return at all while the
	// line stays asserted.
	EXPECT_EQ(calls[9], 16);
	EXPECT_EQ(sc.sc_lines[9].count.ev_count, 16u);
}

TEST_F(Pcib, DisestablishMasksAnEmptyLineAndKeepsItsType)
{
	attach();
	void *a = establish(10, IST_LEVEL, 1);
	void *b = establish(10, IST_LEVEL, 2);
	// Taken after both handlers exist, so the drop of 2 below is their two records being freed.
	long live = vxhost::malloc_live();
	pcib_isa_intr_disestablish(&sc, a);
	EXPECT_EQ(sc.sc_imask & (1 << 10), 0) << "one handler left";
	pcib_isa_intr_disestablish(&sc, b);
	EXPECT_EQ(vxhost::malloc_live(), live - 2);
	EXPECT_EQ(sc.sc_imask, 0xffff);
	EXPECT_EQ(board->pics.master_pic().imr(), 0xff);
	EXPECT_EQ(sc.sc_lines[10].type, IST_LEVEL);
	EXPECT_EQ(board->pics.elcr_value(), 1u << 10);
}

} // namespace
