// Kernel subroutines: moving data along I/O requests, hash-table allocation, and the
// shutdown, mountroot, exec, exit, fork and power hook lists.
#include "kern/errno.h"
#include "kern/hooks.h"
#include "kern/lock.h"
#include "kern/malloc.h"
#include "kern/proc.h"
#include "kern/subr.h"
#include "kern/systm.h"
#include "kern/uio.h"

// Moves bytes between a kernel buffer and the areas of a uio, allocates power-of-two hash tables,
// and keeps lists of callbacks for system events. uiomove and ureadc consume the request as they
// go, advancing area pointers, counts and offset, so a caller can continue with the same uio. Five
// hook lists share one entry type and the hook_list helpers: an establish call returns the entry
// as an opaque handle, which the matching disestablish call looks up and frees. Power hooks have a
// circular list of their own because they are run in both directions.
KERNEL_BEGIN

/* ---- I/O requests ---- */

namespace {

/* Moves one chunk between the kernel buffer and the current area. */
int
uio_copy_chunk(char *kbuf, void *area, size_t n, const struct uio *uio)
{
	// UIO_READ is named from the requester's side: data leaves the kernel buffer for the area.
	bool read = uio->uio_direction == UIO_READ;
	if (uio->uio_space == UIO_SYSSPACE)
		return read ? kcopy(kbuf, area, n) : kcopy(area, kbuf, n);

	/* A long copy from or to user space is a point where the LWP may be made to yield. */
	if (sched_should_yield())
		preempt(1);
	struct proc *self = curlwp != nullptr ? lwp_proc(curlwp) : nullptr;
	// copyout and copyin act on the current address space, so a request made for another process
	// goes through the variants that take its proc.
	if (uio->uio_procp == self)
		return read ? copyout(kbuf, area, n) : copyin(area, kbuf, n);
	return read ? copyout_proc(uio->uio_procp, kbuf, area, n)
		    : copyin_proc(uio->uio_procp, area, kbuf, n);
}

} // namespace

// Returns 0 once n bytes are moved or uio_resid reaches zero, so success can mean a short
// transfer; the drop in uio_resid gives the amount. With areas of 3 and 8 bytes and n = 5, chunks
// of 3 and 2 bytes are copied and the second area is left 6 bytes long.
int
uiomove(void *buf, size_t n, struct uio *uio)
{
	char *cp = static_cast<char *>(buf);

	// A copy can yield in preempt or sleep on a page fault, so the caller must hold no spin lock.
	spinlock_switchcheck();
	if (uio->uio_direction != UIO_READ && uio->uio_direction != UIO_WRITE)
		panic("uiomove: mode");

	while (n > 0 && uio->uio_resid != 0) {
		struct iovec *iov = uio->uio_iov;
		// A used-up area is skipped on the next pass, not when it empties, so uio_iov may point at
		// a zero-length area after a transfer.
		if (iov->iov_len == 0) {
			KASSERT(uio->uio_iovcnt > 0);
			uio->uio_iov++;
			uio->uio_iovcnt--;
			continue;
		}
		size_t cnt = iov->iov_len < n ? iov->iov_len : n;
		int error = uio_copy_chunk(cp, iov->iov_base, cnt, uio);
		if (error)
			return error;	/* counters stay at the last complete chunk */
		iov->iov_base = static_cast<char *>(iov->iov_base) + cnt;
		iov->iov_len -= (uint32_t)cnt;
		uio->uio_resid -= (uint32_t)cnt;
		uio->uio_offset += (off_t)cnt;
		cp += cnt;
		n -= cnt;
	}
	return 0;
}

