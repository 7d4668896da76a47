// What a SCSI target sends the AIC-6360 core, under libFuzzer: the input decides whether
// selections are answered, which target reselects, every phase the target goes to, each
// byte it drives (messages, status, data) and where it drops the bus or flags parity.
// The core runs on the chip model with its interrupt, time-outs and aborts; whatever the
// target does, a transfer completes at most once, no byte lands outside its buffer, and
// after a final reset every command block is free again or still queued.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "sim/dev/aic6360.h"
#include "tests/host/dev/ic/aic_scsipi_fake.h"

#include "dev/ic/aic6360reg.h"
#include "dev/ic/aic6360var.h"
#include "kern/callout.h"
#include "kern/device.h"
#include "kern/systm.h"
#include "machine/bus.h"
#include "machine/intr.h"

using namespace vx;

namespace {

sim::Clock g_clock;
sim::Aic6360 *g_chip;

struct Armed {
	uint64_t at;
	void (*fn)(void *);
	void *arg;
};
std::map<callout *, Armed> g_armed;
device g_child;

/* A target steered by the input: two bytes per handshake (the byte it drove, then what
 * it does next). */
struct FuzzBus : sim::AicBus {
	const uint8_t *p = nullptr, *end = nullptr;
	int cur = -1;
	uint8_t ph = 0xa0;
	bool par = false;

	bool more() const { return p < end; }
	uint8_t next() { return p < end ? *p++ : 0; }
	bool select(int, int target, bool atn) override
	{
		if (!more() || cur >= 0 || (next() & 0x80))
			return false;
		cur = target;
		ph = atn ? 0xa0 : 0x80;
		return true;
	}
	int reselect(int) override
	{
		if (cur >= 0 || !more() || (*p & 0xf0) != 0x50)
			return -1;
		cur = next() & 7;
		ph = 0xe0;
		return cur;
	}
	bool connected() const override { return cur >= 0; }
	bool req() const override { return cur >= 0; }
	uint8_t phase() const override { return ph; }
	uint8_t data() const override { return more() ? *p : 0; }
	bool parity_error() const override { return par; }
	void ack(uint8_t) override
	{
		if (!more()) {
			cur = -1;
			return;
		}
		(void)next();
		uint8_t c = next();
		par = (c & 0x0c) == 0x0c;
		if (c & 0x80)
			ph = (uint8_t)((c & 7) << 5);
		if ((c & 0x70) == 0x70 || !more())
			cur = -1;
	}
	void set_atn(bool) override {}
	void reset() override { cur = -1; }
};

uint8_t r1(void *, bus_space_handle_t, bus_size_t o)
{
	uint64_t v;
	g_chip->read((uint32_t)o, 1, v);
	return (uint8_t)v;
}
void w1(void *, bus_space_handle_t, bus_size_t o, uint8_t v) { g_chip->write((uint32_t)o, 1, v); }
void rm1(void *, bus_space_handle_t, bus_size_t o, uint8_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		b[i] = r1(nullptr, 0, o);
}
void wm1(void *, bus_space_handle_t, bus_size_t o, const uint8_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		w1(nullptr, 0, o, b[i]);
}
void rm2(void *, bus_space_handle_t, bus_size_t o, uint16_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++) {
		uint64_t v;
		g_chip->read((uint32_t)o, 2, v);
		b[i] = (uint16_t)v;
	}
}
void wm2(void *, bus_space_handle_t, bus_size_t o, const uint16_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		g_chip->write((uint32_t)o, 2, b[i]);
}

void periph_printaddr(scsipi_periph *) {}

} // namespace

