// The NFS wire format: call headers against bytes laid out from RFC 1831 and 1057's
// AUTH_UNIX, header placement in the first mbuf, the version 2 procedure map, dissection
// across mbufs, the uio copies with their errors, strings and the transaction ids.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"

#include "mbuf_world.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "kern/uio.h"
#include "lib/kernel-support/libkern.h"
#include "nfs/nfs.h"

using namespace vx;

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes &b, uint32_t v)
{
	b.push_back((uint8_t)(v >> 24));
	b.push_back((uint8_t)(v >> 16));
	b.push_back((uint8_t)(v >> 8));
	b.push_back((uint8_t)v);
}

uint32_t be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* A thread to allocate for: waiting allocations need one. */
struct lwp *test_lwp()
{
	static struct proc p;
	static struct lwp l;
	p.p_pid = 10;
	l.l_proc = &p;
	l.l_lid = 1;
	return &l;
}

struct NfsXdrTest : ::testing::Test {
	void SetUp() override
	{
		mbw::start();
		curlwp = test_lwp();
		nfs_xdrinit();
		nfs_xid = 0x1000;
		nfs_xid_seeded = true;
	}
	void TearDown() override { EXPECT_EQ(mbw::mbufs_in_use(), 0); }

	/* A chain of mbufs holding the given pieces, the first with a packet header. */
	struct mbuf *chain(const std::vector<Bytes> &pieces, bool cluster_first = false)
	{
		struct mbuf *head = nullptr, *last = nullptr;
		for (size_t i = 0; i < pieces.size(); i++) {
			struct mbuf *m = i == 0 ? m_gethdr(M_WAIT, MT_DATA) : m_get(M_WAIT, MT_DATA);
			if (i == 0 && cluster_first)
				m_clget(m, M_WAIT);
			std::memcpy(m->m_data, pieces[i].data(), pieces[i].size());
			m->m_len = (int)pieces[i].size();
			if (last)
				last->m_next = m;
			else
				head = m;
			last = m;
		}
		return head;
	}
};

struct ucred make_cred(uint32_t uid, uint32_t gid, int ngroups)
{
	struct ucred cr {};
	cr.cr_uid = uid;
	cr.cr_gid = gid;
	cr.cr_ngroups = (uint32_t)ngroups;
	for (int i = 0; i < ngroups && i < NGROUPS; i++)
		cr.cr_groups[i] = 500 + (uint32_t)i;
	return cr;
}

/* The call header of RFC 1831 section 8 with an AUTH_UNIX body and a null verifier. */
Bytes golden_call(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc, uint32_t uid,
    uint32_t gid, int ngroups)
{
	Bytes b;
	put32(b, xid);
	put32(b, 0);		/* CALL */
	put32(b, 2);		/* rpcvers */
	put32(b, prog);
	put32(b, vers);
	put32(b, proc);
	put32(b, 1);		/* AUTH_UNIX */
	put32(b, 20 + 4 * (uint32_t)ngroups);
	put32(b, 0);		/* stamp */
	put32(b, 0);		/* machinename, empty */
	put32(b, uid);
	put32(b, gid);
	put32(b, (uint32_t)ngroups);
	for (int i = 0; i < ngroups; i++)
		put32(b, 500 + (uint32_t)i);
	put32(b, 0);		/* AUTH_NULL verifier */
	put32(b, 0);
	return b;
}

TEST_F(NfsXdrTest, CallHeaderMatchesTheRpcLayout)
{
	/* Credential groups, the mount's maximum: what goes on the wire. */
	struct { int cred_groups, mount_max, sent; } rows[] = {
		{ 0, 16, 0 }, { 3, 16, 3 }, { 16, 16, 16 }, { 17, 16, 16 }, { 5, 2, 2 },
	};
	for (auto r : rows) {
		struct ucred cr = make_cred(100, 10, r.cred_groups);
		struct mbuf *args = m_get(M_WAIT, MT_DATA);
		std::memcpy(args->m_data, "ARGS", 4);
		args->m_len = 4;
		int g = r.cred_groups < r.mount_max ? r.cred_groups : r.mount_max;
		struct mbuf *last;
		uint32_t xid;
		struct mbuf *m = nfsm_rpchead(&cr, NFSMNT_NFSV3, NFSPROC_GETATTR, RPCAUTH_UNIX,
		    20 + 4 * g, nullptr, 0, nullptr, args, 4, &last, &xid);
		Bytes want = golden_call(0x1001 + 0, NFS_PROG, 3, 1, 100, 10, r.sent);
		want.insert(want.end(), { 'A', 'R', 'G', 'S' });
		EXPECT_EQ(mbw::bytes_of(m), want) << r.cred_groups << " groups";
		EXPECT_EQ(m->m_pkthdr.len, (int)want.size());
		EXPECT_EQ(ntohl(xid), 0x1001u);
		EXPECT_EQ(last->m_next, args);
		EXPECT_EQ(mbw::check_chain(m), "");
		m_freem(m);
		nfs_xid = 0x1000;
	}
}

