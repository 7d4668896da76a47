// Names of PCI functions (vendor, product and class tables) and the decoded dump of a
// function's configuration space.
#include "dev/pci/pcivar.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Turns ID and class registers into text, either as a one-line description for attach messages or
// as a full dump of a function's 256 bytes of configuration space. Both paths share the same
// lookups, which return null for an unknown code so that the caller prints the number instead. The
// dump first takes a snapshot of all registers, picks a decoder by header type, and hands that
// snapshot to every printing step. The hardware is touched again here only when print_bar sizes a
// BAR, and it writes the snapshot's values back afterwards.
KERNEL_BEGIN

/* Only the functions this system drives or meets on its boards have names. */
const struct pci_vendor pci_vendors[] = {
	{0x001c, "Peak System Technik"},
	{0x1000, "Symbios Logic"},
	{0x1011, "Digital Equipment"},
	{0x1080, "Contaq Microsystems"},
	{0x8086, "Intel"},
	{0xffff, "INVALID VENDOR ID"},
};
// The vendor and product tables are bounded by these counts and have no terminator, unlike the
// class tables, so a new row needs no other change.
const int pci_nvendors = sizeof(pci_vendors) / sizeof(pci_vendors[0]);

const struct pci_product pci_products[] = {
	{0x1011, 0x0019, "DC21142/21143 10/100 Ethernet"},
	{0x1011, 0x0001, "DC21050 PCI-PCI Bridge"},
	{0x1000, 0x000f, "53c875/876"},
	{0x1080, 0xc693, "82C693 PCI-ISA Bridge"},
	{0x8086, 0x122e, "82371FB (PIIX) PCI-ISA Bridge"},
};
const int pci_nproducts = sizeof(pci_products) / sizeof(pci_products[0]);

