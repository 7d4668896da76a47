// The capture device over the descriptor layer's files, the interface layer's test
// Ethernet driver and lo0: opening, binding, the buffers and their records, reads with
// their waits and time-outs, writes by link type, poll, kqueue, the requests and the
// attachments' life.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "machine/host.h"

#include "descrip_world.h"
#include "testether.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/sigio.h"
#include "kern/signal.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "kern/ttycom.h"
#include "kern/uio.h"
#include "machine/intr.h"
#include "net/bpf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_loop.h"

using namespace vx;
using descripworld::World;

namespace {

// Shared by te0 and by the te1 that two tests attach. WriteByLinkType expects these bytes as the
// source of a frame written without the header-complete mode.
const uint8_t kLla[6] = {0x02, 0, 0, 0, 0, 0x01};

// Fixture of all the tests here. The helpers call the device switch and the file operations
// directly as process w.p, so argument records are kernel pointers and results land in the
// caller's own variables. desc() exposes the descriptor's fields, which lets a test check buffers
// and counters without reading them out.
struct BpfDev : ::testing::Test {
	World w;
	test_ether te{};
	struct ifnet *eifp = nullptr;

	void SetUp() override
	{
		// gtest builds a new fixture for each test, but mbinit must run once per test process,
		// hence the function-local static. The interface and capture state below is reset every
		// time instead.
		static bool started;
		if (!started) {
			mbinit();
			started = true;
		}
		// te is a member of the fixture and dies with it, so the interface list, the index table
		// and bpf_iflist would otherwise still point into the previous test's storage. This has to
		// come before the attach calls, which fill these lists again.
		tailq_init(&ifnet);
		ifindex2ifnet = nullptr;
		ifnet_addrs = nullptr;
		if_indexlim = 0;
		if_next_index = 1;
		list_init(&if_cloners);
		if_cloners_count = 0;
		lo0ifp = nullptr;
		bpf_iflist = nullptr;
		bpf_bufsize = BPF_DFLTBUFSIZE;
		bpf_maxbufsize = 1048576;
		bpfilterattach(16);
		// The loopback is attached before te0. Attachments go to the head of bpf_iflist, so te0's
		// is first, and AttachmentHeaderLengths relies on that.
		loopattach(1);
		test_ether_attach(&te, "te0", kLla);
		eifp = &te.te_ec.ec_if;
		eifp->if_status_flags |= IFFL_UP | IFFL_RUNNING;
	}
	void TearDown() override { test_ether_free_sent(&te); }

