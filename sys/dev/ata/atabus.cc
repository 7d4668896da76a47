// The atabus device: one instance per controller channel, with a kernel thread that finds
// and configures the channel's drives at boot (channel after channel, in attach order,
// while autoconfiguration waits), carries out resets handed over from interrupt level and
// restarts transfers that had to continue in thread context; and its control device.
#include "dev/ata/atavar.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/select.h"
#include "kern/hooks.h"
#include "kern/kthread.h"
#include "kern/malloc.h"
#include "kern/queue.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Puts channel instances on one global list in attach order and gives each a thread, which probes
// the drives, waits until its instance heads the list, attaches what was found, removes the entry
// and wakes the waiters. The same thread then sleeps until a reset, a transfer on a frozen queue
// or a shutdown needs it. The channel flags and the queue's freeze count carry these requests to
// it. Detach stops the thread before it detaches the children, and an open control device holds a
// channel reference until it is closed.
KERNEL_BEGIN

struct atabus_softc {
	// Autoconfiguration hands out a pointer to this member, which attach, activate and detach cast
	// back to the whole structure, so it must stay first.
	struct device		sc_dev;
	struct ata_channel	*sc_chan;
	int			sc_flags;
	void			*sc_powerhook;
};
constexpr int ATABUSCF_OPEN = 0x1;

