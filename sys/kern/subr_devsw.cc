// Device switches: registration of block and character switches by name, lookups by
// device number, switch and name, and conversion between the block and character
// device of one driver.
//
// Registration runs in process context and takes no lock; lookups read the array
// pointer and its bound directly. Majors once given to a name stay reserved by its
// name record after the switches are detached.
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/systm.h"

// Keeps two tables of driver switches, block and character, indexed by major number, beside an
// array of records that ties a driver's name to its pair of majors. Attaching goes through the
// name: a known name gets the majors in its record, a new one gets free slots and then a record.
// Detaching empties slots only, so a later attach under that name finds the same majors. Lookups
// by device number index the tables, while conversions between the two kinds search the records
// and check that the target slot is filled.
KERNEL_BEGIN

/* Names and majors reserved for drivers, whether or not this kernel has them. */
struct devsw_conv devsw_conv0[NDEVSW_CONV0] = {
	{"crypto", -1, 160}, {"pf", -1, 161}, {"vinum", 162, 162}, {"fss", 163, 163},
	{"pps", -1, 164}, {"ptm", -1, 165}, {"atabus", -1, 166}, {"drvctl", -1, 167},
	{"dk", 168, 168}, {"tap", -1, 169}, {"veriexec", -1, 170}, {"cons", -1, 0},
	{"ctty", -1, 1}, {"mem", -1, 2}, {"swap", 1, 3}, {"pts", -1, 4},
	{"ptc", -1, 5}, {"log", -1, 6}, {"tun", -1, 7}, {"sd", 8, 8},
	{"vnd", 9, 9}, {"filedesc", -1, 10}, {"bpf", -1, 11}, {"st", 2, 12},
	{"cd", 3, 13}, {"ch", -1, 14}, {"lkm", -1, 16}, {"audio", -1, 24},
	{"wsdisplay", -1, 25}, {"com", -1, 26}, {"ccd", 7, 27}, {"md", 6, 28},
	{"wskbd", -1, 29}, {"wsmouse", -1, 30}, {"lpt", -1, 31}, {"ss", -1, 32},
	{"uk", -1, 33}, {"fd", 0, 34}, {"ipl", -1, 35}, {"wd", 4, 36},
	{"se", -1, 37}, {"satlink", -1, 38}, {"rnd", -1, 39}, {"spkr", -1, 41},
	{"scsibus", -1, 42}, {"raid", 16, 43}, {"esh", -1, 44}, {"usb", -1, 45},
	{"uhid", -1, 46}, {"ulpt", -1, 47}, {"ugen", -1, 48}, {"midi", -1, 49},
	{"sequencer", -1, 50}, {"isdn", -1, 51}, {"isdnctl", -1, 52}, {"isdnbchan", -1, 53},
	{"isdntrc", -1, 54}, {"isdntel", -1, 55}, {"wsmux", -1, 56}, {"ucom", -1, 57},
	{"ses", -1, 58}, {"ld", 17, 59}, {"cy", -1, 60}, {"cz", -1, 61},
	{"urio", -1, 62}, {"uscanner", -1, 63}, {"altq", -1, 64}, {"mlx", -1, 65},
	{"clockctl", -1, 66}, {"systrace", -1, 67}, {"cgd", 18, 68}, {"ksyms", -1, 69},
	{"wsfont", -1, 70},
};

const struct bdevsw **bdevsw = bdevsw0.slot;
const struct cdevsw **cdevsw = cdevsw0.slot;
int max_bdevsws = SYS_BDEVSWS;
int max_cdevsws = SYS_CDEVSWS;
// Starts at the static array; free_conv replaces it with a larger allocated copy, so a record
// pointer must not be held across the attach of a new name.
struct devsw_conv *devsw_conv = devsw_conv0;
int max_devsw_convs = NDEVSW_CONV0;
const int sys_bdevsws = SYS_BDEVSWS;
const int sys_cdevsws = SYS_CDEVSWS;

