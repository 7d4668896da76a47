// The storage and serial front ends over the 82365 model and its ATA and serial cards:
// matching, the configuration each takes, the option register, power only while used,
// the task file reached through the I/O and the memory-mapped configurations (a sector
// read through the 1 KB data window), removal and re-insertion. The chip cores are
// stood in for at their entry points; their own tests cover them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pcmcia_world.h"
#include "sim/dev/pccard.h"

#include "kern/systm.h"
#include "kern/errno.h"
#include "dev/ata/atavar.h"
#include "dev/ic/comvar.h"
#include "dev/ic/wdcvar.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "machine/host.h"
#include "machine/intr.h"

using namespace vx;

namespace {
struct Cores {
	struct ata_channel *attached = nullptr;
	int wdc_detach = 0, com_attach = 0, com_detach = 0;
	struct com_port *com = nullptr;
} g_cores;
} // namespace

/* The cores' entry points the front ends call. */
namespace vx {
void
wdcattach(struct ata_channel *chp)
{
	g_cores.attached = chp;
}
int wdcdetach(struct device *, int)
{
	g_cores.wdc_detach++;
	return 0;
}
int wdcactivate(struct device *, int) { return 0; }
int wdcintr(void *) { return 0; }
void
wdc_init_shadow_regs(struct ata_channel *chp)
{
	struct wdc_channel_regs *r = chp_regs(chp);
	r->cmd_iohs[wd_status] = r->cmd_iohs[wd_command];
	r->cmd_iohs[wd_features] = r->cmd_iohs[wd_error];
}
void
ata_delref(struct ata_channel *chp)
{
	struct scsipi_adapter *adapt = &chp->ch_atac->atac_atapi_adapter._generic;
	if (adapt->adapt_refcnt == 1 && adapt->adapt_enable != nullptr)
		(void)(*adapt->adapt_enable)(&chp->ch_atac->atac_dev, 0);
	adapt->adapt_refcnt--;
}
void
com_attach_subr(struct com_port *sc)
{
	printf(": ns16550a, working fifo\n");
	g_cores.com_attach++;
	g_cores.com = sc;
}
int com_detach(struct com_port *, int)
{
	g_cores.com_detach++;
	return 0;
}
int com_activate(struct com_port *, int) { return 0; }
int comintr(void *) { return 0; }
} // namespace vx

