// One datagram call through the NFS server: the call header's checks (nfs_getreq), the
// duplicate-request cache and the procedure its number selects, with the reply built.
// The first byte picks the sender (bit 1 IPv6, bit 0 a non-reserved port, the high
// nibble the host), the second cuts the call into mbufs, the rest is the call from its
// xid on. After each input: no reply over 65940 bytes, no mbuf, descriptor or path
// buffer left, and the cache emptied again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net_fuzz_world.h"
#include "nfsrv_fuzz_world.h"
#include "kern/mbuf.h"
#include "nfs/nfs.h"
#include "nfs/nfsrv.h"

using namespace vx;

namespace {

int
chain_len(const struct mbuf *m)
{
	int n = 0;
	for (; m != nullptr; m = m->m_next)
		n += m->m_len;
	return n;
}

void
check_reply(const struct mbuf *m)
{
	int n = chain_len(m);
	if (n <= 0 || n > NFS_MAXPACKET)
		std::abort();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 3 || size > NFS_MAXPACKET)
		return 0;
	nfsrvfuzz::boot();
	struct nfssvc_sock slp = {};
	slp.ns_flag = SLP_VALID;
	struct nfsd nfsd = {};
	auto *nd = static_cast<struct nfsrv_descript *>(pool_get(&nfs_srvdesc_pool, 0));
	nd->nd_mrep = nd->nd_md = netfuzz::chain(data + 2, size - 2, data[1], nullptr);
	nd->nd_dpos = nd->nd_md->m_data;
	nd->nd_nam2 = nfsrvfuzz::sender(data[0]);
	if (nfs_getreq(nd, &nfsd, 1) != 0) {
		if (nd->nd_mrep != nullptr)
			std::abort();
		m_freem(nd->nd_nam2);
	} else {
		nd->nd_nam = nd->nd_nam2;
		struct mbuf *mreq = nullptr;
		switch (nfsrv_getcache(nd, &slp, &mreq)) {
		case RC_DOIT: {
			if (nd->nd_procnum >= NFS_NPROCS)
				std::abort();
			int error = (*nfsrv3_procs[nd->nd_procnum])(nd, &slp, nullptr, &mreq);
			if (nd->nd_mrep != nullptr && mreq != nullptr)
				std::abort();
			if (mreq != nullptr) {
				check_reply(mreq);
				nfsrv_updatecache(nd, error == 0, mreq);
				m_freem(mreq);
			} else {
				nfsrv_updatecache(nd, 0, nullptr);
			}
			break;
		}
		case RC_REPLY:
			check_reply(mreq);
			m_freem(mreq);
			break;
		default:
			break;
		}
		m_freem(nd->nd_mrep);
		m_freem(nd->nd_nam2);
	}
	pool_put(&nfs_srvdesc_pool, nd);
	nfsrv_cleancache();
	if (netfuzz::buffers_out() != 0 || nfsrvfuzz::descriptors_out() != 0)
		std::abort();
	return 0;
}
