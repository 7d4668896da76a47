// The 1.4 IPC records byte for byte, and the old multiplexed and control calls over
// the real semaphores and message queues; shared memory's calls are recorded here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "descrip_world.h"

#include "compat/common/compat_util.h"
#include "compat/sys/ipc.h"
#include "kern/errno.h"
#include "kern/sysent.h"

namespace {
// The fakes append one line for each call, so a test can compare the calls, their order and their
// arguments at once.
std::vector<std::string> shm_calls;
// shm_seen holds the record passed to the last IPC_SET, and shm_state is what IPC_STAT hands back.
vx::shmid_ds shm_seen;
vx::shmid_ds shm_state;
} // namespace

namespace vx {
// Shared memory itself is tested with the memory system; here its calls are recorded.
int sys_shmat(struct lwp *, const void *v, register_t *rv)
{
	auto *a = static_cast<const sys_shmat_args *>(v);
	shm_calls.push_back("shmat " + std::to_string(a->shmid) + " " + std::to_string(a->shmflg));
	return 0;
}
int sys_shmdt(struct lwp *, const void *v, register_t *)
{
	shm_calls.push_back("shmdt " + std::to_string(static_cast<const sys_shmdt_args *>(v)->shmaddr));
	return 0;
}
int sys_shmget(struct lwp *, const void *v, register_t *)
{
	auto *a = static_cast<const sys_shmget_args *>(v);
	shm_calls.push_back("shmget " + std::to_string(a->key) + " " + std::to_string(a->size));
	return 0;
}
int shmctl1(struct lwp *, int shmid, int cmd, struct shmid_ds *buf)
{
	// Notes whether a buffer came along, because only the commands that use a record should pass
	// one.
	shm_calls.push_back("shmctl " + std::to_string(shmid) + " " + std::to_string(cmd) +
	    (buf != nullptr ? " buf" : ""));
	if (cmd == IPC_SET)
		shm_seen = *buf;
	if (cmd == IPC_STAT)
		*buf = shm_state;
	return 0;
}
} // namespace vx