namespace {

// Each subclass table ends in a null name. The terminator's code 0 is also a real subclass code,
// so a search must stop on the name and not on the code.
const struct pci_subclass pci_subclass_prehistoric[] = {
	{"miscellaneous", 0x00, nullptr}, {"VGA", 0x01, nullptr}, {nullptr, 0, nullptr},
};
const struct pci_subclass pci_subclass_mass_storage[] = {
	{"SCSI", 0x00, nullptr}, {"IDE", 0x01, nullptr}, {"floppy", 0x02, nullptr},
	{"IPI", 0x03, nullptr}, {"RAID", 0x04, nullptr}, {"ATA", 0x05, nullptr},
	{"SATA", 0x06, nullptr}, {"miscellaneous", 0x80, nullptr}, {nullptr, 0, nullptr},
};
const struct pci_subclass pci_subclass_network[] = {
	{"ethernet", 0x00, nullptr}, {"token ring", 0x01, nullptr}, {"FDDI", 0x02, nullptr},
	{"ATM", 0x03, nullptr}, {"ISDN", 0x04, nullptr}, {"WorldFip", 0x05, nullptr},
	{"PCMIG Multi Computing", 0x06, nullptr}, {"miscellaneous", 0x80, nullptr},
	{nullptr, 0, nullptr},
};
const struct pci_subclass pci_subclass_display[] = {
	{"VGA", 0x00, nullptr}, {"XGA", 0x01, nullptr}, {"3D", 0x02, nullptr},
	{"miscellaneous", 0x80, nullptr}, {nullptr, 0, nullptr},
};
const struct pci_subclass pci_subclass_multimedia[] = {
	{"video", 0x00, nullptr}, {"audio", 0x01, nullptr}, {"telephony", 0x02, nullptr},
	{"miscellaneous", 0x80, nullptr}, {nullptr, 0, nullptr},
};
const struct pci_subclass pci_subclass_memory[] = {
	{"RAM", 0x00, nullptr}, {"flash", 0x01, nullptr}, {"miscellaneous", 0x80, nullptr},
	{nullptr, 0, nullptr},
};
const struct pci_subclass pci_subclass_bridge[] = {
	{"host", 0x00, nullptr}, {"ISA", 0x01, nullptr}, {"EISA", 0x02, nullptr},
	{"MicroChannel", 0x03, nullptr}, {"PCI", 0x04, nullptr}, {"PCMCIA", 0x05, nullptr},
	{"NuBus", 0x06, nullptr}, {"CardBus", 0x07, nullptr}, {"RACEway", 0x08, nullptr},
	{"Semi-transparent PCI", 0x09, nullptr}, {"InfiniBand", 0x0a, nullptr},
	{"miscellaneous", 0x80, nullptr}, {nullptr, 0, nullptr},
};
const struct pci_subclass pci_subclass_communications[] = {
	{"serial", 0x00, nullptr}, {"parallel", 0x01, nullptr},
	{"multi-port serial", 0x02, nullptr}, {"modem", 0x03, nullptr}, {"GPIB", 0x04, nullptr},
	{"smartcard", 0x05, nullptr}, {"miscellaneous", 0x80, nullptr}, {nullptr, 0, nullptr},
};
const struct pci_subclass pci_subclass_system[] = {
	{"interrupt", 0x00, nullptr}, {"8237 DMA", 0x01, nullptr}, {"8254 timer", 0x02, nullptr},
	{"RTC", 0x03, nullptr}, {"PCI Hot-Plug", 0x04, nullptr}, {"miscellaneous", 0x80, nullptr},
	{nullptr, 0, nullptr},
};
const struct pci_subclass pci_subclass_input[] = {
	{"keyboard", 0x00, nullptr}, {"digitizer", 0x01, nullptr}, {"mouse", 0x02, nullptr},
	{"scanner", 0x03, nullptr}, {"game port", 0x04, nullptr}, {"miscellaneous", 0x80, nullptr},
	{nullptr, 0, nullptr},
};
const struct pci_subclass pci_subclass_dock[] = {
	{"generic", 0x00, nullptr}, {"miscellaneous", 0x80, nullptr}, {nullptr, 0, nullptr},
};
const struct pci_subclass pci_subclass_processor[] = {
	{"386", 0x00, nullptr}, {"486", 0x01, nullptr}, {"Pentium", 0x02, nullptr},
	{"Alpha", 0x10, nullptr}, {"PowerPC", 0x20, nullptr}, {"MIPS", 0x30, nullptr},
	{"Co-processor", 0x40, nullptr}, {nullptr, 0, nullptr},
};
const struct pci_subclass pci_subclass_serialbus[] = {
	{"Firewire", 0x00, nullptr}, {"ACCESS.bus", 0x01, nullptr}, {"SSA", 0x02, nullptr},
	{"USB", 0x03, nullptr}, {"Fiber Channel", 0x04, nullptr}, {"SMBus", 0x05, nullptr},
	{"InfiniBand", 0x06, nullptr}, {"IPMI", 0x07, nullptr}, {"SERCOS", 0x08, nullptr},
	{"CANbus", 0x09, nullptr}, {nullptr, 0, nullptr},
};
const struct pci_subclass pci_subclass_wireless[] = {
	{"IrDA", 0x00, nullptr}, {"Consumer IR", 0x01, nullptr}, {"RF", 0x10, nullptr},
	{"bluetooth", 0x11, nullptr}, {"broadband", 0x12, nullptr},
	{"802.11a (5 GHz)", 0x20, nullptr}, {"802.11b (2.4 GHz)", 0x21, nullptr},
	{"miscellaneous", 0x80, nullptr}, {nullptr, 0, nullptr},
};
const struct pci_subclass pci_subclass_i2o[] = {
	{"standard", 0x00, nullptr}, {nullptr, 0, nullptr},
};
// Codes here start at 1, so subclass 0 finds no row and is printed as a number.
const struct pci_subclass pci_subclass_satcom[] = {
	{"TV", 0x01, nullptr}, {"audio", 0x02, nullptr}, {"voice", 0x03, nullptr},
	{"data", 0x04, nullptr}, {nullptr, 0, nullptr},
};
const struct pci_subclass pci_subclass_crypto[] = {
	{"network/computing", 0x00, nullptr}, {"entertainment", 0x10, nullptr},
	{"miscellaneous", 0x80, nullptr}, {nullptr, 0, nullptr},
};
const struct pci_subclass pci_subclass_dasp[] = {
	{"DPIO", 0x00, nullptr}, {"Time and Frequency", 0x01, nullptr},
	{"synchronization", 0x10, nullptr}, {"management", 0x20, nullptr},
	{"miscellaneous", 0x80, nullptr}, {nullptr, 0, nullptr},
};

} // namespace

// Rows pair a class code with its subclass table. The row for 0xff has a null table, which
// find_subclass accepts; the last row's null name ends the search.
const struct pci_class_row pci_class[] = {
	{"prehistoric", 0x00, pci_subclass_prehistoric},
	{"mass storage", 0x01, pci_subclass_mass_storage},
	{"network", 0x02, pci_subclass_network},
	{"display", 0x03, pci_subclass_display},
	{"multimedia", 0x04, pci_subclass_multimedia},
	{"memory", 0x05, pci_subclass_memory},
	{"bridge", 0x06, pci_subclass_bridge},
	{"communications", 0x07, pci_subclass_communications},
	{"system", 0x08, pci_subclass_system},
	{"input", 0x09, pci_subclass_input},
	{"dock", 0x0a, pci_subclass_dock},
	{"processor", 0x0b, pci_subclass_processor},
	{"serial bus", 0x0c, pci_subclass_serialbus},
	{"wireless", 0x0d, pci_subclass_wireless},
	{"I2O", 0x0e, pci_subclass_i2o},
	{"satellite comm", 0x0f, pci_subclass_satcom},
	{"crypto", 0x10, pci_subclass_crypto},
	{"DASP", 0x11, pci_subclass_dasp},
	{"undefined", 0xff, nullptr},
	{nullptr, 0, nullptr},
};

