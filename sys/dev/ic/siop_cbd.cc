/*
 * 53c8xx command blocks: twelve commands sharing one page of DMA memory, each with its
 * table and its own load_dsa fragment, and their DMA maps. A block that cannot be
 * completed is taken apart again, commands already queued included.
 */
#include "kern/systm.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "machine/intr.h"
#include "dev/ic/siopvar.h"
#include "dev/ic/siop_script.h"

// Adds commands to the pool one block at a time when the mid layer asks for more. siop_morecbd
// gets the page and its DMA map step by step, then gives each command two maps of its own, a part
// of the page and a place on the free list, with init_area writing the first contents of that
// part. adapt_openings goes up once the whole block is in place; after a failure release_block
// undoes the steps that were done.
KERNEL_BEGIN

static void
init_area(struct siop_softc *sc, struct siop_cmd *cmd)
{
	struct siop_xfer *x = cmd->xfer;
	uint32_t dsa = (uint32_t)cmd->dsa;
	uint32_t script = (uint32_t)sc->sc_c.sc_scriptaddr;
	memset(x, 0, sizeof *x);
	// Copied first, since the lines below patch single words of this copy.
	memcpy(x->resel, load_dsa, sizeof x->resel);
	// The four instruction words each load one byte of dsa, with the byte's number from bit 16 up
	// and its value in bits 8 to 15. For dsa 0x12345600, byte 1 is 0x56 and the word becomes
	// 0x78115600.
	for (unsigned b = 0; b < 4; b++)
		x->resel[2 * b] = 0x78100000u | b << 16 | ((dsa >> (8 * b)) & 0xff) << 8;
	x->resel[E_abs_reselected_Used[0]] = script + siop_script_reselected;
	x->resel[E_abs_reselect_Used[0]] = script + siop_script_reselect;
	x->resel[E_abs_selected_Used[0]] = script + siop_script_selected;
	x->resel[E_abs_data_Used[0]] = dsa + SIOP_DSA_DATA;
	/* Word 81 of the area: what the script copies into a slot to free it. */
	((uint32_t *)x)[SIOP_DSA_DATA / 4] = SIOP_SLOT_FREE;
	struct siop_common_xfer *t = &x->siop_tables;
	// msg_in starts 16 bytes into the area. Of an extended message the first byte lands at 16,
	// length and code at 17 and 18, and the data from 19 on, which is msg_in[3], where the
	// negotiation functions begin to read.
	t->t_msgin = {1, dsa + 16};
	t->t_extmsgin = {2, dsa + 17};
	t->t_extmsgdata.addr = dsa + 19;
	t->t_msgout = {1, dsa};
	t->t_status = {1, dsa + 32};
	t->status = 0xff;
}

// stage tells how far the page got: 1 allocated, 2 mapped, 3 DMA map created, 4 loaded. The steps
// are undone in reverse order, so a failed map creation comes in with 2 and is unmapped, then
// freed. ncmds counts the commands that own both maps; none of them may still be on the free list.
static void
release_block(struct siop_softc *sc, struct siop_cbd *cbd, int ncmds, int stage)
{
	bus_dma_tag_t dt = sc->sc_c.sc_dmat;
	for (int i = 0; i < ncmds; i++) {
		bus_dmamap_destroy(dt, cbd->cmds[i].cmd_c.dmamap_cmd);
		bus_dmamap_destroy(dt, cbd->cmds[i].cmd_c.dmamap_data);
	}
	if (stage >= 4)
		bus_dmamap_unload(dt, cbd->xferdma);
	if (stage >= 3)
		bus_dmamap_destroy(dt, cbd->xferdma);
	if (stage >= 2)
		bus_dmamem_unmap(dt, (caddr_t)cbd->xfers, 4096);
	if (stage >= 1)
		bus_dmamem_free(dt, &cbd->seg, cbd->rseg);
	free(cbd->cmds, M_DEVBUF);
	free(cbd, M_DEVBUF);
}

