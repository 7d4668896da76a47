/*
 * The suite boot's CD (the -R -J image of the ISO 9660 host tests' tree) on /dev/cd0a,
 * mounted on /mnt as "cd9660" three times: by default (Rock Ridge), without Rock Ridge
 * (Joliet names) and without either (translated ISO 9660 names). In each mode the tree
 * is listed and compared with the manifest the build wrote from isoinfo's listing of
 * that mode and the tree's CRCs (its section of /etc/isofs.txt): every directory's names once each,
 * every file's size, mode, time and contents, every link's text; then the name limit,
 * a write open refused, and in the Joliet mode vfs.cd9660.utf8_joliet at 0.
 */
#include "u.h"

int mount(const char *, const char *, int, void *);
int unmount(const char *, int);
long pathconf(const char *, int);

struct cd9660_args {
	const char *fspec;
	u8 export_args[108];
	int flags;
};

#define MNT_RDONLY 1
#define CD9660_NO_ROCKRIDGE 0x01
#define CD9660_NO_JOLIET 0x08
#define EROFS 30
#define PC_NAME_MAX 4
#define MAX_LINES 4096

static char man[131072];
static char *lines[MAX_LINES];
static u8 seen[MAX_LINES];
static int nlines, sec_first, sec_end;
static u8 buf[16384];
static char dents[8192];
static char path[600];

static int
load(const char *file)
{
	int fd = open(file, O_RDONLY);
	CHECK(fd >= 0);
	if (fd < 0)
		return -1;
	size_t n = 0;
	ssize_t r;
	while (n < sizeof(man) - 1 && (r = read(fd, man + n, sizeof(man) - 1 - n)) > 0)
		n += (size_t)r;
	close(fd);
	CHECK(n < sizeof(man) - 1);
	man[n] = '\0';
	nlines = 0;
	for (char *p = man; *p != '\0' && nlines < MAX_LINES;) {
		lines[nlines++] = p;
		char *e = strchr(p, '\n');
		if (e == NULL)
			break;
		*e = '\0';
		p = e + 1;
	}
	return 0;
}

/* Splits a line copy into space-separated fields, the last taking the rest. */
static int
fields(const char *line, char *copy, size_t size, char **f, int max)
{
	size_t n = strlen(line);
	if (n >= size)
		return 0;
	memcpy(copy, line, n + 1);
	int k = 0;
	char *p = copy;
	while (k < max) {
		f[k++] = p;
		if (k == max)
			break;
		char *s = strchr(p, ' ');
		if (s == NULL)
			break;
		*s = '\0';
		p = s + 1;
	}
	return k;
}

static void
mnt_path(const char *rel)
{
	snformat(path, sizeof(path), "/mnt/%s", rel[0] == '/' ? rel + 1 : rel);
}

static u32
octal(const char *s)
{
	u32 v = 0;
	while (*s >= '0' && *s <= '7')
		v = v * 8 + (u32)(*s++ - '0');
	return v;
}

static u32
number(const char *s, int base)
{
	u32 v = 0;
	for (;; s++) {
		int d = (*s >= '0' && *s <= '9') ? *s - '0' :
		    (*s >= 'a' && *s <= 'f') ? *s - 'a' + 10 : -1;
		if (d < 0 || d >= base)
			return v;
		v = v * (u32)base + (u32)d;
	}
}

