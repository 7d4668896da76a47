// The IDE chip members' test fixture (pciide_chip_fixture.h).
#include "pciide_chip_fixture.h"

#include <cstring>

#include "machine/host.h"

#include "dev/pci/pcireg.h"
#include "kern/systm.h"

using namespace vx;

namespace pciidefix {

// Simulates the I/O space and the bus around one chip function so that a driver's attach can run
// in memory. Accesses through the tag end in the byte routines, which read and update ports and
// log each write in writes. A test calls plug_desc first, which builds the host and the attach
// record, then adds any companions, then calls attach_as. pci_find_device scans the same host
// through a global pointer.
std::map<uint32_t, uint8_t> ports;
std::vector<std::pair<uint32_t, uint8_t>> writes;

namespace {

// Borrowed from Chip::host, because pci_find_device receives no fixture. SetUp nulls it, and
// lookups then find nothing until plug_desc runs.
pcifix::Host *g_host;

int io_map(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *h, int)
{
	*h = a;
	return 0;
}
void io_unmap(void *, bus_space_handle_t, bus_size_t, int) {}
int io_subregion(void *, bus_space_handle_t h, bus_size_t o, bus_size_t, bus_space_handle_t *n)
{
	*n = h + o;
	return 0;
}
// The handle is the mapped address itself, so handle plus offset is the port number. A port not
// yet touched reads as 0.
uint8_t io_r1(void *, bus_space_handle_t h, bus_size_t o) { return ports[(uint32_t)(h + o)]; }
void io_w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	ports[(uint32_t)(h + o)] = v;
	writes.push_back({(uint32_t)(h + o), v});
}
/* Wider accesses are little-endian over the bytes, each byte recorded. */
uint16_t io_r2(void *c, bus_space_handle_t h, bus_size_t o)
{
	return (uint16_t)(io_r1(c, h, o) | io_r1(c, h, o + 1) << 8);
}
uint32_t io_r4(void *c, bus_space_handle_t h, bus_size_t o)
{
	return (uint32_t)io_r2(c, h, o) | (uint32_t)io_r2(c, h, o + 2) << 16;
}
void io_w2(void *c, bus_space_handle_t h, bus_size_t o, uint16_t v)
{
	// The low byte must go first: words_written recognises a word by its ascending byte addresses.
	io_w1(c, h, o, (uint8_t)v);
	io_w1(c, h, o + 1, (uint8_t)(v >> 8));
}
void io_w4(void *c, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	io_w2(c, h, o, (uint16_t)v);
	io_w2(c, h, o + 2, (uint16_t)(v >> 16));
}

} // namespace

void
Chip::SetUp()
{
	vxhost::reset();
	g_host = nullptr;
	ports.clear();
	writes.clear();
	io.bs_map = io_map, io.bs_unmap = io_unmap, io.bs_subregion = io_subregion;
	io.bs_r_1 = io_r1, io.bs_w_1 = io_w1;
	io.bs_r_2 = io_r2, io.bs_w_2 = io_w2, io.bs_r_4 = io_r4, io.bs_w_4 = io_w4;
}

void
Chip::TearDown()
{
	// The softc was allocated as a char array and is freed as one, without a destructor call.
	// Nulling sc lets TearDown run again after fresh().
	delete[] reinterpret_cast<char *>(sc);
	sc = nullptr;
}

void
Chip::plug_desc(const pcifix::FnDesc &d)
{
	host = std::make_unique<pcifix::Host>();
	g_host = host.get();
	fn = &host->add(0, 3, 0, d);
	pa.pa_pc = host->pc();
	pa.pa_bus = 0;
	pa.pa_device = 3;
	pa.pa_tag = pci_make_tag(host->pc(), 0, 3, 0);
	pa.pa_id = (uint32_t)d.vendor | (uint32_t)d.device << 16;
	pa.pa_class = d.class_reg;
	pa.pa_flags = PCI_FLAGS_IO_ENABLED;
	// Both tags share one space, so memory-mapped accesses also land in ports.
	pa.pa_iot = pa.pa_memt = &io;
}

void
Chip::attach_as(const struct cfattach &ca, const char *xname)
{
	char *mem = new char[sizeof(pciide_softc)]();
	sc = reinterpret_cast<pciide_softc *>(mem);
	std::strcpy(sc->sc_wdcdev.sc_atac.atac_dev.dv_xname, xname);
	sc->sc_wdcdev.sc_atac.atac_dev.dv_cfdata = &cf;
	vxhost::console_clear();
	ca.ca_attach(nullptr, &sc->sc_wdcdev.sc_atac.atac_dev, &pa);
}

