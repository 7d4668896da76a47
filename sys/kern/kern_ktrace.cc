// Kernel tracing: records are built by the traced process, queued on the trace descriptor
// of their file and written by that descriptor's own thread, so a traced process seldom
// waits for file I/O. Uniprocessor: nothing here is locked, but every sleep (an
// allocation, a user copy, the writer's wait) may change what was found before it.
#include "kern/ktrace.h"
#include "kern/systm.h"
#include "kern/callout.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/kernel.h"
#include "kern/kthread.h"
#include "kern/log.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/namei.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/queue.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/time.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"

// Attaches trace descriptors to processes and carries their records to a file. ktrace_common finds
// or creates the descriptor for a file and hangs it on each permitted process through p_tracep and
// p_traceflag. The record writers allocate an entry, fill it and pass it to ktraddentry, which
// queues it and decides when to wake ktrace_thread; that thread takes the whole queue and hands it
// to ktrwrite. KTRFAC_ACTIVE marks a process that is busy tracing, so that ktrpoint does not trace
// the tracing itself. ktd_ref counts traced processes and temporary holders, and at zero the
// thread drains the queue and frees the descriptor.
KERNEL_BEGIN

MALLOC_DEFINE(M_KTRACE, "ktrace", "kernel trace records and descriptors");
POOL_INIT(kte_pool, sizeof(struct ktrace_entry), 0, 0, 0, "ktepl", nullptr);

// The limit is in entries and the timeout in seconds; both are read at each use. The two wake
// delays are in milliseconds and, like ktd_delayqcnt, are copied into a descriptor when it is
// created, so a change affects new descriptors only.
int ktd_maxentry = 1000;
int ktd_timeout = 5;
int ktd_delayqcnt = 100;
int ktd_wakedelay = 5000;
int ktd_intrwakdl = 100;

ListHead<ktr_desc> ktdq;

