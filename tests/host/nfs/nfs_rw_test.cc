// The client's data and directory calls against the scripted server: READ and WRITE cut
// to the transfer size, the stability levels and the write verifier, COMMIT, READLINK's
// limit, READDIR's records, fragments, cookies and end of directory, and READDIRPLUS.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nfs_world.h"

#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "machine/intr.h"
#include "uvm/uvm_page.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/kernel.h"
#include "machine/standin_proc.h"
#include "uvm/uvm_pmap.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"

using namespace vx;
using nfsworld::Attr;
using nfsworld::Bytes;
using nfsworld::Call;
using nfsworld::NfsWorld;
using nfsworld::XdrIn;
using nfsworld::XdrOut;
using nfsworld::word;

namespace {

constexpr uint32_t V2_READ = 6, V2_WRITE = 8, V2_READLINK = 5, V2_READDIR = 16;
constexpr uint32_t V3_READ = 6, V3_WRITE = 7, V3_COMMIT = 21, V3_READLINK = 5,
    V3_READDIR = 16, V3_READDIRPLUS = 17;

const Bytes kFile(32, 0x51);

struct Rw : NfsWorld {
	struct vx::mount *m = nullptr;
	bool v3 = true;
	std::function<std::optional<Bytes>(const Call &)> on;
	std::vector<Call> data;	/* the calls the test answers, in order */

	void start(bool version3, int flags = 0)
	{
		v3 = version3;
		serve(SOCK_DGRAM);
		answer = [this](const Call &c) -> std::optional<Bytes> {
			if (!on)
				return std::nullopt;
			auto r = on(c);
			if (r)
				data.push_back(c);
			return r;
		};
		ASSERT_EQ(mount(args(SOCK_DGRAM, (version3 ? NFSMNT_NFSV3 : 0) | flags), &m), 0);
	}

	/* A node for a handle with the attributes given, as a reply would load them. */
	struct vnode *node(const Bytes &fh, uint32_t type, uint64_t size)
	{
		struct nfsnode *np = nullptr;
		EXPECT_EQ(nfs_nget1(m, fh.data(), (int)fh.size(), &np, 0), 0);
		struct vnode *vp = NFSTOV(np);
		Attr a;
		a.type = type;
		a.size = size;
		a.fileid = 40 + fh[0];
		Bytes w = v3 ? nfsworld::fattr3(a) : nfsworld::fattr2(a);
		struct nfs_fattr fa;
		std::memcpy(fa.w, w.data(), w.size());
		struct vnode *lvp = vp;
		EXPECT_EQ(nfs_loadattrcache(&lvp, &fa, nullptr, 0), 0);
		return vp;
	}

	std::vector<Call> data_calls(uint32_t proc) const
	{
		std::vector<Call> out;
		for (auto &c : data)
			if (c.proc == proc)
				out.push_back(c);
		return out;
	}

	/* Post-operation attributes of a regular file of the size given. */
	XdrOut &postop(XdrOut &o, uint64_t size, uint32_t mtime = 1600000000)
	{
		Attr a;
		a.type = 1;
		a.size = size;
		a.mtime = mtime;
		return o.u32(1).raw(nfsworld::fattr3(a));
	}
};

struct Buf {
	std::vector<char> b;
	struct iovec iov;
	struct uio uio {};
	Buf(size_t n, off_t off, enum uio_rw rw, struct proc *p) : b(n, 'x')
	{
		iov.iov_base = b.data();
		iov.iov_len = (uint32_t)n;
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = off;
		uio.uio_resid = (uint32_t)n;
		uio.uio_space = UIO_SYSSPACE;
		uio.uio_direction = rw;
		uio.uio_procp = p;
	}
};

TEST_F(Rw, Version2ShortReadStopsAfterOneCall)
{
	start(false);
	struct vnode *vp = node(kFile, 1, 100);
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc != V2_READ)
			return std::nullopt;
		Attr a;
		a.type = 1;
		a.size = 100;
		XdrOut o;
		o.u32(0).raw(nfsworld::fattr2(a)).opaque(Bytes(100, 'r'));
		return o.b;
	};
	Buf b(8192, 0, UIO_READ, proc());
	EXPECT_EQ(nfs_readrpc(vp, &b.uio), 0);
	ASSERT_EQ(data.size(), 1u);
	EXPECT_EQ(word(data[0].args, 32), 0u);		/* offset */
	EXPECT_EQ(word(data[0].args, 36), 8192u);	/* count */
	EXPECT_EQ(b.uio.uio_resid, 8092u);
	EXPECT_EQ(b.b[99], 'r');
	EXPECT_EQ(b.b[100], 'x');
	vput(vp);
}

TEST_F(Rw, Version3ReadEndsAtTheEndOfFileMarkAndRefusesMoreThanAsked)
{
	start(true);
	struct vnode *vp = node(kFile, 1, 20000);
	nmp()->nm_rsize = 4096;
	int n = 0;
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc != V3_READ)
			return std::nullopt;
		XdrOut o;
		o.u32(0);
		postop(o, 20000);
		if (n++ == 0)
			o.u32(4096).u32(0).opaque(Bytes(4096, 'a'));
		else
			o.u32(10).u32(1).opaque(Bytes(10, 'b'));	/* end of file */
		return o.b;
	};
	Buf b(12288, 0, UIO_READ, proc());
	EXPECT_EQ(nfs_readrpc(vp, &b.uio), 0);
	ASSERT_EQ(data.size(), 2u);
	EXPECT_EQ(word(data[1].args, 40), 4096u);	/* second offset, low word */
	EXPECT_EQ(b.uio.uio_resid, 12288u - 4106u);

	/* 200 bytes for 100 asked: nothing copied, the residual as it was. */
	data.clear();
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc != V3_READ)
			return std::nullopt;
		XdrOut o;
		o.u32(0);
		postop(o, 20000);
		o.u32(200).u32(0).opaque(Bytes(200, 'c'));
		return o.b;
	};
	Buf s(100, 0, UIO_READ, proc());
	EXPECT_EQ(nfs_readrpc(vp, &s.uio), EBADRPC);
	EXPECT_EQ(s.uio.uio_resid, 100u);
	EXPECT_EQ(s.b[0], 'x');
	vput(vp);
}

