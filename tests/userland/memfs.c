/*
 * A memory file system served from this process's own memory: the image (/etc/mfs.img,
 * a builder image) is read into a buffer, a child is forked, and the mount call makes
 * this process the server. The child waits for the mount, reads a file of the image,
 * writes, reads back and removes one of its own, then signals the server, which unmounts
 * when idle and returns from the mount call.
 */
#include "u.h"

int mount(const char *, const char *, int, void *);

struct mfs_args {
	char *fspec;
	u8 export_args[108];
	void *base;
	u32 size;
};

#define IMAGE_SIZE (512u * 1024u)
#define HELLO "served from a process's memory\n"
#define BIG 20000u

static u8 image[IMAGE_SIZE] __attribute__((aligned(4096)));
static u8 buf[BIG];
static volatile int terms;

static void
on_term(int sig)
{
	(void)sig;
	terms++;
}

static u8 pat(u32 i) { return (u8)(i * 11u + (i >> 8) * 3u + 1u); }

/* The child's work on the mounted file system; its exit status counts failures. */
static int
client(void)
{
	struct stat st;
	struct timespec ts = { 0, 10 * 1000 * 1000 };
	int tries = 0;
	while (stat("/mnt/hello", &st) != 0 && tries++ < 500)
		(void)nanosleep(&ts, NULL);
	CHECK(tries < 500);
	int fd = open("/mnt/hello", O_RDONLY);
	CHECK(fd >= 0);
	char got[64];
	memset(got, 0, sizeof(got));
	CHECK_EQ(read(fd, got, sizeof(got)), (int)strlen(HELLO));
	CHECK_EQ(memcmp(got, HELLO, strlen(HELLO)), 0);
	CHECK_EQ(close(fd), 0);

	fd = open("/mnt/new", O_CREAT | O_RDWR | O_TRUNC, 0644);
	CHECK(fd >= 0);
	for (u32 i = 0; i < BIG; i++)
		buf[i] = pat(i);
	CHECK_EQ(write(fd, buf, BIG), (int)BIG);
	CHECK_EQ(fsync(fd), 0);
	CHECK_EQ(lseek(fd, 0, SEEK_SET), 0);
	memset(buf, 0, BIG);
	CHECK_EQ(read(fd, buf, BIG), (int)BIG);
	int bad = 0;
	for (u32 i = 0; i < BIG; i++)
		bad += buf[i] != pat(i);
	CHECK_EQ(bad, 0);
	CHECK_EQ(close(fd), 0);
	CHECK_EQ(unlink("/mnt/gone"), 0);
	CHECK(stat("/mnt/gone", &st) != 0);
	CHECK_EQ(stat("/mnt/new", &st), 0);
	CHECK_EQ(st.st_size, (long long)BIG);
	/* Nothing of the file system is in use now: the signal unmounts it. */
	CHECK_EQ(kill(getppid(), SIGTERM), 0);
	return u_failed;
}

int
main(void)
{
	int fd = open("/etc/mfs.img", O_RDONLY);
	CHECK(fd >= 0);
	CHECK_EQ(read(fd, image, IMAGE_SIZE), (int)IMAGE_SIZE);
	CHECK_EQ(close(fd), 0);

	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_term;
	CHECK_EQ(sigaction(SIGTERM, &sa, NULL), 0);

	pid_t pid = fork();
	CHECK(pid >= 0);
	if (pid == 0)
		_exit(client());

	struct mfs_args args;
	memset(&args, 0, sizeof(args));
	args.fspec = "mfs:memfs";
	args.base = image;
	args.size = IMAGE_SIZE;
	/* Served until the signal; the unmount ends the call. */
	CHECK_EQ(mount("mfs", "/mnt", 0, &args), 0);
	CHECK(terms >= 1);
	int status = -1;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	struct stat st;
	CHECK(stat("/mnt/hello", &st) != 0);
	u_done();
}