namespace {

constexpr int KTRSYNC_PRI = 32;
constexpr int KTE_WAIT = 0x1;	/* ktraddentry: the caller may wait */
constexpr int KTE_LARGE = 0x2;
constexpr int MAXPIECES = 64;
constexpr int GENIO_MAX = 4096;	/* payload of one I/O record, descriptor and direction included */

int
mstoticks(int ms)
{
	// Small values multiply first to keep precision, large ones divide first to keep the product
	// within an int. At hz 100, 5000 ms gives 500 ticks, while 200500 ms gives 20000 and loses the
	// half second.
	return ms < 131072 ? ms * hz / 1000 : (ms / 1000) * hz;
}

void
ktd_wakeup(void *arg)
{
	wakeup(arg);
}

void
ktdrel(struct ktr_desc *ktd)
{
	// The last release does not free the descriptor. It marks it done and wakes ktrace_thread,
	// which still has to write what is queued and then frees it.
	if (--ktd->ktd_ref <= 0) {
		ktd->ktd_flags |= KTDF_DONE;
		wakeup(ktd);
	}
}

void
ktefree(struct ktrace_entry *kte)
{
	if (kte->kte_buf != nullptr)
		free(kte->kte_buf, M_KTRACE);
	pool_put(&kte_pool, kte);
}

void
ktrinitheader(struct ktr_header *kth, struct proc *p, int type)
{
	memset(kth, 0, sizeof(*kth));
	kth->ktr_type = (uint16_t)type;
	struct timeval tv;
	microtime(&tv);
	kth->ktr_time_sec = (int32_t)tv.tv_sec;
	kth->ktr_time_usec = (int32_t)tv.tv_usec;
	kth->ktr_pid = p->p_pid;
	memcpy(kth->ktr_comm, p->p_comm, MAXCOMLEN);
	/* ktr_kptr stays 0: a kernel address has no business in a user's file. */
}

/* A new entry of type with a payload of len bytes (none for 0); null only without wait. */
struct ktrace_entry *
ktealloc(struct proc *p, int type, size_t len, bool wait)
{
	auto *kte = static_cast<struct ktrace_entry *>(pool_get(&kte_pool, wait ? PR_MAYSLEEP : 0));
	if (kte == nullptr)
		return nullptr;
	memset(kte, 0, sizeof(*kte));
	ktrinitheader(&kte->kte_kth, p, type);
	// ktrwrite writes as many payload bytes as ktr_len says, so a writer may lower it later to cut
	// the record short, as ktruser does.
	kte->kte_kth.ktr_len = (int32_t)len;
	if (len > 0) {
		kte->kte_buf = malloc(len, M_KTRACE, wait ? M_WAITOK : M_NOSLEEP);
		if (kte->kte_buf == nullptr) {
			// The header goes back to the pool, so a failed payload allocation leaves nothing
			// behind.
			pool_put(&kte_pool, kte);
			return nullptr;
		}
	}
	return kte;
}

void
ktremul_proc(struct proc *p)
{
	const char *name = p->p_emul != nullptr ? p->p_emul->e_name : "";
	ktrkmem(p, KTR_EMUL, name, strlen(name));
}

void
ktraddentry(struct proc *p, struct ktrace_entry *kte, int flags)
{
	if (p->p_traceflag & KTRFAC_TRC_EMUL) {
		// Cleared before the call, because ktremul_proc comes back here through ktrkmem and would
		// otherwise recurse without end. The emulation record is thus queued ahead of the record
		// in hand.
		p->p_traceflag &= ~KTRFAC_TRC_EMUL;
		ktremul_proc(p);
	}
	// Read only now, since the allocation of the entry or the emulation record may have slept
	// while tracing was stopped. The entry belongs to this function from here on: it is queued or
	// freed.
	auto *ktd = static_cast<struct ktr_desc *>(p->p_tracep);
	if (ktd == nullptr) {
		ktefree(kte);
		return;
	}
	// Keeps the descriptor from being freed while this process sleeps below, even if its own trace
	// reference is dropped meanwhile.
	ktd->ktd_ref++;
	// A record that finds the queue too long is dropped and counted, and ktrace_thread logs the
	// count. With a limit of 1000, the entry that finds 1000 queued still goes in as number 1001,
	// and the next one is dropped.
	if ((ktd->ktd_flags & KTDF_DONE) || ktd->ktd_qcount > ktd_maxentry) {
		ktd->ktd_error |= KTDE_ENOSPC;
		ktd->ktd_errcnt++;
		ktdrel(ktd);
		ktefree(kte);
		return;
	}
	tailq_insert_tail(&ktd->ktd_queue, kte, &ktrace_entry::kte_list);
	ktd->ktd_qcount++;
	// Set after a wait that timed out. Records are then queued without waiting for the writer or
	// waking it, until the writer finds its queue empty and clears the flag.
	if (ktd->ktd_flags & KTDF_BLOCKING) {
		ktdrel(ktd);
		return;
	}
	if ((flags & KTE_WAIT) &&
	    ((ktd->ktd_flags & KTDF_WAIT) || ktd->ktd_qcount > ktd_maxentry / 2)) {
		// Slows the traced process to the writer's pace once the queue is over half full, which is
		// from the 501st entry with the default limit, or when another process already waits. The
		// loop ends when the writer clears KTDF_WAIT, the descriptor is done, the process has left
		// it or the sleep times out.
		do {
			ktd->ktd_flags |= KTDF_WAIT;
			callout_stop(&ktd->ktd_wakch);
			wakeup(ktd);
			// Waiters sleep on the address of ktd_flags and the writer on ktd itself, so a wakeup
			// reaches the intended side.
			if (tsleep(&ktd->ktd_flags, KTRSYNC_PRI, "ktrsync", ktd_timeout * hz) ==
			    EWOULDBLOCK) {
				ktd->ktd_flags |= KTDF_BLOCKING;
				log(LOG_NOTICE, "ktrace timeout\n");
				break;
			}
		} while (p->p_tracep == ktd &&
		    (ktd->ktd_flags & (KTDF_WAIT | KTDF_DONE)) == KTDF_WAIT);
	} else if (ktd->ktd_qcount > ktd->ktd_delayqcnt) {
		// A long enough queue wakes the writer now and makes the delayed wakeup needless. A
		// shorter one only starts the callout, if none is pending, so that several records gather
		// for one write.
		callout_stop(&ktd->ktd_wakch);
		wakeup(ktd);
	} else if (!callout_pending(&ktd->ktd_wakch)) {
		callout_reset(&ktd->ktd_wakch,
		    (ktd->ktd_flags & KTDF_INTERACTIVE) ? ktd->ktd_intrwakdl : ktd->ktd_wakedelay,
		    ktd_wakeup, ktd);
	}
	ktdrel(ktd);
}

/* Stops tracing into ktd for every process that does. */
void
ktrderef_all(struct ktr_desc *ktd)
{
	struct proc *p;
	// ktrderef leaves the process on allproc, so stepping on from it stays valid.
	for (p = list_first(&allproc); p != nullptr; p = list_next(p, &proc::p_list))
		if (p->p_tracep == ktd)
			ktrderef(p);
}

/* Writes the entries from kte on; each is freed, written or dropped. */
void
ktrwrite(struct ktr_desc *ktd, struct ktrace_entry *kte)
{
	struct iovec aiov[MAXPIECES];
	struct file *fp = ktd->ktd_fp;
	// The I/O vectors point into the entries, so these are kept until the writing is over and then
	// freed from the head.
	struct ktrace_entry *top = kte;
	int error = 0;
	while (kte != nullptr && error == 0) {
		struct uio auio = {};
		int n = 0;
		uint32_t total = 0;
		// Gathers records into one write, each using one piece, or two if it has a payload. Going
		// on only while n is below 63 leaves room for both pieces of the next record: from 62
		// used, it ends at 64 at most.
		do {
			aiov[n].iov_base = &kte->kte_kth;
			aiov[n].iov_len = sizeof(struct ktr_header);
			total += aiov[n++].iov_len;
			if (kte->kte_kth.ktr_len > 0) {
				aiov[n].iov_base = kte->kte_buf;
				aiov[n].iov_len = (uint32_t)kte->kte_kth.ktr_len;
				total += aiov[n++].iov_len;
			}
			kte = tailq_next(kte, &ktrace_entry::kte_list);
		} while (kte != nullptr && n < MAXPIECES - 1);
		auio.uio_iov = aiov;
		auio.uio_iovcnt = n;
		auio.uio_resid = total;
		auio.uio_space = UIO_SYSSPACE;
		auio.uio_direction = UIO_WRITE;
		auio.uio_procp = nullptr;
		// The write advances auio, so after a partial write the next pass sends just the rest.
		for (;;) {
			const uint32_t before = auio.uio_resid;
			error = (*fp->f_ops->fo_write)(fp, &fp->f_offset, &auio, fp->f_cred,
			    FO_UPDATE_OFFSET);
			if (error == EWOULDBLOCK) {
				// The file cannot take data at the moment; give other processes the CPU and try
				// again with the same uio.
				preempt(1);
				continue;
			}
			if (error != 0 || auio.uio_resid == 0)
				break;
			if (auio.uio_resid == before) {
				error = EIO;	/* no progress: the file takes nothing more */
				break;
			}
		}
	}
	if (error != 0) {
		// EPIPE means the reader of a pipe or socket has gone, an ordinary end that is not logged.
		// Any error detaches every process tracing here.
		if (error != EPIPE)
			log(LOG_NOTICE, "ktrace write failed, errno %d, tracing stopped\n", error);
		ktrderef_all(ktd);
	}
	while ((kte = top) != nullptr) {
		top = tailq_next(kte, &ktrace_entry::kte_list);
		ktefree(kte);
	}
}

void
ktrace_thread(void *arg)
{
	auto *ktd = static_cast<struct ktr_desc *>(arg);
	for (;;) {
		struct ktrace_entry *kte = tailq_first(&ktd->ktd_queue);
		if (kte == nullptr) {
			// The queue is empty, so processes held in ktraddentry may go on, and the timed-out
			// state ends with their wait.
			if (ktd->ktd_flags & KTDF_WAIT) {
				ktd->ktd_flags &= ~(KTDF_WAIT | KTDF_BLOCKING);
				wakeup(&ktd->ktd_flags);
			}
			// Tested only with an empty queue, so records queued before the last release are still
			// handed to ktrwrite.
			if (ktd->ktd_ref == 0)
				break;
			(void)tsleep(ktd, KTRSYNC_PRI, "ktrwait", 0);
			continue;
		}
		// Resetting the head detaches the whole chain. Its entries stay linked to each other for
		// ktrwrite, while records added during the write start a new queue.
		tailq_init(&ktd->ktd_queue);
		ktd->ktd_qcount = 0;
		// Taken and cleared before the log call and the write, so drops that happen meanwhile
		// count towards the next report.
		const int errors = ktd->ktd_error, errcnt = ktd->ktd_errcnt;
		ktd->ktd_error = ktd->ktd_errcnt = 0;
		if (errors != 0)
			log(LOG_NOTICE, "ktrace failed, fp %p, error 0x%x, total %d\n",
			    (void *)ktd->ktd_fp, errors, errcnt);
		ktrwrite(ktd, kte);
	}
	list_remove(ktd, &ktr_desc::ktd_list);
	// Gives back the file reference that ktrace_common took when it created the descriptor.
	file_use(ktd->ktd_fp);
	(void)closef(ktd->ktd_fp, nullptr);
	callout_stop(&ktd->ktd_wakch);
	free(ktd, M_KTRACE);
	kthread_exit(0);
}

/* The descriptor writing into fp: the same file, or one of the same type and object. */
struct ktr_desc *
ktd_lookup(struct file *fp)
{
	for (struct ktr_desc *ktd = list_first(&ktdq); ktd != nullptr;
	    ktd = list_next(ktd, &ktr_desc::ktd_list)) {
		struct file *f = ktd->ktd_fp;
		if (ktd->ktd_flags & KTDF_DONE)
			continue;	/* its writer is ending: a new one takes the file */
		// Two separate opens of one vnode share f_data, so they also share a descriptor and its
		// single writer.
		if (f == fp || (f->f_type == fp->f_type && f->f_data == fp->f_data))
			return ktd;
	}
	return nullptr;
}

int
ktrcanset(struct proc *caller, struct proc *t)
{
	struct pcred *cp = caller->p_cred, *tp = t->p_cred;
	if (suser(cp->pc_ucred, &caller->p_acflag) == 0)
		return 1;
	// Without superuser rights, the caller's effective uid must equal the target's real and saved
	// uid, and the real and saved gids must match too. A process whose tracing root set up, or one
	// marked P_SUGID, is refused even then.
	return cp->pc_ucred->cr_uid == tp->p_ruid && tp->p_ruid == tp->p_svuid &&
	    cp->p_rgid == tp->p_rgid && tp->p_rgid == tp->p_svgid &&
	    (t->p_traceflag & KTRFAC_ROOT) == 0 && (t->p_flag & P_SUGID) == 0;
}

int
ktrops(struct proc *caller, struct proc *p, int ops, int facs, struct ktr_desc *ktd)
{
	if (!ktrcanset(caller, p))
		return 0;
	if (KTROP(ops) == KTROP_SET) {
		if (p->p_tracep != ktd) {
			// ktrderef zeroes p_traceflag, so it must run before the new facilities are added.
			// ktradref counts through p_tracep, so that is set first. A process already on this
			// descriptor skips the block and is not counted twice.
			ktrderef(p);
			p->p_tracep = ktd;
			ktradref(p);
		}
		p->p_traceflag |= facs;
		if (caller->p_cred->pc_ucred->cr_uid == 0)
			p->p_traceflag |= KTRFAC_ROOT;
	} else {
		p->p_traceflag &= ~facs;
		// Once no facility is left, the process lets go of its descriptor.
		if ((p->p_traceflag & KTRFAC_MASK) == 0)
			ktrderef(p);
	}
	// Asks ktraddentry to put an emulation record before the next record of this process.
	if (p->p_traceflag & KTRFAC_EMUL)
		p->p_traceflag |= KTRFAC_TRC_EMUL;
	// Called after the flags have settled, so the hook sees the new set.
	if (p->p_emul != nullptr && p->p_emul->e_syscall_intern != nullptr)
		(*p->p_emul->e_syscall_intern)(p);
	return 1;
}

/* top, then its descendants depth first, never climbing above top. */
int
ktrsetchildren(struct proc *caller, struct proc *top, int ops, int facs, struct ktr_desc *ktd)
{
	int ret = 0;
	struct proc *p = top;
	// Walks the tree without recursion: first child, else next sibling, else back up to the
	// parent. If A has children B and C, and B has child D, the order is A, B, D, C.
	for (;;) {
		ret |= ktrops(caller, p, ops, facs, ktd);
		if (!list_empty(&p->p_children)) {
			p = list_first(&p->p_children);
			continue;
		}
		for (;;) {
			if (p == top)
				return ret;
			if (list_next(p, &proc::p_sibling) != nullptr) {
				p = list_next(p, &proc::p_sibling);
				break;
			}
			p = p->p_pptr;
		}
	}
}

int
ktrace_common(struct proc *curp, int ops, int facs, int pid, struct file *fp)
{
	struct ktr_desc *ktd = nullptr;
	int error = 0;
	const int op = KTROP(ops);
	const bool descend = (ops & KTRFLAG_DESCEND) != 0;

	// Keeps the caller from producing records of its own while it rearranges descriptors.
	curp->p_traceflag |= KTRFAC_ACTIVE;
	// The root mark is not the caller's to request; ktrops sets it from the caller's credentials.
	facs &= ~KTRFAC_ROOT;

	if (op == KTROP_CLEARFILE) {
		ktd = ktd_lookup(fp);
		if (ktd == nullptr)
			goto done;
		// Holds the descriptor through the loop, which may drop every other reference. It is
		// released at out.
		ktd->ktd_ref++;
		for (struct proc *p = list_first(&allproc); p != nullptr;
		    p = list_next(p, &proc::p_list)) {
			if (p->p_tracep != ktd || p->p_stat == SZOMB)
				continue;
			// A process the caller may not touch turns the result into EPERM, but the rest are
			// still cleared.
			if (ktrcanset(curp, p))
				ktrderef(p);
			else
				error = EPERM;
		}
		goto out;
	}
	if (op == KTROP_SET) {
		ktd = ktd_lookup(fp);
		if (ktd == nullptr) {
			ktd = static_cast<struct ktr_desc *>(
			    malloc(sizeof(*ktd), M_KTRACE, M_WAITOK | M_ZEROED));
			tailq_init(&ktd->ktd_queue);
			callout_init(&ktd->ktd_wakch);
			// This first reference belongs to the call itself and is dropped at out. If no process
			// was attached by then, the count reaches zero and the new thread ends.
			ktd->ktd_ref = 1;
			ktd->ktd_delayqcnt = ktd_delayqcnt;
			ktd->ktd_wakedelay = mstoticks(ktd_wakedelay);
			ktd->ktd_intrwakdl = mstoticks(ktd_intrwakdl);
			// A pipe may have someone reading along, so its records wait for the shorter delay,
			// 100 ms instead of 5000 by default.
			if (fp->f_type == FT_PIPE)
				ktd->ktd_flags |= KTDF_INTERACTIVE;
			ktd->ktd_fp = fp;
			error = kthread_create1(ktrace_thread, ktd, &ktd->ktd_proc, "ktr %p",
			    (void *)ktd);
			if (error != 0) {
				free(ktd, M_KTRACE);
				ktd = nullptr;
				goto done;
			}
			// The descriptor's own reference, which keeps the file open after sys_ktrace has
			// closed its file descriptor.
			fp->f_refcount++;
			list_insert_head(&ktdq, ktd, &ktr_desc::ktd_list);
		} else {
			ktd->ktd_ref++;
		}
	}
	if ((facs & KTRFAC_MASK) == 0) {
		error = EINVAL;
		goto out;
	}
	{
		int ret = 0;
		// A negative pid names a process group: -42 means each member of group 42.
		if (pid < 0) {
			struct pgrp *pg = pg_find(-pid, 0);
			if (pg == nullptr) {
				error = ESRCH;
				goto out;
			}
			for (struct proc *p = list_first(&pg->pg_members); p != nullptr;
			    p = list_next(p, &proc::p_pglist))
				ret |= descend ? ktrsetchildren(curp, p, ops, facs, ktd)
				    : ktrops(curp, p, ops, facs, ktd);
		} else {
			struct proc *p = p_find(pid, 0);
			if (p == nullptr) {
				error = ESRCH;
				goto out;
			}
			ret = descend ? ktrsetchildren(curp, p, ops, facs, ktd)
			    : ktrops(curp, p, ops, facs, ktd);
		}
		// Changing one process is enough for success; EPERM means that none could be changed.
		if (!ret)
			error = EPERM;
	}
out:
	if (ktd != nullptr) {
		if (error != 0)
			wakeup(ktd);	/* a descriptor that traces nobody may end */
		if (op == KTROP_SET || op == KTROP_CLEARFILE)
			ktdrel(ktd);
	}
done:
	curp->p_traceflag &= ~KTRFAC_ACTIVE;
	return error;
}

/* Whether p is traced for records of type t. */
bool
ktrpoint(struct proc *p, int t)
{
	// One comparison tests that the facility is on and that the process is not already tracing.
	// For type 3 the result must be exactly 8, so a set KTRFAC_ACTIVE makes it fail.
	return (p->p_traceflag & ((1 << t) | KTRFAC_ACTIVE)) == (1 << t);
}

} // namespace

