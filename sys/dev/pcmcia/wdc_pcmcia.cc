// The IDE controller core's PC-Card front end: ATA cards and IDE adapters, with their
// registers in I/O space or in the card's memory (then polled, data through a 1 KB window).
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/param.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Attaches PC-Card ATA disks and IDE adapters to the shared wdc controller core. Attach picks a
// card configuration, I/O first and memory second, and turns its windows into the register handles
// the core works with. It then powers the function up, lets the core probe the drive and gives its
// reference back. After that wdc_pcmcia_enable, installed as the adapter's enable hook, switches
// interrupt and function on and off together. In memory mode two routines here replace the core's
// data transfer, moving data through a separate window on the card.
KERNEL_BEGIN

struct wdc_pcmcia_softc {
	// Must stay the first member, because the device pointer handed to attach, enable and detach
	// is cast straight to this structure.
	struct wdc_softc	sc_wdcdev;
	struct ata_channel	*wdc_chanlist[1];
	struct ata_channel	ata_channel;
	struct ata_xfer_queue	wdc_chqueue;
	struct wdc_channel_regs	wdc_regs;
	struct pcmcia_function	*sc_pf;
	void			*sc_ih;
	// Becomes WDC_PCMCIA_ATTACHED only as the last step of attach, which is how detach tells a
	// finished attach from a failed one.
	int			sc_state;
};
#define WDC_PCMCIA_ATTACHED	3

int wdc_pcmcia_match(struct device *, struct cfdata *, void *);
void wdc_pcmcia_attach(struct device *, struct device *, void *);
int wdc_pcmcia_detach(struct device *, int);
int wdc_pcmcia_enable(struct device *, int);
int wdc_pcmcia_validate_config_io(struct pcmcia_config_table_entry *);
int wdc_pcmcia_validate_config_memory(struct pcmcia_config_table_entry *);
void wdc_pcmcia_datain_memory(struct ata_channel *, int, void *, size_t);
void wdc_pcmcia_dataout_memory(struct ata_channel *, int, void *, size_t);

struct cfattach wdc_pcmcia_ca = {"wdc_pcmcia", {nullptr, nullptr},
    sizeof(struct wdc_pcmcia_softc), wdc_pcmcia_match, wdc_pcmcia_attach,
    wdc_pcmcia_detach, wdcactivate, nullptr, nullptr};

namespace {

constexpr int32_t N = PCMCIA_VENDOR_INVALID;
const struct pcmcia_product wdc_pcmcia_products[] = {
	{0x0100, 0x0d00, {nullptr, "Digital Mobile Media CD-ROM", nullptr, nullptr}},
	{0x00a4, 0x002d, {nullptr, "PCMCIA Portable CD-ROM Drive", nullptr, nullptr}},
	{N, N, {" ", "NinjaATA-", nullptr, nullptr}},
	{0x0032, 0x2704, {nullptr, nullptr, nullptr, nullptr}},
	{N, N, {"EXP   ", "PnPIDE", "F1", nullptr}},
	{N, N, {"SHUTTLE TECHNOLOGY LTD.", "PCCARD-IDE/ATAPI Adapter", nullptr, nullptr}},
	{N, N, {"FREECOM", "PCCARD-IDE", nullptr, nullptr}},
	{N, N, {"PCMCIA", "CD-ROM", nullptr, nullptr}},
	{N, N, {"IO DATA", "CBIDE2      ", nullptr, nullptr}},
	{N, N, {"LOOKMEET", "CBIDE2      ", nullptr, nullptr}},
	{N, N, {"PCMCIA", "PnPIDE", nullptr, nullptr}},
};

// Size of the data window and also its offset from the register base: registers lie at the bottom,
// data at 1024 to 2047.
constexpr size_t kDataWindow = 1024;

} // namespace

int
wdc_pcmcia_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);
	// A card that declares itself an ATA disk needs no table row. The table serves cards that
	// don't, and gives them the higher match value of 2.
	if (pa->pf->function == PCMCIA_FUNCTION_DISK &&
	    pa->pf->pf_funce_disk_interface == PCMCIA_TPLFE_DDI_PCCARD_ATA)
		return 1;
	if (pcmcia_product_lookup(pa, wdc_pcmcia_products,
		sizeof(wdc_pcmcia_products) / sizeof(wdc_pcmcia_products[0]),
		sizeof(wdc_pcmcia_products[0]), nullptr) != nullptr)
		return 2;
	return 0;
}

