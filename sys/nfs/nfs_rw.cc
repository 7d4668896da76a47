// The client's data calls: READ, READLINK, WRITE (with its stability levels and the
// server's write verifier) and COMMIT, in pieces of at most one transfer size.
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
#include "nfs/nfs.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_var.h"

// Moves file data and link text between a uio and the server. The vnode entry points check the
// file type and go through nfs_bioread, while the RPC routines build a call per piece, send it
// with nfsm_request and decode the answer. nfs_writerpc and nfs_commit share the verifier and
// flags kept in the nfsmount: a changed verifier marks the mount stale, since unstable data may
// have been lost. The loops take each piece's file position from the uio, so it has to match the
// bytes done so far.
KERNEL_BEGIN

namespace {

/* Moves a one-area uio by delta bytes (back when negative). */
void
uio_advance(struct uio *uio, long delta)
{
	// Base and offset move one way, length and residual the other. With 8192 bytes left at offset
	// 0, a delta of 4096 leaves 4096 at offset 4096, and a delta of -4096 undoes that.
	uio->uio_iov->iov_base = static_cast<char *>(uio->uio_iov->iov_base) + delta;
	uio->uio_iov->iov_len = (uint32_t)((long)uio->uio_iov->iov_len - delta);
	uio->uio_offset += delta;
	uio->uio_resid = (uint32_t)((long)uio->uio_resid - delta);
}

} // namespace

int
nfs_read(void *v)
{
	auto *ap = static_cast<struct vop_read_args *>(v);
	if (ap->a_vp->v_type != VREG)
		return EPERM;
	return nfs_bioread(ap->a_vp, ap->a_uio, ap->a_ioflag, ap->a_cred, 0);
}

int
nfs_readlink(void *v)
{
	auto *ap = static_cast<struct vop_readlink_args *>(v);
	if (ap->a_vp->v_type != VLNK)
		return EPERM;
	return nfs_bioread(ap->a_vp, ap->a_uio, 0, ap->a_cred, 0);
}

int
nfs_readrpc(struct vnode *vp, struct uio *uiop)
{
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	struct nfsnode *np = VTONFS(vp);
	const bool v3 = nfs_isv3(vp);
	int error = 0;

	if ((uint64_t)uiop->uio_offset + uiop->uio_resid > nmp->nm_maxfilesize)
		return EFBIG;
	uint32_t tsiz = uiop->uio_resid;
	while (tsiz > 0) {
		// With nm_rsize 8192 and 20000 bytes wanted, full passes ask for 8192, 8192 and 3616.
		uint32_t len = (uint32_t)nmp->nm_rsize < tsiz ? (uint32_t)nmp->nm_rsize : tsiz;
		struct nfsm_call c;
		nfsm_callstart(&c, vp, NFSPROC_READ, v3 ? 80 : 44);
		nfsm_fhtom(&c, vp, v3);
		uint32_t *tl = nfsm_buildw(&c, 3 * NFSX_UNSIGNED);
		if (v3) {
			tl[0] = htonl((uint32_t)((uint64_t)uiop->uio_offset >> 32));
			tl[1] = htonl((uint32_t)uiop->uio_offset);
			tl[2] = htonl(len);
		} else {
			tl[0] = htonl((uint32_t)uiop->uio_offset);
			tl[1] = htonl(len);
			tl[2] = 0;
		}
		struct nfsm_reply r;
		error = nfsm_request(&c, vp, NFSPROC_READ, uiop->uio_procp, np->n_rcred, &r);
		if (r.mrep == nullptr)
			break;
		bool eof = false;
		if (v3) {
			int attrflag;
			// Version 3 attributes are decoded after a failed call too, and an error already held
			// is not overwritten by a decoding result.
			int e2 = nfsm_postop_attr(&r, &vp, &attrflag, NAC_NOTRUNC);
			if (error == 0)
				error = e2;
			if (error == 0 && (error = nfsm_take(&r, 2 * NFSX_UNSIGNED, &tl)) == 0)
				eof = tl[1] != 0;
		} else {
			error = nfsm_loadattr(&r, &vp, nullptr, NAC_NOTRUNC);
		}
		uint32_t retlen = 0;
		if (error == 0 && (error = nfsm_take(&r, NFSX_UNSIGNED, &tl)) == 0) {
			retlen = ntohl(*tl);
			/* More than was asked for would run past the caller's buffer. */
			if (retlen > len)
				error = EBADRPC;
			else if (retlen > 0)
				error = nfsm_mbuftouio(&r.md, uiop, (int)retlen, &r.dpos);
		}
		nfsm_replydone(&r);
		if (error)
			break;
		tsiz -= retlen;
		// Version 3 marks the end of file, so a short piece just leads to another call for the
		// rest; a zero length must also stop the loop, which would otherwise make no progress.
		// Version 2 has no mark, and a short piece is taken as the end.
		if (v3) {
			if (eof || retlen == 0)
				break;
		} else if (retlen < len) {
			break;
		}
	}
	return error;
}

