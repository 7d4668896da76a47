// Processes, groups and sessions: the pid table against a model, group and session
// changes, job-control counts, the list walk and the identity calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "proc_world.h"
#include "machine/standin_print.h"

#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/signal.h"

using namespace vx;

namespace {

class ProcTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		vxhost::alloc_reset();
		vxhost::proc_reset();
		vxhost::print_reset();
		w.boot();
	}
	void TearDown() override { vx::curlwp = nullptr; }

	int setpgid(struct proc *caller, pid_t pid, pid_t pgid)
	{
		struct sys_setpgid_args a = { pid, pgid };
		return w.call(caller, sys_setpgid, &a);
	}
	int setsid(struct proc *caller, register_t *rv = nullptr)
	{
		return w.call(caller, sys_setsid, nullptr, rv);
	}

	ProcWorld w;
};

/* Every group of the table, through the slots that hold one. */
std::vector<struct pgrp *>
all_groups()
{
	std::vector<struct pgrp *> out;
	for (u_int i = 0; i <= pid_tbl_mask; i++)
		if (pid_table[i].pt_pgrp != nullptr)
			out.push_back(pid_table[i].pt_pgrp);
	return out;
}

using procworld::jobc_from_scratch;

// ---- The pid table. ----

TEST_F(ProcTest, FirstIdsAreTheSlotIndices)
{
	for (pid_t want = 1; want <= 20; want++)
		EXPECT_EQ(w.spawn(&proc0)->p_pid, want);
	EXPECT_EQ(pid_table[0].pt_slot, reinterpret_cast<uintptr_t>(&proc0));
	EXPECT_EQ(pid_table[0].pt_pgrp, &pgrp0);
}

/*
 * The seeded walk against its model (tests/common/proc_walk.h); it grows the table twice
 * on the way.
 */
TEST_F(ProcTest, SeededWalkAgainstAModel)
{
	for (uint32_t seed : { 20261227u, 7u, 0x5eedu }) {
		w.boot();
		procworld::WalkResult r = procworld::pid_table_walk(seed, 3000);
		EXPECT_EQ(r.why, nullptr) << r.why << " at step " << r.step << ", seed " << seed;
		EXPECT_TRUE(r.grew);
		EXPECT_EQ(r.mask, 127u);
		EXPECT_EQ(pid_max, 30000);
		EXPECT_EQ(list_first(&allproc), &proc0);	/* everyone left again */
		EXPECT_EQ(list_next(&proc0, &proc::p_list), nullptr);
	}
}

/* A group keeps its id reserved after its creator left; the slot returns with the group. */
TEST_F(ProcTest, AGroupIdIsNotReissuedWhileTheGroupLives)
{
	struct proc *a = w.spawn(&proc0);		/* 1 */
	struct proc *b = w.spawn(&proc0);		/* 2 */
	ASSERT_EQ(setpgid(a, 0, 0), 0);			/* group 1 */
	ASSERT_EQ(setpgid(&proc0, b->p_pid, a->p_pid), 0);
	w.leave(a);					/* group 1 lives on in b */
	std::set<pid_t> seen;
	for (int i = 0; i < 28; i++)
		seen.insert(w.spawn(&proc0)->p_pid);
	EXPECT_EQ(seen.count(1), 0u);
	EXPECT_EQ(seen.count(33), 0u);
	w.leave(b);					/* the group goes, its slot frees */
	EXPECT_EQ(pg_find(1, PFIND_UNLOCK), nullptr);
	EXPECT_EQ(pid_table[1].pt_pgrp, nullptr);
	EXPECT_EQ(pid_table[1].pt_slot & 1, 1u);	/* free */
}

/* Growing past a mask of 30000 doubles pid_max; every process is still found. */
TEST_F(ProcTest, GrowthPastMask30000RaisesPidMax)
{
	std::vector<struct proc *> procs;
	while (pid_tbl_mask < 30000)
		procs.push_back(proc_alloc());
	EXPECT_EQ(pid_tbl_mask, 32767u);
	EXPECT_EQ(pid_max, 65535);
	EXPECT_EQ(pid_alloc_lim, 15360u | 30720u);
	std::set<pid_t> ids;
	for (struct proc *p : procs) {
		p->p_stat = SACTIVE;
		ids.insert(p->p_pid);
	}
	EXPECT_EQ(ids.size(), procs.size());
	for (struct proc *p : procs)
		ASSERT_EQ(p_find(p->p_pid, PFIND_UNLOCK), p);
	for (struct proc *p : procs)
		proc_free_mem(p);
}

