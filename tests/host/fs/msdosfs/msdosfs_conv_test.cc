/*
 * Checks the conversions between Unix and FAT forms of names, characters and times, on byte
 * buffers in memory with no volume behind them. Most tests run a table of inputs with expected
 * results, and the long-name and time tests also convert there and back and compare. Long names go
 * through slotname, which encodes a name into slots and decodes them from the highest slot down,
 * since the decoder takes its checksum from the slot marked as last. Two things outlast a single
 * call: the caches inside unix2dostime, and the console text that the month test clears before
 * each row.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "machine/host.h"
#include "fs/msdosfs/direntry.h"

using namespace vx;

namespace {

// Takes exactly 11 bytes, so the blanks that pad base and extension take part in the comparison.
// The twelfth byte is left out and checked by the caller.
std::string
shortname(const unsigned char dn[12])
{
	return std::string((const char *)dn, 11);
}

// One conversion by unix2dosfn. As the rows show, result 0 means no short name for this
// generation, 1 a name stored as given, 2 one changed only in case or accented letters, and 3 one
// that needed a ~N tail.
struct DosFnCase {
	const char *name;
	unsigned gen;
	const char *dos;	/* 11 bytes, or null when the result is 0 */
	int result;
};

TEST(MsdosConv, Unix2DosFnTable)
{
	// The generation's tail takes its room from the eight base bytes: generation 12 gives "~12"
	// and leaves five, so "verylongname" becomes VERYL~12, and 123456 leaves only the A. A name
	// that fits without a tail has no second generation, so README.TXT with generation 2 gives 0.
	const DosFnCase cases[] = {
		{ "readme.txt", 0, "README  TXT", 2 },
		{ "README.TXT", 0, "README  TXT", 1 },
		{ "README.TXT", 2, nullptr, 0 },
		{ "a.b.c", 1, "AB~1    C  ", 3 },
		{ "a.b.c", 2, "AB~2    C  ", 3 },
		{ "verylongname.text", 12, "VERYL~12TEX", 3 },
		{ ".profile", 1, "PROFIL~1   ", 3 },
		{ ".", 0, ".          ", 1 },
		{ "..", 1, "..         ", 1 },
		{ "..", 2, nullptr, 0 },
		{ " . .", 1, nullptr, 0 },
		{ "FOO.", 0, "FOO        ", 1 },		/* trailing dot: no extension */
		{ "A B", 0, "A B        ", 1 },		/* short base keeps its blank */
		{ "ABCDEFGH I", 1, "ABCDEF~1   ", 3 },	/* long base drops it */
		{ "x. .b", 1, "X~1     B  ", 3 },		/* extension after the last dot */
		{ "+.TXT", 0, "+       TXT", 1 },
		{ "[].c", 1, "_~1     C  ", 3 },		/* nothing of the base stored */
		{ "\xe5x", 0, "\x8fX         ", 2 },	/* å → cp850 Å */
		{ "\xf5x", 0, "\x05X         ", 2 },	/* õ → cp850 0xe5 first: stored as 0x05 */
		{ "a", 1234567, nullptr, 0 },		/* seven digits do not fit */
		{ "abcdefghijk", 123456, "A~123456   ", 3 },
	};
	for (const auto &c : cases) {
		unsigned char dn[12];
		int r = unix2dosfn((const unsigned char *)c.name, dn, (int)strlen(c.name), c.gen);
		EXPECT_EQ(r, c.result) << c.name << " gen " << c.gen;
		if (c.dos) {
			EXPECT_EQ(shortname(dn), std::string(c.dos, 11)) << c.name;
		}
		// Expected for refused names too, so the terminator has to be stored even when the result
		// is 0.
		EXPECT_EQ(dn[11], 0);
	}
}

TEST(MsdosConv, Dos2UnixFn)
{
	// The base is cut at its padding, and the dot appears only when there is an extension: "A B"
	// has none. The longest result is 8 + 1 + 3 characters, which with a terminator fills the 13
	// bytes of out.
	struct { const char *dos; int lower; const char *name; } cases[] = {
		{ "README  TXT", 0, "README.TXT" },
		{ "README  TXT", 1, "readme.txt" },
		{ "A B        ", 0, "A B" },
		{ "\x05" "ABC    X  ", 0, "\xe5" "ABC.X" },	/* 0x05 is 0xe5 (cp850 'Õ' → 0xd5) */
		{ "\x8e" "       \x99  ", 1, "\xe4.\xf6" },	/* cp850 Ä and Ö, lowered */
		{ "ABCDEFGHIJK", 0, "ABCDEFGH.IJK" },
	};
	for (const auto &c : cases) {
		unsigned char out[13];
		int n = dos2unixfn((const unsigned char *)c.dos, out, c.lower);
		EXPECT_EQ(n, (int)strlen(c.name)) << c.dos;
		// This row's name serves only for its length. The stored 0x05 first becomes cp850 0xe5 and
		// then ISO 8859-1 0xd5, so the text is compared with 0xd5 in front.
		if (c.dos[0] == '\x05') {
			EXPECT_EQ(std::string((char *)out, n), std::string("\xd5" "ABC.X"));
		} else {
			EXPECT_EQ(std::string((char *)out, n), c.name);
		}
	}
}

