// The client's name-space operations against the scripted server: lookup with "." and the
// name cache, the exclusive create's verifier, mknod's device numbers, the answers that
// retransmissions may cause, the silly rename's names, links across mounts, rmdir, rename
// and link with their rules, and ".." looked up with the directory unlocked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nfs_world.h"

#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "netinet/in_var.h"
#include "lib/kernel-support/libkern.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"

using namespace vx;
using nfsworld::Act;
using nfsworld::Attr;
using nfsworld::Bytes;
using nfsworld::Call;
using nfsworld::NfsWorld;
using nfsworld::Step;
using nfsworld::XdrOut;
using nfsworld::XdrIn;
using nfsworld::word;

namespace {

constexpr uint32_t V3_GETATTR = 1, V3_LOOKUP = 3, V3_CREATE = 8, V3_MKDIR = 9,
    V3_SYMLINK = 10, V3_MKNOD = 11, V3_REMOVE = 12, V3_RMDIR = 13, V3_RENAME = 14,
    V3_LINK = 15, V3_SETATTR = 2;
constexpr uint32_t V2_CREATE = 9;

struct Ns : NfsWorld {
	struct vx::mount *m = nullptr;
	bool v3 = true;
	std::function<std::optional<Bytes>(const Call &)> on;
	std::vector<Call> seen;

	void start(bool version3, int mntflags = 0)
	{
		v3 = version3;
		serve(SOCK_DGRAM);
		answer = [this](const Call &c) -> std::optional<Bytes> {
			if (!on)
				return std::nullopt;
			auto r = on(c);
			if (r)
				seen.push_back(c);
			return r;
		};
		ASSERT_EQ(mount(args(SOCK_DGRAM, version3 ? NFSMNT_NFSV3 : 0), &m, mntflags), 0);
	}

	/* The name of a call's (first) name argument, behind the directory's handle. */
	std::string name_of(const Call &c)
	{
		XdrIn in(c.args);
		if (v3)
			(void)in.opaque(64);
		else
			(void)in.fixed(32);
		Bytes n = in.opaque(255);
		return std::string(n.begin(), n.end());
	}

	Bytes attr(uint32_t type, uint32_t ctime = 1600000000, uint32_t nlink = 1)
	{
		Attr a;
		a.type = type;
		a.size = 10;
		a.nlink = nlink;
		a.fileid = 90;
		a.ctime = ctime;
		return v3 ? nfsworld::fattr3(a) : nfsworld::fattr2(a);
	}

	/* A LOOKUP answer: the handle and, in version 3, both attributes. */
	Bytes found(const Bytes &fh, uint32_t type, bool objattrs = true)
	{
		XdrOut o;
		o.u32(0);
		if (v3) {
			o.opaque(fh);
			if (objattrs)
				o.u32(1).raw(attr(type));
			else
				o.u32(0);
			o.u32(1).raw(nfsworld::fattr3(exp.root));
		} else {
			o.fixed(fh).raw(attr(type));
		}
		return o.b;
	}

	Bytes status(uint32_t st)
	{
		XdrOut o;
		o.u32(st);
		if (v3)
			o.u32(0);
		return o.b;
	}

	/* A name component as namei leaves it, with its own path buffer. */
	struct name_component cn(const char *name, uint32_t op, uint32_t flags)
	{
		struct name_component c;
		std::memset(&c, 0, sizeof c);
		c.nameiop = op;
		c.flags = flags | IS_LAST | HAS_BUFFER;
		c.proc = proc();
		c.cred = cred();
		c.path_buf = static_cast<char *>(pool_cache_get(&pnbuf_cache, PR_MAYSLEEP));
		std::strcpy(c.path_buf, name);
		c.name_ptr = c.path_buf;
		c.name_len = (int)std::strlen(name);
		const char *ep = nullptr;
		c.hash = namei_hash(c.name_ptr, &ep);
		return c;
	}