/* WRITE replies: count, level, verifier, behind empty weak-consistency data. */
Bytes
write_reply(uint32_t count, uint32_t level, uint32_t verf)
{
	XdrOut o;
	o.u32(0).u32(0).u32(0).u32(count).u32(level).u32(verf).u32(verf);
	return o.b;
}

TEST_F(Rw, Version3WriteTakesTheLeastStableLevelAndResendsAShortCount)
{
	start(true);
	struct vnode *vp = node(kFile, 1, 0);
	nmp()->nm_wsize = 8192;
	std::vector<uint32_t> levels = {2, 0, 2};
	size_t i = 0;
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc != V3_WRITE)
			return std::nullopt;
		uint32_t cnt = word(c.args, 44);
		return write_reply(cnt, levels[i++ % levels.size()], 7);
	};
	Buf b(20000, 0, UIO_WRITE, proc());
	int mode = NFSV3WRITE_UNSTABLE;
	bool stale = false;
	EXPECT_EQ(nfs_writerpc(vp, &b.uio, &mode, false, &stale), 0);
	ASSERT_EQ(data.size(), 3u);
	EXPECT_EQ(word(data[0].args, 44), 8192u);
	EXPECT_EQ(word(data[1].args, 40), 8192u);
	EXPECT_EQ(word(data[2].args, 44), 20000u - 16384u);
	EXPECT_EQ(word(data[0].args, 48), 0u);		/* unstable asked */
	EXPECT_EQ(mode, NFSV3WRITE_UNSTABLE);
	EXPECT_FALSE(stale);
	EXPECT_EQ(b.uio.uio_resid, 0u);
	EXPECT_NE(nmp()->nm_iflag & NFSMNT_HASWRITEVERF, 0u);

	/* Half of a call taken: the rest goes in the next. */
	data.clear();
	i = 0;
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc != V3_WRITE)
			return std::nullopt;
		uint32_t cnt = word(c.args, 44);
		return write_reply(i++ == 0 ? 4096 : cnt, 2, 7);
	};
	Buf h(8192, 0, UIO_WRITE, proc());
	mode = NFSV3WRITE_FILESYNC;
	EXPECT_EQ(nfs_writerpc(vp, &h.uio, &mode, false, &stale), 0);
	ASSERT_EQ(data.size(), 2u);
	EXPECT_EQ(word(data[1].args, 40), 4096u);
	EXPECT_EQ(word(data[1].args, 44), 4096u);
	EXPECT_EQ(mode, NFSV3WRITE_FILESYNC);
	vput(vp);
}

TEST_F(Rw, AChangedVerifierRestartsAnUnstableSeriesFromItsFirstOffset)
{
	start(true);
	struct vnode *vp = node(kFile, 1, 0);
	nmp()->nm_wsize = 8192;
	int n = 0;
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc != V3_WRITE)
			return std::nullopt;
		n++;
		return write_reply(word(c.args, 44), 0, n >= 2 ? 9 : 7);
	};
	Buf b(20000, 4096, UIO_WRITE, proc());
	int mode = NFSV3WRITE_UNSTABLE;
	bool stale = false;
	EXPECT_EQ(nfs_writerpc(vp, &b.uio, &mode, false, &stale), 0);
	EXPECT_TRUE(stale);
	/* 4096, 12288 (new verifier), then all again from 4096. */
	ASSERT_EQ(data.size(), 5u);
	std::vector<uint32_t> offs;
	for (auto &c : data)
		offs.push_back(word(c.args, 40));
	EXPECT_EQ(offs, (std::vector<uint32_t>{4096, 12288, 4096, 12288, 20480}));
	EXPECT_NE(nmp()->nm_iflag & NFSMNT_STALEWRITEVERF, 0u);
	EXPECT_EQ(b.uio.uio_resid, 0u);
	vput(vp);
}

TEST_F(Rw, WriteCountsOfNothingOrMoreThanSentFail)
{
	struct Case {
		uint32_t count;
		int error;
	} cases[] = {{0, EIO}, {8193, EBADRPC}};
	start(true);
	struct vnode *vp = node(kFile, 1, 0);
	nmp()->nm_wsize = 8192;
	for (auto cs : cases) {
		on = [&](const Call &c) -> std::optional<Bytes> {
			if (c.proc != V3_WRITE)
				return std::nullopt;
			return write_reply(cs.count, 2, 7);
		};
		Buf b(8192, 0, UIO_WRITE, proc());
		int mode = NFSV3WRITE_FILESYNC;
		bool stale = false;
		EXPECT_EQ(nfs_writerpc(vp, &b.uio, &mode, false, &stale), cs.error) << cs.count;
		EXPECT_EQ(b.uio.uio_resid, 8192u) << cs.count;
		EXPECT_EQ(b.uio.uio_offset, 0) << cs.count;
	}
	vput(vp);
}

TEST_F(Rw, CommitNeedsAVerifierAndReportsANewOne)
{
	start(true);
	struct vnode *vp = node(kFile, 1, 100);
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc != V3_COMMIT)
			return std::nullopt;
		XdrOut o;
		o.u32(0).u32(0).u32(0).u32(5).u32(5);
		return o.b;
	};
	EXPECT_EQ(nfs_commit(vp, 0, 100, proc()), 0);
	EXPECT_TRUE(data.empty());
	nmp()->nm_iflag |= NFSMNT_HASWRITEVERF;
	std::memcpy(nmp()->nm_verf, "\0\0\0\5\0\0\0\5", 8);
	EXPECT_EQ(nfs_commit(vp, 1ll << 33, 100, proc()), 0);
	ASSERT_EQ(data.size(), 1u);
	EXPECT_EQ(word(data[0].args, 36), 2u);	/* offset, high word first */
	EXPECT_EQ(word(data[0].args, 44), 100u);
	std::memcpy(nmp()->nm_verf, "\0\0\0\6\0\0\0\6", 8);
	EXPECT_EQ(nfs_commit(vp, 0, 100, proc()), NFSERR_STALEWRITEVERF);
	EXPECT_NE(nmp()->nm_iflag & NFSMNT_STALEWRITEVERF, 0u);
	EXPECT_EQ(std::memcmp(nmp()->nm_verf, "\0\0\0\5\0\0\0\5", 8), 0);
	vput(vp);
}

