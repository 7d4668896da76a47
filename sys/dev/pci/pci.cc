// The pci bus: attachment below a bridge, enumeration of its functions for the drivers
// and for pci_find_device, and the configuration-space services drivers call
// (capabilities, power states, vital product data, saving the header).
#include "dev/pci/pcivar.h"
#include "kern/systm.h"

// Finds the functions on a PCI bus, offers them to drivers and gives drivers helpers for
// configuration space. pciattach copies the bus description into the softc and calls pcirescan,
// which goes through pci_enumerate_bus and pci_probe_device to autoconfiguration; the child is
// kept in the softc's slot for its device and function until pcidevdetached empties it.
// pci_find_device uses the same walk with a match callback and attaches nothing. The capability,
// power, VPD and header routines work from the chipset tag and function tag passed in.
KERNEL_BEGIN

namespace {

constexpr const char pci_source[] = "sys/dev/pci/pci";

#define PCI_ASSERT(e, text) ((e) ? (void)0 : __assert("diagnostic ", pci_source, __LINE__, text))

/* Most capability entries 192 bytes of device-dependent space can hold. */
constexpr int CAP_WALK_MAX = 48;

constexpr pcireg_t VPD_FLAG = 0x80000000;
constexpr int VPD_POLLS = 20;

} // namespace

struct cfattach pci_ca = {"pci", {nullptr, nullptr}, sizeof(struct pci_softc), pcimatch,
    pciattach, nullptr, nullptr, pcirescan, pcidevdetached};

int pci_config_dump = 0;

int
pcimatch(struct device *parent, struct cfdata *cf, void *aux)
{
	struct pcibus_attach_info *pba = static_cast<struct pcibus_attach_info *>(aux);
	if (cf->cf_loc[0] != LOCATOR_WILDCARD && cf->cf_loc[0] != pba->pba_bus)
		return 0;
	// The unsigned cast refuses negative bus numbers along with those above 255.
	if ((unsigned)pba->pba_bus >= 256)
		return 0;
	return 1;
}

void
pciattach(struct device *parent, struct device *self, void *aux)
{
	struct pcibus_attach_info *pba = static_cast<struct pcibus_attach_info *>(aux);
	struct pci_softc *sc = reinterpret_cast<struct pci_softc *>(self);

	pci_attach_hook(parent, self, pba, pba->pba_pc);
	aprint_naive("\n");
	aprint_normal("\n");

	int flags = pba->pba_flags;
	// With neither space enabled the attach stops here, before the softc is filled and the bus is
	// searched.
	if ((flags & (PCI_FLAGS_IO_ENABLED | PCI_FLAGS_MEM_ENABLED)) == 0) {
		aprint_error("%s: no spaces enabled!\n", self->dv_xname);
		return;
	}

	struct item { int bit; const char *name; };
	static const item spaces[] = {{PCI_FLAGS_IO_ENABLED, "i/o space"},
	    {PCI_FLAGS_MEM_ENABLED, "memory space"}};
	static const item transfers[] = {{PCI_FLAGS_MRL_OKAY, "rd/line"},
	    {PCI_FLAGS_MRM_OKAY, "rd/mult"}, {PCI_FLAGS_MWI_OKAY, "wr/inv"}};
	/* One separator runs on from the spaces into the transfers. */
	const char *sep = "";
	// At least one space is enabled by now, so the separator is already a comma when the transfers
	// begin: "pci0: i/o space, memory space enabled, rd/line ok".
	auto list = [&](const item *items, int n) {
		for (int i = 0; i < n; i++)
			if (flags & items[i].bit) {
				aprint_normal("%s%s", sep, items[i].name);
				sep = ", ";
			}
	};
	aprint_normal("%s: ", self->dv_xname);
	list(spaces, 2);
	aprint_normal(" enabled");
	if (flags & (PCI_FLAGS_MRL_OKAY | PCI_FLAGS_MRM_OKAY | PCI_FLAGS_MWI_OKAY)) {
		list(transfers, 3);
		aprint_normal(" ok");
	}
	aprint_normal("\n");

	sc->sc_iot = pba->pba_iot;
	sc->sc_memt = pba->pba_memt;
	sc->sc_dmat = pba->pba_dmat;
	sc->sc_dmat64 = pba->pba_dmat64;
	sc->sc_pc = pba->pba_pc;
	sc->sc_bus = pba->pba_bus;
	sc->sc_bridgetag = pba->pba_bridgetag;
	sc->sc_intrswiz = pba->pba_intrswiz;
	sc->sc_intrtag = pba->pba_intrtag;
	sc->sc_flags = flags;
	sc->sc_maxndevs = pci_bus_maxdevs(pba->pba_pc, pba->pba_bus);

	// The search reads the softc fields, so it has to follow the assignments above.
	static const int wildcard[PCICF_NLOCS] = {LOCATOR_WILDCARD, LOCATOR_WILDCARD};
	pcirescan(self, "pci", wildcard);
}