int
nfs_readlinkrpc(struct vnode *vp, struct uio *uiop, struct ucred *cred)
{
	const bool v3 = nfs_isv3(vp);
	struct nfsm_call c;
	nfsm_callstart(&c, vp, NFSPROC_READLINK, v3 ? 68 : 32);
	nfsm_fhtom(&c, vp, v3);
	struct nfsm_reply r;
	int error = nfsm_request(&c, vp, NFSPROC_READLINK, uiop->uio_procp, cred, &r);
	if (r.mrep == nullptr)
		return error;
	if (v3) {
		int attrflag;
		int e2 = nfsm_postop_attr(&r, &vp, &attrflag, 0);
		if (error == 0)
			error = e2;
	}
	uint32_t *tl;
	if (error == 0 && (error = nfsm_take(&r, NFSX_UNSIGNED, &tl)) == 0) {
		uint32_t len = ntohl(*tl);
		if (len > NFS_LINKBLKSIZ)
			error = v3 ? ENAMETOOLONG : EBADRPC;
		else if (len > 0)
			error = nfsm_mbuftouio(&r.md, uiop, (int)len, &r.dpos);
	}
	nfsm_replydone(&r);
	return error;
}

// Free routine of a lent mbuf. The mbuf goes back to its pool before the count drops, and the
// count is the last thing touched, because ctx lives on the stack of nfs_writerpc, which may
// return once it reaches zero.
void
nfs_writeloan_done(struct mbuf *m, caddr_t, size_t, void *arg)
{
	auto *ctx = static_cast<struct nfs_writeloan_context *>(arg);
	KASSERT(m != nullptr);
	KASSERT(ctx != nullptr);
	pool_cache_put_paddr(&mbpool_cache, m, m->m_physaddr);
	SplGuard s(spltty());
	if (--ctx->count == 0)
		wakeup(ctx);
}

