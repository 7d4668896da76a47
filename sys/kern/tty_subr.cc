// Character queues. Every changing operation but catq runs at spltty, because the
// driver's interrupt handlers take and put characters on the same queues.
#include "kern/malloc.h"
#include "kern/systm.h"
#include "kern/tty.h"
#include "machine/intr.h"

// A queue is a ring of cq_size bytes between cq_start and cq_end, with an optional bitmap that
// holds one quote bit per slot. Characters leave at cq_first and enter at cq_last; in a full ring
// the two are equal, so cq_count and not the pointers tells how much is stored. Block operations
// work in contiguous runs that stop at cq_end, and advance wraps the pointer between runs. A queue
// without storage gets it from clalloc at the first putc or b_to_q.
KERNEL_BEGIN

MALLOC_DEFINE(M_TTYS, "ttys", "allocated tty structures");

namespace {

/* The remaining count of the firstc/nextc walk; callers never interleave two walks. */
int walk_left;

// Rounds up to whole bytes: 1024 slots need 128 bytes of map, 1025 need 129.
int
map_bytes(int size)
{
	return (size - 1) / 8 + 1;
}

bool
quoted(const struct char_queue *q, const u_char *cp)
{
	if (q->cq_quote == nullptr)
		return false;
	long i = cp - q->cq_start;
	return (q->cq_quote[i / 8] >> (i % 8)) & 1;
}

void
set_quote(struct char_queue *q, const u_char *cp, bool on)
{
	if (q->cq_quote == nullptr)
		return;
	long i = cp - q->cq_start;
	if (on)
		q->cq_quote[i / 8] |= (u_char)(1 << (i % 8));
	else
		q->cq_quote[i / 8] &= (u_char)~(1 << (i % 8));
}

// Wraps once at most, so n must not exceed the ring size. In a ring of 8, slot 6 advanced by 5
// gives slot 3.
u_char *
advance(const struct char_queue *q, u_char *cp, int n)
{
	cp += n;
	if (cp >= q->cq_end)
		cp = q->cq_start + (cp - q->cq_end);
	return cp;
}

// Null pointers mark an empty queue; putc and b_to_q put both back to cq_start before they store.
void
emptied(struct char_queue *q)
{
	if (q->cq_count == 0)
		q->cq_first = q->cq_last = nullptr;
}

/* The queue that was never allocated gets the default one; false when memory is out. */
bool
ensure_buffer(struct char_queue *q, const char *warning)
{
	if (q->cq_start != nullptr)
		return true;
	printf("%s", warning);
	return clalloc(q, TTY_QSIZE, 1) == 0;
}

int
read_at(const struct char_queue *q, const u_char *cp)
{
	return *cp | (quoted(q, cp) ? CQ_QUOTE : 0);
}

}

// On failure cq_start is left null, so the queue still counts as unallocated and a later
// ensure_buffer can try again.
int
clalloc(struct char_queue *q, int size, int quote)
{
	q->cq_start = static_cast<u_char *>(malloc((unsigned long)size, M_TTYS, M_WAITOK | M_ZEROED));
	if (q->cq_start == nullptr)
		return -1;
	q->cq_quote = nullptr;
	if (quote) {
		q->cq_quote = static_cast<u_char *>(malloc((unsigned long)map_bytes(size), M_TTYS,
		    M_WAITOK | M_ZEROED));
		if (q->cq_quote == nullptr) {
			free(q->cq_start, M_TTYS);
			q->cq_start = nullptr;
			return -1;
		}
	}
	q->cq_size = size;
	q->cq_count = 0;
	q->cq_first = q->cq_last = nullptr;
	q->cq_end = q->cq_start + size;
	return 0;
}

void
clfree(struct char_queue *q)
{
	if (q->cq_start != nullptr)
		free(q->cq_start, M_TTYS);
	if (q->cq_quote != nullptr)
		free(q->cq_quote, M_TTYS);
	q->cq_start = q->cq_quote = nullptr;
}

int
getc(struct char_queue *q)
{
	SplGuard s(spltty());
	if (q->cq_count == 0)
		return -1;
	int c = read_at(q, q->cq_first);
	q->cq_first = advance(q, q->cq_first, 1);
	q->cq_count--;
	emptied(q);
	return c;
}

int
putc(int c, struct char_queue *q)
{
	SplGuard s(spltty());
	if (!ensure_buffer(q, "putc: required clalloc\n"))
		return -1;
	if (q->cq_count >= q->cq_size)
		return -1;
	if (q->cq_count == 0)
		q->cq_first = q->cq_last = q->cq_start;
	*q->cq_last = (u_char)c;
	// Written for unquoted characters as well, because the slot may still carry the bit of an
	// earlier one.
	set_quote(q, q->cq_last, (c & CQ_QUOTE) != 0);
	q->cq_last = advance(q, q->cq_last, 1);
	q->cq_count++;
	return 0;
}

