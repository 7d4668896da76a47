/*
 * Checks that vorir_get_ethaddr answers for the controller at bus 0, device 5, function 0, copying
 * the board's address and swapping in the Ethernet DMA tag, and that it leaves four other
 * locations untouched.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dev/pci/pcivar.h"
#include "vorir/machdep.h"
#include "vorir/p4032var.h"
#include "machine/host.h"

using namespace vx;

KERNEL_BEGIN
struct p4032_config p4032_configuration;
uint8_t vorir_ethaddr[6] = {0x02, 0x00, 0x00, 0x0a, 0x0b, 0x0c};
KERNEL_END

namespace {

TEST(P4032Ethaddr, OnboardControllerGetsTheAddressAndItsDmaTag)
{
	struct mips_bus_dma_tag own = {}, own64 = {};
	struct pci_attach_info pa = {};
	pa.pa_device = 5;
	pa.pa_dmat = &own;
	pa.pa_dmat64 = &own64;
	uint8_t buf[6] = {};
	EXPECT_EQ(vorir_get_ethaddr(&pa, buf), 1);
	EXPECT_EQ(0, ::memcmp(buf, vorir_ethaddr, 6));
	EXPECT_EQ(pa.pa_dmat, &p4032_configuration.ether_dma_tag);
	EXPECT_EQ(pa.pa_dmat64, nullptr);
	// The first call replaced the tag, so it is put back to show that a null buffer skips the copy
	// but not the swap.
	pa.pa_dmat = &own;
	EXPECT_EQ(vorir_get_ethaddr(&pa, nullptr), 1);
	EXPECT_EQ(pa.pa_dmat, &p4032_configuration.ether_dma_tag);
}

TEST(P4032Ethaddr, OtherDevicesKeepTheirTags)
{
	// Rows are bus, device, function. The middle two differ from the onboard controller in
	// function or bus alone, so matching the device number would not be enough.
	const int others[][3] = {{0, 0, 0}, {0, 5, 1}, {1, 5, 0}, {0, 6, 0}};
	for (const auto &o : others) {
		struct mips_bus_dma_tag own = {}, own64 = {};
		struct pci_attach_info pa = {};
		pa.pa_bus = o[0];
		pa.pa_device = o[1];
		pa.pa_function = o[2];
		pa.pa_dmat = &own;
		pa.pa_dmat64 = &own64;
		uint8_t buf[6];
		std::memset(buf, 0xee, 6);
		EXPECT_EQ(vorir_get_ethaddr(&pa, buf), 0);
		EXPECT_EQ(buf[0], 0xee);
		EXPECT_EQ(pa.pa_dmat, &own);
		EXPECT_EQ(pa.pa_dmat64, &own64);
	}
}

} // namespace
