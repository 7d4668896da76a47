/* The one formatting routine of the test programs' runtime. */
#include "fmt.h"

/* len counts the characters offered, not those stored, so it can run past size; that is how the
   full length is known at the end. */
struct out {
	char *buf;
	size_t size, len;
};

static void
put(struct out *o, char c)
{
	/* One byte stays free for the terminator: with size 4 only indexes 0 to 2 are filled. Adding
	   to len, rather than subtracting from size, keeps size 0 from wrapping round. */
	if (o->len + 1 < o->size)
		o->buf[o->len] = c;
	o->len++;
}

static void
pad(struct out *o, char c, int n)
{
	while (n-- > 0)
		put(o, c);
}

/* digits of v in base, most significant first, into d; returns how many. */
static int
digits(unsigned long v, unsigned base, int upper, char *d)
{
	const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
	/* Room for the longest case: a 64-bit value in octal takes 22 digits. */
	char rev[24];
	int n = 0;
	/* The body runs before the test, so 0 still yields one digit. */
	do {
		rev[n++] = set[v % base];
		v /= base;
	} while (v != 0);
	for (int i = 0; i < n; i++)
		d[i] = rev[n - 1 - i];
	return n;
}

int
vsnformat(char *buf, size_t size, const char *fmt, va_list ap)
{
	struct out o = { buf, size, 0 };
	for (const char *p = fmt; *p != '\0'; p++) {
		if (*p != '%') {
			put(&o, *p);
			continue;
		}
		int left = 0, zero = 0, width = 0;
		for (p++; *p == '-' || *p == '0'; p++) {
			if (*p == '-')
				left = 1;
			else
				zero = 1;
		}
		for (; *p >= '0' && *p <= '9'; p++)
			width = width * 10 + (*p - '0');
		int lng = 0;
		for (; *p == 'l'; p++)
			lng = 1;
		char d[24];
		const char *s = d;
		int n = 0, neg = 0;
		const char *prefix = "";
		switch (*p) {
		case 'd':
		case 'i': {
			long v = lng ? va_arg(ap, long) : va_arg(ap, int);
			/* Negated as unsigned, since negating the lowest long as a signed value would
			   overflow. */
			unsigned long u = v < 0 ? 0ul - (unsigned long)v : (unsigned long)v;
			neg = v < 0;
			n = digits(u, 10, 0, d);
			break;
		}
		case 'u':
			n = digits(lng ? va_arg(ap, unsigned long) : va_arg(ap, unsigned), 10, 0, d);
			break;
		case 'x':
		case 'X':
			n = digits(lng ? va_arg(ap, unsigned long) : va_arg(ap, unsigned), 16, *p == 'X', d);
			break;
		case 'o':
			n = digits(lng ? va_arg(ap, unsigned long) : va_arg(ap, unsigned), 8, 0, d);
			break;
		case 'p':
			prefix = "0x";
			n = digits((unsigned long)(size_t)va_arg(ap, void *), 16, 0, d);
			break;
		case 'c':
			d[0] = (char)va_arg(ap, int);
			n = 1;
			break;
		case 's':
			s = va_arg(ap, const char *);
			if (s == NULL)
				s = "(null)";
			while (s[n] != '\0')
				n++;
			break;
		case '%':
			d[0] = '%';
			n = 1;
			break;
		/* The format ended inside a conversion. Stepping back lets the loop's own p++ land on the
		   terminator; otherwise it would read past the end. */
		case '\0':
			p--;
			continue;
		/* An unknown conversion is echoed with its percent sign and takes no argument from ap. */
		default:
			d[0] = '%';
			d[1] = *p;
			n = 2;
			break;
		}
		int plen = 0;
		while (prefix[plen] != '\0')
			plen++;
		int body = n + neg + plen;
		int fill = width > body ? width - body : 0;
		int numeric = *p != 's' && *p != 'c' && *p != '%';
		if (!left && !(zero && numeric))
			pad(&o, ' ', fill);
		/* Spaces go before the sign and zeros after it: for -42, body is 3 and fill is 2, so "%5d"
		   gives two spaces and "-42", while "%05d" gives "-0042". */
		if (neg)
			put(&o, '-');
		for (int i = 0; i < plen; i++)
			put(&o, prefix[i]);
		if (!left && zero && numeric)
			pad(&o, '0', fill);
		for (int i = 0; i < n; i++)
			put(&o, s[i]);
		if (left)
			pad(&o, ' ', fill);
	}
	/* len may exceed what was stored, so on truncation the terminator goes into the last byte. */
	if (size > 0)
		buf[o.len < size ? o.len : size - 1] = '\0';
	return (int)o.len;
}

int
snformat(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnformat(buf, size, fmt, ap);
	va_end(ap);
	return n;
}
