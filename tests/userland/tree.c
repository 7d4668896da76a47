/*
 * A tree left on the root for the checker to read after the halt: files of a fragment,
 * of direct blocks and past the direct blocks, a hole, a shortened file, renames inside
 * and across directories (a directory among them, and one over an existing name), a
 * hard link, a symbolic link, a changed mode, and names created then removed. Each file
 * is read back against the CRC-32 of its contents carried here; the boot test compares
 * the checker's listing of the image (with the same CRCs) after the kernel unmounted it.
 * Run as process 1 (the init path of a second boot of that image) it only reads the
 * tree back from the freshly mounted disk, reports and halts. An argument naming a
 * directory puts the tree there instead of /tmp (the rows' paths moved to it).
 */
#include "u.h"
#include "tree_want.h"
#include "workdir.h"

static u8 buf[16384];

/* Byte i of a pattern file: (i * seed + (i >> 10) + seed) mod 256. */
static void
pattern(u8 *p, u32 off, u32 n, u32 seed)
{
	for (u32 i = 0; i < n; i++)
		p[i] = (u8)((off + i) * seed + ((off + i) >> 10) + seed);
}

/* Writes size bytes of a pattern at off in pieces of 7000, which cross the blocks. */
static void
put_at(int fd, u32 off, u32 size, u32 seed)
{
	CHECK_EQ(lseek(fd, off, SEEK_SET), (off_t)off);
	for (u32 done = 0; done < size;) {
		u32 n = size - done < 7000 ? size - done : 7000;
		pattern(buf, done, n, seed);
		if (write(fd, buf, n) != (ssize_t)n) {
			CHECK(0);
			return;
		}
		done += n;
	}
}

static void
put(const char *path, u32 size, u32 seed)
{
	int fd = (int)u_need(open(path, O_CREAT | O_WRONLY | O_TRUNC, 0644), "open");
	CHECK(fd >= 0);
	put_at(fd, 0, size, seed);
	CHECK_EQ(close(fd), 0);
}

/* The file's CRC and size as read through the descriptor. */
static u32
crc_of(const char *path, u32 *size)
{
	u32 crc = 0;
	*size = 0;
	int fd = open(path, O_RDONLY);
	CHECK(fd >= 0);
	if (fd < 0)
		return 0;
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0) {
		crc = crc32(crc, buf, (size_t)n);
		*size += (u32)n;
	}
	CHECK_EQ(n, 0);
	(void)close(fd);
	return crc;
}

static const struct {
	const char *path;
	u32 size, crc;
} want[] = { TREE_WANT_ROWS };
static const char *const gone[] = { TREE_GONE_ROWS };

static void
verify(void)
{
	struct stat st;
	for (unsigned i = 0; i < sizeof(want) / sizeof(want[0]); i++) {
		u32 size;
		u32 crc = crc_of(wd(want[i].path), &size);
		if (size != want[i].size || crc != want[i].crc) {
			printf("%s: %u bytes, crc %08x; want %u, %08x\n", wd(want[i].path), size, crc,
			    want[i].size, want[i].crc);
			CHECK(0);
		}
	}
	char target[16];
	CHECK_EQ(readlink(wd("/tmp/tree/sub/sym"), target, sizeof(target)), 8);
	CHECK(memcmp(target, "../small", 8) == 0);
	CHECK_EQ(stat(wd("/tmp/tree/sub/sym"), &st), 0);		/* through the link */
	CHECK_EQ(st.st_size, 13);
	CHECK_EQ(st.st_mode & 07777, 0600);
	CHECK_EQ(stat(wd("/tmp/tree/frag"), &st), 0);
	CHECK_EQ(st.st_nlink, 2);
	for (unsigned i = 0; i < sizeof(gone) / sizeof(gone[0]); i++) {
		CHECK_EQ(stat(wd(gone[i]), &st), -1);
		CHECK_EQ(errno, ENOENT);
	}
}