	/* Opens the device as q; the descriptor of the cloned file. */
	int open(proc *q = nullptr, int flags = FF_READ | FF_WRITE)
	{
		// The open clones a file: success is reported as EMOVEDESC, not 0, and the new descriptor
		// number is left in l_dupfd of the calling lwp. It must therefore be read inside the same
		// callback, while that lwp is at hand.
		proc *who = q != nullptr ? q : w.p;
		return w.pw.as(who, [&](lwp *l) {
			int e = bpf_cdevsw.d_open(0x0b00, flags, 0, l);
			EXPECT_EQ(e, EMOVEDESC);
			return l->l_dupfd;
		});
	}
	struct file *fp(int fd) { return fd_getfile(w.fdp(), fd); }
	bpf_descriptor *desc(int fd) { return static_cast<bpf_descriptor *>(fp(fd)->f_data); }
	int ioctl(int fd, u_long cmd, void *data)
	{
		return w.pw.as(w.p, [&](lwp *) { return fp(fd)->f_ops->fo_ioctl(fp(fd), cmd, data, w.p); });
	}
	int ioctl_int(int fd, u_long cmd, int v)
	{
		// v is this function's own copy, so whatever the request writes back is lost. Requests
		// that answer through their argument, such as BPFIOC_SET_BUFLEN, need ioctl() with the
		// caller's variable.
		return ioctl(fd, cmd, &v);
	}
	int bind(int fd, const char *name, size_t n = 0)
	{
		// The record starts zeroed, which supplies the terminator when n is 0 and only strlen
		// bytes are copied. A non-zero n copies exactly that many bytes, embedded NULs included,
		// and must not exceed the 16 bytes of ifr_name.
		struct if_request ifr{};
		::memcpy(ifr.ifr_name, name, n ? n : ::strlen(name));
		return ioctl(fd, BPFIOC_SET_IF, &ifr);
	}
	int set_filter(int fd, const std::vector<capture_insn> &prog)
	{
		// The request carries the program's address as a 32-bit user address, so the instructions
		// have to sit in the low user area and not in the vector. Each takes 8 bytes; the 8 extra
		// keep the allocation non-empty for an empty program.
		auto *ins = static_cast<capture_insn *>(vxhost::user_low(prog.size() * 8 + 8));
		::memcpy(ins, prog.data(), prog.size() * 8);
		struct capture_program cp = {(uint32_t)prog.size(), vxhost::uaddr(ins)};
		return ioctl(fd, BPFIOC_SET_FILTER, &cp);
	}
	/* A read of n bytes into buf (kernel space) by the caller itself. */
	int read(int fd, std::vector<uint8_t> &buf, size_t n, size_t *got = nullptr,
	    bool on_lwp = false)
	{
		// n has to equal the descriptor's buffer size or the device answers EINVAL, so callers
		// pass 32768 unless they changed the size. The buffer is zeroed first, so bytes the read
		// did not store show as 0.
		buf.assign(n, 0);
		struct iovec iov = {buf.data(), (uint32_t)n};
		struct uio uio{};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = (uint32_t)n;
		uio.uio_space = UIO_SYSSPACE;
		uio.uio_direction = UIO_READ;
		uio.uio_procp = w.p;
		off_t off = 0;
		auto go = [&](lwp *) { return fp(fd)->f_ops->fo_read(fp(fd), &off, &uio, nullptr, 0); };
		// With on_lwp the caller already runs on an lwp started by w.run, and the read must sleep
		// on that one so that the test can watch it and wake it. Otherwise the process is borrowed
		// for the length of the call.
		int e = on_lwp ? go(curlwp) : w.pw.as(w.p, go);
		// The count comes from what is left in the uio and is set on failure too. A record of 78
		// bytes read with n = 32768 leaves 32690, giving 78.
		if (got != nullptr)
			*got = n - uio.uio_resid;
		return e;
	}
	int write(int fd, const std::vector<uint8_t> &data)
	{
		// iov_base is not const, so the data is copied rather than cast. Empty data gives a uio
		// with nothing left to move, which the device accepts once it is bound.
		std::vector<uint8_t> copy = data;
		struct iovec iov = {copy.data(), (uint32_t)copy.size()};
		struct uio uio{};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = (uint32_t)copy.size();
		uio.uio_space = UIO_SYSSPACE;
		uio.uio_direction = UIO_WRITE;
		uio.uio_procp = w.p;
		off_t off = 0;
		return w.pw.as(w.p, [&](lwp *) {
			return fp(fd)->f_ops->fo_write(fp(fd), &off, &uio, nullptr, 0);
		});
	}
	int close(int fd)
	{
		// Releasing the descriptor closes the capture file: it leaves bpf_list and drops its
		// binding and its promiscuous reference. A pointer obtained from desc() must not be used
		// afterwards.
		return w.pw.as(w.p, [&](lwp *) { return fdrelease(w.p, fd); });
	}
	/* A received frame of n bytes (bytes i & 0xff) tapped on the test interface. */
	void tap_received(size_t n, struct ifnet *rcvif)
	{
		// Calls the tap directly, without the driver. rcvif tells the direction: the interface for
		// a received frame, null for one this host sent. The frame is a single mbuf, so n must fit
		// a cluster; the largest used here is 1514.
		std::vector<uint8_t> b(n);
		for (size_t i = 0; i < n; i++)
			b[i] = (uint8_t)i;
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		ASSERT_NE(m, nullptr);
		if (n > MHLEN) {
			m_clget(m, M_DONTWAIT);
			ASSERT_TRUE(m->m_flags & MB_EXTERNAL);
		}
		::memcpy(m->m_data, b.data(), n);
		m->m_len = (int)n;
		m->m_pkthdr.len = (int)n;
		m->m_pkthdr.rcvif = rcvif;
		// if_capture is null while nobody is bound to the interface, and then there is nothing to
		// tap. bpf_mtap only copies from the packet, so it is still ours to free afterwards.
		if (eifp->if_capture != nullptr)
			bpf_mtap(eifp->if_capture, m);
		m_freem(m);
	}
	// Copies the header out because a record is just an offset into a byte vector. off must be the
	// start of a record, which is a multiple of 4.
	struct capture_hdr hdr_at(const std::vector<uint8_t> &buf, size_t off)
	{
		struct capture_hdr h;
		::memcpy(&h, buf.data() + off, sizeof(h));
		return h;
	}
};

TEST_F(BpfDev, OpenGivesAFreshDescriptor)
{
	int fd = open();
	ASSERT_GE(fd, 0);
	bpf_descriptor *d = desc(fd);
	EXPECT_EQ(fp(fd)->f_type, FT_MISC);
	// 32768 is the default length that SetUp put in bpf_bufsize. No buffer exists yet: bpd_store
	// stays null until a binding, which is why the length can still be changed at this stage.
	EXPECT_EQ(d->bpd_bufsize, 32768);
	EXPECT_EQ(d->bpd_see_sent, 1);
	EXPECT_EQ(d->bpd_attach, nullptr);
	EXPECT_EQ(d->bpd_store, nullptr);
	EXPECT_EQ(list_first(&bpf_list), d);
	int fd2 = open();
	EXPECT_NE(fd2, fd);
	EXPECT_EQ(list_first(&bpf_list), desc(fd2));
	struct capture_version v{};
	EXPECT_EQ(ioctl(fd, BPFIOC_VERSION, &v), 0);
	EXPECT_EQ(v.cv_major, 1);
	EXPECT_EQ(v.cv_minor, 1);
	EXPECT_EQ(close(fd), 0);
	EXPECT_EQ(close(fd2), 0);
	EXPECT_TRUE(list_empty(&bpf_list));
}

TEST_F(BpfDev, AttachmentHeaderLengths)
{
	// Ethernet: 18 + 14 = 32 already aligned; loopback: 4 + 18 rounds up to 24.
	ASSERT_NE(bpf_iflist, nullptr);
	// The record header is stretched so that what follows the link header starts on a 4-byte
	// boundary: round 18 plus the link header up to a multiple of 4, then take the link header off
	// again. For the loopback's 4 bytes that is 24 - 4 = 20; for Ethernet's 14 it stays 32 - 14 =
	// 18.
	for (struct bpf_if *bp = bpf_iflist; bp != nullptr; bp = bp->bpi_next) {
		if (bp->bpi_ifp == eifp) {
			EXPECT_EQ(bp->bpi_link_type, 1u);
			EXPECT_EQ(bp->bpi_header_len, 18u);
		} else {
			EXPECT_EQ(bp->bpi_ifp, lo0ifp);
			EXPECT_EQ(bp->bpi_link_type, 0u);
			EXPECT_EQ(bp->bpi_header_len, 20u);
		}
	}
	EXPECT_EQ(bpf_iflist->bpi_ifp, eifp);	/* newest first */
	EXPECT_EQ(eifp->if_capture, nullptr);	/* nobody bound yet */
}

TEST_F(BpfDev, BindNames)
{
	int fd = open();
	struct {
		const char *name;
		size_t len;
		int error;
		const char *bound;
	} cases[] = {
	    {"lo-", 0, 0, "lo0"},		/* no unit: the non-letter becomes 0 */
	    {"tlp", 0, ENXIO, nullptr},		/* letters only: unchanged, not there */
	    {"nosuch0", 0, ENXIO, nullptr},
	    {"te0", 0, 0, "te0"},
	    {"lo0", 0, 0, "lo0"},
	    {"lo0\0\0\0\0\0\0\0\0\0\0\0\0x", 16, 0, "lo0"},	/* byte 15 is forced to NUL */
	    {"te0xxxxxxxxxxxxxx", 16, ENXIO, nullptr},	/* 15 characters do not name te0 */
	};
	// One descriptor goes through all the rows, so the successes after the first are rebindings:
	// lo0, te0, lo0, and last lo0 to lo0 again. BPFIOC_GET_IF returns the interface's own name,
	// which is how "lo-" shows up as "lo0".
	for (auto &c : cases) {
		EXPECT_EQ(bind(fd, c.name, c.len), c.error) << c.name;
		if (c.bound != nullptr) {
			struct if_request ifr{};
			EXPECT_EQ(ioctl(fd, BPFIOC_GET_IF, &ifr), 0);
			EXPECT_STREQ(ifr.ifr_name, c.bound);
		}
	}
	// An unterminated 16-byte name is cut at byte 15 before the look-up.
	struct if_request ifr;
	::memset(ifr.ifr_name, 'a', sizeof(ifr.ifr_name));
	// Only the name of this record was filled in. The cut at byte 15 is made in the caller's
	// record, so it can be seen here although the look-up fails.
	EXPECT_EQ(ioctl(fd, BPFIOC_SET_IF, &ifr), ENXIO);
	EXPECT_EQ(ifr.ifr_name[15], '\0');
	EXPECT_EQ(close(fd), 0);
}

TEST_F(BpfDev, BindingSetsTheCapturePointerOnlyWhileBound)
{
	int a = open(), b = open();
	ASSERT_EQ(bind(a, "te0"), 0);
	EXPECT_NE(eifp->if_capture, nullptr);
	ASSERT_EQ(bind(b, "te0"), 0);
	ASSERT_EQ(bind(a, "lo0"), 0);	/* rebinding leaves the other one bound */
	EXPECT_NE(eifp->if_capture, nullptr);
	EXPECT_NE(lo0ifp->if_capture, nullptr);
	// After a moved to lo0, b was the last listener on te0, so closing it must clear te0's pointer
	// while lo0's stays set for a.
	EXPECT_EQ(close(b), 0);
	EXPECT_EQ(eifp->if_capture, nullptr);
	EXPECT_EQ(close(a), 0);
	EXPECT_EQ(lo0ifp->if_capture, nullptr);
}

TEST_F(BpfDev, RecordGoldenAndAlignment)
{
	int fd = open();
	ASSERT_EQ(bind(fd, "te0"), 0);
	// The value a filter returns is the number of bytes to keep, so the 1514-byte frame is cut to
	// 96 and the two shorter ones are kept whole. Installing a filter empties the buffers and
	// counters, so it has to come before the taps.
	ASSERT_EQ(set_filter(fd, {{BPF_RET | BPF_K, 0, 0, 96}}), 0);
	tap_received(1514, eifp);
	tap_received(61, eifp);
	tap_received(10, eifp);
	bpf_descriptor *d = desc(fd);
	// 18 + 96 = 114 bytes, the next at 116; 18 + 61 = 79, the next at 196.
	EXPECT_EQ(d->bpd_store_len, 196 + 28);
	// The store buffer is far from full, and without immediate mode a blocking read would sleep
	// until it was. In this mode it takes the part-filled buffer at once.
	int imm = 1;
	ASSERT_EQ(ioctl(fd, BPFIOC_IMMEDIATE, &imm), 0);
	std::vector<uint8_t> buf;
	size_t got;
	ASSERT_EQ(read(fd, buf, 32768, &got), 0);
	ASSERT_EQ(got, 196u + 28);
	struct capture_hdr h = hdr_at(buf, 0);
	EXPECT_EQ(h.ch_caplen, 96u);
	EXPECT_EQ(h.ch_datalen, 1514u);
	EXPECT_EQ(h.ch_hdrlen, 18);
	for (int i = 0; i < 96; i++)
		ASSERT_EQ(buf[18 + i], (uint8_t)i);
	h = hdr_at(buf, 116);
	EXPECT_EQ(h.ch_caplen, 61u);
	EXPECT_EQ(h.ch_datalen, 61u);
	// The last byte of the second frame: its data starts at 116 + 18, and byte 60 of the pattern
	// has the value 60.
	EXPECT_EQ(buf[116 + 18 + 60], 60);
	h = hdr_at(buf, 196);
	EXPECT_EQ(h.ch_caplen, 10u);
	// The header bytes themselves: offsets 8, 12, 16 of the record.
	uint32_t caplen;
	uint16_t hdrlen;
	::memcpy(&caplen, buf.data() + 8, 4);
	::memcpy(&hdrlen, buf.data() + 16, 2);
	EXPECT_EQ(caplen, 96u);
	EXPECT_EQ(hdrlen, 18);
	struct capture_stat st{};
	EXPECT_EQ(ioctl(fd, BPFIOC_GET_STATS, &st), 0);
	// Counted since the filter was installed. A frame cut short by the filter still counts as
	// captured, not as dropped.
	EXPECT_EQ(st.cs_received, 3u);
	EXPECT_EQ(st.cs_captured, 3u);
	EXPECT_EQ(st.cs_dropped, 0u);
	EXPECT_EQ(close(fd), 0);
}

TEST_F(BpfDev, LoopbackRecordCarriesTheFamilyInHostOrder)
{
	int fd = open();
	ASSERT_EQ(bind(fd, "lo0"), 0);
	// Starts at a value that is not the answer, because the loopback's type is 0 and an untouched
	// zero would pass unnoticed.
	uint32_t dlt = 99;
	EXPECT_EQ(ioctl(fd, BPFIOC_GET_LINKTYPE, &dlt), 0);
	EXPECT_EQ(dlt, 0u);
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	::memset(m->m_data, 0x45, 20);
	m->m_len = m->m_pkthdr.len = 20;
	// The packet has no link header of its own: the tap puts the 4-byte family in front for the
	// capture only. Hence 24 captured bytes for a 20-byte packet, and the packet's first byte at
	// 20 + 4 = 24 in the record.
	bpf_mtap_af(lo0ifp->if_capture, AF_INET6, m);
	m_freem(m);
	bpf_descriptor *d = desc(fd);
	ASSERT_EQ(d->bpd_store_len, 20 + 24);
	struct capture_hdr h;
	::memcpy(&h, d->bpd_store, sizeof(h));
	EXPECT_EQ(h.ch_hdrlen, 20);
	EXPECT_EQ(h.ch_caplen, 24u);
	EXPECT_EQ(h.ch_datalen, 24u);
	uint32_t fam;
	::memcpy(&fam, d->bpd_store + 20, 4);
	EXPECT_EQ(fam, (uint32_t)AF_INET6);
	EXPECT_EQ((uint8_t)d->bpd_store[24], 0x45);
	EXPECT_EQ(close(fd), 0);
}

// A model of the three buffers against a seeded run of packet sizes.
TEST_F(BpfDev, BuffersRotateAndDropAsTheModelSays)
{
	int fd = open();
	// The length has to be set before the binding, which allocates the buffers. A small one makes
	// rotations and drops frequent: it holds only two records of the largest size.
	int size = 4096;
	ASSERT_EQ(ioctl(fd, BPFIOC_SET_BUFLEN, &size), 0);
	ASSERT_EQ(bind(fd, "te0"), 0);
	bpf_descriptor *d = desc(fd);
	// A fixed seed makes each run identical, so a step number printed by a failing check can be
	// reproduced. Another draw from rng anywhere in the loop would change the whole sequence.
	std::mt19937 rng(76);
	int store = 0, hold = -1, dropped = 0;	/* hold -1: none; the free buffer exists iff hold < 0 */
	bool have_free = true;
	std::vector<uint8_t> buf;
	for (int step = 0; step < 400; step++) {
		if (rng() % 7 == 0) {
			// The reader takes what is there (non-blocking).
			fp(fd)->f_flags |= FF_NONBLOCK;
			size_t got = 0;
			int e = read(fd, buf, 4096, &got);
			// A waiting hold buffer is handed out first and the store buffer is left alone.
			// Without one, the read rotates the store buffer and takes it part-filled. Either way
			// the buffer that was read becomes the free one. Only when both are empty is there
			// EWOULDBLOCK.
			if (hold < 0 && store == 0) {
				EXPECT_EQ(e, EWOULDBLOCK);
			} else {
				EXPECT_EQ(e, 0);
				EXPECT_EQ((int)got, hold >= 0 ? hold : store);
				if (hold < 0)
					store = 0;
				hold = -1;
				have_free = true;
			}
			fp(fd)->f_flags &= ~FF_NONBLOCK;
			continue;
		}
		const int n = 1 + (int)(rng() % 1500);
		tap_received((size_t)n, eifp);
		const int total = 18 + n;
		// Padding goes in front of a new record, never after the last one, so the stored length
		// can be odd. With store = 2610 and n = 1500, cur is 2612 and 2612 + 1518 = 4130 does not
		// fit: hold becomes 2610 and store 1518.
		int cur = (store + 3) & ~3;
		if (cur + total > 4096) {
			// Without a free buffer the packet is lost but the store buffer keeps its contents and
			// its length, so a shorter packet later may still fit behind them.
			if (!have_free) {
				dropped++;
				goto check;
			}
			hold = store;
			have_free = false;
			cur = 0;
		}
		store = cur + total;
	check:
		// Reached after each packet, stored or dropped. A read skips these checks with continue,
		// so its effect on the buffers is verified at the next packet.
		ASSERT_EQ(d->bpd_store_len, store) << step;
		ASSERT_EQ(d->bpd_hold != nullptr, hold >= 0) << step;
		if (hold >= 0) {
			ASSERT_EQ(d->bpd_hold_len, hold) << step;
		}
		ASSERT_EQ((int)d->bpd_dropped, dropped) << step;
	}
	EXPECT_GT(dropped, 0);
	EXPECT_EQ(close(fd), 0);
}

TEST_F(BpfDev, BufferLengthRequest)
{
	int fd = open();
	// Lengths are clamped to 32 and the current maximum, not refused, and the result is written
	// back to the caller. -5 becomes 32, so the comparison is signed. The 5000 row must stay last:
	// the reads below count on that size.
	struct { int in, out, error; } cases[] = {
	    {8, 32, 0}, {31, 32, 0}, {32, 32, 0}, {-5, 32, 0}, {4 << 20, 1048576, 0},
	    {1048576, 1048576, 0}, {5000, 5000, 0},
	};
	for (auto &c : cases) {
		int v = c.in;
		EXPECT_EQ(ioctl(fd, BPFIOC_SET_BUFLEN, &v), c.error) << c.in;
		EXPECT_EQ(v, c.out) << c.in;
		int g = 0;
		EXPECT_EQ(ioctl(fd, BPFIOC_GET_BUFLEN, &g), 0);
		EXPECT_EQ(g, c.out);
	}
	ASSERT_EQ(bind(fd, "lo0"), 0);
	int v = 64;
	EXPECT_EQ(ioctl(fd, BPFIOC_SET_BUFLEN, &v), EINVAL);	/* bound */
	std::vector<uint8_t> buf;
	// The device is bound by now, so the size alone causes the error. The count must match the
	// 5000-byte buffer exactly; both a smaller and a larger one fail.
	EXPECT_EQ(read(fd, buf, 4096), EINVAL);			/* not the buffer size */
	EXPECT_EQ(read(fd, buf, 5001), EINVAL);
	EXPECT_EQ(close(fd), 0);
}

// A descriptor left with buffers by a vanished interface keeps their size: a new length
// would have the next binding store past their end.
TEST_F(BpfDev, BufferLengthStaysWithBuffersAfterDetach)
{
	test_ether te2{};
	test_ether_attach(&te2, "te1", kLla);
	int fd = open();
	int v = 64;
	ASSERT_EQ(ioctl(fd, BPFIOC_SET_BUFLEN, &v), 0);
	ASSERT_EQ(bind(fd, "te1"), 0);
	test_ether_detach(&te2);
	EXPECT_EQ(desc(fd)->bpd_attach, nullptr);
	v = 65536;
	// Refused although the descriptor is unbound again: the 64-byte buffers of the first binding
	// are still there and the next binding uses them.
	EXPECT_EQ(ioctl(fd, BPFIOC_SET_BUFLEN, &v), EINVAL);
	EXPECT_EQ(desc(fd)->bpd_bufsize, 64);
	ASSERT_EQ(bind(fd, "te0"), 0);
	tap_received(60, eifp);		/* 18 + 60 > 64: cut to the buffer */
	// The record header takes 18 of the 64 bytes, so 46 of the frame's 60 are kept.
	EXPECT_EQ(desc(fd)->bpd_store_len, 64);
	EXPECT_EQ(close(fd), 0);
}

TEST_F(BpfDev, ImmediateReadReturnsAtOnceAndNonBlockingIs35)
{
	int fd = open();
	ASSERT_EQ(bind(fd, "te0"), 0);
	std::vector<uint8_t> buf;
	fp(fd)->f_flags |= FF_NONBLOCK;
	EXPECT_EQ(read(fd, buf, 32768), EWOULDBLOCK);
	fp(fd)->f_flags &= ~FF_NONBLOCK;
	int on = 1;
	ASSERT_EQ(ioctl(fd, BPFIOC_IMMEDIATE, &on), 0);
	// A reader asleep in "bpf" is woken by one packet.
	int error = -1;
	size_t got = 0;
	std::vector<uint8_t> rbuf;
	// The read runs on its own lwp and writes to error, got and rbuf by reference, so these must
	// outlive it. w.settle() lets it run until it sleeps. Immediate mode does not prevent that
	// here, as the store buffer is empty.
	lwp *r = w.run([&] { error = read(fd, rbuf, 32768, &got, true); });
	w.settle();
	EXPECT_EQ(r->l_stat, LSSLEEP);
	EXPECT_STREQ(r->l_wmesg, "bpf");
	tap_received(60, eifp);
	w.settle();
	EXPECT_EQ(error, 0);
	EXPECT_EQ(got, 18u + 60);
	EXPECT_EQ(close(fd), 0);
}

TEST_F(BpfDev, TimeOutPollThenZeroBytes)
{
	int fd = open();
	ASSERT_EQ(bind(fd, "te0"), 0);
	struct capture_timeout t = {0, 20000};	/* 2 ticks at hz 100 */
	ASSERT_EQ(ioctl(fd, BPFIOC_SET_TIMEOUT, &t), 0);
	struct capture_timeout g{};
	ASSERT_EQ(ioctl(fd, BPFIOC_GET_TIMEOUT, &g), 0);
	EXPECT_EQ(g.ct_sec, 0);
	EXPECT_EQ(g.ct_usec, 20000);
	bpf_descriptor *d = desc(fd);
	// Polling with nothing to read reports 0 and starts the descriptor's timer, which moves it to
	// BPF_WAITING. Three ticks then are enough for a time-out of two.
	int rev = w.pw.as(w.p, [&](lwp *) { return fp(fd)->f_ops->fo_poll(fp(fd), POLLIN | POLLRDNORM, w.p); });
	EXPECT_EQ(rev, 0);
	EXPECT_EQ(d->bpd_state, BPF_WAITING);
	w.ticks(3);
	EXPECT_EQ(d->bpd_state, BPF_TIMED_OUT);
	rev = w.pw.as(w.p, [&](lwp *) { return fp(fd)->f_ops->fo_poll(fp(fd), POLLIN | POLLRDNORM, w.p); });
	// After the time-out the poll reports POLLIN alone although nothing is stored, so that the
	// caller goes on to read. POLLRDNORM is added only when there is data, as the last poll of
	// this test shows.
	EXPECT_EQ(rev, POLLIN);
	// The read that follows ends with 0 bytes when its own wait times out.
	int error = -1;
	size_t got = 99;
	std::vector<uint8_t> rbuf;
	lwp *r = w.run([&] { error = read(fd, rbuf, 32768, &got, true); });
	w.settle();
	// The read discards the expired state of the poll and starts a wait of its own, so it sleeps
	// first. When that wait ends it returns success with 0 bytes; got starts at 99 to show that
	// the 0 was really set.
	EXPECT_EQ(d->bpd_state, BPF_IDLE);
	EXPECT_EQ(r->l_stat, LSSLEEP);
	w.ticks(4);
	EXPECT_EQ(error, 0);
	EXPECT_EQ(got, 0u);
	// Something stored before the timer fires: the reader is woken with it.
	rev = w.pw.as(w.p, [&](lwp *) { return fp(fd)->f_ops->fo_poll(fp(fd), POLLIN, w.p); });
	EXPECT_EQ(rev, 0);
	tap_received(50, eifp);
	w.ticks(3);
	rev = w.pw.as(w.p, [&](lwp *) { return fp(fd)->f_ops->fo_poll(fp(fd), POLLIN | POLLRDNORM, w.p); });
	EXPECT_EQ(rev, POLLIN | POLLRDNORM);
	std::vector<uint8_t> buf;
	EXPECT_EQ(read(fd, buf, 32768, &got), 0);	/* after the time-out: no wait */
	EXPECT_EQ(got, 18u + 50);
	EXPECT_EQ(close(fd), 0);
}

TEST_F(BpfDev, TimeOutValues)
{
	int fd = open();
	// At 100 ticks a second the microseconds are divided by 10000 and cut, but a non-zero time
	// never becomes 0: 1 microsecond gives 1 tick and 25000 give 2. The largest accepted value is
	// 21474836 * 100 + 47 = 2147483647 ticks; one tick more is refused.
	struct { int32_t sec, usec; int error; u_int ticks; } cases[] = {
	    {0, 0, 0, 0}, {1, 0, 0, 100}, {0, 1, 0, 1}, {0, 10000, 0, 1}, {0, 25000, 0, 2},
	    {2, 500000, 0, 250}, {-1, 0, EINVAL, 0}, {0, -1, EINVAL, 0}, {0, 1000000, EINVAL, 0},
	    {21474836, 470000, 0, 2147483647}, {21474836, 480000, EINVAL, 0},
	    {0x7fffffff, 0, EINVAL, 0},
	};
	for (auto &c : cases) {
		// Cleared before each row, so the expected 0 of a refused value shows that the request
		// left the time-out alone.
		desc(fd)->bpd_timeout = 0;
		struct capture_timeout t = {c.sec, c.usec};
		EXPECT_EQ(ioctl(fd, BPFIOC_SET_TIMEOUT, &t), c.error) << c.sec << "." << c.usec;
		EXPECT_EQ(desc(fd)->bpd_timeout, c.ticks) << c.sec << "." << c.usec;
	}
	EXPECT_EQ(close(fd), 0);
}

TEST_F(BpfDev, BothBuffersFullCountsDrops)
{
	int fd = open();
	int size = 256;
	ASSERT_EQ(ioctl(fd, BPFIOC_SET_BUFLEN, &size), 0);
	ASSERT_EQ(bind(fd, "te0"), 0);
	// A record is 18 + 100 = 118 bytes and the second starts at 120, so a buffer ends at 238; a
	// third would need 240 + 118, over 256. Four frames fill both buffers and the last two are
	// dropped, yet all six count as received.
	for (int i = 0; i < 6; i++)
		tap_received(100, eifp);	/* 120 bytes each: two per buffer */
	struct capture_stat_old st{};
	ASSERT_EQ(ioctl(fd, BPFIOC_GET_STATS_OLD, &st), 0);
	EXPECT_EQ(st.cs_received, 6u);
	EXPECT_EQ(st.cs_dropped, 2u);
	int n = 0;
	ASSERT_EQ(ioctl(fd, FIONREAD, &n), 0);
	// FIONREAD adds the hold and the store buffer, while one read returns only one of them.
	EXPECT_EQ(n, 238 + 238);
	EXPECT_EQ(close(fd), 0);
}

TEST_F(BpfDev, SeeSentZeroSeesReceivedOnly)
{
	int fd = open();
	ASSERT_EQ(bind(fd, "te0"), 0);
	int v = 0;
	ASSERT_EQ(ioctl(fd, BPFIOC_SET_SEESENT, &v), 0);
	ASSERT_EQ(ioctl(fd, BPFIOC_GET_SEESENT, &v), 0);
	EXPECT_EQ(v, 0);
	// With see-sent off, a sent frame is passed over before any counting, so even bpd_received
	// ignores it. The two lengths differ so that the 18 + 61 below proves which frame was stored.
	tap_received(60, nullptr);	/* sent by this host */
	tap_received(61, eifp);
	EXPECT_EQ(desc(fd)->bpd_received, 1u);
	EXPECT_EQ(desc(fd)->bpd_store_len, 18 + 61);
	// A frame sent through the interface's output routine reaches a see-sent listener.
	v = 1;
	ASSERT_EQ(ioctl(fd, BPFIOC_SET_SEESENT, &v), 0);
	EXPECT_EQ(close(fd), 0);
}

TEST_F(BpfDev, FilterProgramsInstalledAndRefused)
{
	int fd = open();
	ASSERT_EQ(bind(fd, "te0"), 0);
	tap_received(60, eifp);
	// A filter that returns 0 keeps nothing. The next frame therefore raises the received count
	// but not the captured one.
	EXPECT_EQ(set_filter(fd, {{BPF_RET | BPF_K, 0, 0, 0}}), 0);
	EXPECT_EQ(desc(fd)->bpd_store_len, 0);	/* installing resets */
	tap_received(60, eifp);
	EXPECT_EQ(desc(fd)->bpd_received, 1u);
	EXPECT_EQ(desc(fd)->bpd_captured, 0u);
	// A program has to end in a return. The check comes before the exchange, so a refused program
	// leaves the installed one working.
	EXPECT_EQ(set_filter(fd, {{BPF_LD | BPF_W | BPF_ABS, 0, 0, 0}}), EINVAL);	/* no return */
	EXPECT_NE(desc(fd)->bpd_program, nullptr);	/* the old one stays */
	// 512 instructions is the longest program accepted. The same vector is tried with one more and
	// then cut to the limit, so its length is the only difference.
	std::vector<capture_insn> big(513, capture_insn{BPF_RET | BPF_K, 0, 0, 1});
	EXPECT_EQ(set_filter(fd, big), EINVAL);
	big.resize(512);
	EXPECT_EQ(set_filter(fd, big), 0);
	// Length 0 removes the filter and needs no address. A non-zero length with a null address is
	// an error instead.
	struct capture_program none = {0, 0};
	EXPECT_EQ(ioctl(fd, BPFIOC_SET_FILTER, &none), 0);
	EXPECT_EQ(desc(fd)->bpd_program, nullptr);
	struct capture_program bad = {1, 0};
	EXPECT_EQ(ioctl(fd, BPFIOC_SET_FILTER, &bad), EINVAL);
	EXPECT_EQ(close(fd), 0);
}

TEST_F(BpfDev, WriteByLinkType)
{
	int fd = open();
	std::vector<uint8_t> frame(15, 0);
	EXPECT_EQ(write(fd, frame), ENXIO);	/* unbound */
	ASSERT_EQ(bind(fd, "te0"), 0);
	EXPECT_EQ(write(fd, {}), 0);
	// 15 bytes: the 14-byte header from the data, a 1-byte payload.
	const uint8_t dst[6] = {0x02, 0, 0, 0, 0, 0x09}, src[6] = {0x02, 0, 0, 0, 0, 0x07};
	::memcpy(frame.data(), dst, 6);
	::memcpy(frame.data() + 6, src, 6);
	frame[12] = 0x08;
	frame[13] = 0x06;
	frame[14] = 0xab;
	ASSERT_EQ(write(fd, frame), 0);
	struct mbuf *m = test_ether_take_sent(&te);
	ASSERT_NE(m, nullptr);
	std::vector<uint8_t> sent(m->m_pkthdr.len);
	m_copydata(m, 0, m->m_pkthdr.len, sent.data());
	m_freem(m);
	ASSERT_EQ(sent.size(), 15u);
	EXPECT_EQ(::memcmp(sent.data(), dst, 6), 0);
	// The first 14 bytes written act as a template: destination and type are taken from them, but
	// the source is replaced by the interface's address unless the header-complete mode is on.
	EXPECT_EQ(::memcmp(sent.data() + 6, kLla, 6), 0);	/* the interface's own source */
	EXPECT_EQ(sent[14], 0xab);
	// Header-complete keeps the source of the data.
	int on = 1;
	ASSERT_EQ(ioctl(fd, BPFIOC_SET_HDRCMPLT, &on), 0);
	ASSERT_EQ(ioctl(fd, BPFIOC_GET_HDRCMPLT, &on), 0);
	EXPECT_EQ(on, 1);
	ASSERT_EQ(write(fd, frame), 0);
	m = test_ether_take_sent(&te);
	ASSERT_NE(m, nullptr);
	m_copydata(m, 0, 15, sent.data());
	m_freem(m);
	EXPECT_EQ(::memcmp(sent.data() + 6, src, 6), 0);
	// Sizes: below the header, above header + MTU, above a cluster.
	EXPECT_EQ(write(fd, std::vector<uint8_t>(13, 0)), EMSGSIZE);
	EXPECT_EQ(write(fd, std::vector<uint8_t>(14 + 1501, 0)), EMSGSIZE);
	// With an MTU of 1500 the size check above would refuse these writes first. Raising it lets
	// them reach the cluster limit, where the error is EIO instead of EMSGSIZE.
	eifp->if_stats.ifs_mtu = 9000;
	EXPECT_EQ(write(fd, std::vector<uint8_t>(2047, 0)), EIO);	/* 2048 - 2 */
	std::vector<uint8_t> big(2046, 0);
	::memcpy(big.data(), dst, 6);
	EXPECT_EQ(write(fd, big), 0);
	m = test_ether_take_sent(&te);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->m_pkthdr.len, 2046);
	m_freem(m);
	EXPECT_EQ(close(fd), 0);
}

