// The disk registry and its statistics: attach and detach, busy accounting, the
// hw.disknames and hw.diskstats exports, and clipping transfers to the medium.
//
// Statistics change at splbio in the drivers' start and completion paths; the list of
// disks is not locked.
#include "kern/disk.h"
#include "kern/buf.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/stat.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/kernel.h"
#include "machine/intr.h"
#include "lib/kernel-support/byteorder.h"

#include <type_traits>

// Tracks the attached disks in a list and keeps activity figures for each. A driver attaches a
// disk, brackets each transfer with disk_busy and disk_unbusy, and detaches the disk at the end;
// the two sysctl handlers walk the same list to export names and figures. Other helpers work on a
// single disk or buffer: they clip transfers at the end of the medium, report errors, maintain the
// open masks, find the swap size and compute the label checksum.
KERNEL_BEGIN

TailQHead<disk> disklist = {nullptr, &disklist.tqh_first};
// Kept equal to the length of disklist by attach and detach; disk_find and the size query of
// hw.diskstats rely on it.
int disk_count;

namespace {

/* acc += a - b, microseconds carried at one million. */
void
add_interval(timeval *acc, const timeval &a, const timeval &b)
{
	// For 5.100000 minus 3.900000 this gives 2 seconds and -800000 microseconds; the borrow turns
	// that into 1 second and 200000.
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

/* One hw.diskstats record, little-endian as user space reads it. */
void
fill_diskstats(unsigned char (&r)[DISKSTATS_RECORD], const disk *dk)
{
	// Also clears bytes 20 to 23, which no field covers, so that old stack contents are not copied
	// out with the record. A name of DISKNAME_MAX characters or more goes out without a NUL.
	memset(r, 0, sizeof(r));
	if (dk->dk_name != nullptr)
		strncpy(reinterpret_cast<char *>(r), dk->dk_name, DISKNAME_MAX);
	store_le32(r + 16, (uint32_t)dk->dk_busy);
	store_le64(r + 24, dk->dk_rxfer + dk->dk_wxfer);
	store_le64(r + 32, dk->dk_seek);
	store_le64(r + 40, dk->dk_rbytes + dk->dk_wbytes);
	store_le32(r + 48, (uint32_t)dk->dk_attachtime.tv_sec);
	store_le32(r + 52, (uint32_t)dk->dk_attachtime.tv_usec);
	store_le32(r + 56, (uint32_t)dk->dk_timestamp.tv_sec);
	store_le32(r + 60, (uint32_t)dk->dk_timestamp.tv_usec);
	store_le32(r + 64, (uint32_t)dk->dk_time.tv_sec);
	store_le32(r + 68, (uint32_t)dk->dk_time.tv_usec);
	store_le64(r + 72, dk->dk_rxfer);
	store_le64(r + 80, dk->dk_rbytes);
	store_le64(r + 88, dk->dk_wxfer);
	store_le64(r + 96, dk->dk_wbytes);
}

/* A field of the label record, read in place (the record belongs to the machine layer). */
uint32_t
label32(const struct disklabel *lp, size_t off)
{
	// Copying through memcpy puts no alignment demand on the offset; the value is taken in the
	// machine's own byte order.
	uint32_t v;
	memcpy(&v, reinterpret_cast<const unsigned char *>(lp) + off, sizeof(v));
	return v;
}

uint16_t
label16(const struct disklabel *lp, size_t off)
{
	uint16_t v;
	memcpy(&v, reinterpret_cast<const unsigned char *>(lp) + off, sizeof(v));
	return v;
}

void
print_console(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
}

/* Buffers are user addresses when there is a calling LWP, kernel addresses otherwise. */
int
copy_to_caller(struct lwp *l, const void *src, void *dst, size_t len)
{
	return l != nullptr ? copyout(src, dst, len) : kcopy(src, dst, len);
}

} // namespace

static_assert(std::is_same_v<decltype(&sysctl_hw_disknames), sysctlfn>);
static_assert(std::is_same_v<decltype(&sysctl_hw_diskstats), sysctlfn>);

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
	// The label starts out as zeros, a state in which diskerr finds no geometry and prints the
	// block number alone.
	memset(dk->dk_label, 0, DISKLABEL_SIZE);
	memset(dk->dk_cpulabel, 0, CPU_DISKLABEL_SIZE);

	lockinit(&dk->dk_rawlock, PRIBIO, "dkrawlk", 0, 0);
	lockinit(&dk->dk_openlock, PRIBIO, "dkoplk", 0, 0);
	list_init(&dk->dk_wedges);
	dk->dk_nwedges = 0;

