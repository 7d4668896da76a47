// Property databases across allocations that sleep: while a waiting allocation sleeps,
// another thread may grow the table, delete the record being replaced or the source being
// copied. Freed records are kept poisoned so that a later read of one shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "machine/host.h"

#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/prop.h"

using namespace vx;

namespace {

/*
 * Every word of a freed block points at this record: a freed object's property list or a
 * freed property's successor leads here, and a property named "freed" shows the read.
 */
kdbprop trap;

struct Block { size_t size; bool live; };
std::map<void *, Block> blocks;
std::function<void()> sleep_hook;	/* runs once, inside the next waiting allocation */

void
reset_trap()
{
	trap = {};
	trap.kp_name = "freed";
	trap.kp_val = nullptr;
}

} // namespace

namespace vx {

void *malloc(unsigned long size, struct malloc_type *, int flags)
{
	if ((flags & M_NOSLEEP) == 0 && sleep_hook) {
		auto hook = std::move(sleep_hook);
		sleep_hook = nullptr;
		hook();		/* what other threads did while this one slept */
	}
	void *p = std::malloc(size);
	blocks[p] = {size, true};
	if (flags & M_ZEROED)
		std::memset(p, 0, size);
	return p;
}

void free(void *p, struct malloc_type *)
{
	auto it = blocks.find(p);
	if (it == blocks.end() || !it->second.live)
		throw vxhost::Panic("free of a block that is not allocated");
	it->second.live = false;
	auto **w = static_cast<kdbprop **>(p);
	for (size_t i = 0; i < it->second.size / sizeof(void *); i++)
		w[i] = &trap;
}

} // namespace vx