// The family, header and skip of each link type, seen through the address handed to
// the output routine of an attachment of that type.
int g_out_family, g_out_len, g_out_calls;
// The output routine gets no argument a test could use for its own state, so it leaves what it saw
// in these globals. At most 14 bytes of the header are copied, the length of sa_data, although one
// of the link types has a 16-byte header.
uint8_t g_out_hdr[16];
int
record_output(struct ifnet *, struct mbuf *m, const struct sockaddr *dst, struct rtentry *rt)
{
	g_out_calls++;
	g_out_family = dst->sa_family;
	g_out_len = m->m_pkthdr.len;
	::memcpy(g_out_hdr, dst->sa_data, sizeof(g_out_hdr) > 14 ? 14 : sizeof(g_out_hdr));
	EXPECT_EQ(rt, nullptr);
	EXPECT_EQ(m->m_pkthdr.rcvif, nullptr);
	// An output routine owns the packet and has to free it. Its return value becomes the result of
	// the write.
	m_freem(m);
	return 0;
}

TEST_F(BpfDev, WriteTablePerLinkType)
{
	struct {
		u_int dlt;
		int family, hlen, error;
	} cases[] = {
	    {0, AF_UNSPEC, 0, 0}, {9, AF_UNSPEC, 0, 0}, {1, AF_UNSPEC, 14, 0}, {7, AF_UNSPEC, 3, 0},
	    {8, AF_INET, 0, 0}, {10, AF_LINK, 16, 0}, {115, AF_UNSPEC, 6, 0}, {50, 0, 0, EIO},
	    {105, 0, 0, EIO},
	};
	// bpf_iflist points at this interface while it is attached, so it must not be a temporary. It
	// is cleared and attached anew for each row with the row's type and header length.
	static struct ifnet xif;
	for (auto &c : cases) {
		::memset(&xif, 0, sizeof(xif));
		vx::strlcpy(xif.if_fullname, "xt0", sizeof(xif.if_fullname));
		xif.if_op_output = record_output;
		xif.if_stats.ifs_mtu = 100;
		bpfattach(&xif, c.dlt, (u_int)c.hlen);
		int fd = open();
		// Types 50 and 105 can be attached and bound like the others; only the write on them is
		// refused, with EIO.
		ASSERT_EQ(bind(fd, "xt0"), 0);
		std::vector<uint8_t> data(c.hlen + 20);
		for (size_t i = 0; i < data.size(); i++)
			data[i] = (uint8_t)(i + 1);
		g_out_calls = 0;
		EXPECT_EQ(write(fd, data), c.error) << c.dlt;
		if (c.error == 0) {
			EXPECT_EQ(g_out_calls, 1);
			EXPECT_EQ(g_out_family, c.family) << c.dlt;
			// The link header is taken off the packet and passed in the address, so 20 bytes
			// remain whatever its length. The data counts up from 1, so a first header byte of 1
			// cannot be a zero left by chance.
			EXPECT_EQ(g_out_len, 20) << c.dlt;
			if (c.hlen > 0) {
				EXPECT_EQ(g_out_hdr[0], 1) << c.dlt;
			}
			// Above header + MTU.
			EXPECT_EQ(write(fd, std::vector<uint8_t>(c.hlen + 101)), EMSGSIZE) << c.dlt;
			if (c.hlen > 0) {
				EXPECT_EQ(write(fd, std::vector<uint8_t>(c.hlen - 1)), EMSGSIZE) << c.dlt;
			}
			int on = 1;
			ASSERT_EQ(ioctl(fd, BPFIOC_SET_HDRCMPLT, &on), 0);
			EXPECT_EQ(write(fd, data), 0);
			// In header-complete mode the family of the type no longer matters: the output routine
			// sees AF_FULLHDR for each writable type.
			EXPECT_EQ(g_out_family, AF_FULLHDR);
		}
		EXPECT_EQ(close(fd), 0);
		// Must happen before the next row clears the structure, or the list would keep an
		// attachment for an interface that is wiped and attached again.
		bpfdetach(&xif);
	}
}

