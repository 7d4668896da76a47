// The kernel symbol table service: the kernel's own table (compacted in place where the
// boot loader left it) and the tables of loaded modules, answering name-to-value and
// address-to-name questions for the debugger and the module loader.
#include "kern/errno.h"
#include "kern/exec_elf.h"
#include "kern/ksyms.h"
#include "kern/malloc.h"
#include "kern/systm.h"

// Keeps symbol tables on one linked list and answers lookups by walking it. ksyms_init checks the
// ELF image, packs its symbols, links the kernel's table at the head and sets ksyms_ready; until
// then ksyms_getval and the address lookups return ENOENT. ksymsattach does its work only after
// that, building a bit tree that speeds up name lookups in the kernel's table alone. Module tables
// are private copies, appended by ksyms_addsymtab and freed by ksyms_delsymtab. The list, the tree
// and the ready flag are shared globals, and no function here takes a lock around them.
KERNEL_BEGIN

int ksyms_ready;	/* the kernel's own table was accepted */
struct symtab kernel_symbol_table;
struct symtab *symbol_table_list;
// Tree nodes, numbered from 1 because a root of 0 means an empty tree. Null until ksymsattach has
// run.
struct ksyms_node *symb;
// Above 0 this is a node number in symb; below 0 it is the negated index of a symbol. The links
// inside the nodes use the same signs.
int symbol_tree_root;

// ksyms_rensymtab compares this pointer, not the text, to tell the static name from an allocated
// one.
static const char kernel_table_name[] = "vorlix";

namespace {

struct Elf32_Shdr {
	uint32_t sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size, sh_link, sh_info,
		sh_addralign, sh_entsize;
};
static_assert(sizeof(Elf32_Shdr) == 40, "ELF32 section header is 40 bytes");
constexpr uint32_t SHT_SYMTAB = 2;

// Goes to the tail so that tables already present are still searched first.
void
list_append(struct symtab *st)
{
	st->sd_next = nullptr;
	if (symbol_table_list == nullptr) {
		st->sd_prev = nullptr;
		symbol_table_list = st;
		return;
	}
	struct symtab *t = symbol_table_list;
	while (t->sd_next != nullptr)
		t = t->sd_next;
	t->sd_next = st;
	st->sd_prev = t;
}

void
list_insert_head(struct symtab *st)
{
	st->sd_prev = nullptr;
	st->sd_next = symbol_table_list;
	if (symbol_table_list != nullptr)
		symbol_table_list->sd_prev = st;
	symbol_table_list = st;
}

void
list_remove(struct symtab *st)
{
	if (st->sd_prev != nullptr)
		st->sd_prev->sd_next = st->sd_next;
	else
		symbol_table_list = st->sd_next;
	if (st->sd_next != nullptr)
		st->sd_next->sd_prev = st->sd_prev;
	st->sd_next = st->sd_prev = nullptr;
}

struct symtab *
find_table(const char *name)
{
	for (struct symtab *t = symbol_table_list; t != nullptr; t = t->sd_next)
		if (strcmp(t->sd_name, name) == 0)
			return t;
	return nullptr;
}

// sd_symsize is in bytes, and the division ignores a partial entry at the end.
inline uint32_t
nsyms(const struct symtab *t)
{
	return t->sd_symsize / sizeof(struct ksym);
}

inline const char *
symname(const struct symtab *t, const struct ksym *s)
{
	return t->sd_strstart + s->st_name;
}

/* Bit n of a name: bit n mod 8 of byte n / 8; past the terminating NUL every bit is 0. */
int
name_bit(const char *name, size_t len, int n)
{
	size_t byte = static_cast<size_t>(n) / 8;
	if (byte >= len)
		return 0;
	// Bits count from the low end of each byte. Bit 8 is the lowest bit of the second character: 0
	// for "ab" (b is 0x62) and 1 for "ac" (c is 0x63).
	return (static_cast<unsigned char>(name[byte]) >> (n % 8)) & 1;
}

/* The symbol of the name index a name leads to, or -1 for an empty tree. */
int
index_leaf(const char *name, size_t len)
{
	int node = symbol_tree_root;
	if (node == 0)
		return -1;
	// The walk tests only the bits its nodes name, so a name that is not in the tree still ends at
	// some symbol. The caller has to compare the full name.
	while (node > 0)
		node = name_bit(name, len, symb[node].sy_bitno) ? symb[node].sy_right
		    : symb[node].sy_left;
	return -node;
}

const struct ksym *
find_symbol(const struct symtab *t, const char *name)
{
	// The tree holds indexes into the kernel's table only. A miss falls through to the scan, which
	// also finds local symbols and those beyond the tree's limit.
	if (t == &kernel_symbol_table && symb != nullptr && symbol_tree_root != 0) {
		int i = index_leaf(name, strlen(name));
		if (i > 0 && static_cast<uint32_t>(i) < nsyms(t) &&
		    strcmp(symname(t, &t->sd_symstart[i]), name) == 0)
			return &t->sd_symstart[i];
	}
	for (uint32_t i = 0; i < nsyms(t); i++) {
		const struct ksym *s = &t->sd_symstart[i];
		const char *sn = symname(t, s);
		// Two characters are compared before the cost of strcmp. For an empty name the second is
		// not read, since it would lie past the NUL.
		if (sn[0] != name[0] || (name[0] != '\0' && sn[1] != name[1]))
			continue;
		if (strcmp(sn, name) == 0)
			return s;
	}
	return nullptr;
}

/* The module-boundary symbols a module may define anew, under its own qualified name. */
bool
qualifiable(const char *name)
{
	static const char *const names[] = {"_bss_start", "__bss_start", "_bss_end__",
	    "__bss_end__", "_edata", "_end", "__end", "__end__"};
	for (const char *n : names)
		if (strcmp(n, name) == 0)
			return true;
	// 17 and 16 are the lengths of the two prefixes, so whatever link set name follows is
	// accepted.
	return strncmp(name, "__start_link_set_", 17) == 0 ||
	    strncmp(name, "__stop_link_set_", 16) == 0;
}

char *
copy_string(const char *s)
{
	size_t n = strlen(s) + 1;
	char *c = static_cast<char *>(malloc(n, M_DEVBUF, M_WAITOK));
	memcpy(c, s, n);
	return c;
}

} // namespace

