/*
 * swapctl from a program, with the paging image's one device (wd0b) configured: the count
 * is 1, the statistics give one record of that device, in use and enabled, with its path;
 * after setuid(1000) adding a device is refused with EPERM. Exit status: failed checks.
 */
#include "u.h"

int swapctl(int, void *, int);

#define SWAPCTL_ADD 1
#define SWAPCTL_COUNT 3
#define SWAPCTL_STATS 6

/* The 1048-byte record. */
struct swapent {
	int se_dev;
	int se_flags;
	int se_nblks;
	int se_inuse;
	int se_priority;
	char se_path[1025];
	char se_pad[3];
};

static struct swapent recs[2];

int
main(void)
{
	CHECK_EQ(sizeof(struct swapent), 1048);
	CHECK_EQ(swapctl(SWAPCTL_COUNT, 0, 0), 1);
	memset(recs, 0x5a, sizeof recs);
	CHECK_EQ(swapctl(SWAPCTL_STATS, recs, 2), 1);
	CHECK_EQ(recs[0].se_flags, 0x3);
	CHECK_EQ(strcmp(recs[0].se_path, "/dev/wd0b"), 0);
	CHECK_EQ(recs[0].se_dev, (4 << 8) | 1);
	CHECK_EQ(recs[0].se_nblks, 32 * 2048);
	CHECK_EQ((unsigned char)recs[1].se_dev, 0x5a);	/* one record written */
	printf("swapinfo: %s, %d blocks, %d in use, priority %d\n", recs[0].se_path,
	    recs[0].se_nblks, recs[0].se_inuse, recs[0].se_priority);
	CHECK_EQ(setuid(1000), 0);
	CHECK_EQ(swapctl(SWAPCTL_ADD, "/dev/wd0b", 0), -1);
	CHECK_EQ(errno, EPERM);
	u_done();
}