TEST_F(BpfDev, WriteOnLoopbackWithoutFamily)
{
	int fd = open();
	ASSERT_EQ(bind(fd, "lo0"), 0);
	vxhost::console_clear();
	// The loopback's link type gives the address the family AF_UNSPEC, which is 0, and the
	// loopback's output has no protocol for it. The console was cleared just before, so the
	// message found belongs to this write.
	EXPECT_EQ(write(fd, std::vector<uint8_t>(20, 0x45)), EAFNOSUPPORT);
	EXPECT_NE(vxhost::console().find("lo0: can't handle af0"), std::string::npos);
	EXPECT_EQ(close(fd), 0);
}

TEST_F(BpfDev, PromiscuousReferenceDroppedAtClose)
{
	int fd = open();
	EXPECT_EQ(ioctl(fd, BPFIOC_PROMISC, nullptr), EINVAL);	/* unbound */
	ASSERT_EQ(bind(fd, "te0"), 0);
	ASSERT_EQ(ioctl(fd, BPFIOC_PROMISC, nullptr), 0);
	// A descriptor holds one reference however often it asks. If it counted twice, the single
	// release at close would leave the interface promiscuous.
	ASSERT_EQ(ioctl(fd, BPFIOC_PROMISC, nullptr), 0);	/* one reference only */
	EXPECT_EQ(eifp->if_promisc_refs, 1);
	EXPECT_TRUE(eifp->if_status_flags & IFFL_PROMISC);
	EXPECT_EQ(close(fd), 0);
	EXPECT_EQ(eifp->if_promisc_refs, 0);
	EXPECT_FALSE(eifp->if_status_flags & IFFL_PROMISC);
}

