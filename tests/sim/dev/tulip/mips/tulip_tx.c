/*
 * Transmit through a ring of four descriptors: a setup frame first (never on the wire),
 * then frames in batches that wrap the ring, one of them in two descriptors and one
 * shorter than the minimum (the chip pads it), each batch asking for one interrupt on
 * its last descriptor. The chip's interrupt reaches the CPU through the board
 * controller; each batch ends with the transmitter suspended on a descriptor the host
 * owns. The far end (a scripted peer, a tap or a capture file) sees frames "A" (100
 * bytes), "B" (300), "C" (60 after padding), "D" (1514) and "end" (64).
 */
#include "tulip.h"

#define RING ((struct desc *)KSEG1(DMA_PHYS))
#define BUF(i) (DMA_PHYS + 0x1000 + 0x800 * (i))

static volatile uint32_t seen, interrupts;

static int on_interrupt(struct exc_frame *f)
{
	CHECK_EQ(EXC_CODE(f->cause), 0);
	CHECK_EQ(f->cause & 0xfc00, 0x0800);
	CHECK_EQ(intc_read(INTC_PCI) & INTC_ETHERNET, INTC_ETHERNET);
	uint32_t s = csr(5);
	seen |= s;
	set_csr(5, s & 0x1ffff);	/* acknowledge: the line drops */
	interrupts++;
	return 1;
}

static void slot(unsigned i, uint32_t control, unsigned buf, unsigned len)
{
	RING[i].d1 = control | len | (i == 3 ? TD_TER : 0);
	RING[i].d2 = DMA_PCI(BUF(buf));
	RING[i].d3 = 0;
	RING[i].d0 = OWN;
}

static void batch_done(uint32_t ticks)
{
	uint32_t start = count();
	while (!(seen & ST_TI) && count() - start < ticks)
		;
	CHECK_EQ(seen & (ST_TI | ST_TU), ST_TI | ST_TU);
	CHECK_EQ(ST_TS(csr(5)), 6);	/* suspended */
	seen = 0;
}

int main(int argc, char **argv, char **envp)
{
	uint32_t ms = env_u32(envp, "counthz", 50000000) / 1000;
	uint8_t me[6];
	ethaddr(envp, me);
	tulip_attach();
	tulip_reset();
	CHECK(wait_link(50 * ms));

	exc_hook = on_interrupt;
	install_vectors();
	intc_write(INTC_STEER(4), 1u << 2);	/* Ethernet: CPU input 1 */
	intc_write(INTC_PCI, INTC_ETHERNET);

	for (unsigned i = 0; i < 4; i++)
		RING[i].d0 = 0;
	set_csr(0, 0x4800);
	set_csr(4, DMA_PCI(DMA_PHYS));
	set_csr(7, INTR_MASK);
	set_csr(5, 0xffffffffu);

	/* The setup frame: perfect filtering of this address and broadcast. */
	volatile uint32_t *w = (volatile uint32_t *)DMA_PTR(BUF(0));
	static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	setup_words_entry(w, 0, me);
	for (unsigned i = 1; i < 16; i++)
		setup_words_entry(w, 3 * i, bcast);
	slot(0, TD_SET | TD_IC, 0, 192);
	set_csr(6, OM_ST | OM_SF);
	/* Interrupts are still masked at the CPU: the line is up at the controller. */
	CHECK_EQ(RING[0].d0 & OWN, 0);
	CHECK_EQ(csr(5) & (ST_TI | ST_TU | ST_NIS), ST_TI | ST_TU | ST_NIS);
	CHECK_EQ(intc_read(INTC_PCI) & INTC_ETHERNET, INTC_ETHERNET);
	set_csr(5, 0xffffffffu);
	CHECK_EQ(intc_read(INTC_PCI) & INTC_ETHERNET, 0);
	MTC0(12, (MFC0(12) & ~0xff00u) | 0x0800 | ST_IE);

	/* Batch 1: A in slot 1, B in slots 2 and 3 (the end of the ring). */
	make_frame(DMA_PTR(BUF(1)), PEER_MAC, me, 100, "A");
	make_frame(DMA_PTR(BUF(2)), PEER_MAC, me, 300, "B");
	slot(1, TD_FS | TD_LS, 1, 100);
	slot(2, TD_FS, 2, 200);
	RING[3].d1 = TD_LS | TD_IC | TD_TER | 100;
	RING[3].d2 = DMA_PCI(BUF(2) + 200);
	RING[3].d0 = OWN;
	set_csr(1, 1);
	batch_done(10 * ms);
	for (unsigned i = 1; i < 4; i++)
		CHECK_EQ(RING[i].d0, 0);	/* handed back, no errors */

	/* Batch 2: C (short) and D (the longest) in slots 0 and 1, after the wrap. */
	make_frame(DMA_PTR(BUF(0)), PEER_MAC, me, 30, "C");
	make_frame(DMA_PTR(BUF(3)), PEER_MAC, me, 1514, "D");
	slot(0, TD_FS | TD_LS, 0, 30);
	slot(1, TD_FS | TD_LS | TD_IC, 3, 1514);
	set_csr(1, 1);
	batch_done(10 * ms);
	CHECK_EQ(RING[0].d0, 0);
	CHECK_EQ(RING[1].d0, 0);

	/* The last frame, then stop: the transmitter reports stopped at once. */
	make_frame(DMA_PTR(BUF(1)), PEER_MAC, me, 64, "end");
	slot(2, TD_FS | TD_LS | TD_IC, 1, 64);
	set_csr(1, 1);
	batch_done(10 * ms);
	MTC0(12, MFC0(12) & ~ST_IE);
	CHECK(interrupts >= 3);
	set_csr(6, OM_SF);
	CHECK_EQ(csr(5) & ST_TPS, ST_TPS);
	CHECK_EQ(ST_TS(csr(5)), 0);
	set_csr(5, 0xffffffffu);
	return 0;
}
