/*
 * Open files and descriptor tables: slot allocation and growth, the use protocol that
 * keeps a file alive while a thread sleeps inside a call on it, closing, the tables'
 * life at fork, exec and exit, and the working-directory records.
 *
 * Every caller runs in process context on a uniprocessor; sleeps happen only in
 * pool_get, malloc and the close wait, and every operation that allocates re-checks the
 * table's shape afterwards.
 */
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/log.h"
#include "kern/resource.h"
#include "kern/subr.h"
#include "kern/signal.h"
#include "kern/systm.h"
#include "kern/vnode.h"

KERNEL_BEGIN

ListHead<file> filehead;
int nfiles;
int maxfiles = 1772;
int fdexpanded;
int cmask = 022;
struct pool file_pool;
struct pool filedesc0_pool;
struct pool cwdi_pool;
struct filedesc0 filedesc0;
struct cwdinfo cwdi0;

MALLOC_DEFINE(M_FILEDESC, "file desc", "Open file descriptor table");
MALLOC_DEFINE(M_IOCTLOPS, "ioctlops", "ioctl data buffer");
MALLOC_DEFINE(M_IOV, "iov", "large iov's");
MALLOC_DEFINE(M_FILE, "file", "Open file structure");

namespace {

constexpr uint32_t ALL_ONES = 0xffffffffu;

/* Words of fd_usedmap and of fd_fullmap for n slots. */
constexpr int
used_words(int n)
{
	return (n + NDENTRIES - 1) >> NDENTRYSHIFT;
}
constexpr int
full_words(int n)
{
	return (used_words(n) + NDENTRIES - 1) >> NDENTRYSHIFT;
}

/* Bytes of the pointer-plus-flags block: flags follow the pointers. */
constexpr size_t
slots_bytes(int n)
{
	return (size_t)n * (sizeof(struct file *) + 1);
}

/* The first clear bit of a word at or above bit `from`, or -1. */
int
first_clear(uint32_t word, int from)
{
	uint32_t free_bits = ~word & (from >= 32 ? 0 : (ALL_ONES << from));
	return free_bits == 0 ? -1 : __builtin_ctz(free_bits);
}

/* Releases slot fd in the bitmaps and the hints; the pointer is the caller's. */
void
fd_unused(struct filedesc *fdp, int fd)
{
	int off = fd >> NDENTRYSHIFT;

	if (fd < fdp->fd_freehint)
		fdp->fd_freehint = fd;
	if (fdp->fd_usedmap[off] == ALL_ONES)
		fdp->fd_fullmap[off >> NDENTRYSHIFT] &= ~(1u << (off & (NDENTRIES - 1)));
	fdp->fd_usedmap[off] &= ~(1u << (fd & (NDENTRIES - 1)));
	if (fd > fdp->fd_lastfile)
		panic("fd_unused: fd_lastfile inconsistent");
	if (fd == fdp->fd_lastfile)
		fdp->fd_lastfile = find_last_set(fdp, fd);
}

/* Reserves slot fd in the bitmaps. */
void
fd_used(struct filedesc *fdp, int fd)
{
	int off = fd >> NDENTRYSHIFT;

	fdp->fd_usedmap[off] |= 1u << (fd & (NDENTRIES - 1));
	if (fdp->fd_usedmap[off] == ALL_ONES)
		fdp->fd_fullmap[off >> NDENTRYSHIFT] |= 1u << (off & (NDENTRIES - 1));
	if (fd > fdp->fd_lastfile)
		fdp->fd_lastfile = fd;
}

/* Empties a slot taken over by a new file: pointer and flag byte. */
void
slot_clear(struct filedesc *fdp, int fd)
{
	fdp->fd_ofiles[fd] = nullptr;
	fdp->fd_slotflags[fd] = 0;
}

/* Closes a file that was displaced from slot fd (dup2, fdfree): knotes, then closef. */
int
close_displaced(struct proc *p, struct filedesc *fdp, int fd, struct file *fp)
{
	file_use(fp);
	if (fd < fdp->fd_knsize)
		knote_fdclose(p, fd);
	return closef(fp, p);
}

} // namespace

int
fd_limit(const struct proc *p)
{
	int64_t soft = p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur;
	return soft < maxfiles ? (int)soft : maxfiles;
}

