// The kernel side of the console switch: single characters through cn_tab, poll-mode
// nesting, and reading a line with echo and simple editing.
#include "dev/cons.h"
#include "kern/systm.h"

KERNEL_BEGIN

struct consdev *cn_tab;

namespace {
/* Nesting depth of cnpollc(1); only the outermost pair reaches the driver. */
int cn_polling;
}

int
cngetc(void)
{
	if (cn_tab == nullptr)
		return 0;
	return (*cn_tab->cn_getc)(cn_tab->cn_dev);
}

void
cnputc(int c)
{
	if (cn_tab == nullptr || c == 0)
		return;
	(*cn_tab->cn_putc)(cn_tab->cn_dev, c);
	if (c == '\n')
		(*cn_tab->cn_putc)(cn_tab->cn_dev, '\r');
}

void
cnpollc(int on)
{
	if (cn_tab == nullptr)
		return;
	if (on) {
		if (cn_polling++ == 0 && cn_tab->cn_pollc != nullptr)
			(*cn_tab->cn_pollc)(cn_tab->cn_dev, 1);
	} else {
		if (--cn_polling == 0 && cn_tab->cn_pollc != nullptr)
			(*cn_tab->cn_pollc)(cn_tab->cn_dev, 0);
	}
}

void
nullcnpollc(dev_t dev, int on)
{
}

void
cnbell(u_int pitch, u_int period, u_int volume)
{
	if (cn_tab == nullptr || cn_tab->cn_bell == nullptr)
		return;
	(*cn_tab->cn_bell)(cn_tab->cn_dev, pitch, period, volume);
}

void
cnflush(void)
{
	if (cn_tab == nullptr || cn_tab->cn_flush == nullptr)
		return;
	(*cn_tab->cn_flush)(cn_tab->cn_dev);
}

void
cnhalt(void)
{
	if (cn_tab == nullptr || cn_tab->cn_halt == nullptr)
		return;
	(*cn_tab->cn_halt)(cn_tab->cn_dev);
}

/*
 * Reads a line in poll mode with echo. Return or newline ends it; '@' or control-U
 * starts it again; backspace, DEL or '#' erases a character; what cannot be stored
 * rings the bell. At most size - 1 characters are kept, then a terminating zero.
 */
int
cngetsn(char *cp, int size)
{
	int len = 0;

	cnpollc(1);
	for (;;) {
		int c = cngetc();
		switch (c) {
		case '\n':
		case '\r':
			printf("\n");
			if (size > 0)
				cp[len] = '\0';
			cnpollc(0);
			return len;
		case '\b':
		case '\177':
		case '#':
			if (len > 0) {
				printf("\b \b");
				len--;
			}
			continue;
		case '@':
		case 'u' & 037:
			len = 0;
			printf("\n");
			continue;
		default:
			if (len + 1 >= size || c < ' ') {
				printf("\007");
				continue;
			}
			printf("%c", c);
			cp[len++] = (char)c;
		}
	}
}

KERNEL_END