TEST_F(ProcTest, FreeingAnotherRecordPanics)
{
	struct proc *p = w.spawn(&proc0);
	struct proc fake;
	std::memset(&fake, 0, sizeof(fake));
	fake.p_pid = p->p_pid;
	EXPECT_THROW(proc_free_mem(&fake), vxhost::Panic);
}

TEST_F(ProcTest, FindHonoursStateAndFlags)
{
	struct proc *p = w.spawn(&proc0);
	EXPECT_EQ(p_find(p->p_pid + 32, PFIND_UNLOCK), nullptr);	/* same slot, other id */
	p->p_stat = SZOMB;
	EXPECT_EQ(p_find(p->p_pid, PFIND_UNLOCK), nullptr);
	EXPECT_EQ(p_find(p->p_pid, PFIND_UNLOCK | PFIND_ZOMBIE), p);
	p->p_stat = SSTOP;
	EXPECT_EQ(p_find(p->p_pid, PFIND_UNLOCK), p);
	p->p_stat = SIDL;
	EXPECT_EQ(p_find(p->p_pid, PFIND_UNLOCK), nullptr);
}

// ---- Groups and sessions. ----

/*
 * The world of the table: init (pid 1) leads session 1; A (2) is init's child in its own
 * group; B (3) is A's child in A's group; C (4) is A's child that has exec'ed; D (5) is
 * init's child that leads session 5; E (6) is D's child.
 */
struct Cast { struct proc *init, *a, *b, *c, *d, *e; };

struct GroupCase {
	const char *what;
	int (*act)(ProcTest *t, Cast &c);
	int error;
	pid_t pgid_of_target;	/* -1: not checked */
	pid_t sid_of_target;
};

class GroupTable : public ProcTest {
public:
	Cast cast()
	{
		Cast c{};
		c.init = w.spawn(&proc0);
		EXPECT_EQ(setsid(c.init), 0);
		c.a = w.spawn(c.init);
		EXPECT_EQ(setpgid(c.a, 0, 0), 0);
		c.b = w.spawn(c.a);
		c.c = w.spawn(c.a);
		c.c->p_flag |= P_EXEC;
		c.d = w.spawn(c.init);
		EXPECT_EQ(setsid(c.d), 0);
		c.e = w.spawn(c.d);
		return c;
	}
	int pgid(struct proc *caller, pid_t pid, pid_t g) { return setpgid(caller, pid, g); }
	int sid(struct proc *caller) { return setsid(caller); }
	ProcWorld &world() { return w; }
};

