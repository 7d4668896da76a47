/*
 * The open-file nodes: kern.maxfiles, kern.file (the list head and each 56-byte open-file
 * record as the kernel holds it) and kern.file2 (120-byte records, all files or by
 * process). Records are encoded field by field in the board's layout, so that the host
 * build exports the same bytes.
 */
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/proc.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/descrip_export.h"

// Each handler walks a kernel list, has an encoder lay a file out at fixed offsets low byte first,
// and copies the bytes to the caller. sysctl_kern_file checks the room itself and stops at the
// first record that does not fit. sysctl_kern_file2 hands its records to emit, which goes on
// adding up the size needed after the room has run out, and finish turns those sums into the
// returned length and error. Both overstate the size when asked with a null buffer, since files
// may be opened before the real call.
KERNEL_BEGIN

namespace {

constexpr int FILE2_ALL = 1;
constexpr int FILE2_BYPID = 2;
constexpr size_t FILE_SLACK = 10;

void
put32(uint8_t *out, size_t off, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		out[off + i] = (uint8_t)(v >> (8 * i));
}

void
put64(uint8_t *out, size_t off, uint64_t v)
{
	for (int i = 0; i < 8; i++)
		out[off + i] = (uint8_t)(v >> (8 * i));
}

// Keeps the low 32 bits only, so on a host with wider pointers the value identifies an object but
// cannot be turned back into its address.
uint32_t
addr32(const void *p)
{
	return (uint32_t)(uintptr_t)p;
}

// The running state of one file2 request. needed grows for each wanted record and written only for
// those that had room; the gap between them is how finish knows the answer was cut short.
struct Out {
	struct lwp	*l;
	uint8_t		*where;		/* output, or null */
	size_t		buflen;		/* room left */
	uint64_t	needed;
	size_t		written;
	int64_t		count;		/* records still wanted */
};

// The output advances by elem but only csize bytes are copied. With elem 200 a 120-byte record
// leaves the last 80 bytes of its slot as the caller had them; with elem 64 the record is cut to
// its first 64 bytes.
int
emit(Out &o, const uint8_t *rec, size_t elem, size_t csize)
{
	int error = 0;
	// Records past the caller's count are left out of needed as well, so a satisfied count is not
	// reported as ENOMEM.
	if (o.count <= 0)
		return 0;
	if (o.where != nullptr && o.buflen >= elem &&
	    sysctl_out_wired(o.l, o.where + o.written, csize)) {
		error = copy_out(o.l, rec, o.where + o.written, csize);
		o.written += elem;
		o.buflen -= elem;
	} else if (o.where != nullptr) {
		// One record that does not fit closes the buffer for all later ones, as elem is at least
		// 1. What was written stays an unbroken run from the start.
		o.buflen = 0;
	}
	o.needed += elem;
	o.count--;
	return error;
}

int
finish(Out &o, size_t *oldlenp, size_t elem)
{
	// With five files, elem 120 and 300 bytes of room, two records go out: the length becomes 240
	// and, as 600 were needed, the result is ENOMEM. A null buffer gives 600 + 10 * 120 = 1800.
	if (o.where != nullptr) {
		*oldlenp = o.written;
		return o.needed > o.written ? ENOMEM : 0;
	}
	*oldlenp = (size_t)(o.needed + FILE_SLACK * elem);
	return 0;
}

} // namespace

void
file_record_encode(const struct file *fp, uint8_t out[FILE_RECORD_SIZE])
{
	memset(out, 0, FILE_RECORD_SIZE);
	put32(out, 0, addr32(fp->f_link.le_next));
	put32(out, 4, addr32(fp->f_link.le_prev));
	put32(out, 8, fp->f_flags);
	put32(out, 12, fp->f_state);
	put32(out, 16, fp->f_type);
	put32(out, 20, fp->f_refcount);
	put32(out, 24, fp->f_msgcount);
	put32(out, 28, (uint32_t)fp->f_usecount);
	put32(out, 32, addr32(fp->f_cred));
	put32(out, 36, addr32(fp->f_ops));
	put64(out, 40, (uint64_t)fp->f_offset);
	put32(out, 48, addr32(fp->f_data));
	put32(out, 52, fp->f_lock);
}

void
file_export_encode(const struct file *fp, const struct proc *p, int fd, uint32_t fdflags,
    uint8_t out[FILE_EXPORT_SIZE])
{
	// Clearing first means the fields not set below, such as the process words when p is null, go
	// out as zeros and not as old stack contents.
	memset(out, 0, FILE_EXPORT_SIZE);
	put64(out, 0, addr32(fp));
	put32(out, 8, fp->f_flags);
	put32(out, 12, fp->f_state);
	put32(out, 16, fp->f_type);
	put32(out, 20, fp->f_refcount);
	put32(out, 24, fp->f_msgcount);
	put32(out, 28, (uint32_t)fp->f_usecount);
	put64(out, 32, addr32(fp->f_cred));
	put32(out, 40, fp->f_cred->cr_uid);
	put32(out, 44, fp->f_cred->cr_gid);
	put64(out, 48, addr32(fp->f_ops));
	put64(out, 56, (uint64_t)fp->f_offset);
	put64(out, 64, addr32(fp->f_data));
	if (fp->f_type == FT_VNODE)
		file_export_vnode(fp, out);
	if (p != nullptr) {
		put32(out, 104, (uint32_t)p->p_pid);
		put32(out, 108, (uint32_t)fd);
		put32(out, 112, fdflags);
	}
}

