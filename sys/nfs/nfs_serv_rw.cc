// The server's data procedures: READ (lent pages or a copy into the reply's clusters),
// WRITE straight from the request's mbufs, and COMMIT.
#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"
#include "miscfs/genfs/genfs.h"
#include "nfs/nfs.h"
#include "nfs/nfs_serv.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsrv.h"
#include "uvm/uvm_loan.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

// Serves READ, WRITE and COMMIT, with a second write path that gathers neighbouring writes into
// one. nfsrv_read, nfsrv_write and nfsrv_commit parse the request, turn its handle into a vnode,
// call the file system and build the reply. nfsrv_writegather instead parks a request on two lists
// of the server socket, ns_tq by deadline and a hash by file and offset. There nfsrvw_coalesce
// merges neighbours, and serve_group writes a group once its time comes and answers its members
// through ns_tq. Both lists are changed under splsoftclock, and one link field, nd_tq, serves the
// timer queue and the group list in turn.
KERNEL_BEGIN

namespace {

// Ends a call that gets no reply. The request chain is freed and the pointer cleared, so a later
// holder of nd cannot free it twice; the error goes back in place of a reply.
int
drop(struct nfsrv_descript *nd, int error)
{
	m_freem(nd->nd_mrep);
	nd->nd_mrep = nullptr;
	return error;
}

/* The type rule of reading and writing: regular files only. */
int
regular_only(const struct vnode *vp, bool v3)
{
	if (vp->v_type == VREG)
		return 0;
	// Version 3 has one answer for a wrong type. Version 2 tells a directory from the rest, so a
	// device node gives EACCES there and EINVAL in version 3.
	if (v3)
		return EINVAL;
	return vp->v_type == VDIR ? EISDIR : EACCES;
}

/*
 * The file's pages of [off, off + cnt) lent into an mbuf of external storage mapped
 * read-only: the mbuf, or null with *errorp 0 (copy instead) or the error.
 */
struct mbuf *
loan_pages(struct vnode *vp, struct nfssvc_sock *slp, uint64_t off, uint32_t cnt, int *errorp)
{
	*errorp = 0;
	// Both the address range and the argument of the free routine come from the socket, so without
	// one the read has to be copied.
	if (slp->ns_so == nullptr)
		return nullptr;
	// The range grows outward to whole pages. With 4096-byte pages, off 5000 and cnt 8000 give
	// start 4096, end 16384 and three pages.
	uint64_t start = off & ~(uint64_t)(PAGE_SIZE - 1);
	uint64_t end = (off + cnt + PAGE_SIZE - 1) & ~(uint64_t)(PAGE_SIZE - 1);
	int npages = (int)((end - start) / PAGE_SIZE);
	if (npages > M_EXT_MAXPAGES)
		return nullptr;
	vaddr_t lva = sokvaalloc((vsize_t)(end - start), slp->ns_so);
	if (lva == 0)
		return nullptr;
	struct mbuf *m = m_get(M_WAIT, MT_DATA);
	int error = uvm_loanuobjpages(&vp->v_uobj, start, npages, m->m_extbuf.eb_pages);
	if (error != 0) {
		// Nothing ties the address range to the mbuf yet, so both are undone by hand. EBUSY is not
		// passed on as a failure: *errorp stays 0 and the caller copies instead.
		sokvafree(lva, (vsize_t)(end - start));
		m_free(m);
		if (error != EBUSY)
			*errorp = error;
		return nullptr;
	}
	for (int i = 0; i < npages; i++)
		pmap_kenter_pa(lva + (vaddr_t)i * PAGE_SIZE,
		    VM_PAGE_TO_PHYS(m->m_extbuf.eb_pages[i]), VM_PROT_READ);
	// The data keeps its place inside the first page: with off 5000 and start 4096 it begins 904
	// bytes into the mapping.
	caddr_t base = reinterpret_cast<caddr_t>(lva + (vaddr_t)(off - start));
	struct m_extbuf *eb = &m->m_extbuf;
	eb->eb_base = base;
	eb->eb_size = cnt;
	// From here the free routine owns the cleanup, with the socket as its argument. The reference
	// links point back at the mbuf itself, a ring of one, because nobody else shares the storage
	// yet.
	eb->eb_free = soloanfree;
	eb->eb_arg = slp->ns_so;
	eb->eb_mtype = M_MBUF;
	eb->eb_nextref = m;
	eb->eb_prevref = m;
	m->m_data = base;
	m->m_len = (int)cnt;
	m->m_flags = (m->m_flags & 0x00fffffe) | MB_EXTERNAL | MB_PAGELIST | MB_READONLY_MAP;
	return m;
}

} // namespace

