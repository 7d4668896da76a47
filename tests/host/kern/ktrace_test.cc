// Kernel tracing over the test file system: the records as they reach the file, the
// queue's limit and wait, the writer's handling of write errors, and the checks of the
// calls. The writer thread's body is run by the tests (kthread_create1 keeps it), and
// its idle wait ends the run; a process's wait for the writer times out at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vfs_syscalls_world.h"

#include "kern/callout.h"
#include "kern/kernel.h"
#include "kern/ktrace.h"
#include "kern/log.h"
#include "kern/signal.h"
#include "kern/uio.h"
#include "kern/sched.h"

using namespace vx;
using vfscalls::ustr;

namespace {
struct ThreadExit {};
struct WriterIdle {};

/* The writer threads not yet ended, by their argument. */
std::vector<std::pair<void (*)(void *), void *>> g_writers;
int g_syncwaits;	/* "ktrsync" sleeps */
int g_sync_timo;
} // namespace

extern "C" [[noreturn]] void
__wrap__ZN2vx12kthread_exitEi(int)
{
	throw ThreadExit{};
}

extern "C" int
__wrap__ZN2vx15kthread_create1EPFvPvES0_PPNS_4procEPKcz(void (*func)(void *), void *arg,
    struct proc **pp, const char *, ...)
{
	g_writers.push_back({func, arg});
	if (pp != nullptr)
		*pp = nullptr;
	return 0;
}

extern "C" int __real__ZN2vx7ltsleepEPVKviPKciPVNS_10simplelockE(const volatile void *, int,
    const char *, int, volatile struct simplelock *);
extern "C" int
__wrap__ZN2vx7ltsleepEPVKviPKciPVNS_10simplelockE(const volatile void *chan, int pri,
    const char *wmesg, int timo, volatile struct simplelock *lk)
{
	if (std::strcmp(wmesg, "ktrwait") == 0)
		throw WriterIdle{};
	if (std::strcmp(wmesg, "ktrsync") == 0) {
		g_syncwaits++;
		g_sync_timo = timo;
		return EWOULDBLOCK;	/* the writer never drains */
	}
	return __real__ZN2vx7ltsleepEPVKviPKciPVNS_10simplelockE(chan, pri, wmesg, timo, lk);
}

namespace {

/* A stand-in open file whose writes are recorded and may fail as scripted. */
std::string g_written;
std::vector<int> g_write_errors;	/* answers of the next writes, then 0 */
int g_writes;

int
standin_write(struct file *, off_t *off, struct uio *uio, struct ucred *, int)
{
	g_writes++;
	if (!g_write_errors.empty()) {
		const int e = g_write_errors.front();
		g_write_errors.erase(g_write_errors.begin());
		if (e != 0)
			return e;
	}
	while (uio->uio_resid > 0) {
		struct iovec *iov = uio->uio_iov;
		g_written.append(static_cast<const char *>(iov->iov_base), iov->iov_len);
		uio->uio_resid -= iov->iov_len;
		*off += iov->iov_len;
		uio->uio_iov++;
		uio->uio_iovcnt--;
	}
	return 0;
}
int standin_close(struct file *, struct proc *) { return 0; }

struct fileops standin_ops = [] {
	struct fileops o{};
	o.fo_write = standin_write;
	o.fo_close = standin_close;
	return o;
}();

/* A record read back from the file. */
struct Rec {
	struct ktr_header h;
	std::string payload;
};

std::vector<Rec>
parse(const std::string &s)
{
	std::vector<Rec> out;
	size_t at = 0;
	while (at + sizeof(struct ktr_header) <= s.size()) {
		Rec r;
		std::memcpy(&r.h, s.data() + at, sizeof(r.h));
		at += sizeof(r.h);
		r.payload = s.substr(at, (size_t)r.h.ktr_len);
		at += (size_t)r.h.ktr_len;
		out.push_back(r);
	}
	EXPECT_EQ(at, s.size()) << "a record is cut short";
	return out;
}

uint32_t
word(const std::string &s, size_t off)
{
	uint32_t w;
	std::memcpy(&w, s.data() + off, 4);
	return w;
}

struct Ktrace : vfscalls::World {
	int tfd = -1;	/* the stand-in file in p's table */
	struct file *tfp = nullptr;

