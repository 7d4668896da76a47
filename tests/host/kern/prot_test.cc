// Credentials: the set-id calls against their saved-id rules, shared credentials,
// supplementary groups and the exported-credential conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alloc_sleep.h"
#include "proc_world.h"

#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/pool.h"
#include "kern/proc.h"

using namespace vx;

namespace {

// Each test gets a new fixture, so w is a new ProcWorld, booted only after the host, allocator and
// process state have been reset. TearDown clears curlwp because the pointer would otherwise
// outlive the world it points into.
class ProtTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		vxhost::alloc_reset();
		vxhost::proc_reset();
		w.boot();
	}
	void TearDown() override { vx::curlwp = nullptr; }

	/* A child of process 0 with the given real, effective and saved user ids. */
	struct proc *with_uids(uint32_t r, uint32_t e, uint32_t s)
	{
		// The per-user count is taken off the old real id and put on r before p_ruid changes, so
		// the table always agrees with the ids. A test that wrote p_ruid alone would later see the
		// count move off a user that never had it.
		struct proc *p = w.spawn(&proc0);
		struct pcred *pc = p->p_cred;
		(void)chgproccnt(pc->p_ruid, -1);
		(void)chgproccnt(r, 1);
		pc->p_ruid = r;
		pc->p_svuid = s;
		// A spawned child shares its parent's ucred, so cr_uid must be written to a copy. Writing
		// it in place would change process 0 as well.
		pc->pc_ucred = crcopy(pc->pc_ucred);
		pc->pc_ucred->cr_uid = e;
		return p;
	}

	ProcWorld w;
};

/* The per-user process count, read from the table itself. */
long
procs_of(uid_t uid)
{
	// The low bits of the uid select the chain, and different uids can land on the same one, so
	// ui_uid has to be compared too.
	for (struct uidinfo *ui = list_first(&uihashtbl[uid & uihash]); ui != nullptr;
	    ui = list_next(ui, &uidinfo::ui_hash))
		if (ui->ui_uid == uid)
			return ui->ui_proccnt;
	// A user without an entry counts as having no processes, so a test can ask about an id before
	// its first use.
	return 0;
}

// As an argument of setreuid or setregid this is -1 in 32 bits, which leaves that id as it is.
constexpr uint32_t NO = 0xffffffffu;

enum Call { SETUID, SETEUID, SETREUID };

// One call: the ids loaded into the process, the arguments, and the ids expected afterwards. Only
// setreuid uses a2. For a refused call nr, ne and ns repeat r, e and s, so the row also checks
// that a failure changes nothing.
struct SetidRow {
	const char *what;
	uint32_t r, e, s;	/* before */
	Call call;
	uint32_t a1, a2;
	int error;
	uint32_t nr, ne, ns;	/* after */
	bool sugid;
};

// Take the row that starts from 100/200/300 and calls setreuid(200, NO). The real id may become
// 200 because that is the effective id, the effective id stays 200, and the saved id drops its 300
// for the effective 200. In the swap row the saved id likewise ends as the new effective id, 100.
const SetidRow kSetid[] = {
	{ "set-user-id program gives up its rights", 100, 200, 200, SETEUID, 100, 0, 0, 100, 100, 200, true },
	{ "and takes them back from the saved id", 100, 100, 200, SETEUID, 200, 0, 0, 100, 200, 200, true },
	{ "setuid to a stranger", 100, 200, 200, SETUID, 300, 0, EPERM, 100, 200, 200, false },
	{ "seteuid to a stranger", 100, 200, 200, SETEUID, 300, 0, EPERM, 100, 200, 200, false },
	{ "setuid to the real id sets all three", 100, 200, 200, SETUID, 100, 0, 0, 100, 100, 100, true },
	{ "setreuid of nothing", 100, 200, 200, SETREUID, NO, NO, 0, 100, 200, 200, false },
	{ "setreuid new real id: saved follows effective", 100, 200, 300, SETREUID, 200, NO, 0, 200, 200, 200, true },
	{ "setreuid swap", 100, 200, 200, SETREUID, 200, 100, 0, 200, 100, 100, true },
	{ "setreuid real to the saved id is refused", 100, 200, 300, SETREUID, 300, NO, EPERM, 100, 200, 300, false },
	{ "root sets anything", 0, 0, 0, SETUID, 300, 0, 0, 300, 300, 300, true },
	{ "root seteuid keeps real and saved", 0, 0, 0, SETEUID, 300, 0, 0, 0, 300, 0, true },
	{ "root setreuid", 0, 0, 0, SETREUID, 10, 20, 0, 10, 20, 20, true },
};

