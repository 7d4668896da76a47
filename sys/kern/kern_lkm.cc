// Loadable kernel modules: the module control device, the module table and the
// installation of each kind of module.
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/exec.h"
#include "kern/fcntl.h"
#include "kern/filio.h"
#include "kern/ksyms.h"
#include "kern/lkm.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/select.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"

// Loads, unloads and reports kernel modules through requests on a device that has one opener at a
// time. A load reserves memory and a table entry, copies text and symbols in by pieces, and then
// calls the module's entry point. lkm_load_state and lkm_current follow that one sequence, and an
// entry with refcnt 0 is still a reservation, hidden from lookups. lkmdispatch answers the load,
// unload and stat commands, installing or removing a module according to its kind.
KERNEL_BEGIN

struct vm_map *lkm_map;
TailQHead<lkm_module_entry> lkm_module_list;
// The entry last reserved or chosen for unloading. It still points to a module after a successful
// load, so code that wants a reservation must also check the state or refcnt.
struct lkm_module_entry *lkm_current;
int lkm_load_state;
int lkm_open_flags;

const char lkm_kernel_options[] = ",DIAGNOSTIC";

const struct cdevsw lkm_cdevsw = {
	lkmopen, lkmclose, enodev, enodev, lkmioctl, enodev, nullptr, seltrue, enodev,
	seltrue_kqfilter, D_OTHER,
};

