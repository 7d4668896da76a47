// Mounting an export over local datagram and stream sockets against the scripted
// server: the arguments and their limits, FSINFO's sizes, statvfs in both versions,
// get-arguments and updates, unmount and the statistics through sysctl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_switch.h"

#include "nfs_world.h"

#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "kern/signal.h"
#include "kern/proc.h"
#include "kern/lwp.h"
#include "kern/systm.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"

using namespace vx;
using nfsworld::NfsWorld;

namespace {

// Adds nothing to NfsWorld; the separate type only gives these tests a suite name of their own.
struct NfsMount : NfsWorld {};

TEST_F(NfsMount, Version3DatagramMountReadsTheRootAndFsinfoOnStatvfs)
{
	serve(SOCK_DGRAM);
	struct vx::mount *m;
	ASSERT_EQ(mount(args(SOCK_DGRAM, NFSMNT_NFSV3), &m), 0);
	ASSERT_FALSE(calls.empty());
	EXPECT_EQ(calls[0].proc, 1u);	/* GETATTR of the root */
	EXPECT_EQ(calls[0].vers, 3u);
	EXPECT_EQ(rootvp()->v_type, VDIR);
	/* The defaults before FSINFO. */
	EXPECT_EQ(nmp()->nm_rsize, 8192);
	// Timer ticks at 100 a second: 300 is 3 seconds.
	EXPECT_EQ(nmp()->nm_timeo, 300);
	EXPECT_EQ(nmp()->nm_retry, 10);
	EXPECT_EQ(nmp()->nm_deadthresh, 9);

	struct statvfs sb {};
	// The server reports bytes and the results are counted in units of 512, so 1000 blocks stand
	// for 512000 bytes. The reserve is not sent at all: it is free less available, 600 - 500 =
	// 100.
	ASSERT_EQ(m->mnt_op->vfs_statvfs(m, &sb, proc()), 0);
	EXPECT_EQ(sb.f_bsize, 512u);
	EXPECT_EQ(sb.f_frsize, 512u);
	EXPECT_EQ(sb.f_blocks, 1000u);
	EXPECT_EQ(sb.f_bfree, 600u);
	EXPECT_EQ(sb.f_bavail, 500u);
	EXPECT_EQ(sb.f_bresvd, 100u);
	EXPECT_EQ(sb.f_files, 300u);
	EXPECT_EQ(sb.f_ffree, 200u);
	EXPECT_EQ(sb.f_favail, 200u);
	EXPECT_EQ(sb.f_namemax, 255u);
	EXPECT_STREQ(sb.f_mntfromname, "server:/export");
	EXPECT_EQ(nmp()->nm_iflag & NFSMNT_GOTFSINFO, (uint32_t)NFSMNT_GOTFSINFO);
	/* rtpref 32768 is above the default 8192: the default stays. */
	EXPECT_EQ(nmp()->nm_rsize, 8192);
	/* 2^40 from the server is not below the ceiling 2^40 - 1. */
	EXPECT_EQ(nmp()->nm_maxfilesize, (1ull << 40) - 1);
	EXPECT_EQ(nfsstats.rpccnt[NFSPROC_FSSTAT], 1u);
	// The mount's cookie heuristic has already sent an FSINFO, so a count of 1 also shows that
	// statvfs does not send a second one.
	EXPECT_EQ(nfsstats.rpccnt[NFSPROC_FSINFO], 1u);

	EXPECT_EQ(unmount(m), 0);
}

TEST_F(NfsMount, Version2StreamMountStatvfsTakesTheServersBlockSize)
{
	serve(SOCK_STREAM);
	struct vx::mount *m;
	// Without NFSMNT_NFSV3 in the flags the mount speaks version 2.
	ASSERT_EQ(mount(args(SOCK_STREAM, 0), &m), 0);
	EXPECT_NE(nmp()->nm_so, nullptr);	/* connected by the root's GETATTR */
	// Only the root's GETATTR: the FSINFO and READDIR that follow it on a version 3 mount are not
	// sent here.
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].vers, 2u);
	EXPECT_EQ(calls[0].proc, 1u);
	// Version 2 carries file sizes in 32 bits, which sets this ceiling.
	EXPECT_EQ(nmp()->nm_maxfilesize, 0xffffffffull);
	struct statvfs sb {};
	sb.f_bresvd = 77;	/* version 2 carries none: left as given */
	ASSERT_EQ(m->mnt_op->vfs_statvfs(m, &sb, proc()), 0);
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[1].proc, 17u);	/* STATFS in version 2's numbering */
	EXPECT_EQ(sb.f_bsize, 512u);
	// The fragment size is the server's own block size, and the block counts below are in that
	// unit; f_bsize stays 512 as in version 3.
	EXPECT_EQ(sb.f_frsize, 1024u);
	EXPECT_EQ(sb.f_blocks, 4000u);
	EXPECT_EQ(sb.f_bfree, 3000u);
	EXPECT_EQ(sb.f_bavail, 2500u);
	EXPECT_EQ(sb.f_bresvd, 77u);
	// A version 2 STATFS reply has no file counts, so both fields are 0.
	EXPECT_EQ(sb.f_files, 0u);
	EXPECT_EQ(sb.f_ffree, 0u);
	EXPECT_EQ(sb.f_iosize, 8192u);
	EXPECT_EQ(unmount(m), 0);
}

