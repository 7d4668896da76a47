// Pipes through the real rows on the scheduler's host world: ring writes and their
// atomicity, end of file and EPIPE, the page-loan direct write (the loan and the kernel
// mappings are fakes here that count their calls and copy the lent pages), big rings,
// the address-space accounting, ioctl, poll, stat, the kqueue filters and SIGIO bands.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "descrip_world.h"
#include "machine/standin_proc.h"

#include "kern/fcntl.h"
#include "kern/generic_io.h"
#include "kern/pipe.h"
#include "kern/signal.h"
#include "kern/ttycom.h"
#include "kern/sysctl.h"
#include "uvm/uvm_loan.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"

namespace {

using namespace vx;
using descripworld::World;

constexpr size_t PG = 4096;

struct LoanFake {
	int loans = 0, unloans = 0, loaned_pages = 0, kenters = 0, kremoves = 0;
	int readonly_kenters = 0;
	bool fail = false;
	std::deque<std::vector<vm_page>> pages;
} g_loan;

} // namespace

namespace vx {

// The user's pages stand for themselves: a page's "physical address" is its host address.
int
uvm_loan(struct vm_map *, vaddr_t start, vsize_t len, void *v, int flags)
{
	g_loan.loans++;
	if (g_loan.fail)
		return ENOENT;
	EXPECT_EQ(flags, UVM_LOAN_TOPAGE);
	EXPECT_EQ(start % PG, 0u);
	EXPECT_EQ(len % PG, 0u);
	auto &pgs = g_loan.pages.emplace_back(len / PG);
	auto **out = static_cast<struct vm_page **>(v);
	for (size_t i = 0; i < len / PG; i++) {
		pgs[i].pa = (uint32_t)(start + i * PG);
		out[i] = &pgs[i];
	}
	g_loan.loaned_pages += (int)(len / PG);
	return 0;
}

void
uvm_unloan(void *, int npages, int flags)
{
	EXPECT_EQ(flags, UVM_LOAN_TOPAGE);
	g_loan.unloans++;
	g_loan.loaned_pages -= npages;
}

void
pmap_kenter_pa(vaddr_t va, paddr_t pa, int prot)
{
	g_loan.kenters++;
	if (prot == VM_PROT_READ)
		g_loan.readonly_kenters++;
	std::memcpy(reinterpret_cast<void *>(va), reinterpret_cast<void *>((uintptr_t)pa), PG);
}

void
pmap_kremove(vaddr_t, vsize_t len)
{
	g_loan.kremoves += (int)(len / PG);
}

} // namespace vx

namespace {

class PipeTest : public ::testing::Test {
protected:
	World w;
	struct vmspace vs {};
	int rfd = -1, wfd = -1;

	void SetUp() override
	{
		g_loan = LoanFake{};
		vxhost::posted_signals().clear();
		w.p->p_vmspace = &vs;
		nbigpipes = 0;
		pipe_kvasize = 0;
		maxbigpipes = 32;
		maxkvasz = 8388608;
		maxloankvasz = 16777216;
		make(&rfd, &wfd);
	}
	void TearDown() override { w.p->p_vmspace = nullptr; }

	void make(int *r, int *wr)
	{
		register_t rv[2] = {-1, -1};
		ASSERT_EQ(w.call(sys_pipe, nullptr, rv), 0);
		*r = (int)rv[0];
		*wr = (int)rv[1];
	}
	struct file *fp(int fd) { return w.fdp()->fd_ofiles[fd]; }
	struct pipe *end(int fd) { return static_cast<struct pipe *>(fp(fd)->f_data); }
	void nonblock(int fd) { fp(fd)->f_flags |= FF_NONBLOCK; }

