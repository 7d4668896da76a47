/*
 * File-system calls through the real rows: mkdir, open with O_CREAT, write, lseek,
 * pread, __stat13, rename, getdents, unlink and rmdir on the root file system. Exits with
 * the number of the first failed check, 0 if none; it leaves "/fsops/kept" behind for
 * the kernel half to find.
 */
typedef unsigned int u32;

int mkdir(const char *path, int mode);
int open(const char *path, int flags, int mode);
int write(int fd, const void *buf, u32 n);
int read(int fd, void *buf, u32 n);
int close(int fd);
int lseek(int fd, int pad, long long offset, int whence);
int pread(int fd, void *buf, u32 n, int pad, long long offset);
int __stat13(const char *path, void *sb);
int rename(const char *from, const char *to);
int getdents(int fd, void *buf, u32 n);
int unlink(const char *path);
int rmdir(const char *path);

static int
same(const char *a, const char *b, u32 n)
{
	for (u32 i = 0; i < n; i++)
		if (a[i] != b[i])
			return 0;
	return 1;
}

/* Whether a directory chunk holds an entry of that name. */
static int
has_entry(const unsigned char *buf, int len, const char *name, u32 namlen)
{
	int at = 0;
	while (at + 8 <= len) {
		u32 reclen = buf[at + 4] | (buf[at + 5] << 8);
		if (reclen < 8 || at + (int)reclen > len)
			return 0;
		if (buf[at + 7] == namlen && same((const char *)buf + at + 8, name, namlen))
			return 1;
		at += reclen;
	}
	return 0;
}

int
main(u32 *sp, u32 *ps)
{
	static char buf[64];
	static unsigned char dents[512];
	static u32 sb[26];
	(void)sp;
	(void)ps;
	if (mkdir("/fsops", 0755) != 0)
		return 1;
	int fd = open("/fsops/f", 0x200 | 2, 0644);	/* O_CREAT, read-write */
	if (fd < 0)
		return 2;
	if (write(fd, "0123456789", 10) != 10)
		return 3;
	if (lseek(fd, 0, 4, 0) != 4)
		return 4;
	if (pread(fd, buf, 3, 0, 7) != 3 || !same(buf, "789", 3))
		return 5;
	/* pread left the offset where lseek put it. */
	if (read(fd, buf, 2) != 2 || !same(buf, "45", 2))
		return 6;
	if (close(fd) != 0)
		return 7;
	if (__stat13("/fsops/f", sb) != 0 || sb[14] != 10 || sb[15] != 0)	/* st_size */
		return 8;
	if (rename("/fsops/f", "/fsops/g") != 0)
		return 9;
	int dfd = open("/fsops", 0, 0);
	if (dfd < 0)
		return 10;
	int n = getdents(dfd, dents, sizeof dents);
	if (n <= 0 || !has_entry(dents, n, "g", 1) || has_entry(dents, n, "f", 1))
		return 11;
	close(dfd);
	if (unlink("/fsops/g") != 0 || unlink("/fsops/g") != -1)
		return 12;
	if (mkdir("/fsops/sub", 0755) != 0 || rmdir("/fsops/sub") != 0 ||
	    rmdir("/fsops/sub") != -1)
		return 13;
	fd = open("/fsops/kept", 0x200 | 2, 0600);
	if (fd < 0 || close(fd) != 0)
		return 14;
	return 0;
}