/* Moves the part of a whole buffer that starts at the request's offset. */
int
uiomove_frombuf(void *buf, size_t buflen, struct uio *uio)
{
	// The round trip through uint32_t rejects offsets beyond 32 bits; 0x100000010 would otherwise
	// shrink to 0x10 and select bytes near the start.
	if (uio->uio_offset < 0 || uio->uio_offset != (off_t)(uint32_t)uio->uio_offset)
		return EINVAL;
	size_t off = (size_t)uio->uio_offset;
	// An offset at or past the end succeeds with nothing moved, which a reader takes as end of
	// file.
	if (off >= buflen)
		return 0;
	return uiomove(static_cast<char *>(buf) + off, buflen - off, uio);
}

// Stores one character, and panics on an exhausted request where uiomove would return 0. The
// counts advance only after the store, so EFAULT leaves uio_resid and uio_offset unchanged.
int
ureadc(int c, struct uio *uio)
{
	if (uio->uio_resid == 0)
		panic("ureadc: non-positive resid");
	struct iovec *iov;
	for (;;) {
		if (uio->uio_iovcnt <= 0)
			panic("ureadc: non-positive iovcnt");
		iov = uio->uio_iov;
		if (iov->iov_len != 0)
			break;
		uio->uio_iovcnt--;
		uio->uio_iov++;
	}
	if (uio->uio_space == UIO_USERSPACE) {
		if (subyte(iov->iov_base, c) < 0)
			return EFAULT;
	} else {
		*static_cast<char *>(iov->iov_base) = (char)c;
	}
	iov->iov_base = static_cast<char *>(iov->iov_base) + 1;
	iov->iov_len--;
	uio->uio_resid--;
	uio->uio_offset++;
	return 0;
}

/* ---- Hash tables ---- */

namespace {
struct hash_list_head { void *first; };
struct hash_tailq_head { void *first; void **last; };
}

// Rounds elements up to a power of two so that hash & *hashmask selects a bucket: 100 gives 128
// buckets and mask 127, 1 gives one bucket and mask 0. If malloc fails, the result is null and
// *hashmask is not written.
void *
hashinit(u_int elements, int htype, struct malloc_type *mtype, int mflags, u_long *hashmask)
{
	if (elements == 0)
		panic("hashinit: bad cnt");
	if (htype != HASH_LIST && htype != HASH_TAILQ)
		panic("hashinit: invalid table type");

	/* Above 2^31 no 32-bit power of two holds the count: the doubling would never end. */
	if (elements > 0x80000000u)
		panic("hashinit: bad cnt");
	u_long hashsize = 1;
	while (hashsize < elements)
		hashsize <<= 1;
	size_t head = htype == HASH_LIST ? sizeof(hash_list_head) : sizeof(hash_tailq_head);
	// Keeps the size multiplication below from wrapping, which would yield a table smaller than
	// its mask implies.
	if (hashsize > ~(u_long)0 / head)
		panic("hashinit: bad cnt");

	if (htype == HASH_LIST) {
		auto *t = static_cast<hash_list_head *>(malloc(hashsize * sizeof(hash_list_head), mtype, mflags));
		if (t == nullptr)
			return nullptr;
		for (u_long i = 0; i < hashsize; i++)
			t[i].first = nullptr;
		*hashmask = hashsize - 1;
		return t;
	}
	auto *t = static_cast<hash_tailq_head *>(malloc(hashsize * sizeof(hash_tailq_head), mtype, mflags));
	if (t == nullptr)
		return nullptr;
	for (u_long i = 0; i < hashsize; i++) {
		t[i].first = nullptr;
		// An empty tail queue points last at its own first, so the first append through it sets
		// the head.
		t[i].last = &t[i].first;
	}
	*hashmask = hashsize - 1;
	return t;
}

void
hashdone(void *hashtbl, struct malloc_type *mtype)
{
	free(hashtbl, mtype);
}

/* ---- Hook lists ---- */

struct hook_list shutdownhook_list;
struct hook_list mountroothook_list;
struct hook_list exechook_list;
struct hook_list exithook_list;
struct hook_list forkhook_list;
// The head is a sentinel linked to itself when the list is empty, so linking needs no null tests.
// Walks stop on reaching it, so its null function is not called.
struct powerhook_entry powerhook_list = {&powerhook_list, &powerhook_list, nullptr, nullptr};