// Serves the first search and later rescans alike: pci_probe_device leaves functions that already
// have a child alone, so only empty slots are tried.
int
pcirescan(struct device *self, const char *ifattr, const int *locators)
{
	PCI_ASSERT(ifattr && !strcmp(ifattr, "pci"), "ifattr && !strcmp(ifattr, \"pci\")");
	PCI_ASSERT(locators, "locators");
	pci_enumerate_bus(reinterpret_cast<struct pci_softc *>(self), locators, nullptr, nullptr);
	return 0;
}

void
pcidevdetached(struct device *self, struct device *dev)
{
	struct pci_softc *psc = reinterpret_cast<struct pci_softc *>(self);
	PCI_ASSERT(dev->dv_locators, "dev->dv_locators");
	int d = dev->dv_locators[PCICF_DEV], f = dev->dv_locators[PCICF_FUNCTION];
	// The slot must still hold this very child; once it is cleared, a rescan can attach the
	// function again.
	PCI_ASSERT(psc->PCI_SC_DEVICESC(d, f) == dev, "psc->PCI_SC_DEVICESC(d, f) == dev");
	psc->PCI_SC_DEVICESC(d, f) = nullptr;
}

// Probes the functions the locators allow. Without match the probe results are ignored and the
// walk goes on to the end; with match the first nonzero answer ends it and is returned.
int
pci_enumerate_bus(struct pci_softc *sc, const int *locators,
    int (*match)(struct pci_attach_info *), struct pci_attach_info *pap)
{
	pci_chipset_tag_t pc = sc->sc_pc;

	for (int device = 0; device < sc->sc_maxndevs; device++) {
		if (locators[PCICF_DEV] != LOCATOR_WILDCARD && locators[PCICF_DEV] != device)
			continue;
		pcitag_t tag = pci_make_tag(pc, sc->sc_bus, device, 0);
		pcireg_t bhlc = pci_conf_read(pc, tag, PCI_BHLC_REG);
		// An empty slot reads as all ones, so its header type comes out as 0x7f and it is dropped
		// here.
		if (PCI_HDRTYPE_TYPE(bhlc) > 2)
			continue;
		pcireg_t id = pci_conf_read(pc, tag, PCI_ID_REG);
		if (PCI_VENDOR(id) == PCI_VENDOR_INVALID || PCI_VENDOR(id) == 0)
			continue;

		const struct pci_quirkdata *qd = pci_lookup_quirkdata(PCI_VENDOR(id), PCI_PRODUCT(id));
		int nfunctions;
		// A quirk entry overrides the multifunction bit of function 0's header. With a count of 1,
		// functions 1 to 7 are not probed.
		if (qd && (qd->quirks & PCI_QUIRK_MULTIFUNCTION))
			nfunctions = 8;
		else if (qd && (qd->quirks & PCI_QUIRK_MONOFUNCTION))
			nfunctions = 1;
		else
			nfunctions = PCI_HDRTYPE_MULTIFN(bhlc) ? 8 : 1;

		for (int function = 0; function < nfunctions; function++) {
			if (locators[PCICF_FUNCTION] != LOCATOR_WILDCARD &&
			    locators[PCICF_FUNCTION] != function)
				continue;
			if (qd && (qd->quirks & PCI_QUIRK_SKIP_FUNC(function)))
				continue;
			tag = pci_make_tag(pc, sc->sc_bus, device, function);
			int ret = pci_probe_device(sc, tag, match, pap);
			if (match && ret != 0)
				return ret;
		}
	}
	return 0;
}