/* Arguments and what the mount keeps of them (-1: the default). */
struct ArgRow {
	const char *what;
	int sotype, flags;
	// Copied into nfs_args as they stand; the row's flags decide whether a value counts. A group
	// limit of 0, for example, leaves the default 16 without NFSMNT_MAXGRPS but gives 0 with it.
	int rsize, wsize, readdirsize, timeo, retrans, leaseterm, deadthresh, maxgrps, readahead;
	int want_rsize, want_wsize, want_readdirsize, want_timeo, want_retry, want_lease,
	    want_dead, want_grps, want_ra;
	int want_flags_cleared;	/* flags the mount must not keep */
};

struct NfsArgs : NfsWorld {
	void check_rows(int type);
};

// Mounts, compares and unmounts once for each row of the given socket type, all against one
// server. It returns void because the ASSERT macros need that; a failed one leaves the function,
// so the remaining rows are not tried.
void
NfsArgs::check_rows(int type)
{
	const int V3 = NFSMNT_NFSV3, R = NFSMNT_RSIZE, W = NFSMNT_WSIZE, D = NFSMNT_READDIRSIZE,
	    T = NFSMNT_TIMEO, X = NFSMNT_RETRANS, L = NFSMNT_LEASETERM, DT = NFSMNT_DEADTHRESH,
	    G = NFSMNT_MAXGRPS, RA = NFSMNT_READAHEAD;
	// Transfer sizes are capped by version and socket: 65536 becomes 8192 in version 2, 32768 on
	// version 3 datagrams and stays 65536 on a stream. They are then cut down to a block size,
	// 1500 to 1024 and 1000 to 512, but never below 512, so 100 gives 512. A directory size that
	// is not given follows a given read size; a given one is bounded by itself, 20000 to 8192 even
	// with a read size of 16384.
	const ArgRow rows[] = {
	    {"v3 udp 64k read", SOCK_DGRAM, V3 | R, 65536, 0, 0, 0, 0, 0, 0, 0, 0,
	     32768, 8192, 32768, 300, 10, 30, 9, 16, 2, 0},
	    {"v3 tcp 64k read", SOCK_STREAM, V3 | R, 65536, 0, 0, 0, 0, 0, 0, 0, 0,
	     65536, 8192, 65536, 300, 10, 30, 9, 16, 2, 0},
	    {"v2 64k read and write", SOCK_DGRAM, R | W, 65536, 65536, 0, 0, 0, 0, 0, 0, 0,
	     8192, 8192, 8192, 300, 10, 30, 9, 16, 2, 0},
	    {"read 100", SOCK_DGRAM, V3 | R, 100, 0, 0, 0, 0, 0, 0, 0, 0,
	     512, 8192, 512, 300, 10, 30, 9, 16, 2, 0},
	    {"read 1000 write 1500", SOCK_DGRAM, V3 | R | W, 1000, 1500, 0, 0, 0, 0, 0, 0, 0,
	     512, 1024, 512, 300, 10, 30, 9, 16, 2, 0},
	    {"read 0 keeps the default", SOCK_DGRAM, V3 | R, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	     8192, 8192, 8192, 300, 10, 30, 9, 16, 2, 0},
	    {"read 16k, directory size 20000", SOCK_DGRAM, V3 | R | D, 16384, 0, 20000, 0, 0, 0, 0,
	     0, 0, 16384, 8192, 8192, 300, 10, 30, 9, 16, 2, 0},
	    {"directory size 1000", SOCK_DGRAM, V3 | D, 0, 0, 1000, 0, 0, 0, 0, 0, 0,
	     8192, 8192, 512, 300, 10, 30, 9, 16, 2, 0},
	    {"timeout 5 tenths", SOCK_DGRAM, V3 | T, 0, 0, 0, 5, 0, 0, 0, 0, 0,
	     8192, 8192, 8192, 100, 10, 30, 9, 16, 2, 0},
	    {"timeout 700 tenths", SOCK_DGRAM, V3 | T, 0, 0, 0, 700, 0, 0, 0, 0, 0,
	     8192, 8192, 8192, 6000, 10, 30, 9, 16, 2, 0},
	    {"timeout 25 tenths", SOCK_DGRAM, V3 | T, 0, 0, 0, 25, 0, 0, 0, 0, 0,
	     8192, 8192, 8192, 250, 10, 30, 9, 16, 2, 0},
	    {"retry 1 ignored", SOCK_DGRAM, V3 | X, 0, 0, 0, 0, 1, 0, 0, 0, 0,
	     8192, 8192, 8192, 300, 10, 30, 9, 16, 2, 0},
	    {"retry 200", SOCK_DGRAM, V3 | X, 0, 0, 0, 0, 200, 0, 0, 0, 0,
	     8192, 8192, 8192, 300, 100, 30, 9, 16, 2, 0},
	    {"lease 1 and dead 0 ignored", SOCK_DGRAM, V3 | L | DT, 0, 0, 0, 0, 0, 1, 0, 0, 0,
	     8192, 8192, 8192, 300, 10, 30, 9, 16, 2, 0},
	    {"lease 61 and dead 10 ignored", SOCK_DGRAM, V3 | L | DT, 0, 0, 0, 0, 0, 61, 10, 0, 0,
	     8192, 8192, 8192, 300, 10, 30, 9, 16, 2, 0},
	    {"lease 2 and dead 1", SOCK_DGRAM, V3 | L | DT, 0, 0, 0, 0, 0, 2, 1, 0, 0,
	     8192, 8192, 8192, 300, 10, 2, 1, 16, 2, 0},
	    {"groups 17 and read-ahead 33 ignored", SOCK_DGRAM, V3 | G | RA, 0, 0, 0, 0, 0, 0, 0,
	     17, 33, 8192, 8192, 8192, 300, 10, 30, 9, 16, 2, 0},
	    {"groups 0 and read-ahead 32", SOCK_DGRAM, V3 | G | RA, 0, 0, 0, 0, 0, 0, 0, 0, 32,
	     8192, 8192, 8192, 300, 10, 30, 9, 0, 32, 0},
	    {"cookie translation needs version 3", SOCK_DGRAM, NFSMNT_XLATECOOKIE, 0, 0, 0, 0, 0,
	     0, 0, 0, 0, 8192, 8192, 8192, 300, 10, 30, 9, 16, 2, NFSMNT_XLATECOOKIE},
	    {"no-connect is for datagrams", SOCK_STREAM, V3 | NFSMNT_NOCONN, 0, 0, 0, 0, 0, 0, 0,
	     0, 0, 8192, 8192, 8192, 300, 10, 30, 9, 16, 2, NFSMNT_NOCONN},
	};
	/* The mount's cookie heuristic asks for FSINFO: it must not lower what is checked. */
	exp.rtmax = exp.rtpref = exp.wtmax = exp.wtpref = exp.dtpref = 65536;
	serve(type);
	for (const ArgRow &r : rows) {
		// A row of the other socket type is left to the other caller. Only two rows are for
		// streams: the 64k read and the no-connect flag.
		if (r.sotype != type)
			continue;
		SCOPED_TRACE(r.what);
		struct nfs_args a = args(r.sotype, r.flags);
		a.rsize = r.rsize;
		a.wsize = r.wsize;
		a.readdirsize = r.readdirsize;
		a.timeo = r.timeo;
		a.retrans = r.retrans;
		a.leaseterm = r.leaseterm;
		a.deadthresh = r.deadthresh;
		a.maxgrouplist = r.maxgrps;
		a.readahead = r.readahead;
		struct vx::mount *m;
		ASSERT_EQ(mount(a, &m), 0);
		EXPECT_EQ(nmp()->nm_rsize, r.want_rsize);
		EXPECT_EQ(nmp()->nm_wsize, r.want_wsize);
		EXPECT_EQ(nmp()->nm_readdirsize, r.want_readdirsize);
		// Given in tenths of a second, kept in ticks and held between 1 and 60 seconds: 25 becomes
		// 250, 5 would be 50 and is raised to 100, 700 would be 7000 and is cut to 6000.
		EXPECT_EQ(nmp()->nm_timeo, r.want_timeo);
		// Two different treatments of a bad value: a count of 1 is ignored and leaves 10, while
		// 200 is cut to 100.
		EXPECT_EQ(nmp()->nm_retry, r.want_retry);
		// The lease, dead threshold, group and read-ahead values are not pulled to the nearest
		// limit. One out of range is ignored and the default stays: a lease of 61 leaves 30, a
		// threshold of 10 leaves 9, 17 groups leave 16 and a read-ahead of 33 leaves 2.
		EXPECT_EQ(nmp()->nm_leaseterm, r.want_lease);
		EXPECT_EQ(nmp()->nm_deadthresh, r.want_dead);
		EXPECT_EQ(nmp()->nm_numgrps, r.want_grps);
		EXPECT_EQ(nmp()->nm_readahead, r.want_ra);
		EXPECT_EQ(nmp()->nm_flag & r.want_flags_cleared, 0);
		// The file system's block shift comes from the smaller of the two transfer sizes: read 512
		// and write 1024 give 9.
		EXPECT_EQ(m->mnt_fs_bshift, __builtin_ctz((unsigned)std::min(r.want_rsize,
		    r.want_wsize)));
		// Device blocks are 512 bytes whatever the transfer sizes are.
		EXPECT_EQ(m->mnt_dev_bshift, 9);
		ASSERT_EQ(unmount(m), 0);
	}
}