TEST(MsdosConv, CharacterTables)
{
	/* Rows named in the table description. */
	EXPECT_EQ(unix_to_dos_chars[0xb5], 0xe6);
	EXPECT_EQ(unix_to_dos_chars[0xdf], 0xe1);
	EXPECT_EQ(unix_to_dos_chars[0xf7], 0xf6);
	EXPECT_EQ(unix_to_dos_chars[0xff], 0x98);
	EXPECT_EQ(unix_to_dos_chars[0xe9], 0x90);	/* é → É */
	EXPECT_EQ(unix_to_dos_chars[0xc9], 0x90);
	// A 0 in this table marks a byte that has no place in a short name. The blank is 0 as well,
	// although "A B" keeps its blank above, so unix2dosfn has to handle blanks apart from this
	// lookup.
	for (const char *bad = " \"*,./:;<=>?[\\]|"; *bad; bad++)
		EXPECT_EQ(unix_to_dos_chars[(unsigned char)*bad], 0) << *bad;
	for (int b = 0; b < 0x20; b++)
		EXPECT_EQ(unix_to_dos_chars[b], 0);
	for (int b = 0x7f; b <= 0xa0; b++)
		EXPECT_EQ(unix_to_dos_chars[b], 0);
	EXPECT_EQ(unix_to_dos_chars['a'], 'A');
	EXPECT_EQ(unix_to_dos_chars['~'], '~');
	EXPECT_EQ(dos_to_unix_chars[0x10], '?');
	EXPECT_EQ(dos_to_unix_chars[0x7f], 0x7f);
	EXPECT_EQ(dos_to_unix_chars[0x90], 0xc9);
	EXPECT_EQ(dos_to_unix_chars[0xef], '?');
	EXPECT_EQ(dos_to_unix_chars[0xff], '?');
	EXPECT_EQ(dos_to_unix_chars[0xb0], '?');	/* a box-drawing shade */
	EXPECT_EQ(latin1_lower['Q'], 'q');
	EXPECT_EQ(latin1_lower[0xc0], 0xe0);
	// The multiplication sign lies inside the upper-case range 0xc0 to 0xde but is no letter, so
	// the step of 0x20 that turns 0xc0 into 0xe0 must skip it.
	EXPECT_EQ(latin1_lower[0xd7], 0xd7);
	EXPECT_EQ(latin1_lower[0xde], 0xfe);
	EXPECT_EQ(latin1_lower[0xdf], 0xdf);
	/* Every allowed short-name byte reads back as the upper-case name byte. */
	for (int b = 0xa1; b <= 0xff; b++) {
		uint8_t d = unix_to_dos_chars[b];
		if (d && b != 0xb5 && b != 0xdf && b != 0xff && b != 0xf7 && b != 0xd7 &&
		    b != 0xb4) {	/* the acute accent reads back as '?' */
			// Short names hold upper case, so both sides are lowered first: 0xe9 is stored as
			// 0x90, reads back as 0xc9, and matches only after lowering.
			EXPECT_EQ(latin1_lower[dos_to_unix_chars[d]], latin1_lower[b]) << b;
		}
	}
}

// Encodes name into slots with checksum 0x5a and returns what decoding them gives, which should
// equal name. The slot count goes to slots_out when it is not null. The name must fit in
// WIN_MAXSLOTS slots; a count of 0 would skip both loops and return an empty string.
std::string
slotname(const std::string &name, int *slots_out = nullptr)
{
	const unsigned char *un = (const unsigned char *)name.data();
	int n = winSlotCnt(un, (int)name.size());
	if (slots_out)
		*slots_out = n;
	struct winentry w[WIN_MAXSLOTS];
	for (int k = 1; k <= n; k++) {
		// Slots are numbered from 1. The result is nonzero while characters remain for a further
		// slot, so only slot n may return 0.
		int left = unix2winfn(un, (int)name.size(), &w[k - 1], k, 0x5a);
		EXPECT_EQ(left != 0, k < n) << name << " slot " << k;
	}
	/* Read back in disk order, highest first. */
	struct msdosfs_winname out {};
	// The decoder takes the checksum found so far and returns the one to pass on. -1 means none
	// yet, which only the slot marked as last accepts, so the loop has to start at n and hand c
	// down.
	int c = -1;
	for (int k = n; k >= 1; k--) {
		c = win2unixfn(&w[k - 1], &out, k == n ? -1 : c);
		EXPECT_EQ(c, 0x5a);
		EXPECT_EQ(winChkName(un, (int)name.size(), &w[k - 1], 0x5a), 0x5a) << name;
	}
	return std::string(out.name, out.namlen);
}

