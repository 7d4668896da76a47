// The 82365SL-compatible socket controller core: identification, the sockets and their
// event threads, status changes, card memory and I/O windows, socket power.
#include "dev/ic/i82365reg.h"
#include "dev/ic/i82365var.h"
#include "dev/pcmcia/pcmciavar.h"
#include "kern/hooks.h"
#include "kern/kernel.h"
#include "kern/kthread.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Runs the sockets of a card controller, from probing to address windows and power. pcic_attach
// finds and quiets the sockets, pcic_attach_sockets gives each a pcmcia bus and a thread, and
// pcic_attach_sockets_finish turns on change reporting, so they must run in that order. After that
// pcic_intr or a polling callout notices card changes and queues events, and the socket's thread,
// which may sleep, attaches or detaches the card. Windows are recorded in memalloc and ioalloc as
// well as in the chip, because powering a socket up wipes the chip's copy and sets it again from
// the record.
KERNEL_BEGIN

int pcic_debug = 0;
#define DPRINTF(...)                    \
	do {                            \
		if (pcic_debug)         \
			printf(__VA_ARGS__); \
	} while (0)

namespace {

uint8_t
pcic_reg_read(struct pcic_handle *h, int idx)
{
	// An idx of -1 leaves the index register alone and hits the register selected last;
	// pcic_vendor needs this for its back-to-back reads. Otherwise regbase picks the socket: for
	// handle 3, regbase 0xc0 and register 0x08 give index 0xc8.
	if (idx != -1)
		bus_space_write_1(h->ph_bus_t, h->ph_bus_h, PCIC_REG_INDEX,
		    (uint8_t)((h->regbase + idx) & 0xff));
	return bus_space_read_1(h->ph_bus_t, h->ph_bus_h, PCIC_REG_DATA);
}

void
pcic_reg_write(struct pcic_handle *h, int idx, uint8_t data)
{
	if (idx != -1)
		bus_space_write_1(h->ph_bus_t, h->ph_bus_h, PCIC_REG_INDEX,
		    (uint8_t)((h->regbase + idx) & 0xff));
	bus_space_write_1(h->ph_bus_t, h->ph_bus_h, PCIC_REG_DATA, data);
}

void pcic_event_thread(void *arg);

// Handed to kthread_create by pcic_attach_socket, so the thread itself is made later, once the
// system can create threads.
void
pcic_create_event_thread(void *arg)
{
	auto *h = static_cast<struct pcic_handle *>(arg);
	// Holds one digit, a comma, one digit and the terminating NUL, such as "1,0" for handle 2; a
	// two-digit chip number would be cut off.
	char cs[4];
	snprintf(cs, sizeof(cs), "%d,%d", h->chip, h->socket);
	if (kthread_create1(pcic_event_thread, h, &h->event_thread, "%s,%s",
		h->sc->dev.dv_xname, cs) != 0) {
		printf("%s: unable to create event thread for sock 0x%02x\n",
		    h->sc->dev.dv_xname, h->regbase);
		// Without its thread the socket's events would pile up unread, and the count raised by
		// config_pending_incr would not come down.
		panic("pcic_create_event_thread");
	}
}

// PCIC_FLAG_CARDP makes a repeated insertion harmless: the bus is told of a card only when none is
// attached.
void
pcic_attach_card(struct pcic_handle *h)
{
	if (!(h->flags & PCIC_FLAG_CARDP)) {
		pcmcia_card_attach(h->pcmcia);
		h->flags |= PCIC_FLAG_CARDP;
	} else {
		DPRINTF("pcic_attach_card: already attached\n");
	}
}

void
pcic_detach_card(struct pcic_handle *h, int flags)
{
	if (h->flags & PCIC_FLAG_CARDP) {
		// Cleared before the detach, so a second call made meanwhile finds nothing left to do.
		h->flags &= ~PCIC_FLAG_CARDP;
		pcmcia_card_detach(h->pcmcia, flags);
	} else {
		DPRINTF("pcic_detach_card: already detached\n");
	}
}

// Called from pcic_intr_socket and so must not sleep. That is why it cuts the power without the
// wait that pcic_chip_socket_disable makes.
void
pcic_deactivate_card(struct pcic_handle *h)
{
	pcmcia_card_deactivate(h->pcmcia);
	/* Card held in reset, memory type, no IRQ; power off. */
	pcic_write(h, PCIC_INTR, pcic_read(h, PCIC_INTR) & PCIC_INTR_ENABLE);
	pcic_write(h, PCIC_PWRCTL, 0);
}

/* Drops the head of the queue; at IPL_HIGH. */
void
drop_head(struct pcic_handle *h)
{
	// The queue must not be empty here; the caller has already seen two entries before it drops
	// two.
	struct pcic_event *pe = simpleq_first(&h->events);
	simpleq_remove_head(&h->events, &pcic_event::pe_q);
	free(pe, M_TEMP);
}

// Handles one event per turn of the loop. Attaching and detaching may sleep, which the interrupt
// side that queues the events cannot do.
void
pcic_event_thread(void *arg)
{
	auto *h = static_cast<struct pcic_handle *>(arg);
	bool first = true;

	// Tested only between events, so to stop the thread set shutdown and then wake &h->events, or
	// it stays asleep.
	while (h->shutdown == 0) {
		// One lock serves all sockets of the controller and is held through the settling wait and
		// the attach or detach, so sockets take turns.
		lockmgr(&h->sc->sc_pcic_lock, LK_REQ_EXCLUSIVE, nullptr);
		int s = splhigh();
		struct pcic_event *pe = simpleq_first(&h->events);
		if (pe == nullptr) {
			splx(s);
			// The first time the queue is found empty, cards present at boot have been dealt with.
			// Only then is the count from pcic_attach_socket given back, which lets startup go on
			// with those cards' devices in place.
			if (first) {
				first = false;
				config_pending_decr();
			}
			lockmgr(&h->sc->sc_pcic_lock, LK_REQ_RELEASE, nullptr);
			(void)tsleep(&h->events, PWAIT, "pcicev", 0);
			continue;
		}
		splx(s);
		/*
		 * Let the card settle; pulls and pushes in the meantime cancel out. Not on the
		 * queue's channel: a new event must not cut the wait short.
		 */
		(void)tsleep(&h->laststate, PWAIT, "pcicss", hz / 4);
		// The head is taken only after the wait, so whatever arrived during it is already queued
		// behind and can be cancelled below.
		s = splhigh();
		pe = simpleq_first(&h->events);
		simpleq_remove_head(&h->events, &pcic_event::pe_q);
		for (;;) {
			struct pcic_event *a = simpleq_first(&h->events);
			struct pcic_event *b = a ? simpleq_next(a, &pcic_event::pe_q) : nullptr;
			if (a == nullptr || b == nullptr)
				break;
			// Three alternating events amount to the first one alone: insertion, removal,
			// insertion leaves one insertion. A bare removal and insertion is not cancelled, since
			// the new card may be a different one and the old must be detached first.
			if (pe->pe_type == PCIC_EVENT_INSERTION && a->pe_type == PCIC_EVENT_REMOVAL &&
			    b->pe_type == PCIC_EVENT_INSERTION) {
				drop_head(h);
				drop_head(h);
			} else if (pe->pe_type == PCIC_EVENT_REMOVAL &&
			    a->pe_type == PCIC_EVENT_INSERTION && b->pe_type == PCIC_EVENT_REMOVAL) {
				drop_head(h);
				drop_head(h);
			} else {
				break;
			}
		}
		splx(s);

		switch (pe->pe_type) {
		case PCIC_EVENT_INSERTION:
			pcic_attach_card(h);
			break;
		case PCIC_EVENT_REMOVAL:
			// Forced, because the card is already gone and drivers cannot refuse.
			pcic_detach_card(h, DETACH_FORCED);
			break;
		default:
			panic("pcic_event_thread: unknown event %d", pe->pe_type);
		}
		free(pe, M_TEMP);
		lockmgr(&h->sc->sc_pcic_lock, LK_REQ_RELEASE, nullptr);
	}
	// Cleared before the wakeup, so a sleeper on the softc that looks at event_thread sees the
	// thread as finished.
	h->event_thread = nullptr;
	wakeup(h->sc);
	kthread_exit(0);
}

// Attaches a pcmcia bus to the socket, telling it the controller and socket numbers that
// pcic_submatch compares with the configuration.
void
pcic_attach_socket(struct pcic_handle *h)
{
	struct pcmciabus_attach_info paa;
	int locs[2];

	h->shutdown = 0;
	h->memalloc = 0;
	h->ioalloc = 0;
	h->ih_irq = 0;

	paa.paa_busname = "pcmcia";
	paa.pct = h->sc->pct;
	paa.pch = h;
	paa.iobase = h->sc->iobase;
	paa.iosize = h->sc->iosize;
	locs[PCMCIABUSCF_CONTROLLER] = h->chip;
	locs[PCMCIABUSCF_SOCKET] = h->socket;

	h->pcmcia = config_found_sm_loc(&h->sc->dev, "pcmciabus", locs, &paa, pcic_print,
	    pcic_submatch);
	// With PCIC_FLAG_SOCKETP cleared, the finish pass, interrupts, polling and the power hook all
	// pass this socket by, so none of them uses the null pcmcia pointer.
	if (h->pcmcia == nullptr) {
		h->flags &= ~PCIC_FLAG_SOCKETP;
		return;
	}
	if (h->event_thread != nullptr)
		panic("pcic_attach_socket: event thread");
	// Raised here rather than in the thread, so startup cannot finish in the gap before the thread
	// first runs.
	config_pending_incr();
	kthread_create(pcic_create_event_thread, h);
}

// Value for PCIC_CSC_INTR. An irq of -1 means no interrupt line, yet card detection stays enabled,
// as polling too learns of changes from PCIC_CSC.
uint8_t
csc_routing(struct pcic_handle *h)
{
	if (h->sc->irq != -1)
		return (uint8_t)((h->sc->irq << PCIC_CSC_INTR_IRQ_SHIFT) | PCIC_CSC_INTR_CD_ENABLE);
	return PCIC_CSC_INTR_CD_ENABLE;
}

void
pcic_attach_socket_finish(struct pcic_handle *h)
{
	struct pcic_softc *sc = h->sc;

	powerhook_establish(pcic_power, h);
	// This runs once per socket but the callout belongs to the controller; poll_established keeps
	// a second socket from starting it again.
	if (sc->irq == -1 && !sc->poll_established) {
		callout_init(&sc->poll_ch);
		callout_reset(&sc->poll_ch, hz / 2, pcic_poll_intr, sc);
		sc->poll_established = 1;
	}
	pcic_write(h, PCIC_CSC_INTR, csc_routing(h));
	if (sc->irq == 0)
		pcic_write(h, PCIC_INTR, PCIC_INTR_ENABLE);
	(void)pcic_read(h, PCIC_CSC);

	if (h->vendor == PCIC_VENDOR_CIRRUS_PD67XX) {
		uint8_t r = pcic_read(h, PCIC_CIRRUS_MISC_CTL_2);
		if (r & PCIC_CIRRUS_MISC_CTL_2_SUSPEND)
			pcic_write(h, PCIC_CIRRUS_MISC_CTL_2, r & ~PCIC_CIRRUS_MISC_CTL_2_SUSPEND);
	}
	// A card that was in the socket all along causes no change to report, so the state is read
	// directly and an insertion queued by hand. Setting laststate keeps a later report of the same
	// card from queueing another.
	uint8_t st = pcic_read(h, PCIC_IF_STATUS);
	if ((st & PCIC_IF_STATUS_CARDDETECT_MASK) == PCIC_IF_STATUS_CARDDETECT_PRESENT) {
		pcic_queue_event(h, PCIC_EVENT_INSERTION);
		h->laststate = PCIC_LASTSTATE_PRESENT;
	} else {
		h->laststate = PCIC_LASTSTATE_EMPTY;
	}
}

// Programs one window from h->mem[win], which pcic_chip_mem_map filled in; pcic_chip_socket_enable
// calls it again after power-up. Addresses go in as 4 KB page numbers split over two registers.
void
pcic_chip_do_mem_map(struct pcic_handle *h, int win)
{
	int kind = h->mem[win].kind & ~PCMCIA_WIDTH_MEM_MASK;
	// Attribute memory is set to 8 bits whatever width was asked for.
	bool mem8 = (h->mem[win].kind & PCMCIA_WIDTH_MEM_MASK) == PCMCIA_WIDTH_MEM8 ||
	    kind == PCMCIA_MEM_ATTR;
	bus_addr_t a = h->mem[win].addr;
	// The stored size is already one less than the length, so this is the last address inside the
	// window, not the first beyond it.
	bus_addr_t e = a + h->mem[win].size;
	long o = h->mem[win].offset;
	int reg = PCIC_SYSMEM_ADDR0_START_LSB + PCIC_MEMREG_STRIDE * win;

	pcic_write(h, reg + 0, (uint8_t)((a >> 12) & 0xff));
	pcic_write(h, reg + 1, (uint8_t)(((a >> 20) & 0x0f) |
	    (mem8 ? 0 : PCIC_SYSMEM_ADDRX_START_MSB_DATASIZE_16BIT)));
	pcic_write(h, reg + 2, (uint8_t)((e >> 12) & 0xff));
	pcic_write(h, reg + 3, (uint8_t)(((e >> 20) & 0x0f) | PCIC_SYSMEM_ADDRX_STOP_MSB_WAIT));
	// The offset is added to the bus page modulo 14 bits, so it may be negative. Bus 0xd0000 to
	// card 0x1000 gives -0xcf000, written as 0x31 and 0x3f; page 0xd0 + 0x3f31 = 0x4001, which
	// wraps to card page 1.
	pcic_write(h, reg + 4, (uint8_t)((o >> 12) & 0xff));
	pcic_write(h, reg + 5, (uint8_t)(((o >> 20) & 0x3f) |
	    (kind == PCMCIA_MEM_ATTR ? PCIC_CARDMEM_ADDRX_MSB_REGACTIVE_ATTR : 0)));
	// The window is switched on last, after all its address registers are set, so it does not
	// decode a half-written range. The other windows' enable bits are kept.
	pcic_write(h, PCIC_ADDRWIN_ENABLE, pcic_read(h, PCIC_ADDRWIN_ENABLE) |
	    (uint8_t)(1 << win) | PCIC_ADDRWIN_ENABLE_MEMCS16);
	delay(100);
}

// What differs between the two I/O windows. The width column is indexed by the PCMCIA_WIDTH_*
// value, so its order must follow those constants. Window 1 uses the same control bits as window
// 0, four places higher: 0x02 becomes 0x20.
const struct {
	int start;
	uint8_t enable;
	uint8_t mask;
	uint8_t width[3];	/* auto, 8-bit, 16-bit */
} io_win[PCIC_IO_WINS] = {
	{0x08, PCIC_ADDRWIN_ENABLE_IO0, PCIC_IOCTL_IO0_MASK, {0x02, 0x00, 0x01}},
	{0x0c, PCIC_ADDRWIN_ENABLE_IO1, PCIC_IOCTL_IO1_MASK, {0x20, 0x00, 0x10}},
};

void
pcic_chip_do_io_map(struct pcic_handle *h, int win)
{
	bus_addr_t port = h->io[win].addr;
	// The stop address is inclusive: port 0x300 with size 0x10 stops at 0x30f, written as bytes
	// 0x0f and 0x03.
	bus_addr_t stop = port + h->io[win].size - 1;
	int r = io_win[win].start;
	pcic_write(h, r + 0, (uint8_t)(port & 0xff));
	pcic_write(h, r + 1, (uint8_t)((port >> 8) & 0xff));
	pcic_write(h, r + 2, (uint8_t)(stop & 0xff));
	pcic_write(h, r + 3, (uint8_t)((stop >> 8) & 0xff));
	// Both windows share this register, so only this window's bits are replaced.
	uint8_t ctl = pcic_read(h, PCIC_IOCTL) & ~io_win[win].mask;
	pcic_write(h, PCIC_IOCTL, ctl | io_win[win].width[h->io[win].width]);
	pcic_write(h, PCIC_ADDRWIN_ENABLE, pcic_read(h, PCIC_ADDRWIN_ENABLE) | io_win[win].enable);
}

// Indexed by the PCIC_VENDOR_* numbers. A new vendor needs its name at the matching place, and the
// upper bound in pcic_vendor_to_string moved along.
const char *const vendor_names[] = {"Unknown controller", "Intel 82365SL Revision 0",
    "Intel 82365SL Revision 1", "Cirrus PD6710/2X", "Intel 82365SL-DF", "IBM PCIC",
    "IBM KING", "Ricoh RF5C296", "Ricoh RF5C396"};

} // namespace