/* The use protocol. */

void
file_use(struct file *fp)
{
	// Counted in wrapping arithmetic, so that a runaway count is caught, not undefined.
	fp->f_usecount = (int32_t)((uint32_t)fp->f_usecount + 1);
	if (fp->f_usecount < 0)
		panic("f_usecount overflow");
}

void
file_unuse(struct file *fp, struct proc *p)
{
	if (fp->f_state & FILE_CLOSING) {
		(void)closef(fp, p);
		return;
	}
	fp->f_usecount = (int32_t)((uint32_t)fp->f_usecount - 1);
	if (fp->f_usecount < 0)
		panic("f_usecount underflow");
}

struct file *
fd_getfile(struct filedesc *fdp, int fd)
{
	if ((u_int)fd >= (u_int)fdp->fd_nslots)
		return nullptr;
	struct file *fp = fdp->fd_ofiles[fd];
	if (fp == nullptr || (fp->f_state & (FILE_CLOSING | FILE_LARVAL)) != 0)
		return nullptr;
	return fp;
}

/* Slots. */

int
find_last_set(struct filedesc *fdp, int last)
{
	int off = (last - 1) >> NDENTRYSHIFT;

	while (off >= 0 && fdp->fd_usedmap[off] == 0)
		off--;
	if (off < 0)
		return -1;
	int n = (off << NDENTRYSHIFT) + NDENTRIES - 1;
	if (n > last - 1)
		n = last - 1;
	while (n > 0 && fdp->fd_ofiles[n] == nullptr)
		n--;
	return n;
}

int
fdalloc(struct proc *p, int want, int *result)
{
	struct filedesc *fdp = p->p_fd;
	int lim = fd_limit(p);
	int last = fdp->fd_nslots < lim ? fdp->fd_nslots : lim;
	int maxoff = used_words(last);

	for (;;) {
		int i = want > fdp->fd_freehint ? want : fdp->fd_freehint;
		int off = i >> NDENTRYSHIFT;

		// The first word that is not full, through the one-bit-per-word map.
		while (off < maxoff &&
		    (fdp->fd_fullmap[off >> NDENTRYSHIFT] & (1u << (off & (NDENTRIES - 1)))) != 0)
			off++;
		if (off >= maxoff)
			break;
		int bit = first_clear(fdp->fd_usedmap[off],
		    off == (i >> NDENTRYSHIFT) ? (i & (NDENTRIES - 1)) : 0);
		if (bit < 0) {
			want = (off + 1) << NDENTRYSHIFT;
			continue;
		}
		i = (off << NDENTRYSHIFT) + bit;
		if (i >= last || fdp->fd_ofiles[i] != nullptr)
			break;
		fd_used(fdp, i);
		if (want <= fdp->fd_freehint)
			fdp->fd_freehint = i;
		*result = i;
		return 0;
	}
	return fdp->fd_nslots < lim ? ENOSPC : EMFILE;
}

