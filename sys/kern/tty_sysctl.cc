// kern.tkstat: the terminal layer's character counts, read-only.
#include "kern/sysctl.h"
#include "kern/tty.h"

// Creates the tkstat node under kern and then its four read-only leaves, which point straight at
// the 64-bit counters, so a read sees their current values. The node has to come first because the
// leaves name it in their path.
KERNEL_BEGIN

SYSCTL_SETUP(kern_tkstat_setup, "terminal character counts")
{
	constexpr int KERN_TKSTAT = 59;
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "tkstat", nullptr, nullptr, 0, nullptr, 0, CTL_KERN, KERN_TKSTAT, CTL_EOL);
	struct leaf { const char *name; int num; uint64_t *v; };
	const leaf leaves[] = {{"nin", 1, &tk_nin}, {"nout", 2, &tk_nout}, {"cancc", 3, &tk_cancc},
		{"rawcc", 4, &tk_rawcc}};
	for (const leaf &l : leaves)
		(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READONLY,
		    CTLTYPE_QUAD, l.name, nullptr, nullptr, 0, l.v, sizeof(uint64_t), CTL_KERN,
		    KERN_TKSTAT, l.num, CTL_EOL);
}

KERNEL_END