	void SetUp() override
	{
		vfscalls::World::SetUp();
		callout_startup();
		g_written.clear();
		g_write_errors.clear();
		g_writes = 0;
		g_writers.clear();
		g_syncwaits = 0;
		g_sync_timo = 0;
		std::strcpy(p->p_comm, "tracedprogramnam");	/* 16 bytes: no room for a NUL */
		pw.as(p, [&](struct lwp *) {
			ASSERT_EQ(falloc(p, &tfp, &tfd), 0);
			tfp->f_flags = FF_WRITE;
			tfp->f_type = FT_MISC;
			tfp->f_data = &tfd;	/* its own object: no other test's descriptor matches */
			tfp->f_ops = &standin_ops;
			tfp->f_state &= ~FILE_LARVAL;
			file_unuse(tfp, p);
		});
		vxhost::console_clear();
	}
	void TearDown() override
	{
		pw.as(p, [&](struct lwp *) { ktrderef(p); });
		run_writer();
		EXPECT_TRUE(list_empty(&ktdq)) << "a trace descriptor outlives its test";
		vfscalls::World::TearDown();
	}
	int fktrace(int fd, int ops, int facs, int pid)
	{
		struct sys_fktrace_args a = {fd, ops, facs, pid};
		return call(sys_fktrace, a);
	}
	int ktrace(const std::string &path, int ops, int facs, int pid)
	{
		struct sys_ktrace_args a = {ustr(path), ops, facs, pid};
		return call(sys_ktrace, a);
	}
	int utrace(const std::string &label, const std::string &data, uint32_t len)
	{
		auto *d = static_cast<char *>(vxhost::user_low(data.size() + 1));
		std::memcpy(d, data.data(), data.size());
		struct sys_utrace_args a = {ustr(label), vxhost::uaddr(d), len};
		return call(sys_utrace, a);
	}
	/*
	 * Runs each writer until it waits for more or ends (when nobody holds its file);
	 * true when one ended.
	 */
	bool run_writer()
	{
		bool ended = false;
		for (size_t i = 0; i < g_writers.size();) {
			auto w = g_writers[i];
			try {
				pw.as(p, [&](struct lwp *) { w.first(w.second); });
			} catch (const WriterIdle &) {
				i++;
				continue;
			} catch (const ThreadExit &) {
				g_writers.erase(g_writers.begin() + (long)i);
				ended = true;
			}
		}
		return ended;
	}
	struct ktr_desc *desc() { return static_cast<struct ktr_desc *>(p->p_tracep); }
};

TEST_F(Ktrace, UserRecordHeaderAndPayloadAsWritten)
{
	ASSERT_EQ(fktrace(tfd, KTROP_SET, KTRFAC_USER, p->p_pid), 0);
	ASSERT_EQ(g_writers.size(), 1u);
	struct vx::timeval before;
	microtime(&before);
	ASSERT_EQ(utrace("a-label-longer-than-twenty", "hello", 5), 0);
	EXPECT_EQ(g_writes, 0) << "written only by the writer";
	run_writer();
	auto recs = parse(g_written);
	ASSERT_EQ(recs.size(), 1u);
	const Rec &r = recs[0];
	const auto *raw = reinterpret_cast<const uint8_t *>(g_written.data());
	EXPECT_EQ(r.h.ktr_len, 25);
	EXPECT_EQ(raw[4], KTR_USER);
	EXPECT_EQ(raw[5] | raw[6] | raw[7], 0);
	EXPECT_EQ(word(g_written, 8), (uint32_t)p->p_pid);
	EXPECT_EQ(std::string((const char *)raw + 12, 17), std::string("tracedprogramnam\0", 17));
	EXPECT_EQ(raw[29] | raw[30] | raw[31], 0);
	EXPECT_GE((int32_t)word(g_written, 32), (int32_t)before.tv_sec);
	EXPECT_LT(word(g_written, 36), 1000000u);
	EXPECT_EQ(word(g_written, 40), 0u) << "no kernel address in the file";
	/* The label: 19 bytes and a NUL, then the data. */
	EXPECT_EQ(r.payload, std::string("a-label-longer-than", 19) + std::string(1, '\0') + "hello");
}

TEST_F(Ktrace, UtraceLimitsAndUntracedCaller)
{
	std::string big(2048, 'x');
	EXPECT_EQ(utrace("l", big, 2048), 0) << "untraced: nothing, no error";
	ASSERT_EQ(fktrace(tfd, KTROP_SET, KTRFAC_USER, p->p_pid), 0);
	EXPECT_EQ(utrace("l", big, 2049), EINVAL);
	EXPECT_EQ(utrace("l", big, 2048), 0);
	run_writer();
	auto recs = parse(g_written);
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].h.ktr_len, 20 + 2048);
	EXPECT_EQ(recs[0].payload.substr(20), big);
}