	int lookup(const char *name, uint32_t op, uint32_t flags, struct vnode **vpp,
	    struct name_component *out = nullptr)
	{
		struct name_component c = cn(name, op, flags);
		struct vnode *dvp = rootvp();
		(void)vn_lock(dvp, LK_EXCLUSIVE);
		int error = VOP_LOOKUP(dvp, vpp, &c);
		if (!(c.flags & PARENT_UNLOCKED))
			(void)VOP_UNLOCK(dvp, 0);
		if (out != nullptr)
			*out = c;
		else
			pool_cache_put(&pnbuf_cache, c.path_buf);
		return error;
	}

	size_t count(uint32_t proc) const
	{
		size_t n = 0;
		for (auto &c : seen)
			n += c.proc == proc;
		return n;
	}
};

TEST_F(Ns, DotIsTheDirectoryWithoutACallAndCannotBeRenamed)
{
	start(true);
	struct vnode *vp = nullptr;
	long refs = rootvp()->v_usecount;
	size_t before = calls.size();
	ASSERT_EQ(lookup(".", LOOKUP, 0, &vp), 0);
	EXPECT_EQ(vp, rootvp());
	EXPECT_EQ(rootvp()->v_usecount, refs + 1);
	vrele(vp);
	EXPECT_EQ(lookup(".", RENAME, LOCK_PARENT, &vp), EISDIR);
	EXPECT_EQ(vp, nullptr);
	/* The access check may ask the server; nothing else may. */
	for (size_t i = before; i < calls.size(); i++)
		EXPECT_NE(calls[i].proc, V3_LOOKUP);
}

TEST_F(Ns, AnAbsentNameIsRememberedAndCreateMayGoOn)
{
	start(true);
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc == V3_LOOKUP)
			return status(2);
		return std::nullopt;
	};
	struct vnode *vp = nullptr;
	EXPECT_EQ(lookup("gone", LOOKUP, MAKE_ENTRY, &vp), ENOENT);
	EXPECT_EQ(count(V3_LOOKUP), 1u);
	/* Known absent while the directory stands still: no second call. */
	EXPECT_EQ(lookup("gone", LOOKUP, MAKE_ENTRY, &vp), ENOENT);
	EXPECT_EQ(count(V3_LOOKUP), 1u);

	struct name_component c;
	EXPECT_EQ(lookup("new", CREATE, MAKE_ENTRY | LOCK_PARENT, &vp, &c), EJUSTRETURN);
	EXPECT_NE(c.flags & SAVE_NAME, 0u);
	EXPECT_EQ(vp, nullptr);
	pool_cache_put(&pnbuf_cache, c.path_buf);
	/* Create records no absence: asked again, the server is asked again. */
	size_t n = count(V3_LOOKUP);
	EXPECT_EQ(lookup("new", LOOKUP, MAKE_ENTRY, &vp), ENOENT);
	EXPECT_EQ(count(V3_LOOKUP), n + 1);
}

TEST_F(Ns, CreateOfAnAbsentNameOnAReadOnlyMountIsEROFS)
{
	start(true, MNT_RDONLY);
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc == V3_LOOKUP)
			return status(2);
		return std::nullopt;
	};
	struct vnode *vp = nullptr;
	EXPECT_EQ(lookup("new", CREATE, LOCK_PARENT, &vp), EROFS);
	EXPECT_EQ(lookup("old", DELETE, LOCK_PARENT, &vp), EROFS);
}

TEST_F(Ns, AZeroLengthHandleIsBadAndMissingAttributesAreFetched)
{
	start(true);
	Bytes fh(24, 0x33);
	bool empty = true;
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc == V3_LOOKUP)
			return empty ? found(Bytes(), 1) : found(fh, 1, false);
		if (c.proc == V3_GETATTR && c.args.size() >= 28 && c.args[4] == 0x33) {
			XdrOut o;
			o.u32(0).raw(attr(1));
			return o.b;
		}
		return std::nullopt;
	};
	struct vnode *vp = nullptr;
	EXPECT_EQ(lookup("f", LOOKUP, 0, &vp), EBADRPC);
	EXPECT_EQ(vp, nullptr);
	empty = false;
	ASSERT_EQ(lookup("f", LOOKUP, 0, &vp), 0);
	EXPECT_EQ(vp->v_type, VREG);
	EXPECT_EQ(count(V3_GETATTR), 1u);
	vput(vp);
}

