// A capture descriptor's write: any bytes for any link type and MTU. The packet keeps
// exactly the bytes behind the link header, the address exactly the header; refused
// writes keep no mbuf; no write reads past its data or writes past the address's room.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net_fuzz_world.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "net/bpf.h"

namespace vx {
/* Kernel-space moves only: the write path is handed its data in kernel space here. */
int
uiomove(void *buf, size_t n, struct uio *uio)
{
	while (n > 0 && uio->uio_resid > 0) {
		struct iovec *iov = uio->uio_iov;
		size_t cnt = iov->iov_len < n ? iov->iov_len : n;
		if (cnt == 0) {
			uio->uio_iov++;
			uio->uio_iovcnt--;
			continue;
		}
		if (uio->uio_direction == UIO_WRITE)
			::memcpy(buf, iov->iov_base, cnt);
		else
			::memcpy(iov->iov_base, buf, cnt);
		iov->iov_base = static_cast<char *>(iov->iov_base) + cnt;
		iov->iov_len -= (uint32_t)cnt;
		uio->uio_resid -= (uint32_t)cnt;
		uio->uio_offset += (off_t)cnt;
		buf = static_cast<char *>(buf) + cnt;
		n -= cnt;
	}
	return 0;
}
} // namespace vx

using namespace vx;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// {link type selector, MTU high, MTU low, data...}
	if (size < 3 || size > 4096 + 3)
		return 0;
	static const u_int types[] = {0, 1, 7, 8, 9, 10, 115, 50, 105, 127, 2, 0xffffffffu};
	const u_int dlt = data[0] < 12 * 16 ? types[data[0] % 12] : data[0];
	const uint64_t mtu = (uint64_t)data[1] << 8 | data[2];
	std::vector<uint8_t> bytes(data + 3, data + size);
	const long before = netfuzz::buffers_out();

	struct iovec iov = {bytes.data(), (uint32_t)bytes.size()};
	struct uio uio{};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (uint32_t)bytes.size();
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_direction = UIO_WRITE;
	// The address sits at the end of an exact-size block: a write past its room is seen.
	std::vector<uint8_t> room(2 + 16 + 2);
	auto *sa = reinterpret_cast<struct sockaddr *>(room.data());
	struct mbuf *m = nullptr;
	const int error = bpf_build_packet(&uio, dlt, mtu, &m, sa, room.size());
	if (error != 0) {
		if (netfuzz::buffers_out() != before)
			abort();
		if (error != EIO && error != EMSGSIZE && error != ENOBUFS)
			abort();
		return 0;
	}
	const size_t hlen = dlt == 1 ? 14 : dlt == 7 ? 3 : dlt == 10 ? 16 : dlt == 115 ? 6 : 0;
	if (bytes.size() < hlen || bytes.size() - hlen > mtu || bytes.size() > 2048)
		abort();
	const size_t len = bytes.size() - hlen;
	if ((size_t)m->m_pkthdr.len != len || (size_t)m->m_len != len || m->m_next != nullptr ||
	    m->m_pkthdr.rcvif != nullptr)
		abort();
	if (m_trailingspace(m) < 0 || (len != 0 && ::memcmp(m->m_data, bytes.data() + hlen, len) != 0))
		abort();
	if (hlen != 0 && ::memcmp(sa->sa_data, bytes.data(), hlen) != 0)
		abort();
	m_freem(m);
	if (netfuzz::buffers_out() != before)
		abort();
	return 0;
}
