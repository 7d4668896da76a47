// The export encoders on the board, where pointers are 32 bits and the process record
// has the layout the 408-byte copy shows: encoding a record filled with a byte pattern
// gives back its own bytes, padding aside, then 24 zero bytes.
#include "ktest.h"
#include "lwp_world.h"
#include "../common/proc_export_golden.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/sysctl.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/proc_export.h"
#include "kern/resource.h"
#include "lib/kernel-support/byteorder.h"

namespace {

uint8_t raw[sizeof(struct proc)] __attribute__((aligned(8)));
uint8_t out[KINFO_PROC_SIZE];

} // namespace

void
proc_export_layout(int *failures)
{
	static_assert(sizeof(struct proc) == PROC_COPY_FILLED);
	for (size_t i = 0; i < sizeof(raw); i++)
		raw[i] = (uint8_t)(i % 251 + 1);
	// Padding: after p_stat, after ps_sigcheck, after p_comm.
	static const size_t padding[] = {45, 46, 47, 209, 210, 211, 342, 343};
	for (size_t i : padding)
		raw[i] = 0;
	const auto *p = reinterpret_cast<const struct proc *>(raw);
	proc_copy_encode(p, out, true);
	int diffs = 0;
	for (size_t i = 0; i < PROC_COPY_FILLED; i++)
		if (out[i] != raw[i])
			diffs++;
	KT_CHECK_EQ(diffs, 0);
	for (size_t i = PROC_COPY_FILLED; i < PROC_COPY_SIZE; i++)
		KT_CHECK_EQ(out[i], 0);

	// A caller without rights: the same bytes but for the pointers.
	proc_copy_encode(p, out, false);
	KT_CHECK_EQ(load_le32(out + 8), 0u);		// p_cred
	KT_CHECK_EQ(load_le32(out + 344), 0u);		// p_pgrp
	KT_CHECK_EQ(load_le32(out + 48), load_le32(raw + 48));	// p_pid
	KT_CHECK_EQ(load_le32(out + 348), load_le32(raw + 348));	// p_psstr, a user address

	// LWP records: a real address in the low half of its slot.
	static struct lwp l;
	l.l_forw = &l;
	l.l_lid = 3;
	l.l_stat = LSSLEEP;
	l.l_wchan = &l;
	l.l_wmesg = "initexec";
	fill_lwp_export(&l, out, true);
	KT_CHECK_EQ(load_le64(out + 0), (uint64_t)(uintptr_t)&l);
	KT_CHECK_EQ(load_le64(out + 16), (uint64_t)(uintptr_t)&l);
	KT_CHECK_EQ(load_le32(out + 32), 3u);
	KT_CHECK_EQ(out[58], LSSLEEP);
	KT_CHECK(memcmp(out + 64, "initexec", 8) == 0);
	KT_CHECK_EQ(load_le64(out + 72), (uint64_t)(uintptr_t)&l);
	KT_CHECK_EQ(load_le64(out + 80), ~(uint64_t)0);
	fill_lwp_export(&l, out, false);
	KT_CHECK_EQ(load_le64(out + 16), 0u);
	KT_CHECK_EQ(load_le64(out + 72), 1u);
}

/* A hand-built process asleep in "initexec": the later formats with 32-bit addresses. */
void
proc_export_records(int *failures)
{
	static struct proc p;
	static struct lwp l;
	static struct pcred pc;
	static struct ucred uc;
	static struct pgrp pg;
	static struct session sess;
	static struct pstats ps;
	static uint8_t rec[PROC_EXPORT_SIZE];

	uc.cr_ref = 1;
	uc.cr_uid = 0;
	uc.cr_ngroups = 1;
	pc.pc_ucred = &uc;
	pc.p_refcnt = 1;
	sess.s_sid = 1;
	sess.s_leader = &p;
	pg.pg_id = 1;
	pg.pg_session = &sess;
	p.p_pid = 1;
	p.p_stat = SACTIVE;
	p.p_cred = &pc;
	p.p_pgrp = &pg;
	p.p_stats = &ps;
	p.p_nice = NZERO;
	strlcpy(p.p_comm, "init", sizeof(p.p_comm));
	l.l_proc = &p;
	l.l_lid = 1;
	l.l_stat = LSSLEEP;
	l.l_wchan = &p;
	l.l_wmesg = "initexec";
	list_insert_head(&p.p_lwps, &l, &lwp::l_sibling);
	p.p_nlwps = 1;

	fill_proc_export(&p, rec, true);
	KT_CHECK_EQ(load_le64(rec + 16), (uint64_t)(uintptr_t)&p);
	KT_CHECK_EQ(load_le64(rec + 48), (uint64_t)(uintptr_t)&ps);
	KT_CHECK_EQ(load_le64(rec + 80), (uint64_t)(uintptr_t)&sess);
	KT_CHECK_EQ(load_le32(rec + 104), 0x2u);
	KT_CHECK_EQ(load_le32(rec + 116), 1u);
	KT_CHECK_EQ(load_le32(rec + 132), 0xffffffffu);
	KT_CHECK_EQ(rec[360], LSSLEEP);
	KT_CHECK_EQ(rec[363], NZERO);
	KT_CHECK(memcmp(rec + 368, "init", 5) == 0);
	KT_CHECK(memcmp(rec + 392, "initexec", 8) == 0);
	KT_CHECK_EQ(load_le64(rec + 400), (uint64_t)(uintptr_t)&p);
	KT_CHECK_EQ(load_le64(rec + 448), 1u);
	KT_CHECK_EQ(load_le64(rec + 600), ~(uint64_t)0);
	KT_CHECK_EQ(load_le64(rec + 616), 1u);

	fill_eproc(&p, rec, true);
	KT_CHECK_EQ(load_le32(rec + 0), (uint32_t)(uintptr_t)&p);
	KT_CHECK_EQ(load_le32(rec + 4), (uint32_t)(uintptr_t)&sess);
	KT_CHECK_EQ(load_le32(rec + 8), (uint32_t)(uintptr_t)&uc);
	KT_CHECK_EQ(load_le32(rec + 44), 1u);
	KT_CHECK_EQ(load_le32(rec + 364), 1u);
	KT_CHECK_EQ(load_le32(rec + 372), 0xffffffffu);
	KT_CHECK(memcmp(rec + 384, "initexec", 8) == 0);
	KT_CHECK_EQ(load_le32(rec + 424), 1u);
}