int
pci_probe_device(struct pci_softc *sc, pcitag_t tag, int (*match)(struct pci_attach_info *),
    struct pci_attach_info *pap)
{
	pci_chipset_tag_t pc = sc->sc_pc;
	int bus, device, function;

	pci_decompose_tag(pc, tag, &bus, &device, &function);
	// An attached function is passed over when attaching but still examined for a match, so
	// pci_find_device also finds devices in use.
	if (sc->PCI_SC_DEVICESC(device, function) && !match)
		return 0;

	pcireg_t bhlc = pci_conf_read(pc, tag, PCI_BHLC_REG);
	// pci_enumerate_bus has looked at function 0 only; higher functions may be missing, so header
	// type and vendor are tested again.
	if (PCI_HDRTYPE_TYPE(bhlc) > 2)
		return 0;
	pcireg_t id = pci_conf_read(pc, tag, PCI_ID_REG);
	pcireg_t csr = pci_conf_read(pc, tag, PCI_COMMAND_STATUS_REG);
	pcireg_t class_reg = pci_conf_read(pc, tag, PCI_CLASS_REG);
	if (PCI_VENDOR(id) == PCI_VENDOR_INVALID || PCI_VENDOR(id) == 0)
		return 0;

	struct pci_attach_info pa;
	pa.pa_iot = sc->sc_iot;
	pa.pa_memt = sc->sc_memt;
	pa.pa_dmat = sc->sc_dmat;
	pa.pa_dmat64 = sc->sc_dmat64;
	pa.pa_pc = pc;
	pa.pa_bus = bus;
	pa.pa_device = device;
	pa.pa_function = function;
	pa.pa_tag = tag;
	pa.pa_id = id;
	pa.pa_class = class_reg;

	int flags = sc->sc_flags;
	// The bus flags are an upper limit: the function's own registers can only take abilities away.
	if ((csr & PCI_COMMAND_IO_ENABLE) == 0)
		flags &= ~PCI_FLAGS_IO_ENABLED;
	if ((csr & PCI_COMMAND_MEM_ENABLE) == 0)
		flags &= ~PCI_FLAGS_MEM_ENABLED;
	if (PCI_CACHELINE(bhlc) == 0)
		flags &= ~(PCI_FLAGS_MRL_OKAY | PCI_FLAGS_MRM_OKAY | PCI_FLAGS_MWI_OKAY);
	pa.pa_flags = flags;

	// Without a bridge tag the function's own tag serves for interrupts. Behind a bridge the bus's
	// interrupt tag is passed on, and the device number is added to the swizzle so far.
	if (sc->sc_bridgetag == nullptr) {
		pa.pa_intrswiz = 0;
		pa.pa_intrtag = tag;
	} else {
		pa.pa_intrswiz = sc->sc_intrswiz + device;
		pa.pa_intrtag = sc->sc_intrtag;
	}
	pcireg_t intr = pci_conf_read(pc, tag, PCI_INTERRUPT_REG);
	unsigned pin = PCI_INTERRUPT_PIN(intr);
	pa.pa_rawintrpin = (uint8_t)pin;
	pa.pa_intrline = (uint8_t)PCI_INTERRUPT_LINE(intr);
	// Pins run from 1 to 4 and 0 means none, hence the shift by one around the modulo. Behind a
	// bridge, pin 1 of device 3 with a bus swizzle of 0 gives (1 + 3 - 1) % 4 + 1 = 4.
	pa.pa_intrpin = pin == 0 ? 0 : (uint8_t)(((pin + pa.pa_intrswiz - 1) % 4) + 1);

	if (match) {
		int ret = match(&pa);
		if (ret != 0 && pap)
			*pap = pa;
		return ret;
	}