TEST_F(Rw, ReadlinkTakesAtMost1024Bytes)
{
	struct Case {
		bool v3;
		size_t len;
		int error;
	} cases[] = {{false, 1024, 0}, {false, 1025, EBADRPC}, {true, 1024, 0},
	    {true, 1025, ENAMETOOLONG}};
	for (auto cs : cases) {
		SCOPED_TRACE(cs.len);
		if (m == nullptr)
			start(cs.v3);
		v3 = cs.v3;
		if (cs.v3)
			nmp()->nm_flag |= NFSMNT_NFSV3;
		else
			nmp()->nm_flag &= ~NFSMNT_NFSV3;
		Bytes fh = cs.v3 ? Bytes(32, 0x60) : Bytes(32, 0x61);
		struct vnode *vp = node(fh, 5, cs.len);
		on = [&](const Call &c) -> std::optional<Bytes> {
			if (c.proc != (cs.v3 ? V3_READLINK : V2_READLINK))
				return std::nullopt;
			XdrOut o;
			o.u32(0);
			if (cs.v3)
				o.u32(0);
			o.opaque(Bytes(cs.len, 'l'));
			return o.b;
		};
		Buf b(2048, 0, UIO_READ, proc());
		EXPECT_EQ(nfs_readlinkrpc(vp, &b.uio, cred()), cs.error);
		if (cs.error == 0)
			EXPECT_EQ(b.uio.uio_resid, 2048u - cs.len);
		else
			EXPECT_EQ(b.uio.uio_resid, 2048u);
		vput(vp);
	}
}

/* The records of a block as the buffer layer sees them. */
struct Rec {
	uint32_t fileno;
	uint16_t reclen;
	uint8_t type;
	std::string name;
	uint64_t cookie;
};

std::vector<Rec>
records(const std::vector<char> &blk, size_t valid)
{
	std::vector<Rec> out;
	size_t at = 0;
	while (at + 8 <= valid) {
		Rec r;
		std::memcpy(&r.fileno, &blk[at], 4);
		std::memcpy(&r.reclen, &blk[at + 4], 2);
		r.type = (uint8_t)blk[at + 6];
		if (r.reclen == 0 || at + r.reclen > valid)
			break;
		r.name.assign(&blk[at + 8], (uint8_t)blk[at + 7]);
		r.cookie = nfs_getcookie(&blk[at], r.reclen);
		out.push_back(r);
		at += r.reclen;
	}
	return out;
}

/* A version 2 READDIR reply: entries (file number, name, cookie) and the end mark. */
Bytes
readdir2(const std::vector<std::pair<std::string, uint32_t>> &ents, bool eof)
{
	XdrOut o;
	o.u32(0);
	uint32_t n = 1;
	for (auto &e : ents)
		o.u32(1).u32(n++).str(e.first).u32(e.second);
	o.u32(0).u32(eof ? 1 : 0);
	return o.b;
}

TEST_F(Rw, DirectoryRecordsFillFragmentsAndEndWithTheirCookies)
{
	start(false);
	struct vnode *dvp = node(Bytes(32, 0x70), 2, 512);
	nmp()->nm_readdirsize = 8192;
	/* 15 names of 4 bytes fill 480 bytes; a 27-byte name needs 48 more. */
	std::vector<std::pair<std::string, uint32_t>> ents;
	for (int i = 0; i < 15; i++)
		ents.push_back({"n" + std::to_string(100 + i), (uint32_t)(10 + i)});
	ents.push_back({std::string(27, 'L'), 99});
	ents.push_back({"abc", 100});
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc != V2_READDIR)
			return std::nullopt;
		return readdir2(ents, true);
	};
	Buf b(NFS_DIRCACHEBLK, 0, UIO_READ, proc());
	ASSERT_EQ(nfs_readdirrpc(dvp, &b.uio, cred()), 0);
	ASSERT_EQ(data.size(), 1u);
	std::vector<Rec> r = records(b.b, NFS_DIRCACHEBLK - b.uio.uio_resid);
	ASSERT_EQ(r.size(), 17u);
	EXPECT_EQ(r[0].reclen, 32u);
	EXPECT_EQ(r[13].reclen, 32u);
	EXPECT_EQ(r[14].reclen, 32u + 32u);	/* lengthened to the fragment's end */
	EXPECT_EQ(r[14].cookie, 24u);		/* its cookie moved with its end */
	EXPECT_EQ(r[15].reclen, 48u);		/* at the next fragment */
	EXPECT_EQ(r[15].name, std::string(27, 'L'));
	EXPECT_EQ(r[16].reclen, 512u - 48u);	/* "abc" (24) grown to the fragment's end */
	EXPECT_EQ(r[16].cookie, 100u);
	EXPECT_EQ(b.uio.uio_resid, 8192u - 1024u);
	EXPECT_EQ(b.uio.uio_offset, 100);
	EXPECT_NE(VTONFS(dvp)->n_flag & NEOFVALID, 0);
	EXPECT_EQ(VTONFS(dvp)->n_direofoffset, 100u);
	vput(dvp);
}

TEST_F(Rw, DirectoryBlockEndsWhereTheRoomDoesAndAtAnEmptyReply)
{
	start(false);
	struct vnode *dvp = node(Bytes(32, 0x71), 2, 512);
	nmp()->nm_readdirsize = 8192;
	/* Names of 255 bytes take 280 each, one per fragment: the block holds 16. */
	std::vector<std::pair<std::string, uint32_t>> ents;
	for (int i = 0; i < 20; i++)
		ents.push_back({std::string(254, 'a') + (char)('a' + i), (uint32_t)(1000 + i)});
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc != V2_READDIR)
			return std::nullopt;
		return readdir2(ents, false);
	};
	Buf b(NFS_DIRCACHEBLK, 0, UIO_READ, proc());
	ASSERT_EQ(nfs_readdirrpc(dvp, &b.uio, cred()), 0);
	EXPECT_EQ(data.size(), 1u);
	std::vector<Rec> r = records(b.b, NFS_DIRCACHEBLK - b.uio.uio_resid);
	ASSERT_EQ(r.size(), 16u);
	EXPECT_EQ(b.uio.uio_offset, 1015);	/* the last stored record's cookie */
	EXPECT_EQ(VTONFS(dvp)->n_flag & NEOFVALID, 0);

	/* A reply with nothing and no end on an empty block is the end of the directory. */
	data.clear();
	VTONFS(dvp)->n_flag &= ~NEOFVALID;
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc != V2_READDIR)
			return std::nullopt;
		return readdir2({}, false);
	};
	Buf e(NFS_DIRCACHEBLK, 5, UIO_READ, proc());
	ASSERT_EQ(nfs_readdirrpc(dvp, &e.uio, cred()), 0);
	EXPECT_EQ(data.size(), 1u);
	EXPECT_EQ(e.uio.uio_resid, (uint32_t)NFS_DIRCACHEBLK);
	EXPECT_NE(VTONFS(dvp)->n_flag & NEOFVALID, 0);
	EXPECT_EQ(VTONFS(dvp)->n_direofoffset, 5u);
	vput(dvp);
}

