// The debugger's output: every character through db_putchar, with the column tracked,
// blanks held back until something visible follows, lines wrapped and the pager.
#include "ddb/ddb.h"
#include "dev/cons.h"
#include "kern/prf_services.h"
#include "kern/systm.h"

// Tabs and blanks only advance db_output_position, while db_last_non_space marks how far the
// console has really got. db_force_whitespace closes that gap before the next visible character,
// so blanks followed directly by a newline are dropped. db_output_line counts the lines since the
// last prompt and drives the pager in db_more, which abandons the command through db_error when
// the user quits. The format helpers turn numbers into text for the callers and print nothing
// themselves.
KERNEL_BEGIN

int32_t db_output_line;
int32_t db_tab_stop_width = 8;
int32_t db_max_line = 24;
int32_t db_max_width = 80;

namespace {

int32_t db_output_position;	/* the current column */
int32_t db_last_non_space;	/* the column after the last visible character */

int32_t
tab_width()
{
	// Setting the width refuses values below 1; this only guards the division.
	return db_tab_stop_width > 0 ? db_tab_stop_width : 1;
}

void
console_puts(const char *s)
{
	while (*s != '\0')
		cnputc(*s++);
}

void
db_more()
{
	console_puts("--db_more--");
	bool quit = false;
	switch (cngetc()) {
	case ' ':
		db_output_line = 0;
		break;
	case 'q':
	case 'c':
		db_output_line = 0;
		quit = true;
		break;
	default:
		// Going one below the limit lets a single line through before the next prompt: with 24
		// lines the count drops from 23 to 22.
		db_output_line--;
		break;
	}
	// The prompt is 11 characters long; it is backed over, blanked and backed over again so that
	// output resumes in the same column.
	for (int i = 0; i < 11; i++)
		cnputc('\b');
	for (int i = 0; i < 11; i++)
		cnputc(' ');
	for (int i = 0; i < 11; i++)
		cnputc('\b');
	// db_error does not return, so the prompt must be erased and the line count reset before this.
	if (quit)
		db_error(nullptr);
}

} // namespace

void
db_force_whitespace(void)
{
	int32_t last = db_last_non_space, tw = tab_width();
	while (last < db_output_position) {
		// With stops every 8 columns, a gap from 5 to 17 is filled to 8, then to 16, then by one
		// single blank.
		int32_t next = (last / tw + 1) * tw;
		if (next <= db_output_position) {
			while (last < next) {
				cnputc(' ');
				last++;
			}
		} else {
			cnputc(' ');
			last++;
		}
	}
	db_last_non_space = db_output_position;
}

void
db_putchar(int c)
{
	// The test comes before the character is handled, so a full screen waits until there is more
	// to show. A limit of 2 or less turns the pager off.
	if (db_max_line > 2 && db_output_line >= db_max_line - 1)
		db_more();
	if (c > ' ' && c <= '~') {
		db_force_whitespace();
		cnputc(c);
		db_output_position++;
		if (db_max_width >= 20 && db_output_position >= db_max_width) {
			cnputc('\n');
			db_output_position = 0;
			db_output_line++;
		}
		db_last_non_space = db_output_position;
	} else if (c == '\n') {
		cnputc(c);
		db_output_position = 0;
		db_last_non_space = 0;
		db_output_line++;
		db_check_interrupt();
	} else if (c == '\t') {
		int32_t tw = tab_width();
		// A tab always moves at least one column: with width 8, column 3 goes to 8 and column 8
		// goes to 16.
		db_output_position = (db_output_position / tw + 1) * tw;
	} else if (c == ' ') {
		db_output_position++;
	} else if (c == 7) {
		cnputc(c);
	}
}

int
db_print_position(void)
{
	return db_output_position;
}

void
db_end_line(void)
{
	if (db_output_position >= db_max_width)
		db_printf("\n");
}

void
db_check_interrupt(void)
{
	// The console poll the debugger uses never reports a waiting character.
}

const char *
db_num_to_str(db_sval_t val)
{
	// The buffer is static, so the result holds only until the next call. The value is shown
	// unsigned: -1 in radix 16 gives 0xffffffff.
	static char buf[25];
	unsigned long v = static_cast<uint32_t>(val);
	if (db_radix == 16)
		snprintf(buf, sizeof buf, "%#lx", v);
	else if (db_radix == 8)
		snprintf(buf, sizeof buf, "%#lo", v);
	else
		snprintf(buf, sizeof buf, "%lu", v);
	return buf;
}

void
db_format_hex(char *buf, size_t size, int64_t val, bool alt)
{
	uint64_t mag = static_cast<uint64_t>(val);
	const char *sign = "";
	if (val < 0) {
		sign = "-";
		// Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude
		// does not fit the signed type.
		mag = 0 - mag;
	}
	snprintf(buf, size, (alt && mag != 0) ? "%s%#qx" : "%s%qx", sign,
	    static_cast<unsigned long long>(mag));
}

void
db_format_radix(char *buf, size_t size, int64_t val, bool alt)
{
	if (db_radix == 16) {
		db_format_hex(buf, size, val, alt);
		return;
	}
	uint64_t mag = static_cast<uint64_t>(val);
	const char *sign = "";
	if (val < 0) {
		sign = "-";
		mag = 0 - mag;
	}
	const char *fmt = db_radix == 8 ? (alt ? "%s%#qo" : "%s%qo") : (alt ? "%s%#qu" : "%s%qu");
	snprintf(buf, size, fmt, sign, static_cast<unsigned long long>(mag));
}

void
db_output_reset(void)
{
	db_output_position = 0;
	db_last_non_space = 0;
	db_output_line = 0;
}

KERNEL_END
