// The directory-entry walk of the working-directory scan, apart from the vnode calls so
// that it can be run on any bytes.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/vfs_getcwd.h"

KERNEL_BEGIN

namespace {
constexpr uint8_t DIRENT_WHITEOUT = 14;
constexpr size_t DIRENT_HEADER = 8;	/* file number, record length, type, name length */
constexpr uint16_t DIRENT_MINREC = 12;
}

int
getcwd_dirent_match(const uint8_t *buf, size_t len, uint32_t fileno, const uint8_t **namep,
    size_t *namlenp)
{
	while (len > 0) {
		uint16_t reclen = 0;
		if (len >= DIRENT_HEADER)
			memcpy(&reclen, buf + 4, sizeof(reclen));
		size_t namlen = len >= DIRENT_HEADER ? buf[7] : 0;
		// Header and name inside both the record and the chunk read.
		if (len < DIRENT_HEADER || reclen < DIRENT_MINREC ||
		    DIRENT_HEADER + namlen > reclen || DIRENT_HEADER + namlen > len)
			return EINVAL;
		uint32_t entry;
		memcpy(&entry, buf, sizeof(entry));
		if (buf[6] != DIRENT_WHITEOUT && entry == fileno) {
			*namep = buf + DIRENT_HEADER;
			*namlenp = namlen;
			return 0;
		}
		size_t step = reclen < len ? reclen : len;
		buf += step;
		len -= step;
	}
	return -1;
}

KERNEL_END