namespace {

int exp_chan;

void
export_sleeper(void *)
{
	(void)tsleep(&exp_chan, PWAIT, "expwait", 0);
	lwpworld::park();
}

void export_parker(void *) { lwpworld::park(); }

/* Reads a node of the export records as a kernel caller. */
int
read_node(const int *name, u_int namelen, uint8_t *buf, size_t *len)
{
	return old_sysctl(name, namelen, buf, len, nullptr, 0, nullptr);
}

uint8_t listing[4 * PROC_EXPORT_SIZE];

} // namespace

/*
 * The records read through sysctl on the board: process 0 on the processor as "swapper",
 * and a process of two kernel LWPs, one asleep in "expwait" and one parked, both listed
 * with their states, names, wait message and channel.
 */
void
proc_export_sysctl(int *failures)
{
	lwpworld::World w;
	struct proc *p = w.p[0];
	w.start(0, export_sleeper, nullptr);
	w.start(0, export_parker, nullptr);
	lwpworld::settle();
	const uint32_t pid = (uint32_t)p->p_pid;

	const int all[] = { CTL_KERN, KERN_PROC2, KERN_PROC_ALL, 0, (int)PROC_EXPORT_SIZE, 4 };
	size_t len = 0;
	KT_CHECK_EQ(read_node(all, 6, nullptr, &len), 0);
	KT_CHECK_EQ(len, 2 * PROC_EXPORT_SIZE + PROC_EXPORT_SLACK);
	len = sizeof listing;
	KT_CHECK_EQ(read_node(all, 6, listing, &len), 0);
	KT_CHECK_EQ(len, 2 * PROC_EXPORT_SIZE);
	const uint8_t *rec0 = nullptr, *rec1 = nullptr;
	for (size_t off = 0; off + PROC_EXPORT_SIZE <= len; off += PROC_EXPORT_SIZE) {
		const uint32_t id = load_le32(listing + off + 116);
		if (id == 0)
			rec0 = listing + off;
		else if (id == pid)
			rec1 = listing + off;
	}
	KT_CHECK(rec0 != nullptr);
	KT_CHECK(rec1 != nullptr);
	if (rec0 != nullptr) {
		KT_CHECK_EQ(load_le64(rec0 + 16), (uint64_t)(uintptr_t)&proc0);
		KT_CHECK(memcmp(rec0 + 368, "swapper", 8) == 0);
		KT_CHECK_EQ(rec0[360], LSONPROC);
		KT_CHECK_EQ(load_le32(rec0 + 112) & P_SYSTEM, (uint32_t)P_SYSTEM);
		KT_CHECK_EQ(load_le64(rec0 + 616), 1u);
		KT_CHECK_EQ(load_le64(rec0 + 632), (uint64_t)SACTIVE);
	}
	if (rec1 != nullptr) {
		KT_CHECK_EQ(load_le64(rec1 + 16), (uint64_t)(uintptr_t)p);
		KT_CHECK_EQ(load_le32(rec1 + 120), 0u);		// parent: process 0
		KT_CHECK(memcmp(rec1 + 368, "schedtest", 10) == 0);
		KT_CHECK_EQ(rec1[360], LSSLEEP);		// the sleeper before the parked one
		KT_CHECK(memcmp(rec1 + 392, "expwait", 8) == 0);
		KT_CHECK_EQ(load_le64(rec1 + 400), (uint64_t)(uintptr_t)&exp_chan);
		KT_CHECK_EQ(load_le64(rec1 + 616), 2u);
	}

	// One process by pid, cut to a record size of 128: only that many bytes come.
	const int one[] = { CTL_KERN, KERN_PROC2, KERN_PROC_PID, (int)pid, 128, 1 };
	memset(listing, 0xa5, sizeof listing);
	len = sizeof listing;
	KT_CHECK_EQ(read_node(one, 6, listing, &len), 0);
	KT_CHECK_EQ(len, 128u);
	KT_CHECK_EQ(load_le32(listing + 116), pid);
	KT_CHECK_EQ(listing[128], 0xa5);

	// The LWPs of the test process, and lwp0 on the processor.
	const int lwps_of[] = { CTL_KERN, KERN_LWP, (int)pid, (int)LWP_EXPORT_SIZE, 4 };
	len = sizeof listing;
	KT_CHECK_EQ(read_node(lwps_of, 5, listing, &len), 0);
	KT_CHECK_EQ(len, 2 * LWP_EXPORT_SIZE);
	int asleep = 0, parked = 0;
	for (size_t off = 0; off + LWP_EXPORT_SIZE <= len; off += LWP_EXPORT_SIZE) {
		const uint8_t *r = listing + off;
		const uint32_t lid = load_le32(r + 32);
		KT_CHECK(lid == 1 || lid == 2);
		if (r[58] == LSSLEEP) {
			asleep++;
			KT_CHECK(memcmp(r + 64, "expwait", 8) == 0);
			KT_CHECK_EQ(load_le64(r + 72), (uint64_t)(uintptr_t)&exp_chan);
			KT_CHECK_EQ(r[56], PWAIT);
		} else if (r[58] == LSSUSPENDED) {
			parked++;
			KT_CHECK_EQ(load_le64(r + 72), 0u);
		}
	}
	KT_CHECK_EQ(asleep, 1);
	KT_CHECK_EQ(parked, 1);

	const int lwps_of0[] = { CTL_KERN, KERN_LWP, 0, (int)LWP_EXPORT_SIZE, 4 };
	len = sizeof listing;
	KT_CHECK_EQ(read_node(lwps_of0, 5, listing, &len), 0);
	KT_CHECK_EQ(len, LWP_EXPORT_SIZE);
	KT_CHECK_EQ(load_le64(listing + 16), (uint64_t)(uintptr_t)&lwp0);
	KT_CHECK_EQ(load_le32(listing + 32), 1u);
	KT_CHECK_EQ(listing[58], LSONPROC);
	KT_CHECK_EQ(load_le64(listing + 72), 0u);

	// A process that is not there.
	const int gone[] = { CTL_KERN, KERN_LWP, 29999, (int)LWP_EXPORT_SIZE, 4 };
	len = sizeof listing;
	KT_CHECK_EQ(read_node(gone, 5, listing, &len), ESRCH);

	wakeup(&exp_chan);
	lwpworld::settle();
}