TEST_F(NfsXdrTest, VersionTwoMapsItsMissingProceduresToRoot)
{
	/* Internal number: version 2 number on the wire (RFC 1094 section 2.2). */
	struct { int proc, v2; } rows[] = {
		{ NFSPROC_READDIRPLUS, 3 }, { NFSPROC_FSINFO, 3 }, { NFSPROC_PATHCONF, 3 },
		{ NFSPROC_COMMIT, 3 }, { NFSPROC_ACCESS, 3 }, { NFSPROC_LOOKUP, 4 },
		{ NFSPROC_WRITE, 8 }, { NFSPROC_MKNOD, 9 }, { NFSPROC_FSSTAT, 17 },
		{ NFSPROC_READDIR, 16 }, { NFSPROC_RMDIR, 15 },
	};
	for (auto r : rows) {
		struct ucred cr = make_cred(1, 1, 0);
		struct mbuf *last;
		uint32_t xid;
		struct mbuf *m = nfsm_rpchead(&cr, 0, r.proc, RPCAUTH_UNIX, 20, nullptr, 0, nullptr,
		    nullptr, 0, &last, &xid);
		Bytes b = mbw::bytes_of(m);
		EXPECT_EQ(be32(&b[16]), 2u);
		EXPECT_EQ(be32(&b[20]), (uint32_t)r.v2) << r.proc;
		m_freem(m);
	}
	/* The server's reverse map: root and write-to-cache are the no-op. */
	EXPECT_EQ(nfsv3_procid[3], NFSPROC_NOOP);
	EXPECT_EQ(nfsv3_procid[7], NFSPROC_NOOP);
	EXPECT_EQ(nfsv3_procid[8], NFSPROC_WRITE);
	EXPECT_EQ(nfsv3_procid[17], NFSPROC_FSSTAT);
}

TEST_F(NfsXdrTest, LeaseMountsCallTheLeaseProgramVersionThree)
{
	struct ucred cr = make_cred(1, 1, 0);
	struct mbuf *last;
	uint32_t xid;
	struct mbuf *m = nfsm_rpchead(&cr, NFSMNT_NQNFS, NFSPROC_READDIRPLUS, RPCAUTH_UNIX, 20,
	    nullptr, 0, nullptr, nullptr, 0, &last, &xid);
	Bytes b = mbw::bytes_of(m);
	EXPECT_EQ(be32(&b[12]), (uint32_t)NQNFS_PROG);
	EXPECT_EQ(be32(&b[16]), 3u);
	EXPECT_EQ(be32(&b[20]), (uint32_t)NFSPROC_READDIRPLUS);
	m_freem(m);
}

