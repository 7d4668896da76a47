/*
 * The directory a file program works in: /tmp, unless its first argument names another
 * (an NFS mount, say). The programs spell their paths under /tmp; wd() moves them.
 */
#ifndef WORKDIR_H
#define WORKDIR_H

/* Takes the directory from argv[1] when there is one. */
void wd_init(int argc, char **argv);

/*
 * path with its leading "/tmp" replaced by the chosen directory (other paths unchanged),
 * in one of eight buffers used in turn: a call may take a few at once.
 */
const char *wd(const char *path);

#endif
