// The client caches on a node of a stand-in mount: the attribute timeout rule, both wire
// forms of attributes, the weak-consistency mark, the directory-cookie table with its
// signed-byte hash, limit and 32-bit cookies, the commit ranges and nfs_zeropad.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"

#include "mbuf_world.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/subr.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "lib/kernel-support/libkern.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"

using namespace vx;

/* The page and vnode layers are not in this binary: what the caches ask of them is noted. */
namespace vx {
std::vector<uint64_t> g_setsizes;
int g_putpages;
void uvm_vnp_setsize(struct vnode *, uint64_t size) { g_setsizes.push_back(size); }
int VOP_PUTPAGES(struct vnode *, off_t, off_t, int) { g_putpages++; return 0; }
struct vnode *checkalias(struct vnode *, dev_t, struct mount *) { return nullptr; }
void vrele(struct vnode *) {}
void vgone(struct vnode *) {}
int vn_lock(struct vnode *, int) { return 0; }
int VOP_UNLOCK(struct vnode *, int) { return 0; }
void cache_purge1(struct vnode *, const void *, int) {}
/* No vectors and no directory reading: only their names are taken. */
vop_t *spec_nfsv2nodeop_p, *fifo_nfsv2nodeop_p;
int VOP_READDIR(struct vnode *, struct uio *, struct ucred *, int *, off_t **, int *)
{
	return EOPNOTSUPP;
}
vop_t *spec_vnodeop_p;
/* Neither the buffer layer, the kqueue poller nor the nfsio threads are linked. */
int nfs_vinvalbuf(struct vnode *, int, struct ucred *, struct proc *, int) { return 0; }
void nfs_kqinit(void) {}
void nfs_iodinit(void) {}
}

namespace {

struct lwp *test_lwp()
{
	static struct proc p;
	static struct lwp l;
	p.p_pid = 10;
	l.l_proc = &p;
	l.l_lid = 1;
	return &l;
}

struct NfsCacheTest : ::testing::Test {
	struct mount mnt {};
	struct nfsmount nm {};
	struct vnode vn {};
	struct nfsnode np {};
	struct vattr va {};

