// Bytes from a serial line, with framing and parity errors and the settings drawn from
// the input, through the termios discipline's input processing, reads, mode switches and
// output draining: the queues must stay consistent and within their limits.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kern/conf.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/proc_export.h"
#include "kern/resource.h"
#include "kern/sched.h"
#include "kern/systm.h"
#include "kern/tty.h"
#include "kern/uio.h"

namespace vx {
[[noreturn]] void
panic(const char *fmt, ...)
{
	// Only the format string is printed, its arguments unexpanded; abort() is what turns a kernel
	// panic into a crash the fuzzer records.
	fprintf(stderr, "panic: %s\n", fmt);
	abort();
}
int printf(const char *, ...) { return 0; }
int kprintf(const char *, int, void *, char *, va_list) { return 0; }
void *memcpy(void *d, const void *s, size_t n) { return ::memcpy(d, s, n); }
void *memmove(void *d, const void *s, size_t n) { return ::memmove(d, s, n); }
void *memset(void *d, int c, size_t n) { return ::memset(d, c, n); }
int memcmp(const void *a, const void *b, size_t n) { return ::memcmp(a, b, n); }
size_t strnlen(const char *s, size_t n) { return ::strnlen(s, n); }
int strcmp(const char *a, const char *b) { return ::strcmp(a, b); }
// Returns how many bytes remain from the first one whose table entry has a mask bit set, or 0 when
// none has: with len 5 and the match at index 2, the result is 3.
int scanc(u_int len, const u_char *cp, const u_char table[], int mask)
{
	u_int i = 0;
	while (i < len && !(table[cp[i]] & mask))
		i++;
	return (int)(len - i);
}
int _splraise(int) { return 0; }
int _splset(int) { return 0; }
int _spllower(int) { return 0; }
const uint32_t ipl_sr_bits[NIPL] = {};
void *malloc(unsigned long size, struct malloc_type *, int flags)
{
	void *p = ::malloc(size);
	if (flags & M_ZEROED)
		::memset(p, 0, size);
	return p;
}
void free(void *p, struct malloc_type *) { ::free(p); }
// The pool argument is ignored: whatever the pool, the item has the size of a struct tty and its
// bytes are uninitialised.
void *pool_get(struct pool *, int) { return ::malloc(sizeof(struct tty)); }
void pool_put(struct pool *, void *v) { ::free(v); }
void callout_init(struct callout *c) { ::memset(c, 0, sizeof(*c)); }
void callout_stop(struct callout *) {}
const struct cdevsw *cdevsw_lookup(dev_t) { return nullptr; }
void selwakeup(struct select_info *) {}
void selrecord(struct proc *, struct select_info *) {}
void knote(struct knote *, long) {}
void klist_insert(struct knote **, struct knote *) {}
void klist_remove(struct knote **, struct knote *) {}
void wakeup(const volatile void *) {}
// Nothing else runs that could wake a sleeper, so a sleep ends at once as if its timeout had
// expired and no read can hang the target.
int ltsleep(const volatile void *, int, const char *, int, volatile struct simplelock *)
{
	return EWOULDBLOCK;
}
void pgsignal(struct pgrp *, int, int) {}
void psignal1(struct proc *, int, int) {}
bool sigismasked(struct proc *, int) { return false; }
void session_rele(struct session *) {}
void calcru(struct proc *, struct timeval *up, struct timeval *sp, struct timeval *)
{
	*up = *sp = {};
}
void vmspace_export_sizes(const struct vmspace *, struct vmspace_sizes *sz) { *sz = {}; }
int uiomove(void *, size_t, struct uio *) { return EFAULT; }
// Counts the character as delivered without storing it, so the caller's buffer is left untouched.
int ureadc(int, struct uio *uio)
{
	uio->uio_resid--;
	return 0;
}
struct lwp *curlwp;
struct timeval mono_time;
struct loadavg averunnable;
int hz = 100;
int lbolt;
} // namespace vx

using namespace vx;

