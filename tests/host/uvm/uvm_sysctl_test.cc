// The vm sysctl nodes through the sysctl engine: the records, and the percentage rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "machine/host.h"
#include "kern/sysctl_host.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/proc.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_meter.h"
#include "uvm/uvm_page.h"

namespace vx {
/* What the page layer, kernel malloc and the process records provide. */
struct uvmexp uvmexp;
// ReadOnlyNodesAndValues expects to read this same 2048 back through VM_NKMEMPAGES, so the two
// must change together.
int nkmempages = 2048;
int vm_page_zero_enable;
ListHead<lwp> alllwp;
struct lwp lwp0;
struct proc proc0;
void proclist_lock_read(void) {}
void proclist_unlock_read(void) {}
} // namespace vx

using namespace vx;

namespace {

// Each test gets a freshly built sysctl tree, a zeroed uvmexp and a current LWP whose process has
// its own credentials.
class VmNodes : public ::testing::Test {
protected:
	struct pcred cred{};
	struct proc proc{};
	struct lwp user{};

	void SetUp() override
	{
		// Being static, the copy is taken once, before the first sysctl_init adds to the root.
		// Later runs free the grown tree and put this initial root back, so sysctl_init starts
		// from the same state each time.
		static const struct sysctlnode pristine = sysctl_root;
		sysctl_free(&sysctl_root);
		vxhost::reset();
		vxhost::sysctl_standin_reset();
		proc.p_cred = &cred;
		proc.p_pid = 10;
		user.l_proc = &proc;
		user.l_lid = 1;
		curlwp = &user;
		uvmexp = {};
		sysctl_root = pristine;
		sysctl_init();
	}
	void TearDown() override { sysctl_free(&sysctl_root); }