TEST_F(NfsArgs, DatagramArgumentsAreRoundedAndBoundedOrIgnored)
{
	check_rows(SOCK_DGRAM);
}

TEST_F(NfsArgs, StreamArgumentsAreRoundedAndBoundedOrIgnored)
{
	check_rows(SOCK_STREAM);
}

TEST_F(NfsMount, StreamArgumentsUseTheStreamTransferLimit)
{
	serve(SOCK_STREAM);
	struct nfs_args a = args(SOCK_STREAM, NFSMNT_NFSV3 | NFSMNT_RSIZE | NFSMNT_WSIZE |
	    NFSMNT_NOCONN);
	a.rsize = 65536;
	// Above the stream limit, so it is cut to 65536; the datagram limit would have made it 32768.
	a.wsize = 100000;
	/* The mount's cookie heuristic asks for FSINFO: let it allow what the stream does. */
	exp.rtmax = exp.rtpref = exp.wtmax = exp.wtpref = exp.dtpref = 65536;
	struct vx::mount *m;
	ASSERT_EQ(mount(a, &m), 0);
	EXPECT_EQ(nmp()->nm_rsize, 65536);
	EXPECT_EQ(nmp()->nm_wsize, 65536);
	EXPECT_EQ(nmp()->nm_readdirsize, 65536);
	EXPECT_EQ(nmp()->nm_flag & NFSMNT_NOCONN, 0);
	EXPECT_EQ(m->mnt_fs_bshift, 16);
	ASSERT_EQ(unmount(m), 0);
}

