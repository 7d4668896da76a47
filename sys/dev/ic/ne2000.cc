/*
 * The NE2000 front end: card detection, attach, and the DP8390 hooks that move every
 * byte of NIC memory through the ASIC's data port by remote DMA.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/log.h"
#include "kern/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "dev/ic/dp8390reg.h"
#include "dev/ic/dp8390var.h"
#include "dev/ic/ne2000reg.h"
#include "dev/ic/ne2000var.h"

// Identifies the card by writing a pattern to its memory and reading it back, then fills in the
// DP8390 core's record and hands control to dp8390_config. After that the core calls back through
// the hooks to read packet headers, copy received data and load frames for transmission. Each
// transfer follows one order: select page 0 with remote DMA idle, load the byte count and NIC
// address, start the DMA, then move the data through the ASIC port. The byte or word width chosen
// at attach must agree between the NIC's data configuration register and the port accesses.
KERNEL_BEGIN

namespace {

/* Polls of the remote-DMA complete bit, 1 µs apart. */
constexpr int NE2000_RDC_TRIES = 100;

// Orders accesses to the NIC registers, leaving out the ASIC ports that follow them. Without it a
// count or address write could be reordered around the command that selects the page or starts the
// DMA.
inline void
nic_barrier(bus_space_tag_t t, bus_space_handle_t h)
{
	bus_space_barrier(t, h, 0, NE2000_NPORTS - NE2000_ASIC_NPORTS,
	    BUS_SPACE_BARRIER_READ | BUS_SPACE_BARRIER_WRITE);
}

// Covers two bytes because the data port may be accessed as a word.
inline void
asic_barrier(bus_space_tag_t t, bus_space_handle_t h)
{
	bus_space_barrier(t, h, NE2000_ASIC_DATA, 2,
	    BUS_SPACE_BARRIER_READ | BUS_SPACE_BARRIER_WRITE);
}

/* The pattern test's 32 bytes: the text and three zero bytes. */
alignas(2) const uint8_t ne2000_pattern[32] = "THIS is A memory TEST pattern";

int ne2000_test_mem(struct dp8390_softc *) { return 0; }

void
ne2000_read_hdr(struct dp8390_softc *sc, int buf, struct dp8390_ring *hdr)
{
	auto *nsc = reinterpret_cast<struct ne2000_softc *>(sc);
	// Aligned for the 16-bit accesses ne2000_readmem makes in word mode.
	alignas(2) uint8_t raw[4];
	ne2000_readmem(sc->sc_regt, sc->sc_regh, nsc->sc_asict, nsc->sc_asich, buf, raw, 4,
	    nsc->sc_useword);
	hdr->rsr = raw[0];
	hdr->next_packet = raw[1];
	// The length arrives low byte first: raw[2] = 0x40 and raw[3] = 0x01 give 0x0140, or 320.
	hdr->count = (uint16_t)(raw[2] | (raw[3] << 8));
}

// Copies from the receive ring, splitting the read in two when it would run past mem_end. With 40
// bytes left before the end, a 100-byte request reads 40 there and 60 from mem_ring, and returns
// mem_ring + 60. One wrap is handled, so amount must not exceed the ring's size.
int
ne2000_ring_copy(struct dp8390_softc *sc, int src, caddr_t dst, u_short amount)
{
	auto *nsc = reinterpret_cast<struct ne2000_softc *>(sc);
	auto *d = reinterpret_cast<uint8_t *>(dst);
	if (src + amount > sc->mem_end) {
		const u_short tmp = (u_short)(sc->mem_end - src);
		ne2000_readmem(sc->sc_regt, sc->sc_regh, nsc->sc_asict, nsc->sc_asich, src, d,
		    tmp, nsc->sc_useword);
		amount = (u_short)(amount - tmp);
		src = sc->mem_ring;
		d += tmp;
	}
	ne2000_readmem(sc->sc_regt, sc->sc_regh, nsc->sc_asict, nsc->sc_asich, src, d, amount,
	    nsc->sc_useword);
	return src + amount;
}

