// The ATAPI bus of an IDE channel: starts the channel, has the host identify each drive
// and offers the identified drives to the peripheral drivers.
#include "dev/scsipi/scsipiconf.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"

KERNEL_BEGIN

namespace {

int
atapibussubmatch(struct device *parent, struct cfdata *cf, const int *locs, void *aux)
{
	if (cf->cf_loc[0] != LOCATOR_WILDCARD && cf->cf_loc[0] != locs[0])
		return 0;
	return config_match(parent, cf, aux);
}

int
atapibusprint(void *aux, const char *pnp)
{
	auto *sa = static_cast<struct scsipibus_attach_args *>(aux);
	const struct scsipi_inquiry_pattern *inq = &sa->sa_inqbuf;

	if (pnp != nullptr)
		aprint_normal("%s", pnp);
	aprint_normal(" drive %d: <%s, %s, %s> %s %s", sa->sa_periph->periph_target, inq->vendor,
	    inq->product, inq->revision, scsipi_dtype(inq->type & 0x1f),
	    inq->removable ? "removable" : "fixed");
	return PRINT_NOT_CONFIGURED;
}

int
atapibus_match(struct device *, struct cfdata *, void *aux)
{
	auto *chan = static_cast<struct scsipi_channel *>(aux);
	if (chan == nullptr || chan->chan_bustype->bustype_type != SCSIPI_BUSTYPE_ATAPI)
		return 0;
	return 1;
}

void
atapibus_attach(struct device *, struct device *self, void *aux)
{
	auto *sc = reinterpret_cast<struct atapibus_softc *>(self);
	auto *chan = static_cast<struct scsipi_channel *>(aux);

	sc->sc_channel = chan;
	chan->chan_name = sc->sc_dev.dv_xname;
	chan->chan_nluns = 1;
	aprint_normal(": %d targets\n", chan->chan_ntargets);
	chan->chan_init_cb = nullptr;
	if (scsipi_channel_init(chan) != 0) {
		aprint_error("%s: failed to init channel\n", sc->sc_dev.dv_xname);
		return;
	}
	(void)atapi_probe_bus(sc, -1);
}

int
atapibus_activate(struct device *self, int act)
{
	auto *sc = reinterpret_cast<struct atapibus_softc *>(self);
	struct scsipi_channel *chan = sc->sc_channel;

	if (act == DVACT_ACTIVATE)
		return EOPNOTSUPP;
	if (act != DVACT_DEACTIVATE)
		return 0;
	SplGuard s(splbio());
	for (int target = 0; target < chan->chan_ntargets; target++) {
		struct scsipi_periph *periph = scsipi_lookup_periph(chan, target, 0);
		if (periph == nullptr)
			continue;
		int error = config_deactivate(periph->periph_dev);
		if (error)
			return error;
	}
	return 0;
}

int
atapibus_detach(struct device *self, int flags)
{
	auto *sc = reinterpret_cast<struct atapibus_softc *>(self);
	struct scsipi_channel *chan = sc->sc_channel;

	scsipi_channel_shutdown(chan);
	for (int target = 0; target < chan->chan_ntargets; target++) {
		struct scsipi_periph *periph = scsipi_lookup_periph(chan, target, 0);
		if (periph == nullptr)
			continue;
		int error = config_detach(periph->periph_dev, flags);
		if (error)
			return error;
		/* The detach may have taken the peripheral with it: look again. */
		periph = scsipi_lookup_periph(chan, target, 0);
		if (periph != nullptr) {
			scsipi_remove_periph(chan, periph);
			scsipi_free_periph(periph);
		}
	}
	return 0;
}

} // namespace

int
atapiprint(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("atapibus at %s", pnp);
	return PRINT_NOT_CONFIGURED;
}

int
atapi_probe_bus(struct atapibus_softc *sc, int target)
{
	struct scsipi_channel *chan = sc->sc_channel;
	int mint, maxt;

	if (target == -1) {
		mint = 0;
		maxt = 1;
	} else {
		if (target < 0 || target >= chan->chan_ntargets)
			return ENXIO;
		mint = maxt = target;
	}
	auto *atapi = reinterpret_cast<struct atapi_adapter *>(chan->chan_adapter);
	int error = scsipi_adapter_addref(chan->chan_adapter);
	if (error)
		return error;
	for (int t = mint; t <= maxt; t++)
		(*atapi->atapi_probe_drive)(sc, t);
	scsipi_adapter_delref(chan->chan_adapter);
	return 0;
}

struct device *
atapi_probe_device(struct atapibus_softc *sc, int target, struct scsipi_periph *periph,
    struct scsipibus_attach_args *sa)
{
	struct scsipi_channel *chan = sc->sc_channel;
	int priority;
	auto *row = static_cast<const struct scsi_quirk_inquiry_pattern *>(scsipi_inqmatch(
	    &sa->sa_inqbuf, atapi_quirk_patterns, atapi_quirk_patterns_count,
	    sizeof(atapi_quirk_patterns[0]), &priority));
	if (row != nullptr)
		periph->periph_quirks |= row->quirks;

	int locs[1] = {target};
	struct cfdata *cf = config_search_loc(atapibussubmatch, &sc->sc_dev, "atapibus", locs, sa);
	if (cf != nullptr) {
		scsipi_insert_periph(chan, periph);
		return config_attach_loc(&sc->sc_dev, cf, locs, sa, atapibusprint);
	}
	atapibusprint(sa, sc->sc_dev.dv_xname);
	aprint_normal(" not configured\n");
	scsipi_free_periph(periph);
	return nullptr;
}

struct cfattach atapibus_ca = {"atapibus", {nullptr, nullptr}, sizeof(struct atapibus_softc),
    atapibus_match, atapibus_attach, atapibus_detach, atapibus_activate, nullptr, nullptr};

KERNEL_END
