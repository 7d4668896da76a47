// Cards whose CIS is known to be wrong, described here instead; and the CIS printout.
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "kern/malloc.h"
#include "kern/systm.h"

// Replaces what was parsed from a card's CIS with built-in descriptions when the card matches a
// table row, and prints the resulting card description to the console. Each row pairs one function
// template with one configuration entry template, and pcmcia_check_cis_quirks copies matching rows
// into freshly allocated nodes on the card's function list. pcmcia_print_cis walks that same list,
// so run after the quirk check it shows the replaced data. The templates are constants shared by
// several rows and are only read; the card's list holds the copies.
KERNEL_BEGIN

namespace {

// One row gives one function with one configuration entry. A row is keyed either by the two codes
// or by the CIS strings, and a card with two functions takes two rows with the same key.
struct pcmcia_cis_quirk {
	int32_t manufacturer;
	int32_t product;
	const char *cis1_info[4];
	const struct pcmcia_function *pf;
	const struct pcmcia_config_table_entry *cfe;
};

// Builds an entry with a single I/O window. The empty initialiser leaves everything else zero, so
// num_memspace and maxtwins are 0 and the printout skips both.
constexpr struct pcmcia_config_table_entry
io_entry(int number, int flags, u_long iomask, u_long start, u_long length, int irqmask)
{
	struct pcmcia_config_table_entry e = {};
	e.number = number;
	e.flags = flags;
	e.iftype = PCMCIA_IFTYPE_IO;
	e.num_iospace = 1;
	e.iomask = iomask;
	e.iospace[0].length = length;
	e.iospace[0].start = start;
	e.irqmask = irqmask;
	return e;
}

// Fills in only the identity and register location of a function. Its entry list, sc and child
// stay zero here; the list is set up on the copy.
constexpr struct pcmcia_function
function(int number, int cls, int last, u_long base, u_long mask)
{
	struct pcmcia_function f = {};
	f.number = number;
	f.function = cls;
	f.last_config_index = last;
	f.ccr_base = base;
	f.ccr_mask = mask;
	return f;
}

const struct pcmcia_function pf_combo1_net = function(0, PCMCIA_FUNCTION_NETWORK, 7, 0x800, 0x63);
const struct pcmcia_function pf_combo1_serial = function(1, PCMCIA_FUNCTION_SERIAL, 0x27, 0x900, 0x63);
const struct pcmcia_function pf_combo2_net = function(0, PCMCIA_FUNCTION_NETWORK, 7, 0x1000, 0x267);
const struct pcmcia_function pf_combo2_serial = function(1, PCMCIA_FUNCTION_SERIAL, 0x27, 0x1100, 0x277);
const struct pcmcia_function pf_row6 = function(0, PCMCIA_FUNCTION_NETWORK, 1, 0x100, 1);
const struct pcmcia_function pf_row7 = function(0, PCMCIA_FUNCTION_NETWORK, 0x23, 0x3f8, 3);
const struct pcmcia_function pf_row8 = function(0, PCMCIA_FUNCTION_NETWORK, 0x21, 0x3e0, 1);
const struct pcmcia_function pf_row9 = function(0, PCMCIA_FUNCTION_NETWORK, 0x21, 0xfe0, 0xf);

// The flags are PCMCIA_CFE_ bits: 0x0130 is IRQLEVEL 0x0100, IO16 0x0020 and IO8 0x0010. Here 4
// address lines go with a window of 0x10 ports.
const struct pcmcia_config_table_entry cfe_combo1_net = io_entry(7, 0x0130, 4, 0, 0x10, 0xffff);
const struct pcmcia_config_table_entry cfe_combo1_serial = io_entry(0x27, 0x0110, 3, 0, 8, 0xffff);
const struct pcmcia_config_table_entry cfe_combo2_net = io_entry(7, 0x0130, 5, 0, 0x20, 0xffff);
const struct pcmcia_config_table_entry cfe_combo2_serial = io_entry(0x27, 0x0110, 3, 0, 8, 0xffff);
const struct pcmcia_config_table_entry cfe_row6 = io_entry(1, 0x002f, 5, 0x300, 0x20, 0xdeb8);
const struct pcmcia_config_table_entry cfe_row7 = io_entry(0x20, 0x0121, 5, 0x300, 0x20, 0xdeb8);
const struct pcmcia_config_table_entry cfe_row8 = io_entry(0x21, 0x01a0, 6, 0x100, 0x40, 0xffff);
const struct pcmcia_config_table_entry cfe_row9 = io_entry(0x0c, 0x01b5, 10, 0x140, 0x20, 0xffff);

// Marks a row that is matched by strings; it equals both the invalid vendor and the invalid
// product code.
constexpr int32_t N = -1;
// Rows for one card must stand together, in the order its functions should appear on the list. For
// codes 0x0101 and 0x0035 the first two rows match, giving function 0 for the network and function
// 1 for the serial port.
const struct pcmcia_cis_quirk pcmcia_cis_quirks[] = {
	{0x0101, 0x0035, {nullptr, nullptr, nullptr, nullptr}, &pf_combo1_net, &cfe_combo1_net},
	{0x0101, 0x0035, {nullptr, nullptr, nullptr, nullptr}, &pf_combo1_serial, &cfe_combo1_serial},
	{0x0101, 0x003d, {nullptr, nullptr, nullptr, nullptr}, &pf_combo1_net, &cfe_combo1_net},
	{0x0101, 0x003d, {nullptr, nullptr, nullptr, nullptr}, &pf_combo1_serial, &cfe_combo1_serial},
	{0x0101, 0x0556, {nullptr, nullptr, nullptr, nullptr}, &pf_combo2_net, &cfe_combo2_net},
	{0x0101, 0x0556, {nullptr, nullptr, nullptr, nullptr}, &pf_combo2_serial, &cfe_combo2_serial},
	{N, N, {"SVEC", "FD605 PCMCIA EtherNet Card", nullptr, nullptr}, &pf_row6, &cfe_row6},
	{N, N, {"NDC", "Ethernet", "A", nullptr}, &pf_row7, &cfe_row7},
	{0xc250, 0x0002, {nullptr, nullptr, nullptr, nullptr}, &pf_row8, &cfe_row8},
	{N, N, {"PCMCIA MBH10302", "01", nullptr, nullptr}, &pf_row9, &cfe_row9},
};

} // namespace