namespace {

struct PropSleep : ::testing::Test {
	propdb_t db;
	void SetUp() override
	{
		vxhost::reset();
		reset_trap();
		sleep_hook = nullptr;
		db = propdb_create("device properties");
	}
	/* The database is left to the process: a failed case may have broken its lists. */
	void TearDown() override { sleep_hook = nullptr; }
};

const void *fake(uintptr_t a) { return reinterpret_cast<const void *>(a); }

// The table grows while the object's record is being allocated: the record goes into the
// bucket of the grown table, where lookups find it.
TEST_F(PropSleep, ObjectCreatedAcrossATableGrowthIsFound)
{
	const void *x = fake(0x5000);
	ASSERT_NE(prop_hash(0x5000, 32), prop_hash(0x5000, 128));
	sleep_hook = [&] {
		for (uintptr_t k = 0; k < 7; k++)
			ASSERT_EQ(prop_set(db, fake(0x100000 + (k << 13)), "p", nullptr, 0, 0, 0), 0);
		ASSERT_EQ(db->kd_size, 128u);
	};
	int v = 42;
	ASSERT_EQ(prop_set(db, x, "v", &v, sizeof v, 0, 1), 0);
	EXPECT_EQ(db->kd_size, 128u);
	int got = 0;
	EXPECT_EQ(prop_get(db, x, "v", &got, sizeof got, nullptr), (int)sizeof got);
	EXPECT_EQ(got, 42);
	EXPECT_EQ(prop_objs(db, nullptr, 0), 8 * sizeof(void *));
}

// Another thread creates the same object meanwhile: one record, holding both properties.
TEST_F(PropSleep, ObjectCreatedMeanwhileIsNotDuplicated)
{
	const void *x = fake(0x7000);
	sleep_hook = [&] { ASSERT_EQ(prop_set(db, x, "a", nullptr, 0, 1, 0), 0); };
	ASSERT_EQ(prop_set(db, x, "b", nullptr, 0, 2, 1), 0);
	EXPECT_EQ(prop_objs(db, nullptr, 0), sizeof(void *));
	EXPECT_EQ(prop_get(db, x, "a", nullptr, 0, nullptr), 0);
	EXPECT_EQ(prop_get(db, x, "b", nullptr, 0, nullptr), 0);
	EXPECT_EQ(prop_delete(db, x, nullptr), 2);
}

// The property being replaced, and with it its object, is deleted while the new record is
// allocated: the set still lands, and nothing is freed twice.
TEST_F(PropSleep, ReplacedPropertyDeletedMeanwhile)
{
	const void *x = fake(0x9000);
	char small[4] = "abc", big[40] = "a longer value than the first one";
	ASSERT_EQ(prop_set(db, x, "name", small, sizeof small, 0, 0), 0);
	sleep_hook = [&] { ASSERT_EQ(prop_delete(db, x, "name"), 1); };
	ASSERT_EQ(prop_set(db, x, "name", big, sizeof big, 7, 1), 0);
	char got[40] = {};
	int type = 0;
	EXPECT_EQ(prop_get(db, x, "name", got, sizeof got, &type), (int)sizeof big);
	EXPECT_STREQ(got, big);
	EXPECT_EQ(type, 7);
	EXPECT_EQ(prop_get(db, x, "freed", nullptr, 0, nullptr), -1);
	EXPECT_EQ(prop_objs(db, nullptr, 0), sizeof(void *));
}

// Copying an object onto itself changes nothing and reads no freed record.
TEST_F(PropSleep, CopyOntoItself)
{
	const void *x = fake(0xb000);
	int a = 1, b = 2;
	ASSERT_EQ(prop_set(db, x, "a", &a, sizeof a, 0, 0), 0);
	ASSERT_EQ(prop_set(db, x, "b", &b, sizeof b, 0, 0), 0);
	EXPECT_EQ(prop_copy(db, x, x, 0), 0);
	EXPECT_EQ(prop_get(db, x, "freed", nullptr, 0, nullptr), -1);
	int got = 0;
	EXPECT_EQ(prop_get(db, x, "a", &got, sizeof got, nullptr), (int)sizeof got);
	EXPECT_EQ(got, 1);
	EXPECT_EQ(prop_get(db, x, "b", &got, sizeof got, nullptr), (int)sizeof got);
	EXPECT_EQ(got, 2);
	char names[16];
	EXPECT_EQ(prop_list(db, x, names, sizeof names), 4u);
}

// The source is emptied while the copy sleeps: the copy stops at what it still finds.
TEST_F(PropSleep, SourceDeletedDuringACopy)
{
	const void *src = fake(0xd000), *dst = fake(0xe000);
	int a = 1, b = 2;
	ASSERT_EQ(prop_set(db, src, "a", &a, sizeof a, 0, 0), 0);
	ASSERT_EQ(prop_set(db, src, "b", &b, sizeof b, 0, 0), 0);
	sleep_hook = [&] { ASSERT_EQ(prop_delete(db, src, nullptr), 2); };
	EXPECT_EQ(prop_copy(db, src, dst, 1), EINVAL);
	EXPECT_EQ(prop_get(db, dst, "freed", nullptr, 0, nullptr), -1);
	EXPECT_EQ(prop_objs(db, nullptr, 0), 0u);	/* no empty destination left behind */

	// Deleted after the first property was copied: that one stays.
	ASSERT_EQ(prop_set(db, src, "a", &a, sizeof a, 0, 0), 0);
	ASSERT_EQ(prop_set(db, src, "b", &b, sizeof b, 0, 0), 0);
	ASSERT_EQ(prop_set(db, dst, "old", nullptr, 0, 0, 0), 0);
	int sleeps = 0;
	std::function<void()> second;
	second = [&] { ASSERT_EQ(prop_delete(db, src, nullptr), 2); };
	sleep_hook = [&] { sleeps++; sleep_hook = second; };
	EXPECT_EQ(prop_copy(db, src, dst, 1), 0);
	EXPECT_EQ(sleeps, 1);
	EXPECT_EQ(prop_get(db, dst, "freed", nullptr, 0, nullptr), -1);
	char names[32];
	size_t n = prop_list(db, dst, names, sizeof names);
	EXPECT_GE(n, 4u);
	EXPECT_EQ(prop_get(db, dst, "old", nullptr, 0, nullptr), 0);
}

// A property of the source is deleted in one of the copy's six waiting allocations (the
// destination's record, snapshots, and a property record each for c, b, a: the list is
// newest first): every property still in the source at the end is in the destination
// with its value, and nothing else is.
TEST_F(PropSleep, PropertyDeletedDuringACopy)
{
	const char *const names[] = { "a", "b", "c" };
	int vals[] = { 1, 2, 3 };
	uintptr_t obj = 0x20000;
	for (int at = 1; at <= 6; at++) {
		for (const char *gone : names) {
			SCOPED_TRACE(::testing::Message() << gone << " deleted in allocation " << at);
			const void *src = fake(obj += 0x2000), *dst = fake(obj += 0x2000);
			for (int i = 0; i < 3; i++)
				ASSERT_EQ(prop_set(db, src, names[i], &vals[i], sizeof vals[i], i, 0), 0);
			int seen = 0;
			std::function<void()> step;
			step = [&] {
				if (++seen == at)
					ASSERT_EQ(prop_delete(db, src, gone), 1);
				else
					sleep_hook = step;
			};
			sleep_hook = step;
			EXPECT_EQ(prop_copy(db, src, dst, 1), 0);
			sleep_hook = nullptr;
			EXPECT_GE(seen, at);
			for (int i = 0; i < 3; i++) {
				int got = 0, type = -1;
				if (prop_get(db, src, names[i], nullptr, 0, nullptr) < 0)
					continue;
				EXPECT_EQ(prop_get(db, dst, names[i], &got, sizeof got, &type),
				    (int)sizeof got) << names[i];
				EXPECT_EQ(got, vals[i]) << names[i];
				EXPECT_EQ(type, i) << names[i];
			}
			char list[32];
			size_t n = prop_list(db, dst, list, sizeof list);
			for (size_t off = 0; off < n; off += std::strlen(list + off) + 1)
				EXPECT_TRUE(std::strlen(list + off) == 1 && list[off] >= 'a' &&
				    list[off] <= 'c') << list + off;
		}
	}
}

} // namespace