namespace {

using namespace vx;
using descripworld::World;

// Gives the object's raw bytes, padding included, so a comparison also covers gaps between fields.
// The expected lists are in little-endian order.
template <class T>
std::vector<uint8_t>
bytes(const T &t)
{
	std::vector<uint8_t> v(sizeof(T));
	std::memcpy(v.data(), &t, sizeof(T));
	return v;
}

struct ipc_perm
wide_perm()
{
	// Each id has bits above the low sixteen, so narrowing is visible: uid 0x10001 must come out
	// as 0x0001.
	struct ipc_perm pm = {};
	pm.uid = 0x10001;
	pm.gid = 0x20002;
	pm.cuid = 0x30003;
	pm.cgid = 0x40004;
	pm.mode = 0x1a4;
	pm._seq = 0x0506;
	pm._key = 0x0a0b0c0d;
	return pm;
}

TEST(OldIpcRecords, SegmentRecordWithManyAttaches)
{
	struct shmid_ds n = {};
	n.shm_perm = wide_perm();
	n.shm_segsz = 0x2000;
	n.shm_lpid = 7;
	n.shm_cpid = 8;
	n.shm_nattch = 40000;
	n.shm_atime = 0x11;
	n.shm_dtime = 0x22;
	n.shm_ctime = 0x33;
	struct shmid_ds_14 o;
	// Filled with 0xee so that a byte the conversion fails to write shows up in the comparison.
	std::memset(&o, 0xee, sizeof o);
	native_to_shmid_ds14(&n, &o);
	const std::vector<uint8_t> want = {
		0x03, 0, 0x04, 0, 0x01, 0, 0x02, 0, 0xa4, 0x01, 0x06, 0x05, 0x0d, 0x0c, 0x0b, 0x0a,
		0, 0x20, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0,
		0x40, 0x9c, 0, 0,			/* 40000 - 65536 as 16 bits, then zero */
		0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0, 0, 0, 0, 0,
	};
	EXPECT_EQ(bytes(o), want);
	// 40000 is 0x9c40, which as a signed 16-bit number is 40000 - 65536 = -25536.
	EXPECT_EQ(o.shm_nattch, 40000 - 65536);
	// Going in, the 16-bit count is sign-extended; the ids widened.
	struct shmid_ds back = {};
	shmid_ds14_to_native(&o, &back);
	EXPECT_EQ((int32_t)back.shm_nattch, 40000 - 65536);
	// The upper half was lost on the way out, so widening gives 0x0001 and not the 0x10001 that
	// wide_perm set.
	EXPECT_EQ(back.shm_perm.uid, 0x0001u);
	EXPECT_EQ(back.shm_perm.cgid, 0x0004u);
}

TEST(OldIpcRecords, SetAndQueueRecords)
{
	struct semid_ds s = {};
	s.sem_perm = wide_perm();
	s.sem_nsems = 3;
	s.sem_otime = 0x44;
	s.sem_ctime = 0x55;
	// A kernel address that must not reach the old record; the four bytes after the permissions
	// are expected to be zero.
	s._sem_base = reinterpret_cast<struct __sem *>(0x1234);
	struct semid_ds_14 so;
	std::memset(&so, 0xee, sizeof so);
	native_to_semid_ds14(&s, &so);
	std::vector<uint8_t> want = {
		0x03, 0, 0x04, 0, 0x01, 0, 0x02, 0, 0xa4, 0x01, 0x06, 0x05, 0x0d, 0x0c, 0x0b, 0x0a,
		0, 0, 0, 0, 3, 0, 0, 0, 0x44, 0, 0, 0, 0, 0, 0, 0, 0x55, 0, 0, 0,
	};
	// The 36 bytes listed end with the change time; the remaining 20 of the 56 must be zero.
	want.resize(56, 0);
	EXPECT_EQ(bytes(so), want);

	struct msqid_ds m = {};
	m.msg_perm = wide_perm();
	m.msg_cbytes = 100;
	m.msg_qnum = 2;
	m.msg_qbytes = 2048;
	m.msg_lspid = 9;
	m.msg_lrpid = 10;
	m.msg_stime = 0x66;
	m.msg_rtime = 0x77;
	m.msg_ctime = 0x88;
	struct msqid_ds_14 mo;
	std::memset(&mo, 0xee, sizeof mo);
	native_to_msqid_ds14(&m, &mo);
	want = {
		0x03, 0, 0x04, 0, 0x01, 0, 0x02, 0, 0xa4, 0x01, 0x06, 0x05, 0x0d, 0x0c, 0x0b, 0x0a,
		0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 2, 0, 0, 0, 0, 8, 0, 0,
		9, 0, 0, 0, 10, 0, 0, 0, 0x66, 0, 0, 0, 0, 0, 0, 0, 0x77, 0, 0, 0, 0, 0, 0, 0,
		0x88, 0, 0, 0,
	};
	// The 64 bytes listed are followed by 20 more that must be zero. Among those listed, 2048 is
	// 0x0800 and so appears as 0, 8, 0, 0.
	want.resize(84, 0);
	EXPECT_EQ(bytes(mo), want);
}

class OldIpc : public ::testing::Test {
protected:
	World w;
	register_t rv[2] = {};
	char tramp[40] = {};
	struct emul e = {};
	const struct emul *saved = nullptr;
	uaddr32_t saved_psstr = 0;

