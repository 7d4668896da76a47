/*
 * Moves paths under /tmp onto one directory shared by all calls, so wd_init has to run before the
 * first wd.
 */
#include "u.h"
#include "workdir.h"

static const char *dir = "/tmp";

void
wd_init(int argc, char **argv)
{
	if (argc > 1 && argv[1][0] == '/')
		dir = argv[1];
}

const char *
wd(const char *path)
{
	static char bufs[8][256];
	static unsigned next;
	/* The test of path[4] demands a whole component: "/tmp/a" and "/tmp" are moved, "/tmpfile"
	   comes back as it was passed. */
	if (strncmp(path, "/tmp", 4) != 0 || (path[4] != '/' && path[4] != '\0'))
		return path;
	char *b = bufs[next++ % 8];
	snformat(b, sizeof(bufs[0]), "%s%s", dir, path + 4);
	return b;
}