TEST_F(ProtTest, SetUserIds)
{
	for (const SetidRow &row : kSetid) {
		SCOPED_TRACE(row.what);
		w.boot();
		struct proc *p = with_uids(row.r, row.e, row.s);
		// Both counts are read after with_uids, so before_old already includes p. The checks below
		// use differences only and don't depend on how many processes the world starts with.
		long before_old = procs_of(row.r), before_new = procs_of(row.nr);
		int error;
		if (row.call == SETUID) {
			struct sys_setuid_args a = { row.a1 };
			error = w.call(p, sys_setuid, &a);
		} else if (row.call == SETEUID) {
			struct sys_seteuid_args a = { row.a1 };
			error = w.call(p, sys_seteuid, &a);
		} else {
			struct sys_setreuid_args a = { row.a1, row.a2 };
			error = w.call(p, sys_setreuid, &a);
		}
		EXPECT_EQ(error, row.error);
		EXPECT_EQ(p->p_cred->p_ruid, row.nr);
		EXPECT_EQ(p->p_cred->pc_ucred->cr_uid, row.ne);
		EXPECT_EQ(p->p_cred->p_svuid, row.ns);
		EXPECT_EQ((p->p_flag & P_SUGID) != 0, row.sugid);
		// ASU records that superuser rights were used. It must appear for the rows that start with
		// effective id 0 and stay clear where an ordinary user succeeds through the real or saved
		// id.
		EXPECT_EQ((p->p_acflag & ASU) != 0, row.e == 0);
		// The count follows the real id alone. With root's setuid(300) user 0 loses one process
		// and user 300 gains one, while root's seteuid(300) moves nothing.
		if (row.nr != row.r) {
			EXPECT_EQ(procs_of(row.r), before_old - 1);
			EXPECT_EQ(procs_of(row.nr), before_new + 1);
		} else
			EXPECT_EQ(procs_of(row.r), before_old);
		register_t rv[2] = {};
		ASSERT_EQ(w.call(p, sys_getuid_with_euid, nullptr, rv), 0);
		EXPECT_EQ((uint32_t)rv[0], row.nr);
		EXPECT_EQ((uint32_t)rv[1], row.ne);
		ASSERT_EQ(w.call(p, sys_issetugid, nullptr, rv), 0);
		EXPECT_EQ(rv[0], row.sugid ? 1 : 0);
	}
}

TEST_F(ProtTest, SetGroupIds)
{
	// User 100 has no superuser rights, so each group call below must succeed or fail by matching
	// the current ids.
	struct proc *p = with_uids(100, 100, 100);
	struct pcred *pc = p->p_cred;
	// Three different ids show which one a call accepted. Later checks go through pc->pc_ucred
	// again each time, because a set call may replace the ucred.
	pc->p_rgid = 10;
	pc->p_svgid = 30;
	pc->pc_ucred->cr_gid = 20;

	struct sys_setegid_args e = { 30 };
	ASSERT_EQ(w.call(p, sys_setegid, &e), 0);			/* the saved id */
	EXPECT_EQ(pc->pc_ucred->cr_gid, 30u);
	struct sys_setgid_args g = { 40 };
	// The ids are now real 10, effective 30 and saved 30, and 40 matches none of them.
	EXPECT_EQ(w.call(p, sys_setgid, &g), EPERM);
	struct sys_setregid_args rg = { 30, NO };			/* real := effective */
	ASSERT_EQ(w.call(p, sys_setregid, &rg), 0);
	EXPECT_EQ(pc->p_rgid, 30u);
	EXPECT_EQ(pc->p_svgid, 30u);
	g.gid = 30;
	ASSERT_EQ(w.call(p, sys_setgid, &g), 0);
	register_t rv[2] = {};
	ASSERT_EQ(w.call(p, sys_getgid_with_egid, nullptr, rv), 0);
	EXPECT_EQ(rv[0], 30);
	EXPECT_EQ(rv[1], 30);
	ASSERT_EQ(w.call(p, sys_getegid, nullptr, rv), 0);
	EXPECT_EQ(rv[0], 30);
	EXPECT_EQ(procs_of(100), 1);		/* group changes move no process counts */
}