/* Every name of the directory is an E line of it, met once; none is missing. */
static void
check_dir(const char *dir)
{
	char copy[600], *f[3];
	mnt_path(dir);
	int fd = open(path, O_RDONLY);
	CHECK(fd >= 0);
	if (fd < 0) {
		dprintf(1, "  cannot open %s\n", path);
		return;
	}
	int n, extra = 0;
	while ((n = getdents(fd, dents, sizeof(dents))) > 0) {
		for (int off = 0; off < n;) {
			struct dirent *d = (struct dirent *)(dents + off);
			if (d->d_reclen == 0)
				break;
			off += d->d_reclen;
			if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0)
				continue;
			int found = 0;
			for (int i = sec_first; i < sec_end && !found; i++) {
				if (lines[i][0] != 'E' || fields(lines[i], copy, sizeof(copy), f, 3) != 3)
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
	close(fd);
}

static void
check_file(char **f)
{
	struct stat st;
	mnt_path(f[1]);
	CHECK_EQ(lstat(path, &st), 0);
	CHECK(S_ISREG(st.st_mode));
	CHECK_EQ(st.st_size, (long long)number(f[2], 10));
	if (f[3][0] != '-')
		CHECK_EQ(st.st_mode & 07777, octal(f[3]));
	if (f[4][0] != '-')
		CHECK_EQ(st.st_mtim.tv_sec, (int)number(f[4], 10));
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
	CHECK_EQ(total, st.st_size);
	if (crc != number(f[5], 16))
		dprintf(1, "  %s: crc %x, want %s\n", f[1], crc, f[5]);
	CHECK(crc == number(f[5], 16));
}

static void
check_link(char **f)
{
	struct stat st;
	char text[1024];
	mnt_path(f[1]);
	CHECK_EQ(lstat(path, &st), 0);
	CHECK_EQ(st.st_mode & S_IFMT, S_IFLNK);
	CHECK_EQ(st.st_size, (long long)strlen(f[2]));
	ssize_t n = readlink(path, text, sizeof(text));
	CHECK_EQ(n, (long long)strlen(f[2]));
	CHECK(n >= 0 && (size_t)n == strlen(f[2]) && memcmp(text, f[2], (size_t)n) == 0);
}

/* The root's names hold a single byte 0xe9 before ".txt" once the setting is 0. */
static int
root_has_latin1_name(void)
{
	int fd = open("/mnt", O_RDONLY), n, found = 0;
	CHECK(fd >= 0);
	while (fd >= 0 && (n = getdents(fd, dents, sizeof(dents))) > 0) {
		for (int off = 0; off < n;) {
			struct dirent *d = (struct dirent *)(dents + off);
			if (d->d_reclen == 0)
				break;
			off += d->d_reclen;
			if (strcmp(d->d_name, "\xe9.txt") == 0)
				found++;
		}
	}
	if (fd >= 0)
		close(fd);
	return found;
}

static void
mode(int flags, const char *section, long name_max)
{
	static char dev[] = "/dev/cd0a";
	struct cd9660_args args;
	memset(&args, 0, sizeof(args));
	args.fspec = dev;
	args.flags = flags;
	CHECK_EQ(mount("cd9660", "/mnt", MNT_RDONLY, &args), 0);
	memset(seen, 0, sizeof(seen));
	char copy[600], *f[6];
	int files = 0, links = 0, dirs = 0;
	/* This mode's lines: from its "M" line to the next. */
	int first = nlines, end = nlines;
	for (int i = 0; i < nlines; i++) {
		if (lines[i][0] != 'M')
			continue;
		if (first < nlines) {
			end = i;
			break;
		}
		if (lines[i][1] == ' ' && strcmp(lines[i] + 2, section) == 0)
			first = i + 1;
	}
	CHECK(first < nlines);
	sec_first = first;
	sec_end = end;
	for (int i = first; i < end; i++) {
		char kind = lines[i][0];
		int k = fields(lines[i], copy, sizeof(copy), f, kind == 'F' ? 6 : 3);
		if (kind == 'D' && k >= 2) {
			check_dir(f[1]);
			dirs++;
		} else if (kind == 'F' && k == 6) {
			check_file(f);
			files++;
		} else if (kind == 'L' && k == 3) {
			check_link(f);
			links++;
		}
	}
	int missing = 0;
	for (int i = first; i < end; i++) {
		if (lines[i][0] == 'E' && seen[i] != 1) {
			dprintf(1, "  %s: listed %d times\n", lines[i], seen[i]);
			missing++;
		}
	}
	CHECK_EQ(missing, 0);
	CHECK(dirs > 10 && files > 300);
	CHECK_EQ(pathconf("/mnt", PC_NAME_MAX), name_max);
	errno = 0;
	CHECK_EQ(open("/mnt/one", O_WRONLY), -1);
	CHECK_EQ(errno, EROFS);
	if (flags == 0) {
		/* The relocated directory by its logical path, and back up from it. */
		struct stat up, d6;
		CHECK_EQ(stat("/mnt/d0/d1/d2/d3/d4/d5/d6/d7/..", &up), 0);
		CHECK_EQ(stat("/mnt/d0/d1/d2/d3/d4/d5/d6", &d6), 0);
		CHECK_EQ(up.st_ino, d6.st_ino);
		CHECK_EQ(links, 2);
	}
	if (flags == CD9660_NO_ROCKRIDGE) {
		static const int mib[3] = {3, 14, 1};
		int zero = 0, one = 1, old = -1;
		size_t len = sizeof(old);
		CHECK_EQ(root_has_latin1_name(), 0);
		CHECK_EQ(sysctl(mib, 3, &old, &len, &zero, sizeof(zero)), 0);
		CHECK_EQ(old, 1);
		CHECK_EQ(root_has_latin1_name(), 1);
		CHECK_EQ(sysctl(mib, 3, NULL, NULL, &one, sizeof(one)), 0);
	}
	CHECK_EQ(unmount("/mnt", 0), 0);
}

int
main(void)
{
	/* The kernel's label lines of the first open come out whole, after what the
	 * programs before wrote; a boot without the drive (or its medium) has nothing to
	 * mount. */
	(void)tcdrain(1);
	int fd = open("/dev/cd0a", O_RDONLY);
	if (fd < 0)
		u_skip("no CD in /dev/cd0a");
	close(fd);
	if (load("/etc/isofs.txt") != 0)
		u_done();
	mode(0, "rr", 255);
	mode(CD9660_NO_ROCKRIDGE, "joliet", 37);
	mode(CD9660_NO_ROCKRIDGE | CD9660_NO_JOLIET, "iso", 37);
	u_done();
}