// Decides from the identification byte whether a socket is there. All zeros or all ones is what an
// absent chip tends to read as and is refused silently; a believable chip that lacks
// memory-and-I/O support is refused with a message.
int
pcic_ident_ok(int ident)
{
	if (ident == 0 || ident == 0xff || (ident & PCIC_IDENT_ZERO))
		return 0;
	if ((ident & PCIC_IDENT_REV_MASK) == 0)
		return 0;
	if ((ident & PCIC_IDENT_IFTYPE_MASK) != PCIC_IDENT_IFTYPE_MEM_AND_IO) {
		printf("pcic: does not support memory and I/O cards, ignored (ident=%0x)\n", ident);
		return 0;
	}
	return 1;
}

int
pcic_vendor(struct pcic_handle *h)
{
	int reg = pcic_read(h, PCIC_IDENT);
	if ((reg & PCIC_IDENT_REV_MASK) == 0 || reg == 0 || reg == 0xff)
		return PCIC_VENDOR_NONE;
	int vendor;
	// The values 0x82 and 0x83 are not conclusive, since Cirrus and Ricoh parts can give them too;
	// those two go on to the probes below, while the others are settled here.
	switch (reg) {
	case 0x82: vendor = PCIC_VENDOR_I82365SLR0; break;
	case 0x83: vendor = PCIC_VENDOR_I82365SLR1; break;
	case 0x84: return PCIC_VENDOR_I82365SL_DF;
	case 0x88:
	case 0x89: return PCIC_VENDOR_IBM;
	case 0x8a: return PCIC_VENDOR_IBM_KING;
	default: return PCIC_VENDOR_UNKNOWN;
	}
	/* The Cirrus identification bits toggle on successive reads. */
	pcic_write(h, PCIC_CIRRUS_CHIP_INFO, 0);
	// Index -1 reads the register again without selecting it anew. The bits must be all set on the
	// first read and all clear on the second to count as Cirrus.
	uint8_t r1 = pcic_read(h, -1);
	uint8_t r2 = pcic_read(h, -1);
	if ((r1 & PCIC_CIRRUS_CHIP_INFO_CHIP_ID) == PCIC_CIRRUS_CHIP_INFO_CHIP_ID &&
	    (r2 & PCIC_CIRRUS_CHIP_INFO_CHIP_ID) == 0)
		return PCIC_VENDOR_CIRRUS_PD67XX;
	switch (pcic_read(h, PCIC_RICOH_REG_CHIP_ID)) {
	case PCIC_RICOH_CHIP_ID_5C296: return PCIC_VENDOR_RICOH_5C296;
	case PCIC_RICOH_CHIP_ID_5C396: return PCIC_VENDOR_RICOH_5C396;
	default: return vendor;
	}
}