void
ksyms_init(int size, void *start, void *end)
{
	(void)end;
	if (size < 1) {
		printf("[ Kernel symbol table missing! ]\n");
		return;
	}
	if ((reinterpret_cast<unsigned long>(start) & 3) != 0) {
		printf("[ Kernel symbol table has bad start address %p ]\n", start);
		return;
	}
	unsigned char *base = static_cast<unsigned char *>(start);
	const uint32_t total = static_cast<uint32_t>(size);
	const struct Elf32_Ehdr *eh = static_cast<const struct Elf32_Ehdr *>(start);
	if (total < sizeof *eh || eh->e_ident[0] != 0x7f || eh->e_ident[1] != 'E' ||
	    eh->e_ident[2] != 'L' || eh->e_ident[3] != 'F' || eh->e_ident[4] != 1 ||
	    eh->e_ident[6] > 1) {
		printf("[ Kernel symbol table invalid! ]\n");
		return;
	}

	// Everything the table names must lie inside it, and the strings past the symbols
	// (compaction overwrites everything before the end of the symbol array).
	uint32_t shoff = eh->e_shoff, shnum = eh->e_shnum;
	struct ksym *syms = nullptr;
	char *strs = nullptr;
	uint32_t symsize = 0, strsize = 0;
	// Dividing the remaining space by the header size avoids a product that could overflow.
	// Headers are then copied out with memcpy, so shoff need not be aligned.
	if (shoff <= total && shnum <= (total - shoff) / sizeof(Elf32_Shdr)) {
		for (uint32_t i = 0; i < shnum; i++) {
			Elf32_Shdr sh, link;
			memcpy(&sh, base + shoff + i * sizeof sh, sizeof sh);
			if (sh.sh_type != SHT_SYMTAB || sh.sh_offset == 0 || sh.sh_link >= shnum)
				continue;
			memcpy(&link, base + shoff + sh.sh_link * sizeof link, sizeof link);
			if (link.sh_offset == 0)
				continue;
			// Each offset is checked against total before it is subtracted, so the unsigned
			// differences cannot wrap. The final NUL keeps string reads inside the section. A
			// candidate that fails here ends the search, and the table is rejected.
			if (sh.sh_offset > total || sh.sh_size > total - sh.sh_offset ||
			    (sh.sh_offset & 3) != 0 || link.sh_offset > total ||
			    link.sh_size > total - link.sh_offset || link.sh_size == 0 ||
			    base[link.sh_offset + link.sh_size - 1] != '\0' ||
			    link.sh_offset < sh.sh_offset + sh.sh_size)
				break;
			syms = reinterpret_cast<struct ksym *>(base + sh.sh_offset);
			symsize = sh.sh_size - sh.sh_size % sizeof(struct ksym);
			strs = reinterpret_cast<char *>(base + link.sh_offset);
			strsize = link.sh_size;
			break;
		}
	}
	if (syms == nullptr || symsize == 0) {
		printf("[ Kernel symbol table invalid! ]\n");
		return;
	}

	// Packing writes from the start of the image, over the ELF header, so shoff and shnum were
	// read beforehand. Since kept never exceeds i, a write cannot reach a symbol that is still to
	// be read.
	struct ksym *out = reinterpret_cast<struct ksym *>(base);
	uint32_t n = symsize / sizeof(struct ksym), kept = 0;
	for (uint32_t i = 0; i < n; i++) {
		struct ksym s;
		memcpy(&s, &syms[i], sizeof s);
		// Entry 0 is kept whatever it holds, so real symbols start at index 1 and the tree can use
		// negated indexes without meeting 0.
		if (i != 0) {
			if (s.st_name == 0 || s.st_name >= strsize)
				continue;
			const char *nm = strs + s.st_name;
			int type = s.st_info & 0xf;
			if (type == KSYM_TYPE_FILE)
				continue;
			if (type == KSYM_TYPE_NONE && s.st_value == 0 && strcmp(nm, "*ABS*") == 0)
				continue;
			if (type == KSYM_TYPE_NONE && strcmp(nm, "gcc2_compiled.") == 0)
				continue;
			s.st_shndx = KSYM_SHN_ABS;
		} else if (s.st_name >= strsize) {
			s.st_name = 0;
		}
		memcpy(&out[kept++], &s, sizeof s);
	}

	kernel_symbol_table.sd_name = kernel_table_name;
	kernel_symbol_table.sd_symstart = out;
	kernel_symbol_table.sd_strstart = strs;
	kernel_symbol_table.sd_symsize = kept * sizeof(struct ksym);
	kernel_symbol_table.sd_strsize = strsize;
	kernel_symbol_table.sd_owned = false;
	list_insert_head(&kernel_symbol_table);
	ksyms_ready = 1;
}