	/* A user buffer with a page of slack on both sides for the page-granular loan. */
	static uint8_t *ubuf(size_t n)
	{
		auto *b = static_cast<uint8_t *>(vxhost::user_low(n + 3 * PG));
		uintptr_t a = ((uintptr_t)b + PG) & ~(uintptr_t)(PG - 1);
		return reinterpret_cast<uint8_t *>(a);
	}
	static void pattern(uint8_t *b, size_t n, unsigned seed)
	{
		for (size_t i = 0; i < n; i++)
			b[i] = (uint8_t)((i * 7 + seed) ^ (i >> 8));
	}
	/* read/write from the calling context (an LWP of the test process). */
	static int io(sy_call_t *fn, int fd, const uint8_t *b, size_t n, register_t *rv)
	{
		struct sys_read_args a = {fd, vxhost::uaddr(b), (uint32_t)n};
		return fn(curlwp, &a, rv);
	}
	int wr_now(int fd, const uint8_t *b, size_t n, register_t *rv)
	{
		struct sys_read_args a = {fd, vxhost::uaddr(b), (uint32_t)n};
		return w.call(sys_write, &a, rv);
	}
	int rd_now(int fd, uint8_t *b, size_t n, register_t *rv)
	{
		struct sys_read_args a = {fd, vxhost::uaddr(b), (uint32_t)n};
		return w.call(sys_read, &a, rv);
	}
	int close(int fd)
	{
		struct sys_close_args a = {fd};
		return w.call(sys_close, &a);
	}
	int ioctl(int fd, u_long com, int *v)
	{
		return w.pw.as(w.p, [&](lwp *) { return fp(fd)->f_ops->fo_ioctl(fp(fd), com, v, w.p); });
	}
	int stored(int fd)
	{
		int n = -1;
		EXPECT_EQ(ioctl(fd, FIONREAD, &n), 0);
		return n;
	}
};

TEST_F(PipeTest, CreationGivesReadAndWriteEnds)
{
	EXPECT_EQ(rfd, 0);
	EXPECT_EQ(wfd, 1);
	EXPECT_EQ(fp(rfd)->f_flags, FF_READ);
	EXPECT_EQ(fp(wfd)->f_flags, FF_WRITE);
	EXPECT_EQ(fp(rfd)->f_type, FT_PIPE);
	EXPECT_EQ(fp(rfd)->f_state & FILE_LARVAL, 0u);
	EXPECT_EQ(end(rfd)->pipe_peer, end(wfd));
	EXPECT_EQ(end(wfd)->pipe_peer, end(rfd));
	EXPECT_EQ(end(rfd)->pipe_buffer.size, PIPE_SIZE);
	EXPECT_EQ(end(wfd)->pipe_buffer.base, 0u);
	EXPECT_EQ(end(rfd)->pipe_state, PIPE_NOTIFYNEXT);
	EXPECT_EQ(pipe_kvasize, 16384);
	EXPECT_EQ(nfiles, 2);
	EXPECT_EQ(close(rfd), 0);
	EXPECT_EQ(close(wfd), 0);
	EXPECT_EQ(pipe_kvasize, 0);
	EXPECT_EQ(nfiles, 0);
}

TEST_F(PipeTest, SmallWritesAreAtomic)
{
	uint8_t *b = ubuf(16384);
	register_t rv;
	nonblock(wfd);
	ASSERT_EQ(wr_now(wfd, b, 16384 - 500, &rv), 0);
	ASSERT_EQ(rv, 16384 - 500);
	struct Row { size_t n; int error; register_t moved; };
	const Row rows[] = {
		{512, EWOULDBLOCK, -1},	// would not fit whole: nothing moves
		{500, 0, 500},		// fits exactly
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.n);
		int before = stored(rfd);
		rv = -1;
		EXPECT_EQ(wr_now(wfd, b, r.n, &rv), r.error);
		if (r.error == 0) {
			EXPECT_EQ(rv, r.moved);
		}
		EXPECT_EQ(stored(rfd), before + (r.error == 0 ? (int)r.moved : 0));
	}
	// 513 bytes may split: 12 bytes free after reading 12.
	ASSERT_EQ(rd_now(rfd, b, 12, &rv), 0);
	ASSERT_EQ(rv, 12);
	EXPECT_EQ(wr_now(wfd, b, 513, &rv), 0);
	EXPECT_EQ(rv, 12);
	EXPECT_EQ(stored(rfd), 16384);
}