	// Sends one request by its numeric path and returns the engine's error number, 0 for success.
	// On a read, oldlen carries the buffer size in and the stored length out.
	int req(std::vector<int> path, void *old, size_t *oldlen, const void *nw = nullptr,
	    size_t newlen = 0)
	{
		vxhost::set_superuser(true);
		/*
		 * A read is made as the kernel: its buffer is kernel memory here, and this test
		 * links no VM to wire a user's. A change alone is the (privileged) user's.
		 */
		struct lwp *l = old != nullptr ? nullptr : &user;
		return old_sysctl(path.data(), (u_int)path.size(), old, oldlen, nw, newlen, l);
	}
	int write_int(int num, int v) { return req({CTL_VM, num}, nullptr, nullptr, &v, sizeof v); }
};

TEST_F(VmNodes, UvmexpCutToTheBuffer)
{
	// Word i gets the value 3i + 1, so no two words match and a record copied from the wrong
	// offset fails the comparison.
	for (size_t i = 0; i < sizeof uvmexp / 4; i++)
		reinterpret_cast<int32_t *>(&uvmexp)[i] = (int32_t)(i * 3 + 1);
	unsigned char buf[400];
	::memset(buf, 0xee, sizeof buf);
	size_t len = 100;
	// A short buffer is not an error here: the first 100 bytes are stored, the length stays 100,
	// and the guard byte at index 100 keeps its 0xee.
	ASSERT_EQ(req({CTL_VM, VM_UVMEXP}, buf, &len), 0);
	EXPECT_EQ(len, 100u);
	EXPECT_EQ(::memcmp(buf, &uvmexp, 100), 0);
	EXPECT_EQ(buf[100], 0xee);
	len = sizeof buf;
	ASSERT_EQ(req({CTL_VM, VM_UVMEXP}, buf, &len), 0);
	EXPECT_EQ(len, 376u);
}

TEST_F(VmNodes, Uvmexp2WidensAndEndsInZero)
{
	uvmexp.pagesize = 4096;
	// A negative count shows that widening to 64 bits extends the sign: a zero-extended value
	// would read as 4294967293.
	uvmexp.faults = -3;
	int64_t out[80];
	::memset(out, 0x55, sizeof out);
	size_t len = sizeof out;
	ASSERT_EQ(req({CTL_VM, VM_UVMEXP2}, out, &len), 0);
	// 616 bytes are 77 values of 8 bytes, so index 76 is the last one. The 0x55 fill means its
	// zero must have been written.
	EXPECT_EQ(len, 616u);
	EXPECT_EQ(out[0], 4096);
	EXPECT_EQ(out[24], -3);
	EXPECT_EQ(out[76], 0);
}

TEST_F(VmNodes, Percentages)
{
	// The percentage is kept beside a fraction in 256ths: 50 becomes 50 * 256 / 100 = 128, and 100
	// becomes 256. The refused values 101 and -1 must leave both at zero.
	struct { int num; int value; int error; int32_t *pct, *frac; int pct_after, frac_after; }
	    cases[] = {
		{VM_ANONMAX, 101, EINVAL, &uvmexp.anon_max_pct, &uvmexp.anon_max, 0, 0},
		{VM_ANONMAX, -1, EINVAL, &uvmexp.anon_max_pct, &uvmexp.anon_max, 0, 0},
		{VM_ANONMAX, 100, 0, &uvmexp.anon_max_pct, &uvmexp.anon_max, 100, 256},
		{VM_FILEMAX, 50, 0, &uvmexp.file_max_pct, &uvmexp.file_max, 50, 128},
	};
	for (const auto &c : cases) {
		uvmexp = {};
		EXPECT_EQ(write_int(c.num, c.value), c.error) << c.num << " " << c.value;
		EXPECT_EQ(*c.pct, c.pct_after);
		EXPECT_EQ(*c.frac, c.frac_after);
	}

	uvmexp = {};
	uvmexp.anon_min_pct = 10;
	uvmexp.exec_min_pct = 5;
	uvmexp.file_min_pct = 10;
	// The three minimums may total 95 at most: 81 + 5 + 10 = 96 is refused and leaves the old 10,
	// while 80 + 5 + 10 = 95 is accepted.
	EXPECT_EQ(write_int(VM_ANONMIN, 81), EINVAL);
	EXPECT_EQ(uvmexp.anon_min_pct, 10);
	EXPECT_EQ(write_int(VM_ANONMIN, 80), 0);
	EXPECT_EQ(uvmexp.anon_min_pct, 80);
	// 80 * 256 / 100 is 204.8, cut to 204.
	EXPECT_EQ(uvmexp.anon_min, 204);
}

TEST_F(VmNodes, ReadOnlyNodesAndValues)
{
	int v = 7;
	for (int num : {VM_NKMEMPAGES, VM_MAXSLP, VM_USPACE, VM_UVMEXP})
		EXPECT_NE(req({CTL_VM, num}, nullptr, nullptr, &v, sizeof v), 0) << num;
	int got = 0;
	size_t len = sizeof got;
	ASSERT_EQ(req({CTL_VM, VM_USPACE}, &got, &len), 0);
	EXPECT_EQ(got, 8192);
	ASSERT_EQ(req({CTL_VM, VM_MAXSLP}, &got, &len), 0);
	EXPECT_EQ(got, 20);
	ASSERT_EQ(req({CTL_VM, VM_NKMEMPAGES}, &got, &len), 0);
	EXPECT_EQ(got, 2048);

	struct vm_totals t;
	len = sizeof t;
	uvmexp.vmpages = 10;
	uvmexp.free = 4;
	ASSERT_EQ(req({CTL_VM, VM_METER}, &t, &len), 0);
	EXPECT_EQ(len, 48u);
	// The real total is the managed pages less the free ones: 10 - 4 = 6.
	EXPECT_EQ(t.real_total, 6);
	struct loadavg la;
	len = sizeof la;
	ASSERT_EQ(req({CTL_VM, VM_LOADAVG}, &la, &len), 0);
	EXPECT_EQ(len, 16u);
}

TEST_F(VmNodes, IdlezeroByName)
{
	const struct sysctlnode *vm = nullptr;
	for (u_int i = 0; i < sysctl_root.sysctl_clen; i++)
		if (sysctl_root.sysctl_child[i].sysctl_num == CTL_VM)
			vm = &sysctl_root.sysctl_child[i];
	ASSERT_NE(vm, nullptr);
	const struct sysctlnode *iz = nullptr;
	for (u_int i = 0; i < vm->sysctl_clen; i++)
		if (std::strcmp(vm->sysctl_child[i].sysctl_name, "idlezero") == 0)
			iz = &vm->sysctl_child[i];
	ASSERT_NE(iz, nullptr);
	EXPECT_EQ(vm->sysctl_clen, 14u);
	// The write uses the number found in the node itself, so the test holds whatever number
	// idlezero was given.
	ASSERT_EQ(write_int(iz->sysctl_num, 1), 0);
	EXPECT_EQ(vm_page_zero_enable, 1);
}

} // namespace