int
ksyms_getval(const char *mod, const char *sym, unsigned long *val, int flag)
{
	if (!ksyms_ready)
		return ENOENT;
	// List order decides between tables: the first acceptable match wins. With flag 0, a match
	// that is not global is passed over and the search moves to the next table.
	for (struct symtab *t = symbol_table_list; t != nullptr; t = t->sd_next) {
		if (mod != nullptr && strcmp(t->sd_name, mod) != 0)
			continue;
		const struct ksym *s = find_symbol(t, sym);
		if (s == nullptr)
			continue;
		if (flag == 0 && ksym_bind(s) != KSYM_BIND_GLOBAL)
			continue;
		*val = s->st_value;
		return 0;
	}
	return ENOENT;
}

int
ksyms_getname(const char **mod, const char **sym, vaddr_t v, int flags)
{
	return ksyms_getname_value(mod, sym, nullptr, v, flags);
}

int
ksyms_getname_value(const char **mod, const char **sym, unsigned long *valp, vaddr_t v,
    int flags)
{
	if (!ksyms_ready || symbol_table_list == nullptr)
		return ENOENT;
	const struct symtab *bt = nullptr;
	const struct ksym *best = nullptr;
	unsigned long bestval = 0;
	for (const struct symtab *t = symbol_table_list; t != nullptr; t = t->sd_next) {
		for (uint32_t i = 0; i < nsyms(t); i++) {
			const struct ksym *s = &t->sd_symstart[i];
			int type = ksym_type(s);
			if (type == KSYM_TYPE_NONE)
				continue;
			// KSYMS_PROC takes precedence over KSYMS_ANY. With neither flag, only objects and
			// functions count.
			if ((flags & KSYMS_PROC) != 0) {
				if (type != KSYM_TYPE_FUNC)
					continue;
			} else if ((flags & KSYMS_ANY) == 0 && type != KSYM_TYPE_OBJECT &&
			    type != KSYM_TYPE_FUNC) {
				continue;
			}
			unsigned long val = s->st_value;
			// Picks the closest symbol at or below v. With symbols at 0x1000 and 0x1040, v =
			// 0x1050 gives 0x1040, or ENOENT under KSYMS_EXACT. On equal values the first one
			// found stays, and a symbol of value 0 is never chosen.
			if (val <= v && val > bestval) {
				bestval = val;
				best = s;
				bt = t;
			}
		}
	}
	if (best == nullptr || ((flags & KSYMS_EXACT) != 0 && bestval != v))
		return ENOENT;
	// The strings handed back point into the table itself, so they last only until ksyms_delsymtab
	// frees a module's table.
	if (mod != nullptr)
		*mod = bt->sd_name;
	if (sym != nullptr)
		*sym = symname(bt, best);
	if (valp != nullptr)
		*valp = bestval;
	return 0;
}