TEST_F(Ns, ACachedNameHoldsWhileTheTargetsChangeTimeDoes)
{
	start(true);
	Bytes fh(32, 0x34);
	uint32_t ctime = 1600000000;
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc == V3_LOOKUP)
			return found(fh, 1);
		if (c.proc == V3_GETATTR && c.args.size() >= 36 && c.args[4] == 0x34) {
			XdrOut o;
			o.u32(0).raw(attr(1, ctime));
			return o.b;
		}
		return std::nullopt;
	};
	struct vnode *vp = nullptr;
	ASSERT_EQ(lookup("f", LOOKUP, MAKE_ENTRY, &vp), 0);
	vput(vp);
	EXPECT_EQ(count(V3_LOOKUP), 1u);
	ASSERT_EQ(lookup("f", LOOKUP, MAKE_ENTRY, &vp), 0);
	vput(vp);
	EXPECT_EQ(count(V3_LOOKUP), 1u);
	EXPECT_GE(nfsstats.lookupcache_hits, 1u);
	/* Touched on the server: its attributes, once fetched again, send LOOKUP. */
	ctime += 5;
	VTONFS(vp)->n_attrstamp = 0;
	ASSERT_EQ(lookup("f", LOOKUP, MAKE_ENTRY, &vp), 0);
	vput(vp);
	EXPECT_EQ(count(V3_LOOKUP), 2u);
}

TEST_F(Ns, SillyNamesCarryThePidAndRunFromAToZ)
{
	start(true);
	Bytes fh(32, 0x35);
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc == V3_LOOKUP)
			return name_of(c) == "f" ? found(fh, 1) : status(2);
		return std::nullopt;
	};
	struct vnode *vp = nullptr;
	ASSERT_EQ(lookup("f", LOOKUP, 0, &vp), 0);
	const pid_t pid = proc()->p_pid;
	proc()->p_pid = 18;
	std::vector<std::string> probed;
	std::string renamed;
	int exists = 1;
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc == V3_LOOKUP) {
			std::string n = name_of(c);
			probed.push_back(n);
			if (n.compare(0, 4, ".nfs") == 0 && exists-- > 0)
				return found(Bytes(32, 0x36), 1);
			return n == renamed ? found(fh, 1) : status(2);
		}
		if (c.proc == V3_RENAME) {
			XdrIn in(c.args);
			(void)in.opaque(64);
			(void)in.opaque(255);
			(void)in.opaque(64);
			Bytes to = in.opaque(255);
			renamed.assign(to.begin(), to.end());
			XdrOut o;
			o.u32(0).u32(0).u32(0).u32(0).u32(0);
			return o.b;
		}
		return std::nullopt;
	};
	struct name_component c = cn("f", DELETE, 0);
	ASSERT_EQ(nfs_sillyrename(rootvp(), vp, &c), 0);
	ASSERT_GE(probed.size(), 2u);
	EXPECT_EQ(probed[0], ".nfsA00124.4");
	EXPECT_EQ(probed[1], ".nfsB00124.4");
	EXPECT_EQ(renamed, ".nfsB00124.4");
	ASSERT_NE(VTONFS(vp)->n_sillyrename, nullptr);
	EXPECT_STREQ(VTONFS(vp)->n_sillyrename->s_name, ".nfsB00124.4");
	EXPECT_EQ(VTONFS(vp)->n_sillyrename->s_namlen, 12);

	/* Every one of the 58 names taken: EINVAL, no rename. */
	struct sillyrename *sp = VTONFS(vp)->n_sillyrename;
	VTONFS(vp)->n_sillyrename = nullptr;
	probed.clear();
	renamed.clear();
	exists = 1000;
	proc()->p_pid = 0x12345;
	EXPECT_EQ(nfs_sillyrename(rootvp(), vp, &c), EINVAL);
	EXPECT_EQ(probed.size(), 58u);
	EXPECT_EQ(probed.front(), ".nfsA2345" "4.4");
	EXPECT_EQ(probed.back(), ".nfsz2345" "4.4");
	EXPECT_TRUE(renamed.empty());
	proc()->p_pid = pid;
	pool_cache_put(&pnbuf_cache, c.path_buf);
	vrele(sp->s_dvp);
	crfree(sp->s_cred);
	free(sp, M_NFSREQ);
	vput(vp);
}

