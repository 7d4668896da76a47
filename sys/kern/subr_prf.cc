// Kernel printing: the format engine kprintf, the per-character output to the console,
// terminals, the message buffer and the debugger, the print routines built on it, and
// panic and assertions.
#include "kern/systm.h"
#include "dev/cons.h"
#include "kern/log.h"
#include "kern/msgbuf.h"
#include "kern/prf_services.h"
#include "kern/reboot.h"
#include "machine/intr.h"

KERNEL_BEGIN

void (*v_putc)(int c) = cnputc;
void (*v_flush)(void) = cnflush;

const char *panicstr;
int doing_shutdown;
int panicstart, panicend;
int dumponpanic = 1;

namespace {

int aprint_error_count;
int panic_in_traceback;
unsigned twiddle_pos;

/*
 * One character to every destination the flags name. A failing console terminal loses
 * the redirection, so that console output is never lost for good.
 */
void
kprint_char(int c, int flags, struct tty *tp)
{
	int f = flags;

	if (panicstr)
		constty = nullptr;
	if ((flags & TOCONS) && tp == nullptr && constty != nullptr) {
		tp = constty;
		f |= TOTTY;
	}
	if ((f & TOTTY) && tp != nullptr && tputchar(c, tp) < 0 &&
	    (flags & TOCONS) && tp == constty)
		constty = nullptr;
	if ((f & TOLOG) && c != '\0' && c != '\r' && c != 0177)
		msgbuf_putchar(c);
	if ((flags & TOCONS) && constty == nullptr && c != '\0')
		(*v_putc)(c);
	if (f & TODDB)
		db_putchar(c);
}

/* Where the produced characters go, and the count kprintf answers. */
struct Sink {
	int flags;
	struct tty *tp;
	bool bufmode;
	char *pos;		/* buffer mode: the next position to write */
	char *end;		/* buffer mode: the limit, or null for none */
	int count;

	/* false once the buffer's end is met; the count then gets one more. */
	bool put(int c)
	{
		if (!bufmode) {
			kprint_char(c, flags, tp);
			return true;
		}
		if (end != nullptr && pos >= end) {
			count++;
			return false;
		}
		*pos++ = (char)c;
		return true;
	}

