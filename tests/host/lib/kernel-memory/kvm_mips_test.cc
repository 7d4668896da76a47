// The MIPS kernel-memory hooks over a crash dump generated here: a 512-byte header block
// (the dump's segment header, then the machine header with the page-table layout and the
// memory segments, little-endian) followed by the segments' memory, as the kernel lays a
// dump out. The test plays the rest of the library: it reads the header block and hands
// the machine header to the hooks.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kernel-memory/kvm_private.h"

namespace {

std::vector<std::string> errors;	// "err: ..." or "syserr: ..."
bool program_given;

void record(const char *kind, const char *program, const char *fmt, va_list ap)
{
	char buf[256];
	std::vsnprintf(buf, sizeof(buf), fmt, ap);
	errors.push_back(std::string(kind) + buf);
	program_given |= (program != nullptr);
}

} // namespace

namespace vxlib {

void _kvm_err(kvm_handle *kd, const char *program, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	record("err: ", program, fmt, ap);
	va_end(ap);
}

void _kvm_syserr(kvm_handle *kd, const char *program, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	record("syserr: ", program, fmt, ap);
	va_end(ap);
}

} // namespace vxlib

namespace {

constexpr uint32_t MB = 1u << 20;
constexpr off_t dump_off = 512;
constexpr uint32_t sysmap_pa = 0x00100000;
constexpr uint32_t sysmap_entries = 16;
constexpr uint32_t pte_valid = 0x2, pte_global = 0x1, pte_cached = 0x18;

struct Seg {
	uint64_t start, size;
};
const Seg segments[] = { { 0, 8 * MB }, { 16 * MB, 8 * MB }, { 1ull << 32, 4096 } };

uint32_t pte(uint32_t pa, bool valid = true)
{
	return (pa >> 12) << 6 | (valid ? pte_valid : 0) | pte_global | pte_cached;
}

void put32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (v >> (8 * i)) & 0xff;
}

void put64(uint8_t *p, uint64_t v)
{
	put32(p, (uint32_t)v);
	put32(p + 4, (uint32_t)(v >> 32));
}

class KvmMips : public testing::Test {
protected:
	void SetUp() override
	{
		errors.clear();
		program_given = false;
		path_ = testing::TempDir() + "kcoreXXXXXX";
		fd_ = ::mkstemp(path_.data());
		ASSERT_NE(fd_, -1);

		uint8_t block[512] = {};
		const uint8_t magic[4] = { 0x04, 0x8b, 0x8f, 0xca };	// network order
		std::memcpy(block, magic, 4);
		put32(block + 4, 504);
		uint8_t *h = block + 8;
		put32(h + 0, sysmap_pa);
		put32(h + 4, sysmap_entries);
		put32(h + 8, 3);
		put32(h + 12, 6);
		put32(h + 16, 0x3fffffc0);
		put32(h + 20, pte_valid);
		put32(h + 24, 3);
		put32(h + 28, 0);
		for (int i = 0; i < 3; i++) {
			put64(h + 32 + 16 * i, segments[i].start);
			put64(h + 32 + 16 * i + 8, segments[i].size);
		}
		ASSERT_EQ(::pwrite(fd_, block, sizeof(block), 0), 512);
		uint64_t total = 0;
		for (const Seg &s : segments)
			total += s.size;
		ASSERT_EQ(::ftruncate(fd_, dump_off + (off_t)total), 0);

		// The kernel page table: KSEG2 page 0 onto 16 MB, page 1 not valid, page 2
		// onto 0x2000, page 5 onto a frame in no segment.
		put_pte(0, pte(16 * MB));
		put_pte(1, pte(16 * MB + 0x1000, false));
		put_pte(2, pte(0x2000));
		put_pte(5, pte(12 * MB));
		poke(16 * MB + 0x234, "kseg2 page 0");
		poke(0x2ffc, "page 2");

		// What the rest of the library does: read the block, keep the machine header.
		ASSERT_EQ(::pread(fd_, header_, sizeof(header_), 0), 512);
		kd_ = {};
		kd_.pmfd = fd_;
		kd_.dump_off = dump_off;
		kd_.cpu_data = header_ + 8;
	}

