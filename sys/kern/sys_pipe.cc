/*
 * Pipes. The read end owns the ring; the write end writes into its peer's. A blocking
 * write of a big segment lends its pages instead: they are mapped read-only into a
 * kernel window and the reader copies out of it while the writer sleeps.
 */
#include "kern/pipe.h"

#include "kern/errno.h"
#include "kern/event.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/ttycom.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/sigio.h"
#include "kern/stat.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_loan.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"

// Moves bytes from pipe_write_op to pipe_read_op through state kept in the read end: its ring,
// lending window, lock, busy count and flags. Reader, writer and closer sleep on that same
// address, so a wakeup rouses all of them and they test the state again. A transfer raises
// pipe_busy before it takes the lock and gives up the lock before it waits for data or space;
// pipe_teardown waits for the count to reach zero before it frees anything. The ioctl, poll, stat
// and kqueue operations report from the same state, and sys_pipe builds and links the two ends.
KERNEL_BEGIN

MALLOC_DEFINE(M_PIPE, "pipe", "Pipe structures");
POOL_INIT(pipe_pool, sizeof(struct pipe), 0, 0, 0, "pipepl", nullptr);

// Above this total, a lending window is freed after its write instead of being kept for the next
// one.
int maxkvasz = 8388608;
// From this total on, no new lending window is made; a pipe that still has one may go on lending.
int maxloankvasz = 16777216;
int maxbigpipes = 32;
// Counts rings larger than PIPE_SIZE: pipe_write_op raises it and pipe_release_memory lowers it.
int nbigpipes;
// Bytes of kernel address space held by rings and lending windows together. Allocation and release
// must account for the same length, or the limits above drift.
int pipe_kvasize;

