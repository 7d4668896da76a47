/*
 * ISA lines 5 (master) and 10 (slave), raised by the simulator's host control at 20 and
 * 40 ms, arrive through the 8259 pair on the board controller's bridge source, steered to
 * CPU input 0 (Cause IP2). The handler finds each line by polling and ends it with
 * specific EOIs, after which the bridge source is quiet again.
 */
#include "board.h"

static volatile int served[8];
static volatile int nserved, interrupts;

static void icu_init(uint32_t base, uint8_t vector, uint8_t cascade, uint8_t mask)
{
	outb(base, 0x11);	/* ICW1: edge, cascade, ICW4 follows */
	outb(base + 1, vector);
	outb(base + 1, cascade);
	outb(base + 1, 0x01);	/* ICW4: 8086 mode */
	outb(base + 1, mask);
	outb(base, 0x68);	/* special mask mode */
	outb(base, 0x0a);	/* reads answer IRR */
}

static int icu_poll(uint32_t base)
{
	outb(base, 0x0c);
	return inb(base);
}

static int on_exception(struct exc_frame *f)
{
	CHECK_EQ(EXC_CODE(f->cause), 0);
	CHECK_EQ(f->cause & 0xfc00, 0x0400);
	CHECK_EQ(intc_read(INTC_BRIDGE) & 0x01, 0x01);
	interrupts++;
	for (;;) {
		int v = icu_poll(0x20);
		if (!(v & 0x80))
			break;
		int line = v & 0x7f;
		if (line == 2) {
			int s = icu_poll(0xa0);
			CHECK(s & 0x80);
			line = (s & 0x7f) + 8;
			outb(0xa0, (uint8_t)(0x60 | (line & 7)));
			outb(0x20, 0x62);
		} else {
			outb(0x20, (uint8_t)(0x60 | line));
		}
		if (nserved < 8)
			served[nserved++] = line;
	}
	CHECK_EQ(intc_read(INTC_BRIDGE) & 0x01, 0);
	return 1;	/* resume at the interrupted instruction */
}

int main(int argc, char **argv, char **envp)
{
	uint32_t rate = env_u32(envp, "counthz", 50000000);
	exc_hook = on_exception;
	install_vectors();
	icu_init(0x20, 0x00, 0x04, (uint8_t)~((1 << 2) | (1 << 5)));
	icu_init(0xa0, 0x08, 0x02, (uint8_t)~(1 << 2));
	outb(0x4d0, 0);
	outb(0x4d1, 0);
	intc_write(INTC_STEER(3), 0);	/* bridge source: CPU input 0 */
	intc_write(INTC_BRIDGE, 0x01);
	MTC0(12, (MFC0(12) & ~0xff00u) | 0x0400 | ST_IE);

	CHECK_EQ(nserved, 0);
	uint32_t start = count();
	while (nserved < 2 && count() - start < rate / 5)
		;
	MTC0(12, MFC0(12) & ~ST_IE);
	CHECK_EQ(nserved, 2);
	CHECK_EQ(served[0], 5);
	CHECK_EQ(served[1], 10);
	CHECK_EQ(interrupts, 2);
	return 0;
}
