/*
 * The top level of the sysctl tree and the kern and hw nodes whose data the kernel has,
 * with their value handlers. Every node is permanent and has no description. Nodes whose
 * data belongs to subsystems not built yet are added by those subsystems (docs/sysctl.md
 * lists them).
 *
 * Set-up routines may run in any link order: each creates the top-level node it hangs its
 * nodes on, and creating an identical node again succeeds.
 */
#include "kern/fork.h"
#include "kern/sysctl.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/disk.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/msgbuf.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/rootconf.h"
#include "kern/sched.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/timex.h"
#include "dev/cons.h"
#include "dev/rnd.h"
#include "machine/cpu.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "vorir/machdep.h"

KERNEL_BEGIN

/* The host's names and id; network configuration sets them through kern.*. */
char hostname[MAXHOSTNAMELEN];
int hostnamelen;
char domainname[MAXHOSTNAMELEN];
int domainnamelen;
int hostid;

namespace {

constexpr uint32_t RO = CTLFLAG_PERMANENT;
constexpr uint32_t RW = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;
constexpr uint32_t IMM = CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE;

/* The machine's names, fixed by the MIPS layer. */
const char hw_machine[] = MACHINE;
const char hw_machine_arch[] = MACHINE_ARCH;

/* Process ids stay below this, so more processes than that cannot exist. */
constexpr int PID_LIMIT = 30000;

/* Pages at and above which a 32-bit byte count no longer holds the memory size. */
constexpr int64_t PHYSMEM_PAGES_MAX = 0x100000;

int
node(int flags, int type, const char *name, sysctlfn fn, u_quad_t qv, void *data,
    size_t size, int top, int num)
{
	return sysctl_createv(nullptr, 0, nullptr, nullptr, flags, type, name, nullptr, fn,
	    qv, data, size, top, num, CTL_EOL);
}

int
top(int flags, const char *name, int num)
{
	return sysctl_createv(nullptr, 0, nullptr, nullptr, flags, CTLTYPE_NODE, name,
	    nullptr, nullptr, 0, nullptr, 0, num, CTL_EOL);
}

/* kern.securelevel: raising it is always allowed, lowering it only to process 1. */
int
sysctl_kern_securelevel(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int level = securelevel;
	int error;

	node.sysctl_data = &level;
	error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (level < securelevel && (l == nullptr || l->l_proc->p_pid != 1))
		return EPERM;
	securelevel = level;
	return 0;
}

/* kern.rtc_offset: only below secure level 1; a change moves the time of day. */
int
sysctl_kern_rtc_offset(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int minutes = rtc_offset;

	node.sysctl_data = &minutes;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (securelevel > 0)
		return EPERM;
	return rtc_offset_set(minutes);
}

/* kern.autonicetime: seconds of run time before auto-nice; a negative value is ignored. */
int
sysctl_kern_autonicetime(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int v = autonicetime;

	node.sysctl_data = &v;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (v >= 0)
		autonicetime = v;
	return 0;
}

/* kern.autoniceval: the nice auto-nice gives, held to -20..20. */
int
sysctl_kern_autoniceval(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int v = autoniceval;

	node.sysctl_data = &v;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	autoniceval = v < -20 ? -20 : v > 20 ? 20 : v;
	return 0;
}

/*
 * kern.hostname and kern.domainname: the lookup validates a new text before it replaces
 * the old one; the length follows the text.
 */
int
sysctl_kern_names(SYSCTLFN_ARGS)
{
	int error = sysctl_lookup(SYSCTLFN_CALL(rnode));

	if (error != 0 || newp == nullptr)
		return error;
	if (rnode->sysctl_data == hostname)
		hostnamelen = (int)strnlen(hostname, sizeof(hostname));
	else if (rnode->sysctl_data == domainname)
		domainnamelen = (int)strnlen(domainname, sizeof(domainname));
	return 0;
}

/* kern.defcorename: a write is checked on a copy; an empty pattern is refused. */
int
sysctl_kern_defcorename(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	char pattern[sizeof(defcorename)];

	memcpy(pattern, defcorename, sizeof(pattern));
	node.sysctl_data = pattern;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (pattern[0] == '\0')
		return EINVAL;
	memcpy(defcorename, pattern, sizeof(defcorename));
	return 0;
}

/* kern.clockrate: the clock rates, the statistics rate being hz when it has none. */
int
sysctl_kern_clockrate(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int32_t rate[5] = { hz, tick, tickadj, stathz != 0 ? stathz : hz, profhz };

	node.sysctl_data = rate;
	node.sysctl_size = sizeof(rate);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

/*
 * kern.cp_time: the processor's CPU-state tick counters, read at the clock's level so
 * that the five counters belong to one moment. One extra path number, 0, names the only
 * processor.
 */
int
sysctl_kern_cp_time(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	uint64_t cp[CPUSTATES];

	if (namelen > 1 || (namelen == 1 && name[0] != 0))
		return ENOENT;
	{
		SplGuard s(splhigh());
		memcpy(cp, cpu_info_store.ci_cp_time, sizeof(cp));
	}
	node.sysctl_data = cp;
	node.sysctl_size = sizeof(cp);
	return sysctl_lookup(name + namelen, 0, oldp, oldlenp, newp, newlen, oname, l, &node);
}

/* kern.urandom: four fresh bytes of any quality from the entropy pool per read. */
int
sysctl_kern_urnd(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int v;

	if (rnd_extract_data(&v, sizeof(v), RND_EXTRACT_ANY) != sizeof(v))
		return EIO;
	node.sysctl_data = &v;
	return sysctl_lookup(name, namelen, oldp, oldlenp, newp, newlen, oname, l, &node);
}

/*
 * kern.msgbufsize and kern.msgbuf: the message buffer's size, and its text oldest first
 * (from the write index to the end of the ring, then from the start). Without message
 * logging, or with a damaged header, both are ENXIO and logging stays off.
 */
int
sysctl_msgbuf(SYSCTLFN_ARGS)
{
	struct kern_msgbuf *mbp = msgbufp;
	int error;

	if (!msgbuf_valid()) {
		msgbufenabled = 0;
		return ENXIO;
	}
	if (rnode->sysctl_num == KERN_MSGBUFSIZE) {
		struct sysctlnode node = *rnode;
		int size = mbp->msg_bufs;

		node.sysctl_data = &size;
		node.sysctl_size = sizeof(size);
		return sysctl_lookup(SYSCTLFN_CALL(&node));
	}
	if (newp != nullptr)
		return EPERM;
	if (namelen != 0)
		return EINVAL;

	size_t size = (size_t)mbp->msg_bufs;
	if (oldp == nullptr || oldlenp == nullptr) {
		if (oldlenp != nullptr)
			*oldlenp = size;
		return 0;
	}
	size_t want = *oldlenp < size ? *oldlenp : size;
	size_t from = mbp->msg_bufx >= 0 && (size_t)mbp->msg_bufx < size ?
	    (size_t)mbp->msg_bufx : 0;
	size_t first = size - from < want ? size - from : want;
	if (first != 0 && (error = l != nullptr ?
	    copyout(mbp->msg_bufc + from, oldp, first) :
	    kcopy(mbp->msg_bufc + from, oldp, first)) != 0)
		return error;
	if (want > first && (error = l != nullptr ?
	    copyout(mbp->msg_bufc, (char *)oldp + first, want - first) :
	    kcopy(mbp->msg_bufc, (char *)oldp + first, want - first)) != 0)
		return error;
	return 0;
}

/* kern.consdev: the console's device number, NODEV without a console. */
} // namespace

int
sysctl_consdev(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	dev_t dev = cn_tab != nullptr ? cn_tab->cn_dev : NODEV;

	node.sysctl_data = &dev;
	node.sysctl_size = sizeof(dev);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

namespace {

/*
 * hw.cnmagic: the console magic sequence as text; a new text takes effect only when the
 * console code can compile it.
 */
int
sysctl_hw_cnmagic(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	char magic[CNS_LEN];
	int error;

	memset(magic, 0, sizeof(magic));
	if ((error = cn_get_magic(magic, sizeof(magic))) != 0)
		return error;
	node.sysctl_data = magic;
	node.sysctl_size = sizeof(magic);
	error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	return cn_set_magic(magic);
}

/* kern.root_device: the root device's name, empty before one is chosen. */
} // namespace

int
sysctl_root_device(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	const char *dvname = root_device != nullptr ? root_device->dv_xname : "";

	node.sysctl_data = const_cast<char *>(dvname);
	node.sysctl_size = strlen(dvname) + 1;
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

namespace {

/* kern.root_partition: the partition of the root device, 0 while there is none. */
int
sysctl_kern_root_partition(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int part = rootdev == NODEV ? 0 : (int)(minor(rootdev) % 8);

	node.sysctl_data = &part;
	node.sysctl_size = sizeof(part);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

/*
 * kern.drivers: one 32-byte record per named row of the name-to-major table: character
 * major, block major (-1 for none), name cut to 23 characters and zero-padded.
 */
constexpr size_t DRIVER_RECLEN = 32;
constexpr size_t DRIVER_NAMELEN = 24;

int
sysctl_kern_drivers(SYSCTLFN_ARGS)
{
	uint8_t rec[DRIVER_RECLEN];
	size_t left, used = 0;
	int error = 0;

	if (namelen != 0 || newp != nullptr)
		return EINVAL;
	if (oldp == nullptr) {
		if (oldlenp != nullptr)
			*oldlenp = (size_t)max_devsw_convs * DRIVER_RECLEN;
		return 0;
	}
	left = oldlenp != nullptr ? *oldlenp : 0;
	for (int i = 0; i < max_devsw_convs; i++) {
		const struct devsw_conv *c = &devsw_conv[i];
		int32_t cmaj = c->d_cmajor, bmaj = c->d_bmajor;

		if (c->d_name == nullptr)
			continue;
		if (left < DRIVER_RECLEN) {
			error = ENOMEM;
			break;
		}
		memset(rec, 0, sizeof(rec));
		memcpy(rec, &cmaj, 4);
		memcpy(rec + 4, &bmaj, 4);
		strlcpy((char *)rec + 8, c->d_name, DRIVER_NAMELEN);
		error = l != nullptr ? copyout(rec, (char *)oldp + used, sizeof(rec)) :
		    kcopy(rec, (char *)oldp + used, sizeof(rec));
		if (error != 0)
			break;
		used += DRIVER_RECLEN;
		left -= DRIVER_RECLEN;
	}
	if (oldlenp != nullptr)
		*oldlenp = used;
	return error;
}

/* kern.maxproc: the system-wide process limit, 0..29999. */
int
sysctl_kern_maxproc(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int nmaxproc = maxproc;
	int error;

	node.sysctl_data = &nmaxproc;
	error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (nmaxproc < 0 || nmaxproc >= PID_LIMIT)
		return EINVAL;
	maxproc = nmaxproc;
	return 0;
}

/*
 * kern.forkfsleep: the pause after a refused fork, shown in milliseconds and stored in
 * ticks; a non-zero time shorter than a tick still pauses one tick.
 */
int
sysctl_kern_forkfsleep(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int ms = forkfsleep * 1000 / hz;
	int error;

	node.sysctl_data = &ms;
	error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if ((u_int)ms > 20000)
		return EINVAL;
	int ticks = ms * hz / 1000;
	if (ms != 0 && ticks == 0)
		ticks = 1;
	forkfsleep = ticks;
	return 0;
}

/* kern.ntptime: the record of ntp_gettime, built at the clock's level. */
int
sysctl_kern_ntptime(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	struct ntptimeval ntv;

	(void)ntp_gettime1(&ntv);
	node.sysctl_data = &ntv;
	node.sysctl_size = sizeof(ntv);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

/* hw.ncpu: one processor. */
int
sysctl_hw_ncpu(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int ncpu = 1;

	node.sysctl_data = &ncpu;
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

/* The memory size in bytes as an int, or -1 when it does not fit. */
int
physmem_bytes32(int64_t pages)
{
	if (pages >= PHYSMEM_PAGES_MAX)
		return -1;
	return (int)(pages * PAGE_SIZE);
}

/* hw.usermem and hw.usermem64: the memory that is not wired, in bytes. */
int
sysctl_hw_usermem(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int64_t pages = (int64_t)physmem - uvmexp.wired;
	int32_t mem32;
	int64_t mem64;

	if (rnode->sysctl_num == HW_USERMEM) {
		mem32 = physmem_bytes32(pages);
		node.sysctl_data = &mem32;
		node.sysctl_size = sizeof(mem32);
	} else {
		mem64 = pages * PAGE_SIZE;
		node.sysctl_data = &mem64;
		node.sysctl_size = sizeof(mem64);
	}
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

} // namespace

SYSCTL_SETUP(sysctl_top_nodes_create, "top-level sysctl nodes")
{
	static const struct { const char *name; int num; uint32_t flags; } tops[] = {
		{"kern", CTL_KERN, RO}, {"vm", CTL_VM, RO}, {"vfs", CTL_VFS, RO},
		{"net", CTL_NET, RO}, {"debug", CTL_DEBUG, RO}, {"hw", CTL_HW, RO},
		{"machdep", CTL_MACHDEP, RO}, {"user", CTL_USER, RO}, {"ddb", CTL_DDB, RO},
		{"proc", CTL_PROC, RO}, {"vendor", CTL_VENDOR, RW}, {"emul", CTL_EMUL, RO},
	};
	for (const auto &t : tops)
		(void)top((int)t.flags, t.name, t.num);
}

SYSCTL_SETUP(sysctl_kern_nodes_create, "kern subtree")
{
	static const struct { const char *name; int num; int value; } consts[] = {
		{"osrevision", KERN_OSREV, OSREVISION},
		{"argmax", KERN_ARGMAX, NCARGS},
		{"posix1version", KERN_POSIX1, 199009},
		{"ngroups", KERN_NGROUPS, NGROUPS},
		{"job_control", KERN_JOB_CONTROL, 1},
		{"saved_ids", KERN_SAVED_IDS, 0},
		{"maxpartitions", KERN_MAXPARTITIONS, 8},
		{"rawpartition", KERN_RAWPARTITION, 2},
		{"fsync", KERN_FSYNC, 1},
		{"sysvmsg", KERN_SYSVMSG, 1},
		{"sysvsem", KERN_SYSVSEM, 1},
		{"sysvshm", KERN_SYSVSHM, 1},
		{"synchronized_io", KERN_SYNCHRONIZED_IO, 1},
		{"iov_max", KERN_IOV_MAX, 1024},
		{"mapped_files", KERN_MAPPED_FILES, 1},
		{"memlock", KERN_MEMLOCK, 1},
		{"memlock_range", KERN_MEMLOCK_RANGE, 1},
		{"memory_protection", KERN_MEMORY_PROTECTION, 1},
		{"login_name_max", KERN_LOGIN_NAME_MAX, 17},
		{"fscale", KERN_FSCALE, 2048},
		{"maxphys", KERN_MAXPHYS, MAXPHYS},
		{"monotonic_clock", KERN_MONOTONIC_CLOCK, 200112},
		{"labelsector", KERN_LABELSECTOR, 0},
		{"labeloffset", KERN_LABELOFFSET, 64},
		{"posix_threads", KERN_POSIX_THREADS, 200112},
		{"posix_semaphores", KERN_POSIX_SEMAPHORES, 0},
		{"posix_barriers", KERN_POSIX_BARRIERS, 200112},
		{"posix_timers", KERN_POSIX_TIMERS, 200112},
		{"posix_spin_locks", KERN_POSIX_SPIN_LOCKS, 200112},
		{"posix_reader_writer_locks", KERN_POSIX_READER_WRITER_LOCKS, 200112},
	};

	(void)top((int)RO, "kern", CTL_KERN);
	for (const auto &c : consts)
		(void)node((int)IMM, CTLTYPE_INT, c.name, nullptr, (u_quad_t)(int64_t)c.value,
		    nullptr, 0, CTL_KERN, c.num);

	(void)node((int)RO, CTLTYPE_STRING, "ostype", nullptr, 0,
	    const_cast<char *>(ostype), 0, CTL_KERN, KERN_OSTYPE);
	(void)node((int)RO, CTLTYPE_STRING, "osrelease", nullptr, 0,
	    const_cast<char *>(osrelease), 0, CTL_KERN, KERN_OSRELEASE);
	(void)node((int)RO, CTLTYPE_STRING, "version", nullptr, 0,
	    const_cast<char *>(version), 0, CTL_KERN, KERN_VERSION);
	(void)node((int)RW, CTLTYPE_INT, "maxproc", sysctl_kern_maxproc, 0, nullptr,
	    sizeof(int), CTL_KERN, KERN_MAXPROC);
	(void)node((int)RW, CTLTYPE_INT, "forkfsleep", sysctl_kern_forkfsleep, 0, nullptr,
	    sizeof(int), CTL_KERN, KERN_FORKFSLEEP);
	(void)node((int)RW, CTLTYPE_INT, "securelevel", sysctl_kern_securelevel, 0,
	    nullptr, sizeof(int), CTL_KERN, KERN_SECURELVL);
	(void)node((int)RW, CTLTYPE_INT, "rtc_offset", sysctl_kern_rtc_offset, 0, nullptr,
	    sizeof(int), CTL_KERN, KERN_RTC_OFFSET);
	(void)node((int)RW, CTLTYPE_STRING, "hostname", sysctl_kern_names, 0, hostname,
	    sizeof(hostname), CTL_KERN, KERN_HOSTNAME);
	(void)node((int)(RW | CTLFLAG_HEX), CTLTYPE_INT, "hostid", nullptr, 0, &hostid,
	    sizeof(hostid), CTL_KERN, KERN_HOSTID);
	(void)node((int)RW, CTLTYPE_STRING, "domainname", sysctl_kern_names, 0, domainname,
	    sizeof(domainname), CTL_KERN, KERN_DOMAINNAME);
	(void)node((int)RO, CTLTYPE_STRUCT, "clockrate", sysctl_kern_clockrate, 0, nullptr,
	    5 * sizeof(int32_t), CTL_KERN, KERN_CLOCKRATE);
	(void)node((int)RO, CTLTYPE_STRUCT, "boottime", nullptr, 0, &boottime,
	    sizeof(boottime), CTL_KERN, KERN_BOOTTIME);
	(void)node((int)RO, CTLTYPE_STRUCT, "cp_time", sysctl_kern_cp_time, 0, nullptr,
	    CPUSTATES * sizeof(uint64_t), CTL_KERN, KERN_CP_TIME);
	(void)node((int)RO, CTLTYPE_INT, "msgbufsize", sysctl_msgbuf, 0, nullptr,
	    sizeof(int), CTL_KERN, KERN_MSGBUFSIZE);
	(void)node((int)RO, CTLTYPE_INT, "urandom", sysctl_kern_urnd, 0, nullptr, sizeof(int),
	    CTL_KERN, KERN_URND);
	(void)node((int)RO, CTLTYPE_INT, "msgbuf", sysctl_msgbuf, 0, nullptr, 0, CTL_KERN,
	    KERN_MSGBUF);
	(void)node((int)RO, CTLTYPE_STRUCT, "consdev", sysctl_consdev, 0, nullptr,
	    sizeof(dev_t), CTL_KERN, KERN_CONSDEV);
	(void)node((int)RW, CTLTYPE_INT, "dump_on_panic", nullptr, 0, &dumponpanic,
	    sizeof(dumponpanic), CTL_KERN, KERN_DUMP_ON_PANIC);
	(void)node((int)RO, CTLTYPE_STRING, "root_device", sysctl_root_device, 0, nullptr, 0,
	    CTL_KERN, KERN_ROOT_DEVICE);
	(void)node((int)RW, CTLTYPE_STRING, "defcorename", sysctl_kern_defcorename, 0,
	    nullptr, sizeof(defcorename), CTL_KERN, KERN_DEFCORENAME);
	(void)node((int)RW, CTLTYPE_INT, "autonicetime", sysctl_kern_autonicetime, 0, nullptr,
	    sizeof(int), CTL_KERN, KERN_AUTONICETIME);
	(void)node((int)RW, CTLTYPE_INT, "autoniceval", sysctl_kern_autoniceval, 0, nullptr,
	    sizeof(int), CTL_KERN, KERN_AUTONICEVAL);
	(void)node((int)RO, CTLTYPE_INT, "ccpu", nullptr, 0, const_cast<fixpt_t *>(&ccpu),
	    sizeof(ccpu), CTL_KERN, KERN_CCPU);
	(void)node((int)RO, CTLTYPE_INT, "root_partition", sysctl_kern_root_partition, 0,
	    nullptr, sizeof(int), CTL_KERN, KERN_ROOT_PARTITION);
	(void)node((int)RO, CTLTYPE_STRUCT, "drivers", sysctl_kern_drivers, 0, nullptr, 0,
	    CTL_KERN, KERN_DRIVERS);
	(void)node((int)RO, CTLTYPE_NODE, "profiling", sysctl_notavail, 0, nullptr, 0,
	    CTL_KERN, KERN_PROF);
	(void)node((int)RO, CTLTYPE_STRUCT, "timex", sysctl_notavail, 0, nullptr, 0,
	    CTL_KERN, KERN_TIMEX);
}

SYSCTL_SETUP(sysctl_hw_nodes_create, "hw subtree")
{
	(void)top((int)RO, "hw", CTL_HW);
	(void)node((int)RO, CTLTYPE_STRING, "machine", nullptr, 0,
	    const_cast<char *>(hw_machine), 0, CTL_HW, HW_MACHINE);
	(void)node((int)RO, CTLTYPE_STRING, "model", nullptr, 0, cpu_model,
	    sizeof(cpu_model), CTL_HW, HW_MODEL);
	(void)node((int)RO, CTLTYPE_INT, "usermem", sysctl_hw_usermem, 0, nullptr,
	    sizeof(int32_t), CTL_HW, HW_USERMEM);
	(void)node((int)RO, CTLTYPE_QUAD, "usermem64", sysctl_hw_usermem, 0, nullptr,
	    sizeof(int64_t), CTL_HW, HW_USERMEM64);
	(void)node((int)RO, CTLTYPE_STRING, "machine_arch", nullptr, 0,
	    const_cast<char *>(hw_machine_arch), 0, CTL_HW, HW_MACHINE_ARCH);
	(void)node((int)RO, CTLTYPE_INT, "ncpu", sysctl_hw_ncpu, 0, nullptr, sizeof(int),
	    CTL_HW, HW_NCPU);
	(void)node((int)IMM, CTLTYPE_INT, "byteorder", nullptr, 1234, nullptr, 0, CTL_HW,
	    HW_BYTEORDER);
	(void)node((int)IMM, CTLTYPE_INT, "physmem", nullptr,
	    (u_quad_t)(int64_t)physmem_bytes32(physmem), nullptr, 0, CTL_HW, HW_PHYSMEM);
	(void)node((int)RO, CTLTYPE_STRING, "disknames", sysctl_hw_disknames, 0, nullptr, 0,
	    CTL_HW, HW_DISKNAMES);
	(void)node((int)RO, CTLTYPE_STRUCT, "diskstats", sysctl_hw_diskstats, 0, nullptr, 0,
	    CTL_HW, HW_DISKSTATS);
	(void)node((int)IMM, CTLTYPE_INT, "pagesize", nullptr, PAGE_SIZE, nullptr, 0,
	    CTL_HW, HW_PAGESIZE);
	(void)node((int)IMM, CTLTYPE_INT, "alignbytes", nullptr, ALIGNBYTES, nullptr, 0, CTL_HW,
	    HW_ALIGNBYTES);
	(void)node((int)(RW | CTLFLAG_HEX), CTLTYPE_STRING, "cnmagic", sysctl_hw_cnmagic, 0,
	    nullptr, CNS_LEN, CTL_HW, HW_CNMAGIC);
	(void)node((int)IMM, CTLTYPE_QUAD, "physmem64", nullptr,
	    (u_quad_t)(int64_t)physmem * PAGE_SIZE, nullptr, 0, CTL_HW, HW_PHYSMEM64);
}

/* kern.ntptime: the clock discipline's view of the time, as ntp_gettime gives it. */
SYSCTL_SETUP(sysctl_kern_ntptime_setup, "kern.ntptime")
{
	(void)top((int)RO, "kern", CTL_KERN);
	(void)node((int)RO, CTLTYPE_STRUCT, "ntptime", sysctl_kern_ntptime, 0, nullptr,
	    sizeof(struct ntptimeval), CTL_KERN, KERN_NTPTIME);
}

KERNEL_END