TEST_F(Ktrace, GenericIoSplitsIntoRecordsOf4088Bytes)
{
	ASSERT_EQ(fktrace(tfd, KTROP_SET, KTRFAC_GENIO, p->p_pid), 0);
	/* Two vector pieces, so a record takes data from both. */
	std::string data(10000, '\0');
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (char)(i * 7 + i / 251);
	auto *u = static_cast<char *>(vxhost::user_low(data.size()));
	std::memcpy(u, data.data(), data.size());
	struct iovec iov[2] = { { u, 3000 }, { u + 3000, 7000 } };
	pw.as(p, [&](struct lwp *) { ktrgenio(p, 5, 0, iov, 10000, 0); });
	pw.as(p, [&](struct lwp *) { ktrgenio(p, 5, 1, iov, 10000, EIO); });	/* a failed transfer: nothing */
	run_writer();
	auto recs = parse(g_written);
	ASSERT_EQ(recs.size(), 3u);
	const size_t sizes[3] = { 4088, 4088, 1824 };
	std::string joined;
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(recs[i].h.ktr_type, KTR_GENIO);
		ASSERT_EQ(recs[i].payload.size(), sizes[i] + 8);
		EXPECT_EQ(word(recs[i].payload, 0), 5u);
		EXPECT_EQ(word(recs[i].payload, 4), 0u);
		joined += recs[i].payload.substr(8);
	}
	EXPECT_EQ(joined, data);
}

