/*
 * The ELF files of the exec tests, built from their layout: a native program of two
 * segments (text with the headers, data whose file part ends mid-page, then bss) with
 * the native note and optionally an interpreter, and an interpreter linked at 0.
 * Malformed variants are patched copies of these.
 */
#ifndef _TESTS_HOST_KERN_EXEC_IMAGES_H_
#define _TESTS_HOST_KERN_EXEC_IMAGES_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kern/exec_elf.h"

namespace execimg {

using Bytes = std::vector<uint8_t>;

struct Seg {
	uint32_t type, offset, vaddr, filesz, memsz, flags, align;
};

/* The program's layout. */
constexpr uint32_t TEXT_VADDR = 0x400000, TEXT_FILESZ = 0x1200;
constexpr uint32_t DATA_VADDR = 0x411200, DATA_OFFSET = 0x1200, DATA_FILESZ = 0x300,
    DATA_MEMSZ = 0x2400;
constexpr uint32_t ENTRY = 0x400101;	/* low bits set: setregs clears them */
constexpr uint32_t NOTE_OFFSET = 0x200, INTERP_OFFSET = 0x240;
constexpr uint32_t FILE_SIZE = DATA_OFFSET + DATA_FILESZ;
/* The interpreter's. */
constexpr uint32_t LD_TEXT_FILESZ = 0x800, LD_DATA_VADDR = 0x3800, LD_DATA_OFFSET = 0x800,
    LD_DATA_FILESZ = 0x100, LD_DATA_MEMSZ = 0x1a00, LD_ENTRY = 0x40;
constexpr uint32_t LD_FILE_SIZE = LD_DATA_OFFSET + LD_DATA_FILESZ;

inline void put16(Bytes &b, size_t off, uint16_t v) { memcpy(&b[off], &v, 2); }
inline void put32(Bytes &b, size_t off, uint32_t v) { memcpy(&b[off], &v, 4); }
inline uint32_t get32(const Bytes &b, size_t off) { uint32_t v; memcpy(&v, &b[off], 4); return v; }

inline void
header(Bytes &b, uint16_t type, uint32_t entry, const std::vector<Seg> &segs)
{
	memcpy(&b[0], "\x7f" "ELF\x01\x01\x01", 7);
	put16(b, 16, type);
	put16(b, 18, 8);
	put32(b, 20, 1);
	put32(b, 24, entry);
	put32(b, 28, 52);		/* e_phoff */
	put16(b, 40, 52);
	put16(b, 42, 32);
	put16(b, 44, (uint16_t)segs.size());
	put16(b, 46, 40);
	for (size_t i = 0; i < segs.size(); i++) {
		size_t o = 52 + 32 * i;
		const Seg &s = segs[i];
		put32(b, o, s.type);
		put32(b, o + 4, s.offset);
		put32(b, o + 8, s.vaddr);
		put32(b, o + 12, s.vaddr);
		put32(b, o + 16, s.filesz);
		put32(b, o + 20, s.memsz);
		put32(b, o + 24, s.flags);
		put32(b, o + 28, s.align);
	}
}

/* Program header index of each kind in program(). */
constexpr int PH_PHDR = 0, PH_TEXT = 1, PH_DATA = 2, PH_NOTE = 3, PH_INTERP = 4;

inline Bytes
program(const char *interp = nullptr, bool note = true)
{
	Bytes b(FILE_SIZE, 0);
	std::vector<Seg> segs = {
		{vx::PT_PHDR, 52, TEXT_VADDR + 52, 0, 0, vx::PF_R, 4},
		{vx::PT_LOAD, 0, TEXT_VADDR, TEXT_FILESZ, TEXT_FILESZ, vx::PF_R | vx::PF_X, 0x1000},
		{vx::PT_LOAD, DATA_OFFSET, DATA_VADDR, DATA_FILESZ, DATA_MEMSZ, vx::PF_R | vx::PF_W,
		    0x1000},
		{vx::PT_NOTE, NOTE_OFFSET, TEXT_VADDR + NOTE_OFFSET, 24, 24, vx::PF_R, 4},
	};
	if (interp != nullptr)
		segs.push_back({vx::PT_INTERP, INTERP_OFFSET, TEXT_VADDR + INTERP_OFFSET,
		    (uint32_t)strlen(interp) + 1, (uint32_t)strlen(interp) + 1, vx::PF_R, 1});
	segs[PH_PHDR].filesz = segs[PH_PHDR].memsz = 32 * (uint32_t)segs.size();
	header(b, vx::ET_EXEC, ENTRY, segs);
	if (note) {
		put32(b, NOTE_OFFSET, 7);
		put32(b, NOTE_OFFSET + 4, 4);
		put32(b, NOTE_OFFSET + 8, 1);
		memcpy(&b[NOTE_OFFSET + 12], "Vorlix", 7);
	}
	if (interp != nullptr)
		memcpy(&b[INTERP_OFFSET], interp, strlen(interp) + 1);
	/* Recognisable text and data bytes. */
	for (uint32_t i = 0x400; i < TEXT_FILESZ; i++)
		b[i] = (uint8_t)(i * 7);
	for (uint32_t i = 0; i < DATA_FILESZ; i++)
		b[DATA_OFFSET + i] = (uint8_t)(0x80 + i);
	return b;
}

inline Bytes
interpreter()
{
	Bytes b(LD_FILE_SIZE, 0);
	header(b, vx::ET_DYN, LD_ENTRY, {
		{vx::PT_LOAD, 0, 0, LD_TEXT_FILESZ, LD_TEXT_FILESZ, vx::PF_R | vx::PF_X, 0x1000},
		{vx::PT_LOAD, LD_DATA_OFFSET, LD_DATA_VADDR, LD_DATA_FILESZ, LD_DATA_MEMSZ,
		    vx::PF_R | vx::PF_W, 0x1000},
	});
	for (uint32_t i = 0x100; i < LD_TEXT_FILESZ; i++)
		b[i] = (uint8_t)(0x31 * i);
	return b;
}

/* Offset of a field of program header i. */
inline size_t ph(int i, size_t field) { return 52 + 32 * (size_t)i + field; }
constexpr size_t P_TYPE = 0, P_OFFSET = 4, P_VADDR = 8, P_FILESZ = 16, P_MEMSZ = 20,
    P_FLAGS = 24, P_ALIGN = 28;

} // namespace execimg

#endif
