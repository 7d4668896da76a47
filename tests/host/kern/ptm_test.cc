// The pseudo-terminal multiplexor and the traditional names, over fake device nodes:
// the name table, opening a free master, allocating a whole pair with the slave given to
// the caller, and the failure path that closes the master again.
#include <gtest/gtest.h>

#include <cstring>

#include "pty_world.h"
#include "pty_vfs_fakes.h"

#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/vnode.h"

using namespace vx;

namespace {

// These are the BSD numbers. EOPNOTSUPP is 45 there but 95 on Linux, so a Linux host's own value
// would not match.
constexpr int K_EINVAL = 22;
constexpr int K_ENODEV = 19;
constexpr int K_EOPNOTSUPP = 45;
constexpr int K_ENOENT = 2;
constexpr int K_EPERM = 1;

using PtyNames = PtyWorld;

// Adds the multiplexor's two entry points and a view of the leader's descriptor table to PtyWorld.
// The real uid is saved after the base SetUp and put back before the base TearDown, while the
// leader still exists.
class Ptm : public PtyWorld {
protected:
	void SetUp() override
	{
		PtyWorld::SetUp();
		saved_ruid = leader->p_cred->p_ruid;
		// An unusual real uid makes it visible that a granted slave is given to the caller.
		leader->p_cred->p_ruid = 321;
		// Tests compare nfiles with this baseline to find a file left behind or released too
		// often.
		base_files = nfiles;
	}
	void TearDown() override
	{
		leader->p_cred->p_ruid = saved_ruid;
		PtyWorld::TearDown();
	}
	uint32_t saved_ruid = 0;
	int ptm_open(int minor)
	{
		return open(makedev(PTM_MAJOR, (uint32_t)minor));
	}
	int ptmget(struct ptmget *pm)
	{
		return ioctl(makedev(PTM_MAJOR, 1), TIOCPTMGET, pm);
	}
	// Entries above fd_lastfile are not read; such a descriptor counts as closed and gives null.
	struct file *file_at(int fd)
	{
		struct filedesc *fdp = leader->p_fd;
		return fd <= fdp->fd_lastfile ? fdp->fd_ofiles[fd] : nullptr;
	}
	ptyfake::Node *node_of_fd(int fd)
	{
		struct file *fp = file_at(fd);
		return fp == nullptr ? nullptr :
		    ptyfake::node_of(static_cast<struct vnode *>(fp->f_data));
	}
	int base_files = 0;
};

// Returns the name or "error N", so one string comparison covers both outcomes. The size is only
// the limit passed to make_name and must not exceed the 16 bytes of buf.
std::string
name(vx::dev_t dev, char kind, size_t size = 16)
{
	char buf[16];
	std::memset(buf, '#', sizeof(buf));
	int error = pty_naming->make_name(pty_naming, buf, size, dev, kind);
	return error != 0 ? "error " + std::to_string(error) : std::string(buf);
}

} // namespace

TEST_F(PtyNames, TheTwoLettersOfEachMinor)
{
	// Up to minor 255 the last character is a hex digit and the letter before it changes every 16:
	// 17 is 1 * 16 + 1, giving q1. From 256 on there are 30 further last characters per letter:
	// 300 - 256 = 44 is 1 * 30 + 14, giving q and u. The last name is 256 + 16 * 30 - 1 = 735.
	const struct { int minor; const char *slave; } rows[] = {
		{0, "/dev/ttyp0"}, {17, "/dev/ttyq1"}, {255, "/dev/ttyTf"}, {256, "/dev/ttypg"},
		{300, "/dev/ttyqu"}, {735, "/dev/ttyTJ"},
	};
	for (const auto &r : rows) {
		EXPECT_EQ(name(slave_dev(r.minor), 't'), r.slave) << r.minor;
		std::string master = r.slave;
		// Index 5 is the first letter after "/dev/", so tty becomes pty and the two closing
		// letters stay the same.
		master[5] = 'p';
		EXPECT_EQ(name(master_dev(r.minor), 'p'), master) << r.minor;
	}
	EXPECT_EQ(name(slave_dev(736), 't'), "error 22");
	// "/dev/ttyp0" has 10 characters and needs an eleventh byte for its terminator.
	EXPECT_EQ(name(slave_dev(0), 't', 10), "error 22");
	EXPECT_EQ(name(slave_dev(0), 't', 11), "/dev/ttyp0");
}

TEST_F(PtyNames, DevicesAndTheLowestFreePair)
{
	EXPECT_EQ(pty_makedev('t', 300), makedev(PTS_MAJOR, 300));
	EXPECT_EQ(pty_makedev('p', 300), makedev(PTC_MAJOR, 300));
	EXPECT_EQ(minor(pty_makedev('t', 300)), 300u);
	EXPECT_EQ(pty_find_free(), slave_dev(0));
	ASSERT_EQ(0, open(master_dev(0)));
	ASSERT_EQ(0, open(master_dev(2)));
	EXPECT_EQ(pty_find_free(), slave_dev(1));
	// Masters 0 and 2 are already open, so this loop takes the rest of the 16 pairs.
	for (int i = 1; i < 16; i++)
		if (i != 2) {
			ASSERT_EQ(0, open(master_dev(i)));
		}
	EXPECT_EQ(pty_find_free(), slave_dev(16)) << "none free: the first beyond the table";
}

