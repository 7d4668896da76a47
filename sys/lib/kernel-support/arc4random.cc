/*
 * The kernel's pseudo-random generator: an ARC4 keystream whose permutation is stirred
 * with 32 bytes from the entropy pool at first use, after every 16384 calls and at least
 * every 300 seconds of monotonic time, dropping 1024 bytes after each re-key.
 *
 * Called from thread or soft-interrupt context; the state takes no lock.
 */
#include "kern/kernel.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"

KERNEL_BEGIN

/* The entropy pool's consumer side: bytes produced; mode 0 any quality, 1 only good. */
uint32_t rnd_extract_data(void *buf, uint32_t len, uint32_t mode);

namespace {

constexpr uint32_t RND_EXTRACT_ANY = 0;
constexpr uint32_t RND_EXTRACT_GOOD = 1;

constexpr uint32_t KEY_BYTES = 32;
constexpr uint32_t MAX_CALLS = 16384;	/* calls between re-keys */
constexpr time_t REKEY_SECONDS = 300;
constexpr int DISCARD_BYTES = 1024;

struct arc4_state {
	uint8_t s[256];
	uint8_t i, j;
	bool initialised;
	uint32_t calls;		/* since the last re-key; arc4randbytes adds length / 4 */
	uint32_t good_bytes;	/* full-quality key bytes the last re-key obtained */
	struct timeval rekey_due;
};

arc4_state rs;

uint8_t
next_byte(void)
{
	rs.i = (uint8_t)(rs.i + 1);
	uint8_t si = rs.s[rs.i];
	rs.j = (uint8_t)(rs.j + si);
	rs.s[rs.i] = rs.s[rs.j];
	rs.s[rs.j] = si;
	return rs.s[(uint8_t)(si + rs.s[rs.i])];
}

struct timeval
monotonic_now(void)
{
	SplGuard s(splhigh());
	struct timeval t = mono_time;
	return t;
}

void
schedule_rekey(void)
{
	rs.rekey_due = monotonic_now();
	rs.rekey_due.tv_sec += REKEY_SECONDS;
	rs.calls = 0;
}

bool
rekey_needed(void)
{
	return rs.calls > MAX_CALLS || monotonic_now().tv_sec > rs.rekey_due.tv_sec;
}

/*
 * Ask for a full-quality key; settle for a partly good one only when it holds at least
 * as many good bytes as the last, else keep the current key for another period.
 */
void
rekey(void)
{
	u_char key[KEY_BYTES] = {};
	uint32_t wanted = rs.good_bytes;

	uint32_t good = rnd_extract_data(key, KEY_BYTES, RND_EXTRACT_GOOD);
	if (good < KEY_BYTES) {
		if (good < wanted) {
			schedule_rekey();
			memset(key, 0, sizeof(key));
			return;
		}
		rnd_extract_data(key + good, KEY_BYTES - good, RND_EXTRACT_ANY);
	}
	rs.good_bytes = good;

	/* Stir the permutation with the key repeated to 256 bytes; i is left alone. */
	for (int n = 0; n < 256; n++) {
		uint8_t sn = rs.s[n];
		rs.j = (uint8_t)(rs.j + sn + key[n % KEY_BYTES]);
		rs.s[n] = rs.s[rs.j];
		rs.s[rs.j] = sn;
	}
	memset(key, 0, sizeof(key));
	schedule_rekey();
	for (int n = 0; n < DISCARD_BYTES; n++)
		(void)next_byte();
}

void
initialise(void)
{
	rs.i = 0;
	rs.j = 0;
	for (int n = 0; n < 256; n++)
		rs.s[n] = (uint8_t)n;
	rekey();
	rs.initialised = true;
}

} // namespace

uint32_t
arc4random(void)
{
	if (!rs.initialised)
		initialise();
	rs.calls++;
	if (rekey_needed())
		rekey();

	uint32_t r = next_byte();
	r |= (uint32_t)next_byte() << 8;
	r |= (uint32_t)next_byte() << 16;
	r |= (uint32_t)next_byte() << 24;
	return r;
}

/* A first call here keys the generator too, rather than emitting the identity permutation. */
void
arc4randbytes(void *buf, size_t len)
{
	u_char *p = (u_char *)buf;

	if (!rs.initialised)
		initialise();
	for (size_t n = 0; n < len; n++)
		p[n] = next_byte();
	rs.calls += (uint32_t)(len / 4);
	if (rekey_needed())
		rekey();
}

KERNEL_END