TEST_F(GroupTable, EnterpgrpSetsidSetpgid)
{
	struct Row {
		const char *what;
		std::function<int(Cast &)> act;
		std::function<struct proc *(Cast &)> target;
		int error;
		pid_t pgid;	/* the target's group and session afterwards */
		pid_t sid;
	};
	const std::vector<Row> rows = {
		{ "setsid by a group leader", [&](Cast &c) { return sid(c.a); },
		    [](Cast &c) { return c.a; }, EPERM, 2, 1 },
		{ "setsid by a member", [&](Cast &c) { return sid(c.b); },
		    [](Cast &c) { return c.b; }, 0, 3, 3 },
		{ "setsid while a group with its id lives", [&](Cast &c) {
			struct proc *f = world().spawn(c.a);
			EXPECT_EQ(pgid(c.b, 0, 0), 0);			/* group 3 */
			EXPECT_EQ(pgid(f, 0, c.b->p_pid), 0);		/* f joins it */
			EXPECT_EQ(pgid(c.a, c.b->p_pid, c.a->p_pid), 0);	/* b back to 2 */
			return sid(c.b); }, [](Cast &c) { return c.b; }, EPERM, 2, 1 },
		{ "own new group", [&](Cast &c) { return pgid(c.b, 0, 0); },
		    [](Cast &c) { return c.b; }, 0, 3, 1 },
		{ "child into the parent's group", [&](Cast &c) {
			EXPECT_EQ(pgid(c.b, 0, 0), 0);
			return pgid(c.a, c.b->p_pid, c.a->p_pid); },
		    [](Cast &c) { return c.b; }, 0, 2, 1 },
		{ "child that has exec'ed", [&](Cast &c) { return pgid(c.a, c.c->p_pid, 0); },
		    [](Cast &c) { return c.c; }, EACCES, 2, 1 },
		{ "not a descendant", [&](Cast &c) { return pgid(c.a, c.init->p_pid, 2); },
		    [](Cast &c) { return c.init; }, ESRCH, 1, 1 },
		{ "no such process", [&](Cast &c) { return pgid(c.a, 999, 0); },
		    [](Cast &c) { return c.a; }, ESRCH, 2, 1 },
		{ "negative group", [&](Cast &c) { return pgid(c.a, 0, -1); },
		    [](Cast &c) { return c.a; }, EINVAL, 2, 1 },
		{ "itself into a group of another session", [&](Cast &c) {
			return pgid(c.a, 0, c.d->p_pid); }, [](Cast &c) { return c.a; }, EPERM, 2, 1 },
		{ "new group not named for the target", [&](Cast &c) { return pgid(c.b, 0, 20); },
		    [](Cast &c) { return c.b; }, EPERM, 2, 1 },
		{ "session leader to its own group", [&](Cast &c) { return pgid(c.d, 0, 0); },
		    [](Cast &c) { return c.d; }, 0, 5, 5 },
		{ "session leader to another group", [&](Cast &c) { return pgid(c.d, 0, 2); },
		    [](Cast &c) { return c.d; }, EPERM, 5, 5 },
		{ "child in another session", [&](Cast &c) {
			EXPECT_EQ(sid(c.b), 0);
			return pgid(c.a, c.b->p_pid, c.a->p_pid); },
		    [](Cast &c) { return c.b; }, EPERM, 3, 3 },
		{ "descendant in another session", [&](Cast &c) {
			return pgid(c.init, c.e->p_pid, 0); },
		    [](Cast &c) { return c.e; }, EPERM, 5, 5 },
		{ "empty group kept by its session", [&](Cast &c) {
			EXPECT_EQ(pgid(c.e, 0, 0), 0);		/* group 6 in session 5 */
			world().leave(c.d);			/* group 5 empties, stays */
			EXPECT_NE(pid_table[5].pt_pgrp, nullptr);
			return pgid(c.e, 0, 5); }, [](Cast &c) { return c.e; }, EPERM, 6, 5 },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		w.boot();
		Cast c = cast();
		int error = r.act(c);
		EXPECT_EQ(error, r.error);
		struct proc *t = r.target(c);
		EXPECT_EQ(t->p_pgrp->pg_id, r.pgid);
		EXPECT_EQ(proc_session(t)->s_sid, r.sid);
		for (struct pgrp *g : all_groups())
			EXPECT_EQ(g->pg_jobc, jobc_from_scratch(g)) << "group " << g->pg_id;
	}
}

/* Reusing one slot over and over: +32 each time, back to the slot index past 30000. */
TEST_F(ProcTest, ReusedSlotsWrapPastPidMax)
{
	std::map<u_int, pid_t> last;
	bool wrapped = false;
	for (int i = 0; i < 32000 && !wrapped; i++) {
		struct proc *p = w.spawn(&proc0);
		u_int slot = (u_int)p->p_pid & 31;
		auto it = last.find(slot);
		pid_t want = (pid_t)slot;
		if (it != last.end()) {
			want = it->second + 32;
			if (want > 30000) {
				want = (pid_t)slot;
				wrapped = true;
			}
		}
		ASSERT_EQ(p->p_pid, want) << "slot " << slot;
		last[slot] = p->p_pid;
		w.leave(p);
	}
	EXPECT_TRUE(wrapped);
	EXPECT_EQ(pid_tbl_mask, 31u);
}