TEST_F(PtyNames, NameRecordOfAPairWithoutDescriptors)
{
	open_pair(17);
	struct ptmget pm;
	std::memset(&pm, 0x55, sizeof(pm));
	ASSERT_EQ(0, ioctl(slave_dev(17), TIOCPTSNAME, &pm));
	// No descriptors are made by this request, so both fields carry the minor number instead.
	EXPECT_EQ(pm.cfd, 17);
	EXPECT_EQ(pm.sfd, 17);
	EXPECT_STREQ(pm.cn, "/dev/ptyq1");
	EXPECT_STREQ(pm.sn, "/dev/ttyq1");
	// Callers depend on this layout: two 4-byte descriptors, then 16 bytes of cn.
	EXPECT_EQ(offsetof(struct ptmget, sn), 24u);
	/* Without naming operations there are no names. */
	const struct pty_naming_ops *old = pty_sethandler(nullptr);
	EXPECT_EQ(old, &ptm_qoxpty);
	EXPECT_EQ(K_EOPNOTSUPP, ioctl(slave_dev(17), TIOCPTSNAME, &pm));
	EXPECT_EQ(K_EOPNOTSUPP, ioctl(master_dev(17), TIOCGRANTPT, nullptr));
	// The handler is global, so the old one must go back in for later tests.
	EXPECT_EQ(pty_sethandler(old), nullptr);
}

TEST_F(Ptm, MinorZeroOpensAFreeMasterAsTheNewDescriptor)
{
	// EMOVEDESC is how a device open hands back a different descriptor: the number is left in
	// l_dupfd for the caller to pick up.
	EXPECT_EQ(EMOVEDESC, ptm_open(0));
	int fd = world.lwp_of(leader)->l_dupfd;
	struct file *fp = file_at(fd);
	ASSERT_NE(fp, nullptr);
	EXPECT_EQ(fp->f_type, FT_VNODE);
	EXPECT_EQ(fp->f_flags, FF_READ | FF_WRITE);
	EXPECT_EQ(fp->f_ops, &vnops);
	// The file must be complete and without a leftover use, or later users of the descriptor would
	// find it unfinished or busy.
	EXPECT_EQ(fp->f_state & FILE_LARVAL, 0u);
	EXPECT_EQ(fp->f_usecount, 0);
	ptyfake::Node *n = node_of_fd(fd);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->path, "/dev/ptyp0");
	EXPECT_FALSE(n->locked);
	EXPECT_EQ(n->vn.v_writecount, 1);
	EXPECT_FALSE(pty_isfree(0));
	/* The next one gets the next pair. */
	EXPECT_EQ(EMOVEDESC, ptm_open(0));
	EXPECT_EQ(node_of_fd(world.lwp_of(leader)->l_dupfd)->path, "/dev/ptyp1");

	EXPECT_EQ(0, ptm_open(1));
	EXPECT_EQ(K_ENODEV, ptm_open(2));
	EXPECT_EQ(K_EINVAL, ioctl(makedev(PTM_MAJOR, 1), TIOCGPGRP, nullptr));
}

TEST_F(Ptm, AMasterTakenMeanwhileIsPassedOver)
{
	bool raced = false;
	// The hook runs when ptyp0 has already been chosen as free but is not yet open, and takes it
	// directly through the master's device switch. The flag limits this to one time.
	ptyfake::before_open = [&](ptyfake::Node *n) {
		if (!raced && n->path == "/dev/ptyp0") {
			raced = true;
			ASSERT_EQ(0, ptc_cdevsw.d_open(master_dev(0), FF_READ | FF_WRITE, 0, curlwp));
		}
	};
	EXPECT_EQ(EMOVEDESC, ptm_open(0));
	EXPECT_TRUE(raced);
	EXPECT_EQ(node_of_fd(world.lwp_of(leader)->l_dupfd)->path, "/dev/ptyp1");
	EXPECT_EQ(ptyfake::node("/dev/ptyp0")->vn.v_usecount, 0) << "the lost one was released";
	// Only the successful attempt may leave a file behind.
	EXPECT_EQ(nfiles, base_files + 1);
}

