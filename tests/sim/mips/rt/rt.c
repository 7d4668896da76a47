/*
 * Prints by polling the UART, counts failed checks, ends the run and records exceptions. All
 * output goes through putch, which sets up the UART on first use. test_main folds main's result
 * and the failure count into one status. Once install_vectors has run, exc_dispatch copies each
 * frame it is given into exc_last before the hook or the default skip settles where to resume.
 */
#include "rt.h"

#define UART ((volatile uint8_t *)KSEG1(0x1d0003f8))
#define LSR_THRE 0x20

int check_failures;
volatile struct exc_record exc_last;
int (*exc_hook)(struct exc_frame *f);
struct exc_frame exc_frame;

static int uart_ready;

static void uart_init(void)
{
	UART[3] = 0x80;		/* divisor latch: 115200 baud */
	UART[0] = 1;
	UART[1] = 0;
	UART[3] = 0x03;		/* 8N1 */
	UART[4] = 0x03;		/* DTR, RTS */
	UART[2] = 0x07;		/* FIFOs on and cleared */
	uart_ready = 1;
}

void putch(int c)
{
	if (!uart_ready)
		uart_init();
	if (c == '\n')
		putch('\r');
	while (!(UART[5] & LSR_THRE))
		;
	UART[0] = (uint8_t)c;
}

void puts_(const char *s)
{
	while (*s)
		putch(*s++);
}

void puthex(uint32_t v)
{
	puts_("0x");
	for (int i = 28; i >= 0; i -= 4)
		putch("0123456789abcdef"[(v >> i) & 15]);
}

void putdec(uint32_t v)
{
	/* The largest value, 4294967295, has ten digits. They are stored lowest first and printed
	   backwards; testing v after the division lets 0 print as "0". */
	char buf[12];
	int n = 0;
	do {
		buf[n++] = '0' + v % 10;
		v /= 10;
	} while (v);
	while (n)
		putch(buf[--n]);
}

void check_fail(const char *file, int line, const char *what, uint32_t a, uint32_t b)
{
	check_failures++;
	puts_("check failed: ");
	puts_(file);
	putch(':');
	putdec(line);
	puts_(": ");
	puts_(what);
	if (a != b) {
		puts_(" (");
		puthex(a);
		puts_(" vs ");
		puthex(b);
		putch(')');
	}
	putch('\n');
}

void pass(void)
{
	puts_("PASS\n");
	((void (*)(void))0xbfc00000)();
	for (;;)
		;
}

void fail(const char *why)
{
	puts_("FAIL: ");
	puts_(why);
	putch('\n');
	/* With the monitor's vectors in place the exception ends the run. */
	MTC0(12, 0x00400000);
	__asm__ volatile("break");
	for (;;)
		;
}

int test_main(int argc, char **argv, char **envp);
int main(int argc, char **argv, char **envp);

int test_main(int argc, char **argv, char **envp)
{
	int r = main(argc, argv, envp);
	return r || check_failures;
}

extern char vec_refill[], vec_refill_end[], vec_general[], vec_general_end[];

static void copy(uint32_t to, const char *from, const char *end)
{
	volatile uint32_t *d = (volatile uint32_t *)to;
	const uint32_t *s = (const uint32_t *)from;
	while ((const char *)s < end)
		*d++ = *s++;
}

void install_vectors(void)
{
	copy(0x80000000, vec_refill, vec_refill_end);
	copy(0x80000180, vec_general, vec_general_end);
	/* Comes last: with BEV clear, exceptions go to the RAM addresses just filled. */
	MTC0(12, MFC0(12) & ~0x00400000u);
}

void exc_clear(void)
{
	exc_last.count = 0;
	exc_last.cause = exc_last.epc = exc_last.badvaddr = exc_last.status = 0;
	/* Vector 0 is the refill vector, so zero could not mean that nothing was recorded. */
	exc_last.vector = 0xffffffff;
}

void exc_dispatch(struct exc_frame *f);
void exc_dispatch(struct exc_frame *f)
{
	exc_last.count++;
	exc_last.cause = f->cause;
	exc_last.epc = f->epc;
	exc_last.badvaddr = f->badvaddr;
	exc_last.status = f->status;
	exc_last.vector = f->vector;
	exc_last.entryhi = f->entryhi;
	exc_last.context = f->context;
	if (exc_hook && exc_hook(f))
		return;
	/* For a fault in a delay slot EPC holds the branch, and adding 4 would land on the slot again. */
	f->epc += (f->cause & CAUSE_BD) ? 8 : 4;
}
