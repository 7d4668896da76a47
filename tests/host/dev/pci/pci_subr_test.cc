// Names of functions and the configuration dump, over fixture functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/host.h"
#include "pci_fixture.h"

#include "dev/pci/pcivar.h"
#include "kern/systm.h"

using namespace vx;
using pcifix::BarDesc;
using pcifix::BarKind;
using pcifix::FnDesc;

namespace {

// The id is laid out as in register 0, with the product in the upper half and the vendor in the
// lower, and class_reg is laid out as in register 8.
struct DevinfoCase {
	uint32_t id, class_reg;
	int showclass;
	const char *want;
};

TEST(PciDevinfo, PartExamplesAndFallbacks)
{
	// The rows walk through the fallbacks. An unknown vendor prints both ids as numbers, even if
	// showclass is 0, and a known vendor with an unknown product prints the name and one number. A
	// class without a name prints class and subclass as numbers, and a named class with an unnamed
	// subclass prints the name and one number. Interface and revision appear in the rows where
	// they are not zero.
	const DevinfoCase cases[] = {
	    {0x00191011, 0x02000041, 1,
		"Digital Equipment DC21142/21143 10/100 Ethernet (ethernet network, revision 0x41)"},
	    {0x56781234, 0x02000041, 0, "unknown vendor 0x1234 product 0x5678"},
	    {0x00001011, 0x06800000, 1, "Digital Equipment product 0x0000 (miscellaneous bridge)"},
	    {0x000f1000, 0x12000000, 1, "Symbios Logic 53c875/876 (class 0x12, subclass 0x00)"},
	    {0x000f1000, 0x08050000, 1, "Symbios Logic 53c875/876 (system subclass 0x05)"},
	    {0x122e8086, 0x06010200, 1,
		"Intel 82371FB (PIIX) PCI-ISA Bridge (ISA bridge, interface 0x02)"},
	    {0xc6931080, 0xff000000, 1, "Contaq Microsystems 82C693 PCI-ISA Bridge (undefined subclass 0x00)"},
	};
	for (const auto &c : cases) {
		char buf[256];
		pci_devinfo(c.id, c.class_reg, c.showclass, buf, sizeof buf);
		EXPECT_STREQ(buf, c.want) << std::hex << c.id;
	}
}

TEST(PciDevinfo, SmallBufferTruncatesWithoutOverrun)
{
	const std::string full =
	    "Digital Equipment DC21142/21143 10/100 Ethernet (ethernet network, revision 0x41)";
	// The full text has 81 characters, so 82 just fits with its terminator and 81 loses the
	// closing parenthesis. Size 1 leaves an empty string, 18 ends right after the vendor name, and
	// 50 ends on the opening parenthesis of the class.
	for (size_t size : {1u, 5u, 18u, 50u, 81u, 82u}) {
		char buf[100];
		// A known fill makes a stray write visible; even at the largest size, 18 bytes remain
		// behind the limit.
		std::memset(buf, 'X', sizeof buf);
		pci_devinfo(0x00191011, 0x02000041, 1, buf, size);
		EXPECT_EQ(std::string(buf), full.substr(0, size - 1)) << size;
		for (size_t i = size; i < sizeof buf; i++)
			ASSERT_EQ(buf[i], 'X') << "overrun at " << i << " size " << size;
	}
}

TEST(PciNames, TablesHoldExactlyTheRows)
{
	const std::pair<uint16_t, const char *> vendors[] = {{0x001c, "Peak System Technik"},
	    {0x1000, "Symbios Logic"}, {0x1011, "Digital Equipment"},
	    {0x1080, "Contaq Microsystems"}, {0x8086, "Intel"}, {0xffff, "INVALID VENDOR ID"}};
	// A hard stop, because the loop below indexes six rows and a shorter table would be read past
	// its end.
	ASSERT_EQ(pci_nvendors, 6);
	for (int i = 0; i < 6; i++) {
		EXPECT_EQ(pci_vendors[i].vendor, vendors[i].first);
		EXPECT_STREQ(pci_vendors[i].name, vendors[i].second);
		// The upper half is filled with an unrelated value to show that the lookup uses the low 16
		// bits only.
		EXPECT_STREQ(pci_findvendor(0xabcd0000u | vendors[i].first), vendors[i].second);
	}
	EXPECT_EQ(pci_findvendor(0x1234), nullptr);
	struct P { uint16_t v, p; const char *n; };
	// The order matters, since rows are compared by index. A product added to the real table needs
	// a row here and a new count below.
	const P products[] = {{0x1011, 0x0019, "DC21142/21143 10/100 Ethernet"},
	    {0x1011, 0x0001, "DC21050 PCI-PCI Bridge"}, {0x1000, 0x000f, "53c875/876"},
	    {0x1080, 0xc693, "82C693 PCI-ISA Bridge"},
	    {0x8086, 0x122e, "82371FB (PIIX) PCI-ISA Bridge"}};
	ASSERT_EQ(pci_nproducts, 5);
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(pci_products[i].vendor, products[i].v);
		EXPECT_EQ(pci_products[i].product, products[i].p);
		EXPECT_STREQ(pci_products[i].name, products[i].n);
		// Builds the id as register 0 holds it: product 0x0019 of vendor 0x1011 becomes
		// 0x00191011.
		EXPECT_STREQ(pci_findproduct((uint32_t)products[i].p << 16 | products[i].v), products[i].n);
	}
	/* A product id of another vendor does not match. */
	EXPECT_EQ(pci_findproduct(0x00191000), nullptr);
	// The class table has no count of its own; it ends at a row with a null name, which is not
	// included in the 19.
	int n = 0;
	for (const pci_class_row *c = pci_class; c->name; c++)
		n++;
	EXPECT_EQ(n, 19);
}