pcifix::Function &
Chip::companion(int dev, uint16_t vendor, uint16_t product, uint32_t class_reg)
{
	pcifix::FnDesc d;
	d.vendor = vendor;
	d.device = product;
	d.class_reg = class_reg;
	// Registers from 0x40 up lie past the standard header; making them writable lets a driver's
	// settings there stick.
	for (int r = 0x40; r < 0x100; r += 4)
		d.writable[(uint8_t)r] = 0xffffffff;
	return host->add(0, dev, 0, d);
}

// Leaves host, fn and pa as they were, so plug_desc must run again before the next attach.
void
Chip::fresh()
{
	TearDown();
	SetUp();
}

uint32_t
port4(uint32_t a)
{
	// The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
	return ports[a] | ports[a + 1] << 8 | ports[a + 2] << 16 | (uint32_t)ports[a + 3] << 24;
}

// Bypasses the write log, so preloaded values never show up in words_written.
void
set_port4(uint32_t a, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		ports[a + i] = (uint8_t)(v >> (8 * i));
}

std::vector<uint32_t>
words_written(uint32_t a)
{
	std::vector<uint32_t> out;
	// Adding 3 to i avoids the wrap-around that size() - 3 would give with fewer than four writes.
	// Bytes 78 56 34 12 logged from a onwards give 0x12345678, and the skip below prevents reusing
	// them.
	for (size_t i = 0; i + 3 < writes.size(); i++)
		if (writes[i].first == a && writes[i + 3].first == a + 3) {
			out.push_back(writes[i].second | writes[i + 1].second << 8 |
			    writes[i + 2].second << 16 | (uint32_t)writes[i + 3].second << 24);
			i += 3;
		}
	return out;
}

std::vector<Choice>
every_choice()
{
	std::vector<Choice> v;
	for (int m = 0; m <= 4; m++)
		v.push_back({PIO, m});
	for (int m = 0; m <= 2; m++)
		v.push_back({DMA, m});
	for (int m = 0; m <= 6; m++)
		v.push_back({UDMA, m});
	return v;
}

void
give(ata_drive_datas &dv, const Choice &c, uint16_t present)
{
	// Plain assignment drops DMA flags left by an earlier choice.
	dv.drive_flags = present;
	dv.PIO_mode = 4, dv.DMA_mode = 2, dv.UDMA_mode = 0;
	switch (c.kind) {
	case PIO:
		dv.PIO_mode = (uint8_t)c.mode;
		break;
	case DMA:
		dv.drive_flags |= DRIVE_DMA;
		dv.DMA_mode = (uint8_t)c.mode;
		break;
	case UDMA:
		dv.drive_flags |= DRIVE_DMA | DRIVE_UDMA;
		dv.UDMA_mode = (uint8_t)c.mode;
		break;
	}
}

void
fake_dma_tables(pciide_softc *sc)
{
	static idedma_table dummy[17];
	for (auto &cp : sc->pciide_channels)
		for (auto &m : cp.dma_maps)
			m.dma_table = dummy;
}

} // namespace pciidefix

namespace vx {
/* The devices of the fixture's bus 0, in device order, as the bus layer would offer them. */
int pci_find_device(struct pci_attach_info *pap, int (*match)(struct pci_attach_info *))
{
	if (pciidefix::g_host == nullptr)
		return 0;
	pci_chipset_tag_t pc = pciidefix::g_host->pc();
	for (int dev = 0; dev < 32; dev++) {
		for (int f = 0; f < 8; f++) {
			if (pciidefix::g_host->at(0, dev, f) == nullptr)
				continue;
			pci_attach_info pa{};
			pa.pa_pc = pc;
			pa.pa_bus = 0;
			pa.pa_device = dev;
			pa.pa_function = f;
			pa.pa_tag = pci_make_tag(pc, 0, dev, f);
			pa.pa_id = pci_conf_read(pc, pa.pa_tag, PCI_ID_REG);
			pa.pa_class = pci_conf_read(pc, pa.pa_tag, PCI_CLASS_REG);
			int ret = match(&pa);
			// The first non-zero answer ends the scan and is returned as is; pap is filled only
			// then and may be null.
			if (ret != 0) {
				if (pap != nullptr)
					*pap = pa;
				return ret;
			}
		}
	}
	return 0;
}
void *pciide_machdep_compat_intr_establish(struct device *, struct pci_attach_info *, int,
    int (*)(void *), void *)
{
	// The caller gets a non-null handle, but the handler is dropped and never runs.
	static int cookie;
	return &cookie;
}
void ata_channel_attach(struct ata_channel *) {}
int config_deactivate(struct device *) { return 0; }
int config_detach(struct device *, int) { return 0; }
void callout_reset(struct callout *, int, void (*)(void *), void *) {}
void callout_stop(struct callout *) {}
} // namespace vx
