// getmntinfo over a getvfsstat seam that reports a chosen number of mounts, each record
// marked with its index. The module keeps its buffer for the life of the program, so the
// cases run as one sequence.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "c-compat/compat.h"

namespace {

// Bytes per mount record. The seam strides by it and the size checks multiply it, so it has to
// match the record size the module allocates by: 4 * record is 8928 bytes.
constexpr size_t record = 2232;

struct VfsCall {
	bool with_buffer;
	size_t size;
	int flags;
};

int mounts;
bool vfs_fails;
bool malloc_fails;
std::vector<VfsCall> vfs_calls;
// Blocks handed out by the malloc seam and not yet freed; a size of 1 after growth shows the
// outgrown buffers were released.
std::set<void *> live;

} // namespace

namespace vxlib {

int getvfsstat(struct statvfs *buf, size_t bufsize, int flags)
{
	// Logged before the failure check, so failing calls are counted too.
	vfs_calls.push_back({ buf != nullptr, bufsize, flags });
	if (vfs_fails) {
		errno = EIO;
		return -1;
	}
	if (buf == nullptr)
		return mounts;
	// Only whole records that fit are written and counted: 7 mounts into a 5-record buffer give 5.
	// A full buffer therefore looks the same as a truncated list, which is why the tests expect a
	// spare record.
	int n = std::min<int>(mounts, (int)(bufsize / record));
	for (int i = 0; i < n; i++)
		std::memset((char *)buf + i * record, 0x40 + i, record);
	return n;
}

void *malloc(size_t size)
{
	if (malloc_fails)
		return nullptr;
	void *p = std::malloc(size);
	live.insert(p);
	return p;
}

void free(void *p)
{
	if (p != nullptr) {
		EXPECT_EQ(live.erase(p), 1u) << "free of a block not allocated";
	}
	std::free(p);
}

} // namespace vxlib

namespace {

void expect_records(struct vxlib::statvfs *buf, int n)
{
	ASSERT_NE(buf, nullptr);
	for (int i = 0; i < n; i++) {
		const unsigned char *r = (const unsigned char *)buf + i * record;
		// Checking both the first and last byte catches a record that is shifted or cut short.
		EXPECT_EQ(r[0], 0x40 + i) << "record " << i;
		EXPECT_EQ(r[record - 1], 0x40 + i) << "record " << i;
	}
}

int call(struct vxlib::statvfs **buf, int flags = 1)
{
	// Cleared so that indexes into vfs_calls count from this call; the null pointer keeps an
	// earlier result from passing as a new one.
	vfs_calls.clear();
	*buf = nullptr;
	return vxlib::__getmntinfo13(buf, flags);
}

TEST(GetMntInfo, BufferKeptAndGrownAsMountsAppear)
{
	struct vxlib::statvfs *buf, *first;

	SCOPED_TRACE("first call: count without waiting, then a buffer with a spare record");
	mounts = 3;
	ASSERT_EQ(call(&first), 3);
	ASSERT_EQ(vfs_calls.size(), 2u);
	EXPECT_FALSE(vfs_calls[0].with_buffer);
	EXPECT_EQ(vfs_calls[0].flags, 2);
	EXPECT_TRUE(vfs_calls[1].with_buffer);
	EXPECT_EQ(vfs_calls[1].size, 4 * record);
	EXPECT_EQ(vfs_calls[1].flags, 1);
	expect_records(first, 3);

	{
		SCOPED_TRACE("same mounts: the same buffer, refilled with the caller's flags");
		ASSERT_EQ(call(&buf, 0), 3);
		EXPECT_EQ(buf, first);
		ASSERT_EQ(vfs_calls.size(), 1u);
		EXPECT_EQ(vfs_calls[0].flags, 0);
		EXPECT_EQ(vfs_calls[0].size, 4 * record);
	}
	{
		SCOPED_TRACE("one more mount fills the spare record: the buffer grows");
		mounts = 4;
		// The 4-record buffer comes back full, so a second call follows with 5 records and returns
		// 4, leaving one spare.
		ASSERT_EQ(call(&buf), 4);
		ASSERT_EQ(vfs_calls.size(), 2u);
		EXPECT_EQ(vfs_calls[1].size, 5 * record);
		expect_records(buf, 4);
	}
	{
		SCOPED_TRACE("three more: grown until a record is spare again");
		mounts = 7;
		ASSERT_EQ(call(&buf), 7);
		// Only the last call's size is checked, so the number of growing steps is left open.
		EXPECT_EQ(vfs_calls.back().size, 8 * record);
		expect_records(buf, 7);
		EXPECT_EQ(live.size(), 1u);
	}
	{
		SCOPED_TRACE("a failing statistics call gives 0");
		vfs_fails = true;
		EXPECT_EQ(call(&buf), 0);
		vfs_fails = false;
		mounts = 2;
		ASSERT_EQ(call(&buf), 2);
		EXPECT_FALSE(vfs_calls[0].with_buffer);	// the count is asked for again
		expect_records(buf, 2);
	}
	{
		SCOPED_TRACE("no memory for a bigger buffer: 0 now, and the next call recovers");
		// More mounts than any earlier step used, so the kept buffer cannot hold them and an
		// allocation is forced.
		mounts = 12;
		malloc_fails = true;
		EXPECT_EQ(call(&buf), 0);
		malloc_fails = false;
		ASSERT_EQ(call(&buf), 12);
		expect_records(buf, 12);
		EXPECT_EQ(live.size(), 1u);
	}
}

} // namespace