// Each test gets a new host, so device numbers can be reused from one test to the next.
class PciDump : public ::testing::Test {
protected:
	void SetUp() override { vxhost::reset(); }
	pcifix::Host host;
};

// The dump rows for registers that hold zero, from the given offset to the end of the 256 bytes.
// The offset should be a multiple of 16: 0x50 gives 11 rows and 0x40 gives 12.
std::string
zero_rows(int from)
{
	std::string s;
	for (int r = from; r < 256; r += 16) {
		// A row is 54 characters with its newline, so 64 leaves room for the terminator.
		char line[64];
		::snprintf(line, sizeof line, "    0x%02x: 0x00000000 0x00000000 0x00000000 0x00000000\n", r);
		s += line;
	}
	return s;
}

TEST_F(PciDump, NormalDeviceGolden)
{
	FnDesc d;
	d.vendor = 0x1011;
	d.device = 0x0019;
	d.class_reg = 0x02000041;
	// The three low bits account for the three lines shown as on: i/o, memory and bus mastering.
	d.command = 0x0007;
	// 0x0080 is fast back-to-back and 0x0200 is medium DEVSEL timing. The fixture adds 0x0010 for
	// the capability list, so the dump shows 0x0290.
	d.status = 0x0280;
	d.cacheline = 0x08;
	d.lattimer = 0x40;
	// These four bytes share register 0x3c and read back as 0x28140105, with the latency on top
	// and the line at the bottom.
	d.pin = 1;
	d.line = 5;
	d.min_gnt = 0x14;
	d.max_lat = 0x28;
	// One BAR of each main shape. The 64-bit one also covers 0x1c, so 0x24 is the one slot left
	// empty, and the dump reports it as not implemented.
	d.bars = {{0x10, 0x80, BarKind::Io, 0x1000}, {0x14, 0x400, BarKind::Mem32, 0x1000000},
	    {0x18, 0x1000, BarKind::Mem64, 0x2000000}, {0x20, 0x100000, BarKind::MemPref, 0x3000000}};
	// Each entry has one extra dword, at 0x44 and 0x4c. The first entry links to 0x48 and so reads
	// 0x06024801; the second ends the list.
	d.caps = {{0x40, 1, 0x0602, {0}}, {0x48, 3, 0, {0}}};
	pcifix::Function &f = host.add(0, 2, 0, d);

	// The tag is device 2, function 0 on bus 0. The null printer selects the closing line about
	// not knowing how to print the device-dependent part.
	pci_conf_print(host.pc(), 2 << 11, nullptr);
	std::string want =
	    "PCI configuration registers:\n"
	    "  Common header:\n"
	    "    0x00: 0x00191011 0x02900007 0x02000041 0x00004008\n"
	    "\n"
	    "    Vendor Name: Digital Equipment (0x1011)\n"
	    "    Device Name: DC21142/21143 10/100 Ethernet (0x0019)\n"
	    "    Command register: 0x0007\n"
	    "      I/O space accesses: on\n"
	    "      Memory space accesses: on\n"
	    "      Bus mastering: on\n"
	    "      Special cycles: off\n"
	    "      MWI transactions: off\n"
	    "      Palette snooping: off\n"
	    "      Parity error checking: off\n"
	    "      Address/data stepping: off\n"
	    "      System error (SERR): off\n"
	    "      Fast back-to-back transactions: off\n"
	    "    Status register: 0x0290\n"
	    "      Capability List support: on\n"
	    "      66 MHz capable: off\n"
	    "      User Definable Features (UDF) support: off\n"
	    "      Fast back-to-back capable: on\n"
	    "      Data parity error detected: off\n"
	    "      DEVSEL timing: medium (0x1)\n"
	    "      Slave signaled Target Abort: off\n"
	    "      Master received Target Abort: off\n"
	    "      Master received Master Abort: off\n"
	    "      Asserted System Error (SERR): off\n"
	    "      Parity error detected: off\n"
	    "    Class Name: network (0x02)\n"
	    "    Subclass Name: ethernet (0x00)\n"
	    "    Interface: 0x00\n"
	    "    Revision ID: 0x41\n"
	    "    BIST: 0x00\n"
	    "    Header Type: 0x00 (0x00)\n"
	    "    Latency Timer: 0x40\n"
	    "    Cache Line Size: 0x08\n"
	    "\n"
	    "  Type 0 (\"normal\" device) header:\n"
	    "    0x10: 0x00001001 0x01000000 0x02000004 0x00000000\n"
	    "    0x20: 0x03000008 0x00000000 0x00000000 0x00000000\n"
	    "    0x30: 0x00000000 0x00000040 0x00000000 0x28140105\n"
	    "\n"
	    "    Base address register at 0x10\n"
	    "      type: 32-bit i/o\n"
	    "      base: 0x00001000, size: 0x00000080\n"
	    "    Base address register at 0x14\n"
	    "      type: 32-bit nonprefetchable memory\n"
	    "      base: 0x01000000, size: 0x00000400\n"
	    "    Base address register at 0x18\n"
	    "      type: 64-bit nonprefetchable memory\n"
	    "      base: 0x0000000002000000, size: 0x0000000000001000\n"
	    "    Base address register at 0x20\n"
	    "      type: 32-bit prefetchable memory\n"
	    "      base: 0x03000000, size: 0x00100000\n"
	    "    Base address register at 0x24\n"
	    "      not implemented(?)\n"
	    "    Cardbus CIS Pointer: 0x00000000\n"
	    "    Subsystem vendor ID: 0x0000\n"
	    "    Subsystem ID: 0x0000\n"
	    "    Expansion ROM Base Address: 0x00000000\n"
	    "    Capability list pointer: 0x40\n"
	    "    Reserved @ 0x38: 0x00000000\n"
	    "    Maximum Latency: 0x28\n"
	    "    Minimum Grant: 0x14\n"
	    "    Interrupt pin: 0x01 (pin A)\n"
	    "    Interrupt line: 0x05\n"
	    "\n"
	    "  Capability register at 0x40\n"
	    "    type: 0x01 (Power Management, rev. 1.0)\n"
	    "  Capability register at 0x48\n"
	    "    type: 0x03 (VPD)\n"
	    "\n"
	    "  Device-dependent header:\n"
	    "    0x40: 0x06024801 0x00000000 0x00000003 0x00000000\n" +
	    zero_rows(0x50) +
	    "\n"
	    "    Don't know how to pretty-print device-dependent header.\n"
	    "\n";
	// The text is compared as a whole, so a change of wording, spacing or line order in the dump
	// has to be made here too.
	EXPECT_EQ(pcifix::take_console(), want);
	/* Sizing put every BAR back. */
	EXPECT_EQ(f.word(0x10), 0x1001u);
	// The type bits must come back along with the address, and the upper half at 0x1c must return
	// to 0.
	EXPECT_EQ(f.word(0x18), 0x02000004u);
	EXPECT_EQ(f.word(0x1c), 0u);
	// A BAR that reads 0 is reported as absent without being probed.
	EXPECT_FALSE(f.written(0x24));
}

