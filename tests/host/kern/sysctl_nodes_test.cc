// The top level and the kern and hw nodes of the start-up set-up routines.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"
#include "kern/sysctl_host.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/disk.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/msgbuf.h"
#include "dev/cons.h"
#include "kern/kernel.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/rootconf.h"
#include "kern/sched.h"
#include "machine/cpu.h"
#include "kern/fork.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "kern/timex.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"
#include "machine/vmparam.h"
#include "machine/standin_pmap.h"
#include "../uvm/uvm_space_fixture.h"

namespace vx {
/* The image configuration, the board start-up and the VM system provide these. */
extern const char ostype[] = "Vorlix";
extern const char osrelease[] = "3.0";
extern const char version[] = "Vorlix 3.0 (TEST)\n";
char cpu_model[128];
int physmem;
int dumponpanic = 1;
struct consdev *cn_tab;
dev_t rootdev = NODEV;
struct devsw_conv *devsw_conv;
int max_devsw_convs;
}

using namespace vx;

namespace {

// Both bits together: a permanent node that may still be written. TopLevel compares it with the
// whole flag word of vendor, while the maxproc test uses it as a mask.
constexpr uint32_t RWFLAGS = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;

// Fixture that gives each test a booted VM, a process with mapped user memory and a freshly built
// sysctl tree. Requests go through req(), and TearDown() turns a lock or an allocated block left
// behind by a handler into a test failure.
class SysctlNodes : public ::testing::Test {
protected:
	struct pcred cred{};
	struct proc proc{};
	struct lwp user{};

	void SetUp() override
	{
		// Must come first, since sysctl_init() inside boot() and uvmspace_alloc() below both need
		// a working kernel allocator.
		spacefix::boot();	/* the kernel allocator and the caller's space */
		boot(16384);
		proc.p_vmspace = uvmspace_alloc(0, VM_MAXUSER_ADDRESS);
		spacefix::map_anon(proc.p_vmspace, USERBUF, USERBUF_PAGES,
		    VM_PROT_READ | VM_PROT_WRITE, INH_COPY, true);
	}
	void TearDown() override
	{
		// The count covers all LWPs, so a handler that returned without releasing its lock fails
		// here, whichever test ran it.
		EXPECT_EQ(vxhost::locks_held(), 0);
		// The tree has to go before the live blocks are counted, because its nodes are allocated
		// blocks too; what remains after this call is a leak.
		sysctl_free(&sysctl_root);
		EXPECT_EQ(vxhost::malloc_live(), 0);
		securelevel = 0;
		uvmspace_free(proc.p_vmspace);
		proc.p_vmspace = nullptr;
	}

	/* User memory of the caller's space the requests' buffers are staged through. */
	static constexpr vaddr_t USERBUF = 0x10000000;
	// Room for the old and the new buffer of one request together: 16 pages of 4096 bytes, 65536
	// bytes. req() checks the sum against it.
	static constexpr int USERBUF_PAGES = 16;

	// Rebuilds the tree as at start-up for a machine with the given number of memory pages.
	// SetUp() calls it once, and a test may call it again to see another memory size; node
	// pointers taken from find() before that are no longer valid.
	void boot(int pages)
	{
		// Copied once per test program, on the first call and so before the first sysctl_init().
		// Later calls start again from this untouched root instead of from one that an earlier
		// tree has changed.
		static const struct sysctlnode pristine = sysctl_root;
		sysctl_free(&sysctl_root);
		vxhost::reset();
		vxhost::sysctl_standin_reset();
		proc.p_cred = &cred;
		proc.p_pid = 10;
		user.l_proc = &proc;
		user.l_lid = 1;
		curlwp = &user;
		securelevel = 0;
		// Set before sysctl_init(), so that the set-up routines already see this memory size.
		physmem = pages;
		sysctl_root = pristine;
		sysctl_init();
	}

	/* A request as process pid (a user request); a kernel one with pid 0. */
	int req(std::vector<int> path, void *old, size_t *oldlen, const void *nw = nullptr,
	    size_t newlen = 0, int pid = 10, bool super = true)
	{
		// The process id lands in the proc that user points to, which is how a handler that asks
		// for the caller's pid sees it. It stays set until the next request.
		proc.p_pid = pid;
		vxhost::set_superuser(super);
		if (pid == 0) {
			// With a null LWP the request comes from the kernel, so the test's own pointers are
			// passed as they are, without staging through user memory.
			int error = old_sysctl(path.data(), (u_int)path.size(), old, oldlen, nw,
			    newlen, nullptr);
			vxhost::set_superuser(true);
			return error;
		}
		/* A user request names user memory: the buffers go through the caller's space. */
		struct vm_map *map = &proc.p_vmspace->vm_map;
		// Saved now because old_sysctl() overwrites *oldlen with the result length. The new value
		// is placed right behind the old buffer: with a 4-byte old buffer it starts at USERBUF +
		// 4.
		size_t room = old != nullptr && oldlen != nullptr ? *oldlen : 0;
		EXPECT_LE(room + newlen, (size_t)USERBUF_PAGES * PAGE_SIZE);
		void *uold = old != nullptr ? (void *)USERBUF : nullptr;
		const void *unew = nw != nullptr ? (const void *)(USERBUF + room) : nullptr;
		// The caller's bytes are copied in first because the whole buffer is copied back
		// afterwards. Bytes the handler does not write thus return unchanged, and a test can fill
		// its buffer with a pattern to see what was written.
		if (room != 0) {
			EXPECT_EQ(vxhost::host_user_write(map, USERBUF, old, room), 0);
		}
		if (nw != nullptr && newlen != 0) {
			EXPECT_EQ(vxhost::host_user_write(map, USERBUF + room, nw, newlen), 0);
		}
		int error = old_sysctl(path.data(), (u_int)path.size(), uold, oldlen, unew, newlen,
		    &user);
		// Done on errors as well, since some handlers deliver part of their data or the old value
		// before they fail. The length needs no copy: oldlen points to host memory throughout.
		if (room != 0) {
			EXPECT_EQ(vxhost::host_user_read(map, USERBUF, old, room), 0);
		}
		// A request made without privilege must not affect the next one, or the direct calls some
		// tests make into the sysctl code.
		vxhost::set_superuser(true);
		return error;
	}