	dk->dk_attachtime = read_mono_time();
	// Tail insertion makes the exports list disks in the order they were attached.
	tailq_insert_tail(&disklist, dk, &disk::dk_link);
	disk_count++;
}

void
disk_detach(struct disk *dk)
{
	(void)lockmgr(&dk->dk_openlock, LK_REQ_DRAIN, nullptr);
	// Tested after the open lock is drained and before the list is touched.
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
	// Only the step from idle to busy sets the time stamp. Restamping while other transfers are
	// running would lose the time already spent on them.
	if (dk->dk_busy++ == 0)
		dk->dk_timestamp = read_mono_time();
}

void
disk_unbusy(struct disk *dk, long bcount, int read)
{
	if (dk->dk_busy == 0) {
		printf("%s: dk_busy < 0\n", dk->dk_name);
		panic("disk_unbusy");
	}
	dk->dk_busy--;
	timeval now = read_mono_time();
	// Adds the time since the last stamp, so overlapping transfers are not counted twice. With
	// starts at 0 and 1 and completions at 4 and 6, the first completion adds 4 and the second 2,
	// giving 6 seconds busy.
	add_interval(&dk->dk_time, now, dk->dk_timestamp);
	dk->dk_timestamp = now;
	// A count of zero still ends the busy period but is not entered as a transfer.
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
	// Keeps completion interrupts from adding to some counters while others are still being
	// cleared.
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
	// Rounds up, so 1025 bytes in 512-byte sectors count as 3.
	int64_t sz = (bp->b_bcount + secsize - 1) / secsize;	/* whole sectors */
	if (bp->b_blkno + sz <= (int64_t)mediasize)
		return 1;
	int64_t r = (int64_t)mediasize - bp->b_blkno;
	// Starting exactly at the end is end of file: nothing is moved, the whole count is left as
	// residual and no error is set. Starting beyond it is EINVAL.
	if (r == 0) {
		bp->b_resid = bp->b_bcount;
		return 0;
	}
	if (r < 0) {
		bp->b_error = EINVAL;
		bp->b_flags |= B_ERROR;
		return 0;
	}
	// The transfer starts inside the medium but runs over its end, so it is shortened. At block 98
	// of 100, a request for 4 blocks keeps r = 2.
	bp->b_bcount = (int)(r << DEV_BSHIFT);
	return 1;
}

void
diskerr(const struct buf *bp, const char *dname, const char *what, int pri, int blkdone,
    const struct disklabel *lp)
{
	// The low three bits of the minor are the partition and the rest is the unit: minor 10 is unit
	// 1, partition c.
	int unit = (int)(minor(bp->b_dev) >> 3);
	int part = (int)(minor(bp->b_dev) & 7);
	void (*pr)(const char *, ...);

	/* With a log priority the whole report is one log line. */
	if (pri != -1) {
		log(pri, "");
		pr = addlog;
	} else
		pr = print_console;

	(*pr)("%s%d%c: %s %sing fsbn ", dname, unit, 'a' + part, what,
	    (bp->b_flags & B_READ) ? "read" : "writ");
	int64_t sn = bp->b_blkno;
	if (bp->b_bcount <= DEV_BSIZE) {
		(*pr)("%lld", (long long)sn);
	} else {
		// A negative blkdone means the failing block is not known, so only the range is printed.
		if (blkdone >= 0) {
			sn += blkdone;
			(*pr)("%lld of ", (long long)sn);
		}
		(*pr)("%lld-%lld", (long long)bp->b_blkno,
		    (long long)(bp->b_blkno + (bp->b_bcount - 1) / DEV_BSIZE));
	}
	if (lp != nullptr && (blkdone >= 0 || (uint32_t)bp->b_bcount <= label32(lp, DL_SECSIZE))) {
		int64_t secpercyl = label32(lp, DL_SECPERCYL);
		int64_t nsectors = label32(lp, DL_NSECTORS);
		// The block number so far is relative to the partition; adding the partition's start makes
		// it relative to the disk.
		sn += label32(lp, DL_PARTITIONS + (size_t)part * DL_PARTITION_SIZE + 4);
		/* A label without geometry gives the block alone rather than a division by 0. */
		if (secpercyl == 0 || nsectors == 0) {
			(*pr)(" (%s%d bn %lld)", dname, unit, (long long)sn);
			return;
		}
		(*pr)(" (%s%d bn %lld; cn %lld", dname, unit, (long long)sn,
		    (long long)(sn / secpercyl));
		// With 300 sectors per cylinder and 30 per track, block 1000 is cylinder 3; the remaining
		// 100 gives track 3, sector 10.
		sn %= secpercyl;
		(*pr)(" tn %lld sn %lld)", (long long)(sn / nsectors), (long long)(sn % nsectors));
	}
}