TEST_F(PciDump, SixtyFourBitBarAt0x18TakesTwoRegisters)
{
	FnDesc d;
	// The i/o BAR follows directly after the pair 0x18 and 0x1c, so it shows whether the walk
	// moves on by two registers.
	d.bars = {{0x18, 0x2000, BarKind::Mem64, 0x4000}, {0x20, 0x10, BarKind::Io, 0x100}};
	host.add(0, 0, 0, d);
	pci_conf_print(host.pc(), 0, nullptr);
	std::string out = pcifix::take_console();
	EXPECT_NE(out.find("    Base address register at 0x18\n"
			   "      type: 64-bit nonprefetchable memory\n"
			   "      base: 0x0000000000004000, size: 0x0000000000002000\n"
			   "    Base address register at 0x20\n"
			   "      type: 32-bit i/o\n"),
	    std::string::npos)
	    << out;
	// If the walk moved on by one register, the upper half would be listed as a BAR of its own.
	EXPECT_EQ(out.find("register at 0x1c"), std::string::npos);
}

TEST_F(PciDump, SixtyFourBitBarInTheLastSlotIsShownUnsized)
{
	FnDesc d;
	// The fixture stores the upper half at 0x28, which in this header is the CardBus CIS pointer.
	// Sizing the BAR would mean writing there, so the dump is expected to show the base and leave
	// the size out.
	d.bars = {{0x24, 0x1000, BarKind::Mem64, 0x5000}};
	pcifix::Function &f = host.add(0, 0, 0, d);
	pci_conf_print(host.pc(), 0, nullptr);
	std::string out = pcifix::take_console();
	// The CIS line has to follow at once, which shows that the walk stops at the last slot.
	EXPECT_NE(out.find("    Base address register at 0x24\n"
			   "      type: 64-bit nonprefetchable memory\n"
			   "      base: 0x0000000000005000, not sized\n"
			   "    Cardbus CIS Pointer: 0x"),
	    std::string::npos)
	    << out;
	// Neither half may be written, not even with a value that is put back afterwards.
	EXPECT_FALSE(f.written(0x24));
	EXPECT_FALSE(f.written(0x28));
}

