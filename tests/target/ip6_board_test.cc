// IPv6 on the board: the protocol switch's rows and the next-header map, and a 40000-byte
// payload of protocol 253 sent from a raw socket to ::1 over lo0 — two fragments on the
// input queue (lo0's MTU of 33192 less the 48 bytes of headers, rounded down to 8: 33144
// bytes, then 6856), reassembled and handed to the raw socket once, byte for byte.
#include "ktest.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"

namespace {

constexpr uint8_t kProto = 253;
constexpr uint32_t kPayload = 40000;

struct Row {
	int index;
	int protocol;
	uint32_t flags;
};
// The switch as tabled: row, protocol, flags.
constexpr Row kRows[] = {
	{0, 41, 0x0}, {1, 17, 0x103}, {2, 6, 0x1ac}, {3, 255, 0x103}, {4, 58, 0x43},
	{5, 60, 0x3}, {6, 43, 0x3}, {7, 44, 0x3}, {8, 51, 0x3}, {9, 50, 0x3}, {10, 108, 0x3},
	{11, 4, 0x43}, {12, 41, 0x43}, {13, 103, 0x43}, {14, 0, 0x43},
};

uint8_t payload[kPayload];
uint8_t got[kPayload];

} // namespace

void
ip6_board(int *failures)
{
	for (const Row &r : kRows) {
		KT_CHECK_EQ(inet6sw[r.index].pr_protocol, r.protocol);
		KT_CHECK_EQ((uint32_t)inet6sw[r.index].pr_flags, r.flags);
	}
	// Every protocol a row names maps to it (41 to the later row), the rest to raw.
	const int mapped[][2] = {{17, 1}, {6, 2}, {58, 4}, {60, 5}, {43, 6}, {44, 7}, {51, 8},
		{50, 9}, {108, 10}, {4, 11}, {41, 12}, {103, 13}, {0, 3}, {255, 3}, {253, 3}, {59, 3}};
	for (const auto &pm : mapped)
		KT_CHECK_EQ((int)ip6_protox[pm[0]], pm[1]);

	struct ifnet *lo = lo0ifp;
	KT_CHECK(lo != nullptr);
	if (lo == nullptr)
		return;
	if_up(lo);
	struct socket *so = nullptr;
	KT_CHECK_EQ(socreate(AF_INET6, &so, SOCK_RAW, kProto, &proc0), 0);
	if (so == nullptr)
		return;
	KT_CHECK_EQ(soreserve(so, 65536, 65536), 0);
	for (uint32_t i = 0; i < kPayload; i++)
		payload[i] = (uint8_t)(i * 7 + i / 251);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(nam->m_data);
	memset(sin6, 0, sizeof(*sin6));
	sin6->sin6_len = sizeof(*sin6);
	sin6->sin6_family = AF_INET6;
	sin6->sin6_addr.s6_addr[15] = 1;
	nam->m_len = sizeof(*sin6);
	const struct ip6stat before = ip6stat;

	// Held at network priority so that the fragments wait on the queue to be looked at.
	const int s = splnet();
	struct iovec iov = {payload, kPayload};
	struct uio uio = {&iov, 1, 0, kPayload, UIO_SYSSPACE, UIO_WRITE, nullptr};
	KT_CHECK_EQ(sosend(so, nam, &uio, nullptr, nullptr, 0, &proc0), 0);
	KT_CHECK_EQ(ip6intrq.ifq_count, 2);
	if (ip6intrq.ifq_count == 2) {
		KT_CHECK_EQ(ip6intrq.ifq_first->m_pkthdr.len, 40 + 8 + 33144);
		KT_CHECK_EQ(ip6intrq.ifq_last->m_pkthdr.len, 40 + 8 + 6856);
	}
	ip6intr();
	splx(s);
	m_freem(nam);

	KT_CHECK_EQ(ip6stat.out_fragments - before.out_fragments, 2u);
	KT_CHECK_EQ(ip6stat.fragmented - before.fragmented, 1u);
	KT_CHECK_EQ(ip6stat.fragments - before.fragments, 2u);
	KT_CHECK_EQ(ip6stat.reassembled - before.reassembled, 1u);

	// One record: the sender's name, then the payload without the IPv6 header.
	const int x = splsoftnet();
	uint32_t n = 0, records = 0;
	for (struct mbuf *rec = so->so_rcv.sb_mb; rec != nullptr; rec = rec->m_nextpkt)
		records++;
	if (struct mbuf *rec = so->so_rcv.sb_mb) {
		for (struct mbuf *m = rec; m != nullptr; m = m->m_next) {
			if (m->m_type == MT_SONAME || m->m_type == MT_CONTROL)
				continue;
			for (int i = 0; i < m->m_len && n < kPayload; i++)
				got[n++] = (uint8_t)m->m_data[i];
		}
	}
	sbflush(&so->so_rcv);
	splx(x);
	KT_CHECK_EQ(records, 1u);
	KT_CHECK_EQ(n, kPayload);
	KT_CHECK(memcmp(got, payload, kPayload) == 0);
	(void)soclose(so);
}