void
fdexpand(struct proc *p)
{
	struct filedesc *fdp = p->p_fd;

	for (;;) {
		int oldnfiles = fdp->fd_nslots;
		int numfiles = oldnfiles < NDEXTENT ? NDEXTENT : 2 * oldnfiles;
		auto *newofile = static_cast<struct file **>(
		    malloc(slots_bytes(numfiles), M_FILEDESC, M_WAITOK));
		uint32_t *newhimap = nullptr, *newlomap = nullptr;
		int oldhi = full_words(oldnfiles), newhi = full_words(numfiles);
		if (newhi > oldhi) {
			newhimap = static_cast<uint32_t *>(
			    malloc(newhi * sizeof(uint32_t), M_FILEDESC, M_WAITOK));
			newlomap = static_cast<uint32_t *>(
			    malloc(used_words(numfiles) * sizeof(uint32_t), M_FILEDESC, M_WAITOK));
		}
		if (fdp->fd_nslots != oldnfiles) {
			// Someone else grew the table while we slept.
			free(newofile, M_FILEDESC);
			if (newhimap != nullptr) {
				free(newhimap, M_FILEDESC);
				free(newlomap, M_FILEDESC);
			}
			continue;
		}

		auto *newflags = reinterpret_cast<uint8_t *>(newofile + numfiles);
		memcpy(newofile, fdp->fd_ofiles, oldnfiles * sizeof(struct file *));
		memset(newofile + oldnfiles, 0, (numfiles - oldnfiles) * sizeof(struct file *));
		memcpy(newflags, fdp->fd_slotflags, oldnfiles);
		memset(newflags + oldnfiles, 0, numfiles - oldnfiles);
		if (oldnfiles > NDFILE)
			free(fdp->fd_ofiles, M_FILEDESC);

		if (newhimap != nullptr) {
			int oldlo = oldhi == 1 ? NDUSEDWORDS : used_words(oldnfiles);
			int newlo = used_words(numfiles);
			memcpy(newhimap, fdp->fd_fullmap, oldhi * sizeof(uint32_t));
			memset(newhimap + oldhi, 0, (newhi - oldhi) * sizeof(uint32_t));
			memcpy(newlomap, fdp->fd_usedmap, oldlo * sizeof(uint32_t));
			memset(newlomap + oldlo, 0, (newlo - oldlo) * sizeof(uint32_t));
			if (oldhi > 1) {
				free(fdp->fd_fullmap, M_FILEDESC);
				free(fdp->fd_usedmap, M_FILEDESC);
			}
			fdp->fd_fullmap = newhimap;
			fdp->fd_usedmap = newlomap;
		}
		fdp->fd_ofiles = newofile;
		fdp->fd_slotflags = newflags;
		fdp->fd_nslots = numfiles;
		fdexpanded++;
		return;
	}
}

int
fdavail(struct proc *p, int n)
{
	struct filedesc *fdp = p->p_fd;
	int lim = fd_limit(p);

	if (lim - fdp->fd_nslots > 0 && n - (lim - fdp->fd_nslots) <= 0)
		return 1;
	int end = (lim < fdp->fd_nslots ? lim : fdp->fd_nslots) - 1;
	for (int i = fdp->fd_freehint; i <= end; i++)
		if (fdp->fd_ofiles[i] == nullptr && --n <= 0)
			return 1;
	return 0;
}

void
fdremove(struct filedesc *fdp, int fd)
{
	fdp->fd_ofiles[fd] = nullptr;
	fd_unused(fdp, fd);
}

int
fdrelease(struct proc *p, int fd)
{
	struct filedesc *fdp = p->p_fd;

	if (fd < 0 || fd > fdp->fd_lastfile)
		return EBADF;
	struct file *fp = fdp->fd_ofiles[fd];
	if (fp == nullptr || (fp->f_state & (FILE_CLOSING | FILE_LARVAL)) != 0)
		return EBADF;
	file_use(fp);
	slot_clear(fdp, fd);
	fd_unused(fdp, fd);
	if (fd < fdp->fd_knsize)
		knote_fdclose(p, fd);
	return closef(fp, p);
}

int
finishdup(struct proc *p, int old, int new_fd, register_t *retval)
{
	struct filedesc *fdp = p->p_fd;
	struct file *fp = fdp->fd_ofiles[old];
	struct file *delfp = fdp->fd_ofiles[new_fd];

	fdp->fd_ofiles[new_fd] = fp;
	fdp->fd_slotflags[new_fd] = fdp->fd_slotflags[old] & ~SLOT_CLOSEEXEC;
	fp->f_refcount++;
	*retval = new_fd;
	file_unuse(fp, p);
	if (delfp != nullptr)
		(void)close_displaced(p, fdp, new_fd, delfp);
	return 0;
}

/* New files and closing. */

