/*
 * getmntinfo: the statistics of every mounted file system in a buffer that the module
 * keeps for the life of the program and grows when more file systems appear.
 */
#include <cstddef>

#include "c-compat/compat.h"

LIBC_BEGIN

static struct statvfs *mnt_buf;
static int mnt_count;		/* records last returned; 0 or less: ask again */
static size_t mnt_bufsize;	/* bytes at mnt_buf */

/* The buffer must have room for one record more than were returned. */
static bool mnt_buffer_full() { return mnt_bufsize <= (size_t)mnt_count * statvfs_record_size; }

static bool mnt_grow(int flags)
{
	free(mnt_buf);
	mnt_bufsize = (size_t)(mnt_count + 1) * statvfs_record_size;
	mnt_buf = (struct statvfs *)malloc(mnt_bufsize);
	if (mnt_buf == nullptr) {
		/* No buffer, so the next call starts from scratch rather than report none. */
		mnt_bufsize = 0;
		return false;
	}
	mnt_count = getvfsstat(mnt_buf, mnt_bufsize, flags);
	return mnt_count != -1;
}

int __getmntinfo13(struct statvfs **mntbufp, int flags)
{
	if (mnt_count <= 0 && (mnt_count = getvfsstat(nullptr, 0, mnt_nowait)) == -1)
		return 0;
	if (mnt_buf != nullptr && (mnt_count = getvfsstat(mnt_buf, mnt_bufsize, flags)) == -1)
		return 0;
	while (mnt_buffer_full()) {
		if (!mnt_grow(flags))
			return 0;
	}
	*mntbufp = mnt_buf;
	return mnt_count;
}

LIBC_END