TEST_F(PipeTest, BlockedSmallWriterWakesOnlyBelowTheWakeupLevel)
{
	uint8_t *b = ubuf(16384);
	register_t rv;
	nonblock(wfd);
	ASSERT_EQ(wr_now(wfd, b, 16384 - 500, &rv), 0);
	fp(wfd)->f_flags &= ~FF_NONBLOCK;
	int error = -1;
	register_t moved = -1;
	lwp *writer = w.run([&] { error = io(sys_write, wfd, b, 512, &moved); });
	w.ticks(2);
	EXPECT_STREQ(writer->l_wmesg, "pipewr");
	EXPECT_EQ(writer->l_priority, PSOCK);
	// 12 bytes make room, but 15872 stored is above the level: the writer sleeps on.
	nonblock(rfd);
	ASSERT_EQ(rd_now(rfd, b, 12, &rv), 0);
	w.ticks(2);
	EXPECT_EQ(moved, -1);
	// 5460 stored after this read: below 5461, the writer is woken and fits.
	ASSERT_EQ(rd_now(rfd, b, 15872 - 5460, &rv), 0);
	w.ticks(2);
	EXPECT_EQ(error, 0);
	EXPECT_EQ(moved, 512);
	EXPECT_EQ(stored(rfd), 5460 + 512);
}

TEST_F(PipeTest, ReaderSeesStoredBytesThenEndOfFile)
{
	uint8_t *b = ubuf(64);
	register_t rv;
	std::memcpy(b, "hello", 5);
	ASSERT_EQ(wr_now(wfd, b, 5, &rv), 0);
	ASSERT_EQ(close(wfd), 0);
	std::memset(b, 0, 64);
	EXPECT_EQ(rd_now(rfd, b, 64, &rv), 0);
	EXPECT_EQ(rv, 5);
	EXPECT_EQ(std::memcmp(b, "hello", 5), 0);
	EXPECT_EQ(rd_now(rfd, b, 64, &rv), 0);
	EXPECT_EQ(rv, 0);
}

TEST_F(PipeTest, EmptyNonBlockingReadWouldBlock)
{
	uint8_t *b = ubuf(8);
	register_t rv;
	nonblock(rfd);
	EXPECT_EQ(rd_now(rfd, b, 8, &rv), EWOULDBLOCK);
}

TEST_F(PipeTest, WriteAfterReaderClosedIsEpipeWithSigpipe)
{
	uint8_t *b = ubuf(8);
	register_t rv;
	ASSERT_EQ(wr_now(wfd, b, 5, &rv), 0);	// finished before the close: no signal
	EXPECT_EQ(rv, 5);
	EXPECT_TRUE(vxhost::posted_signals().empty());
	ASSERT_EQ(close(rfd), 0);
	EXPECT_EQ(wr_now(wfd, b, 5, &rv), EPIPE);
	ASSERT_EQ(vxhost::posted_signals().size(), 1u);
	EXPECT_EQ(vxhost::posted_signals()[0].signo, SIGPIPE);
	EXPECT_EQ(vxhost::posted_signals()[0].target, w.p);
}

TEST_F(PipeTest, WritersCloseWakesASleepingReaderWithZero)
{
	uint8_t *b = ubuf(16);
	int error = -1;
	register_t got = -1;
	lwp *reader = w.run([&] { error = io(sys_read, rfd, b, 16, &got); });
	w.ticks(2);
	EXPECT_STREQ(reader->l_wmesg, "piperd");
	EXPECT_EQ(reader->l_priority, PSOCK);
	ASSERT_EQ(close(wfd), 0);
	w.ticks(2);
	EXPECT_EQ(error, 0);
	EXPECT_EQ(got, 0);
}