namespace {

constexpr int PIPE_PRI = PSOCK | PCATCH;	/* 280 */
constexpr long PIPE_KNOTE_HINT = 0x1000000;
constexpr int PIPE_NOTE_IN = 1;
constexpr int PIPE_NOTE_OUT = 2;
constexpr int PIPE_NOTE_HUP = 4;

// The lock is set up with PIPE_PRI, which includes PCATCH, so a signal can break the wait for it.
// With catch_sig that error goes back to the caller, who then does not hold the lock. Without it,
// the function pauses on lbolt, where signals do not interrupt, and tries again; the pause keeps a
// pending signal from making this a busy loop.
int
pipe_take_lock(struct pipe *pp, bool catch_sig)
{
	for (;;) {
		int error = lockmgr(&pp->pipe_lock, LK_REQ_EXCLUSIVE, nullptr);
		if (error == 0 || catch_sig)
			return error;
		if (error != EINTR && error != ERESTART)
			return error;
		/* Callers restoring state after a sleep must get the lock back. */
		(void)tsleep(&lbolt, PSOCK, "rstrtpipelock", 0);
	}
}

void
pipe_release_lock(struct pipe *pp)
{
	(void)lockmgr(&pp->pipe_lock, LK_REQ_RELEASE, nullptr);
}

// wake is the end whose select and kqueue waiters are roused; sig is the end whose owner gets
// SIGIO, if it asked for it through FIOASYNC. They differ when a reader informs the writing side,
// whose waiters are recorded on the read end. sig may be null, because a closed peer has been
// unlinked.
void
pipe_notify(struct pipe *wake, struct pipe *sig, int code)
{
	if (wake->pipe_sel.sel_pid != 0)
		selwakeup(&wake->pipe_sel);
	knote(wake->pipe_sel.sel_klist, PIPE_KNOTE_HINT);
	if (sig == nullptr || (sig->pipe_state & PIPE_SIGIO) == 0)
		return;
	int band;
	switch (code) {
	case PIPE_NOTE_IN:
		band = POLLIN | POLLRDNORM;
		break;
	case PIPE_NOTE_OUT:
		band = POLLOUT | POLLWRNORM;
		break;
	case PIPE_NOTE_HUP:
		band = POLLHUP;
		break;
	default:
		printf("bad siginfo code %d in pipe notification.\n", code);
		band = 0;
		break;
	}
	fownsignal(sig->pipe_owner, SIGIO, code, band, wake);
}

// The caller must have ended any loan and removed its mappings first. Clearing kva marks the
// window as absent, which is what the other functions test.
void
pipe_loan_map_free(struct pipe *pp)
{
	vsize_t len = (vsize_t)pp->pipe_map.npages * PAGE_SIZE;
	uvm_km_free(kernel_map, pp->pipe_map.kva, len);
	free(pp->pipe_map.pages, M_PIPE);
	pipe_kvasize -= (int)len;
	pp->pipe_map.kva = 0;
	pp->pipe_map.npages = 0;
	pp->pipe_map.pages = nullptr;
}

// Reserves address space and a page array without mapping anything; pipe_write_by_loan enters the
// pages. On ENOMEM the pipe is unchanged.
int
pipe_loan_map_alloc(struct pipe *pp, int npages)
{
	vsize_t len = (vsize_t)npages * PAGE_SIZE;
	vaddr_t kva = uvm_km_valloc(kernel_map, len);
	if (kva == 0)
		return ENOMEM;
	pp->pipe_map.kva = kva;
	pp->pipe_map.npages = npages;
	pp->pipe_map.pages = static_cast<struct vm_page **>(
	    malloc((unsigned long)npages * sizeof(struct vm_page *), M_PIPE, M_WAITOK));
	pipe_kvasize += (int)len;
	return 0;
}

void
pipe_release_memory(struct pipe *pp)
{
	if (pp->pipe_buffer.base != 0) {
		// The size alone tells a big ring, so this balances the increment made in pipe_write_op
		// when it enlarged the ring.
		if (pp->pipe_buffer.size > PIPE_SIZE)
			nbigpipes--;
		uvm_km_free(kernel_map, pp->pipe_buffer.base, pp->pipe_buffer.size);
		pipe_kvasize -= (int)pp->pipe_buffer.size;
		pp->pipe_buffer.base = 0;
		pp->pipe_buffer.size = 0;
	}
	if (pp->pipe_map.kva != 0)
		pipe_loan_map_free(pp);
}

// Reserves the new ring before releasing the old one, so a failure leaves the pipe working as
// before. Success discards the old ring's contents and the lending window as well, so the ring
// must be empty and no loan may be under way.
int
pipe_alloc_buffer(struct pipe *pp, uint32_t size)
{
	size = (uint32_t)round_page(size);
	vaddr_t base = uvm_km_valloc(kernel_map, size);
	if (base == 0)
		return ENOMEM;
	pipe_release_memory(pp);
	pp->pipe_buffer.base = base;
	pp->pipe_buffer.size = size;
	pp->pipe_buffer.cnt = pp->pipe_buffer.in = pp->pipe_buffer.out = 0;
	pipe_kvasize += (int)size;
	return 0;
}

// Stores the pointer before the ring allocation can fail, so that sys_pipe can pass a half-built
// end to pipe_teardown. The write end gets no ring of its own.
int
pipe_create_end(struct pipe **ppp, bool with_buffer)
{
	auto *pp = static_cast<struct pipe *>(pool_get(&pipe_pool, PR_MAYSLEEP));
	*ppp = pp;
	memset(pp, 0, sizeof(*pp));
	microtime(&pp->pipe_ctime);
	pp->pipe_atime = pp->pipe_mtime = pp->pipe_ctime;
	pp->pipe_state = PIPE_NOTIFYNEXT;
	lockinit(&pp->pipe_lock, PIPE_PRI, "pipelk", 0, 0);
	return with_buffer ? pipe_alloc_buffer(pp, PIPE_SIZE) : 0;
}

// Accepts null for an end that was not created. May sleep until the transfers counted in pipe_busy
// have left.
void
pipe_teardown(struct pipe *pp)
{
	if (pp == nullptr)
		return;
	pipe_notify(pp, pp, PIPE_NOTE_HUP);
	// Set before the wait, so that sleepers roused below find the end of file and leave instead of
	// sleeping again.
	pp->pipe_state |= PIPE_AT_EOF;
	// The last transfer to leave sees PIPE_CLOSEWAIT, clears it and wakes this loop. The count is
	// tested again after each sleep because other wakeups use the same address.
	while (pp->pipe_busy > 0) {
		wakeup(pp);
		pp->pipe_state |= PIPE_CLOSEWAIT;
		(void)tsleep(pp, PSOCK, "pipecl", 0);
	}
	struct pipe *peer = pp->pipe_peer;
	// The surviving end loses its pointer to this one before the memory goes back to the pool. A
	// reader asleep there wakes, sees PIPE_AT_EOF and returns what it has.
	if (peer != nullptr) {
		pipe_notify(peer, peer, PIPE_NOTE_HUP);
		peer->pipe_state |= PIPE_AT_EOF;
		wakeup(peer);
		peer->pipe_peer = nullptr;
	}
	(void)lockmgr(&pp->pipe_lock, LK_REQ_DRAIN, nullptr);
	// The drain waits for the lock's last holder, such as a writer that has dropped its busy count
	// but not yet the lock.
	pipe_release_memory(pp);
	pool_put(&pipe_pool, pp);
}

/* The end of a busy period: the closer first, then whoever the state says waits. */
void
pipe_unbusy(struct pipe *pp, uint32_t want)
{
	if (--pp->pipe_busy == 0 && (pp->pipe_state & PIPE_CLOSEWAIT)) {
		pp->pipe_state &= ~(PIPE_CLOSEWAIT | want);
		wakeup(pp);
	}
}

void
pipe_wake_reader(struct pipe *pp)
{
	if (pp->pipe_state & PIPE_RWANT) {
		pp->pipe_state &= ~PIPE_RWANT;
		wakeup(pp);
	}
}

// Empties the ring first, then a lent window, and sleeps only if neither gave a byte. A read
// therefore returns short once it has something, instead of waiting for the full count.
int
pipe_read_op(struct file *fp, off_t *, struct uio *uio, struct ucred *, int)
{
	auto *rpipe = static_cast<struct pipe *>(fp->f_data);
	uint32_t ocnt = rpipe->pipe_buffer.cnt;
	uint32_t nread = 0;
	int error;

	// Raised before the lock is requested, because that request can sleep and the pipe must not be
	// freed meanwhile.
	rpipe->pipe_busy++;
	error = pipe_take_lock(rpipe, true);
	if (error != 0)
		goto unbusy;
	while (uio->uio_resid > 0) {
		struct pipebuf *b = &rpipe->pipe_buffer;
		if (b->cnt > 0) {
			// Copies one contiguous run per pass. In a ring of 16384 with out at 16000 and cnt
			// 1000, a large read takes 384 bytes, wraps out to 0, and takes the other 616 on the
			// next pass.
			uint32_t n = b->size - b->out;
			if (n > b->cnt)
				n = b->cnt;
			if (n > uio->uio_resid)
				n = uio->uio_resid;
			error = uiomove(reinterpret_cast<void *>(b->base + b->out), n, uio);
			if (error != 0)
				break;
			b->out += n;
			if (b->out >= b->size)
				b->out = 0;
			b->cnt -= n;
			// Restarting an empty ring at offset 0 gives the next write one unbroken run.
			if (b->cnt == 0)
				b->in = b->out = 0;
			nread += n;
		} else if (rpipe->pipe_state & PIPE_DIRECTREADY) {
			KASSERT(rpipe->pipe_state & PIPE_DIRECTW);
			uint32_t n = rpipe->pipe_map.cnt;
			if (n > uio->uio_resid)
				n = uio->uio_resid;
			error = uiomove(reinterpret_cast<void *>(rpipe->pipe_map.kva +
			    (vaddr_t)rpipe->pipe_map.pos), n, uio);
			if (error != 0)
				break;
			rpipe->pipe_map.pos += n;
			rpipe->pipe_map.cnt -= n;
			nread += n;
			// The writer sleeps until PIPE_DIRECTREADY is cleared, which tells it the whole loan
			// was taken. A shorter read leaves the flag set, and the next read goes on from pos.
			if (rpipe->pipe_map.cnt == 0) {
				rpipe->pipe_state &= ~PIPE_DIRECTREADY;
				wakeup(rpipe);
			}
		} else if (nread > 0 || (rpipe->pipe_state & PIPE_AT_EOF)) {
			break;
		} else if (fp->f_flags & FF_NONBLOCK) {
			error = EWOULDBLOCK;
			break;
		} else {
			pipe_release_lock(rpipe);
			// A lending writer sets PIPE_DIRECTREADY without holding the lock, so the flag is
			// tested again between the release and the sleep.
			if (rpipe->pipe_state & PIPE_DIRECTREADY) {
				if ((error = pipe_take_lock(rpipe, true)) != 0)
					goto unbusy;
				continue;
			}
			pipe_notify(rpipe, rpipe->pipe_peer, PIPE_NOTE_IN);
			// A writer may be waiting for the ring to drain. It must be woken before this reader
			// sleeps, or both would wait for each other.
			if (rpipe->pipe_state & PIPE_WWANT) {
				rpipe->pipe_state &= ~PIPE_WWANT;
				wakeup(rpipe);
			}
			rpipe->pipe_state |= PIPE_RWANT;
			error = tsleep(rpipe, PIPE_PRI, "piperd", 0);
			if (error != 0)
				goto unbusy;
			if ((error = pipe_take_lock(rpipe, true)) != 0)
				goto unbusy;
		}
	}
	if (error == 0)
		microtime(&rpipe->pipe_atime);
	pipe_release_lock(rpipe);
// Jumps to this label come from places where the lock is not held, so they must land after the
// release above.
unbusy:
	if (--rpipe->pipe_busy == 0 && (rpipe->pipe_state & PIPE_CLOSEWAIT)) {
		rpipe->pipe_state &= ~(PIPE_CLOSEWAIT | PIPE_WWANT);
		wakeup(rpipe);
	} else if (rpipe->pipe_buffer.cnt < PIPE_WAKEUP_LEVEL &&
	    (rpipe->pipe_state & PIPE_WWANT)) {
		rpipe->pipe_state &= ~PIPE_WWANT;
		wakeup(rpipe);
	}
	// Writers' pollers are told once PIPE_ATOMIC bytes are free, the same threshold pipe_poll_op
	// uses. PIPE_NOTIFYNEXT, set at the end of a write, forces one notice even if the ring's count
	// did not change, as after a loan.
	if (rpipe->pipe_buffer.size - rpipe->pipe_buffer.cnt >= PIPE_ATOMIC &&
	    (ocnt != rpipe->pipe_buffer.cnt || (rpipe->pipe_state & PIPE_NOTIFYNEXT))) {
		pipe_notify(rpipe, rpipe->pipe_peer, PIPE_NOTE_OUT);
		rpipe->pipe_state &= ~PIPE_NOTIFYNEXT;
	}
	return error;
}

/* Called and returns with wpipe locked; ENOMEM means: use the ring instead. */
int
pipe_write_by_loan(struct file *, struct pipe *wpipe, struct uio *uio)
{
	KASSERT(wpipe->pipe_map.cnt == 0);

	// Loans cover whole pages. With 4096-byte pages, a base of 0x10100 and 20000 bytes span five
	// pages, 20480 bytes, and the data starts 256 bytes into the window. A span over
	// PIPE_DIRECT_CHUNK is cut at a page boundary, and the caller's loop sends the rest.
	vaddr_t bbase = reinterpret_cast<vaddr_t>(uio->uio_iov->iov_base);
	vsize_t bcnt = uio->uio_iov->iov_len;
	vaddr_t bstart = trunc_page(bbase);
	vaddr_t bend = round_page(bbase + bcnt);
	if (bend - bstart > PIPE_DIRECT_CHUNK) {
		bend = bstart + PIPE_DIRECT_CHUNK;
		bcnt = bend - bbase;
	}
	int npages = (int)((bend - bstart) >> PAGE_SHIFT);

	// A window from an earlier write is reused if it is large enough; a smaller one is replaced.
	if (wpipe->pipe_map.kva != 0 && npages > wpipe->pipe_map.npages)
		pipe_loan_map_free(wpipe);
	if (wpipe->pipe_map.kva == 0) {
		int error = pipe_loan_map_alloc(wpipe, npages);
		if (error != 0)
			return error;
	}
	struct vm_map *map = &uio->uio_procp->p_vmspace->vm_map;
	if (uvm_loan(map, bstart, bend - bstart, wpipe->pipe_map.pages, UVM_LOAN_TOPAGE) != 0) {
		pipe_loan_map_free(wpipe);
		return ENOMEM;
	}
	for (int i = 0; i < npages; i++)
		pmap_kenter_pa(wpipe->pipe_map.kva + (vaddr_t)i * PAGE_SIZE,
		    VM_PAGE_TO_PHYS(wpipe->pipe_map.pages[i]), VM_PROT_READ);

	// PIPE_DIRECTW and the count are set before the lock is released. The flag holds off other
	// writers, while readers leave the window alone until PIPE_DIRECTREADY follows.
	wpipe->pipe_map.pos = bbase - bstart;
	wpipe->pipe_state |= PIPE_DIRECTW;
	wpipe->pipe_map.cnt = (uint32_t)bcnt;
	pipe_release_lock(wpipe);

	int error = 0;
	// Bytes already in the ring are older than the loan, so the window is not offered until the
	// ring is empty.
	for (;;) {
		if (wpipe->pipe_state & PIPE_AT_EOF) {
			error = EPIPE;
			break;
		}
		if (wpipe->pipe_buffer.cnt == 0)
			break;
		pipe_wake_reader(wpipe);
		wpipe->pipe_state |= PIPE_WWANT;
		if ((error = tsleep(wpipe, PIPE_PRI, "pipdwc", 0)) != 0)
			break;
	}
	if (error == 0)
		wpipe->pipe_state |= PIPE_DIRECTREADY;
	// The writer's pages stay lent during this sleep. The loop ends when a reader has taken
	// everything, when the pipe closes, or when a signal breaks the sleep.
	while (error == 0 && (wpipe->pipe_state & PIPE_DIRECTREADY)) {
		if (wpipe->pipe_state & PIPE_AT_EOF) {
			error = EPIPE;
			break;
		}
		pipe_wake_reader(wpipe);
		pipe_notify(wpipe, wpipe, PIPE_NOTE_IN);
		error = tsleep(wpipe, PIPE_PRI, "pipdwt", 0);
	}

	// Clearing the flags keeps new readers out of the window; taking the lock then waits for one
	// still copying. Only after both may the mappings be removed. The caller also expects the lock
	// back, so a signal must not make this attempt fail.
	wpipe->pipe_state &= ~(PIPE_DIRECTW | PIPE_DIRECTREADY);
	(void)pipe_take_lock(wpipe, false);
	pmap_kremove(wpipe->pipe_map.kva, (vsize_t)npages * PAGE_SIZE);
	uvm_unloan(wpipe->pipe_map.pages, npages, UVM_LOAN_TOPAGE);
	if (error != 0 || pipe_kvasize > maxkvasz)
		pipe_loan_map_free(wpipe);

	if (error != 0) {
		pipe_notify(wpipe, wpipe, PIPE_NOTE_HUP);
		// Nothing was taken, so the uio is left untouched. Other writers waiting for the loan to
		// end are woken.
		if (wpipe->pipe_map.cnt == bcnt) {
			wpipe->pipe_map.cnt = 0;
			wakeup(wpipe);
			return error;
		}
	}
	// After an interrupted loan this may be part of the segment: with 20000 lent and 5000 left,
	// the uio advances by 15000. The error is still returned, and partial_ok turns an interruption
	// into a success because uio_resid has dropped.
	uint32_t done = (uint32_t)bcnt - wpipe->pipe_map.cnt;
	uio->uio_iov->iov_base = static_cast<char *>(uio->uio_iov->iov_base) + done;
	uio->uio_iov->iov_len -= done;
	uio->uio_resid -= done;
	uio->uio_offset += done;
	if (uio->uio_iov->iov_len == 0) {
		uio->uio_iov++;
		uio->uio_iovcnt--;
	}
	wpipe->pipe_map.cnt = 0;
	return error;
}

// The file's own end is the write end; its peer holds the ring, so the lock, busy count and flags
// used here are the peer's.
int
pipe_write_op(struct file *fp, off_t *, struct uio *uio, struct ucred *, int)
{
	auto *end = static_cast<struct pipe *>(fp->f_data);
	struct pipe *wpipe = end->pipe_peer;
	int error;

	if (wpipe == nullptr || (wpipe->pipe_state & PIPE_AT_EOF))
		return EPIPE;
	wpipe->pipe_busy++;
	if ((error = pipe_take_lock(wpipe, true)) != 0) {
		pipe_unbusy(wpipe, PIPE_RWANT);
		return error;
	}

	struct pipebuf *b = &wpipe->pipe_buffer;
	// A large write may enlarge the ring, but only an empty one, since pipe_alloc_buffer discards
	// the contents. If the allocation fails, the write goes on with the ring it has. b stays valid
	// because the descriptor sits inside the pipe structure.
	if (uio->uio_resid > PIPE_SIZE && nbigpipes < maxbigpipes &&
	    (wpipe->pipe_state & PIPE_DIRECTW) == 0 && b->size <= PIPE_SIZE && b->cnt == 0) {
		if (pipe_alloc_buffer(wpipe, BIG_PIPE_SIZE) == 0)
			nbigpipes++;
	}

	while (uio->uio_resid > 0) {
		// Readers empty the ring before they look at a loan, so bytes put in the ring now would
		// overtake the lent ones. The lock is retaken with signals ignored because the code after
		// the loop needs it held.
		while (wpipe->pipe_state & PIPE_DIRECTW) {
			pipe_wake_reader(wpipe);
			pipe_release_lock(wpipe);
			error = tsleep(wpipe, PIPE_PRI, "pipbww", 0);
			(void)pipe_take_lock(wpipe, false);
			if (error == 0 && (wpipe->pipe_state & PIPE_AT_EOF))
				error = EPIPE;
			if (error != 0)
				break;
		}
		if (error != 0)
			break;

		// Lending sleeps until a reader has taken the pages, so it is limited to blocking files
		// and to segments of at least PIPE_MINDIRECT. ENOMEM is not reported to the user; the same
		// bytes go through the ring.
		if (uio->uio_iovcnt > 0 && uio->uio_iov->iov_len >= PIPE_MINDIRECT &&
		    (fp->f_flags & FF_NONBLOCK) == 0 &&
		    (wpipe->pipe_map.kva != 0 || pipe_kvasize < maxloankvasz)) {
			error = pipe_write_by_loan(fp, wpipe, uio);
			if (error == 0)
				continue;
			if (error != ENOMEM)
				break;
			error = 0;
		}

		uint32_t space = b->size - b->cnt;
		// A remainder of at most PIPE_ATOMIC bytes goes in whole or waits. With 200 bytes free and
		// 300 left, and 300 within that limit, nothing is copied yet.
		if (space < uio->uio_resid && uio->uio_resid <= PIPE_ATOMIC)
			space = 0;
		if (space > 0) {
			uint32_t n = space < uio->uio_resid ? space : uio->uio_resid;
			// The free space may wrap. In a ring of 16384 with in at 16000 and 1000 bytes free, a
			// write of 800 puts 384 at the end and 416 at the base, leaving in at 416. The count
			// is raised after each copy, so a fault in the second keeps the first.
			uint32_t first = b->size - b->in;
			if (first > n)
				first = n;
			error = uiomove(reinterpret_cast<void *>(b->base + b->in), first, uio);
			if (error != 0)
				break;
			b->in += first;
			b->cnt += first;
			if (b->in >= b->size)
				b->in = 0;
			if (n > first) {
				error = uiomove(reinterpret_cast<void *>(b->base), n - first, uio);
				if (error != 0)
					break;
				b->in = n - first;
				b->cnt += n - first;
			}
			continue;
		}

		pipe_wake_reader(wpipe);
		if (fp->f_flags & FF_NONBLOCK) {
			error = EWOULDBLOCK;
			break;
		}
		if (b->cnt > 0)
			pipe_notify(wpipe, wpipe, PIPE_NOTE_OUT);
		pipe_release_lock(wpipe);
		// Tells a reader that it must wake this writer once it has made room.
		wpipe->pipe_state |= PIPE_WWANT;
		error = tsleep(wpipe, PIPE_PRI, "pipewr", 0);
		(void)pipe_take_lock(wpipe, false);
		if (error != 0)
			break;
		if (wpipe->pipe_state & PIPE_AT_EOF) {
			error = EPIPE;
			break;
		}
	}

	// The busy count drops while the lock is still held. A closer woken here must still drain the
	// lock, so wpipe remains usable until the release at the end.
	if (--wpipe->pipe_busy == 0 && (wpipe->pipe_state & PIPE_CLOSEWAIT)) {
		wpipe->pipe_state &= ~(PIPE_CLOSEWAIT | PIPE_RWANT);
		wakeup(wpipe);
	} else if (b->cnt > 0) {
		pipe_wake_reader(wpipe);
	}
	// If the other end closed after a reader had taken every byte, the write did all it was asked,
	// so the EPIPE is dropped.
	if (error == EPIPE && b->cnt == 0 && uio->uio_resid == 0)
		error = 0;
	if (error == 0)
		microtime(&wpipe->pipe_mtime);
	if (b->cnt > 0)
		pipe_notify(wpipe, wpipe, PIPE_NOTE_OUT);
	wpipe->pipe_state |= PIPE_NOTIFYNEXT;
	pipe_release_lock(wpipe);
	return error;
}

int
pipe_ioctl_op(struct file *fp, u_long cmd, void *data, struct proc *p)
{
	auto *pp = static_cast<struct pipe *>(fp->f_data);
	struct pipe *peer = pp->pipe_peer;

	switch (cmd) {
	// sys_ioctl has changed FF_NONBLOCK in the open file by now, and the transfers read it from
	// there.
	case FIONBIO:
		return 0;
	case FIOASYNC:
		if (*static_cast<int *>(data) != 0)
			pp->pipe_state |= PIPE_SIGIO;
		else
			pp->pipe_state &= ~PIPE_SIGIO;
		return 0;
	// During a loan the unread bytes are in the window, so its count is reported instead of the
	// ring's.
	case FIONREAD:
		*static_cast<int *>(data) = (int)((pp->pipe_state & PIPE_DIRECTW)
		    ? pp->pipe_map.cnt : pp->pipe_buffer.cnt);
		return 0;
	case FIONWRITE:
		/* A closed peer is gone: nothing is stored there. */
		if (peer == nullptr)
			*static_cast<int *>(data) = 0;
		else
			*static_cast<int *>(data) = (int)((peer->pipe_state & PIPE_DIRECTW)
			    ? peer->pipe_map.cnt : peer->pipe_buffer.cnt);
		return 0;
	case FIONSPACE:
		if (peer == nullptr || (peer->pipe_state & PIPE_DIRECTW))
			*static_cast<int *>(data) = 0;
		else
			*static_cast<int *>(data) =
			    (int)(peer->pipe_buffer.size - peer->pipe_buffer.cnt);
		return 0;
	case FIOSETOWN:
	case TIOCSPGRP:
		return fsetown(p, &pp->pipe_owner, cmd, data);
	case FIOGETOWN:
	case TIOCGPGRP:
		return fgetown(p, pp->pipe_owner, cmd, data);
	default:
		return EPASSTHROUGH;
	}
}

// The file's own end answers for reading and its peer for writing.
int
pipe_poll_op(struct file *fp, int events, struct proc *p)
{
	auto *rpipe = static_cast<struct pipe *>(fp->f_data);
	struct pipe *wpipe = rpipe->pipe_peer;
	int revents = 0;

	if (events & (POLLIN | POLLRDNORM))
		if (rpipe->pipe_buffer.cnt > 0 ||
		    (rpipe->pipe_state & (PIPE_DIRECTREADY | PIPE_AT_EOF)))
			revents |= events & (POLLIN | POLLRDNORM);
	// With the peer gone, POLLHUP is set, so revents is nonzero and the code below does not touch
	// the null wpipe.
	if (wpipe == nullptr) {
		revents |= POLLHUP | (events & (POLLOUT | POLLWRNORM));
	} else {
		if (events & (POLLOUT | POLLWRNORM))
			if ((wpipe->pipe_state & PIPE_AT_EOF) ||
			    ((wpipe->pipe_state & PIPE_DIRECTW) == 0 &&
			    wpipe->pipe_buffer.size - wpipe->pipe_buffer.cnt >= PIPE_ATOMIC))
				revents |= events & (POLLOUT | POLLWRNORM);
		if ((rpipe->pipe_state | wpipe->pipe_state) & PIPE_AT_EOF)
			revents |= POLLHUP;
	}
	if (revents == 0) {
		if (events & (POLLIN | POLLRDNORM))
			selrecord(p, &rpipe->pipe_sel);
		if (events & (POLLOUT | POLLWRNORM))
			selrecord(p, &wpipe->pipe_sel);
	}
	return revents;
}

int
pipe_stat_op(struct file *fp, struct stat *st, struct proc *)
{
	auto *pp = static_cast<struct pipe *>(fp->f_data);

	memset(st, 0, sizeof(*st));
	st->st_mode = S_IFIFO | 0600;
	st->st_blksize = pp->pipe_buffer.size;
	// The write end has no ring, so it reports the size of its peer's.
	if (st->st_blksize == 0 && pp->pipe_peer != nullptr)
		st->st_blksize = pp->pipe_peer->pipe_buffer.size;
	st->st_size = pp->pipe_buffer.cnt;
	st->st_blocks = pp->pipe_buffer.cnt > 0 ? 1 : 0;
	st->st_atim = {(int32_t)pp->pipe_atime.tv_sec, (int32_t)pp->pipe_atime.tv_usec * 1000};
	st->st_mtim = {(int32_t)pp->pipe_mtime.tv_sec, (int32_t)pp->pipe_mtime.tv_usec * 1000};
	st->st_ctim = {(int32_t)pp->pipe_ctime.tv_sec, (int32_t)pp->pipe_ctime.tv_usec * 1000};
	st->st_uid = fp->f_cred->cr_uid;
	st->st_gid = fp->f_cred->cr_gid;
	return 0;
}

int
pipe_close_op(struct file *fp, struct proc *)
{
	auto *pp = static_cast<struct pipe *>(fp->f_data);
	// Cleared before the teardown, which can sleep and ends by freeing the pipe.
	fp->f_data = nullptr;
	pipe_teardown(pp);
	return 0;
}

void
filt_pipedetach(struct knote *kn)
{
	auto *pp = static_cast<struct pipe *>(kn->kn_fp->f_data);
	// A write knote hangs on the peer's list, as pipe_kqfilter_op put it there. If the peer is
	// gone, so is that list, and there is nothing to remove.
	if (kn->kn_kevent.filter == EVFILT_WRITE) {
		if (pp == nullptr || (pp = pp->pipe_peer) == nullptr)
			return;
	}
	if (pp != kn->kn_hook)
		panic("filt_pipedetach: inconsistent knote");
	klist_remove(&pp->pipe_sel.sel_klist, kn);
}

// The end of file makes the event ready even with no data. Unread bytes are still reported in data
// alongside KEV_EOF.
int
filt_pipe_read(struct knote *kn, long)
{
	auto *rpipe = static_cast<struct pipe *>(kn->kn_fp->f_data);
	struct pipe *wpipe = rpipe->pipe_peer;

	kn->kn_kevent.data = rpipe->pipe_buffer.cnt;
	if (kn->kn_kevent.data == 0 && (rpipe->pipe_state & PIPE_DIRECTW))
		kn->kn_kevent.data = rpipe->pipe_map.cnt;
	if ((rpipe->pipe_state & PIPE_AT_EOF) || wpipe == nullptr ||
	    (wpipe->pipe_state & PIPE_AT_EOF)) {
		kn->kn_kevent.flags |= KEV_EOF;
		return 1;
	}
	return kn->kn_kevent.data > 0;
}

int
filt_pipe_write(struct knote *kn, long)
{
	auto *rpipe = static_cast<struct pipe *>(kn->kn_fp->f_data);
	struct pipe *wpipe = rpipe->pipe_peer;

	if (wpipe == nullptr || (wpipe->pipe_state & PIPE_AT_EOF)) {
		kn->kn_kevent.data = 0;
		kn->kn_kevent.flags |= KEV_EOF;
		return 1;
	}
	// No ring space is offered during a loan, so the event is not ready then, in line with
	// pipe_poll_op.
	kn->kn_kevent.data = (wpipe->pipe_state & PIPE_DIRECTW)
	    ? 0 : wpipe->pipe_buffer.size - wpipe->pipe_buffer.cnt;
	return kn->kn_kevent.data >= PIPE_ATOMIC;
}

const struct filtops pipe_read_filtops = {1, nullptr, filt_pipedetach, filt_pipe_read};
const struct filtops pipe_write_filtops = {1, nullptr, filt_pipedetach, filt_pipe_write};

int
pipe_kqfilter_op(struct file *fp, struct knote *kn)
{
	auto *pp = static_cast<struct pipe *>(fp->f_data);

	switch (kn->kn_kevent.filter) {
	case EVFILT_READ:
		kn->kn_filtops = &pipe_read_filtops;
		break;
	case EVFILT_WRITE:
		// Room for writing appears in the peer's ring and is announced on the peer, so the knote
		// must join that list.
		kn->kn_filtops = &pipe_write_filtops;
		pp = pp->pipe_peer;
		if (pp == nullptr)
			return EBADF;
		break;
	default:
		return 1;
	}
	kn->kn_hook = pp;
	klist_insert(&pp->pipe_sel.sel_klist, kn);
	return 0;
}

} // namespace