TEST_F(Rw, AnEmptyReplyAfterEntriesEndsTheBlockButNotTheDirectory)
{
	start(false);
	struct vnode *dvp = node(Bytes(32, 0x72), 2, 512);
	nmp()->nm_readdirsize = 1024;
	int n = 0;
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc != V2_READDIR)
			return std::nullopt;
		if (n++ == 0)
			return readdir2({{"one", 1}}, false);
		return readdir2({}, false);
	};
	Buf b(NFS_DIRCACHEBLK, 0, UIO_READ, proc());
	ASSERT_EQ(nfs_readdirrpc(dvp, &b.uio, cred()), 0);
	EXPECT_EQ(data.size(), 2u);
	EXPECT_EQ(b.uio.uio_offset, 1);
	EXPECT_EQ(VTONFS(dvp)->n_flag & NEOFVALID, 0);
	vput(dvp);
}

TEST_F(Rw, BadNameLengthsAreRefused)
{
	start(false);
	struct vnode *dvp = node(Bytes(32, 0x73), 2, 512);
	for (uint32_t len : {0u, 256u}) {
		on = [&](const Call &c) -> std::optional<Bytes> {
			if (c.proc != V2_READDIR)
				return std::nullopt;
			XdrOut o;
			o.u32(0).u32(1).u32(5).u32(len).raw(Bytes(len > 0 ? 256 : 0, 'z')).u32(1);
			o.u32(0).u32(1);
			return o.b;
		};
		Buf b(NFS_DIRCACHEBLK, 0, UIO_READ, proc());
		EXPECT_EQ(nfs_readdirrpc(dvp, &b.uio, cred()), EBADRPC) << len;
	}
	vput(dvp);
}

TEST_F(Rw, Version3CookiesGoBackAsTheyCameWithTheVerifier)
{
	start(true);
	struct vnode *dvp = node(Bytes(32, 0x74), 2, 512);
	nmp()->nm_readdirsize = 8192;
	int n = 0;
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc != V3_READDIR)
			return std::nullopt;
		XdrOut o;
		o.u32(0).u32(0).u32(0xabcd).u32(0x1234);	/* no attributes, the verifier */
		if (n++ == 0)
			o.u32(1).u64(5).str("f").u32(0x11223344).u32(0x55667788).u32(0).u32(0);
		else
			o.u32(0).u32(1);
		return o.b;
	};
	Buf b(NFS_DIRCACHEBLK, 0, UIO_READ, proc());
	ASSERT_EQ(nfs_readdirrpc(dvp, &b.uio, cred()), 0);
	ASSERT_EQ(data.size(), 2u);
	EXPECT_EQ(word(data[0].args, 36), 0u);
	EXPECT_EQ(word(data[0].args, 52), 8192u);	/* the directory count */
	/* The second call carries the first's cookie words and verifier as received. */
	EXPECT_EQ(word(data[1].args, 36), 0x11223344u);
	EXPECT_EQ(word(data[1].args, 40), 0x55667788u);
	EXPECT_EQ(word(data[1].args, 44), 0xabcdu);
	EXPECT_EQ(word(data[1].args, 48), 0x1234u);
	vput(dvp);
}

/*
 * READDIRPLUS: each entry's node gets the attributes that came with it and its record the
 * type byte of its kind; short names go into the name cache; a node another holds locked
 * is passed over rather than waited for.
 */