// Loads a frame into NIC memory at buf and returns its length including padding. The DMA count
// comes from the packet header before the chain is walked, so m_pkthdr.len must equal the sum of
// the m_len values.
int
ne2000_write_mbuf(struct dp8390_softc *sc, struct mbuf *m, int buf)
{
	auto *nsc = reinterpret_cast<struct ne2000_softc *>(sc);
	bus_space_tag_t nict = sc->sc_regt, asict = nsc->sc_asict;
	bus_space_handle_t nich = sc->sc_regh, asich = nsc->sc_asich;
	int savelen = m->m_pkthdr.len;
	int padlen = 0;

	if (savelen < ED_MIN_FRAME) {
		padlen = ED_MIN_FRAME - savelen;
		savelen = ED_MIN_FRAME;
	}

	nic_barrier(nict, nich);
	bus_space_write_1(nict, nich, ED_P0_CR, ED_CR_RD2 | ED_CR_PAGE_0 | ED_CR_STA);
	nic_barrier(nict, nich);
	// Writing the bit back clears it, so the wait at the end sees this transfer's completion and
	// not an earlier one's.
	bus_space_write_1(nict, nich, ED_P0_ISR, ED_ISR_RDC);
	// The count and address registers are 8 bits wide, so each value is split: 300 is 0x012c,
	// written as 0x2c and then 0x01.
	bus_space_write_1(nict, nich, ED_P0_RBCR0, (uint8_t)savelen);
	bus_space_write_1(nict, nich, ED_P0_RBCR1, (uint8_t)(savelen >> 8));
	bus_space_write_1(nict, nich, ED_P0_RSAR0, (uint8_t)buf);
	bus_space_write_1(nict, nich, ED_P0_RSAR1, (uint8_t)(buf >> 8));
	nic_barrier(nict, nich);
	// RD1 starts the remote write, so the count and address must already be loaded.
	bus_space_write_1(nict, nich, ED_P0_CR, ED_CR_RD1 | ED_CR_PAGE_0 | ED_CR_STA);
	nic_barrier(nict, nich);
	asic_barrier(asict, asich);

	if (nsc->sc_type == NE2000_TYPE_NE1000) {
		for (; m != nullptr; m = m->m_next) {
			if (m->m_len == 0)
				continue;
			bus_space_write_multi_1(asict, asich, NE2000_ASIC_DATA,
			    reinterpret_cast<const uint8_t *>(m->m_data), (bus_size_t)m->m_len);
		}
		for (; padlen > 0; padlen--)
			bus_space_write_1(asict, asich, NE2000_ASIC_DATA, 0);
	} else {
		/* A byte left over at an mbuf's end pairs with the next mbuf's first. */
		uint8_t savebyte[2];
		// Lives outside the mbuf loop so that an odd byte can wait across mbufs, including empty
		// ones.
		bool leftover = false;
		for (; m != nullptr; m = m->m_next) {
			int l = m->m_len;
			if (l == 0)
				continue;
			const uint8_t *data = reinterpret_cast<const uint8_t *>(m->m_data);
			const uint8_t *lim = data + l;
			while (l > 0) {
				// Finish a pending pair before anything else, or the bytes would reach the card
				// out of order.
				if (leftover) {
					savebyte[1] = *data++;
					l--;
					bus_space_write_2(asict, asich, NE2000_ASIC_DATA,
					    (uint16_t)(savebyte[0] | (savebyte[1] << 8)));
					leftover = false;
				} else if ((reinterpret_cast<uintptr_t>(data) & 1) != 0) {
					// A 16-bit load needs an even address, so one byte is held back. Pairing it
					// with the next leaves data odd again, so the rest of such an mbuf goes out
					// pair by pair.
					savebyte[0] = *data++;
					l--;
					leftover = true;
				} else {
					// Bulk path for even addresses: with l = 7, three words go out and the seventh
					// byte is held for the next pair.
					bus_space_write_multi_2(asict, asich, NE2000_ASIC_DATA,
					    reinterpret_cast<const uint16_t *>(data),
					    (bus_size_t)(l >> 1));
					data += l & ~1;
					l &= 1;
					if (l) {
						savebyte[0] = *data++;
						l--;
						leftover = true;
					}
				}
			}
			if (l < 0)
				panic("ne2000_write_mbuf: negative len");
			if (data != lim)
				panic("ne2000_write_mbuf: data != lim");
		}
		// The zero filling this last word also serves as the first pad byte of a short frame. With
		// padlen 15, it supplies one byte and the loop below writes seven words for the other
		// fourteen.
		if (leftover) {
			savebyte[1] = 0;
			bus_space_write_2(asict, asich, NE2000_ASIC_DATA,
			    (uint16_t)(savebyte[0] | (savebyte[1] << 8)));
		}
		for (; padlen > 1; padlen -= 2)
			bus_space_write_2(asict, asich, NE2000_ASIC_DATA, 0);
	}

	nic_barrier(nict, nich);

	// Cards flagged as never reporting remote DMA completion skip the wait, which would otherwise
	// time out on each frame.
	if ((sc->sc_flags & DP8390_NO_REMOTE_DMA_COMPLETE) == 0) {
		int maxwait = NE2000_RDC_TRIES;
		while ((bus_space_read_1(nict, nich, ED_P0_ISR) & ED_ISR_RDC) != ED_ISR_RDC &&
		    --maxwait) {
			(void)bus_space_read_1(nict, nich, ED_P0_CRDA1);
			(void)bus_space_read_1(nict, nich, ED_P0_CRDA0);
			nic_barrier(nict, nich);
			delay(1);
		}
		// maxwait reaches zero only when all 100 polls found the bit clear. The chip is then
		// reset, but the padded length is still returned.
		if (maxwait == 0) {
			log(LOG_WARNING, "%s: remote transmit DMA failed to complete\n",
			    sc->sc_dev.dv_xname);
			dp8390_reset(sc);
		}
	}
	return savelen;
}

} // namespace

