// Character queues: the edge cases as one table of scripted steps, and a seeded run
// against a model of bytes with quote flags.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "machine/host.h"

#include "kern/tty.h"

using namespace vx;

namespace {

// Exercises a character queue through scripted edge cases and a random run, checking characters,
// quote flags, free space and the null cq_first that marks an empty queue. A Queue allocates its
// buffer when built and frees it when it goes out of scope, so a test may end early without
// leaking. Tests usually fill it with put_all, act on it, and compare what drain takes out. The
// last test repeats seven operations on a queue and on a deque of plain ints, which must agree
// after each step.
struct Queue {
	char_queue q{};
	Queue(int size, bool quote) { EXPECT_EQ(0, clalloc(&q, size, quote)); }
	~Queue() { clfree(&q); }
	// Takes characters from the oldest on until getc answers -1, so the queue is empty afterwards.
	// The ints keep CQ_QUOTE, which lets a comparison check flags as well as bytes.
	std::vector<int> drain()
	{
		std::vector<int> v;
		for (int c; (c = getc(&q)) != -1;)
			v.push_back(c);
		return v;
	}
};

void
put_all(char_queue *q, std::initializer_list<int> cs)
{
	for (int c : cs)
		ASSERT_EQ(0, putc(c, q));
}

}

// A queue allocated without a quote map has nowhere to keep the flag, so 'x' | CQ_QUOTE is
// accepted but comes back as plain 'x'.
TEST(TtyQueue, NoMapReturnsUnquoted)
{
	Queue a(8, false);
	put_all(&a.q, {'x' | CQ_QUOTE, 'y'});
	EXPECT_EQ((std::vector<int>{'x', 'y'}), a.drain());
	EXPECT_EQ(nullptr, a.q.cq_first);
	EXPECT_EQ(nullptr, a.q.cq_last);
}

TEST(TtyQueue, UnallocatedWarnsOnceThenHasMappedDefault)
{
	vxhost::reset();
	vxhost::console_clear();
	char_queue q{};
	ASSERT_EQ(0, putc('a' | CQ_QUOTE, &q));
	ASSERT_EQ(0, putc('b', &q));
	// Two putc calls give one message: the first allocates the buffer and the second finds it
	// there.
	EXPECT_EQ("putc: required clalloc\n", vxhost::console());
	EXPECT_EQ(1024, q.cq_size);
	ASSERT_NE(nullptr, q.cq_quote);
	EXPECT_EQ('a' | CQ_QUOTE, getc(&q));
	EXPECT_EQ('b', getc(&q));
	clfree(&q);

	vxhost::console_clear();
	char_queue r{};
	const u_char buf[3] = {'1', '2', '3'};
	EXPECT_EQ(0, b_to_q(buf, 3, &r));
	EXPECT_EQ("b_to_q: required clalloc\n", vxhost::console());
	EXPECT_EQ(1024, r.cq_size);
	clfree(&r);
}