TEST_F(PipeTest, BigBlockingWriteGoesThroughTheLoanWindow)
{
	constexpr size_t N = 100000, OFF = 123;	/* not page aligned: the window starts within */
	uint8_t *src = ubuf(N + OFF) + OFF;
	pattern(src, N, 3);
	uint8_t *pre = ubuf(300);
	pattern(pre, 300, 99);
	register_t rv;
	ASSERT_EQ(wr_now(wfd, pre, 300, &rv), 0);

	int werr = -1;
	register_t wrote = -1;
	w.run([&] { werr = io(sys_write, wfd, src, N, &wrote); });
	w.ticks(2);
	// The window covers the segment's pages; the ring keeps only the first 300 bytes.
	const int npages = (int)((OFF + N + PG - 1) / PG);
	EXPECT_EQ(g_loan.loans, 1);
	EXPECT_EQ(g_loan.kenters, npages);
	EXPECT_EQ(g_loan.readonly_kenters, npages);
	EXPECT_EQ(pipe_kvasize, 16384 + npages * (int)PG);
	EXPECT_EQ(end(rfd)->pipe_buffer.cnt, 300u);
	EXPECT_EQ(end(rfd)->pipe_buffer.size, PIPE_SIZE);	// not grown: it was not empty
	EXPECT_EQ(stored(rfd), (int)N);		// FIONREAD reports the window's count

	std::vector<uint8_t> got;
	uint8_t *dst = ubuf(4096);
	bool done = false;
	w.run([&] {
		register_t n;
		while (got.size() < N + 300) {
			ASSERT_EQ(io(sys_read, rfd, dst, 4096, &n), 0);
			ASSERT_GT(n, 0);
			got.insert(got.end(), dst, dst + n);
		}
		done = true;
	});
	w.ticks(5);
	ASSERT_TRUE(done);
	EXPECT_EQ(werr, 0);
	EXPECT_EQ(wrote, (register_t)N);
	ASSERT_EQ(got.size(), N + 300);
	EXPECT_EQ(std::memcmp(got.data(), pre, 300), 0);
	EXPECT_EQ(std::memcmp(got.data() + 300, src, N), 0);
	EXPECT_EQ(g_loan.unloans, 1);
	EXPECT_EQ(g_loan.loaned_pages, 0);
	EXPECT_EQ(g_loan.kremoves, npages);
	// Below maxkvasz the window stays for the next direct write.
	EXPECT_EQ(pipe_kvasize, 16384 + npages * (int)PG);
	EXPECT_EQ(end(rfd)->pipe_state & (PIPE_DIRECTW | PIPE_DIRECTREADY), 0u);
	ASSERT_EQ(close(wfd), 0);
	ASSERT_EQ(close(rfd), 0);
	EXPECT_EQ(pipe_kvasize, 0);
}

TEST_F(PipeTest, WindowIsGivenBackAboveMaxkvasz)
{
	maxkvasz = 16384;
	constexpr size_t N = 8192;
	uint8_t *src = ubuf(N);
	pattern(src, N, 1);
	uint8_t *dst = ubuf(N);
	int werr = -1;
	w.run([&] { register_t n; werr = io(sys_write, wfd, src, N, &n); });
	w.run([&] { register_t n; (void)io(sys_read, rfd, dst, N, &n); });
	w.ticks(4);
	EXPECT_EQ(werr, 0);
	EXPECT_EQ(g_loan.loans, 1);
	EXPECT_EQ(std::memcmp(dst, src, N), 0);
	EXPECT_EQ(pipe_kvasize, 16384);
	EXPECT_EQ(end(rfd)->pipe_map.kva, 0u);
}

TEST_F(PipeTest, SegmentsBelow8192NeverLoan)
{
	constexpr size_t N = 8191;
	uint8_t *src = ubuf(2 * N);
	pattern(src, 2 * N, 5);
	auto *iov = static_cast<struct user_iovec *>(vxhost::user_low(2 * sizeof(user_iovec)));
	iov[0] = {vxhost::uaddr(src), (uint32_t)N};
	iov[1] = {vxhost::uaddr(src + N), (uint32_t)N};
	register_t rv;
	struct sys_readv_args a = {wfd, vxhost::uaddr(iov), 2};
	ASSERT_EQ(w.call(sys_writev, &a, &rv), 0);
	EXPECT_EQ(rv, (register_t)(2 * N));
	EXPECT_EQ(g_loan.loans, 0);
	EXPECT_EQ(stored(rfd), (int)(2 * N));
	// 16382 bytes is not more than 16384: the ring was not grown either.
	EXPECT_EQ(end(rfd)->pipe_buffer.size, PIPE_SIZE);
}