// Works in two passes: the first marks and measures what to keep, the second copies it into
// buffers of that size. Symbols, strings and the module name are all copied, so the table does not
// depend on the caller's buffers afterwards.
int
ksyms_addsymtab(const char *mod, void *symstart, uint32_t symsize, char *strstart)
{
	if (find_table(mod) != nullptr)
		return EEXIST;
	const struct ksym *in = static_cast<const struct ksym *>(symstart);
	uint32_t n = symsize / sizeof(struct ksym);
	size_t modlen = strlen(mod);

	// A symbol is kept when its name is new, or (qualified) when it is a module
	// boundary the kernel also has; 0 drops it, 2 qualifies it.
	auto classify = [&](const struct ksym *s) -> int {
		if (ksym_bind(s) != KSYM_BIND_GLOBAL || s->st_name == 0)
			return 0;
		const char *nm = strstart + s->st_name;
		if (nm[0] == '\0')
			return 0;
		// Only global symbols of tables already linked are consulted. The new table is linked
		// last, so its own symbols do not clash with each other here.
		unsigned long known;
		if (ksyms_getval(nullptr, nm, &known, 0) != 0)
			return 1;
		if (known == s->st_value)
			return 0;
		if (qualifiable(nm))
			return 2;
		printf("%s: symbol '%s' redeclared with different value (%lx != %lx)\n", mod, nm,
		    known, static_cast<unsigned long>(s->st_value));
		return 0;
	};
	uint32_t kept = 0;
	size_t strbytes = 0;
	unsigned char *mark = static_cast<unsigned char *>(malloc(n ? n : 1, M_DEVBUF, M_WAITOK));
	for (uint32_t i = 0; i < n; i++) {
		mark[i] = static_cast<unsigned char>(classify(&in[i]));
		if (mark[i] == 0)
			continue;
		kept++;
		// For module "foo", a qualified "_end" is stored as "_end.foo": 4 + 1 for the name and its
		// NUL, plus 3 + 1 for the module and the dot, 9 bytes in all.
		strbytes += strlen(strstart + in[i].st_name) + 1 + (mark[i] == 2 ? modlen + 1 : 0);
	}

	struct ksym *syms = static_cast<struct ksym *>(
	    malloc(kept ? kept * sizeof(struct ksym) : 1, M_DEVBUF, M_WAITOK));
	char *strs = static_cast<char *>(malloc(strbytes + 1, M_DEVBUF, M_WAITOK));
	struct symtab *st = static_cast<struct symtab *>(malloc(sizeof *st, M_DEVBUF, M_WAITOK));
	// Offset 0 is the empty name, as in an ELF string area.
	strs[0] = '\0';
	size_t strused = 1;
	uint32_t used = 0;
	for (uint32_t i = 0; i < n; i++) {
		if (mark[i] == 0)
			continue;
		const char *nm = strstart + in[i].st_name;
		size_t need = strlen(nm) + 1 + (mark[i] == 2 ? modlen + 1 : 0);
		// The extra byte in the limit is the empty name at offset 0. Both passes compute the same
		// sizes, so this triggers only if the input changed in between.
		if (used >= kept || strused + need > strbytes + 1) {
			printf("addsym: too many symbols, skipping '%s'\n", nm);
			continue;
		}
		syms[used] = in[i];
		syms[used].st_name = static_cast<uint32_t>(strused);
		syms[used].st_shndx = KSYM_SHN_ABS;
		size_t l = strlen(nm);
		memcpy(strs + strused, nm, l);
		if (mark[i] == 2) {
			strs[strused + l] = '.';
			memcpy(strs + strused + l + 1, mod, modlen);
			l += modlen + 1;
		}
		strs[strused + l] = '\0';
		strused += l + 1;
		used++;
	}
	free(mark, M_DEVBUF);

	st->sd_name = copy_string(mod);
	st->sd_symstart = syms;
	st->sd_strstart = strs;
	st->sd_symsize = used * sizeof(struct ksym);
	st->sd_strsize = static_cast<uint32_t>(strused);
	st->sd_owned = true;
	list_append(st);
	return 0;
}