	// Reads a number of want bytes and checks that exactly that many came back. A 4-byte result is
	// sign-extended, so 0xffffffff compares equal to -1 and not to 4294967295.
	int64_t read_int(std::vector<int> path, size_t want = 4, int pid = 10)
	{
		int64_t v = 0;
		size_t len = want;
		EXPECT_EQ(req(path, &v, &len, nullptr, 0, pid), 0);
		EXPECT_EQ(len, want);
		return want == 4 ? (int64_t)(int32_t)v : v;
	}

	// The reported length has to include the terminator: "board7" must come back with length 7.
	std::string read_str(std::vector<int> path)
	{
		char buf[256] = {};
		size_t len = sizeof(buf);
		EXPECT_EQ(req(path, buf, &len), 0);
		EXPECT_EQ(len, std::strlen(buf) + 1);
		return buf;
	}

	// Looks a node up without running its handler. The result is null if the path does not exist,
	// which lets tests check for presence as well as read flags.
	const struct sysctlnode *find(std::vector<int> path)
	{
		const struct sysctlnode *n = nullptr;
		int ni;
		if (sysctl_locate(nullptr, path.data(), (u_int)path.size(), &n, &ni) != 0)
			return nullptr;
		return n;
	}
};

TEST_F(SysctlNodes, TopLevel)
{
	const char *names[] = {"kern", "vm", "vfs", "net", "debug", "hw", "machdep", "user",
	    "ddb", "proc", "vendor", "emul"};
	ASSERT_EQ(sysctl_root.sysctl_clen, 12u);
	for (int i = 0; i < 12; i++) {
		// The children lie in order of their numbers without gaps, so index i holds number i + 1;
		// index 0 is kern with number 1.
		const struct sysctlnode *n = &sysctl_root.sysctl_child[i];
		EXPECT_EQ(n->sysctl_num, i + 1);
		EXPECT_STREQ(n->sysctl_name, names[i]);
		EXPECT_EQ(SYSCTL_TYPE(n->sysctl_flags), (uint32_t)CTLTYPE_NODE);
		EXPECT_EQ(SYSCTL_FLAGS(n->sysctl_flags),
		    i + 1 == CTL_VENDOR ? RWFLAGS : (uint32_t)CTLFLAG_PERMANENT) << names[i];
		EXPECT_EQ(n->sysctl_desc, nullptr);
	}
	EXPECT_TRUE(sysctl_root.sysctl_flags & CTLFLAG_PERMANENT);
	EXPECT_EQ(sysctl_root.sysctl_num, 1024);

	/* A super-user may add below vendor, not below kern; the nodes here stay. */
	struct sysctlnode n;
	std::memset(&n, 0, sizeof(n));
	// Template of a new integer node whose value is stored in the node itself. CTL_CREATE as the
	// number leaves the choice of a number to the tree.
	n.sysctl_flags = SYSCTL_VERSION | CTLTYPE_INT | CTLFLAG_IMMEDIATE;
	n.sysctl_num = CTL_CREATE;
	vx::strlcpy(n.sysctl_name, "mine", sizeof(n.sysctl_name));
	uint8_t rec[SYSCTL_NODE_SIZE];
	sysctl_node_encode(&n, rec, true);
	// The same record is sent to both parents by the same super-user, so the different answers can
	// come only from the flags of kern and vendor.
	EXPECT_EQ(req({CTL_KERN, CTL_CREATE}, nullptr, nullptr, rec, sizeof(rec)), EPERM);
	EXPECT_EQ(req({CTL_VENDOR, CTL_CREATE}, nullptr, nullptr, rec, sizeof(rec)), 0);
	// The node created without a number of its own is expected under 1025.
	EXPECT_NE(find({CTL_VENDOR, 1025}), nullptr);
	// The path is a variable argument list ended by CTL_EOL. A top-level node with children and
	// single leaves are tried, and the permanent flag protects both kinds.
	EXPECT_EQ(sysctl_destroyv(nullptr, CTL_KERN, CTL_EOL), EPERM);
	EXPECT_EQ(sysctl_destroyv(nullptr, CTL_KERN, KERN_OSREV, CTL_EOL), EPERM);
	EXPECT_EQ(sysctl_destroyv(nullptr, CTL_HW, HW_NCPU, CTL_EOL), EPERM);
}

TEST_F(SysctlNodes, Constants)
{
	struct { int top, num; int64_t value; } rows[] = {
		{CTL_KERN, KERN_OSREV, 300000000}, {CTL_KERN, KERN_ARGMAX, 262144},
		{CTL_KERN, KERN_POSIX1, 199009}, {CTL_KERN, KERN_NGROUPS, 16},
		{CTL_KERN, KERN_JOB_CONTROL, 1}, {CTL_KERN, KERN_SAVED_IDS, 0},
		{CTL_KERN, KERN_MAXPARTITIONS, 8}, {CTL_KERN, KERN_RAWPARTITION, 2},
		{CTL_KERN, KERN_FSYNC, 1}, {CTL_KERN, KERN_SYSVMSG, 1},
		{CTL_KERN, KERN_SYSVSEM, 1}, {CTL_KERN, KERN_SYSVSHM, 1},
		{CTL_KERN, KERN_SYNCHRONIZED_IO, 1}, {CTL_KERN, KERN_IOV_MAX, 1024},
		{CTL_KERN, KERN_MAPPED_FILES, 1}, {CTL_KERN, KERN_MEMLOCK, 1},
		{CTL_KERN, KERN_MEMLOCK_RANGE, 1}, {CTL_KERN, KERN_MEMORY_PROTECTION, 1},
		{CTL_KERN, KERN_LOGIN_NAME_MAX, 17}, {CTL_KERN, KERN_FSCALE, 2048},
		{CTL_KERN, KERN_MAXPHYS, 65536}, {CTL_KERN, KERN_MONOTONIC_CLOCK, 200112},
		{CTL_KERN, KERN_LABELSECTOR, 0}, {CTL_KERN, KERN_LABELOFFSET, 64},
		{CTL_KERN, KERN_POSIX_THREADS, 200112}, {CTL_KERN, KERN_POSIX_SEMAPHORES, 0},
		{CTL_KERN, KERN_POSIX_BARRIERS, 200112}, {CTL_KERN, KERN_POSIX_TIMERS, 200112},
		{CTL_KERN, KERN_POSIX_SPIN_LOCKS, 200112},
		{CTL_KERN, KERN_POSIX_READER_WRITER_LOCKS, 200112},
		{CTL_HW, HW_NCPU, 1}, {CTL_HW, HW_BYTEORDER, 1234}, {CTL_HW, HW_PAGESIZE, 4096},
		{CTL_HW, HW_ALIGNBYTES, 7}, {CTL_HW, HW_PHYSMEM, 16384 * 4096},
	};
	// Each constant is read as 4 bytes and then written by a super-user with a value of the right
	// size. EPERM therefore means that the node is read-only, not that the caller or the length
	// was wrong.
	for (auto &r : rows) {
		SCOPED_TRACE(r.num);
		EXPECT_EQ(read_int({r.top, r.num}), r.value);
		int32_t v = 5;
		EXPECT_EQ(req({r.top, r.num}, nullptr, nullptr, &v, sizeof(v)), EPERM);
		const struct sysctlnode *n = find({r.top, r.num});
		ASSERT_NE(n, nullptr);
		EXPECT_TRUE(n->sysctl_flags & CTLFLAG_PERMANENT);
		EXPECT_EQ(n->sysctl_desc, nullptr);
	}
	// The 64-bit twin of HW_PHYSMEM must return 8 bytes. With 16384 pages both give 67108864.
	EXPECT_EQ(read_int({CTL_HW, HW_PHYSMEM64}, 8), 16384ll * 4096);
	EXPECT_EQ(read_str({CTL_KERN, KERN_OSTYPE}), "Vorlix");
	EXPECT_EQ(read_str({CTL_KERN, KERN_OSRELEASE}), "3.0");
	EXPECT_EQ(read_str({CTL_HW, HW_MACHINE}), "vorir");
	EXPECT_EQ(read_str({CTL_HW, HW_MACHINE_ARCH}), "mipsel");
}

TEST_F(SysctlNodes, PhysmemAbove4GBIsMinusOneIn32Bits)
{
	// 0x100000 pages of 4096 bytes are exactly 2 to the power of 32, the first size that 32 bits
	// cannot hold, so the narrow node answers -1.
	boot(0x100000);
	EXPECT_EQ(read_int({CTL_HW, HW_PHYSMEM}), -1);
	EXPECT_EQ(read_int({CTL_HW, HW_PHYSMEM64}, 8), 0x100000ll * 4096);
	boot(0xfffff);
	EXPECT_EQ(read_int({CTL_HW, HW_PHYSMEM64}, 8), 0xfffffll * 4096);
	// One page less is 0xfffff000 bytes, which still fits in 32 unsigned bits. Read as a signed
	// number it is -4096, so the test asks only that it differs from the -1 used for overflow.
	EXPECT_NE(read_int({CTL_HW, HW_PHYSMEM}), -1);
}

// Raising the level or writing the same value needs a super-user; lowering it also needs process
// 1. A kernel request, which has no process, may not lower it either.
TEST_F(SysctlNodes, SecurelevelIsLoweredOnlyByProcessOne)
{
	struct { const char *what; int from, to, pid; bool super; int error, after; } rows[] = {
		{"raise", 0, 2, 10, true, 0, 2},
		{"raise as a user", 0, 1, 10, false, EPERM, 0},
		{"lower, not process 1", 1, 0, 10, true, EPERM, 1},
		{"lower, kernel caller", 1, 0, 0, true, EPERM, 1},
		{"lower, process 1", 1, 0, 1, true, 0, 0},
		{"same value", 1, 1, 10, true, 0, 1},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		// Assigned directly, past the rule under test, so that each row starts at its own level
		// whatever the previous row left.
		securelevel = r.from;
		int32_t v = r.to;
		// A value no row uses as its start, so an old value that was never delivered is noticed.
		int32_t old = -7;
		size_t len = sizeof(old);
		EXPECT_EQ(req({CTL_KERN, KERN_SECURELVL}, &old, &len, &v, sizeof(v), r.pid,
		    r.super), r.error);
		EXPECT_EQ(securelevel, r.after);
		if (r.error == 0) {
			EXPECT_EQ(old, r.from);
		}
	}
	securelevel = 3;
	EXPECT_EQ(read_int({CTL_KERN, KERN_SECURELVL}), 3);
}

// Changing the offset moves the clock by the difference in minutes times 60 seconds. From 60 to
// -30 is -90 minutes, so the time goes back by 5400 seconds.
TEST_F(SysctlNodes, RtcOffsetMovesTheTimeOfDay)
{
	struct { const char *what; int level, from, to, error, after; int64_t shift; } rows[] = {
		{"+60 minutes", 0, 0, 60, 0, 60, 3600},
		{"back by 90", -1, 60, -30, 0, -30, -5400},
		{"same value", 0, 5, 5, 0, 5, 0},
		{"secure level 1", 1, 0, 60, EPERM, 0, 0},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		securelevel = r.level;
		rtc_offset = r.from;
		{
			// The two fields of time are set as a pair with interrupts blocked, as kernel code
			// does it, so that clock code cannot see one new and one old half.
			int s = splhigh();
			vx::time = {1700000000, 123456};
			splx(s);
		}
		int32_t v = r.to, old = -7;
		size_t len = sizeof(old);
		EXPECT_EQ(req({CTL_KERN, KERN_RTC_OFFSET}, &old, &len, &v, sizeof(v)), r.error);
		// Checked for the refused row as well: the old offset is delivered even when the new one
		// is rejected with EPERM.
		EXPECT_EQ(old, r.from);
		EXPECT_EQ(rtc_offset, r.after);
		EXPECT_EQ((int64_t)vx::time.tv_sec - 1700000000, r.shift);
		EXPECT_EQ(vx::time.tv_usec, 123456);
	}
	securelevel = 0;
	rtc_offset = 0;
	EXPECT_EQ(read_int({CTL_KERN, KERN_RTC_OFFSET}), 0);
}

TEST_F(SysctlNodes, HostNamesAndId)
{
	std::memset(hostname, 0, MAXHOSTNAMELEN);
	hostnamelen = 0;
	char name[] = "board7";
	EXPECT_EQ(req({CTL_KERN, KERN_HOSTNAME}, nullptr, nullptr, name, sizeof(name), 10,
	    false), EPERM);
	EXPECT_EQ(req({CTL_KERN, KERN_HOSTNAME}, nullptr, nullptr, name, sizeof(name)), 0);
	EXPECT_EQ(read_str({CTL_KERN, KERN_HOSTNAME}), "board7");
	// The length leaves out the terminator: 7 bytes were written, 6 are counted.
	EXPECT_EQ(hostnamelen, 6);

	/* A full 256-byte text without terminator is refused; nothing changes. */
	std::string full(MAXHOSTNAMELEN, 'h');
	EXPECT_EQ(req({CTL_KERN, KERN_HOSTNAME}, nullptr, nullptr, full.data(), full.size()),
	    EINVAL);
	EXPECT_EQ(read_str({CTL_KERN, KERN_HOSTNAME}), "board7");
	EXPECT_EQ(hostnamelen, 6);

	char dom[] = "lab";
	EXPECT_EQ(req({CTL_KERN, KERN_DOMAINNAME}, nullptr, nullptr, dom, sizeof(dom)), 0);
	EXPECT_EQ(domainnamelen, 3);
	// The domain name has a length of its own; setting it must not disturb that of the host name.
	EXPECT_EQ(hostnamelen, 6);

	int32_t id = 0x0a000001;
	EXPECT_EQ(req({CTL_KERN, KERN_HOSTID}, nullptr, nullptr, &id, sizeof(id)), 0);
	EXPECT_EQ(hostid, 0x0a000001);
	EXPECT_TRUE(find({CTL_KERN, KERN_HOSTID})->sysctl_flags & CTLFLAG_HEX);
}

/* The core-file pattern: any text but an empty one; a refused write changes nothing. */
TEST_F(SysctlNodes, DefaultCoreName)
{
	EXPECT_EQ(read_str({CTL_KERN, KERN_DEFCORENAME}), "%n.core");
	char empty[] = "";
	EXPECT_EQ(req({CTL_KERN, KERN_DEFCORENAME}, nullptr, nullptr, empty, sizeof(empty)),
	    EINVAL);
	EXPECT_EQ(read_str({CTL_KERN, KERN_DEFCORENAME}), "%n.core");
	char name[] = "/var/crash/%n.%p.core";
	EXPECT_EQ(req({CTL_KERN, KERN_DEFCORENAME}, nullptr, nullptr, name, sizeof(name)), 0);
	EXPECT_STREQ(defcorename, name);
	// defcorename is a global that outlives the tree, so the default is put back for whatever runs
	// next.
	char dflt[] = "%n.core";
	EXPECT_EQ(req({CTL_KERN, KERN_DEFCORENAME}, nullptr, nullptr, dflt, sizeof(dflt)), 0);
}

TEST_F(SysctlNodes, SchedulerNodes)
{
	autonicetime = 0;
	autoniceval = 4;
	// Out-of-range nice values are not refused but clamped: 100 becomes 20 and -100 becomes -20,
	// both with success.
	int v = 100;
	EXPECT_EQ(req({CTL_KERN, KERN_AUTONICEVAL}, nullptr, nullptr, &v, sizeof(v)), 0);
	EXPECT_EQ(autoniceval, 20);
	v = -100;
	EXPECT_EQ(req({CTL_KERN, KERN_AUTONICEVAL}, nullptr, nullptr, &v, sizeof(v)), 0);
	EXPECT_EQ(autoniceval, -20);
	int got = 0;
	size_t len = sizeof(got);
	EXPECT_EQ(req({CTL_KERN, KERN_AUTONICEVAL}, &got, &len), 0);
	EXPECT_EQ(got, -20);

	v = 30;
	EXPECT_EQ(req({CTL_KERN, KERN_AUTONICETIME}, nullptr, nullptr, &v, sizeof(v)), 0);
	EXPECT_EQ(autonicetime, 30);
	// A negative time is accepted without an error but has no effect; the 30 set before stays.
	v = -5;
	EXPECT_EQ(req({CTL_KERN, KERN_AUTONICETIME}, nullptr, nullptr, &v, sizeof(v)), 0);
	EXPECT_EQ(autonicetime, 30);

	len = sizeof(got);
	EXPECT_EQ(req({CTL_KERN, KERN_CCPU}, &got, &len), 0);
	EXPECT_EQ(got, 1948);
	v = 1;
	EXPECT_EQ(req({CTL_KERN, KERN_CCPU}, nullptr, nullptr, &v, sizeof(v)), EPERM);
	autonicetime = 0;
	autoniceval = 4;
}

TEST_F(SysctlNodes, ClockNodes)
{
	hz = 100; tick = 10000; tickadj = 40; profhz = 1024;
	// The record holds hz, tick, tickadj, stathz and profhz in this order. When stathz is 0 there
	// is no separate statistics clock, and the record shows hz in its place, 100 in the first row.
	struct { int stat; int32_t want[5]; } rates[] = {
		{0, {100, 10000, 40, 100, 1024}},
		{128, {100, 10000, 40, 128, 1024}},
	};
	for (auto &r : rates) {
		stathz = r.stat;
		int32_t got[5] = {};
		size_t len = sizeof(got);
		EXPECT_EQ(req({CTL_KERN, KERN_CLOCKRATE}, got, &len), 0);
		EXPECT_EQ(len, sizeof(got));
		EXPECT_EQ(std::memcmp(got, r.want, sizeof(got)), 0) << r.stat;
	}

	boottime = {1700000000, 250000};
	vx::timeval bt = {};
	size_t len = sizeof(bt);
	EXPECT_EQ(req({CTL_KERN, KERN_BOOTTIME}, &bt, &len), 0);
	// Two 32-bit fields, seconds and microseconds.
	EXPECT_EQ(len, 8u);
	EXPECT_EQ(bt.tv_sec, 1700000000);
	EXPECT_EQ(bt.tv_usec, 250000);

	for (int i = 0; i < CPUSTATES; i++)
		cpu_info_store.ci_cp_time[i] = 1000 + i;
	// With one CPU, the bare node and index 0 give the same counters. Index 1 names no CPU, and a
	// further component after a valid index leads nowhere; both are ENOENT.
	struct { std::vector<int> path; int error; } cps[] = {
		{{CTL_KERN, KERN_CP_TIME}, 0},
		{{CTL_KERN, KERN_CP_TIME, 0}, 0},
		{{CTL_KERN, KERN_CP_TIME, 1}, ENOENT},
		{{CTL_KERN, KERN_CP_TIME, 0, 0}, ENOENT},
	};
	for (auto &c : cps) {
		SCOPED_TRACE(c.path.size());
		uint64_t cp[CPUSTATES] = {};
		len = sizeof(cp);
		EXPECT_EQ(req(c.path, cp, &len), c.error);
		if (c.error == 0) {
			// Five CPU states with 8 bytes each.
			EXPECT_EQ(len, 40u);
			for (int i = 0; i < CPUSTATES; i++)
				EXPECT_EQ(cp[i], 1000u + i);
		}
	}
	uint64_t cp[CPUSTATES] = {};
	EXPECT_EQ(req({CTL_KERN, KERN_CP_TIME}, nullptr, nullptr, cp, sizeof(cp)), EPERM);
	EXPECT_EQ(cpu_info_store.ci_cp_time[0], 1000u);
}

TEST_F(SysctlNodes, UrandomTakesFourFreshBytesOfAnyQuality)
{
	vxhost::set_rnd_script([](void *buf, uint32_t len, uint32_t mode) {
		std::memset(buf, 0x5a, len);
		return len;
	});
	// Emptied so that the count of one below covers just the read that follows.
	vxhost::rnd_requests().clear();
	EXPECT_EQ(read_int({CTL_KERN, KERN_URND}), 0x5a5a5a5a);
	ASSERT_EQ(vxhost::rnd_requests().size(), 1u);
	EXPECT_EQ(vxhost::rnd_requests()[0].len, 4u);
	EXPECT_EQ(vxhost::rnd_requests()[0].mode, 0u);

	/* A pool that gives fewer bytes is an I/O error, not a half-random value. */
	vxhost::set_rnd_script([](void *, uint32_t, uint32_t) { return 2u; });
	int v;
	size_t len = sizeof(v);
	EXPECT_EQ(req({CTL_KERN, KERN_URND}, &v, &len), EIO);
	vxhost::set_rnd_script(nullptr);
}

TEST_F(SysctlNodes, MessageBuffer)
{
	/* A 10-byte ring that wrapped: the write index is at 5, so "klmno" is oldest. */
	alignas(4) static char area[MSGBUF_HDRSIZE + 10];
	initmsgbuf(area, sizeof(area));
	// Positions 0 to 4 hold the newest text, "pqrst", and 5 to 9 the oldest, so reading in order
	// of age starts at 5 and wraps to 0.
	std::memcpy(msgbufp->msg_bufc, "pqrstklmno", 10);
	msgbufp->msg_bufx = 5;

	EXPECT_EQ(read_int({CTL_KERN, KERN_MSGBUFSIZE}), 10);

	struct { size_t len; std::string text; } rows[] = {
		{64, "klmnopqrst"},	/* more room than the ring: all of it, oldest first */
		{10, "klmnopqrst"},
		{7, "klmnopq"},		/* across the end of the ring */
		{3, "klm"},
		{0, ""},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.len);
		char buf[64] = {};
		size_t len = r.len;
		EXPECT_EQ(req({CTL_KERN, KERN_MSGBUF}, buf, &len), 0);
		EXPECT_EQ(len, r.len);	/* left as the caller gave it */
		// The length cannot tell how much text arrived, since it stays at 64 even when 10 bytes
		// were copied. The comparison therefore takes the smaller of the request and the ring
		// size.
		EXPECT_EQ(std::string(buf, r.len < 10 ? r.len : 10), r.text);
	}
	size_t len = 0;
	// Without a buffer the call is a size query, and here the length does change, to the size of
	// the ring.
	EXPECT_EQ(req({CTL_KERN, KERN_MSGBUF}, nullptr, &len), 0);
	EXPECT_EQ(len, 10u);
	int32_t v = 0;
	EXPECT_EQ(req({CTL_KERN, KERN_MSGBUF}, nullptr, nullptr, &v, sizeof(v)), EPERM);