void
pcmcia_check_cis_quirks(struct pcmcia_softc *sc)
{
	struct pcmcia_card *card = &sc->card;
	const struct pcmcia_function *last_pf = nullptr;
	struct pcmcia_function *pf = nullptr;
	bool wiped = false;
	// During early boot, while cold is set, the allocation must not sleep, so it can fail; a
	// failure ends in the panics below.
	const int wait = cold ? M_NOSLEEP : M_WAITOK;

	for (const auto &q : pcmcia_cis_quirks) {
		// The tests for invalid codes matter: a card without codes carries -1 and -1, which would
		// otherwise equal every row keyed by strings.
		bool bycode = card->manufacturer == q.manufacturer && card->product == q.product &&
		    card->manufacturer != PCMCIA_VENDOR_INVALID &&
		    card->product != PCMCIA_PRODUCT_INVALID;
		// Both sides need their first two strings before strcmp runs. Rows keyed by codes hold
		// null strings and so can't match this way.
		bool bystr = q.cis1_info[0] != nullptr && q.cis1_info[1] != nullptr &&
		    card->cis1_info[0] != nullptr && card->cis1_info[1] != nullptr &&
		    strcmp(card->cis1_info[0], q.cis1_info[0]) == 0 &&
		    strcmp(card->cis1_info[1], q.cis1_info[1]) == 0;
		if (!bycode && !bystr)
			continue;
		if (!wiped) {
			if (pcmcia_verbose) {
				printf("%s: using CIS quirks for ", sc->dev.dv_xname);
				for (int j = 0; j < 4 && card->cis1_info[j] != nullptr; j++)
					printf("%s%s", j ? ", " : "", card->cis1_info[j]);
				printf("\n");
			}
			// The parsed functions are dropped once, at the first matching row. Doing it again at
			// a later row would throw away the functions just added from the table.
			pcmcia_free_pf(&card->pf_head);
			wiped = true;
		}
		// Compares template addresses, not contents. Adjacent matching rows that share one
		// template would add their entries to a single function, while a different template starts
		// a new one.
		if (q.pf != last_pf) {
			pf = static_cast<struct pcmcia_function *>(malloc(sizeof(struct pcmcia_function), M_DEVBUF, wait));
			if (pf == nullptr)
				panic("pcmcia_check_cis_quirks: malloc pf");
			*pf = *q.pf;
			// The copy brought the template's zeroed list head with it, so the list must be
			// initialised before an entry is inserted.
			simpleq_init(&pf->cfe_head);
			simpleq_insert_tail(&card->pf_head, pf, &pcmcia_function::pf_list);
			last_pf = q.pf;
		}
		auto *cfe = static_cast<struct pcmcia_config_table_entry *>(
		    malloc(sizeof(struct pcmcia_config_table_entry), M_DEVBUF, wait));
		if (cfe == nullptr)
			panic("pcmcia_check_cis_quirks: malloc cfe");
		*cfe = *q.cfe;
		simpleq_insert_tail(&pf->cfe_head, cfe, &pcmcia_config_table_entry::cfe_list);
	}
}

