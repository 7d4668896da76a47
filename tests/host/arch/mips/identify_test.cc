// The processor report of the CPU's attachment and the machdep sysctl nodes.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "machine/host.h"
#include "kern/sysctl_host.h"

#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "machine/cache.h"
#include "machine/cpu.h"
#include "machine/cpu_table.h"
#include "machine/locore.h"
#include "kern/device.h"
#include "vorir/mainbusvar.h"

namespace vx {
/* What the start-up sets before the CPU attaches. */
uint32_t cpu_id, fpu_id;
int cpu_arch, mips_num_tlb_entries, mips_has_llsc;

/* The two handlers the nodes hand their requests to, owned by the kern subtree. */
int consdev_calls, root_device_calls;
// Serves the request by copying the registered node, pointing the copy at a local value and
// letting sysctl_lookup do the transfer; the const node stays as it was. The local d has to
// outlive only that call. The counter lets a test see that the node really dispatched here.
int sysctl_consdev(SYSCTLFN_ARGS)
{
	consdev_calls++;
	struct sysctlnode node = *rnode;
	dev_t d = 0x1234;
	node.sysctl_data = &d;
	node.sysctl_size = sizeof d;
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}
int sysctl_root_device(SYSCTLFN_ARGS)
{
	root_device_calls++;
	struct sysctlnode node = *rnode;
	// The array holds four bytes, since sizeof counts the terminating NUL, so a reader gets a
	// complete C string.
	static char devname[] = "wd0";
	node.sysctl_data = devname;
	node.sysctl_size = sizeof devname;
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}
} // namespace vx

using namespace vx;

