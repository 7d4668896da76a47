// The disk registry and its statistics: attach and detach, busy accounting, the
// hw.disknames and hw.diskstats exports, and clipping transfers to the medium.
//
// Statistics change at splbio in the drivers' start and completion paths; the list of
// disks is not locked.
#include "kern/disk.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "machine/intr.h"

KERNEL_BEGIN

TailQHead<disk> disklist = {nullptr, &disklist.tqh_first};
int disk_count;

namespace {

timeval
read_mono_time(void)
{
	SplGuard s(splhigh());
	timeval t;
	t.tv_sec = mono_time.tv_sec;
	t.tv_usec = mono_time.tv_usec;
	return t;
}

/* acc += a - b, microseconds carried at one million. */
void
add_interval(timeval *acc, const timeval &a, const timeval &b)
{
	int32_t sec = a.tv_sec - b.tv_sec;
	int32_t usec = a.tv_usec - b.tv_usec;
	if (usec < 0) {
		sec--;
		usec += 1000000;
	}
	acc->tv_sec += sec;
	acc->tv_usec += usec;
	if (acc->tv_usec >= 1000000) {
		acc->tv_sec++;
		acc->tv_usec -= 1000000;
	}
}

void
put32(unsigned char *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (unsigned char)(v >> (8 * i));
}

void
put64(unsigned char *p, uint64_t v)
{
	for (int i = 0; i < 8; i++)
		p[i] = (unsigned char)(v >> (8 * i));
}

/* One hw.diskstats record, little-endian as user space reads it. */
void
fill_diskstats(unsigned char (&r)[DISKSTATS_RECORD], const disk *dk)
{
	memset(r, 0, sizeof(r));
	if (dk->dk_name != nullptr)
		strncpy(reinterpret_cast<char *>(r), dk->dk_name, DISKNAME_MAX);
	put32(r + 16, (uint32_t)dk->dk_busy);
	put64(r + 24, dk->dk_rxfer + dk->dk_wxfer);
	put64(r + 32, dk->dk_seek);
	put64(r + 40, dk->dk_rbytes + dk->dk_wbytes);
	put32(r + 48, (uint32_t)dk->dk_attachtime.tv_sec);
	put32(r + 52, (uint32_t)dk->dk_attachtime.tv_usec);
	put32(r + 56, (uint32_t)dk->dk_timestamp.tv_sec);
	put32(r + 60, (uint32_t)dk->dk_timestamp.tv_usec);
	put32(r + 64, (uint32_t)dk->dk_time.tv_sec);
	put32(r + 68, (uint32_t)dk->dk_time.tv_usec);
	put64(r + 72, dk->dk_rxfer);
	put64(r + 80, dk->dk_rbytes);
	put64(r + 88, dk->dk_wxfer);
	put64(r + 96, dk->dk_wbytes);
}

} // namespace

void
disk_attach(struct disk *dk)
{
	/* Wedges attach disks at run time, where waiting for memory is allowed. */
	int flags = cold ? M_NOSLEEP : 0;
	dk->dk_label = static_cast<struct disklabel *>(malloc(DISKLABEL_SIZE, M_DEVBUF, flags));
	dk->dk_cpulabel = static_cast<struct cpu_disklabel *>(
	    malloc(CPU_DISKLABEL_SIZE, M_DEVBUF, flags));
	if (dk->dk_label == nullptr || dk->dk_cpulabel == nullptr)
		panic("disk_attach: can't allocate storage for disklabel");
	memset(dk->dk_label, 0, DISKLABEL_SIZE);
	memset(dk->dk_cpulabel, 0, CPU_DISKLABEL_SIZE);

	lockinit(&dk->dk_rawlock, PRIBIO, "dkrawlk", 0, 0);
	lockinit(&dk->dk_openlock, PRIBIO, "dkoplk", 0, 0);
	list_init(&dk->dk_wedges);
	dk->dk_nwedges = 0;

	dk->dk_attachtime = read_mono_time();
	tailq_insert_tail(&disklist, dk, &disk::dk_link);
	disk_count++;
}

void
disk_detach(struct disk *dk)
{
	(void)lockmgr(&dk->dk_openlock, LK_REQ_DRAIN, nullptr);
	if (disk_count == 0)
		panic("disk_detach: disk_count == 0");
	tailq_remove(&disklist, dk, &disk::dk_link);
	disk_count--;
	free(dk->dk_label, M_DEVBUF);
	free(dk->dk_cpulabel, M_DEVBUF);
	dk->dk_label = nullptr;
	dk->dk_cpulabel = nullptr;
}

struct disk *
disk_find(const char *name)
{
	if (name == nullptr || disk_count <= 0)
		return nullptr;
	for (disk *dk = tailq_first(&disklist); dk != nullptr; dk = tailq_next(dk, &disk::dk_link))
		if (dk->dk_name != nullptr && strcmp(dk->dk_name, name) == 0)
			return dk;
	return nullptr;
}