	/* A damaged header turns logging off. */
	msgbufp->msg_magic = 0x1234;
	char buf[16];
	len = sizeof(buf);
	EXPECT_EQ(req({CTL_KERN, KERN_MSGBUF}, buf, &len), ENXIO);
	EXPECT_EQ(msgbufenabled, 0);
	msgbufp->msg_magic = MSG_MAGIC;
	// The magic number is right again, yet the read still fails: once cleared, msgbufenabled keeps
	// the buffer off.
	EXPECT_EQ(req({CTL_KERN, KERN_MSGBUFSIZE}, buf, &len), ENXIO);
	// The global must not go on pointing at this test's ring.
	msgbufp = nullptr;
}

TEST_F(SysctlNodes, ConsoleDeviceAndDumpOnPanic)
{
	vx::dev_t dev = 0;
	size_t len = sizeof(dev);
	cn_tab = nullptr;
	EXPECT_EQ(req({CTL_KERN, KERN_CONSDEV}, &dev, &len), 0);
	EXPECT_EQ(dev, (vx::dev_t)-1);	/* NODEV */
	struct consdev cd{};
	cd.cn_dev = makedev(8, 0);
	cn_tab = &cd;
	EXPECT_EQ(req({CTL_KERN, KERN_CONSDEV}, &dev, &len), 0);
	EXPECT_EQ(len, 4u);
	EXPECT_EQ(dev, makedev(8, 0));
	// cd lives on this test's stack, so the pointer to it has to be cleared before the test
	// returns.
	cn_tab = nullptr;

	EXPECT_EQ(read_int({CTL_KERN, KERN_DUMP_ON_PANIC}), 1);
	int32_t off = 0;
	EXPECT_EQ(req({CTL_KERN, KERN_DUMP_ON_PANIC}, nullptr, nullptr, &off, 4, 10, false), EPERM);
	EXPECT_EQ(req({CTL_KERN, KERN_DUMP_ON_PANIC}, nullptr, nullptr, &off, 4), 0);
	EXPECT_EQ(dumponpanic, 0);
	dumponpanic = 1;
}