namespace {

/* The simulated board's R5000: 32 KB, 32-byte lines, two ways, both primaries. */
void r5000_caches()
{
	mips_picache_size = mips_pdcache_size = 32 * 1024;
	mips_picache_line_size = mips_pdcache_line_size = 32;
	mips_picache_ways = mips_pdcache_ways = 2;
	// With the secondary sizes at zero the report has no L2 line, which is why the expected text
	// ends after the L1 data cache.
	mips_sdcache_size = mips_sdcache_line_size = mips_sdcache_ways = 0;
	mips_sicache_ways = 0;
}

// Sets the globals that cpu_identify reads, runs it and returns everything it printed. The cache
// geometry is set again on each call, so values left by another test do not reach the report.
std::string identify(uint32_t prid, uint32_t fcr0, int arch = CPU_ARCH_MIPS4, int ntlb = 48)
{
	vxhost::reset();
	vxhost::console_clear();
	cpu_id = prid;
	fpu_id = fcr0;
	cpu_arch = arch;
	mips_num_tlb_entries = ntlb;
	r5000_caches();
	cpu_identify();
	return vxhost::console();
}

// The TLB count is printed on the instruction cache line, so this text matches only when
// identify() runs with 48 entries.
const char R5000_CACHES[] =
    "cpu0: 32KB/32B 2-way set-associative L1 Instruction cache, 48 TLB entries\n"
    "cpu0: 32KB/32B 2-way set-associative write-back L1 Data cache\n";

TEST(CpuIdentify, GoldenLines)
{
	// The low byte of each id is the revision, one hex digit on each side of the dot: 0x2320 gives
	// 2.0 and 0x0440 gives 4.0. An FPU id of 0 selects the software emulation text, and 0x3f00
	// falls through to the unknown type.
	struct Case { uint32_t prid, fcr0; int arch; std::string first; } cases[] = {
		{0x2320, 0x2320, CPU_ARCH_MIPS4,
		    "MIPS R5000 CPU (0x2320) Rev. 2.0 with built-in FPU Rev. 2.0\n"},
		{0x0440, 0x0500, CPU_ARCH_MIPS3,
		    "MIPS R4400 CPU (0x440) Rev. 4.0 with MIPS R4010 FPC Rev. 0.0\n"},
		{0x2020, 0x2020, CPU_ARCH_MIPS3,
		    "QED R4600 Orion CPU (0x2020) Rev. 2.0 with built-in FPU Rev. 2.0\n"},
		{0x2320, 0, CPU_ARCH_MIPS4,
		    "MIPS R5000 CPU (0x2320) Rev. 2.0 with software emulated floating point\n"},
		{0x2320, 0x3f00, CPU_ARCH_MIPS4,
		    "MIPS R5000 CPU (0x2320) Rev. 2.0 with unknown FPC type (0x3f00) Rev. 0.0\n"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(identify(c.prid, c.fcr0, c.arch), c.first + R5000_CACHES) << std::hex << c.prid;
}

TEST(CpuIdentify, PrehistoricPridWithTopBitsSet)
{
	std::string out = identify(0x01002320, 0x2320);
	EXPECT_EQ(out.rfind("MIPS R5000 CPU (0x1002320) Rev. 2.0 with built-in FPU Rev. 2.0\n"
	    "cpu0: NOTE: top 8 bits of prehistoric PRID not 0!\n", 0), 0u) << out;
	/* Then one line for the operator, then the caches. */
	size_t note_end = out.find("not 0!\n") + 7;
	size_t report_end = out.find('\n', note_end);
	// This must stop the test: with npos, report_end + 1 would wrap to 0 and the last comparison
	// would run over the whole output.
	ASSERT_NE(report_end, std::string::npos);
	EXPECT_EQ(out.substr(0, 5), "MIPS ");
	EXPECT_EQ(out.substr(note_end, 6), "cpu0: ");
	EXPECT_EQ(out.substr(report_end + 1), R5000_CACHES);
}

TEST(CpuIdentify, NoInstructionCacheAndASecondaryCache)
{
	vxhost::reset();
	vxhost::console_clear();
	cpu_id = 0x2320;
	fpu_id = 0x2320;
	cpu_arch = CPU_ARCH_MIPS4;
	mips_num_tlb_entries = 48;
	r5000_caches();
	// Only the line size is cleared and the cache size stays at 32 KB. That is enough to drop the
	// instruction cache text and leave the TLB count on a line of its own.
	mips_picache_line_size = 0;
	mips_sdcache_size = 512 * 1024;
	mips_sdcache_line_size = 32;
	mips_sdcache_ways = 1;
	mips_sdcache_write_through = 1;
	mips_scache_unified = 1;
	cpu_identify();
	EXPECT_EQ(vxhost::console(),
	    "MIPS R5000 CPU (0x2320) Rev. 2.0 with built-in FPU Rev. 2.0\n"
	    "cpu0: 48 TLB entries\n"
	    "cpu0: 32KB/32B 2-way set-associative write-back L1 Data cache\n"
	    "cpu0: 512KB/32B direct-mapped write-through L2 Unified cache\n");
	// r5000_caches() does not touch the write-through and unified flags, so they have to be
	// cleared here or they would carry over into later tests.
	mips_sdcache_size = mips_sdcache_line_size = mips_sdcache_ways = 0;
	mips_sdcache_write_through = mips_scache_unified = 0;
}

TEST(CpuIdentify, CpuAttachmentOnTheMainBus)
{
	vxhost::reset();
	vxhost::console_clear();
	cpu_id = fpu_id = 0x2320;
	cpu_arch = CPU_ARCH_MIPS4;
	mips_num_tlb_entries = 48;
	r5000_caches();
	struct mainbus_attach_args cpu = {"cpu", nullptr, -1, -1};
	struct mainbus_attach_args other = {"vtpbc", nullptr, 0x1ef00000, -1};
	EXPECT_EQ((*cpu_ca.ca_match)(nullptr, nullptr, &cpu), 1);
	EXPECT_EQ((*cpu_ca.ca_match)(nullptr, nullptr, &other), 0);
	struct device self {};
	(*cpu_ca.ca_attach)(nullptr, &self, &cpu);
	EXPECT_EQ(vxhost::console(),
	    std::string(": MIPS R5000 CPU (0x2320) Rev. 2.0 with built-in FPU Rev. 2.0\n") +
	    R5000_CACHES);
}

TEST(CpuIdentify, ImpossibleIsaLevelPanics)
{
	try {
		identify(0x2320, 0x2320, CPU_ARCH_MIPS2);
		// Reached only if cpu_identify returns; the host panic arrives as a C++ exception.
		ADD_FAILURE() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "cpu_identify: impossible");
	}
}

class Machdep : public ::testing::Test {
protected:
	struct pcred cred{};
	struct proc proc{};
	struct lwp user{};

	void SetUp() override
	{
		// Initialised once, in the first SetUp, before a test has called sysctl_init. Later tests
		// copy this empty root back after TearDown has freed the populated tree.
		static const struct sysctlnode pristine = sysctl_root;
		vxhost::reset();
		vxhost::sysctl_standin_reset();
		proc.p_cred = &cred;
		proc.p_pid = 10;
		user.l_proc = &proc;
		user.l_lid = 1;
		curlwp = &user;
		sysctl_root = pristine;
	}
	void TearDown() override { sysctl_free(&sysctl_root); }

	const struct sysctlnode *node(std::vector<int> path)
	{
		const struct sysctlnode *rnode = nullptr;
		int ni = 0;
		EXPECT_EQ(sysctl_locate(&user, path.data(), (u_int)path.size(), &rnode, &ni), 0);
		return rnode;
	}
	/* Read as the kernel: the buffers are kernel memory here, and this test links no VM. */
	int get(std::vector<int> path, void *old, size_t *len)
	{
		return old_sysctl(path.data(), (u_int)path.size(), old, len, nullptr, 0, nullptr);
	}
};

TEST_F(Machdep, NodesNumbersTypesAndValues)
{
	// Has to precede sysctl_init: the node is CTLFLAG_IMMEDIATE, so it carries the value itself
	// and not a pointer to this variable.
	mips_has_llsc = 1;
	sysctl_init();

	struct Case { int num; const char *name; int type; } cases[] = {
		{CTL_MACHDEP, "machdep", CTLTYPE_NODE},
		{1, "console_device", CTLTYPE_STRUCT},
		{3, "root_device", CTLTYPE_STRING},
		{4, "llsc", CTLTYPE_INT},
	};
	for (const Case &c : cases) {
		std::vector<int> path = {CTL_MACHDEP};
		// The first row looks up the one-element path {CTL_MACHDEP}; the others append their
		// number, so llsc is {CTL_MACHDEP, 4}.
		if (c.num != CTL_MACHDEP)
			path.push_back(c.num);
		const struct sysctlnode *n = node(path);
		ASSERT_NE(n, nullptr) << c.name;
		EXPECT_STREQ(n->sysctl_name, c.name);
		EXPECT_EQ(SYSCTL_TYPE(n->sysctl_flags), (uint32_t)c.type) << c.name;
		EXPECT_TRUE(n->sysctl_flags & CTLFLAG_PERMANENT) << c.name;
		EXPECT_FALSE(n->sysctl_flags & CTLFLAG_READWRITE) << c.name;
	}

	int llsc = -1;
	size_t len = sizeof llsc;
	EXPECT_EQ(get({CTL_MACHDEP, 4}, &llsc, &len), 0);
	EXPECT_EQ(llsc, 1);
	EXPECT_EQ(len, sizeof llsc);
	EXPECT_TRUE(node({CTL_MACHDEP, 4})->sysctl_flags & CTLFLAG_IMMEDIATE);

	vx::dev_t d = 0;
	len = sizeof d;
	EXPECT_EQ(get({CTL_MACHDEP, 1}, &d, &len), 0);
	EXPECT_EQ(d, 0x1234u);
	// SetUp does not reset the counters, so the absolute count holds because no other test here
	// reads this node. A new test that does should compare differences.
	EXPECT_EQ(consdev_calls, 1);

	char name[16] = {};
	len = sizeof name;
	EXPECT_EQ(get({CTL_MACHDEP, 3}, name, &len), 0);
	EXPECT_STREQ(name, "wd0");
	EXPECT_EQ(root_device_calls, 1);
}

TEST_F(Machdep, LlscReflectsTheStartUpValue)
{
	mips_has_llsc = 0;
	sysctl_init();
	// Starting from -1 tells a value of 0 that was really copied out from a read that wrote
	// nothing.
	int llsc = -1;
	size_t len = sizeof llsc;
	EXPECT_EQ(get({CTL_MACHDEP, 4}, &llsc, &len), 0);
	EXPECT_EQ(llsc, 0);
}

} // namespace
