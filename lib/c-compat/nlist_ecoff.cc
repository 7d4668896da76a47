/*
 * Name-list lookup in a MIPS ECOFF executable: the file is mapped read-only and its
 * external symbol table searched for the caller's names.
 *
 * Every offset the file gives is checked against the file's size in 64-bit arithmetic
 * before it is used, names included: a symbol whose name lies outside the file, or runs
 * to its end without a terminator, matches nothing.
 */
#include <cstddef>
#include <cstdint>

#include "c-compat/byteorder.h"
#include "c-compat/compat.h"

LIBC_BEGIN

/* File header: magic, symbolic-header offset and size. */
static constexpr uint16_t ecoff_magic_mipsel = 0x0162;
static constexpr uint16_t ecoff_magic_alt = 0x0142;
static constexpr uint64_t ecoff_exechdr_size = 76;
static constexpr size_t fh_magic = 0, fh_symptr = 8, fh_symsize = 12;

/* Symbolic header (96 bytes): external strings, count and table. */
static constexpr uint32_t ecoff_symhdr_size = 96;
static constexpr size_t sh_ext_strings = 17 * 4, sh_ext_count = 22 * 4, sh_ext_table = 23 * 4;

/* External symbol (16 bytes): flags and file index, string offset, value, type word. */
static constexpr uint64_t ecoff_extsym_size = 16;
static constexpr size_t es_name = 4, es_value = 8;

static constexpr uint64_t ecoff_max_size = 1ull << 32;

namespace {

struct ecoff_map {
	const uint8_t	*base = nullptr;
	uint64_t	size = 0;

	~ecoff_map()
	{
		if (base != nullptr)
			munmap(const_cast<uint8_t *>(base), (size_t)size);
	}
};

struct ecoff_externals {
	uint64_t	strings;	/* file offset of the external string table */
	uint64_t	table;		/* file offset of the first external symbol */
	int64_t		count;
};

} // namespace

static bool ecoff_map_file(int fd, ecoff_map *m)
{
	struct stat st;
	if (__fstat13(fd, &st) == -1)
		return false;
	if ((uint64_t)st.st_size >= ecoff_max_size) {
		*__errno() = EFBIG;
		return false;
	}
	void *p = _mmap(nullptr, (size_t)st.st_size, prot_read, map_private, fd, 0);
	if (p == map_failed)
		return false;
	m->base = (const uint8_t *)p;
	m->size = (uint64_t)st.st_size;
	return true;
}

static bool ecoff_find_externals(const ecoff_map &m, ecoff_externals *ext)
{
	if (m.size < ecoff_exechdr_size)
		return false;
	uint16_t magic = le16dec(m.base + fh_magic);
	if (magic != ecoff_magic_mipsel && magic != ecoff_magic_alt)
		return false;

	uint64_t symhdr = le32dec(m.base + fh_symptr);
	if (le32dec(m.base + fh_symsize) != ecoff_symhdr_size ||
	    symhdr + ecoff_symhdr_size > m.size)
		return false;

	const uint8_t *sh = m.base + symhdr;
	int64_t table = (int32_t)le32dec(sh + sh_ext_table);
	int64_t count = (int32_t)le32dec(sh + sh_ext_count);
	if (table < 0 || table + count * (int64_t)ecoff_extsym_size > (int64_t)m.size)
		return false;

	ext->strings = le32dec(sh + sh_ext_strings);
	ext->table = (uint64_t)table;
	ext->count = count;
	return true;
}

/* Clears the caller's entries and counts them. */
static int nlist_reset(struct nlist *list)
{
	int n = 0;
	for (struct nlist *p = list; p->n_name != nullptr && p->n_name[0] != '\0'; p++, n++) {
		p->n_type = 0;
		p->n_other = 0;
		p->n_desc = 0;
		p->n_value = 0;
	}
	return n;
}

/* Whether the NUL-terminated string at m.base + off, inside the file, is `want`. */
static bool ecoff_name_is(const ecoff_map &m, uint64_t off, const char *want)
{
	for (;; off++, want++) {
		if (off >= m.size)
			return false;
		if ((char)m.base[off] != *want)
			return false;
		if (*want == '\0')
			return true;
	}
}

/* The first entry whose name, less one leading underscore, is the symbol's. */
static struct nlist *nlist_match(const ecoff_map &m, uint64_t name_off, struct nlist *list)
{
	for (struct nlist *p = list; p->n_name != nullptr && p->n_name[0] != '\0'; p++) {
		const char *want = p->n_name;
		if (*want == '_')
			want++;
		if (ecoff_name_is(m, name_off, want))
			return p;
	}
	return nullptr;
}

int __fdnlist_ecoff(int fd, struct nlist *list)
{
	ecoff_map m;
	if (!ecoff_map_file(fd, &m))
		return -1;
	ecoff_externals ext;
	if (!ecoff_find_externals(m, &ext))
		return -1;

	int n = nlist_reset(list);
	if (ext.count == 0)
		return n;

	for (int64_t i = 0; i < ext.count; i++) {
		const uint8_t *es = m.base + ext.table + (uint64_t)i * ecoff_extsym_size;
		struct nlist *p = nlist_match(m, ext.strings + le32dec(es + es_name), list);
		if (p == nullptr)
			continue;
		p->n_value = le32dec(es + es_value);
		p->n_type = N_EXT;
		p->n_other = 0;
		p->n_desc = 0;
		if (--n == 0)
			return 0;
	}
	return n;
}

LIBC_END