/* A creation reply of version 3: the handle, its attributes, the directory's data. */
Bytes
created(const Bytes &fh, const Bytes &fattr)
{
	XdrOut o;
	o.u32(0).u32(1).opaque(fh).u32(1).raw(fattr).u32(0).u32(0);
	return o.b;
}

TEST_F(Ns, TheExclusiveVerifierIsTheAddressOrTheCounterThenTheCounter)
{
	start(true);
	std::vector<std::pair<uint32_t, uint32_t>> verfs;
	int n = 0;
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc == V3_CREATE) {
			EXPECT_EQ(word(c.args, 44), 2u);	/* EXCLUSIVE behind "f" */
			uint32_t w0, w1;
			std::memcpy(&w0, &c.args[48], 4);
			std::memcpy(&w1, &c.args[52], 4);
			verfs.push_back({w0, w1});
			return created(Bytes(32, (uint8_t)(0x37 + n++)), attr(1));
		}
		return std::nullopt;
	};
	auto create = [&]() {
		struct vattr va;
		vattr_null(&va);
		va.va_type = VREG;
		va.va_mode = 0644;
		va.va_vaflags = VA_EXCLUSIVE;
		struct name_component c = cn("f", CREATE, LOCK_PARENT);
		struct vnode *vp = nullptr;
		vref(rootvp());
		(void)vn_lock(rootvp(), LK_EXCLUSIVE);
		EXPECT_EQ(VOP_CREATE(rootvp(), &vp, &c, &va), 0);
		/* Both times were left unset: the follow-up SETATTR sets them. */
		EXPECT_NE(va.va_atime.tv_sec, VNOVAL);
		EXPECT_NE(va.va_mtime.tv_sec, VNOVAL);
		if (vp != nullptr)
			vput(vp);
	};
	nfs_excl_verifier_seq = 41;
	create();
	ASSERT_EQ(verfs.size(), 1u);
	EXPECT_EQ(verfs[0].first, 41u);
	EXPECT_EQ(verfs[0].second, 42u);
	EXPECT_EQ(count(V3_SETATTR) + 0, 0u);	/* answered by the default */

	static struct in_ifaddr ia;
	std::memset(&ia, 0, sizeof ia);
	ia.ia_addr.sin_addr.s_addr = htonl(0x0a000102);
	tailq_insert_head(&in_ifaddrhead, &ia, &in_ifaddr::ia_link);
	create();
	tailq_remove(&in_ifaddrhead, &ia, &in_ifaddr::ia_link);
	ASSERT_EQ(verfs.size(), 2u);
	EXPECT_EQ(verfs[1].first, htonl(0x0a000102));
	EXPECT_EQ(verfs[1].second, 43u);
	size_t setattrs = 0;
	for (auto &c : calls)
		setattrs += c.vers == 3 && c.proc == V3_SETATTR;
	EXPECT_EQ(setattrs, 2u);
}

TEST_F(Ns, AServerWithoutExclusiveCreateGetsAnUncheckedOneAndNoSetattr)
{
	start(true);
	std::vector<uint32_t> how;
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc == V3_CREATE) {
			how.push_back(word(c.args, 44));
			if (how.size() == 1)
				return XdrOut().u32(10004).u32(0).u32(0).b;
			return created(Bytes(32, 0x3a), attr(1));
		}
		return std::nullopt;
	};
	struct vattr va;
	vattr_null(&va);
	va.va_type = VREG;
	va.va_mode = 0600;
	va.va_vaflags = VA_EXCLUSIVE;
	struct name_component c = cn("g", CREATE, LOCK_PARENT);
	struct vnode *vp = nullptr;
	vref(rootvp());
	(void)vn_lock(rootvp(), LK_EXCLUSIVE);
	ASSERT_EQ(VOP_CREATE(rootvp(), &vp, &c, &va), 0);
	EXPECT_EQ(how, (std::vector<uint32_t>{2, 0}));
	for (auto &k : calls)
		EXPECT_FALSE(k.vers == 3 && k.proc == V3_SETATTR);
	vput(vp);
}