	/* A locator description: the count, then the values. */
	int locs[1 + PCICF_NLOCS] = {PCICF_NLOCS, device, function};
	struct device *child = config_found_sm_loc(&sc->sc_dev, "pci", locs, &pa, pciprint,
	    pcisubmatch);
	// When no driver attaches, null is stored, which leaves the slot open for the next rescan.
	sc->PCI_SC_DEVICESC(device, function) = child;
	return child != nullptr;
}

int
pcisubmatch(struct device *parent, struct cfdata *cf, const int *ldesc, void *aux)
{
	const int *locs = ldesc + 1;	/* after the count */
	// The driver's own match is asked only if its configured locators agree or are wildcards.
	if (cf->cf_loc[PCICF_DEV] != LOCATOR_WILDCARD && cf->cf_loc[PCICF_DEV] != locs[PCICF_DEV])
		return 0;
	if (cf->cf_loc[PCICF_FUNCTION] != LOCATOR_WILDCARD &&
	    cf->cf_loc[PCICF_FUNCTION] != locs[PCICF_FUNCTION])
		return 0;
	return config_match(parent, cf, aux);
}

int
pciprint(void *aux, const char *pnp)
{
	struct pci_attach_info *pa = static_cast<struct pci_attach_info *>(aux);
	char devinfo[256];

	// pnp names the parent when no driver took the function and is null otherwise, which is why
	// the dump below has a "?" to fall back on.
	if (pnp) {
		pci_devinfo(pa->pa_id, pa->pa_class, 1, devinfo, sizeof(devinfo));
		aprint_normal("%s at %s", devinfo, pnp);
	}
	aprint_normal(" dev %d function %d", pa->pa_device, pa->pa_function);
	if (pci_config_dump) {
		pci_devinfo(pa->pa_id, pa->pa_class, 1, devinfo, sizeof(devinfo));
		printf(": ");
		pci_conf_print(pa->pa_pc, pa->pa_tag, nullptr);
		printf("%s at %s", devinfo, pnp ? pnp : "?");
		printf(" dev %d function %d (", pa->pa_device, pa->pa_function);
		printf("intrswiz %#lx, intrpin %#lx", (u_long)pa->pa_intrswiz, (u_long)pa->pa_intrpin);
		printf(", i/o %s, mem %s,", (pa->pa_flags & PCI_FLAGS_IO_ENABLED) ? "on" : "off",
		    (pa->pa_flags & PCI_FLAGS_MEM_ENABLED) ? "on" : "off");
		const struct pci_quirkdata *qd =
		    pci_lookup_quirkdata(PCI_VENDOR(pa->pa_id), PCI_PRODUCT(pa->pa_id));
		if (qd) {
			char buf[128];
			bitmask_snprintf((u_quad_t)qd->quirks,
			    "\20\1multifn\2singlefn\3skipfunc0\4skipfunc1\5skipfunc2"
			    "\6skipfunc3\7skipfunc4\10skipfunc5\11skipfunc6\12skipfunc7",
			    buf, sizeof(buf));
			printf(" quirks %s", buf);
		} else {
			printf(" no quirks");
		}
		printf(")");
	}
	return PRINT_NOT_CONFIGURED;
}

// Returns 1 at the first match, with *pa describing the function if pa is not null. match must not
// be null, because pci_enumerate_bus would then attach drivers instead of searching.
int
pci_find_device(struct pci_attach_info *pa, int (*match)(struct pci_attach_info *))
{
	static const int wildcard[PCICF_NLOCS] = {LOCATOR_WILDCARD, LOCATOR_WILDCARD};
	for (int i = 0; i < pci_cd.cd_ndevs; i++) {
		struct pci_softc *sc = reinterpret_cast<struct pci_softc *>(pci_cd.cd_devs[i]);
		if (sc == nullptr)
			continue;
		if (pci_enumerate_bus(sc, wildcard, match, pa) != 0)
			return 1;
	}
	return 0;
}