/* The record writers. */

void
ktrsyscall(struct proc *p, register_t code, register_t realcode, const struct sysent *callp,
    const void *args)
{
	p->p_traceflag |= KTRFAC_ACTIVE;
	if (callp == nullptr) {
		const struct emul *e = p->p_emul;
		// A code outside the table is described by the emulation's e_nosys entry, so the index
		// stays in range.
		callp = &e->e_sysent[code >= 0 && code < e->e_nsysent ? code : e->e_nosys];
	}
	const int argsize = callp->sy_argsize;
	// Two words, the code and the argument size, precede the arguments: 12 bytes of arguments make
	// a payload of 20.
	const size_t len = 8 + (size_t)argsize;
	struct ktrace_entry *kte = ktealloc(p, KTR_SYSCALL, len, true);
	auto *w = static_cast<uint32_t *>(kte->kte_buf);
	w[0] = (uint32_t)realcode;
	w[1] = (uint32_t)argsize;
	memcpy(w + 2, args, (size_t)argsize);	/* the argument block's 32-bit words */
	ktraddentry(p, kte, KTE_WAIT);
	p->p_traceflag &= ~KTRFAC_ACTIVE;
}

void
ktrsysret(struct lwp *l, int code, int error, const uint32_t *retval)
{
	struct proc *p = l->l_proc;
	p->p_traceflag |= KTRFAC_ACTIVE;
	// The 16 bytes are the code at 0, a zero half-word at 2, the error at 4 and the return values
	// at 8 and 12. A null retval is recorded as two zeros.
	struct ktrace_entry *kte = ktealloc(p, KTR_SYSRET, 16, true);
	auto *b = static_cast<uint8_t *>(kte->kte_buf);
	const uint16_t c = (uint16_t)code;
	const uint16_t z = 0;
	const int32_t e = error;
	const uint32_t r0 = retval != nullptr ? retval[0] : 0, r1 = retval != nullptr ? retval[1] : 0;
	memcpy(b, &c, 2);
	memcpy(b + 2, &z, 2);
	memcpy(b + 4, &e, 4);
	memcpy(b + 8, &r0, 4);
	memcpy(b + 12, &r1, 4);
	ktraddentry(p, kte, KTE_WAIT);
	p->p_traceflag &= ~KTRFAC_ACTIVE;
}

