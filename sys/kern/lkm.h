/*
 * Loadable kernel modules: the module control device (character major 16), its request
 * records, the module table and the information record a module's entry fills in.
 *
 * A privileged program reserves text (and optionally symbol) space, copies the module in
 * pieces and declares it ready with its entry point; the kernel calls the entry, which
 * describes the module in an information record and calls lkmdispatch to install it.
 */
#ifndef _KERN_LKM_H_
#define _KERN_LKM_H_

#include "kern/queue.h"
#include "kern/sysent.h"
#include "kern/types.h"

KERNEL_BEGIN

struct bdevsw;
struct cdevsw;
struct cfattach;
struct cfdata;
struct cfdriver;
struct execsw;
struct vfsops;
struct vm_map;

constexpr int LKM_MAJOR = 16;
constexpr int LKM_VERSION = 2;			/* module interface version */
constexpr int LKM_ENVVER_LEN = 32;		/* longest compile-option string compared */
constexpr int LKM_MAXNAMELEN = 30;		/* longest name asked for by unload */
constexpr int LKM_PIECE_MAX = 512;		/* bytes of text or symbols per request */
constexpr int LKM_SYSCALL_SLOTS = 375;		/* slots 0..374 may take a system call */
extern const char lkm_kernel_options[];		/* ",DIAGNOSTIC" */

/* Module kinds. */
constexpr int LM_SYSCALL = 0;
constexpr int LM_VFS = 1;
constexpr int LM_DEV = 2;
constexpr int LM_STRMOD = 3;			/* no such kind in this kernel */
constexpr int LM_EXEC = 4;
constexpr int LM_COMPAT = 5;			/* an emulation */
constexpr int LM_MISC = 6;
constexpr int LM_DRV = 7;

/* Commands handed to a module's entry and to lkmdispatch. */
constexpr int LKM_E_LOAD = 1;
constexpr int LKM_E_UNLOAD = 2;
constexpr int LKM_E_STAT = 3;

/* Load states. */
constexpr int LKMS_IDLE = 0;
constexpr int LKMS_RESERVED = 1;
constexpr int LKMS_LOADING = 2;
constexpr int LKMS_UNLOADING = 8;

/* Requests of the module device. */
constexpr u_long LMRESERV = 0xc0244b04;
constexpr u_long LMLOADBUF = 0x80084b01;
constexpr u_long LMUNRESRV = 0x20004b02;
constexpr u_long LMREADY = 0x80044b03;		/* an address-wide word: the entry */
constexpr u_long LMUNLOAD = 0xc00c4b0a;
constexpr u_long LMSTAT = 0xc03c4b0b;
constexpr u_long LMLOADSYMS = 0x80084b0c;
constexpr u_long LMFORCE = 0x80044b0d;		/* int: non-zero skips the checks */

/*
 * The request records, little-endian words; kernel addresses are address-wide fields
 * (32 bits on the board), user addresses 32-bit fields.
 */
struct lmc_resrv {
	uint32_t	size;		/* text bytes (in) */
	uaddr32_t	name;		/* not used */
	int32_t		slot;		/* module id (out) */
	vaddr_t		addr;		/* text area (out) */
	uint32_t	unused1;
	uint32_t	sym_size;	/* symbol area bytes, 0 for none (in) */
	uint32_t	unused2;
	uint32_t	sym_symsize;	/* bytes of the symbol array at its start (in) */
	vaddr_t		sym_addr;	/* symbol area (out) */
};
struct lmc_loadbuf {
	uint32_t	cnt;
	uaddr32_t	data;
};
struct lmc_unload {
	int32_t		id;		/* -1: by name */
	uaddr32_t	name;
	int32_t		status;		/* not written */
};
struct lmc_stat {
	int32_t		id;		/* in/out; -1: by name */
	char		name[32];
	int32_t		offset;
	int32_t		type;
	vaddr_t		area;
	uint32_t	size;		/* kilobytes */
	vaddr_t		private_;	/* the information record */
	int32_t		ver;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct lmc_resrv) == 36, "reserve record");