namespace {

constexpr int LKM_OPEN = 0x1;
constexpr int LKMOPEN_PRI = 25;
// Symbols are first registered under this name, because the module's own name is not known until
// its entry point has run.
const char kTempSymtab[] = "/lkmtemp/";

struct lkm_module_entry *
next_entry(struct lkm_module_entry *e)
{
	return tailq_next(e, &lkm_module_entry::link);
}

/* Kernel memory for a module's text or symbols; a request that cannot be met fails. */
vaddr_t
area_alloc(vsize_t size)
{
	return uvm_km_kmemalloc1(lkm_map, uvm.kernel_object, size, 0, UVM_UNKNOWN_OFFSET,
	    UVM_KMF_NOWAIT);
}

void
free_areas(struct lkm_module_entry *e)
{
	if (e->area != 0)
		uvm_km_free(lkm_map, e->area, e->size);
	if (e->syms != 0)
		uvm_km_free(lkm_map, e->syms, e->sym_size);
	// Zeroed so that a second call finds nothing to free.
	e->area = e->syms = 0;
}

void
remove_entry(struct lkm_module_entry *e)
{
	tailq_remove(&lkm_module_list, e, &lkm_module_entry::link);
	// Whoever looks at lkm_current next must not find the freed entry.
	if (lkm_current == e)
		lkm_current = nullptr;
	free(e, M_DEVBUF);
}

/* Takes the current reservation away: its areas, its table entry, the load state. */
void
lkmunreserve(void)
{
	struct lkm_module_entry *e = lkm_current;
	lkm_load_state = LKMS_UNLOADING;
	if (e != nullptr) {
		free_areas(e);
		remove_entry(e);
	}
	lkm_load_state = LKMS_IDLE;
}

/* The table entry with the smallest unused id, in its place in the id order. */
struct lkm_module_entry *
new_entry(void)
{
	auto *e = static_cast<struct lkm_module_entry *>(
	    malloc(sizeof(struct lkm_module_entry), M_DEVBUF, M_NOSLEEP | M_MAYFAIL | M_ZEROED));
	if (e == nullptr)
		return nullptr;
	int id = 0;
	struct lkm_module_entry *it = tailq_first(&lkm_module_list);
	// The list is sorted by id, so the first mismatch marks the gap. With ids 0, 1 and 3 in use
	// the walk stops at 3 with id 2, and the new entry goes before it.
	while (it != nullptr && it->id == id) {
		id++;
		it = next_entry(it);
	}
	e->id = id;
	if (it != nullptr)
		tailq_insert_before(it, e, &lkm_module_entry::link);
	else
		tailq_insert_tail(&lkm_module_list, e, &lkm_module_entry::link);
	return e;
}

const char *
module_name(const struct lkm_module_entry *e)
{
	// A module that has not described itself yet gets an empty name, so callers can compare and
	// print without a null check.
	return e->private_ != nullptr && e->private_->lkm_name != nullptr ? e->private_->lkm_name
	    : "";
}

/*
 * A module by id: EINVAL past the highest id in use, ENOENT for a free id. Only a module
 * that is ready can be asked for: a reservation has no entry to call yet.
 */
int
find_by_id(int id, struct lkm_module_entry **out)
{
	struct lkm_module_entry *last = tailq_last(&lkm_module_list, &lkm_module_entry::link);
	// The list is in id order, so its last entry holds the highest id.
	if (last == nullptr || id > last->id)
		return EINVAL;
	for (struct lkm_module_entry *e = tailq_first(&lkm_module_list); e != nullptr;
	    e = next_entry(e))
		if (e->id == id && e->refcnt > 0) {
			*out = e;
			return 0;
		}
	return ENOENT;
}

int
find_by_name(const char *name, struct lkm_module_entry **out)
{
	for (struct lkm_module_entry *e = tailq_first(&lkm_module_list); e != nullptr;
	    e = next_entry(e))
		if (e->refcnt > 0 && strcmp(module_name(e), name) == 0) {
			*out = e;
			return 0;
		}
	return ENOENT;
}

/*
 * The symbol area as the user filled it must describe itself: whole symbols, a string
 * area that ends in a terminator, and names inside it, since the symbol service reads
 * the names without bounds.
 */
bool
symbols_sound(const struct lkm_module_entry *e)
{
	// The area holds the symbols first and their strings after them. lkm_reserve has checked that
	// the symbol part is no larger than the whole, so the subtraction cannot wrap.
	vsize_t strsize = e->sym_size - e->sym_symsize;
	const char *strs = reinterpret_cast<const char *>(e->syms + e->sym_symsize);
	if (strsize == 0 || strs[strsize - 1] != '\0')
		return false;
	const struct ksym *s = reinterpret_cast<const struct ksym *>(e->syms);
	for (vsize_t i = 0; i < e->sym_symsize / sizeof(struct ksym); i++) {
		uint32_t name;
		memcpy(&name, &s[i].st_name, sizeof name);
		// A start inside the strings is enough, since the last byte is a terminator. With 10 bytes
		// of strings, offset 9 is an empty name and offset 10 is refused.
		if (name >= strsize)
			return false;
	}
	return true;
}

int
add_symbols(struct lkm_module_entry *e, const char *name)
{
	return ksyms_addsymtab(name, reinterpret_cast<void *>(e->syms),
	    static_cast<uint32_t>(e->sym_symsize),
	    reinterpret_cast<char *>(e->syms + e->sym_symsize));
}

int
lkm_reserve(struct lmc_resrv *r)
{
	/* One sequence at a time: a second reservation would strand the first. */
	if (lkm_load_state != LKMS_IDLE)
		return EBUSY;
	// Later code relies on these checks: the string size is a plain subtraction, and the symbol
	// part is walked as whole ksym structures.
	if (r->size == 0 || r->sym_symsize > r->sym_size ||
	    r->sym_symsize % sizeof(struct ksym) != 0)
		return EINVAL;
	struct lkm_module_entry *e = new_entry();
	if (e == nullptr)
		return ENOMEM;
	// Made current before the allocations, so that lkmunreserve can undo a half-made reservation.
	lkm_current = e;
	e->size = r->size;
	e->area = area_alloc(e->size);
	// Symbols are optional; with a sym_size of 0, syms stays 0 and that is not an error.
	if (e->area != 0 && r->sym_size != 0) {
		e->sym_size = r->sym_size;
		e->sym_symsize = r->sym_symsize;
		e->syms = area_alloc(e->sym_size);
	}
	if (e->area == 0 || (r->sym_size != 0 && e->syms == 0)) {
		/* No table entry outlives a reservation that could not be made. */
		lkmunreserve();
		return ENOMEM;
	}
	// The reply tells the loader the module's id and the addresses its text and symbols will have.
	r->slot = e->id;
	r->addr = e->area;
	r->sym_addr = e->syms;
	lkm_load_state = LKMS_RESERVED;
	return 0;
}

int
lkm_loadbuf(const struct lmc_loadbuf *b)
{
	struct lkm_module_entry *e = lkm_current;
	if ((lkm_load_state != LKMS_RESERVED && lkm_load_state != LKMS_LOADING) || e == nullptr)
		return ENXIO;
	// offset never exceeds size, so the difference cannot wrap, whereas adding cnt to offset
	// could. With 8192 reserved and 6000 loaded, a piece of up to 2192 bytes fits, if
	// LKM_PIECE_MAX allows it.
	if (b->cnt > LKM_PIECE_MAX || b->cnt > e->size - e->offset)
		return ENOMEM;
	int error = copyin(uaddr_ptr(b->data), reinterpret_cast<void *>(e->area + e->offset),
	    b->cnt);
	if (error)
		return error;
	// Advanced only after a full copy, so a piece that faulted can be sent again to the same
	// place.
	e->offset += b->cnt;
	if (e->offset < e->size)
		lkm_load_state = LKMS_LOADING;
	return 0;
}

int
lkm_loadsyms(const struct lmc_loadbuf *b)
{
	struct lkm_module_entry *e = lkm_current;
	// Symbols are accepted only once loading of the text has begun.
	if (lkm_load_state != LKMS_LOADING || e == nullptr)
		return ENXIO;
	// If no symbol space was reserved, both values are 0 and a piece with any bytes in it is
	// refused here.
	if (b->cnt > LKM_PIECE_MAX || b->cnt > e->sym_size - e->sym_offset)
		return ENOMEM;
	if (b->cnt == 0)
		return 0;
	int error = copyin(uaddr_ptr(b->data), reinterpret_cast<void *>(e->syms + e->sym_offset),
	    b->cnt);
	if (error)
		return error;
	e->sym_offset += b->cnt;
	return 0;
}

int
lkm_ready(vaddr_t entry)
{
	struct lkm_module_entry *e = lkm_current;
	if (lkm_load_state != LKMS_LOADING || e == nullptr)
		return ENXIO;
	/* Only the text just copied in may run as the module. */
	if (entry < e->area || entry - e->area >= e->size) {
		// A bad entry address ends the whole sequence; the loader has to reserve again.
		lkmunreserve();
		return EINVAL;
	}
	// The part that was not sent starts as zeros and not as whatever the memory held before: with
	// 8192 reserved and 6000 loaded, the last 2192 bytes are cleared.
	memset(reinterpret_cast<void *>(e->area + e->offset), 0, e->size - e->offset);

	bool temp_symbols = false;
	// The table is registered only if all of it arrived. After an incomplete transfer the module
	// is loaded without symbols.
	if (e->syms != 0 && e->sym_offset == e->sym_size) {
		if (!symbols_sound(e)) {
			lkmunreserve();
			return EINVAL;
		}
		// Registered before the entry point is called, so the symbols are already there while the
		// module's own code runs.
		int error = add_symbols(e, kTempSymtab);
		if (error) {
			lkmunreserve();
			return error;
		}
		temp_symbols = true;
	}

	e->entry = entry;
	int error = lkm_call_entry(e, LKM_E_LOAD);
	bool loaded = error == 0;
	/* A module that did not describe itself could not be found or unloaded again. */
	if (loaded && (e->private_ == nullptr || e->private_->lkm_name == nullptr)) {
		loaded = false;
		error = EINVAL;
	}
	// The temporary table goes whether the load worked or not, and a loaded module's symbols come
	// back under its own name.
	if (temp_symbols) {
		(void)ksyms_delsymtab(kTempSymtab);
		if (loaded) {
			error = add_symbols(e, module_name(e));
			if (error) {
				/* Its installation must not outlive the text it points into. */
				(void)lkm_call_entry(e, LKM_E_UNLOAD);
				loaded = false;
			} else {
				e->symtab_added = 1;
			}
		}
	}
	if (!loaded) {
		lkmunreserve();
		return error;
	}
	// From here on the module can be found by id or name, counts as a duplicate for later loads,
	// and is no longer discarded by lkmclose.
	e->refcnt = 1;
	lkm_load_state = LKMS_IDLE;
	return 0;
}

int
lkm_unload(const struct lmc_unload *u)
{
	/* Making another module current would strand a reservation in progress. */
	if (lkm_load_state != LKMS_IDLE)
		return EBUSY;
	struct lkm_module_entry *e = nullptr;
	int error;
	// A negative id means that the module is looked up by name.
	if (u->id < 0) {
		char name[LKM_MAXNAMELEN + 1];
		size_t done;
		// The buffer has one byte more than the longest name for the terminator; a longer string
		// makes copyinstr fail.
		error = copyinstr(uaddr_ptr(u->name), name, sizeof name, &done);
		if (error)
			return error;
		error = find_by_name(name, &e);
	} else {
		error = find_by_id(u->id, &e);
	}
	if (error)
		return error;
	lkm_current = e;
	// The module may refuse, for instance because it is in use. It then stays loaded with its
	// memory and table entry untouched.
	if (lkm_call_entry(e, LKM_E_UNLOAD) != 0)
		return EBUSY;
	lkm_load_state = LKMS_UNLOADING;
	// The registered table points into the symbol area, so it must be deleted before free_areas
	// gives that memory back.
	if (e->symtab_added)
		(void)ksyms_delsymtab(module_name(e));
	free_areas(e);
	lkm_load_state = LKMS_IDLE;
	remove_entry(e);
	return 0;
}

int
lkm_stat(struct lmc_stat *st)
{
	struct lkm_module_entry *e = nullptr;
	int error;
	if (st->id < 0) {
		// The name comes in a fixed array that need not be terminated, so its length is checked
		// before strcmp reads it.
		if (strnlen(st->name, sizeof st->name) > LKM_MAXNAMELEN)
			return ENAMETOOLONG;
		error = find_by_name(st->name, &e);
	} else {
		error = find_by_id(st->id, &e);
	}
	if (error)
		return error;
	error = lkm_call_entry(e, LKM_E_STAT);
	if (error)
		return error;
	st->id = e->id;
	// Clears the caller's old name, so nothing of it remains after a shorter one.
	memset(st->name, 0, sizeof st->name);
	strlcpy(st->name, module_name(e), LKM_MAXNAMELEN);
	st->offset = e->private_ != nullptr ? e->private_->lkm_offset : 0;
	st->type = e->private_ != nullptr ? e->private_->lkm_type : -1;
	st->area = e->area;
	// Reported in units of 1024 bytes, rounded down: 6000 bytes show as 5.
	st->size = static_cast<uint32_t>(e->size / 1024);
	st->private_ = reinterpret_cast<vaddr_t>(e->private_);
	st->ver = LKM_VERSION;
	return 0;
}

/* Kind 0: a system call in a slot of the native table. */
int
load_syscall(struct lkm_module_entry *lkmtp)
{
	auto *args = reinterpret_cast<struct lkm_syscall *>(lkmtp->private_);
	int slot = args->lkm.lkm_offset;
	// An offset of -1 asks for the first slot still holding sys_lkmnosys; if there is none, the
	// load fails with ENFILE.
	if (slot == -1) {
		for (slot = 0; slot < LKM_SYSCALL_SLOTS; slot++)
			if (sysent[slot].sy_call == sys_lkmnosys)
				break;
		if (slot == LKM_SYSCALL_SLOTS)
			return ENFILE;
	} else if (slot < 0 || slot >= LKM_SYSCALL_SLOTS) {
		return EINVAL;
	}
	/*
	 * A slot another module holds is refused: unloaded out of order, the two would put
	 * back a handler whose text is gone.
	 */
	for (struct lkm_module_entry *e = tailq_first(&lkm_module_list); e != nullptr;
	    e = next_entry(e))
		if (e != lkmtp && e->refcnt > 0 && e->private_->lkm_type == LM_SYSCALL &&
		    e->private_->lkm_offset == slot)
			return EBUSY;
	/* The dispatch gathers at most SYS_MAXARGBYTES of arguments. */
	const struct sysent *ne = args->lkm_sysent;
	if (ne == nullptr || ne->sy_call == nullptr || ne->sy_argsize < 0 ||
	    ne->sy_argsize > SYS_MAXARGBYTES || ne->sy_narg < 0 ||
	    ne->sy_narg > SYS_MAXARGBYTES / 4)
		return EINVAL;
	// The old entry is saved before it is overwritten, because dispatch_unload puts it back from
	// here.
	args->lkm_oldent = sysent[slot];
	sysent[slot] = *ne;
	// Records the slot really used, which matters when the module asked for -1: unloading and the
	// conflict check above both read it.
	args->lkm.lkm_offset = slot;
	return 0;
}

/* Kind 7: drivers, their attachments and configuration data. */
template <class T>
void
drop_at(T **list, int i)
{
	// Closes the gap and moves the null terminator along: dropping index 1 from A, B, C, null
	// leaves A, C, null, null.
	for (; list[i] != nullptr; i++)
		list[i] = list[i + 1];
}

int
load_drivers(struct lkm_drv *args)
{
	int error;
	for (int i = 0; args->lkm_cd != nullptr && args->lkm_cd[i] != nullptr;) {
		struct cfdriver *cd = args->lkm_cd[i];
		error = config_cfdriver_attach(cd);
		if (error == EEXIST) {
			printf("driver %s already present\n", cd->cd_name);
			// A driver that was already present belongs to someone else. Taking it off the list
			// keeps unload_drivers from detaching it later. The index stays, since the next driver
			// has moved into this place.
			drop_at(args->lkm_cd, i);
			continue;
		}
		if (error) {
			printf("%s: unable to register driver\n", cd->cd_name);
			return error;
		}
		i++;
	}
	for (struct lkm_cfattach *g = args->lkm_cai; g != nullptr && g->lca_driver != nullptr; g++)
		for (int i = 0; g->lca_list != nullptr && g->lca_list[i] != nullptr;) {
			struct cfattach *ca = g->lca_list[i];
			error = config_cfattach_attach(g->lca_driver, ca);
			if (error == EEXIST) {
				printf("driver attachment %s for %s already present\n", ca->ca_name,
				    g->lca_driver);
				drop_at(g->lca_list, i);
				continue;
			}
			if (error) {
				printf("%s: unable to register cfattach\n", ca->ca_name);
				return error;
			}
			i++;
		}
	// The configuration data comes last, after the drivers and attachments have been registered.
	return config_cfdata_attach(args->lkm_cf, 1);
}

int
unload_drivers(struct lkm_drv *args)
{
	// Undoes load_drivers in reverse order, configuration data first. If this step fails, the
	// drivers and attachments are still registered.
	int error = config_cfdata_detach(args->lkm_cf);
	if (error)
		return error;
	for (struct lkm_cfattach *g = args->lkm_cai; g != nullptr && g->lca_driver != nullptr; g++)
		for (int i = 0; g->lca_list != nullptr && g->lca_list[i] != nullptr; i++) {
			error = config_cfattach_detach(g->lca_driver, g->lca_list[i]);
			if (error) {
				printf("%s: unable to deregister cfattach\n", g->lca_list[i]->ca_name);
				return error;
			}
		}
	for (int i = 0; args->lkm_cd != nullptr && args->lkm_cd[i] != nullptr; i++) {
		error = config_cfdriver_detach(args->lkm_cd[i]);
		if (error) {
			printf("%s: unable to deregister cfdriver\n", args->lkm_cd[i]->cd_name);
			return error;
		}
	}
	return 0;
}

int
dispatch_load(struct lkm_module_entry *lkmtp)
{
	// The casts below rely on each kind's structure starting with this common part.
	struct lkm_any *any = lkmtp->private_;
	int kind = any->lkm_type;
	// A kind that installs something may not share its name with a loaded module. Values outside
	// the known range skip the test and end in ENXIO below.
	if (kind != LM_STRMOD && kind != LM_MISC && kind >= 0 && kind <= LM_DRV &&
	    lkmexists(lkmtp))
		return EEXIST;
	switch (kind) {
	case LM_SYSCALL:
		return load_syscall(lkmtp);
	case LM_VFS:
		return vfs_attach(reinterpret_cast<struct lkm_vfs *>(any)->lkm_vfsops);
	case LM_DEV: {
		auto *args = reinterpret_cast<struct lkm_dev *>(any);
		int error = devsw_attach(args->lkm_devname, args->lkm_bdev, &args->lkm_bdevmaj,
		    args->lkm_cdev, &args->lkm_cdevmaj);
		if (error)
			return error;
		// Packs the block major into the upper half and the character major into the lower: 5 and
		// 20 give 327700. The mask keeps a negative character major from overwriting the upper
		// half.
		any->lkm_offset = (args->lkm_bdevmaj << 16) | (args->lkm_cdevmaj & 0xffff);
		return 0;
	}
	case LM_EXEC: {
		auto *args = reinterpret_cast<struct lkm_exec *>(any);
		return exec_add(args->lkm_execsw, args->lkm_emul);
	}
	case LM_COMPAT:
		return emul_register(reinterpret_cast<struct lkm_compat *>(any)->lkm_compat, 0);
	case LM_MISC:
		return 0;
	case LM_DRV:
		return load_drivers(reinterpret_cast<struct lkm_drv *>(any));
	default:
		return ENXIO;
	}
}

int
dispatch_unload(struct lkm_module_entry *lkmtp)
{
	struct lkm_any *any = lkmtp->private_;
	switch (any->lkm_type) {
	case LM_SYSCALL: {
		auto *args = reinterpret_cast<struct lkm_syscall *>(any);
		// Relies on load_syscall having stored both the slot and the entry it replaced.
		sysent[args->lkm.lkm_offset] = args->lkm_oldent;
		return 0;
	}
	case LM_VFS:
		return vfs_detach(reinterpret_cast<struct lkm_vfs *>(any)->lkm_vfsops);
	case LM_DEV: {
		auto *args = reinterpret_cast<struct lkm_dev *>(any);
		devsw_detach(args->lkm_bdev, args->lkm_cdev);
		// The numbers were given up with the switch entries, so the structure must not go on
		// naming them.
		args->lkm_bdevmaj = args->lkm_cdevmaj = -1;
		return 0;
	}
	case LM_EXEC:
		return exec_remove(reinterpret_cast<struct lkm_exec *>(any)->lkm_execsw);
	case LM_COMPAT:
		return emul_unregister(
		    reinterpret_cast<struct lkm_compat *>(any)->lkm_compat->e_name);
	case LM_MISC:
		return 0;
	case LM_DRV:
		return unload_drivers(reinterpret_cast<struct lkm_drv *>(any));
	default:
		return ENXIO;
	}
}

} // namespace