int
sysctl_kern_file(SYSCTLFN_ARGS)
{
	uint8_t rec[FILE_RECORD_SIZE];
	int error;

	if (newp != nullptr || namelen != 0)
		return EINVAL;
	// The extra 4 bytes are for the list head that precedes the records. With 20 files open the
	// answer is 30 * 56 + 4 = 1684.
	if (oldp == nullptr) {
		*oldlenp = (size_t)(nfiles + FILE_SLACK) * FILE_RECORD_SIZE + 4;
		return 0;
	}
	size_t buflen = *oldlenp;
	auto *where = static_cast<uint8_t *>(oldp);
	if (buflen < 4) {
		*oldlenp = 0;
		return 0;
	}
	uint8_t head[4];
	put32(head, 0, addr32(list_first(&filehead)));
	if ((error = copy_out(l, head, where, 4)) != 0)
		return error;
	size_t len = 4;
	for (struct file *fp = list_first(&filehead); fp != nullptr;
	    fp = list_next(fp, &file::f_link)) {
		// len starts at 4, which buflen is known to reach, and grows only after this test, so the
		// subtraction cannot wrap. Only whole records are copied.
		if (buflen - len < FILE_RECORD_SIZE) {
			*oldlenp = len;
			return ENOMEM;
		}
		file_record_encode(fp, rec);
		if ((error = copy_out(l, rec, where + len, FILE_RECORD_SIZE)) != 0) {
			*oldlenp = len;
			return error;
		}
		len += FILE_RECORD_SIZE;
	}
	*oldlenp = len;
	return 0;
}

int
sysctl_kern_file2(SYSCTLFN_ARGS)
{
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (namelen != 4 || newp != nullptr)
		return EINVAL;
	// The four name words are the selector, its argument, the caller's record size and the most
	// records it wants.
	int sel = name[0], arg = name[1], elem = name[2], count = name[3];
	if (elem < 1 || count < 0)
		return EINVAL;
	if (sel == FILE2_ALL) {
		if (arg != 0)
			return EINVAL;
	} else if (sel == FILE2_BYPID) {
		if (arg < -1)
			return EINVAL;
	} else {
		return EINVAL;
	}

	size_t esize = (size_t)elem;
	size_t csize = esize < FILE_EXPORT_SIZE ? esize : FILE_EXPORT_SIZE;
	Out o{l, static_cast<uint8_t *>(oldp), oldp != nullptr ? *oldlenp : 0, 0, 0, count};
	uint8_t rec[FILE_EXPORT_SIZE];
	int error = 0;

	if (sel == FILE2_ALL) {
		for (struct file *fp = list_first(&filehead); fp != nullptr && error == 0;
		    fp = list_next(fp, &file::f_link)) {
			file_export_encode(fp, nullptr, 0, 0, rec);
			error = emit(o, rec, esize, csize);
		}
	} else {
		// The lock is held over the whole walk. Errors end the loops through their conditions, not
		// by a return, so that the unlock below is always reached.
		proclist_lock_read();
		for (struct proc *p = list_first(&allproc); p != nullptr && error == 0;
		    p = list_next(p, &proc::p_list)) {
			if ((p->p_flag & P_MARKER) || p->p_stat == SIDL)
				continue;
			// An argument of 0 or -1 passes this test for every process.
			if (arg > 0 && p->p_pid != arg)
				continue;
			struct filedesc *fdp = p->p_fd;
			if (fdp == nullptr)
				continue;
			// fd_lastfile is itself a valid index, hence the inclusive bound.
			for (int i = 0; i <= fdp->fd_lastfile && error == 0; i++) {
				struct file *fp = fdp->fd_ofiles[i];
				if (fp == nullptr || (fp->f_state & (FILE_CLOSING | FILE_LARVAL)))
					continue;
				file_export_encode(fp, p, i, fdp->fd_slotflags[i], rec);
				error = emit(o, rec, esize, csize);
			}
		}
		proclist_unlock_read();
	}
	if (error != 0)
		return error;
	return finish(o, oldlenp, esize);
}

SYSCTL_SETUP(sysctl_kern_file_nodes_create, "open-file nodes")
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "maxfiles", nullptr, nullptr, 0, &maxfiles, sizeof(maxfiles), CTL_KERN,
	    KERN_MAXFILES,
	    CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT,
	    "file", nullptr, sysctl_kern_file, 0, nullptr, 0, CTL_KERN, KERN_FILE, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "file2", nullptr, sysctl_kern_file2, 0, nullptr, 0, CTL_KERN, KERN_FILE2, CTL_EOL);
}

KERNEL_END