TEST_F(BpfDev, PromiscuousOffRefusedStillUnbinds)
{
	int fd = open();
	ASSERT_EQ(bind(fd, "te0"), 0);
	ASSERT_EQ(ioctl(fd, BPFIOC_PROMISC, nullptr), 0);
	te.te_ioctl_error = EIO;	/* the interface refuses to leave the mode */
	vxhost::console_clear();
	bpf_descriptor *d = desc(fd);
	// Rebinding first leaves te0, and leaving drops the promiscuous reference. The driver's EIO,
	// the 5 in the message, is only logged: the rebinding succeeds and the descriptor forgets the
	// mode, so it will not try to drop it again.
	ASSERT_EQ(bind(fd, "lo0"), 0);
	EXPECT_EQ(d->bpd_promisc, 0);
	EXPECT_EQ(eifp->if_capture, nullptr);
	EXPECT_NE(vxhost::console().find("te0: bpf_detachd: ifpromisc failed (5)"),
	    std::string::npos);
	te.te_ioctl_error = 0;
	EXPECT_EQ(close(fd), 0);
}

TEST_F(BpfDev, LinkTypesOverTwoAttachments)
{
	// A second attachment of te0 with its own type, on the interface's own pointer.
	bpfattach(eifp, 105, 24);
	int fd = open();
	ASSERT_EQ(bind(fd, "te0"), 0);
	uint32_t dlt = 0;
	ASSERT_EQ(ioctl(fd, BPFIOC_GET_LINKTYPE, &dlt), 0);
	EXPECT_EQ(dlt, 105u);	/* the newest attachment is found first */
	// The list's address travels as a 32-bit user address, so it needs low user memory. The slots
	// are preset to a pattern to show which of them the request wrote.
	auto *list = static_cast<uint32_t *>(vxhost::user_low(16));
	list[0] = list[1] = list[2] = 0xeeeeeeee;
	struct capture_dltlist dl = {2, vxhost::uaddr(list)};
	ASSERT_EQ(ioctl(fd, BPFIOC_LINKTYPE_LIST, &dl), 0);
	EXPECT_EQ(dl.cdl_len, 2u);
	EXPECT_EQ(list[0], 105u);
	EXPECT_EQ(list[1], 1u);
	EXPECT_EQ(list[2], 0xeeeeeeeeu);
	// One slot: 12, nothing past it written.
	list[0] = list[1] = 0xeeeeeeee;
	dl = {1, vxhost::uaddr(list)};
	EXPECT_EQ(ioctl(fd, BPFIOC_LINKTYPE_LIST, &dl), ENOMEM);
	EXPECT_EQ(list[0], 105u);
	EXPECT_EQ(list[1], 0xeeeeeeeeu);
	// With no list the request only reports how many types there are, so a caller can size the
	// list and ask again.
	dl = {0, 0};
	ASSERT_EQ(ioctl(fd, BPFIOC_LINKTYPE_LIST, &dl), 0);
	EXPECT_EQ(dl.cdl_len, 2u);
	// Retyping keeps a promiscuous reference; an unknown type is 22.
	ASSERT_EQ(ioctl(fd, BPFIOC_PROMISC, nullptr), 0);
	// A change of type moves the descriptor to another attachment of the same interface. The
	// promiscuous reference is dropped and taken again on the way, so the count must end at 1, not
	// at 0 or 2.
	EXPECT_EQ(ioctl_int(fd, BPFIOC_SET_LINKTYPE, 1), 0);
	ASSERT_EQ(ioctl(fd, BPFIOC_GET_LINKTYPE, &dlt), 0);
	EXPECT_EQ(dlt, 1u);
	EXPECT_EQ(desc(fd)->bpd_promisc, 1);
	EXPECT_EQ(eifp->if_promisc_refs, 1);
	EXPECT_EQ(ioctl_int(fd, BPFIOC_SET_LINKTYPE, 1), 0);	/* same type */
	EXPECT_EQ(ioctl_int(fd, BPFIOC_SET_LINKTYPE, 0), EINVAL);	/* lo0's, not te0's */
	EXPECT_EQ(close(fd), 0);
}