/* Two processes share one credential: a change by one leaves the other's alone. */
TEST_F(ProtTest, ASharedCredentialIsCopiedNotChanged)
{
	struct proc *p = with_uids(100, 200, 200);
	struct proc *q = w.spawn(p);
	// Each process holds one of the two references, although each reaches the ucred through its
	// own p_cred.
	struct ucred *shared = p->p_cred->pc_ucred;
	ASSERT_EQ(q->p_cred->pc_ucred, shared);
	ASSERT_EQ(shared->cr_ref, 2u);
	struct sys_seteuid_args a = { 100 };
	ASSERT_EQ(w.call(p, sys_seteuid, &a), 0);
	// The change to 100 is allowed by p's real id. It must give p another ucred and drop p's
	// reference, taking the count from 2 to 1, while q keeps effective id 200.
	EXPECT_NE(p->p_cred->pc_ucred, shared);
	EXPECT_EQ(p->p_cred->pc_ucred->cr_uid, 100u);
	EXPECT_EQ(shared->cr_uid, 200u);
	EXPECT_EQ(shared->cr_ref, 1u);
	EXPECT_FALSE(q->p_flag & P_SUGID);
}

/*
 * A change of a credential the process shares with its child sleeps for the copy, and
 * another LWP of the process changes the credential meanwhile: both changes stay, and the
 * child's credential keeps its one reference.
 */
TEST_F(ProtTest, TwoChangesOfASharedCredentialBothStay)
{
	enum Change { EUID, EGID, GROUPS };
	struct Row { const char *what; Change first, second; };
	const Row rows[] = {
		{"seteuid, setegid in its sleep", EUID, EGID},
		{"setgroups, seteuid in its sleep", GROUPS, EUID},
		{"setegid, setgroups in its sleep", EGID, GROUPS},
	};
	auto *groups = static_cast<uint32_t *>(vxhost::user_low(2 * 4));
	groups[0] = 31;
	groups[1] = 32;
	for (const Row &r : rows) {
		// Effective id 0 permits all three kinds of change. In the second row the effective id
		// becomes 5 while setgroups sleeps, and setgroups must still succeed.
		struct proc *p = with_uids(0, 0, 0);
		// Known starting values let the checks below tell an untouched shared credential from a
		// changed one.
		p->p_cred->pc_ucred->cr_gid = 0;
		p->p_cred->pc_ucred->cr_ngroups = 1;
		p->p_cred->pc_ucred->cr_groups[0] = 0;
		struct proc *child = w.spawn(p);
		struct ucred *shared = p->p_cred->pc_ucred;
		ASSERT_EQ(child->p_cred->pc_ucred, shared) << r.what;
		ASSERT_EQ(shared->cr_ref, 2u) << r.what;
		// Both changes act on the same process p, the second one called from inside the first
		// one's sleep, which plays the part of the other LWP.
		auto change = [this, p, groups](Change c) {
			switch (c) {
			case EUID: {
				struct sys_seteuid_args a = {5};
				return w.call(p, sys_seteuid, &a);
			}
			case EGID: {
				struct sys_setegid_args a = {7};
				return w.call(p, sys_setegid, &a);
			}
			case GROUPS: {
				struct sys_setgroups_args a = {2, vxhost::uaddr(groups)};
				return w.call(p, sys_setgroups, &a);
			}
			}
			return -1;
		};
		// The value -1 remains if the hook never runs, so a skipped second change can't pass for a
		// successful one.
		int second = -1;
		vxhost::at_pool_sleep(&cred_pool, [&] { second = change(r.second); });
		EXPECT_EQ(change(r.first), 0) << r.what;
		// A hook still pending would mean that the first change never slept in cred_pool, and the
		// row would have tested nothing.
		ASSERT_FALSE(vxhost::alloc_sleep_pending()) << r.what;
		EXPECT_EQ(second, 0) << r.what;

		// The second change already moves p to its own copy and takes the shared count from 2 to
		// 1. If the first, on waking, still worked from the credential it saw before sleeping, it
		// would drop the child's reference too and lose the second change.
		struct ucred *mine = p->p_cred->pc_ucred;
		EXPECT_EQ(child->p_cred->pc_ucred, shared) << r.what;
		EXPECT_EQ(shared->cr_ref, 1u) << r.what;
		EXPECT_EQ(shared->cr_uid, 0u) << r.what;
		EXPECT_EQ(shared->cr_gid, 0u) << r.what;
		EXPECT_EQ(shared->cr_ngroups, 1u) << r.what;
		EXPECT_NE(mine, shared) << r.what;
		EXPECT_EQ(mine->cr_ref, 1u) << r.what;
		// The expected ids combine both changes. For seteuid with setegid that is uid 5, gid 7 and
		// still one group.
		const bool euid = r.first == EUID || r.second == EUID;
		const bool egid = r.first == EGID || r.second == EGID;
		const bool grps = r.first == GROUPS || r.second == GROUPS;
		EXPECT_EQ(mine->cr_uid, euid ? 5u : 0u) << r.what;
		EXPECT_EQ(mine->cr_gid, egid ? 7u : 0u) << r.what;
		EXPECT_EQ(mine->cr_ngroups, grps ? 2u : 1u) << r.what;
		if (grps) {
			EXPECT_EQ(mine->cr_groups[0], 31u) << r.what;
			EXPECT_EQ(mine->cr_groups[1], 32u) << r.what;
		}
	}
}

