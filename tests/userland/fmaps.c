/*
 * A file on the writable root mapped shared and private at once, against read and write:
 * a store through the shared mapping is what read returns and what the private mapping
 * shows while its page is untouched; a write is seen by both; a private store stays in
 * its copy, which later writes no longer reach. After msync and unmapping the shared
 * store is in the file, which stays on the root for the checker (/tmp/mapped, or
 * "mapped" in the directory the argument names).
 */
#include "u.h"
#include "workdir.h"

void *mmap(void *, size_t, int, int, int, int, long long);
int munmap(void *, size_t);
int __msync13(void *, size_t, int);
#define msync __msync13

#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_SHARED 0x1
#define MAP_PRIVATE 0x2
#define MAP_FAILED ((void *)-1)
#define MS_SYNC 0x4
#define PG 4096

static u8 page[PG];

static u8
byte_at(int fd, u32 off)
{
	u8 c = 0xee;
	CHECK_EQ(lseek(fd, off, SEEK_SET), (off_t)off);
	CHECK_EQ(read(fd, &c, 1), 1);
	return c;
}

static void
put_byte(int fd, u32 off, u8 c)
{
	CHECK_EQ(lseek(fd, off, SEEK_SET), (off_t)off);
	CHECK_EQ(write(fd, &c, 1), 1);
}

int
main(int argc, char **argv)
{
	wd_init(argc, argv);
	int fd = (int)u_need(open(wd("/tmp/mapped"), O_CREAT | O_RDWR | O_TRUNC, 0644), "open");
	CHECK(fd >= 0);
	for (int i = 0; i < 3; i++) {
		memset(page, 'a' + i, PG);
		CHECK_EQ(write(fd, page, PG), PG);
	}
	u8 *sh = mmap(NULL, 3 * PG, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0, 0);
	u8 *pr = mmap(NULL, 3 * PG, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0, 0);
	CHECK(sh != MAP_FAILED && pr != MAP_FAILED);
	if (sh == MAP_FAILED || pr == MAP_FAILED)
		u_done();
	CHECK_EQ(sh[0], 'a');
	CHECK_EQ(pr[PG], 'b');
	CHECK_EQ(sh[2 * PG + PG - 1], 'c');

	/* A shared store: read and the untouched private page see it. */
	sh[10] = 'S';
	CHECK_EQ(byte_at(fd, 10), 'S');
	CHECK_EQ(pr[10], 'S');

	/* A write: both mappings see it. */
	put_byte(fd, PG + 20, 'W');
	CHECK_EQ(sh[PG + 20], 'W');
	CHECK_EQ(pr[PG + 20], 'W');

	/* A private store stays in its copy; the copy no longer follows the file. */
	pr[PG + 30] = 'P';
	CHECK_EQ(sh[PG + 30], 'b');
	CHECK_EQ(byte_at(fd, PG + 30), 'b');
	put_byte(fd, PG + 40, 'X');
	CHECK_EQ(sh[PG + 40], 'X');
	CHECK_EQ(pr[PG + 40], 'b');
	CHECK_EQ(pr[PG + 20], 'W');			/* copied after the write */
	CHECK_EQ(pr[2 * PG + 40], 'c');			/* other pages still shared */
	put_byte(fd, 2 * PG + 40, 'Y');
	CHECK_EQ(pr[2 * PG + 40], 'Y');

	sh[2 * PG + 50] = 'T';
	CHECK_EQ(msync(sh, 3 * PG, MS_SYNC), 0);
	CHECK_EQ(munmap(sh, 3 * PG), 0);
	CHECK_EQ(munmap(pr, 3 * PG), 0);
	CHECK_EQ(close(fd), 0);

	/* Reopened: every change but the private one is in the file. */
	fd = open(wd("/tmp/mapped"), O_RDONLY);
	CHECK(fd >= 0);
	CHECK_EQ(byte_at(fd, 10), 'S');
	CHECK_EQ(byte_at(fd, PG + 20), 'W');
	CHECK_EQ(byte_at(fd, PG + 30), 'b');
	CHECK_EQ(byte_at(fd, PG + 40), 'X');
	CHECK_EQ(byte_at(fd, 2 * PG + 40), 'Y');
	CHECK_EQ(byte_at(fd, 2 * PG + 50), 'T');
	CHECK_EQ(close(fd), 0);
	u_done();
}