TEST_F(NfsXdrTest, HeaderPlacementLeavesRoomInFrontForLowerLayers)
{
	/*
	 * Credential text length, header bytes (n + 40): below 200 the header ends at the end
	 * of the packet header's area; up to 424 its first 32 bytes do; from 425 a cluster.
	 */
	struct { int auth_len, hsiz; } rows[] = { { 156, 196 }, { 160, 200 }, { 384, 424 }, { 385, 428 } };
	for (auto r : rows) {
		std::vector<char> text((size_t)r.auth_len, 'k');
		char verf[12] = {};
		struct mbuf *last;
		uint32_t xid;
		struct ucred cr = make_cred(1, 1, 0);
		struct mbuf *m = nfsm_rpchead(&cr, NFSMNT_NFSV3, NFSPROC_NULL, RPCAUTH_KERB4,
		    r.auth_len, text.data(), 12, verf, nullptr, 0, &last, &xid);
		if (r.hsiz < 200) {
			EXPECT_FALSE(m->m_flags & MB_EXTERNAL);
			EXPECT_EQ(m->m_data - m->m_pktdat, MHLEN - r.hsiz);
			EXPECT_EQ(m_trailingspace(m), 0);
		} else if (r.hsiz < 425) {
			EXPECT_FALSE(m->m_flags & MB_EXTERNAL);
			EXPECT_EQ(m->m_data - m->m_pktdat, MHLEN - 32) << r.hsiz;
			EXPECT_EQ(m->m_len, 32);
		} else {
			EXPECT_TRUE(m->m_flags & MB_EXTERNAL) << r.hsiz;
		}
		Bytes b = mbw::bytes_of(m);
		ASSERT_EQ((int)b.size(), r.hsiz + 12);
		EXPECT_EQ(be32(&b[24]), 4u);
		EXPECT_EQ(be32(&b[28]), (uint32_t)nfsm_rndup(r.auth_len));
		EXPECT_EQ(b[32], 'k');
		for (int i = 32 + r.auth_len; i < 32 + nfsm_rndup(r.auth_len); i++)
			EXPECT_EQ(b[(size_t)i], 0) << "padding";
		EXPECT_EQ(be32(&b[(size_t)r.hsiz - 8]), 4u);
		EXPECT_EQ(be32(&b[(size_t)r.hsiz - 4]), 12u);
		EXPECT_EQ(m->m_pkthdr.len, r.hsiz + 12);
		EXPECT_EQ(mbw::check_chain(m), "");
		m_freem(m);
	}
}

TEST_F(NfsXdrTest, DissectGathersARunSplitAcrossMbufs)
{
	for (bool cluster : { false, true }) {
		/* 3 bytes left at the end of the first mbuf, 5 at the start of the next. */
		struct mbuf *m = chain({ { 0xa0, 0xa1, 0xa2, 0xa3, 1, 2, 3 }, { 4, 5, 6, 7, 8, 9, 10 } },
		    cluster);
		struct mbuf *md = m;
		caddr_t dpos = m->m_data + 4;
		caddr_t p = nullptr;
		ASSERT_EQ(nfsm_dissect(&md, &dpos, 8, &p), 0);
		EXPECT_EQ((uintptr_t)p & 3, 0u);
		EXPECT_EQ(Bytes(p, p + 8), (Bytes{ 1, 2, 3, 4, 5, 6, 7, 8 }));
		EXPECT_EQ(dpos, p + 8);
		/* The rest of the chain still reads on from the cursor. */
		caddr_t q = nullptr;
		ASSERT_EQ(nfsm_dissect(&md, &dpos, 2, &q), 0);
		EXPECT_EQ(Bytes(q, q + 2), (Bytes{ 9, 10 }));
		EXPECT_EQ(mbw::check_chain(m), "");
		m_freem(m);
	}
}

TEST_F(NfsXdrTest, DissectOfAMisalignedRunInAClusterKeepsWhatFollows)
{
	/* 300 bytes in a cluster, the cursor at byte 1: a word there, then the rest in order. */
	Bytes b(300);
	for (size_t i = 0; i < b.size(); i++)
		b[i] = (uint8_t)i;
	struct mbuf *m = chain({ b }, true);
	struct mbuf *md = m;
	caddr_t dpos = m->m_data + 1;
	caddr_t p = nullptr;
	ASSERT_EQ(nfsm_dissect(&md, &dpos, 4, &p), 0);
	EXPECT_EQ((uintptr_t)p & 3, 0u);
	EXPECT_EQ(Bytes(p, p + 4), (Bytes{ 1, 2, 3, 4 }));
	EXPECT_EQ(mbw::bytes_of(m), b);	/* nothing lost or reordered */
	caddr_t q = nullptr;
	ASSERT_EQ(nfsm_dissect(&md, &dpos, 8, &q), 0);
	EXPECT_EQ(Bytes(q, q + 8), (Bytes{ 5, 6, 7, 8, 9, 10, 11, 12 }));
	EXPECT_EQ(mbw::check_chain(m), "");
	m_freem(m);
}

