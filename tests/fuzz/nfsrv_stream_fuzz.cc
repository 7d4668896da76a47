// A byte stream on an NFS server connection, in receive pieces: the record marks cut it
// into records (nfsrv_getstream) and each record is taken as a call (nfsrv_dorec and
// nfs_getreq). The first byte gives the piece sizes (two bits each, cycling: 1, 7, 61 or
// 509 bytes), the rest is the stream. A bad mark closes the connection as the daemon
// does. After each input: no record over 65940 bytes, nothing left allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net_fuzz_world.h"
#include "nfsrv_fuzz_world.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "nfs/nfs.h"
#include "nfs/nfsrv.h"

using namespace vx;

namespace {

void
free_socket(struct nfssvc_sock *slp)
{
	m_freem(slp->ns_raw);
	m_freem(slp->ns_frag);
	struct mbuf *m;
	while ((m = slp->ns_rec) != nullptr) {
		slp->ns_rec = m->m_nextpkt;
		m_freem(m);
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	nfsrvfuzz::boot();
	struct nfssvc_sock slp = {};
	slp.ns_flag = SLP_VALID;
	struct nfsd nfsd = {};
	static const size_t sizes[4] = {1, 7, 61, 509};
	size_t off = 1;
	int piece = 0;
	bool closed = false;
	while (off < size && !closed) {
		size_t want = sizes[(data[0] >> ((piece & 3) * 2)) & 3];
		piece++;
		if (want > size - off)
			want = size - off;
		struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
		if (want > (size_t)MLEN)
			m_clget(m, M_DONTWAIT);
		std::memcpy(m->m_data, data + off, want);
		m->m_len = (int)want;
		off += want;
		if (slp.ns_raw == nullptr)
			slp.ns_raw = m;
		else
			slp.ns_rawend->m_next = m;
		slp.ns_rawend = m;
		slp.ns_cc += (uint32_t)want;
		int r = nfsrv_getstream(&slp, M_DONTWAIT);
		if (r == 1)
			closed = true;
		else if (r != 0 && r != EWOULDBLOCK)
			std::abort();
		if (slp.ns_flag & SLP_GETSTREAM)
			std::abort();
		for (struct mbuf *rec = slp.ns_rec; rec != nullptr; rec = rec->m_nextpkt) {
			int n = 0;
			for (struct mbuf *x = rec; x != nullptr; x = x->m_next)
				n += x->m_len;
			if (n > NFS_MAXPACKET)
				std::abort();
		}
		if (!closed) {
			struct nfsrv_descript *nd;
			for (;;) {
				int e = nfsrv_dorec(&slp, &nfsd, &nd);
				if (e == ENOBUFS)
					break;
				if (e == 0) {
					m_freem(nd->nd_mrep);
					m_freem(nd->nd_nam2);
					pool_put(&nfs_srvdesc_pool, nd);
				}
			}
		}
	}
	free_socket(&slp);
	if (netfuzz::buffers_out() != 0 || nfsrvfuzz::descriptors_out() != 0)
		std::abort();
	return 0;
}