const char *
pcic_vendor_to_string(int vendor)
{
	if (vendor >= 0 && vendor <= PCIC_VENDOR_RICOH_5C396)
		return vendor_names[vendor];
	return "Unknown controller";
}

void
pcic_attach(struct pcic_softc *sc)
{
	lockinit(&sc->sc_pcic_lock, PWAIT, "pciclk", 0, 0);

	// Two sockets make a chip: handle 3 is chip 1, socket 1, register base 0xc0. The bus fields
	// are filled in first because pcic_vendor already reads registers through the handle.
	for (int i = 0; i < PCIC_NSLOTS; i++) {
		struct pcic_handle *h = &sc->handle[i];
		h->sc = sc;
		h->ph_bus_t = sc->iot;
		h->ph_bus_h = sc->ioh;
		h->ph_read = pcic_reg_read;
		h->ph_write = pcic_reg_write;
		h->chip = i / 2;
		h->socket = i % 2;
		h->regbase = i * 0x40;
		h->flags = 0;
		h->laststate = 0;
		// The second socket takes the vendor found for the first, so handles must be visited in
		// ascending order.
		if (h->socket == 0)
			h->vendor = pcic_vendor(h);
		else
			h->vendor = sc->handle[i - 1].vendor;
		if (h->vendor == PCIC_VENDOR_NONE)
			continue;
		if (h->vendor == PCIC_VENDOR_CIRRUS_PD67XX) {
			// On Cirrus the first socket is taken as present, and the second only if the chip
			// information read through the first has the slots bit set.
			if (h->socket == 0 ||
			    (pcic_read(&sc->handle[i - 1], PCIC_CIRRUS_CHIP_INFO) &
				PCIC_CIRRUS_CHIP_INFO_SLOTS))
				h->flags = PCIC_FLAG_SOCKETP;
		} else {
			(void)pcic_read(h, PCIC_IDENT);
			if (pcic_ident_ok(pcic_read(h, PCIC_IDENT)))
				h->flags = PCIC_FLAG_SOCKETP;
		}
	}

	// Puts each socket in a known idle state: card interrupts, windows, power and change reporting
	// off, old changes read away. The queue is set up here because pcic_attach_sockets_finish may
	// already put an event on it.
	for (auto &h : sc->handle) {
		if (!(h.flags & PCIC_FLAG_SOCKETP))
			continue;
		simpleq_init(&h.events);
		pcic_write(&h, PCIC_INTR, 0);
		pcic_write(&h, PCIC_ADDRWIN_ENABLE, 0);
		pcic_write(&h, PCIC_PWRCTL, 0);
		pcic_write(&h, PCIC_CSC_INTR, 0);
		(void)pcic_read(&h, PCIC_CSC);
	}

	for (int chip = 0; chip < PCIC_NSLOTS / 2; chip++) {
		struct pcic_handle *a = &sc->handle[2 * chip], *b = &sc->handle[2 * chip + 1];
		if (a->vendor == PCIC_VENDOR_NONE)
			continue;
		printf("%s: controller %d (%s) has ", sc->dev.dv_xname, chip,
		    pcic_vendor_to_string(a->vendor));
		bool pa = a->flags & PCIC_FLAG_SOCKETP, pb = b->flags & PCIC_FLAG_SOCKETP;
		if (pa && pb)
			printf("sockets A and B\n");
		else if (pa)
			printf("socket A only\n");
		else if (pb)
			printf("socket B only\n");
		else
			printf("no sockets\n");
	}
}