TEST_F(NfsMount, RefusedMountsLeaveNothingBehind)
{
	serve(SOCK_DGRAM);
	struct {
		const char *what;
		// The version is that of the argument structure, not of the protocol, which NFSMNT_NFSV3
		// selects. Each of the other rows breaks one limit alone: 65 is one byte over the longest
		// version 3 handle, and -1 must not pass as a small size.
		int version, flags, fhsize;
		size_t hostlen;
		int want;
	} rows[] = {
	    {"version 2 arguments", 2, NFSMNT_NFSV3, 32, 10, EPROGMISMATCH},
	    {"65-byte handle", 3, NFSMNT_NFSV3, 65, 10, EINVAL},
	    {"negative handle size", 3, NFSMNT_NFSV3, -1, 10, EINVAL},
	    {"89-byte host name", 3, NFSMNT_NFSV3, 32, 89, ENAMETOOLONG},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		struct nfs_args a = args(SOCK_DGRAM, r.flags);
		a.version = r.version;
		a.fhsize = r.fhsize;
		std::string host(r.hostlen, 'h');
		// One byte more than the name, for its terminating zero. The arguments hold user addresses
		// as integers, hence the conversion with uaddr below.
		auto *uh = static_cast<char *>(vxhost::user_low(host.size() + 1));
		std::memcpy(uh, host.c_str(), host.size() + 1);
		a.hostname = vxhost::uaddr(uh);
		struct vx::mount *m = nullptr;
		EXPECT_EQ(mount(a, &m), r.want);
		EXPECT_EQ(mp(), nullptr);
	}
	// Every refusal came before anything was sent to the server.
	EXPECT_TRUE(calls.empty());
	/* 88 bytes and the zero fit. */
	struct nfs_args a = args(SOCK_DGRAM, NFSMNT_NFSV3);
	std::string host(88, 'h');
	auto *uh = static_cast<char *>(vxhost::user_low(host.size() + 1));
	std::memcpy(uh, host.c_str(), host.size() + 1);
	a.hostname = vxhost::uaddr(uh);
	struct vx::mount *m;
	ASSERT_EQ(mount(a, &m), 0);
	// The host name argument becomes the mounted-from name unchanged.
	EXPECT_EQ(std::string(m->mnt_stat.f_mntfromname), host);
	EXPECT_EQ(unmount(m), 0);
}

