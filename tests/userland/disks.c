/*
 * The memory disk from a user process: md0 gets 1 MB of kernel memory through its raw
 * device, is written through the raw device (one request per call, straight from this
 * process's pages) and read back through the block device (the buffer cache), and the
 * other way round; then the end of the unit and the configuration guards.
 */
#include "u.h"

#ifndef ENXIO
#define ENXIO 6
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

int
main(void)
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
		u_done();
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
	u_done();
}