TEST_F(Ptm, APairWithTheSlaveGivenToTheCaller)
{
	struct ptmget pm;
	std::memset(&pm, 0, sizeof(pm));
	ASSERT_EQ(0, ptmget(&pm));
	EXPECT_STREQ(pm.cn, "/dev/ptyp0");
	EXPECT_STREQ(pm.sn, "/dev/ttyp0");
	ptyfake::Node *m = node_of_fd(pm.cfd), *s = node_of_fd(pm.sfd);
	ASSERT_NE(m, nullptr);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(m->path, "/dev/ptyp0");
	EXPECT_EQ(s->path, "/dev/ttyp0");
	// The owner is the caller's real uid as set in SetUp. Mode 0620 lets the owner read and write
	// and the group only write.
	EXPECT_EQ(s->uid, 321u);
	EXPECT_EQ(s->gid, 4u);
	EXPECT_EQ(s->mode, 0620u);
	EXPECT_EQ(s->revokes, 0) << "nobody else had the slave";
	EXPECT_TRUE(tty_of(0)->t_state & TTS_OPEN);
	EXPECT_TRUE(tty_of(0)->t_state & TTS_CARRIER);
	EXPECT_EQ(nfiles, base_files + 2);

	/* The descriptors work: what the master writes the slave reads. */
	EXPECT_EQ(0, write(master_dev(0), "x\n"));
	std::string got;
	EXPECT_EQ(0, read(slave_dev(0), &got, 10));
	EXPECT_EQ(got, "x\n");

	ASSERT_EQ(0, ptmget(&pm));
	EXPECT_STREQ(pm.sn, "/dev/ttyp1");
}

TEST_F(Ptm, GrantRevokesOtherUsersAndLeavesAReadOnlyNodeAlone)
{
	open_pair(0);
	ptyfake::Node *s = ptyfake::node("/dev/ttyp0");
	s->vn.v_usecount = 1;		/* another opener holds the slave */
	ASSERT_EQ(0, ioctl(master_dev(0), TIOCGRANTPT, nullptr));
	EXPECT_EQ(s->revokes, 1);
	EXPECT_EQ(s->setattrs, 1);
	EXPECT_EQ(s->vn.v_usecount, 1) << "the grant's own use is released";
	EXPECT_FALSE(s->locked);

	s->vn.v_usecount = 0;
	// The use count is 0 here, so the alias flag alone must cause the revoke.
	s->vn.v_flag |= VALIASED;
	ASSERT_EQ(0, ioctl(master_dev(0), TIOCGRANTPT, nullptr));
	EXPECT_EQ(s->revokes, 2) << "an aliased node is revoked too";
	s->vn.v_flag &= ~VALIASED;

	ptyfake::dev_mount.mnt_flag |= MNT_RDONLY;
	// On a read-only mount the grant still returns 0 but must skip both the attribute change and
	// the revoke, so this uid has to survive.
	s->uid = 7;
	ASSERT_EQ(0, ioctl(master_dev(0), TIOCGRANTPT, nullptr));
	EXPECT_EQ(s->setattrs, 2);
	EXPECT_EQ(s->uid, 7u);
	EXPECT_EQ(s->revokes, 2);
	/* The slave side may not grant. */
	EXPECT_NE(0, ioctl(slave_dev(0), TIOCGRANTPT, nullptr));
	EXPECT_EQ(s->setattrs, 2);
}

/* A grant or slave open that fails after the master was allocated closes the master. */
TEST_F(Ptm, FailureAfterTheMasterClosesItAgain)
{
	const struct { const char *what; int want; } rows[] = {
		{"setattr", K_EPERM}, {"no slave node", K_ENOENT}, {"slave not a device", K_EINVAL},
	};
	for (const auto &r : rows) {
		// Every row starts from new nodes, so the open and close counts below belong to a single
		// request.
		ptyfake::reset();
		ptyfake::make_pairs(4);
		std::string what = r.what;
		if (what == "setattr")
			ptyfake::setattr_error = K_EPERM;
		else if (what == "no slave node")
			ptyfake::remove("/dev/ttyp0");
		else
			ptyfake::node("/dev/ttyp0")->vn.v_type = VBLK;
		struct ptmget pm;
		EXPECT_EQ(r.want, ptmget(&pm)) << r.what;
		ptyfake::Node *m = ptyfake::node("/dev/ptyp0");
		// One open and one close show that the master really was opened before the failure, not
		// that the request stopped earlier.
		EXPECT_EQ(m->opens, 1) << r.what;
		EXPECT_EQ(m->closes, 1) << r.what;
		EXPECT_EQ(m->vn.v_usecount, 0) << r.what;
		EXPECT_EQ(m->vn.v_writecount, 0) << r.what;
		EXPECT_TRUE(pty_isfree(0)) << r.what << ": the pair is free again";
		EXPECT_EQ(nfiles, base_files) << r.what;
		// Neither of the first two descriptor slots may still hold a file of the failed pair.
		EXPECT_EQ(file_at(0), nullptr) << r.what;
		EXPECT_EQ(file_at(1), nullptr) << r.what;
		// In the row without a slave node there is nothing to look up, so the check is skipped.
		if (ptyfake::Node *s = ptyfake::node("/dev/ttyp0")) {
			EXPECT_EQ(s->vn.v_usecount, 0) << r.what;
		}
	}
}
