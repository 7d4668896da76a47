// Readiness of a socket seen through its open file: poll's answers with the selector it
// records when nothing is ready, and the kqueue filters with their data, end-of-file and
// low-water tests and the knote lists they keep on the socket buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/host.h"

#include "kern/errno.h"
#include "kern/event.h"
#include "kern/file.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/select.h"
#include "kern/socket.h"
#include "kern/systm.h"

using namespace vx;

namespace {

int
null_usrreq(struct socket *, int, struct mbuf *m, struct mbuf *, struct mbuf *control,
    struct proc *)
{
	m_freem(m);
	m_freem(control);
	return 0;
}

const struct protosw stream_row = {SOCK_STREAM, nullptr, 0, PRF_CONNREQUIRED, nullptr,
    nullptr, nullptr, nullptr, null_usrreq, nullptr, nullptr, nullptr, nullptr};
const struct protosw dgram_row = {SOCK_DGRAM, nullptr, 0, PRF_ATOMIC | PRF_ADDR, nullptr,
    nullptr, nullptr, nullptr, null_usrreq, nullptr, nullptr, nullptr, nullptr};

constexpr int ALLPOLL = POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM | POLLPRI | POLLRDBAND;

struct SocketEventsTest : ::testing::Test {
	struct socket so {};
	struct file fp {};
	struct proc p {};
	struct lwp l {};

