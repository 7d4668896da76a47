/*
 * The board talks to the Linux stack over a tap (netns-tap.sh gives the tap 198.51.100.1
 * inside a namespace of its own; the board is 198.51.100.2): an ARP request for the
 * host's address gets its reply, ARP requests for the board's address are answered, and
 * an ICMP echo request to the host comes back as an echo reply with the same data.
 */
#include "tulip.h"

#define TX ((struct desc *)KSEG1(DMA_PHYS))
#define RX ((struct desc *)KSEG1(DMA_PHYS + 0x100))
#define TXBUF(i) (DMA_PHYS + 0x1000 + 0x800 * (i))
#define RXBUF(i) (DMA_PHYS + 0x3000 + 0x800 * (i))
#define NRX 8

static const uint8_t board_ip[4] = {198, 51, 100, 2}, host_ip[4] = {198, 51, 100, 1};
static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
static uint8_t me[6], host_mac[6];
static int have_host_mac, echo_ok;
static unsigned tx_slot, rx_slot;
static uint32_t ms;

/* Hands the frame already built in the current slot's buffer to the chip. OWN is written last,
   because from then on the descriptor is the chip's to read. The check has no wait loop: it relies
   on the descriptor being cleared by the time the CSR1 write returns. */
static void send(unsigned len)
{
	struct desc *d = &TX[tx_slot];
	d->d1 = TD_FS | TD_LS | len | (tx_slot == 1 ? TD_TER : 0);
	d->d2 = DMA_PCI(TXBUF(tx_slot));
	d->d0 = OWN;
	set_csr(1, 1);
	CHECK_EQ(d->d0, 0);
	tx_slot ^= 1;
}

/* Builds the 14-byte Ethernet header in the current slot's buffer. Only send() moves tx_slot, so a
   second call before send() would overwrite the same frame. */
static volatile uint8_t *tx_frame(const uint8_t *dst, uint16_t type)
{
	volatile uint8_t *f = DMA_PTR(TXBUF(tx_slot));
	put_bytes(f, dst, 6);
	put_bytes(f + 6, me, 6);
	f[12] = type >> 8;
	f[13] = type & 0xff;
	return f;
}

/* A null tha is sent as zeros, as in a request, where the target's address is still unknown. Only
   the low byte of op is stored; the high byte stays 0 from hdr. The length is 14 + 28 = 42 bytes. */
static void arp(uint16_t op, const uint8_t *dst_mac, const uint8_t *tha, const uint8_t *tpa)
{
	static const uint8_t zero[6];
	volatile uint8_t *f = tx_frame(dst_mac, 0x0806);
	static const uint8_t hdr[8] = {0, 1, 8, 0, 6, 4, 0, 0};
	put_bytes(f + 14, hdr, 8);
	f[21] = (uint8_t)op;
	put_bytes(f + 22, me, 6);
	put_bytes(f + 28, board_ip, 4);
	put_bytes(f + 32, tha ? tha : zero, 6);
	put_bytes(f + 38, tpa, 4);
	send(42);
}

/* Internet checksum over big-endian 16-bit words, an odd last byte counting as a high byte. For
   the header ping() builds, the words add up to 0x32bda, which folds to 0x2bda + 3 = 0x2bdd, and
   the complement is 0xd422. */
