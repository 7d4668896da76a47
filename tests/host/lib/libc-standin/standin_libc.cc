/*
 * Host stand-in of the platform C library under the userland modules: the routines the
 * host has as well, over the host's own, with this system's records and flag values
 * converted. Weak, so that a test that must control a routine defines its own. Routines
 * only this system has (getvfsstat, setcontext, the environment, the kernel-memory error
 * reporters, the 64-bit compressed-file seek) are not here: each test brings them.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "c-compat/libc.h"

namespace vxlib {

static int standin_einval()
{
	errno = EINVAL;
	return -1;
}

__attribute__((weak)) int *__errno(void) { return &errno; }

__attribute__((weak)) void *malloc(size_t size) { return ::malloc(size); }
__attribute__((weak)) void free(void *p) { ::free(p); }
__attribute__((weak)) char *strchr(const char *s, int c) { return const_cast<char *>(::strchr(s, c)); }

__attribute__((weak)) int __fstat13(int fd, struct stat *sb)
{
	struct ::stat hs;
	if (::fstat(fd, &hs) == -1)
		return -1;
	*sb = {};
	sb->st_dev = (uint32_t)hs.st_dev;
	sb->st_ino = (uint32_t)hs.st_ino;
	sb->st_mode = hs.st_mode;
	sb->st_nlink = (uint32_t)hs.st_nlink;
	sb->st_uid = hs.st_uid;
	sb->st_gid = hs.st_gid;
	sb->st_rdev = (uint32_t)hs.st_rdev;
	sb->st_size = hs.st_size;
	sb->st_blocks = hs.st_blocks;
	sb->st_blksize = (uint32_t)hs.st_blksize;
	return 0;
}

/* Only read-only private mappings are asked for here. */
__attribute__((weak)) void *_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t offset)
{
	if (prot != prot_read || flags != map_private) {
		errno = EINVAL;
		return map_failed;
	}
	return ::mmap(addr, len, PROT_READ, MAP_PRIVATE, fd, offset);
}

__attribute__((weak)) int munmap(void *addr, size_t len) { return ::munmap(addr, len); }

__attribute__((weak)) ssize_t pread(int fd, void *buf, size_t nbytes, off_t offset)
{
	return ::pread(fd, buf, nbytes, offset);
}

/* The access modes only; other open flags are not this stand-in's to translate. */
__attribute__((weak)) int open(const char *path, int flags, ...)
{
	if ((flags & ~3) != 0)
		return standin_einval();
	static_assert(o_rdwr == O_RDWR);
	return ::open(path, flags);
}

__attribute__((weak)) int dup2(int from, int to) { return ::dup2(from, to); }
__attribute__((weak)) int close(int fd) { return ::close(fd); }
__attribute__((weak)) int chdir(const char *path) { return ::chdir(path); }

__attribute__((weak)) pid_t _fork(void) { return ::fork(); }
__attribute__((weak)) pid_t setsid(void) { return ::setsid(); }
__attribute__((weak)) void _exit(int status) { ::_exit(status); }
__attribute__((weak)) void abort(void) { ::abort(); }

} // namespace vxlib