int
ne2000_attach(struct ne2000_softc *nsc, const uint8_t *myea)
{
	struct dp8390_softc *dsc = &nsc->sc_dp8390;
	bus_space_tag_t nict = dsc->sc_regt, asict = nsc->sc_asict;
	bus_space_handle_t nich = dsc->sc_regh, asich = nsc->sc_asich;
	alignas(2) uint8_t romdata[16];
	int memstart, memsize, useword;

	// A front end that already knows the type skips detection, and with it the card reset and the
	// overwriting of NIC memory.
	if (nsc->sc_type == NE2000_TYPE_UNKNOWN)
		nsc->sc_type = ne2000_detect(nict, nich, asict, asich);

	switch (nsc->sc_type) {
	case NE2000_TYPE_NE1000:
		memstart = NE1000_MEMSTART;
		memsize = NE1000_MEMSIZE;
		useword = 0;
		break;
	case NE2000_TYPE_NE2000:
	case NE2000_TYPE_AX88190:
	case NE2000_TYPE_AX88790:
		memstart = NE2000_MEMSTART;
		memsize = NE2000_MEMSIZE;
		useword = 1;
		break;
	case NE2000_TYPE_DL10019:
	case NE2000_TYPE_DL10022:
		memstart = DL10019_MEMSTART;
		memsize = DL10019_MEMSIZE;
		useword = 1;
		break;
	default:
		printf("%s: where did the card go?\n", dsc->sc_dev.dv_xname);
		return 1;
	}

	// The hooks read this on each transfer, so it is set before the core can call them.
	nsc->sc_useword = useword;
	dsc->cr_proto = ED_CR_RD2;
	if (nsc->sc_type == NE2000_TYPE_AX88190 || nsc->sc_type == NE2000_TYPE_AX88790) {
		dsc->rcr_proto = ED_RCR_INTT;
		dsc->sc_flags |= DP8390_DO_AX88190_WORKAROUND;
	} else
		dsc->rcr_proto = 0;
	// Must match useword: WTS makes the chip move words, and the hooks then access the port 16
	// bits at a time.
	dsc->dcr_reg = (uint8_t)(ED_DCR_FT1 | ED_DCR_LS | (useword ? ED_DCR_WTS : 0));

	dsc->test_mem = ne2000_test_mem;
	dsc->ring_copy = ne2000_ring_copy;
	dsc->write_mbuf = ne2000_write_mbuf;
	dsc->read_hdr = ne2000_read_hdr;

	// The NIC registers sit at consecutive offsets here, so the map is the identity.
	for (int i = 0; i < 16; i++)
		dsc->sc_reg_map[i] = (bus_size_t)i;

	dsc->mem_start = memstart;
	dsc->mem_size = memsize;

	if (myea != nullptr)
		memcpy(dsc->sc_enaddr, myea, ETHER_ADDR_LEN);
	else if (nsc->sc_type == NE2000_TYPE_AX88190 || nsc->sc_type == NE2000_TYPE_AX88790) {
		nic_barrier(nict, nich);
		bus_space_write_1(nict, nich, ED_P0_CR, ED_CR_RD2 | ED_CR_PAGE_0 | ED_CR_STA);
		nic_barrier(nict, nich);
		// Word mode must be on before the word-wide read of the node address that follows.
		bus_space_write_1(nict, nich, ED_P0_DCR, ED_DCR_WTS);
		nic_barrier(nict, nich);
		ne2000_readmem(nict, nich, asict, asich, AX88190_NODEID_OFFSET, dsc->sc_enaddr,
		    ETHER_ADDR_LEN, useword);
	} else {
		// In word mode each address byte sits at an even index, so bytes 0, 2, 4, 6, 8 and 10 are
		// taken; in byte mode, 0 to 5.
		ne2000_readmem(nict, nich, asict, asich, 0, romdata, sizeof(romdata), useword);
		for (int i = 0; i < ETHER_ADDR_LEN; i++)
			dsc->sc_enaddr[i] = romdata[i * (useword ? 2 : 1)];
	}

	nic_barrier(nict, nich);
	// Writing ones clears all pending interrupt flags before the core takes over.
	bus_space_write_1(nict, nich, ED_P0_ISR, 0xff);
	nic_barrier(nict, nich);

	// A front end may install its own media setup beforehand; this is the default.
	if (dsc->sc_media_init == nullptr)
		dsc->sc_media_init = dp8390_media_init;

	// The hooks, register map and memory bounds above must be in place before this call. The ring
	// start is computed after it, since it depends on txb_cnt.
	if (dp8390_config(dsc) != 0) {
		printf("%s: setup failed\n", dsc->sc_dev.dv_xname);
		return 1;
	}

	/* NIC addresses here are absolute: the ring follows the transmit buffers. */
	dsc->mem_ring = dsc->mem_start + ((dsc->txb_cnt * ED_TXBUF_SIZE) << ED_PAGE_SHIFT);
	return 0;
}

