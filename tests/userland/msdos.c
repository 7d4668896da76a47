/*
 * FAT volumes through the "msdos" file system: vnd0 over /etc/fat12.img (the 1.44 MB
 * FAT12 volume), and the FAT16 and FAT32 volumes on partitions a and b of the second
 * disk. Each is mounted on /mnt, listed and read against its section of /etc/msdos.txt
 * (what mdir, mattrib and mcopy said of the volume when the build made it), then given a
 * tree: long names at the slot edges, a 600-entry directory, a large file with a hole
 * (3 MB; 576 KB on the 1.44 MB volume), renames within and across directories and over
 * a name, an rmdir, truncations; read back, mounted again, everything read back again,
 * unmounted. The runner judges the volumes after the halt with fsck.fat and mtools
 * against tests/boot/golden/p5064_msdos_tree.txt, which the patterns here determine.
 */
#include "u.h"
#include "manifest.h"

int mount(const char *, const char *, int, void *);
int unmount(const char *, int);

struct msdosfs_args {
	const char *fspec;
	u8 export_args[108];
	u32 uid;
	u32 gid;
	u32 mask;
	int flags;
	int version;
	u32 dirmask;
	int gmtoff;
};

#define MSDOSFS_VERSIONED 0x10
#define FILE_MASK 0644
#define DIR_MASK 0755
#define SF_ARCHIVED 0x10000

struct vnd_config {
	u32 vnd_file;
	int vnd_flags;
	u32 vnd_secsize, vnd_nsectors, vnd_ntracks, vnd_ncylinders;
	u32 vnd_size;
};
#define VND_CONFIGURE 0xc01c4600ul
#define VND_UNCONFIGURE 0x801c4601ul

#define MAX_LINES 1024
#define CHUNK 16384u
#define MANY 600
#define TOP "/mnt/Written on the board"

static char man[65536];
static char *lines[MAX_LINES];
static u8 seen[MAX_LINES];
static int nlines, sec_first, sec_end;
static u8 buf[CHUNK];
static char dents[8192];
static char path[800];

/* ---- The volume as the tools saw it ---- */

static void
mnt_path(const char *rel)
{
	snformat(path, sizeof(path), "/mnt%s", strcmp(rel, "/") == 0 ? "" : rel);
}

/* Every name the directory lists is one of its E lines, met once; the written tree's
 * top directory is the root's one other name once it is there. */