TEST_F(PipeTest, FailedLoanFallsBackToTheRing)
{
	g_loan.fail = true;
	constexpr size_t N = 100000;
	uint8_t *src = ubuf(N);
	pattern(src, N, 11);
	int werr = -1;
	register_t wrote = -1;
	w.run([&] { werr = io(sys_write, wfd, src, N, &wrote); });
	std::vector<uint8_t> got;
	uint8_t *dst = ubuf(4096);
	w.run([&] {
		register_t n;
		while (got.size() < N) {
			ASSERT_EQ(io(sys_read, rfd, dst, 4096, &n), 0);
			got.insert(got.end(), dst, dst + n);
		}
	});
	w.ticks(10);
	EXPECT_EQ(werr, 0);
	EXPECT_EQ(wrote, (register_t)N);
	ASSERT_EQ(got.size(), N);
	EXPECT_EQ(std::memcmp(got.data(), src, N), 0);
	EXPECT_GE(g_loan.loans, 1);
	EXPECT_EQ(g_loan.unloans, 0);
	EXPECT_EQ(g_loan.kenters, 0);
	// The failed window was given back; the ring grew on the first big write.
	EXPECT_EQ(pipe_kvasize, 65536);
	EXPECT_EQ(nbigpipes, 1);
}

TEST_F(PipeTest, FirstBigWriteGrowsTheRingWhileBelowMaxbigpipes)
{
	struct Row { int maxbig; uint32_t size; int nbig; };
	const Row rows[] = {{32, BIG_PIPE_SIZE, 1}, {0, PIPE_SIZE, 0}};
	uint8_t *b = ubuf(20000);
	pattern(b, 20000, 2);
	for (const Row &r : rows) {
		SCOPED_TRACE(r.maxbig);
		int rd, wd;
		make(&rd, &wd);
		int kva0 = pipe_kvasize;
		maxbigpipes = r.maxbig;
		nonblock(wd);		// no loan: the ring takes it
		register_t rv;
		ASSERT_EQ(wr_now(wd, b, 20000, &rv), 0);
		EXPECT_EQ(rv, (register_t)std::min<uint32_t>(20000, r.size));
		EXPECT_EQ(end(rd)->pipe_buffer.size, r.size);
		EXPECT_EQ(nbigpipes, r.nbig);
		EXPECT_EQ(pipe_kvasize, kva0 - 16384 + (int)r.size);
		struct vx::stat st;
		ASSERT_EQ(w.pw.as(w.p, [&](lwp *) { return fp(wd)->f_ops->fo_stat(fp(wd), &st, w.p); }), 0);
		EXPECT_EQ(st.st_blksize, r.size);
		ASSERT_EQ(close(rd), 0);
		ASSERT_EQ(close(wd), 0);
		EXPECT_EQ(nbigpipes, 0);
		EXPECT_EQ(pipe_kvasize, kva0 - 16384);
	}
}

TEST_F(PipeTest, StatOfBothEnds)
{
	uint8_t *b = ubuf(8);
	register_t rv;
	ASSERT_EQ(wr_now(wfd, b, 3, &rv), 0);
	struct Row { int fd; int64_t size; int64_t blocks; };
	const Row rows[] = {{wfd, 0, 0}, {rfd, 3, 1}};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.fd);
		struct vx::stat st;
		std::memset(&st, 0xa5, sizeof(st));
		ASSERT_EQ(w.pw.as(w.p, [&](lwp *) { return fp(r.fd)->f_ops->fo_stat(fp(r.fd), &st, w.p); }), 0);
		EXPECT_EQ(st.st_mode, 0x1180u);
		EXPECT_EQ(st.st_blksize, 16384u);
		EXPECT_EQ(st.st_size, r.size);
		EXPECT_EQ(st.st_blocks, r.blocks);
		EXPECT_EQ(st.st_uid, fp(r.fd)->f_cred->cr_uid);
		EXPECT_EQ(st.st_nlink, 0u);
		EXPECT_EQ(st.st_ctim.tv_sec, (int32_t)end(r.fd)->pipe_ctime.tv_sec);
		EXPECT_EQ(st.st_ctim.tv_nsec, (int32_t)end(r.fd)->pipe_ctime.tv_usec * 1000);
	}
}

TEST_F(PipeTest, PollOfBothEnds)
{
	auto poll = [&](int fd, int ev) {
		return w.pw.as(w.p, [&](lwp *) { return fp(fd)->f_ops->fo_poll(fp(fd), ev, w.p); });
	};
	const int IN = POLLIN | POLLRDNORM, OUT = POLLOUT | POLLWRNORM;
	EXPECT_EQ(poll(rfd, IN), 0);
	EXPECT_EQ(end(rfd)->pipe_sel.sel_pid, w.p->p_pid);
	EXPECT_EQ(poll(wfd, OUT), OUT);
	uint8_t *b = ubuf(16384);
	register_t rv;
	nonblock(wfd);
	ASSERT_EQ(wr_now(wfd, b, 16384 - 511, &rv), 0);
	EXPECT_EQ(poll(rfd, IN), IN);
	EXPECT_EQ(poll(wfd, OUT), 0);		// 511 free is below the atomic size
	ASSERT_EQ(close(rfd), 0);
	EXPECT_EQ(poll(wfd, OUT), OUT | POLLHUP);
}