void
pcic_attach_sockets(struct pcic_softc *sc)
{
	for (auto &h : sc->handle)
		if (h.flags & PCIC_FLAG_SOCKETP)
			pcic_attach_socket(&h);
}

void
pcic_attach_sockets_finish(struct pcic_softc *sc)
{
	// Sockets whose bus did not attach have lost PCIC_FLAG_SOCKETP by now and are skipped.
	for (auto &h : sc->handle)
		if (h.flags & PCIC_FLAG_SOCKETP)
			pcic_attach_socket_finish(&h);
}

// A configured locator of -1 matches any value. An entry for controller 0, socket -1 accepts both
// sockets of chip 0 but neither of chip 1.
int
pcic_submatch(struct device *parent, struct cfdata *cf, const int *locs, void *aux)
{
	const int *cl = cf->cf_loc;
	if (cl[PCMCIABUSCF_CONTROLLER] != -1 &&
	    cl[PCMCIABUSCF_CONTROLLER] != locs[PCMCIABUSCF_CONTROLLER])
		return 0;
	if (cl[PCMCIABUSCF_SOCKET] != -1 && cl[PCMCIABUSCF_SOCKET] != locs[PCMCIABUSCF_SOCKET])
		return 0;
	return config_match(parent, cf, aux);
}