TEST(TtyQueue, BToQIntoFourFreeStoresFourUnquoted)
{
	Queue a(8, true);
	put_all(&a.q, {'a' | CQ_QUOTE, 'b' | CQ_QUOTE, 'c' | CQ_QUOTE, 'd' | CQ_QUOTE});
	// Positions 4..7 held quoted characters once: fill and empty them first.
	put_all(&a.q, {'e' | CQ_QUOTE, 'f' | CQ_QUOTE, 'g' | CQ_QUOTE, 'h' | CQ_QUOTE});
	u_char junk[4];
	ASSERT_EQ(4, q_to_b(&a.q, junk, 4));
	const u_char ten[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
	// With four of eight places free, four digits fit and the six left over are the return value.
	// The digits reuse the places of a to d, which were quoted, so b_to_q has to clear those old
	// quote bits or the digits would come out quoted.
	EXPECT_EQ(6, b_to_q(ten, 10, &a.q));
	EXPECT_EQ(8, a.q.cq_count);
	// The two pointers meet when the ring is full; cq_count of 8 and a non-null cq_first tell this
	// from empty.
	EXPECT_EQ(a.q.cq_first, a.q.cq_last);
	EXPECT_EQ((std::vector<int>{'e' | CQ_QUOTE, 'f' | CQ_QUOTE, 'g' | CQ_QUOTE, 'h' | CQ_QUOTE,
	    '0', '1', '2', '3'}), a.drain());
}

TEST(TtyQueue, WrapEdges)
{
	Queue a(8, true);
	u_char buf[16];
	const u_char six[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
	ASSERT_EQ(0, b_to_q(six, 6, &a.q));
	ASSERT_EQ(5, q_to_b(&a.q, buf, 5));
	const u_char five[5] = {'g', 'h', 'i', 'j', 'k'};
	ASSERT_EQ(0, b_to_q(five, 5, &a.q));	// f at 5, g h at 6 7, i j k at 0 1 2
	EXPECT_EQ(3, ndqb(&a.q, 0));		// f g h: up to the end of the buffer only
	EXPECT_EQ(3, ndqb(&a.q, 0x80));
	EXPECT_EQ(6, q_to_b(&a.q, buf, 16));	// two runs
	EXPECT_EQ("fghijk", std::string(reinterpret_cast<char *>(buf), 6));
	EXPECT_EQ(nullptr, a.q.cq_first);
}

TEST(TtyQueue, NdqbMaskStopsAtMatchOrQuote)
{
	Queue a(16, true);
	put_all(&a.q, {'a', 'b', 0x81, 'c'});
	// The mask is tested against each character in turn: 0x81 & 0x80 is nonzero at the third, so
	// the run is two long.
	EXPECT_EQ(2, ndqb(&a.q, 0x80));
	Queue b(16, true);
	put_all(&b.q, {'a', 'b' | CQ_QUOTE, 'c'});
	EXPECT_EQ(1, ndqb(&b.q, CQ_QUOTE));
	// The quoted 'b' ends the run just when CQ_QUOTE is in the mask; with 0x80 the same queue
	// gives all three.
	EXPECT_EQ(3, ndqb(&b.q, 0x80));
}

TEST(TtyQueue, UnputcPutcRestoresQuote)
{
	Queue a(4, true);
	put_all(&a.q, {'a', 'b' | CQ_QUOTE});
	int c = unputc(&a.q);
	EXPECT_EQ('b' | CQ_QUOTE, c);
	ASSERT_EQ(0, putc(c, &a.q));
	EXPECT_EQ((std::vector<int>{'a', 'b' | CQ_QUOTE}), a.drain());
	EXPECT_EQ(-1, unputc(&a.q));
}

TEST(TtyQueue, WalkEndsAtNewest)
{
	Queue a(4, true);
	put_all(&a.q, {'a', 'b' | CQ_QUOTE, 'c'});
	int c = 0;
	u_char *cp = firstc(&a.q, &c);
	ASSERT_NE(nullptr, cp);
	EXPECT_EQ('a', c);
	cp = nextc(&a.q, cp, &c);
	EXPECT_EQ('b' | CQ_QUOTE, c);
	cp = nextc(&a.q, cp, &c);
	EXPECT_EQ('c', c);
	// One of the four places is still free here, so the walk must end at the newest character and
	// not at the end of the buffer.
	EXPECT_EQ(nullptr, nextc(&a.q, cp, &c));
	Queue e(4, true);
	EXPECT_EQ(nullptr, firstc(&e.q, &c));
}

TEST(TtyQueue, CatqOverflowEmptiesSourceAndLosesRest)
{
	Queue from(8, true), to(4, true);
	put_all(&from.q, {'1', '2' | CQ_QUOTE, '3', '4', '5', '6'});
	put_all(&to.q, {'x'});
	catq(&from.q, &to.q);
	EXPECT_EQ(0, from.q.cq_count);
	// 'x' leaves room for three of the six. The characters 4, 5 and 6 are dropped, not left in the
	// source.
	EXPECT_EQ((std::vector<int>{'x', '1', '2' | CQ_QUOTE, '3'}), to.drain());
}

TEST(TtyQueue, NdflushAndClrbits)
{
	Queue a(8, true);
	put_all(&a.q, {'a', 'b', 'c'});
	ndflush(&a.q, 2);
	EXPECT_EQ((std::vector<int>{'c'}), a.drain());
	put_all(&a.q, {'a', 'b'});
	ndflush(&a.q, 2);
	EXPECT_EQ(nullptr, a.q.cq_first);

	struct Case { int off, len; std::vector<u_char> want; };
	// Bits count from the low end of each byte. Offset 6 with length 12 covers bits 6 to 17: the
	// top two of the first byte (0x3f), the whole second byte, and the low two of the third
	// (0xfc).
	const Case cases[] = {
		{3, 1, {0xf7, 0xff, 0xff}},
		{2, 4, {0xc3, 0xff, 0xff}},
		{6, 12, {0x3f, 0x00, 0xfc}},
		{0, 24, {0x00, 0x00, 0x00}},
	};
	for (const Case &c : cases) {
		std::vector<u_char> map(3, 0xff);
		clrbits(map.data(), c.off, c.len);
		EXPECT_EQ(c.want, map) << c.off << "+" << c.len;
	}
}

TEST(TtyQueue, SeededRunAgainstModel)
{
	// A fixed seed makes a failing step repeatable.
	std::mt19937 rng(50);
	for (bool quote : {true, false}) {
		// A size of 37 is no multiple of 8, so the quote map ends in a partly used byte.
		Queue a(37, quote);
		std::deque<int> model;
		for (int step = 0; step < 20000; step++) {
			int op = (int)(rng() % 7);
			int c = (int)(rng() % 256) | ((rng() & 1) ? CQ_QUOTE : 0);
			int want = quote ? c : (c & 0xff);
			switch (op) {
			case 0: {
				int r = putc(c, &a.q);
				EXPECT_EQ(model.size() < 37 ? 0 : -1, r);
				if (r == 0)
					model.push_back(want);
				break;
			}
			case 1: {
				int r = getc(&a.q);
				if (model.empty()) {
					EXPECT_EQ(-1, r);
				} else {
					EXPECT_EQ(model.front(), r);
					model.pop_front();
				}
				break;
			}
			case 2: {
				int n = (int)(rng() % 12);
				std::vector<u_char> buf(n);
				for (auto &b : buf)
					b = (u_char)rng();
				int left = b_to_q(buf.data(), n, &a.q);
				int stored = n - left;
				// A short store is expected near the limit: with 30 queued and 11 offered, 7 go in
				// and 4 are reported left.
				EXPECT_EQ(std::min<int>(n, 37 - (int)model.size()), stored);
				for (int i = 0; i < stored; i++)
					model.push_back(buf[i]);
				break;
			}
			case 3: {
				int n = (int)(rng() % 12);
				std::vector<u_char> buf(12);
				int got = q_to_b(&a.q, buf.data(), n);
				EXPECT_EQ(std::min<int>(n, (int)model.size()), got);
				for (int i = 0; i < got; i++) {
					// q_to_b delivers bytes without flags, so the model's quote flag is masked off
					// first.
					EXPECT_EQ(model.front() & 0xff, buf[i]);
					model.pop_front();
				}
				break;
			}
			case 4: {
				int r = unputc(&a.q);
				if (model.empty()) {
					EXPECT_EQ(-1, r);
				} else {
					EXPECT_EQ(model.back(), r);
					model.pop_back();
				}
				break;
			}
			case 5: {
				int n = (int)(rng() % 8);
				ndflush(&a.q, n);
				// n may exceed what is queued; ndflush must then just empty the queue.
				for (int i = 0; i < n && !model.empty(); i++)
					model.pop_front();
				break;
			}
			case 6: {
				std::vector<int> walked;
				int ch;
				for (u_char *cp = firstc(&a.q, &ch); cp != nullptr; cp = nextc(&a.q, cp, &ch))
					walked.push_back(ch);
				EXPECT_EQ(std::vector<int>(model.begin(), model.end()), walked);
				break;
			}
			}
			ASSERT_EQ((int)model.size(), a.q.cq_count) << "step " << step;
			if (model.empty()) {
				ASSERT_EQ(nullptr, a.q.cq_first);
			}
		}
	}
}
