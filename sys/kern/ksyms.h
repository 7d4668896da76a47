/* The kernel symbol table service. */
#ifndef _KERN_KSYMS_H_
#define _KERN_KSYMS_H_

#include "kern/types.h"

KERNEL_BEGIN

/* An ELF32 symbol. */
struct ksym {
	uint32_t	st_name;	/* offset into the string area */
	uint32_t	st_value;
	uint32_t	st_size;
	uint8_t		st_info;	/* binding << 4 | type */
	uint8_t		st_other;
	uint16_t	st_shndx;
};
static_assert(sizeof(struct ksym) == 16, "an ELF32 symbol is 16 bytes");

constexpr int KSYM_BIND_GLOBAL = 1;
constexpr int KSYM_TYPE_NONE = 0, KSYM_TYPE_OBJECT = 1, KSYM_TYPE_FUNC = 2,
	KSYM_TYPE_SECTION = 3, KSYM_TYPE_FILE = 4;
constexpr uint16_t KSYM_SHN_ABS = 0xfff1;
static inline int ksym_bind(const struct ksym *s) { return s->st_info >> 4; }
static inline int ksym_type(const struct ksym *s) { return s->st_info & 0xf; }

/* ksyms_getname flags. */
constexpr int KSYMS_EXACT = 0x2;	/* the value must equal the address */
constexpr int KSYMS_PROC = 0x40;	/* functions only */
constexpr int KSYMS_ANY = 0x80;		/* every type */

/* One symbol table: the kernel's own, or a module's. */
struct symtab {
	struct symtab	*sd_next, *sd_prev;
	const char	*sd_name;
	struct ksym	*sd_symstart;
	char		*sd_strstart;
	uint32_t	sd_symsize;	/* bytes, a multiple of 16 */
	uint32_t	sd_strsize;
	bool		sd_owned;	/* the service allocated the areas and the name */
};

/* A node of the name index: a child <= 0 is a leaf for symbol -child. */
struct ksyms_node {
	int16_t	sy_bitno;
	int16_t	sy_left;
	int16_t	sy_right;
};

extern int ksyms_ready;
extern struct symtab kernel_symbol_table;
extern struct symtab *symbol_table_list;	/* head of the list */
extern struct ksyms_node *symb;
extern int symbol_tree_root;

/* The board start-up hands over the kernel's own table (size 0: none). */
void ksyms_init(int size, void *start, void *end);
int ksyms_getval(const char *mod, const char *sym, unsigned long *val, int flag);

/*
 * The symbol with the greatest value at or below the address (flags: 0x40 functions only,
 * 0x80 any type, 0x2 the value must equal the address): 0 with its table and name, or
 * ENOENT.
 */
int ksyms_getname(const char **mod, const char **sym, vaddr_t v, int flags);
/* The same, also giving the symbol's value (names need not be unique). */
int ksyms_getname_value(const char **mod, const char **sym, unsigned long *valp, vaddr_t v,
    int flags);
int ksyms_addsymtab(const char *mod, void *symstart, uint32_t symsize, char *strstart);
int ksyms_delsymtab(const char *mod);
int ksyms_rensymtab(const char *old, const char *newname);
int ksyms_sift(const char *mod, const char *sym, int mode);
void ksymsattach(int n);

#ifdef VORLIX_HOST
/* Forget every table and the index, so that each test starts uninitialised. */
void ksyms_reset_for_test(void);
#endif

KERNEL_END

#endif