TEST_F(Rw, ReaddirplusLoadsNodesTypesAndShortNamesButWaitsForNoLockedNode)
{
	start(true);
	struct vnode *dvp = node(Bytes(32, 0x78), 2, 512);
	nmp()->nm_readdirsize = 8192;
	const Bytes fsub(32, 0x79), ffile(32, 0x7a), flong(32, 0x7b), fheld(32, 0x7c);
	const std::string longname(40, 'q');
	auto fattr = [](uint32_t type, uint64_t size, uint64_t fileid) {
		Attr a;
		a.type = type;
		a.size = size;
		a.fileid = fileid;
		return nfsworld::fattr3(a);
	};
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc != V3_READDIRPLUS)
			return std::nullopt;
		XdrOut o;
		o.u32(0).u32(0).u32(1).u32(2);		/* no directory attributes, the verifier */
		auto ent = [&](uint64_t id, const std::string &n, const Bytes &fh, uint32_t type,
		    uint64_t size) {
			o.u32(1).u64(id).str(n).u64(id * 10).u32(1).raw(fattr(type, size, id))
			    .u32(1).opaque(fh);
		};
		ent(11, "sub", fsub, 2, 1024);
		ent(12, "file", ffile, 1, 777);
		ent(13, longname, flong, 1, 5);
		ent(14, "held", fheld, 1, 999);
		o.u32(0).u32(1);
		return o.b;
	};
	/* "held" is a node someone else has locked (its size 3 as loaded before). */
	bool release = false;
	struct vnode *heldvp = nullptr;
	run([&] {
		heldvp = node(fheld, 1, 3);
		while (!release)
			(void)tsleep(&release, PWAIT, "hold", 0);
		vput(heldvp);
	});
	settle();
	ASSERT_NE(heldvp, nullptr);

	Buf b(NFS_DIRCACHEBLK, 0, UIO_READ, proc());
	ASSERT_EQ(nfs_readdirplusrpc(dvp, &b.uio, cred()), 0);
	ASSERT_EQ(data_calls(V3_READDIRPLUS).size(), 1u);
	std::vector<Rec> r = records(b.b, NFS_DIRCACHEBLK - b.uio.uio_resid);
	ASSERT_EQ(r.size(), 4u);
	EXPECT_EQ(r[0].name, "sub");
	EXPECT_EQ(r[0].type, 4);	/* a directory */
	EXPECT_EQ(r[1].type, 8);	/* a regular file */
	EXPECT_EQ(r[2].type, 8);
	EXPECT_EQ(r[3].name, "held");
	EXPECT_EQ(r[3].type, 0);	/* not loaded: unknown */
	EXPECT_EQ(VTONFS(heldvp)->n_size, 3);
	release = true;
	wakeup(&release);
	settle();

	/* The loaded nodes: their attributes from the reply; the short names cached. */
	struct nfsnode *np = nullptr;
	ASSERT_EQ(nfs_nget1(m, ffile.data(), 32, &np, 0), 0);
	EXPECT_EQ(np->n_size, 777);
	vput(NFSTOV(np));
	struct vnode *found = nullptr;
	struct name_component cn;
	std::memset(&cn, 0, sizeof cn);
	for (const std::string &n : { std::string("file"), std::string("sub"), longname }) {
		cn.name_ptr = const_cast<char *>(n.c_str());
		cn.name_len = (int)n.size();
		const char *ep = cn.name_ptr + cn.name_len;
		cn.hash = namei_hash(cn.name_ptr, &ep);
		found = nullptr;
		const int hit = cache_lookup_raw(dvp, &found, &cn);
		if (n == longname) {
			EXPECT_NE(hit, 0) << n;
		} else {
			EXPECT_EQ(hit, 0) << n;
			EXPECT_NE(found, nullptr) << n;
			if (found != nullptr)
				vrele(found);
		}
	}
	vput(dvp);
}

TEST_F(Rw, ReaddirHandsOutWholeFragmentsOnly)
{
	start(false);
	struct vnode *dvp = node(Bytes(32, 0x75), 2, 512);
	nmp()->nm_readdirsize = 8192;
	std::vector<std::pair<std::string, uint32_t>> ents;
	for (int i = 0; i < 40; i++)
		ents.push_back({"name" + std::to_string(10 + i), (uint32_t)(i + 1)});
	on = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc == V2_READDIR)
			return readdir2(ents, true);
		return std::nullopt;
	};
	VTONFS(dvp)->n_attrstamp = 0;
	Buf b(1000, 0, UIO_READ, proc());
	int eof = 0;
	ASSERT_EQ(VOP_READDIR(dvp, &b.uio, cred(), &eof, nullptr, nullptr), 0);
	EXPECT_LE(1000u - b.uio.uio_resid, 512u);
	EXPECT_GE(b.uio.uio_resid, 488u);
	EXPECT_EQ(eof, 0);
	Buf s(511, 0, UIO_READ, proc());
	EXPECT_EQ(VOP_READDIR(dvp, &s.uio, cred(), &eof, nullptr, nullptr), EINVAL);
	vput(dvp);
}

/*
 * A caller that maps byte offsets through bmap counts blocks of the mount's I/O size:
 * each block must come back at its own byte offset, before and after a statvfs.
 */
TEST_F(Rw, BmapBlocksOfTheMountsIoSizeLandAtTheirOffsets)
{
	start(true);
	struct vnode *vp = node(kFile, 1, 1 << 20);
	for (int pass = 0; pass < 2; pass++) {
		SCOPED_TRACE(pass);
		if (pass == 1) {
			struct statvfs sb {};
			ASSERT_EQ(m->mnt_op->vfs_statvfs(m, &sb, proc()), 0);
		}
		uint32_t iosize = m->mnt_stat.f_iosize;
		ASSERT_GT(iosize, 0u);
		for (uint64_t off : {0ull, 65536ull, 196608ull}) {
			struct vnode *dev = nullptr;
			vx::daddr_t bn = -1;
			ASSERT_EQ(VOP_BMAP(vp, (vx::daddr_t)(off / iosize), &dev, &bn, nullptr), 0);
			EXPECT_EQ(dev, vp);
			EXPECT_EQ((uint64_t)bn * 512, off);
		}
	}
	vput(vp);
}

TEST_F(Rw, BmapShiftsByTheTwoBlockShiftsAndCloseOfACleanFileSendsNothing)
{
	start(true);
	struct vnode *vp = node(kFile, 1, 100);
	m->mnt_fs_bshift = 13;
	m->mnt_dev_bshift = 9;
	struct vnode *dev = nullptr;
	vx::daddr_t bn = 0;
	int run = 0;
	ASSERT_EQ(VOP_BMAP(vp, 3, &dev, &bn, &run), 0);
	EXPECT_EQ(dev, vp);
	EXPECT_EQ(bn, 48);
	EXPECT_EQ(run, 1048576);

	/* Opens by two users: the last one's credential carries the data calls. */
	struct ucred *other = crdup(cred());
	other->cr_uid = 4321;
	ASSERT_EQ(VOP_OPEN(vp, FREAD, cred(), proc()), 0);
	ASSERT_EQ(VOP_OPEN(vp, FREAD, other, proc()), 0);
	EXPECT_EQ(VTONFS(vp)->n_rcred, other);
	EXPECT_EQ(VTONFS(vp)->n_attrstamp, 0);
	size_t n = calls.size();
	ASSERT_EQ(VOP_CLOSE(vp, FREAD, cred(), proc()), 0);
	EXPECT_EQ(calls.size(), n);
	crfree(other);
	vput(vp);
}

/*
 * The page-cache path against a small file model on the server: WRITE stores (unstable
 * data stays pending until a COMMIT with the same verifier), COMMIT keeps it, and a
 * verifier change loses what was pending, as a server restart does. The completion of
 * asynchronous page writes runs on an LWP of its own, as "aiodoned" does.
 */
