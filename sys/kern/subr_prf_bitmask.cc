// bitmask_snprintf: a number followed by the names of its set bits and its fields, in
// the old (bit numbers 1 to 32 and names) or the new (commands) format description.
#include "kern/systm.h"

KERNEL_BEGIN

namespace {

constexpr size_t BITMASK_SCRATCH = 23;	/* a 64-bit value in octal, sign and NUL */
constexpr unsigned char NEW_STYLE = 0177;

/* Stores into the caller's buffer while room is left; its last byte stays zero. */
struct Out {
	char *bp;
	size_t left;
	char sep = '<';

	bool put(char c)
	{
		*bp++ = c;
		return --left > 0;
	}
	bool puts(const unsigned char *&p)
	{
		while (*p != '\0')
			if (!put((char)*p++))
				return false;
		p++;
		return true;
	}
	bool putsep()
	{
		bool ok = put(sep);
		sep = ',';
		return ok;
	}
};

void
skip_name(const unsigned char *&p)
{
	while (*p++ != '\0')
		;
}

uint64_t
extract(uint64_t val, unsigned bit, unsigned width)
{
	if (bit >= 64)
		return 0;
	uint64_t v = val >> bit;
	return width >= 64 ? v : v & ((uint64_t(1) << width) - 1);
}

/* Old style: (bit number 1 to 32, name of characters above blank)... */
void
old_style(Out &o, uint64_t val, const unsigned char *p)
{
	unsigned bit;
	while ((bit = *p++) != 0) {
		if (bit <= 64 && (val & (uint64_t(1) << (bit - 1)))) {
			if (!o.putsep())
				return;
			for (; *p > ' '; p++)
				if (!o.put((char)*p))
					return;
		} else {
			for (; *p > ' '; p++)
				;
		}
	}
	if (o.sep != '<')
		o.put('>');
}

void
new_style(Out &o, uint64_t val, const unsigned char *p, const char *sbase)
{
	uint64_t field = 0;
	unsigned ch;
	while ((ch = *p++) != 0) {
		unsigned bit = *p++;
		switch (ch) {
		case 'b':
			if (extract(val, bit, 1)) {
				if (!o.putsep() || !o.puts(p))
					return;
			} else {
				skip_name(p);
			}
			break;
		case 'f':
		case 'F': {
			unsigned width = *p++;
			field = extract(val, bit, width);
			if (ch == 'F')
				break;
			if (!o.putsep() || !o.puts(p) || !o.put('='))
				return;
			char num[BITMASK_SCRATCH];
			snprintf(num, sizeof num, sbase, field);
			const unsigned char *np = reinterpret_cast<const unsigned char *>(num);
			if (!o.puts(np))
				return;
			break;
		}
		case '=':
		case ':':
			/* The value byte is signed; these entries add no separator. */
			if ((int64_t)field == (int64_t)(signed char)bit) {
				if (ch == '=' && !o.put('='))
					return;
				if (!o.puts(p))
					return;
			} else {
				skip_name(p);
			}
			break;
		default:
			skip_name(p);
			break;
		}
	}
	if (o.sep != '<')
		o.put('>');
}

} // namespace

char *
bitmask_snprintf(u_quad_t val, const char *fmt, char *buf, size_t buflen)
{
	for (size_t i = 0; i < buflen; i++)
		buf[i] = '\0';
	if (buflen < BITMASK_SCRATCH)
		return buf;

	const unsigned char *p = reinterpret_cast<const unsigned char *>(fmt);
	unsigned ch = *p++;
	unsigned base = ch != NEW_STYLE ? ch : *p++;
	const char *sbase = base == 8 ? "%qo" : base == 10 ? "%qd" : base == 16 ? "%qx" :
	    nullptr;
	if (sbase == nullptr)
		return buf;

	char num[BITMASK_SCRATCH];
	snprintf(num, sizeof num, sbase, val);
	size_t digits = 0;
	for (; num[digits] != '\0'; digits++)
		buf[digits] = num[digits];

	Out o{buf + digits, buflen - 1 - digits};
	if ((val == 0 && ch != NEW_STYLE) || o.left < 3)
		return buf;
	if (ch == NEW_STYLE)
		new_style(o, val, p, sbase);
	else
		old_style(o, val, p);
	return buf;
}

KERNEL_END