int
wdc_pcmcia_validate_config_io(struct pcmcia_config_table_entry *cfe)
{
	// One window holds all registers, or two hold the command and control registers separately;
	// attach handles just these two layouts.
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_iospace < 1 || cfe->num_iospace > 2)
		return EINVAL;
	// Attach reads num_memspace to tell the two modes apart, so an I/O entry that also lists
	// memory must have it cleared.
	cfe->num_memspace = 0;
	return 0;
}

int
wdc_pcmcia_validate_config_memory(struct pcmcia_config_table_entry *cfe)
{
	// 2048 bytes are the least that hold the registers and the data window, which ends at 1024 +
	// 1024.
	if (cfe->iftype != PCMCIA_IFTYPE_MEMORY || cfe->num_memspace > 1 ||
	    cfe->memspace[0].length < 2048)
		return EINVAL;
	cfe->num_iospace = 0;
	return 0;
}

void
wdc_pcmcia_attach(struct device *, struct device *self, void *aux)
{
	auto *sc = reinterpret_cast<struct wdc_pcmcia_softc *>(self);
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);
	struct pcmcia_function *pf = pa->pf;
	struct wdc_channel_regs *wdr = &sc->wdc_regs;
	struct ata_controller *atac = &sc->sc_wdcdev.sc_atac;
	bus_space_tag_t iot;
	bus_space_handle_t ioh;
	bus_size_t base;
	const char *name = self->dv_xname;

	sc->sc_pf = pf;
	// The validator decides which entries are acceptable. Memory entries are considered only after
	// configuration with an I/O entry has failed.
	int error = pcmcia_function_configure(pf, wdc_pcmcia_validate_config_io);
	if (error)
		error = pcmcia_function_configure(pf, wdc_pcmcia_validate_config_memory);
	if (error) {
		printf("%s: configure failed, error=%d\n", name, error);
		// Returns without unconfiguring, since no configuration was obtained; the later failures
		// go through fail instead.
		return;
	}
	struct pcmcia_config_table_entry *cfe = pf->cfe;

	atac->atac_cap = ATAC_CAP_DATA16;
	sc->wdc_chanlist[0] = &sc->ata_channel;
	atac->atac_channels = sc->wdc_chanlist;
	atac->atac_nchannels = 1;
	sc->ata_channel.ch_channel = 0;
	sc->ata_channel.ch_atac = atac;
	sc->ata_channel.ch_queue = &sc->wdc_chqueue;
	sc->sc_wdcdev.regs = wdr;

	bool memory = cfe->num_memspace > 0;
	if (!memory) {
		iot = cfe->iospace[0].handle.iot;
		ioh = cfe->iospace[0].handle.ioh;
		wdr->cmd_iot = iot;
		wdr->cmd_baseioh = ioh;
		wdr->ctl_iot = iot;
		base = 0;
		// With one window the control registers are the two bytes at offset 14. With two, the
		// second window is used whole as the control block.
		if (cfe->num_iospace == 1) {
			if (bus_space_subregion(iot, ioh, 14, 2, &wdr->ctl_ioh))
				goto fail;
		} else {
			wdr->ctl_iot = cfe->iospace[1].handle.iot;
			wdr->ctl_ioh = cfe->iospace[1].handle.ioh;
		}
	} else {
		iot = cfe->memspace[0].handle.memt;
		ioh = cfe->memspace[0].handle.memh;
		wdr->cmd_iot = iot;
		wdr->cmd_baseioh = ioh;
		wdr->ctl_iot = iot;
		// The card's memory may begin some way into the mapped window, so each register offset in
		// memory mode is counted from here.
		base = cfe->memspace[0].offset;
		if (bus_space_subregion(iot, ioh, base + 14, 2, &wdr->ctl_ioh))
			goto fail;
	}
	// Each register gets a one-byte handle, except the data register at index 0: its four bytes
	// let a 32-bit transfer stay within the handle.
	for (int i = 0; i < 8; i++) {
		if (bus_space_subregion(iot, ioh, base + (bus_size_t)i, i == 0 ? 4 : 1,
			&wdr->cmd_iohs[i])) {
			printf("%s: can't subregion I/O space\n", name);
			goto fail;
		}
	}
	if (!memory) {
		printf("%s: i/o mapped mode\n", name);
		wdr->data32iot = wdr->cmd_iot;
		wdr->data32ioh = wdr->cmd_iohs[wd_data];
		atac->atac_cap |= ATAC_CAP_DATA32;
	} else {
		printf("%s: memory mapped mode\n", name);
		wdr->data32iot = iot;
		// The upper kilobyte becomes the data handle, so bulk data never passes through the data
		// register in this mode.
		if (bus_space_subregion(iot, ioh, base + kDataWindow, kDataWindow, &wdr->data32ioh))
			goto fail;
		sc->sc_wdcdev.datain_pio = wdc_pcmcia_datain_memory;
		sc->sc_wdcdev.dataout_pio = wdc_pcmcia_dataout_memory;
		atac->atac_cap |= ATAC_CAP_NOIRQ;
	}
	atac->atac_pio_cap = 0;
	wdc_init_shadow_regs(&sc->ata_channel);

	if (wdc_pcmcia_enable(self, 1))
		goto fail;
	{
		// The count starts at 1 for the enable just done by hand; ata_delref below gives that
		// reference back once probing is over. The inner block keeps this initialised variable out
		// of the scope that the jumps to fail cross.
		struct scsipi_adapter *adapt = &atac->atac_atapi_adapter._generic;
		adapt->adapt_enable = wdc_pcmcia_enable;
		adapt->adapt_refcnt = 1;
	}
	/* Let the drive settle after power-up before probing it. */
	(void)tsleep(&sc->ata_channel, PWAIT, "wdcattach", hz / 2);
	wdcattach(&sc->ata_channel);
	ata_delref(&sc->ata_channel);
	sc->sc_state = WDC_PCMCIA_ATTACHED;
	return;