namespace {

/* The process world the golden fixture asks for, over the process layer's own code. */
struct BoardWorld {
	static constexpr int kProcs = 6;
	struct lwp recs[kProcs];
	struct proc *procs[kProcs];
	int used = 0;

	struct proc *spawn(struct proc *parent)
	{
		procs[used] = procworld::spawn(parent, &recs[used]);
		return procs[used++];
	}
	struct lwp *lwp_of(struct proc *p)
	{
		for (int i = 0; i < used; i++)
			if (procs[i] == p)
				return &recs[i];
		return nullptr;
	}
	template <class F> auto as(struct proc *p, F fn)
	{
		struct lwp *saved = curlwp;
		curlwp = lwp_of(p);
		auto r = fn(curlwp);
		curlwp = saved;
		return r;
	}
};

BoardWorld golden_world;
exportgolden::Set golden_set;
int *golden_failures;

void
golden_expect(bool ok, const char *what, int line, uint64_t got, uint64_t want)
{
	if (ok)
		return;
	printf("  check failed: %s (proc_export_golden.h:%d): 0x%llx != 0x%llx\n", what, line,
	    (unsigned long long)got, (unsigned long long)want);
	++*golden_failures;
}

} // namespace

/* The golden layouts of the three records over the fixture set, with 32-bit pointers. */
void
proc_export_golden(int *failures)
{
	golden_failures = failures;
	BoardWorld &w = golden_world;
	exportgolden::Set &g = golden_set;
	exportgolden::build(g, w, proc0.p_vmspace);
	exportgolden::check_kern_proc(g, golden_expect);
	exportgolden::check_proc2(g, golden_expect);
	exportgolden::check_lwp(g, golden_expect);

	// Everyone leaves again, children first.
	struct proc *order[] = { g.stopped, g.leader, g.threaded, g.zombie, g.creating };
	for (struct proc *p : order)
		procworld::leave(p);
	KT_CHECK(list_first(&allproc) == &proc0);
	KT_CHECK(list_next(&proc0, &proc::p_list) == nullptr);
	KT_CHECK(list_first(&zombproc) == nullptr);
}