TEST_F(ProcTest, TableDumpGoesToTheDebugger)
{
	struct proc *a = w.spawn(&proc0);
	strlcpy(a->p_comm, "sh", sizeof(a->p_comm));
	ASSERT_EQ(setpgid(a, 0, 0), 0);
	vxhost::debugger_output().clear();
	vxhost::console_clear();
	pidtbl_dump();
	/* db_printf is the printing code's (debugger output) or the stand-in's (console). */
	const std::string out = vxhost::debugger_output() + vxhost::console();
	char head[96];
	::snprintf(head, sizeof(head), "pid table %p size 20, next 2, last 1f\n", (void *)pid_table);
	EXPECT_EQ(out.rfind(head, 0), 0u) << out;
	char line[96];
	::snprintf(line, sizeof(line), "  id 1: proc %p id 1 (0x1) sh\n", (void *)a);
	EXPECT_NE(out.find(line), std::string::npos) << out;
	::snprintf(line, sizeof(line), "\t\tpid 1 addr %p pgrp %p sh\n", (void *)a, (void *)a->p_pgrp);
	EXPECT_NE(out.find(line), std::string::npos) << out;
	EXPECT_EQ(out.find("id 2:"), std::string::npos);	/* free slots are not listed */
}

/* A group named directly, or through a process by a negative id. */
TEST_F(ProcTest, GroupInSession)
{
	struct proc *a = w.spawn(&proc0);
	struct proc *b = w.spawn(&proc0);
	ASSERT_EQ(setpgid(a, 0, 0), 0);
	ASSERT_EQ(setsid(b), 0);
	EXPECT_EQ(pgid_in_session(&proc0, a->p_pid), 0);
	EXPECT_EQ(pgid_in_session(&proc0, -a->p_pid), 0);
	EXPECT_EQ(pgid_in_session(&proc0, b->p_pid), EPERM);
	EXPECT_EQ(pgid_in_session(&proc0, -b->p_pid), EPERM);
	EXPECT_EQ(pgid_in_session(&proc0, 17), EINVAL);
	EXPECT_EQ(pgid_in_session(&proc0, -17), EINVAL);
	EXPECT_EQ(inferior(a, &proc0), 1);
	EXPECT_EQ(inferior(&proc0, a), 0);
	EXPECT_EQ(inferior(a, a), 1);
}

// ---- Job control. ----

/*
 * The last member whose parent ties a group to its session leaves: the group is orphaned
 * and, if a member is stopped, every member gets SIGHUP then SIGCONT.
 */
TEST_F(ProcTest, OrphaningSignalsOnlyGroupsWithAStoppedMember)
{
	for (bool stopped : { false, true }) {
		SCOPED_TRACE(stopped ? "a member stopped" : "none stopped");
		w.boot();
		vxhost::proc_reset();
		struct proc *leader = w.spawn(&proc0);
		ASSERT_EQ(setsid(leader), 0);
		struct proc *sh = w.spawn(leader);		/* ties group sh to the session */
		ASSERT_EQ(setpgid(sh, 0, 0), 0);
		struct proc *j1 = w.spawn(sh);
		struct proc *j2 = w.spawn(sh);
		ASSERT_EQ(setpgid(sh, j1->p_pid, 0), 0);
		ASSERT_EQ(setpgid(sh, j2->p_pid, j1->p_pid), 0);
		struct pgrp *job = j1->p_pgrp;
		ASSERT_EQ(job->pg_jobc, 2);
		ASSERT_EQ(sh->p_pgrp->pg_jobc, 1);
		if (stopped)
			j2->p_stat = SSTOP;
		w.leave(sh);		/* j1, j2 now children of process 0: another session */
		EXPECT_EQ(job->pg_jobc, 0);
		std::vector<vxhost::PostedSignal> want;
		if (stopped)
			for (struct proc *p = list_first(&job->pg_members); p != nullptr;
			    p = list_next(p, &proc::p_pglist)) {
				want.push_back({p, SIGHUP, false});
				want.push_back({p, SIGCONT, false});
			}
		auto &got = vxhost::posted_signals();
		ASSERT_EQ(got.size(), want.size());
		for (size_t i = 0; i < want.size(); i++) {
			EXPECT_EQ(got[i].target, want[i].target);
			EXPECT_EQ(got[i].signo, want[i].signo);
		}
	}
}

// ---- The list walk. ----