TEST(MsdosConv, LongNameSlotsRoundTrip)
{
	// The lengths sit around multiples of 13, the characters in one slot: 13 fills one slot, 14
	// needs a second, and 255 needs (255 + 12) / 13 = 20.
	for (int len : { 1, 12, 13, 14, 25, 26, 27, 200, 254, 255 }) {
		std::string name;
		for (int i = 0; i < len; i++)
			name += (char)('a' + i % 26);
		int slots;
		EXPECT_EQ(slotname(name, &slots), name) << len;
		EXPECT_EQ(slots, (len + 12) / 13);
	}
	/* 20 slots: the 8-bit length wraps (260 → 4) and comes back. */
	std::string n255(255, 'z');
	EXPECT_EQ(slotname(n255).size(), 255u);
	std::string n300(300, 'x');
	// 300 characters would need 24 slots, and the count of 0 says that no long name can be stored.
	EXPECT_EQ(winSlotCnt((const unsigned char *)n300.data(), 300), 0);
	EXPECT_EQ(winSlotCnt((const unsigned char *)"abc. . ", 7), 1);
}

TEST(MsdosConv, SlotLayout)
{
	struct winentry w;
	const unsigned char *un = (const unsigned char *)"ABCDEFGHIJKLMN";
	EXPECT_EQ(unix2winfn(un, 14, &w, 1, 0x33), 1);
	// A slot is 32 bytes with its 13 characters in three groups: five from byte 1, six from byte
	// 14 and two from byte 28. Each takes two bytes, low byte first, so E, the fifth, sits at 1 +
	// 4 * 2 = 9. The pointer looks into w, so it also shows what the later calls store.
	const uint8_t *raw = (const uint8_t *)&w;
	EXPECT_EQ(raw[0], 1);
	EXPECT_EQ(raw[1], 'A');
	EXPECT_EQ(raw[2], 0);
	EXPECT_EQ(raw[9], 'E');
	EXPECT_EQ(raw[11], 0x0f);
	EXPECT_EQ(raw[12], 0);
	EXPECT_EQ(raw[13], 0x33);
	EXPECT_EQ(raw[14], 'F');
	EXPECT_EQ(raw[24], 'K');
	EXPECT_EQ(raw[26], 0);
	EXPECT_EQ(raw[27], 0);
	EXPECT_EQ(raw[28], 'L');
	EXPECT_EQ(raw[30], 'M');
	EXPECT_EQ(unix2winfn(un, 14, &w, 2, 0x33), 0);
	// 0x42 is sequence 2 with the mark 0x40 of the last slot. Only N is left for it, so a 16-bit
	// zero follows and 0xff fills the rest.
	EXPECT_EQ(raw[0], 0x42);
	EXPECT_EQ(raw[1], 'N');
	EXPECT_EQ(raw[3], 0);	/* terminator */
	EXPECT_EQ(raw[4], 0);
	EXPECT_EQ(raw[5], 0xff);	/* then padding */
	EXPECT_EQ(raw[31], 0xff);
	/* Exactly 13 characters: last slot, no terminator. */
	EXPECT_EQ(unix2winfn(un, 13, &w, 1, 0), 0);
	EXPECT_EQ(raw[0], 0x41);
	EXPECT_EQ(raw[30], 'M');
}