TEST_F(SysctlNodes, ConsoleMagic)
{
	char magic[] = "+++";
	EXPECT_EQ(req({CTL_HW, HW_CNMAGIC}, nullptr, nullptr, magic, sizeof(magic)), 0);
	EXPECT_EQ(read_str({CTL_HW, HW_CNMAGIC}), "+++");
	/* A text the console code cannot compile is its error; the sequence stays. */
	char bad[] = "ab\x27";
	EXPECT_EQ(req({CTL_HW, HW_CNMAGIC}, nullptr, nullptr, bad, sizeof(bad)), EINVAL);
	EXPECT_EQ(read_str({CTL_HW, HW_CNMAGIC}), "+++");
	EXPECT_EQ(req({CTL_HW, HW_CNMAGIC}, nullptr, nullptr, magic, sizeof(magic), 10, false),
	    EPERM);
	// Tells programs that print the node to show its value in hexadecimal.
	EXPECT_TRUE(find({CTL_HW, HW_CNMAGIC})->sysctl_flags & CTLFLAG_HEX);
}

TEST_F(SysctlNodes, RootDeviceAndPartition)
{
	EXPECT_EQ(read_str({CTL_KERN, KERN_ROOT_DEVICE}), "");
	static struct device dv;
	std::memset(&dv, 0, sizeof(dv));
	vx::strlcpy(dv.dv_xname, "wd0", sizeof(dv.dv_xname));
	// Assigned after the tree was built; the next read shows the name, so the node looks at
	// root_device for each request.
	root_device = &dv;
	EXPECT_EQ(read_str({CTL_KERN, KERN_ROOT_DEVICE}), "wd0");
	char name[] = "sd1";
	EXPECT_EQ(req({CTL_KERN, KERN_ROOT_DEVICE}, nullptr, nullptr, name, sizeof(name)), EPERM);
	root_device = nullptr;

	rootdev = (vx::dev_t)-1;	/* NODEV */
	EXPECT_EQ(read_int({CTL_KERN, KERN_ROOT_PARTITION}), 0);
	rootdev = makedev(0, 3);
	EXPECT_EQ(read_int({CTL_KERN, KERN_ROOT_PARTITION}), 3);
	// The partition is the minor number modulo 8, the KERN_MAXPARTITIONS value: 13 gives 5, and
	// 0x1002 below gives 2.
	rootdev = makedev(0, 8 + 5);	/* unit 1, partition 5 */
	EXPECT_EQ(read_int({CTL_KERN, KERN_ROOT_PARTITION}), 5);
	rootdev = makedev(0, 0x1002);	/* minor bits 20-31 count too */
	EXPECT_EQ(read_int({CTL_KERN, KERN_ROOT_PARTITION}), 2);
	rootdev = (vx::dev_t)-1;
}

