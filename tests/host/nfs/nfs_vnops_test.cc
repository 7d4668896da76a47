// The attribute operations on a mounted export against the scripted server: access and
// its per-node cache, getattr, setattr with the SETATTR call in both wire forms,
// pathconf and the NULL call; and the rows of the three vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "nfs_world.h"

#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/filio.h"
#include "kern/lockf.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsm_subs.h"

using namespace vx;
using nfsworld::Attr;
using nfsworld::Bytes;
using nfsworld::Call;
using nfsworld::NfsWorld;
using nfsworld::XdrIn;
using nfsworld::XdrOut;

/* The client's buffer flush is not in this binary: what setattr asks of it is noted. */
namespace {
std::vector<int> g_vinval_flags;
int g_vinval_error;
}
extern "C" int
__wrap__ZN2vx13nfs_vinvalbufEPNS_5vnodeEiPNS_5ucredEPNS_4procEi(vx::vnode *, int flags,
    vx::ucred *, vx::proc *, int)
{
	g_vinval_flags.push_back(flags);
	return g_vinval_error;
}

namespace {

constexpr uint32_t PROC_ACCESS = 4, PROC_SETATTR = 2, PROC_GETATTR = 1, PROC_PATHCONF = 20;

struct NfsAttr : NfsWorld {
	struct vx::mount *m = nullptr;
	/* Attributes the server gives per file handle (the root's otherwise). */
	std::map<Bytes, Attr> files;
	/* The last setattr call's fail status, 0 for success. */
	uint32_t setattr_status = 0;

	void SetUp() override
	{
		NfsWorld::SetUp();
		g_vinval_flags.clear();
		g_vinval_error = 0;
		answer = [this](const Call &c) -> std::optional<Bytes> { return files_answer(c); };
	}

	std::optional<Bytes> files_answer(const Call &c)
	{
		XdrIn in(c.args);
		Bytes fh = c.vers == 3 ? in.opaque(64) : in.fixed(32);
		auto it = files.find(fh);
		if (it == files.end())
			return std::nullopt;
		const Attr &a = it->second;
		XdrOut o;
		if (c.proc == PROC_SETATTR && setattr_status != 0)
			return error_results(c, setattr_status);
		if (c.vers == 2) {
			if (c.proc == PROC_GETATTR || c.proc == PROC_SETATTR)
				return o.u32(0).raw(nfsworld::fattr2(a)).b;
			return std::nullopt;
		}
		switch (c.proc) {
		case PROC_GETATTR:
			return o.u32(0).raw(nfsworld::fattr3(a)).b;
		case PROC_SETATTR:
			return o.u32(0).u32(0).u32(1).raw(nfsworld::fattr3(a)).b;
		case PROC_ACCESS: {
			uint32_t asked = in.u32();
			return o.u32(0).u32(1).raw(nfsworld::fattr3(a)).u32(asked & exp.access_granted).b;
		}
		default:
			return std::nullopt;
		}
	}

	void mount_v(bool v3, int flags = 0, int mnt_flags = 0)
	{
		serve(SOCK_DGRAM);
		ASSERT_EQ(mount(args(SOCK_DGRAM, (v3 ? NFSMNT_NFSV3 : 0) | flags), &m, mnt_flags), 0);
	}

	/* A node for a handle whose attributes the server gives as a; unlocked, held. */
	struct vnode *file(uint8_t seed, const Attr &a, size_t fhlen = 32)
	{
		Bytes fh(fhlen);
		for (size_t i = 0; i < fhlen; i++)
			fh[i] = (uint8_t)(seed + i);
		files[fh] = a;
		struct nfsnode *np;
		EXPECT_EQ(nfs_nget1(m, fh.data(), (int)fhlen, &np, 0), 0);
		struct vnode *vp = NFSTOV(np);
		struct vattr va;
		EXPECT_EQ(VOP_GETATTR(vp, &va, cred(), proc()), 0);
		VOP_UNLOCK(vp, 0);
		held.push_back(vp);
		return vp;
	}
	std::vector<struct vnode *> held;

