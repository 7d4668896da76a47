/*
 * 32-bit ELF as the loader reads it: the file and program headers (in this machine's
 * byte order), the auxiliary data handed from the loader to the stack builder, and the
 * ELF format's routines.
 */
#ifndef _KERN_EXEC_ELF_H_
#define _KERN_EXEC_ELF_H_

#include "kern/types.h"

KERNEL_BEGIN

struct exec_arginfo;
struct exec_image;
struct lwp;
struct proc;
struct ucred;
struct vmcmdset;
struct vnode;

constexpr int EI_NIDENT = 16;

struct Elf32_Ehdr {
	uint8_t		e_ident[EI_NIDENT];
	uint16_t	e_type;
	uint16_t	e_machine;
	uint32_t	e_version;
	uint32_t	e_entry;
	uint32_t	e_phoff;
	uint32_t	e_shoff;
	uint32_t	e_flags;
	uint16_t	e_ehsize;
	uint16_t	e_phentsize;
	uint16_t	e_phnum;
	uint16_t	e_shentsize;
	uint16_t	e_shnum;
	uint16_t	e_shstrndx;
};
static_assert(sizeof(struct Elf32_Ehdr) == 52, "ELF32 file header is 52 bytes");

struct Elf32_Phdr {
	uint32_t	p_type;
	uint32_t	p_offset;
	uint32_t	p_vaddr;
	uint32_t	p_paddr;
	uint32_t	p_filesz;
	uint32_t	p_memsz;
	uint32_t	p_flags;
	uint32_t	p_align;
};
static_assert(sizeof(struct Elf32_Phdr) == 32, "ELF32 program header is 32 bytes");

struct Elf32_Nhdr {
	uint32_t	n_namesz;
	uint32_t	n_descsz;
	uint32_t	n_type;
};

constexpr uint8_t ELFMAG[4] = {0x7f, 'E', 'L', 'F'};
constexpr int EI_CLASS = 4;
constexpr uint8_t ELFCLASS32 = 1;
constexpr uint16_t ET_EXEC = 2;
constexpr uint16_t ET_DYN = 3;
constexpr uint16_t EM_MIPS = 8;

constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t PT_INTERP = 3;
constexpr uint32_t PT_NOTE = 4;
constexpr uint32_t PT_PHDR = 6;

constexpr uint32_t PF_X = 1;
constexpr uint32_t PF_W = 2;
constexpr uint32_t PF_R = 4;

/* Refusal limits. */
constexpr uint16_t ELF_MAXSHNUM = 32768;
constexpr uint16_t ELF_MAXPHNUM = 128;
constexpr uint16_t ELF_MAXPHNUM_LOAD = 50;	/* what the loader reads */
constexpr uint32_t ELF_MAXINTERP = 1024;	/* PT_INTERP must be shorter */
constexpr uint32_t ELF_MAXNOTESZ = 1024;

/* Load positions: nothing chosen yet, and the link address. */
constexpr uint32_t ELFDEFNNAME_NO_ADDR = 0xffffffffu;
constexpr uint32_t ELF_LINK_ADDR = 0xfffffffeu;

/* The native OS note. */
constexpr uint32_t ELF_NOTE_TYPE_VORLIX = 1;
constexpr uint32_t ELF_NOTE_VORLIX_NAMESZ = 7;
constexpr uint32_t ELF_NOTE_VORLIX_DESCSZ = 4;
constexpr char ELF_NOTE_VORLIX_NAME[] = "Vorlix";

/* Auxiliary vector types. */
constexpr uint32_t AT_NULL = 0;
constexpr uint32_t AT_PHDR = 3;
constexpr uint32_t AT_PHENT = 4;
constexpr uint32_t AT_PHNUM = 5;
constexpr uint32_t AT_PAGESZ = 6;
constexpr uint32_t AT_BASE = 7;
constexpr uint32_t AT_FLAGS = 8;
constexpr uint32_t AT_ENTRY = 9;
constexpr uint32_t AT_EUID = 2000;
constexpr uint32_t AT_RUID = 2001;
constexpr uint32_t AT_EGID = 2002;
constexpr uint32_t AT_RGID = 2003;
constexpr int ELF_AUX_ENTRIES = 12;	/* pairs, the closing one included */

/* What the loader hands the stack builder (M_TEMP). */
struct elf_aux_args {
	uint32_t	entry;
	uint32_t	interp_base;
	uint32_t	phdr;
	uint32_t	phentsize;
	uint32_t	phnum;
};

int elf32_check_header(const struct Elf32_Ehdr *eh, int type);
int exec_elf32_makecmds(struct proc *p, struct exec_image *epp);
void elf32_load_psection(struct vmcmdset *vcset, struct vnode *vp, const struct Elf32_Phdr *ph,
    uint32_t *addr, uint32_t *size, u_int *prot, int flags);
int elf32_load_file(struct proc *p, struct exec_image *epp, char *path, struct vmcmdset *vcset,
    uint32_t *entryoff, struct elf_aux_args *ap, uint32_t *last);
int vorlix_elf32_signature(struct proc *p, struct exec_image *epp, const struct Elf32_Ehdr *eh);
int vorlix_elf32_probe(struct proc *p, struct exec_image *epp, void *eh, char *itp,
    uint32_t *pos);
int elf32_copyargs(struct proc *p, struct exec_image *epp, struct exec_arginfo *arginfo,
    uint32_t *stackp, void *argp);
int coredump_elf32(struct lwp *l, struct vnode *vp, struct ucred *cred);

KERNEL_END

#endif