/* The callback sleeps; while it sleeps other processes leave, the current one among them. */
TEST_F(ProcTest, ListWalkSurvivesProcessesLeavingDuringTheCall)
{
	std::vector<struct proc *> procs;
	for (int i = 0; i < 6; i++)
		procs.push_back(w.spawn(&proc0));
	/* allproc is newest first: 6 5 4 3 2 1 0. */
	struct Ctx { ProcWorld *w; std::vector<struct proc *> *procs; std::vector<pid_t> seen; };
	Ctx ctx{ &w, &procs, {} };
	int ret = proclist_foreach_call(&allproc, [](struct proc *p, void *arg) {
		auto *c = static_cast<Ctx *>(arg);
		c->seen.push_back(p->p_pid);
		if (p->p_pid == 5) {
			/* Asleep: 5 itself and 3 leave, then a newcomer arrives at the head. */
			c->w->leave((*c->procs)[4]);
			c->w->leave((*c->procs)[2]);
			c->w->spawn(&proc0);
		}
		return 0;
	}, &ctx);
	EXPECT_EQ(ret, 0);
	EXPECT_EQ(ctx.seen, (std::vector<pid_t>{ 6, 5, 4, 2, 1, 0 }));
	EXPECT_EQ(lwp0.l_holdcnt, 0);
	for (struct proc *p = list_first(&allproc); p != nullptr; p = list_next(p, &proc::p_list))
		EXPECT_FALSE(p->p_flag & P_MARKER);
}

TEST_F(ProcTest, ListWalkStopsAtTheFirstNonZeroResult)
{
	for (int i = 0; i < 4; i++)
		w.spawn(&proc0);
	int calls = 0;
	int ret = proclist_foreach_call(&allproc, [](struct proc *p, void *arg) {
		++*static_cast<int *>(arg);
		return p->p_pid == 3 ? 42 : 0;
	}, &calls);
	EXPECT_EQ(ret, 42);
	EXPECT_EQ(calls, 2);
}

// ---- Identity calls. ----

TEST_F(ProcTest, IdentityCalls)
{
	struct proc *a = w.spawn(&proc0);
	struct proc *b = w.spawn(a);
	register_t rv[2] = { -1, -1 };
	ASSERT_EQ(w.call(b, sys_getpid_with_ppid, nullptr, rv), 0);
	EXPECT_EQ(rv[0], b->p_pid);
	EXPECT_EQ(rv[1], a->p_pid);
	rv[1] = -1;
	ASSERT_EQ(w.call(b, sys_getpid, nullptr, rv), 0);
	EXPECT_EQ(rv[0], b->p_pid);
	EXPECT_EQ(rv[1], -1);		/* the single-result form leaves the second word */
	ASSERT_EQ(w.call(b, sys_getppid, nullptr, rv), 0);
	EXPECT_EQ(rv[0], a->p_pid);

	ASSERT_EQ(setpgid(a, 0, 0), 0);
	ASSERT_EQ(setsid(b, rv), 0);
	EXPECT_EQ(rv[0], b->p_pid);
	ASSERT_EQ(w.call(a, sys_getpgrp, nullptr, rv), 0);
	EXPECT_EQ(rv[0], a->p_pid);
	struct sys_getpgid_args g = { b->p_pid };
	ASSERT_EQ(w.call(a, sys_getpgid, &g, rv), 0);
	EXPECT_EQ(rv[0], b->p_pid);
	g.pid = 0;
	ASSERT_EQ(w.call(a, sys_getpgid, &g, rv), 0);
	EXPECT_EQ(rv[0], a->p_pid);
	g.pid = 77;
	EXPECT_EQ(w.call(a, sys_getpgid, &g, rv), ESRCH);
	struct sys_getsid_args s = { b->p_pid };
	ASSERT_EQ(w.call(a, sys_getsid, &s, rv), 0);
	EXPECT_EQ(rv[0], b->p_pid);
	s.pid = 0;
	ASSERT_EQ(w.call(a, sys_getsid, &s, rv), 0);
	EXPECT_EQ(rv[0], 0);
	s.pid = 77;
	EXPECT_EQ(w.call(a, sys_getsid, &s, rv), ESRCH);
}

/* The new session starts without a terminal, with the old login and no login-set mark. */
TEST_F(ProcTest, SetsidStartsACleanSession)
{
	struct proc *a = w.spawn(&proc0);
	a->p_flag |= P_CONTROLT;
	std::memcpy(session0.s_login, "operator", 9);
	session0.s_flags = S_LOGIN_SET;
	ASSERT_EQ(setsid(a), 0);
	struct session *s = proc_session(a);
	EXPECT_NE(s, &session0);
	EXPECT_EQ(s->s_leader, a);
	EXPECT_EQ(s->s_count, 1);
	EXPECT_EQ(s->s_flags, 0);
	EXPECT_STREQ(s->s_login, "operator");
	EXPECT_EQ(s->s_ttyvp, nullptr);
	EXPECT_FALSE(a->p_flag & P_CONTROLT);
	EXPECT_EQ(a->p_pgrp->pg_jobc, 0);
}