	void TearDown() override
	{
		for (struct vnode *vp : held)
			vrele(vp);
		for (struct ucred *c : creds)
			crfree(c);
		NfsWorld::TearDown();
	}
	std::vector<struct ucred *> creds;
	struct ucred *user(uint32_t uid)
	{
		struct ucred *c = crget();
		c->cr_uid = uid;
		c->cr_gid = 10;
		creds.push_back(c);
		return c;
	}
	size_t count(uint32_t proc) const
	{
		size_t n = 0;
		for (auto &c : calls)
			n += c.proc == proc;
		return n;
	}
	/* The ACCESS bits of the last ACCESS call. */
	uint32_t last_access_bits()
	{
		for (auto it = calls.rbegin(); it != calls.rend(); ++it)
			if (it->proc == PROC_ACCESS) {
				XdrIn in(it->args);
				(void)in.opaque(64);
				return in.u32();
			}
		return ~0u;
	}
};

Attr
regular(uint32_t mode = 0644)
{
	Attr a;
	a.type = 1;
	a.mode = mode;
	a.nlink = 1;
	a.size = 10000;
	a.uid = 100;
	a.gid = 10;
	return a;
}

TEST_F(NfsAttr, AccessForReadThenReadAndWriteGoesBackAndWidensTheCache)
{
	mount_v(true);
	struct vnode *vp = file(0x10, regular());
	struct ucred *u = user(100);
	size_t before = count(PROC_ACCESS);
	ASSERT_EQ(VOP_ACCESS(vp, VREAD, u, proc()), 0);
	EXPECT_EQ(count(PROC_ACCESS), before + 1);
	EXPECT_EQ(last_access_bits(), 0x01u);
	struct nfsnode *np = VTONFS(vp);
	int32_t stamp = np->n_accstamp;
	EXPECT_EQ(np->n_accuid, 100u);
	EXPECT_EQ(np->n_accmode, (uint32_t)VREAD);
	/* Cached: no call. */
	ASSERT_EQ(VOP_ACCESS(vp, VREAD, u, proc()), 0);
	EXPECT_EQ(count(PROC_ACCESS), before + 1);
	ticks(200);	/* within the 5-second timeout of a file just loaded */
	ASSERT_EQ(VOP_ACCESS(vp, VREAD | VWRITE, u, proc()), 0);
	EXPECT_EQ(count(PROC_ACCESS), before + 2);
	EXPECT_EQ(last_access_bits(), 0x01u | 0x0cu);
	EXPECT_EQ(np->n_accmode, (uint32_t)(VREAD | VWRITE));
	EXPECT_EQ(np->n_accstamp, stamp);	/* widened, not refilled */
	ASSERT_EQ(VOP_ACCESS(vp, VWRITE, u, proc()), 0);
	EXPECT_EQ(count(PROC_ACCESS), before + 2);
}

TEST_F(NfsAttr, ACachedDenialAnswersSupersetsButASubsetGoesToTheServer)
{
	mount_v(true);
	exp.access_granted = 0x01;	/* read only */
	struct vnode *vp = file(0x20, regular());
	struct ucred *u = user(100);
	size_t before = count(PROC_ACCESS);
	EXPECT_EQ(VOP_ACCESS(vp, VWRITE, u, proc()), EACCES);
	EXPECT_EQ(count(PROC_ACCESS), before + 1);
	EXPECT_EQ(VOP_ACCESS(vp, VWRITE | VREAD, u, proc()), EACCES);
	EXPECT_EQ(count(PROC_ACCESS), before + 1);
	EXPECT_EQ(VOP_ACCESS(vp, VREAD, u, proc()), 0);
	EXPECT_EQ(count(PROC_ACCESS), before + 2);
	/* A different result refills the cache with the new answer. */
	EXPECT_EQ(VTONFS(vp)->n_accerror, 0);
	EXPECT_EQ(VTONFS(vp)->n_accmode, (uint32_t)VREAD);
}

TEST_F(NfsAttr, AnotherUserNeverUsesTheCacheAndNoAttributeCacheMeansNoCache)
{
	mount_v(true, NFSMNT_NOAC);
	struct vnode *vp = file(0x30, regular());
	size_t before = count(PROC_ACCESS);
	ASSERT_EQ(VOP_ACCESS(vp, VREAD, user(100), proc()), 0);
	ASSERT_EQ(VOP_ACCESS(vp, VREAD, user(100), proc()), 0);
	EXPECT_EQ(count(PROC_ACCESS), before + 2);
}

TEST_F(NfsAttr, AnotherUsersCachedResultIsNotTaken)
{
	mount_v(true);
	struct vnode *vp = file(0x38, regular());
	size_t before = count(PROC_ACCESS);
	ASSERT_EQ(VOP_ACCESS(vp, VREAD, user(100), proc()), 0);
	ASSERT_EQ(VOP_ACCESS(vp, VREAD, user(101), proc()), 0);
	EXPECT_EQ(count(PROC_ACCESS), before + 2);
	EXPECT_EQ(VTONFS(vp)->n_accuid, 101u);
}

TEST_F(NfsAttr, WriteAccessOnAReadOnlyMountIsRefusedForFilesNotDevices)
{
	mount_v(true, 0, MNT_RDONLY);
	struct vnode *vp = file(0x40, regular());
	EXPECT_EQ(VOP_ACCESS(vp, VWRITE, user(100), proc()), EROFS);
	EXPECT_EQ(VTONFS(vp)->n_accstamp, -1);	/* not cached */
	Attr dev = regular();
	dev.type = 4;	/* character device */
	struct vnode *dv = file(0x50, dev);
	EXPECT_EQ(dv->v_type, VCHR);
	struct vop_access_args a {};
	a.a_desc = &vop_access_desc;
	a.a_vp = dv;
	a.a_mode = VWRITE;
	a.a_cred = user(100);
	a.a_p = proc();
	EXPECT_EQ(nfs_access(&a), 0);
}

TEST_F(NfsAttr, GetattrBlockSizesAndTheCache)
{
	mount_v(false);
	/* A file takes the server's block size; a directory is read in 512-byte pieces. */
	Attr f = regular();
	f.blocksize = 4096;
	struct vnode *vp = file(0xc0, f);
	struct vattr va;
	ASSERT_EQ(VOP_GETATTR(vp, &va, cred(), proc()), 0);
	EXPECT_EQ(va.va_blocksize, 4096);
	for (uint32_t reported : {4096u, 0u}) {
		SCOPED_TRACE(reported);
		exp.root.blocksize = reported;
		VTONFS(rootvp())->n_attrstamp = 0;
		size_t before = count(PROC_GETATTR);
		ASSERT_EQ(VOP_GETATTR(rootvp(), &va, cred(), proc()), 0);
		EXPECT_EQ(count(PROC_GETATTR), before + 1);
		EXPECT_EQ(va.va_blocksize, 512);
	}
	/* Fresh attributes come from the cache, and a device's local times mark it changed. */
	size_t before = count(PROC_GETATTR);
	VTONFS(vp)->n_flag |= NACC;
	ASSERT_EQ(VOP_GETATTR(vp, &va, cred(), proc()), 0);
	EXPECT_EQ(count(PROC_GETATTR), before);
	EXPECT_TRUE(VTONFS(vp)->n_flag & NCHG);
	VTONFS(vp)->n_flag &= ~(NACC | NCHG);
}

TEST_F(NfsAttr, SetattrRefusals)
{
	mount_v(true, 0, MNT_RDONLY);
	struct vnode *vp = file(0x60, regular());
	struct vattr va;
	vattr_null(&va);
	va.va_flags = 1;
	EXPECT_EQ(VOP_SETATTR(vp, &va, cred(), proc()), EOPNOTSUPP);	/* before the 30 */
	vattr_null(&va);
	va.va_mode = 0600;
	EXPECT_EQ(VOP_SETATTR(vp, &va, cred(), proc()), EROFS);
	vattr_null(&va);
	va.va_size = 0;
	EXPECT_EQ(VOP_SETATTR(vp, &va, cred(), proc()), EROFS);
	vattr_null(&va);
	va.va_size = 0;
	EXPECT_EQ(VOP_SETATTR(rootvp(), &va, cred(), proc()), EISDIR);
	EXPECT_EQ(count(PROC_SETATTR), 0u);
}

TEST_F(NfsAttr, SetattrOfASizeFlushesWritingFirstUnlessTheSizeIsZero)
{
	mount_v(true);
	struct vnode *vp = file(0x70, regular());
	struct vattr va;
	vattr_null(&va);
	va.va_size = 10;
	ASSERT_EQ(VOP_SETATTR(vp, &va, cred(), proc()), 0);
	vattr_null(&va);
	va.va_size = 0;
	ASSERT_EQ(VOP_SETATTR(vp, &va, cred(), proc()), 0);
	EXPECT_EQ(g_vinval_flags, (std::vector<int>{VINVAL_SAVE, 0}));
	/* A time change of a regular file writes out first too. */
	vattr_null(&va);
	va.va_mtime = {1000, 0};
	ASSERT_EQ(VOP_SETATTR(vp, &va, cred(), proc()), 0);
	EXPECT_EQ(g_vinval_flags.back(), VINVAL_SAVE);
	/* An interrupted flush ends the call before it is sent. */
	g_vinval_error = EINTR;
	size_t before = count(PROC_SETATTR);
	EXPECT_EQ(VOP_SETATTR(vp, &va, cred(), proc()), EINTR);
	EXPECT_EQ(count(PROC_SETATTR), before);
}

TEST_F(NfsAttr, AFailedSizeChangeRestoresTheOldSizeEverywhere)
{
	mount_v(true);
	struct vnode *vp = file(0x80, regular());
	struct nfsnode *np = VTONFS(vp);
	ASSERT_EQ(np->n_size, 10000);
	ASSERT_EQ(vp->v_size, 10000u);
	setattr_status = 13;
	struct vattr va;
	vattr_null(&va);
	va.va_size = 50;
	EXPECT_EQ(VOP_SETATTR(vp, &va, cred(), proc()), EACCES);
	EXPECT_EQ(np->n_size, 10000);
	EXPECT_EQ(np->n_vattr->va_size, 10000u);
	EXPECT_EQ(vp->v_size, 10000u);
	/* A failed flush puts the old size back as well. */
	setattr_status = 0;
	g_vinval_error = EIO;
	EXPECT_EQ(VOP_SETATTR(vp, &va, cred(), proc()), EIO);
	EXPECT_EQ(np->n_size, 10000);
	EXPECT_EQ(vp->v_size, 10000u);
}

TEST_F(NfsAttr, SetattrOfADeviceDropsTheSizeOrDoesNothing)
{
	mount_v(true);
	Attr dev = regular();
	dev.type = 3;
	struct vnode *vp = file(0x90, dev);
	struct vattr va;
	vattr_null(&va);
	va.va_size = 0;
	size_t before = count(PROC_SETATTR);
	EXPECT_EQ(VOP_SETATTR(vp, &va, cred(), proc()), 0);
	EXPECT_EQ(count(PROC_SETATTR), before);
	va.va_mode = 0600;
	ASSERT_EQ(VOP_SETATTR(vp, &va, cred(), proc()), 0);
	ASSERT_EQ(count(PROC_SETATTR), before + 1);
	XdrIn in(calls.back().args);
	(void)in.opaque(64);
	EXPECT_EQ(in.u32(), 1u);	/* mode present */
	EXPECT_EQ(in.u32(), 0600u);
	EXPECT_EQ(in.u32(), 0u);	/* uid */
	EXPECT_EQ(in.u32(), 0u);	/* gid */
	EXPECT_EQ(in.u32(), 0u);	/* no size */
	EXPECT_TRUE(g_vinval_flags.empty());
}

/*
 * A device node keeps its access and change times locally; its last close on a writable
 * mount sends them to the server in one SETATTR, as the client's own times. No close
 * sends them while another reference is open, or on a read-only mount.
 */
TEST_F(NfsAttr, TheLastCloseOfADeviceSendsItsLocalTimes)
{
	mount_v(true);
	Attr dev = regular();
	dev.type = 3;
	dev.rdev_major = 250;	/* no driver: the device's own close answers ENXIO */
	struct vnode *vp = file(0x92, dev);
	struct nfsnode *np = VTONFS(vp);
	auto close_with = [&](vx::timespec at, vx::timespec mt) {
		np->n_flag |= NACC | NUPD;
		np->n_atim = at;
		np->n_mtim = mt;
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		int error = VOP_CLOSE(vp, FREAD, cred(), proc());
		VOP_UNLOCK(vp, 0);
		return error;
	};
	size_t before = count(PROC_SETATTR);
	EXPECT_EQ(close_with(vx::timespec{ 1234, 5 }, vx::timespec{ 5678, 9 }), ENXIO);
	ASSERT_EQ(count(PROC_SETATTR), before + 1);
	EXPECT_NE(np->n_flag & NCHG, 0);
	XdrIn in(calls.back().args);
	(void)in.opaque(64);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(in.u32(), 0u) << i;	/* no mode, owner, group or size */
	EXPECT_EQ(in.u32(), 2u);		/* atime: the client's */
	EXPECT_EQ(in.u32(), 1234u);
	EXPECT_EQ(in.u32(), 5u);
	EXPECT_EQ(in.u32(), 2u);		/* mtime: the client's */
	EXPECT_EQ(in.u32(), 5678u);
	EXPECT_EQ(in.u32(), 9u);

	/* Still open elsewhere: nothing sent. */
	vref(vp);
	before = count(PROC_SETATTR);
	(void)close_with(vx::timespec{ 1, 0 }, vx::timespec{ 2, 0 });
	EXPECT_EQ(count(PROC_SETATTR), before);
	vrele(vp);
	/* A read-only mount: nothing sent either. */
	m->mnt_flag |= MNT_RDONLY;
	(void)close_with(vx::timespec{ 1, 0 }, vx::timespec{ 2, 0 });
	m->mnt_flag &= ~MNT_RDONLY;
	EXPECT_EQ(count(PROC_SETATTR), before);
}

/* Advisory locks are the client's own: nothing goes to the server, and a range from the
 * end counts from the size the node holds. */
TEST_F(NfsAttr, AdvisoryLocksAreLocalAndCountFromTheNodesSize)
{
	mount_v(true);
	Attr a = regular();
	a.size = 100;
	struct vnode *vp = file(0x94, a);
	const size_t before = calls.size();
	int owner1, owner2;
	struct flock tail = {};
	tail.l_type = F_WRLCK;
	tail.l_whence = 2;	/* from the end */
	tail.l_start = -10;
	tail.l_len = 10;		/* bytes 90 to 99 */
	ASSERT_EQ(VOP_ADVLOCK(vp, &owner1, F_LOCKOP_SETLK, &tail, ADV_FLOCK), 0);
	struct flock fl = {};
	fl.l_type = F_WRLCK;
	fl.l_whence = 0;
	fl.l_start = 0;
	fl.l_len = 90;
	EXPECT_EQ(VOP_ADVLOCK(vp, &owner2, F_LOCKOP_SETLK, &fl, ADV_FLOCK), 0);
	fl.l_start = 95;
	fl.l_len = 1;
	EXPECT_EQ(VOP_ADVLOCK(vp, &owner2, F_LOCKOP_SETLK, &fl, ADV_FLOCK), EAGAIN);
	struct flock un = tail;
	un.l_type = F_UNLCK;
	EXPECT_EQ(VOP_ADVLOCK(vp, &owner1, F_LOCKOP_UNLCK, &un, ADV_FLOCK), 0);
	EXPECT_EQ(VOP_ADVLOCK(vp, &owner2, F_LOCKOP_SETLK, &fl, ADV_FLOCK), 0);
	un = fl;
	un.l_type = F_UNLCK;
	un.l_start = 0;
	un.l_len = 0;
	EXPECT_EQ(VOP_ADVLOCK(vp, &owner2, F_LOCKOP_UNLCK, &un, ADV_FLOCK), 0);
	EXPECT_EQ(calls.size(), before);
	EXPECT_EQ(VTONFS(vp)->n_lockf, nullptr);
}

TEST_F(NfsAttr, Version3SetattrAsksForTheServersTimeWhenItIsNow)
{
	mount_v(true);
	struct vnode *vp = file(0xa0, regular());
	struct vattr va;
	vattr_null(&va);
	va.va_uid = 7;
	va.va_size = 0x100000002ull;
	va.va_atime = {(int32_t)vx::time.tv_sec, 5};
	va.va_mtime = {1234, 5678};
	ASSERT_EQ(VOP_SETATTR(vp, &va, cred(), proc()), 0);
	XdrIn in(calls.back().args);
	EXPECT_EQ(calls.back().proc, PROC_SETATTR);
	Bytes fh = in.opaque(64);
	EXPECT_EQ(fh.size(), 32u);
	EXPECT_EQ(in.u32(), 0u);	/* mode */
	EXPECT_EQ(in.u32(), 1u);	/* uid */
	EXPECT_EQ(in.u32(), 7u);
	EXPECT_EQ(in.u32(), 0u);	/* gid */
	EXPECT_EQ(in.u32(), 1u);	/* size, high word first */
	EXPECT_EQ(in.u64(), 0x100000002ull);
	EXPECT_EQ(in.u32(), 1u);	/* atime: the server's */
	EXPECT_EQ(in.u32(), 2u);	/* mtime: the client's */
	EXPECT_EQ(in.u32(), 1234u);
	EXPECT_EQ(in.u32(), 5678u);
	EXPECT_EQ(in.u32(), 0u);	/* no guard */
	EXPECT_TRUE(in.ok);
	EXPECT_EQ(in.left(), 0u);
	/* Unchanged times are not sent. */
	vattr_null(&va);
	va.va_gid = 3;
	ASSERT_EQ(VOP_SETATTR(vp, &va, cred(), proc()), 0);
	XdrIn in2(calls.back().args);
	(void)in2.opaque(64);
	std::vector<uint32_t> w;
	while (in2.left() >= 4)
		w.push_back(in2.u32());
	EXPECT_EQ(w, (std::vector<uint32_t>{0, 0, 1, 3, 0, 0, 0, 0}));
}

TEST_F(NfsAttr, Version2SetattrSendsTypeBitsAllOnesForNullAndMicroseconds)
{
	mount_v(false);
	struct vnode *vp = file(0xb0, regular());
	vp->v_type = VFIFO;
	struct vattr va;
	vattr_null(&va);
	va.va_mode = 0640;
	va.va_mtime = {1000, 2500};
	ASSERT_EQ(nfs_setattrrpc(vp, &va, cred(), proc()), 0);
	Call c = calls.back();
	EXPECT_EQ(c.proc, 2u);
	EXPECT_EQ(c.vers, 2u);
	XdrIn in(c.args);
	EXPECT_EQ(in.fixed(32).size(), 32u);
	std::vector<uint32_t> w;
	while (in.left() >= 4)
		w.push_back(in.u32());
	EXPECT_EQ(w, (std::vector<uint32_t>{0x2000 | 0640, 0xffffffff, 0xffffffff, 0xffffffff,
	    0xffffffff, 0xffffffff, 1000, 2}));
	/* A regular file's mode carries the regular-file bits. */
	vp->v_type = VREG;
	vattr_null(&va);
	va.va_mode = 0600;
	va.va_size = 77;
	ASSERT_EQ(nfs_setattrrpc(vp, &va, cred(), proc()), 0);
	XdrIn in2(calls.back().args);
	(void)in2.fixed(32);
	EXPECT_EQ(in2.u32(), 0100600u);
	(void)in2.u32();
	(void)in2.u32();
	EXPECT_EQ(in2.u32(), 77u);
}

TEST_F(NfsAttr, PathconfByNameAndVersion)
{
	mount_v(true);
	struct {
		int name;
		int want_error;
		register_t want;
	} rows[] = {
	    {1, 0, 32767}, {4, 0, 255}, {7, 0, 1}, {8, 0, 1}, {6, 0, 512}, {10, 0, 1},
	    {2, EINVAL, 0}, {3, EINVAL, 0}, {5, EINVAL, 0}, {9, EINVAL, 0}, {99, EINVAL, 0},
	};
	exp.chown_restricted = true;
	exp.no_trunc = true;
	for (auto &r : rows) {
		SCOPED_TRACE(r.name);
		register_t v = -1;
		EXPECT_EQ(VOP_PATHCONF(rootvp(), r.name, &v), r.want_error);
		if (r.want_error == 0) {
			EXPECT_EQ(v, r.want);
		}
	}
	/* The file-size bits need FSINFO first; 2^63 - 1 has 63 bits. */
	exp.maxfilesize = 0xffffffffffull;
	/* The mount's cookie heuristic read the root, which took FSINFO: as if it had not. */
	nmp()->nm_iflag &= ~NFSMNT_GOTFSINFO;
	register_t v;
	ASSERT_EQ(VOP_PATHCONF(rootvp(), 11, &v), 0);
	EXPECT_EQ(nmp()->nm_iflag & NFSMNT_GOTFSINFO, (uint32_t)NFSMNT_GOTFSINFO);
	EXPECT_EQ(v, 41);
	nmp()->nm_maxfilesize = (1ull << 63) - 1;
	ASSERT_EQ(VOP_PATHCONF(rootvp(), 11, &v), 0);
	EXPECT_EQ(v, 64);
	nmp()->nm_maxfilesize = 0;
	ASSERT_EQ(VOP_PATHCONF(rootvp(), 11, &v), 0);
	EXPECT_EQ(v, 1);
	EXPECT_EQ(nfsstats.rpccnt[NFSPROC_PATHCONF], 4u);
}

TEST_F(NfsAttr, Version2PathconfAnswersWhatItCanLocally)
{
	mount_v(false);
	register_t v = 0;
	EXPECT_EQ(VOP_PATHCONF(rootvp(), 4, &v), EINVAL);
	EXPECT_EQ(VOP_PATHCONF(rootvp(), 1, &v), EINVAL);
	ASSERT_EQ(VOP_PATHCONF(rootvp(), 11, &v), 0);
	EXPECT_EQ(v, 32);
	EXPECT_EQ(count(PROC_PATHCONF), 0u);
}

/* A reply body as the decoders meet it: the bytes in one mbuf, the cursor at the start. */
struct nfsm_reply
reply_of(const Bytes &b)
{
	struct mbuf *m = m_get(M_WAIT, MT_DATA);
	if (b.size() > (size_t)MLEN)
		m_clget(m, M_WAIT);
	std::memcpy(m->m_data, b.data(), b.size());
	m->m_len = (int)b.size();
	struct nfsm_reply r;
	r.mrep = r.md = m;
	r.dpos = m->m_data;
	return r;
}

TEST_F(NfsAttr, WeakConsistencyDataInBothForms)
{
	mount_v(true);
	struct vnode *vp = rootvp();
	struct nfsnode *np = VTONFS(vp);
	const uint32_t T = 1600000000;
	struct Row {
		const char *what;
		bool pre, post;
		uint32_t pre_mtime, post_mtime;
		int flag_in, docheck;
		int want_flag;
		bool want_renew, want_mark;
	} rows[] = {
	    {"compare: the data's time, accepted", true, true, T, T + 100, 1, 1, 1, true, false},
	    {"compare: another time", true, true, T - 5, T + 100, 1, 1, 0, true, false},
	    {"compare: refused, times did not move", true, true, T, T, 1, 1, 0, false, true},
	    {"plain: refused, but attributes came", true, true, T, T, 0, 1, 1, false, true},
	    {"plain: no check asked", true, true, T, T, 0, 0, 1, true, false},
	    {"plain: nothing either side", false, false, 0, 0, 0, 1, 0, false, false},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		nmp()->nm_iflag &= ~NFSMNT_WCCKLUDGE;
		np->n_datamtime = {T, 0};
		np->n_ctime = (int32_t)(T - 1);
		np->n_nctime = {T - 1, 0};
		XdrOut o;
		if (r.pre)
			o.u32(1).u64(512).u32(r.pre_mtime).u32(0).u32(T - 1).u32(0);
		else
			o.u32(0);
		if (r.post) {
			Attr a = exp.root;
			a.mtime = r.post_mtime;
			a.ctime = r.post_mtime + 1;
			o.u32(1).raw(nfsworld::fattr3(a));
		} else {
			o.u32(0);
		}
		struct nfsm_reply rep = reply_of(o.b);
		int flag = r.flag_in;
		ASSERT_EQ(nfsm_wcc_data(&rep, &vp, &flag, 0, r.docheck), 0);
		nfsm_replydone(&rep);
		EXPECT_EQ(flag, r.want_flag);
		EXPECT_EQ(np->n_ctime, r.want_renew ? (int32_t)(r.post_mtime + 1) : (int32_t)(T - 1));
		EXPECT_EQ((int64_t)np->n_nctime.tv_sec, r.want_renew ? (int64_t)(r.post_mtime + 1) : (int64_t)(T - 1));
		EXPECT_EQ((nmp()->nm_iflag & NFSMNT_WCCKLUDGE) != 0, r.want_mark);
	}
	/* A short reply is the dissector's error. */
	struct nfsm_reply rep = reply_of(XdrOut().u32(1).u32(0).b);
	int flag = 0;
	EXPECT_EQ(nfsm_wcc_data(&rep, &vp, &flag, 0, 0), EBADRPC);
	nfsm_replydone(&rep);
	nmp()->nm_iflag &= ~NFSMNT_WCCKLUDGE;
}

TEST_F(NfsAttr, TheNullCallIsSentUncounted)
{
	mount_v(true);
	size_t before = calls.size();
	uint32_t counted = nfsstats.rpccnt[0];
	ASSERT_EQ(nfs_null(rootvp(), cred(), proc()), 0);
	ASSERT_EQ(calls.size(), before + 1);
	EXPECT_EQ(calls.back().proc, 0u);
	EXPECT_TRUE(calls.back().args.empty());
	EXPECT_EQ(nfsstats.rpccnt[0], counted);
}

TEST_F(NfsAttr, NamesLongerThan255AreRefusedUnsent)
{
	mount_v(true);
	std::string n255(255, 'a'), n256(256, 'a');
	for (auto *name : {&n255, &n256}) {
		struct nfsm_call c;
		nfsm_callstart(&c, rootvp(), NFSPROC_LOOKUP, 64);
		nfsm_fhtom(&c, rootvp(), true);
		int error = nfsm_strtom(&c, name->data(), (long)name->size(), NFS_MAXNAMLEN);
		if (name == &n256) {
			EXPECT_EQ(error, ENAMETOOLONG);
			EXPECT_EQ(c.mreq, nullptr);
			continue;
		}
		ASSERT_EQ(error, 0);
		/* Every item lies whole in one mbuf: the handle and the name's words. */
		int len = 0;
		for (struct mbuf *m = c.mreq; m != nullptr; m = m->m_next) {
			EXPECT_EQ(m->m_len % 4, 0);
			len += m->m_len;
		}
		EXPECT_EQ(len, 4 + 32 + 4 + 256);
		m_freem(c.mreq);
	}
}

TEST_F(NfsAttr, TheVectorsNameTheRowsOfTheirTables)
{
	mount_v(true);
	/* A few rows of each, looked up the way the vnode layer calls them. */
	EXPECT_EQ(nfsv2_vnodeop_p[vop_access_desc.slot], nfs_access);
	EXPECT_EQ(nfsv2_vnodeop_p[vop_getattr_desc.slot], nfs_getattr);
	EXPECT_EQ(nfsv2_vnodeop_p[vop_lock_desc.slot], genfs_lock);
	EXPECT_EQ(nfsv2_vnodeop_p[vop_unlock_desc.slot], nfs_unlock);
	EXPECT_EQ(nfsv2_vnodeop_p[vop_bwrite_desc.slot], genfs_badop);
	EXPECT_EQ(nfsv2_vnodeop_p[vop_lookup_desc.slot], nfs_lookup);
	EXPECT_EQ(spec_nfsv2nodeop_p[vop_access_desc.slot], nfsspec_access);
	EXPECT_EQ(spec_nfsv2nodeop_p[vop_fsync_desc.slot], spec_fsync);
	EXPECT_EQ(spec_nfsv2nodeop_p[vop_getpages_desc.slot], genfs_getpages);
	EXPECT_EQ(fifo_nfsv2nodeop_p[vop_fsync_desc.slot], nfs_fsync);
	EXPECT_EQ(fifo_nfsv2nodeop_p[vop_advlock_desc.slot], genfs_einval);
	EXPECT_EQ(fifo_nfsv2nodeop_p[vop_putpages_desc.slot], genfs_null_putpages);
	/* Not listed for FIFOs: the default. */
	EXPECT_EQ(fifo_nfsv2nodeop_p[vop_getpages_desc.slot], vn_default_error);
	EXPECT_EQ(nfsv2_vnodeop_p[vop_readlink_desc.slot], nfs_readlink);
	EXPECT_EQ(fifo_nfsv2nodeop_p[vop_read_desc.slot], nfsfifo_read);
}

} // namespace