	bool repeat(int c, int n)
	{
		for (; n > 0; n--)
			if (!put(c))
				return false;
		return true;
	}
};

enum class Size { Int, Short, Long, Quad };

/* One conversion: flags, width, precision, size and the conversion character. */
struct Spec {
	bool alt = false, ladjust = false, plus = false, space = false, zero = false;
	int width = 0;
	int prec = -1;		/* -1: none */
	Size size = Size::Int;
	char conv = 0;
};

/* Reads one conversion after its '%'; answers the position of the conversion character. */
const char *
parse_spec(const char *fmt, Spec &sp, va_list *ap)
{
	for (;; fmt++) {
		switch (*fmt) {
		case '#': sp.alt = true; continue;
		case '-': sp.ladjust = true; continue;
		case '+': sp.plus = true; continue;
		case ' ': sp.space = true; continue;
		case '0': sp.zero = true; continue;
		}
		break;
	}
	if (*fmt == '*') {
		int w = va_arg(*ap, int);
		if (w < 0) {
			sp.ladjust = true;
			w = w == INT32_MIN ? INT32_MAX : -w;
		}
		sp.width = w;
		fmt++;
	} else {
		while (*fmt >= '0' && *fmt <= '9')
			sp.width = sp.width * 10 + (*fmt++ - '0');
	}
	if (*fmt == '.') {
		fmt++;
		int p = 0;
		if (*fmt == '*') {
			p = va_arg(*ap, int);
			fmt++;
		} else {
			while (*fmt >= '0' && *fmt <= '9')
				p = p * 10 + (*fmt++ - '0');
		}
		sp.prec = p < -1 ? -1 : p;
	}
	for (;; fmt++) {
		switch (*fmt) {
		case 'h': sp.size = Size::Short; continue;
		case 'l':
			if (fmt[1] == 'l') {
				sp.size = Size::Quad;
				fmt++;
			} else {
				sp.size = Size::Long;
			}
			continue;
		case 'q': case 'j': sp.size = Size::Quad; continue;
		case 't': case 'z': sp.size = Size::Long; continue;
		}
		break;
	}
	sp.conv = *fmt;
	return fmt;
}

/* Integer arguments: 64-bit for q, ll and j; h values extended from 16 bits. */
int64_t
fetch_signed(va_list *ap, Size size)
{
	switch (size) {
	case Size::Quad: return va_arg(*ap, int64_t);
	case Size::Short: return (int16_t)va_arg(*ap, int);
	default: return (int32_t)va_arg(*ap, int);
	}
}

uint64_t
fetch_unsigned(va_list *ap, Size size)
{
	switch (size) {
	case Size::Quad: return va_arg(*ap, uint64_t);
	case Size::Short: return (uint16_t)va_arg(*ap, unsigned int);
	default: return (uint32_t)va_arg(*ap, unsigned int);
	}
}

/*
 * Lays out one field: leading blanks, sign or prefix, zero padding, precision zeros,
 * the body, trailing blanks. The whole field width is counted before anything is stored.
 */
bool
emit_field(Sink &out, const Spec &sp, bool zeropad, char sign, const char *prefix,
    int dprec, const char *body, int size)
{
	int prefixlen = 0;
	while (prefix != nullptr && prefix[prefixlen] != '\0')
		prefixlen++;
	int realsz = (dprec > size ? dprec : size) + (sign ? 1 : 0) + prefixlen;
	int fieldsz = sp.width > realsz ? sp.width : realsz;
	int pad = fieldsz - realsz;

	out.count += fieldsz;
	if (!sp.ladjust && !zeropad && !out.repeat(' ', pad))
		return false;
	if (sign && !out.put(sign))
		return false;
	for (int i = 0; i < prefixlen; i++)
		if (!out.put(prefix[i]))
			return false;
	if (!sp.ladjust && zeropad && !out.repeat('0', pad))
		return false;
	if (!out.repeat('0', dprec - size))
		return false;
	for (int i = 0; i < size; i++)
		if (!out.put(body[i]))
			return false;
	if (sp.ladjust && !out.repeat(' ', pad))
		return false;
	return true;
}

bool
emit_number(Sink &out, const Spec &sp, uint64_t uv, bool negative, bool is_signed,
    unsigned base, bool upper, const char *prefix)
{
	const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
	char buf[24];
	char *cp = buf + sizeof buf;
	char sign = 0;

	if (is_signed) {
		if (negative)
			sign = '-';
		else if (sp.plus)
			sign = '+';
		else if (sp.space)
			sign = ' ';
	}
	/* With no precision the digits themselves (at least one) are the minimum. */
	int dprec = sp.prec >= 0 ? sp.prec : 0;
	if (uv != 0 || sp.prec != 0) {
		/* 32-bit values avoid the 64-bit division helpers on the board. */
		if (uv <= UINT32_MAX) {
			uint32_t v = (uint32_t)uv;
			do {
				*--cp = digits[v % base];
				v /= base;
			} while (v != 0);
		} else {
			do {
				*--cp = digits[uv % base];
				uv /= base;
			} while (uv != 0);
		}
	}
	if (base == 8 && sp.alt && (cp == buf + sizeof buf || *cp != '0'))
		*--cp = '0';
	int size = (int)(buf + sizeof buf - cp);
	bool zeropad = sp.zero && sp.prec < 0 && !sp.ladjust;
	return emit_field(out, sp, zeropad, sign, prefix, dprec, cp, size);
}

/* One conversion; false when the buffer's end was met. */
bool
convert(Sink &out, const Spec &sp, va_list *ap)
{
	switch (sp.conv) {
	case 'D':
	case 'd':
	case 'i': {
		Size size = sp.conv == 'D' && sp.size != Size::Quad ? Size::Long : sp.size;
		int64_t v = fetch_signed(ap, size);
		uint64_t uv = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
		return emit_number(out, sp, uv, v < 0, true, 10, false, nullptr);
	}
	case 'U':
	case 'u':
	case 'O':
	case 'o': {
		Size size = (sp.conv == 'U' || sp.conv == 'O') && sp.size != Size::Quad ?
		    Size::Long : sp.size;
		uint64_t uv = fetch_unsigned(ap, size);
		unsigned base = (sp.conv == 'u' || sp.conv == 'U') ? 10 : 8;
		return emit_number(out, sp, uv, false, false, base, false, nullptr);
	}
	case 'x':
	case 'X': {
		uint64_t uv = fetch_unsigned(ap, sp.size);
		const char *prefix = nullptr;
		if (sp.alt && uv != 0)
			prefix = sp.conv == 'x' ? "0x" : "0X";
		return emit_number(out, sp, uv, false, false, 16, sp.conv == 'X', prefix);
	}
	case 'p': {
		uint64_t uv = (uint64_t)(uintptr_t)va_arg(*ap, void *);
		return emit_number(out, sp, uv, false, false, 16, false, "0x");
	}
	case 'c': {
		char ch = (char)va_arg(*ap, int);
		return emit_field(out, sp, sp.zero && !sp.ladjust, 0, nullptr, 0, &ch, 1);
	}
	case 's': {
		const char *s = va_arg(*ap, const char *);
		if (s == nullptr)
			s = "(null)";
		int len = 0;
		/* With a precision the string need not be terminated within it. */
		while ((sp.prec < 0 || len < sp.prec) && s[len] != '\0')
			len++;
		return emit_field(out, sp, sp.zero && !sp.ladjust, 0, nullptr, 0, s, len);
	}
	case 'n':
		switch (sp.size) {
		case Size::Short: *va_arg(*ap, short *) = (short)out.count; break;
		case Size::Quad: *va_arg(*ap, int64_t *) = out.count; break;
		default: *va_arg(*ap, int *) = out.count; break;
		}
		return true;
	default: {
		/* Any other character, '%' included, prints itself. */
		char ch = sp.conv;
		return emit_field(out, sp, sp.zero && !sp.ladjust, 0, nullptr, 0, &ch, 1);
	}
	}
}

/* kprintf with its arguments inline, for the fixed formats of this file. */
int
kprintf_f(int flags, struct tty *tp, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = kprintf(fmt, flags, tp, nullptr, ap);
	va_end(ap);
	return n;
}

void
klogpri(int level)
{
	kprintf_f(TOLOG, nullptr, "<%d>", level);
}

/* The log part and, while no reader holds the log device, the console part. */
void
klog_and_echo(const char *fmt, va_list ap)
{
	va_list ap2;
	va_copy(ap2, ap);
	kprintf(fmt, TOLOG, nullptr, nullptr, ap);
	if (!log_open)
		kprintf(fmt, TOCONS, nullptr, nullptr, ap2);
	va_end(ap2);
}

/* The routines that hold the highest level while the text is produced. */
int
kprintf_high(int flags, const char *fmt, va_list ap)
{
	SplGuard s(splhigh());
	return kprintf(fmt, flags, nullptr, nullptr, ap);
}

void
wake_log_readers(void)
{
	if (!panicstr)
		logwakeup();
}

/* Clears the traceback flag on every way out of the traceback. */
struct TracebackScope {
	TracebackScope() { panic_in_traceback = 1; }
	~TracebackScope() { panic_in_traceback = 0; }
};

} // namespace

