// The IDE chip members' test fixture (pciide_chip_fixture.h).
#include "pciide_chip_fixture.h"

#include <cstring>

#include "machine/host.h"

#include "dev/pci/pcireg.h"
#include "kern/systm.h"

using namespace vx;

namespace pciidefix {

std::map<uint32_t, uint8_t> ports;
std::vector<std::pair<uint32_t, uint8_t>> writes;

namespace {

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
uint8_t io_r1(void *, bus_space_handle_t h, bus_size_t o) { return ports[(uint32_t)(h + o)]; }
void io_w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	ports[(uint32_t)(h + o)] = v;
	writes.push_back({(uint32_t)(h + o), v});
}

} // namespace

void
Chip::SetUp()
{
	vxhost::reset();
	ports.clear();
	writes.clear();
	io.bs_map = io_map, io.bs_unmap = io_unmap, io.bs_subregion = io_subregion;
	io.bs_r_1 = io_r1, io.bs_w_1 = io_w1;
}

void
Chip::TearDown()
{
	delete[] reinterpret_cast<char *>(sc);
	sc = nullptr;
}

void
Chip::plug_desc(const pcifix::FnDesc &d)
{
	host = std::make_unique<pcifix::Host>();
	fn = &host->add(0, 3, 0, d);
	pa.pa_pc = host->pc();
	pa.pa_bus = 0;
	pa.pa_device = 3;
	pa.pa_tag = pci_make_tag(host->pc(), 0, 3, 0);
	pa.pa_id = (uint32_t)d.vendor | (uint32_t)d.device << 16;
	pa.pa_class = d.class_reg;
	pa.pa_flags = PCI_FLAGS_IO_ENABLED;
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

} // namespace pciidefix

namespace vx {
void *pciide_machdep_compat_intr_establish(struct device *, struct pci_attach_info *, int,
    int (*)(void *), void *)
{
	static int cookie;
	return &cookie;
}
void ata_channel_attach(struct ata_channel *) {}
int config_deactivate(struct device *) { return 0; }
int config_detach(struct device *, int) { return 0; }
void callout_reset(struct callout *, int, void (*)(void *), void *) {}
void callout_stop(struct callout *) {}
} // namespace vx