// Takes the whole ID register and compares its vendor half. An all-ones ID, as read where no
// function answers, matches the 0xffff row and so still gets a name. The result points into the
// static table and must not be freed.
const char *
pci_findvendor(pcireg_t id)
{
	for (int i = 0; i < pci_nvendors; i++)
		if (pci_vendors[i].vendor == PCI_VENDOR(id))
			return pci_vendors[i].name;
	return nullptr;
}

// Both halves must match, since product numbers are unique only within one vendor.
const char *
pci_findproduct(pcireg_t id)
{
	for (int i = 0; i < pci_nproducts; i++)
		if (pci_products[i].vendor == PCI_VENDOR(id) &&
		    pci_products[i].product == PCI_PRODUCT(id))
			return pci_products[i].name;
	return nullptr;
}

namespace {

const struct pci_class_row *
find_class(unsigned code)
{
	for (const pci_class_row *c = pci_class; c->name; c++)
		if (c->class_code == code)
			return c;
	return nullptr;
}

const struct pci_subclass *
find_subclass(const pci_class_row *c, unsigned code)
{
	// Accepting a null class lets callers pass find_class's result straight on, without a test of
	// their own.
	if (c == nullptr || c->subclasses == nullptr)
		return nullptr;
	for (const pci_subclass *s = c->subclasses; s->name; s++)
		if (s->subclass == code)
			return s;
	return nullptr;
}

/* Appends to a description; nothing more once the buffer is full. */
struct Desc {
	char	*buf;
	size_t	size;
	size_t	len;

	// Member functions count the hidden this pointer as argument 1, so the format is argument 2
	// and the values begin at 3.
	void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
	{
		// One byte is kept for the terminator. A zero size is tested first, so buf is never
		// written when the caller gave no room.
		if (size == 0 || len + 1 >= size)
			return;
		va_list ap;
		va_start(ap, fmt);
		int n = vsnprintf(buf + len, size - len, fmt, ap);
		va_end(ap);
		if (n < 0)
			return;
		// vsnprintf returns the length it wanted, not the length it stored, so len can overshoot
		// and is pulled back to the terminator. With size 16, len 10 and n 9, len becomes 19 and
		// then 15, after which further calls return at once.
		len += (size_t)n;
		if (len >= size)
			len = size - 1;
	}
};

} // namespace

// As an ordinary definition this takes precedence over the weak one that panics. ID 0x122e8086
// with class register 0x06010002 and showclass set gives "Intel 82371FB (PIIX) PCI-ISA Bridge (ISA
// bridge, revision 0x02)". Text that does not fit is cut, always leaving a terminated string when
// l is above 0.
void
pci_devinfo(pcireg_t id, pcireg_t class_reg, int showclass, char *cp, size_t l)
{
	unsigned cls = PCI_CLASS(class_reg), sub = PCI_SUBCLASS(class_reg);
	unsigned iface = PCI_INTERFACE(class_reg), rev = PCI_REVISION(class_reg);
	const char *vendor = pci_findvendor(id), *product = pci_findproduct(id);
	const pci_class_row *c = find_class(cls);
	const pci_subclass *s = find_subclass(c, sub);

	if (l > 0)
		cp[0] = '\0';
	Desc d{cp, l, 0};
	// An unknown vendor implies an unknown product, because a product row is found by its vendor
	// too; both numbers are then shown.
	if (vendor == nullptr)
		d.add("%svendor 0x%04x product 0x%04x", "unknown ", PCI_VENDOR(id), PCI_PRODUCT(id));
	else if (product == nullptr)
		d.add("%s product 0x%04x", vendor, PCI_PRODUCT(id));
	else
		d.add("%s %s", vendor, product);
	if (!showclass)
		return;
	d.add(" (");
	if (c == nullptr)
		d.add("class 0x%02x, subclass 0x%02x", cls, sub);
	else if (s == nullptr)
		d.add("%s subclass 0x%02x", c->name, sub);
	else
		d.add("%s %s", s->name, c->name);
	// Zero interface and revision values are left out to keep the line short.
	if (iface != 0)
		d.add(", interface 0x%02x", iface);
	if (rev != 0)
		d.add(", revision 0x%02x", rev);
	d.add(")");
}

/* The dump. */