	void TearDown() override
	{
		::close(fd_);
		::unlink(path_.c_str());
	}

	// Bytes at a physical address, placed as the dump places them.
	void poke(uint64_t pa, const std::string &s)
	{
		uint64_t at = dump_off;
		for (const Seg &seg : segments) {
			if (pa >= seg.start && pa < seg.start + seg.size) {
				ASSERT_EQ(::pwrite(fd_, s.data(), s.size(), (off_t)(at + pa - seg.start)),
				    (ssize_t)s.size());
				return;
			}
			at += seg.size;
		}
		FAIL() << "no segment holds " << pa;
	}

	void put_pte(uint32_t slot, uint32_t v)
	{
		uint8_t b[4];
		put32(b, v);
		poke(sysmap_pa + 4 * slot, std::string((char *)b, 4));
	}

	// A kernel virtual address read as the library reads it: translate, then the offset.
	std::string read_kva(uint32_t va, size_t n)
	{
		uint32_t pa;
		int valid = vxlib::_kvm_kvatop(&kd_, va, &pa);
		if (valid == 0)
			return "(no translation)";
		std::string s(std::min<size_t>(n, (size_t)valid), '\0');
		off_t off = vxlib::_kvm_pa2off(&kd_, pa);
		if (off == -1 || ::pread(fd_, s.data(), s.size(), off) != (ssize_t)s.size())
			return "(unreadable)";
		return s;
	}

	int fd_ = -1;
	std::string path_;
	alignas(8) uint8_t header_[512];
	vxlib::kvm_handle kd_;
};

TEST_F(KvmMips, UserAddressSpaceBounds)
{
	EXPECT_EQ(vxlib::_kvm_mdopen(&kd_), 0);
	EXPECT_EQ(kd_.usrstack, 0x7ffff000u);
	EXPECT_EQ(kd_.min_uva, 0u);
	EXPECT_EQ(kd_.max_uva, 0x80000000u);
	EXPECT_EQ(vxlib::_kvm_initvtop(&kd_), 0);
	EXPECT_EQ(kd_.vmst, nullptr);
	vxlib::_kvm_freevtop(&kd_);	// nothing to free
}

struct Translation {
	uint32_t va;
	uint32_t pa;
	int valid;
};

TEST_F(KvmMips, UnmappedSegmentsAreWindowsOntoPhysicalMemory)
{
	const Translation cases[] = {
		{ 0x80001234, 0x00001234, 3532 },	// KSEG0
		{ 0xa0001000, 0x00001000, 4096 },	// KSEG1
		{ 0x80000000, 0x00000000, 4096 },
		{ 0x9fffffff, 0x1fffffff, 1 },		// last byte of KSEG0
		{ 0xbfffffff, 0x1fffffff, 1 },		// last byte of KSEG1
		{ 0x81000ffc, 0x01000ffc, 4 },
	};
	for (const Translation &t : cases) {
		uint32_t pa = 0;
		EXPECT_EQ(vxlib::_kvm_kvatop(&kd_, t.va, &pa), t.valid) << std::hex << t.va;
		EXPECT_EQ(pa, t.pa) << std::hex << t.va;
	}
	EXPECT_TRUE(errors.empty());
	EXPECT_EQ(read_kva(0x80002ffc, 16), "page");	// cut at the end of the page
	EXPECT_EQ(read_kva(0xa0002ffc, 4), "page");
}