int
pci_get_capability(pci_chipset_tag_t pc, pcitag_t tag, int capid, int *offset, pcireg_t *value)
{
	pcireg_t reg = pci_conf_read(pc, tag, PCI_COMMAND_STATUS_REG);
	if (!(reg & PCI_STATUS_CAPLIST_SUPPORT))
		return 0;

	int ptrreg;
	switch (PCI_HDRTYPE_TYPE(pci_conf_read(pc, tag, PCI_BHLC_REG))) {
	case 0:
		ptrreg = PCI_CAPLISTPTR_REG;
		break;
	case 2:
		ptrreg = PCI_CARDBUS_CAPLISTPTR_REG;
		break;
	default:
		return 0;
	}

	/* A malformed or looping list ends the walk: it is the device's fault, not ours. */
	int ofs = pci_conf_read(pc, tag, ptrreg) & 0xff;
	// Entries are dword-aligned and lie above the 64-byte header. A dword of 0x00025001 has ID
	// 0x01 in its low byte and the next entry at 0x50; a next pointer of 0 ends the list.
	for (int n = 0; ofs != 0 && n < CAP_WALK_MAX; n++) {
		if ((ofs & 3) || ofs < 0x40)
			return 0;
		reg = pci_conf_read(pc, tag, ofs);
		if ((int)(reg & 0xff) == capid) {
			if (offset)
				*offset = ofs;
			if (value)
				*value = reg;
			return 1;
		}
		ofs = (reg >> 8) & 0xff;
	}
	return 0;
}

// Reports the current state and, if newstate is not null, changes it. *oldstate is filled even
// when the change is then refused: 22 (EINVAL) for a bad state or transition, 45 for a missing
// capability or unsupported state.
int
pci_powerstate(pci_chipset_tag_t pc, pcitag_t tag, const int *newstate, int *oldstate)
{
	int offset;
	pcireg_t value;
	if (!pci_get_capability(pc, tag, PCI_CAP_PWRMGMT, &offset, &value))
		return 45;	/* EOPNOTSUPP */

	pcireg_t cap = value >> 16;
	pcireg_t reg = pci_conf_read(pc, tag, offset + PCI_PMCSR);
	int now = (int)(reg & PCI_PMCSR_STATE_MASK);
	if (oldstate)
		*oldstate = now;
	if (newstate == nullptr)
		return 0;

	// D0 and D3 can be reached from any other state; D1 and D2 only from a shallower one, and only
	// if the capability reports support. Asking for the state already held returns without a
	// write.
	switch (*newstate) {
	case PCI_PWR_D0:
		if (now == PCI_PWR_D0)
			return 0;
		break;
	case PCI_PWR_D1:
		if (now == PCI_PWR_D1)
			return 0;
		if (now == PCI_PWR_D2 || now == PCI_PWR_D3)
			return 22;
		if (!(cap & PCI_PMCR_D1SUPP))
			return 45;
		break;
	case PCI_PWR_D2:
		if (now == PCI_PWR_D2)
			return 0;
		if (now == PCI_PWR_D3)
			return 22;
		if (!(cap & PCI_PMCR_D2SUPP))
			return 45;
		break;
	case PCI_PWR_D3:
		if (now == PCI_PWR_D3)
			return 0;
		break;
	default:
		return 22;
	}
	pci_conf_write(pc, tag, offset + PCI_PMCSR,
	    (reg & ~(pcireg_t)PCI_PMCSR_STATE_MASK) | (pcireg_t)*newstate);
	/* A function leaving D3 may not be accessed for 10 ms. */
	delay(now == PCI_PWR_D3 && *newstate == PCI_PWR_D0 ? 10000 : 1000);
	return 0;
}

