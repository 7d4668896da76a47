// Page-loan sends over the real VM layer: a process's pages lent read-only to the socket
// layer, the owner's later writes breaking the loan, the deferred release on the next send,
// the kernel-space accounting with its "sokva" wait, and the somaxkva floor.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "uvm_space_fixture.h"

#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_loan.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

using namespace vx;

namespace {

// Page-aligned, so an offset into the buffer is also its offset within a page. Twenty pages are
// 81920 bytes, enough for the longest range sent, 70000 bytes.
constexpr vaddr_t UBUF = 0x200000;	/* the writer's buffer */
constexpr int BUF_PAGES = 20;

/* The protocol keeps what it is sent in the socket's own receive buffer. */
int
keep_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *, struct mbuf *control,
    struct proc *)
{
	// Only a send consumes anything: the data mbufs pass to so_rcv, so a test can inspect them
	// there before reading, and the control chain is freed. Every other request succeeds without
	// effect and leaves its mbufs alone.
	if (req == REQ_SEND) {
		sbappendstream(&so->so_rcv, m);
		m_freem(control);
	}
	return 0;
}

const struct protosw keep_row = {SOCK_STREAM, nullptr, 0, PRF_CONNREQUIRED, nullptr, nullptr,
    nullptr, nullptr, keep_usrreq, nullptr, nullptr, nullptr, nullptr};

/* Kernel translations of [va, va + len): how many, and how many allow writing. */
void
kernel_translations(vaddr_t va, vsize_t len, int *n, int *writable)
{
	*n = *writable = 0;
	// Other pmaps are skipped, so the writer's own mappings of the lent pages don't count.
	for (const auto &t : vxhost::translations())
		if (t.pm == pmap_kernel() && t.va >= va && t.va < va + len) {
			(*n)++;
			if (t.prot & VM_PROT_WRITE)
				(*writable)++;
		}
}

// One connected stream socket whose sends land in its own receive buffer, plus a process that owns
// the buffer being lent. TearDown requires that no loan space stays charged, so a test that takes
// kernel space by hand must give it back.
struct SocketLoanTest : ::testing::Test {
	struct socket so {};
	spacefix::Proc *pr = nullptr;
	struct lwp *saved = nullptr;
	std::vector<uint8_t> pattern;

	void SetUp() override
	{
		spacefix::boot();
		static bool started;
		// SetUp runs for each test, but the pools may be set up only once in the test program.
		if (!started) {
			link_pool_init();
			mbinit();
			started = true;
		}
		vxhost::set_sleep_script(nullptr);
		vxhost::sleeps().clear();
		vxhost::wakeups().clear();
		use_sosend_loan = 1;
		// Tests lower this by plain assignment, so both SetUp and TearDown put it back.
		somaxkva = SOMAXKVA_MIN;
		max_hdr = 16;
		pr = spacefix::new_proc();
		pr->l.l_flag |= L_INMEM;
		saved = curlwp;
		curlwp = &pr->l;	/* user copies go through the writer's space */
		spacefix::map_anon(pr->p.p_vmspace, UBUF, BUF_PAGES, VM_PROT_READ | VM_PROT_WRITE,
		    INH_COPY, true);
		pattern.resize((size_t)BUF_PAGES * PAGE_SIZE);
		// i * 7 alone repeats every 256 bytes, which would make all pages alike. The i / 4096 term
		// shifts each page by one: byte 0 is 3 and byte 4096 is 4, so a swapped or wrongly mapped
		// page shows up in a comparison.
		for (size_t i = 0; i < pattern.size(); i++)
			pattern[i] = (uint8_t)(i * 7 + i / 4096 + 3);
		ASSERT_EQ(vxhost::host_user_write(&pr->p.p_vmspace->vm_map, UBUF, pattern.data(),
		    pattern.size()), 0);
		so.so_protosw = &keep_row;
		so.so_socktype = SOCK_STREAM;
		// keep_row demands a connection, and no connect is ever made, so the state is set
		// directly.
		so.so_status = SOS_CONNECTED;
		so.so_ctlblock = &so;
		// Both buffers hold more than the largest send of 70000 bytes, so a send need not wait for
		// room in the socket buffer.
		ASSERT_EQ(soreserve(&so, 131072, 131072), 0);
	}
	void TearDown() override
	{
		vxhost::set_sleep_script(nullptr);
		// Order matters: flushing frees the mbufs, which only queues their loans on so_pendfree;
		// the run after it returns pages and kernel space. The two checks hold only then, and the
		// process's space goes last, once none of its pages is lent.
		sbflush(&so.so_snd);
		sbflush(&so.so_rcv);
		(void)so_pendfree_run();
		EXPECT_EQ(socurkva, 0u);
		EXPECT_EQ(so_pendfree, nullptr);
		uvmspace_free(pr->p.p_vmspace);
		// curlwp points into pr, so it is restored before the delete.
		curlwp = saved;
		delete pr;
		somaxkva = SOMAXKVA_MIN;
	}
	/* A user-space send of n bytes from the buffer's offset off. */
	int send_user(size_t off, size_t n)
	{
		// UBUF is an address in the process's map, not a host pointer; it must not be dereferenced
		// here.
		struct iovec iov = {reinterpret_cast<void *>(UBUF + off), (uint32_t)n};
		struct uio uio = {&iov, 1, 0, (uint32_t)n, UIO_USERSPACE, UIO_WRITE, &pr->p};
		return sosend(&so, nullptr, &uio, nullptr, nullptr, 0, &pr->p);
	}
	int send_sys(const void *buf, size_t n)
	{
		// System-space data is always copied, which makes this the way to trigger a send's cleanup
		// without creating a new loan.
		struct iovec iov = {const_cast<void *>(buf), (uint32_t)n};
		struct uio uio = {&iov, 1, 0, (uint32_t)n, UIO_SYSSPACE, UIO_WRITE, nullptr};
		return sosend(&so, nullptr, &uio, nullptr, nullptr, 0, nullptr);
	}
	std::string recv(size_t n)
	{
		std::vector<char> buf(n);
		struct iovec iov = {buf.data(), (uint32_t)n};
		struct uio uio = {&iov, 1, 0, (uint32_t)n, UIO_SYSSPACE, UIO_READ, nullptr};
		int flags = 0;
		EXPECT_EQ(soreceive(&so, nullptr, &uio, nullptr, nullptr, &flags), 0);
		// Cut to what was really received, so a short read fails the caller's comparison by
		// length.
		return std::string(buf.data(), n - uio.uio_resid);
	}
	std::string old_bytes(size_t off, size_t n)
	{
		return std::string(reinterpret_cast<const char *>(pattern.data()) + off, n);
	}
};