int
pcic_print(void *arg, const char *pnp)
{
	auto *paa = static_cast<struct pcmciabus_attach_info *>(arg);
	auto *h = static_cast<struct pcic_handle *>(paa->pch);
	if (pnp != nullptr)
		printf("pcmcia at %s", pnp);
	printf(" controller %d socket %d", h->chip, h->socket);
	return 1;
}

int
pcic_intr(void *arg)
{
	auto *sc = static_cast<struct pcic_softc *>(arg);
	int ret = 0;
	// Every socket is looked at even after one has reported a change, as one interrupt may stand
	// for several. The result tells whether it was ours.
	for (auto &h : sc->handle)
		if (h.flags & PCIC_FLAG_SOCKETP)
			ret |= pcic_intr_socket(&h);
	return ret ? 1 : 0;
}

// Stands in for the interrupt when there is none, and arms itself again on each run, so a card
// change is noticed within about half a second.
void
pcic_poll_intr(void *arg)
{
	auto *sc = static_cast<struct pcic_softc *>(arg);
	int s = spltty();
	for (auto &h : sc->handle)
		if (h.flags & PCIC_FLAG_SOCKETP)
			(void)pcic_intr_socket(&h);
	callout_reset(&sc->poll_ch, hz / 2, pcic_poll_intr, sc);
	splx(s);
}

int
pcic_intr_socket(struct pcic_handle *h)
{
	// This read also acknowledges the latched changes, so it is done once and the copy is tested
	// from here on.
	uint8_t cscreg = pcic_read(h, PCIC_CSC);
	if (cscreg & PCIC_CSC_CD) {
		uint8_t st = pcic_read(h, PCIC_IF_STATUS);
		if ((st & PCIC_IF_STATUS_CARDDETECT_MASK) == PCIC_IF_STATUS_CARDDETECT_PRESENT) {
			// Comparing with laststate filters out contact bounce: a change report that finds the
			// card still present, or still absent, queues nothing.
			if (h->laststate != PCIC_LASTSTATE_PRESENT) {
				DPRINTF("%s: enqueing INSERTION event\n", h->sc->dev.dv_xname);
				pcic_queue_event(h, PCIC_EVENT_INSERTION);
			}
			h->laststate = PCIC_LASTSTATE_PRESENT;
		} else {
			if (h->laststate == PCIC_LASTSTATE_PRESENT) {
				/* Drivers hear of it now; the thread detaches them later. */
				pcic_deactivate_card(h);
				DPRINTF("%s: removal event\n", h->sc->dev.dv_xname);
				pcic_queue_event(h, PCIC_EVENT_REMOVAL);
			}
			h->laststate = PCIC_LASTSTATE_EMPTY;
		}
	}
	if (cscreg & (PCIC_CSC_READY | PCIC_CSC_BATTWARN | PCIC_CSC_BATTDEAD | PCIC_CSC_GPI))
		DPRINTF("%s: status change 0x%02x\n", h->sc->dev.dv_xname, cscreg);
	return (cscreg & PCIC_CSC_ANY) ? 1 : 0;
}

