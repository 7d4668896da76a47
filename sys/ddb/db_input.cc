// The debugger's line editor: a command line read key by key in polled mode, edited in
// place and echoed.
#include "ddb/ddb.h"
#include "dev/cons.h"
#include "kern/prf_services.h"
#include "kern/systm.h"

// Edits one line in the caller's buffer and mirrors each change on the console. db_readline sets
// up the four pointers and feeds keys to db_inputchar until one ends the line. Between keys
// db_lbuf_start <= db_lc <= db_le holds and the console cursor stands at db_lc, so code that moves
// one must move the other.
KERNEL_BEGIN

namespace {

char *db_lbuf_start, *db_lbuf_end, *db_lc, *db_le;

void
backspaces(long n)
{
	while (n-- > 0)
		cnputc('\b');
}

/* Deletes n characters, before the cursor or at it. */
void
db_delete(long n, bool before)
{
	if (before) {
		backspaces(n);
		db_lc -= n;
	}
	// Closes the gap while echoing, blanks the n stale columns and steps back. The echo ran from
	// db_lc to the old db_le, so db_le may shrink only after the backspaces.
	for (char *p = db_lc; p < db_le - n; p++) {
		*p = p[n];
		cnputc(*p);
	}
	for (long i = 0; i < n; i++)
		cnputc(' ');
	backspaces(db_le - db_lc);
	db_le -= n;
}

/* One key; true when it ended the line. */
bool
db_inputchar(int c)
{
	switch (c) {
	case 1:		// ^A
		while (db_lc > db_lbuf_start) {
			cnputc('\b');
			db_lc--;
		}
		break;
	case 2:		// ^B
		if (db_lc > db_lbuf_start) {
			cnputc('\b');
			db_lc--;
		}
		break;
	case 4:		// ^D
		if (db_lc < db_le)
			db_delete(1, false);
		break;
	case 5:		// ^E
		while (db_lc < db_le)
			cnputc(*db_lc++);
		break;
	case 6:		// ^F
		if (db_lc < db_le)
			cnputc(*db_lc++);
		break;
	case 8:		// ^H
	case 127:
		if (db_lc > db_lbuf_start)
			db_delete(1, true);
		break;
	case 11:	// ^K
		if (db_lc < db_le)
			db_delete(db_le - db_lc, false);
		break;
	case 18:	// ^R
		cnputc('^');
		cnputc('R');
		cnputc('\n');
		for (char *p = db_lbuf_start; p < db_le; p++)
			cnputc(*p);
		backspaces(db_le - db_lc);
		break;
	case 20:	// ^T
		if (db_lc == db_lbuf_start)
			break;
		// At the end of the line the two characters before the cursor swap; elsewhere the one
		// before it swaps with the one at it and the cursor advances: "ab|cd" becomes "acb|d".
		if (db_lc == db_le) {
			if (db_lc - db_lbuf_start < 2)
				break;
			char t = db_lc[-2];
			db_lc[-2] = db_lc[-1];
			db_lc[-1] = t;
			backspaces(2);
			cnputc(db_lc[-2]);
			cnputc(db_lc[-1]);
		} else {
			char t = db_lc[-1];
			db_lc[-1] = db_lc[0];
			db_lc[0] = t;
			cnputc('\b');
			cnputc(db_lc[-1]);
			cnputc(db_lc[0]);
			db_lc++;
		}
		break;
	case 21:	// ^U
		if (db_lc > db_lbuf_start)
			db_delete(db_lc - db_lbuf_start, true);
		if (db_le > db_lc)
			db_delete(db_le - db_lc, false);
		break;
	// Appended at db_le, not at the cursor, so text to the right of the cursor is kept.
	case '\n':
	case '\r':
		*db_le++ = static_cast<char>(c);
		return true;
	default:
		// Keeps two bytes back for the line end and the terminating null.
		if (db_le >= db_lbuf_end - 2) {
			cnputc(7);
		} else if (c >= ' ' && c <= '~') {
			for (char *p = db_le; p > db_lc; p--)
				*p = p[-1];
			*db_lc = static_cast<char>(c);
			db_le++;
			for (char *p = db_lc; p < db_le; p++)
				cnputc(*p);
			db_lc++;
			backspaces(db_le - db_lc);
		}
		break;
	}
	return false;
}

} // namespace

int
db_readline(char *lstart, int lsize)
{
	db_force_whitespace();
	db_lbuf_start = db_lc = db_le = lstart;
	db_lbuf_end = lstart + lsize;
	while (!db_inputchar(cngetc()))
		;
	db_putchar('\n');
	*db_le = '\0';
	return static_cast<int>(db_le - db_lbuf_start);
}

KERNEL_END
