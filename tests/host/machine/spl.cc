// Interrupt priority levels over a simulated Status register, with the MIPS layer's
// semantics: an spl value is Status & 0xff01.
#include "host.h"

#include "machine/intr.h"

namespace {
uint32_t g_status = 0xff01;
uint32_t g_cause = 0;
}

namespace vxhost {
uint32_t &status() { return g_status; }
uint32_t &cause() { return g_cause; }
}

namespace vx {

const uint32_t ipl_sr_bits[NIPL] = {
	0x0000, 0x0100, 0x0100, 0x0300, 0x0300, 0x3f00, 0x3f00, 0x3f00, 0xff00,
};

int _splraise(int mask)
{
	uint32_t old = g_status;
	g_status &= ~((uint32_t)mask & 0xff00);
	return (int)(old & 0xff01);
}

int _spllower(int mask)
{
	uint32_t old = g_status;
	g_status = (g_status & ~0xff00u) | (~(uint32_t)mask & 0xff00);
	return (int)(old & 0xff01);
}

int _splset(int s)
{
	uint32_t old = g_status;
	g_status = (g_status & ~0xff01u) | ((uint32_t)s & 0xff01);
	return (int)(old & 0xff01);
}

int _splrestore(int s)
{
	uint32_t old = g_status;
	g_status = (g_status & ~0xff00u) | ((uint32_t)s & 0xff00);
	return (int)(old & 0xff00);
}

int _splget(void) { return (int)(g_status & 0xff01); }

void _splnone(void)
{
	g_cause &= ~0x300u;
	g_status = (g_status & ~0xff01u) | 0xff01;
}

void _setsoftintr(uint32_t bits) { g_cause |= bits; }
void _clrsoftintr(uint32_t bits) { g_cause &= ~bits; }

} // namespace vx