const struct fileops pipe_fileops = {
	pipe_read_op, pipe_write_op, pipe_ioctl_op, fnullop_fcntl, pipe_poll_op,
	pipe_stat_op, pipe_close_op, pipe_kqfilter_op,
};

int
sys_pipe(struct lwp *l, const void *, register_t *retval)
{
	struct proc *p = l->l_proc;
	struct pipe *rpipe = nullptr, *wpipe = nullptr;
	struct file *rf, *wf;
	int fd, error;

	// If the first creation fails the second is not tried and wpipe stays null, which
	// pipe_teardown accepts.
	if (pipe_create_end(&rpipe, true) != 0 || pipe_create_end(&wpipe, false) != 0) {
		pipe_teardown(rpipe);
		pipe_teardown(wpipe);
		return ENFILE;
	}
	if ((error = falloc(p, &rf, &fd)) != 0) {
		pipe_teardown(rpipe);
		pipe_teardown(wpipe);
		return error;
	}
	rf->f_flags = FF_READ;
	rf->f_type = FT_PIPE;
	rf->f_ops = &pipe_fileops;
	rf->f_data = rpipe;
	retval[0] = fd;
	if ((error = falloc(p, &wf, &fd)) != 0) {
		// Undoes the first descriptor by hand. retval[0] still holds its number, and the peers are
		// not linked yet, so each pipe is torn down on its own.
		file_unuse(rf, p);
		ffree(rf);
		fdremove(p->p_fd, (int)retval[0]);
		pipe_teardown(rpipe);
		pipe_teardown(wpipe);
		return error;
	}
	wf->f_flags = FF_WRITE;
	wf->f_type = FT_PIPE;
	wf->f_ops = &pipe_fileops;
	wf->f_data = wpipe;
	retval[1] = fd;
	rpipe->pipe_peer = wpipe;
	wpipe->pipe_peer = rpipe;
	// The files stay marked larval until both ends are linked, so neither is presented as complete
	// while its peer is null.
	rf->f_state &= ~FILE_LARVAL;
	wf->f_state &= ~FILE_LARVAL;
	file_unuse(rf, p);
	file_unuse(wf, p);
	return 0;
}