void
ktrnamei(struct proc *p, const char *path)
{
	ktrkmem(p, KTR_NAMEI, path, strlen(path));
}

void
ktremul(struct lwp *l)
{
	ktremul_proc(l->l_proc);
}

void
ktrkmem(struct proc *p, int ktrtype, const void *buf, size_t len)
{
	// This may run inside another writer, through the emulation record of ktraddentry. Clearing a
	// mark the outer writer set would let tracing start again before that writer is done, so it is
	// cleared only if it was set here.
	const int saved = p->p_traceflag & KTRFAC_ACTIVE;
	p->p_traceflag |= KTRFAC_ACTIVE;
	struct ktrace_entry *kte = ktealloc(p, ktrtype, len, true);
	if (len > 0)
		memcpy(kte->kte_buf, buf, len);
	ktraddentry(p, kte, KTE_WAIT);
	if (!saved)
		p->p_traceflag &= ~KTRFAC_ACTIVE;
}

void
ktrgenio(struct proc *p, int fd, int rw, struct iovec *iov, int len, int error)
{
	if (error != 0)
		return;
	p->p_traceflag |= KTRFAC_ACTIVE;
	uint32_t resid = (uint32_t)len;
	uint32_t off = 0;	/* into the current piece */
	do {
		// Each record carries at most 4088 data bytes after the 8-byte descriptor and direction. A
		// transfer of 10000 bytes becomes records with 4088, 4088 and 1824, and one of length zero
		// still gives a single record with no data.
		const uint32_t buflen = resid + 8 < GENIO_MAX ? resid + 8 : GENIO_MAX;
		struct ktrace_entry *kte = ktealloc(p, KTR_GENIO, buflen, true);
		auto *b = static_cast<uint8_t *>(kte->kte_buf);
		const int32_t hdr[2] = { fd, rw };
		memcpy(b, hdr, 8);
		uint32_t done = 8;
		while (done < buflen) {
			// Takes the smaller of what is left in the piece and in the record, so a piece may
			// span records and a record may span pieces. An empty piece takes 0 bytes and is
			// stepped over.
			const uint32_t take = iov->iov_len - off < buflen - done ? iov->iov_len - off
			    : buflen - done;
			if (copyin(static_cast<const char *>(iov->iov_base) + off, b + done, take) != 0) {
				// A fault drops this record and ends the trace of the transfer; records queued
				// before it stay.
				ktefree(kte);
				goto out;
			}
			done += take;
			off += take;
			if (off == iov->iov_len) {
				iov++;
				off = 0;
			}
		}
		resid -= buflen - 8;
		ktraddentry(p, kte, KTE_WAIT | KTE_LARGE);
		if (resid > 0 && sched_should_yield())
			preempt(1);
	} while (resid > 0);
out:
	p->p_traceflag &= ~KTRFAC_ACTIVE;
}