int
falloc(struct proc *p, struct file **resultfp, int *resultfd)
{
	struct filedesc *fdp = p->p_fd;
	int i, error;

	// The record first: a slot reserved across its sleep would look free to dup2.
	auto *fp = static_cast<struct file *>(pool_get(&file_pool, PR_MAYSLEEP));
	while ((error = fdalloc(p, 0, &i)) == ENOSPC)
		fdexpand(p);
	if (error != 0) {
		pool_put(&file_pool, fp);
		return error;
	}
	if (nfiles >= maxfiles) {
		tablefull("file", "increase kern.maxfiles or MAXFILES");
		fd_unused(fdp, i);
		pool_put(&file_pool, fp);
		return ENFILE;
	}
	nfiles++;
	memset(fp, 0, sizeof(*fp));
	fp->f_state = FILE_LARVAL;

	// A process's files stay together on the list: after the file in its slot 0.
	struct file *fq = fdp->fd_ofiles[0];
	if (fq != nullptr)
		list_insert_after(fq, fp, &file::f_link);
	else
		list_insert_head(&filehead, fp, &file::f_link);

	fp->f_refcount = 1;
	fp->f_cred = p->p_cred->pc_ucred;
	fp->f_cred->cr_ref++;
	fdp->fd_ofiles[i] = fp;
	if (resultfp != nullptr) {
		fp->f_usecount = 1;
		*resultfp = fp;
	}
	if (resultfd != nullptr)
		*resultfd = i;
	return 0;
}

void
ffree(struct file *fp)
{
	if (fp->f_usecount != 0)
		panic("ffree");
	list_remove(fp, &file::f_link);
	crfree(fp->f_cred);
	fp->f_refcount = 0;
	nfiles--;
	pool_put(&file_pool, fp);
}

namespace {

/* Step 1 and step 5 of closef: the process's byte-range locks and the file's flock. */
void
closef_unlock(struct file *fp, void *id, int style)
{
	struct flock lf = {0, 0, 0, F_UNLCK, 0};
	(void)vn_file_advlock(fp, id, F_LOCKOP_UNLCK, &lf, style);
}

} // namespace

int
closef(struct file *fp, struct proc *p)
{
	if (fp == nullptr)
		return 0;

	if (p != nullptr && (p->p_flag & P_ADVLOCK) != 0 && fp->f_type == FT_VNODE)
		closef_unlock(fp, p, ADV_POSIX);

	if (fp->f_state & FILE_CLOSING) {
		// The end of another thread's use: the closer waits for it.
		if (fp->f_refcount != 0)
			panic("closef: wantclose and count != 0");
		if (fp->f_usecount > 1) {
			if (--fp->f_usecount == 1)
				wakeup(&fp->f_usecount);
			return 0;
		}
		panic("closef: wantclose and usecount < 2");
	}

	if (--fp->f_refcount > 0) {
		if (fp->f_usecount < 1)
			panic("closef: no wantclose and usecount < 1");
		fp->f_usecount--;
		return 0;
	}

	fp->f_state |= FILE_CLOSING;
	if (fp->f_usecount < 1)
		panic("closef: usecount < 1");
	while (fp->f_usecount > 1)
		(void)ltsleep(&fp->f_usecount, PRIBIO, "closef", 0, nullptr);
	if (fp->f_usecount != 1)
		panic("closef: usecount != 1");

	if ((fp->f_flags & FF_HASLOCK) != 0 && fp->f_type == FT_VNODE)
		closef_unlock(fp, fp, ADV_FLOCK);

	int error = 0;
	if (fp->f_ops != nullptr)
		error = (*fp->f_ops->fo_close)(fp, p);
	fp->f_usecount = 0;
	ffree(fp);
	return error;
}

/* Table life. */

void
filedesc_init(void)
{
	pool_init(&file_pool, sizeof(struct file), 0, 0, 0, "filepl", nullptr);
	pool_init(&filedesc0_pool, sizeof(struct filedesc0), 0, 0, 0, "fdescpl", nullptr);
	pool_init(&cwdi_pool, sizeof(struct cwdinfo), 0, 0, 0, "cwdipl", nullptr);
	list_init(&filehead);
	kqueue_init();
}

void
fdinit1(struct filedesc0 *newfdp)
{
	struct filedesc *fdp = &newfdp->fd_fd;

	fdp->fd_refcount = 1;
	fdp->fd_lastfile = -1;
	fdp->fd_knsize = -1;
	fdp->fd_nslots = NDFILE;
	fdp->fd_ofiles = newfdp->fd_dfiles;
	fdp->fd_slotflags = newfdp->fd_dfileflags;
	fdp->fd_fullmap = newfdp->fd_dfullmap;
	fdp->fd_usedmap = newfdp->fd_dusedmap;
}

void
fdinit_proc0(struct proc *p)
{
	memset(&filedesc0, 0, sizeof(filedesc0));
	fdinit1(&filedesc0);
	p->p_fd = &filedesc0.fd_fd;
}