TEST_F(PciDump, HostBridgeBarsNotSized)
{
	FnDesc d;
	// Class 6 with subclass 0 marks a host bridge, and that is what turns sizing off here.
	d.class_reg = 0x06000000;
	d.bars = {{0x10, 0x10000000, BarKind::Mem32, 0x0}, {0x14, 0x100, BarKind::Io, 0x0}};
	// Replaces the word derived from the BAR above, which would be 0 and so look unimplemented.
	// The i/o BAR needs no such help, as its type bit already makes it read 1.
	d.words[0x10] = 0x00000008; /* an implemented BAR at address 0 */
	pcifix::Function &f = host.add(0, 0, 0, d);
	pci_conf_print(host.pc(), 0, nullptr);
	std::string out = pcifix::take_console();
	EXPECT_NE(out.find("    Class Name: bridge (0x06)\n    Subclass Name: host (0x00)\n"),
	    std::string::npos);
	// The i/o line has no width here, unlike in the sized dumps: the width follows from which bits
	// take a write, and nothing is written.
	EXPECT_NE(out.find("    Base address register at 0x10\n"
			   "      type: 32-bit prefetchable memory\n"
			   "      base: 0x00000000, not sized\n"
			   "    Base address register at 0x14\n"
			   "      type: i/o\n"
			   "      base: 0x00000000, not sized\n"),
	    std::string::npos)
	    << out;
	// Stronger than comparing values afterwards: a probe that restored the BAR would still leave
	// entries in this log.
	EXPECT_TRUE(f.writes.empty());
}