TEST_F(NfsXdrTest, DissectAndAdvanceRefuseShortMessages)
{
	/* Each row on a fresh chain of 4 + 2 bytes, the cursor at byte 0 or 1. */
	enum { DISSECT, ADV };
	struct { int op, start, n, error, byte_after; } rows[] = {
		{ DISSECT, 0, 8, EBADRPC, 0 },
		{ DISSECT, 1, 100000, EBADRPC, 0 },	/* a wire length beyond any mbuf */
		{ DISSECT, 0, -4, EBADRPC, 0 },
		{ ADV, 0, 7, EBADRPC, 0 },
		{ ADV, 0, 5, 0, 6 },
		{ ADV, 0, -1, EBADRPC, 0 },
	};
	for (auto r : rows) {
		struct mbuf *m = chain({ { 1, 2, 3, 4 }, { 5, 6 } });
		struct mbuf *md = m;
		caddr_t dpos = m->m_data + r.start;
		caddr_t p;
		int error = r.op == DISSECT ? nfsm_dissect(&md, &dpos, r.n, &p)
		    : nfs_adv(&md, &dpos, r.n, 4 - r.start);
		EXPECT_EQ(error, r.error) << r.op << " " << r.n;
		if (error == 0) {
			EXPECT_EQ(*dpos, r.byte_after);
		}
		m_freem(m);
	}
}

TEST_F(NfsXdrTest, MbufToUioCopiesSkipsPaddingAndReportsItsErrors)
{
	Bytes data = { 1, 2, 3, 4, 5, 0, 0, 0, 0x77 };
	struct { int siz; int iovlen; int space; bool fault; int error; } rows[] = {
		{ 5, 8, UIO_SYSSPACE, false, 0 },
		{ 5, 8, UIO_USERSPACE, false, 0 },
		{ 5, 4, UIO_SYSSPACE, false, EFBIG },	/* the uio is too small */
		{ 12, 16, UIO_SYSSPACE, false, EBADRPC },	/* the chain is too short */
		{ 5, 8, UIO_USERSPACE, true, EFAULT },
	};
	for (auto r : rows) {
		struct mbuf *m = chain({ Bytes(data.begin(), data.begin() + 3), Bytes(data.begin() + 3, data.end()) });
		char buf[16] = {};
		struct iovec iov = { buf, (uint32_t)r.iovlen };
		struct uio uio {};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = (uint32_t)r.iovlen;
		uio.uio_space = r.space;
		uio.uio_direction = UIO_READ;
		if (r.fault)
			vxhost::set_user_fault(buf, buf + sizeof buf);
		struct mbuf *md = m;
		caddr_t dpos = m->m_data;
		EXPECT_EQ(nfsm_mbuftouio(&md, &uio, r.siz, &dpos), r.error) << r.siz << "/" << r.iovlen;
		vxhost::clear_user_fault();
		if (r.error == 0) {
			EXPECT_EQ(Bytes(buf, buf + 5), Bytes(data.begin(), data.begin() + 5));
			EXPECT_EQ(*dpos, 0x77);
			EXPECT_EQ(uio.uio_resid, (uint32_t)(r.iovlen - 5));
			EXPECT_EQ(uio.uio_offset, 5);
		} else if (!r.fault) {
			/* Nothing copied, and the uio as it was: residual and iovec in step. */
			EXPECT_EQ(Bytes(buf, buf + sizeof buf), Bytes(sizeof buf, 0)) << r.siz;
			EXPECT_EQ(uio.uio_resid, (uint32_t)r.iovlen) << r.siz;
			EXPECT_EQ(uio.uio_offset, 0) << r.siz;
			EXPECT_EQ(iov.iov_base, static_cast<void *>(buf)) << r.siz;
			EXPECT_EQ(iov.iov_len, (uint32_t)r.iovlen) << r.siz;
		}
		m_freem(m);
	}
}