void
disk_busy(struct disk *dk)
{
	if (dk->dk_busy++ == 0)
		dk->dk_timestamp = read_mono_time();
}

void
disk_unbusy(struct disk *dk, long bcount, int read)
{
	if (dk->dk_busy-- == 0) {
		printf("%s: dk_busy < 0\n", dk->dk_name);
		panic("disk_unbusy");
	}
	timeval now = read_mono_time();
	add_interval(&dk->dk_time, now, dk->dk_timestamp);
	dk->dk_timestamp = now;
	if (bcount > 0) {
		if (read) {
			dk->dk_rbytes += (uint64_t)bcount;
			dk->dk_rxfer++;
		} else {
			dk->dk_wbytes += (uint64_t)bcount;
			dk->dk_wxfer++;
		}
	}
}

void
disk_resetstat(struct disk *dk)
{
	SplGuard s(splbio());
	dk->dk_rxfer = 0;
	dk->dk_wxfer = 0;
	dk->dk_rbytes = 0;
	dk->dk_wbytes = 0;
	dk->dk_attachtime = read_mono_time();
	dk->dk_time.tv_sec = 0;
	dk->dk_time.tv_usec = 0;
}

int
bounds_check_with_mediasize(struct buf *bp, int secsize, uint64_t mediasize)
{
	int64_t sz = (bp->b_bcount + secsize - 1) / secsize;	/* whole sectors */
	if (bp->b_blkno + sz <= (int64_t)mediasize)
		return 1;
	int64_t r = (int64_t)mediasize - bp->b_blkno;
	if (r == 0) {
		bp->b_resid = bp->b_bcount;
		return 0;
	}
	if (r < 0) {
		bp->b_error = EINVAL;
		bp->b_flags |= B_ERROR;
		return 0;
	}
	bp->b_bcount = (int)(r << DEV_BSHIFT);
	return 1;
}

int
sysctl_hw_disknames(const int *name, u_int namelen, void *oldp, size_t *oldlenp,
    const void *newp, size_t newlen, const int *oldname, struct lwp *l,
    const struct sysctlnode *rnode)
{
	if (newp != nullptr)
		return EPERM;
	if (namelen != 0)
		return EINVAL;

	char *where = static_cast<char *>(oldp);
	size_t needed = 0, left = *oldlenp;
	bool first = true;
	for (disk *dk = tailq_first(&disklist); dk != nullptr; dk = tailq_next(dk, &disk::dk_link)) {
		if (where == nullptr) {
			needed += strlen(dk->dk_name) + 1;
			continue;
		}
		char piece[DISKNAME_MAX + 1];
		memset(piece, 0, sizeof(piece));
		if (first) {
			strncpy(piece, dk->dk_name, DISKNAME_MAX);
			first = false;
		} else {
			piece[0] = ' ';
			strncpy(piece + 1, dk->dk_name, DISKNAME_MAX - 1);
		}
		size_t slen = strlen(piece);
		if (left < slen + 1)
			break;
		/* The NUL goes out too; the next piece overwrites it. */
		int error = copyout(piece, where, slen + 1);
		if (error != 0)
			return error;
		where += slen;
		needed += slen;
		left -= slen;
	}
	*oldlenp = needed;
	return 0;
}

int
sysctl_hw_diskstats(const int *name, u_int namelen, void *oldp, size_t *oldlenp,
    const void *newp, size_t newlen, const int *oldname, struct lwp *l,
    const struct sysctlnode *rnode)
{
	if (newp != nullptr)
		return EPERM;

	/* The caller chooses the record size; it must be at least one byte. */
	int size = namelen == 0 ? (int)DISKSTATS_OLD_RECORD : name[0];
	if (size < 1)
		return EINVAL;
	size_t rsize = (size_t)size;

	if (oldp == nullptr) {
		uint64_t needed = (uint64_t)(unsigned)disk_count * rsize;
		if (needed > 0x7fffffffu)
			return EINVAL;
		*oldlenp = (size_t)needed;
		return 0;
	}

	char *where = static_cast<char *>(oldp);
	size_t left = *oldlenp, done = 0;
	size_t tocopy = rsize < DISKSTATS_RECORD ? rsize : DISKSTATS_RECORD;
	for (disk *dk = tailq_first(&disklist); dk != nullptr && left >= rsize;
	    dk = tailq_next(dk, &disk::dk_link)) {
		unsigned char rec[DISKSTATS_RECORD];
		fill_diskstats(rec, dk);
		int error = copyout(rec, where, tocopy);
		if (error != 0)
			return error;
		where += rsize;
		left -= rsize;
		done += rsize;
	}
	*oldlenp = done;
	return 0;
}

KERNEL_END