void
pcic_queue_event(struct pcic_handle *h, int event)
{
	auto *pe = static_cast<struct pcic_event *>(malloc(sizeof(struct pcic_event), M_TEMP, M_NOSLEEP));
	if (pe == nullptr) {
		/* In interrupt context: losing one event beats stopping the system. */
		h->sc->events_dropped++;
		printf("%s: socket event dropped (no memory)\n", h->sc->dev.dv_xname);
		return;
	}
	pe->pe_type = event;
	// The thread takes entries off at the same level, so the list is not seen half linked.
	int s = splhigh();
	simpleq_insert_tail(&h->events, pe, &pcic_event::pe_q);
	splx(s);
	// Does no harm before the thread exists: the thread looks at the queue before it first sleeps.
	wakeup(&h->events);
}

// Acts only on resume. A zero PCIC_CSC_INTR means the chip lost its setup while suspended, so the
// routing is written again; the socket is then examined by hand in case of a change.
void
pcic_power(int why, void *arg)
{
	auto *h = static_cast<struct pcic_handle *>(arg);
	if (!(h->flags & PCIC_FLAG_SOCKETP) || why != PWR_RESUME)
		return;
	if (pcic_read(h, PCIC_CSC_INTR) == 0) {
		pcic_write(h, PCIC_CSC_INTR, csc_routing(h));
		DPRINTF("%s: CSC_INTR was zero; reset to %x\n", h->sc->dev.dv_xname,
		    csc_routing(h));
	}
	(void)pcic_intr_socket(h);
}

// First-fit search in a bitmap where a set bit is a free page. With 4 KB pages, size 0x1800 needs
// two pages, mask 0x3. If subregionmask is 0xd (binary 1101), shifts 0 and 1 fail and shift 2
// fits, leaving 0x1 and an address of membase + 0x2000.
int
pcic_chip_mem_alloc(pcmcia_chipset_handle_t pch, bus_size_t size,
    struct pcmcia_mem_handle *pcmhp)
{
	auto *h = static_cast<struct pcic_handle *>(pch);
	struct pcic_softc *sc = h->sc;
	bus_size_t pages = (size + PCIC_MEM_PAGESIZE - 1) / PCIC_MEM_PAGESIZE;
	if (pages > PCIC_MEM_PAGES || pages == 0)
		return 1;
	// Shifting a 32-bit value by 32 is undefined in C++, hence the separate case.
	uint32_t mask = pages == 32 ? 0xffffffffu : (1u << pages) - 1;
	for (unsigned i = 0; i <= PCIC_MEM_PAGES - pages; i++) {
		if ((sc->subregionmask & (mask << i)) != (mask << i))
			continue;
		bus_space_handle_t memh;
		if (bus_space_subregion(sc->memt, sc->memh, i * PCIC_MEM_PAGESIZE,
			pages * PCIC_MEM_PAGESIZE, &memh) != 0)
			return 1;
		sc->subregionmask &= ~(mask << i);
		pcmhp->memt = sc->memt;
		pcmhp->memh = memh;
		pcmhp->addr = sc->membase + i * PCIC_MEM_PAGESIZE;
		pcmhp->size = size;
		// The exact bits taken; pcic_chip_mem_free ORs them back, so the caller must keep this
		// field unchanged.
		pcmhp->mhandle = mask << i;
		pcmhp->realsize = pages * PCIC_MEM_PAGESIZE;
		return 0;
	}
	return 1;
}

void
pcic_chip_mem_free(pcmcia_chipset_handle_t pch, struct pcmcia_mem_handle *pcmhp)
{
	auto *h = static_cast<struct pcic_handle *>(pch);
	h->sc->subregionmask |= pcmhp->mhandle;
}

// Claims the first free window and points it at card memory. Windows map whole pages, so the card
// address is rounded down and the remainder goes back in *offsetp for the caller to add.
int
pcic_chip_mem_map(pcmcia_chipset_handle_t pch, int kind, bus_addr_t card_addr,
    bus_size_t size, struct pcmcia_mem_handle *pcmhp, bus_size_t *offsetp, int *windowp)
{
	auto *h = static_cast<struct pcic_handle *>(pch);
	int win = -1;
	for (int i = 0; i < PCIC_MEM_WINS; i++)
		if (!(h->memalloc & (1 << i))) {
			win = i;
			h->memalloc |= 1 << i;
			break;
		}
	if (win == -1)
		return 1;
	if (pcmhp->memt != h->sc->memt)
		panic("pcic_chip_mem_map memt is bogus");

	bus_addr_t busaddr = pcmhp->addr;
	*offsetp = card_addr % PCIC_MEM_PAGESIZE;
	card_addr -= *offsetp;
	*windowp = win;
	h->mem[win].addr = busaddr;
	// Last byte relative to the window's start. With 4 KB pages, card address 0x1234 and size
	// 0x100 give an offset of 0x234 and a stored size of 0x100 + 0x234 - 1 = 0x333.
	h->mem[win].size = size + *offsetp - 1;
	h->mem[win].offset = (long)card_addr - (long)busaddr;
	h->mem[win].kind = kind;
	pcic_chip_do_mem_map(h, win);
	return 0;
}