// A lent mbuf carries all three flags, so tests compare the masked value with the whole set and
// not with zero.
constexpr int LOANFLAGS = MB_EXTERNAL | MB_PAGELIST | MB_READONLY_MAP;

TEST_F(SocketLoanTest, AnAlignedWriteIsLentReadOnlyAndTheReaderKeepsTheOldBytes)
{
	ASSERT_EQ(send_user(0, 8192), 0);
	struct mbuf *m = so.so_rcv.sb_mb;
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->m_next, nullptr);
	EXPECT_EQ(m->m_len, 8192);
	EXPECT_EQ(m->m_flags & LOANFLAGS, LOANFLAGS);
	EXPECT_EQ(m->m_flags & (MB_CLUSTER | MB_WRITABLE), 0);
	EXPECT_EQ(m->m_extbuf.eb_free, &soloanfree);
	EXPECT_EQ(m->m_extbuf.eb_arg, &so);
	EXPECT_EQ(m->m_extbuf.eb_size, 8192u);
	// The reference ring points back to the mbuf itself: nobody else shares this storage.
	EXPECT_EQ(m->m_extbuf.eb_nextref, m);
	EXPECT_EQ(m->m_data, m->m_extbuf.eb_base);
	EXPECT_EQ(socurkva, 8192u);
	// Saved now because the mbuf is gone after the read, while the loan counts are still checked.
	struct vm_page *pgs[2] = {m->m_extbuf.eb_pages[0], m->m_extbuf.eb_pages[1]};
	for (auto *pg : pgs) {
		ASSERT_NE(pg, nullptr);
		EXPECT_EQ(pg->loan_count, 1);
	}
	vaddr_t kva = (vaddr_t)m->m_extbuf.eb_base;
	int n, writable;
	kernel_translations(kva, 8192, &n, &writable);
	EXPECT_EQ(n, 2);
	EXPECT_EQ(writable, 0);

	// The writer rewrites its buffer: the loan breaks for it, not for the reader.
	std::vector<uint8_t> fresh(8192, 0xee);
	ASSERT_EQ(vxhost::host_user_write(&pr->p.p_vmspace->vm_map, UBUF, fresh.data(),
	    fresh.size()), 0);
	EXPECT_EQ(recv(8192), old_bytes(0, 8192));

	// The read freed the mbuf; its pages stay lent until the next send drains the list.
	EXPECT_NE(so_pendfree, nullptr);
	EXPECT_EQ(socurkva, 8192u);
	EXPECT_EQ(pgs[0]->loan_count + pgs[1]->loan_count, 2);
	const char small[10] = "abcdefghi";
	// Ten bytes from system space are copied, so the drop of socurkva to 0 comes wholly from the
	// old loan being drained.
	ASSERT_EQ(send_sys(small, sizeof(small)), 0);
	EXPECT_EQ(so_pendfree, nullptr);
	EXPECT_EQ(socurkva, 0u);
	EXPECT_EQ(pgs[0]->loan_count + pgs[1]->loan_count, 0);
	kernel_translations(kva, 8192, &n, &writable);
	EXPECT_EQ(n, 0);
	std::vector<uint8_t> back(8192);
	ASSERT_EQ(vxhost::host_user_read(&pr->p.p_vmspace->vm_map, UBUF, back.data(),
	    back.size()), 0);
	EXPECT_EQ(back, fresh);
}