namespace {

/* Entries keep one function pointer type; each list casts back to its own before calling. */
using hook_fn = void (*)(void *);
using proc_hook_fn = void (*)(struct proc *, void *);
using fork_hook_fn = void (*)(struct proc *, struct proc *);
using mountroot_hook_fn = void (*)(struct device *);

using any_fn = void (*)(void);
// A function pointer may be converted and converted back, but calling it through another type is
// undefined; from_hook must therefore name the type that was given to as_hook.
template <class F> hook_fn as_hook(F f) { return reinterpret_cast<hook_fn>(reinterpret_cast<any_fn>(f)); }
template <class F> F from_hook(hook_fn f) { return reinterpret_cast<F>(reinterpret_cast<any_fn>(f)); }

inline struct powerhook_entry *power_head(void) { return &powerhook_list; }

// hk_prev holds the address of the pointer that refers to this entry, either hl_first or the
// previous hk_next, so the list itself is not needed.
void
hook_unlink(struct hook_entry *hk)
{
	if (hk->hk_next != nullptr)
		hk->hk_next->hk_prev = hk->hk_prev;
	*hk->hk_prev = hk->hk_next;
}

} // namespace

// Entries go in at the front, so walks meet the newest hook first. The allocation does not sleep
// and can fail; the establish functions pass that null on to their callers.
struct hook_entry *
hook_list_insert(struct hook_list *list, void (*fn)(void *), void *arg)
{
	auto *hk = static_cast<struct hook_entry *>(malloc(sizeof(struct hook_entry), M_DEVBUF, M_NOSLEEP));
	if (hk == nullptr)
		return nullptr;
	hk->hk_fn = fn;
	hk->hk_arg = arg;
	if ((hk->hk_next = list->hl_first) != nullptr)
		list->hl_first->hk_prev = &hk->hk_next;
	list->hl_first = hk;
	hk->hk_prev = &list->hl_first;
	return hk;
}

// The search makes a handle from another list, or one already removed, panic before its links are
// touched.
void
hook_disestablish(struct hook_list *list, struct hook_entry *hk)
{
	struct hook_entry *e;
	for (e = list->hl_first; e != nullptr; e = e->hk_next)
		if (e == hk)
			break;
	if (e == nullptr)
		panic("hook_disestablish: hook %p not established", hk);
	hook_unlink(hk);
	free(hk, M_DEVBUF);
}

void
hook_list_clear(struct hook_list *list)
{
	struct hook_entry *hk;
	while ((hk = list->hl_first) != nullptr) {
		hook_unlink(hk);
		free(hk, M_DEVBUF);
	}
}

// The next link is read after the hook returns, so a hook must not disestablish itself while it
// runs.
void
hook_list_run_proc(struct hook_list *list, struct proc *p)
{
	for (struct hook_entry *hk = list->hl_first; hk != nullptr; hk = hk->hk_next)
		from_hook<proc_hook_fn>(hk->hk_fn)(p, hk->hk_arg);
}

void *
shutdownhook_establish(void (*fn)(void *), void *arg)
{
	return hook_list_insert(&shutdownhook_list, fn, arg);
}

void
shutdownhook_disestablish(void *hk)
{
	hook_disestablish(&shutdownhook_list, static_cast<struct hook_entry *>(hk));
}

/* Each hook is unlinked before its call and never freed: it runs at most once. */
void
doshutdownhooks(void)
{
	struct hook_entry *hk;
	while ((hk = shutdownhook_list.hl_first) != nullptr) {
		// With the entry already off the list, a nested call continues with the next hook instead
		// of repeating this one.
		hook_unlink(hk);
		hk->hk_fn(hk->hk_arg);
	}
}

void *
mountroothook_establish(void (*fn)(struct device *), struct device *dev)
{
	return hook_list_insert(&mountroothook_list, as_hook(fn), dev);
}