TEST_F(ProtTest, GetAndSetGroups)
{
	struct proc *p = w.spawn(&proc0);
	// 17 entries are one more than setgroups accepts.
	uint32_t *set = static_cast<uint32_t *>(vxhost::user_low(17 * 4));
	uint32_t *got = static_cast<uint32_t *>(vxhost::user_low(17 * 4));
	for (int i = 0; i < 17; i++)
		set[i] = 1000 + i;
	register_t rv[2] = {};

	// The order matters: 16 is the largest accepted list, and the 3 after it must shorten the list
	// again, which the check of cr_ngroups relies on.
	struct { int32_t n; int error; int result; } sets[] = {
		{ 17, EINVAL, 0 }, { -1, EINVAL, 0 }, { 16, 0, 0 }, { 3, 0, 0 },
	};
	for (auto &r : sets) {
		SCOPED_TRACE("setgroups " + std::to_string(r.n));
		struct sys_setgroups_args a = { r.n, vxhost::uaddr(set) };
		EXPECT_EQ(w.call(p, sys_setgroups, &a), r.error);
	}
	EXPECT_EQ(p->p_cred->pc_ucred->cr_ngroups, 3u);
	EXPECT_TRUE(p->p_flag & P_SUGID);

	/* The same list again changes nothing and marks nothing. */
	p->p_flag &= ~P_SUGID;
	struct ucred *before = p->p_cred->pc_ucred;
	struct sys_setgroups_args same = { 3, vxhost::uaddr(set) };
	ASSERT_EQ(w.call(p, sys_setgroups, &same), 0);
	EXPECT_EQ(p->p_cred->pc_ucred, before);
	EXPECT_FALSE(p->p_flag & P_SUGID);

	// Size 0 only asks for the count. Size 2 is too small for three groups and is refused rather
	// than cut short, while 16 still returns 3.
	struct { int32_t size; int error; int count; } gets[] = {
		{ 0, 0, 3 }, { 2, EINVAL, 0 }, { -1, EINVAL, 0 }, { 3, 0, 3 }, { 16, 0, 3 },
	};
	for (auto &r : gets) {
		SCOPED_TRACE("getgroups " + std::to_string(r.size));
		// The filler shows where the copy ends: three groups take 12 bytes, so got[3] must keep
		// its 0xee bytes.
		std::memset(got, 0xee, 17 * 4);
		struct sys_getgroups_args a = { r.size, vxhost::uaddr(got) };
		rv[0] = -1;
		ASSERT_EQ(w.call(p, sys_getgroups, &a, rv), r.error);
		if (r.error == 0) {
			EXPECT_EQ(rv[0], r.count);
			if (r.size > 0) {
				EXPECT_EQ(std::memcmp(got, set, 12), 0);
				EXPECT_EQ(got[3], 0xeeeeeeeeu);
			}
		}
	}

	/* Without rights: refused before anything is read. */
	p->p_cred->pc_ucred = crcopy(p->p_cred->pc_ucred);
	p->p_cred->pc_ucred->cr_uid = 5;
	struct sys_setgroups_args a = { 2, vxhost::uaddr(set) };
	EXPECT_EQ(w.call(p, sys_setgroups, &a), EPERM);
}

