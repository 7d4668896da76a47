// The PCI layer on the board, through the bridge's real configuration cycles: an
// enumeration of the simulated bus 0, a description, BAR probes and a capability lookup
// with the board's 32-bit pointers and record sizes.
#include "ktest.h"
#include "dev/pci/pcivar.h"
#include "vorir/p5064var.h"

namespace {

struct pci_attach_info found[8];
int nfound;

int
collect(struct pci_attach_info *pa)
{
	if (nfound < 8)
		found[nfound] = *pa;
	nfound++;
	return 0;
}

} // namespace

void
pci_enumeration(int *failures)
{
	static struct pci_softc sc;
	sc.sc_pc = &p5064_configuration.pci_chipset;
	sc.sc_bus = 0;
	sc.sc_maxndevs = pci_bus_maxdevs(sc.sc_pc, 0);
	sc.sc_flags = PCI_FLAGS_IO_ENABLED | PCI_FLAGS_MEM_ENABLED;
	KT_CHECK_EQ(sc.sc_maxndevs, 32);

	const int wild[2] = {-1, -1};
	nfound = 0;
	KT_CHECK_EQ(pci_enumerate_bus(&sc, wild, collect, nullptr), 0);
	/* The on-board Ethernet at device 0, then the PCI-ISA bridge at device 2: the
	 * bridge and its two IDE functions. */
	KT_CHECK_EQ(nfound, 4);
	KT_CHECK_EQ(found[0].pa_device, 0);
	KT_CHECK_EQ(found[0].pa_function, 0);
	KT_CHECK_EQ(found[0].pa_id, 0x00191011u);
	KT_CHECK_EQ(found[0].pa_class >> 8, 0x020000u);
	for (int i = 1; i < nfound && i < 8; i++) {
		KT_CHECK_EQ(found[i].pa_device, 2);
		KT_CHECK_EQ(found[i].pa_function, i - 1);
		KT_CHECK_EQ(found[i].pa_id, 0xc6931080u);
		KT_CHECK_EQ(found[i].pa_tag, (pcitag_t)(2 << 11 | (i - 1) << 8));
		KT_CHECK_EQ(found[i].pa_intrtag, found[i].pa_tag);
	}
	KT_CHECK_EQ(found[1].pa_class >> 8, 0x060100u);
	KT_CHECK_EQ(found[2].pa_class >> 8, 0x010180u);

	char buf[256];
	pci_devinfo(found[0].pa_id, found[0].pa_class, 1, buf, sizeof(buf));
	KT_CHECK_EQ(strcmp(buf, "Digital Equipment DC21142/21143 10/100 Ethernet (ethernet network, revision 0x41)"), 0);
	pci_devinfo(found[1].pa_id, found[1].pa_class, 1, buf, sizeof(buf));
	KT_CHECK_EQ(strcmp(buf, "Contaq Microsystems 82C693 PCI-ISA Bridge (ISA bridge)"), 0);
	pci_devinfo(0x56781234, 0, 0, buf, sizeof(buf));
	KT_CHECK_EQ(strcmp(buf, "unknown vendor 0x1234 product 0x5678"), 0);

	/* An absent function has no BARs, a bridge without a list no capabilities. */
	pcitag_t absent = pci_make_tag(sc.sc_pc, 0, 7, 0);
	KT_CHECK_EQ(pci_conf_read(sc.sc_pc, absent, PCI_ID_REG), 0xffffffffu);
	KT_CHECK_EQ(pci_get_capability(sc.sc_pc, found[1].pa_tag, PCI_CAP_PWRMGMT, nullptr, nullptr), 0);
	/* Probing the IDE function's BARs leaves them as they were. */
	pcireg_t type = 0;
	for (int reg = PCI_MAPREG_START; reg < PCI_MAPREG_END; reg += 4) {
		pcireg_t before = pci_conf_read(sc.sc_pc, found[2].pa_tag, reg);
		pci_mapreg_probe(sc.sc_pc, found[2].pa_tag, reg, &type);
		KT_CHECK_EQ(pci_conf_read(sc.sc_pc, found[2].pa_tag, reg), before);
	}
}