static void
check_dir(const char *dir, int written)
{
	char copy[600], *f[3];
	struct stat st;
	mnt_path(dir);
	CHECK_EQ(stat(path, &st), 0);
	CHECK_EQ(st.st_mode, S_IFDIR | DIR_MASK);
	int fd = open(path, O_RDONLY);
	CHECK(fd >= 0);
	if (fd < 0) {
		dprintf(1, "  cannot open %s\n", path);
		return;
	}
	int n, extra = 0, top = 0;
	while ((n = getdents(fd, dents, sizeof(dents))) > 0) {
		for (int off = 0; off < n;) {
			struct dirent *d = (struct dirent *)(dents + off);
			if (d->d_reclen == 0)
				break;
			off += d->d_reclen;
			if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0)
				continue;
			if (written && strcmp(dir, "/") == 0 && strcmp(d->d_name, TOP + 5) == 0) {
				top++;
				continue;
			}
			int found = 0;
			for (int i = sec_first; i < sec_end && !found; i++) {
				if (lines[i][0] != 'E' || man_fields(lines[i], copy, sizeof(copy), f, 3) != 3)
					continue;
				if (strcmp(f[1], dir) == 0 && strcmp(f[2], d->d_name) == 0) {
					seen[i]++;
					found = 1;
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
	if (strcmp(dir, "/") == 0)
		CHECK_EQ(top, written);
	close(fd);
}

/* F path size mtime attributes crc. */
static void
check_file(const char *line, u32 cluster)
{
	char copy[600], *f[6];
	CHECK_EQ(man_fields(line, copy, sizeof(copy), f, 6), 6);
	const char *rel = f[1];
	u32 size = man_number(f[2], 10), stamp = man_number(f[3], 10), crc_want = man_number(f[5], 16);
	int ro = strchr(f[4], 'R') != NULL, archive = strchr(f[4], 'A') != NULL;
	struct stat st;
	mnt_path(rel);
	CHECK_EQ(stat(path, &st), 0);
	CHECK_EQ(st.st_mode, S_IFREG | ((ro ? 0555 : 0777) & FILE_MASK));
	CHECK_EQ(st.st_size, size);
	CHECK_EQ(st.st_mtim.tv_sec, (int)stamp);
	CHECK_EQ(st.st_nlink, 1);
	CHECK_EQ(st.st_blksize, cluster);
	CHECK_EQ(st.st_blocks, (long long)((size + cluster - 1) / cluster * cluster / 512));
	CHECK_EQ(st.st_fileflags, archive ? 0 : SF_ARCHIVED);
	int fd = open(path, O_RDONLY);
	CHECK(fd >= 0);
	u32 crc = 0;
	long long total = 0;
	ssize_t r;
	while (fd >= 0 && (r = read(fd, buf, sizeof(buf))) > 0) {
		crc = crc32(crc, buf, (size_t)r);
		total += r;
	}
	if (fd >= 0)
		close(fd);
	CHECK_EQ(total, size);
	if (crc != crc_want)
		dprintf(1, "  %s: crc %x, want %x\n", rel, crc, crc_want);
	CHECK(crc == crc_want);
}

/* The volume's section of the manifest, listed and read. */
static void
check_built(const char *volume, int written)
{
	char copy[600], *f[3];
	sec_first = sec_end = nlines;
	u32 cluster = 0;
	for (int i = 0; i < nlines; i++) {
		if (lines[i][0] != 'V')
			continue;
		if (sec_first < nlines) {
			sec_end = i;
			break;
		}
		if (man_fields(lines[i], copy, sizeof(copy), f, 3) == 3 && strcmp(f[1], volume) == 0) {
			sec_first = i + 1;
			cluster = man_number(f[2], 10);
		}
	}
	CHECK(sec_first < nlines && cluster >= 512);
	memset(seen, 0, sizeof(seen));
	int files = 0, dirs = 0;
	for (int i = sec_first; i < sec_end; i++) {
		if (lines[i][0] == 'D') {
			check_dir(lines[i] + 2, written);
			dirs++;
		} else if (lines[i][0] == 'F') {
			check_file(lines[i], cluster);
			files++;
		}
	}
	int missing = 0;
	for (int i = sec_first; i < sec_end; i++) {
		if (lines[i][0] == 'E' && seen[i] != 1) {
			dprintf(1, "  %s: listed %d times\n", lines[i], seen[i]);
			missing++;
		}
	}
	CHECK_EQ(missing, 0);
	CHECK(dirs >= 12 && files >= 50);
	/* Names are found whatever their case, short and long ones alike. */
	struct stat a, b;
	CHECK_EQ(stat("/mnt/README.TXT", &a), 0);
	CHECK_EQ(stat("/mnt/Readme.Txt", &b), 0);
	CHECK_EQ(a.st_ino, b.st_ino);
	CHECK_EQ(stat("/mnt/docs/a LONG file NAME.text", &b), 0);
	CHECK_EQ(b.st_size, 70000);
}

/* ---- The tree the program writes ---- */

/* The contents of the written files: byte off of seed's stream. */
static u8
wpat(u32 off, u32 seed)
{
	return (u8)((((off + 1) * 2654435761u) ^ (seed * 2246822519u)) >> 24);
}

/* A file's expected bytes: seed's stream, zeros in [zero_at, zero_end), the stream of
 * over_seed in [over_at, over_end). */
struct want {
	u32 size, seed;
	u32 zero_at, zero_end;
	u32 over_at, over_end, over_seed;
};

static u8
want_byte(const struct want *w, u32 off)
{
	if (off >= w->zero_at && off < w->zero_end)
		return 0;
	if (off >= w->over_at && off < w->over_end)
		return wpat(off, w->over_seed);
	return wpat(off, w->seed);
}

static const int edge_len[] = {1, 12, 13, 14, 26, 27, 255};
#define EDGES ((int)(sizeof(edge_len) / sizeof(edge_len[0])))

/* Names of 1 to 255 characters around the 13-character slot edges. */
static void
edge_name(char *out, int len)
{
	static const char text[] = "edge of Slots";
	for (int i = 0; i < len; i++)
		out[i] = text[i % 13] == ' ' ? '_' : text[i % 13];
	out[len] = '\0';
}

/* The 600 names: mixed-case 8.3 names (a long name, no generation number), and every
 * hundredth a longer one. */
static void
many_name(char *out, int i)
{
	if (i % 100 == 99)
		snformat(out, 64, "Entry number %d, a longer name.dat", i);
	else
		snformat(out, 64, "Entry%03d.dat", i);
}

static int
write_stream(int fd, u32 from, u32 to, u32 seed)
{
	if (lseek(fd, from, SEEK_SET) != from)
		return -1;
	for (u32 at = from; at < to; at += CHUNK) {
		u32 n = to - at < CHUNK ? to - at : CHUNK;
		for (u32 i = 0; i < n; i++)
			buf[i] = wpat(at + i, seed);
		if (write(fd, buf, n) != (ssize_t)n)
			return -1;
	}
	return 0;
}

static void
make_file(const char *p, u32 size, u32 seed)
{
	int fd = open(p, O_CREAT | O_EXCL | O_WRONLY, 0644);
	CHECK(fd >= 0);
	if (fd < 0) {
		dprintf(1, "  cannot create %s: error %d\n", p, errno);
		return;
	}
	CHECK_EQ(write_stream(fd, 0, size, seed), 0);
	CHECK_EQ(close(fd), 0);
}

static void
make_plain(const char *rel, u32 size, u32 seed)
{
	snformat(path, sizeof(path), TOP "/%s", rel);
	make_file(path, size, seed);
}

static void
check_contents(const char *p, const struct want *w)
{
	struct stat st;
	CHECK_EQ(stat(p, &st), 0);
	CHECK(S_ISREG(st.st_mode));
	CHECK_EQ(st.st_size, w->size);
	int fd = open(p, O_RDONLY);
	CHECK(fd >= 0);
	if (fd < 0) {
		dprintf(1, "  cannot open %s\n", p);
		return;
	}
	u32 at = 0, bad = 0;
	ssize_t r;
	while ((r = read(fd, buf, CHUNK)) > 0) {
		for (u32 i = 0; i < (u32)r; i++)
			bad += buf[i] != want_byte(w, at + i);
		at += (u32)r;
	}
	close(fd);
	CHECK_EQ(at, w->size);
	if (bad)
		dprintf(1, "  %s: %u bytes differ\n", p, bad);
	CHECK_EQ(bad, 0);
}

static void
check_plain(const char *rel, const struct want *w)
{
	snformat(path, sizeof(path), TOP "/%s", rel);
	check_contents(path, w);
}

static struct want
stream(u32 size, u32 seed)
{
	struct want w = {size, seed, 0, 0, 0, 0, 0};
	return w;
}

static void
tree_path(const char *rel)
{
	snformat(path, sizeof(path), TOP "%s%s", rel[0] ? "/" : "", rel);
}

static void
write_tree(u32 big)
{
	char name[300];
	CHECK_EQ(mkdir(TOP, 0755), 0);
	for (int k = 0; k < EDGES; k++) {
		edge_name(name, edge_len[k]);
		make_plain(name, (u32)edge_len[k] * 7 + 1, (u32)edge_len[k]);
	}
	CHECK_EQ(mkdir(TOP "/Six hundred", 0755), 0);
	for (int i = 0; i < MANY; i++) {
		char n[64];
		many_name(n, i);
		snformat(name, sizeof(name), "Six hundred/%s", n);
		make_plain(name, (u32)(i * 37) % 700, 1000 + (u32)i);
	}
	/* The middle third is never written: it reads as zeros. */
	int fd = open(TOP "/big.bin", O_CREAT | O_EXCL | O_WRONLY, 0644);
	CHECK(fd >= 0);
	CHECK_EQ(write_stream(fd, 0, big / 3, 7), 0);
	CHECK_EQ(write_stream(fd, big / 3 * 2, big, 7), 0);
	CHECK_EQ(close(fd), 0);
	/* Renames across directories, of a directory, over a name, within one. */
	CHECK_EQ(mkdir(TOP "/from", 0755), 0);
	CHECK_EQ(mkdir(TOP "/to", 0755), 0);
	CHECK_EQ(mkdir(TOP "/from/Sub dir", 0755), 0);
	make_plain("from/moving.txt", 5000, 50);
	make_plain("from/Sub dir/inner.txt", 3000, 51);
	make_plain("to/victim.txt", 100, 52);
	make_plain("from/winner.txt", 2000, 53);
	make_plain("to/old name.txt", 700, 54);
	CHECK_EQ(rename(TOP "/from/moving.txt", TOP "/to/Moved with a longer name.txt"), 0);
	CHECK_EQ(rename(TOP "/from/Sub dir", TOP "/to/Sub dir moved"), 0);
	CHECK_EQ(rename(TOP "/from/winner.txt", TOP "/to/victim.txt"), 0);
	CHECK_EQ(rename(TOP "/to/old name.txt", TOP "/to/new name.txt"), 0);
	/* Not into itself. */
	CHECK_EQ(rename(TOP "/to", TOP "/to/Sub dir moved/to"), -1);
	CHECK_EQ(errno, EINVAL);
	/* An rmdir: refused while the directory holds a file. */
	CHECK_EQ(mkdir(TOP "/gone", 0755), 0);
	make_plain("gone/file", 10, 55);
	CHECK_EQ(rmdir(TOP "/gone"), -1);
	CHECK_EQ(errno, ENOTEMPTY);
	CHECK_EQ(unlink(TOP "/gone/file"), 0);
	CHECK_EQ(rmdir(TOP "/gone"), 0);
	/* Truncations down and up, and an overwrite inside a file. */
	make_plain("trunc.bin", 5000, 56);
	fd = open(TOP "/trunc.bin", O_WRONLY);
	CHECK_EQ(ftruncate(fd, 1234), 0);
	CHECK_EQ(close(fd), 0);
	make_plain("grown.bin", 100, 57);
	fd = open(TOP "/grown.bin", O_WRONLY);
	CHECK_EQ(ftruncate(fd, 3000), 0);
	CHECK_EQ(close(fd), 0);
	make_plain("overwrite.bin", 10000, 58);
	fd = open(TOP "/overwrite.bin", O_WRONLY);
	CHECK_EQ(write_stream(fd, 3000, 4000, 59), 0);
	CHECK_EQ(close(fd), 0);
	/* A name that is its own short name: no long name is written for it. */
	make_plain("SHORT.TXT", 20, 60);
}

/* The names a directory lists (besides . and ..) are these, each once. */
static void
check_names(const char *rel, const char *const *names, int n)
{
	tree_path(rel);
	int fd = open(path, O_RDONLY), r, extra = 0;
	CHECK(fd >= 0);
	if (fd < 0) {
		dprintf(1, "  cannot open %s\n", path);
		return;
	}
	memset(seen, 0, sizeof(seen));
	while ((r = getdents(fd, dents, sizeof(dents))) > 0) {
		for (int off = 0; off < r;) {
			struct dirent *d = (struct dirent *)(dents + off);
			if (d->d_reclen == 0)
				break;
			off += d->d_reclen;
			if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0)
				continue;
			int i = 0;
			while (i < n && strcmp(names[i], d->d_name) != 0)
				i++;
			if (i == n) {
				dprintf(1, "  %s lists %s\n", rel, d->d_name);
				extra++;
			} else {
				seen[i]++;
			}
		}
	}
	close(fd);
	CHECK_EQ(r, 0);
	CHECK_EQ(extra, 0);
	int wrong = 0;
	for (int i = 0; i < n; i++)
		wrong += seen[i] != 1;
	CHECK_EQ(wrong, 0);
}

static void
check_tree(u32 big)
{
	static char edge[EDGES][256];
	static char many[MANY][64];
	const char *top[EDGES + 9], *list[MANY];
	char name[300];
	int n = 0;
	for (int k = 0; k < EDGES; k++) {
		edge_name(edge[k], edge_len[k]);
		top[n++] = edge[k];
		struct want w = stream((u32)edge_len[k] * 7 + 1, (u32)edge_len[k]);
		check_plain(edge[k], &w);
	}
	static const char *const rest[] = {"Six hundred", "big.bin", "from", "to", "trunc.bin",
	    "grown.bin", "overwrite.bin", "SHORT.TXT"};
	for (int k = 0; k < 8; k++)
		top[n++] = rest[k];
	check_names("", top, n);
	for (int i = 0; i < MANY; i++) {
		many_name(many[i], i);
		list[i] = many[i];
		snformat(name, sizeof(name), "Six hundred/%s", many[i]);
		struct want w = stream((u32)(i * 37) % 700, 1000 + (u32)i);
		check_plain(name, &w);
	}
	check_names("Six hundred", list, MANY);
	struct want w = {big, 7, big / 3, big / 3 * 2, 0, 0, 0};
	check_plain("big.bin", &w);
	check_names("from", NULL, 0);
	static const char *const to[] = {"Moved with a longer name.txt", "Sub dir moved",
	    "victim.txt", "new name.txt"};
	check_names("to", to, 4);
	static const char *const sub[] = {"inner.txt"};
	check_names("to/Sub dir moved", sub, 1);
	w = stream(5000, 50);
	check_plain("to/Moved with a longer name.txt", &w);
	w = stream(3000, 51);
	check_plain("to/Sub dir moved/inner.txt", &w);
	w = stream(2000, 53);
	check_plain("to/victim.txt", &w);
	w = stream(700, 54);
	check_plain("to/new name.txt", &w);
	/* The moved directory's ".." names its new parent. */
	struct stat up, parent;
	CHECK_EQ(stat(TOP "/to/Sub dir moved/..", &up), 0);
	CHECK_EQ(stat(TOP "/to", &parent), 0);
	CHECK_EQ(up.st_ino, parent.st_ino);
	CHECK_EQ(stat(TOP "/gone", &up), -1);
	CHECK_EQ(errno, ENOENT);
	w = stream(1234, 56);
	check_plain("trunc.bin", &w);
	struct want g = {3000, 57, 100, 3000, 0, 0, 0};
	check_plain("grown.bin", &g);
	struct want o = {10000, 58, 0, 0, 3000, 4000, 59};
	check_plain("overwrite.bin", &o);
	w = stream(20, 60);
	check_plain("short.txt", &w);
}

static int
mount_fat(const char *dev)
{
	struct msdosfs_args args;
	memset(&args, 0, sizeof(args));
	args.fspec = dev;
	args.mask = FILE_MASK;
	args.dirmask = DIR_MASK;
	args.flags = MSDOSFS_VERSIONED;
	args.version = 3;
	int r = mount("msdos", "/mnt", 0, &args);
	if (r != 0)
		dprintf(1, "  mount %s: error %d\n", dev, errno);
	return r;
}

/* Read as built, written, read back; mounted again and read back; unmounted. */
static void
volume(const char *dev, const char *name, u32 big)
{
	if (mount_fat(dev) != 0) {
		CHECK(0);
		return;
	}
	check_built(name, 0);
	write_tree(big);
	check_tree(big);
	CHECK_EQ(unmount("/mnt", 0), 0);
	CHECK_EQ(mount_fat(dev), 0);
	check_built(name, 1);
	check_tree(big);
	CHECK_EQ(unmount("/mnt", 0), 0);
}

int
main(void)
{
	/* The kernel's label lines of the first opens come out whole, after what the
	 * programs before wrote; a boot without the second disk has nothing to mount. */
	(void)tcdrain(1);
	int fd = open("/dev/wd1a", O_RDONLY);
	if (fd < 0)
		u_skip("no disk wd1");
	close(fd);
	if ((nlines = man_load("/etc/msdos.txt", man, sizeof(man), lines, MAX_LINES)) < 0)
		u_done();
	int v = open("/dev/rvnd0c", O_RDWR);
	CHECK(v >= 0);
	struct vnd_config vc;
	memset(&vc, 0, sizeof vc);
	vc.vnd_file = (u32)(unsigned long)"/etc/fat12.img";
	CHECK_EQ(ioctl(v, VND_CONFIGURE, &vc), 0);
	CHECK_EQ(vc.vnd_size, 1474560);
	volume("/dev/vnd0c", "fat12", 589824);
	memset(&vc, 0, sizeof vc);
	CHECK_EQ(ioctl(v, VND_UNCONFIGURE, &vc), 0);
	CHECK_EQ(close(v), 0);
	volume("/dev/wd1a", "fat16", 3u << 20);
	volume("/dev/wd1b", "fat32", 3u << 20);
	u_done();
}