namespace {

/* The capability dword that starts the transfer of word i: last value's low half, address. */
inline pcireg_t
vpd_addr(pcireg_t reg, int offset, int i)
{
	// offset counts bytes and i counts dwords: offset 8 with i = 1 gives address 12, so 0x000c in
	// the upper half. The mask leaves the flag clear, which asks for a read; pci_vpd_write sets
	// it.
	return (reg & 0x0000ffff) | (pcireg_t)((offset + 4 * i) & 0x7fff) << 16;
}

/* Polls the flag until it reads set (or clear); false after the last poll. */
bool
vpd_wait(pci_chipset_tag_t pc, pcitag_t tag, int ofs, pcireg_t *reg, bool set, unsigned us)
{
	// Each poll waits first, so a read gives up after 20 waits of 4 us, about 80 us per dword. The
	// last value stays in *reg and supplies the low half of the next address write.
	for (int j = 0; j < VPD_POLLS; j++) {
		delay(us);
		*reg = pci_conf_read(pc, tag, ofs);
		if (((*reg & VPD_FLAG) != 0) == set)
			return true;
	}
	return false;
}

/* The transfer fits the 15-bit address field. */
bool
vpd_fits(int offset, int count)
{
	// Widened to 64 bits so that a large count cannot overflow. Offset 0x7ffc with count 1 ends at
	// exactly 0x8000 and fits; count 2 does not.
	return offset >= 0 && count >= 0 && (int64_t)offset + 4 * (int64_t)count <= 0x8000;
}

/* Checks a transfer and finds the VPD capability; false: answer 1 without any access. */
bool
vpd_start(pci_chipset_tag_t pc, pcitag_t tag, int offset, int count, const pcireg_t *data,
    int *ofs, pcireg_t *reg)
{
	PCI_ASSERT(data != nullptr, "data != NULL");
	PCI_ASSERT((offset + count) < 0x7fff, "(offset + count) < 0x7fff");
	return pci_get_capability(pc, tag, PCI_CAP_VPD, ofs, reg) && vpd_fits(offset, count);
}

} // namespace

int
pci_vpd_read(pci_chipset_tag_t pc, pcitag_t tag, int offset, int count, pcireg_t *data)
{
	int ofs;
	pcireg_t reg;
	if (!vpd_start(pc, tag, offset, count, data, &ofs, &reg))
		return 1;

	// A zero count succeeds without a transfer. After a timeout the dwords before i are already in
	// data.
	for (int i = 0; i < count; i++) {
		reg = vpd_addr(reg, offset, i);
		pci_conf_write(pc, tag, ofs, reg);
		// The device sets the flag once the dword is ready at ofs + 4, so the data may not be read
		// before this.
		if (!vpd_wait(pc, tag, ofs, &reg, true, 4))
			return 1;
		data[i] = pci_conf_read(pc, tag, ofs + 4);
	}
	return 0;
}

int
pci_vpd_write(pci_chipset_tag_t pc, pcitag_t tag, int offset, int count, pcireg_t *data)
{
	int ofs;
	pcireg_t reg;
	if (!vpd_start(pc, tag, offset, count, data, &ofs, &reg))
		return 1;

	for (int i = 0; i < count; i++) {
		// The data goes in first, because the address write with the flag set starts the transfer;
		// the device clears the flag when done. After a timeout the earlier dwords have already
		// been written.
		pci_conf_write(pc, tag, ofs + 4, data[i]);
		reg = vpd_addr(reg, offset, i) | VPD_FLAG;
		pci_conf_write(pc, tag, ofs, reg);
		if (!vpd_wait(pc, tag, ofs, &reg, false, 1))
			return 1;
	}
	return 0;
}

int
pci_dma64_available(struct pci_attach_info *)
{
	return 0;
}

void
pci_conf_capture(pci_chipset_tag_t pc, pcitag_t tag, struct pci_conf_state *pcs)
{
	// Sixteen dwords cover the standard header, offsets 0x00 to 0x3c. Capability registers, the
	// power state among them, are not saved.
	for (int off = 0; off < 16; off++)
		pcs->reg[off] = pci_conf_read(pc, tag, off * 4);
}

void
pci_conf_restore(pci_chipset_tag_t pc, pcitag_t tag, struct pci_conf_state *pcs)
{
	// Writes back what pci_conf_capture stored, so pcs must have been filled by it for the same
	// function.
	for (int off = 0; off < 16; off++)
		pci_conf_write(pc, tag, off * 4, pcs->reg[off]);
}

KERNEL_END
