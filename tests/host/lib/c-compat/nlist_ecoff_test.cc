// ECOFF name-list lookup over files that a generator here lays out as the format
// describes: the file header, the optional header, the symbolic header, the external
// string table and the external symbols, all little-endian.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "c-compat/compat.h"

namespace {

struct Sym {
	std::string name;
	uint32_t value;
};

struct Layout {
	uint16_t magic = 0x0162;
	uint32_t symhdr_size = 96;
	bool strings_last = false;	// the string table after the symbols, at the end
	bool last_name_unterminated = false;
	int bad_iss_index = -1;		// this symbol's string offset far past the end
	bool strings_past_end = false;	// the table's offset past the end of the file
	int32_t count_extra = 0;	// symbols claimed beyond those written
	uint32_t symhdr_offset = 0;	// when nonzero, the symbolic header's claimed offset
	int32_t table_offset = 0;	// when nonzero, the symbol table's claimed offset
};

void put16(std::vector<uint8_t> &f, size_t at, uint16_t v)
{
	f[at] = v & 0xff;
	f[at + 1] = v >> 8;
}

void put32(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		f[at + i] = (v >> (8 * i)) & 0xff;
}

constexpr size_t filehdr_size = 20, aouthdr_size = 56, symhdr_at = filehdr_size + aouthdr_size;

std::vector<uint8_t> ecoff_file(const std::vector<Sym> &syms, const Layout &lo = {})
{
	std::vector<uint8_t> strings;
	std::vector<uint32_t> iss;
	for (size_t i = 0; i < syms.size(); i++) {
		iss.push_back((uint32_t)strings.size());
		strings.insert(strings.end(), syms[i].name.begin(), syms[i].name.end());
		if (!(lo.last_name_unterminated && i + 1 == syms.size()))
			strings.push_back(0);
	}

	std::vector<uint8_t> f(symhdr_at + 96, 0);
	size_t str_at, sym_at;
	if (lo.strings_last) {
		sym_at = f.size();
		str_at = sym_at + 16 * syms.size();
	} else {
		str_at = f.size();
		sym_at = (str_at + strings.size() + 3) & ~size_t(3);
	}
	f.resize(std::max(str_at + strings.size(), sym_at + 16 * syms.size()), 0);
	std::copy(strings.begin(), strings.end(), f.begin() + str_at);
	for (size_t i = 0; i < syms.size(); i++) {
		size_t at = sym_at + 16 * i;
		put16(f, at, 0);		// flags
		put16(f, at + 2, 1);		// file index
		put32(f, at + 4, (int)i == lo.bad_iss_index ? 0x7ffffff0u : iss[i]);
		put32(f, at + 8, syms[i].value);
		put32(f, at + 12, 0x06000000);	// text, procedure
	}

	put16(f, 0, lo.magic);
	put16(f, 2, 1);				// sections
	put32(f, 8, lo.symhdr_offset ? lo.symhdr_offset : (uint32_t)symhdr_at);
	put32(f, 12, lo.symhdr_size);
	put16(f, 16, aouthdr_size);
	put16(f, symhdr_at, 0x7009);		// symbolic-header magic
	put32(f, symhdr_at + 16 * 4, (uint32_t)strings.size());
	put32(f, symhdr_at + 17 * 4, lo.strings_past_end ? (uint32_t)f.size() + 0x1000000 : (uint32_t)str_at);
	put32(f, symhdr_at + 22 * 4, (uint32_t)syms.size() + lo.count_extra);
	put32(f, symhdr_at + 23 * 4, lo.table_offset ? (uint32_t)lo.table_offset : (uint32_t)sym_at);
	return f;
}

// file() writes the bytes to a new file and returns its descriptor; the previous one goes.
class Ecoff : public testing::Test {
protected:
	void TearDown() override { discard(); }

	void discard()
	{
		if (fd_ != -1)
			::close(fd_);
		if (!path_.empty())
			::unlink(path_.c_str());
		fd_ = -1;
		path_.clear();
	}