// The three limits can be changed at run time; the two counters are exported without the write
// flag, since the code above keeps them.
SYSCTL_SETUP(sysctl_kern_pipe_setup, "pipe nodes")
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "kern", nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "pipe", nullptr, nullptr, 0, nullptr, 0, CTL_KERN, KERN_PIPE, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "maxkvasz", nullptr, nullptr, 0, &maxkvasz, sizeof(int), CTL_KERN,
	    KERN_PIPE, KERN_PIPE_MAXKVASZ, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "maxloankvasz", nullptr, nullptr, 0, &maxloankvasz, sizeof(int),
	    CTL_KERN, KERN_PIPE, KERN_PIPE_LIMITKVA, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "maxbigpipes", nullptr, nullptr, 0, &maxbigpipes, sizeof(int),
	    CTL_KERN, KERN_PIPE, KERN_PIPE_MAXBIGPIPES, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_INT,
	    "nbigpipes", nullptr, nullptr, 0, &nbigpipes, sizeof(int), CTL_KERN, KERN_PIPE,
	    KERN_PIPE_NBIGPIPES, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_INT,
	    "kvasize", nullptr, nullptr, 0, &pipe_kvasize, sizeof(int), CTL_KERN, KERN_PIPE,
	    KERN_PIPE_KVASIZE, CTL_EOL);
}

KERNEL_END
