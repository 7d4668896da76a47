// Interrupt priority levels over a simulated Status register, with the MIPS layer's
// semantics: an spl value is Status & 0xff01.
#include "host.h"

#include <utility>

#include "machine/intr.h"
#include "machine/locore.h"

namespace {
uint32_t g_status = 0xff01;
uint32_t g_cause = 0;
uint32_t g_count = 0;
uint32_t g_compare = 0;

int g_unmask_ipl;
std::function<void()> g_unmask_interrupt;

/*
 * Status changes go through here: a pending interrupt is taken as soon as its level is
 * no longer masked, at its own level, as the hardware would.
 */
void set_status(uint32_t v)
{
	uint32_t old = g_status;
	g_status = v;
	if (!g_unmask_interrupt)
		return;
	uint32_t bits = vx::ipl_sr_bits[g_unmask_ipl];
	if ((old & bits) != 0 || (v & bits) == 0)
		return;
	auto fn = std::move(g_unmask_interrupt);
	g_unmask_interrupt = nullptr;
	uint32_t interrupted = g_status;
	g_status &= ~bits;
	fn();
	g_status = interrupted;
}
}

namespace vxhost {
uint32_t &status() { return g_status; }
uint32_t &cause() { return g_cause; }
uint32_t &count() { return g_count; }
uint32_t &compare() { return g_compare; }
void set_interrupt_at_unmask(int ipl, std::function<void()> fn)
{
	g_unmask_ipl = ipl;
	g_unmask_interrupt = std::move(fn);
}
}

namespace vx {

int _splraise(int mask)
{
	uint32_t old = g_status;
	set_status(g_status & ~((uint32_t)mask & 0xff00));
	return (int)(old & 0xff01);
}

int _spllower(int mask)
{
	uint32_t old = g_status;
	set_status((g_status & ~0xff00u) | (~(uint32_t)mask & 0xff00));
	return (int)(old & 0xff01);
}

int _splset(int s)
{
	uint32_t old = g_status;
	set_status((g_status & ~0xff01u) | ((uint32_t)s & 0xff01));
	return (int)(old & 0xff01);
}

int _splrestore(int s)
{
	uint32_t old = g_status;
	set_status((g_status & ~0xff00u) | ((uint32_t)s & 0xff00));
	return (int)(old & 0xff00);
}

int _splget(void) { return (int)(g_status & 0xff01); }

void _splnone(void)
{
	g_cause &= ~0x300u;
	set_status((g_status & ~0xff01u) | 0xff01);
}

void _setsoftintr(uint32_t bits) { g_cause |= bits; }
void _clrsoftintr(uint32_t bits) { g_cause &= ~bits; }

uint32_t mips_cp0_status_read(void) { return g_status; }
void mips_cp0_status_write(uint32_t v) { set_status(v); }
uint32_t mips_cp0_cause_read(void) { return g_cause; }
void mips_cp0_cause_write(uint32_t v) { g_cause = v; }
// Weak, so a test that watches the timer's programming can define its own.
__attribute__((weak)) uint32_t mips3_cp0_count_read(void) { return g_count; }
__attribute__((weak)) void mips3_cp0_count_write(uint32_t v) { g_count = v; }
__attribute__((weak)) uint32_t mips3_cp0_compare_read(void) { return g_compare; }
__attribute__((weak)) void mips3_cp0_compare_write(uint32_t v) { g_compare = v; }

} // namespace vx