namespace {

/* Most entries 192 bytes of device-dependent space can hold: a walk ends there. */
constexpr int CAP_WALK_MAX = 48;

void
onoff(const char *label, pcireg_t reg, pcireg_t bit)
{
	printf("      %s: %s\n", label, (reg & bit) ? "on" : "off");
}

// Prints dwords from first up to, but not including, pastlast, four to a row. Offsets are in bytes
// and must be multiples of 4; regs is indexed by dword, hence the division.
void
print_regs(const pcireg_t *regs, int first, int pastlast)
{
	int i;
	for (i = first; i < pastlast; i += 4) {
		// The first dword gets a label even in mid-row: a dump from 0x48 starts with "0x48:" and
		// holds two values before the row ends at 0x4c.
		if (i == first || (i & 0xf) == 0)
			printf("    0x%02x:", i);
		printf(" 0x%08x", regs[i / 4]);
		if ((i & 0xf) == 0xc)
			printf("\n");
	}
	// Closes a partial last row. A range ending on a multiple of 16 has already had its newline,
	// so 0x48 needs one here and 0x100 does not.
	if (i & 0xf)
		printf("\n");
}

void
print_devsel(pcireg_t status)
{
	static const char *const names[] = {"fast", "medium", "slow", "unknown/reserved"};
	// Takes the 16-bit status value, already shifted down. Bits 9-10 select the name: status
	// 0x0280 gives 1, "medium". The mask keeps the index within the four names.
	unsigned v = (status >> 9) & 3;
	printf("      DEVSEL timing: ");
	printf("%s", names[v]);
	printf(" (0x%x)\n", v);
}

/* On/off lines for consecutive bits from first, one label each. */
void
onoff_run(pcireg_t reg, int first, const char *const *labels, int n)
{
	for (int i = 0; i < n; i++)
		onoff(labels[i], reg, 1u << (first + i));
}

/* A status register: bits from first to 8, the DEVSEL field, then bits 11-15. */
void
print_status_bits(pcireg_t st, int first, const char *const *low, const char *const *high)
{
	// The low array must hold 9 - first labels: five when first is 4, four when it is 5. The
	// secondary status callers pass 5, having no capability-list bit to show.
	onoff_run(st, first, low, 9 - first);
	print_devsel(st);
	onoff_run(st, 11, high, 5);
}

/* Bridge control: bits 0-3, then from bit 5 on. */
void
print_bridge_control(pcireg_t bc, const char *const *labels, int n)
{
	printf("    Bridge control register: 0x%04x\n", bc);
	// Bit 4 has no label, so labels[4] belongs to bit 5. With n = 7 the second run covers bits
	// 5-7, with n = 10 bits 5-10.
	onoff_run(bc, 0, labels, 4);
	onoff_run(bc, 5, labels + 4, n - 4);
}

void
print_common(const pcireg_t *regs)
{
	// One dword holds both registers: command in the low half, status in the high half. Each is
	// brought down to bits 0-15 so that the bit numbers below match.
	pcireg_t id = regs[0], cmd = regs[1] & 0xffff, status = regs[1] >> 16;
	pcireg_t cr = regs[2], bhlc = regs[3];
	const char *vendor = pci_findvendor(id), *product = pci_findproduct(id);

	if (vendor)
		printf("    Vendor Name: %s (0x%04x)\n", vendor, PCI_VENDOR(id));
	else
		printf("    Vendor ID: 0x%04x\n", PCI_VENDOR(id));
	if (product)
		printf("    Device Name: %s (0x%04x)\n", product, PCI_PRODUCT(id));
	else
		printf("    Device ID: 0x%04x\n", PCI_PRODUCT(id));

	printf("    Command register: 0x%04x\n", cmd);
	static const char *const cmdbits[] = {"I/O space accesses", "Memory space accesses",
	    "Bus mastering", "Special cycles", "MWI transactions", "Palette snooping",
	    "Parity error checking", "Address/data stepping", "System error (SERR)",
	    "Fast back-to-back transactions"};
	onoff_run(cmd, 0, cmdbits, 10);

	printf("    Status register: 0x%04x\n", status);
	static const char *const stlow[] = {"Capability List support", "66 MHz capable",
	    "User Definable Features (UDF) support", "Fast back-to-back capable",
	    "Data parity error detected"};
	static const char *const sthigh[] = {"Slave signaled Target Abort",
	    "Master received Target Abort", "Master received Master Abort",
	    "Asserted System Error (SERR)", "Parity error detected"};
	print_status_bits(status, 4, stlow, sthigh);

	// A subclass code means something only inside its class, so when the class is unknown both are
	// printed as numbers.
	const pci_class_row *c = find_class(PCI_CLASS(cr));
	const pci_subclass *s = find_subclass(c, PCI_SUBCLASS(cr));
	if (c) {
		printf("    Class Name: %s (0x%02x)\n", c->name, PCI_CLASS(cr));
		if (s)
			printf("    Subclass Name: %s (0x%02x)\n", s->name, PCI_SUBCLASS(cr));
		else
			printf("    Subclass ID: 0x%02x\n", PCI_SUBCLASS(cr));
	} else {
		printf("    Class ID: 0x%02x\n", PCI_CLASS(cr));
		printf("    Subclass ID: 0x%02x\n", PCI_SUBCLASS(cr));
	}
	printf("    Interface: 0x%02x\n", PCI_INTERFACE(cr));
	printf("    Revision ID: 0x%02x\n", PCI_REVISION(cr));
	printf("    BIST: 0x%02x\n", bhlc >> 24);
	// Bit 7 marks a multifunction device and the low seven bits give the layout. 0x80 prints as
	// "0x00+multifunction (0x80)".
	unsigned ht = (bhlc >> 16) & 0xff;
	printf("    Header Type: 0x%02x%s (0x%02x)\n", ht & 0x7f, (ht & 0x80) ? "+multifunction" : "",
	    ht);
	printf("    Latency Timer: 0x%02x\n", PCI_LATTIMER(bhlc));
	printf("    Cache Line Size: 0x%02x\n", PCI_CACHELINE(bhlc));
}

/*
 * One BAR; answers the bytes it took. A 64-bit BAR whose upper half would lie past the
 * last BAR register (end) has no upper register: it is shown unsized and nothing past
 * it is touched.
 */
int
print_bar(pci_chipset_tag_t pc, pcitag_t tag, const pcireg_t *regs, int reg, int end,
    const char *label, bool sizebar)
{
	// Works from the snapshot, so the base shown is the one from before sizing. An unimplemented
	// BAR reads 0 and is therefore also taken as a 4-byte one.
	pcireg_t rval = regs[reg / 4], mask = 0, rval64h = 0, mask64h = 0;
	bool is64 = (rval & PCI_MAPREG_TYPE_IO) == 0 &&
	    (rval & PCI_MAPREG_MEM_TYPE_MASK) == PCI_MAPREG_MEM_TYPE_64BIT;
	bool malformed = is64 && reg + 4 >= end;
	int width = is64 && !malformed ? 8 : 4;
	if (width == 8)
		rval64h = regs[(reg + 4) / 4];
	// Sizing writes to the device, so it is skipped for a zero BAR, for a function whose caller
	// forbids it, and where the upper half would fall on a register that is no BAR.
	bool sized = rval != 0 && sizebar && !malformed;
	if (sized) {
		// Interrupts stay blocked while the BAR holds all ones, since a handler reaching the
		// device then would miss it. The level is dropped again before the slow printing starts.
		int s = splhigh();
		pci_conf_write(pc, tag, reg, 0xffffffff);
		mask = pci_conf_read(pc, tag, reg);
		pci_conf_write(pc, tag, reg, rval);
		// The low half is restored before the upper one is probed, so the two are never all ones
		// together; each restore uses the value from the snapshot.
		if (width == 8) {
			pci_conf_write(pc, tag, reg + 4, 0xffffffff);
			mask64h = pci_conf_read(pc, tag, reg + 4);
			pci_conf_write(pc, tag, reg + 4, rval64h);
		}
		splx(s);
	}

	printf("    Base address register at 0x%02x", reg);
	if (label)
		printf(" (%s)", label);
	printf("\n      ");
	if (rval == 0) {
		printf("not implemented(?)\n");
		return width;
	}
	printf("type: ");
	bool io = rval & PCI_MAPREG_TYPE_IO;
	if (io) {
		// Upper mask bits that stay zero show a decoder of 16 address lines. Without sizing the
		// mask is 0 and would always suggest 16, so nothing is claimed.
		if (sized)
			printf("%d-bit ", (mask & 0xffff0000) ? 32 : 16);
		printf("i/o\n");
	} else {
		static const char *const types[] = {"32-bit", "32-bit-1M", "64-bit", "unknown (XXX)"};
		// Bits 1-2 index the names, so a 64-bit BAR (value 2) picks the third and the reserved
		// value 3 the last.
		printf("%s %sprefetchable memory\n", types[(rval >> 1) & 3],
		    (rval & PCI_MAPREG_MEM_PREFETCHABLE) ? "" : "non");
	}
	pcireg_t addrmask = io ? PCI_MAPREG_IO_ADDR_MASK : PCI_MAPREG_MEM_ADDR_MASK;
	uint64_t base = ((uint64_t)rval64h << 32) | (rval & addrmask);
	// The type bits are masked off before the halves are joined, or the lowest set bit would be
	// one of them. Upper mask 0xfffffffe over a zero low half gives 0x200000000, an 8 GB region;
	// pci_mem_find would refuse to map it, but the dump can still show it.
	uint64_t m = ((uint64_t)mask64h << 32) | (mask & addrmask);
	if (is64)
		printf("      base: 0x%016llx, ", (unsigned long long)base);
	else
		printf("      base: 0x%08x, ", (pcireg_t)base);
	if (!sized)
		printf("not sized");
	else if (is64)
		printf("size: 0x%016llx", (unsigned long long)(m & -m));
	else
		printf("size: 0x%08x", (pcireg_t)(m & -m));
	printf("\n");
	return width;
}

void
print_intr_pin(unsigned pin)
{
	printf("    Interrupt pin: 0x%02x ", pin);
	static const char *const names[] = {"(none)", "(pin A)", "(pin B)", "(pin C)", "(pin D)"};
	// Only values 0 to 4 have names; the bound keeps a larger pin number from indexing past the
	// array.
	printf("%s", pin <= 4 ? names[pin] : "(? ? ?)");
	printf("\n");
}

void
print_type0(pci_chipset_tag_t pc, pcitag_t tag, const pcireg_t *regs, bool sizebars)
{
	// Each BAR tells how far to advance, so a 64-bit one skips its own upper half. print_bar
	// returns 8 only if that half lies before the end, so the loop stops exactly at PCI_MAPREG_END
	// after three to six BARs.
	for (int reg = PCI_MAPREG_START; reg < PCI_MAPREG_END;)
		reg += print_bar(pc, tag, regs, reg, PCI_MAPREG_END, nullptr, sizebars);
	printf("    Cardbus CIS Pointer: 0x%08x\n", regs[0x28 / 4]);
	printf("    Subsystem vendor ID: 0x%04x\n", regs[0x2c / 4] & 0xffff);
	printf("    Subsystem ID: 0x%04x\n", regs[0x2c / 4] >> 16);
	printf("    Expansion ROM Base Address: 0x%08x\n", regs[0x30 / 4]);
	// This mask is applied to the whole command/status dword, not to the shifted status half used
	// by print_common. Without the bit, offset 0x34 is shown as a reserved register.
	if (regs[1] & PCI_STATUS_CAPLIST_SUPPORT)
		printf("    Capability list pointer: 0x%02x\n", regs[0x34 / 4] & 0xff);
	else
		printf("    Reserved @ 0x34: 0x%08x\n", regs[0x34 / 4]);
	printf("    Reserved @ 0x38: 0x%08x\n", regs[0x38 / 4]);
	pcireg_t intr = regs[0x3c / 4];
	printf("    Maximum Latency: 0x%02x\n", PCI_MAX_LAT(intr));
	printf("    Minimum Grant: 0x%02x\n", PCI_MIN_GNT(intr));
	print_intr_pin(PCI_INTERRUPT_PIN(intr));
	printf("    Interrupt line: 0x%02x\n", PCI_INTERRUPT_LINE(intr));
}

void
print_type1(pci_chipset_tag_t pc, pcitag_t tag, const pcireg_t *regs, bool sizebars)
{
	// A bridge has two BARs, at 0x10 and 0x14. The end of 0x18 matters: the bus numbers live
	// there, and probing that dword as an upper half would overwrite them.
	for (int reg = PCI_MAPREG_START; reg < 0x18;)
		reg += print_bar(pc, tag, regs, reg, 0x18, nullptr, sizebars);
	// Four byte-wide fields, lowest first: 0x40020100 reads as primary 0, secondary 1, subordinate
	// 2 and latency timer 0x40.
	pcireg_t bus = regs[0x18 / 4];
	printf("    Primary bus number: 0x%02x\n", bus & 0xff);
	printf("    Secondary bus number: 0x%02x\n", (bus >> 8) & 0xff);
	printf("    Subordinate bus number: 0x%02x\n", (bus >> 16) & 0xff);
	printf("    Secondary bus latency timer: 0x%02x\n", bus >> 24);
	// The I/O base and limit bytes share this dword with the secondary status in its high half;
	// their upper 16 bits sit apart at 0x30.
	pcireg_t io = regs[0x1c / 4], st = io >> 16;
	printf("    Secondary status register: 0x%04x\n", st);
	static const char *const low[] = {"66 MHz capable", "User Definable Features (UDF) support",
	    "Fast back-to-back capable", "Data parity error detected"};
	static const char *const high[] = {"Signaled Target Abort", "Received Target Abort",
	    "Received Master Abort", "System Error", "Parity Error"};
	print_status_bits(st, 5, low, high);
	printf("    I/O region:\n");
	printf("      base register:  0x%02x\n", io & 0xff);
	printf("      limit register: 0x%02x\n", (io >> 8) & 0xff);
	printf("      base upper 16 bits register:  0x%04x\n", regs[0x30 / 4] & 0xffff);
	printf("      limit upper 16 bits register: 0x%04x\n", regs[0x30 / 4] >> 16);
	printf("    Memory region:\n");
	printf("      base register:  0x%04x\n", regs[0x20 / 4] & 0xffff);
	printf("      limit register: 0x%04x\n", regs[0x20 / 4] >> 16);
	printf("    Prefetchable memory region:\n");
	printf("      base register:  0x%04x\n", regs[0x24 / 4] & 0xffff);
	printf("      limit register: 0x%04x\n", regs[0x24 / 4] >> 16);
	printf("      base upper 32 bits register:  0x%08x\n", regs[0x28 / 4]);
	printf("      limit upper 32 bits register: 0x%08x\n", regs[0x2c / 4]);
	if (regs[1] & PCI_STATUS_CAPLIST_SUPPORT)
		printf("    Capability list pointer: 0x%02x\n", regs[0x34 / 4] & 0xff);
	else
		printf("    Reserved @ 0x34: 0x%08x\n", regs[0x34 / 4]);
	printf("    Expansion ROM Base Address: 0x%08x\n", regs[0x38 / 4]);
	// The top half of this dword is the bridge control register here, where a type 0 header has
	// its grant and latency bytes.
	pcireg_t intr = regs[0x3c / 4], bc = intr >> 16;
	printf("    Interrupt line: 0x%02x\n", PCI_INTERRUPT_LINE(intr));
	print_intr_pin(PCI_INTERRUPT_PIN(intr));
	static const char *const bcbits[] = {"Parity error response", "Secondary SERR forwarding",
	    "ISA enable", "VGA enable", "Master abort reporting", "Secondary bus reset",
	    "Fast back-to-back capable"};
	print_bridge_control(bc, bcbits, 7);
}

void
print_type2(pci_chipset_tag_t pc, pcitag_t tag, const pcireg_t *regs, bool sizebars)
{
	// There is a single BAR, so its width is not needed. The end of 0x14 makes one that claims to
	// be 64-bit print unsized, leaving the capability pointer and status at 0x14 alone.
	print_bar(pc, tag, regs, 0x10, 0x14, "CardBus socket/ExCA registers", sizebars);
	pcireg_t r14 = regs[0x14 / 4], st = r14 >> 16;
	if (regs[1] & PCI_STATUS_CAPLIST_SUPPORT)
		printf("    Capability list pointer: 0x%02x\n", r14 & 0xff);
	else
		printf("    Reserved @ 0x14: 0x%04x\n", r14 & 0xffff);
	printf("    Secondary status register: 0x%04x\n", st);
	static const char *const low[] = {"66 MHz capable", "User Definable Features (UDF) support",
	    "Fast back-to-back capable", "Data parity error detection"};
	static const char *const high[] = {
	    "PCI target aborts terminate CardBus bus master transactions",
	    "CardBus target aborts terminate PCI bus master transactions",
	    "Bus initiator aborts terminate initiator transactions", "System error", "Parity error"};
	print_status_bits(st, 5, low, high);
	pcireg_t bus = regs[0x18 / 4];
	printf("    PCI bus number: 0x%02x\n", bus & 0xff);
	printf("    CardBus bus number: 0x%02x\n", (bus >> 8) & 0xff);
	printf("    Subordinate bus number: 0x%02x\n", (bus >> 16) & 0xff);
	printf("    CardBus latency timer: 0x%02x\n", bus >> 24);
	static const char *const regions[] = {"    CardBus memory region 0:\n",
	    "    CardBus memory region 1:\n", "    CardBus I/O region 0:\n",
	    "    CardBus I/O region 1:\n"};
	// Base and limit pairs are 8 bytes apart: region 0 uses 0x1c and 0x20, region 3 uses 0x34 and
	// 0x38. The order of the labels must follow that of the registers.
	for (int i = 0; i < 4; i++) {
		printf("%s", regions[i]);
		printf("      base register:  0x%08x\n", regs[(0x1c + 8 * i) / 4]);
		printf("      limit register: 0x%08x\n", regs[(0x20 + 8 * i) / 4]);
	}
	pcireg_t intr = regs[0x3c / 4], bc = intr >> 16;
	printf("    Interrupt line: 0x%02x\n", PCI_INTERRUPT_LINE(intr));
	print_intr_pin(PCI_INTERRUPT_PIN(intr));
	static const char *const bcbits[] = {"Parity error response", "CardBus SERR forwarding",
	    "ISA enable", "VGA enable", "CardBus master abort reporting", "CardBus reset",
	    "Functional interrupts routed by ExCA registers", "Memory window 0 prefetchable",
	    "Memory window 1 prefetchable", "Write posting enable"};
	print_bridge_control(bc, bcbits, 10);
	printf("    Subsystem vendor ID: 0x%04x\n", regs[0x40 / 4] & 0xffff);
	printf("    Subsystem ID: 0x%04x\n", regs[0x40 / 4] >> 16);
	// This BAR lies beyond the usual 0x40-byte header, which is why pci_conf_print starts the
	// device-dependent part of this type at 0x48.
	print_bar(pc, tag, regs, 0x44, 0x48, "legacy-mode registers", sizebars);
}

// The answer points either to a constant string or into buf, so it is good only until buf is
// reused; print_caplist prints it before the next call.
const char *
cap_name(unsigned id, pcireg_t dword, char *buf, size_t len)
{
	// Indexed by capability ID. The null entries for 1 and 2 are never reached, as those IDs are
	// handled first; the one for 13 falls through to "unknown".
	static const char *const names[] = {"reserved", nullptr, nullptr, "VPD", "SlotID", "MSI",
	    "CompactPCI Hot-swapping", "PCI-X", "LDT", "Vendor-specific", "Debug Port",
	    "CompactPCI Resource Control", "Hot-Plug", nullptr, "AGP 8x", "Secure Device",
	    "PCI Express", "MSI-X"};
	if (id == 1) {
		snprintf(buf, len, "Power Management, rev. %d.0", (int)(dword & 7));
		return buf;
	}
	if (id == 2) {
		// Major and minor revision sit in neighbouring four-bit fields: 0x00200002 prints as "AGP,
		// rev. 2.0".
		snprintf(buf, len, "AGP, rev. %d.%d", (int)((dword >> 20) & 0xf),
		    (int)((dword >> 16) & 0xf));
		return buf;
	}
	if (id < sizeof(names) / sizeof(names[0]) && names[id])
		return names[id];
	return "unknown";
}

/* Stops at a malformed pointer or after the most entries the space can hold. */
void
print_caplist(const pcireg_t *regs, int capptr)
{
	char buf[40];
	// capptr is the offset of the register that holds the pointer, which differs by header type;
	// its low byte is the first entry's offset.
	int ptr = regs[capptr / 4] & 0xff;
	// A zero pointer ends the list. The count ends a list that loops back on itself, since entries
	// are dword-aligned and 192 / 4 = 48 of them fill the space.
	for (int n = 0; ptr != 0 && n < CAP_WALK_MAX; n++) {
		// Entries must be aligned and lie past the standard header. As ptr is at most 0xff, an
		// aligned one is at most 0xfc, so the index below stays within the 64 dwords of the
		// snapshot.
		if ((ptr & 3) || ptr < 0x40)
			break;
		pcireg_t dw = regs[ptr / 4];
		printf("  Capability register at 0x%02x\n", ptr);
		printf("    type: 0x%02x (", dw & 0xff);
		printf("%s", cap_name(dw & 0xff, dw, buf, sizeof(buf)));
		printf(")\n");
		// Byte 1 of an entry links to the next: 0x00025001 at 0x40 leads to offset 0x50.
		ptr = (dw >> 8) & 0xff;
	}
}

} // namespace