struct Pages : Rw {
	Bytes file;		/* what survives on the server */
	std::vector<std::pair<uint64_t, Bytes>> pending;	/* written unstable */
	uint32_t verf = 7;
	uint32_t mtime = 1600000000;	/* the file's modification time in every reply */
	bool lose_next_commit = false;
	size_t writes = 0, unstable_writes = 0, commits = 0, reads = 0;
	uint64_t bytes_written = 0;
	bool stop = false;

	void store(uint64_t off, const Bytes &b)
	{
		if (file.size() < off + b.size())
			file.resize(off + b.size());
		std::memcpy(&file[off], b.data(), b.size());
	}

	void model(struct vnode *vp)
	{
		on = [this, vp](const Call &c) -> std::optional<Bytes> {
			XdrIn in(c.args);
			Bytes fh = in.opaque(64);
			if (fh != kFile)
				return std::nullopt;
			Attr a;
			a.type = 1;
			a.mtime = mtime;
			XdrOut o;
			switch (c.proc) {
			case V3_WRITE: {
				uint64_t off = in.u64();
				uint32_t cnt = in.u32();
				uint32_t stable = in.u32();
				Bytes b = in.opaque(1 << 20);
				EXPECT_EQ(b.size(), cnt);
				writes++;
				bytes_written += cnt;

				if (stable == 0) {
					unstable_writes++;
					pending.push_back({off, b});
				} else {
					store(off, b);
				}
				a.size = file.size();
				for (auto &pw : pending)
					if (pw.first + pw.second.size() > a.size)
						a.size = pw.first + pw.second.size();
				o.u32(0).u32(0).u32(1).raw(nfsworld::fattr3(a));
				o.u32(cnt).u32(stable == 0 ? 0 : 2).u32(verf).u32(verf);
				return o.b;
			}
			case V3_COMMIT:
				commits++;
				if (lose_next_commit) {
					lose_next_commit = false;
					pending.clear();
					verf++;
				} else {
					for (auto &pw : pending)
						store(pw.first, pw.second);
					pending.clear();
				}
				a.size = file.size();
				o.u32(0).u32(0).u32(1).raw(nfsworld::fattr3(a)).u32(verf).u32(verf);
				return o.b;
			case V3_READ: {
				uint64_t off = in.u64();
				uint32_t cnt = in.u32();
				reads++;
				Bytes b;
				if (off < file.size())
					b.assign(file.begin() + (long)off,
					    file.begin() + (long)std::min<uint64_t>(file.size(), off + cnt));
				a.size = file.size();
				o.u32(0).u32(1).raw(nfsworld::fattr3(a)).u32((uint32_t)b.size())
				    .u32(off + b.size() >= file.size()).opaque(b);
				return o.b;
			}
			case 1:	/* GETATTR */
				a.size = file.size();
				o.u32(0).raw(nfsworld::fattr3(a));
				return o.b;
			default:
				return std::nullopt;
			}
		};
		(void)vp;
		/* The completion of asynchronous page writes. */
		run([this] {
			for (;;) {
				int s = spltty();
				while (tailq_first(&uvm.aio_done) == nullptr && !stop)
					(void)tsleep(&uvm.aiodone_chan, PVM, "aiodoned", 0);
				if (stop && tailq_first(&uvm.aio_done) == nullptr) {
					splx(s);
					return;
				}
				struct buf *bp = tailq_first(&uvm.aio_done);
				tailq_remove(&uvm.aio_done, bp, &buf::b_freelist);
				splx(s);
				(*bp->b_iodone)(bp);
			}
		});
		settle();
	}

	void TearDown() override
	{
		stop = true;
		wakeup(&uvm.aiodone_chan);
		settle();
		Rw::TearDown();
	}

	int write(struct vnode *vp, const Bytes &b, off_t off, int ioflag)
	{
		Buf u(b.size(), off, UIO_WRITE, proc());
		std::memcpy(u.b.data(), b.data(), b.size());
		return VOP_WRITE(vp, &u.uio, ioflag, cred());
	}
};

Bytes
pattern(size_t n, int seed)
{
	Bytes b(n);
	for (size_t i = 0; i < n; i++)
		b[i] = (uint8_t)((i * 7 + (size_t)seed) >> 3);
	return b;
}

TEST_F(Pages, AMegabyteGoesOutUnstableInWriteSizePiecesAndCloseCommitsIt)
{
	start(true);
	struct vnode *vp = node(kFile, 1, 0);
	nmp()->nm_wsize = 8192;
	model(vp);
	Bytes b = pattern(1 << 20, 1);
	ASSERT_EQ(VOP_OPEN(vp, FWRITE, cred(), proc()), 0);
	ASSERT_EQ(write(vp, b, 0, 0), 0);
	EXPECT_EQ(reads, 0u);			/* whole new pages are not read first */
	ASSERT_EQ(VOP_CLOSE(vp, FWRITE, cred(), proc()), 0);
	settle();
	EXPECT_GE(writes, (size_t)(1 << 20) / 8192);
	EXPECT_EQ(unstable_writes, writes);	/* asynchronous pushes of version 3 */
	for (auto &c : data_calls(V3_WRITE))
		EXPECT_LE(word(c.args, 44), 8192u);
	EXPECT_GE(commits, 1u);
	EXPECT_TRUE(pending.empty());
	EXPECT_EQ(file, b);
	EXPECT_EQ(VTONFS(vp)->n_flag & NMODIFIED, 0);
	vput(vp);
}

TEST_F(Pages, ACommitWithANewVerifierMakesEveryPageGoOutAgain)
{
	start(true);
	struct vnode *vp = node(kFile, 1, 0);
	nmp()->nm_wsize = 8192;
	model(vp);
	Bytes b = pattern(65536, 2);
	ASSERT_EQ(VOP_OPEN(vp, FWRITE, cred(), proc()), 0);
	ASSERT_EQ(write(vp, b, 0, 0), 0);
	lose_next_commit = true;
	ASSERT_EQ(VOP_CLOSE(vp, FWRITE, cred(), proc()), 0);
	settle();
	/* What the lost commit covered was sent once more, and nothing is lost. */
	EXPECT_GE(bytes_written, 2u * 65536u);
	EXPECT_GE(commits, 1u);
	EXPECT_EQ(file, b);
	vput(vp);
}

