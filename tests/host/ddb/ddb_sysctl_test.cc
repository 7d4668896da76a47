// The debugger's variables in the sysctl tree: numbers, flags, reads and writes, and the
// tab-stop width kept positive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host.h"

#include "ddb/ddb.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/prf_services.h"
#include "kern/sysctl.h"
#include "kern/systm.h"

using namespace vx;

namespace {

const struct sysctlnode *
child(const struct sysctlnode *n, int num)
{
	for (u_int i = 0; i < n->sysctl_clen; i++)
		if (n->sysctl_child[i].sysctl_num == num)
			return &n->sysctl_child[i];
	return nullptr;
}

class DdbSysctlTest : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		static struct proc proc{};
		static struct lwp kernel{};
		kernel.l_proc = &proc;
		kernel.l_lid = 1;
		curlwp = &kernel;	/* the tree's lock asks who holds it */
		sysctl_init();
	}
	void SetUp() override
	{
		db_radix = 16;
		db_tab_stop_width = 8;
	}
	int get(int num, int32_t *v)
	{
		int path[2] = {CTL_DDB, num};
		size_t len = sizeof *v;
		return old_sysctl(path, 2, v, &len, nullptr, 0, nullptr);
	}
	int set(int num, int32_t v)
	{
		int path[2] = {CTL_DDB, num};
		return old_sysctl(path, 2, nullptr, nullptr, &v, sizeof v, nullptr);
	}
};

TEST_F(DdbSysctlTest, NodesNumbersAndFlags)
{
	const struct sysctlnode *ddb = child(&sysctl_root, CTL_DDB);
	ASSERT_NE(ddb, nullptr);
	EXPECT_STREQ(ddb->sysctl_name, "ddb");
	struct { int num; const char *name; } rows[] = {
	    {1, "radix"}, {2, "maxoff"}, {3, "maxwidth"}, {4, "lines"}, {5, "tabstops"},
	    {6, "onpanic"}, {7, "fromconsole"}};
	for (auto &r : rows) {
		const struct sysctlnode *n = child(ddb, r.num);
		ASSERT_NE(n, nullptr) << r.name;
		EXPECT_STREQ(n->sysctl_name, r.name);
		EXPECT_EQ(n->sysctl_flags & 0xfff0u, 0x270u) << r.name;
	}
	bool tee = false;
	for (u_int i = 0; i < ddb->sysctl_clen; i++)
		if (std::string(ddb->sysctl_child[i].sysctl_name) == "tee_msgbuf") {
			tee = true;
			EXPECT_GE(ddb->sysctl_child[i].sysctl_num, 8);
		}
	EXPECT_TRUE(tee);
	EXPECT_EQ(ddb->sysctl_clen, 8u);
}

TEST_F(DdbSysctlTest, ReadAndWriteTheVariables)
{
	int32_t v = 0;
	ASSERT_EQ(get(1, &v), 0);
	EXPECT_EQ(v, 16);
	ASSERT_EQ(get(2, &v), 0);
	EXPECT_EQ(v, 0x100000);
	ASSERT_EQ(set(1, 10), 0);
	EXPECT_EQ(db_radix, 10);
	ASSERT_EQ(set(5, 4), 0);
	EXPECT_EQ(db_tab_stop_width, 4);
	EXPECT_EQ(set(5, 0), EINVAL);
	EXPECT_EQ(set(5, -3), EINVAL);
	EXPECT_EQ(db_tab_stop_width, 4);
	ASSERT_EQ(get(5, &v), 0);
	EXPECT_EQ(v, 4);
}

} // namespace

namespace vx {
// The super-user check as the credential says (the host's own answers yes for anyone).
int
lwp_suser(struct lwp *l)
{
	if (l == nullptr || l->l_proc == nullptr || l->l_proc->p_cred == nullptr)
		return 0;
	return l->l_proc->p_cred->pc_ucred->cr_uid == 0 ? 0 : EPERM;
}
} // namespace vx

namespace {

// The variables are writable through the tree by the super-user only: the nodes carry no
// any-user write flag, and the tree's own check refuses everyone else.
TEST(DdbSysctlUser, WritesByOtherUsersAreRefused)
{
	static struct ucred uc{};
	uc.cr_ref = 1;
	uc.cr_uid = 100;
	static struct pcred pc{};
	pc.pc_ucred = &uc;
	pc.p_ruid = 100;
	static struct proc p{};
	p.p_cred = &pc;
	static struct lwp l{};
	l.l_proc = &p;
	l.l_lid = 1;
	sysctl_init();
	for (int num : {1, 2, 3, 4, 5, 6, 7}) {
		int path[2] = {CTL_DDB, num};
		int32_t before = 0, after = 0, v = 3;
		size_t len = sizeof before;
		ASSERT_EQ(old_sysctl(path, 2, &before, &len, nullptr, 0, nullptr), 0);
		EXPECT_EQ(old_sysctl(path, 2, nullptr, nullptr, &v, sizeof v, &l), EPERM) << num;
		ASSERT_EQ(old_sysctl(path, 2, &after, &len, nullptr, 0, nullptr), 0);
		EXPECT_EQ(after, before) << num;
	}
}

} // namespace
