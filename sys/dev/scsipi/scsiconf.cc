// The parallel-SCSI bus: attaches to an adapter's channel, probes its targets and LUNs
// (in the channel's thread the first time, one bus after another), offers each found
// peripheral to the drivers, detaches them again, and offers the bus control device
// through which programs rescan, detach or reset.
#include "dev/scsipi/scsiio.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/select.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"

// Attaching a bus takes a reference on its adapter, queues the bus for probing and starts the
// channel's thread, which calls scsibus_config before its normal loop. That routine waits until
// its own entry heads the queue, runs scsi_probe_bus over the whole channel, then drops the entry,
// the reference and the pending-configuration count. Probing builds a peripheral for a target and
// LUN and either hands it to a driver through autoconfiguration or frees it. Rescans and the
// control device enter the same scsi_probe_bus later, and scsibus_childdetached takes a peripheral
// out again once its driver has gone.
KERNEL_BEGIN

namespace {

constexpr int SCSI_SETTLE_SECONDS = 2;
constexpr int INQUIRY_BUFSIZE = 74;

/* Buses wait here for their turn to probe, in attach order. */
struct scsi_initq {
	TailQEntry<scsi_initq>	sc_initq;
	struct scsipi_channel	*sc_channel;
};
// The tail pointer starts at the head's own first link, which is the empty-list state, so the
// first insertion works without a run-time tailq_init.
constinit TailQHead<scsi_initq> scsi_initq_head = {nullptr, &scsi_initq_head.tqh_first};
int scsibus_settle_chan;

// Used until a driver supplies its own switch. scsipi_put_xs and scsipi_complete test the hooks
// for null, so probe commands run with no start or done routine.
const struct scsipi_periphsw scsi_probe_dev = {nullptr, nullptr, nullptr, nullptr};

// Null until the first bus attaches; scsibus_unit refuses any unit while it is.
struct cfdriver *scsibus_cdp;

int
scsibusprint(void *aux, const char *pnp)
{
	auto *sa = static_cast<struct scsipibus_attach_args *>(aux);
	const uint8_t *inq = sa->sa_inqptr;
	struct scsipi_periph *periph = sa->sa_periph;
	// Room for four output characters per INQUIRY byte plus the NUL: 8 * 4 + 1 = 33, 16 * 4 + 1 =
	// 65 and 4 * 4 + 1 = 17.
	char vendor[33], product[65], revision[17];

	if (pnp != nullptr)
		aprint_normal("%s", pnp);
	scsipi_strvis(vendor, sizeof(vendor), inq + 8, 8);
	scsipi_strvis(product, sizeof(product), inq + 16, 16);
	scsipi_strvis(revision, sizeof(revision), inq + 32, 4);
	aprint_normal(" target %d lun %d: <%s, %s, %s> %s %s", periph->periph_target,
	    periph->periph_lun, vendor, product, revision, scsipi_dtype(sa->sa_inqbuf.type & 0x1f),
	    sa->sa_inqbuf.removable ? "removable" : "fixed");
	return PRINT_NOT_CONFIGURED;
}

// Locator 0 is the target and locator 1 the LUN, in the order of the array built by
// scsi_probe_device. A wildcard accepts any number; a fixed one must match before the driver's own
// match routine is asked.
int
scsibussubmatch(struct device *parent, struct cfdata *cf, const int *locs, void *aux)
{
	if (cf->cf_loc[0] != LOCATOR_WILDCARD && cf->cf_loc[0] != locs[0])
		return 0;
	if (cf->cf_loc[1] != LOCATOR_WILDCARD && cf->cf_loc[1] != locs[1])
		return 0;
	return config_match(parent, cf, aux);
}

/* Capabilities from INQUIRY byte 7 and, for SCSI-3, the clocking byte (step 11-12). */
void
scsi_probe_caps(struct scsipi_periph *periph, const uint8_t *inq, uint32_t quirks)
{
	uint8_t flags3 = inq[7];
	// With 0x32 in byte 7, for example, a device of version 2 or later gets tagged queueing
	// (0x02), synchronous transfers (0x10) and 16-bit wide (0x20), less whatever its quirks veto.
	if (periph->periph_version >= 2) {
		if ((flags3 & 0x02) && !(quirks & PQUIRK_NOTAG))
			periph->periph_cap |= PERIPH_CAP_TQING;
		if (flags3 & 0x08)
			periph->periph_cap |= PERIPH_CAP_LINKCMDS;
		if ((flags3 & 0x10) && !(quirks & PQUIRK_NOSYNC))
			periph->periph_cap |= PERIPH_CAP_SYNC;
		if (!(quirks & PQUIRK_NOWIDE)) {
			if (flags3 & 0x20)
				periph->periph_cap |= PERIPH_CAP_WIDE16;
			if (flags3 & 0x40)
				periph->periph_cap |= PERIPH_CAP_WIDE32;
		}
		if (flags3 & 0x01)
			periph->periph_cap |= PERIPH_CAP_SFTRESET;
		if (flags3 & 0x80)
			periph->periph_cap |= PERIPH_CAP_RELADR;
	}
	// Byte 56 lies inside the 74-byte buffer, which scsi_probe_device zeroes beforehand so that
	// bytes a device does not send read as 0 here.
	if (periph->periph_version >= 3 && !(quirks & PQUIRK_CAP_NODT)) {
		uint8_t spi = inq[56];
		// Bits 3-2 are the clocking field. 1 means double transition alone, so the synchronous and
		// wide capabilities are withdrawn; 3 means both kinds, so DT is added to them; 0 and 2
		// change nothing. For 0x0d the field is 3, and bit 0 also sets IUS.
		switch ((spi >> 2) & 0x3) {
		case 0x1:
			periph->periph_cap &= ~(PERIPH_CAP_SYNC | PERIPH_CAP_WIDE16 | PERIPH_CAP_WIDE32);
			periph->periph_cap |= PERIPH_CAP_DT;
			break;
		case 0x3:
			periph->periph_cap |= PERIPH_CAP_DT;
			break;
		}
		if (spi & 0x01)
			periph->periph_cap |= PERIPH_CAP_IUS;
		if (spi & 0x02)
			periph->periph_cap |= PERIPH_CAP_QAS;
	}
	// Forced capabilities come last so that they survive both the version tests and the withdrawal
	// in the DT-only case.
	if (quirks & PQUIRK_CAP_SYNC)
		periph->periph_cap |= PERIPH_CAP_SYNC;
	if (quirks & PQUIRK_CAP_WIDE16)
		periph->periph_cap |= PERIPH_CAP_WIDE16;
}

/* Probes one LUN; true when the scan goes on to the next LUN of the target. */
bool
scsi_probe_device(struct scsibus_softc *sc, int target, int lun)
{
	struct scsipi_channel *chan = sc->sc_channel;

	// A LUN already in the table is left alone, and the false result ends the scan of this target.
	if (scsipi_lookup_periph(chan, target, lun) != nullptr)
		return false;
	struct scsipi_periph *periph = scsipi_alloc_periph(M_NOSLEEP);
	if (periph == nullptr) {
		aprint_error("%s: cannot allocate periph for target %d lun %d\n", sc->sc_dev.dv_xname,
		    target, lun);
		return true;
	}
	periph->periph_channel = chan;
	periph->periph_switch = &scsi_probe_dev;
	periph->periph_target = target;
	periph->periph_lun = lun;
	periph->periph_quirks = chan->chan_defquirks;

	uint8_t inq[INQUIRY_BUFSIZE];
	memset(inq, 0, sizeof(inq));
	// The identification text (8 + 16 + 4 = 28 bytes) and the bytes from 58 on start as blanks, so
	// a short reply leaves spaces there instead of NULs.
	memset(inq + 8, ' ', 28);
	memset(inq + 58, ' ', INQUIRY_BUFSIZE - 58);
	// The buffer is on this stack, hence XS_CTL_DATA_ONSTACK, which makes scsipi_execute_xs hold
	// the LWP resident. The peripheral is not in the table yet, so scsipi_map_result does not
	// retry a selection time-out from an empty address.
	if (scsipi_inquire(periph, inq, XS_CTL_DISCOVERY | XS_CTL_DATA_ONSTACK | XS_CTL_SILENT) != 0)
		goto bad;

	periph->periph_type = inq[0] & 0x1f;
	if (inq[1] & 0x80)
		periph->periph_flags |= PERIPH_REMOVABLE;
	periph->periph_version = inq[2] & 0x07;

	{
		// The top three bits are the peripheral qualifier: 0 is accepted, 1-3 are rejected, and
		// 4-7 are accepted without the T_NODEVICE test below. A first byte of 0x7f gives qualifier
		// 3 and ends the target's scan.
		int qualifier = inq[0] >> 5;
		bool checktype = true;
		if (qualifier >= 1 && qualifier <= 3)
			goto bad;
		if (qualifier >= 4)
			checktype = false;

		// INQUIRY text has no terminator, so these are NUL-ended copies. They and sa live in this
		// frame; a driver must not keep pointers to them after its attach.
		char vendor[9], product[17], revision[5];
		memcpy(vendor, inq + 8, 8);
		vendor[8] = '\0';
		memcpy(product, inq + 16, 16);
		product[16] = '\0';
		memcpy(revision, inq + 32, 4);
		revision[4] = '\0';

		struct scsipibus_attach_args sa;
		sa.sa_periph = periph;
		sa.sa_inqbuf.type = inq[0];
		sa.sa_inqbuf.removable = (inq[1] & 0x80) ? T_REMOV : T_FIXED;
		sa.sa_inqbuf.vendor = vendor;
		sa.sa_inqbuf.product = product;
		sa.sa_inqbuf.revision = revision;
		sa.sa_inqptr = inq;
		sa.sa_version = inq[2];

		struct scsipi_adapter *adapt = chan->chan_adapter;
		// The adapter may veto a device here; a nonzero answer drops it as if the LUN were empty.
		if (adapt->adapt_accesschk != nullptr && (*adapt->adapt_accesschk)(periph, &sa.sa_inqbuf))
			goto bad;
		if (checktype && periph->periph_type == T_NODEVICE)
			goto bad;

		int priority;
		auto *row = static_cast<const struct scsi_quirk_inquiry_pattern *>(scsipi_inqmatch(&sa.sa_inqbuf,
		    scsi_quirk_patterns, scsi_quirk_patterns_count, sizeof(scsi_quirk_patterns[0]),
		    &priority));
		uint32_t quirks = row != nullptr ? row->quirks : 0;

		scsi_probe_caps(periph, inq, quirks);
		// The row's quirks join the channel defaults set above, so PQUIRK_FORCELUNS from either
		// source stops the version-0 rule below from adding PQUIRK_NOLUNS.
		periph->periph_quirks |= quirks;
		if (periph->periph_version == 0 && !(periph->periph_quirks & PQUIRK_FORCELUNS))
			periph->periph_quirks |= PQUIRK_NOLUNS;
		// Worked out before attaching, since the branch without a driver frees periph.
		bool go_on = (periph->periph_quirks & PQUIRK_NOLUNS) == 0;

		int locs[2] = {target, lun};
		struct cfdata *cf = config_search_loc(scsibussubmatch, &sc->sc_dev, "scsibus", locs, &sa);
		if (cf != nullptr) {
			// In the table before the driver attaches, because transfer-mode and openings events
			// reach peripherals through scsipi_lookup_periph.
			scsipi_insert_periph(chan, periph);
			(void)config_attach_loc(&sc->sc_dev, cf, locs, &sa, scsibusprint);
		} else {
			scsibusprint(&sa, sc->sc_dev.dv_xname);
			aprint_normal(" not configured\n");
			scsipi_free_periph(periph);
		}
		return go_on;
	}

bad:
	// The false result also ends the target's scan, so no answer at LUN 0 spares the probes of the
	// higher LUNs.
	scsipi_free_periph(periph);
	return false;
}

/* Run first by the channel's completion thread. */
void
scsibus_config(struct scsipi_channel *chan, void *arg)
{
	// SCSIPI_CHAN_TACTIVE is not yet set while this runs, so the mid layer takes its paths without
	// a thread: it grows resources directly and waits out busy devices with delay().
	auto *sc = static_cast<struct scsibus_softc *>(arg);

	if ((chan->chan_flags & SCSIPI_CHAN_NOSETTLE) == 0) {
		printf("%s: waiting %d seconds for devices to settle...\n", sc->sc_dev.dv_xname,
		    SCSI_SETTLE_SECONDS);
		(void)tsleep(&scsibus_settle_chan, PRIBIO, "scsidly", SCSI_SETTLE_SECONDS * hz);
	}

	struct scsi_initq *q = nullptr;
	{
		// The test and the sleep share one splbio section. A bus that finishes wakes all waiters,
		// and those not at the head sleep again.
		SplGuard s(splbio());
		for (;;) {
			q = tailq_first(&scsi_initq_head);
			if (q != nullptr && q->sc_channel == chan)
				break;
			(void)tsleep(&scsi_initq_head, PRIBIO, "scsi_initq", 0);
		}
	}
	(void)scsi_probe_bus(sc, -1, -1);
	{
		SplGuard s(splbio());
		// The entry leaves the queue after probing, not before; that is what keeps the next bus
		// from starting early.
		tailq_remove(&scsi_initq_head, q, &scsi_initq::sc_initq);
	}
	free(q, M_DEVBUF);
	wakeup(&scsi_initq_head);
	// Returns the reference taken in scsibus_attach; the next line likewise pairs with its
	// config_pending_incr.
	scsipi_adapter_delref(chan->chan_adapter);
	config_pending_decr();
}

int
scsibus_match(struct device *, struct cfdata *cf, void *aux)
{
	auto *chan = static_cast<struct scsipi_channel *>(aux);
	if (chan == nullptr || chan->chan_bustype->bustype_type != SCSIPI_BUSTYPE_SCSI)
		return 0;
	if (cf->cf_loc[0] != LOCATOR_WILDCARD && cf->cf_loc[0] != chan->chan_channel)
		return 0;
	return 1;
}

void
scsibus_attach(struct device *, struct device *self, void *aux)
{
	auto *sc = reinterpret_cast<struct scsibus_softc *>(self);
	auto *chan = static_cast<struct scsipi_channel *>(aux);

	scsibus_cdp = self->dv_cfdriver;
	// Set before scsipi_channel_init, as the completion thread takes its name from chan_name.
	chan->chan_name = sc->sc_dev.dv_xname;
	sc->sc_channel = chan;
	aprint_naive(": SCSI bus\n");
	aprint_normal(": %d target%s, %d lun%s per target\n", chan->chan_ntargets,
	    chan->chan_ntargets == 1 ? "" : "s", chan->chan_nluns, chan->chan_nluns == 1 ? "" : "s");

	// Keeps the adapter enabled until the first probe has ended. If enabling fails, no probe is
	// queued and no thread is created.
	if (scsipi_adapter_addref(chan->chan_adapter) != 0)
		return;

	// In place before the thread exists, because the thread reads the callback once, on entry.
	chan->chan_init_cb = scsibus_config;
	chan->chan_init_cb_arg = sc;
	auto *q = static_cast<struct scsi_initq *>(malloc(sizeof(struct scsi_initq), M_DEVBUF, M_WAITOK));
	q->sc_channel = chan;
	{
		SplGuard s(splbio());
		// Queued here and not in the thread, so the probe order does not depend on thread
		// scheduling.
		tailq_insert_tail(&scsi_initq_head, q, &scsi_initq::sc_initq);
	}
	config_pending_incr();
	if (scsipi_channel_init(chan) != 0)
		aprint_error("%s: failed to init channel\n", sc->sc_dev.dv_xname);
}

int
scsibus_detach(struct device *self, int flags)
{
	auto *sc = reinterpret_cast<struct scsibus_softc *>(self);
	struct scsipi_channel *chan = sc->sc_channel;

	for (int target = 0; target < chan->chan_ntargets; target++) {
		if (target == chan->chan_id)
			continue;
		for (int lun = 0; lun < chan->chan_nluns; lun++) {
			struct scsipi_periph *periph = scsipi_lookup_periph(chan, target, lun);
			if (periph == nullptr)
				continue;
			struct scsipi_xfer *xs = tailq_first(&periph->periph_xferq);
			while (xs != nullptr) {
				struct scsipi_xfer *next = tailq_next(xs, &scsipi_xfer::xs_periph_link);
				callout_stop(&xs->xs_callout);
				xs->xs_error = XS_DRIVER_STUFFUP;
				scsipi_done(xs);
				xs = next;
			}
		}
	}
	int error = scsipi_target_detach(chan, -1, -1, flags);
	// Sleeps until the completion thread has left its loop and cleared chan_thread.
	scsipi_channel_shutdown(chan);
	return error;
}

int
scsibus_activate(struct device *self, int act)
{
	auto *sc = reinterpret_cast<struct scsibus_softc *>(self);
	struct scsipi_channel *chan = sc->sc_channel;

	// The first driver that refuses deactivation ends the sweep below, and the devices before it
	// stay deactivated.
	if (act == DVACT_ACTIVATE)
		return EOPNOTSUPP;
	if (act != DVACT_DEACTIVATE)
		return 0;
	SplGuard s(splbio());
	for (int target = 0; target < chan->chan_ntargets; target++) {
		if (target == chan->chan_id)
			continue;
		for (int lun = 0; lun < chan->chan_nluns; lun++) {
			struct scsipi_periph *periph = scsipi_lookup_periph(chan, target, lun);
			if (periph == nullptr)
				continue;
			int error = config_deactivate(periph->periph_dev);
			if (error)
				return error;
		}
	}
	return 0;
}

int
scsibus_rescan(struct device *self, const char *ifattr, const int *locators)
{
	KASSERT(ifattr && !strcmp(ifattr, "scsibus"));
	KASSERT(locators);
	return scsi_probe_bus(reinterpret_cast<struct scsibus_softc *>(self), locators[0], locators[1]);
}

void
scsibus_childdetached(struct device *self, struct device *child)
{
	// The locators are the pair given to config_attach_loc, so they lead back to the table entry.
	// Unlinking comes before freeing, so a lookup cannot return a freed peripheral.
	auto *sc = reinterpret_cast<struct scsibus_softc *>(self);
	int target = child->dv_locators[0];
	int lun = child->dv_locators[1];
	struct scsipi_periph *periph = scsipi_lookup_periph(sc->sc_channel, target, lun);
	KASSERT(periph->periph_dev == child);
	scsipi_remove_periph(sc->sc_channel, periph);
	scsipi_free_periph(periph);
}

/* ---- the control device ---- */

struct scsibus_softc *
scsibus_unit(dev_t dev)
{
	int unit = (int)minor(dev);
	if (scsibus_cdp == nullptr || unit < 0 || unit >= scsibus_cdp->cd_ndevs)
		return nullptr;
	return reinterpret_cast<struct scsibus_softc *>(scsibus_cdp->cd_devs[unit]);
}

int
scsibusopen(dev_t dev, int, int, struct lwp *)
{
	struct scsibus_softc *sc = scsibus_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	// One opener at a time. The flag is set after the adapter reference succeeds, so a failed open
	// leaves the unit free.
	if (sc->sc_flags & SCSIBUSF_OPEN)
		return EBUSY;
	int error = scsipi_adapter_addref(sc->sc_channel->chan_adapter);
	if (error)
		return error;
	sc->sc_flags |= SCSIBUSF_OPEN;
	return 0;
}

int
scsibusclose(dev_t dev, int, int, struct lwp *)
{
	struct scsibus_softc *sc = scsibus_unit(dev);
	scsipi_adapter_delref(sc->sc_channel->chan_adapter);
	sc->sc_flags &= ~SCSIBUSF_OPEN;
	return 0;
}

int
scsibusioctl(dev_t dev, u_long cmd, caddr_t addr, int flag, struct lwp *l)
{
	struct scsibus_softc *sc = scsibus_unit(dev);
	struct scsipi_channel *chan = sc->sc_channel;
	struct scsipi_adapter *adapt = chan->chan_adapter;

	switch (cmd) {
	case SCBUSIOSCAN:
	case SCBUSIORESET:
	case SCBUSIODETACH:
		// These requests need a descriptor open for writing. SCBUSIORESET is checked here but
		// carried out by the adapter, through the default case below.
		if ((flag & FWRITE) == 0)
			return EBADF;
		break;
	default:
		break;
	}
	switch (cmd) {
	case SCBUSIOSCAN: {
		auto *a = reinterpret_cast<struct scbusioscan_args *>(addr);
		return scsi_probe_bus(sc, a->sa_target, a->sa_lun);
	}
	case SCBUSIODETACH: {
		auto *a = reinterpret_cast<struct scbusioscan_args *>(addr);
		return scsipi_target_detach(chan, a->sa_target, a->sa_lun, 0);
	}
	default:
		if (adapt->adapt_ioctl == nullptr)
			return ENOTTY;
		return (*adapt->adapt_ioctl)(chan, cmd, addr, flag, l != nullptr ? l->l_proc : nullptr);
	}
}

} // namespace