static_assert(sizeof(struct lmc_stat) == 60, "status record");
#endif
static_assert(sizeof(struct lmc_loadbuf) == 8, "load record");
static_assert(sizeof(struct lmc_unload) == 12, "unload record");

/* The head of every module information record. */
struct lkm_any {
	int		lkm_type;
	const char	*lkm_name;
	int		lkm_offset;	/* kind-specific */
	int		lkm_modver;	/* LKM_VERSION */
	int		lkm_sysver;	/* kernel version it was built for */
	const char	*lkm_envver;	/* compile options */
};

struct lkm_syscall {
	struct lkm_any	lkm;
	const struct sysent *lkm_sysent;
	struct sysent	lkm_oldent;	/* the slot's entry before the load */
};

struct lkm_vfs {
	struct lkm_any	lkm;
	struct vfsops	*lkm_vfsops;
};

struct lkm_dev {
	struct lkm_any	lkm;
	const char	*lkm_devname;
	const struct bdevsw *lkm_bdev;
	int		lkm_bdevmaj;	/* in/out; -1 for any */
	const struct cdevsw *lkm_cdev;
	int		lkm_cdevmaj;
};

struct lkm_exec {
	struct lkm_any	lkm;
	struct execsw	*lkm_execsw;
	const char	*lkm_emul;
};

struct lkm_compat {
	struct lkm_any	lkm;
	const struct emul *lkm_compat;
};

struct lkm_misc {
	struct lkm_any	lkm;
};

/* The attachments a driver module brings for one driver. */
struct lkm_cfattach {
	const char	*lca_driver;
	struct cfattach	**lca_list;	/* null-terminated; entries already known drop out */
};

struct lkm_drv {
	struct lkm_any	lkm;
	struct cfdriver	**lkm_cd;	/* null-terminated; drivers already known drop out */
	struct lkm_cfattach *lkm_cai;	/* ends with a null driver name */
	struct cfdata	*lkm_cf;
};

/* One loaded or reserved module. */
struct lkm_module_entry {
	uint8_t		refcnt;		/* 0 until ready */
	uint8_t		forced;
	uint8_t		symtab_added;	/* its symbols are registered under its name */
	vaddr_t		entry;
	struct lkm_any	*private_;	/* set by the module's entry */
	vsize_t		size;		/* text */
	vsize_t		offset;		/* text filled so far */
	vaddr_t		area;
	vaddr_t		syms;
	vsize_t		sym_size;
	vsize_t		sym_offset;
	vsize_t		sym_symsize;
	int		id;
	TailQEntry<lkm_module_entry> link;
};

/* A module's entry point. */
typedef int lkm_entry_t(struct lkm_module_entry *lkmtp, int cmd, int ver);

extern struct vm_map *lkm_map;
extern TailQHead<lkm_module_entry> lkm_module_list;
extern struct lkm_module_entry *lkm_current;
extern int lkm_load_state;
extern int lkm_open_flags;

void lkm_init(void);
int lkmopen(dev_t dev, int flags, int mode, struct lwp *l);
int lkmclose(dev_t dev, int flags, int mode, struct lwp *l);
int lkmioctl(dev_t dev, u_long cmd, caddr_t data, int flags, struct lwp *l);
int lkmdispatch(struct lkm_module_entry *lkmtp, int cmd);
int lkmexists(struct lkm_module_entry *lkmtp);
int lkm_nofunc(struct lkm_module_entry *lkmtp, int cmd, int ver);
int lkm_check_compat(struct lkm_module_entry *lkmtp);
/* Runs the module's code: the entry with (lkmtp, cmd, LKM_VERSION). Host tests bring theirs. */
int lkm_call_entry(struct lkm_module_entry *lkmtp, int cmd);

extern const struct cdevsw lkm_cdevsw;

KERNEL_END

#endif
