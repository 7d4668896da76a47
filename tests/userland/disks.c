/*
 * The memory disk from a user process: md0 gets 1 MB of kernel memory through its raw
 * device, is written through the raw device (one request per call, straight from this
 * process's pages) and read back through the block device (the buffer cache), and the
 * other way round; then the end of the unit and the configuration guards. Then vnd0 over
 * a 1 MB file of the root: the file's blocks read through the disk, its second half
 * rewritten through it; the file stays for the checker (/tmp/vnd.img). Last ccd0 striped
 * over vnd0 and vnd1 on two more files, which stay for the checker's CRCs.
 */
#include "u.h"

#ifndef ENXIO
#define ENXIO 6
#endif
#ifndef EOPNOTSUPP
#define EOPNOTSUPP 45
#endif

struct md_config {
	u32 md_addr;
	u32 md_size;
	u32 md_type;
};
#define MD_GET_CONFIG 0x400c7200ul
#define MD_SET_CONFIG 0x800c7201ul
#define MD_KMEM_ALLOCATED 2
#define UNIT (1u << 20)

struct vnd_config {
	u32 vnd_file;
	int vnd_flags;
	u32 vnd_secsize, vnd_nsectors, vnd_ntracks, vnd_ncylinders;
	u32 vnd_size;
};
struct vnd_query {
	int vnu_unit;
	u32 vnu_dev, vnu_ino;
};
#define VND_CONFIGURE 0xc01c4600ul
#define VND_UNCONFIGURE 0x801c4601ul
#define VND_GET 0xc00c4602ul

struct ccd_config {
	u32 ccio_disks;
	u32 ccio_ndisks;
	int ccio_ileave;
	int ccio_flags;
	int ccio_unit;
	u32 ccio_size;
};
#define CCD_CONFIGURE 0xc0184610ul
#define CCD_UNCONFIGURE 0x80184611ul
#define CHUNK 32768u

static u8 buf[CHUNK];

static u8 pat(u32 off, u32 seed) { return (u8)(off * 7u + (off >> 9) * 13u + seed); }

static void
fill(u32 at, u32 seed)
{
	for (u32 i = 0; i < CHUNK; i++)
		buf[i] = pat(at + i, seed);
}

static int
differs(u32 at, u32 seed, u32 n)
{
	int bad = 0;
	for (u32 i = 0; i < n; i++)
		bad += buf[i] != pat(at + i, seed);
	return bad;
}

/* Writes the whole unit through one descriptor and reads it back through the other. */
static void
round_trip(int wfd, int rfd, u32 seed)
{
	CHECK_EQ(lseek(wfd, 0, SEEK_SET), 0);
	for (u32 at = 0; at < UNIT; at += CHUNK) {
		fill(at, seed);
		CHECK_EQ(write(wfd, buf, CHUNK), (int)CHUNK);
	}
	CHECK_EQ(fsync(wfd), 0);
	CHECK_EQ(lseek(rfd, 0, SEEK_SET), 0);
	int bad = 0;
	for (u32 at = 0; at < UNIT; at += CHUNK) {
		memset(buf, 0, CHUNK);
		CHECK_EQ(read(rfd, buf, CHUNK), (int)CHUNK);
		bad += differs(at, seed, CHUNK);
	}
	CHECK_EQ(bad, 0);
}

static void md_case(void);
static void vnd_case(void);
static void ccd_case(void);

int
main(void)
{
	md_case();
	vnd_case();
	ccd_case();
	u_done();
}