void
ktrpsig(struct proc *p, int signo, uint32_t handler, const struct sigset *mask,
    const struct ksiginfo *info)
{
	p->p_traceflag |= KTRFAC_ACTIVE;
	const bool full = info != nullptr && (info->ksi_flags & KSI_EMPTY) == 0;
	// The short form holds the signal, the handler, a 16-byte mask and the trap code. The long
	// form adds 128 bytes for ksi_info from offset 28.
	const size_t len = full ? 156 : 28;
	struct ktrace_entry *kte = ktealloc(p, KTR_PSIG, len, true);
	auto *b = static_cast<uint8_t *>(kte->kte_buf);
	// Fields left unset, such as an absent mask, then reach the file as zeros and not as old heap
	// contents.
	memset(b, 0, len);
	const int32_t s = signo;
	const int32_t code = (info != nullptr && (info->ksi_flags & KSI_TRAP)) ?
	    info->ksi_info.ksi_reason.fault.trap : 0;
	memcpy(b, &s, 4);
	memcpy(b + 4, &handler, 4);
	if (mask != nullptr)
		memcpy(b + 8, mask, 16);
	memcpy(b + 24, &code, 4);
	if (full)
		memcpy(b + 28, &info->ksi_info, sizeof(info->ksi_info));
	ktraddentry(p, kte, KTE_WAIT);
	p->p_traceflag &= ~KTRFAC_ACTIVE;
}