/* Pages a loaned read used last (a test hook; 0 when it copied). */
int nfsrv_read_loaned_pages;

int
nfsrv_read(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	struct nfsrv_args a;
	nfsrv_args_init(&a, nd);
	uint8_t fh[NFSX_SRVFH];
	int error = a.fh(fh);
	struct nfsrv_reply r;
	// EBADRPC while a.error is still 0 means the parser itself did not fail, so the client gets an
	// answer. Other errors at this point drop the request without a reply.
	if (error == EBADRPC && a.error == 0) {
		nfsrv_reply_start(&r, nd, slp, 0, EBADRPC);
		*mrq = r.mreq;
		return 0;
	}
	if (error != 0)
		return drop(nd, error);
	uint64_t off = a.v3 ? a.u64() : a.u32();
	uint32_t cnt = a.u32();
	if (a.error != 0)
		return drop(nd, a.error);
	// An oversized count is cut rather than refused; the reply carries the real length, so the
	// client sees a short read and can ask for the rest.
	if (cnt > nfsrv_maxdata(nd))
		cnt = nfsrv_maxdata(nd);

	struct vnode *vp;
	int rdonly, cache = 0, getret = 1;
	uint64_t frev = 0;
	struct vattr va;
	error = nfsrv_fhtovp(fh, 1, &vp, &nd->nd_cr, slp, nd->nd_nam, &rdonly,
	    nd->nd_flag & ND_KERBAUTH, 0);
	// No vnode is held on this path, so there is nothing to release and no attributes to send.
	if (error != 0) {
		nfsrv_reply_start(&r, nd, slp, 2 * NFSX_UNSIGNED, error);
		if (a.v3)
			r.postop(1, nullptr);
		*mrq = r.mreq;
		return 0;
	}
	error = regular_only(vp, a.v3);
	if (error == 0) {
		nfsrv_lease(nd, slp, p, vp, ND_READ, &cache, &frev);
		// Execute permission is accepted in place of read: a client running a program has to fetch
		// its text by READ, and the server cannot tell the two uses apart.
		if ((error = nfsrv_access(vp, VREAD, &nd->nd_cr, rdonly, p, 1)) != 0)
			error = nfsrv_access(vp, VEXEC, &nd->nd_cr, rdonly, p, 1);
	}
	// Attributes are fetched even after a refusal, because a version 3 failure reply carries them
	// too. The earlier error wins over one from here.
	getret = VOP_GETATTR(vp, &va, &nd->nd_cr, p);
	if (error == 0)
		error = getret;
	if (error != 0) {
		vput(vp);
		nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + NFSX_UNSIGNED, error);
		if (a.v3)
			r.postop(getret, &va);
		*mrq = r.mreq;
		return 0;
	}
	// For a file of 10000 bytes, off 8192 with cnt 8192 leaves 1808, and off 10000 leaves 0, which
	// is still a success. Testing off first keeps the subtraction below from wrapping.
	if (off >= va.va_size)
		cnt = 0;
	else if (off + cnt > va.va_size)
		cnt = (uint32_t)(va.va_size - off);

	nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + 4 * NFSX_UNSIGNED + nfsm_rndup((int)cnt),
	    0, cache, frev);
	uint32_t *attrp, *tl;
	if (a.v3) {
		// The attribute space is reserved ahead of the data but filled through attrp after the
		// read, so that the reply shows the file as the read left it.
		uint32_t *b = r.build(NFSX_UNSIGNED + NFSX_V3FATTR + 3 * NFSX_UNSIGNED);
		b[0] = htonl(1);
		attrp = b + 1;
		tl = b + 1 + NFSX_V3FATTR / 4;
	} else {
		uint32_t *b = r.build(NFSX_V2FATTR + NFSX_UNSIGNED);
		attrp = b;
		tl = b + NFSX_V2FATTR / 4;
	}

	uint32_t left = 0;
	nfsrv_read_loaned_pages = 0;
	struct mbuf *data = nullptr;
	if (cnt > 0 && nfsd_use_loan) {
		// Null with error 0 leads into the copy below; null with an error skips the copy and ends
		// in the failure reply.
		data = loan_pages(vp, slp, off, cnt, &error);
		if (data != nullptr)
			nfsrv_read_loaned_pages = (int)(((off + cnt + PAGE_SIZE - 1) / PAGE_SIZE) -
			    off / PAGE_SIZE);
	}
	if (cnt > 0 && data == nullptr && error == 0) {
		/* The copy: clusters until they hold the count, one transfer area each. */
		int n = (int)((cnt + MCLBYTES - 1) / MCLBYTES);
		auto *iv = static_cast<struct iovec *>(malloc(sizeof(struct iovec) * (size_t)n,
		    M_TEMP, M_WAITOK));
		struct mbuf *tail = nullptr;
		uint32_t need = cnt;
		for (int i = 0; i < n; i++) {
			struct mbuf *m = m_get(M_WAIT, MT_DATA);
			m_clget(m, M_WAIT);
			// With 2048-byte clusters, a count of 5000 makes three mbufs of 2048, 2048 and 904
			// bytes, and the iovec follows the same split.
			m->m_len = (int)(need < MCLBYTES ? need : MCLBYTES);
			need -= (uint32_t)m->m_len;
			iv[i].iov_base = m->m_data;
			iv[i].iov_len = (uint32_t)m->m_len;
			if (data == nullptr)
				data = m;
			else
				tail->m_next = m;
			tail = m;
		}
		struct uio uio = {iv, n, (off_t)off, cnt, UIO_SYSSPACE, UIO_READ, nullptr};
		error = VOP_READ(vp, &uio, IO_NODELOCKED, &nd->nd_cr);
		left = uio.uio_resid;
		free(iv, M_TEMP);
	}
	// If the read itself failed, this is skipped, and va and getret keep the values of the first
	// fetch for the failure reply.
	if (error == 0)
		error = getret = VOP_GETATTR(vp, &va, &nd->nd_cr, p);
	// The reply begun above is headed as a success, so it is thrown away with the data and a new
	// one is started with the error.
	if (error != 0) {
		m_freem(data);
		m_freem(r.mreq);
		vput(vp);
		nfsrv_reply_start(&r, nd, slp, NFSX_V3FATTR + NFSX_UNSIGNED, error);
		if (a.v3)
			r.postop(getret, &va);
		*mrq = r.mreq;
		return 0;
	}
	vput(vp);
	nfsm_srvfattr(nd, &va, attrp);
	uint32_t len = cnt - left;
	if (data != nullptr) {
		// Cuts the bytes the read did not fill and pads with zeros to a multiple of four, as XDR
		// requires. With cnt 1808 and left 3, len is 1805 and three zero bytes follow.
		if (left > 0 || (len & 3) != 0)
			nfs_zeropad(data, (int)left, nfsm_rndup((int)len) - (int)len);
		r.mb->m_next = data;
	}
	if (a.v3) {
		tl[0] = htonl(len);
		// End of file is judged by the size fetched after the read, not by the one that limited
		// cnt.
		tl[1] = off + len >= va.va_size ? htonl(1) : htonl(0);
		tl[2] = htonl(len);
	} else {
		tl[0] = htonl(len);
	}
	*mrq = r.mreq;
	return 0;
}