	int file(const std::vector<uint8_t> &bytes)
	{
		discard();
		path_ = testing::TempDir() + "ecoffXXXXXX";
		fd_ = ::mkstemp(path_.data());
		EXPECT_NE(fd_, -1);
		EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), (ssize_t)bytes.size());
		return fd_;
	}

	int fd_ = -1;
	std::string path_;
};

const std::vector<Sym> program = {
	{ "__start", 0x00400000 },
	{ "main", 0x00400120 },
	{ "environ", 0x10000040 },
	{ "exit", 0x00400480 },
	{ "_gp", 0x10008000 },
};

// Entries start with leftovers, so that clearing them shows.
std::vector<vxlib::nlist> names(std::initializer_list<const char *> list)
{
	std::vector<vxlib::nlist> v;
	for (const char *n : list)
		v.push_back({ n, 0x7f, 9, 99, 0xdeadbeef });
	v.push_back({ nullptr, 0, 0, 0, 0 });
	return v;
}

void expect_found(const vxlib::nlist &e, uint32_t value)
{
	SCOPED_TRACE(e.n_name);
	EXPECT_EQ(e.n_value, value);
	EXPECT_EQ(e.n_type, 1);
	EXPECT_EQ(e.n_other, 0);
	EXPECT_EQ(e.n_desc, 0);
}

void expect_cleared(const vxlib::nlist &e)
{
	SCOPED_TRACE(e.n_name);
	EXPECT_EQ(e.n_value, 0u);
	EXPECT_EQ(e.n_type, 0);
	EXPECT_EQ(e.n_other, 0);
	EXPECT_EQ(e.n_desc, 0);
}

TEST_F(Ecoff, FindsNamesWithOneLeadingUnderscoreDropped)
{
	auto list = names({ "_main", "_environ", "_nosuch" });
	EXPECT_EQ(vxlib::__fdnlist_ecoff(file(ecoff_file(program)), list.data()), 1);
	expect_found(list[0], 0x00400120);
	expect_found(list[1], 0x10000040);
	expect_cleared(list[2]);
}

TEST_F(Ecoff, OnlyOneUnderscoreIsDropped)
{
	auto list = names({ "exit", "__gp", "___start", "__start" });
	EXPECT_EQ(vxlib::__fdnlist_ecoff(file(ecoff_file(program)), list.data()), 1);
	expect_found(list[0], 0x00400480);	// no underscore: compared as it is
	expect_found(list[1], 0x10008000);	// looked up as "_gp"
	expect_found(list[2], 0x00400000);	// looked up as "__start"
	expect_cleared(list[3]);		// looked up as "_start", which is not there
}

TEST_F(Ecoff, AllFoundGivesZeroAndBothMagicsAreExecutables)
{
	for (uint16_t magic : { 0x0162, 0x0142 }) {
		SCOPED_TRACE(magic);
		Layout lo;
		lo.magic = magic;
		auto list = names({ "_main", "_exit" });
		EXPECT_EQ(vxlib::__fdnlist_ecoff(file(ecoff_file(program, lo)), list.data()), 0);
		expect_found(list[0], 0x00400120);
		expect_found(list[1], 0x00400480);
	}
}

TEST_F(Ecoff, EmptyListsAndEmptyTables)
{
	std::vector<vxlib::nlist> none = { { nullptr, 0, 0, 0, 0 } };
	EXPECT_EQ(vxlib::__fdnlist_ecoff(file(ecoff_file(program)), none.data()), 0);
	std::vector<vxlib::nlist> empty_name = { { "", 0, 0, 0, 0 }, { "_main", 0, 0, 0, 0 },
		{ nullptr, 0, 0, 0, 0 } };
	EXPECT_EQ(vxlib::__fdnlist_ecoff(fd_, empty_name.data()), 0);
	EXPECT_EQ(empty_name[1].n_value, 0u);	// the list ended before it

	auto list = names({ "_main", "_exit" });
	EXPECT_EQ(vxlib::__fdnlist_ecoff(file(ecoff_file({})), list.data()), 2);
	expect_cleared(list[0]);
	expect_cleared(list[1]);
}