TEST_F(NfsMount, GetArgumentsGivesTicksAndNoMoreAddressThanTheBufferHolds)
{
	serve(SOCK_DGRAM);
	struct nfs_args a = args(SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_TIMEO | NFSMNT_DEADTHRESH);
	a.timeo = 25;
	a.deadthresh = 4;
	struct vx::mount *m;
	ASSERT_EQ(mount(a, &m), 0);

	/* The bytes behind the caller's 4-byte buffer stay untouched. */
	auto *buf = static_cast<uint8_t *>(vxhost::user_low(16));
	// A fill that occurs in no expected byte, so a write past the fourth one shows at buf[4].
	std::memset(buf, 0xee, 16);
	struct nfs_args g {};
	g.version = 99;	/* not checked on this path */
	g.addr = vxhost::uaddr(buf);
	g.addrlen = 4;
	// Nonzero on purpose: the call must clear the handle and host name instead of handing the
	// caller's own values back.
	g.fh = 1234;
	g.hostname = 5678;
	ASSERT_EQ(mount_update(m, MNT_GETARGS, &g), 0);
	EXPECT_EQ(g.version, 3);
	// The smaller of the buffer's 4 bytes and the name's 7. The length byte inside the copied name
	// still says 7, so a caller can tell that it was cut short.
	EXPECT_EQ(g.addrlen, 4);
	EXPECT_EQ(buf[0], 7);	/* "/nfsd": 2 + 5 bytes */
	EXPECT_EQ(buf[1], AF_LOCAL);
	EXPECT_EQ(buf[2], '/');
	EXPECT_EQ(buf[3], 'n');
	EXPECT_EQ(buf[4], 0xee);
	EXPECT_EQ(g.timeo, 250);	/* timer ticks, not tenths */
	EXPECT_EQ(g.deadthresh, 4);
	EXPECT_EQ(g.sotype, SOCK_DGRAM);
	EXPECT_EQ(g.flags, NFSMNT_NFSV3 | NFSMNT_TIMEO | NFSMNT_DEADTHRESH);
	EXPECT_EQ(g.rsize, 8192);
	EXPECT_EQ(g.retrans, 10);
	EXPECT_EQ(g.maxgrouplist, 16);
	EXPECT_EQ(g.fh, 0u);
	EXPECT_EQ(g.fhsize, 0);
	EXPECT_EQ(g.hostname, 0u);

	/* A large buffer gets the whole name; no buffer, a length of 0. */
	auto *big = static_cast<uint8_t *>(vxhost::user_low(106));
	g = {};
	g.addr = vxhost::uaddr(big);
	g.addrlen = 106;
	ASSERT_EQ(mount_update(m, MNT_GETARGS, &g), 0);
	EXPECT_EQ(g.addrlen, 7);
	EXPECT_EQ(std::memcmp(big + 2, "/nfsd", 5), 0);
	// With the address left at 0 nothing can be copied out, so the length of 50 must come back as
	// 0.
	g = {};
	g.addrlen = 50;
	ASSERT_EQ(mount_update(m, MNT_GETARGS, &g), 0);
	EXPECT_EQ(g.addrlen, 0);
	EXPECT_EQ(unmount(m), 0);

	/* Without NFS data on the mount: EIO. */
	struct vx::mount bare {};
	// Only the operations are set. Both the query and the update have to notice the absent NFS
	// data before they use it.
	bare.mnt_op = &nfs_vfsops;
	EXPECT_EQ(mount_update(&bare, MNT_GETARGS, &g), EIO);
	struct nfs_args u = args(SOCK_DGRAM, 0);
	EXPECT_EQ(mount_update(&bare, MNT_UPDATE, &u), EIO);
}