int
nfsrv_write(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	*mrq = nullptr;
	if (nd->nd_mrep == nullptr)
		return 0;
	struct nfsrv_args a;
	nfsrv_args_init(&a, nd);
	uint8_t fh[NFSX_SRVFH];
	int error = a.fh(fh);
	struct nfsrv_reply r;
	if (error == EBADRPC && a.error == 0) {
		nfsrv_reply_start(&r, nd, slp, 0, EBADRPC);
		*mrq = r.mreq;
		return 0;
	}
	if (error != 0)
		return drop(nd, error);
	struct mount *mp;
	// The mount's write hold is taken before the vnode is looked up. After this succeeds, each
	// return in the function has to go through vn_finished_write.
	if ((error = nfsrv_begin_write(fh, &mp)) != 0)
		return drop(nd, error);
	uint64_t off;
	int stable = NFSV3WRITE_FILESYNC;
	// Version 3 sends a 64-bit offset, a count, the stability and the data length. Version 2 has
	// the offset as the second of three words, with the other two ignored, and no stability, so
	// its writes stay at FILESYNC.
	if (a.v3) {
		off = a.u64();
		(void)a.u32();
		stable = (int)a.u32();
	} else {
		(void)a.u32();
		off = a.u32();
		(void)a.u32();
	}
	uint32_t len = a.u32();
	if (a.error != 0) {
		vn_finished_write(mp, 0);
		return drop(nd, a.error);
	}

	/* The data: from the cursor, at most len bytes, one transfer area per mbuf. */
	uint32_t have = 0;
	// Counts the mbufs that hold wanted data, by the same rule as the filling loop further down,
	// since the iovec is sized by it. For len 3000 and mbufs of 100, 0, 2048 and 2048 bytes the
	// count is 3, filled as 100, 2048 and 852.
	int nmbufs = 0;
	{
		uint32_t in = (uint32_t)nfsm_left(a.md, a.dpos);
		for (struct mbuf *m = a.md; m != nullptr; m = m->m_next) {
			uint32_t l = m == a.md ? in : (uint32_t)m->m_len;
			if (l > 0 && have < len)
				nmbufs++;
			have += l;
		}
	}
	struct vattr forat, va;
	int forat_ret = 1, aftat_ret = 1, rdonly, cache = 0;
	uint64_t frev = 0;
	// A length over the limit, or one larger than the bytes that arrived, is answered with EIO
	// before the file is touched.
	if (len > NFS_MAXDATA || have < len) {
		vn_finished_write(mp, 0);
		nfsrv_reply_start(&r, nd, slp, 2 * NFSX_UNSIGNED, EIO);
		if (a.v3)
			r.wcc(1, nullptr, 1, nullptr);
		*mrq = r.mreq;
		return 0;
	}
	struct vnode *vp;
	error = nfsrv_fhtovp(fh, 1, &vp, &nd->nd_cr, slp, nd->nd_nam, &rdonly,
	    nd->nd_flag & ND_KERBAUTH, 0);
	if (error != 0) {
		vn_finished_write(mp, 0);
		nfsrv_reply_start(&r, nd, slp, 2 * NFSX_UNSIGNED, error);
		if (a.v3)
			r.wcc(1, nullptr, 1, nullptr);
		*mrq = r.mreq;
		return 0;
	}
	// The "before" half of the version 3 consistency data has to be read ahead of the write. In
	// version 2 forat_ret stays 1 and forat is not used.
	if (a.v3)
		forat_ret = VOP_GETATTR(vp, &forat, &nd->nd_cr, p);
	error = regular_only(vp, a.v3);
	if (error == 0) {
		nfsrv_lease(nd, slp, p, vp, ND_WRITE, &cache, &frev);
		error = nfsrv_access(vp, VWRITE, &nd->nd_cr, rdonly, p, 1);
	}
	if (error != 0) {
		vput(vp);
		vn_finished_write(mp, 0);
		nfsrv_reply_start(&r, nd, slp, NFSX_WCCDATA_SIZE, error);
		if (a.v3)
			r.wcc(forat_ret, &forat, 1, nullptr);
		*mrq = r.mreq;
		return 0;
	}
	if (len > 0) {
		auto *iv = static_cast<struct iovec *>(malloc(sizeof(struct iovec) * (size_t)nmbufs,
		    M_TEMP, M_WAITOK));
		int n = 0;
		uint32_t need = len;
		for (struct mbuf *m = a.md; m != nullptr && need > 0; m = m->m_next) {
			caddr_t base = m == a.md ? a.dpos : m->m_data;
			uint32_t l = m == a.md ? (uint32_t)nfsm_left(m, a.dpos) : (uint32_t)m->m_len;
			if (l == 0)
				continue;
			// Clipping the last area keeps the XDR padding behind the data out of the file.
			if (l > need)
				l = need;
			iv[n].iov_base = base;
			iv[n].iov_len = l;
			n++;
			need -= l;
		}
		struct uio uio = {iv, n, (off_t)off, len, UIO_SYSSPACE, UIO_WRITE, nullptr};
		// Anything but UNSTABLE is written synchronously, which is why the reply may report
		// FILESYNC even when DATASYNC was asked for.
		int ioflags = stable != NFSV3WRITE_UNSTABLE ? (IOF_SYNC | IO_NODELOCKED) :
		    IO_NODELOCKED;
		error = VOP_WRITE(vp, &uio, ioflags, &nd->nd_cr);
		nfsstats.srvvop_writes++;
		free(iv, M_TEMP);
	}
	aftat_ret = VOP_GETATTR(vp, &va, &nd->nd_cr, p);
	vput(vp);
	vn_finished_write(mp, 0);
	if (error == 0)
		error = aftat_ret;
	nfsrv_reply_start(&r, nd, slp, NFSX_WCCDATA_SIZE + 4 * NFSX_UNSIGNED, error, cache, frev);
	if (a.v3) {
		r.wcc(forat_ret, &forat, aftat_ret, &va);
		if (error == 0) {
			uint32_t *tl = r.build(4 * NFSX_UNSIGNED);
			tl[0] = htonl(len);
			tl[1] = htonl(stable != NFSV3WRITE_UNSTABLE ? NFSV3WRITE_FILESYNC :
			    NFSV3WRITE_UNSTABLE);
			// The client compares this verifier with the one from a later COMMIT; a change tells
			// it that unstable data may be lost and must be sent again.
			nfsrv_writeverf(tl + 2);
		}
	} else if (error == 0) {
		r.fattr(&va);
	}
	*mrq = r.mreq;
	return 0;
}