namespace {

typedef struct devsw_conv conv_rec;

/* One kind of switch: its table, bound, built-in array and the major field of a name. */
template <class Sw>
struct switch_kind {
	// The descriptor points at the global table pointer and bound instead of copying them, so
	// growth made through one descriptor is seen by the lookups and by the next descriptor built.
	const Sw ***table;
	int *max;
	const Sw **builtin;
	int first;			/* the first major chosen for new names */
	int conv_rec::*conv_major;
	const char *exhausted;
};

switch_kind<struct bdevsw> bkind() {
	return {&bdevsw, &max_bdevsws, bdevsw0.slot, SYS_BDEVSWS, &conv_rec::d_bmajor,
	    "bdevsw_attach: block majors exhausted"};
}
switch_kind<struct cdevsw> ckind() {
	return {&cdevsw, &max_cdevsws, cdevsw0.slot, SYS_CDEVSWS, &conv_rec::d_cmajor,
	    "cdevsw_attach: character majors exhausted"};
}

// Records of detached drivers count as well, which is what keeps their majors from being picked
// for another name by the scan in attach_one.
template <class Sw>
bool
reserved_by_name(const switch_kind<Sw> &k, int m)
{
	for (int i = 0; i < max_devsw_convs; i++)
		if (devsw_conv[i].d_name != nullptr && devsw_conv[i].*k.conv_major == m)
			return true;
	return false;
}

// Accepts the -1 that a record holds for a kind the driver lacks and answers false for it, so
// callers can pass a recorded major without testing it first.
template <class Sw>
bool
slot_used(const switch_kind<Sw> &k, int m)
{
	return m >= 0 && m < *k.max && (*k.table)[m] != nullptr;
}

/* Grows a table to exactly n slots; the built-in array is never freed. */
template <class Sw>
int
grow_table(const switch_kind<Sw> &k, int n)
{
	auto **nt = static_cast<const Sw **>(
	    malloc((unsigned long)n * sizeof(Sw *), M_DEVBUF, M_NOSLEEP));
	// Nothing has changed yet, so on failure the old table and bound stay in force.
	if (nt == nullptr)
		return ENOMEM;
	memset(nt, 0, (size_t)n * sizeof(Sw *));
	// Copies the old slots only; those from the old bound up to n - 1 keep the null that marks
	// them free.
	memcpy(nt, *k.table, (size_t)*k.max * sizeof(Sw *));
	if (*k.table != k.builtin)
		free(*k.table, M_DEVBUF);
	*k.table = nt;
	*k.max = n;
	return 0;
}

/* Attaches one switch, choosing the major when *devmajor is -1. */
template <class Sw>
int
attach_one(const switch_kind<Sw> &k, const Sw *sw, int *devmajor)
{
	// A missing switch counts as success and leaves *devmajor as it was, so a driver without a
	// block side passes through here unharmed.
	if (sw == nullptr)
		return 0;
	// The scan passes over empty slots that a record has claimed. If it finds nothing, m ends
	// equal to the bound and the growth below adds that one slot: with a bound of 180, major 180
	// is chosen and the table grows to 181.
	if (*devmajor < 0) {
		int m;
		for (m = k.first; m < *k.max; m++)
			if ((*k.table)[m] == nullptr && !reserved_by_name(k, m))
				break;
		*devmajor = m;
	}
	if (*devmajor >= MAXDEVSW)
		panic("%s", k.exhausted);
	if (*devmajor >= *k.max) {
		int error = grow_table(k, *devmajor + 1);
		if (error != 0)
			return error;
	}
	// An occupied slot is refused even if it already holds this same switch.
	if ((*k.table)[*devmajor] != nullptr)
		return EEXIST;
	(*k.table)[*devmajor] = sw;
	return 0;
}

// Finds the slot by the address of the switch, so the caller need not know the major. A switch
// that is not in the table is ignored, which lets error paths call this freely.
template <class Sw>
void
detach_one(const switch_kind<Sw> &k, const Sw *sw)
{
	if (sw == nullptr)
		return;
	for (int i = 0; i < *k.max; i++) {
		if ((*k.table)[i] == sw) {
			(*k.table)[i] = nullptr;
			break;
		}
	}
}

template <class Sw>
int
lookup_major(const switch_kind<Sw> &k, const Sw *sw)
{
	if (sw == nullptr)
		return -1;
	for (int i = 0; i < *k.max; i++)
		if ((*k.table)[i] == sw)
			return i;
	return -1;
}

conv_rec *
conv_by_name(const char *name)
{
	for (int i = 0; i < max_devsw_convs; i++)
		if (devsw_conv[i].d_name != nullptr && strcmp(devsw_conv[i].d_name, name) == 0)
			return &devsw_conv[i];
	return nullptr;
}

/* A name already known: its majors are fixed by its record. */
int
attach_known(conv_rec *conv, const struct bdevsw *bdev, int *bmajor,
    const struct cdevsw *cdev, int *cmajor)
{
	// A negative major asks for the recorded one: "wd" comes back with 4 and 36. A caller that
	// names majors itself must name exactly those.
	if (*bmajor < 0)
		*bmajor = conv->d_bmajor;
	if (*cmajor < 0)
		*cmajor = conv->d_cmajor;
	if (*bmajor != conv->d_bmajor || *cmajor != conv->d_cmajor)
		return EINVAL;
	// A record with a block major demands a block switch, and a character major is required in
	// either case.
	if ((*bmajor >= 0 && bdev == nullptr) || *cmajor < 0)
		return EINVAL;
	/* A block switch for a name without a block major has no slot to go to. */
	if (*bmajor < 0 && bdev != nullptr)
		return EINVAL;
	// Both slots are tested before either is filled, so a conflict on the character side leaves no
	// block switch behind.
	if ((*bmajor >= 0 && slot_used(bkind(), *bmajor)) || slot_used(ckind(), *cmajor))
		return EEXIST;
	if (bdev != nullptr) {
		int error = attach_one(bkind(), bdev, bmajor);
		if (error != 0)
			return error;
	}
	int error = attach_one(ckind(), cdev, cmajor);
	if (error != 0)
		detach_one(bkind(), bdev);
	return error;
}

/* The first free name record, growing the array by one when there is none. */
conv_rec *
free_conv(void)
{
	for (int i = 0; i < max_devsw_convs; i++)
		if (devsw_conv[i].d_name == nullptr)
			return &devsw_conv[i];
	int n = max_devsw_convs + 1;
	auto *nc = static_cast<conv_rec *>(
	    malloc((unsigned long)n * sizeof(conv_rec), M_DEVBUF, M_NOSLEEP));
	if (nc == nullptr)
		return nullptr;
	memcpy(nc, devsw_conv, (size_t)max_devsw_convs * sizeof(conv_rec));
	// Without a name the record still counts as free. If copying the name fails later, the next
	// new driver picks up this same record.
	nc[n - 1] = {nullptr, -1, -1};
	if (devsw_conv != devsw_conv0)
		free(devsw_conv, M_DEVBUF);
	devsw_conv = nc;
	max_devsw_convs = n;
	return &nc[n - 1];
}

} // namespace