TEST_F(PipeTest, KqueueFilters)
{
	struct kqueue kq {};
	tailq_init(&kq.kq_active);
	struct knote rk {}, wk {};
	rk.kn_kq = wk.kn_kq = &kq;
	rk.kn_kevent.filter = EVFILT_READ;
	rk.kn_fp = fp(rfd);
	wk.kn_kevent.filter = EVFILT_WRITE;
	wk.kn_fp = fp(wfd);
	ASSERT_EQ(fp(rfd)->f_ops->fo_kqfilter(fp(rfd), &rk), 0);
	ASSERT_EQ(fp(wfd)->f_ops->fo_kqfilter(fp(wfd), &wk), 0);
	EXPECT_EQ(rk.kn_hook, end(rfd));
	EXPECT_EQ(wk.kn_hook, end(rfd));	// the write filter watches the buffer end
	struct knote other {};
	other.kn_kevent.filter = 7;
	other.kn_fp = fp(rfd);
	EXPECT_EQ(fp(rfd)->f_ops->fo_kqfilter(fp(rfd), &other), 1);

	EXPECT_EQ(rk.kn_filtops->f_event(&rk, 0), 0);
	uint8_t *b = ubuf(8);
	register_t rv;
	ASSERT_EQ(wr_now(wfd, b, 7, &rv), 0);
	EXPECT_EQ(rk.kn_filtops->f_event(&rk, 0), 1);
	EXPECT_EQ(rk.kn_kevent.data, 7);
	EXPECT_EQ(wk.kn_filtops->f_event(&wk, 0), 1);
	EXPECT_EQ(wk.kn_kevent.data, 16384 - 7);
	EXPECT_EQ(wk.kn_kevent.flags & KEV_EOF, 0u);
	rk.kn_filtops->f_detach(&rk);
	EXPECT_EQ(end(rfd)->pipe_sel.sel_klist, &wk);
	// A knote whose recorded end is not the one it watches is a kernel fault.
	rk.kn_hook = end(wfd);
	EXPECT_THROW(rk.kn_filtops->f_detach(&rk), vxhost::Panic);

	ASSERT_EQ(close(rfd), 0);
	EXPECT_EQ(wk.kn_filtops->f_event(&wk, 0), 1);
	EXPECT_EQ(wk.kn_kevent.data, 0);
	EXPECT_EQ(wk.kn_kevent.flags & KEV_EOF, KEV_EOF);
	wk.kn_filtops->f_detach(&wk);		// the watched end is gone: nothing to do
	struct knote late {};
	late.kn_kevent.filter = EVFILT_WRITE;
	late.kn_fp = fp(wfd);
	EXPECT_EQ(fp(wfd)->f_ops->fo_kqfilter(fp(wfd), &late), EBADF);
}

TEST_F(PipeTest, IoctlCountsAndTheGonePeer)
{
	uint8_t *b = ubuf(8);
	register_t rv;
	ASSERT_EQ(wr_now(wfd, b, 5, &rv), 0);
	struct Row { int fd; u_long com; int want; };
	const Row rows[] = {
		{rfd, FIONREAD, 5},
		{wfd, FIONREAD, 0},
		{wfd, FIONWRITE, 5},
		{wfd, FIONSPACE, 16384 - 5},
		{rfd, FIONWRITE, 0},
		{rfd, FIONSPACE, 0},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.com);
		int v = -1;
		EXPECT_EQ(ioctl(r.fd, r.com, &v), 0);
		EXPECT_EQ(v, r.want);
	}
	int v = 1;
	EXPECT_EQ(ioctl(rfd, FIONBIO, &v), 0);
	EXPECT_EQ(ioctl(rfd, 0x20007400, &v), EPASSTHROUGH);
	ASSERT_EQ(close(rfd), 0);
	// The peer has gone: both answer 0 without touching it.
	for (u_long com : {FIONWRITE, FIONSPACE}) {
		v = -1;
		EXPECT_EQ(ioctl(wfd, com, &v), 0);
		EXPECT_EQ(v, 0);
	}
}

