// Mounting an export over local datagram and stream sockets against the scripted
// server: the arguments and their limits, FSINFO's sizes, statvfs in both versions,
// get-arguments and updates, unmount and the statistics through sysctl.
#include <gtest/gtest.h>

#include <cstring>

#include "nfs_world.h"

#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"

using namespace vx;
using nfsworld::NfsWorld;

namespace {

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
	EXPECT_EQ(nmp()->nm_timeo, 300);
	EXPECT_EQ(nmp()->nm_retry, 10);
	EXPECT_EQ(nmp()->nm_deadthresh, 9);

	struct statvfs sb {};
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
	EXPECT_EQ(nfsstats.rpccnt[NFSPROC_FSINFO], 1u);

	EXPECT_EQ(unmount(m), 0);
}

TEST_F(NfsMount, Version2StreamMountStatvfsTakesTheServersBlockSize)
{
	serve(SOCK_STREAM);
	struct vx::mount *m;
	ASSERT_EQ(mount(args(SOCK_STREAM, 0), &m), 0);
	EXPECT_NE(nmp()->nm_so, nullptr);	/* connected by the root's GETATTR */
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].vers, 2u);
	EXPECT_EQ(calls[0].proc, 1u);
	EXPECT_EQ(nmp()->nm_maxfilesize, 0xffffffffull);
	struct statvfs sb {};
	sb.f_bresvd = 77;	/* version 2 carries none: left as given */
	ASSERT_EQ(m->mnt_op->vfs_statvfs(m, &sb, proc()), 0);
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[1].proc, 17u);	/* STATFS in version 2's numbering */
	EXPECT_EQ(sb.f_bsize, 512u);
	EXPECT_EQ(sb.f_frsize, 1024u);
	EXPECT_EQ(sb.f_blocks, 4000u);
	EXPECT_EQ(sb.f_bfree, 3000u);
	EXPECT_EQ(sb.f_bavail, 2500u);
	EXPECT_EQ(sb.f_bresvd, 77u);
	EXPECT_EQ(sb.f_files, 0u);
	EXPECT_EQ(sb.f_ffree, 0u);
	EXPECT_EQ(sb.f_iosize, 8192u);
	EXPECT_EQ(unmount(m), 0);
}

} // namespace