namespace {

// Indexed by the function class, so the order is fixed and the last name must sit at
// PCMCIA_FUNCTION_INSTRUMENT, the upper bound tested before the lookup.
const char *const class_names[] = {"multi-function", "memory", "serial port",
    "parallel port", "fixed disk", "video adapter", "network adapter",
    "auto incrementing mass storage", "SCSI bridge", "Security services", "Instrument"};

// Name b belongs to flag bit 1 << b, in the order of the PCMCIA_CFE_ values. Flags 0x0130 have
// bits 4, 5 and 8 set and print as io8 io16 irqlevel.
const char *const flag_names[] = {" mwait_required", " rdybsy_active", " wp_active",
    " bvd_active", " io8", " io16", " irqshare", " irqpulse", " irqlevel", " powerdown",
    " readonly", " audio"};

} // namespace

void
pcmcia_print_cis(struct pcmcia_softc *sc)
{
	struct pcmcia_card *card = &sc->card;
	const char *name = sc->dev.dv_xname;

	printf("%s: CIS version ", name);
	if (card->cis1_major == 4) {
		if (card->cis1_minor == 0)
			printf("PCMCIA 1.0\n");
		else if (card->cis1_minor == 1)
			printf("PCMCIA 2.0 or 2.1\n");
	} else if (card->cis1_major >= 5) {
		printf("PC Card Standard %d.%d\n", card->cis1_major, card->cis1_minor);
	} else {
		printf("unknown (major=%d, minor=%d)\n", card->cis1_major, card->cis1_minor);
	}

	printf("%s: CIS info: ", name);
	// Stops at the first null string, so later strings are not shown after a gap.
	for (int i = 0; i < 4 && card->cis1_info[i] != nullptr; i++)
		printf("%s%s", i ? ", " : "", card->cis1_info[i]);
	printf("\n");
	printf("%s: Manufacturer code 0x%x, product 0x%x\n", name, card->manufacturer,
	    card->product);

	for (auto *pf = simpleq_first(&card->pf_head); pf != nullptr;
	     pf = simpleq_next(pf, &pcmcia_function::pf_list)) {
		printf("%s: function %d: ", name, pf->number);
		if (pf->function == PCMCIA_FUNCTION_UNSPEC)
			printf("unspecified");
		else if (pf->function >= 0 && pf->function <= PCMCIA_FUNCTION_INSTRUMENT)
			printf("%s", class_names[pf->function]);
		else
			printf("unknown (%d)", pf->function);
		// The disk interface shares a union with the network address length, so it means something
		// only once the class is known to be disk.
		if (pf->function == PCMCIA_FUNCTION_DISK &&
		    pf->pf_funce_disk_interface == PCMCIA_TPLFE_DDI_PCCARD_ATA)
			printf("(ata)");
		printf(", ccr addr %lx mask %lx\n", pf->ccr_base, pf->ccr_mask);

		for (auto *cfe = simpleq_first(&pf->cfe_head); cfe != nullptr;
		     cfe = simpleq_next(cfe, &pcmcia_config_table_entry::cfe_list)) {
			printf("%s: function %d, config table entry %d: ", name, pf->number,
			    cfe->number);
			if (cfe->iftype == PCMCIA_IFTYPE_MEMORY)
				printf("memory card");
			else if (cfe->iftype == PCMCIA_IFTYPE_IO)
				printf("I/O card");
			else
				printf("card type unknown");
			printf("; irq mask %x", cfe->irqmask);
			if (cfe->num_iospace) {
				printf("; iomask %lx, iospace", cfe->iomask);
				for (int i = 0; i < cfe->num_iospace; i++) {
					printf(" %lx", cfe->iospace[i].start);
					// The end shown is inclusive: start 0x300 with length 0x20 prints as 300-31f.
					// A zero length prints the start alone, since the subtraction would give an
					// end below it.
					if (cfe->iospace[i].length)
						printf("-%lx", cfe->iospace[i].start +
						    cfe->iospace[i].length - 1);
				}
			}
			if (cfe->num_memspace) {
				printf("; memspace");
				for (int i = 0; i < cfe->num_memspace; i++) {
					printf(" %lx", cfe->memspace[i].cardaddr);
					if (cfe->memspace[i].length)
						printf("-%lx", cfe->memspace[i].cardaddr +
						    cfe->memspace[i].length - 1);
					// A host address of zero is left out, so only windows that name one get the @
					// part.
					if (cfe->memspace[i].hostaddr)
						printf("@%lx", cfe->memspace[i].hostaddr);
				}
			}
			if (cfe->maxtwins)
				printf("; maxtwins %d", cfe->maxtwins);
			printf(";");
			for (int b = 0; b < 12; b++)
				if (cfe->flags & (1 << b))
					printf("%s", flag_names[b]);
			printf("\n");
		}
	}
	if (card->error)
		printf("%s: %d errors found while parsing CIS\n", name, (int)card->error);
}

KERNEL_END