int
nfsrv_commit(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	struct nfsrv_args a;
	nfsrv_args_init(&a, nd);
	uint8_t fh[NFSX_SRVFH];
	int error = a.fh(fh);
	struct nfsrv_reply r;
	if (error == EBADRPC && a.error == 0) {
		nfsrv_reply_start(&r, nd, slp, 0, EBADRPC);
		*mrq = r.mreq;
		return 0;
	}
	if (error != 0)
		return drop(nd, error);
	struct mount *mp;
	if ((error = nfsrv_begin_write(fh, &mp)) != 0)
		return drop(nd, error);
	uint64_t off = a.u64();
	uint32_t cnt = a.u32();
	if (a.error != 0) {
		vn_finished_write(mp, 0);
		return drop(nd, a.error);
	}
	struct vnode *vp;
	int rdonly;
	error = nfsrv_fhtovp(fh, 1, &vp, &nd->nd_cr, slp, nd->nd_nam, &rdonly,
	    nd->nd_flag & ND_KERBAUTH, 0);
	if (error != 0) {
		vn_finished_write(mp, 0);
		nfsrv_reply_start(&r, nd, slp, 2 * NFSX_UNSIGNED, error);
		r.wcc(1, nullptr, 1, nullptr);
		*mrq = r.mreq;
		return 0;
	}
	struct vattr bfor, aft;
	int for_ret = VOP_GETATTR(vp, &bfor, &nd->nd_cr, p);
	uint64_t size = vp->v_size;
	// A count of 0 means through the end of the file: off 4096 in a file of 10000 bytes flushes
	// 4096 to 10000. A sum that wraps or passes the end is cut to the size as well.
	uint64_t end = cnt > 0 ? off + cnt : size;
	if (end < off || end > size)
		end = size;
	// An offset at or past the end leaves nothing to flush; error stays 0 and the reply still
	// carries the verifier.
	if (off < size)
		error = VOP_FSYNC(vp, &nd->nd_cr, FSYNC_WAIT, (off_t)off, (off_t)end, p);
	int aft_ret = VOP_GETATTR(vp, &aft, &nd->nd_cr, p);
	vput(vp);
	vn_finished_write(mp, 0);
	nfsrv_reply_start(&r, nd, slp, NFSX_WCCDATA_SIZE + NFSX_V3WRITEVERF, error);
	r.wcc(for_ret, &bfor, aft_ret, &aft);
	if (error == 0)
		nfsrv_writeverf(r.build(NFSX_V3WRITEVERF));
	*mrq = r.mreq;
	return 0;
}