namespace {

void
drain(struct tty *tp)
{
	while (getc(&tp->t_outq) != -1)
		;
}

void
check(const struct char_queue *q)
{
	if (q->cq_count < 0 || q->cq_count > q->cq_size)
		abort();
	// A queue is empty exactly when it has no first character, so a count and a pointer that
	// disagree mean a lost update.
	if ((q->cq_count == 0) != (q->cq_first == nullptr))
		abort();
	// In a full ring the end has come round to the start, so both pointers must meet.
	if (q->cq_count == q->cq_size && q->cq_first != q->cq_last)
		abort();
}

}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Bytes 0 to 7 hold the settings; the line's input starts at byte 8.
	if (size < 8)
		return 0;
	ttyldisc_init();
	struct tty *tp = ttymalloc();
	ttychars(tp);
	// Byte 1 supplies bits 8 to 13 only: bytes 0x01 and 0xff give 0x3f01.
	tp->t_iflag = data[0] | (uint32_t)(data[1] & 0x3f) << 8;
	tp->t_oflag = data[2] & 0x7f;
	// NOKERNINFO is on whatever the input says. PENDIN starts clear, and this function raises it
	// only when a switch enters canonical mode.
	tp->t_lflag = (data[3] | (uint32_t)data[4] << 8) & ~(uint32_t)(NOKERNINFO | PENDIN);
	tp->t_lflag |= NOKERNINFO;
	tp->t_cflag = CREAD | CLOCAL | ((data[5] & 1) ? CRTSCTS : 0);
	tp->t_cc[VMIN] = data[6] & 7;
	tp->t_cc[VTIME] = 0;
	if (data[7] & 1)
		tp->t_cc[VSTART] = tp->t_cc[VSTOP];
	tp->t_ospeed = 9600;
	ttsetwater(tp);
	tp->t_state |= TTS_CARRIER;
	(void)ttylopen(0, tp);
	for (size_t i = 8; i < size; i++) {
		uint8_t b = data[i];
		// 0xfe is an escape that consumes the next byte; as the last byte of the input it has no
		// operand and is fed to the line as an ordinary character.
		if (b == 0xfe && i + 1 < size) {
			// A mode switch, as the set-settings request makes it.
			b = data[++i];
			if (b & 1) {
				tp->t_lflag ^= ICANON;
				// Characters queued in raw mode have not been through line editing; PENDIN asks
				// the discipline to process them again.
				if (tp->t_lflag & ICANON)
					tp->t_lflag |= PENDIN;
			}
			if (b & 2)
				drain(tp);
			if (b & 4) {
				char buf[64];
				// The top five bits give a length of 0 to 31, which fits buf: 0xff asks for 31
				// bytes, while 0x07 asks for none and the read is skipped.
				struct iovec iov = {buf, (uint32_t)(b >> 3)};
				struct uio uio = {};
				uio.uio_iov = &iov;
				uio.uio_iovcnt = 1;
				uio.uio_resid = iov.iov_len;
				uio.uio_space = UIO_SYSSPACE;
				if (uio.uio_resid > 0)
					(void)ttread(tp, &uio, IO_NDELAY);
			}
			continue;
		}
		int c = b;
		if (b == 0xfd && i + 1 < size)
			c = data[++i] | ((b & 1) ? TTYIN_FRAMING : TTYIN_PARITY);
		(void)ttyinput(c, tp);
		// No device takes the output, so it is discarded here before echo can fill the queue.
		if (tp->t_outq.cq_count > 900)
			drain(tp);
		check(&tp->t_rawq);
		check(&tp->t_canq);
		check(&tp->t_outq);
		// The limit is on the sum, so one queue may exceed TTY_INPUT_LIMIT while the other is
		// short.
		if (tp->t_rawq.cq_count + tp->t_canq.cq_count > 2 * TTY_INPUT_LIMIT)
			abort();
	}
	(void)tty_readable_count(tp);
	// A mode switch skips the checks in the loop, so one that ends the input is checked only here.
	check(&tp->t_rawq);
	check(&tp->t_canq);
	ttyfree(tp);
	return 0;
}