TEST_F(PciDump, BridgeGolden)
{
	// Raw words fill the window registers directly. They replace the defaults the fixture derives,
	// such as 0x0101 at 0x1c for 32-bit i/o decoding, and the writable masks do not limit them.
	FnDesc d = pcifix::bridge_desc();
	// From the low byte up: primary bus 0, secondary 1, subordinate 3 and secondary latency timer
	// 0x40.
	d.words[0x18] = 0x40030100;
	// The status 0x22a0 is made up of 0x0020 for 66 MHz, 0x0080 for fast back-to-back, 0x0200 for
	// medium timing and 0x2000 for a received master abort.
	d.words[0x1c] = 0x22a0f121; /* I/O 0x21/0xf1, secondary status 0x22a0 */
	// The base is in the low half and the limit in the high half, so the dump shows 0x0100 and
	// 0x0ff0.
	d.words[0x20] = 0x0ff00100;
	d.words[0x24] = 0x00000000;
	// The upper 16 bits of the i/o window, base 0x0000 and limit 0x0001.
	d.words[0x30] = 0x00010000;
	d.words[0x3c] = 0x00830200;
	// Added as a plain function and not through bridge(), since the dump needs the header alone
	// and no bus behind it.
	host.add(0, 1, 0, d);
	pci_conf_print(host.pc(), 1 << 11, nullptr);
	std::string out = pcifix::take_console();
	const std::string off = ": off\n";
	std::string want =
	    "PCI configuration registers:\n"
	    "  Common header:\n"
	    "    0x00: 0x00011011 0x00000000 0x06040000 0x00010000\n"
	    "\n"
	    "    Vendor Name: Digital Equipment (0x1011)\n"
	    "    Device Name: DC21050 PCI-PCI Bridge (0x0001)\n"
	    "    Command register: 0x0000\n"
	    "      I/O space accesses" + off + "      Memory space accesses" + off +
	    "      Bus mastering" + off + "      Special cycles" + off +
	    "      MWI transactions" + off + "      Palette snooping" + off +
	    "      Parity error checking" + off + "      Address/data stepping" + off +
	    "      System error (SERR)" + off + "      Fast back-to-back transactions" + off +
	    "    Status register: 0x0000\n"
	    "      Capability List support" + off + "      66 MHz capable" + off +
	    "      User Definable Features (UDF) support" + off +
	    "      Fast back-to-back capable" + off + "      Data parity error detected" + off +
	    "      DEVSEL timing: fast (0x0)\n"
	    "      Slave signaled Target Abort" + off + "      Master received Target Abort" + off +
	    "      Master received Master Abort" + off + "      Asserted System Error (SERR)" + off +
	    "      Parity error detected" + off +
	    "    Class Name: bridge (0x06)\n"
	    "    Subclass Name: PCI (0x04)\n"
	    "    Interface: 0x00\n"
	    "    Revision ID: 0x00\n"
	    "    BIST: 0x00\n"
	    "    Header Type: 0x01 (0x01)\n"
	    "    Latency Timer: 0x00\n"
	    "    Cache Line Size: 0x00\n"
	    "\n" +
	    std::string("  Type 1 (PCI-PCI bridge) header:\n"
	    "    0x10: 0x00000000 0x00000000 0x40030100 0x22a0f121\n"
	    "    0x20: 0x0ff00100 0x00000000 0x00000000 0x00000000\n"
	    "    0x30: 0x00010000 0x00000000 0x00000000 0x00830200\n"
	    "\n"
	    "    Base address register at 0x10\n"
	    "      not implemented(?)\n"
	    "    Base address register at 0x14\n"
	    "      not implemented(?)\n"
	    "    Primary bus number: 0x00\n"
	    "    Secondary bus number: 0x01\n"
	    "    Subordinate bus number: 0x03\n"
	    "    Secondary bus latency timer: 0x40\n"
	    "    Secondary status register: 0x22a0\n"
	    "      66 MHz capable: on\n"
	    "      User Definable Features (UDF) support: off\n"
	    "      Fast back-to-back capable: on\n"
	    "      Data parity error detected: off\n"
	    "      DEVSEL timing: medium (0x1)\n"
	    "      Signaled Target Abort: off\n"
	    "      Received Target Abort: off\n"
	    "      Received Master Abort: on\n"
	    "      System Error: off\n"
	    "      Parity Error: off\n"
	    "    I/O region:\n"
	    "      base register:  0x21\n"
	    "      limit register: 0xf1\n"
	    "      base upper 16 bits register:  0x0000\n"
	    "      limit upper 16 bits register: 0x0001\n"
	    "    Memory region:\n"
	    "      base register:  0x0100\n"
	    "      limit register: 0x0ff0\n"
	    "    Prefetchable memory region:\n"
	    "      base register:  0x0000\n"
	    "      limit register: 0x0000\n"
	    "      base upper 32 bits register:  0x00000000\n"
	    "      limit upper 32 bits register: 0x00000000\n"
	    "    Reserved @ 0x34: 0x00000000\n"
	    "    Expansion ROM Base Address: 0x00000000\n"
	    "    Interrupt line: 0x00\n"
	    "    Interrupt pin: 0x02 (pin B)\n"
	    "    Bridge control register: 0x0083\n"
	    "      Parity error response: on\n"
	    "      Secondary SERR forwarding: on\n"
	    "      ISA enable: off\n"
	    "      VGA enable: off\n"
	    "      Master abort reporting: off\n"
	    "      Secondary bus reset: off\n"
	    "      Fast back-to-back capable: on\n"
	    "\n") +
	    "  Device-dependent header:\n" + zero_rows(0x40) +
	    "\n"
	    "    Don't know how to pretty-print device-dependent header.\n"
	    "\n";
	EXPECT_EQ(out, want);
}

