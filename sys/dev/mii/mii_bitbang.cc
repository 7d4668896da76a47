/*
 * Management frames clocked in software for controllers that expose only the MDC and
 * MDIO pins in a register. Every value written is built from the controller's masks, so
 * other bits of that register are never disturbed by a read-modify-write.
 */
#include "kern/systm.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

KERNEL_BEGIN

namespace {

constexpr int MII_COMMAND_START = 0x01;
constexpr int MII_COMMAND_READ = 0x02;
constexpr int MII_COMMAND_WRITE = 0x01;
constexpr int MII_COMMAND_ACK = 0x02;

inline void
bb_write(struct device *dev, const struct mii_bitbang_ops *ops, uint32_t v)
{
	ops->mbo_write(dev, v);
	delay(1);
}

void
mii_bitbang_preamble(struct device *dev, const struct mii_bitbang_ops *ops)
{
	const uint32_t v = ops->mbo_dir_host_to_phy | ops->mbo_mdo;
	bb_write(dev, ops, v);
	for (int i = 0; i < 32; i++) {
		bb_write(dev, ops, v | ops->mbo_mdc);
		bb_write(dev, ops, v);
	}
}

void
mii_bitbang_shift_out(struct device *dev, const struct mii_bitbang_ops *ops, uint32_t data,
    int nbits)
{
	uint32_t v = ops->mbo_dir_host_to_phy;
	bb_write(dev, ops, v);
	for (uint32_t bit = 1u << (nbits - 1); bit != 0; bit >>= 1) {
		if (data & bit)
			v |= ops->mbo_mdo;
		else
			v &= ~ops->mbo_mdo;
		bb_write(dev, ops, v);
		bb_write(dev, ops, v | ops->mbo_mdc);
		bb_write(dev, ops, v);
	}
}

} // namespace

int
mii_bitbang_readreg(struct device *dev, const struct mii_bitbang_ops *ops, int phy, int reg)
{
	const uint32_t in = ops->mbo_dir_phy_to_host;
	mii_bitbang_preamble(dev, ops);
	mii_bitbang_shift_out(dev, ops, MII_COMMAND_START, 2);
	mii_bitbang_shift_out(dev, ops, MII_COMMAND_READ, 2);
	mii_bitbang_shift_out(dev, ops, (uint32_t)phy, 5);
	mii_bitbang_shift_out(dev, ops, (uint32_t)reg, 5);

	/* Turnaround: the PHY pulls the line to 0 when it is there. */
	bb_write(dev, ops, in);
	bb_write(dev, ops, in | ops->mbo_mdc);
	bb_write(dev, ops, in);
	const bool error = (ops->mbo_read(dev) & ops->mbo_mdi) != 0;
	bb_write(dev, ops, in | ops->mbo_mdc);
	bb_write(dev, ops, in);

	int val = 0;
	for (int i = 0; i < 16; i++) {
		val <<= 1;
		/* Clocked through even without an answer, so the PHYs see a whole frame. */
		if (!error && (ops->mbo_read(dev) & ops->mbo_mdi) != 0)
			val |= 1;
		bb_write(dev, ops, in | ops->mbo_mdc);
		bb_write(dev, ops, in);
	}
	bb_write(dev, ops, ops->mbo_dir_host_to_phy);
	return error ? 0 : val;
}

void
mii_bitbang_writereg(struct device *dev, const struct mii_bitbang_ops *ops, int phy, int reg,
    int val)
{
	mii_bitbang_preamble(dev, ops);
	mii_bitbang_shift_out(dev, ops, MII_COMMAND_START, 2);
	mii_bitbang_shift_out(dev, ops, MII_COMMAND_WRITE, 2);
	mii_bitbang_shift_out(dev, ops, (uint32_t)phy, 5);
	mii_bitbang_shift_out(dev, ops, (uint32_t)reg, 5);
	mii_bitbang_shift_out(dev, ops, MII_COMMAND_ACK, 2);
	mii_bitbang_shift_out(dev, ops, (uint32_t)val & 0xffff, 16);
	bb_write(dev, ops, ops->mbo_dir_host_to_phy);
}

KERNEL_END