// Resets the card and returns its type, or 0 if it does not behave like one. It tells a byte-wide
// NE1000 from a word-wide NE2000 and returns no other type, so the AX88190, AX88790 and DL100xx
// variants must be set by the caller. The pattern test overwrites the start of NIC memory.
int
ne2000_detect(bus_space_tag_t nict, bus_space_handle_t nich, bus_space_tag_t asict,
    bus_space_handle_t asich)
{
	alignas(2) uint8_t test_buffer[32];
	int rv = 0;

	/* Reset the card: read the reset port, then write back what it gave. */
	const uint8_t tmp = bus_space_read_1(asict, asich, NE2000_ASIC_RESET);
	asic_barrier(asict, asich);
	delay(10000);
	bus_space_write_1(asict, asich, NE2000_ASIC_RESET, tmp);
	delay(5000);

	bus_space_write_1(nict, nich, ED_P0_CR, ED_CR_RD2 | ED_CR_PAGE_0 | ED_CR_STP);
	nic_barrier(nict, nich);
	delay(5000);

	// A stopped chip must read back the bits just written, with no transmit or start bit; an empty
	// bus or other hardware is unlikely to.
	if ((bus_space_read_1(nict, nich, ED_P0_CR) & (ED_CR_RD2 | ED_CR_TXP | ED_CR_STA |
	    ED_CR_STP)) != (ED_CR_RD2 | ED_CR_STP))
		return 0;
	if ((bus_space_read_1(nict, nich, ED_P0_ISR) & ED_ISR_RST) != ED_ISR_RST)
		return 0;

	bus_space_write_1(nict, nich, ED_P0_CR, ED_CR_RD2 | ED_CR_PAGE_0 | ED_CR_STA);
	nic_barrier(nict, nich);
	// Wait up to 100 polls of 100 µs, about 10 ms, for the reset flag and clear it. Running out of
	// polls is not treated as failure; the memory test decides.
	for (int n = 100; n > 0; n--) {
		if (bus_space_read_1(nict, nich, ED_P0_ISR) & ED_ISR_RST) {
			bus_space_write_1(nict, nich, ED_P0_ISR, ED_ISR_RST);
			break;
		}
		delay(100);
	}

	// Monitor mode keeps incoming packets out of the buffer memory while the pattern is tested.
	bus_space_write_1(nict, nich, ED_P0_RCR, ED_RCR_MON);
	bus_space_write_1(nict, nich, ED_P0_DCR, ED_DCR_FT1 | ED_DCR_LS);
	bus_space_write_1(nict, nich, ED_P0_PSTART, NE1000_MEMSTART >> ED_PAGE_SHIFT);
	bus_space_write_1(nict, nich, ED_P0_PSTOP, (NE1000_MEMSTART + NE1000_MEMSIZE) >>
	    ED_PAGE_SHIFT);

	// Try byte mode first, with quiet set because a timeout here is an expected result on a
	// word-wide card.
	ne2000_writemem(nict, nich, asict, asich, ne2000_pattern, NE1000_MEMSTART,
	    sizeof(ne2000_pattern), 0, 1);
	ne2000_readmem(nict, nich, asict, asich, NE1000_MEMSTART, test_buffer,
	    sizeof(test_buffer), 0);
	if (memcmp(ne2000_pattern, test_buffer, sizeof(test_buffer)) == 0) {
		rv = NE2000_TYPE_NE1000;
	} else {
		// Switch the chip to word transfers and the NE2000 memory range before repeating the test.
		bus_space_write_1(nict, nich, ED_P0_DCR, ED_DCR_WTS | ED_DCR_FT1 | ED_DCR_LS);
		bus_space_write_1(nict, nich, ED_P0_PSTART, NE2000_MEMSTART >> ED_PAGE_SHIFT);
		bus_space_write_1(nict, nich, ED_P0_PSTOP, (NE2000_MEMSTART + NE2000_MEMSIZE) >>
		    ED_PAGE_SHIFT);
		ne2000_writemem(nict, nich, asict, asich, ne2000_pattern, NE2000_MEMSTART,
		    sizeof(ne2000_pattern), 1, 0);
		ne2000_readmem(nict, nich, asict, asich, NE2000_MEMSTART, test_buffer,
		    sizeof(test_buffer), 1);
		if (memcmp(ne2000_pattern, test_buffer, sizeof(test_buffer)) != 0)
			return 0;
		rv = NE2000_TYPE_NE2000;
	}

	nic_barrier(nict, nich);
	bus_space_write_1(nict, nich, ED_P0_ISR, 0xff);
	return rv;
}

