/*
 * An NTFS volume through the "ntfs" file system: partition e of the second disk
 * (/dev/wd1e), made by the build with mkntfs, ntfscp and an ntfs-3g mount. Mounted
 * read-only on /mnt, every directory is listed (one entry a call, then a whole buffer)
 * and every file read against /etc/ntfs.txt, what ntfsls and ntfscat said of the volume;
 * "streamed.txt:meta" opens the named stream; creating and writing are refused with 30;
 * an update changes nothing (one with a device path is refused, one without cannot make
 * the mount read-write). Mounted again read-write, creating is refused with 45, data.bin
 * is overwritten in place (inside, across a cluster edge, a whole cluster, the last
 * byte), a write past its end is refused with 27, and a fresh mount reads the new bytes
 * back. The runner reads the volume with ntfscat after the halt against
 * tests/boot/golden/p5064_ntfs_writes.txt, which the patterns here determine.
 */
#include "u.h"
#include "manifest.h"

int mount(const char *, const char *, int, void *);
int unmount(const char *, int);

struct ntfs_args {
	const char *fspec;
	u8 export_args[108];
	u32 uid;
	u32 gid;
	u32 mode;
	u32 flag;
};

#define MNT_RDONLY 0x1
#define MNT_UPDATE 0x10000
#define EROFS 30
#define EFBIG 27
#define EOPNOTSUPP 45
#define MODE 0755
#define DEVICE "/dev/wd1e"
#define WRITTEN "/mnt/data.bin"
#define WRITTEN_SIZE 70000
#define MAX_LINES 512

static char man[32768];
static char *lines[MAX_LINES];
static u8 seen[MAX_LINES];
static int nlines;
static u8 buf[16384];
static char dents[8192];
static char path[800];
static u8 before[WRITTEN_SIZE], after[WRITTEN_SIZE];

static int
mount_ntfs(int flags, const char *fspec)
{
	struct ntfs_args args;
	memset(&args, 0, sizeof(args));
	args.fspec = fspec;
	args.mode = MODE;
	return mount("ntfs", "/mnt", flags, &args) == 0 ? 0 : -errno;
}

static void
mnt_path(const char *rel)
{
	snformat(path, sizeof(path), "/mnt%s", strcmp(rel, "/") == 0 ? "" : rel);
}

/* Every name the directory lists is one of its E lines with that record number, each
 * met once a listing; the root also shows the volume's system files ("$..."). */
static void
check_dir(const char *dir, int room)
{
	char copy[600], *f[4];
	struct stat st;
	mnt_path(dir);
	CHECK_EQ(stat(path, &st), 0);
	CHECK_EQ(st.st_mode, S_IFDIR | MODE);
	int fd = open(path, O_RDONLY);
	CHECK(fd >= 0);
	if (fd < 0)
		return;
	memset(seen, 0, sizeof(seen));
	int n, extra = 0, dots = 0;
	while ((n = getdents(fd, dents, (size_t)room)) > 0) {
		for (int off = 0; off < n;) {
			struct dirent *d = (struct dirent *)(dents + off);
			if (d->d_reclen == 0)
				break;
			off += d->d_reclen;
			if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) {
				dots++;
				continue;
			}
			if (strcmp(dir, "/") == 0 && d->d_name[0] == '$')
				continue;
			int found = 0;
			for (int i = 0; i < nlines && !found; i++) {
				if (lines[i][0] != 'E' ||
				    man_fields(lines[i], copy, sizeof(copy), f, 4) != 4)
					continue;
				if (strcmp(f[1], dir) == 0 && strcmp(f[2], d->d_name) == 0) {
					seen[i]++;
					found = 1;
					if (d->d_fileno != man_number(f[3], 10))
						dprintf(1, "  %s/%s: record %d, want %s\n", dir,
						    d->d_name, (int)d->d_fileno, f[3]);
					CHECK(d->d_fileno == man_number(f[3], 10));
				}
			}
			if (!found) {
				dprintf(1, "  %s lists %s, not in the manifest\n", dir, d->d_name);
				extra++;
			}
		}
	}
	CHECK_EQ(n, 0);
	CHECK_EQ(extra, 0);
	CHECK_EQ(dots, 2);
	close(fd);
	int missing = 0;
	for (int i = 0; i < nlines; i++) {
		if (lines[i][0] != 'E' || man_fields(lines[i], copy, sizeof(copy), f, 4) != 4 ||
		    strcmp(f[1], dir) != 0)
			continue;
		if (seen[i] != 1) {
			dprintf(1, "  %s/%s: listed %d times\n", dir, f[2], seen[i]);
			missing++;
		}
	}
	CHECK_EQ(missing, 0);
}

/* The whole file at /mnt + rel: its size and CRC, or -1 for the size. */
static long long
read_crc(const char *rel, u32 *crc)
{
	mnt_path(rel);
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return -1;
	long long total = 0;
	ssize_t r;
	*crc = 0;
	while ((r = read(fd, buf, sizeof(buf))) > 0) {
		*crc = crc32(*crc, buf, (size_t)r);
		total += r;
	}
	close(fd);
	return r < 0 ? -1 : total;
}

/* F path size crc; S path stream size crc. */
static void
check_file(const char *line)
{
	char copy[600], *f[5];
	int stream = line[0] == 'S';
	CHECK_EQ(man_fields(line, copy, sizeof(copy), f, 5), stream ? 5 : 4);
	u32 size = man_number(f[stream ? 3 : 2], 10), want = man_number(f[stream ? 4 : 3], 16);
	char rel[600];
	snformat(rel, sizeof(rel), stream ? "%s:%s" : "%s", f[1], f[2]);
	if (!stream) {
		struct stat st;
		mnt_path(rel);
		CHECK_EQ(stat(path, &st), 0);
		CHECK_EQ(st.st_mode, S_IFREG | MODE);
		CHECK_EQ(st.st_size, size);
	}
	u32 crc = 0;
	long long got = read_crc(rel, &crc);
	if (got != (long long)size || crc != want)
		dprintf(1, "  %s: %d bytes crc %x, want %d crc %x\n", rel, (int)got, crc,
		    (int)size, want);
	CHECK(got == (long long)size && crc == want);
}