void
cwdinit_proc0(struct proc *p)
{
	// Both directories are set once the root is mounted.
	cwdi0.cwdi_curdir = nullptr;
	cwdi0.cwdi_rootdir = nullptr;
	cwdi0.cwdi_umask = (uint16_t)cmask;
	cwdi0.cwdi_refcount = 1;
	p->p_cwdi = &cwdi0;
}

struct filedesc *
fdinit(struct proc *)
{
	auto *newfdp = static_cast<struct filedesc0 *>(pool_get(&filedesc0_pool, PR_MAYSLEEP));
	memset(newfdp, 0, sizeof(*newfdp));
	fdinit1(newfdp);
	return &newfdp->fd_fd;
}

void
fdshare(struct proc *p1, struct proc *p2)
{
	p2->p_fd = p1->p_fd;
	p1->p_fd->fd_refcount++;
}

struct filedesc *
fdcopy(struct proc *p)
{
	struct filedesc *fdp = p->p_fd;
	auto *newfdp0 = static_cast<struct filedesc0 *>(pool_get(&filedesc0_pool, PR_MAYSLEEP));
	struct filedesc *newfdp = &newfdp0->fd_fd;
	int i;

	memset(newfdp0, 0, sizeof(*newfdp0));
	newfdp->fd_refcount = 1;
	fdinit1(newfdp0);

	for (;;) {
		int last = fdp->fd_lastfile, nslots = fdp->fd_nslots;
		int size = NDFILE;
		struct file **ofiles = newfdp0->fd_dfiles;
		uint32_t *fullmap = newfdp0->fd_dfullmap, *usedmap = newfdp0->fd_dusedmap;

		if (last >= NDFILE) {
			// An oversized table shrinks by halving while it stays twice the last file.
			size = nslots;
			while (size >= 2 * NDEXTENT && size > 2 * last)
				size /= 2;
			ofiles = static_cast<struct file **>(
			    malloc(slots_bytes(size), M_FILEDESC, M_WAITOK));
			if (full_words(size) > 1) {
				fullmap = static_cast<uint32_t *>(
				    malloc(full_words(size) * sizeof(uint32_t), M_FILEDESC, M_WAITOK));
				usedmap = static_cast<uint32_t *>(
				    malloc(used_words(size) * sizeof(uint32_t), M_FILEDESC, M_WAITOK));
			}
			if (fdp->fd_lastfile != last || fdp->fd_nslots != nslots) {
				free(ofiles, M_FILEDESC);
				if (fullmap != newfdp0->fd_dfullmap) {
					free(fullmap, M_FILEDESC);
					free(usedmap, M_FILEDESC);
				}
				continue;
			}
		}

		auto *flags = size == NDFILE ? newfdp0->fd_dfileflags
					     : reinterpret_cast<uint8_t *>(ofiles + size);
		newfdp->fd_ofiles = ofiles;
		newfdp->fd_slotflags = flags;
		newfdp->fd_fullmap = fullmap;
		newfdp->fd_usedmap = usedmap;
		newfdp->fd_nslots = size;
		newfdp->fd_freehint = fdp->fd_freehint;
		newfdp->fd_lastfile = last;

		memset(ofiles + (last + 1), 0, (size - (last + 1)) * sizeof(struct file *));
		memcpy(flags, fdp->fd_slotflags, size);
		int lo = used_words(size) < NDUSEDWORDS ? NDUSEDWORDS : used_words(size);
		memcpy(usedmap, fdp->fd_usedmap, lo * sizeof(uint32_t));
		memcpy(fullmap, fdp->fd_fullmap, full_words(lo * NDENTRIES) * sizeof(uint32_t));
		for (i = 0; i <= last; i++) {
			struct file *fp = fdp->fd_ofiles[i];
			ofiles[i] = fp;
			if (fp == nullptr)
				continue;
			if (fp->f_type == FT_KQUEUE) {
				// Event queues are not inherited.
				fdremove(newfdp, i);
				newfdp->fd_slotflags[i] = 0;
			} else {
				fp->f_refcount++;
			}
		}
		break;
	}
	newfdp->fd_knsize = -1;
	newfdp->fd_knlists = nullptr;
	newfdp->fd_knhmask = 0;
	newfdp->fd_knhtable = nullptr;
	return newfdp;
}