TEST_F(Ktrace, PayloadsOfTheOtherWriters)
{
	ASSERT_EQ(fktrace(tfd, KTROP_SET, KTRFAC_MASK, p->p_pid), 0);
	struct lwp *l = pw.lwp_of(p);
	pw.as(p, [&](struct lwp *) {
		/* Row 45 takes 16 argument bytes. */
		const uint32_t args[4] = { 11, 22, 33, 44 };	/* an argument block: 32-bit words */
		(void)trace_enter(l, 45, 45, nullptr, args);
		register_t rv[2] = { 7, 9 };
		trace_exit(l, 45, args, rv, 0);
		trace_exit(l, 3, args, nullptr, EBADF);
		ktrnamei(p, "/a/b");
		struct sigset mask = {{ 1, 2, 3, 4 }};
		struct ksiginfo ksi{};
		ksi.ksi_flags = KSI_TRAP;
		ksi.ksi_info.ksi_signo = 11;
		ksi.ksi_info.ksi_reason.fault.addr = 0x1234;
		ksi.ksi_info.ksi_reason.fault.trap = 2;
		ktrpsig(p, 11, 0x400100, &mask, &ksi);
		ktrpsig(p, 2, 0, &mask, nullptr);
		ktrcsw(l, 1, 0);
		const char m[3] = { 'm', 's', 'g' };
		ktrmmsg(p, m, 3);
		ktrmool(p, m, 2, (const void *)0x5000);
	});
	run_writer();
	auto recs = parse(g_written);
	/* Tracing type 7 makes the first record an emulation record. */
	ASSERT_EQ(recs.size(), 10u);
	EXPECT_EQ(recs[0].h.ktr_type, KTR_EMUL);
	EXPECT_EQ(recs[0].payload, p->p_emul->e_name);
	EXPECT_EQ(recs[1].h.ktr_type, KTR_SYSCALL);
	EXPECT_EQ(recs[1].payload.size(), 8u + 16u);
	const uint32_t sc[6] = { 45, 16, 11, 22, 33, 44 };
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(word(recs[1].payload, 4 * i), sc[i]) << i;
	EXPECT_EQ(recs[2].h.ktr_type, KTR_SYSRET);
	EXPECT_EQ(recs[2].payload, std::string("\x2d\0\0\0\0\0\0\0\x07\0\0\0\x09\0\0\0", 16));
	EXPECT_EQ(recs[3].payload, std::string("\x03\0\0\0\x09\0\0\0\0\0\0\0\0\0\0\0", 16));
	EXPECT_EQ(recs[4].h.ktr_type, KTR_NAMEI);
	EXPECT_EQ(recs[4].payload, "/a/b");
	EXPECT_EQ(recs[5].h.ktr_type, KTR_PSIG);
	ASSERT_EQ(recs[5].payload.size(), 156u);
	EXPECT_EQ(word(recs[5].payload, 0), 11u);
	EXPECT_EQ(word(recs[5].payload, 4), 0x400100u);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(word(recs[5].payload, 8 + 4 * i), (uint32_t)i + 1);
	EXPECT_EQ(word(recs[5].payload, 24), 2u) << "the trap number";
	EXPECT_EQ(word(recs[5].payload, 28), 11u) << "the information block follows";
	EXPECT_EQ(word(recs[5].payload, 28 + 12), 0x1234u);
	EXPECT_EQ(recs[5].payload.substr(60), std::string(96, '\0'));
	ASSERT_EQ(recs[6].payload.size(), 28u);
	EXPECT_EQ(word(recs[6].payload, 24), 0u);
	EXPECT_EQ(recs[7].h.ktr_type, KTR_CSW);
	EXPECT_EQ(recs[7].payload, std::string("\x01\0\0\0\0\0\0\0", 8));
	EXPECT_EQ(recs[8].h.ktr_type, KTR_MMSG);
	EXPECT_EQ(recs[8].payload, "msg");
	EXPECT_EQ(recs[9].h.ktr_type, KTR_MOOL);
	EXPECT_EQ(recs[9].payload, std::string("\0\x50\0\0\x02\0\0\0ms", 10));
	for (const Rec &r : recs)
		EXPECT_EQ(r.h.ktr_kptr, 0u);
}

TEST_F(Ktrace, FullQueueDropsAndWaitsOnceForTheWriter)
{
	ASSERT_EQ(fktrace(tfd, KTROP_SET, KTRFAC_USER, p->p_pid), 0);
	for (int i = 0; i < 1002; i++)
		ASSERT_EQ(utrace("n", "", 0), 0);
	EXPECT_EQ(g_syncwaits, 1) << "after a time-out nobody waits again";
	EXPECT_EQ(g_sync_timo, 5 * hz);
	EXPECT_EQ(desc()->ktd_qcount, 1001);
	EXPECT_EQ(vxhost::console(), "ktrace timeout\n");
	vxhost::console_clear();
	run_writer();
	EXPECT_EQ(parse(g_written).size(), 1001u);
	char expect[128];
	std::snprintf(expect, sizeof(expect), "ktrace failed, fp %p, error 0x2, total 1\n",
	    (void *)tfp);
	EXPECT_EQ(vxhost::console(), expect);
	/* At most 64 pieces per write: 1001 header-and-payload pairs need 32 writes. */
	EXPECT_EQ(g_writes, 32);
}