// Dumps one function to the console. This is not purely a read: unless the function is a host
// bridge, its nonzero BARs are briefly overwritten to size them. printfn may be null; otherwise it
// gets the snapshot, a local array that is gone once this returns.
void
pci_conf_print(pci_chipset_tag_t pc, pcitag_t tag,
    void (*printfn)(pci_chipset_tag_t, pcitag_t, const pcireg_t *))
{
	pcireg_t regs[64];

	printf("PCI configuration registers:\n");
	// Everything is read before any BAR is probed, so raw rows and decoded fields agree with each
	// other.
	for (int off = 0; off < 256; off += 4)
		regs[off / 4] = pci_conf_read(pc, tag, off);

	// A host bridge's BARs are decoded but never written, as disturbing them could cut off the
	// path to memory or to the bus itself.
	bool sizebars = !(PCI_CLASS(regs[2]) == PCI_CLASS_BRIDGE &&
	    PCI_SUBCLASS(regs[2]) == PCI_SUBCLASS_BRIDGE_HOST);

	printf("  Common header:\n");
	print_regs(regs, 0, 0x10);
	printf("\n");
	print_common(regs);
	printf("\n");

	// The multifunction bit is dropped, so header byte 0x81 still selects the bridge layout.
	int type = (regs[3] >> 16) & 0x7f;
	const char *name = nullptr;
	void (*decoder)(pci_chipset_tag_t, pcitag_t, const pcireg_t *, bool) = nullptr;
	// These defaults serve an unknown header type: with no decoder and a capptr of 0 the raw rows
	// are still printed, but no capability list is followed.
	int capptr = 0, ddstart = 0x40;
	switch (type) {
	case 0:
		name = "\"normal\" device";
		decoder = print_type0;
		capptr = PCI_CAPLISTPTR_REG;
		break;
	case 1:
		name = "PCI-PCI bridge";
		decoder = print_type1;
		capptr = PCI_CAPLISTPTR_REG;
		break;
	case 2:
		name = "PCI-CardBus bridge";
		decoder = print_type2;
		capptr = PCI_CARDBUS_CAPLISTPTR_REG;
		ddstart = 0x48;
		break;
	}

	printf("  Type %d ", type);
	if (name)
		printf("(%s) ", name);
	printf("header:\n");
	print_regs(regs, 0x10, ddstart);
	printf("\n");
	if (decoder)
		decoder(pc, tag, regs, sizebars);
	else
		printf("    Don't know how to pretty-print type %d header.\n", type);
	printf("\n");

	// Both tests are needed: the status bit says that a list exists, and capptr that this layout
	// has a known place for its head.
	if ((regs[1] & PCI_STATUS_CAPLIST_SUPPORT) && capptr != 0) {
		print_caplist(regs, capptr);
		printf("\n");
	}

	printf("  Device-dependent header:\n");
	// Begins where the header rows stopped, so together the three raw dumps cover all 256 bytes
	// with no gap or overlap.
	print_regs(regs, ddstart, 256);
	printf("\n");
	if (printfn)
		printfn(pc, tag, regs);
	else
		printf("    Don't know how to pretty-print device-dependent header.\n");
	printf("\n");
}

KERNEL_END