TEST_F(Ns, MknodSendsTheDevicesMajorAndMinor)
{
	/* Major 18, minor 3 + 2 * 256: the minor's high bits live in bits 20 to 31. */
	const uint32_t rdev = (18u << 8) | 3u | (2u << 20);
	for (bool version3 : {true, false}) {
		SCOPED_TRACE(version3);
		if (m == nullptr)
			start(version3);
		v3 = version3;
		if (version3)
			nmp()->nm_flag |= NFSMNT_NFSV3;
		else
			nmp()->nm_flag &= ~NFSMNT_NFSV3;
		seen.clear();
		on = [&](const Call &c) -> std::optional<Bytes> {
			if (v3 && c.proc == V3_MKNOD)
				return created(Bytes(32, 0x3b), attr(4));
			if (!v3 && c.proc == V2_CREATE)
				return XdrOut().u32(0).fixed(Bytes(32, 0x3c)).raw(attr(4)).b;
			return std::nullopt;
		};
		struct vattr va;
		vattr_null(&va);
		va.va_type = VCHR;
		va.va_mode = 0600;
		va.va_rdev = rdev;
		struct name_component c = cn("d", CREATE, LOCK_PARENT | MAKE_ENTRY);
		struct vnode *vp = nullptr;
		vref(rootvp());
		(void)vn_lock(rootvp(), LK_EXCLUSIVE);
		ASSERT_EQ(VOP_MKNOD(rootvp(), &vp, &c, &va), 0);
		ASSERT_EQ(seen.size(), 1u);
		if (v3) {
			EXPECT_EQ(word(seen[0].args, 44), 4u);	/* NF3CHR */
			EXPECT_EQ(word(seen[0].args, 76), 18u);
			EXPECT_EQ(word(seen[0].args, 80), 515u);
		} else {
			EXPECT_EQ(word(seen[0].args, 40), 0020600u);	/* character device */
			EXPECT_EQ(word(seen[0].args, 44), 0xffffffffu);
			EXPECT_EQ(word(seen[0].args, 52), rdev);
		}
		vput(vp);
	}
}

TEST_F(Ns, RetransmittedMkdirAndSymlinkTakeWhatTheNameIsNow)
{
	start(true);
	uint32_t lookup_type = 2;
	uint8_t tag = 0x3d;
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc == V3_MKDIR || c.proc == V3_SYMLINK)
			return XdrOut().u32(17).u32(0).u32(0).b;
		if (c.proc == V3_LOOKUP)
			return found(Bytes(32, tag), lookup_type);
		return std::nullopt;
	};
	struct Case {
		bool symlink;
		uint32_t type;
		int error;
	} cases[] = {{false, 2, 0}, {false, 1, EEXIST}, {true, 5, 0}};
	for (auto cs : cases) {
		SCOPED_TRACE(cs.type);
		lookup_type = cs.type;
		tag++;
		script.push_back(Step{Act::Drop, 0});	/* the first transmission is lost */
		struct vattr va;
		vattr_null(&va);
		va.va_mode = 0755;
		struct name_component c = cn("x", CREATE, LOCK_PARENT);
		struct vnode *vp = nullptr;
		vref(rootvp());
		(void)vn_lock(rootvp(), LK_EXCLUSIVE);
		char target[] = "/t";
		int error = cs.symlink ? VOP_SYMLINK(rootvp(), &vp, &c, &va, target) :
		    VOP_MKDIR(rootvp(), &vp, &c, &va);
		EXPECT_EQ(error, cs.error);
		if (error == 0) {
			ASSERT_NE(vp, nullptr);
			vput(vp);
		}
	}
}

TEST_F(Ns, ARetransmittedRemoveAnsweredAbsentSucceeds)
{
	start(true);
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc == V3_REMOVE)
			return XdrOut().u32(2).u32(0).u32(0).b;
		return std::nullopt;
	};
	EXPECT_EQ(nfs_removerpc(rootvp(), "r", 1, cred(), proc()), ENOENT);
	script.push_back(Step{Act::Drop, 0});
	EXPECT_EQ(nfs_removerpc(rootvp(), "r", 1, cred(), proc()), 0);
	/* The directory changed: its attributes are stale. */
	EXPECT_EQ(VTONFS(rootvp())->n_attrstamp, 0);
	EXPECT_NE(VTONFS(rootvp())->n_flag & NMODIFIED, 0);
	/* A name too long is refused before anything is sent. */
	size_t n = seen.size();
	std::string longname(256, 'n');
	EXPECT_EQ(nfs_removerpc(rootvp(), longname.c_str(), 256, cred(), proc()), ENAMETOOLONG);
	EXPECT_EQ(seen.size(), n);
}