/*
 * The format engine. tp_or_holder is the terminal, or in buffer mode (flags exactly
 * TOBUFONLY) the holder of the end pointer, which receives the final write position.
 */
int
kprintf(const char *fmt, int flags, void *tp_or_holder, char *sbuf, va_list ap0)
{
	Sink out{};
	out.flags = flags;
	out.bufmode = flags == TOBUFONLY;
	char **holder = nullptr;
	if (out.bufmode) {
		holder = static_cast<char **>(tp_or_holder);
		out.pos = sbuf;
		out.end = holder != nullptr ? *holder : nullptr;
	} else {
		out.tp = static_cast<struct tty *>(tp_or_holder);
	}

	va_list ap;
	va_copy(ap, ap0);
	for (;;) {
		while (*fmt != '%' && *fmt != '\0') {
			out.count++;
			if (!out.put((unsigned char)*fmt++)) {
				va_end(ap);
				return out.count;
			}
		}
		if (*fmt == '\0')
			break;
		Spec sp;
		fmt = parse_spec(fmt + 1, sp, &ap);
		if (sp.conv == '\0')
			break;
		fmt++;
		if (!convert(out, sp, &ap)) {
			va_end(ap);
			return out.count;
		}
	}
	va_end(ap);
	if (holder != nullptr)
		*holder = out.pos;
	(*v_flush)();
	return out.count;
}

int
vprintf(const char *fmt, va_list ap)
{
	int n = kprintf_high(TOCONS | TOLOG, fmt, ap);
	wake_log_readers();
	return n;
}

int
printf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintf(fmt, ap);
	va_end(ap);
	return n;
}

void
printf_nolog(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	kprintf_high(TOCONS, fmt, ap);
	va_end(ap);
}

void
vlog(int level, const char *fmt, va_list ap)
{
	{
		SplGuard s(splhigh());
		klogpri(level);
		klog_and_echo(fmt, ap);
	}
	wake_log_readers();
}

void
log(int level, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vlog(level, fmt, ap);
	va_end(ap);
}

void
logpri(int level)
{
	SplGuard s(splhigh());
	klogpri(level);
}

void
addlog(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	{
		SplGuard s(splhigh());
		klog_and_echo(fmt, ap);
	}
	va_end(ap);
	wake_log_readers();
}