int
refuse_promisc_on(struct ifnet *, u_long cmd, void *data)
{
	// Only switching the mode on fails; switching it off goes through. That lets a retyping drop
	// its reference and then fail to take it back.
	auto *ifr = static_cast<struct if_request *>(data);
	return cmd == SIOCSIFFLAGS && (ifr->ifr_u.ifru_flags & IFFL_PROMISC) ? EIO : 0;
}

TEST_F(BpfDev, RetypingWhenThePromiscuousModeCannotBeRetaken)
{
	static struct ifnet xif;
	::memset(&xif, 0, sizeof(xif));
	vx::strlcpy(xif.if_fullname, "xp0", sizeof(xif.if_fullname));
	xif.if_status_flags = IFFL_UP;
	xif.if_op_ioctl = refuse_promisc_on;
	bpfattach(&xif, 1, 14);
	bpfattach(&xif, 105, 24);
	int fd = open();
	ASSERT_EQ(bind(fd, "xp0"), 0);
	// The driver is asked only when the count goes from 0 to 1 or back. From 1 to 2 the request
	// below succeeds unasked; with the count put back to 1, the retyping goes to 0 and then asks
	// for 1, which is refused.
	xif.if_promisc_refs = 1;		/* another holder: on needs no request */
	ASSERT_EQ(ioctl(fd, BPFIOC_PROMISC, nullptr), 0);
	xif.if_promisc_refs = 1;		/* that holder goes: off, then on asks */
	vxhost::console_clear();
	// Losing the mode does not undo the change of type: the request returns 0, the new type stays
	// and only bpd_promisc is cleared.
	EXPECT_EQ(ioctl_int(fd, BPFIOC_SET_LINKTYPE, 1), 0);
	EXPECT_NE(vxhost::console().find("xp0: bpf_setdlt: ifpromisc failed (5)"),
	    std::string::npos);
	EXPECT_EQ(desc(fd)->bpd_promisc, 0);
	uint32_t v = 0;
	ASSERT_EQ(ioctl(fd, BPFIOC_GET_LINKTYPE, &v), 0);
	EXPECT_EQ(v, 1u);
	EXPECT_EQ(close(fd), 0);
	bpfdetach(&xif);
}

TEST_F(BpfDev, RequestsThatNeedABinding)
{
	int fd = open();
	uint32_t v = 0;
	struct if_request ifr{};
	struct capture_dltlist dl = {0, 0};
	EXPECT_EQ(ioctl(fd, BPFIOC_GET_LINKTYPE, &v), EINVAL);
	EXPECT_EQ(ioctl(fd, BPFIOC_GET_IF, &ifr), EINVAL);
	EXPECT_EQ(ioctl(fd, BPFIOC_SET_LINKTYPE, &v), EINVAL);
	EXPECT_EQ(ioctl(fd, BPFIOC_LINKTYPE_LIST, &dl), EINVAL);
	EXPECT_EQ(ioctl(fd, 0x20004200, nullptr), EINVAL);	/* unknown */
	EXPECT_EQ(close(fd), 0);
}

TEST_F(BpfDev, RequestNumbers)
{
	// The numbers are the interface to programs already built, so they are written out and not
	// derived from the macros. The two statistics requests share the low half 0x426f and differ
	// only in size, 8 against 128 bytes.
	const std::pair<u_long, u_long> nums[] = {
	    {BPFIOC_GET_BUFLEN, 0x40044266}, {BPFIOC_SET_BUFLEN, 0xc0044266},
	    {BPFIOC_SET_FILTER, 0x80084267}, {BPFIOC_FLUSH, 0x20004268},
	    {BPFIOC_PROMISC, 0x20004269}, {BPFIOC_GET_LINKTYPE, 0x4004426a},
	    {BPFIOC_GET_IF, 0x4020426b}, {BPFIOC_SET_IF, 0x8020426c},
	    {BPFIOC_SET_TIMEOUT, 0x8008426d}, {BPFIOC_GET_TIMEOUT, 0x4008426e},
	    {BPFIOC_GET_STATS_OLD, 0x4008426f}, {BPFIOC_GET_STATS, 0x4080426f},
	    {BPFIOC_IMMEDIATE, 0x80044270}, {BPFIOC_VERSION, 0x40044271},
	    {BPFIOC_GET_HDRCMPLT, 0x40044274}, {BPFIOC_SET_HDRCMPLT, 0x80044275},
	    {BPFIOC_SET_LINKTYPE, 0x80044276}, {BPFIOC_LINKTYPE_LIST, 0xc0084277},
	    {BPFIOC_GET_SEESENT, 0x40044278}, {BPFIOC_SET_SEESENT, 0x80044279},
	};
	for (auto &n : nums) {
		EXPECT_EQ(n.first, n.second);
		// The size in the number is the record's.
		const u_long size = (n.second >> 16) & 0x1fff;
		EXPECT_TRUE(size == 0 || size == 4 || size == 8 || size == 32 || size == 128) << std::hex << n.second;
	}
	EXPECT_EQ(sizeof(struct capture_stat), 128u);
	EXPECT_EQ(sizeof(struct if_request), 32u);
}