TEST_F(NfsXdrTest, UioToMbufPadsAndReportsAFailedCopyIn)
{
	char src[7] = { 1, 2, 3, 4, 5, 6, 7 };
	for (bool fault : { false, true }) {
		struct mbuf *m = m_get(M_WAIT, MT_DATA);
		m->m_len = MLEN - 4;	/* four bytes of room: the data spills over */
		std::memset(m->m_data, 0xee, (size_t)m->m_len);
		struct iovec iov = { src, 7 };
		struct uio uio {};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = 7;
		uio.uio_space = UIO_USERSPACE;
		uio.uio_direction = UIO_WRITE;
		if (fault)
			vxhost::set_user_fault(src, src + 7);
		struct mbuf *mb = m;
		caddr_t bpos;
		int error = nfsm_uiotombuf(&uio, &mb, 7, &bpos);
		vxhost::clear_user_fault();
		if (fault) {
			EXPECT_EQ(error, EFAULT);
		} else {
			ASSERT_EQ(error, 0);
			Bytes b = mbw::bytes_of(m);
			Bytes tail(b.end() - 8, b.end());
			EXPECT_EQ(tail, (Bytes{ 1, 2, 3, 4, 5, 6, 7, 0 }));
			EXPECT_EQ(b.size(), (size_t)(MLEN - 4 + 8));
			EXPECT_EQ(bpos, mb->m_data + mb->m_len);
			EXPECT_EQ(uio.uio_resid, 0u);
		}
		m_freem(m);
	}
}

TEST_F(NfsXdrTest, UioToMbufRefusesSeveralAreas)
{
	char a[4], b[4];
	struct iovec iov[2] = { { a, 4 }, { b, 4 } };
	struct uio uio {};
	uio.uio_iov = iov;
	uio.uio_iovcnt = 2;
	uio.uio_space = UIO_SYSSPACE;
	struct mbuf *m = m_get(M_WAIT, MT_DATA);
	m->m_len = 0;
	caddr_t bpos;
	try {
		nfsm_uiotombuf(&uio, &m, 8, &bpos);
		ADD_FAILURE() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_NE(std::string(p.what()).find("nfsm_uiotombuf: iovcnt != 1"), std::string::npos);
	}
	m_freem(m);
}

TEST_F(NfsXdrTest, StringsArePaddedToAWord)
{
	/* A five-byte name behind a full mbuf: 12 bytes, length 5, the name, 3 zero bytes. */
	struct mbuf *m = m_get(M_WAIT, MT_DATA);
	m->m_len = MLEN;
	std::memset(m->m_data, 0, MLEN);
	struct mbuf *mb = m;
	char *bpos;
	nfsm_strtmbuf(&mb, &bpos, "hello", 5);
	Bytes b = mbw::bytes_of(m);
	EXPECT_EQ(Bytes(b.begin() + MLEN, b.end()), (Bytes{ 0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o', 0, 0, 0 }));
	EXPECT_EQ(bpos, mb->m_data + mb->m_len);
	m_freem(m);

	/* A 255-byte name starting with 8 bytes of room spreads over mbufs, padded once. */
	std::string name(255, 'n');
	m = m_get(M_WAIT, MT_DATA);
	m->m_len = MLEN - 8;
	mb = m;
	nfsm_strtmbuf(&mb, &bpos, name.data(), 255);
	b = mbw::bytes_of(m);
	ASSERT_EQ(b.size(), (size_t)(MLEN - 8 + 4 + 256));
	EXPECT_EQ(be32(&b[MLEN - 8]), 255u);
	EXPECT_EQ(std::string(b.begin() + MLEN - 4, b.end() - 1), name);
	EXPECT_EQ(b.back(), 0);
	m_freem(m);
}

TEST_F(NfsXdrTest, TransactionIdsSkipZeroAcrossTheWrap)
{
	nfs_xid = 0xfffffffe;
	EXPECT_EQ(ntohl(nfs_getxid()), 0xffffffffu);
	EXPECT_EQ(ntohl(nfs_getxid()), 1u);
	EXPECT_EQ(ntohl(nfs_getxid()), 2u);
	/* An unseeded counter starts from the random source, never at zero. */
	nfs_xid_seeded = false;
	uint32_t a = ntohl(nfs_getxid());
	EXPECT_TRUE(nfs_xid_seeded);
	EXPECT_NE(a, 0u);
	EXPECT_EQ(ntohl(nfs_getxid()), a + 1 == 0 ? 1 : a + 1);
}

} // namespace
