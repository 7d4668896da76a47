// The export encoders on the board, where pointers are 32 bits and the process record
// has the layout the 408-byte copy shows: encoding a record filled with a byte pattern
// gives back its own bytes, padding aside, then 24 zero bytes.
#include "ktest.h"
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