TEST_F(SysctlNodes, DriverNameTable)
{
	static struct devsw_conv rows[] = {
		{"wd", 0, 3}, {nullptr, -1, -1}, {"averyveryverylongdrivername", -1, 17},
		{"log", -1, 6},
	};
	// Each row holds a name, then the block and the character major number. The records returned
	// have the character major first, so {"wd", 0, 3} comes out as 3, 0, "wd".
	devsw_conv = rows;
	max_devsw_convs = 4;

	size_t len = 0;
	EXPECT_EQ(req({CTL_KERN, KERN_DRIVERS}, nullptr, &len), 0);
	// The size query counts all four rows, including the one without a name. It is an upper bound:
	// the real read skips that row and returns 96 bytes.
	EXPECT_EQ(len, 4u * 32);

	uint8_t buf[4 * 32];
	// The pattern survives in every byte the handler leaves alone, which lets the loop below prove
	// that the space after each name is cleared.
	std::memset(buf, 0xee, sizeof(buf));
	len = sizeof(buf);
	EXPECT_EQ(req({CTL_KERN, KERN_DRIVERS}, buf, &len), 0);
	ASSERT_EQ(len, 3u * 32);
	// A record has 32 bytes: two 4-byte numbers and 24 bytes for the name with its terminator. The
	// long name is cut to 23 characters.
	struct { int32_t cmaj, bmaj; std::string name; } want[] = {
		{3, 0, "wd"}, {17, -1, "averyveryverylongdriver"}, {6, -1, "log"},
	};
	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		int32_t c, b;
		std::memcpy(&c, buf + 32 * i, 4);
		std::memcpy(&b, buf + 32 * i + 4, 4);
		EXPECT_EQ(c, want[i].cmaj);
		EXPECT_EQ(b, want[i].bmaj);
		EXPECT_EQ(std::string((const char *)buf + 32 * i + 8), want[i].name);
		for (size_t k = 8 + want[i].name.size(); k < 32; k++)
			EXPECT_EQ(buf[32 * i + k], 0);
	}

	/* Room for two records: two are written, then ENOMEM. */
	len = 70;
	// 70 bytes hold two records of 32 and 6 bytes more. The third does not fit and no part of it
	// is written, so the length comes back as 64.
	EXPECT_EQ(req({CTL_KERN, KERN_DRIVERS}, buf, &len), ENOMEM);
	EXPECT_EQ(len, 64u);
	EXPECT_EQ(req({CTL_KERN, KERN_DRIVERS, 1}, buf, &len), EINVAL);
	int32_t v = 0;
	// This node rejects a new value with EINVAL, unlike the read-only nodes above, which answer
	// EPERM.
	EXPECT_EQ(req({CTL_KERN, KERN_DRIVERS}, nullptr, nullptr, &v, 4), EINVAL);
	devsw_conv = nullptr;
	max_devsw_convs = 0;
}