	void SetUp() override
	{
		vxhost::reset();
		static bool started;
		if (!started) {
			link_pool_init();
			mbinit();
			started = true;
		}
		p.p_pid = 42;
		l.l_proc = &p;
		l.l_lid = 1;
		curlwp = &l;	/* the waiting allocations need a caller in process context */
	}
	void TearDown() override
	{
		curlwp = nullptr;
		sbflush(&so.so_snd);
		sbflush(&so.so_rcv);
	}
	void make(const struct protosw *row, int status)
	{
		so = socket{};
		so.so_protosw = row;
		so.so_socktype = (int16_t)row->pr_type;
		so.so_status = (uint16_t)status;
		so.so_ctlblock = &so;
		ASSERT_EQ(soreserve(&so, 4096, 4096), 0);
		fp = file{};
		fp.f_type = FT_SOCKET;
		fp.f_ops = &socketops;
		fp.f_data = &so;
	}
	/* n bytes into the receive (or send) buffer. */
	void fill(struct socket_buffer *sb, int n)
	{
		while (n > 0) {
			struct mbuf *m = m_get(M_WAIT, MT_DATA);
			m_clget(m, M_WAIT);
			m->m_len = n < MCLBYTES ? n : MCLBYTES;
			n -= m->m_len;
			sbappendstream(sb, m);
		}
	}
};

TEST_F(SocketEventsTest, PollAnswers)
{
	struct Row {
		const char *what;
		const struct protosw *row;
		int status;
		int rcv, snd;		/* bytes queued */
		int extra;		/* 1: error pending, 2: a connection ready, 3: oob mark,
					 * 4: receive low water 100 */
		int events, want;
	};
	const Row rows[] = {
		{"unconnected stream: nothing", &stream_row, 0, 0, 0, 0, ALLPOLL, 0},
		{"connected stream: writable", &stream_row, SOS_CONNECTED, 0, 0, 0, ALLPOLL,
		    POLLOUT | POLLWRNORM},
		{"datagrams need no connection", &dgram_row, 0, 0, 0, 0, ALLPOLL,
		    POLLOUT | POLLWRNORM},
		{"one byte reaches the low water 1", &stream_row, SOS_CONNECTED, 1, 0, 0,
		    POLLIN | POLLRDNORM, POLLIN | POLLRDNORM},
		{"only asked bits come back", &stream_row, SOS_CONNECTED, 1, 0, 0, POLLRDNORM,
		    POLLRDNORM},
		{"under a raised receive low water", &stream_row, SOS_CONNECTED, 99, 0, 4, POLLIN, 0},
		{"at a raised receive low water", &stream_row, SOS_CONNECTED, 100, 0, 4, POLLIN,
		    POLLIN},
		{"end of input is readable", &stream_row, SOS_CANTRCVMORE, 0, 0, 0, POLLIN, POLLIN},
		{"a pending error: both ways", &stream_row, 0, 0, 0, 1, ALLPOLL,
		    POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM},
		{"a waiting connection is readable", &stream_row, 0, 0, 0, 2, POLLIN, POLLIN},
		{"send space under the low water 2048", &stream_row, SOS_CONNECTED, 0, 2049, 0,
		    POLLOUT, 0},
		{"full send side still writes EPIPE", &stream_row,
		    SOS_CONNECTED | SOS_CANTSENDMORE, 0, 2049, 0, POLLOUT, POLLOUT},
		{"send space exactly 2048", &stream_row, SOS_CONNECTED, 0, 2048, 0, POLLOUT,
		    POLLOUT},
		{"out-of-band mark", &stream_row, SOS_CONNECTED, 0, 0, 3, POLLPRI | POLLRDBAND,
		    POLLPRI | POLLRDBAND},
		{"at the mark", &stream_row, SOS_CONNECTED | SOS_RCVATMARK, 0, 0, 0, POLLPRI,
		    POLLPRI},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		make(r.row, r.status);
		if (r.rcv)
			fill(&so.so_rcv, r.rcv);
		if (r.snd)
			fill(&so.so_snd, r.snd);
		if (r.extra == 1)
			so.so_err = ECONNRESET;
		if (r.extra == 2)
			so.so_readyqlen = 1;
		if (r.extra == 3)
			so.so_oobmark = 5;
		if (r.extra == 4)
			so.so_rcv.sb_lomark = 100;
		EXPECT_EQ(soo_poll(&fp, r.events, &p), r.want);
		bool read_side = (r.events & (POLLIN | POLLRDNORM | POLLPRI | POLLRDBAND)) != 0;
		bool write_side = (r.events & (POLLOUT | POLLWRNORM)) != 0;
		// A selector is recorded only when nothing at all was ready.
		bool none = r.want == 0;
		EXPECT_EQ((so.so_rcv.sb_flags & SB_SELECTING) != 0, none && read_side);
		EXPECT_EQ(so.so_rcv.sb_select.sel_pid, none && read_side ? 42 : 0);
		EXPECT_EQ((so.so_snd.sb_flags & SB_SELECTING) != 0, none && write_side);
		EXPECT_EQ(so.so_snd.sb_select.sel_pid, none && write_side ? 42 : 0);
		sbflush(&so.so_snd);
		sbflush(&so.so_rcv);
	}
}

TEST_F(SocketEventsTest, KqueueFiltersByKind)
{
	make(&stream_row, SOS_CONNECTED);
	struct knote other {};
	other.kn_fp = &fp;
	other.kn_kevent.filter = 2;
	EXPECT_EQ(soo_kqfilter(&fp, &other), 1);
	EXPECT_EQ(so.so_rcv.sb_flags & SB_HASKNOTES, 0);

	// Read: the receive count against the low water, or the user's own amount.
	struct knote rd {}, rd2 {}, wr {};
	rd.kn_fp = rd2.kn_fp = wr.kn_fp = &fp;
	rd.kn_kevent.filter = rd2.kn_kevent.filter = EVFILT_READ;
	wr.kn_kevent.filter = EVFILT_WRITE;
	ASSERT_EQ(soo_kqfilter(&fp, &rd), 0);
	ASSERT_EQ(soo_kqfilter(&fp, &rd2), 0);
	ASSERT_EQ(soo_kqfilter(&fp, &wr), 0);
	EXPECT_EQ(so.so_rcv.sb_flags & SB_HASKNOTES, SB_HASKNOTES);
	EXPECT_EQ(so.so_snd.sb_flags & SB_HASKNOTES, SB_HASKNOTES);
	EXPECT_EQ(rd.kn_filtops->f_isfd, 1);
	EXPECT_EQ(rd.kn_filtops->f_attach, nullptr);
	EXPECT_EQ(rd.kn_filtops->f_event(&rd, 0), 0);
	EXPECT_EQ(rd.kn_kevent.data, 0);
	fill(&so.so_rcv, 300);
	EXPECT_NE(rd.kn_filtops->f_event(&rd, 0), 0);
	EXPECT_EQ(rd.kn_kevent.data, 300);
	rd2.kn_wantflags = KNOTE_LOWAT;
	rd2.kn_wantdata = 301;
	EXPECT_EQ(rd2.kn_filtops->f_event(&rd2, 0), 0);
	rd2.kn_wantdata = 300;
	EXPECT_NE(rd2.kn_filtops->f_event(&rd2, 0), 0);

	// Write: free space against the send low water 2048.
	EXPECT_NE(wr.kn_filtops->f_event(&wr, 0), 0);
	EXPECT_EQ(wr.kn_kevent.data, 4096);
	fill(&so.so_snd, 2049);
	EXPECT_EQ(wr.kn_filtops->f_event(&wr, 0), 0);
	EXPECT_EQ(wr.kn_kevent.data, 2047);
	so.so_err = EPIPE;
	EXPECT_NE(wr.kn_filtops->f_event(&wr, 0), 0);
	EXPECT_EQ(wr.kn_kevent.flags & KEV_EOF, 0u);
	so.so_err = 0;

	// End of either side: KEV_EOF with the pending error in the filter flags.
	so.so_status |= SOS_CANTRCVMORE | SOS_CANTSENDMORE;
	so.so_err = ECONNRESET;
	EXPECT_NE(rd.kn_filtops->f_event(&rd, 0), 0);
	EXPECT_EQ(rd.kn_kevent.flags & KEV_EOF, KEV_EOF);
	EXPECT_EQ(rd.kn_kevent.fflags, (uint32_t)ECONNRESET);
	EXPECT_NE(wr.kn_filtops->f_event(&wr, 0), 0);
	EXPECT_EQ(wr.kn_kevent.flags & KEV_EOF, KEV_EOF);
	EXPECT_EQ(wr.kn_kevent.fflags, (uint32_t)ECONNRESET);
	so.so_err = 0;

	// The flag goes only with the last knote of its buffer.
	rd.kn_filtops->f_detach(&rd);
	EXPECT_EQ(so.so_rcv.sb_flags & SB_HASKNOTES, SB_HASKNOTES);
	rd2.kn_filtops->f_detach(&rd2);
	EXPECT_EQ(so.so_rcv.sb_flags & SB_HASKNOTES, 0);
	EXPECT_EQ(so.so_snd.sb_flags & SB_HASKNOTES, SB_HASKNOTES);
	wr.kn_filtops->f_detach(&wr);
	EXPECT_EQ(so.so_snd.sb_flags & SB_HASKNOTES, 0);
}

TEST_F(SocketEventsTest, KqueueWriteWaitsForAConnectionWhereOneIsNeeded)
{
	make(&stream_row, 0);
	struct knote wr {};
	wr.kn_fp = &fp;
	wr.kn_kevent.filter = EVFILT_WRITE;
	ASSERT_EQ(soo_kqfilter(&fp, &wr), 0);
	EXPECT_EQ(wr.kn_filtops->f_event(&wr, 0), 0);
	EXPECT_EQ(wr.kn_kevent.data, 4096);
	wr.kn_filtops->f_detach(&wr);

	make(&dgram_row, 0);
	struct knote dw {};
	dw.kn_fp = &fp;
	dw.kn_kevent.filter = EVFILT_WRITE;
	ASSERT_EQ(soo_kqfilter(&fp, &dw), 0);
	EXPECT_NE(dw.kn_filtops->f_event(&dw, 0), 0);
	dw.kn_filtops->f_detach(&dw);
}

TEST_F(SocketEventsTest, AListeningSocketReportsReadyConnections)
{
	make(&stream_row, 0);
	so.so_opts |= SO_ACCEPTCONN;
	fill(&so.so_rcv, 10);	// never counted: only the ready queue is
	struct knote rd {};
	rd.kn_fp = &fp;
	rd.kn_kevent.filter = EVFILT_READ;
	ASSERT_EQ(soo_kqfilter(&fp, &rd), 0);
	EXPECT_EQ(rd.kn_filtops->f_event(&rd, 0), 0);
	EXPECT_EQ(rd.kn_kevent.data, 0);
	so.so_readyqlen = 3;
	EXPECT_NE(rd.kn_filtops->f_event(&rd, 0), 0);
	EXPECT_EQ(rd.kn_kevent.data, 3);
	rd.kn_filtops->f_detach(&rd);
	EXPECT_EQ(so.so_rcv.sb_flags & SB_HASKNOTES, 0);
}

} // namespace