	void SetUp() override
	{
		// The limits are filled in before seminit and msginit run, which set up their tables from
		// them.
		seminfo = {30, 10, 60, 30, 60, 100, 10, 100, 32767, 16384};
		seminit();
		msginfo = {16384, 40, 2048, 40, 8, 2048};
		msginit();
		shm_calls.clear();
		// A stack gap in user memory for the by-value semaphore argument.
		e = *w.p->p_emul;
		e.e_sigcode = tramp;
		e.e_esigcode = tramp + sizeof(tramp);
		saved = w.p->p_emul;
		w.p->p_emul = &e;
		saved_psstr = w.p->p_psstr;
		// Points to the top of an 8192-byte user block. The 40-byte trampoline and the 4096-byte
		// gap lie below that address, 4136 bytes in all, so both fall inside the block.
		w.p->p_psstr = vxhost::uaddr(vxhost::user_low(8192)) + 8192;
	}
	void TearDown() override
	{
		// e is destroyed before w, as members go in reverse order, so the process must be off it
		// by then.
		w.p->p_emul = saved;
		w.p->p_psstr = saved_psstr;
	}
	int call(sy_call_t *fn, const void *a) { return w.call(fn, a, rv); }
};

TEST_F(OldIpc, SemsysDispatchesAndPassesTheArgumentByValue)
{
	// The first field selects the call: 1 gets a set and 0 controls one. 4 is past the last
	// selector and gives EINVAL.
	struct compat_10_sys_semsys_args get = {1, 0, 2, IPC_CREAT | 0600, 0};
	ASSERT_EQ(call(compat_10_sys_semsys, &get), 0);
	const int id = (int)rv[0];
	// The last field is the value 42 itself and not an address. The native call wants it in user
	// memory, which is what the stack gap from SetUp is for.
	struct compat_10_sys_semsys_args setval = {0, id, 1, SETVAL, 42};
	ASSERT_EQ(call(compat_10_sys_semsys, &setval), 0);
	struct compat_10_sys_semsys_args getval = {0, id, 1, GETVAL, 0};
	ASSERT_EQ(call(compat_10_sys_semsys, &getval), 0);
	EXPECT_EQ(rv[0], 42);
	struct compat_10_sys_semsys_args bad = {4, 0, 0, 0, 0};
	EXPECT_EQ(call(compat_10_sys_semsys, &bad), EINVAL);
	// The status through the old record: ids narrowed, no array address.
	auto *so = static_cast<struct semid_ds_14 *>(vxhost::user_low(sizeof(struct semid_ds_14)));
	std::memset(so, 0xee, sizeof *so);
	// Here the same field carries the user address of the old record, passed as a 32-bit integer.
	struct compat_10_sys_semsys_args stat = {0, id, 0, IPC_STAT, (int32_t)vxhost::uaddr(so)};
	ASSERT_EQ(call(compat_10_sys_semsys, &stat), 0);
	EXPECT_EQ(so->sem_nsems, 2);
	EXPECT_EQ(so->sem_base, 0u);
	EXPECT_EQ(so->sem_perm.uid, (uint16_t)w.p->p_cred->pc_ucred->cr_uid);
	EXPECT_EQ(so->sem_perm.mode & 0777, 0600);
	// Set: the mode from the old record.
	so->sem_perm.mode = 0640;
	struct compat_10_sys_semsys_args set = {0, id, 0, IPC_SET, (int32_t)vxhost::uaddr(so)};
	ASSERT_EQ(call(compat_10_sys_semsys, &set), 0);
	// Cleared first, so the 0640 read back can only come from the set and not from the buffer.
	std::memset(so, 0, sizeof *so);
	ASSERT_EQ(call(compat_10_sys_semsys, &stat), 0);
	EXPECT_EQ(so->sem_perm.mode & 0777, 0640);
}

TEST_F(OldIpc, MsgsysSendsReceivesAndReportsInTheOldRecord)
{
	struct compat_10_sys_msgsys_args get = {1, 0, IPC_CREAT | 0600, 0, 0, 0};
	ASSERT_EQ(call(compat_10_sys_msgsys, &get), 0);
	const int id = (int)rv[0];
	// A message in user memory is a 4-byte type followed by the text; the length passed below
	// counts the text only.
	auto *m = static_cast<uint8_t *>(vxhost::user_low(4 + 16));
	const int32_t type = 5;
	std::memcpy(m, &type, 4);
	std::memcpy(m + 4, "hello", 5);
	struct compat_10_sys_msgsys_args snd = {2, id, (int32_t)vxhost::uaddr(m), 5, IPC_NOWAIT, 0};
	ASSERT_EQ(call(compat_10_sys_msgsys, &snd), 0);
	auto *mo = static_cast<struct msqid_ds_14 *>(vxhost::user_low(sizeof(struct msqid_ds_14)));
	std::memset(mo, 0xee, sizeof *mo);
	struct compat_10_sys_msgsys_args st = {0, id, IPC_STAT, (int32_t)vxhost::uaddr(mo), 0, 0};
	ASSERT_EQ(call(compat_10_sys_msgsys, &st), 0);
	EXPECT_EQ(mo->msg_qnum, 1u);
	EXPECT_EQ(mo->msg_cbytes, 5u);
	// The record was filled with 0xee, so zeros here mean that the queue pointers were written as
	// 0 and not skipped.
	EXPECT_EQ(mo->msg_first, 0u);
	EXPECT_EQ(mo->msg_last, 0u);
	EXPECT_EQ(mo->msg_lspid, w.p->p_pid);
	auto *r = static_cast<uint8_t *>(vxhost::user_low(4 + 16));
	// The receive form has one more argument than the send form: the type, 0 for the first message
	// of whatever type, comes before the flags.
	struct compat_10_sys_msgsys_args rcv = {3, id, (int32_t)vxhost::uaddr(r), 16, 0, IPC_NOWAIT};
	ASSERT_EQ(call(compat_10_sys_msgsys, &rcv), 0);
	// The result is the length of the message, 5, not the 16 bytes of room offered.
	EXPECT_EQ(rv[0], 5);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(r + 4), 5), "hello");
	struct compat_10_sys_msgsys_args bad = {4, 0, 0, 0, 0, 0};
	EXPECT_EQ(call(compat_10_sys_msgsys, &bad), EINVAL);
	struct compat_14_sys_msgctl_args rm = {id, IPC_RMID, 0};
	EXPECT_EQ(call(compat_14_sys_msgctl, &rm), 0);
}