KERNEL_END

KERNEL_BEGIN

namespace {

/* The chain holds exactly the data: nothing before the cursor, nothing after len. */
uint32_t
trim_to_data(struct mbuf *mrep, struct mbuf *md, caddr_t dpos, uint32_t len)
{
	// The mbufs ahead of the cursor are emptied, not freed, because nd_mrep still points at the
	// first of them as head of the chain.
	for (struct mbuf *m = mrep; m != md; m = m->m_next)
		m->m_len = 0;
	int before = (int)(dpos - md->m_data);
	md->m_data += before;
	md->m_len -= before;
	uint32_t have = 0;
	for (struct mbuf *m = md; m != nullptr; m = m->m_next) {
		if (have >= len) {
			m->m_len = 0;
			continue;
		}
		if (have + (uint32_t)m->m_len > len)
			m->m_len = (int)(len - have);
		have += (uint32_t)m->m_len;
	}
	// A result below len means the request held fewer bytes than it claimed; nfsrv_writegather
	// then rejects it.
	return have;
}

bool
same_file(const struct nfsrv_descript *a, const struct nfsrv_descript *b)
{
	return memcmp(a->nd_fh, b->nd_fh, NFSX_SRVFH) == 0;
}

ListHead<nfsrv_descript> *
wg_chain(struct nfssvc_sock *slp, const struct nfsrv_descript *nd)
{
	uint32_t w;
	// Four bytes of the handle pick the chain, copied out so that alignment does not matter.
	// Different files can land in one chain, so walkers still need same_file.
	memcpy(&w, nd->nd_fh + 12, sizeof(w));
	return &slp->ns_wdeschead[w % NFS_WDELAYHASHSIZ];
}

/* The descriptor before nd in its hash chain, or null at the head. */
struct nfsrv_descript *
hash_pred(ListHead<nfsrv_descript> *h, struct nfsrv_descript *nd)
{
	struct nfsrv_descript *prev = nullptr;
	for (struct nfsrv_descript *p = list_first(h); p != nullptr && p != nd;
	    p = list_next(p, &nfsrv_descript::nd_hash))
		prev = p;
	return prev;
}

/* Queues the reply of one gathered descriptor at the head of the timer queue. */
void
answer(struct nfsrv_descript *nd, struct nfssvc_sock *slp, int error, const struct vattr *va)
{
	// By now the data must have gone into the write or into another descriptor's chain; a leftover
	// chain would mean bytes answered for but not written.
	if (nd->nd_mrep != nullptr)
		panic("nfsrv_write: nd_mrep not free");
	struct nfsrv_reply r;
	nd->nd_repstat = error;
	r.nd = nd;
	nfs_rephead(NFSX_V2FATTR, nd, slp, error, 0, nullptr, &r.mreq, &r.mb, &r.bpos);
	if (error == 0)
		r.fattr(va);
	nd->nd_mreq = r.mreq;
	// A time of 0 at the head keeps ns_tq sorted by deadline, and a set nd_mreq marks the entry as
	// answered, so the serving loop passes over it.
	nd->nd_time = 0;
	list_insert_head(&slp->ns_tq, nd, &nfsrv_descript::nd_tq);
}

/* One group head written and every descriptor of its group answered. */
void
serve_group(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct proc *p)
{
	struct mbuf *data = nd->nd_mrep;
	nd->nd_mrep = nullptr;
	struct vnode *vp = nullptr;
	int rdonly, cache;
	uint64_t frev;
	struct vattr va;
	int error = nfsrv_fhtovp(nd->nd_fh, 1, &vp, &nd->nd_cr, slp, nd->nd_nam2, &rdonly,
	    nd->nd_flag & ND_KERBAUTH, 0);
	if (error == 0) {
		if (vp->v_type != VREG)
			error = vp->v_type == VDIR ? EISDIR : EACCES;
		if (error == 0) {
			nfsrv_lease(nd, slp, p, vp, ND_WRITE, &cache, &frev);
			error = nfsrv_access(vp, VWRITE, &nd->nd_cr, rdonly, p, 1);
		}
	}
	// The span of the whole group, since merging moved nd_eoff forward.
	uint32_t len = (uint32_t)(nd->nd_eoff - nd->nd_off);
	if (error == 0 && len != 0) {
		int n = 0;
		for (struct mbuf *m = data; m != nullptr; m = m->m_next)
			if (m->m_len > 0)
				n++;
		// The extra slot keeps the allocation from being of size zero when no mbuf holds data.
		auto *iv = static_cast<struct iovec *>(malloc(sizeof(struct iovec) * (size_t)(n + 1),
		    M_TEMP, M_WAITOK));
		n = 0;
		uint32_t have = 0;
		for (struct mbuf *m = data; m != nullptr; m = m->m_next)
			if (m->m_len > 0) {
				iv[n].iov_base = m->m_data;
				iv[n].iov_len = (uint32_t)m->m_len;
				have += (uint32_t)m->m_len;
				n++;
			}
		struct mount *mp = vp->v_mount;
		// The vnode is locked here, and sleeping on a suspended mount with it locked could block
		// whoever must lift the suspension. So the first try does not wait; the second waits with
		// the vnode unlocked and locks it again.
		if (vn_begin_write(nullptr, &mp, WG_NOWAIT) != 0) {
			VOP_UNLOCK(vp, 0);
			mp = vp->v_mount;
			(void)vn_begin_write(nullptr, &mp, WG_WAIT);
			(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		}
		struct uio uio = {iv, n, (off_t)nd->nd_off, have < len ? have : len, UIO_SYSSPACE,
		    UIO_WRITE, nullptr};
		int ioflags = nd->nd_stable != NFSV3WRITE_UNSTABLE ? (IOF_SYNC | IO_NODELOCKED) :
		    IO_NODELOCKED;
		error = VOP_WRITE(vp, &uio, ioflags, &nd->nd_cr);
		nfsstats.srvvop_writes++;
		vn_finished_write(mp, 0);
		free(iv, M_TEMP);
	}
	m_freem(data);
	if (vp != nullptr) {
		int aerr = VOP_GETATTR(vp, &va, &nd->nd_cr, p);
		if (error == 0)
			error = aerr;
		vput(vp);
	}
	/* The group shares one outcome. */
	SplGuard s(splsoftclock());
	struct nfsrv_descript *c;
	while ((c = list_first(&nd->nd_coalesce)) != nullptr) {
		// Group members hang on nd_tq, the link that answer uses for the timer queue, so each
		// leaves the group before it is queued.
		list_remove(c, &nfsrv_descript::nd_tq);
		answer(c, slp, error, &va);
	}
	answer(nd, slp, error, &va);
}

} // namespace

// Folds nfsd into owp. The caller must hold splsoftclock and pass two descriptors of one file,
// nfsd on both lists and starting no later than owp's end.
void
nfsrvw_coalesce(struct nfsrv_descript *owp, struct nfsrv_descript *nfsd)
{
	list_remove(nfsd, &nfsrv_descript::nd_hash);
	list_remove(nfsd, &nfsrv_descript::nd_tq);
	if (owp->nd_eoff < nfsd->nd_eoff) {
		// If owp ends at 8192 and nfsd covers 4096 to 12288, overlap is 4096: that much is cut
		// from the front of nfsd's data, the rest is appended, and owp ends at 12288. Zero means
		// they just touch; a negative value would be a gap, which one write cannot span.
		int64_t overlap = owp->nd_eoff - nfsd->nd_off;
		if (overlap < 0)
			panic("nfsrv_coalesce: bad off");
		if (overlap > 0)
			m_adj(nfsd->nd_mrep, (int)overlap);
		struct mbuf *mp = owp->nd_mrep;
		while (mp->m_next != nullptr)
			mp = mp->m_next;
		mp->m_next = nfsd->nd_mrep;
		owp->nd_eoff = nfsd->nd_eoff;
	} else {
		m_freem(nfsd->nd_mrep);
	}
	nfsd->nd_mrep = nullptr;
	// The group takes the strongest stability asked for by a member, so no client gets less than
	// it requested.
	if (nfsd->nd_stable == NFSV3WRITE_FILESYNC)
		owp->nd_stable = NFSV3WRITE_FILESYNC;
	else if (nfsd->nd_stable == NFSV3WRITE_DATASYNC &&
	    owp->nd_stable == NFSV3WRITE_UNSTABLE)
		owp->nd_stable = NFSV3WRITE_DATASYNC;
	list_insert_head(&owp->nd_coalesce, nfsd, &nfsrv_descript::nd_tq);
	// Members nfsd had gathered earlier move over too, which keeps the group one level deep and
	// lets serve_group answer it with a single loop.
	struct nfsrv_descript *c;
	while ((c = list_first(&nfsd->nd_coalesce)) != nullptr) {
		list_remove(c, &nfsrv_descript::nd_tq);
		list_insert_head(&owp->nd_coalesce, c, &nfsrv_descript::nd_tq);
	}
}

int
nfsrv_writegather(struct nfsrv_descript **ndp, struct nfssvc_sock *slp, struct proc *p,
    struct mbuf **mrq)
{
	struct nfsrv_descript *nfsd = *ndp;
	*ndp = nullptr;
	*mrq = nullptr;
	// Without a new request the call still goes on to serve what is due and to hand back a
	// finished reply.
	if (nfsd != nullptr) {
		list_init(&nfsd->nd_coalesce);
		nfsd->nd_mreq = nullptr;
		nfsd->nd_stable = NFSV3WRITE_FILESYNC;
		nfsd->nd_time = nfsrv_now_us() + (uint64_t)nfsrvw_procrastinate;

		struct nfsrv_args a;
		nfsrv_args_init(&a, nfsd);
		uint32_t *tl = a.take(NFSX_SRVFH);
		if (tl != nullptr) {
			memcpy(nfsd->nd_fh, tl, NFSX_SRVFH);
			a.skip(NFSX_V2FH - NFSX_SRVFH);
		}
		tl = a.take(4 * NFSX_UNSIGNED);
		uint32_t len = 0;
		if (tl != nullptr) {
			nfsd->nd_off = ntohl(tl[1]);
			len = ntohl(tl[3]);
			nfsd->nd_len = (int)len;
			nfsd->nd_eoff = nfsd->nd_off + len;
		}
		bool bad = a.error != 0 || len > NFS_MAXDATA;
		if (!bad && trim_to_data(nfsd->nd_mrep, a.md, a.dpos, len) < len)
			bad = true;
		SplGuard s(splsoftclock());
		// A malformed request is answered with EIO through the same queue. Its nd_mrep is null, so
		// it stays out of the hash and nothing merges with it.
		if (bad) {
			m_freem(nfsd->nd_mrep);
			nfsd->nd_mrep = nullptr;
			struct nfsrv_reply r;
			nfsd->nd_repstat = EIO;
			nfs_rephead(0, nfsd, slp, EIO, 0, nullptr, &r.mreq, &r.mb, &r.bpos);
			nfsd->nd_mreq = r.mreq;
			nfsd->nd_time = 0;
		}
		/* The timer queue by deadline; an equal deadline goes first. */
		struct nfsrv_descript *wp = list_first(&slp->ns_tq), *last = nullptr;
		while (wp != nullptr && wp->nd_time < nfsd->nd_time) {
			last = wp;
			wp = list_next(wp, &nfsrv_descript::nd_tq);
		}
		if (last == nullptr)
			list_insert_head(&slp->ns_tq, nfsd, &nfsrv_descript::nd_tq);
		else
			list_insert_after(last, nfsd, &nfsrv_descript::nd_tq);

		if (nfsd->nd_mrep != nullptr) {
			/* In the hash: one file's descriptors together, by offset. */
			ListHead<nfsrv_descript> *h = wg_chain(slp, nfsd);
			struct nfsrv_descript *after = nullptr, *before_first = nullptr;
			struct nfsrv_descript *prev = nullptr, *lastp = nullptr;
			bool seen = false;
			for (struct nfsrv_descript *q = list_first(h); q != nullptr;
			    q = list_next(q, &nfsrv_descript::nd_hash)) {
				if (same_file(q, nfsd)) {
					if (!seen) {
						before_first = prev;
						seen = true;
					}
					// Ends on the last descriptor of this file with a lower offset. With 0, 8192
					// and 16384 queued, a write at 12288 goes in behind 8192.
					if (q->nd_off < nfsd->nd_off)
						after = q;
				}
				prev = q;
				lastp = q;
			}
			if (after != nullptr)
				list_insert_after(after, nfsd, &nfsrv_descript::nd_hash);
			else if (seen && before_first != nullptr)
				list_insert_after(before_first, nfsd, &nfsrv_descript::nd_hash);
			else if (seen || lastp == nullptr)
				list_insert_head(h, nfsd, &nfsrv_descript::nd_hash);
			else
				list_insert_after(lastp, nfsd, &nfsrv_descript::nd_hash);

			/* Merging into the descriptor before it, when that is of the same file. */
			struct nfsrv_descript *owp = hash_pred(h, nfsd);
			if (owp != nullptr && same_file(owp, nfsd)) {
				struct nfsrv_descript *q = nfsd;
				// owp's end grows with each merge, so one arrival can close a gap: with owp at 0
				// to 4096 and another waiting at 8192, a new write at 4096 to 8192 draws in both.
				while (q != nullptr && same_file(q, owp) && q->nd_off <= owp->nd_eoff) {
					struct nfsrv_descript *next = list_next(q, &nfsrv_descript::nd_hash);
					// A group is written under its head's credential alone, so requests of another
					// user or kind of authentication stay separate.
					if (memcmp(&q->nd_cr, &owp->nd_cr, sizeof(q->nd_cr)) == 0 &&
					    (q->nd_flag & ND_KERBAUTH) == (owp->nd_flag & ND_KERBAUTH))
						nfsrvw_coalesce(owp, q);
					q = next;
				}
			}
		}
	}