// Files that are no executables of this kind: -1 and the list as it was.
TEST_F(Ecoff, UnusableFilesFailAndLeaveTheList)
{
	struct Bad {
		const char *what;
		std::vector<uint8_t> bytes;
	};
	Layout wrong_magic, wrong_size, too_many, symhdr_before, table_before;
	wrong_magic.magic = 0x0160;
	wrong_size.symhdr_size = 95;
	too_many.count_extra = 1;
	symhdr_before.symhdr_offset = 0xffffff00;	// -256 if taken as signed
	table_before.table_offset = -64;
	std::vector<uint8_t> valid = ecoff_file(program);
	std::vector<Bad> bad = {
		{ "another magic", ecoff_file(program, wrong_magic) },
		{ "symbolic-header size not 96", ecoff_file(program, wrong_size) },
		{ "symbol table past the end", ecoff_file(program, too_many) },
		{ "symbolic header at 0xffffff00", ecoff_file(program, symhdr_before) },
		{ "symbol table at a negative offset", ecoff_file(program, table_before) },
		{ "75 bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 75) },
		{ "symbolic header cut short", std::vector<uint8_t>(valid.begin(), valid.begin() + symhdr_at + 95) },
		{ "empty", {} },
	};
	for (const Bad &b : bad) {
		SCOPED_TRACE(b.what);
		auto list = names({ "_main" });
		EXPECT_EQ(vxlib::__fdnlist_ecoff(file(b.bytes), list.data()), -1);
		EXPECT_EQ(list[0].n_value, 0xdeadbeefu);
		EXPECT_EQ(list[0].n_type, 0x7f);
	}
	auto list = names({ "_main" });
	EXPECT_EQ(vxlib::__fdnlist_ecoff(-1, list.data()), -1);
}

TEST_F(Ecoff, FilesOf4GBOrMoreAreTooLarge)
{
	int fd = file(ecoff_file(program));
	ASSERT_EQ(::ftruncate(fd, (off_t)1 << 32), 0);
	auto list = names({ "_main" });
	errno = 0;
	EXPECT_EQ(vxlib::__fdnlist_ecoff(fd, list.data()), -1);
	EXPECT_EQ(errno, 27);	// EFBIG
}

// Names the file places outside itself are never read: such a symbol matches nothing.
TEST_F(Ecoff, StringOffsetsPastTheEndMatchNothing)
{
	Layout one_bad;
	one_bad.bad_iss_index = 1;	// "main"
	auto list = names({ "_main", "_exit" });
	EXPECT_EQ(vxlib::__fdnlist_ecoff(file(ecoff_file(program, one_bad)), list.data()), 1);
	expect_cleared(list[0]);
	expect_found(list[1], 0x00400480);

	Layout table_gone;
	table_gone.strings_past_end = true;
	list = names({ "_main", "_exit" });
	EXPECT_EQ(vxlib::__fdnlist_ecoff(file(ecoff_file(program, table_gone)), list.data()), 2);
	expect_cleared(list[0]);
	expect_cleared(list[1]);
}

TEST_F(Ecoff, ANameCutOffByTheEndOfTheFileMatchesNothing)
{
	Layout lo;
	lo.strings_last = true;
	lo.last_name_unterminated = true;
	std::vector<Sym> syms = { { "main", 0x400120 }, { "tail", 0x400800 } };
	auto list = names({ "_main", "_tail" });
	EXPECT_EQ(vxlib::__fdnlist_ecoff(file(ecoff_file(syms, lo)), list.data()), 1);
	expect_found(list[0], 0x400120);
	expect_cleared(list[1]);
}

} // namespace