/* Pointers below 0x40, unaligned ones and a looping list end the walk without a panic. */
TEST_F(PciDump, MalformedCapabilityListsEndTheWalk)
{
	// first goes into the header's list pointer, and entries is the number of capability headings
	// the dump should print.
	struct Case { int first; std::vector<pcifix::CapDesc> caps; int entries; };
	// The first two rows fail on the header's own pointer, so nothing is listed. In the third,
	// 0x40 and 0x50 point at each other and the walk is cut off after 48 entries, which is how
	// many dwords fit between 0x40 and 0x100. In the last, the first entry is printed before its
	// link to 0x3c ends the walk.
	const Case cases[] = {
	    {0x38, {{0x40, 1}}, 0},
	    {0x41, {{0x40, 1}}, 0},
	    {0x40, {{0x40, 1, 0, {}, 0x50}, {0x50, 5, 0, {}, 0x40}}, 48},
	    {0x40, {{0x40, 1, 0, {}, 0x3c}}, 1},
	};
	// All cases share one host, so each takes the next device number; the increment comes in the
	// dump call, after the function was added under the old number.
	int dev = 0;
	for (const Case &c : cases) {
		FnDesc d;
		d.caps = c.caps;
		d.cap_ptr = c.first;
		host.add(0, dev, 0, d);
		pci_conf_print(host.pc(), dev++ << 11, nullptr);
		std::string out = pcifix::take_console();
		int n = 0;
		// Stepping one character past a match keeps the search from finding the same heading
		// again.
		for (size_t p = 0; (p = out.find("  Capability register at", p)) != std::string::npos; p++)
			n++;
		EXPECT_EQ(n, c.entries) << c.first;
		// A broken list must not cut the dump short; the sections after it still have to appear.
		EXPECT_NE(out.find("  Device-dependent header:"), std::string::npos);
	}
}