void
ktrcsw(struct lwp *l, int out, int user)
{
	struct proc *p = l->l_proc;
	p->p_traceflag |= KTRFAC_ACTIVE;
	// Switching out is inside the sleep itself: no further sleep is allowed here.
	struct ktrace_entry *kte = ktealloc(p, KTR_CSW, 8, !out);
	if (kte == nullptr) {
		// Without an entry the loss can only be counted; ktrace_thread logs it with its next
		// batch.
		auto *ktd = static_cast<struct ktr_desc *>(p->p_tracep);
		if (ktd != nullptr) {
			ktd->ktd_error |= KTDE_ENOMEM;
			ktd->ktd_errcnt++;
		}
	} else {
		const int32_t w[2] = { out, user };
		memcpy(kte->kte_buf, w, 8);
		ktraddentry(p, kte, out ? 0 : KTE_WAIT);
	}
	p->p_traceflag &= ~KTRFAC_ACTIVE;
}

void
ktruser(struct proc *p, const char *label, const void *addr, size_t len, bool ustr)
{
	p->p_traceflag |= KTRFAC_ACTIVE;
	struct ktrace_entry *kte = ktealloc(p, KTR_USER, KTR_USER_MAXIDLEN + len, true);
	auto *b = static_cast<char *>(kte->kte_buf);
	memset(b, 0, KTR_USER_MAXIDLEN);
	if (ustr) {
		size_t done;
		const int e = copyinstr(label, b, KTR_USER_MAXIDLEN, &done);
		// ENAMETOOLONG leaves a usable cut-off label, which the terminator written below
		// completes.
		if (e != 0 && e != ENAMETOOLONG)
			memset(b, 0, KTR_USER_MAXIDLEN);	/* a fault: an empty label */
	} else {
		strncpy(b, label, KTR_USER_MAXIDLEN);
	}
	b[KTR_USER_MAXIDLEN - 1] = '\0';
	// If the data cannot be copied, the record shrinks to its label, and the unfilled rest of the
	// buffer is not written out.
	if (len > 0 && copyin(addr, b + KTR_USER_MAXIDLEN, len) != 0)
		kte->kte_kth.ktr_len = KTR_USER_MAXIDLEN;
	ktraddentry(p, kte, KTE_WAIT);
	p->p_traceflag &= ~KTRFAC_ACTIVE;
}