int
ne2000_detach(struct ne2000_softc *nsc, int flags)
{
	return dp8390_detach(&nsc->sc_dp8390, flags);
}

// Reads amount bytes of NIC memory at src into dst. In word mode dst must be 2-byte aligned, and
// the chip must already be configured for the same width as useword.
void
ne2000_readmem(bus_space_tag_t nict, bus_space_handle_t nich, bus_space_tag_t asict,
    bus_space_handle_t asich, int src, uint8_t *dst, size_t amount, int useword)
{
	/*
	 * Word transfers move an even count. An odd count's last word carries one byte too
	 * many; it is read but not stored, so the destination holds exactly amount bytes.
	 */
	const size_t count = useword ? (amount + 1) & ~static_cast<size_t>(1) : amount;

	nic_barrier(nict, nich);
	bus_space_write_1(nict, nich, ED_P0_CR, ED_CR_RD2 | ED_CR_PAGE_0 | ED_CR_STA);
	nic_barrier(nict, nich);
	// The rounded count is programmed so that the DMA ends on a whole word. For 5 bytes it is 6:
	// two words are stored in bulk, and the third gives its low byte to dst[4].
	bus_space_write_1(nict, nich, ED_P0_RBCR0, (uint8_t)count);
	bus_space_write_1(nict, nich, ED_P0_RBCR1, (uint8_t)(count >> 8));
	bus_space_write_1(nict, nich, ED_P0_RSAR0, (uint8_t)src);
	bus_space_write_1(nict, nich, ED_P0_RSAR1, (uint8_t)(src >> 8));
	nic_barrier(nict, nich);
	bus_space_write_1(nict, nich, ED_P0_CR, ED_CR_RD0 | ED_CR_PAGE_0 | ED_CR_STA);
	nic_barrier(nict, nich);
	asic_barrier(asict, asich);

	if (useword) {
		bus_space_read_multi_2(asict, asich, NE2000_ASIC_DATA,
		    reinterpret_cast<uint16_t *>(dst), (bus_size_t)(amount >> 1));
		if (amount & 1)
			dst[amount - 1] = (uint8_t)bus_space_read_2(asict, asich, NE2000_ASIC_DATA);
	} else
		bus_space_read_multi_1(asict, asich, NE2000_ASIC_DATA, dst, (bus_size_t)amount);
}

