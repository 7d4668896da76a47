/*
 * Cuts a test-list line into words inside its own buffer, and turns a wait status into one
 * numbered result line with the matching verdict.
 */
#include "runlist.h"
#include "fmt.h"

static int
blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int
runlist_split(char *line, char **argv, int max)
{
	int n = 0;
	char *p = line;
	while (blank(*p))
		p++;
	if (*p == '#') {
		argv[0] = NULL;
		return 0;
	}
	/* With max 4, n stops at 3, keeping argv[3] for the null; later words are dropped. */
	while (*p != '\0' && n < max - 1) {
		argv[n++] = p;
		while (*p != '\0' && !blank(*p))
			p++;
		if (*p == '\0')
			break;
		*p++ = '\0';
		while (blank(*p))
			p++;
	}
	argv[n] = NULL;
	return n;
}

enum runlist_verdict
runlist_report(char *buf, size_t size, int n, const char *name, int status, int skip_status,
    const char *reason)
{
	/* 0x89 gives signal 9: bit 7 is masked off. */
	int sig = status & 0x7f, code = (status >> 8) & 0xff;
	if (sig == 0 && code == 0) {
		snformat(buf, size, "ok %d - %s\n", n, name);
		return RUN_PASSED;
	}
	if (sig == 0 && code == skip_status && reason != NULL && reason[0] != '\0') {
		snformat(buf, size, "ok %d - %s # skip %s\n", n, name, reason);
		return RUN_SKIPPED;
	}
	if (sig == 0)
		snformat(buf, size, "not ok %d - %s (exit %d)\n", n, name, code);
	else
		snformat(buf, size, "not ok %d - %s (signal %d)\n", n, name, sig);
	return RUN_FAILED;
}