void
lkm_init(void)
{
	// A map set before this call is kept; otherwise modules share the general kernel map.
	if (lkm_map == nullptr)
		lkm_map = kernel_map;
	tailq_init(&lkm_module_list);
}

int
lkmopen(dev_t dev, int flags, int, struct lwp *)
{
	if (minor(dev) != 0)
		return ENXIO;
	// Tests again after each sleep, since another waiter may have taken the device first. A signal
	// ends the wait with an error.
	while (lkm_open_flags & LKM_OPEN) {
		if (flags & O_NONBLOCK)
			return EBUSY;
		int error = tsleep(&lkm_open_flags, LKMOPEN_PRI | PCATCH, "lkmopn", 0);
		if (error)
			return error;
	}
	lkm_open_flags |= LKM_OPEN;
	return 0;
}

int
lkmclose(dev_t, int, int, struct lwp *)
{
	if ((lkm_open_flags & LKM_OPEN) == 0)
		return EBADF;
	/* A reservation never made ready goes; its symbols were never registered. */
	if (lkm_current != nullptr && lkm_current->refcnt == 0)
		lkmunreserve();
	lkm_open_flags &= ~LKM_OPEN;
	// Pairs with the sleep in lkmopen.
	wakeup(&lkm_open_flags);
	return 0;
}