TEST_F(OldIpc, ShmsysDispatchAndTheOldRecord)
{
	// Selector 0 attaches, 2 detaches and 3 gets a segment; 1, the control call, follows further
	// down with a record.
	const struct compat_10_sys_shmsys_args rows[] = {
		{0, 3, 0x1000, 0x1000}, {2, 0x2000, 0, 0}, {3, 9, 8192, 0600},
	};
	for (const auto &a : rows)
		ASSERT_EQ(call(compat_10_sys_shmsys, &a), 0);
	struct compat_10_sys_shmsys_args bad = {4, 0, 0, 0};
	EXPECT_EQ(call(compat_10_sys_shmsys, &bad), EINVAL);
	auto *o = static_cast<struct shmid_ds_14 *>(vxhost::user_low(sizeof(struct shmid_ds_14)));
	std::memset(o, 0, sizeof *o);
	o->shm_perm.uid = 100;
	o->shm_perm.mode = 0640;
	struct compat_10_sys_shmsys_args set = {1, 3, IPC_SET, (int32_t)vxhost::uaddr(o)};
	ASSERT_EQ(call(compat_10_sys_shmsys, &set), 0);
	// The 16-bit uid of the old record arrives in the wide native one.
	EXPECT_EQ(shm_seen.shm_perm.uid, 100u);
	EXPECT_EQ(shm_seen.shm_perm.mode, 0640u);
	shm_state = {};
	shm_state.shm_nattch = 40000;
	shm_state._shm_internal = reinterpret_cast<struct uvm_object *>(0x5678);
	struct compat_14_sys_shmctl_args st = {3, IPC_STAT, vxhost::uaddr(o)};
	ASSERT_EQ(call(compat_14_sys_shmctl, &st), 0);
	EXPECT_EQ(o->shm_nattch, 40000 - 65536);
	// The kernel pointer 0x5678 put into shm_state must come back as 0.
	EXPECT_EQ(o->shm_internal, 0u);
	// An address is passed on purpose: a removal takes no record, so the call must be logged
	// without "buf".
	struct compat_14_sys_shmctl_args rm = {3, IPC_RMID, vxhost::uaddr(o)};
	ASSERT_EQ(call(compat_14_sys_shmctl, &rm), 0);
	const std::vector<std::string> want = {
		"shmat 3 4096", "shmdt 8192", "shmget 9 8192", "shmctl 3 1 buf", "shmctl 3 2 buf",
		"shmctl 3 0",
	};
	// The rejected selector 4 has no entry, so it reached none of the fakes. Numbers are logged in
	// decimal: 0x1000 shows as 4096 and 0x2000 as 8192.
	EXPECT_EQ(shm_calls, want);
}

} // namespace
