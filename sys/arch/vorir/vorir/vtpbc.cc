// The V962 PCI host bridge: its windows and configuration cycles.
#include "kern/systm.h"
#include "machine/intr.h"
#include "machine/locore.h"
#include "vorir/p5064var.h"
#include "vorir/vtpbcvar.h"

// Turns bus, device and function numbers into configuration cycles through a window in the bridge.
// vtpbc_init fills the chipset's function table and records the revision and window bases; later
// accesses go through that table with the vtpbc_config as cookie. Reads and writes both build the
// address with vtpbc_conf_addr, aim the window with conf_setup and then touch it. They do so at
// splhigh, since the window has a single address register.
KERNEL_BEGIN

struct vtpbc_config vtpbc_configuration;

namespace {

/* Bridge registers. */
constexpr unsigned V96X_PCI_STAT = 0x06;	/* 16-bit; 0x3000 = master/target abort */
constexpr unsigned V96X_PCI_CC_REV = 0x08;	/* 32-bit */
constexpr unsigned V96X_PCI_BASE1 = 0x18;	/* 32-bit */
constexpr unsigned V96X_LB_MAP0 = 0x5e;		/* 16-bit: configuration-cycle address */
constexpr unsigned V96X_LB_BASE1 = 0x62;	/* 16-bit */
constexpr unsigned V96X_LB_BASE2 = 0x64;	/* 16-bit: bit 0 = I/O window enabled */
constexpr unsigned V96X_LB_MAP2 = 0x66;		/* 16-bit */
constexpr unsigned V96X_LB_ISTAT = 0x74;	/* 16-bit: posted-write status */
constexpr uint16_t V96X_PCI_STAT_ABORTS = 0x3000;

inline volatile uint16_t *r16(const vtpbc_config *vt, unsigned r)
{ return reinterpret_cast<volatile uint16_t *>(vt->vt_addr + r); }
inline volatile uint32_t *r32(const vtpbc_config *vt, unsigned r)
{ return reinterpret_cast<volatile uint32_t *>(vt->vt_addr + r); }

void vtpbc_attach_hook(struct device *, struct device *, void *) {}

} // namespace

int
vtpbc_bus_maxdevs(void *, int)
{
	return 32;
}

// Bus 0, device 2, function 1 gives 0x1100. The low eight bits stay clear for the register offset.
uint32_t
vtpbc_make_tag(void *, int bus, int dev, int func)
{
	return ((uint32_t)bus << 16) | ((uint32_t)dev << 11) | ((uint32_t)func << 8);
}

void
vtpbc_decompose_tag(void *, uint32_t tag, int *bp, int *dp, int *fp)
{
	if (bp)
		*bp = (tag >> 16) & 0xff;
	if (dp)
		*dp = (tag >> 11) & 0x1f;
	if (fp)
		*fp = (tag >> 8) & 0x7;
}

// On bus 0 one address bit selects the device: with vt_adbase 24, device 2, function 1, register
// 0x40 becomes 0x04000140, and devices above 7 are refused. Other buses use the tag itself in a
// type 1 cycle, which needs revision 4 or later.
bool
vtpbc_conf_addr(const struct vtpbc_config *vt, uint32_t tag, int reg, uint32_t *addr, int *type)
{
	int bus, dev, func;
	vtpbc_decompose_tag(nullptr, tag, &bus, &dev, &func);
	if (bus == 0) {
		if (dev > 31 - vt->vt_adbase)
			return false;
		*addr = (1u << (dev + vt->vt_adbase)) | ((uint32_t)func << 8) | (uint32_t)reg;
		*type = 0;
		return true;
	}
	if (vt->vt_rev < 4)
		return false;
	*addr = tag | (uint32_t)reg;
	*type = 1;
	return true;
}

namespace {
/* Selects the cycle and clears stale aborts; called at the highest level. */
void conf_setup(const vtpbc_config *vt, uint32_t addr, int type)
{
	*r16(vt, V96X_LB_MAP0) = (uint16_t)(((addr >> 16) & 0xfff0) | 0x000a | (uint32_t)type);
	*r16(vt, V96X_PCI_STAT) = (uint16_t)(*r16(vt, V96X_PCI_STAT) | V96X_PCI_STAT_ABORTS);
	// The new window address must reach the bridge before the caller's access does.
	mips3_wbflush();
}
} // namespace

uint32_t
vtpbc_conf_read(void *v, uint32_t tag, int reg)
{
	const vtpbc_config *vt = static_cast<const vtpbc_config *>(v);
	uint32_t addr;
	int type;
	if (!vtpbc_conf_addr(vt, tag, reg, &addr, &type))
		return 0xffffffff;
	// An interrupt handler making its own configuration access here would move the window.
	int s = splhigh();
	conf_setup(vt, addr, type);
	// The window spans 1 MB, so the low 20 bits are the offset and conf_setup has supplied the
	// rest. For 0x04000140 the offset is 0x140.
	uint32_t data = *reinterpret_cast<volatile uint32_t *>(vt->vt_cfgbase + (addr & 0xfffff));
	uint16_t st = *r16(vt, V96X_PCI_STAT);
	if (st & V96X_PCI_STAT_ABORTS) {
		/* No device answered. */
		*r16(vt, V96X_PCI_STAT) = (uint16_t)(st & V96X_PCI_STAT_ABORTS);
		data = 0xffffffff;
	}
	splx(s);
	return data;
}

// An address that cannot be formed panics here, whereas a read of it returns all ones.
void
vtpbc_conf_write(void *v, uint32_t tag, int reg, uint32_t data)
{
	const vtpbc_config *vt = static_cast<const vtpbc_config *>(v);
	uint32_t addr;
	int type;
	if (!vtpbc_conf_addr(vt, tag, reg, &addr, &type))
		panic("vtpbc_conf_write");
	int s = splhigh();
	conf_setup(vt, addr, type);
	*reinterpret_cast<volatile uint32_t *>(vt->vt_cfgbase + (addr & 0xfffff)) = data;
	// Waits for the posted write to finish, so that the next access cannot move the window under
	// it.
	while (*r16(vt, V96X_LB_ISTAT) & 0x3000)
		;
	splx(s);
}

void
vtpbc_init(struct vorir_pci_chipset *pc, struct vtpbc_config *vt)
{
	pc->pc_conf_v = vt;
	pc->pc_attach_hook = vtpbc_attach_hook;
	pc->pc_bus_maxdevs = vtpbc_bus_maxdevs;
	pc->pc_make_tag = vtpbc_make_tag;
	pc->pc_decompose_tag = vtpbc_decompose_tag;
	pc->pc_conf_read = vtpbc_conf_read;
	pc->pc_conf_write = vtpbc_conf_write;

	vt->vt_rev = (int)(*r32(vt, V96X_PCI_CC_REV) & 0xf);
	// All ones marks a missing I/O window; vtpbc_mainbus_attach tests for that value.
	if (vt->vt_rev >= 3 && (*r16(vt, V96X_LB_BASE2) & 1))
		vt->vt_pci_iobase = (uint32_t)(*r16(vt, V96X_LB_MAP2) & 0xfff0) << 16;
	else
		vt->vt_pci_iobase = 0xffffffff;
	vt->vt_pci_membase = (uint32_t)(*r16(vt, V96X_LB_BASE1) & 0xfff0) << 16;
	vt->vt_dma_winbase = *r32(vt, V96X_PCI_BASE1) & ~0xfu;
}

KERNEL_END