TEST_F(SocketLoanTest, WhatIsLentAndWhatIsCopied)
{
	struct Row {
		const char *what;
		size_t off, n;
		bool user, loans_on;
		std::vector<int> lens;		/* m_len of each mbuf */
		std::vector<bool> lent;
		// Charged in whole pages touched: offset 100 plus 8192 ends at 8292, so three pages,
		// 12288. Offset 4000 plus 65536 ends at 69536, so 17 pages. The 70000-byte send takes
		// 65536, then 4464 rounded up to 8192.
		vsize_t kva;			/* socurkva after the send */
	};
	const Row rows[] = {
		{"aligned 8192", 0, 8192, true, true, {8192}, {true}, 8192},
		{"offset 100 spans three pages", 100, 8192, true, true, {8192}, {true}, 12288},
		{"exactly a page", 0, 4096, true, true, {4096}, {true}, 4096},
		{"a byte short of a page copies", 0, 4095, true, true, {2048, 2047}, {false, false},
		    0},
		{"65536 at most per mbuf", 0, 70000, true, true, {65536, 4464}, {true, true},
		    65536 + 8192},
		{"17 pages at an offset", 4000, 65536, true, true, {65536}, {true}, 17 * 4096},
		{"system space copies", 0, 8192, false, true, {2048, 2048, 2048, 2048},
		    {false, false, false, false}, 0},
		{"loans off copies", 0, 4096, true, false, {2048, 2048}, {false, false}, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		use_sosend_loan = r.loans_on ? 1 : 0;
		if (r.user)
			ASSERT_EQ(send_user(r.off, r.n), 0);
		else
			ASSERT_EQ(send_sys(pattern.data() + r.off, r.n), 0);
		std::vector<int> lens;
		std::vector<bool> lent;
		for (struct mbuf *m = so.so_rcv.sb_mb; m != nullptr; m = m->m_next) {
			lens.push_back(m->m_len);
			lent.push_back((m->m_flags & LOANFLAGS) == LOANFLAGS);
			if ((m->m_flags & LOANFLAGS) == LOANFLAGS) {
				// eb_base is the address of the first lent byte, page offset included, not the
				// start of its page.
				EXPECT_EQ(m->m_data - m->m_extbuf.eb_base, 0);
			}
		}
		EXPECT_EQ(lens, r.lens);
		EXPECT_EQ(lent, r.lent);
		EXPECT_EQ(socurkva, r.kva);
		if (!lens.empty() && lent[0]) {
			// The mapping starts at the page holding the first byte.
			vaddr_t base = (vaddr_t)so.so_rcv.sb_mb->m_extbuf.eb_base;
			EXPECT_EQ(base & PAGE_MASK, r.off & PAGE_MASK);
		}
		EXPECT_EQ(recv(r.n), old_bytes(r.off, r.n));
		// The run returns bytes lent, not space released: the 70000-byte row yields 70000 although
		// 73728 bytes of kernel space come back. Copied rows queue nothing and yield 0.
		EXPECT_EQ((vsize_t)so_pendfree_run(), r.lent[0] ? (vsize_t)r.n : 0);
		EXPECT_EQ(socurkva, 0u);
	}
}

TEST_F(SocketLoanTest, AFullKernelSpaceBudgetSleepsUntilAFree)
{
	// Assigned directly, since somaxkva_set refuses so small a value. One two-page loan now uses
	// the whole budget.
	somaxkva = 8192;
	ASSERT_EQ(send_user(0, 8192), 0);
	ASSERT_EQ(socurkva, 8192u);
	// The next loan finds the budget spent and nothing pending: it sleeps until the
	// reader frees the first loan, then takes its space.
	int calls = 0;
	// The script plays the reader while the sender sleeps: recv frees the first mbuf and queues
	// its loan, and returning 0 counts as an ordinary wakeup. The sender then reclaims those 8192
	// bytes and charges its own.
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int) {
		calls++;
		EXPECT_EQ(chan, &socurkva);
		EXPECT_STREQ(wmesg, "sokva");
		EXPECT_EQ(sokvawaiters, 1);
		EXPECT_EQ(recv(8192), old_bytes(0, 8192));
		return 0;
	});
	ASSERT_EQ(send_user(8192, 8192), 0);
	EXPECT_EQ(calls, 1);
	ASSERT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(vxhost::sleeps()[0].pri, PVM | PCATCH);
	EXPECT_EQ(vxhost::sleeps()[0].timo, 0);
	EXPECT_EQ(sokvawaiters, 0);
	// Still 8192, not 16384: the first loan's charge was returned before the second was made.
	EXPECT_EQ(socurkva, 8192u);
	ASSERT_NE(so.so_rcv.sb_mb, nullptr);
	EXPECT_EQ(so.so_rcv.sb_mb->m_flags & LOANFLAGS, LOANFLAGS);
	EXPECT_EQ(recv(8192), old_bytes(8192, 8192));
}