/*
 * The path buffer a name-space operation gives back: once, with its flag, so the
 * caller's release does nothing more; and not at all when the caller saved the start
 * with it (a rename's two names must both hold until its end).
 */
TEST_F(Ns, ThePathBufferIsGivenBackOnceAndNotWhenTheCallerKeepsIt)
{
	start(true);
	Bytes fh(32, 0x52);
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc == V3_LOOKUP)
			return found(fh, 1);
		if (c.proc == V3_REMOVE || c.proc == V3_MKDIR)
			return XdrOut().u32(13).u32(0).u32(0).b;
		return std::nullopt;
	};
	for (bool keep : {false, true}) {
		for (bool remove : {false, true}) {
			SCOPED_TRACE(std::string(remove ? "remove" : "mkdir") + (keep ? " kept" : ""));
			struct vnode *vp = nullptr;
			if (remove) {
				ASSERT_EQ(lookup("x", LOOKUP, LOCK_LEAF, &vp), 0);
				ASSERT_NE(vp, nullptr);
			}
			struct name_component c = cn("x", remove ? DELETE : CREATE,
			    LOCK_PARENT | (keep ? SAVE_START : 0));
			vref(rootvp());
			(void)vn_lock(rootvp(), LK_EXCLUSIVE);
			if (remove) {
				EXPECT_EQ(VOP_REMOVE(rootvp(), vp, &c), EACCES);
			} else {
				struct vattr va;
				vattr_null(&va);
				va.va_mode = 0755;
				EXPECT_EQ(VOP_MKDIR(rootvp(), &vp, &c, &va), EACCES);
			}
			/* A buffer given back is the next one handed out. */
			char *next = static_cast<char *>(pool_cache_get(&pnbuf_cache, PR_MAYSLEEP));
			if (keep) {
				EXPECT_NE(c.flags & HAS_BUFFER, 0u);
				EXPECT_NE(next, c.path_buf);
				EXPECT_STREQ(c.path_buf, "x");
				pool_cache_put(&pnbuf_cache, c.path_buf);
			} else {
				EXPECT_EQ(c.flags & HAS_BUFFER, 0u);
			}
			pool_cache_put(&pnbuf_cache, next);
		}
	}
}

/* A directory "d", files "f" and "t"; nothing else. */
struct Names : Ns {
	const Bytes fhd = Bytes(32, 0x61), fhf = Bytes(32, 0x62), fht = Bytes(32, 0x63);
	uint32_t status_of_change = 0;	/* RMDIR, RENAME and LINK answer this */
	bool drop_change = false;	/* the first transmission of the next one is lost */
	std::vector<std::vector<std::string>> changes;	/* their names, in order */