int
devsw_attach(const char *devname, const struct bdevsw *bdev, int *bmajor,
    const struct cdevsw *cdev, int *cmajor)
{
	/* 1. */
	if (devname == nullptr || cdev == nullptr)
		return EINVAL;

	/* 2. */
	conv_rec *conv = conv_by_name(devname);
	if (conv != nullptr)
		return attach_known(conv, bdev, bmajor, cdev, cmajor);

	/* 3. A new name. */
	int error = attach_one(bkind(), bdev, bmajor);
	if (error != 0)
		return error;
	error = attach_one(ckind(), cdev, cmajor);
	if (error != 0) {
		// Otherwise the block slot would stay filled with no record leading to it.
		detach_one(bkind(), bdev);
		return error;
	}

	/* 4, 5. Its name record. */
	conv = free_conv();
	size_t len = strlen(devname) + 1;
	char *name = conv != nullptr ?
	    static_cast<char *>(malloc(len, M_DEVBUF, M_NOSLEEP)) : nullptr;
	// Reached when either the record or the memory for the name could not be had; both slots are
	// emptied again.
	if (name == nullptr) {
		devsw_detach(bdev, cdev);
		return ENOMEM;
	}
	// The record keeps its own copy, so the caller's string need not outlive the call.
	memcpy(name, devname, len);
	conv->d_name = name;
	conv->d_bmajor = *bmajor;
	conv->d_cmajor = *cmajor;
	return 0;
}

