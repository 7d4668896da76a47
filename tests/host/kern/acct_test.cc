// Process accounting over the test file system: the comp_t encoding, the record written
// at exit, the checks of acct, the free-space switch and the watcher's end of a revoked
// file. The watcher thread is not started here (acct_dkwatcher is preset); its body is
// run directly, with kthread_exit wrapped at link time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vfs_syscalls_world.h"

#include "kern/acct.h"
#include "kern/kernel.h"
#include "kern/tty.h"

using namespace vx;
using vfscalls::ustr;

namespace {
struct ThreadExit {};
} // namespace

extern "C" [[noreturn]] void
__wrap__ZN2vx12kthread_exitEi(int)
{
	throw ThreadExit{};
}

/* The file-size limit in effect for the writing process at each write. */
namespace {
std::vector<rlim_t> g_fsize_at_write;
} // namespace
extern "C" int __real__ZN2vx7vn_rdwrEiPNS_5vnodeEPviliiPNS_5ucredEPmPNS_4procE(int, vnode *,
    void *, int, off_t, int, int, ucred *, size_t *, proc *);
extern "C" int
__wrap__ZN2vx7vn_rdwrEiPNS_5vnodeEPviliiPNS_5ucredEPmPNS_4procE(int rw, vnode *vp, void *base,
    int len, off_t off, int seg, int io, ucred *cred, size_t *resid, proc *p)
{
	if (p != nullptr)
		g_fsize_at_write.push_back(p->p_limit->pl_rlimit[RLIMIT_FSIZE].rlim_cur);
	return __real__ZN2vx7vn_rdwrEiPNS_5vnodeEPviliiPNS_5ucredEPmPNS_4procE(rw, vp, base, len,
	    off, seg, io, cred, resid, p);
}

