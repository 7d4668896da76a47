// The console magic sequence: compiling a sequence string into the state table, reading
// it back, and the matching step the console driver runs on every input.
#include "dev/cons.h"
#include "kern/errno.h"
#include "kern/prf_services.h"

KERNEL_BEGIN

uint16_t cn_magic_states[CNS_LEN];

namespace {

constexpr char CNM_QUOTE = 0x27;
constexpr char CNM_ESC_BREAK = 0x01;
constexpr char CNM_ESC_NUL = 0x02;

/* Text that renders the table must fit the 128-byte hw.cnmagic string with its NUL. */
constexpr int CNM_MAXRENDER = CNS_LEN - 1;

int
rendered_len(int input)
{
	return (input == CNC_BREAK || input == 0 || input == CNM_QUOTE) ? 2 : 1;
}

} // namespace

void
cn_init_magic(struct cnm_state *cnm)
{
	cnm->cnm_state = 0;
	cnm->cnm_magic = cn_magic_states;
}

void
cn_destroy_magic(struct cnm_state *cnm)
{
	cnm->cnm_state = 0;
	cnm->cnm_magic = nullptr;
}

/*
 * A quote escapes the next byte: 1 is a BREAK, 2 a NUL, anything else itself. The
 * table is replaced only when the whole string compiled.
 */
int
cn_set_magic(const char *magic)
{
	uint16_t m[CNS_LEN];
	int n = 0, rendered = 0;

	for (const char *p = magic; *p != '\0';) {
		int input = (unsigned char)*p++;
		if (input == CNM_QUOTE) {
			/* A lone quote at the end escapes nothing. */
			if (*p == '\0')
				return EINVAL;
			char e = *p++;
			input = e == CNM_ESC_BREAK ? CNC_BREAK :
			    e == CNM_ESC_NUL ? 0 : (unsigned char)e;
		}
		if (n == CNS_LEN - 1)
			return EINVAL;
		rendered += rendered_len(input);
		if (rendered > CNM_MAXRENDER)
			return EINVAL;
		int next = *p != '\0' ? n + 1 : CNS_TERM;
		m[n++] = (uint16_t)(input | (next << 9));
	}
	if (n == 0) {
		cn_magic_states[0] = 0;
		return 0;
	}
	for (int i = 0; i < n; i++)
		cn_magic_states[i] = m[i];
	return 0;
}

int
cn_get_magic(char *buf, size_t len)
{
	size_t pos = 0;
	int state = 0;

	/* The empty table: a NUL leading back to the start is no sequence at all. */
	if (cn_magic_states[0] == 0) {
		if (len == 0)
			return ENOMEM;
		buf[0] = '\0';
		return 0;
	}
	for (int steps = 0; steps < CNS_LEN; steps++) {
		uint16_t e = cn_magic_states[state];
		int input = CNS_MAGIC_VAL(e);
		char text[2];
		int n = 0;
		if (input == CNC_BREAK) {
			text[n++] = CNM_QUOTE;
			text[n++] = CNM_ESC_BREAK;
		} else if (input == 0) {
			text[n++] = CNM_QUOTE;
			text[n++] = CNM_ESC_NUL;
		} else if (input == CNM_QUOTE) {
			text[n++] = CNM_QUOTE;
			text[n++] = CNM_QUOTE;
		} else {
			text[n++] = (char)input;
		}
		if (pos + n + 1 > len) {
			if (len > 0)
				buf[pos < len ? pos : len - 1] = '\0';
			return ENOMEM;
		}
		for (int i = 0; i < n; i++)
			buf[pos++] = text[i];
		state = CNS_MAGIC_NEXT(e);
		if (state == CNS_TERM || state == 0)
			break;
	}
	buf[pos] = '\0';
	return 0;
}

/* A mismatch returns to the start without comparing the input with the first element. */
int
cn_check_magic(struct cnm_state *cnm, int k)
{
	if (cnm->cnm_magic == nullptr)
		return 0;
	uint16_t e = cnm->cnm_magic[cnm->cnm_state];
	if (CNS_MAGIC_VAL(e) != k) {
		cnm->cnm_state = 0;
		return 0;
	}
	cnm->cnm_state = CNS_MAGIC_NEXT(e);
	if (cnm->cnm_state != CNS_TERM)
		return 0;
	cnm->cnm_state = 0;
	if (db_fromconsole)
		cpu_Debugger();
	return 1;
}

KERNEL_END