int
lkmioctl(dev_t, u_long cmd, caddr_t data, int flags, struct lwp *l)
{
	// Permission is settled here before any request is carried out. Status needs no privilege; the
	// requests that change something need a descriptor open for writing and superuser rights.
	switch (cmd) {
	case LMSTAT:
		break;
	case LMLOADSYMS:
		if ((flags & FWRITE) == 0 || lwp_suser(l) != 0)
			return EPERM;
		break;
	case LMRESERV:
	case LMLOADBUF:
	case LMUNRESRV:
	case LMREADY:
	case LMUNLOAD:
	case LMFORCE:
		if (securelevel > 0 || (flags & FWRITE) == 0 || lwp_suser(l) != 0)
			return EPERM;
		break;
	default:
		return ENOTTY;
	}

	switch (cmd) {
	case LMRESERV:
		return lkm_reserve(reinterpret_cast<struct lmc_resrv *>(data));
	case LMLOADBUF:
		return lkm_loadbuf(reinterpret_cast<const struct lmc_loadbuf *>(data));
	case LMLOADSYMS:
		return lkm_loadsyms(reinterpret_cast<const struct lmc_loadbuf *>(data));
	case LMUNRESRV:
		/* Only a reservation in progress; a loaded module leaves by unload. */
		if (lkm_load_state != LKMS_RESERVED && lkm_load_state != LKMS_LOADING)
			return ENXIO;
		lkmunreserve();
		return 0;
	case LMREADY: {
		vaddr_t entry;
		memcpy(&entry, data, sizeof entry);
		return lkm_ready(entry);
	}
	case LMUNLOAD:
		return lkm_unload(reinterpret_cast<const struct lmc_unload *>(data));
	case LMSTAT:
		return lkm_stat(reinterpret_cast<struct lmc_stat *>(data));
	case LMFORCE: {
		// Forcing has to be asked for after the reservation and before loading begins.
		if (lkm_load_state != LKMS_RESERVED || lkm_current == nullptr)
			return EPERM;
		int force;
		memcpy(&force, data, sizeof force);
		// Read by lkm_check_compat when the module is made ready.
		lkm_current->forced = force != 0;
		return 0;
	}
	}
	return ENOTTY;
}