/* As process 1: the console as descriptors 0-2, the check, the halt. */
static void __attribute__((noreturn))
verify_and_halt(void)
{
	int fd = open("/dev/console", O_RDWR);
	if (fd >= 0 && fd != 0) {
		(void)dup2(fd, 0);
		(void)close(fd);
	}
	(void)dup2(0, 1);
	(void)dup2(0, 2);
	printf("tree: checking the tree on the root\n");
	verify();
	printf("  %d checks, %d failed\n", u_checks, u_failed);
	(void)tcdrain(1);
	sync();
	(void)reboot(RB_HALT, NULL);
	for (;;)
		;
}

int
main(int argc, char **argv)
{
	wd_init(argc, argv);
	if (getpid() == 1)
		verify_and_halt();
	struct stat st;
	CHECK_EQ(u_need(mkdir(wd("/tmp/tree"), 0755), "mkdir"), 0);
	CHECK_EQ(mkdir(wd("/tmp/tree/sub"), 0755), 0);
	CHECK_EQ(mkdir(wd("/tmp/tree/sub/deep"), 0755), 0);
	put(wd("/tmp/tree/small"), 13, 3);
	put(wd("/tmp/tree/frag"), 3000, 5);
	put(wd("/tmp/tree/blocks"), 60000, 7);
	put(wd("/tmp/tree/indirect"), 400000, 11);

	/* 4096 bytes, a hole, 100 bytes at 300000 (their pattern counted from 0 again). */
	int fd = open(wd("/tmp/tree/sparse"), O_CREAT | O_WRONLY, 0644);
	CHECK(fd >= 0);
	put_at(fd, 0, 4096, 13);
	put_at(fd, 300000, 100, 17);
	CHECK_EQ(close(fd), 0);

	put(wd("/tmp/tree/shrunk"), 70000, 41);
	fd = open(wd("/tmp/tree/shrunk"), O_RDWR);
	CHECK_EQ(u_need(ftruncate(fd, 20001), "ftruncate"), 0);
	CHECK_EQ(close(fd), 0);

	/* Across directories, a directory with its contents, and over an existing name. */
	put(wd("/tmp/tree/old"), 20000, 23);
	CHECK_EQ(u_need(rename(wd("/tmp/tree/old"), wd("/tmp/tree/sub/new")), "rename"), 0);
	put(wd("/tmp/tree/sub/deep/inner"), 5000, 19);
	CHECK_EQ(rename(wd("/tmp/tree/sub/deep"), wd("/tmp/tree/moved")), 0);
	CHECK_EQ(stat(wd("/tmp/tree/sub"), &st), 0);
	CHECK_EQ(st.st_nlink, 2);			/* "deep"'s ".." left it */
	CHECK_EQ(stat(wd("/tmp/tree"), &st), 0);
	CHECK_EQ(st.st_nlink, 4);			/* ".", "sub/..", "moved/.." and its name */
	put(wd("/tmp/tree/victim"), 777, 29);
	put(wd("/tmp/tree/winner"), 1234, 31);
	CHECK_EQ(rename(wd("/tmp/tree/winner"), wd("/tmp/tree/victim")), 0);
	CHECK_EQ(stat(wd("/tmp/tree/winner"), &st), -1);
	CHECK_EQ(errno, ENOENT);

	CHECK_EQ(u_need(link(wd("/tmp/tree/frag"), wd("/tmp/tree/sub/hard")), "link"), 0);
	CHECK_EQ(u_need(symlink("../small", wd("/tmp/tree/sub/sym")), "symlink"), 0);
	CHECK_EQ(chmod(wd("/tmp/tree/small"), 0600), 0);

	put(wd("/tmp/tree/gone"), 50000, 37);
	CHECK_EQ(unlink(wd("/tmp/tree/gone")), 0);
	CHECK_EQ(mkdir(wd("/tmp/tree/emptydir"), 0700), 0);
	CHECK_EQ(rmdir(wd("/tmp/tree/emptydir")), 0);

	verify();
	sync();
	u_done();
}