void
mountroothook_disestablish(void *hk)
{
	hook_disestablish(&mountroothook_list, static_cast<struct hook_entry *>(hk));
}

// Runs the first hook registered for root_device and stops; without a match nothing happens.
void
domountroothook(void)
{
	for (struct hook_entry *hk = mountroothook_list.hl_first; hk != nullptr; hk = hk->hk_next) {
		if (hk->hk_arg == root_device) {
			from_hook<mountroot_hook_fn>(hk->hk_fn)(static_cast<struct device *>(hk->hk_arg));
			return;
		}
	}
}

void
mountroothook_destroy(void)
{
	hook_list_clear(&mountroothook_list);
}

void *
exechook_establish(void (*fn)(struct proc *, void *), void *arg)
{
	return hook_list_insert(&exechook_list, as_hook(fn), arg);
}

void
exechook_disestablish(void *hk)
{
	hook_disestablish(&exechook_list, static_cast<struct hook_entry *>(hk));
}

void
doexechooks(struct proc *p)
{
	hook_list_run_proc(&exechook_list, p);
}

void *
exithook_establish(void (*fn)(struct proc *, void *), void *arg)
{
	return hook_list_insert(&exithook_list, as_hook(fn), arg);
}

void
exithook_disestablish(void *hk)
{
	hook_disestablish(&exithook_list, static_cast<struct hook_entry *>(hk));
}

void
doexithooks(struct proc *p)
{
	hook_list_run_proc(&exithook_list, p);
}

// hk_arg stays null because fork hooks receive the two processes instead of a registered argument.
void *
forkhook_establish(void (*fn)(struct proc *, struct proc *))
{
	return hook_list_insert(&forkhook_list, as_hook(fn), nullptr);
}

void
forkhook_disestablish(void *hk)
{
	hook_disestablish(&forkhook_list, static_cast<struct hook_entry *>(hk));
}

void
doforkhooks(struct proc *parent, struct proc *child)
{
	for (struct hook_entry *hk = forkhook_list.hl_first; hk != nullptr; hk = hk->hk_next)
		from_hook<fork_hook_fn>(hk->hk_fn)(parent, child);
}

void *
powerhook_establish(void (*fn)(int, void *), void *arg)
{
	auto *ph = static_cast<struct powerhook_entry *>(malloc(sizeof(struct powerhook_entry), M_DEVBUF, M_NOSLEEP));
	if (ph == nullptr)
		return nullptr;
	ph->sfd_fn = fn;
	ph->sfd_arg = arg;
	ph->sfd_next = powerhook_list.sfd_next;
	ph->sfd_prev = power_head();
	powerhook_list.sfd_next->sfd_prev = ph;
	powerhook_list.sfd_next = ph;
	return ph;
}

void
powerhook_disestablish(void *vhook)
{
	struct powerhook_entry *ph;
	for (ph = powerhook_list.sfd_next; ph != power_head(); ph = ph->sfd_next)
		if (ph == vhook)
			break;
	if (ph == power_head())
		panic("powerhook_disestablish: hook %p not established", vhook);
	ph->sfd_prev->sfd_next = ph->sfd_next;
	ph->sfd_next->sfd_prev = ph->sfd_prev;
	free(ph, M_DEVBUF);
}

// With A established before B, a resume event calls A then B, and other events call B then A, so
// the two orders mirror each other.
void
dopowerhooks(int why)
{
	if (why == PWR_RESUME || why == PWR_SOFTRESUME) {
		for (struct powerhook_entry *ph = powerhook_list.sfd_prev; ph != power_head(); ph = ph->sfd_prev)
			ph->sfd_fn(why, ph->sfd_arg);
	} else {
		for (struct powerhook_entry *ph = powerhook_list.sfd_next; ph != power_head(); ph = ph->sfd_next)
			ph->sfd_fn(why, ph->sfd_arg);
	}
}

KERNEL_END