static uint16_t csum(const volatile uint8_t *p, unsigned n)
{
	uint32_t s = 0;
	for (unsigned i = 0; i + 1 < n; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		s += (uint32_t)p[n - 1] << 8;
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

#define PAYLOAD 32

static void ping(void)
{
	volatile uint8_t *f = tx_frame(host_mac, 0x0800);
	volatile uint8_t *ip = f + 14, *icmp = f + 34;
	static const uint8_t iphdr[12] = {0x45, 0, 0, 20 + 8 + PAYLOAD, 0x12, 0x34, 0x40, 0, 64, 1, 0, 0};
	put_bytes(ip, iphdr, 12);
	put_bytes(ip + 12, board_ip, 4);
	put_bytes(ip + 16, host_ip, 4);
	uint16_t c = csum(ip, 20);
	ip[10] = c >> 8;
	ip[11] = c & 0xff;
	static const uint8_t echo[8] = {8, 0, 0, 0, 0xbe, 0xef, 0, 1};
	put_bytes(icmp, echo, 8);
	for (unsigned i = 0; i < PAYLOAD; i++)
		icmp[8 + i] = (uint8_t)('a' + i % 26);
	c = csum(icmp, 8 + PAYLOAD);
	icmp[2] = c >> 8;
	icmp[3] = c & 0xff;
	send(34 + 8 + PAYLOAD);
}

static void handle(const volatile uint8_t *f, unsigned len)
{
	uint16_t type = (uint16_t)(f[12] << 8 | f[13]);
	if (type == 0x0806 && len >= 42 && f[14] == 0 && f[15] == 1 && f[16] == 8 && f[17] == 0) {
		uint16_t op = (uint16_t)(f[20] << 8 | f[21]);
		if (op == 1 && same_bytes(f + 38, board_ip, 4)) {
			uint8_t sha[6], spa[4];
			for (int i = 0; i < 6; i++)
				sha[i] = f[22 + i];
			for (int i = 0; i < 4; i++)
				spa[i] = f[28 + i];
			arp(2, sha, sha, spa);
		} else if (op == 2 && same_bytes(f + 28, host_ip, 4) && same_bytes(f + 32, me, 6)) {
			for (int i = 0; i < 6; i++)
				host_mac[i] = f[22 + i];
			CHECK(same_bytes(f + 6, host_mac, 6));
			have_host_mac = 1;
		}
	} else if (type == 0x0800 && len >= 34 + 8 + PAYLOAD && f[23] == 1 && same_bytes(f + 26, host_ip, 4) &&
		   same_bytes(f + 30, board_ip, 4)) {
		const volatile uint8_t *icmp = f + 14 + (f[14] & 15) * 4;
		if (icmp[0] == 0 && icmp[4] == 0xbe && icmp[5] == 0xef && icmp[6] == 0 && icmp[7] == 1) {
			/* Summing a region together with its stored checksum folds to 0xffff, so the
			   complement is 0 when the data is intact. */
			CHECK_EQ(csum(f + 14, (f[14] & 15) * 4), 0);
			CHECK_EQ(csum(icmp, 8 + PAYLOAD), 0);
			for (unsigned i = 0; i < PAYLOAD; i++)
				CHECK_EQ(icmp[8 + i], 'a' + i % 26);
			echo_ok = 1;
		}
	}
}

/* Takes what has arrived, handing each descriptor back. */
static void poll_rx(void)
{
	while (!(RX[rx_slot].d0 & OWN)) {
		uint32_t d0 = RX[rx_slot].d0;
		CHECK_EQ(d0 & (RD_FS | RD_LS | 0x8000), RD_FS | RD_LS);
		handle(DMA_PTR(RXBUF(rx_slot)), RD_FL(d0) - 4);
		/* Given back only after handle() has finished with the buffer, since the chip may refill
		   it at once. The CSR2 write below wakes a receiver that had suspended for want of
		   descriptors. */
		RX[rx_slot].d0 = OWN;
		rx_slot = (rx_slot + 1) % NRX;
		set_csr(2, 1);
	}
}

/* Calls again() up to 20 times, 250 ms apart, so it gives up after about 5 s. The flag is set by
   handle() from inside poll_rx(). The unsigned difference stays right when Count wraps. */
static int wait_for(int *flag, void (*again)(void))
{
	for (int tries = 0; tries < 20 && !*flag; tries++) {
		again();
		uint32_t t = count();
		while (!*flag && count() - t < 250 * ms)
			poll_rx();
	}
	return *flag;
}

static void ask(void) { arp(1, bcast, 0, host_ip); }

int main(int argc, char **argv, char **envp)
{
	ms = env_u32(envp, "counthz", 50000000) / 1000;
	ethaddr(envp, me);
	tulip_attach();
	tulip_reset();
	CHECK(wait_link(50 * ms));

	volatile uint32_t *w = (volatile uint32_t *)DMA_PTR(TXBUF(0));
	setup_words_entry(w, 0, me);
	for (unsigned i = 1; i < 16; i++)
		setup_words_entry(w, 3 * i, bcast);
	for (unsigned i = 0; i < NRX; i++) {
		RX[i].d1 = 1536 | (i == NRX - 1 ? RD_TER : 0);
		RX[i].d2 = DMA_PCI(RXBUF(i));
		RX[i].d0 = OWN;
	}
	TX[0].d0 = TX[1].d0 = 0;
	set_csr(3, DMA_PCI(DMA_PHYS + 0x100));
	set_csr(4, DMA_PCI(DMA_PHYS));
	set_csr(6, OM_SR | OM_ST | OM_SF);
	TX[0].d1 = TD_SET | 192;
	TX[0].d2 = DMA_PCI(TXBUF(0));
	TX[0].d0 = OWN;
	set_csr(1, 1);
	CHECK_EQ(TX[0].d0, 0);
	/* The setup frame used up TX[0], so the chip looks at TX[1] next and the software index must
	   agree. */
	tx_slot = 1;

	/* ARP comes first because ping() addresses its frame to host_mac, which only the reply fills
	   in. */
	if (!wait_for(&have_host_mac, ask))
		fail("no ARP reply from the host");
	puts_("arp reply from the host\n");
	if (!wait_for(&echo_ok, ping))
		fail("no echo reply from the host");
	puts_("echo reply from the host\n");
	return 0;
}