namespace vx {
int printf(const char *, ...) { return 0; }
[[noreturn]] void
panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::vfprintf(stderr, fmt, ap);
	va_end(ap);
	std::abort();
}
void cpu_Debugger(void) {}
const uint32_t ipl_sr_bits[NIPL] = {};
int _splraise(int) { return 0; }
int _spllower(int) { return 0; }
int _splset(int) { return 0; }
void *memcpy(void *d, const void *s, size_t n) { return std::memcpy(d, s, n); }
void *memset(void *d, int c, size_t n) { return std::memset(d, c, n); }
int ffs(int m) { return __builtin_ffs(m); }
int hz = 100;
void delay(unsigned int us) { g_clock.advance(g_clock.cycles_for_ns(1000ull * us)); }
void callout_init(struct callout *c) { std::memset(c, 0, sizeof(*c)); }
void callout_reset(struct callout *c, int ticks, void (*fn)(void *), void *arg)
{
	g_armed[c] = {g_clock.ns() + (uint64_t)ticks * 10000000ull, fn, arg};
}
void callout_stop(struct callout *c) { g_armed.erase(c); }
struct device *config_found_sm_loc(struct device *, const char *, const int *, void *,
    cfprint_t, cfsubmatch_loc_t)
{
	return &g_child;
}
int config_detach(struct device *, int) { return 0; }
int config_deactivate(struct device *) { return 0; }
} // namespace vx

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4)
		return 0;
	FuzzBus bus;
	bus.p = data + 3;
	bus.end = data + size;
	sim::Aic6360 chip(g_clock, &bus);
	g_chip = &chip;
	g_armed.clear();
	aicfake::reset();
	aic_debug = data[2] & AIC_SHOWMISC;
	aic_first_unit = nullptr;

	bus_space_tag tag{};
	tag.bs_r_1 = r1;
	tag.bs_w_1 = w1;
	tag.bs_rm_1 = rm1;
	tag.bs_wm_1 = wm1;
	tag.bs_rm_2 = rm2;
	tag.bs_wm_2 = wm2;
	static aic_softc sc;
	std::memset(&sc, 0, sizeof(sc));
	sc.sc_iot = &tag;
	std::strcpy(sc.sc_dev.dv_xname, "aic0");
	sc.sc_dev.dv_flags = DEV_ACTIVE;
	aicattach(&sc);

	/* Up to four commands: reads and writes of a few hundred bytes, guarded. */
	constexpr size_t kGuard = 64;
	struct Cmd {
		scsipi_periph periph{};
		scsipi_xfer xs{};
		std::vector<uint8_t> buf;
		int done = 0;
	};
	static Cmd cmds[4];
	int n = 1 + (data[0] & 3);
	for (int i = 0; i < n; i++) {
		Cmd &c = cmds[i];
		c = Cmd{};
		c.periph.periph_channel = &sc.sc_channel;
		c.periph.periph_target = (data[1] >> (i * 2)) & 3;
		c.periph.periph_lun = i & 1;
		size_t len = (size_t)((data[0] >> 2) & 0x3f) * 11 + (size_t)i * 3;
		c.buf.assign(len + kGuard, 0xa5);
		c.xs.xs_periph = &c.periph;
		uint8_t op = (i & 1) ? 0x2a : 0x28;
		uint8_t cdb[10] = {op, 0, 0, 0, 0, (uint8_t)i, 0, 0, 1, 0};
		std::memcpy(c.xs.xs_cmdstore, cdb, sizeof(cdb));
		c.xs.xs_cmd = c.xs.xs_cmdstore;
		c.xs.xs_cmdlen = 10;
		c.xs.xs_data = c.buf.data();
		c.xs.xs_datalen = (int)len;
		c.xs.xs_control = (i & 1) ? XS_CTL_DATA_OUT : XS_CTL_DATA_IN;
		c.xs.xs_timeout = 20 + (data[2] & 0x1f) * 10;
		aic_scsipi_request(&sc.sc_channel, ADAPTER_REQ_RUN_XFER, &c.xs);
	}

	for (int it = 0; it < 4000; it++) {
		uint64_t v;
		chip.read(DMASTAT, 1, v);
		if (chip.irq()) {
			aicintr(&sc);
			continue;
		}
		g_clock.advance(g_clock.cycles_for_ns(1000000));
		bool fired = false;
		for (auto i = g_armed.begin(); i != g_armed.end(); ++i)
			if (i->second.at <= g_clock.ns()) {
				Armed a = i->second;
				g_armed.erase(i);
				a.fn(a.arg);
				fired = true;
				break;
			}
		if (!fired && !bus.more() && g_armed.empty())
			break;
	}
	if (data[2] & 0x80)
		aic_dump_driver(&sc);
	aic_print_active_acb();
	/* A reset ends every connected and disconnected command. */
	aic_init(&sc, 1);

	for (scsipi_xfer *xs : aicfake::done)
		for (int i = 0; i < n; i++)
			if (xs == &cmds[i].xs)
				cmds[i].done++;
	int outstanding = 0;
	for (int i = 0; i < n; i++) {
		Cmd &c = cmds[i];
		if (c.done > 1)
			std::abort();
		if (c.done == 0)
			outstanding++;
		for (size_t k = (size_t)c.xs.xs_datalen; k < c.buf.size(); k++)
			if (c.buf[k] != 0xa5)
				std::abort();
	}
	int free_blocks = 0;
	for (auto *a = tailq_first(&sc.free_list); a; a = tailq_next(a, &aic_command_block::chain))
		free_blocks++;
	int ready = 0;
	for (auto *a = tailq_first(&sc.ready_list); a; a = tailq_next(a, &aic_command_block::chain))
		ready++;
	if (free_blocks + outstanding != AIC_NACBS || ready > outstanding ||
	    !tailq_empty(&sc.nexus_list))
		std::abort();
	/* Whatever is still queued is abandoned with the record. */
	g_armed.clear();
	return 0;
}
