/*
 * What a PC-Card socket controller offers the PC-Card bus: the thirteen socket
 * operations, the memory and I/O handles that cross them, and the bus's attach record.
 */
#ifndef _DEV_PCMCIA_PCMCIACHIP_H_
#define _DEV_PCMCIA_PCMCIACHIP_H_

#include "kern/cdefs.h"
#include "kern/types.h"
#include "machine/bus.h"

KERNEL_BEGIN

struct pcmcia_function;

typedef void *pcmcia_chipset_handle_t;

/* Memory window kinds; the width bits may be or-ed in. */
#define PCMCIA_MEM_ATTR		1
#define PCMCIA_MEM_COMMON	2
#define PCMCIA_WIDTH_MEM8	0x08
#define PCMCIA_WIDTH_MEM16	0x10
#define PCMCIA_WIDTH_MEM_MASK	0x18

/* I/O window widths. */
#define PCMCIA_WIDTH_AUTO	0
#define PCMCIA_WIDTH_IO8	1
#define PCMCIA_WIDTH_IO16	2

/* Socket types. */
#define PCMCIA_IFTYPE_MEMORY	0
#define PCMCIA_IFTYPE_IO	1

struct pcmcia_mem_handle {
	bus_space_tag_t		memt;
	bus_space_handle_t	memh;
	bus_addr_t		addr;
	bus_size_t		size;
	uint32_t		mhandle;	/* the pages taken from the controller's range */
	bus_size_t		realsize;	/* pages × 4096 */
};

#define PCMCIA_IO_ALLOCATED	0x1	/* from the controller's range, not a fixed address */

struct pcmcia_io_handle {
	bus_space_tag_t		iot;
	bus_space_handle_t	ioh;
	bus_addr_t		addr;
	bus_size_t		size;
	int			flags;
};

struct pcmcia_chip_ops {
	int	(*mem_alloc)(pcmcia_chipset_handle_t, bus_size_t, struct pcmcia_mem_handle *);
	void	(*mem_free)(pcmcia_chipset_handle_t, struct pcmcia_mem_handle *);
	int	(*mem_map)(pcmcia_chipset_handle_t, int kind, bus_addr_t card_addr,
		    bus_size_t size, struct pcmcia_mem_handle *, bus_size_t *offsetp,
		    int *windowp);
	void	(*mem_unmap)(pcmcia_chipset_handle_t, int window);
	int	(*io_alloc)(pcmcia_chipset_handle_t, bus_addr_t start, bus_size_t size,
		    bus_size_t align, struct pcmcia_io_handle *);
	void	(*io_free)(pcmcia_chipset_handle_t, struct pcmcia_io_handle *);
	int	(*io_map)(pcmcia_chipset_handle_t, int width, bus_addr_t offset,
		    bus_size_t size, struct pcmcia_io_handle *, int *windowp);
	void	(*io_unmap)(pcmcia_chipset_handle_t, int window);
	void	*(*intr_establish)(pcmcia_chipset_handle_t, struct pcmcia_function *,
		    int level, int (*fn)(void *), void *arg);
	void	(*intr_disestablish)(pcmcia_chipset_handle_t, void *ih);
	void	(*socket_enable)(pcmcia_chipset_handle_t);
	void	(*socket_disable)(pcmcia_chipset_handle_t);
	void	(*socket_settype)(pcmcia_chipset_handle_t, int type);
};
typedef const struct pcmcia_chip_ops *pcmcia_chipset_tag_t;

/* Handed to the bus through the "pcmciabus" attribute. */
struct pcmciabus_attach_info {
	const char		*paa_busname;	/* "pcmcia" */
	pcmcia_chipset_tag_t	pct;
	pcmcia_chipset_handle_t	pch;
	bus_addr_t		iobase;
	bus_size_t		iosize;
};

/* Locator indexes of "pcmciabus". */
#define PCMCIABUSCF_CONTROLLER	0
#define PCMCIABUSCF_SOCKET	1

KERNEL_END

#endif