TEST_F(Ktrace, WriteErrors)
{
	struct Row {
		int error;
		bool stops;
		const char *log;
	} rows[] = {
		{ EWOULDBLOCK, false, "" },
		{ EPIPE, true, "" },
		{ EIO, true, "ktrace write failed, errno 5, tracing stopped\n" },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.error);
		g_written.clear();
		ASSERT_EQ(fktrace(tfd, KTROP_SET, KTRFAC_USER, p->p_pid), 0);
		g_write_errors = { r.error };
		vxhost::console_clear();
		ASSERT_EQ(utrace("x", "", 0), 0);
		/* Once nobody traces into the file, the writer ends. */
		EXPECT_EQ(run_writer(), r.stops);
		EXPECT_EQ(vxhost::console(), r.log);
		EXPECT_EQ(p->p_tracep == nullptr, r.stops);
		EXPECT_EQ(g_written.size(), r.stops ? 0u : 64u);
	}
}

TEST_F(Ktrace, CallChecks)
{
	/* A directory cannot be a trace file; clearing needs no file. */
	EXPECT_EQ(ktrace("/", KTROP_SET, KTRFAC_USER, p->p_pid), EACCES);
	EXPECT_EQ(ktrace("/", KTROP_CLEARFILE, KTRFAC_USER, p->p_pid), EACCES);
	EXPECT_EQ(ktrace("/nonexistent-but-unused", KTROP_CLEAR, KTRFAC_USER, p->p_pid), 0);
	/* fktrace wants a descriptor open for writing. */
	const int ro = open("/", 0);
	ASSERT_GE(ro, 0);
	EXPECT_EQ(fktrace(ro, KTROP_SET, KTRFAC_USER, p->p_pid), EBADF);
	EXPECT_EQ(fktrace(99, KTROP_SET, KTRFAC_USER, p->p_pid), EBADF);
	EXPECT_EQ(fktrace(tfd, KTROP_SET, 0, p->p_pid), EINVAL);
	EXPECT_EQ(fktrace(tfd, KTROP_SET, KTRFAC_USER, 999999), ESRCH);
	EXPECT_EQ(fktrace(tfd, KTROP_SET, KTRFAC_USER, -999999), ESRCH);
	EXPECT_EQ(p->p_tracep, nullptr);
	/* A regular file by path: the trace descriptor keeps the file, not the slot. */
	const int fd = open("/t.out", O_CREAT | 2);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(close(fd), 0);
	ASSERT_EQ(ktrace("/t.out", KTROP_SET, KTRFAC_USER, p->p_pid), 0);
	ASSERT_NE(desc(), nullptr);
	EXPECT_EQ(desc()->ktd_fp->f_type, FT_VNODE);
	EXPECT_EQ(desc()->ktd_flags & KTDF_INTERACTIVE, 0);
	EXPECT_EQ(desc()->ktd_wakedelay, 5000 * hz / 1000);
	EXPECT_EQ(fd_getfile(p->p_fd, fd), nullptr) << "the temporary slot is released";
	ASSERT_EQ(utrace("x", "yz", 2), 0);
	run_writer();
	EXPECT_EQ(node("/t.out")->tn_size, (uint64_t)(44 + 22));
	/* Clearing the file's tracing ends it. */
	EXPECT_EQ(ktrace("/t.out", KTROP_CLEARFILE, 0, 0), 0);
	EXPECT_EQ(p->p_tracep, nullptr);
	EXPECT_TRUE(run_writer());
}

