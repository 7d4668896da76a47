/*
 * Services of the virtual-memory system to the rest of the kernel: the global statistics
 * record, user-range wiring and the start-up calls the board makes before the VM system
 * runs. The VM system owns and extends this header.
 */
#ifndef _UVM_UVM_EXTERN_H_
#define _UVM_UVM_EXTERN_H_

#include <cstdint>

#include "kern/types.h"

KERNEL_BEGIN

/* Exported unchanged by vm.uvmexp: the offsets are an interface. */
struct uvmexp {
	int32_t pagesize;
	int32_t pagemask;
	int32_t pageshift;
	int32_t vmpages;
	int32_t free;
	int32_t active;
	int32_t inactive;
	int32_t paging;
	int32_t wired;
	int32_t colors;
	int32_t color_mask;
	int32_t zeroed;
	int32_t daemon_reserve;
	int32_t kernel_reserve;
	int32_t anon_pages;
	int32_t file_pages;
	int32_t exec_pages;
	int32_t freemin;
	int32_t free_target;
	int32_t inactive_target;
	int32_t wired_max;
	int32_t anon_min;
	int32_t exec_min;
	int32_t file_min;
	int32_t anon_min_pct;
	int32_t exec_min_pct;
	int32_t file_min_pct;
	int32_t anon_max;
	int32_t exec_max;
	int32_t file_max;
	int32_t anon_max_pct;
	int32_t exec_max_pct;
	int32_t file_max_pct;
	int32_t nswapdev;
	int32_t swpages;
	int32_t swpg_avail;
	int32_t swpginuse;
	int32_t swpgonly;
	int32_t nswget;
	int32_t nanon;
	int32_t nanonneeded;
	int32_t nfreeanon;
	int32_t faults;
	int32_t traps;
	int32_t intrs;
	int32_t ctxswitch;
	int32_t softint;
	int32_t syscalls;
	int32_t pageins;
	int32_t swapins;
	int32_t swapouts;
	int32_t swapin_pages;
	int32_t swapout_pages;
	int32_t forks;
	int32_t forks_waited;
	int32_t forks_shared;
	int32_t zero_hits;
	int32_t zero_misses;
	int32_t zero_aborts;
	int32_t color_hits;
	int32_t color_misses;
	int32_t flt_noram;
	int32_t flt_noanon;
	int32_t flt_pgwait;
	int32_t flt_pgrele;
	int32_t flt_relock;
	int32_t flt_relock_ok;
	int32_t flt_anget;
	int32_t flt_anretry;
	int32_t flt_amapcopy;
	int32_t flt_nbr_anon;
	int32_t flt_nbr_obj;
	int32_t flt_get_locked;
	int32_t flt_get_unlocked;
	int32_t flt_case_anon;
	int32_t flt_case_anoncow;
	int32_t flt_case_obj;
	int32_t flt_case_prcopy;
	int32_t flt_case_przero;
	int32_t pd_woke;
	int32_t pd_revs;
	int32_t pd_swapout_calls;
	int32_t pd_freed;
	int32_t pd_scans;
	int32_t pd_anscans;
	int32_t pd_obscans;
	int32_t pd_reactivated;
	int32_t pd_busy;
	int32_t pd_pageouts;
	int32_t pd_pending;
	int32_t pd_deactivated;
	int32_t pd_react_anon;
	int32_t pd_react_file;
	int32_t pd_react_exec;
};
static_assert(sizeof(struct uvmexp) == 376, "uvmexp is 376 bytes");

extern struct uvmexp uvmexp;

struct lwp;
struct proc;
struct vm_map;
struct vmspace;
struct vnode;

/*
 * Wire the pages of the page-rounded user range [addr, addr + len) of a process for the
 * given access (1 read, 2 write), and unwire them again.
 */
int uvm_vslock(struct proc *p, void *addr, size_t len, int access);

/* The process VM glue: bring an LWP's kernel stack back in. */
void uvm_swapin(struct lwp *l);

/*
 * A process's address space as the limit code sees it: its map, and its stack size in
 * pages. uvm_map_protect changes the protection of [start, end) of a map.
 */