namespace {

struct FrontendTest : ::testing::Test {
	void SetUp() override
	{
		g_cores = {};
		w.offer("com", &com_pcmcia_ca);
		w.offer("wdc", &wdc_pcmcia_ca);
		sc = w.attach_pcic();
		ASSERT_NE(sc, nullptr);
		vxhost::console_clear();
	}
	/* The channel's registers, as the IDE core would use them. */
	struct wdc_channel_regs *regs() { return chp_regs(g_cores.attached); }
	uint8_t status() { return bus_space_read_1(regs()->cmd_iot, regs()->cmd_iohs[wd_status], 0); }
	/* READ SECTORS of one sector at lba through the task file. */
	void read_command(uint32_t lba)
	{
		auto *r = regs();
		bus_space_write_1(r->cmd_iot, r->cmd_iohs[wd_sdh], 0, (uint8_t)(0xe0 | (lba >> 24)));
		bus_space_write_1(r->cmd_iot, r->cmd_iohs[wd_seccnt], 0, 1);
		bus_space_write_1(r->cmd_iot, r->cmd_iohs[wd_sector], 0, (uint8_t)lba);
		bus_space_write_1(r->cmd_iot, r->cmd_iohs[wd_cyl_lo], 0, (uint8_t)(lba >> 8));
		bus_space_write_1(r->cmd_iot, r->cmd_iohs[wd_cyl_hi], 0, (uint8_t)(lba >> 16));
		bus_space_write_1(r->cmd_iot, r->cmd_iohs[wd_command], 0, 0x20);
		for (int i = 0; i < 100 && (status() & 0x88) != 0x08; i++)
			w.run_us(100);
		ASSERT_EQ(status() & 0x89, 0x08);
	}
	std::shared_ptr<sim::AtaCard> ata_card(bool mem)
	{
		auto img = pcw::World::image(1 << 20);
		std::vector<uint8_t> sector(512);
		for (int i = 0; i < 512; i++)
			sector[i] = (uint8_t)(i * 7 + 3);
		img->write(512 * 5, sector.data(), 512);
		return std::make_shared<sim::AtaCard>(w.clock, img, mem);
	}
	template <class F>
	void as_thread(F fn)
	{
		static char lwp[256];
		struct lwp *saved = curlwp;
		curlwp = reinterpret_cast<struct lwp *>(lwp);
		fn();
		curlwp = saved;
	}
	pcw::World w;
	pcic_softc *sc = nullptr;
};

TEST_F(FrontendTest, AnAtaCardInIoModeAttachesPoweredDownAndReadsWhenEnabled)
{
	auto card = ata_card(false);
	w.insert(0, card);
	w.settle(100);
	ASSERT_NE(g_cores.attached, nullptr) << vxhost::console();
	EXPECT_EQ(vxhost::console(),
	    "wdc0 at pcmcia0 function 0: <VORLIX, PC-Card ATA disk, 1.0>\n"
	    "pcic0: port 0x400-0x40f\n"
	    "wdc0: i/o mapped mode\n"
	    "pcmcia0: card irq 3\n");
	auto *atac = g_cores.attached->ch_atac;
	EXPECT_EQ(atac->atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_DATA32);
	EXPECT_EQ(atac->atac_nchannels, 1);
	EXPECT_EQ(atac->atac_pio_cap, 0);
	/* The core's last reference went: the card is powered down. */
	EXPECT_FALSE(w.pcic.powered(0));
	/* Option register: index 1 | level interrupts, single function. */
	bool saw = false;
	for (auto &cw : card->ccr_writes()) {
		/* The CIS's mask 0x0f: registers 4 and up are never written. */
		EXPECT_LT(cw.first, 4u);
		if (cw.first == PCMCIA_CCR_OPTION) {
			EXPECT_EQ(cw.second, 0x41);
			saw = true;
		}
	}
	EXPECT_TRUE(saw);

	auto *adapt = &atac->atac_atapi_adapter._generic;
	as_thread([&] { ASSERT_EQ((*adapt->adapt_enable)(&atac->atac_dev, 1), 0); });
	EXPECT_TRUE(w.pcic.powered(0));
	EXPECT_EQ(card->config_index(), 1);
	EXPECT_EQ(w.pcic.reg(0, 0x03) & 0x2f, 0x23);	/* I/O card on IRQ 3 */
	/* The entry asks for level interrupts; the ISA line is still edge-triggered. */
	ASSERT_TRUE(g_cores.attached != nullptr);
	int card_handlers = 0;
	for (auto *h : w.handlers)
		if (h->fn == wdcintr) {
			card_handlers++;
			EXPECT_EQ(h->type, IST_EDGE);
			EXPECT_EQ(h->level, IPL_BIO);
		}
	EXPECT_EQ(card_handlers, 1);
	read_command(5);
	uint16_t buf[256];
	bus_space_read_multi_2(regs()->cmd_iot, regs()->cmd_iohs[wd_data], 0, buf, 256);
	EXPECT_EQ(buf[0], 0x0a03);	/* bytes 3 and 10 */
	EXPECT_EQ(buf[255], (uint16_t)(((511 * 7 + 3) & 0xff) << 8 | ((510 * 7 + 3) & 0xff)));
	as_thread([&] { (*adapt->adapt_enable)(&atac->atac_dev, 0); });
	EXPECT_FALSE(w.pcic.powered(0));
}

TEST_F(FrontendTest, AMemoryMappedAtaCardIsPolledAndMovesDataThroughTheWindow)
{
	auto card = ata_card(true);
	w.insert(1, card);
	w.settle(100);
	ASSERT_NE(g_cores.attached, nullptr) << vxhost::console();
	EXPECT_EQ(vxhost::console(),
	    "wdc0 at pcmcia1 function 0: <VORLIX, PC-Card ATA disk, 1.0>\n"
	    "wdc0: memory mapped mode\n"
	    "pcmcia1: card irq 3\n");
	auto *atac = g_cores.attached->ch_atac;
	EXPECT_EQ(atac->atac_cap, ATAC_CAP_DATA16 | ATAC_CAP_NOIRQ);
	auto *wdc = chp_wdc(g_cores.attached);
	ASSERT_NE(wdc->datain_pio, nullptr);
	auto *adapt = &atac->atac_atapi_adapter._generic;
	as_thread([&] { ASSERT_EQ((*adapt->adapt_enable)(&atac->atac_dev, 1), 0); });
	EXPECT_EQ(card->config_index(), 0);
	/* Two sectors' worth: 1024 bytes in one chunk, by words and by longwords. */
	for (int flags : {0, (int)DRIVE_CAP32}) {
		read_command(5);
		uint8_t buf[512];
		::memset(buf, 0, sizeof(buf));
		(*wdc->datain_pio)(g_cores.attached, flags, buf, 510);
		for (int i = 0; i < 510; i++)
			ASSERT_EQ(buf[i], (uint8_t)(i * 7 + 3)) << "byte " << i << " flags " << flags;
		(*wdc->datain_pio)(g_cores.attached, flags, buf, 2);
		EXPECT_EQ(buf[1], (uint8_t)(511 * 7 + 3));
	}
	as_thread([&] { (*adapt->adapt_enable)(&atac->atac_dev, 0); });
}

TEST_F(FrontendTest, ASerialCardAttachesAtItsPortsAndIsPoweredOnlyWhileEnabled)
{
	auto card = std::make_shared<sim::SerialCard>(w.clock);
	w.insert(1, card);
	w.settle(100);
	ASSERT_EQ(g_cores.com_attach, 1) << vxhost::console();
	EXPECT_EQ(vxhost::console(),
	    "com0 at pcmcia1 function 0: <VORLIX, PC-Card serial port, 1.0>\n"
	    "pcic0: port 0x400-0x407\n"
	    "pcmcia1: card irq 3\n"
	    "com0: ns16550a, working fifo\n");
	struct com_port *com = g_cores.com;
	EXPECT_EQ(com->sc_frequency, 1843200);
	EXPECT_EQ(com->sc_iobase, (bus_addr_t)-1);
	EXPECT_EQ(com->enabled, 0);
	EXPECT_FALSE(w.pcic.powered(1));
	as_thread([&] { ASSERT_EQ((*com->enable)(com), 0); });
	EXPECT_EQ(card->config_index(), 0x21);
	bus_space_write_1(com->sc_iot, com->sc_ioh, 7, 0x5a);	/* scratch */
	EXPECT_EQ(card->uart().read_reg(7), 0x5a);
	as_thread([&] { (*com->disable)(com); });
	EXPECT_FALSE(w.pcic.powered(1));

	/* Pulled: the port is detached; pushed back: attached again. */
	w.remove(1);
	w.settle(60);
	EXPECT_EQ(g_cores.com_detach, 1);
	w.insert(1, card);
	w.settle(100);
	EXPECT_EQ(g_cores.com_attach, 2);
}

TEST_F(FrontendTest, MatchValues)
{
	struct pcmcia_card card = {};
	struct pcmcia_function pf = {};
	simpleq_init(&pf.cfe_head);
	struct pcmcia_attach_info pa = {-1, -1, &card, &pf};
	char s0[] = "PCMCIA", s1[] = "CD-ROM";
	struct Row {
		int cls, disk_if;
		bool strings;
		int wdc, com;
	} rows[] = {
	    {PCMCIA_FUNCTION_DISK, PCMCIA_TPLFE_DDI_PCCARD_ATA, false, 1, 0},
	    {PCMCIA_FUNCTION_DISK, 0, false, 0, 0},
	    {PCMCIA_FUNCTION_DISK, 0, true, 2, 0},	/* by the table: wins over a plain 1 */
	    {PCMCIA_FUNCTION_SERIAL, 0, false, 0, 1},
	};
	for (auto &r : rows) {
		pf.function = r.cls;
		pf.pf_funce_disk_interface = r.disk_if;
		card.cis1_info[0] = r.strings ? s0 : nullptr;
		card.cis1_info[1] = r.strings ? s1 : nullptr;
		EXPECT_EQ((*wdc_pcmcia_ca.ca_match)(nullptr, nullptr, &pa), r.wdc);
		EXPECT_EQ((*com_pcmcia_ca.ca_match)(nullptr, nullptr, &pa), r.com);
	}
	/* A modem card whose entries offer the four standard ports is a serial port. */
	struct pcmcia_config_table_entry e[4] = {};
	const u_long ports[4] = {0x3f8, 0x2f8, 0x3e8, 0x2e8};
	pf.function = PCMCIA_FUNCTION_MULTIFUNCTION;
	card.cis1_info[0] = card.cis1_info[1] = nullptr;
	for (int i = 0; i < 3; i++) {
		e[i].num_iospace = 1;
		e[i].iospace[0].start = ports[i];
		simpleq_insert_tail(&pf.cfe_head, &e[i], &pcmcia_config_table_entry::cfe_list);
	}
	EXPECT_EQ((*com_pcmcia_ca.ca_match)(nullptr, nullptr, &pa), 0);
	e[3].num_iospace = 1;
	e[3].iospace[0].start = ports[3];
	simpleq_insert_tail(&pf.cfe_head, &e[3], &pcmcia_config_table_entry::cfe_list);
	EXPECT_EQ((*com_pcmcia_ca.ca_match)(nullptr, nullptr, &pa), 1);
}

} // namespace