TEST_F(Pages, ReadingAtTheEndSendsNothingAndAFailedWriteIsReportedOnce)
{
	start(true);
	struct vnode *vp = node(kFile, 1, 0);
	model(vp);
	file = pattern(100, 3);
	VTONFS(vp)->n_attrstamp = 0;
	Buf r(50, 100, UIO_READ, proc());
	ASSERT_EQ(VOP_READ(vp, &r.uio, 0, cred()), 0);
	EXPECT_EQ(r.uio.uio_resid, 50u);
	EXPECT_EQ(reads, 0u);
	Buf all(100, 0, UIO_READ, proc());
	ASSERT_EQ(VOP_READ(vp, &all.uio, 0, cred()), 0);
	EXPECT_EQ(all.uio.uio_resid, 0u);
	EXPECT_EQ(reads, 1u);
	EXPECT_EQ(std::memcmp(all.b.data(), file.data(), 100), 0);

	/* A write-back that failed in the background: the next write says so, once. */
	VTONFS(vp)->n_flag |= NWRITEERR;
	VTONFS(vp)->n_error = ENOSPC;
	EXPECT_EQ(write(vp, pattern(10, 4), 0, 0), ENOSPC);
	EXPECT_EQ(write(vp, pattern(10, 4), 0, 0), 0);
	VTONFS(vp)->n_flag |= NWRITEERR;
	EXPECT_EQ(VOP_CLOSE(vp, FWRITE, cred(), proc()), ENOSPC);
	EXPECT_EQ(VOP_CLOSE(vp, FWRITE, cred(), proc()), 0);
	settle();
	vput(vp);
}

TEST_F(Pages, ReadingATextFileChangedOnTheServerKillsTheReader)
{
	start(true);
	struct vnode *vp = node(kFile, 1, 8192);
	model(vp);
	file = pattern(8192, 6);
	/* A program's text whose READ comes back with another modification time than the
	 * data was loaded at (the file changed on the server meanwhile): the reader is
	 * killed. */
	struct Row { bool text, stale, killed; } rows[] = {
		{ true, true, true }, { false, true, false }, { true, false, false },
	};
	for (const Row &r : rows) {
		ASSERT_EQ(nfs_vinvalbuf(vp, 0, cred(), proc(), 1), 0);
		vxhost::posted_signals().clear();
		if (r.text)
			vp->v_flag |= VTEXT;
		else
			vp->v_flag &= ~VTEXT;
		VTONFS(vp)->n_datamtime.tv_sec = VTONFS(vp)->n_vattr->va_mtime.tv_sec;
		VTONFS(vp)->n_datamtime.tv_nsec = VTONFS(vp)->n_vattr->va_mtime.tv_nsec;
		mtime = (uint32_t)VTONFS(vp)->n_vattr->va_mtime.tv_sec + (r.stale ? 100 : 0);
		VTONFS(vp)->n_attrstamp = (int32_t)vx::time.tv_sec;	/* no GETATTR first */
		const size_t before = reads;
		Buf u(4096, 0, UIO_READ, proc());
		ASSERT_EQ(VOP_READ(vp, &u.uio, 0, cred()), 0);
		EXPECT_GT(reads, before);
		EXPECT_EQ(std::memcmp(u.b.data(), file.data(), 4096), 0);
		int kills = 0;
		for (auto &ps : vxhost::posted_signals())
			kills += ps.signo == SIGKILL && ps.target == proc() && !ps.group;
		EXPECT_EQ(kills, r.killed ? 1 : 0) << r.text << r.stale;
	}
	EXPECT_NE(logged().find("Process killed due to text file modification\n"), std::string::npos);
	vp->v_flag &= ~VTEXT;
	vput(vp);
}

TEST_F(Pages, ReadFaultsOfAnUnmodifiedFileAreReadOnlyAndAWriteFaultLeavesTheCommitRanges)
{
	start(true);
	struct vnode *vp = node(kFile, 1, 16384);
	model(vp);
	file = pattern(16384, 7);
	VTONFS(vp)->n_attrstamp = (int32_t)vx::time.tv_sec;
	auto fault = [&](off_t off, int access, struct vm_page **pg) {
		int n = 1;
		return VOP_GETPAGES(vp, off, pg, &n, 0, access, 0, PGO_SYNCIO);
	};
	/* Unmodified: the page is mapped read-only, so a store faults again. */
	struct vm_page *pg = nullptr;
	ASSERT_EQ(fault(0, VM_PROT_READ, &pg), 0);
	ASSERT_NE(pg, nullptr);
	EXPECT_NE(pg->flags & PG_RDONLY, 0);
	uvm_page_unbusy(&pg, 1);
	/* Modified: read faults map writable pages. */
	VTONFS(vp)->n_flag |= NMODIFIED;
	pg = nullptr;
	ASSERT_EQ(fault(4096, VM_PROT_READ, &pg), 0);
	ASSERT_NE(pg, nullptr);
	EXPECT_EQ(pg->flags & PG_RDONLY, 0);
	uvm_page_unbusy(&pg, 1);
	/* A write fault takes its page out of both commit ranges and marks the node. */
	VTONFS(vp)->n_flag &= ~NMODIFIED;
	nfs_add_committed_range(vp, 8192, 8192);
	nfs_add_tobecommitted_range(vp, 8192, 8192);
	pg = nullptr;
	ASSERT_EQ(fault(8192, VM_PROT_WRITE, &pg), 0);
	ASSERT_NE(pg, nullptr);
	uvm_page_unbusy(&pg, 1);
	EXPECT_NE(VTONFS(vp)->n_flag & NMODIFIED, 0);
	EXPECT_FALSE(nfs_in_committed_range(vp, 8192, 4096));
	EXPECT_FALSE(nfs_in_tobecommitted_range(vp, 8192, 4096));
	EXPECT_TRUE(nfs_in_committed_range(vp, 12288, 4096));
	EXPECT_TRUE(nfs_in_tobecommitted_range(vp, 12288, 4096));
	VTONFS(vp)->n_flag &= ~NMODIFIED;
	ASSERT_EQ(nfs_vinvalbuf(vp, 0, cred(), proc(), 1), 0);
	vput(vp);
}

/* Raw transfers (a buffer of the caller's own pages) go straight to READ and WRITE, the
 * writes at the data-sync level, past the page cache. */
