// Property databases: values by copy and by reference, record reuse, listing, copying,
// table growth and allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_alloc.h"

#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/prop.h"
#include "kern/systm.h"

using namespace vx;

namespace {

struct PropTest : ::testing::Test {
	propdb_t db;
	void SetUp() override
	{
		vxhost::reset();
		vxhost::alloc_reset();
		static bool started;
		if (!started) {
			kmeminit();
			started = true;
		}
		db = propdb_create("device properties");
	}
	void TearDown() override { propdb_destroy(db); }
};

const void *fake(uintptr_t a) { return reinterpret_cast<const void *>(a); }

TEST_F(PropTest, SetGetAndReuse)
{
	EXPECT_EQ(::strncmp(db->kd_name, "device properties", 32), 0);
	int obj = 0;
	char v8[8] = "abcdefg", out[16];
	int type = 0;
	EXPECT_EQ(prop_get(db, &obj, "mac", out, sizeof out, &type), -1);
	ASSERT_EQ(prop_set(db, &obj, "mac", v8, 8, 0x1234, 0), 0);
	EXPECT_EQ(prop_get(db, &obj, "mac", out, sizeof out, &type), 8);
	EXPECT_EQ(::memcmp(out, v8, 8), 0);
	EXPECT_EQ(type, 0x1234);
	::memset(out, 0, sizeof out);
	EXPECT_EQ(prop_get(db, &obj, "mac", out, 0, nullptr), 8);	// length only
	EXPECT_EQ(out[0], 0);
	EXPECT_EQ(prop_get(db, &obj, "mac", out, 3, nullptr), 8);	// copies 3 bytes
	EXPECT_EQ(::memcmp(out, "abc\0", 4), 0);
	EXPECT_EQ(prop_get(db, &obj, "other", out, 3, nullptr), -1);

	kdbprop *rec = list_first(&list_first(&db->kd_obj[prop_hash((uint32_t)(uintptr_t)&obj,
	    db->kd_size)])->ko_props);
	char v16[16] = "0123456789abcde";
	ASSERT_EQ(prop_set(db, &obj, "mac", v16, 16, 0, 0), 0);
	kdbprop *rec16 = list_first(&list_first(&db->kd_obj[prop_hash((uint32_t)(uintptr_t)&obj,
	    db->kd_size)])->ko_props);
	EXPECT_NE(rec16, rec);				// larger: a new record
	ASSERT_EQ(prop_set(db, &obj, "mac", v16, 9, 0, 0), 0);	// 16 rounded: not smaller
	kdbprop *rec9 = list_first(&list_first(&db->kd_obj[prop_hash((uint32_t)(uintptr_t)&obj,
	    db->kd_size)])->ko_props);
	EXPECT_NE(rec9, rec16);
	ASSERT_EQ(prop_set(db, &obj, "mac", v8, 4, 7, 0), 0);	// 8 < 16: reused in place
	EXPECT_EQ(list_first(&list_first(&db->kd_obj[prop_hash((uint32_t)(uintptr_t)&obj,
	    db->kd_size)])->ko_props), rec9);
	EXPECT_EQ(prop_get(db, &obj, "mac", out, sizeof out, &type), 4);
	EXPECT_EQ(type, 7);
	EXPECT_EQ(prop_delete(db, &obj, nullptr), 1);
}

TEST_F(PropTest, ByReferenceValues)
{
	int obj = 0;
	char live[4] = "old";
	ASSERT_EQ(prop_set(db, &obj, "ref", live, 4, PROP_SHARED_VALUE | 3, 0), 0);
	::memcpy(live, "new", 4);
	char out[4];
	int type;
	EXPECT_EQ(prop_get(db, &obj, "ref", out, 4, &type), 4);
	EXPECT_STREQ(out, "new");			// the caller's bytes at get time
	EXPECT_EQ(type, (int)(PROP_SHARED_VALUE | 3));

	int copy = 0;
	EXPECT_EQ(prop_copy(db, &obj, &copy, 0), 0);
	::memcpy(live, "3rd", 4);
	EXPECT_EQ(prop_get(db, &copy, "ref", out, 4, nullptr), 4);
	EXPECT_STREQ(out, "3rd");			// still by reference
	EXPECT_EQ(prop_copy(db, &live, &copy, 0), EINVAL);
	EXPECT_EQ(prop_delete(db, &obj, "ref"), 1);
	EXPECT_EQ(prop_delete(db, &obj, "ref"), 0);
	EXPECT_EQ(prop_delete(db, &copy, nullptr), 1);
}

TEST_F(PropTest, ListingAndObjects)
{
	int obj = 0;
	ASSERT_EQ(prop_set(db, &obj, "abcd", nullptr, 0, 0, 0), 0);
	char buf[16];
	::memset(buf, 'x', sizeof buf);
	EXPECT_EQ(prop_list(db, &obj, buf, 6), 0u);	// n + 2 bytes: nothing fits
	EXPECT_EQ(buf[0], 'x');
	EXPECT_EQ(prop_list(db, &obj, buf, 7), 5u);	// n + 3 bytes
	EXPECT_EQ(::memcmp(buf, "abcd\0\0", 6), 0);

	ASSERT_EQ(prop_set(db, &obj, "longername", nullptr, 0, 0, 0), 0);
	ASSERT_EQ(prop_set(db, &obj, "ab", nullptr, 0, 0, 0), 0);
	::memset(buf, 'x', sizeof buf);
	// Newest first; "longername" does not fit after "ab", the shorter "abcd" still does.
	EXPECT_EQ(prop_list(db, &obj, buf, 10), 8u);
	EXPECT_EQ(::memcmp(buf, "ab\0abcd\0\0", 9), 0);

	int other;
	ASSERT_EQ(prop_set(db, &other, "x", nullptr, 0, 0, 0), 0);
	const void *objs[2] = {};
	EXPECT_EQ(prop_objs(db, nullptr, 0), 2 * sizeof(void *));
	EXPECT_EQ(prop_objs(db, objs, sizeof(void *)), 2 * sizeof(void *));
	EXPECT_TRUE(objs[0] == &obj || objs[0] == &other);
	EXPECT_EQ(objs[1], nullptr);
	EXPECT_EQ(prop_delete(db, &other, "x"), 1);	// its last property
	EXPECT_EQ(prop_objs(db, objs, sizeof objs), sizeof(void *));
	EXPECT_EQ(objs[0], &obj);
	EXPECT_EQ(prop_delete(db, &obj, nullptr), 3);
	EXPECT_EQ(prop_objs(db, nullptr, 0), 0u);
	EXPECT_EQ(prop_list(db, &obj, buf, sizeof buf), 0u);
}

// Seven objects in one bucket grow the table to 128; the longest chain is measured
// again, so objects created afterwards in short chains do not grow it further.
TEST_F(PropTest, GrowthSplitsALongChainOnce)
{
	std::vector<const void *> objs;
	for (uintptr_t k = 0; k < 7; k++)
		objs.push_back(fake(0x100000 + (k << 13)));
	for (const void *o : objs)
		ASSERT_EQ(prop_hash((uint32_t)(uintptr_t)o, 32), prop_hash(0x100000, 32));
	for (size_t i = 0; i < objs.size(); i++) {
		ASSERT_EQ(prop_set(db, objs[i], "p", nullptr, 0, (int)i, 0), 0);
		EXPECT_EQ(db->kd_size, i < 6 ? 32u : 128u) << i;
	}
	EXPECT_LT(db->kd_longest, PROPDB_MAXCHAIN);
	for (size_t i = 0; i < objs.size(); i++) {
		int type = -1;
		EXPECT_EQ(prop_get(db, objs[i], "p", nullptr, 0, &type), 0);
		EXPECT_EQ(type, (int)i);
	}
	for (uintptr_t k = 1; k <= 8; k++)
		ASSERT_EQ(prop_set(db, fake(0x40000000 + (k << 8)), "q", nullptr, 0, 0, 0), 0);
	EXPECT_EQ(db->kd_size, 128u);
	EXPECT_EQ(prop_objs(db, nullptr, 0), 15 * sizeof(void *));

	// Objects that every table size keeps together never grow it.
	propdb_t db2 = propdb_create("clustered");
	for (uintptr_t k = 0; k < 12; k++)
		ASSERT_EQ(prop_set(db2, fake(0x200000 + 8 * k), "p", nullptr, 0, 0, 0), 0);
	EXPECT_EQ(db2->kd_size, 32u);
	EXPECT_EQ(prop_get(db2, fake(0x200000), "p", nullptr, 0, nullptr), 0);
	propdb_destroy(db2);

	for (const void *o : objs)
		prop_delete(db, o, nullptr);
	for (uintptr_t k = 1; k <= 8; k++)
		prop_delete(db, fake(0x40000000 + (k << 8)), nullptr);
}

TEST_F(PropTest, AllocationFailures)
{
	int obj = 0;
	static char big[20000];
	vxhost::set_kmem_fail(true);
	EXPECT_EQ(prop_set(db, &obj, "big", big, sizeof big, 0, 0), EAGAIN);
	EXPECT_EQ(prop_set(db, &obj, "big", big, sizeof big, 0, 1), ENOMEM);
	vxhost::set_kmem_fail(false);
	EXPECT_EQ(prop_objs(db, nullptr, 0), 0u);	// no empty object left behind
	ASSERT_EQ(prop_set(db, &obj, "big", big, sizeof big, 0, 1), 0);
	EXPECT_EQ(prop_delete(db, &obj, nullptr), 1);

	struct propdb bogus = {};
	try {
		propdb_destroy(&bogus);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "propdb_destroy: invalid database");
	}
}

} // namespace