void
pcic_chip_mem_unmap(pcmcia_chipset_handle_t pch, int window)
{
	auto *h = static_cast<struct pcic_handle *>(pch);
	if (window >= PCIC_MEM_WINS)
		panic("pcic_chip_mem_unmap: window out of range");
	// The window is switched off before its bit in memalloc is released, so a free window is not
	// left decoding.
	pcic_write(h, PCIC_ADDRWIN_ENABLE, pcic_read(h, PCIC_ADDRWIN_ENABLE) & ~(1 << window));
	h->memalloc &= ~(1 << window);
}

int
pcic_chip_io_alloc(pcmcia_chipset_handle_t pch, bus_addr_t start, bus_size_t size,
    bus_size_t align, struct pcmcia_io_handle *pcihp)
{
	auto *h = static_cast<struct pcic_handle *>(pch);
	bus_space_tag_t iot = h->sc->iot;
	bus_space_handle_t ioh;
	bus_addr_t ioaddr;
	int flags = 0;

	// A nonzero start asks for exactly that port range. Zero lets the bus pick one from the
	// controller's range, so port 0 cannot be requested by number.
	if (start) {
		ioaddr = start;
		if (bus_space_map(iot, start, size, 0, &ioh))
			return 1;
	} else {
		flags |= PCMCIA_IO_ALLOCATED;
		if (bus_space_alloc(iot, h->sc->iobase, h->sc->iobase + h->sc->iosize, size,
			align, 0, 0, &ioaddr, &ioh))
			return 1;
	}
	pcihp->iot = iot;
	pcihp->ioh = ioh;
	pcihp->addr = ioaddr;
	pcihp->size = size;
	pcihp->flags = flags;
	return 0;
}

void
pcic_chip_io_free(pcmcia_chipset_handle_t, struct pcmcia_io_handle *pcihp)
{
	// A range from bus_space_alloc must go back through bus_space_free, while one that was merely
	// mapped is only unmapped; the flag set in pcic_chip_io_alloc tells them apart.
	if (pcihp->flags & PCMCIA_IO_ALLOCATED)
		bus_space_free(pcihp->iot, pcihp->ioh, pcihp->size);
	else
		bus_space_unmap(pcihp->iot, pcihp->ioh, pcihp->size);
}

int
pcic_chip_io_map(pcmcia_chipset_handle_t pch, int width, bus_addr_t offset, bus_size_t size,
    struct pcmcia_io_handle *pcihp, int *windowp)
{
	auto *h = static_cast<struct pcic_handle *>(pch);
	bus_addr_t ioaddr = pcihp->addr + offset;
	int win = -1;
	for (int i = 0; i < PCIC_IO_WINS; i++)
		if (!(h->ioalloc & (1 << i))) {
			win = i;
			h->ioalloc |= 1 << i;
			break;
		}
	if (win == -1)
		return 1;
	if (pcihp->iot != h->sc->iot)
		panic("pcic_chip_io_map iot is bogus");
	// The width is used as an index into io_win[].width, so an unknown value is turned into
	// automatic sizing.
	if (width < PCMCIA_WIDTH_AUTO || width > PCMCIA_WIDTH_IO16)
		width = PCMCIA_WIDTH_AUTO;

	printf("%s: port 0x%lx", h->sc->dev.dv_xname, (u_long)ioaddr);
	if (size > 1)
		printf("-0x%lx", (u_long)(ioaddr + size - 1));
	printf("\n");

	*windowp = win;
	h->io[win].addr = ioaddr;
	h->io[win].size = size;
	h->io[win].width = width;
	pcic_chip_do_io_map(h, win);
	return 0;
}

void
pcic_chip_io_unmap(pcmcia_chipset_handle_t pch, int window)
{
	auto *h = static_cast<struct pcic_handle *>(pch);
	if (window >= PCIC_IO_WINS)
		panic("pcic_chip_io_unmap: window out of range");
	// Clears just this window's enable bit; the port range itself stays with the caller until
	// pcic_chip_io_free.
	pcic_write(h, PCIC_ADDRWIN_ENABLE,
	    pcic_read(h, PCIC_ADDRWIN_ENABLE) & ~io_win[window].enable);
	h->ioalloc &= ~(1 << window);
}

// Sleeps at least one tick, rounding up: at hz = 100, 1 ms gives (100 + 999) / 1000 = 1. Rounding
// down would give 0, which tsleep takes as no timeout at all.
void
pcic_delay(struct pcic_handle *h, int ms, const char *wmesg)
{
	if (ms <= 0)
		panic("pcic_delay: called with timeout %d", ms);
	if (curlwp == nullptr)
		panic("pcic_delay: called in interrupt context");
	if (h->event_thread == nullptr)
		panic("pcic_delay: no event thread");
	(void)tsleep((void *)pcic_delay, PWAIT, wmesg, (ms * hz + 999) / 1000);
}

