/*
 * The golden byte layouts of the export records (kern.proc, kern.proc2, kern.lwp) over a
 * small fixture set, written against kernel headers only so that the target test image,
 * where pointers really are 32 bits, runs the same checks as the host tests.
 *
 * The fixture: a session leader with a login name and its stopped child; a process of
 * three LWPs (on a processor, asleep with a wait message, suspended); a zombie with usage;
 * a process in creation, which the listings skip. W is the caller's process world:
 * spawn(parent) gives a new child, lwp_of(p) its first LWP, as(p, fn) runs fn(lwp) as p.
 * A check reports through expect(ok, what, line, got, want).
 */
#ifndef _TESTS_COMMON_PROC_EXPORT_GOLDEN_H_
#define _TESTS_COMMON_PROC_EXPORT_GOLDEN_H_

#include "kern/cred.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/proc_export.h"
#include "kern/resource.h"
#include "kern/systm.h"
#include "lib/kernel-support/byteorder.h"
#include "machine/cpu.h"

KERNEL_BEGIN

namespace exportgolden {

/* The session leader's six ids, all different, so that a swapped pair shows. */
constexpr uint32_t kRuid = 1001, kSvuid = 1002, kEuid = 1003;
constexpr uint32_t kRgid = 2001, kSvgid = 2002, kEgid = 2003;

struct Set {
	struct proc *leader, *stopped, *threaded, *zombie, *creating;
	struct lwp extra[2];		/* the threaded process's asleep and suspended LWPs */
	struct cpu_info cpu;		/* the processor its first LWP is on */
	int chan;			/* the sleeper's channel */
	struct rusage zru;		/* the zombie's usage */
	struct vmspace_sizes sizes;	/* what the address-space layer reports for vm */
};

/* Builds the fixture; vm (may be null) is the leader's and process 0's address space. */
template <class W>
void
build(Set &g, W &w, struct vmspace *vm)
{
	g.sizes = {};
	if (vm != nullptr)
		vmspace_export_sizes(vm, &g.sizes);
	proc0.p_vmspace = vm;

	g.leader = w.spawn(&proc0);
	g.leader->p_vmspace = vm;
	strlcpy(g.leader->p_comm, "login-shell-name", sizeof(g.leader->p_comm));
	struct proc *leader = g.leader;
	(void)w.as(leader, [leader](struct lwp *) { return enterpgrp(leader, leader->p_pid, 1); });
	memcpy(proc_session(leader)->s_login, "operator", 8);
	proc_session(leader)->s_flags |= S_LOGIN_SET;
	g.stopped = w.spawn(leader);
	{
		struct pcred *pc = leader->p_cred;
		(void)chgproccnt(pc->p_ruid, -1);
		(void)chgproccnt(kRuid, 1);
		pc->p_ruid = kRuid;
		pc->p_svuid = kSvuid;
		pc->p_rgid = kRgid;
		pc->p_svgid = kSvgid;
		pc->pc_ucred = crcopy(pc->pc_ucred);
		pc->pc_ucred->cr_uid = kEuid;
		pc->pc_ucred->cr_gid = kEgid;
		pc->pc_ucred->cr_ngroups = 2;
		pc->pc_ucred->cr_groups[0] = kEgid;
		pc->pc_ucred->cr_groups[1] = kRgid;
	}
	g.stopped->p_stat = SSTOP;
	w.lwp_of(g.stopped)->l_stat = LSSTOP;
	strlcpy(g.stopped->p_comm, "vi", sizeof(g.stopped->p_comm));

	g.threaded = w.spawn(&proc0);
	strlcpy(g.threaded->p_comm, "threads", sizeof(g.threaded->p_comm));
	g.cpu.spc_flags = 0x5;
	struct lwp *l1 = w.lwp_of(g.threaded);
	l1->l_stat = LSONPROC;
	l1->l_cpu = &g.cpu;
	l1->l_priority = 50;
	l1->l_usrpri = 51;
	l1->l_holdcnt = 2;
	l1->l_addr = 0x80123000;
	for (struct lwp &t : g.extra) {
		memset(&t, 0, sizeof(t));
		t.l_proc = g.threaded;
		t.l_lid = ++g.threaded->p_nlwpid + 1;
		list_insert_head(&g.threaded->p_lwps, &t, &lwp::l_sibling);
		g.threaded->p_nlwps++;
	}
	g.extra[0].l_stat = LSSLEEP;
	g.extra[0].l_wchan = &g.chan;
	g.extra[0].l_wmesg = "nanoslp-long";
	g.extra[0].l_slptime = 9;
	g.extra[1].l_stat = LSSUSPENDED;
	g.threaded->p_nrlwps = 1;

	g.zombie = w.spawn(&proc0);
	strlcpy(g.zombie->p_comm, "zomb", sizeof(g.zombie->p_comm));
	list_remove(g.zombie, &proc::p_list);
	list_insert_head(&zombproc, g.zombie, &proc::p_list);
	g.zombie->p_stat = SZOMB;
	g.zombie->p_xstat = 0x0100;
	g.zombie->p_ru = &g.zru;
	g.zru.ru_nvcsw = 11;
	w.lwp_of(g.zombie)->l_stat = LSZOMB;
	g.creating = w.spawn(&proc0);
	g.creating->p_stat = SIDL;
}

inline uint32_t a32(const void *p) { return (uint32_t)(uintptr_t)p; }

/* The text at off, at most max bytes, is exactly s. */
inline bool
text_is(const uint8_t *b, size_t off, size_t max, const char *s)
{
	return strnlen((const char *)b + off, max) == strlen(s) && memcmp(b + off, s, strlen(s)) == 0;
}

/* Bytes from..to of b are all zero. */
inline bool
zero_from(const uint8_t *b, size_t from, size_t to)
{
	for (size_t i = from; i < to; i++)
		if (b[i] != 0)
			return false;
	return true;
}

#define GOLDEN_EQ(a, b)								\
	expect((uint64_t)(a) == (uint64_t)(b), #a " == " #b, __LINE__, (uint64_t)(a),	\
	    (uint64_t)(b))
#define GOLDEN_TRUE(c) expect((c), #c, __LINE__, 0, 0)

/* The stopped child's, the leader's, the threaded process's and the zombie's proc2 records. */
inline bool
proc2_of(pid_t pid, uint8_t out[PROC_EXPORT_SIZE])
{
	int name[] = { KERN_PROC_PID, pid, (int)PROC_EXPORT_SIZE, 1 };
	size_t len = PROC_EXPORT_SIZE;
	memset(out, 0xee, PROC_EXPORT_SIZE);
	return sysctl_kern_proc2(name, 4, out, &len, nullptr, 0, nullptr, nullptr, nullptr) == 0 &&
	    len == PROC_EXPORT_SIZE;
}

/* kern.proc's 848-byte record of the leader: the process copy, then the eproc. */
template <class E>
void
check_kern_proc(const Set &g, E &&expect)
{
	static uint8_t buf[KINFO_PROC_SIZE];
	memset(buf, 0xee, sizeof(buf));
	size_t len = sizeof(buf);
	struct proc *leader = g.leader;
	int name[] = { KERN_PROC_PID, leader->p_pid };
	GOLDEN_EQ(sysctl_kern_proc(name, 2, buf, &len, nullptr, 0, nullptr, nullptr, nullptr), 0);
	GOLDEN_EQ(len, 848u);
	const uint8_t *b = buf;
	GOLDEN_EQ(load_le32(b + 8), a32(leader->p_cred));
	GOLDEN_EQ(load_le32(b + 24), a32(leader->p_limit));
	GOLDEN_EQ(b[44], SACTIVE);
	GOLDEN_EQ(load_le32(b + 48), (uint32_t)leader->p_pid);
	GOLDEN_EQ(load_le32(b + 60), a32(&proc0));
	GOLDEN_EQ(load_le32(b + 84), 1u);
	GOLDEN_EQ(b[324], NZERO);
	GOLDEN_TRUE(text_is(b, 325, 17, "login-shell-name"));
	GOLDEN_EQ(load_le32(b + 344), a32(leader->p_pgrp));
	GOLDEN_TRUE(zero_from(b, 384, 408));
	const uint8_t *e = b + 408;
	GOLDEN_EQ(load_le32(e + 0), a32(leader));
	GOLDEN_EQ(load_le32(e + 4), a32(proc_session(leader)));
	GOLDEN_EQ(load_le32(e + 8), a32(leader->p_cred->pc_ucred));
	GOLDEN_EQ(load_le32(e + 12), kRuid);
	GOLDEN_EQ(load_le32(e + 16), kSvuid);
	GOLDEN_EQ(load_le32(e + 20), kRgid);
	GOLDEN_EQ(load_le32(e + 24), kSvgid);
	GOLDEN_EQ(load_le32(e + 28), 1u);			// pcred references
	GOLDEN_EQ(load_le32(e + 32), 1u);			// its own credential
	GOLDEN_EQ(load_le32(e + 36), kEuid);
	GOLDEN_EQ(load_le32(e + 40), kEgid);
	GOLDEN_EQ(load_le32(e + 44), 2u);			// groups
	GOLDEN_EQ(load_le32(e + 48), kEgid);
	GOLDEN_EQ(load_le32(e + 52), kRgid);
	GOLDEN_TRUE(zero_from(e, 56, 112));
	GOLDEN_TRUE(zero_from(e, 112, 120));
	GOLDEN_EQ(load_le32(e + 320), g.sizes.rss);
	GOLDEN_EQ(load_le32(e + 328), g.sizes.tsize);
	GOLDEN_EQ(load_le32(e + 332), g.sizes.dsize);
	GOLDEN_EQ(load_le32(e + 336), g.sizes.ssize);
	GOLDEN_EQ(load_le32(e + 360), 0u);			// parent: process 0
	GOLDEN_EQ(load_le32(e + 364), (uint32_t)leader->p_pid);
	GOLDEN_EQ(load_le32(e + 372), 0xffffffffu);
	GOLDEN_EQ(load_le32(e + 376), 0xffffffffu);
	GOLDEN_EQ(load_le32(e + 380), 0u);
	GOLDEN_EQ(load_le32(e + 404), 0x2u);			// leader, no terminal vnode
	GOLDEN_TRUE(text_is(e, 408, 16, "operator"));
	GOLDEN_EQ(load_le32(e + 424), (uint32_t)leader->p_pid);
	GOLDEN_TRUE(zero_from(e, 428, 440));
}

template <class E>
void
check_proc2(const Set &g, E &&expect)
{
	static uint8_t r[PROC_EXPORT_SIZE];
	struct proc *stopped = g.stopped, *leader = g.leader;

	// The stopped child of the session leader.
	GOLDEN_TRUE(proc2_of(stopped->p_pid, r));
	GOLDEN_EQ(load_le64(r + 16), a32(stopped));
	GOLDEN_EQ(load_le32(r + 104), 0u);
	GOLDEN_EQ(load_le32(r + 108), 0u);
	GOLDEN_EQ(load_le32(r + 112), (uint32_t)L_INMEM);
	GOLDEN_EQ(load_le32(r + 116), (uint32_t)stopped->p_pid);
	GOLDEN_EQ(load_le32(r + 120), (uint32_t)leader->p_pid);
	GOLDEN_EQ(load_le32(r + 124), (uint32_t)leader->p_pid);	// session id
	GOLDEN_EQ(load_le32(r + 128), (uint32_t)leader->p_pid);	// group id
	GOLDEN_EQ(load_le32(r + 132), 0xffffffffu);
	GOLDEN_EQ(load_le32(r + 220), 0xffffffffu);
	GOLDEN_EQ(load_le64(r + 88), 0u);
	GOLDEN_EQ(r[360], LSSTOP);
	GOLDEN_TRUE(text_is(r, 368, 24, "vi"));
	GOLDEN_TRUE(text_is(r, 408, 24, "operator"));
	GOLDEN_EQ(load_le32(r + 432), 0u);				// no address space
	GOLDEN_EQ(load_le64(r + 448), 1u);
	GOLDEN_EQ(load_le64(r + 600), ~0ull);
	GOLDEN_EQ(load_le64(r + 616), 1u);
	GOLDEN_EQ(load_le64(r + 632), (uint64_t)SSTOP);

	// The command name stops at 17 bytes even when the record holds 24.
	GOLDEN_TRUE(proc2_of(leader->p_pid, r));
	GOLDEN_TRUE(text_is(r, 368, 24, "login-shell-name"));
	GOLDEN_EQ(r[368 + 16], 0);
	GOLDEN_EQ(load_le32(r + 104), 0x2u);
	GOLDEN_EQ(load_le32(r + 136), kEuid);
	GOLDEN_EQ(load_le32(r + 140), kRuid);
	GOLDEN_EQ(load_le32(r + 144), kEgid);
	GOLDEN_EQ(load_le32(r + 148), kRgid);
	GOLDEN_EQ(load_le32(r + 152), kEgid);
	GOLDEN_EQ(load_le32(r + 156), kRgid);
	GOLDEN_TRUE(zero_from(r, 160, 216));
	GOLDEN_EQ(load_le16(r + 216), 2u);			// groups
	GOLDEN_EQ(load_le32(r + 640), kSvuid);
	GOLDEN_EQ(load_le32(r + 644), kSvgid);
	GOLDEN_EQ(load_le32(r + 432), g.sizes.rss);
	GOLDEN_EQ(load_le32(r + 444), g.sizes.ssize);

	// Three LWPs: the one on the processor stands for the process.
	GOLDEN_TRUE(proc2_of(g.threaded->p_pid, r));
	GOLDEN_EQ(load_le64(r + 24), 0x80123000u);
	GOLDEN_EQ(load_le32(r + 252), 0x5u);
	GOLDEN_EQ(load_le32(r + 292), 2u);
	GOLDEN_EQ(r[360], LSONPROC);
	GOLDEN_EQ(r[361], 50);
	GOLDEN_EQ(r[362], 51);
	GOLDEN_EQ(load_le64(r + 400), 0u);
	GOLDEN_EQ(load_le64(r + 616), 3u);
	GOLDEN_EQ(load_le64(r + 624), 1u);

	// The zombie: process state, no LWP fields, no usage block.
	GOLDEN_TRUE(proc2_of(g.zombie->p_pid, r));
	GOLDEN_EQ(r[360], SZOMB);
	GOLDEN_EQ(load_le32(r + 364) & 0xffff, 0x0100u);
	GOLDEN_EQ(load_le32(r + 432), 0u);
	GOLDEN_EQ(load_le64(r + 96), a32(&g.zru));
	GOLDEN_TRUE(zero_from(r, 448, 600));
	GOLDEN_EQ(load_le64(r + 632), (uint64_t)SZOMB);

	// The process in creation is never listed.
	int name[] = { KERN_PROC_PID, g.creating->p_pid, (int)PROC_EXPORT_SIZE, 1 };
	size_t len = PROC_EXPORT_SIZE;
	GOLDEN_EQ(sysctl_kern_proc2(name, 4, r, &len, nullptr, 0, nullptr, nullptr, nullptr), 0);
	GOLDEN_EQ(len, 0u);
}

/* kern.lwp of the threaded process, in p_lwps order (the last inserted first). */
template <class E>
void
check_lwp(const Set &g, E &&expect)
{
	static uint8_t buf[3 * LWP_EXPORT_SIZE];
	memset(buf, 0xee, sizeof(buf));
	size_t len = sizeof(buf);
	int name[] = { g.threaded->p_pid, (int)LWP_EXPORT_SIZE, 10 };
	GOLDEN_EQ(sysctl_kern_lwp(name, 3, buf, &len, nullptr, 0, nullptr, nullptr, nullptr), 0);
	GOLDEN_EQ(len, 3 * 88u);
	const uint8_t *s = buf;		// suspended
	const uint8_t *a = buf + 88;	// asleep
	const struct lwp &l2 = g.extra[0];
	GOLDEN_EQ(load_le64(a + 16), a32(&l2));
	GOLDEN_EQ(load_le32(a + 32), (uint32_t)l2.l_lid);
	GOLDEN_EQ(load_le32(a + 44), 9u);
	GOLDEN_EQ(a[58], LSSLEEP);
	GOLDEN_TRUE(memcmp(a + 64, "nanoslp-", 8) == 0);
	GOLDEN_EQ(load_le64(a + 72), a32(&g.chan));
	GOLDEN_EQ(load_le64(a + 80), ~0ull);
	GOLDEN_TRUE(zero_from(a, 59, 64));
	GOLDEN_EQ(s[58], LSSUSPENDED);
	GOLDEN_EQ(load_le64(s + 72), 0u);
	const uint8_t *o = buf + 176;	// on the processor
	GOLDEN_EQ(o[58], LSONPROC);
	GOLDEN_EQ(load_le32(o + 48), 0x5u);
	GOLDEN_EQ(load_le32(o + 52), 2u);
	GOLDEN_EQ(o[56], 50);
}

#undef GOLDEN_EQ
#undef GOLDEN_TRUE

} // namespace exportgolden

KERNEL_END

#endif
