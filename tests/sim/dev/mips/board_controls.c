/*
 * The simulator's board controls reach the CPU through the board controller: a PCI
 * source (the on-board Ethernet's line, driven from 20 to 21 ms) steered to CPU input 1
 * (Cause IP3), and the debug switch (pressed at 40 ms) on the unsteered error input 4
 * (Cause IP6), whose bit stays until it is written back.
 */
#include "board.h"

static volatile uint32_t ethernet_at, debug_at, spurious;

static int on_exception(struct exc_frame *f)
{
	CHECK_EQ(EXC_CODE(f->cause), 0);
	uint32_t ip = f->cause & 0xfc00;
	if (ip == 0x0800) {
		CHECK_EQ(intc_read(INTC_PCI), 0x02);
		intc_write(INTC_PCI, 0);	/* the line stays up a while: stop listening */
		ethernet_at = count();
	} else if (ip == 0x4000) {
		uint32_t err = intc_read(INTC_ERR);
		CHECK_EQ(err, 0x01);
		intc_write(INTC_ERR, err);
		CHECK_EQ(intc_read(INTC_ERR), 0);
		CHECK_EQ(MFC0(13) & 0x4000, 0);
		debug_at = count();
	} else {
		spurious++;
		MTC0(12, MFC0(12) & ~ST_IE);
	}
	return 1;
}

int main(int argc, char **argv, char **envp)
{
	uint32_t rate = env_u32(envp, "counthz", 50000000);
	exc_hook = on_exception;
	install_vectors();
	intc_write(INTC_STEER(4), 1u << 2);	/* Ethernet: CPU input 1 */
	intc_write(INTC_PCI, 0x02);
	uint32_t start = count();
	MTC0(12, (MFC0(12) & ~0xff00u) | 0x4800 | ST_IE);
	while (!debug_at && count() - start < rate / 10)
		;
	MTC0(12, MFC0(12) & ~ST_IE);
	CHECK_EQ(spurious, 0);
	CHECK(ethernet_at && debug_at);
	/* 20 and 40 ms after the start of the run, a few microseconds after the start here. */
	CHECK(ethernet_at - start < rate / 50 && ethernet_at - start > rate / 50 - rate / 1000);
	CHECK(debug_at - ethernet_at > rate / 50 - rate / 1000 && debug_at - ethernet_at < rate / 50 + rate / 1000);
	return 0;
}
