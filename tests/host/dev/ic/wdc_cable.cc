// The IDE cable fixture's tag functions and the kernel stand-ins running on its time.
#include "tests/host/dev/ic/wdc_cable.h"

#include "kern/callout.h"
#include "kern/systm.h"

using namespace vx;

namespace wdcfix {

// Must point at a live Cable before any accessor, delay() or callout call runs, since all of them
// dereference it.
Cable *g_cable;

namespace {

// The handle itself selects the register and the offset argument is ignored; CTL reads alternate
// status instead of a command register.
uint8_t r1(void *, bus_space_handle_t h, bus_size_t)
{
	return h == CTL ? g_cable->ide.read_alt_status() : (uint8_t)g_cable->ide.read_cmd((unsigned)h, 1);
}
uint16_t r2(void *, bus_space_handle_t h, bus_size_t) { return (uint16_t)g_cable->ide.read_cmd((unsigned)h, 2); }
void rm2(void *, bus_space_handle_t h, bus_size_t, uint16_t *b, bus_size_t n)
{
	while (n--)
		*b++ = (uint16_t)g_cable->ide.read_cmd((unsigned)h, 2);
}
// Ignores the handle, because data32ioh holds DATA32 rather than a register index, and always uses
// register 0.
void rm4(void *, bus_space_handle_t, bus_size_t, uint32_t *b, bus_size_t n)
{
	while (n--)
		*b++ = g_cable->ide.read_cmd(0, 4);
}
void w1(void *, bus_space_handle_t h, bus_size_t, uint8_t v)
{
	// Logged before the device acts on it; the bulk writes wm2 and wm4 are not logged.
	if (g_cable->trace)
		g_cable->writes.push_back({(unsigned)h, 1, v});
	if (h == CTL)
		g_cable->ide.write_control(v);
	else
		g_cable->ide.write_cmd((unsigned)h, 1, v);
}
void w2(void *, bus_space_handle_t h, bus_size_t, uint16_t v)
{
	if (g_cable->trace)
		g_cable->writes.push_back({(unsigned)h, 2, v});
	g_cable->ide.write_cmd((unsigned)h, 2, v);
}
void wm2(void *, bus_space_handle_t h, bus_size_t, const uint16_t *b, bus_size_t n)
{
	while (n--)
		g_cable->ide.write_cmd((unsigned)h, 2, *b++);
}
void wm4(void *, bus_space_handle_t, bus_size_t, const uint32_t *b, bus_size_t n)
{
	while (n--)
		g_cable->ide.write_cmd(0, 4, *b++);
}

} // namespace

void
attach_regs(bus_space_tag *tag, wdc_channel_regs *regs)
{
	tag->bs_r_1 = r1, tag->bs_r_2 = r2, tag->bs_rm_2 = rm2, tag->bs_rm_4 = rm4;
	tag->bs_w_1 = w1, tag->bs_w_2 = w2, tag->bs_wm_2 = wm2, tag->bs_wm_4 = wm4;
	regs->cmd_iot = regs->ctl_iot = regs->data32iot = tag;
	// Each handle is just its index, so a byte read through cmd_iohs[3] reaches r1 with h = 3 and
	// becomes read_cmd(3, 1).
	for (int i = 0; i < 8; i++)
		regs->cmd_iohs[i] = (bus_space_handle_t)i;
	regs->ctl_ioh = CTL;
	regs->data32ioh = DATA32;
}

} // namespace wdcfix

namespace vx {
void delay(unsigned int us) { wdcfix::g_cable->run_us(us); }
// Drops the handler and its argument, recording only the request. All callouts share one armed
// flag, so a later reset overwrites the earlier tick count.
void callout_reset(struct callout *, int ticks, void (*)(void *), void *)
{
	wdcfix::g_cable->armed = true;
	wdcfix::g_cable->armed_ticks = ticks;
}
// Leaves armed_ticks at its last value.
void callout_stop(struct callout *) { wdcfix::g_cable->armed = false; }
} // namespace vx