	void SetUp() override
	{
		mbw::start();
		curlwp = test_lwp();
		nfs_xdrinit();
		std::memset(&nfsstats, 0, sizeof nfsstats);
		g_setsizes.clear();
		g_putpages = 0;
		mnt.mnt_data = &nm;
		mnt.mnt_stat.f_iosize = 8192;
		nm.nm_mountp = &mnt;
		nm.nm_flag = NFSMNT_NFSV3;
		vn.v_mount = &mnt;
		vn.v_data = &np;
		vn.v_type = VREG;
		np.n_vnode = &vn;
		np.n_vattr = &va;
		np.n_accstamp = -1;
		mono_time.tv_sec = 1000;
		vx::time.tv_sec = 1000000;
	}
	void TearDown() override { EXPECT_EQ(mbw::mbufs_in_use(), 0); }
};

TEST_F(NfsCacheTest, AttributeTimeoutGrowsWithTheFilesAge)
{
	/* Seconds since the loaded modification time, node modified, no-cache mount: timeout. */
	struct { long age; bool modified; bool noac; int want; } rows[] = {
		{ 0, false, false, 5 }, { 49, false, false, 5 }, { 60, false, false, 6 },
		{ 300, false, false, 30 }, { 600, false, false, 60 }, { 100000, false, false, 60 },
		{ 100000, true, false, 5 }, { 300, false, true, 0 },
	};
	for (auto r : rows) {
		np.n_datamtime.tv_sec = vx::time.tv_sec - r.age;
		np.n_flag = r.modified ? NMODIFIED : 0;
		nm.nm_flag = NFSMNT_NFSV3 | (r.noac ? NFSMNT_NOAC : 0);
		EXPECT_EQ(nfs_attrtimeo(&np), r.want) << r.age;
	}
}

TEST_F(NfsCacheTest, CacheHitsAndMissesByAge)
{
	np.n_datamtime.tv_sec = vx::time.tv_sec - 300;	/* timeout 30 s */
	struct vattr out;
	EXPECT_EQ(nfs_getattrcache(&vn, &out), ENOENT);	/* nothing cached */
	np.n_attrstamp = 1000 - 29;
	EXPECT_EQ(nfs_getattrcache(&vn, &out), 0);
	np.n_attrstamp = 1000 - 30;
	EXPECT_EQ(nfs_getattrcache(&vn, &out), ENOENT);
	nm.nm_flag |= NFSMNT_NOAC;
	np.n_attrstamp = 1000;
	EXPECT_EQ(nfs_getattrcache(&vn, &out), ENOENT);	/* age 0 is already a miss */
	EXPECT_EQ(nfsstats.attrcache_hits, 1u);
	EXPECT_EQ(nfsstats.attrcache_misses, 3u);
}

TEST_F(NfsCacheTest, LocalExtensionIsNeverShrunkByTheServer)
{
	np.n_size = 5000;
	np.n_flag = NMODIFIED;
	np.n_attrstamp = 1000;
	va.va_type = VREG;
	va.va_size = 4096;
	struct vattr out;
	ASSERT_EQ(nfs_getattrcache(&vn, &out), 0);
	EXPECT_EQ(out.va_size, 5000u);
	EXPECT_EQ(np.n_size, 5000);
	/* Unmodified: the server's size wins and the page layer hears it. */
	np.n_flag = 0;
	va.va_size = 4096;
	ASSERT_EQ(nfs_getattrcache(&vn, &out), 0);
	EXPECT_EQ(np.n_size, 4096);
	ASSERT_FALSE(g_setsizes.empty());
	EXPECT_EQ(g_setsizes.back(), 4096u);
}

std::vector<uint32_t> be(std::initializer_list<uint32_t> w)
{
	std::vector<uint32_t> v;
	for (uint32_t x : w)
		v.push_back(htonl(x));
	return v;
}

TEST_F(NfsCacheTest, VersionTwoAttributes)
{
	/* RFC 1094 fattr: a character device of device 0xffffffff is a FIFO; usec all ones 0. */
	nm.nm_flag = 0;
	vn.v_type = VNON;
	auto w = be({ 4, 0020644, 1, 100, 10, 0, 4096, 0xffffffff, 0, 7, 42,
	    500, 0xffffffff, 600, 250, 700, 9 });
	struct nfs_fattr fa {};
	std::memcpy(fa.w, w.data(), w.size() * 4);
	struct vnode *vp = &vn;
	struct vattr out;
	ASSERT_EQ(nfs_loadattrcache(&vp, &fa, &out, 0), 0);
	EXPECT_EQ(out.va_type, VFIFO);
	EXPECT_EQ(out.va_mode, 0644u);
	EXPECT_EQ(out.va_atime.tv_nsec, 0);
	EXPECT_EQ(out.va_mtime.tv_sec, 600);
	EXPECT_EQ(out.va_mtime.tv_nsec, 250000);
	EXPECT_EQ(out.va_ctime.tv_nsec, 0);
	EXPECT_EQ(out.va_gen, 9u);	/* the change time's microsecond word */
	EXPECT_EQ(out.va_fileid, 42);
	EXPECT_EQ(np.n_datamtime.tv_sec, 600);
	EXPECT_EQ(np.n_attrstamp, 1000);

	/* A regular file's type may come from the mode when the wire type says none. */
	vn.v_type = VNON;
	va = {};
	w = be({ 0, 0040755, 2, 0, 0, 512, 512, 0, 1, 7, 43, 1, 0, 1, 0, 1, 0 });
	std::memcpy(fa.w, w.data(), w.size() * 4);
	ASSERT_EQ(nfs_loadattrcache(&vp, &fa, &out, 0), 0);
	EXPECT_EQ(out.va_type, VDIR);
	EXPECT_EQ(out.va_blocksize, 512);
	EXPECT_EQ(out.va_bytes, 512u);
}

TEST_F(NfsCacheTest, VersionThreeAttributes)
{
	/* RFC 1813 fattr3 of a character device: major 0x123, minor 0x4567. */
	vn.v_type = VCHR;
	auto w = be({ 4, 0620, 1, 0, 5, 0, 0, 0, 0, 0x123, 0x4567, 0, 1, 0, 77,
	    10, 11, 20, 21, 30, 31 });
	struct nfs_fattr fa {};
	std::memcpy(fa.w, w.data(), w.size() * 4);
	struct vnode *vp = &vn;
	struct vattr out;
	np.n_accstamp = 999;
	ASSERT_EQ(nfs_loadattrcache(&vp, &fa, &out, 0), 0);
	uint32_t want = ((0x123u << 8) & 0xfffff) | (0x4567u & 0xff) | ((0x4567u >> 8) << 20);
	EXPECT_EQ(out.va_rdev, want);
	EXPECT_EQ(out.va_blocksize, 65536);
	EXPECT_EQ(out.va_mtime.tv_nsec, 21);
	EXPECT_EQ(np.n_accstamp, -1);	/* the owner changed */
}

TEST_F(NfsCacheTest, WeakConsistencyMarkHoldsForADay)
{
	vn.v_type = VDIR;
	va.va_mtime = { 100, 0 };
	va.va_ctime = { 100, 0 };
	struct vx::timespec older = { 99, 0 }, same = { 100, 0 };
	EXPECT_EQ(nfs_check_wccdata(&np, &same, &same, 0), 0);	/* not asked */
	EXPECT_EQ(nfs_check_wccdata(&np, &older, &older, 1), 0);
	EXPECT_EQ(nfs_check_wccdata(&np, &same, &older, 1), EINVAL);	/* directory ctime */
	EXPECT_TRUE(nm.nm_iflag & NFSMNT_WCCKLUDGE);
	mono_time.tv_sec += 86399;
	EXPECT_EQ(nfs_check_wccdata(&np, &older, &older, 1), EPERM);
	mono_time.tv_sec += 1;
	EXPECT_EQ(nfs_check_wccdata(&np, &older, &older, 1), 0);
	EXPECT_FALSE(nm.nm_iflag & NFSMNT_WCCKLUDGE);
}

TEST_F(NfsCacheTest, DirectoryHashSumsSignedBytes)
{
	EXPECT_EQ(nfs_dirhash(0), 0u);
	EXPECT_EQ(nfs_dirhash(0x0102030405060708ull), (u_long)(36 & 63));
	/* 0xff is -1: eight of them sum to -8, masked 56. */
	EXPECT_EQ(nfs_dirhash(0xffffffffffffffffull), (u_long)(-8 & 63));
	EXPECT_EQ(nfs_dirhash(0x80), (u_long)(-128 & 63));
}

TEST_F(NfsCacheTest, CookieTableLimitAndTranslatedCookies)
{
	vn.v_type = VDIR;
	nm.nm_flag |= NFSMNT_XLATECOOKIE;
	EXPECT_EQ(nfs_enterdircache(&vn, 0, 0, 0), &dzero);
	std::vector<struct nfsdircache *> got;
	for (int i = 1; i <= 586; i++) {
		struct nfsdircache *d = nfs_enterdircache(&vn, (off_t)i << 32, 7, i);
		got.push_back(d);
		nfs_putdircache(&np, d);
	}
	EXPECT_EQ(np.n_dircachesize, 585);
	/* The oldest entry went; the newest is found by its 32-bit cookie. */
	EXPECT_EQ(nfs_searchdircache(&vn, (off_t)1 << 32, 0, nullptr), nullptr);
	struct nfsdircache *last = tailq_first(&np.n_dirchain);
	ASSERT_NE(last, nullptr);
	uint32_t c32 = got.back()->dc_cookie32;
	EXPECT_LE(c32 >> 24, 63u);
	EXPECT_NE(c32 & 0xffffff, 0u);	/* generation 0 is never handed out */
	struct nfsdircache *d = nfs_searchdircache(&vn, c32, 1, nullptr);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->dc_cookie, (uint64_t)586 << 32);
	nfs_putdircache(&np, d);
	/* Chain numbers above 63 are not found. */
	EXPECT_EQ(nfs_searchdircache(&vn, 64u << 24, 1, nullptr), nullptr);
	/* Invalidating without force keeps the 32-bit cookies, marked stale; found again fresh. */
	nfs_invaldircache(&vn, 0);
	EXPECT_EQ(np.n_dircachesize, 585);
	d = nfs_searchdircache(&vn, c32, 1, nullptr);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->dc_flags & NFSDC_INVALID, 0);
	EXPECT_EQ(d->dc_blkcookie, d->dc_cookie);
	EXPECT_EQ(d->dc_entry, 0);
	nfs_putdircache(&np, d);
	nfs_invaldircache(&vn, NFS_INVALDIRCACHE_FORCE | NFS_INVALDIRCACHE_KEEPEOF);
	EXPECT_EQ(np.n_dircachesize, 0);
	EXPECT_EQ(np.n_dirgens, nullptr);
	hashdone(np.n_dircache, M_NFSDIROFF);
}