TEST_F(SysctlNodes, DiskNodesUseTheDiskRegistry)
{
	EXPECT_EQ(find({CTL_HW, HW_DISKNAMES})->sysctl_func, sysctl_hw_disknames);
	EXPECT_EQ(find({CTL_HW, HW_DISKSTATS})->sysctl_func, sysctl_hw_diskstats);
	/* No disks: an empty name list. */
	char buf[16] = {'x'};
	size_t len = sizeof(buf);
	EXPECT_EQ(req({CTL_HW, HW_DISKNAMES}, buf, &len), 0);
	// Both no bytes at all and a lone terminator count as an empty list.
	EXPECT_LE(len, 1u);
}

TEST_F(SysctlNodes, NotAvailableNodes)
{
	char buf[96 * 2];
	size_t len = sizeof(buf);
	uint8_t q[SYSCTL_NODE_SIZE];
	struct sysctlnode qn;
	std::memset(&qn, 0, sizeof(qn));
	qn.sysctl_flags = SYSCTL_VERSION;
	sysctl_node_encode(&qn, q, true);
	// The profiling node exists and can be queried, but lists no children; a request for something
	// below it is what fails with EOPNOTSUPP.
	EXPECT_EQ(req({CTL_KERN, KERN_PROF, CTL_QUERY}, buf, &len, q, sizeof(q)), 0);
	EXPECT_EQ(len, 0u);
	// The query set the length to 0, so it is restored before the buffer is offered again.
	len = sizeof(buf);
	EXPECT_EQ(req({CTL_KERN, KERN_PROF, 1}, buf, &len), EOPNOTSUPP);
	EXPECT_EQ(req({CTL_KERN, KERN_TIMEX}, buf, &len), EOPNOTSUPP);
	int32_t v = 2;
	EXPECT_EQ(req({CTL_HW, HW_NCPU}, nullptr, nullptr, &v, sizeof(v)), EPERM);
}