int
scsiprint(void *aux, const char *pnp)
{
	auto *chan = static_cast<struct scsipi_channel *>(aux);
	if (pnp != nullptr)
		aprint_normal("scsibus at %s", pnp);
	if (chan->chan_adapter->adapt_nchannels > 1)
		aprint_normal(" channel %d", chan->chan_channel);
	return PRINT_NOT_CONFIGURED;
}

int
scsi_probe_bus(struct scsibus_softc *sc, int target, int lun)
{
	struct scsipi_channel *chan = sc->sc_channel;
	struct scsipi_adapter *adapt = chan->chan_adapter;
	int mint, maxt, minl, maxl;

	// Both ranges are inclusive. On a channel of 16 targets and 8 LUNs, (-1, -1) gives targets
	// 0-15 and LUNs 0-7, and (3, -1) gives target 3 with the same LUNs. Numbers out of range get
	// EINVAL before the adapter is called.
	if (target == -1) {
		mint = 0;
		maxt = chan->chan_ntargets - 1;
	} else {
		if (target < 0 || target >= chan->chan_ntargets)
			return EINVAL;
		mint = maxt = target;
	}
	if (lun == -1) {
		minl = 0;
		maxl = chan->chan_nluns - 1;
	} else {
		if (lun < 0 || lun >= chan->chan_nluns)
			return EINVAL;
		minl = maxl = lun;
	}

	// The result is ignored, so an adapter that does not know this request is still probed.
	if (adapt->adapt_ioctl != nullptr)
		(void)(*adapt->adapt_ioctl)(chan, SCBUSIOLLSCAN, nullptr, 0,
		    curlwp != nullptr ? curlwp->l_proc : nullptr);

	// Separate from the reference of the first probe, as a rescan may come when nothing else keeps
	// the adapter enabled.
	int error = scsipi_adapter_addref(adapt);
	if (error)
		return error;
	for (int t = mint; t <= maxt; t++) {
		if (t == chan->chan_id)
			continue;
		for (int l = minl; l <= maxl; l++) {
			if (!scsi_probe_device(sc, t, l))
				break;
		}
		// Done after the LUN loop, so peripherals just attached are already in the table.
		scsipi_set_xfer_mode(chan, t, 1);
	}
	scsipi_adapter_delref(adapt);
	return 0;
}

struct cfattach scsibus_ca = {"scsibus", {nullptr, nullptr}, sizeof(struct scsibus_softc),
    scsibus_match, scsibus_attach, scsibus_detach, scsibus_activate, scsibus_rescan,
    scsibus_childdetached};

const struct cdevsw scsibus_cdevsw = {
	scsibusopen, scsibusclose, enodev, enodev, scsibusioctl, enodev, nullptr,
	seltrue, enodev, seltrue_kqfilter, D_OTHER,
};

KERNEL_END