void
fdunshare(struct proc *p)
{
	if (p->p_fd->fd_refcount == 1)
		return;
	struct filedesc *newfd = fdcopy(p);
	fdfree(p);
	p->p_fd = newfd;
}

void
fdclear(struct proc *p)
{
	struct filedesc *newfd = fdinit(p);
	fdfree(p);
	p->p_fd = newfd;
}

void
fdfree(struct proc *p)
{
	struct filedesc *fdp = p->p_fd;

	if (fdp == nullptr)
		return;
	if (--fdp->fd_refcount > 0) {
		p->p_fd = nullptr;
		return;
	}
	for (int i = 0; i <= fdp->fd_lastfile; i++) {
		struct file *fp = fdp->fd_ofiles[i];
		if (fp == nullptr)
			continue;
		fdp->fd_ofiles[i] = nullptr;
		(void)close_displaced(p, fdp, i, fp);
	}
	p->p_fd = nullptr;
	if (fdp->fd_nslots > NDFILE)
		free(fdp->fd_ofiles, M_FILEDESC);
	if (full_words(fdp->fd_nslots) > 1) {
		free(fdp->fd_fullmap, M_FILEDESC);
		free(fdp->fd_usedmap, M_FILEDESC);
	}
	if (fdp->fd_knlists != nullptr)
		free(fdp->fd_knlists, M_KEVENT);
	if (fdp->fd_knhtable != nullptr)
		hashdone(fdp->fd_knhtable, M_KEVENT);
	pool_put(&filedesc0_pool, fdp);
}

void
fdcloseexec(struct proc *p)
{
	fdunshare(p);
	cwdunshare(p);
	struct filedesc *fdp = p->p_fd;
	for (int i = 0; i <= fdp->fd_lastfile; i++)
		if (fdp->fd_slotflags[i] & SLOT_CLOSEEXEC)
			(void)fdrelease(p, i);
}

int
fdcheckstd(struct proc *p)
{
	struct filedesc *fdp = p->p_fd;
	struct file *devnullfp = nullptr;
	int devnull = -1;
	char closed[10] = "";
	size_t len = 0;

	if (fdp == nullptr)
		return 0;
	for (int i = 0; i < 3; i++) {
		if (fdp->fd_ofiles[i] != nullptr)
			continue;
		len += snprintf(closed + len, sizeof(closed) - len, ",%d", i);
		if (devnull < 0) {
			struct file *fp;
			int fd, error = falloc(p, &fp, &fd);
			if (error != 0)
				return error;
			if ((error = vn_open_devnull(p, fp)) != 0) {
				file_unuse(fp, p);
				ffree(fp);
				fdremove(fdp, fd);
				return error;
			}
			fp->f_flags = FF_READ | FF_WRITE;
			fp->f_type = FT_VNODE;
			fp->f_ops = &vnops;
			fp->f_state &= ~FILE_LARVAL;
			devnullfp = fp;
			devnull = fd;
		} else {
			int fd, error;
			while ((error = fdalloc(p, 0, &fd)) == ENOSPC)
				fdexpand(p);
			if (error != 0) {
				file_unuse(devnullfp, p);
				return error;
			}
			register_t rv;
			file_use(devnullfp);
			(void)finishdup(p, devnull, fd, &rv);
		}
	}
	if (devnullfp != nullptr)
		file_unuse(devnullfp, p);
	if (len != 0) {
		struct proc *pp = p->p_pptr;
		log(LOG_WARNING,
		    "set{u,g}id pid %d (%s) was invoked by uid %d ppid %d (%s) with fd %s closed\n",
		    p->p_pid, p->p_comm, pp->p_cred->pc_ucred->cr_uid, pp->p_pid, pp->p_comm,
		    closed + 1);
	}
	return 0;
}

/* Working-directory records. */