TEST_F(SysctlNodes, MaxprocTakesOnlyCountsBelowThePidLimit)
{
	EXPECT_EQ(find({CTL_KERN, KERN_MAXPROC})->sysctl_flags & RWFLAGS, RWFLAGS);
	maxproc = 532;
	EXPECT_EQ(read_int({CTL_KERN, KERN_MAXPROC}), 532);
	// 0 to 29999 is accepted. The rows build on each other: after a refused value, maxproc must
	// still hold the 29999 of the first row.
	struct { int32_t value; int error; int after; } cases[] = {
		{29999, 0, 29999}, {30000, EINVAL, 29999}, {-1, EINVAL, 29999}, {0, 0, 0},
	};
	for (auto &c : cases) {
		EXPECT_EQ(req({CTL_KERN, KERN_MAXPROC}, nullptr, nullptr, &c.value, 4), c.error)
		    << c.value;
		EXPECT_EQ(maxproc, c.after) << c.value;
	}
	int32_t v = 100;
	EXPECT_EQ(req({CTL_KERN, KERN_MAXPROC}, nullptr, nullptr, &v, 4, 10, false), EPERM);
	EXPECT_EQ(maxproc, 0);
	maxproc = 532;
}

TEST_F(SysctlNodes, ForkfsleepInMillisecondsStoredInTicks)
{
	hz = 100;
	forkfsleep = 0;
	// At 100 Hz a tick lasts 10 ms. A request for 5 ms is stored as 1 tick, not 0, and reads back
	// as 10. The upper limit is 20000 ms, or 2000 ticks, which the two refused values leave in
	// place.
	struct { int32_t value; int error; int ticks; int shown; } cases[] = {
		{5, 0, 1, 10}, {0, 0, 0, 0}, {1000, 0, 100, 1000}, {20000, 0, 2000, 20000},
		{20001, EINVAL, 2000, 20000}, {-1, EINVAL, 2000, 20000},
	};
	for (auto &c : cases) {
		EXPECT_EQ(req({CTL_KERN, KERN_FORKFSLEEP}, nullptr, nullptr, &c.value, 4), c.error)
		    << c.value;
		EXPECT_EQ(forkfsleep, c.ticks) << c.value;
		EXPECT_EQ(read_int({CTL_KERN, KERN_FORKFSLEEP}), c.shown) << c.value;
	}
	forkfsleep = 0;
}

