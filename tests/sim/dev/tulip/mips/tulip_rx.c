/*
 * Receive from a scripted peer into a ring of four descriptors, with the hash filter (this
 * address as its perfect entry, broadcast and one group hashed). After "ready1" the peer
 * sends frames for another address, for this one, for the hashed group, for a group
 * without its hash bit, broadcast, and "end1" for this address: four of them pass and fill
 * the ring. After "ready2" it sends three more while the host still owns every
 * descriptor: the receiver suspends with buffer-unavailable, the frames wait, and they
 * arrive once the descriptors are given back and the receiver is polled. "done" ends the
 * exchange. The Count value at which each frame was seen is printed, so two runs can be
 * compared (a replay of the run's journal must print the same).
 */
#include "tulip.h"

#define TX ((struct desc *)KSEG1(DMA_PHYS))
#define RX ((struct desc *)KSEG1(DMA_PHYS + 0x100))
#define TXBUF (DMA_PHYS + 0x1000)
#define RXBUF(i) (DMA_PHYS + 0x2000 + 0x800 * (i))

static const uint8_t group_a[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
static const uint8_t group_b[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x02};
static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
static uint8_t me[6];
static unsigned tx_slot;
static uint32_t ms, start;

static void send(const char *text, uint32_t control, unsigned len)
{
	struct desc *d = &TX[tx_slot];
	if (!(control & TD_SET))
		make_frame(DMA_PTR(TXBUF + 0x800 * tx_slot), PEER_MAC, me, len, text);
	d->d1 = control | len | (tx_slot == 1 ? TD_TER : 0);
	d->d2 = DMA_PCI(TXBUF + 0x800 * tx_slot);
	d->d0 = OWN;
	set_csr(1, 1);
	CHECK_EQ(d->d0, 0);
	tx_slot ^= 1;
}

static void give(unsigned i)
{
	RX[i].d1 = 1536 | (i == 3 ? RD_TER : 0);
	RX[i].d2 = DMA_PCI(RXBUF(i));
	RX[i].d0 = OWN;
}

static int wait_slot(unsigned i)
{
	uint32_t t = count();
	while ((RX[i].d0 & OWN) && count() - t < 5000 * ms)
		;
	if (RX[i].d0 & OWN)
		return 0;
	puts_("frame ");
	putdec(i);
	puts_(" at ");
	putdec(count() - start);
	putch('\n');
	return 1;
}

static void check_frame(unsigned i, const uint8_t *dst, const char *text, unsigned len)
{
	uint32_t d0 = RX[i].d0;
	CHECK_EQ(d0 & (RD_FS | RD_LS | 0x8000), RD_FS | RD_LS);
	CHECK_EQ(RD_FL(d0), len + 4);
	CHECK_EQ(d0 & RD_MF, (dst[0] & 1) ? RD_MF : 0);
	CHECK_EQ(d0 & RD_FT, RD_FT);
	CHECK(same_bytes(DMA_PTR(RXBUF(i)), dst, 6));
	CHECK(frame_says(DMA_PTR(RXBUF(i)), text));
}

int main(int argc, char **argv, char **envp)
{
	ms = env_u32(envp, "counthz", 50000000) / 1000;
	start = count();
	ethaddr(envp, me);
	tulip_attach();
	tulip_reset();
	CHECK(wait_link(50 * ms));
	intc_write(INTC_PCI, INTC_ETHERNET);

	/* Hash filtering: the two hashed addresses and the one left out are all distinct. */
	unsigned ha = addr_hash(group_a), hb = addr_hash(group_b), hbc = addr_hash(bcast);
	CHECK_EQ(hbc, 255);
	CHECK(ha != hb && hb != hbc);
	volatile uint32_t *w = (volatile uint32_t *)DMA_PTR(TXBUF);
	for (unsigned i = 0; i < 48; i++)
		w[i] = 0;
	w[ha / 16] |= 1u << (ha % 16);
	w[hbc / 16] |= 1u << (hbc % 16);
	setup_words_entry(w, 39, me);

	for (unsigned i = 0; i < 4; i++)
		give(i);
	TX[0].d0 = TX[1].d0 = 0;
	set_csr(3, DMA_PCI(DMA_PHYS + 0x100));
	set_csr(4, DMA_PCI(DMA_PHYS));
	set_csr(7, INTR_MASK);
	set_csr(6, OM_SR | OM_ST | OM_SF);
	CHECK_EQ(ST_RS(csr(5)), 3);	/* running, waiting for a frame */
	send("", TD_SET | TD_FT0, 192);
	set_csr(5, 0xffffffffu);

	send("ready1", TD_FS | TD_LS, 64);
	CHECK(wait_slot(0) && wait_slot(1) && wait_slot(2) && wait_slot(3));
	check_frame(0, me, "m1", 64);
	check_frame(1, group_a, "g1", 64);
	check_frame(2, bcast, "b1", 64);
	check_frame(3, me, "end1", 100);
	CHECK_EQ(csr(5) & (ST_RI | ST_NIS), ST_RI | ST_NIS);
	CHECK_EQ(intc_read(INTC_PCI) & INTC_ETHERNET, INTC_ETHERNET);
	set_csr(5, 0xffffffffu);
	CHECK_EQ(intc_read(INTC_PCI) & INTC_ETHERNET, 0);

	/* Out of descriptors on purpose. */
	send("ready2", TD_FS | TD_LS, 64);
	uint32_t s = wait_csr(5, ST_RU, ST_RU, 5000 * ms);
	CHECK_EQ(s & (ST_RU | ST_AIS | ST_RI), ST_RU | ST_AIS);
	CHECK_EQ(ST_RS(s), 4);		/* suspended */
	CHECK_EQ(intc_read(INTC_PCI) & INTC_ETHERNET, INTC_ETHERNET);
	for (unsigned i = 0; i < 4; i++)
		give(i);
	set_csr(5, 0xffffffffu);
	set_csr(2, 1);
	CHECK(wait_slot(0) && wait_slot(1) && wait_slot(2));
	check_frame(0, me, "x1", 64);
	check_frame(1, me, "x2", 64);
	check_frame(2, me, "x3", 64);
	CHECK_EQ(RX[3].d0 & OWN, OWN);
	CHECK_EQ(csr(8) & 0xffff, 0);	/* nothing missed */

	send("done", TD_FS | TD_LS, 64);
	set_csr(6, OM_SF);
	CHECK_EQ(csr(5) & (ST_RPS | ST_TPS), ST_RPS | ST_TPS);
	return 0;
}