TEST(MsdosConv, SlotRejections)
{
	struct winentry w;
	const unsigned char *un = (const unsigned char *)"hello";
	// Five characters make one slot, number 1 and marked as last, with checksum 0x11. Each case
	// below spoils one property of a copy of it, and -1 is the refusal.
	unix2winfn(un, 5, &w, 1, 0x11);
	struct msdosfs_winname out {};
	/* A character outside ISO 8859-1 (0x0141). */
	struct winentry bad = w;
	((uint8_t *)&bad)[3] = 0x41;
	((uint8_t *)&bad)[4] = 0x01;
	EXPECT_EQ(win2unixfn(&bad, &out, -1), -1);
	EXPECT_EQ(winChkName(un, 5, &bad, -1), -1);
	/* Case-insensitive match, other names and checksums not. */
	EXPECT_EQ(winChkName((const unsigned char *)"HELLO", 5, &w, -1), 0x11);
	EXPECT_EQ(winChkName((const unsigned char *)"hellp", 5, &w, -1), -1);
	EXPECT_EQ(winChkName((const unsigned char *)"hell", 4, &w, -1), -1);
	struct winentry mid = w;
	mid.we_cnt = 1;		/* not the highest: the running checksum must agree */
	// Without the last mark the slot continues a name already begun. A running checksum of 0x12
	// does not match its 0x11, and -1 says that no last slot came before it.
	EXPECT_EQ(winChkName(un, 5, &mid, 0x12), -1);
	EXPECT_EQ(win2unixfn(&mid, &out, 0x12), -1);
	EXPECT_EQ(win2unixfn(&mid, &out, -1), -1);
	/* Sequence 0 and 21. */
	struct winentry seq = w;
	seq.we_cnt = WIN_LAST | 0;
	EXPECT_EQ(win2unixfn(&seq, &out, -1), -1);
	// Slot 21 would start at character 20 * 13 = 260, past the longest name of 255.
	seq.we_cnt = WIN_LAST | 21;
	EXPECT_EQ(win2unixfn(&seq, &out, -1), -1);
	/* A slash is no name character. */
	struct winentry slash = w;
	((uint8_t *)&slash)[1] = '/';
	EXPECT_EQ(win2unixfn(&slash, &out, -1), -1);
}

TEST(MsdosConv, Checksum)
{
	/* The rotate-and-add sum, bit by bit. */
	uint8_t s = 0;
	const char *n = "README  TXT";
	for (int i = 0; i < 11; i++)
		s = (uint8_t)(((s & 1) ? 0x80 : 0) + (s >> 1) + (uint8_t)n[i]);
	EXPECT_EQ(winChksum((const uint8_t *)n), s);
	// The last byte is added after the final rotation, so it arrives unchanged. The first byte is
	// rotated once for each of the ten that follow: 1 becomes 0x80, is back at 1 after eight
	// steps, and ends at 0x40 after ten.
	EXPECT_EQ(winChksum((const uint8_t *)"\0\0\0\0\0\0\0\0\0\0\x01"), 1);
	EXPECT_EQ(winChksum((const uint8_t *)"\x01\0\0\0\0\0\0\0\0\0\0"), 0x40);	/* 1 rotated right ten times */
}

// Uses timegm, so the expected values do not depend on the time zone of the machine that runs the
// tests. Months count from 1 here and from 0 in struct tm.
int64_t
utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
	struct tm tm {};
	tm.tm_year = y - 1900;
	tm.tm_mon = mo - 1;
	tm.tm_mday = d;
	tm.tm_hour = h;
	tm.tm_min = mi;
	tm.tm_sec = s;
	return (int64_t)timegm(&tm);
}

// Packs a FAT date: years since 1980 from bit 9, the month from bit 5, the day below. 29 February
// 2000 is 20 << 9 | 2 << 5 | 29 = 0x285d. The year must not be before 1980.
uint16_t
dosdate(int y, int mo, int d)
{
	return (uint16_t)((y - 1980) << 9 | mo << 5 | d);
}

TEST(MsdosConv, UnixToDosTime)
{
	// gmtoff is in seconds and is added before the date is split, so 23:00 with 3600 lands on the
	// next day and midnight with -60 on the day before. Seconds are stored in units of two, so 59
	// becomes 29. A time in 1979 keeps its month and day with the year field at 0.
	struct Row { int64_t t; int gmtoff; uint16_t date, time; };
	const Row rows[] = {
		{ utc(1980, 1, 1, 0, 0, 1), 0, 0x0021, 0 },
		{ utc(1979, 6, 15, 12, 0, 0), 0, 6 << 5 | 15, 12 << 11 },
		{ utc(2000, 2, 29, 23, 59, 59), 0, dosdate(2000, 2, 29), 23 << 11 | 59 << 5 | 29 },
		{ utc(2024, 12, 31, 10, 30, 4), 0, dosdate(2024, 12, 31), 10 << 11 | 30 << 5 | 2 },
		{ utc(2024, 12, 31, 23, 0, 0), 3600, dosdate(2025, 1, 1), 0 },
		{ utc(2037, 3, 1, 0, 0, 0), -60, dosdate(2037, 2, 28), 23 << 11 | 59 << 5 },
	};
	for (const auto &r : rows) {
		struct vx::timespec ts = { (vx::time_t)r.t, 0 };
		uint16_t d, t;
		unix2dostime(&ts, r.gmtoff, &d, &t, nullptr);
		EXPECT_EQ(d, r.date) << r.t;
		EXPECT_EQ(t, r.time) << r.t;
		/* Twice: the caches hand out the same values. */
		unix2dostime(&ts, r.gmtoff, &d, &t, nullptr);
		EXPECT_EQ(d, r.date);
	}
	struct vx::timespec ts = { (vx::time_t)utc(2001, 5, 5, 0, 0, 3), 560000000 };
	uint16_t d;
	uint8_t h;
	unix2dostime(&ts, 0, &d, nullptr, &h);
	// The hundredths also carry the odd second that the two-second field drops: 3.56 s is stored
	// as 2 s plus 156 hundredths.
	EXPECT_EQ(h, 156);
}