int
lkmexists(struct lkm_module_entry *lkmtp)
{
	const char *name = module_name(lkmtp);
	for (struct lkm_module_entry *e = tailq_first(&lkm_module_list); e != nullptr;
	    e = next_entry(e))
		if (e != lkmtp && e->refcnt > 0 && strcmp(module_name(e), name) == 0)
			return 1;
	return 0;
}

int
lkm_check_compat(struct lkm_module_entry *lkmtp)
{
	const struct lkm_any *any = lkmtp->private_;
	const char *name = module_name(lkmtp);
	// Tested before the forced flag, so even a forced load needs a matching LKM_VERSION. Forcing
	// skips the kernel version and the compile options.
	if (any->lkm_modver != LKM_VERSION) {
		printf("LKM '%s': LKM version mismatch - LKM %d, kernel %d\n", name,
		    any->lkm_modver, LKM_VERSION);
		return EPROGMISMATCH;
	}
	if (lkmtp->forced) {
		printf("LKM '%s': forced load, skipping compatibility checks\n", name);
		return 0;
	}
	if (any->lkm_sysver != OSREVISION) {
		printf("LKM '%s': kernel version mismatch - LKM %d, kernel %d\n", name,
		    any->lkm_sysver, OSREVISION);
		return EPROGMISMATCH;
	}
	const char *env = any->lkm_envver != nullptr ? any->lkm_envver : "";
	if (strcmp(env, lkm_kernel_options) != 0) {
		// Both option strings are printed without their leading comma.
		printf("LKM '%s': environment compile options mismatch - LKM '%s', kernel '%s'\n",
		    name, env[0] == ',' ? env + 1 : env, lkm_kernel_options + 1);
		return EPROGMISMATCH;
	}
	return 0;
}

int
lkmdispatch(struct lkm_module_entry *lkmtp, int cmd)
{
	if (lkmtp->private_ == nullptr)
		return EINVAL;
	switch (cmd) {
	case LKM_E_LOAD:
		// Checked before dispatch_load, so a module that does not match installs nothing.
		if (lkm_check_compat(lkmtp) != 0)
			return EPROGMISMATCH;
		return dispatch_load(lkmtp);
	case LKM_E_UNLOAD:
		return dispatch_unload(lkmtp);
	case LKM_E_STAT:
		return 0;
	default:
		return EINVAL;
	}
}

// Does nothing and reports success, for a module with no work of its own at a command.
int
lkm_nofunc(struct lkm_module_entry *, int, int)
{
	return 0;
}

KERNEL_END
