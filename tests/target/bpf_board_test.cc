// The capture device on the board: a descriptor of process 0 bound to the test Ethernet
// interface catches frames that a callout completes at interrupt level (as a driver's
// receive interrupt would), the reader asleep in "bpf" is woken in immediate mode, and
// with both buffers full further frames only count as dropped.
#include "ktest.h"
#include "kern/callout.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "machine/intr.h"
#include "net/bpf.h"
#include "net/if.h"
#include "../common/testether.h"

namespace {

struct test_ether bte;
struct callout rx_callout;
int rx_left;			/* frames still to complete */
int rx_size;
const char *reader_wmesg;	/* what the reader slept on when the first frame came */
int reader_stat;
struct lwp *reader;

/* A receive completion: a frame into an mbuf, tapped at network priority. */
void
rx_complete(void *)
{
	if (reader != nullptr && reader_wmesg == nullptr) {
		reader_wmesg = reader->l_wmesg;
		reader_stat = reader->l_stat;
	}
	int s = splnet();
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m != nullptr) {
		for (int i = 0; i < rx_size; i++)
			m->m_data[i] = (char)i;
		m->m_len = m->m_pkthdr.len = rx_size;
		m->m_pkthdr.rcvif = &bte.te_ec.ec_if;
		if (bte.te_ec.ec_if.if_capture != nullptr)
			bpf_mtap(bte.te_ec.ec_if.if_capture, m);
		m_freem(m);
	}
	splx(s);
	if (--rx_left > 0)
		callout_reset(&rx_callout, 1, rx_complete, nullptr);
}

struct file *
open_capture(int *failures)
{
	int e = bpf_cdevsw.d_open(0x0b00, FF_READ | FF_WRITE, 0, curlwp);
	KT_CHECK_EQ(e, EMOVEDESC);
	return fd_getfile(proc0.p_fd, curlwp->l_dupfd);
}

int
read_all(struct file *fp, void *buf, size_t n, size_t *got)
{
	struct iovec iov = {buf, n};
	struct uio uio{};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (uint32_t)n;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = UIO_READ;
	uio.uio_procp = &proc0;
	off_t off = 0;
	int e = fp->f_ops->fo_read(fp, &off, &uio, nullptr, 0);
	*got = n - uio.uio_resid;
	return e;
}

char rbuf[32768];

} // namespace

void
bpf_board(int *failures)
{
	static const uint8_t lla[6] = {0x02, 0, 0, 0, 0, 0x76};
	test_ether_attach(&bte, "te7", lla);
	struct file *fp = open_capture(failures);
	if (fp == nullptr)
		return;
	struct if_request ifr{};
	strlcpy(ifr.ifr_name, "te7", sizeof(ifr.ifr_name));
	KT_CHECK_EQ(fp->f_ops->fo_ioctl(fp, BPFIOC_SET_IF, &ifr, &proc0), 0);
	int on = 1;
	KT_CHECK_EQ(fp->f_ops->fo_ioctl(fp, BPFIOC_IMMEDIATE, &on, &proc0), 0);

	// The reader sleeps; a frame completed from the callout wakes it.
	callout_init(&rx_callout);
	reader = curlwp;
	reader_wmesg = nullptr;
	rx_left = 1;
	rx_size = 60;
	callout_reset(&rx_callout, 2, rx_complete, nullptr);
	size_t got = 0;
	KT_CHECK_EQ(read_all(fp, rbuf, sizeof(rbuf), &got), 0);
	KT_CHECK(reader_wmesg != nullptr && strcmp(reader_wmesg, "bpf") == 0);
	KT_CHECK_EQ(reader_stat, LSSLEEP);
	KT_CHECK_EQ(got, (size_t)(18 + 60));
	struct capture_hdr h;
	memcpy(&h, rbuf, sizeof(h));
	KT_CHECK_EQ(h.ch_caplen, 60u);
	KT_CHECK_EQ(h.ch_datalen, 60u);
	KT_CHECK_EQ(h.ch_hdrlen, 18);
	KT_CHECK_EQ((uint8_t)rbuf[18 + 59], 59);
	reader = nullptr;

	// Both buffers full, nobody reading: the rest only count as dropped.
	KT_CHECK_EQ(fp->f_ops->fo_ioctl(fp, BPFIOC_FLUSH, nullptr, &proc0), 0);
	on = 0;
	KT_CHECK_EQ(fp->f_ops->fo_ioctl(fp, BPFIOC_IMMEDIATE, &on, &proc0), 0);
	rx_size = MHLEN;	/* 18 + 200 = 218 bytes, 220 with the alignment */
	struct bpf_descriptor *d = static_cast<struct bpf_descriptor *>(fp->f_data);
	const int per_buffer = 32768 / 220;
	rx_left = 2 * per_buffer + 5;
	callout_reset(&rx_callout, 1, rx_complete, nullptr);
	static int chan;
	while (rx_left > 0)
		(void)tsleep(&chan, PWAIT, "bpfwait", 1);
	struct capture_stat st{};
	KT_CHECK_EQ(fp->f_ops->fo_ioctl(fp, BPFIOC_GET_STATS, &st, &proc0), 0);
	KT_CHECK_EQ(st.cs_received, (uint64_t)(2 * per_buffer + 5));
	KT_CHECK_EQ(st.cs_dropped, 5u);
	KT_CHECK(d->bpd_hold != nullptr && d->bpd_free == nullptr);

	KT_CHECK_EQ(fdrelease(&proc0, curlwp->l_dupfd), 0);
	KT_CHECK_EQ(bte.te_ec.ec_if.if_capture, nullptr);
	test_ether_detach(&bte);
}