TEST_F(KvmMips, Kseg2GoesThroughTheKernelPageTable)
{
	uint32_t pa = 0;
	EXPECT_EQ(vxlib::_kvm_kvatop(&kd_, 0xc0000234, &pa), 4096 - 0x234);
	EXPECT_EQ(pa, 16 * MB + 0x234);
	EXPECT_EQ(vxlib::_kvm_kvatop(&kd_, 0xc0002ffc, &pa), 4);
	EXPECT_EQ(pa, 0x2ffcu);
	EXPECT_TRUE(errors.empty());
	EXPECT_EQ(read_kva(0xc0000234, 12), "kseg2 page 0");
	EXPECT_EQ(read_kva(0xc0002ffc, 64), "page");
}

struct Failure {
	uint32_t va;
	const char *message;
};

TEST_F(KvmMips, FailuresReportAndGiveMinusOne)
{
	const Failure cases[] = {
		{ 0x7fffffff, "err: invalid kernel virtual address" },
		{ 0x00000000, "err: invalid kernel virtual address" },
		{ 0xc0001000, "err: invalid translation (invalid PTE)" },
		{ 0xc0003000, "err: invalid translation (invalid PTE)" },	// empty entry
		{ 0xc0000000 + sysmap_entries * 4096, "err: invalid KSEG2 address" },
		{ 0xfffff000, "err: invalid KSEG2 address" },
	};
	for (const Failure &f : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << f.va);
		errors.clear();
		uint32_t pa = 0x1234;
		EXPECT_EQ(vxlib::_kvm_kvatop(&kd_, f.va, &pa), 0);
		EXPECT_EQ(pa, 0xffffffffu);
		EXPECT_EQ(errors, (std::vector<std::string>{ f.message }));
	}
	EXPECT_FALSE(program_given);
}

TEST_F(KvmMips, ALiveKernelIsNotTranslatedHere)
{
	kd_.live = 1;
	uint32_t pa = 0x1234;
	EXPECT_EQ(vxlib::_kvm_kvatop(&kd_, 0x80001000, &pa), 0);
	EXPECT_EQ(pa, 0x1234u);
	EXPECT_EQ(errors, (std::vector<std::string>{ "err: vatop called in live kernel!" }));
}

TEST_F(KvmMips, PhysicalAddressesFollowTheSegmentsInTheDump)
{
	struct {
		uint32_t pa;
		off_t off;
	} cases[] = {
		{ 0, dump_off },
		{ 4, dump_off + 4 },
		{ 8 * MB - 1, dump_off + 8 * MB - 1 },
		{ 16 * MB, dump_off + 8 * MB },
		{ 16 * MB + 4, dump_off + 8 * MB + 4 },
		{ 24 * MB - 1, dump_off + 16 * MB - 1 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(vxlib::_kvm_pa2off(&kd_, c.pa), c.off) << std::hex << c.pa;
	EXPECT_TRUE(errors.empty());
}

// Between and beyond the segments there is nothing of the dump to read.
TEST_F(KvmMips, AddressesInNoSegmentAreNotInTheDump)
{
	for (uint32_t pa : { 8 * MB, 12 * MB, 24 * MB, 0xffffffffu, 0u - 4096 }) {
		errors.clear();
		EXPECT_EQ(vxlib::_kvm_pa2off(&kd_, pa), -1) << std::hex << pa;
		EXPECT_EQ(errors, (std::vector<std::string>{ "err: physical address not in dump" }));
	}
	// KSEG0 always translates; the read then finds nothing in the dump.
	EXPECT_EQ(read_kva(0x80000000 + 12 * MB, 4), "(unreadable)");
	// A page-table entry onto a frame in no segment.
	EXPECT_EQ(read_kva(0xc0005000, 4), "(unreadable)");
}

TEST_F(KvmMips, APageTableOutsideTheFileCannotBeRead)
{
	ASSERT_EQ(::ftruncate(fd_, dump_off + sysmap_pa), 0);
	uint32_t pa = 0;
	EXPECT_EQ(vxlib::_kvm_kvatop(&kd_, 0xc0000000, &pa), 0);
	EXPECT_EQ(pa, 0xffffffffu);
	EXPECT_EQ(errors, (std::vector<std::string>{ "syserr: could not read PTE" }));
}

} // namespace