TEST_F(Pages, RawBuffersAreReadAndWrittenDirectlyAtDataSync)
{
	start(true);
	struct vnode *vp = node(kFile, 1, 16384);
	model(vp);
	file = pattern(16384, 8);
	std::vector<uint8_t> data(8192, 0xee);
	struct buf b;
	std::memset(&b, 0, sizeof b);
	b.b_flags = B_PHYS | B_READ | B_BUSY;
	b.b_vp = vp;
	b.b_data = reinterpret_cast<caddr_t>(data.data());
	b.b_bcount = 8192;
	b.b_blkno = 8192 / 512;
	ASSERT_EQ(nfs_doio(&b, proc()), 0);
	EXPECT_EQ(b.b_resid, 0);
	EXPECT_EQ(std::memcmp(data.data(), file.data() + 8192, 8192), 0);
	auto rd = data_calls(V3_READ);
	ASSERT_EQ(rd.size(), 1u);
	EXPECT_EQ(word(rd[0].args, 40), 8192u);		/* offset, low word */
	EXPECT_EQ(word(rd[0].args, 44), 8192u);		/* count */

	Bytes w = pattern(4096, 9);
	std::memcpy(data.data(), w.data(), w.size());
	std::memset(&b, 0, sizeof b);
	b.b_flags = B_PHYS | B_BUSY;
	b.b_vp = vp;
	b.b_data = reinterpret_cast<caddr_t>(data.data());
	b.b_bcount = 4096;
	b.b_blkno = 4096 / 512;
	vp->v_numoutput++;	/* counted as a writer's start counts it; biodone takes it back */
	ASSERT_EQ(nfs_doio(&b, proc()), 0);
	EXPECT_EQ(vp->v_numoutput, 0);
	auto wr = data_calls(V3_WRITE);
	ASSERT_EQ(wr.size(), 1u);
	EXPECT_EQ(word(wr[0].args, 40), 4096u);
	EXPECT_EQ(word(wr[0].args, 44), 4096u);
	EXPECT_EQ(word(wr[0].args, 48), 1u);		/* DATA_SYNC */
	EXPECT_EQ(std::memcmp(file.data() + 4096, w.data(), 4096), 0);
	EXPECT_TRUE(pending.empty());
	/* Nothing went through the page cache. */
	EXPECT_EQ(vp->v_uobj.uo_npages, 0);
	vput(vp);
}

/* The mount's nfsio threads run, each an LWP of a process of its own. */
struct Threads : Pages {
	std::vector<struct proc *> iods;

	void SetUp() override
	{
		Pages::SetUp();
		std::memset(nfs_asyncdaemon, 0, sizeof nfs_asyncdaemon);
		nfs_numasync = 0;
		nfs_niothreads = -1;	/* the first mount starts four */
		nfsworld::kthread_hook = [this](void (*func)(void *), void *arg, struct proc **newpp) {
			struct proc *q = spawn();
			iods.push_back(q);
			if (newpp != nullptr)
				*newpp = q;
			run_in(q, [func, arg] { func(arg); });
			return 0;
		};
	}
	void TearDown() override
	{
		nfs_niothreads = 0;
		nfs_getset_niothreads(1);
		(void)deliver_kills();
		EXPECT_EQ(nfs_numasync, 0);
		nfs_niothreads = -1;
		Pages::TearDown();
	}
};

TEST_F(Threads, TheWriteBehindGoesOutFromTheNfsioThreadsAndCloseCommitsIt)
{
	start(true);
	ASSERT_EQ(iods.size(), 4u);
	struct vnode *vp = node(kFile, 1, 0);
	nmp()->nm_wsize = 8192;
	model(vp);
	ASSERT_EQ(VOP_OPEN(vp, FWRITE, cred(), proc()), 0);
	/*
	 * The first 64 KB at once: a push walking the list of a small object waits for the
	 * pages it has just handed over, so the timed part comes when the file has more
	 * pages than four times a push's range and pushes look their pages up.
	 */
	Bytes b = pattern(64 * 1024 + 4 * 8192, 5);
	ASSERT_EQ(write(vp, Bytes(b.begin(), b.begin() + 64 * 1024), 0, 0), 0);
	settle();
	const size_t before = writes;
	/* Then the server answers each call 100 ticks late: a writer doing its own
	 * write-back would still be waiting when everything else has settled. */
	for (int i = 0; i < 32; i++)
		script.push_back({ nfsworld::Act::Delay, 100 });
	bool returned = false;
	int error = -1;
	run([&] {
		error = write(vp, Bytes(b.begin() + 64 * 1024, b.end()), 64 * 1024, 0);
		returned = true;
	});
	settle();
	EXPECT_TRUE(returned) << "the writer waited for the server";
	EXPECT_EQ(error, 0);
	/* The pushes at write-size boundaries were handed to the threads, which are still
	 * waiting for the answers; nothing is left queued. */
	int busy = 0;
	for (int i = 0; i < 4; i++)
		busy += nfs_asyncdaemon[i].nid_mount == nmp();
	EXPECT_GE(busy, 1);
	EXPECT_EQ(nmp()->nm_bufqiods, busy);
	EXPECT_EQ(nmp()->nm_bufqlen, 0);
	ticks(32 * 100 + 50);
	settle();
	EXPECT_GE(writes - before, 3u);
	EXPECT_EQ(unstable_writes, writes);
	/* Every thread is idle again. */
	for (int i = 0; i < 4; i++) {
		EXPECT_NE(nfs_asyncdaemon[i].nid_proc, nullptr);
		EXPECT_EQ(nfs_asyncdaemon[i].nid_want, nfs_asyncdaemon[i].nid_proc);
		EXPECT_EQ(nfs_asyncdaemon[i].nid_mount, nullptr);
	}
	EXPECT_EQ(nmp()->nm_bufqiods, 0);
	script.clear();
	ASSERT_EQ(VOP_CLOSE(vp, FWRITE, cred(), proc()), 0);
	settle();
	EXPECT_GE(commits, 1u);
	EXPECT_TRUE(pending.empty());
	EXPECT_EQ(file, b);
	EXPECT_EQ(VTONFS(vp)->n_flag & NMODIFIED, 0);
	vput(vp);
}

} // namespace