void
ktrmmsg(struct proc *p, const void *msgh, size_t size)
{
	ktrkmem(p, KTR_MMSG, msgh, size);
}

void
ktrmool(struct proc *p, const void *kaddr, size_t size, const void *uaddr)
{
	p->p_traceflag |= KTRFAC_ACTIVE;
	struct ktrace_entry *kte = ktealloc(p, KTR_MOOL, 8 + size, true);
	auto *b = static_cast<uint8_t *>(kte->kte_buf);
	const uint32_t w[2] = { (uint32_t)(uintptr_t)uaddr, (uint32_t)size };
	memcpy(b, w, 8);
	memcpy(b + 8, kaddr, size);
	ktraddentry(p, kte, KTE_WAIT);
	p->p_traceflag &= ~KTRFAC_ACTIVE;
}

void
ktrderef(struct proc *p)
{
	auto *ktd = static_cast<struct ktr_desc *>(p->p_tracep);
	p->p_traceflag = 0;
	if (ktd == nullptr)
		return;
	// Cleared before the wakeup, so a process waiting in ktraddentry sees on waking that it has
	// left the descriptor.
	p->p_tracep = nullptr;
	wakeup(&ktd->ktd_flags);
	ktdrel(ktd);
}

void
ktradref(struct proc *p)
{
	// p_tracep must already point to the descriptor to be counted.
	static_cast<struct ktr_desc *>(p->p_tracep)->ktd_ref++;
}