void
devsw_detach(const struct bdevsw *bdev, const struct cdevsw *cdev)
{
	detach_one(bkind(), bdev);
	detach_one(ckind(), cdev);
}

const struct bdevsw *
bdevsw_lookup(dev_t dev)
{
	if (dev == NODEV)
		return nullptr;
	int m = (int)major(dev);
	// A major at or above the bound gives null, just as an empty slot does.
	return m < max_bdevsws ? bdevsw[m] : nullptr;
}

const struct cdevsw *
cdevsw_lookup(dev_t dev)
{
	if (dev == NODEV)
		return nullptr;
	int m = (int)major(dev);
	return m < max_cdevsws ? cdevsw[m] : nullptr;
}

int
bdevsw_lookup_major(const struct bdevsw *bdev)
{
	return lookup_major(bkind(), bdev);
}

int
cdevsw_lookup_major(const struct cdevsw *cdev)
{
	return lookup_major(ckind(), cdev);
}

const char *
devsw_blk2name(int bmajor)
{
	if (!slot_used(bkind(), bmajor))
		return nullptr;
	for (int i = 0; i < max_devsw_convs; i++) {
		if (devsw_conv[i].d_name == nullptr || devsw_conv[i].d_bmajor != bmajor)
			continue;
		// The character side must be attached too, or the block major yields no name.
		if (slot_used(ckind(), devsw_conv[i].d_cmajor))
			return devsw_conv[i].d_name;
		break;
	}
	return nullptr;
}

int
devsw_name2blk(const char *name, char *devname, size_t devnamelen)
{
	if (name == nullptr)
		return -1;
	for (int i = 0; i < max_devsw_convs; i++) {
		const char *cname = devsw_conv[i].d_name;
		if (cname == nullptr)
			continue;
		size_t len = strlen(cname);
		if (strncmp(cname, name, len) != 0)
			continue;
		// The driver's name must be followed by the end or a digit. "sequencer0" begins with "se",
		// but the next character is q, so the search goes on to the longer name. Only this one
		// character is checked, so "sd0a" still matches "sd".
		char c = name[len];
		if (c != '\0' && !(c >= '0' && c <= '9'))
			continue;
		int bmajor = devsw_conv[i].d_bmajor;
		if (!slot_used(bkind(), bmajor))
			return -1;
		if (devname != nullptr) {
			if (len + 1 > devnamelen)
				printf("devsw_name2blk: too short buffer");
			if (devnamelen > 0) {
				// strncpy leaves no NUL when the name fills the buffer, hence the explicit one
				// after it; a short buffer gets a cut name and the major is still returned.
				strncpy(devname, cname, devnamelen);
				devname[devnamelen - 1] = '\0';
			}
		}
		return bmajor;
	}
	return -1;
}

dev_t
devsw_chr2blk(dev_t cdev)
{
	if (cdevsw_lookup(cdev) == nullptr)
		return NODEV;
	int cmajor = (int)major(cdev);
	for (int i = 0; i < max_devsw_convs; i++) {
		if (devsw_conv[i].d_name == nullptr || devsw_conv[i].d_cmajor != cmajor)
			continue;
		// The minor carries over unchanged: with both sides of "wd" attached, character major 36,
		// minor 2 becomes block major 4, minor 2. A driver without a block side has -1 here and
		// ends in NODEV.
		int bmajor = devsw_conv[i].d_bmajor;
		if (slot_used(bkind(), bmajor))
			return makedev((uint32_t)bmajor, minor(cdev));
		break;
	}
	return NODEV;
}

dev_t
devsw_blk2chr(dev_t bdev)
{
	if (bdevsw_lookup(bdev) == nullptr)
		return NODEV;
	int bmajor = (int)major(bdev);
	for (int i = 0; i < max_devsw_convs; i++) {
		if (devsw_conv[i].d_name == nullptr || devsw_conv[i].d_bmajor != bmajor)
			continue;
		int cmajor = devsw_conv[i].d_cmajor;
		if (slot_used(ckind(), cmajor))
			return makedev((uint32_t)cmajor, minor(bdev));
		break;
	}
	return NODEV;
}

KERNEL_END