TEST_F(BpfDev, FlushResetsAndSignalGoesToTheOwner)
{
	int fd = open();
	ASSERT_EQ(bind(fd, "te0"), 0);
	int on = 1;
	ASSERT_EQ(ioctl(fd, FIONBIO, &on), 0);
	ASSERT_EQ(ioctl(fd, FIOASYNC, &on), 0);
	int owner = (int)w.p->p_pid;
	ASSERT_EQ(ioctl(fd, FIOSETOWN, &owner), 0);
	int got = 0;
	ASSERT_EQ(ioctl(fd, FIOGETOWN, &got), 0);
	EXPECT_EQ(got, owner);
	desc(fd)->bpd_owner = -7;	/* a group: the stand-in records its signals */
	vxhost::group_signals().clear();
	tap_received(60, eifp);		/* stored, not immediate: nobody told */
	EXPECT_TRUE(vxhost::group_signals().empty());
	ASSERT_EQ(ioctl(fd, BPFIOC_IMMEDIATE, &on), 0);
	tap_received(60, eifp);
	// Two frames were tapped but one signal is recorded, the one for the frame that came in
	// immediate mode. A negative owner names a process group, so -7 arrives as group 7.
	ASSERT_EQ(vxhost::group_signals().size(), 1u);
	EXPECT_EQ(vxhost::group_signals()[0].signo, SIGIO);
	EXPECT_EQ(vxhost::group_signals()[0].pgid, 7);
	EXPECT_EQ(vxhost::group_signals()[0].band, POLLIN | POLLRDNORM);
	// A flush empties the buffers and also zeroes the counters; the binding and the modes stay.
	ASSERT_EQ(ioctl(fd, BPFIOC_FLUSH, nullptr), 0);
	EXPECT_EQ(desc(fd)->bpd_store_len, 0);
	EXPECT_EQ(desc(fd)->bpd_received, 0u);
	EXPECT_EQ(close(fd), 0);
}

TEST_F(BpfDev, KqueueReadFilterOnly)
{
	int fd = open();
	ASSERT_EQ(bind(fd, "te0"), 0);
	// The knote lives on the stack and is linked into the descriptor's list, so it has to be
	// detached before the test returns. A filter other than read is refused with 1, not with an
	// error number.
	struct knote kn{};
	kn.kn_kevent.filter = EVFILT_WRITE;
	EXPECT_EQ(fp(fd)->f_ops->fo_kqfilter(fp(fd), &kn), 1);
	kn.kn_kevent.filter = EVFILT_READ;
	kn.kn_fp = fp(fd);
	ASSERT_EQ(fp(fd)->f_ops->fo_kqfilter(fp(fd), &kn), 0);
	EXPECT_EQ(desc(fd)->bpd_select.sel_klist, &kn);
	EXPECT_EQ(kn.kn_filtops->f_event(&kn, 0), 0);
	tap_received(60, eifp);
	EXPECT_EQ(kn.kn_filtops->f_event(&kn, 0), 0);	/* only stored, not immediate */
	int on = 1;
	ASSERT_EQ(ioctl(fd, BPFIOC_IMMEDIATE, &on), 0);
	// The same stored frame becomes readable once immediate mode is on, without a new packet. The
	// count is the record's 18 + 60 bytes.
	EXPECT_EQ(kn.kn_filtops->f_event(&kn, 0), 1);
	EXPECT_EQ(kn.kn_kevent.data, 78);
	kn.kn_filtops->f_detach(&kn);
	EXPECT_EQ(desc(fd)->bpd_select.sel_klist, nullptr);
	EXPECT_EQ(close(fd), 0);
}

TEST_F(BpfDev, DetachOfABoundInterface)
{
	test_ether te2{};
	test_ether_attach(&te2, "te1", kLla);
	te2.te_ec.ec_if.if_status_flags |= IFFL_UP;
	int fd = open();
	ASSERT_EQ(bind(fd, "te1"), 0);
	ASSERT_EQ(ioctl(fd, BPFIOC_PROMISC, nullptr), 0);
	// Detaching the interface unbinds the descriptor and clears its promiscuous mark but leaves
	// the file open, so the owner finds out through its next requests.
	test_ether_detach(&te2);
	EXPECT_EQ(desc(fd)->bpd_attach, nullptr);
	EXPECT_EQ(desc(fd)->bpd_promisc, 0);
	for (struct bpf_if *bp = bpf_iflist; bp != nullptr; bp = bp->bpi_next)
		EXPECT_NE(bp->bpi_ifp, &te2.te_ec.ec_if);
	// Still open: requests answer, reads find nothing, writes have no interface.
	std::vector<uint8_t> buf;
	// Without this flag the read would sleep, since nothing can arrive any more on an unbound
	// descriptor.
	fp(fd)->f_flags |= FF_NONBLOCK;
	EXPECT_EQ(read(fd, buf, 32768), EWOULDBLOCK);
	EXPECT_EQ(write(fd, std::vector<uint8_t>(20)), ENXIO);
	uint32_t v;
	EXPECT_EQ(ioctl(fd, BPFIOC_GET_LINKTYPE, &v), EINVAL);
	EXPECT_EQ(close(fd), 0);
}

TEST_F(BpfDev, ChangeTypeOfTheInterfacesAttachment)
{
	bpf_change_type(eifp, 105, 24);
	int fd = open();
	ASSERT_EQ(bind(fd, "te0"), 0);
	uint32_t v = 0;
	ASSERT_EQ(ioctl(fd, BPFIOC_GET_LINKTYPE, &v), 0);
	EXPECT_EQ(v, 105u);
	EXPECT_EQ(desc(fd)->bpd_attach->bpi_header_len, 20u);	/* 24 + 18 -> 44 */
	EXPECT_EQ(close(fd), 0);
	struct ifnet none{};
	// Changing the type needs an existing attachment. An interface without one is a kernel panic,
	// which the host build turns into an exception that the test can catch.
	EXPECT_THROW(bpf_change_type(&none, 1, 14), vxhost::Panic);
}

TEST_F(BpfDev, TapVariantsPutTheirHeadersInFront)
{
	int fd = open();
	ASSERT_EQ(bind(fd, "te0"), 0);
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	::memset(m->m_data, 0x11, 10);
	m->m_len = m->m_pkthdr.len = 10;
	m->m_pkthdr.rcvif = eifp;
	// The tap builds a 14-byte Ethernet header with the type at bytes 12 and 13, copied without
	// swapping. 0x0008 therefore gives the bytes 08 00 on a little-endian host, so callers pass
	// the type in network order.
	bpf_mtap_et(eifp->if_capture, 0x0008, m);
	bpf_descriptor *d = desc(fd);
	ASSERT_EQ(d->bpd_store_len, 18 + 24);
	EXPECT_EQ(d->bpd_store[18 + 12], 0x08);	/* stored as given */
	EXPECT_EQ(d->bpd_store[18 + 13], 0x00);
	EXPECT_EQ(d->bpd_store[18 + 14], 0x11);
	uint8_t radio[3] = {1, 2, 3};
	// The first record ends at 42, so this one starts at 44 and holds 3 + 10 bytes. The same mbuf
	// serves several taps because they leave the packet with the caller.
	bpf_mtap2(eifp->if_capture, radio, 3, m);
	EXPECT_EQ(d->bpd_store_len, 44 + 18 + 13);
	EXPECT_EQ(d->bpd_store[44 + 18], 1);
	EXPECT_EQ(d->bpd_store[44 + 18 + 3], 0x11);
	uint8_t flat[7] = {9, 9, 9, 9, 9, 9, 9};
	bpf_tap(eifp->if_capture, flat, 7);
	EXPECT_EQ(d->bpd_received, 3u);
	// A chain of two: the filter and copy walk it.
	struct mbuf *m2 = m_get(M_DONTWAIT, MT_DATA);
	::memset(m2->m_data, 0x22, 5);
	m2->m_len = 5;
	m->m_next = m2;
	m->m_pkthdr.len = 15;
	// Offset 9 is the last byte of the first mbuf and 10 the first of the second, so the two-byte
	// load has to cross the chain. It yields 0x1122 = 4386, more than the 15 bytes there are.
	// Installing the filter also emptied the store, so the record starts at 0.
	ASSERT_EQ(set_filter(fd, {{BPF_LD | BPF_H | BPF_ABS, 0, 0, 9}, {BPF_RET | BPF_A, 0, 0, 0}}), 0);
	bpf_mtap(eifp->if_capture, m);
	ASSERT_EQ(d->bpd_store_len, 18 + 15);	/* 0x1122 bytes kept: the whole packet */
	EXPECT_EQ(d->bpd_store[18 + 10], 0x22);
	m_freem(m);
	EXPECT_EQ(close(fd), 0);
}