TEST_F(NfsMount, AnUpdateKeepsTheVersionLeaseAndCookieFlags)
{
	serve(SOCK_DGRAM);
	struct vx::mount *m;
	ASSERT_EQ(mount(args(SOCK_DGRAM, NFSMNT_NFSV3), &m), 0);
	struct socket *before = nmp()->nm_so;
	struct nfs_args u = args(SOCK_DGRAM, NFSMNT_NQNFS | NFSMNT_XLATECOOKIE | NFSMNT_TIMEO |
	    NFSMNT_SOFT);
	u.timeo = 10;
	ASSERT_EQ(mount_update(m, MNT_UPDATE, &u), 0);
	// Version 3 stays although the update did not name it, the lease and cookie flags are dropped
	// although it did, and the timeout and soft flags are taken over.
	EXPECT_EQ(nmp()->nm_flag, NFSMNT_NFSV3 | NFSMNT_TIMEO | NFSMNT_SOFT);
	EXPECT_EQ(nmp()->nm_timeo, 100);
	EXPECT_EQ(nmp()->nm_so, before);	/* nothing asked for a new socket */
	/* Kerberos cannot be turned on by an update. */
	u = args(SOCK_DGRAM, NFSMNT_KERB);
	// The flag is dropped silently: the update succeeds, and only the mount's flags show that it
	// had no effect.
	EXPECT_EQ(mount_update(m, MNT_UPDATE, &u), 0);
	EXPECT_EQ(nmp()->nm_flag & NFSMNT_KERB, 0);

	/* A version 2 mount stays version 2. */
	ASSERT_EQ(unmount(m), 0);
	ASSERT_EQ(mount(args(SOCK_DGRAM, 0), &m), 0);
	u = args(SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_XLATECOOKIE);
	ASSERT_EQ(mount_update(m, MNT_UPDATE, &u), 0);
	EXPECT_EQ(nmp()->nm_flag & (NFSMNT_NFSV3 | NFSMNT_XLATECOOKIE), 0);
	EXPECT_EQ(unmount(m), 0);
}

TEST_F(NfsMount, AnUpdateThatChangesTheSocketReconnectsAndASignalEndsItsRetries)
{
	serve(SOCK_DGRAM);
	struct vx::mount *m;
	ASSERT_EQ(mount(args(SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_INT), &m), 0);
	/* The estimators learnt from the mount's call; a new socket starts them again. */
	ASSERT_NE(nmp()->nm_srtt[0], 2400);
	struct nfs_args u = args(SOCK_DGRAM, NFSMNT_INT | NFSMNT_WSIZE);
	// Differs from the default 8192, and a changed transfer size is what makes the update replace
	// the socket.
	u.wsize = 4096;
	ASSERT_EQ(mount_update(m, MNT_UPDATE, &u), 0);
	ASSERT_NE(nmp()->nm_so, nullptr);
	EXPECT_EQ(nmp()->nm_srtt[0], 2400);
	EXPECT_EQ(nmp()->nm_cwnd, 4096);
	EXPECT_TRUE(nmp()->nm_so->so_status & SOS_CONNECTED);

	/* With no server to connect to, the retries go on until a signal. */
	u = args(SOCK_DGRAM, NFSMNT_INT | NFSMNT_WSIZE);
	u.wsize = 2048;
	(void)soclose(srv_);
	srv_ = nullptr;
	settle();
	int result = -1;
	// Runs in the background because the call does not return while its connects fail. The lambda
	// holds result, u and m by reference, so all three must outlive it.
	run([&] { result = mount_update(m, MNT_UPDATE, &u, testproc()); });
	// 3.5 seconds of the clock, enough for at least three retries to be logged.
	ticks(350);
	EXPECT_EQ(result, -1);
	size_t n = 0;
	for (size_t at = 0; (at = logged().find("nfs_args: retrying connect\n", at)) !=
	    std::string::npos; at++)
		n++;
	EXPECT_GE(n, 3u);
	/* A signal for the test process: its sleep that catches signals ends. */
	vxhost::sched_neighbours().signal = SIGINT;
	// The signal has to be in place before the wakeup. The retry loop sleeps on the address of
	// nm_so; once woken, it finds the signal and gives up with EINTR instead of connecting again.
	testproc()->ps_sigcheck = 1;
	wakeup(&nmp()->nm_so);
	settle();
	// Cleared before the unmount, so that no later sleep ends on the same signal.
	vxhost::sched_neighbours().signal = 0;
	testproc()->ps_sigcheck = 0;
	EXPECT_EQ(result, EINTR);
	EXPECT_EQ(unmount(m, MNT_FORCE), 0);
}