TEST(MsdosConv, DosToUnixTime)
{
	// Date 0 means no time and gives 0 whatever the other fields hold. Day 0 is counted through,
	// so 0x0020 is the day before 1 January 1980. 199 hundredths add one second and 990000000 ns,
	// and gmtoff is subtracted, so 12:00 with 7200 is 10:00 UTC.
	struct Row { uint16_t date, time; uint8_t hund; int gmtoff; int64_t t; int32_t ns; };
	const Row rows[] = {
		{ 0, 0x1234, 50, 0, 0, 0 },
		{ 0x0020, 0, 0, 0, utc(1979, 12, 31), 0 },
		{ 0x0021, 0, 0, 0, utc(1980, 1, 1), 0 },
		{ dosdate(2000, 3, 1), 1 << 11 | 2 << 5 | 3, 0, 0, utc(2000, 3, 1, 1, 2, 6), 0 },
		{ dosdate(2023, 2, 28), 0, 199, 0, utc(2023, 2, 28, 0, 0, 1), 990000000 },
		{ dosdate(2024, 7, 4), 12 << 11, 0, 7200, utc(2024, 7, 4, 10), 0 },
		{ dosdate(2037, 12, 31), 23 << 11 | 59 << 5 | 29, 0, 0, utc(2037, 12, 31, 23, 59, 58), 0 },
		/* Past 2038 the 32-bit time saturates instead of wrapping. */
		{ dosdate(2040, 1, 1), 0, 0, 0, 0x7fffffff, 0 },
	};
	for (const auto &r : rows) {
		struct vx::timespec ts;
		dos2unixtime(r.date, r.time, r.hund, r.gmtoff, &ts);
		EXPECT_EQ(ts.tv_sec, r.t) << std::hex << r.date;
		EXPECT_EQ(ts.tv_nsec, r.ns);
	}
}

TEST(MsdosConv, DosMonthOutOfRange)
{
	// A month of 0 counts as January and one above 12 as December, each with a console message.
	// The year field 30 in the call below is 2010.
	struct { int month; int64_t t; } rows[] = {
		{ 0, utc(2010, 1, 5) },
		{ 13, utc(2010, 12, 5) },
		{ 15, utc(2010, 12, 5) },
	};
	for (const auto &r : rows) {
		// The whole console text is compared below, so what the previous row printed has to go
		// first.
		vxhost::console_clear();
		struct vx::timespec ts;
		dos2unixtime((uint16_t)(30 << 9 | r.month << 5 | 5), 0, 0, 0, &ts);
		EXPECT_EQ(ts.tv_sec, r.t) << r.month;
		EXPECT_EQ(vxhost::console(), "dos2unixtime(): month value out of range (" +
		    std::to_string(r.month) + ")\n");
	}
}

TEST(MsdosConv, TimeRoundTrip)
{
	// The step is 37 days, 7 hours and 7 seconds. Being odd, it makes even and odd seconds take
	// turns while date and hour move on.
	for (int64_t t = utc(1980, 1, 1); t < utc(2037, 12, 31); t += 86400 * 37 + 3601 * 7) {
		struct vx::timespec ts = { (vx::time_t)t, 0 }, back;
		uint16_t d, tm;
		unix2dostime(&ts, 0, &d, &tm, nullptr);
		dos2unixtime(d, tm, 0, 0, &back);
		// No hundredths are asked for or given back, so an odd second is lost and the time returns
		// rounded down to an even one.
		EXPECT_EQ(back.tv_sec, (vx::time_t)(t & ~1LL)) << t;
	}
}

}
