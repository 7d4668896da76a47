// The old information, limit and host calls, and the stack gap and flag table they share,
// over the process world.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "proc_world.h"
#include "machine/host.h"

#include "compat/common/compat_util.h"
#include "compat/common/kern_info_43.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/kernel.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sysctl.h"
#include "kern/sysent.h"
#include "uvm/uvm_km.h"

namespace vx {
// A const object at namespace scope is local to its file unless declared extern, and the code
// under test has to link to these.
extern const char ostype[] = "Vorlix";
extern const char osrelease[] = "3.0";
extern const char version[] = "Vorlix 3.0 (TEST)\n";
char cpu_model[128] = "Algorithmics P-5064";
char hostname[MAXHOSTNAMELEN] = "board";
int hostnamelen = 5;
int hostid;
} // namespace vx

using namespace vx;

namespace {

class OldInfo : public ::testing::Test {
protected:
	ProcWorld w;
	proc *p = nullptr;
	register_t rv[2] = {};
	void SetUp() override
	{
		w.boot();
		p = w.spawn(&proc0);
	}
	void TearDown() override { w.leave(p); }
	int call(sy_call_t *fn, const void *a) { return w.call(p, fn, a, rv); }
};

TEST_F(OldInfo, TheStackGapLiesBelowTheTrampoline)
{
	static char tramp[40];
	struct emul e = *p->p_emul;
	// The gap ends where the 40-byte trampoline begins, right below p_psstr, so both fields must
	// be set to give a known end.
	e.e_sigcode = tramp;
	e.e_esigcode = tramp + sizeof(tramp);
	const struct emul *saved = p->p_emul;
	p->p_emul = &e;
	p->p_psstr = 0x7fffe000;
	const uaddr32_t end = 0x7fffe000 - 40;
	EXPECT_EQ(stackgap_init(p, 0), stackgap_init(p, STACKGAPLEN));
	// A length of 0 stands for the full STACKGAPLEN, 4096. The start is rounded down to 8 bytes:
	// for 13 bytes, 0x7fffdfd8 - 13 = 0x7fffdfcb becomes 0x7fffdfc8.
	EXPECT_EQ(stackgap_init(p, 0), (end - 4096) & ~7u);
	EXPECT_EQ(stackgap_init(p, 13), (end - 13) & ~7u);
	uaddr32_t cur = stackgap_init(p, 0);
	const uaddr32_t a = stackgap_alloc(p, &cur, 5);
	const uaddr32_t b = stackgap_alloc(p, &cur, 3);
	// The 5 bytes are rounded up to 8, which keeps the next piece aligned.
	EXPECT_EQ(b - a, 8u);
	/* The rest of the gap, then nothing more: the cursor stays. */
	const uaddr32_t rest = end - cur;
	// An allocation that ends exactly at the end of the gap still fits.
	EXPECT_NE(stackgap_alloc(p, &cur, rest), 0u);
	const uaddr32_t at_end = cur;
	EXPECT_EQ(stackgap_alloc(p, &cur, 1), 0u);
	EXPECT_EQ(cur, at_end);
	EXPECT_THROW(stackgap_init(p, 4097), vxhost::Panic);
	// e is a local, so the process must stop pointing at it before the test returns.
	p->p_emul = saved;
}

TEST_F(OldInfo, FlagTranslationTakesEachMatchingRow)
{
	// A row is a mask, the value expected under it and the flag to give; the row of zeros ends the
	// table. For 0x5, 0x5 & 0x3 is 0x1, so the first row matches and 0x4 is left over.
	const struct emul_flags rows[] = {{0x3, 0x1, 0x100}, {0x3, 0x2, 0x200}, {0, 0, 0}};
	uint32_t rest = 0;
	EXPECT_EQ(emul_flags_translate(rows, 0x5, &rest), 0x100u);
	EXPECT_EQ(rest, 0x4u);
	EXPECT_EQ(emul_flags_translate(rows, 0x2, nullptr), 0x200u);
	// 0x3 under the mask equals neither 0x1 nor 0x2, so no row matches and the bits stay in the
	// remainder.
	EXPECT_EQ(emul_flags_translate(rows, 0x3, &rest), 0u);
	EXPECT_EQ(rest, 0x3u);
}

TEST_F(OldInfo, LimitsInThirtyTwoBits)
{
	auto *ul = vxhost::user_new<struct rlimit_43>();
	struct rlimit &nofile = p->p_limit->pl_rlimit[RLIMIT_NOFILE];
	struct rlimit &core = p->p_limit->pl_rlimit[RLIMIT_CORE];
	core.rlim_cur = core.rlim_max = RLIM_INFINITY;
	struct compat_43_sys_getrlimit_args g = {RLIMIT_CORE, vxhost::uaddr(ul)};
	ASSERT_EQ(call(compat_43_sys_getrlimit, &g), 0);
	// Infinity does not fit the old 32-bit field and reads as its largest positive value.
	EXPECT_EQ(ul->rlim_cur, 0x7fffffff);
	EXPECT_EQ(ul->rlim_max, 0x7fffffff);
	struct compat_43_sys_getrlimit_args bad = {10, vxhost::uaddr(ul)};
	EXPECT_EQ(call(compat_43_sys_getrlimit, &bad), EINVAL);
	bad.which = -1;
	EXPECT_EQ(call(compat_43_sys_getrlimit, &bad), EINVAL);
	/* A limit past 32 bits reads as its low word. */
	core.rlim_cur = 0x100000005LL;
	ASSERT_EQ(call(compat_43_sys_getrlimit, &g), 0);
	EXPECT_EQ(ul->rlim_cur, 5);

	/* Set: -1 is infinite again; other values are sign-extended. */
	*ul = {1000, -1};
	struct compat_43_sys_setrlimit_args s = {RLIMIT_CORE, vxhost::uaddr(ul)};
	ASSERT_EQ(call(compat_43_sys_setrlimit, &s), 0);
	// Looked up through p->p_limit again, not through core, so the check holds even if the call
	// gave the process another limit structure.
	EXPECT_EQ(p->p_limit->pl_rlimit[RLIMIT_CORE].rlim_cur, 1000);
	EXPECT_EQ(p->p_limit->pl_rlimit[RLIMIT_CORE].rlim_max, RLIM_INFINITY);
	*ul = {-1, -1};
	ASSERT_EQ(call(compat_43_sys_setrlimit, &s), 0);
	EXPECT_EQ(p->p_limit->pl_rlimit[RLIMIT_CORE].rlim_cur, RLIM_INFINITY);

	/* The descriptor table: the smaller of the soft limit and the system's. */
	const int saved = maxfiles;
	maxfiles = 1000;
	p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur = 64;
	ASSERT_EQ(call(compat_43_sys_getdtablesize, nullptr), 0);
	EXPECT_EQ(rv[0], 64);
	maxfiles = 40;
	ASSERT_EQ(call(compat_43_sys_getdtablesize, nullptr), 0);
	EXPECT_EQ(rv[0], 40);
	// maxfiles is a global, so later tests need its old value back.
	maxfiles = saved;
	(void)nofile;
}

TEST_F(OldInfo, HostIdIsTheSuperUsers)
{
	struct compat_43_sys_sethostid_args s = {0x1234};
	p->p_cred->pc_ucred->cr_uid = 0;
	ASSERT_EQ(call(compat_43_sys_sethostid, &s), 0);
	ASSERT_EQ(call(compat_43_sys_gethostid, nullptr), 0);
	EXPECT_EQ(rv[0], 0x1234);
	p->p_cred->pc_ucred->cr_uid = 100;
	s.hostid = 7;
	EXPECT_EQ(call(compat_43_sys_sethostid, &s), EPERM);
	// The refused call must not have changed the id set by the super-user.
	EXPECT_EQ(hostid, 0x1234);
	struct compat_12_sys_reboot_args r = {0};
	EXPECT_EQ(call(compat_12_sys_reboot, &r), EPERM);
}

TEST_F(OldInfo, SystemInformationRecord)
{
	auto *usize = vxhost::user_new<int32_t>();
	/* Without a buffer: the size, the header and six strings with their NULs. */
	*usize = 0;
	struct compat_43_sys_getkerninfo_args a = {0x6500, 0, vxhost::uaddr(usize), 0};
	ASSERT_EQ(call(compat_43_sys_getkerninfo, &a), 0);
	const std::string strs[] = {"vorir", "Algorithmics P-5064", "Vorlix", "3.0",
	    "Vorlix 3.0 (TEST)\n", "board"};
	// The header is 22 words of 4 bytes, 88, and the six terminating NULs make 94. The strings add
	// 5 + 19 + 6 + 3 + 18 + 5 = 56, so the size wanted is 150.
	size_t want = 94;
	for (auto &s : strs)
		want += s.size();
	EXPECT_EQ(*usize, (int32_t)want);
	EXPECT_EQ(rv[0], (register_t)want);

	/* With room: the header's offsets name the strings, in order. */
	auto *buf = static_cast<uint8_t *>(vxhost::user_low(1024));
	*usize = 1024;
	a.where = vxhost::uaddr(buf);
	ASSERT_EQ(call(compat_43_sys_getkerninfo, &a), 0);
	EXPECT_EQ(*usize, (int32_t)want);
	int32_t hdr[22];
	::memcpy(hdr, buf, sizeof(hdr));
	// The first string starts right behind the header; offsets count from the start of the buffer.
	EXPECT_EQ(hdr[0], 88);
	// The header words that hold string offsets, in the order of strs.
	const int words[] = {0, 1, 8, 9, 12, 21};
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(std::string(reinterpret_cast<char *>(buf) + hdr[words[i]]), strs[i]) << i;
	EXPECT_EQ(hdr[2], 1);
	EXPECT_EQ(hdr[3], 40);
	EXPECT_EQ(hdr[7], 4096);
	EXPECT_EQ(hdr[10], 199905);
	EXPECT_EQ(hdr[11], 199009);
	EXPECT_EQ(hdr[13], hz);
	EXPECT_EQ(hdr[15], 16);
	EXPECT_EQ(hdr[16], 262144);
	EXPECT_EQ(hdr[17], 64);
	EXPECT_EQ(hdr[18], 160);
	// Memory is given in bytes, from a count of 4096-byte pages.
	EXPECT_EQ(hdr[5], physmem * 4096);
	EXPECT_EQ(hdr[6], hdr[5]);

	/* Too small for all of it: nothing written, the full size told, ENOMEM. */
	::memset(buf, 0xa5, 1024);
	*usize = (int32_t)want - 1;
	// One byte short is enough for a refusal. The fill at the first and the last byte of the
	// record shows that no partial copy was made.
	EXPECT_EQ(call(compat_43_sys_getkerninfo, &a), ENOMEM);
	EXPECT_EQ(*usize, (int32_t)want);
	EXPECT_EQ(buf[0], 0xa5);
	EXPECT_EQ(buf[want - 1], 0xa5);

	/* An operation without a mapping. */
	a.op = 0x0700;
	EXPECT_EQ(call(compat_43_sys_getkerninfo, &a), EOPNOTSUPP);
}

} // namespace