// A flush that lands between the read's hand-over and the end of its copy takes the hold
// buffer back itself: the read must not hand it back a second time (or a null in its
// place), or the next rotation stores into nothing.
TEST_F(BpfDev, FlushDuringTheCopyOfARead)
{
	int fd = open();
	int size = 128;
	ASSERT_EQ(ioctl(fd, BPFIOC_SET_BUFLEN, &size), 0);
	ASSERT_EQ(bind(fd, "te0"), 0);
	int on = 1;
	ASSERT_EQ(ioctl(fd, BPFIOC_IMMEDIATE, &on), 0);
	tap_received(40, eifp);
	bpf_descriptor *d = desc(fd);
	caddr_t a = d->bpd_store, b = d->bpd_free;
	// The read hands the store buffer over as hold buffer under splnet and then lowers the level
	// to copy it out. The callback runs at that moment, in the middle of the read, where a real
	// network interrupt could come in.
	vxhost::set_interrupt_at_unmask(IPL_NET, [&] {
		struct bpf_descriptor *dd = d;
		int s = splnet();
		/* what BPFIOC_FLUSH does */
		if (dd->bpd_hold != nullptr) {
			// Two buffers serve three pointers, so the free one is null while the hold one is set.
			// Giving the hold buffer back fills that place; the read must notice this when its
			// copy is done.
			dd->bpd_free = dd->bpd_hold;
			dd->bpd_hold = nullptr;
		}
		dd->bpd_store_len = dd->bpd_hold_len = 0;
		splx(s);
	});
	std::vector<uint8_t> buf;
	size_t got = 0;
	EXPECT_EQ(read(fd, buf, 128, &got), 0);
	vxhost::set_interrupt_at_unmask(IPL_NET, nullptr);
	EXPECT_EQ(got, 58u);
	EXPECT_EQ(d->bpd_hold, nullptr);
	// a was stored into, held and given back by the flush, so it is the free one, and b is the
	// store. A second hand-back by the read would have put the null hold pointer in a's place.
	EXPECT_EQ(d->bpd_free, a);
	EXPECT_EQ(d->bpd_store, b);
	// Rotations go on over two distinct buffers.
	for (int i = 0; i < 4; i++)
		tap_received(40, eifp);
	// Two 58-byte records fit in 128 bytes, ending at 118, so the third of the four taps has to
	// rotate into the free buffer. A lost or doubled pointer would show here.
	EXPECT_NE(d->bpd_store, nullptr);
	EXPECT_NE(d->bpd_store, d->bpd_hold);
	EXPECT_EQ(close(fd), 0);
}

// SLIP's taps: the 16-byte capture header (direction, 15 bytes of the link's header) in
// front; the received packet gets it only for the tap and is as it was afterwards.
TEST_F(BpfDev, SlipTapsPutTheirCaptureHeaderInFront)
{
	static struct ifnet sif;
	::memset(&sif, 0, sizeof(sif));
	vx::strlcpy(sif.if_fullname, "sl0", sizeof(sif.if_fullname));
	bpfattach(&sif, DLT_SLIP, SLIP_CAPTURE_HDRLEN);
	int fd = open();
	ASSERT_EQ(bind(fd, "sl0"), 0);
	bpf_descriptor *d = desc(fd);
	EXPECT_EQ(d->bpd_attach->bpi_header_len, 20u);	/* 16 + 18 -> 36 */
	u_char chdr[15];
	for (int i = 0; i < 15; i++)
		chdr[i] = (u_char)(0xa0 + i);
	// With 40 bytes of room the tap can put the 16-byte header in front of the data inside the
	// mbuf; without room it needs another mbuf at the head. Both ways must give the same record.
	for (bool leading : {true, false}) {
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (leading)
			m->m_data += 40;	/* room in front: the header goes there */
		::memset(m->m_data, 0x45, 20);
		m->m_len = m->m_pkthdr.len = 20;
		m->m_pkthdr.rcvif = &sif;
		// Rewinds the store buffer by hand, so each record starts at offset 0 and the fixed
		// offsets below hold for every round.
		d->bpd_store_len = 0;
		// Takes the address of m because the head of the chain may change. The record is 20 bytes
		// of header, the direction at 20, the link's 15 bytes at 21 to 35 and the packet from 36.
		bpf_mtap_sl_in(sif.if_capture, chdr, &m);
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(m->m_pkthdr.len, 20);
		uint8_t first = 0;
		m_copydata(m, 0, 1, &first);	/* an mbuf put in front stays, empty */
		EXPECT_EQ(first, 0x45);
		ASSERT_EQ(d->bpd_store_len, 20 + 36);
		EXPECT_EQ(d->bpd_store[20], SLIP_CAPTURE_DIR_IN);
		EXPECT_EQ((uint8_t)d->bpd_store[21], 0xa0);
		EXPECT_EQ((uint8_t)d->bpd_store[35], 0xae);
		EXPECT_EQ((uint8_t)d->bpd_store[36], 0x45);
		m_freem(m);
	}
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	::memset(m->m_data, 0x46, 10);
	m->m_len = m->m_pkthdr.len = 10;
	d->bpd_store_len = 0;
	bpf_mtap_sl_out(sif.if_capture, chdr, m);	/* takes the packet */
	ASSERT_EQ(d->bpd_store_len, 20 + 26);
	EXPECT_EQ(d->bpd_store[20], SLIP_CAPTURE_DIR_OUT);
	EXPECT_EQ((uint8_t)d->bpd_store[36], 0x46);
	EXPECT_EQ(close(fd), 0);
	bpfdetach(&sif);
}

// Finds a direct child by name, or gives null. A null parent also gives null, so look-ups can be
// nested and only the last result needs checking.
const struct sysctlnode *
child(const struct sysctlnode *n, const char *name)
{
	for (u_int i = 0; n != nullptr && i < n->sysctl_clen; i++)
		if (::strcmp(n->sysctl_child[i].sysctl_name, name) == 0)
			return &n->sysctl_child[i];
	return nullptr;
}

TEST_F(BpfDev, MaxBufferSizeSysctl)
{
	static bool ready;
	if (!ready) {
		sysctl_init();
		ready = true;
	}
	const struct sysctlnode *bpf = child(child(&sysctl_root, "net"), "bpf");
	ASSERT_NE(bpf, nullptr);
	const struct sysctlnode *max = child(bpf, "maxbufsize");
	ASSERT_NE(max, nullptr);
	// The node numbers are taken from the tree by name, so the test does not depend on which
	// numbers the nodes were given.
	int name[3] = {CTL_NET, bpf->sysctl_num, max->sysctl_num};
	// Values from 32 to 16777216 are accepted. A refused one leaves the previous maximum, so the
	// after column depends on the order of the rows.
	struct { int value, error, after; } cases[] = {
	    {31, EINVAL, 1048576}, {32, 0, 32}, {16777216, 0, 16777216},
	    {16777217, EINVAL, 16777216}, {-1, EINVAL, 16777216}, {1048576, 0, 1048576},
	};
	for (auto &c : cases) {
		int v = c.value;
		EXPECT_EQ(old_sysctl(name, 3, nullptr, nullptr, &v, sizeof(v), nullptr), c.error)
		    << c.value;
		EXPECT_EQ(bpf_maxbufsize, c.after) << c.value;
		int cur = 0;
		size_t len = sizeof(cur);
		EXPECT_EQ(old_sysctl(name, 3, &cur, &len, nullptr, 0, nullptr), 0);
		EXPECT_EQ(cur, c.after);
	}
	// The clamp of a buffer length follows the current maximum.
	bpf_maxbufsize = 4096;
	// The length asked for below, 1048576, would be accepted unchanged under the usual maximum, so
	// the 4096 returned shows that the limit is read at each request. SetUp restores the maximum
	// for the next test.
	int fd = open();
	int v = 1 << 20;
	EXPECT_EQ(ioctl(fd, BPFIOC_SET_BUFLEN, &v), 0);
	EXPECT_EQ(v, 4096);
	EXPECT_EQ(close(fd), 0);
}

} // namespace