fail:
	pcmcia_function_unconfigure(pf);
}

int
wdc_pcmcia_enable(struct device *self, int onoff)
{
	auto *sc = reinterpret_cast<struct wdc_pcmcia_softc *>(self);
	if (onoff) {
		// The handler is in place before the function is switched on, and is removed only after it
		// is switched off. If enabling fails the handler is taken out again, leaving sc_ih null.
		sc->sc_ih = pcmcia_intr_establish(sc->sc_pf, IPL_BIO, wdcintr, &sc->ata_channel);
		if (sc->sc_ih == nullptr)
			return EIO;
		int error = pcmcia_function_enable(sc->sc_pf);
		if (error) {
			pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
			sc->sc_ih = nullptr;
			return error;
		}
	} else {
		pcmcia_function_disable(sc->sc_pf);
		pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
		sc->sc_ih = nullptr;
	}
	return 0;
}

int
wdc_pcmcia_detach(struct device *self, int flags)
{
	auto *sc = reinterpret_cast<struct wdc_pcmcia_softc *>(self);
	// An attach that failed has already released its configuration, so there is nothing left to
	// undo.
	if (sc->sc_state != WDC_PCMCIA_ATTACHED)
		return 0;
	int error = wdcdetach(self, flags);
	// When the core refuses to detach, the function stays configured because the drive is still in
	// use.
	if (error)
		return error;
	pcmcia_function_unconfigure(sc->sc_pf);
	return 0;
}

void
wdc_pcmcia_datain_memory(struct ata_channel *chp, int drive_flags, void *bf, size_t len)
{
	struct wdc_channel_regs *wdr = chp_regs(chp);
	auto *p = static_cast<uint8_t *>(bf);
	while (len > 0) {
		// Every round starts again at window offset 0. A length of 1030 is moved as 1024 bytes and
		// then 6; with DRIVE_CAP32 the first round is 256 four-byte units, and the second, not a
		// multiple of 4, is three two-byte units.
		size_t n = len < kDataWindow ? len : kDataWindow;
		if ((drive_flags & DRIVE_CAP32) && (n & 3) == 0)
			bus_space_read_region_4(wdr->data32iot, wdr->data32ioh, 0,
			    reinterpret_cast<uint32_t *>(p), n >> 2);
		else
			bus_space_read_region_2(wdr->data32iot, wdr->data32ioh, 0,
			    reinterpret_cast<uint16_t *>(p), n >> 1);
		len -= n;
		p += n;
	}
}

void
wdc_pcmcia_dataout_memory(struct ata_channel *chp, int drive_flags, void *bf, size_t len)
{
	struct wdc_channel_regs *wdr = chp_regs(chp);
	auto *p = static_cast<uint8_t *>(bf);
	while (len > 0) {
		// Splits the length as the read side does, and each chunk is written from window offset 0.
		size_t n = len < kDataWindow ? len : kDataWindow;
		if ((drive_flags & DRIVE_CAP32) && (n & 3) == 0)
			bus_space_write_region_4(wdr->data32iot, wdr->data32ioh, 0,
			    reinterpret_cast<const uint32_t *>(p), n >> 2);
		else
			bus_space_write_region_2(wdr->data32iot, wdr->data32ioh, 0,
			    reinterpret_cast<const uint16_t *>(p), n >> 1);
		len -= n;
		p += n;
	}
}

KERNEL_END