TEST_F(PipeTest, AsyncOwnerGetsTheBandOfEachCode)
{
	// Both request pairs reach the owner; the signals then go to a process group.
	int pid = w.p->p_pid, owner = 0;
	ASSERT_EQ(ioctl(rfd, FIOSETOWN, &pid), 0);
	EXPECT_EQ(end(rfd)->pipe_owner, pid);
	EXPECT_EQ(ioctl(rfd, TIOCGPGRP, &owner), 0);
	EXPECT_EQ(owner, -pid);
	int pg = proc0.p_pgrp->pg_id;
	ASSERT_EQ(ioctl(rfd, TIOCSPGRP, &pg), 0);
	EXPECT_EQ(ioctl(rfd, FIOGETOWN, &owner), 0);
	EXPECT_EQ(owner, -pg);
	int on = 1;
	for (int fd : {rfd, wfd}) {
		end(fd)->pipe_owner = -7;
		ASSERT_EQ(ioctl(fd, FIOASYNC, &on), 0);
	}
	auto bands = [] {
		std::vector<int> v;
		for (auto &g : vxhost::group_signals()) {
			EXPECT_EQ(g.signo, SIGIO);
			EXPECT_EQ(g.pgid, 7);
			v.push_back(g.band);
		}
		vxhost::group_signals().clear();
		return v;
	};
	vxhost::group_signals().clear();
	// A reader going to sleep tells the writer's owner: data wanted (code 1).
	uint8_t *b = ubuf(8);
	w.run([&] { register_t n; (void)io(sys_read, rfd, b, 8, &n); });
	w.ticks(1);
	EXPECT_EQ(bands(), (std::vector<int>{0x41}));
	// A write tells the buffer end's owner (code 2); the reader's read then
	// tells the writer's owner that space is back (code 2).
	register_t rv;
	ASSERT_EQ(wr_now(wfd, b, 3, &rv), 0);
	w.ticks(2);
	EXPECT_EQ(bands(), (std::vector<int>{4, 4}));
	// Closing the write end: its own owner, then the read end's, get the hang-up (code 4).
	ASSERT_EQ(close(wfd), 0);
	EXPECT_EQ(bands(), (std::vector<int>{0x10, 0x10}));
	int off = 0;
	ASSERT_EQ(ioctl(rfd, FIOASYNC, &off), 0);
	EXPECT_EQ(end(rfd)->pipe_state & PIPE_SIGIO, 0u);
}

} // namespace

namespace {

// The kern.pipe nodes through the sysctl engine, read and written as the kernel.
TEST_F(PipeTest, SysctlNodes)
{
	static const struct sysctlnode pristine = sysctl_root;
	sysctl_free(&sysctl_root);
	sysctl_root = pristine;
	auto as = [&](auto fn) { return w.pw.as(w.p, [&](lwp *) { return fn(); }); };
	as([] { sysctl_init(); return 0; });
	nbigpipes = 3;
	pipe_kvasize = 12288;
	struct Row { int num; int want; bool writable; };
	const Row rows[] = {
		{1, 8388608, true}, {2, 16777216, true}, {3, 32, true}, {4, 3, false}, {5, 12288, false},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.num);
		int path[3] = {CTL_KERN, KERN_PIPE, r.num};
		int v = -1;
		size_t len = sizeof v;
		ASSERT_EQ(as([&] { return old_sysctl(path, 3, &v, &len, nullptr, 0, nullptr); }), 0);
		EXPECT_EQ(v, r.want);
		EXPECT_EQ(len, sizeof v);
		int nv = 7;
		int error = as([&] { return old_sysctl(path, 3, nullptr, nullptr, &nv, sizeof nv, nullptr); });
		EXPECT_EQ(error == 0, r.writable) << error;
	}
	EXPECT_EQ(maxkvasz, 7);
	EXPECT_EQ(maxbigpipes, 7);
	EXPECT_EQ(nbigpipes, 3);
	sysctl_free(&sysctl_root);
	sysctl_root = pristine;
	nbigpipes = 0;
	pipe_kvasize = 16384;
}

} // namespace