struct vm_map *vmspace_map(struct vmspace *vm);
segsz_t vmspace_ssize(const struct vmspace *vm);
/* The lowest address the stack may ever reach (the start of the maximum stack region). */
vaddr_t vmspace_stack_limit(const struct vmspace *vm);
/* A user fault at or above the stack limit: 1 when addr is (now) within the stack, else 0. */
int uvm_grow(struct proc *p, vaddr_t addr);
/* The memory object of a vnode (made on first use), or null. */
struct uvm_object *uvn_attach(struct vnode *vp, int accessprot);
int uvm_map_protect(struct vm_map *map, vaddr_t start, vaddr_t end, int new_prot,
    boolean_t set_max);
void uvm_vsunlock(struct proc *p, void *addr, size_t len);

/*
 * Borrowing another process's address space: vmspace_ref takes a reference while the
 * space still has one (false when none are left), uvmspace_free gives it back, and
 * uvm_io moves a kernel-space request to or from the map.
 */
struct uio;
bool vmspace_ref(struct vmspace *vm);
void uvmspace_free(struct vmspace *vm);
int uvm_io(struct vm_map *map, struct uio *uio);

/* The file-cache windows: how many, and log2 of their size. */
extern int ubc_nwins, ubc_winshift;

void uvm_setpagesize(void);
void uvm_init(void);		/* the VM start-up; the board has loaded all memory */
void uvm_page_physload(paddr_t start, paddr_t end, paddr_t avail_lo, paddr_t avail_hi,
    int free_list);
vaddr_t uvm_pageboot_alloc(vsize_t size);

/*
 * The LWP glue: a u-area (0 in *uaddrp when none; the result says whether it is
 * resident), its release, a new LWP's kernel context, and the u-area's release after
 * an LWP's last switch.
 */
bool uvm_uarea_alloc(vaddr_t *uaddrp);
void uvm_uarea_free(vaddr_t uaddr);
void uvm_lwp_fork(struct lwp *l1, struct lwp *l2, void *stack, size_t stacksize,
    void (*func)(void *), void *arg);
void uvm_lwp_exit(struct lwp *l);
/* Frees the u-areas of LWPs that have exited; waits for the pages when wait. */
void uvm_uarea_drain(boolean_t wait);
/* p2's address space at fork: p1's shared when shared, else a copy. */
void uvm_proc_fork(struct proc *p1, struct proc *p2, boolean_t shared);
/* The exiting current process gives up its address space for process 0's. */
void uvm_proc_exit(struct proc *p);

/*
 * Whether [addr, addr + len) is mapped in kernel_map for a read (rw non-zero: the machine
 * layer passes B_READ, 0x100000) or a write (rw 0, B_WRITE).
 */
boolean_t uvm_kernacc(caddr_t addr, size_t len, int rw);

/* The u-area cache: free u-areas linked through their first word; drains keep 16. */
#define UVM_NUAREA_MAX	16
extern vaddr_t uvm_uareas;
extern int uvm_nuarea;

/* The process's address space goes back; the exiting LWP runs on process 0's. */
void uvm_proc_exit(struct proc *p);
/* Process 0's stack, data and resident-set limits. */
void uvm_init_limits(struct proc *p);

/* A region of a core dump, as the dump writer's callback gets it. */
struct uvm_coredump_state {
	void		*cookie;
	vaddr_t		start, end;
	int		prot;
	int		flags;
};
#define UVM_COREDUMP_STACK	0x1	/* at or above the lowest stack address */
#define UVM_COREDUMP_NODUMP	0x2	/* not written */

struct vnode;
struct ucred;
int uvm_coredump_walkmap(struct lwp *l, struct vnode *vp, struct ucred *cred,
    int (*func)(struct lwp *, struct vnode *, struct ucred *, struct uvm_coredump_state *),
    void *cookie);

/* uvm_io maps at most this much of the other space at a time. */
#define UVM_IO_CHUNK	0x10000

/* The swapper: its choice among the runnable LWPs out of memory, and its loop. */
struct lwp *uvm_swapin_pick(void);
[[noreturn]] void uvm_scheduler(void);

KERNEL_END

#endif
