// The PCI user device: configuration registers of any function by bus, device and
// function, for a program holding the bus's device node; and the same for the function a
// driver serves, through the driver's own ioctl.
#include "dev/pci/pciio.h"
#include "dev/pci/pcivar.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/select.h"
#include "kern/systm.h"

KERNEL_BEGIN

namespace {

constexpr int FWRITE_FLAG = 0x2;	/* the descriptor was opened for writing */

struct pci_softc *
pci_unit(dev_t dev)
{
	uint32_t unit = minor(dev);
	if (unit >= (uint32_t)pci_cd.cd_ndevs)
		return nullptr;
	return reinterpret_cast<struct pci_softc *>(pci_cd.cd_devs[unit]);
}

/* Offsets past the header or between words would reach other functions' registers or
   make an unaligned word access. */
inline bool
reg_ok(uint32_t reg)
{
	return reg < 256 && (reg & 3) == 0;
}

int pciclose(dev_t, int, int, struct lwp *) { return 0; }
struct tty *pcitty(dev_t) { return nullptr; }

} // namespace

int
pciopen(dev_t dev, int flags, int mode, struct lwp *l)
{
	return pci_unit(dev) ? 0 : ENXIO;
}

int
pciioctl(dev_t dev, u_long cmd, caddr_t data, int flag, struct lwp *l)
{
	struct pci_softc *sc = pci_unit(dev);
	if (sc == nullptr)
		return ENXIO;

	switch (cmd) {
	case PCIBUS_INFO: {
		struct pci_bus_info *info = reinterpret_cast<struct pci_bus_info *>(data);
		info->busno = (uint32_t)sc->sc_bus;
		info->maxdevs = (uint32_t)sc->sc_maxndevs;
		return 0;
	}
	case PCIBUS_CFG_READ:
	case PCIBUS_CFG_WRITE: {
		struct pci_bdf_cfg_request *r = reinterpret_cast<struct pci_bdf_cfg_request *>(data);
		if (r->bus > 255 || r->device >= (uint32_t)sc->sc_maxndevs || r->function > 7)
			return EINVAL;
		if (!reg_ok(r->cfgreg_reg))
			return EINVAL;
		pcitag_t tag = pci_make_tag(sc->sc_pc, (int)r->bus, (int)r->device, (int)r->function);
		if (cmd == PCIBUS_CFG_READ) {
			r->cfgreg_val = pci_conf_read(sc->sc_pc, tag, (int)r->cfgreg_reg);
		} else {
			if ((flag & FWRITE_FLAG) == 0)
				return EBADF;
			pci_conf_write(sc->sc_pc, tag, (int)r->cfgreg_reg, r->cfgreg_val);
		}
		return 0;
	}
	default:
		return ENOTTY;
	}
}

paddr_t
pcimmap(dev_t dev, off_t off, int prot)
{
	return (paddr_t)-1;
}

const struct cdevsw pci_cdevsw = {
	pciopen, pciclose, enodev, enodev, pciioctl, enodev, pcitty, seltrue, pcimmap,
	seltrue_kqfilter, D_OTHER,
};

int
pci_devioctl(pci_chipset_tag_t pc, pcitag_t tag, u_long cmd, caddr_t data, int flag,
    struct lwp *l)
{
	struct pci_cfg_request *r = reinterpret_cast<struct pci_cfg_request *>(data);
	switch (cmd) {
	case PCIDEV_CFG_READ:
		if (!reg_ok(r->reg))
			return EINVAL;
		r->val = pci_conf_read(pc, tag, (int)r->reg);
		return 0;
	case PCIDEV_CFG_WRITE:
		if (!reg_ok(r->reg))
			return EINVAL;
		if ((flag & FWRITE_FLAG) == 0)
			return EBADF;
		pci_conf_write(pc, tag, (int)r->reg, r->val);
		return 0;
	default:
		return EPASSTHROUGH;
	}
}

KERNEL_END