TEST_F(NfsMount, FsinfoTeachesSizesByItsRules)
{
	struct Row {
		const char *what;
		int flags, wsize, rsize;
		uint32_t rtmax, rtpref, wtmax, wtpref, dtpref;
		// 0 means that the server gives no limit and leaves the ceiling 2^40 - 1. A smaller value
		// such as 2^30 is taken, a larger one such as 2^50 is not.
		uint64_t maxfilesize;
		// A preference only lowers a size that was not given in the arguments, rounded up to 512:
		// 4000 gives 4096 and 1000 gives 1024, while 0 and 300 are ignored. A maximum lowers given
		// sizes too, rounded down: 1000 and 600 both give 512. A maximum below 512 is used as it
		// is, so 300 stays 300. The read maximum bounds the directory size as well.
		int want_w, want_r, want_d;
		uint64_t want_max;
	} rows[] = {
	    {"preferences above the sizes", 0, 0, 0, 32768, 32768, 32768, 32768, 32768,
	     1ull << 30, 8192, 8192, 8192, 1ull << 30},
	    {"write preference 0", 0, 0, 0, 32768, 32768, 32768, 0, 8192, 0,
	     8192, 8192, 8192, (1ull << 40) - 1},
	    {"write preference 300", 0, 0, 0, 32768, 32768, 32768, 300, 8192, 0,
	     8192, 8192, 8192, (1ull << 40) - 1},
	    {"preferences 4000 round up", 0, 0, 0, 32768, 4000, 32768, 4000, 1000, 0,
	     4096, 4096, 1024, (1ull << 40) - 1},
	    {"write maximum 300", 0, 0, 0, 32768, 32768, 300, 32768, 8192, 0,
	     300, 8192, 8192, (1ull << 40) - 1},
	    {"maxima 1000 and 600", 0, 0, 0, 600, 32768, 1000, 32768, 8192, 0,
	     512, 512, 512, (1ull << 40) - 1},
	    {"sizes given keep against preferences", NFSMNT_WSIZE | NFSMNT_RSIZE, 8192, 8192,
	     32768, 4000, 32768, 4000, 8192, 0, 8192, 8192, 8192, (1ull << 40) - 1},
	    {"sizes given yield to maxima", NFSMNT_WSIZE | NFSMNT_RSIZE, 8192, 8192,
	     2048, 4000, 300, 4000, 8192, 0, 300, 2048, 2048, (1ull << 40) - 1},
	    {"larger file size is capped", 0, 0, 0, 32768, 32768, 32768, 32768, 8192,
	     1ull << 50, 8192, 8192, 8192, (1ull << 40) - 1},
	};
	serve(SOCK_DGRAM);
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		exp.rtmax = r.rtmax;
		exp.rtpref = r.rtpref;
		exp.wtmax = r.wtmax;
		exp.wtpref = r.wtpref;
		exp.dtpref = r.dtpref;
		exp.maxfilesize = r.maxfilesize;
		struct nfs_args a = args(SOCK_DGRAM, NFSMNT_NFSV3 | r.flags);
		a.wsize = r.wsize;
		a.rsize = r.rsize;
		struct vx::mount *m;
		ASSERT_EQ(mount(a, &m), 0);
		// The mount has already asked for FSINFO once, so the expected sizes must also survive
		// having the rules applied twice.
		ASSERT_EQ(nfs_fsinfo(nmp(), rootvp(), cred(), proc()), 0);
		EXPECT_EQ(nmp()->nm_wsize, r.want_w);
		EXPECT_EQ(nmp()->nm_rsize, r.want_r);
		EXPECT_EQ(nmp()->nm_readdirsize, r.want_d);
		EXPECT_EQ(nmp()->nm_maxfilesize, r.want_max);
		// This is the lowest set bit, not a logarithm: for a write size of 300, which is 4 * 75,
		// the shift is 2.
		EXPECT_EQ(m->mnt_fs_bshift, __builtin_ctz((unsigned)std::min(r.want_w, r.want_r)));
		ASSERT_EQ(unmount(m), 0);
	}
}

TEST_F(NfsMount, StatvfsOfVersion3CountsReservedBeforeClearingANegativeAvailable)
{
	serve(SOCK_DGRAM);
	exp.tbytes = 2000 * 512;
	exp.fbytes = 100 * 512;
	// Wraps to a huge unsigned number on the wire and has to be read back as signed.
	exp.abytes = (uint64_t)(-10 * 512);	/* the server says over the reserve */
	struct vx::mount *m;
	ASSERT_EQ(mount(args(SOCK_DGRAM, NFSMNT_NFSV3), &m), 0);
	struct statvfs sb {};
	ASSERT_EQ(m->mnt_op->vfs_statvfs(m, &sb, proc()), 0);
	EXPECT_EQ(sb.f_blocks, 2000u);
	EXPECT_EQ(sb.f_bfree, 100u);
	EXPECT_EQ(sb.f_bavail, 0u);
	// Free less available while that is still negative: 100 - (-10) = 110. Clearing the available
	// count first would give 100.
	EXPECT_EQ(sb.f_bresvd, 110u);
	/* The statistics are asked for by user 0 with no groups. */
	ASSERT_FALSE(calls.empty());
	EXPECT_EQ(calls.back().proc, 18u);
	EXPECT_EQ(calls.back().uid, 0u);
	EXPECT_EQ(calls.back().gid, 0u);
	EXPECT_TRUE(calls.back().gids.empty());

	/* An error status is returned. */
	answer = [this](const nfsworld::Call &c) -> std::optional<nfsworld::Bytes> {
		// Only FSSTAT, procedure 18, is refused; an empty result leaves the other calls to the
		// server's normal answer.
		if (c.proc == 18)
			return error_results(c, 70);
		return std::nullopt;
	};
	EXPECT_EQ(m->mnt_op->vfs_statvfs(m, &sb, proc()), ESTALE);
	EXPECT_EQ(unmount(m), 0);
}