// Sends the uio in pieces and leaves in *iomode the lowest stability level the replies reported,
// or FILESYNC if none lowered it. With pageprotected the caller's pages are lent to the mbufs
// instead of copied, so the routine waits for those mbufs to be freed before returning.
int
nfs_writerpc(struct vnode *vp, struct uio *uiop, int *iomode, bool pageprotected,
    bool *stalewriteverfp)
{
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	struct nfsnode *np = VTONFS(vp);
	const bool v3 = nfs_isv3(vp);
	int error = 0;

	if (vp->v_mount->mnt_flag & MNT_RDONLY)
		panic("writerpc readonly vp %p", vp);
	if (uiop->uio_iovcnt != 1)
		panic("nfs: writerpc iovcnt > 1");
	if ((uint64_t)uiop->uio_offset + uiop->uio_resid > nmp->nm_maxfilesize)
		return EFBIG;

	int committed = NFSV3WRITE_FILESYNC;
	struct nfs_writeloan_context ctx = { 0, 1 };
	struct lwp *l = curlwp;
	// ctx is on this thread's kernel stack and nfs_writeloan_done writes it from whatever context
	// frees the mbuf, so the hold lasts until the wait at the end is over.
	if (pageprotected && l != nullptr) {
		/* The lent pages stay resident while mbufs point at them. */
		if (l->l_holdcnt++ == 0 && (l->l_flag & L_INMEM) == 0)
			uvm_swapin(l);
	}
	const uint32_t origresid = uiop->uio_resid;
	uint32_t tsiz;
retry:
	KASSERT(origresid == uiop->uio_iov->iov_len);
	tsiz = uiop->uio_resid;
	while (tsiz > 0) {
		uint32_t len = (uint32_t)nmp->nm_wsize < tsiz ? (uint32_t)nmp->nm_wsize : tsiz;
		// XDR data fills whole four-byte units: 5 bytes take 8 on the wire, while the length words
		// still say 5.
		uint32_t padded = (uint32_t)nfsm_rndup((int)len);
		struct nfsm_call c;
		nfsm_callstart(&c, vp, NFSPROC_WRITE, (v3 ? 88 : 52) + (pageprotected ? 0 : (int)padded));
		nfsm_fhtom(&c, vp, v3);
		uint32_t *tl;
		if (v3) {
			tl = nfsm_buildw(&c, 5 * NFSX_UNSIGNED);
			tl[0] = htonl((uint32_t)((uint64_t)uiop->uio_offset >> 32));
			tl[1] = htonl((uint32_t)uiop->uio_offset);
			tl[2] = htonl(len);
			tl[3] = htonl((uint32_t)*iomode);
			tl[4] = htonl(len);
		} else {
			tl = nfsm_buildw(&c, 4 * NFSX_UNSIGNED);
			tl[0] = htonl((uint32_t)uiop->uio_offset);
			tl[1] = htonl((uint32_t)uiop->uio_offset);
			tl[2] = htonl(len);
			tl[3] = htonl(len);
		}
		if (pageprotected) {
			struct mbuf *m = m_get(M_WAIT, MT_DATA);
			struct m_extbuf *eb = &m->m_extbuf;
			eb->eb_base = static_cast<caddr_t>(uiop->uio_iov->iov_base);
			eb->eb_size = len;
			eb->eb_free = nfs_writeloan_done;
			eb->eb_arg = &ctx;
			eb->eb_mtype = nullptr;
			eb->eb_nextref = m;
			eb->eb_prevref = m;
			m->m_flags |= MB_EXTERNAL | MB_READONLY_MAP;
			m->m_data = eb->eb_base;
			m->m_len = (int32_t)len;
			c.mb->m_next = m;
			c.mb = m;
			uio_advance(uiop, (long)len);
			{
				// Counted before the call is sent, because the mbuf may be freed before
				// nfsm_request returns; spltty keeps the free routine out of the update.
				SplGuard s(spltty());
				ctx.count++;
			}
			nfs_zeropad(c.mreq, 0, (int)(padded - len));
		} else {
			error = nfsm_uiotombuf(uiop, &c.mb, (int)len, &c.bpos);
			if (error) {
				m_freem(c.mreq);
				// tsiz is what was left when the pass began, so the difference is what a partly
				// done copy used up.
				uio_advance(uiop, -(long)(tsiz - uiop->uio_resid));
				break;
			}
		}
		struct nfsm_reply r;
		error = nfsm_request(&c, vp, NFSPROC_WRITE, uiop->uio_procp, np->n_wcred, &r);
		bool stale = false;
		int wccflag = 0;
		if (r.mrep != nullptr) {
			if (v3) {
				wccflag = 1;
				int e2 = nfsm_wcc_data(&r, &vp, &wccflag, NAC_NOTRUNC, error == 0);
				if (error == 0)
					error = e2;
				if (error == 0 && (error = nfsm_take(&r, 4 * NFSX_UNSIGNED, &tl)) == 0) {
					uint32_t rlen = ntohl(tl[0]);
					int commit = (int)ntohl(tl[1]);
					if (rlen == 0) {
						error = EIO;
					} else if (rlen > len) {
						/* The server claims bytes it was never sent. */
						error = EBADRPC;
					} else {
						// The server may take part of a piece: with 8192 sent and 4096 accepted,
						// the uio goes back 4096 and the next pass starts there.
						if (rlen < len) {
							uio_advance(uiop, -(long)(len - rlen));
							len = rlen;
						}
						if (committed == NFSV3WRITE_FILESYNC)
							committed = commit;
						else if (committed == NFSV3WRITE_DATASYNC &&
						    commit == NFSV3WRITE_UNSTABLE)
							committed = commit;
						const uint8_t *verf = reinterpret_cast<const uint8_t *>(&tl[2]);
						if ((nmp->nm_iflag & NFSMNT_HASWRITEVERF) == 0) {
							memcpy(nmp->nm_verf, verf, sizeof nmp->nm_verf);
							nmp->nm_iflag |= NFSMNT_HASWRITEVERF;
						} else if ((nmp->nm_iflag & NFSMNT_STALEWRITEVERF) ||
						    memcmp(verf, nmp->nm_verf, sizeof nmp->nm_verf) != 0) {
							// The newest verifier is kept even on a mount already stale, but stale
							// is raised only when the flag goes from clear to set, so a repeated
							// run does not start over while the flag stays set.
							memcpy(nmp->nm_verf, verf, sizeof nmp->nm_verf);
							if ((nmp->nm_iflag & NFSMNT_STALEWRITEVERF) == 0) {
								nmp->nm_iflag |= NFSMNT_STALEWRITEVERF;
								stale = true;
							}
						}
					}
				}
			} else if (error == 0) {
				error = nfsm_loadattr(&r, &vp, nullptr, NAC_NOTRUNC);
			}
			/* This write made the modification time: the data still matches it. */
			if (error == 0 && wccflag) {
				np->n_datamtime.tv_sec = np->n_vattr->va_mtime.tv_sec;
				np->n_datamtime.tv_nsec = np->n_vattr->va_mtime.tv_nsec;
			}
			nfsm_replydone(&r);
		}
		if (error) {
			/* What this pass sent does not count as written. */
			uio_advance(uiop, -(long)(tsiz - uiop->uio_resid));
			break;
		}
		tsiz -= len;
		if (stale) {
			*stalewriteverfp = true;
			// When one piece carried the whole request, it went to the server that gave the new
			// verifier, and nothing sent earlier needs repeating.
			if (committed == NFSV3WRITE_UNSTABLE && len != origresid) {
				/* What earlier passes sent unstable may be lost with the old server. */
				uio_advance(uiop, -(long)(origresid - tsiz));
				goto retry;
			}
		}
	}
	if (pageprotected) {
		{
			SplGuard s(spltty());
			// Gives up the routine's own share in the count, so that just the outstanding mbufs
			// keep it above zero and the last free wakes the sleeper.
			ctx.count--;
			while (ctx.count > 0)
				(void)tsleep(&ctx, PRIBIO, "nfsmblk", 0);
		}
		if (l != nullptr)
			l->l_holdcnt--;
	}
	*iomode = committed;
	return error;
}