/*
 * setsid sleeps for its group record; meanwhile the parent puts the caller into a new
 * group with the caller's id. enterpgrp then refuses, and setsid must say so.
 */
TEST_F(ProcTest, SetsidReportsALostRaceForTheGroup)
{
	struct proc *parent = w.spawn(&proc0);
	struct proc *child = w.spawn(parent);
	struct session *before = proc_session(child);

	/* Use up the group pool and let it have no more pages, so the next get sleeps. */
	std::vector<void *> held;
	vxhost::set_poolpage_limit((long)vxhost::poolpages_out());
	while (void *v = pool_get(&pgrp_pool, PR_NOSLEEP))
		held.push_back(v);
	int slept = 0;
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *, int) {
		slept++;
		vxhost::set_poolpage_limit(-1);
		for (void *v : held)
			pool_put(&pgrp_pool, v);
		held.clear();
		EXPECT_EQ(setpgid(parent, child->p_pid, 0), 0);	/* the parent runs */
		return 0;
	});
	register_t rv[2] = { -1, -1 };
	EXPECT_EQ(setsid(child, rv), EPERM);
	EXPECT_EQ(slept, 1);
	EXPECT_EQ(rv[0], -1);
	EXPECT_EQ(child->p_pgrp->pg_id, child->p_pid);	/* the parent's group */
	EXPECT_EQ(proc_session(child), before);		/* no new session */
	EXPECT_NE(proc_session(child)->s_leader, child);
}

TEST_F(ProcTest, Login)
{
	struct proc *a = w.spawn(&proc0);
	ASSERT_EQ(setsid(a), 0);
	struct proc *b = w.spawn(a);
	struct session *s = proc_session(a);
	char *name = static_cast<char *>(vxhost::user_low(32));
	struct sys___setlogin_args set = { vxhost::uaddr(name) };

	std::strcpy(name, "root");
	struct ucred *root = a->p_cred->pc_ucred;
	a->p_cred->pc_ucred = crdup(root);
	a->p_cred->pc_ucred->cr_uid = 100;
	EXPECT_EQ(w.call(a, sys___setlogin, &set), EPERM);
	EXPECT_EQ(s->s_flags & S_LOGIN_SET, 0);
	crfree(a->p_cred->pc_ucred);
	a->p_cred->pc_ucred = root;
	std::strcpy(name, "sixteen-chars-ok");
	ASSERT_EQ(w.call(a, sys___setlogin, &set), 0);
	EXPECT_EQ(std::memcmp(s->s_login, "sixteen-chars-ok", 16), 0);
	EXPECT_EQ(s->s_flags & S_LOGIN_SET, S_LOGIN_SET);
	std::strcpy(name, "seventeen-chars-x");
	EXPECT_EQ(w.call(a, sys___setlogin, &set), EINVAL);	/* too long */

	/* Not the leader, a different name: allowed, with a warning. */
	vxhost::console_clear();
	std::strcpy(name, "daemon");
	ASSERT_EQ(w.call(b, sys___setlogin, &set), 0);
	char want[128];
	::snprintf(want, sizeof(want), "%s (pid %d) changing logname from %.*s to daemon\n",
	    b->p_comm, b->p_pid, 16, "sixteen-chars-ok");
	EXPECT_NE(vxhost::console().find(want), std::string::npos) << vxhost::console();

	/* getlogin: at most 16 bytes, whatever the length asked for. */
	char *out = static_cast<char *>(vxhost::user_low(64));
	std::memset(out, 'z', 64);
	for (uint32_t len : { 20u, 0xfffffff0u }) {
		struct sys___getlogin_args get = { vxhost::uaddr(out), len };
		ASSERT_EQ(w.call(a, sys___getlogin, &get), 0);
		EXPECT_EQ(std::memcmp(out, "daemon\0", 7), 0);
		EXPECT_EQ(out[16], 'z');
	}
	struct sys___getlogin_args get3 = { vxhost::uaddr(out + 32), 3 };
	ASSERT_EQ(w.call(a, sys___getlogin, &get3), 0);
	EXPECT_EQ(std::memcmp(out + 32, "daezzz", 6), 0);
}

} // namespace
