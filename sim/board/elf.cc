/*
 * Copies an executable's segments into simulated RAM and builds a table that puts names to
 * addresses. load_elf checks the file header, copies the segments, collects symbols and last calls
 * finish, which sorts the table. lookup depends on that order because it does a binary search,
 * while find scans from the start. Headers and symbol entries are read through get, which refuses
 * to go past the end of the file buffer.
 */
#include "board/elf.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sim {

namespace {

template <typename T> bool get(const std::vector<uint8_t> &f, uint64_t off, T &v)
{
	// off is 64-bit, so the sums of 32-bit file fields passed in cannot wrap and slip under this
	// check.
	if (off + sizeof(T) > f.size())
		return false;
	std::memcpy(&v, f.data() + off, sizeof(T));
	return true;
}

struct Ehdr {
	uint8_t ident[16];
	uint16_t type, machine;
	uint32_t version, entry, phoff, shoff, flags;
	uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
struct Phdr {
	uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};
struct Shdr {
	uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize;
};
struct Sym {
	uint32_t name, value, size;
	uint8_t info, other;
	uint16_t shndx;
};

} // namespace

void Symbols::add(uint32_t addr, uint32_t size, std::string name)
{
	syms_.push_back(Sym{addr, size, std::move(name)});
}

void Symbols::finish(uint32_t end)
{
	end_ = end;
	// The stable sort keeps symbols at one address in the order they were added, and lookup takes
	// the last of them.
	std::stable_sort(syms_.begin(), syms_.end(),
			 [](const Sym &a, const Sym &b) { return a.addr < b.addr; });
}

std::string Symbols::lookup(uint32_t addr) const
{
	// Finds the first symbol above addr; the one before it is the candidate. With a symbol at
	// 0x80001000 of size 0x20 and the next at 0x80001040, address 0x80001010 gives the first name
	// with +0x10, while 0x80001030 gives an empty string.
	auto it = std::upper_bound(syms_.begin(), syms_.end(), addr,
				   [](uint32_t a, const Sym &s) { return a < s.addr; });
	if (it == syms_.begin() || addr >= end_)
		return "";
	--it;
	// Prefer a sized symbol that covers the address among those at the same place.
	if (it->size && addr - it->addr >= it->size)
		return "";
	uint32_t off = addr - it->addr;
	if (!off)
		return it->name;
	char buf[16];
	std::snprintf(buf, sizeof buf, "+0x%x", off);
	return it->name + buf;
}

bool Symbols::find(const std::string &name, uint32_t &addr) const
{
	for (const Sym &s : syms_)
		if (s.name == name) {
			addr = s.addr;
			return true;
		}
	return false;
}

bool load_elf(const std::string &path, uint8_t *ram, uint32_t ram_size, ElfImage &out,
	      std::string &error)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		error = path + ": cannot open";
		return false;
	}
	std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	Ehdr eh;
	if (!get(f, 0, eh) || std::memcmp(eh.ident, "\177ELF", 4) != 0) {
		error = path + ": not an ELF file";
		return false;
	}
	if (eh.ident[4] != 1 || eh.ident[5] != 1 || eh.machine != 8) {
		error = path + ": not a 32-bit little-endian MIPS image";
		return false;
	}
	if (eh.type != 2) {
		error = path + ": not an executable";
		return false;
	}
	out.entry = eh.entry;
	out.low = UINT32_MAX;
	out.high = 0;
	uint32_t vend = 0;
	for (unsigned i = 0; i < eh.phnum; i++) {
		Phdr ph;
		if (!get(f, (uint64_t)eh.phoff + (uint64_t)i * eh.phentsize, ph)) {
			error = path + ": truncated program headers";
			return false;
		}
		if (ph.type != 1 || ph.memsz == 0)	// PT_LOAD
			continue;
		if (ph.vaddr < 0x80000000u || ph.vaddr >= 0xc0000000u) {
			error = path + ": segment not in KSEG0 or KSEG1";
			return false;
		}
		// Clearing the top three bits maps both windows to the same RAM: 0x80002000 and 0xa0002000
		// each become 0x2000.
		uint32_t pa = ph.vaddr & 0x1fffffff;
		// A filesz above memsz would make the memset length below wrap, and the 64-bit sum keeps a
		// huge memsz from wrapping under ram_size.
		if (ph.filesz > ph.memsz || (uint64_t)pa + ph.memsz > ram_size) {
			error = path + ": segment does not fit in memory";
			return false;
		}
		if ((uint64_t)ph.offset + ph.filesz > f.size()) {
			error = path + ": truncated segment";
			return false;
		}
		std::memcpy(ram + pa, f.data() + ph.offset, ph.filesz);
		std::memset(ram + pa + ph.filesz, 0, ph.memsz - ph.filesz);
		out.low = std::min(out.low, pa);
		out.high = std::max(out.high, pa + ph.memsz);
		// Virtual, unlike low and high, because symbol values and the addresses given to lookup
		// are virtual.
		vend = std::max(vend, ph.vaddr + ph.memsz);
	}
	if (out.high == 0) {
		error = path + ": nothing to load";
		return false;
	}
	// Symbols (optional).
	for (unsigned i = 0; i < eh.shnum; i++) {
		Shdr sh, strh;
		// RAM is complete by now, so an unreadable section header costs only its symbols and does
		// not fail the load.
		if (!get(f, (uint64_t)eh.shoff + (uint64_t)i * eh.shentsize, sh) || sh.type != 2)
			continue;
		if (!get(f, (uint64_t)eh.shoff + (uint64_t)sh.link * eh.shentsize, strh))
			continue;
		for (uint64_t o = sh.offset; o + sizeof(Sym) <= (uint64_t)sh.offset + sh.size;
		     o += sizeof(Sym)) {
			Sym s;
			if (!get(f, o, s))
				break;
			unsigned type = s.info & 15;
			// Leaves out undefined symbols, zero values, and types other than untyped, object and
			// function, such as section and file entries.
			if (s.shndx == 0 || s.value == 0 || (type != 0 && type != 1 && type != 2))
				continue;
			uint64_t no = (uint64_t)strh.offset + s.name;
			if (no >= f.size())
				continue;
			const char *nm = (const char *)f.data() + no;
			size_t len = strnlen(nm, f.size() - no);
			if (!len || nm[0] == '$' || (nm[0] == '.' && nm[1] == 'L'))
				continue;
			out.symbols.add(s.value, s.size, std::string(nm, len));
		}
	}
	out.symbols.finish(vend);
	return true;
}

} // namespace sim