TEST_F(NfsMount, UnmountOfABusyRootNeedsForce)
{
	serve(SOCK_DGRAM);
	struct vx::mount *m;
	ASSERT_EQ(mount(args(SOCK_DGRAM, NFSMNT_NFSV3), &m), 0);
	struct vnode *rv;
	ASSERT_EQ(m->mnt_op->vfs_root(m, &rv), 0);
	EXPECT_EQ(rv, rootvp());
	EXPECT_EQ(rv->v_type, VDIR);
	EXPECT_TRUE(rv->v_flag & VROOT);
	// vfs_root returned the vnode locked and referenced. Only the lock goes here; the reference is
	// what keeps the root busy.
	VOP_UNLOCK(rv, 0);
	EXPECT_EQ(unmount(m), EBUSY);
	// A refused unmount must leave the mount usable, with its socket still there.
	EXPECT_EQ(mp(), m);
	EXPECT_NE(nmp()->nm_so, nullptr);
	vrele(rv);
	EXPECT_EQ(unmount(m), 0);
}

TEST_F(NfsMount, ForcedUnmountOfABusyRoot)
{
	serve(SOCK_DGRAM);
	struct vx::mount *m;
	ASSERT_EQ(mount(args(SOCK_DGRAM, NFSMNT_NFSV3), &m), 0);
	struct vnode *rv;
	ASSERT_EQ(m->mnt_op->vfs_root(m, &rv), 0);
	VOP_UNLOCK(rv, 0);
	// The mount is gone after this although rv still holds a reference; from here on only rv may
	// be used.
	EXPECT_EQ(unmount(m, MNT_FORCE), 0);
	EXPECT_EQ(rv->v_type, VBAD);	/* a dead vnode until its last release */
	vrele(rv);
}

TEST_F(NfsMount, TheStatisticsAndTheThreadCountThroughSysctl)
{
	serve(SOCK_DGRAM);
	struct vx::mount *m;
	ASSERT_EQ(mount(args(SOCK_DGRAM, NFSMNT_NFSV3), &m), 0);
	struct statvfs sb {};
	ASSERT_EQ(m->mnt_op->vfs_statvfs(m, &sb, proc()), 0);
	const int name[4] = {CTL_VFS, 2, NFS_NFSSTATS};
	// 83 words of 4 bytes are the 332 bytes asked for, and the fill makes a word that was not
	// written stand out.
	std::vector<uint32_t> words(83, 0xdeadbeef);
	size_t len = 332;
	ASSERT_EQ(old_sysctl(name, 3, words.data(), &len, nullptr, 0, nullptr), 0);
	EXPECT_EQ(len, 332u);
	/* GETATTR at the mount, FSINFO and READDIR of its cookie heuristic, FSSTAT from
	 * statvfs; every one a request. */
	EXPECT_EQ(words[16 + 1], 1u);
	// The per-procedure counts start at word 16, so the index is 16 plus the procedure number.
	// Word 34 below is therefore FSSTAT (18), and word 35 is this same FSINFO count again.
	EXPECT_EQ(words[16 + 19], 1u);
	EXPECT_EQ(words[16 + 16], 1u);
	EXPECT_EQ(words[34], 1u);
	EXPECT_EQ(words[35], 1u);
	// All requests together: the four single calls counted above.
	EXPECT_EQ(words[71], 4u);
	EXPECT_EQ(words[42], 0u);

	const int io[3] = {CTL_VFS, 2, NFS_IOTHREADS};
	int n = -5;
	len = sizeof n;
	ASSERT_EQ(old_sysctl(io, 3, &n, &len, nullptr, 0, nullptr), 0);
	/* This world wants no nfsio threads (it starts no kernel thread): what is read
	 * back is the count of those running. */
	EXPECT_EQ(n, 0);
	int want = 2;
	// Writing sets the number of threads wanted, which is kept in nfs_niothreads, while reading
	// returns the number running. The value is therefore checked in the variable and not read
	// back.
	ASSERT_EQ(old_sysctl(io, 3, nullptr, nullptr, &want, sizeof want, curlwp), 0);
	EXPECT_EQ(nfs_niothreads, 2);
	EXPECT_EQ(unmount(m), 0);
}

} // namespace