static void
vnd_case(void)
{
	static const char img[] = "/tmp/vnd.img";
	int f = open(img, O_CREAT | O_RDWR | O_TRUNC, 0644);
	CHECK(f >= 0);
	if (f < 0)
		return;
	for (u32 at = 0; at < UNIT; at += CHUNK) {
		fill(at, 3);
		CHECK_EQ(write(f, buf, CHUNK), (int)CHUNK);
	}
	/* The disk reads the file's blocks where the file system put them. */
	CHECK_EQ(fsync(f), 0);
	struct stat st;
	CHECK_EQ(fstat(f, &st), 0);

	int v = open("/dev/rvnd0c", O_RDWR);
	CHECK(v >= 0);
	if (v < 0)
		return;
	struct vnd_query q = {-1, 1, 1};
	CHECK_EQ(ioctl(v, VND_GET, &q), 0);
	CHECK_EQ(q.vnu_unit, 0);
	CHECK_EQ(q.vnu_ino, 0u);
	struct vnd_config vc;
	memset(&vc, 0, sizeof vc);
	vc.vnd_file = (u32)(unsigned long)"/dev/console";
	CHECK_EQ(ioctl(v, VND_CONFIGURE, &vc), -1);
	CHECK_EQ(errno, EOPNOTSUPP);
	vc.vnd_file = (u32)(unsigned long)img;
	CHECK_EQ(ioctl(v, VND_CONFIGURE, &vc), 0);
	CHECK_EQ(vc.vnd_size, UNIT);
	q.vnu_unit = -1;
	CHECK_EQ(ioctl(v, VND_GET, &q), 0);
	CHECK_EQ(q.vnu_dev, st.st_dev);
	CHECK_EQ(q.vnu_ino, st.st_ino);

	int bad = 0;
	for (u32 at = 0; at < UNIT; at += CHUNK) {
		memset(buf, 0, CHUNK);
		CHECK_EQ(read(v, buf, CHUNK), (int)CHUNK);
		bad += differs(at, 3, CHUNK);
	}
	CHECK_EQ(bad, 0);
	CHECK_EQ(lseek(v, UNIT / 2, SEEK_SET), (off_t)(UNIT / 2));
	for (u32 at = UNIT / 2; at < UNIT; at += CHUNK) {
		fill(at, 4);
		CHECK_EQ(write(v, buf, CHUNK), (int)CHUNK);
	}
	memset(&vc, 0, sizeof vc);
	CHECK_EQ(ioctl(v, VND_UNCONFIGURE, &vc), 0);
	CHECK_EQ(close(v), 0);
	CHECK_EQ(close(f), 0);
}

/* A 1 MB file of the root behind a vnd unit; the unit's raw descriptor, or -1. */
static int
vnd_over(const char *dev, const char *file, int *filefd)
{
	int f = open(file, O_CREAT | O_RDWR | O_TRUNC, 0644);
	CHECK(f >= 0);
	*filefd = f;
	if (f < 0)
		return -1;
	memset(buf, 0, CHUNK);
	for (u32 at = 0; at < UNIT; at += CHUNK)
		CHECK_EQ(write(f, buf, CHUNK), (int)CHUNK);
	CHECK_EQ(fsync(f), 0);
	int v = open(dev, O_RDWR);
	CHECK(v >= 0);
	if (v < 0)
		return -1;
	struct vnd_config vc;
	memset(&vc, 0, sizeof vc);
	vc.vnd_file = (u32)(unsigned long)file;
	CHECK_EQ(ioctl(v, VND_CONFIGURE, &vc), 0);
	return v;
}