void
siop_morecbd(struct siop_softc *sc)
{
	const char *name = sc->sc_c.sc_dev.dv_xname;
	bus_dma_tag_t dt = sc->sc_c.sc_dmat;
	int error, s;

	struct siop_cbd *cbd = (struct siop_cbd *)malloc(sizeof *cbd, M_DEVBUF, M_NOSLEEP | M_ZEROED);
	if (cbd == nullptr) {
		printf("%s: can't allocate memory for command descriptors head\n", name);
		return;
	}
	cbd->cmds = (struct siop_cmd *)malloc(sizeof(struct siop_cmd) * SIOP_NCMDPB, M_DEVBUF,
	    M_NOSLEEP | M_ZEROED);
	if (cbd->cmds == nullptr) {
		printf("%s: can't allocate memory for command descriptors\n", name);
		free(cbd, M_DEVBUF);
		return;
	}
	error = bus_dmamem_alloc(dt, 4096, 4096, 0, &cbd->seg, 1, &cbd->rseg, BUS_DMA_NOWAIT);
	if (error) {
		printf("%s: unable to allocate cbd DMA memory, error = %d\n", name, error);
		release_block(sc, cbd, 0, 0);
		return;
	}
	caddr_t va;
	error = bus_dmamem_map(dt, &cbd->seg, cbd->rseg, 4096, &va, BUS_DMA_NOWAIT | BUS_DMA_COHERENT);
	if (error) {
		printf("%s: unable to map cbd DMA memory, error = %d\n", name, error);
		release_block(sc, cbd, 0, 1);
		return;
	}
	cbd->xfers = (struct siop_xfer *)va;
	// A single segment, because a command's dsa is worked out from the address of segment 0.
	error = bus_dmamap_create(dt, 4096, 1, 4096, 0, BUS_DMA_NOWAIT, &cbd->xferdma);
	if (error) {
		printf("%s: unable to create cbd DMA map, error = %d\n", name, error);
		release_block(sc, cbd, 0, 2);
		return;
	}
	error = bus_dmamap_load(dt, cbd->xferdma, va, 4096, nullptr, BUS_DMA_NOWAIT);
	if (error) {
		printf("%s: unable to load cbd DMA map, error = %d\n", name, error);
		release_block(sc, cbd, 0, 3);
		return;
	}
	for (unsigned i = 0; i < SIOP_NCMDPB; i++) {
		struct siop_cmd *cmd = &cbd->cmds[i];
		error = bus_dmamap_create(dt, MAXPHYS, SIOP_NSG, MAXPHYS, 0,
		    BUS_DMA_NOWAIT | BUS_DMA_ALLOCNOW, &cmd->cmd_c.dmamap_data);
		if (error) {
			printf("%s: unable to create data DMA map for cbd: error %d\n", name, error);
			goto withdraw;
		}
		error = bus_dmamap_create(dt, 16, 1, 16, 0, BUS_DMA_NOWAIT | BUS_DMA_ALLOCNOW,
		    &cmd->cmd_c.dmamap_cmd);
		if (error) {
			printf("%s: unable to create cmd DMA map for cbd %d\n", name, error);
			// release_block destroys the maps of complete commands, and this one is not counted
			// among them.
			bus_dmamap_destroy(dt, cmd->cmd_c.dmamap_data);
			goto withdraw;
		}
		cmd->cmd_c.siop_sc = &sc->sc_c;
		cmd->siop_cbdp = cbd;
		cmd->xfer = &cbd->xfers[i];
		cmd->cmd_c.siop_tables = &cmd->xfer->siop_tables;
		// The areas lie end to end in the page: twelve in 4096 bytes leave at most 341 bytes for
		// struct siop_xfer.
		cmd->dsa = cbd->xferdma->dm_segs[0].ds_addr + i * sizeof(struct siop_xfer);
		cmd->cmd_c.status = CMDST_FREE;
		cmd->saved_offset = -1;
		init_area(sc, cmd);
		// The interrupt side puts finished commands on this list too.
		s = splbio();
		tailq_insert_tail(&sc->free_list, cmd, &siop_cmd::next);
		splx(s);
		continue;
	withdraw:
		/* The block goes: its commands must not stay on the free queue. */
		s = splbio();
		for (unsigned j = 0; j < i; j++)
			tailq_remove(&sc->free_list, &cbd->cmds[j], &siop_cmd::next);
		splx(s);
		release_block(sc, cbd, (int)i, 4);
		return;
	}
	// Raised at the end, so a block that was withdrawn never counts as openings.
	sc->sc_c.sc_adapt.adapt_openings += SIOP_NCMDPB;
	tailq_insert_tail(&sc->cmds, cbd, &siop_cbd::next);
}

KERNEL_END