int
ksyms_delsymtab(const char *mod)
{
	struct symtab *st = find_table(mod);
	if (st == nullptr)
		return ENOENT;
	// Unlinking comes before freeing, so the list never leads to released memory.
	list_remove(st);
	// The kernel's own table lives where the boot loader put it: only unlinked.
	if (!st->sd_owned)
		return 0;
	free(st->sd_symstart, M_DEVBUF);
	free(st->sd_strstart, M_DEVBUF);
	free(const_cast<char *>(st->sd_name), M_DEVBUF);
	free(st, M_DEVBUF);
	return 0;
}

int
ksyms_rensymtab(const char *old, const char *newname)
{
	if (symbol_table_list == nullptr)
		return ENOENT;
	struct symtab *st = find_table(old);
	if (st == nullptr)
		return ENOENT;
	// This also refuses renaming a table to the name it already has.
	if (find_table(newname) != nullptr)
		return EEXIST;
	char *c = copy_string(newname);
	if (c == nullptr)
		return ENOMEM;
	const char *was = st->sd_name;
	st->sd_name = c;
	if (was != kernel_table_name)
		free(const_cast<char *>(was), M_DEVBUF);
	return 0;
}

// Prints names that contain sym anywhere; an empty sym matches every name. The result is ENOENT
// even when names were printed, so it does not tell whether there was a match.
int
ksyms_sift(const char *mod, const char *sym, int mode)
{
	for (const struct symtab *t = symbol_table_list; t != nullptr; t = t->sd_next) {
		if (mod != nullptr && strcmp(t->sd_name, mod) != 0)
			continue;
		size_t pl = strlen(sym);
		for (uint32_t i = 0; i < nsyms(t); i++) {
			const struct ksym *s = &t->sd_symstart[i];
			const char *nm = symname(t, s);
			bool hit = false;
			for (const char *p = nm; *p != '\0' || pl == 0; p++) {
				if (strncmp(p, sym, pl) == 0) {
					hit = true;
					break;
				}
				if (*p == '\0')
					break;
			}
			if (!hit)
				continue;
			db_printf("%s", nm);
			if (mode == 'F') {
				char c = ' ';
				switch (ksym_type(s)) {
				case KSYM_TYPE_OBJECT: c = '+'; break;
				case KSYM_TYPE_FUNC: c = '*'; break;
				case KSYM_TYPE_SECTION: c = '&'; break;
				case KSYM_TYPE_FILE: c = '/'; break;
				}
				db_printf("%c", c);
			}
			db_printf(" ");
		}
	}
	return ENOENT;
}