// Set by dd_printer for checks after the dump. The pointer is only compared with null there and is
// not read through once the dump has returned.
const pcireg_t *g_printer_regs;
pcitag_t g_printer_tag;

// Prints through the kernel console, so its marker line lands in the captured text at the place
// where the dump calls it.
void
dd_printer(pci_chipset_tag_t, pcitag_t tag, const pcireg_t *regs)
{
	g_printer_tag = tag;
	g_printer_regs = regs;
	vx::printf("    (device lines)\n");
}

TEST_F(PciDump, CardBusOtherTypesAndTheDevicePrinter)
{
	FnDesc cb;
	cb.class_reg = 0x06070000;
	// In a type 2 header the capability pointer is at 0x14 and not 0x34, which is why the row for
	// 0x10 shows 0x80 as its second word.
	cb.header = 2;
	// The second BAR is the legacy-mode one at 0x44. Its i/o type bit turns 0x3e0 into the 0x3e1
	// seen in the raw row.
	cb.bars = {{0x10, 0x1000, BarKind::Mem32, 0x2000000}, {0x44, 0x10, BarKind::Io, 0x3e0}};
	cb.caps = {{0x80, 1, 0x0002}};
	// The low half is the subsystem vendor, 0x1234, and the high half the subsystem id, 0x00aa.
	cb.words[0x40] = 0x00aa1234;
	host.add(0, 1, 0, cb);
	pci_conf_print(host.pc(), 1 << 11, dd_printer);
	std::string out = pcifix::take_console();
	EXPECT_NE(out.find("  Type 2 (PCI-CardBus bridge) header:\n    0x10: 0x02000000 0x00000080"),
	    std::string::npos) << out;
	EXPECT_NE(out.find("    0x40: 0x00aa1234 0x000003e1\n\n    Base address register at 0x10 "
			   "(CardBus socket/ExCA registers)\n      type: 32-bit nonprefetchable memory\n"
			   "      base: 0x02000000, size: 0x00001000\n    Capability list pointer: 0x80\n"),
	    std::string::npos) << out;
	// This header runs through 0x47, so the device-dependent part starts at 0x48 with a short row
	// of two words and then continues in full rows from 0x50.
	EXPECT_NE(out.find("    Subsystem vendor ID: 0x1234\n    Subsystem ID: 0x00aa\n"
			   "    Base address register at 0x44 (legacy-mode registers)\n"
			   "      type: 32-bit i/o\n      base: 0x000003e0, size: 0x00000010\n\n"
			   "  Capability register at 0x80\n    type: 0x01 (Power Management, rev. 1.0)\n\n"
			   "  Device-dependent header:\n    0x48: 0x00000000 0x00000000\n"
			   "    0x50: "),
	    std::string::npos) << out;
	// The printer's output takes the place of the closing line that a null printer gives.
	EXPECT_NE(out.find("\n\n    (device lines)\n\n"), std::string::npos);
	EXPECT_EQ(g_printer_tag, (pcitag_t)(1 << 11));
	ASSERT_NE(g_printer_regs, nullptr);

	FnDesc odd;
	// A header type with no decoder of its own. With the multifunction bit 0x80 the register byte
	// becomes 0x85, and the dump has to split it again.
	odd.header = 5;
	odd.multifn = true;
	// Device 1 already holds the CardBus function on this host.
	host.add(0, 2, 0, odd);
	pci_conf_print(host.pc(), 2 << 11, nullptr);
	out = pcifix::take_console();
	EXPECT_NE(out.find("    Header Type: 0x05+multifunction (0x85)\n"), std::string::npos) << out;
	EXPECT_NE(out.find("  Type 5 header:\n    0x10:"), std::string::npos) << out;
	// The raw words are still dumped for an unknown type, and the device-dependent part begins at
	// 0x40.
	EXPECT_NE(out.find("\n\n    Don't know how to pretty-print type 5 header.\n\n"
			   "  Device-dependent header:\n    0x40:"),
	    std::string::npos) << out;
}

} // namespace