TEST_F(SocketLoanTest, AnInterruptedBudgetWaitCopiesInstead)
{
	somaxkva = 8192;
	ASSERT_EQ(send_user(0, 8192), 0);
	// Nothing is freed here, so the budget stays spent when the sleep ends.
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) {
		return EINTR;
	});
	// A full page would normally be lent, but 8192 + 4096 exceeds the budget. The interruption
	// only gives up the loan; the send itself still succeeds.
	ASSERT_EQ(send_user(8192, 4096), 0);
	EXPECT_EQ(socurkva, 8192u);
	EXPECT_EQ(sokvawaiters, 0);
	struct mbuf *second = so.so_rcv.sb_mb->m_next;
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second->m_flags & MB_PAGELIST, 0);
	EXPECT_EQ(second->m_flags & MB_CLUSTER, MB_CLUSTER);
	EXPECT_EQ(recv(12288), old_bytes(0, 12288));
}

TEST_F(SocketLoanTest, ReleaseWithoutAPageArrayFindsThePagesThroughTheKernelMap)
{
	// A loan made by hand, released at once the way a free without an mbuf is.
	vaddr_t kva = sokvaalloc(2 * PAGE_SIZE, &so);
	ASSERT_NE(kva, 0u);
	EXPECT_EQ(socurkva, 2u * PAGE_SIZE);
	struct vm_page *pgs[2] = {};
	ASSERT_EQ(uvm_loan(&pr->p.p_vmspace->vm_map, UBUF, 2 * PAGE_SIZE, pgs, UVM_LOAN_TOPAGE),
	    0);
	for (int i = 0; i < 2; i++)
		pmap_kenter_pa(kva + (vaddr_t)i * PAGE_SIZE, VM_PAGE_TO_PHYS(pgs[i]), VM_PROT_READ);
	// The range starts inside the first page and ends at offset 5100, in the second, so release
	// must widen it to both pages. With no mbuf there is nothing to defer, and so_pendfree stays
	// empty.
	soloanfree(nullptr, reinterpret_cast<caddr_t>(kva + 100), 5000, &so);
	EXPECT_EQ(pgs[0]->loan_count + pgs[1]->loan_count, 0);
	EXPECT_EQ(socurkva, 0u);
	EXPECT_EQ(so_pendfree, nullptr);
	int n, writable;
	kernel_translations(kva, 2 * PAGE_SIZE, &n, &writable);
	EXPECT_EQ(n, 0);

	// A range the kernel never mapped is a broken invariant.
	vaddr_t bare = sokvaalloc(PAGE_SIZE, &so);
	// sokvaalloc reserves and charges address space but enters no translation, so looking up its
	// page must panic.
	ASSERT_NE(bare, 0u);
	char want[64];
	std::snprintf(want, sizeof(want), "sodoloanfree: va 0x%lx not mapped", (unsigned long)bare);
	try {
		sodoloanfree(nullptr, reinterpret_cast<caddr_t>(bare), 10);
		ADD_FAILURE() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_NE(std::string(p.what()).find(want), std::string::npos) << p.what();
	}
	// The panic came before any release, so the space is returned by hand; otherwise TearDown
	// would find socurkva at 4096.
	sokvafree(bare, PAGE_SIZE);
}

TEST_F(SocketLoanTest, TheBudgetCannotGoBelowSixteenMegabytes)
{
	// One byte under the floor is refused and leaves the old value; the last call shows that the
	// floor itself is accepted.
	EXPECT_EQ(somaxkva_set(16777215), EINVAL);
	EXPECT_EQ(somaxkva, SOMAXKVA_MIN);
	vxhost::wakeups().clear();
	EXPECT_EQ(somaxkva_set(33554432), 0);
	EXPECT_EQ(somaxkva, 33554432u);
	ASSERT_FALSE(vxhost::wakeups().empty());
	// Senders short of space sleep on &socurkva, so a raised limit must wake that channel for them
	// to try again.
	EXPECT_EQ(vxhost::wakeups().back(), &socurkva);
	EXPECT_EQ(somaxkva_set(16777216), 0);
}

} // namespace