void
ksymsattach(int)
{
	// The tree is built once, and only from an accepted kernel table.
	if (symb != nullptr || !ksyms_ready)
		return;
	const struct symtab *t = &kernel_symbol_table;
	uint32_t n = nsyms(t);
	symb = static_cast<struct ksyms_node *>(
	    malloc(n ? n * sizeof(struct ksyms_node) : 1, M_DEVBUF, M_WAITOK | M_ZEROED));
	uint32_t limit = n;
	// Links are 16-bit signed, so symbol indexes must stay within 32767. Later symbols are left
	// out of the tree but are still found by the scan.
	if (n > 32767) {
		printf("Too many symbols for tree, skipping %d symbols\n", static_cast<int>(n - 32767));
		limit = 32767;
	}
	int nodes = 0;
	symbol_tree_root = 0;
	for (uint32_t i = 1; i < limit; i++) {
		const struct ksym *s = &t->sd_symstart[i];
		if (ksym_bind(s) != KSYM_BIND_GLOBAL)
			continue;
		const char *nm = symname(t, s);
		size_t len = strlen(nm);
		if (symbol_tree_root == 0) {
			symbol_tree_root = -static_cast<int>(i);
			continue;
		}
		// The existing symbol reached by the new name shares its longest common run of leading
		// bits with it, so comparing against this one alone locates the bit where the new node
		// belongs. For a repeated name the first symbol stays.
		int j = index_leaf(nm, len);
		const char *other = symname(t, &t->sd_symstart[j]);
		if (strcmp(other, nm) == 0)
			continue;
		size_t olen = strlen(other);
		size_t maxlen = (len > olen ? len : olen) + 1;
		int cix = 0;
		while (name_bit(nm, len, cix) == name_bit(other, olen, cix) &&
		    static_cast<size_t>(cix) < maxlen * 8)
			cix++;
		// Hang the new node above the first node on the path with a greater bit number.
		int16_t *link = nullptr;
		// Bit numbers must grow on every path downwards, or lookups would go astray. link
		// remembers the slot to redirect; it stays null when the new node becomes the root.
		int node = symbol_tree_root;
		while (node > 0 && symb[node].sy_bitno < cix) {
			link = name_bit(nm, len, symb[node].sy_bitno) ? &symb[node].sy_right
			    : &symb[node].sy_left;
			node = *link;
		}
		if (node > 0 && symb[node].sy_bitno == cix)
			printf("symb[rbit].bitno == cix!!!\n");
		int k = ++nodes;
		symb[k].sy_bitno = static_cast<int16_t>(cix);
		// The new symbol goes on the side its own bit selects, and the whole subtree found above
		// goes on the other, since its names share the opposite bit.
		if (name_bit(nm, len, cix)) {
			symb[k].sy_right = static_cast<int16_t>(-static_cast<int>(i));
			symb[k].sy_left = static_cast<int16_t>(node);
		} else {
			symb[k].sy_left = static_cast<int16_t>(-static_cast<int>(i));
			symb[k].sy_right = static_cast<int16_t>(node);
		}
		if (link != nullptr)
			*link = static_cast<int16_t>(k);
		else
			symbol_tree_root = k;
	}
}

#ifdef VORLIX_HOST
void
ksyms_reset_for_test(void)
{
	while (symbol_table_list != nullptr) {
		struct symtab *st = symbol_table_list;
		if (st->sd_owned) {
			// The head's own name finds the head first, so each round removes exactly one table.
			ksyms_delsymtab(st->sd_name);
		} else {
			list_remove(st);
		}
	}
	if (symb != nullptr)
		free(symb, M_DEVBUF);
	symb = nullptr;
	symbol_tree_root = 0;
	ksyms_ready = 0;
}
#endif

KERNEL_END