struct cwdinfo *
cwdinit(struct proc *p)
{
	auto *newcwdi = static_cast<struct cwdinfo *>(pool_get(&cwdi_pool, PR_MAYSLEEP));
	// The pool may have slept: the process's record is read only now.
	struct cwdinfo *cwdi = p->p_cwdi;
	newcwdi->cwdi_curdir = cwdi->cwdi_curdir;
	if (newcwdi->cwdi_curdir != nullptr)
		vref(newcwdi->cwdi_curdir);
	newcwdi->cwdi_rootdir = cwdi->cwdi_rootdir;
	if (newcwdi->cwdi_rootdir != nullptr)
		vref(newcwdi->cwdi_rootdir);
	newcwdi->cwdi_umask = cwdi->cwdi_umask;
	newcwdi->cwdi_refcount = 1;
	return newcwdi;
}

void
cwdshare(struct proc *p1, struct proc *p2)
{
	p2->p_cwdi = p1->p_cwdi;
	p1->p_cwdi->cwdi_refcount++;
}

void
cwdunshare(struct proc *p)
{
	if (p->p_cwdi->cwdi_refcount == 1)
		return;
	struct cwdinfo *newcwdi = cwdinit(p);
	cwdfree(p->p_cwdi);
	p->p_cwdi = newcwdi;
}

void
cwdfree(struct cwdinfo *cwdi)
{
	if (cwdi == nullptr)
		return;
	if (--cwdi->cwdi_refcount > 0)
		return;
	// Records made before the root mount have no current directory.
	if (cwdi->cwdi_curdir != nullptr)
		vrele(cwdi->cwdi_curdir);
	if (cwdi->cwdi_rootdir != nullptr)
		vrele(cwdi->cwdi_rootdir);
	pool_put(&cwdi_pool, cwdi);
}

/* The descriptor device and cloning opens. */

int
dupfdopen(struct proc *p, int indx, int dfd, int mode, int error)
{
	struct filedesc *fdp = p->p_fd;

	KASSERT(fdp->fd_ofiles[indx] == nullptr);
	struct file *wfp = fd_getfile(fdp, dfd);
	if (wfp == nullptr)
		return EBADF;
	file_use(wfp);

	switch (error) {
	case EDUPDESC:
		// The new descriptor may not have rights the old one lacks.
		if (((mode & (FF_READ | FF_WRITE)) | wfp->f_flags) != wfp->f_flags) {
			error = EACCES;
			break;
		}
		fdp->fd_ofiles[indx] = wfp;
		fdp->fd_slotflags[indx] = fdp->fd_slotflags[dfd];
		wfp->f_refcount++;
		error = 0;
		break;
	case EMOVEDESC:
		fdp->fd_ofiles[indx] = fdp->fd_ofiles[dfd];
		fdp->fd_slotflags[indx] = fdp->fd_slotflags[dfd];
		fdp->fd_ofiles[dfd] = nullptr;
		fdp->fd_slotflags[dfd] = 0;
		fd_unused(fdp, dfd);
		error = 0;
		break;
	default:
		break;
	}
	file_unuse(wfp, p);
	return error;
}

int
fdclone(struct proc *p, struct file *fp, int fd, int flag, const struct fileops *fops,
    void *data)
{
	fp->f_flags = (uint32_t)flag;
	fp->f_type = FT_MISC;
	fp->f_ops = fops;
	fp->f_data = data;
	curlwp->l_dupfd = fd;
	fp->f_state &= ~FILE_LARVAL;
	file_unuse(fp, p);
	return EMOVEDESC;
}

/* Shared fillers of operation tables. */

int
fnullop_fcntl(struct file *, u_int com, void *, struct proc *)
{
	return com == F_SETFL ? 0 : EOPNOTSUPP;
}

int
fnullop_poll(struct file *, int, struct proc *)
{
	return 0;
}

int
fnullop_kqfilter(struct file *, struct knote *)
{
	return 0;
}

int
fbadop_stat(struct file *, struct stat *, struct proc *)
{
	return EOPNOTSUPP;
}

/* The lowest descriptor of p whose open file's data is data, or -1 (signal information). */
int
fd_lookup_data(struct proc *p, const void *data)
{
	struct filedesc *fdp = p->p_fd;
	if (fdp == nullptr)
		return -1;
	for (int i = 0; i <= fdp->fd_lastfile; i++) {
		struct file *fp = fdp->fd_ofiles[i];
		if (fp != nullptr && fp->f_data == data)
			return i;
	}
	return -1;
}

KERNEL_END
