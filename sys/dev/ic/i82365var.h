/*
 * The 82365SL-compatible socket controller core: up to two chips with two sockets each
 * behind one index/data port pair, one event thread per socket, the socket operations
 * the PC-Card bus calls. A bus front end fills the first fields and drives the start-up.
 */
#ifndef _DEV_IC_I82365VAR_H_
#define _DEV_IC_I82365VAR_H_

#include "kern/callout.h"
#include "kern/device.h"
#include "kern/lock.h"
#include "kern/queue.h"
#include "dev/ic/i82365reg.h"
#include "dev/pcmcia/pcmciachip.h"

/* Each socket is one pcic_handle carrying its own register accessors, window tables, event queue
   and thread pointer, with sc pointing back to the pcic_softc that holds all four. State common to
   the sockets, such as the card-memory page mask, the I/O range, the interrupt and the poll
   callout, sits in the softc. Register access goes through pcic_read and pcic_write, which call
   whatever accessors the handle was given, so code above them does not depend on how the chip is
   reached. */
KERNEL_BEGIN

struct pcic_softc;
struct proc;
struct isa_chipset_tag;

/* The queue link is inside the event itself, so an event can be on only one queue at a time and
   must be taken off before it is freed or queued again. */
struct pcic_event {
	SimpleQEntry<pcic_event> pe_q;
	int pe_type;
};
#define PCIC_EVENT_INSERTION	0
#define PCIC_EVENT_REMOVAL	1

/* These are bits and combine in pcic_handle.flags: 0x0005 is PCIC_FLAG_SOCKETP together with
   PCIC_FLAG_ENABLED. The PCIC_LASTSTATE values below are plain numbers for laststate and must be
   compared, not masked. */
#define PCIC_FLAG_SOCKETP	0x0001
#define PCIC_FLAG_CARDP		0x0002
#define PCIC_FLAG_ENABLED	0x0004
#define PCIC_FLAG_POWERING	0x0008	/* a socket enable or disable is in its power sequence */

#define PCIC_LASTSTATE_EMPTY	0
#define PCIC_LASTSTATE_PRESENT	1

#define PCIC_VENDOR_NONE		(-1)
#define PCIC_VENDOR_UNKNOWN		0
#define PCIC_VENDOR_I82365SLR0		1
#define PCIC_VENDOR_I82365SLR1		2
#define PCIC_VENDOR_CIRRUS_PD67XX	3
#define PCIC_VENDOR_I82365SL_DF		4
#define PCIC_VENDOR_IBM			5
#define PCIC_VENDOR_IBM_KING		6
#define PCIC_VENDOR_RICOH_5C296		7
#define PCIC_VENDOR_RICOH_5C396		8

struct pcic_handle {
	struct pcic_softc	*sc;
	bus_space_tag_t		ph_bus_t;
	bus_space_handle_t	ph_bus_h;
	/* Both pointers must be set before the first pcic_read or pcic_write on this handle, because
	   those call through them without a check. */
	uint8_t			(*ph_read)(struct pcic_handle *, int);
	void			(*ph_write)(struct pcic_handle *, int, uint8_t);
	int			vendor;
	int			chip;
	int			socket;
	int			regbase;
	int			flags;
	int			laststate;
	int			memalloc;
	struct {
		bus_addr_t	addr;
		bus_size_t	size;
		long		offset;
		int		kind;
	} mem[PCIC_MEM_WINS];
	int			ioalloc;
	struct {
		bus_addr_t	addr;
		bus_size_t	size;
		int		width;
	} io[PCIC_IO_WINS];
	int			ih_irq;
	struct device		*pcmcia;
	int			shutdown;
	struct proc		*event_thread;
	SimpleQHead<pcic_event>	events;
};

/* Sizes the handle array; half of it, 2, sizes intr_mask, which gives one mask per chip rather
   than per socket. */
#define PCIC_NSLOTS	4

struct pcic_softc {
	struct device		dev;
	bus_space_tag_t		memt;
	bus_space_handle_t	memh;
	bus_space_tag_t		iot;
	bus_space_handle_t	ioh;
	struct callout		poll_ch;
	int			poll_established;
	pcmcia_chipset_tag_t	pct;
	struct lock		sc_pcic_lock;
	/* One bit stands for one page, so 32 bits cover at most 32 * 4 KB = 128 KB of card memory. */
	uint32_t		subregionmask;	/* free 4 KB pages of the card-memory range */
	bus_addr_t		membase;
	bus_addr_t		iobase;
	bus_size_t		iosize;
	int			irq;
	void			*ih;
	struct pcic_handle	handle[PCIC_NSLOTS];
	/* The ISA front end's. */
	int			intr_detect;
	int			intr_false;
	int			intr_mask[PCIC_NSLOTS / 2];
	struct isa_chipset_tag	*ic;
	/* Events that could not be queued for want of memory. */
	int			events_dropped;
};

extern int pcic_debug;

int pcic_ident_ok(int ident);
int pcic_vendor(struct pcic_handle *);
const char *pcic_vendor_to_string(int);

void pcic_attach(struct pcic_softc *);
void pcic_attach_sockets(struct pcic_softc *);
void pcic_attach_sockets_finish(struct pcic_softc *);
int pcic_intr(void *);
void pcic_poll_intr(void *);
void pcic_power(int why, void *arg);
int pcic_submatch(struct device *, struct cfdata *, const int *, void *);
int pcic_print(void *, const char *);
int pcic_intr_socket(struct pcic_handle *);
void pcic_queue_event(struct pcic_handle *, int);
int pcic_wait_ready(struct pcic_handle *);
void pcic_delay(struct pcic_handle *, int ms, const char *wmesg);

int pcic_chip_mem_alloc(pcmcia_chipset_handle_t, bus_size_t, struct pcmcia_mem_handle *);
void pcic_chip_mem_free(pcmcia_chipset_handle_t, struct pcmcia_mem_handle *);
int pcic_chip_mem_map(pcmcia_chipset_handle_t, int, bus_addr_t, bus_size_t,
    struct pcmcia_mem_handle *, bus_size_t *, int *);
void pcic_chip_mem_unmap(pcmcia_chipset_handle_t, int);
int pcic_chip_io_alloc(pcmcia_chipset_handle_t, bus_addr_t, bus_size_t, bus_size_t,
    struct pcmcia_io_handle *);
void pcic_chip_io_free(pcmcia_chipset_handle_t, struct pcmcia_io_handle *);
int pcic_chip_io_map(pcmcia_chipset_handle_t, int, bus_addr_t, bus_size_t,
    struct pcmcia_io_handle *, int *);
void pcic_chip_io_unmap(pcmcia_chipset_handle_t, int);
void pcic_chip_socket_enable(pcmcia_chipset_handle_t);
void pcic_chip_socket_disable(pcmcia_chipset_handle_t);
void pcic_chip_socket_settype(pcmcia_chipset_handle_t, int);

static inline uint8_t
pcic_read(struct pcic_handle *h, int reg)
{
	return (*h->ph_read)(h, reg);
}
static inline void
pcic_write(struct pcic_handle *h, int reg, uint8_t v)
{
	(*h->ph_write)(h, reg, v);
}

KERNEL_END

#endif
