// gzseek and gztell with 32-bit offsets over the 64-bit entries: what reaches the 64-bit
// entry and what comes back, recorded through the seams, and a real compressed file
// through the host's zlib behind them.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "compression-compat/gzip_compat.h"

namespace {

// The 64-bit entries below record their arguments here, then either forward to the host's zlib or
// answer with `result`. Tests assign a whole new Seam before a call, which resets the count and
// the record together; Seam{ false, x } answers x without touching the file.
struct Seam {
	bool to_zlib = true;		// else answer `result`
	int64_t result = 0;
	int64_t offset = 0;
	int whence = -1;
	gzFile file = nullptr;
	int calls = 0;
};
Seam seam;

} // namespace

namespace vxlib {

// Recording comes before forwarding, so the offset can be checked even when zlib refuses the seek.
int64_t __gzseek1(gzFile file, int64_t offset, int whence)
{
	seam.calls++;
	seam.file = file;
	seam.offset = offset;
	seam.whence = whence;
	return seam.to_zlib ? ::gzseek(file, offset, whence) : seam.result;
}

// Takes no offset or whence, so those fields keep what the last seek left.
int64_t __gztell1(gzFile file)
{
	seam.calls++;
	seam.file = file;
	return seam.to_zlib ? ::gztell(file) : seam.result;
}

} // namespace vxlib

namespace {

// Not a real stream: usable only while to_zlib is false, since zlib would dereference it.
gzFile const some_file = (gzFile)0x1000;

TEST(GzipShims, OffsetsGoDownSignExtended)
{
	// Negative values tell the two extensions apart: INT32_MIN widened without its sign would
	// arrive as +2147483648.
	const int32_t offsets[] = { 0, 1, -1, 0x7fffffff, INT32_MIN, -4096 };
	for (int32_t off : offsets) {
		for (int whence : { 0, 1 }) {
			seam = Seam{ false, 0 };
			vxlib::gzseek(some_file, off, whence);
			EXPECT_EQ(seam.calls, 1);
			EXPECT_EQ(seam.file, some_file);
			EXPECT_EQ(seam.offset, (int64_t)off) << off;
			EXPECT_EQ(seam.whence, whence);
		}
	}
	seam = Seam{ false, 0 };
	vxlib::gzseek(some_file, -1, 1);
	EXPECT_EQ((uint64_t)seam.offset, 0xffffffffffffffffull);
}

TEST(GzipShims, ResultsComeBackAsTheirLow32Bits)
{
	// Only the low half survives: 5 << 30 is 0x140000000, which leaves 0x40000000. An offset of
	// 0xffffffff comes back as -1, the same value as a failure.
	struct {
		int64_t wide;
		int32_t narrow;
	} cases[] = {
		{ -1, -1 },
		{ 0, 0 },
		{ 5ll << 30, 1 << 30 },		// 5 GB is reported as 1 GB
		{ 0xffffffffll, -1 },
		{ (1ll << 32) + 10, 10 },
		{ 0x7fffffff, 0x7fffffff },
		{ 0x80000000ll, INT32_MIN },
	};
	for (const auto &c : cases) {
		seam = Seam{ false, c.wide };
		EXPECT_EQ(vxlib::gztell(some_file), c.narrow) << c.wide;
		EXPECT_EQ(vxlib::gzseek(some_file, 0, 1), c.narrow) << c.wide;
	}
}

TEST(GzipShims, SeekAndTellOnARealCompressedFile)
{
	std::string path = testing::TempDir() + "shimsXXXXXX";
	int fd = ::mkstemp(path.data());
	ASSERT_NE(fd, -1);
	::close(fd);
	std::string text;
	// Makes 18890 bytes, so the offsets near 10000 used below lie well inside the text.
	for (int i = 0; i < 2000; i++)
		text += "line " + std::to_string(i) + "\n";
	gzFile w = ::gzopen(path.c_str(), "wb");
	ASSERT_NE(w, nullptr);
	ASSERT_EQ(::gzwrite(w, text.data(), (unsigned)text.size()), (int)text.size());
	ASSERT_EQ(::gzclose(w), Z_OK);

	// The defaults turn forwarding back on after the canned answers of the earlier tests.
	seam = Seam{};
	gzFile r = ::gzopen(path.c_str(), "rb");
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(vxlib::gzseek(r, 10000, 0), 10000);
	char buf[16];
	ASSERT_EQ(::gzread(r, buf, 16), 16);
	EXPECT_EQ(std::string(buf, 16), text.substr(10000, 16));
	EXPECT_EQ(vxlib::gztell(r), 10016);
	EXPECT_EQ(vxlib::gzseek(r, -16, 1), 10000);	// backwards from here
	ASSERT_EQ(::gzread(r, buf, 4), 4);
	EXPECT_EQ(std::string(buf, 4), text.substr(10000, 4));
	EXPECT_EQ(vxlib::gzseek(r, -1, 0), -1);		// before the start: the library's -1
	EXPECT_EQ(seam.offset, -1);
	::gzclose(r);
	::unlink(path.c_str());
}

} // namespace