namespace {

constexpr int PRIBIO = 16;
constexpr int DEBUG_PROBE = 0x10;
constexpr int DEBUG_DETACH = 0x20;

/* The atabus instances in attach order: each configures its drives in its turn. */
struct atabus_initq {
	TailQEntry<atabus_initq>	atabus_initq;
	struct atabus_softc		*atabus_sc;
};
// An empty tail queue has its last link pointing at its own first pointer, so this initialiser
// lets the first tail insert work with no run-time set-up.
TailQHead<atabus_initq> atabus_initq_head = {nullptr, &atabus_initq_head.tqh_first};

/* The atabus driver record, found from the first instance (its control device's units). */
struct cfdriver *atabus_cdp;

int atabus_match(struct device *parent, struct cfdata *cf, void *aux);
void atabus_attach(struct device *parent, struct device *self, void *aux);
int atabus_detach(struct device *self, int flags);
int atabus_activate(struct device *self, int act);

int
atabusprint(void *aux, const char *pnp)
{
	auto *chp = static_cast<struct ata_channel *>(aux);
	// pnp is non-null when no driver took the device; the line must then name the missing device
	// and its parent itself.
	if (pnp != nullptr)
		aprint_normal("atabus at %s", pnp);
	aprint_normal(" channel %d", chp->ch_channel);
	return PRINT_NOT_CONFIGURED;
}

int
ataprint(void *aux, const char *pnp)
{
	auto *adev = static_cast<struct ata_device *>(aux);
	if (pnp != nullptr)
		aprint_normal("wd at %s", pnp);
	aprint_normal(" drive %d", adev->adev_drv_data->drive);
	return PRINT_NOT_CONFIGURED;
}

// The caller's own entry must still be queued, since the first entry is read without a null test.
// The loop is needed because a wakeup rouses every waiter while only one is next.
void
wait_turn(struct atabus_softc *sc)
{
	while (tailq_first(&atabus_initq_head)->atabus_sc != sc)
		tsleep(&atabus_initq_head, PRIBIO, "ata_initq", 0);
}

void
atabus_configure(struct atabus_softc *sc)
{
	struct ata_channel *chp = sc->sc_chan;
	struct ata_controller *atac = chp->ch_atac;
	bool waited = false;

	(*atac->atac_probe)(chp);
	if (atadebug_mask & DEBUG_PROBE)
		printf("atabusattach: ch_drive_flags 0x%x 0x%x\n", chp->ch_drive[0].drive_flags,
		    chp->ch_drive[1].drive_flags);

	// The probe has already run without waiting for the turn; only the attachment is done one
	// channel at a time. A channel being shut down attaches nothing.
	if (((chp->ch_drive[0].drive_flags | chp->ch_drive[1].drive_flags) & DRIVE) != 0 &&
	    (chp->ch_flags & ATACH_SHUTDOWN) == 0) {
		wait_turn(sc);
		waited = true;

		if ((chp->ch_drive[0].drive_flags | chp->ch_drive[1].drive_flags) & DRIVE_ATAPI)
			(*atac->atac_atapibus_attach)(&sc->sc_dev);

		for (int i = 0; i < chp->ch_ndrive; i++) {
			struct ata_drive_datas *drvp = &chp->ch_drive[i];
			if ((drvp->drive_flags & (DRIVE_ATA | DRIVE_OLD)) == 0)
				continue;
			struct ata_device adev = {atac->atac_bustype_ata, chp->ch_channel, 1, drvp};
			int locs[1] = {i};
			chp->ata_drives[i] = config_found_sm_loc(&sc->sc_dev, "ata_hl", locs, &adev,
			    ataprint, nullptr);
			// With no driver attached, clearing the type flags keeps later code from taking the
			// slot for an ATA drive.
			if (chp->ata_drives[i] != nullptr)
				ata_probe_caps(drvp);
			else
				drvp->drive_flags &= ~(DRIVE_ATA | DRIVE_OLD);
		}

		if (atac->atac_set_modes != nullptr) {
			(*atac->atac_set_modes)(chp);
			ata_print_modes(chp);
		}

		// By now drv_softc tells which drives got a driver. The others lose all their flags, and
		// the attached ones return to state 0, which for an ATAPI drive makes its first command
		// set the transfer modes.
		SplGuard s(splbio());
		for (int i = 0; i < chp->ch_ndrive; i++) {
			struct ata_drive_datas *drvp = &chp->ch_drive[i];
			if (drvp->drv_softc == nullptr)
				drvp->drive_flags = 0;
			else
				drvp->state = 0;
		}
	}

	// A channel with nothing to attach must still reach the head of the list, because the removal
	// below takes whatever entry is first.
	if (!waited)
		wait_turn(sc);
	struct atabus_initq *q = tailq_first(&atabus_initq_head);
	tailq_remove(&atabus_initq_head, q, &atabus_initq::atabus_initq);
	free(q, M_DEVBUF);
	wakeup(&atabus_initq_head);
	// These two undo the reference and the pending count taken in atabus_attach; autoconfiguration
	// waits for the count.
	ata_delref(chp);
	config_pending_decr();
}

// Once started, ATACH_TH_RUN is clear only around the sleep in the request loop. wdc_atapi_setup
// tests it to learn whether it may wait or has to hand its command over to this thread.
void
atabus_thread(void *arg)
{
	auto *sc = static_cast<struct atabus_softc *>(arg);
	struct ata_channel *chp = sc->sc_chan;
	int s = splbio();
	chp->ch_flags |= ATACH_TH_RUN;
	for (int i = 0; i < chp->ch_ndrive; i++)
		chp->ch_drive[i].drive_flags = 0;
	splx(s);

	atabus_configure(sc);

	s = splbio();
	for (;;) {
		struct ata_xfer_queue *q = chp->ch_queue;
		// An active transfer on a frozen queue counts as work, so a request made before the thread
		// gets here is not slept through. Holding splbio from the test to the sleep keeps an
		// interrupt from posting one in between.
		if ((chp->ch_flags & (ATACH_TH_RESET | ATACH_SHUTDOWN)) == 0 &&
		    (q->active_xfer == nullptr || q->queue_freeze == 0)) {
			chp->ch_flags &= ~ATACH_TH_RUN;
			tsleep(&chp->ch_thread, PRIBIO, "atath", 0);
			chp->ch_flags |= ATACH_TH_RUN;
		}
		q = chp->ch_queue;
		if (chp->ch_flags & ATACH_SHUTDOWN)
			break;
		if (chp->ch_flags & ATACH_TH_RESET) {
			/* The request left the queue frozen; the reset raises it again. */
			q->queue_freeze--;
			ata_reset_channel(chp, AT_RST_WAIT | chp->ch_reset_flags);
		} else if (q->active_xfer != nullptr && q->queue_freeze == 1) {
			/* A transfer froze the queue to go on here, where it may sleep. */
			q->queue_freeze = 0;
			(*q->active_xfer->c_start)(chp, q->active_xfer);
		} else if (q->queue_freeze > 1) {
			panic("ata_thread: queue_freeze");
		}
	}
	splx(s);
	// atabus_detach sleeps on ch_flags until ch_thread is null, so the pointer is cleared before
	// the wakeup, and the channel is not touched afterwards.
	chp->ch_thread = nullptr;
	wakeup(&chp->ch_flags);
	kthread_exit(0);
}

// kthread_create calls this once the system is able to create threads, which it may not be when
// the device attaches.
void
atabus_create_thread(void *arg)
{
	auto *sc = static_cast<struct atabus_softc *>(arg);
	struct ata_channel *chp = sc->sc_chan;
	int error = kthread_create1(atabus_thread, sc, &chp->ch_thread, "%s",
	    sc->sc_dev.dv_xname);
	if (error != 0)
		aprint_error("%s: unable to create kernel thread: error %d\n", sc->sc_dev.dv_xname,
		    error);
}

void
atabus_powerhook(int why, void *arg)
{
	auto *sc = static_cast<struct atabus_softc *>(arg);
	struct ata_channel *chp = sc->sc_chan;
	switch (why) {
	case 0: {	/* resume */
		printf("%s: resuming...\n", sc->sc_dev.dv_xname);
		SplGuard s(splbio());
		KASSERT(chp->ch_queue->queue_freeze > 0);
		// The suspend's freeze is dropped before the reset because ata_reset_channel raises the
		// count itself.
		chp->ch_queue->queue_freeze--;
		ata_reset_channel(chp, AT_RST_WAIT);
		break;
	}
	case 4:		/* soft suspend */
	case 5:		/* soft standby */
		ata_queue_idle(chp->ch_queue);
		break;
	}
}

int
atabus_match(struct device *, struct cfdata *cf, void *aux)
{
	auto *chp = static_cast<struct ata_channel *>(aux);
	if (chp == nullptr)
		return 0;
	if (cf->cf_loc[0] != LOCATOR_WILDCARD && cf->cf_loc[0] != chp->ch_channel)
		return 0;
	return 1;
}

void
atabus_attach(struct device *, struct device *self, void *aux)
{
	auto *sc = reinterpret_cast<struct atabus_softc *>(self);
	auto *chp = static_cast<struct ata_channel *>(aux);
	sc->sc_chan = chp;
	atabus_cdp = self->dv_cfdriver;
	aprint_normal("\n");
	aprint_naive("\n");

	// Without the reference there is no list entry, thread or power hook.
	if (ata_addref(chp) != 0)
		return;
	auto *q = static_cast<struct atabus_initq *>(malloc(sizeof(struct atabus_initq),
	    M_DEVBUF, M_WAITOK));
	q->atabus_sc = sc;
	// The entry and the pending count must exist before the thread runs, as it waits for the one
	// and lowers the other.
	tailq_insert_tail(&atabus_initq_head, q, &atabus_initq::atabus_initq);
	config_pending_incr();
	kthread_create(atabus_create_thread, sc);

	sc->sc_powerhook = powerhook_establish(atabus_powerhook, sc);
	if (sc->sc_powerhook == nullptr)
		aprint_error("%s: WARNING: unable to establish power hook\n", sc->sc_dev.dv_xname);
}

// Any nonzero act deactivates the ATAPI bus first and then the drives. The first error ends the
// loop, leaving the remaining devices as they were.
int
atabus_activate(struct device *self, int act)
{
	auto *sc = reinterpret_cast<struct atabus_softc *>(self);
	struct ata_channel *chp = sc->sc_chan;
	if (act == 0)
		return EOPNOTSUPP;
	SplGuard s(splbio());
	struct device *devs[3] = {chp->atapibus, chp->ch_drive[0].drv_softc,
	    chp->ch_drive[1].drv_softc};
	for (struct device *dev : devs) {
		if (dev == nullptr)
			continue;
		if (atadebug_mask & DEBUG_DETACH)
			printf("atabus_activate: %s: deactivating %s\n", self->dv_xname, dev->dv_xname);
		int error = config_deactivate(dev);
		if (error != 0) {
			if (atadebug_mask & DEBUG_DETACH)
				printf("atabus_activate: %s: error %d deactivating %s\n",
				    self->dv_xname, error, dev->dv_xname);
			return error;
		}
	}
	return 0;
}

int
atabus_detach(struct device *self, int flags)
{
	auto *sc = reinterpret_cast<struct atabus_softc *>(self);
	struct ata_channel *chp = sc->sc_chan;
	{
		SplGuard s(splbio());
		// The flag is set before the wakeup so that the thread sees it and leaves its loop. The
		// condition waited for is the null ch_thread; ch_flags serves merely as the sleep address.
		chp->ch_flags |= ATACH_SHUTDOWN;
		wakeup(&chp->ch_thread);
		while (chp->ch_thread != nullptr)
			tsleep(&chp->ch_flags, PRIBIO, "atadown", 0);
	}
	if (sc->sc_powerhook != nullptr)
		powerhook_disestablish(sc->sc_powerhook);

	auto detach = [&](struct device *dev) {
		if (atadebug_mask & DEBUG_DETACH)
			printf("atabus_detach: %s: detaching %s\n", self->dv_xname, dev->dv_xname);
		int error = config_detach(dev, flags);
		if (error != 0 && (atadebug_mask & DEBUG_DETACH))
			printf("atabus_detach: %s: error %d detaching %s\n", self->dv_xname, error,
			    dev->dv_xname);
		return error;
	};
	if (chp->atapibus != nullptr) {
		int error = detach(chp->atapibus);
		if (error != 0)
			return error;
	}
	for (int i = 0; i < chp->ch_ndrive; i++) {
		struct ata_drive_datas *drvp = &chp->ch_drive[i];
		// ATAPI drives are skipped because they belong to the bus detached above.
		if ((drvp->drive_flags & DRIVE_ATAPI) || drvp->drv_softc == nullptr)
			continue;
		int error = detach(drvp->drv_softc);
		if (error != 0)
			return error;
	}
	return 0;
}

struct atabus_softc *
atabus_unit(dev_t dev)
{
	int unit = (int)minor(dev);
	// The driver record is null until a first instance attaches. A slot within range may hold null
	// too, which is why atabusopen tests the result.
	if (atabus_cdp == nullptr || unit < 0 || unit >= atabus_cdp->cd_ndevs)
		return nullptr;
	return reinterpret_cast<struct atabus_softc *>(atabus_cdp->cd_devs[unit]);
}

int
atabusopen(dev_t dev, int, int, struct lwp *)
{
	struct atabus_softc *sc = atabus_unit(dev);
	if (sc == nullptr)
		return ENXIO;
	if (sc->sc_flags & ATABUSCF_OPEN)
		return EBUSY;
	// Taken before the open flag is set, so a failed open leaves nothing to undo; atabusclose
	// gives the reference back.
	int error = ata_addref(sc->sc_chan);
	if (error != 0)
		return error;
	sc->sc_flags |= ATABUSCF_OPEN;
	return 0;
}

int
atabusclose(dev_t dev, int, int, struct lwp *)
{
	struct atabus_softc *sc = atabus_unit(dev);
	ata_delref(sc->sc_chan);
	sc->sc_flags &= ~ATABUSCF_OPEN;
	return 0;
}

int
atabusioctl(dev_t dev, u_long cmd, caddr_t addr, int flag, struct lwp *)
{
	struct atabus_softc *sc = atabus_unit(dev);
	struct ata_channel *chp = sc->sc_chan;
	// This first switch lets only three commands through, and only on a descriptor open for
	// writing, so the default case of the second one is always the detach request.
	switch (cmd) {
	case ATABUS_IOCTL_SCAN:
	case ATABUS_IOCTL_RESET:
	case ATABUS_IOCTL_DETACH:
		if ((flag & FWRITE) == 0)
			return EBADF;
		break;
	default:
		return ENOTTY;
	}
	switch (cmd) {
	case ATABUS_IOCTL_SCAN:
		return EOPNOTSUPP;
	case ATABUS_IOCTL_RESET: {
		SplGuard s(splbio());
		ata_reset_channel(chp, AT_RST_WAIT | AT_RST_POLL);
		return 0;
	}
	default: {
		int drive;
		memcpy(&drive, addr, sizeof(drive));
		if ((chp->ch_drive[0].drive_flags & DRIVE_OLD) ||
		    (chp->ch_drive[1].drive_flags & DRIVE_OLD))
			return EOPNOTSUPP;
		// 0 or 1 picks one drive and -1 picks both.
		if (drive < -1 || drive > 1)
			return EINVAL;
		for (int i = 0; i < 2; i++) {
			if (drive != -1 && drive != i)
				continue;
			struct ata_drive_datas *drvp = &chp->ch_drive[i];
			if (drvp->drv_softc == nullptr)
				continue;
			int error = config_detach(drvp->drv_softc, 0);
			if (error != 0)
				return error;
			// Cleared so that a repeated request, or atabus_detach, passes over this drive.
			drvp->drv_softc = nullptr;
		}
		return 0;
	}
	}
}

} // namespace

const struct cdevsw atabus_cdevsw = {
	atabusopen, atabusclose, enodev, enodev, atabusioctl, enodev, nullptr, seltrue, enodev,
	seltrue_kqfilter, D_OTHER,
};

struct cfattach atabus_ca = {"atabus", {nullptr, nullptr}, sizeof(struct atabus_softc),
    atabus_match, atabus_attach, atabus_detach, atabus_activate, nullptr, nullptr};

void
ata_channel_attach(struct ata_channel *chp)
{
	if (chp->ch_flags & ATACH_DISABLED)
		return;
	callout_init(&chp->ch_callout);
	ata_queue_reset(chp->ch_queue);
	int locs[1] = {chp->ch_channel};
	// wdc_atapibus_attach later finds its channel by comparing this pointer with the bus device it
	// is given.
	chp->atabus = config_found_sm_loc(&chp->ch_atac->atac_dev, "ata", locs, chp,
	    atabusprint, nullptr);
}

KERNEL_END