// Writes len bytes to NIC memory at dst and waits for the DMA to finish. In word mode len must be
// even, since len >> 1 drops an odd last byte, and src must be 2-byte aligned. A timeout is not
// returned to the caller; it is printed unless quiet is set.
void
ne2000_writemem(bus_space_tag_t nict, bus_space_handle_t nich, bus_space_tag_t asict,
    bus_space_handle_t asich, const uint8_t *src, int dst, size_t len, int useword,
    int quiet)
{
	nic_barrier(nict, nich);
	bus_space_write_1(nict, nich, ED_P0_CR, ED_CR_RD2 | ED_CR_PAGE_0 | ED_CR_STA);
	nic_barrier(nict, nich);
	// Clear the old completion flag, or the wait below could end at once.
	bus_space_write_1(nict, nich, ED_P0_ISR, ED_ISR_RDC);
	bus_space_write_1(nict, nich, ED_P0_RBCR0, (uint8_t)len);
	bus_space_write_1(nict, nich, ED_P0_RBCR1, (uint8_t)(len >> 8));
	bus_space_write_1(nict, nich, ED_P0_RSAR0, (uint8_t)dst);
	bus_space_write_1(nict, nich, ED_P0_RSAR1, (uint8_t)(dst >> 8));
	nic_barrier(nict, nich);
	bus_space_write_1(nict, nich, ED_P0_CR, ED_CR_RD1 | ED_CR_PAGE_0 | ED_CR_STA);
	nic_barrier(nict, nich);
	asic_barrier(asict, asich);

	if (useword)
		bus_space_write_multi_2(asict, asich, NE2000_ASIC_DATA,
		    reinterpret_cast<const uint16_t *>(src), (bus_size_t)(len >> 1));
	else
		bus_space_write_multi_1(asict, asich, NE2000_ASIC_DATA, src, (bus_size_t)len);

	int maxwait = NE2000_RDC_TRIES;
	while ((bus_space_read_1(nict, nich, ED_P0_ISR) & ED_ISR_RDC) != ED_ISR_RDC && --maxwait)
		delay(1);
	if (maxwait == 0 && !quiet)
		printf("ne2000_writemem: failed to complete\n");
}

KERNEL_END
