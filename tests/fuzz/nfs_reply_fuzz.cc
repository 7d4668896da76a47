// Replies from an NFS server through the client's parsers: the first byte picks the
// mount's kind (bit 0 version 3, bit 1 Kerberos, bit 2 leases) and how the reply is cut
// into mbufs (bits 3-7); the rest is the reply from its xid on. After the header and
// status, the body is walked as the stubs do: attributes of 68 or 84 bytes, opaque data
// into a small buffer, skipped words, as the wire's own length words direct. No input
// may read past its bytes, and every buffer is back when the reply is freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net_fuzz_world.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/uio.h"
#include "lib/kernel-support/libkern.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"

using namespace vx;

/* Replies only are parsed here: no call is built, so no id is ever drawn. */
namespace vx {
uint32_t arc4random(void) { return 0x9e3779b9; }
}

namespace {

void
walk_body(struct mbuf **md, caddr_t *dpos, bool v3)
{
	char buf[128];
	for (int item = 0; item < 64; item++) {
		uint32_t *tl;
		if (nfsm_dissect(md, dpos, NFSX_UNSIGNED, reinterpret_cast<caddr_t *>(&tl)) != 0)
			return;
		uint32_t w = ntohl(*tl);
		switch (w & 3) {
		case 0:
			if (nfsm_dissect(md, dpos, v3 ? NFSX_V3FATTR : NFSX_V2FATTR,
			    reinterpret_cast<caddr_t *>(&tl)) != 0)
				return;
			break;
		case 1: {
			/* An opaque item: its length from the wire, into a bounded area. */
			uint32_t n;
			if (nfsm_dissect(md, dpos, NFSX_UNSIGNED, reinterpret_cast<caddr_t *>(&tl)) != 0)
				return;
			n = ntohl(*tl);
			if (n > sizeof buf)
				return;
			struct iovec iov = { buf, (uint32_t)sizeof buf };
			struct uio uio {};
			uio.uio_iov = &iov;
			uio.uio_iovcnt = 1;
			uio.uio_resid = sizeof buf;
			uio.uio_space = UIO_SYSSPACE;
			uio.uio_direction = UIO_READ;
			if (nfsm_mbuftouio(md, &uio, (int)n, dpos) != 0)
				return;
			break;
		}
		case 2:
			if (nfs_adv(md, dpos, (int)((w >> 2) & 0x3ff) * 4, nfsm_left(*md, *dpos)) != 0)
				return;
			break;
		default:
			if (nfsm_dissect(md, dpos, (int)((w >> 2) & 0xff), reinterpret_cast<caddr_t *>(&tl)) != 0)
				return;
			break;
		}
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool started;
	if (!started) {
		nfs_xdrinit();
		started = true;
	}
	if (size < 1)
		return 0;
	uint8_t ctl = data[0];
	struct nfsmount nm {};
	nm.nm_flag = ((ctl & 1) ? NFSMNT_NFSV3 : 0) | ((ctl & 2) ? NFSMNT_KERB : 0) |
	    ((ctl & 4) ? NFSMNT_NQNFS : 0);
	struct mbuf *m = netfuzz::chain(data + 1, size - 1, (uint8_t)(ctl >> 3), nullptr);
	if (m == nullptr)
		return 0;

	struct mbuf *md = m;
	caddr_t dpos = m->m_data;
	uint32_t *tl;
	uint32_t status;
	if (nfsm_dissect(&md, &dpos, 2 * NFSX_UNSIGNED, reinterpret_cast<caddr_t *>(&tl)) == 0 &&
	    tl[1] == rpc_reply && nfs_replyhead(&nm, &md, &dpos, &status) == 0) {
		if (status != 0)
			(void)nfs_maperror(status);
		walk_body(&md, &dpos, (nm.nm_flag & NFSMNT_NFSV3) != 0);
	}
	m_freem(m);
	if (netfuzz::buffers_out() != 0)
		abort();
	return 0;
}