TEST_F(Ktrace, PermissionAndTheSuperuserMark)
{
	struct proc *q = pw.spawn(p);
	/* Root's tracing is marked, and a user may then not change it. */
	ASSERT_EQ(fktrace(tfd, KTROP_SET, KTRFAC_USER, q->p_pid), 0);
	EXPECT_EQ(q->p_traceflag, KTRFAC_USER | KTRFAC_ROOT);
	as_user(100);
	EXPECT_EQ(fktrace(tfd, KTROP_CLEAR, KTRFAC_USER, q->p_pid), EPERM);
	EXPECT_EQ(fktrace(tfd, KTROP_CLEARFILE, 0, 0), EPERM);
	EXPECT_NE(q->p_tracep, nullptr);
	/* A user's own process (q now runs as the same user): allowed, not marked. */
	q->p_traceflag = 0;
	pw.as(q, [&](struct lwp *) { ktrderef(q); });
	q->p_cred->p_ruid = q->p_cred->p_svuid = 100;
	q->p_cred->p_rgid = q->p_cred->p_svgid = 100;
	EXPECT_EQ(fktrace(tfd, KTROP_SET, KTRFAC_USER, q->p_pid), 0);
	EXPECT_EQ(q->p_traceflag, KTRFAC_USER);
	/* Changed credentials, or saved ids that differ, refuse the user. */
	pw.as(q, [&](struct lwp *) { ktrderef(q); });
	q->p_flag |= P_SUGID;
	EXPECT_EQ(fktrace(tfd, KTROP_SET, KTRFAC_USER, q->p_pid), EPERM);
	q->p_flag &= ~P_SUGID;
	q->p_cred->p_svuid = 0;
	EXPECT_EQ(fktrace(tfd, KTROP_SET, KTRFAC_USER, q->p_pid), EPERM);
	q->p_cred->p_svuid = 100;
	q->p_cred->p_rgid = q->p_cred->p_svgid = 200;	/* another group */
	EXPECT_EQ(fktrace(tfd, KTROP_SET, KTRFAC_USER, q->p_pid), EPERM);
	EXPECT_EQ(q->p_tracep, nullptr);
	q->p_cred->p_ruid = q->p_cred->p_svuid = 0;
	as_user(0, 0);
	pw.leave(q);
}

TEST_F(Ktrace, DescendTracesTheSubtreeOnly)
{
	struct proc *c1 = pw.spawn(p), *c2 = pw.spawn(p);
	struct proc *g = pw.spawn(c1);
	ASSERT_EQ(fktrace(tfd, KTROP_SET | KTRFLAG_DESCEND, KTRFAC_USER, c1->p_pid), 0);
	EXPECT_NE(c1->p_tracep, nullptr);
	EXPECT_NE(g->p_tracep, nullptr);
	EXPECT_EQ(c2->p_tracep, nullptr) << "the start's sibling";
	EXPECT_EQ(p->p_tracep, nullptr) << "the start's parent";
	struct ktr_desc *ktd = static_cast<struct ktr_desc *>(c1->p_tracep);
	EXPECT_EQ(ktd->ktd_ref, 2) << "one per process";
	pw.as(p, [&](struct lwp *) {
		ktrderef(g);
		ktrderef(c1);
	});
	EXPECT_EQ(ktd->ktd_ref, 0);
	EXPECT_TRUE(run_writer());
	pw.leave(g);
	pw.leave(c2);
	pw.leave(c1);
}

} // namespace

namespace {

TEST_F(Ktrace, SwitchOutWithoutMemoryIsCountedNotWaitedFor)
{
	ASSERT_EQ(fktrace(tfd, KTROP_SET, KTRFAC_CSW | KTRFAC_USER, p->p_pid), 0);
	ASSERT_EQ(utrace("x", "", 0), 0);	/* one entry out of the pool */
	const unsigned limit = kte_pool.pr_hardlimit;
	pool_sethardlimit(&kte_pool, (int)kte_pool.pr_nout, nullptr, 0);
	pw.as(p, [&](struct lwp *l) { ktrcsw(l, 1, 0); });
	pool_sethardlimit(&kte_pool, (int)limit, nullptr, 0);
	EXPECT_EQ(g_syncwaits, 0);
	EXPECT_EQ(desc()->ktd_error, KTDE_ENOMEM);
	EXPECT_EQ(desc()->ktd_errcnt, 1);
	EXPECT_EQ(desc()->ktd_qcount, 1);
	run_writer();
	EXPECT_EQ(parse(g_written).size(), 1u);
	char expect[128];
	std::snprintf(expect, sizeof(expect), "ktrace failed, fp %p, error 0x1, total 1\n",
	    (void *)tfp);
	EXPECT_EQ(vxhost::console(), expect);
}

} // namespace