namespace {

/* Scripted free space for acct_chkfree. */
uint64_t g_blocks, g_bfree, g_bresvd;
int
scripted_statvfs(struct mount *, struct statvfs *sb, struct proc *)
{
	sb->f_blocks = g_blocks;
	sb->f_bfree = g_bfree;
	sb->f_bresvd = g_bresvd;
	return 0;
}

struct Acct : vfscalls::World {
	struct proc dummy_watcher{};
	void SetUp() override
	{
		vfscalls::World::SetUp();
		acct_init();
		acct_dkwatcher = &dummy_watcher;	/* no thread in these tests */
		vxhost::console_clear();
	}
	void TearDown() override
	{
		if (acct_state != ACCT_STOP)
			(void)acct_off();
		acct_dkwatcher = nullptr;
		vfscalls::World::TearDown();
	}
	int acct_on(const std::string &path)
	{
		struct sys_acct_args a = {ustr(path)};
		return call(sys_acct, a);
	}
	int acct_off()
	{
		struct sys_acct_args a = {0};
		return call(sys_acct, a);
	}
	struct testfs_node *make_file(const std::string &path, size_t size)
	{
		int fd = open(path, O_CREAT | 1, 0644);
		EXPECT_GE(fd, 0);
		if (fd >= 0) {
			EXPECT_EQ(close(fd), 0);
		}
		struct testfs_node *n = node(path);
		for (size_t i = 0; i < size; i++)
			n->tn_data[i] = (char)('a' + i % 26);
		n->tn_size = (uint32_t)size;
		return n;
	}
	int exit_record(struct proc *q) { return pw.as(q, [&](lwp *) { return acct_process(q); }); }
};

TEST(CompT, Encoding)
{
	/* {seconds, microseconds} -> comp_t */
	struct Row { uint32_t s, us; uint16_t want; };
	const Row rows[] = {
		{ 0, 0, 0 },
		{ 1, 0, 64 },
		{ 0, 15625, 1 },		/* one sixty-fourth */
		{ 0, 15624, 0 },
		{ 127, 984375, 8191 },		/* the largest without an exponent */
		{ 128, 0, 0x2400 },		/* 8192: mantissa 1024, exponent 1 */
		{ 128, 15625, 0x2400 },		/* 8193: the dropped bits are below the round bit */
		{ 128, 62500, 0x2401 },		/* 8196: round bit set */
		{ 1023, 937500, 0x4400 },	/* 65532: rounds to 8192, one more exponent step */
	};
	for (const Row &r : rows)
		EXPECT_EQ(encode_comp_t(r.s, r.us), r.want) << r.s << " " << r.us;
}

TEST_F(Acct, OnlyTheSuperuserAndOffWhenOffIsFine)
{
	EXPECT_EQ(acct_off(), 0);
	EXPECT_EQ(acct_state, ACCT_STOP);
	make_file("/acct", 0);
	EXPECT_EQ(acct_on("/"), EISDIR);	/* refused by the open for writing */
	EXPECT_EQ(acct_on("/none"), ENOENT);
	EXPECT_EQ(acct_state, ACCT_STOP);
	EXPECT_EQ(acct_vp, nullptr);
	as_user(100);
	EXPECT_EQ(acct_on("/acct"), EPERM);
	EXPECT_EQ(acct_off(), EPERM);
	EXPECT_EQ(acct_state, ACCT_STOP);
}

TEST_F(Acct, TruncatesAPartialRecordThenAppendsTheExitRecord)
{
	struct testfs_node *n = make_file("/acct", 85);
	ASSERT_EQ(acct_on("/acct"), 0);
	EXPECT_EQ(vxhost::console(),
	    "Size of accounting file not a multiple of 40 - incomplete record truncated\n");
	EXPECT_EQ(n->tn_size, 80u);
	EXPECT_EQ(acct_state, ACCT_ACTIVE);

	struct proc *q = pw.spawn(p);
	std::strcpy(q->p_comm, "accountant-x");
	q->p_cred->p_ruid = 1234;
	q->p_cred->p_rgid = 56;
	q->p_acflag = AFORK | ASU;
	q->p_stats->pst_start.tv_sec = vx::time.tv_sec - 3;
	q->p_stats->pst_start.tv_usec = 0;
	q->p_stats->pst_ru.ru_inblock = 1;
	q->p_stats->pst_ru.ru_oublock = 2;
	q->p_flag &= ~P_CONTROLT;
	/* Its own file-size limit of 0 does not stop the record, nor is it changed. */
	struct plimit *shared = q->p_limit;
	const int refs = shared->pl_refcnt;
	ASSERT_GT(refs, 1);
	const rlim_t fsize = shared->pl_rlimit[RLIMIT_FSIZE].rlim_cur;
	shared->pl_rlimit[RLIMIT_FSIZE].rlim_cur = 0;
	g_fsize_at_write.clear();
	ASSERT_EQ(exit_record(q), 0);
	EXPECT_EQ(g_fsize_at_write, std::vector<rlim_t>{RLIM_INFINITY});
	EXPECT_EQ(q->p_limit, shared);
	EXPECT_EQ(shared->pl_refcnt, refs);
	EXPECT_EQ(shared->pl_rlimit[RLIMIT_FSIZE].rlim_cur, 0);
	shared->pl_rlimit[RLIMIT_FSIZE].rlim_cur = fsize;

	ASSERT_EQ(n->tn_size, 120u);
	const auto *r = reinterpret_cast<const uint8_t *>(n->tn_data + 80);
	auto le16 = [&](int o) { return (unsigned)(r[o] | r[o + 1] << 8); };
	auto le32 = [&](int o) { return (uint32_t)(r[o] | r[o + 1] << 8 | r[o + 2] << 16 | (uint32_t)r[o + 3] << 24); };
	EXPECT_EQ(std::string((const char *)r, 10), "accountant");
	EXPECT_EQ(le16(10), 0u);			/* no CPU time */
	EXPECT_EQ(le16(12), 0u);
	EXPECT_EQ(le16(14), 3u * 64);			/* three seconds elapsed */
	EXPECT_EQ(le32(16), (uint32_t)vx::time.tv_sec - 3);
	EXPECT_EQ(le32(20), 1234u);
	EXPECT_EQ(le32(24), 56u);
	EXPECT_EQ(le16(28), 0u);			/* no tick used */
	EXPECT_EQ(le16(30), 3u * 64);			/* three block operations */
	EXPECT_EQ(le32(32), 0xffffffffu);		/* no terminal */
	EXPECT_EQ(r[36], AFORK | ASU);
	EXPECT_EQ(r[37] | r[38] | r[39], 0);
	/* The records before it are untouched. */
	EXPECT_EQ(n->tn_data[79], (char)('a' + 79 % 26));

	/* Off: no more records. */
	ASSERT_EQ(acct_off(), 0);
	EXPECT_EQ(exit_record(q), 0);
	EXPECT_EQ(n->tn_size, 120u);
}

TEST_F(Acct, SuspendsAtTwoPercentAndResumesOnlyAboveFour)
{
	make_file("/acct", 0);
	ASSERT_EQ(acct_on("/acct"), 0);
	struct vfsops ops = *acct_vp->v_mount->mnt_op;
	ops.vfs_statvfs = scripted_statvfs;
	const struct vfsops *saved = acct_vp->v_mount->mnt_op;
	acct_vp->v_mount->mnt_op = &ops;
	g_blocks = 1000;
	g_bresvd = 10;

	/* {free blocks (10 of them reserved)} -> state after a check */
	struct Row { uint64_t bfree; int state; const char *log; };
	const Row rows[] = {
		{ 31, ACCT_ACTIVE, "" },			/* 21 available: above 2 % */
		{ 30, ACCT_SUSPENDED, "Accounting suspended\n" },	/* exactly 2 % */
		{ 50, ACCT_SUSPENDED, "" },			/* exactly 4 %: not above */
		{ 51, ACCT_ACTIVE, "Accounting resumed\n" },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.bfree);
		vxhost::console_clear();
		g_bfree = r.bfree;
		ASSERT_EQ(acct_chkfree(), 0);
		EXPECT_EQ(acct_state, r.state);
		EXPECT_EQ(vxhost::console(), r.log);
	}
	/* While suspended, an exit writes nothing. */
	g_bfree = 0;
	ASSERT_EQ(acct_chkfree(), 0);
	struct proc *q = pw.spawn(p);
	EXPECT_EQ(exit_record(q), 0);
	EXPECT_EQ(node("/acct")->tn_size, 0u);
	acct_vp->v_mount->mnt_op = saved;
}

TEST_F(Acct, TheWatcherEndsAccountingOnARevokedFile)
{
	make_file("/acct", 0);
	ASSERT_EQ(acct_on("/acct"), 0);
	struct vnode *vp = acct_vp;
	const enum vtype type = vp->v_type;
	vp->v_type = VBAD;
	acct_dkwatcher = &dummy_watcher;
	EXPECT_THROW(acctwatch(nullptr), ThreadExit);
	EXPECT_EQ(vxhost::console(), "Accounting started\nAccounting terminated\n");
	EXPECT_EQ(acct_state, ACCT_STOP);
	EXPECT_EQ(acct_vp, nullptr);
	EXPECT_EQ(acct_ucred, nullptr);
	EXPECT_EQ(acct_dkwatcher, nullptr);
	/* The revoked vnode was not closed by accounting; close it as revoke would have. */
	vp->v_type = type;
	EXPECT_EQ(vn_close(vp, FF_WRITE, p->p_cred->pc_ucred, p), 0);
}

} // namespace