	/* The writes whose deadline has come, one group at a time. */
	for (;;) {
		uint64_t now = nfsrv_now_us();
		struct nfsrv_descript *head = nullptr;
		{
			SplGuard s(splsoftclock());
			for (struct nfsrv_descript *q = list_first(&slp->ns_tq); q != nullptr;
			    q = list_next(q, &nfsrv_descript::nd_tq)) {
				if (q->nd_time > now)
					break;
				if (q->nd_mreq != nullptr)
					continue;
				head = q;
				break;
			}
			if (head == nullptr)
				break;
			// The head leaves both lists while the guard is held, because serve_group can sleep
			// and a newcomer must not merge into a group already being written.
			list_remove(head, &nfsrv_descript::nd_tq);
			list_remove(head, &nfsrv_descript::nd_hash);
		}
		serve_group(head, slp, p);
	}

	/* A reply ready goes back to the daemon. */
	SplGuard s(splsoftclock());
	for (struct nfsrv_descript *q = list_first(&slp->ns_tq); q != nullptr;
	    q = list_next(q, &nfsrv_descript::nd_tq)) {
		// One reply is returned per call; further finished ones stay queued for later calls.
		if (q->nd_mreq != nullptr) {
			list_remove(q, &nfsrv_descript::nd_tq);
			*mrq = q->nd_mreq;
			q->nd_mreq = nullptr;
			*ndp = q;
			break;
		}
	}
	return 0;
}

KERNEL_END
