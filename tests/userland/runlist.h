/*
 * The runner's list and its report lines, apart from the system calls so that they can be
 * checked anywhere: a line of /etc/tests is a program name and its arguments, split on
 * blanks; blank lines and lines starting with '#' are not programs.
 */
#ifndef RUNLIST_H
#define RUNLIST_H

#include <stddef.h>

/* Splits line in place into at most max - 1 words, argv null-terminated; the count. */
int runlist_split(char *line, char **argv, int max);

enum runlist_verdict { RUN_PASSED, RUN_FAILED, RUN_SKIPPED };

/*
 * The report line of test n (with its newline) for a wait status: exit 0 passes, the skip
 * status with a reason skips, anything else fails with its exit status or signal.
 */
enum runlist_verdict runlist_report(char *buf, size_t size, int n, const char *name,
    int status, int skip_status, const char *reason);

#endif