/* The system-call hooks of the tracing system-call path. */

int
trace_enter(struct lwp *l, register_t code, register_t realcode, const struct sysent *callp,
    const void *args)
{
	struct proc *p = l->l_proc;
	if (ktrpoint(p, KTR_SYSCALL))
		ktrsyscall(p, code, realcode, callp, args);
	return 0;
}

void
trace_exit(struct lwp *l, register_t code, const void *, register_t rval[], int error)
{
	struct proc *p = l->l_proc;
	if (ktrpoint(p, KTR_SYSRET)) {
		uint32_t rv[2] = { 0, 0 };
		if (rval != nullptr) {
			rv[0] = (uint32_t)rval[0];
			rv[1] = (uint32_t)rval[1];
		}
		ktrsysret(l, (int)code, error, rval != nullptr ? rv : nullptr);
	}
}

/* The calls. */

int
sys_ktrace(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_ktrace_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp = nullptr;
	int fd = -1;
	int error;

	// A plain clear works on processes alone, so no file is opened and fp stays null.
	if ((KTROP(uap->ops) & KTROP_CLEAR) == 0) {
		struct lookup_request nd = {};
		nd.path = (const char *)uaddr_ptr(uap->fname);
		nd.segment = UIO_USERSPACE;
		nd.component.proc = p;
		nd.component.cred = p->p_cred->pc_ucred;
		error = vn_open(&nd, FF_READ | FF_WRITE, 0);
		if (error == EISDIR)
			error = EACCES;	/* not a regular file, like any other */
		if (error != 0)
			return error;
		struct vnode *vp = nd.vp;
		VOP_UNLOCK(vp, 0);
		if (vp->v_type != VREG) {
			(void)vn_close(vp, FF_READ | FF_WRITE, p->p_cred->pc_ucred, p);
			return EACCES;
		}
		if ((error = falloc(p, &fp, &fd)) != 0) {
			(void)vn_close(vp, FF_READ | FF_WRITE, p->p_cred->pc_ucred, p);
			return error;
		}
		fp->f_flags = FF_WRITE;
		fp->f_type = FT_VNODE;
		fp->f_ops = &vnops;
		fp->f_data = vp;
		// The file leaves its larval state only after its type, operations and vnode are set, so
		// nobody can use it half built.
		fp->f_state &= ~FILE_LARVAL;
		file_unuse(fp, p);
	}
	error = ktrace_common(p, uap->ops, uap->facs, uap->pid, fp);
	if (fp != nullptr)
		(void)fdrelease(p, fd);	/* the trace descriptor holds its own reference */
	return error;
}

int
sys_fktrace(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_fktrace_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp = fd_getfile(p->p_fd, uap->fd);
	if (fp == nullptr || (fp->f_flags & FF_WRITE) == 0)
		return EBADF;
	// Holds the file in use, since ktrace_common may sleep while another thread closes the
	// descriptor.
	file_use(fp);
	const int error = ktrace_common(p, uap->ops, uap->facs, uap->pid, fp);
	file_unuse(fp, p);
	return error;
}

int
sys_utrace(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_utrace_args *>(v);
	struct proc *p = l->l_proc;
	// An untraced caller gets success without its arguments being looked at.
	if (!ktrpoint(p, KTR_USER))
		return 0;
	// Bounds the kernel buffer that ktruser allocates from a length the user chose.
	if (uap->len > KTR_USER_MAXLEN)
		return EINVAL;
	ktruser(p, (const char *)uaddr_ptr(uap->label), uaddr_ptr(uap->addr), uap->len, true);
	return 0;
}

KERNEL_END
