/*
 * The tulip's reset, its PHY over the bit-banged MII bus (identifiers, an absent address,
 * autonegotiation that completes after the configured delay, the link lost and back while
 * the cable is unplugged), the SIA's link-fail bits, and the serial ROM (its size found by
 * the dummy zero bit, and its contents: blank, or the test pattern with srom=1).
 */
#include "tulip.h"

int main(int argc, char **argv, char **envp)
{
	uint32_t ms = env_u32(envp, "counthz", 50000000) / 1000;
	uint32_t an_us = env_u32(envp, "autoneg_us", 1000);
	uint32_t down_ms = env_u32(envp, "linkdown_ms", 0);
	uint32_t start = count();

	tulip_attach();
	tulip_reset();
	uint32_t s = csr(5);
	CHECK_EQ(s & 0x1ffff, 0);
	CHECK_EQ(ST_RS(s), 0);
	CHECK_EQ(ST_TS(s), 0);
	CHECK_EQ(csr(7), 0);

	CHECK_EQ(mii_read(PHY, 2), 0x000d);
	CHECK_EQ(mii_read(PHY, 3), 0xec10);
	CHECK_EQ(mii_read(5, 1), -1);		/* nobody drives the turnaround bit */
	CHECK_EQ(mii_read(PHY, 1) & 0xf809, 0x7809);

	/* Advertise 100 Mb/s full duplex only and restart: done after the delay. */
	mii_write(PHY, 4, 0x0101);
	CHECK_EQ(mii_read(PHY, 4), 0x0101);
	uint32_t t0 = count();
	mii_write(PHY, 0, 0x1200);
	CHECK_EQ(mii_read(PHY, 0), 0x1000);	/* restart is self-clearing */
	CHECK_EQ(mii_read(PHY, 1) & (BMSR_ACOMP | BMSR_LINK), 0);
	CHECK(wait_link(100 * ms));
	uint32_t took = count() - t0;
	/* One MII read (about 400 register writes) between polls. */
	CHECK(took >= an_us * (ms / 1000) && took < an_us * (ms / 1000) + ms / 2);
	CHECK_EQ(mii_read(PHY, 5), 0x41e1);	/* the partner's page, acknowledged */
	CHECK_EQ(mii_read(PHY, 6) & 1, 1);

	if (down_ms) {
		/* Unplugged from down_ms to down_ms + 5 ms: the link bit latches low. */
		while (count() - start < (down_ms + 1) * ms)
			;
		CHECK_EQ(mii_read(PHY, 1) & BMSR_LINK, 0);
		CHECK_EQ(mii_read(PHY, 1) & BMSR_LINK, 0);
		while (count() - start < (down_ms + 5) * ms)
			;
		CHECK(wait_link(20 * ms));
		CHECK(count() - start >= (down_ms + 5) * ms + an_us * (ms / 1000) - ms / 10);
	}

	/* The SIA held in reset reports both links failed, and no negotiation. */
	set_csr(13, 0);
	CHECK_EQ(csr(12) & 0x7006, 0x0006);

	/* The serial ROM: size detection, then every word. */
	const uint32_t sel = 0x0800, rd = 0x4000, cs = 1, sk = 2, di = 4, dout = 8;
	uint32_t base = sel | rd | cs;
	set_csr(9, sel);
	set_csr(9, sel | rd);
	set_csr(9, base);
	for (int i = 0; i < 3; i++) {
		uint32_t d = i < 2 ? di : 0;	/* 110: start bit and read */
		set_csr(9, base | d);
		set_csr(9, base | d | sk);
		set_csr(9, base | d);
	}
	unsigned width;
	for (width = 1; width <= 12; width++) {
		set_csr(9, base);
		set_csr(9, base | sk);
		if (!(csr(9) & dout))
			break;
		set_csr(9, base);
	}
	set_csr(9, sel | rd);
	set_csr(9, 0);
	CHECK_EQ(width, 6);
	int pattern = env_u32(envp, "srom", 0) == 1;
	for (unsigned a = 0; a < 64; a++) {
		set_csr(9, sel | rd);
		set_csr(9, base);
		for (int i = 8; i >= 0; i--) {
			uint32_t bits = 0x6u << 6 | a;	/* 1 10 AAAAAA */
			uint32_t d = ((bits >> i) & 1) ? di : 0;
			set_csr(9, base | d);
			set_csr(9, base | d | sk);
			set_csr(9, base | d);
		}
		uint32_t w = 0;
		for (int i = 0; i < 16; i++) {
			set_csr(9, base | sk);
			w = w << 1 | ((csr(9) & dout) ? 1 : 0);
			set_csr(9, base);
		}
		set_csr(9, sel | rd);
		CHECK_EQ(w, pattern ? (0x1234u ^ (a * 0x0101u)) : 0xffffu);
	}
	set_csr(9, 0);
	return 0;
}
