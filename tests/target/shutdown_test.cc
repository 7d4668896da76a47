// The shutdown steps of cpu_reboot on a warm system: the test image ends with a reboot
// that syncs and unmounts (the file-system layer prints its lines), saves the time and
// dumps. Saving the time says so, the dump prints the order in which the two ran, and the
// image's runner checks those lines and the file-system lines before them.
#include "ktest.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/rootconf.h"
#include "kern/time.h"
#include "machine/cpu.h"
#include "vorir/clockvar.h"

namespace {
char steps[8];
int nsteps;
void record(char c)
{
	if (nsteps < (int)sizeof(steps) - 1)
		steps[nsteps++] = c;
}

/* A clock chip whose set entry notes that resettodr wrote the time back. */
void clock_init(struct device *) {}
void clock_get(struct device *, time_t, struct clocktime *) {}
void clock_set(struct device *, struct clocktime *)
{
	record('r');
	printf("shutdown: time saved\n");
}
const struct clockfns recording_clock = {clock_init, clock_get, clock_set};

/*
 * A dump device too small for any dump: dumpsys asks its size, which notes the step, and
 * then reports that no dump is possible.
 */
constexpr int DUMP_MAJOR = 100;		/* a block major no driver of the image uses */
int dump_psize(dev_t)
{
	record('d');
	printf("shutdown steps: %s\n", steps);
	return 8;
}
int dump_write(dev_t, daddr_t, caddr_t, size_t) { return EIO; }
const struct bdevsw small_dump_bdevsw = {nullptr, nullptr, nullptr, nullptr, dump_write,
    dump_psize, 0};
} // namespace

void
shutdown_prepare(void)
{
	/* In place of whatever clock chip the cases attached. */
	clockfns = &recording_clock;
	clockinitted = 1;
	bdevsw0.slot[DUMP_MAJOR] = &small_dump_bdevsw;
	dumpdev = makedev(DUMP_MAJOR, 0);
	/* The shutdown's sync waits on the buffer cache, which the kernel's start-up makes. */
	bufinit();
}