int
nfs_commit(struct vnode *vp, off_t offset, uint32_t cnt, struct proc *procp)
{
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	struct nfsnode *np = VTONFS(vp);
	KASSERT(nfs_isv3(vp));
	/* Nothing was written unstable before a first verifier came. */
	if ((nmp->nm_iflag & NFSMNT_HASWRITEVERF) == 0)
		return 0;
	struct nfsm_call c;
	nfsm_callstart(&c, vp, NFSPROC_COMMIT, 68);
	nfsm_fhtom(&c, vp, true);
	uint32_t *tl = nfsm_buildw(&c, 3 * NFSX_UNSIGNED);
	tl[0] = htonl((uint32_t)((uint64_t)offset >> 32));
	tl[1] = htonl((uint32_t)offset);
	tl[2] = htonl(cnt);
	struct nfsm_reply r;
	int error = nfsm_request(&c, vp, NFSPROC_COMMIT, procp, np->n_wcred, &r);
	if (r.mrep == nullptr)
		return error;
	int wccflag = 0;
	int e2 = nfsm_wcc_data(&r, &vp, &wccflag, NAC_NOTRUNC, 0);
	if (error == 0)
		error = e2;
	if (error == 0 && (error = nfsm_take(&r, 2 * NFSX_UNSIGNED, &tl)) == 0) {
		const uint8_t *verf = reinterpret_cast<const uint8_t *>(tl);
		// A stale mount fails even when the verifiers agree: nm_verf was replaced when the flag
		// was set, so a match no longer proves that older unstable writes survived.
		if ((nmp->nm_iflag & NFSMNT_STALEWRITEVERF) ||
		    memcmp(verf, nmp->nm_verf, sizeof nmp->nm_verf) != 0) {
			memcpy(nmp->nm_verf, verf, sizeof nmp->nm_verf);
			nmp->nm_iflag |= NFSMNT_STALEWRITEVERF;
			error = NFSERR_STALEWRITEVERF;
		}
	}
	nfsm_replydone(&r);
	return error;
}

KERNEL_END