namespace {

TEST_F(Ktrace, CallRecordOfANumberBeyondTheTableTakesTheNosysRow)
{
	ASSERT_EQ(fktrace(tfd, KTROP_SET, KTRFAC_SYSCALL, p->p_pid), 0);
	const uint32_t args[8] = {};
	pw.as(p, [&](struct lwp *l) {
		EXPECT_EQ(trace_enter(l, 4000, 4000, nullptr, args), 0);
		EXPECT_EQ(trace_enter(l, -1, -1, nullptr, args), 0);
	});
	run_writer();
	auto recs = parse(g_written);
	ASSERT_EQ(recs.size(), 2u);
	const uint32_t nosys_bytes = (uint32_t)p->p_emul->e_sysent[p->p_emul->e_nosys].sy_argsize;
	EXPECT_EQ(word(recs[0].payload, 0), 4000u);
	EXPECT_EQ(word(recs[0].payload, 4), nosys_bytes);
	EXPECT_EQ(recs[0].payload.size(), 8u + nosys_bytes);
	EXPECT_EQ(word(recs[1].payload, 4), nosys_bytes);
}

} // namespace

namespace {

/* The writer is woken after a delay (shorter for a pipe), or at once above 100 entries. */
TEST_F(Ktrace, WriterWakeupDelays)
{
	struct Row {
		uint32_t type;
		int ticks;
	} rows[] = {
		{ FT_MISC, 5000 * hz / 1000 },
		{ FT_PIPE, 100 * hz / 1000 },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.type);
		tfp->f_type = r.type;
		ASSERT_EQ(fktrace(tfd, KTROP_SET, KTRFAC_USER, p->p_pid), 0);
		struct ktr_desc *ktd = desc();
		EXPECT_EQ((ktd->ktd_flags & KTDF_INTERACTIVE) != 0, r.type == FT_PIPE);
		ASSERT_EQ(utrace("x", "", 0), 0);
		ASSERT_TRUE(callout_pending(&ktd->ktd_wakch));
		EXPECT_EQ(ktd->ktd_wakch.c_time - hardclock_ticks, r.ticks);
		for (int i = 0; i < 99; i++)
			ASSERT_EQ(utrace("x", "", 0), 0);
		EXPECT_TRUE(callout_pending(&ktd->ktd_wakch)) << "100 queued: still the delay";
		ASSERT_EQ(utrace("x", "", 0), 0);
		EXPECT_FALSE(callout_pending(&ktd->ktd_wakch)) << "101 queued: woken now";
		pw.as(p, [&](struct lwp *) { ktrderef(p); });
		EXPECT_TRUE(run_writer());
		EXPECT_EQ(parse(g_written).size(), 101u);
		g_written.clear();
	}
}

} // namespace

namespace {

TEST_F(Ktrace, UserCopyFaults)
{
	ASSERT_EQ(fktrace(tfd, KTROP_SET, KTRFAC_USER, p->p_pid), 0);
	auto *lab = static_cast<char *>(vxhost::user_low(64));
	std::memset(lab, 'L', 64);
	auto *d = static_cast<char *>(vxhost::user_low(64));
	std::memcpy(d, "dd", 2);
	/* A label faulting after 5 bytes is empty; data that faults leaves the label alone. */
	vxhost::set_user_fault(lab + 5, lab + 64);
	struct sys_utrace_args a = {vxhost::uaddr(lab), vxhost::uaddr(d), 2};
	EXPECT_EQ(call(sys_utrace, a), 0);
	vxhost::set_user_fault(d, d + 64);
	std::memcpy(lab, "ok", 3);
	EXPECT_EQ(call(sys_utrace, a), 0);
	vxhost::clear_user_fault();
	run_writer();
	auto recs = parse(g_written);
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0].payload, std::string(20, '\0') + "dd");
	EXPECT_EQ(recs[1].payload, std::string("ok") + std::string(18, '\0'));
}

} // namespace