TEST_F(SysctlNodes, NtptimeIsTheRecordOfNtpGettime)
{
	const struct sysctlnode *n = find({CTL_KERN, KERN_NTPTIME});
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(SYSCTL_TYPE(n->sysctl_flags), CTLTYPE_STRUCT);
	EXPECT_EQ(n->sysctl_size, 16u);

	ntp_init();
	vx::time = {1700000000, 250000};
	// Both error figures are set after ntp_init(), so the record has to show these values and not
	// whatever the initialisation left.
	time_maxerror = 7000;
	time_esterror = 300;
	int32_t rec[4] = {};
	size_t len = sizeof(rec);
	EXPECT_EQ(req({CTL_KERN, KERN_NTPTIME}, rec, &len), 0);
	// Four 32-bit values: seconds, microseconds, maximum error and estimated error.
	EXPECT_EQ(len, 16u);
	EXPECT_EQ(rec[0], 1700000000);
	EXPECT_GE(rec[1], 250000);	/* microtime never answers the same twice */
	EXPECT_LT(rec[1], 250010);
	EXPECT_EQ(rec[2], 7000);
	EXPECT_EQ(rec[3], 300);
	EXPECT_EQ(req({CTL_KERN, KERN_NTPTIME}, nullptr, nullptr, rec, sizeof(rec)), EPERM);
	ntp_init();
}

TEST_F(SysctlNodes, VersionModelAndUserMemory)
{
	// The trailing newline is part of the version text and is returned with it.
	EXPECT_EQ(read_str({CTL_KERN, KERN_VERSION}), "Vorlix 3.0 (TEST)\n");
	/* The board names the model after the tree was built. */
	strlcpy(cpu_model, "Algorithmics P-5064", sizeof(cpu_model));
	EXPECT_EQ(read_str({CTL_HW, HW_MODEL}), "Algorithmics P-5064");
	EXPECT_EQ(req({CTL_HW, HW_MODEL}, nullptr, nullptr, "x", 2), EPERM);

	// User memory is the physical pages less the wired ones, in bytes: 15384 pages give 63012864.
	// In the second row the difference is 0x100000 pages, too much for 32 bits, so the narrow node
	// answers -1.
	struct { int pages, wired; int64_t mem32, mem64; } cases[] = {
		{16384, 1000, (16384 - 1000) * 4096LL, (16384 - 1000) * 4096LL},
		{0x100000 + 5, 5, -1, 0x100000LL * 4096},	/* exactly 4 GB unwired */
	};
	/*
	 * uvmexp is the running VM's: the rows set its wired count for a kernel request, and
	 * a user request's own wired buffer (one page) counts as wired while it is answered.
	 */
	const int vm_wired = uvmexp.wired;
	for (auto &c : cases) {
		physmem = c.pages;
		uvmexp.wired = c.wired;
		// Process id 0 makes this a kernel request. It wires no user buffer, so the wired count is
		// just the one from the row.
		EXPECT_EQ(read_int({CTL_HW, HW_USERMEM}, 4, 0), c.mem32) << c.pages << " " << c.wired;
		EXPECT_EQ(read_int({CTL_HW, HW_USERMEM64}, 8, 0), c.mem64) << c.pages << " " << c.wired;
	}
	physmem = 16384;
	uvmexp.wired = 1000;
	// The same read as a user request has one more page wired, its own buffer: 15383 pages, or
	// 63008768 bytes.
	EXPECT_EQ(read_int({CTL_HW, HW_USERMEM}), (16384 - 1000 - 1) * 4096LL);
	EXPECT_EQ(uvmexp.wired, 1000);	/* unwired again after the request */
	// The running VM keeps counting from this number, so its own value must be back before
	// TearDown() frees the address space.
	uvmexp.wired = vm_wired;
}

} // namespace