// Waits for the card's ready signal for roughly five seconds: 10 ms, then up to 50 rounds of 100
// ms. It must run where sleeping is allowed.
int
pcic_wait_ready(struct pcic_handle *h)
{
	uint8_t stat = pcic_read(h, PCIC_IF_STATUS);
	if (stat & PCIC_IF_STATUS_READY)
		return 0;
	pcic_delay(h, 10, "pccwr0");
	for (int i = 0; i < 50; i++) {
		stat = pcic_read(h, PCIC_IF_STATUS);
		if (stat & PCIC_IF_STATUS_READY)
			return 0;
		// The card was pulled out meanwhile, so waiting on is pointless.
		if ((stat & PCIC_IF_STATUS_CARDDETECT_MASK) != PCIC_IF_STATUS_CARDDETECT_PRESENT)
			return ENXIO;
		pcic_delay(h, 100, "pccwr1");
	}
	printf("pcic_wait_ready: ready never happened, status=%02x\n", stat);
	return EWOULDBLOCK;
}

/*
 * Both power sequences sleep. One thread's enable must not run inside another's disable
 * (a card pulled and back in, its interface brought up while the attach powers it off):
 * the card would lose its power-off wait and the enabled flag would end up cleared on a
 * powered socket.
 */
static void
pcic_power_begin(struct pcic_handle *h)
{
	// Tested again after each wakeup, since all waiters are woken and another may have set the
	// flag first.
	while (h->flags & PCIC_FLAG_POWERING)
		(void)tsleep(&h->flags, PWAIT, "pccpwr", 0);
	h->flags |= PCIC_FLAG_POWERING;
}

static void
pcic_power_end(struct pcic_handle *h)
{
	h->flags &= ~PCIC_FLAG_POWERING;
	wakeup(&h->flags);
}

// Brings the card up in a fixed order: reset held and windows off, power on, a wait for the
// supply, reset released, a wait for ready, then the windows. It sleeps, and needs the event
// thread to exist because of pcic_delay.
void
pcic_chip_socket_enable(pcmcia_chipset_handle_t pch)
{
	auto *h = static_cast<struct pcic_handle *>(pch);

	pcic_power_begin(h);
	if (h->flags & PCIC_FLAG_ENABLED)
		printf("pcic_chip_socket_enable: enabling twice\n");
	// Of the old register only the enable bit survives, so card type and IRQ are lost and
	// pcic_chip_socket_settype has to follow.
	uint8_t keep = pcic_read(h, PCIC_INTR) & PCIC_INTR_ENABLE;
	pcic_write(h, PCIC_INTR, keep);
	pcic_write(h, PCIC_ADDRWIN_ENABLE, 0);
	pcic_write(h, PCIC_PWRCTL, PCIC_PWRCTL_OE);
	if (h->vendor == PCIC_VENDOR_RICOH_5C296 || h->vendor == PCIC_VENDOR_RICOH_5C396)
		pcic_write(h, PCIC_RICOH_REG_MCR2,
		    pcic_read(h, PCIC_RICOH_REG_MCR2) & ~PCIC_RICOH_MCR2_VCC_DIRECT);
	pcic_write(h, PCIC_PWRCTL, PCIC_PWRCTL_ON);
	pcic_delay(h, 201, "pccen1");
	pcic_write(h, PCIC_INTR, keep | PCIC_INTR_RESET);
	pcic_delay(h, 20, "pccen2");

	uint8_t st = pcic_read(h, PCIC_IF_STATUS);
	if (!(st & PCIC_IF_STATUS_POWERACTIVE))
		printf("pcic_chip_socket_enable: no power, status=%x\n", st);
	if (pcic_wait_ready(h) != 0) {
		// Power goes off again, and pcic_power_end must be called on this path too, or the next
		// power change would wait forever.
		pcic_write(h, PCIC_PWRCTL, 0);
		pcic_power_end(h);
		return;
	}
	// The enable register was zeroed above, so windows mapped earlier, possibly while the socket
	// was off, are programmed from the saved values.
	for (int win = 0; win < PCIC_MEM_WINS; win++)
		if (h->memalloc & (1 << win))
			pcic_chip_do_mem_map(h, win);
	for (int win = 0; win < PCIC_IO_WINS; win++)
		if (h->ioalloc & (1 << win))
			pcic_chip_do_io_map(h, win);
	h->flags |= PCIC_FLAG_ENABLED;
	pcic_power_end(h);
}

void
pcic_chip_socket_disable(pcmcia_chipset_handle_t pch)
{
	auto *h = static_cast<struct pcic_handle *>(pch);
	pcic_power_begin(h);
	pcic_write(h, PCIC_INTR, pcic_read(h, PCIC_INTR) & PCIC_INTR_ENABLE);
	pcic_write(h, PCIC_ADDRWIN_ENABLE, 0);
	pcic_write(h, PCIC_PWRCTL, 0);
	// Gives the supply time to drop before anyone may power the card up again; pcic_power_end
	// comes only after it.
	pcic_delay(h, 300, "pccwr1");
	h->flags &= ~PCIC_FLAG_ENABLED;
	pcic_power_end(h);
}

void
pcic_chip_socket_settype(pcmcia_chipset_handle_t pch, int type)
{
	auto *h = static_cast<struct pcic_handle *>(pch);
	/* Reset release and the enable bit stay; type and IRQ are set anew. */
	uint8_t intr = (uint8_t)(pcic_read(h, PCIC_INTR) &
	    ~(PCIC_INTR_CARDTYPE_IO | PCIC_INTR_IRQ_MASK));
	// The IRQ is routed only for an I/O card; for a memory card the field stays zero.
	if (type == PCMCIA_IFTYPE_IO)
		intr |= (uint8_t)(PCIC_INTR_CARDTYPE_IO | (h->ih_irq & PCIC_INTR_IRQ_MASK));
	pcic_write(h, PCIC_INTR, intr);
}

KERNEL_END
