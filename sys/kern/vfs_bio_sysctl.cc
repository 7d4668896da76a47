// kern.buf, the export of the free buffers, and the cache's sizing nodes under vm.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/sysctl.h"
#include "machine/intr.h"

// Turns the cache's queues and limits into sysctl values. sysctl_dobuf walks the locked, LRU and
// AGE queues at splbio and copies each header out as a record of fixed layout. The handlers for
// the sizing nodes share sysctl_bufvm_update, which checks a new value before storing it and then
// trims the cache towards the high mark with buf_drain. The setup function at the end ties the
// handlers to their nodes.
KERNEL_BEGIN

namespace {

// The least significant byte goes first whatever the host's order: 0x01020304 is stored as 04 03
// 02 01.
void
put32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

void
put64(uint8_t *p, uint64_t v)
{
	for (int i = 0; i < 8; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

uint64_t
addr64(const void *p, bool show)
{
	return show ? (uint64_t)(uintptr_t)p : 0;
}

/* Kernel addresses only for the super-user. */
void
encode_buf(uint8_t *rec, const struct buf *bp, bool ptrs)
{
	// User programs read these offsets, so a field must keep its place; the last one ends at byte
	// 104.
	put32(rec + 0, (uint32_t)bp->b_flags);
	put32(rec + 4, (uint32_t)bp->b_error);
	put32(rec + 8, (uint32_t)bp->b_prio);
	put32(rec + 12, (uint32_t)bp->b_dev);
	// The sizes are cut to 32 bits and sign-extended to 64, so -1 arrives as 64 one bits.
	put64(rec + 16, (uint64_t)(int64_t)(int32_t)bp->b_bufsize);
	put64(rec + 24, (uint64_t)(int64_t)(int32_t)bp->b_bcount);
	put64(rec + 32, (uint64_t)(int64_t)(int32_t)bp->b_resid);
	put64(rec + 40, addr64(bp->b_data, ptrs));
	put64(rec + 48, (uint64_t)bp->b_blkno);
	put64(rec + 56, (uint64_t)bp->b_rawblkno);
	put64(rec + 64, addr64(reinterpret_cast<const void *>(bp->b_iodone), ptrs));
	put64(rec + 72, addr64(bp->b_proc, ptrs));
	put64(rec + 80, addr64(bp->b_vp, ptrs));
	put64(rec + 88, addr64(bp->b_saveaddr, ptrs));
	put64(rec + 96, (uint64_t)bp->b_lblkno);
}

constexpr int32_t ELEM_COUNT_UNLIMITED = 0x7fffffff;

int
sysctl_dobuf(SYSCTLFN_ARGS)
{
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (namelen != 4)
		return EINVAL;
	if (newp != nullptr)
		return EPERM;
	int op = name[0], arg = name[1];
	int32_t elem_size = name[2], elem_count = name[3];
	if (op != 0 || arg != 0 || elem_size <= 0 || elem_count < 0)
		return EINVAL;

	bool ptrs = lwp_is_suser(l);
	char *dp = static_cast<char *>(oldp);
	// Without a buffer the walk only measures, and BUF_EXPORT_SLOP is added at the end to leave
	// room for buffers queued before the next call.
	size_t left = dp != nullptr ? *oldlenp : 0;
	uint64_t needed = 0;
	// A caller with a shorter record gets the leading fields: 64 bytes end after b_rawblkno. With
	// a longer one, the rest of each slot is left unwritten.
	size_t copy = elem_size < BUF_EXPORT_SIZE ? (size_t)elem_size : BUF_EXPORT_SIZE;
	int error = 0;

	SplGuard s(splbio());
	static constexpr int order[] = {BQ_LOCKED, BQ_LRU, BQ_AGE};
	for (int q : order) {
		for (struct buf *bp = tailq_first(&bufqueues[q].bq_queue);
		    bp != nullptr && elem_count > 0; bp = tailq_next(bp, &buf::b_freelist)) {
			// Counted before the room is checked, so the length reported covers records that did
			// not fit.
			needed += (uint64_t)elem_size;
			if (needed > 0x7fffffffu)
				return EINVAL;
			if (dp != nullptr && left >= (size_t)elem_size) {
				uint8_t rec[BUF_EXPORT_SIZE];
				encode_buf(rec, bp, ptrs);
				error = copy_out(l, rec, dp, copy);
				if (error)
					goto out;
				dp += elem_size;
				left -= (size_t)elem_size;
			}
			if (elem_count != ELEM_COUNT_UNLIMITED)
				elem_count--;
		}
	}
out:
	*oldlenp = (size_t)needed + (oldp == nullptr ? BUF_EXPORT_SLOP : 0);
	return error;
}

/* Which sizing node a handler serves. */
enum { BC_BUFCACHE, BC_LOWATER, BC_HIWATER };

int
sysctl_bufvm_update(int which, SYSCTLFN_ARGS)
{
	int64_t t;
	switch (which) {
	case BC_BUFCACHE: t = bufcache; break;
	case BC_LOWATER: t = (int64_t)bufmem_lowater; break;
	default: t = (int64_t)bufmem_hiwater; break;
	}
	int v = (int)t;
	struct sysctlnode node = *rnode;
	// The lookup works on a local copy, so a new value is checked before the cache sees it.
	node.sysctl_data = &v;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error || newp == nullptr)
		return error;
	if (v < 0)
		return EINVAL;

	/* The marks keep at least 16 bytes apart, compared as signed numbers: a low mark
	 * above the high one would stop all trimming. */
	switch (which) {
	case BC_BUFCACHE:
		if (v > 100)
			return EINVAL;
		// With bufpages zero, buf_memcalc moves values below 5 or above 95 to those limits and
		// writes them back. A nonzero bufpages makes the percentage irrelevant.
		bufcache = v;
		bufmem_set_watermarks();
		break;
	case BC_LOWATER:
		// With a high mark of 524288, the largest low mark accepted is 524272.
		if ((int64_t)bufmem_hiwater - (int64_t)v < 16)
			return EINVAL;
		bufmem_lowater = (u_long)v;
		break;
	default:
		if ((int64_t)v - (int64_t)bufmem_lowater < 16)
			return EINVAL;
		bufmem_hiwater = (u_long)v;
		break;
	}

	// Each call asks for a small share of the excess, 2048 bytes when 4 MB over, but frees at
	// least one buffer if it can. Less than 2048 bytes over, the request is zero and the loop
	// ends.
	while (bufmem >= bufmem_hiwater)
		if (buf_drain((bufmem - bufmem_hiwater) / 2048) == 0)
			break;
	return 0;
}

int sysctl_bufcache(SYSCTLFN_ARGS) { return sysctl_bufvm_update(BC_BUFCACHE, SYSCTLFN_CALL(rnode)); }
int sysctl_lowater(SYSCTLFN_ARGS) { return sysctl_bufvm_update(BC_LOWATER, SYSCTLFN_CALL(rnode)); }
int sysctl_hiwater(SYSCTLFN_ARGS) { return sysctl_bufvm_update(BC_HIWATER, SYSCTLFN_CALL(rnode)); }

int
sysctl_bufmem(SYSCTLFN_ARGS)
{
	// The node is an int and bufmem a u_long, so the lookup gets a converted copy.
	int v = (int)bufmem;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &v;
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

} // namespace

// The kern and vm parents come first because the other nodes hang beneath them.
SYSCTL_SETUP(sysctl_vfs_bio_nodes_create, "kern.buf and the buffer cache's vm nodes")
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern",
	    nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vm",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VM, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "buf",
	    nullptr, sysctl_dobuf, 0, nullptr, 0, CTL_KERN, KERN_BUF, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "bufcache", nullptr, sysctl_bufcache, 0, nullptr, 0, CTL_VM, CTL_CREATE, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READONLY,
	    CTLTYPE_INT, "bufmem", nullptr, sysctl_bufmem, 0, nullptr, 0, CTL_VM, CTL_CREATE,
	    CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "bufmem_lowater", nullptr, sysctl_lowater, 0, nullptr, 0, CTL_VM, CTL_CREATE, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "bufmem_hiwater", nullptr, sysctl_hiwater, 0, nullptr, 0, CTL_VM, CTL_CREATE, CTL_EOL);
}

KERNEL_END