TEST_F(ProtTest, SuserRecordsUse)
{
	// The first check relies on crget returning a credential with uid 0.
	struct ucred *cr = crget();
	u_short ac = 0;
	EXPECT_EQ(suser(cr, &ac), 0);
	EXPECT_EQ(ac, ASU);
	cr->cr_uid = 1;
	ac = 0;
	EXPECT_EQ(suser(cr, &ac), EPERM);
	EXPECT_EQ(ac, 0);
	// The accounting pointer may be null, and the answer stays the same.
	EXPECT_EQ(suser(cr, nullptr), EPERM);
	crfree(cr);
}

/* The exported credential comes from user data: its count is checked. */
TEST_F(ProtTest, ExportedCredentials)
{
	struct export_cred ex{};
	ex.cr_uid = 7;
	ex.cr_gid = 8;
	for (int i = 0; i < 16; i++)
		ex.cr_groups[i] = 100 + i;

	struct { int16_t n; int error; } rows[] = { { -1, EINVAL }, { 0, 0 }, { 16, 0 }, { 17, EINVAL } };
	for (auto &r : rows) {
		SCOPED_TRACE("count " + std::to_string(r.n));
		struct ucred cr;
		// With every byte preset, a field that crcvt failed to write would show up, cr_ref
		// included.
		std::memset(&cr, 0x5a, sizeof(cr));
		ex.cr_ngroups = r.n;
		EXPECT_EQ(crcvt(&cr, &ex), r.error);
		if (r.error == 0) {
			EXPECT_EQ(cr.cr_ref, 0u);
			EXPECT_EQ(cr.cr_uid, 7u);
			EXPECT_EQ(cr.cr_gid, 8u);
			EXPECT_EQ(cr.cr_ngroups, (uint32_t)r.n);
			// The whole array is compared whatever the count, so even with count 0 all 16 entries
			// must have been copied.
			EXPECT_EQ(std::memcmp(cr.cr_groups, ex.cr_groups, sizeof(cr.cr_groups)), 0);
			EXPECT_EQ(crcmp(&cr, &ex), 0);
		}
	}

	struct ucred cr{};
	ex.cr_ngroups = 3;
	ASSERT_EQ(crcvt(&cr, &ex), 0);
	ex.cr_groups[5] = 1;		/* beyond the count: not compared */
	EXPECT_EQ(crcmp(&cr, &ex), 0);
	ex.cr_groups[2] = 1;		/* the last listed one */
	EXPECT_EQ(crcmp(&cr, &ex), 1);
	// Both entries get their old values back, so in the loop below only the count differs from the
	// 3 stored in cr.
	ex.cr_groups[2] = 102;
	ex.cr_groups[5] = 105;
	for (int16_t n : { (int16_t)-1, (int16_t)17, (int16_t)4 }) {
		ex.cr_ngroups = n;
		EXPECT_EQ(crcmp(&cr, &ex), 1) << n;
	}

	/* A count past the array never makes the comparisons read past it. */
	cr.cr_ngroups = 100;
	// The array holds 100 to 115, so 115 is its last entry and 116 would be the first value past
	// it.
	EXPECT_EQ(groupmember(115, &cr), 1);
	EXPECT_EQ(groupmember(116, &cr), 0);
	ex.cr_ngroups = 100;
	EXPECT_EQ(crcmp(&cr, &ex), 0);
	EXPECT_EQ(groupmember(8, &cr), 0);	/* the effective gid is not a member */
}

} // namespace