void
ttyprintf(struct tty *tp, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	kprintf(fmt, TOTTY, tp, nullptr, ap);
	va_end(ap);
}

void
db_vprintf(const char *fmt, va_list ap)
{
	va_list ap2;
	va_copy(ap2, ap);
	kprintf(fmt, TODDB, nullptr, nullptr, ap);
	if (db_tee_msgbuf)
		kprintf(fmt, TOLOG, nullptr, nullptr, ap2);
	va_end(ap2);
}

void
db_printf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	db_vprintf(fmt, ap);
	va_end(ap);
}

/*
 * Autoconfiguration output. Quiet and silent keep normal messages off the console
 * unless verbose is also set; every message still reaches the log.
 */
namespace {
int
aprint_console_flag(void)
{
	if ((boothowto & (AB_QUIET | AB_SILENT)) == 0 || (boothowto & AB_VERBOSE))
		return TOCONS;
	return 0;
}
} // namespace

#define APRINT_BODY(flags, wake)			\
	do {						\
		va_list ap;				\
		va_start(ap, fmt);			\
		kprintf_high((flags), fmt, ap);		\
		va_end(ap);				\
		if (wake)				\
			wake_log_readers();		\
	} while (0)

void
aprint_normal(const char *fmt, ...)
{
	APRINT_BODY(TOLOG | aprint_console_flag(), true);
}

void
aprint_error(const char *fmt, ...)
{
	{
		SplGuard s(splhigh());
		aprint_error_count++;
	}
	APRINT_BODY(TOLOG | aprint_console_flag(), true);
}

void
aprint_naive(const char *fmt, ...)
{
	if ((boothowto & (AB_QUIET | AB_SILENT | AB_VERBOSE)) != AB_QUIET)
		return;
	APRINT_BODY(TOCONS, false);
}

void
aprint_verbose(const char *fmt, ...)
{
	APRINT_BODY(TOLOG | ((boothowto & AB_VERBOSE) ? TOCONS : 0), true);
}

void
aprint_debug(const char *fmt, ...)
{
	if ((boothowto & AB_DEBUG) == 0)
		return;
	APRINT_BODY(TOCONS | TOLOG, false);
}

#undef APRINT_BODY

int
aprint_get_error_count(void)
{
	SplGuard s(splhigh());
	int n = aprint_error_count;
	aprint_error_count = 0;
	return n;
}

int
vsprintf(char *buf, const char *fmt, va_list ap)
{
	int n = kprintf(fmt, TOBUFONLY, nullptr, buf, ap);
	buf[n] = '\0';
	return n;
}

int
sprintf(char *buf, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsprintf(buf, fmt, ap);
	va_end(ap);
	return n;
}

int
vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
	if (size == 0)
		return -1;
	char *p = buf + size - 1;
	int n = kprintf(fmt, TOBUFONLY, &p, buf, ap);
	*p = '\0';
	return n;
}

int
snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

void
tablefull(const char *tab, const char *hint)
{
	if (hint != nullptr)
		log(LOG_ERR, "%s: table is full - %s\n", tab, hint);
	else
		log(LOG_ERR, "%s: table is full\n", tab);
}

void
twiddle(void)
{
	SplGuard s(splhigh());
	kprint_char("|/-\\"[twiddle_pos++ & 3], TOCONS, nullptr);
	kprint_char('\b', TOCONS, nullptr);
}

void
vpanic(const char *fmt, va_list ap)
{
	int bootopt = dumponpanic ? RB_DUMP : 0;
	if (doing_shutdown)
		bootopt |= RB_NOSYNC;
	if (panicstr == nullptr)
		panicstr = fmt;
	doing_shutdown = 1;

	if (msgbuf_valid())
		panicstart = msgbufp->msg_bufx;
	printf("panic: ");
	vprintf(fmt, ap);
	printf("\n");
	if (msgbuf_valid())
		panicend = msgbufp->msg_bufx;

	if (db_onpanic) {
		cpu_Debugger();
	} else if (!panic_in_traceback) {
		TracebackScope scope;
		printf("Begin traceback...\n");
		// No address: outside the debugger the trace starts from this caller.
		db_stack_trace_print(0, false, 65535, "", printf);
		printf("End traceback...\n");
	} else {
		printf("Faulted in mid-traceback; aborting...");
	}
	cpu_reboot(bootopt, nullptr);
}

void
panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vpanic(fmt, ap);
}

void
__assert(const char *kind, const char *file, int line, const char *expr)
{
	panic("kernel %sassertion \"%s\" failed: file \"%s\", line %d", kind, expr, file,
	    line);
}

KERNEL_END