void
disk_mark_open(struct disk *dk, int part, int fmt, bool open)
{
	int *mask = (uint32_t)fmt == S_IFCHR ? &dk->dk_copenmask : &dk->dk_bopenmask;
	if (open)
		*mask |= 1 << part;
	else
		*mask &= ~(1 << part);
	// Recomputed from both masks, so closing the character side of a partition leaves its bit set
	// while the block side is still open.
	dk->dk_openmask = dk->dk_copenmask | dk->dk_bopenmask;
}

bool
disk_open_elsewhere(const struct disk *dk, int part)
{
	// The second half of the test catches the same partition being open as both block and
	// character device, which counts as another user.
	int pmask = 1 << part;
	return (dk->dk_openmask & ~pmask) != 0 ||
	    ((dk->dk_bopenmask & pmask) && (dk->dk_copenmask & pmask));
}

int
disk_swap_size(struct disk *dk, dev_t dev, int (*open)(dev_t, int, int, struct lwp *),
    int (*close)(dev_t, int, int, struct lwp *))
{
	int part = (int)DISKPART(dev);
	bool opened = false;
	// The partition is opened first if nobody has it open, and the label is read only after that.
	// It is closed again only if it was opened here.
	if ((dk->dk_openmask & (1 << part)) == 0) {
		if (open(dev, 0, S_IFBLK, curlwp) != 0)
			return -1;
		opened = true;
	}
	const struct disklabel *lp = dk->dk_label;
	int size = -1;
	// Converts sectors to DEV_BSIZE units: 1000 sectors of four such units each give 4000. Other
	// partition types leave -1.
	if (lp->d_partitions[part].p_fstype == 1)	/* swap */
		size = (int)(lp->d_partitions[part].p_size * (lp->d_secsize / DEV_BSIZE));
	if (opened && close(dev, 0, S_IFBLK, curlwp) != 0)
		return -1;
	return size;
}

uint16_t
dkcksum(const struct disklabel *lp)
{
	size_t end = DL_PARTITIONS + (size_t)label16(lp, DL_NPARTITIONS) * DL_PARTITION_SIZE;
	/* A count read from a damaged label must not take the sum past the record. */
	if (end > DISKLABEL_SIZE)
		end = DISKLABEL_SIZE;
	// XOR of 16-bit words. Since the stored checksum lies within the summed record, an intact
	// label comes to 0, and the field must be zeroed before a new checksum is computed.
	uint16_t sum = 0;
	for (size_t off = 0; off + 2 <= end; off += 2)
		sum ^= label16(lp, off);
	return sum;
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
		// With no buffer only the size is worked out, one extra byte per name for the separator or
		// the final NUL: "wd0" and "sd0" need 8.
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
		// A piece goes out whole with its NUL or the listing ends there.
		if (left < slen + 1)
			break;
		/* The NUL goes out too; the next piece overwrites it. */
		int error = copy_to_caller(l, piece, where, slen + 1);
		if (error != 0)
			return error;
		where += slen;
		// The NUL is left out of the count, so "wd0 sd0" reports 7.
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
		// Multiplied in 64 bits, so a huge record size from the caller is caught by the limit
		// instead of wrapping.
		uint64_t needed = (uint64_t)(unsigned)disk_count * rsize;
		if (needed > 0x7fffffffu)
			return EINVAL;
		*oldlenp = (size_t)needed;
		return 0;
	}

	char *where = static_cast<char *>(oldp);
	size_t left = *oldlenp, done = 0;
	// A caller with a smaller record gets the leading part of each one. With a larger record the
	// stride is still the caller's size, and the bytes past DISKSTATS_RECORD are not written.
	size_t tocopy = rsize < DISKSTATS_RECORD ? rsize : DISKSTATS_RECORD;
	for (disk *dk = tailq_first(&disklist); dk != nullptr && left >= rsize;
	    dk = tailq_next(dk, &disk::dk_link)) {
		unsigned char rec[DISKSTATS_RECORD];
		fill_diskstats(rec, dk);
		int error = copy_to_caller(l, rec, where, tocopy);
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