/* Stripes of 16 blocks alternate between the two components. */
static void
ccd_case(void)
{
	int f0, f1;
	int v0 = vnd_over("/dev/rvnd0c", "/tmp/ccd0.img", &f0);
	int v1 = vnd_over("/dev/rvnd1c", "/tmp/ccd1.img", &f1);
	int c = open("/dev/rccd0c", O_RDWR);
	CHECK(v0 >= 0 && v1 >= 0 && c >= 0);
	if (v0 < 0 || v1 < 0 || c < 0)
		return;
	u32 paths[2] = {(u32)(unsigned long)"/dev/vnd0c", (u32)(unsigned long)"/dev/vnd1c"};
	struct ccd_config cc = {(u32)(unsigned long)paths, 2, 16, 0, -1, 0};
	CHECK_EQ(ioctl(c, CCD_CONFIGURE, &cc), 0);
	CHECK_EQ(cc.ccio_unit, 0);
	CHECK_EQ(cc.ccio_size, 2 * UNIT / 512);
	for (u32 at = 0; at < 2 * UNIT; at += CHUNK) {
		fill(at, 6);
		CHECK_EQ(write(c, buf, CHUNK), (int)CHUNK);
	}
	CHECK_EQ(lseek(c, 0, SEEK_SET), 0);
	int bad = 0;
	for (u32 at = 0; at < 2 * UNIT; at += CHUNK) {
		memset(buf, 0, CHUNK);
		CHECK_EQ(read(c, buf, CHUNK), (int)CHUNK);
		bad += differs(at, 6, CHUNK);
	}
	CHECK_EQ(bad, 0);
	memset(&cc, 0, sizeof cc);
	CHECK_EQ(ioctl(c, CCD_UNCONFIGURE, &cc), 0);
	CHECK_EQ(close(c), 0);
	struct vnd_config vc;
	memset(&vc, 0, sizeof vc);
	CHECK_EQ(ioctl(v0, VND_UNCONFIGURE, &vc), 0);
	CHECK_EQ(ioctl(v1, VND_UNCONFIGURE, &vc), 0);
	CHECK_EQ(close(v0), 0);
	CHECK_EQ(close(v1), 0);
	CHECK_EQ(close(f0), 0);
	CHECK_EQ(close(f1), 0);
}

static void
md_case(void)
{
	int rfd = (int)u_need(open("/dev/rmd0c", O_RDWR), "open /dev/rmd0c");
	struct md_config mc;
	memset(&mc, 0xa5, sizeof mc);
	CHECK_EQ(ioctl(rfd, MD_GET_CONFIG, &mc), 0);
	CHECK_EQ(mc.md_size, 0u);
	CHECK_EQ(mc.md_type, 0u);
	CHECK_EQ(open("/dev/md0a", O_RDONLY), -1);
	CHECK_EQ(errno, ENXIO);

	int ro = open("/dev/rmd0c", O_RDONLY);
	CHECK(ro >= 0);
	mc.md_addr = 0;
	mc.md_size = UNIT;
	mc.md_type = MD_KMEM_ALLOCATED;
	CHECK_EQ(ioctl(ro, MD_SET_CONFIG, &mc), -1);
	CHECK_EQ(errno, EBADF);
	close(ro);
	CHECK_EQ(ioctl(rfd, MD_SET_CONFIG, &mc), 0);
	CHECK_EQ(ioctl(rfd, MD_SET_CONFIG, &mc), -1);
	CHECK_EQ(errno, EINVAL);
	memset(&mc, 0, sizeof mc);
	CHECK_EQ(ioctl(rfd, MD_GET_CONFIG, &mc), 0);
	CHECK_EQ(mc.md_size, UNIT);
	CHECK_EQ(mc.md_type, (u32)MD_KMEM_ALLOCATED);
	CHECK(mc.md_addr >= 0x80000000u);

	int bfd = open("/dev/md0c", O_RDWR);
	CHECK(bfd >= 0);
	if (bfd < 0)
		return;
	round_trip(rfd, bfd, 1);
	round_trip(bfd, rfd, 2);

	/* 4096 bytes at block 2046 move the unit's last 1024; at the end a read moves
	 * nothing and a write fails. */
	CHECK_EQ(lseek(rfd, UNIT - 1024, SEEK_SET), (off_t)(UNIT - 1024));
	memset(buf, 0, CHUNK);
	CHECK_EQ(read(rfd, buf, 4096), 1024);
	CHECK_EQ(differs(UNIT - 1024, 2, 1024), 0);
	CHECK_EQ(read(rfd, buf, 512), 0);
	CHECK_EQ(write(rfd, buf, 512), -1);
	CHECK_EQ(errno, EIO);

	CHECK_EQ(close(bfd), 0);
	CHECK_EQ(close(rfd), 0);
}