static void
check_tree(void)
{
	int dirs = 0, files = 0;
	for (int i = 0; i < nlines; i++) {
		if (lines[i][0] == 'D') {
			check_dir(lines[i] + 2, (int)sizeof(struct dirent));
			check_dir(lines[i] + 2, (int)sizeof(dents));
			dirs++;
		} else if (lines[i][0] == 'F' || lines[i][0] == 'S') {
			check_file(lines[i]);
			files++;
		}
	}
	CHECK(dirs >= 8 && files >= 190);
}

/* Creating a file or a directory: refused with error (nothing is ever created). */
static void
check_no_creation(int error)
{
	errno = 0;
	CHECK_EQ(open("/mnt/created.txt", O_WRONLY | O_CREAT, 0644), -1);
	CHECK_EQ(errno, error);
	errno = 0;
	CHECK_EQ(mkdir("/mnt/made", 0755), -1);
	CHECK_EQ(errno, error);
}

/* What a read-only mount refuses; what an update cannot change. */
static void
check_refusals(void)
{
	errno = 0;
	CHECK_EQ(open("/mnt/streamed.txt:nosuch", O_RDONLY), -1);
	CHECK_EQ(errno, ENOENT);
	check_no_creation(EROFS);
	errno = 0;
	CHECK_EQ(open(WRITTEN, O_WRONLY), -1);
	CHECK_EQ(errno, EROFS);
	CHECK_EQ(mount_ntfs(MNT_UPDATE, DEVICE), -EINVAL);
	CHECK_EQ(mount_ntfs(MNT_UPDATE, NULL), -EINVAL);
	errno = 0;
	CHECK_EQ(open(WRITTEN, O_WRONLY), -1);
	CHECK_EQ(errno, EROFS);
}

static int
put_at(int fd, long long at, const u8 *data, size_t n)
{
	if (lseek(fd, at, SEEK_SET) != at)
		return -errno;
	ssize_t w = write(fd, data, n);
	return w < 0 ? -errno : (int)w;
}

/* The overwrites: each at its offset, into the file and into the copy of its bytes. */
static void
overwrite(u32 cluster)
{
	static const char inside[] = "written inside";
	static const char edge[] = "across the edge";
	static u8 whole[4096];
	CHECK(cluster <= sizeof(whole));
	for (u32 i = 0; i < cluster; i++)
		whole[i] = (u8)(i * 7 + 3);
	struct {
		long long at;
		const u8 *data;
		size_t n;
	} rows[] = {
		{100, (const u8 *)inside, sizeof(inside) - 1},
		{3 * (long long)cluster - 7, (const u8 *)edge, sizeof(edge) - 1},
		{8 * (long long)cluster, whole, cluster},
		{WRITTEN_SIZE - 1, (const u8 *)"!", 1},
	};
	int fd = open(WRITTEN, O_WRONLY);
	CHECK(fd >= 0);
	if (fd < 0)
		return;
	memcpy(after, before, sizeof(after));
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		CHECK_EQ(put_at(fd, rows[i].at, rows[i].data, rows[i].n), (int)rows[i].n);
		memcpy(after + rows[i].at, rows[i].data, rows[i].n);
	}
	/* Five bytes inside, five past the end: nothing written. */
	CHECK_EQ(put_at(fd, WRITTEN_SIZE - 5, (const u8 *)"beyond end", 10), -EFBIG);
	close(fd);
	struct stat st;
	CHECK_EQ(stat(WRITTEN, &st), 0);
	CHECK_EQ(st.st_size, WRITTEN_SIZE);
}

static int
read_whole(const char *file, u8 *out, size_t size)
{
	int fd = open(file, O_RDONLY);
	if (fd < 0)
		return -1;
	size_t n = 0;
	ssize_t r;
	while (n < size && (r = read(fd, out + n, size - n)) > 0)
		n += (size_t)r;
	r = read(fd, buf, 1);
	close(fd);
	return r == 0 ? (int)n : -1;
}

int
main(void)
{
	if ((nlines = man_load("/etc/ntfs.txt", man, sizeof(man), lines, MAX_LINES)) < 0)
		u_done();
	CHECK(nlines < MAX_LINES && nlines > 0 && lines[0][0] == 'V');
	u32 cluster = man_number(lines[0] + 2, 10);
	CHECK(cluster >= 512 && cluster <= 4096);

	CHECK_EQ(mount_ntfs(MNT_RDONLY, DEVICE), 0);
	check_tree();
	check_refusals();
	CHECK_EQ(read_whole(WRITTEN, before, sizeof(before)), WRITTEN_SIZE);
	CHECK_EQ(unmount("/mnt", 0), 0);

	CHECK_EQ(mount_ntfs(0, DEVICE), 0);
	check_no_creation(EOPNOTSUPP);
	overwrite(cluster);
	CHECK_EQ(unmount("/mnt", 0), 0);

	/* A fresh mount reads the file from the disk. */
	CHECK_EQ(mount_ntfs(MNT_RDONLY, DEVICE), 0);
	static u8 back[WRITTEN_SIZE];
	CHECK_EQ(read_whole(WRITTEN, back, sizeof(back)), WRITTEN_SIZE);
	CHECK(memcmp(back, after, sizeof(back)) == 0);
	CHECK_EQ(unmount("/mnt", 0), 0);
	u_done();
}