	void SetUp() override
	{
		Ns::SetUp();
		start(true);
		on = [this](const Call &c) -> std::optional<Bytes> {
			if (c.proc == V3_LOOKUP) {
				std::string n = name_of(c);
				if (n == "..")
					return found(exp.rootfh, 2);
				if (n == "d")
					return found(fhd, 2);
				if (n == "f")
					return found(fhf, 1);
				if (n == "t")
					return found(fht, 1);
				return status(2);
			}
			XdrIn in(c.args);
			XdrOut o;
			o.u32(status_of_change);
			switch (c.proc) {
			case V3_RMDIR:
				(void)in.opaque(64);
				changes.push_back({ "rmdir", str(in.opaque(255)) });
				return o.u32(0).u32(0).b;
			case V3_RENAME: {
				(void)in.opaque(64);
				std::string from = str(in.opaque(255));
				(void)in.opaque(64);
				changes.push_back({ "rename", from, str(in.opaque(255)) });
				return o.u32(0).u32(0).u32(0).u32(0).b;
			}
			case V3_LINK:
				(void)in.opaque(64);
				(void)in.opaque(64);
				changes.push_back({ "link", str(in.opaque(255)) });
				return o.u32(0).u32(0).u32(0).b;
			default:
				return std::nullopt;
			}
		};
	}
	static std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }
	void lose()
	{
		if (drop_change)
			script.push_back(Step{ Act::Drop, 0 });
		drop_change = false;
	}
	/* The node of a name of the root, locked. */
	struct vnode *child(const char *name)
	{
		struct vnode *vp = nullptr;
		EXPECT_EQ(lookup(name, LOOKUP, LOCK_LEAF, &vp), 0);
		return vp;
	}
	/* The root with a reference and the lock an operation takes over. */
	struct vnode *dir()
	{
		vref(rootvp());
		(void)vn_lock(rootvp(), LK_EXCLUSIVE);
		return rootvp();
	}
	int rmdir(const char *name)
	{
		struct vnode *vp = child(name);
		struct name_component c = cn(name, DELETE, LOCK_PARENT);
		lose();
		return VOP_RMDIR(dir(), vp, &c);
	}
	/* f renamed to to; tvp the target's node when it exists (locked). */
	int rename(const char *to, struct vnode *tvp = nullptr)
	{
		struct vnode *fvp = child("f");
		(void)VOP_UNLOCK(fvp, 0);
		struct name_component fc = cn("f", DELETE, 0);
		struct name_component tc = cn(to, RENAME, LOCK_PARENT);
		vref(rootvp());
		lose();
		int error = VOP_RENAME(rootvp(), fvp, &fc, dir(), tvp, &tc);
		pool_cache_put(&pnbuf_cache, fc.path_buf);
		pool_cache_put(&pnbuf_cache, tc.path_buf);
		return error;
	}
	int link(const char *name)
	{
		struct vnode *vp = child("f");
		(void)VOP_UNLOCK(vp, 0);
		struct name_component c = cn(name, CREATE, LOCK_PARENT);
		lose();
		int error = VOP_LINK(dir(), vp, &c);
		vrele(vp);
		return error;
	}
};

/*
 * An answer that the name is gone (or, for LINK, already there) is the call's own
 * effect when it came to a retransmission: success. To the first transmission it is
 * the error it says.
 */
TEST_F(Names, RetransmittedRmdirRenameAndLinkSucceedOnTheirFirstTransmissionsEffect)
{
	struct Row { const char *op; uint32_t status; int error; std::vector<std::string> sent; };
	const Row rows[] = {
		{ "rmdir", 2, ENOENT, { "rmdir", "d" } },
		{ "rename", 2, ENOENT, { "rename", "f", "g" } },
		{ "link", 17, EEXIST, { "link", "l" } },
	};
	for (const Row &r : rows) {
		for (bool again : { false, true }) {
			SCOPED_TRACE(std::string(r.op) + (again ? " retransmitted" : ""));
			status_of_change = r.status;
			changes.clear();
			drop_change = again;
			const size_t sent = calls.size();
			std::string op = r.op;
			int error = op == "rmdir" ? rmdir("d") : op == "rename" ? rename("g") : link("l");
			EXPECT_EQ(error, again ? 0 : r.error);
			ASSERT_FALSE(changes.empty());
			for (auto &ch : changes)
				EXPECT_EQ(ch, r.sent);
			size_t n = 0;
			for (size_t k = sent; k < calls.size(); k++)
				n += calls[k].proc == V3_RMDIR || calls[k].proc == V3_RENAME ||
				    calls[k].proc == V3_LINK;
			EXPECT_EQ(n, again ? 2u : 1u);
		}
	}
}