int
q_to_b(struct char_queue *q, u_char *cp, int n)
{
	SplGuard s(spltty());
	int done = 0;
	while (n > 0 && q->cq_count > 0) {
		// When the data wraps, or the ring is full, the run ends at cq_end and the loop takes the
		// rest from cq_start. With 8 slots, first at 6 and 5 characters stored, the runs are 2 and
		// 3.
		long run = q->cq_first < q->cq_last ? q->cq_last - q->cq_first
		    : q->cq_end - q->cq_first;
		if (run > n)
			run = n;
		memcpy(cp, q->cq_first, (size_t)run);
		cp += run;
		q->cq_first = advance(q, q->cq_first, (int)run);
		q->cq_count -= (int)run;
		n -= (int)run;
		done += (int)run;
	}
	emptied(q);
	return done;
}

// Returns how many characters did not fit, so 0 means that all were stored.
int
b_to_q(const u_char *cp, int n, struct char_queue *q)
{
	SplGuard s(spltty());
	if (n <= 0)
		return 0;
	if (!ensure_buffer(q, "b_to_q: required clalloc\n"))
		return n;
	if (q->cq_count >= q->cq_size)
		return n;
	if (q->cq_count == 0)
		q->cq_first = q->cq_last = q->cq_start;
	while (n > 0 && q->cq_count < q->cq_size) {
		// Here the run is free space: up to cq_first when the data wraps, otherwise up to cq_end.
		long run = q->cq_last < q->cq_first ? q->cq_first - q->cq_last
		    : q->cq_end - q->cq_last;
		if (run > n)
			run = n;
		memcpy(q->cq_last, cp, (size_t)run);
		if (q->cq_quote != nullptr)
			clrbits(q->cq_quote, (int)(q->cq_last - q->cq_start), (int)run);
		cp += run;
		q->cq_last = advance(q, q->cq_last, (int)run);
		q->cq_count += (int)run;
		n -= (int)run;
	}
	return n;
}

// Counts what can be taken from cq_first without wrapping. A nonzero mask also stops the count
// before the first character that has one of its low eight bits set or, with CQ_QUOTE in the mask,
// that is quoted.
int
ndqb(struct char_queue *q, int mask)
{
	SplGuard s(spltty());
	if (q->cq_count == 0)
		return 0;
	if (mask == 0) {
		long d = q->cq_last - q->cq_first;
		return (int)(d > 0 ? d : q->cq_end - q->cq_first);
	}
	int n = 0;
	const u_char *cp = q->cq_first;
	while (n < q->cq_count && cp < q->cq_end) {
		if (*cp & (mask & 0xff))
			break;
		if ((mask & CQ_QUOTE) && quoted(q, cp))
			break;
		n++;
		cp++;
	}
	return n;
}

void
ndflush(struct char_queue *q, int n)
{
	SplGuard s(spltty());
	if (n == q->cq_count) {
		q->cq_count = 0;
		emptied(q);
		return;
	}
	while (n > 0 && q->cq_count > 0) {
		long run = q->cq_first < q->cq_last ? q->cq_last - q->cq_first
		    : q->cq_end - q->cq_first;
		if (run > n)
			run = n;
		q->cq_first = advance(q, q->cq_first, (int)run);
		q->cq_count -= (int)run;
		n -= (int)run;
	}
	emptied(q);
}

int
unputc(struct char_queue *q)
{
	SplGuard s(spltty());
	if (q->cq_count == 0)
		return -1;
	// cq_last points one past the newest character, so it steps back before the read, from
	// cq_start to the last slot.
	q->cq_last = q->cq_last == q->cq_start ? q->cq_end - 1 : q->cq_last - 1;
	q->cq_count--;
	int c = read_at(q, q->cq_last);
	emptied(q);
	return c;
}

u_char *
firstc(struct char_queue *q, int *c)
{
	walk_left = q->cq_count;
	if (q->cq_count == 0)
		return nullptr;
	*c = read_at(q, q->cq_first);
	return q->cq_first;
}

u_char *
nextc(struct char_queue *q, u_char *cp, int *c)
{
	// Starting again from the first character restarts the count. With 3 characters, the calls
	// after firstc leave 2, 1 and 0, and the one that reaches 0 returns null.
	if (cp == q->cq_first)
		walk_left = q->cq_count;
	if (walk_left == 0 || cp == nullptr)
		return nullptr;
	if (--walk_left == 0)
		return nullptr;
	cp = advance(q, cp, 1);
	*c = read_at(q, cp);
	return cp;
}

// putc's result is dropped, so from is drained even when to takes no more.
void
catq(struct char_queue *from, struct char_queue *to)
{
	int c;
	while ((c = getc(from)) != -1)
		(void)putc(c, to);
}

void
clrbits(u_char *map, int off, int len)
{
	if (len <= 0)
		return;
	if (len == 1) {
		map[off / 8] &= (u_char)~(1 << (off % 8));
		return;
	}
	int sby = off / 8, sbi = off % 8;
	int last = off + len - 1;
	int eby = last / 8, ebi = last % 8;
	if (sby == eby) {
		for (int i = sbi; i <= ebi; i++)
			map[sby] &= (u_char)~(1 << i);
		return;
	}
	// For off 6 and len 12 the last bit is 17: byte 0 keeps its bits 0-5, byte 1 becomes 0 and
	// byte 2 loses bits 0 and 1.
	map[sby] &= (u_char)((1 << sbi) - 1);
	for (int i = sby + 1; i < eby; i++)
		map[i] = 0;
	map[eby] &= (u_char)~((2 << ebi) - 1);
}

KERNEL_END