TEST_F(NfsCacheTest, CommitRanges)
{
	/* Start [lo, hi) valid or not; delete (off, len); result [lo, hi). */
	struct { bool valid; int64_t lo, hi, off, len, wlo, whi; } del[] = {
		{ true, 100, 200, 150, 10, 160, 200 },	/* above 40 not longer than below 50 */
		{ true, 100, 200, 110, 10, 100, 110 },	/* above 80 longer than below 10 */
		{ true, 100, 200, 150, 60, 100, 150 },	/* reaches the end */
		{ true, 100, 200, 50, 100, 150, 200 },	/* covers the start */
		{ true, 100, 200, 201, 10, 100, 200 },	/* above */
		{ true, 100, 200, 10, 10, 100, 200 },	/* below */
		{ false, 100, 200, 150, 10, 100, 200 },
	};
	for (auto r : del) {
		np.n_commitflags = r.valid ? NFS_COMMIT_PUSHED_VALID : 0;
		np.n_pushedlo = r.lo;
		np.n_pushedhi = r.hi;
		nfs_del_committed_range(&vn, r.off, r.len);
		EXPECT_EQ(np.n_pushedlo, r.wlo) << r.off << "+" << r.len;
		EXPECT_EQ(np.n_pushedhi, r.whi) << r.off << "+" << r.len;
	}
	np.n_commitflags = 0;
	nfs_add_tobecommitted_range(&vn, 1000, 100);
	nfs_add_tobecommitted_range(&vn, 500, 10);
	EXPECT_TRUE(nfs_in_tobecommitted_range(&vn, 500, 600));
	EXPECT_FALSE(nfs_in_tobecommitted_range(&vn, 1050, 51));
	EXPECT_FALSE(nfs_in_committed_range(&vn, 500, 1));
	nfs_merge_commit_ranges(&vn);
	EXPECT_TRUE(nfs_in_committed_range(&vn, 500, 600));
	EXPECT_FALSE(nfs_in_tobecommitted_range(&vn, 500, 1));
	nfs_add_tobecommitted_range(&vn, 2000, 10);
	nfs_merge_commit_ranges(&vn);
	EXPECT_EQ(np.n_pushedlo, 500);
	EXPECT_EQ(np.n_pushedhi, 2010);
}

TEST_F(NfsCacheTest, ZeropadCutsAndPads)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	m->m_len = 10;
	std::memset(m->m_data, 1, 10);
	struct mbuf *n = m_get(M_WAIT, MT_DATA);
	n->m_len = 3;
	std::memset(n->m_data, 2, 3);
	m->m_next = n;
	m->m_pkthdr.len = 13;
	/* Cut 5 (the whole second mbuf and 2 of the first), then 3 zero bytes. */
	nfs_zeropad(m, 5, 3);
	std::vector<uint8_t> want(8, 1);
	want.insert(want.end(), { 0, 0, 0 });
	EXPECT_EQ(mbw::bytes_of(m), want);
	EXPECT_EQ(m->m_pkthdr.len, 11);
	m_freem(m);
}

} // namespace