TEST_F(Names, RmdirOfItselfAndRemoveOfADirectoryAskNothingAndRmdirAlwaysPurges)
{
	/* rmdir of the directory itself: EINVAL before any call. */
	size_t n = calls.size();
	struct name_component c = cn(".", DELETE, LOCK_PARENT);
	struct vnode *dvp = dir();
	vref(dvp);
	EXPECT_EQ(VOP_RMDIR(dvp, dvp, &c), EINVAL);
	EXPECT_EQ(calls.size(), n);
	/* remove of a directory: EPERM, no REMOVE. */
	struct vnode *vp = child("d");
	c = cn("d", DELETE, LOCK_PARENT);
	EXPECT_EQ(VOP_REMOVE(dir(), vp, &c), EPERM);
	EXPECT_EQ(count(V3_REMOVE), 0u);
	/* A refused RMDIR still drops the cached name: the next lookup asks the server. */
	ASSERT_EQ(lookup("d", LOOKUP, MAKE_ENTRY | LOCK_LEAF, &vp), 0);
	vput(vp);
	const size_t lookups = count(V3_LOOKUP);
	ASSERT_EQ(lookup("d", LOOKUP, MAKE_ENTRY | LOCK_LEAF, &vp), 0);
	vput(vp);
	ASSERT_EQ(count(V3_LOOKUP), lookups);
	status_of_change = 13;
	EXPECT_EQ(rmdir("d"), EACCES);
	const size_t before = count(V3_LOOKUP);
	ASSERT_EQ(lookup("d", LOOKUP, MAKE_ENTRY | LOCK_LEAF, &vp), 0);
	vput(vp);
	EXPECT_EQ(count(V3_LOOKUP), before + 1);
}

TEST_F(Names, ARenameOntoAnOpenFileKeepsItUnderASillyNameFirst)
{
	struct vnode *tvp = child("t");
	vref(tvp);	/* open elsewhere */
	EXPECT_EQ(rename("t", tvp), 0);
	ASSERT_EQ(changes.size(), 2u);
	const std::string silly = ".nfsA" + std::string(1, "0123456789abcdef"[(proc()->p_pid >> 12) & 15]);
	EXPECT_EQ(changes[0][0], "rename");
	EXPECT_EQ(changes[0][1], "t");
	EXPECT_EQ(changes[0][2].compare(0, 6, silly), 0) << changes[0][2];
	EXPECT_EQ(changes[1], (std::vector<std::string>{ "rename", "f", "t" }));
	ASSERT_NE(VTONFS(tvp)->n_sillyrename, nullptr);
	EXPECT_EQ(std::string(VTONFS(tvp)->n_sillyrename->s_name), changes[0][2]);
	vrele(tvp);
}

/*
 * ".." is looked up with the directory unlocked while its parent is locked: a holder of
 * the parent's lock does not hold up whoever waits for the child.
 */
TEST_F(Names, DotDotUnlocksTheDirectoryBeforeLockingItsParent)
{
	struct vnode *dvp = child("d");
	(void)VOP_UNLOCK(dvp, 0);
	/* Locks belong to LWPs: each is given back by the LWP that took it. */
	bool release = false, done = false;
	run([&] {
		(void)vn_lock(rootvp(), LK_EXCLUSIVE);	/* the parent, held */
		while (!release)
			(void)tsleep(&release, PWAIT, "hold", 0);
		(void)VOP_UNLOCK(rootvp(), 0);
	});
	settle();
	struct vnode *found_vp = nullptr;
	int error = -1;
	uint32_t flags = 0;
	run([&] {
		(void)vn_lock(dvp, LK_EXCLUSIVE);
		struct name_component c = cn("..", LOOKUP, LOCK_PARENT | LOCK_LEAF | ISDOTDOT);
		error = VOP_LOOKUP(dvp, &found_vp, &c);
		flags = c.flags;
		pool_cache_put(&pnbuf_cache, c.path_buf);
		while (!done)
			(void)tsleep(&done, PWAIT, "hold", 0);
		if (error == 0)
			vput(found_vp);
		vput(dvp);
	});
	settle();
	EXPECT_EQ(error, -1);				/* waiting for the parent */
	int trylock = -1;
	run([&] {
		trylock = vn_lock(dvp, LK_EXCLUSIVE | LK_OPT_NOWAIT);
		if (trylock == 0)
			(void)VOP_UNLOCK(dvp, 0);
	});
	settle();
	EXPECT_EQ(trylock, 0) << "the directory stayed locked";
	release = true;
	wakeup(&release);
	settle();
	EXPECT_EQ(error, 0);
	EXPECT_EQ(found_vp, rootvp());
	EXPECT_EQ(flags & PARENT_UNLOCKED, 0u);	/* both locked again, as asked */
	done = true;
	wakeup(&done);
	settle();
}

} // namespace
