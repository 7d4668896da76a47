// The System V permission check and message queues through their rows, with real
// sleeps on the scheduler's host world.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "descrip_world.h"

#include "kern/ipc.h"
#include "kern/msg.h"

namespace {

using namespace vx;
using descripworld::World;

// Each row fills one credential; want is the errno that ipcperm must return, with 0 meaning access
// is granted.
struct CredRow {
	const char *what;
	uint32_t uid, gid;
	std::vector<uint32_t> groups;
	int mode;
	int want;
};

TEST(IpcPerm, Classes)
{
	// owner 10/20, creator 11/21; mode 0640: owner rw, group r, others nothing.
	struct ipc_perm perm {10, 20, 11, 21, 0640, 0, 0, 0};
	// Uid 50 and gid 99 match nothing in perm, so a row that uses one of them tests the remaining
	// fields alone. "owner rw" has gid 99, for example, so its grant can only come from the uid.
	const CredRow rows[] = {
		{"root", 0, 0, {}, IPC_R | IPC_W, 0},
		{"root owner action", 0, 0, {}, IPC_M, 0},
		{"owner rw", 10, 99, {}, IPC_R | IPC_W, 0},
		{"creator rw", 11, 99, {}, IPC_R | IPC_W, 0},
		{"owner action by owner", 10, 99, {}, IPC_M, 0},
		{"owner action by creator", 11, 99, {}, IPC_M, 0},
		{"owner action by group", 50, 20, {}, IPC_M, EPERM},
		{"group read", 50, 20, {}, IPC_R, 0},
		{"group write", 50, 20, {}, IPC_W, EACCES},
		{"creator group read", 50, 21, {}, IPC_R, 0},
		{"supplementary group read", 50, 99, {7, 21}, IPC_R, 0},
		{"other read", 50, 99, {7}, IPC_R, EACCES},
		{"nothing asked by other", 50, 99, {}, 0, 0},
	};
	for (const CredRow &r : rows) {
		SCOPED_TRACE(r.what);
		struct ucred cr {};
		cr.cr_uid = r.uid;
		cr.cr_gid = r.gid;
		// The count must match the entries copied below, since ipcperm has no other way to know
		// how many groups are set.
		cr.cr_ngroups = (uint32_t)r.groups.size();
		for (size_t i = 0; i < r.groups.size(); i++)
			cr.cr_groups[i] = r.groups[i];
		EXPECT_EQ(ipcperm(&cr, &perm, r.mode), r.want);
	}
	// Others' bits: 0604 lets others read.
	perm.mode = 0604;
	// Uid 50 with gid 99 and no groups misses both owner and creator, so only the last octal digit
	// applies: 4 grants read and refuses write.
	struct ucred other {};
	other.cr_uid = 50;
	other.cr_gid = 99;
	EXPECT_EQ(ipcperm(&other, &perm, IPC_R), 0);
	EXPECT_EQ(ipcperm(&other, &perm, IPC_W), EACCES);
}

// The message tables are globals, so SetUp rebuilds them before each test; the absolute counts in
// the tests, such as 2048 free segments and 40 free headers, depend on that.
class MsgTest : public ::testing::Test {
protected:
	World w;
	// Room for a 4-byte type and 4096 bytes of text. Every rcv() writes here, so a test must look
	// at one message before it receives the next.
	uint8_t *ubuf = static_cast<uint8_t *>(vxhost::user_low(4 + 4096));

	void SetUp() override
	{
		// The tests rely on these sizes: 40 queues, 2048 bytes per queue, 40 message headers, and
		// 2048 segments of 8 bytes. Changing one changes expected numbers throughout the file.
		msginfo = {16384, 40, 2048, 40, 8, 2048};
		msginit();
		// The tests start as an ordinary user, because root would pass the checks that
		// QueueMaximumBytes expects to fail.
		set_uid(100);
	}
	void set_uid(uint32_t uid)
	{
		// The credential is duplicated before its uid is changed, so any other holder of the old
		// one keeps the uid it had.
		w.p->p_cred->pc_ucred = crdup(w.p->p_cred->pc_ucred);
		w.p->p_cred->pc_ucred->cr_uid = uid;
	}
	int get(int key, int flg, register_t *id)
	{
		struct sys_msgget_args a = {key, flg};
		return w.call(sys_msgget, &a, id);
	}
	// Key 0 is IPC_PRIVATE and makes a new queue on every call, while another key finds its queue
	// if there is one. The check is an EXPECT because gtest's ASSERT macros need a function that
	// returns void.
	int queue(int key = 0)
	{
		register_t id = -1;
		EXPECT_EQ(get(key, IPC_CREAT | 0600, &id), 0);
		return (int)id;
	}
	/* A user message: type then text. */
	static uint8_t *umsg(int32_t type, size_t n, uint8_t fill)
	{
		// n counts the text only, as msgsnd and msgrcv do; the four bytes of the type come on top
		// of it.
		auto *m = static_cast<uint8_t *>(vxhost::user_low(4 + n));
		std::memcpy(m, &type, 4);
		std::memset(m + 4, fill, n);
		return m;
	}
	// Sends as whichever lwp is running, so it must be called from code already on an lwp. Tests
	// that want the sender to sleep start it through w.run with flg 0.
	static int snd_here(int id, const uint8_t *m, size_t n, int flg)
	{
		struct sys_msgsnd_args a = {id, vxhost::uaddr(m), (uint32_t)n, flg};
		register_t rv;
		return sys_msgsnd(curlwp, &a, &rv);
	}
	// The receiving twin of snd_here; on success rv holds the number of text bytes delivered,
	// without the type.
	static int rcv_here(int id, uint8_t *m, size_t n, int type, int flg, register_t *rv)
	{
		struct sys_msgrcv_args a = {id, vxhost::uaddr(m), (uint32_t)n, type, flg};
		return sys_msgrcv(curlwp, &a, rv);
	}
	// Sends as the world's process. The default IPC_NOWAIT turns a lack of room into EAGAIN, where
	// flg 0 would put the sender to sleep.
	int snd(int id, const uint8_t *m, size_t n, int flg = IPC_NOWAIT)
	{
		return w.pw.as(w.p, [&](lwp *) { return snd_here(id, m, n, flg); });
	}
	// The message lands in ubuf, with the type in bytes 0 to 3 and the text from ubuf[4] on.
	int rcv(int id, size_t n, int type, int flg, register_t *rv)
	{
		return w.pw.as(w.p, [&](lwp *) { return rcv_here(id, ubuf, n, type, flg, rv); });
	}
	// A null raw is passed as user address 0, which suits IPC_RMID because it needs no record.
	int ctl(int id, int cmd, uint8_t *raw)
	{
		struct sys___msgctl13_args a = {id, cmd, raw ? vxhost::uaddr(raw) : 0};
		return w.call(sys___msgctl13, &a);
	}
	// Free headers are linked through msg_next, the same field that links messages on a queue, so
	// a header can be on only one of the two lists at a time.
	static int free_headers()
	{
		int n = 0;
		for (struct msg *m = free_msghdrs; m != nullptr; m = m->msg_next)
			n++;
		return n;
	}
	// Segments are chained by index and -1 ends the chain. The walk does not use nfree_msgmaps, so
	// comparing the two shows whether the counter and the list have drifted apart.
	static int free_segments()
	{
		int n = 0;
		for (int i = free_msgmaps; i != -1; i = msgmaps[i].next)
			n++;
		return n;
	}
	// Only the slot part of the identifier is used and the sequence is ignored, so this still
	// reaches the slot after its queue has been removed.
	static struct msqid_ds *q_of(int id) { return &msqids[IPCID_TO_IX(id)]; }
	void become_root() { set_uid(0); }
};

TEST_F(MsgTest, SegmentsPerMessage)
{
	int id = queue();
	struct Row { size_t n; int segs; };
	// Text takes its length divided by 8, rounded up: 9 bytes need 2 segments and 0 bytes need
	// none. The rows add up to 50 bytes, so the queue never fills.
	const Row rows[] = {{9, 2}, {0, 0}, {8, 1}, {16, 2}, {17, 3}};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.n);
		// Earlier rows leave their messages queued, so each row measures the change from here and
		// not an absolute count.
		int segs0 = nfree_msgmaps, hdrs0 = free_headers();
		ASSERT_EQ(snd(id, umsg(1, r.n, 'a'), r.n), 0);
		EXPECT_EQ(segs0 - nfree_msgmaps, r.segs);
		EXPECT_EQ(hdrs0 - free_headers(), 1);
		EXPECT_EQ(nfree_msgmaps, free_segments());
	}
}

TEST_F(MsgTest, FortyFirstMessageWaitsForAHeader)
{
	int id = queue();
	// An empty message takes a header but no segment and no queue bytes, so the headers are the
	// only thing that can run out.
	uint8_t *m = umsg(1, 0, 0);
	for (int i = 0; i < 40; i++)
		ASSERT_EQ(snd(id, m, 0), 0) << i;
	EXPECT_EQ(free_msghdrs, nullptr);
	EXPECT_EQ(snd(id, m, 0), EAGAIN);	// bytes and segments remain
	EXPECT_EQ(nfree_msgmaps, 2048);
	int error = -1;
	// Flag 0 lets this send sleep for a header; error stays -1 until the call returns.
	lwp *sender = w.run([&] { error = snd_here(id, m, 0, 0); });
	w.ticks(2);
	EXPECT_STREQ(sender->l_wmesg, "msgwait");
	EXPECT_EQ(sender->l_priority, 18);
	// The sleeping sender keeps the queue locked, which is what holds later senders back.
	EXPECT_EQ(q_of(id)->msg_perm.mode & MSG_LOCKED, MSG_LOCKED);
	register_t rv;
	// Receiving one message frees one header, which the sleeper takes: 40 - 1 + 1 leaves 40
	// queued.
	ASSERT_EQ(rcv(id, 0, 0, IPC_NOWAIT, &rv), 0);
	w.ticks(2);
	EXPECT_EQ(error, 0);
	EXPECT_EQ(q_of(id)->msg_qnum, 40u);
	EXPECT_EQ(q_of(id)->msg_perm.mode & MSG_LOCKED, 0u);
}

TEST_F(MsgTest, TypeSelection)
{
	int id = queue();
	// The one byte of text equals the type, so a receive can be checked for handing over the right
	// text with the right type.
	for (int32_t t : {7, 3, 1, 7, 3, 1})
		ASSERT_EQ(snd(id, umsg(t, 1, (uint8_t)t), 1), 0);
	struct Row { int type; int32_t got; };
	// The rows share one queue and each successful one removes a message, so their order matters.
	// The first takes a 3 from 7, 3, 1, 7, 3, 1 and leaves 7, 1, 7, 3, 1 for the second.
	const Row rows[] = {
		{-5, 3},	// over 7, 3, 1, ...: the first in queue order with type <= 5
		{-7, 7},	// over 7, 1, ...: type equal to the bound, not the lowest
		{3, 3},		// over 1, 7, 3, 1
		{0, 1},		// over 1, 7, 1
		{-6, 1},	// over 7, 1
		{-6, -1},	// over 7: nothing <= 6, ENOMSG
		{7, 7},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.type);
		register_t rv = -1;
		int error = rcv(id, 16, r.type, IPC_NOWAIT, &rv);
		// A negative got marks a row where no message qualifies.
		if (r.got < 0) {
			EXPECT_EQ(error, ENOMSG);
			continue;
		}
		ASSERT_EQ(error, 0);
		EXPECT_EQ(rv, 1);
		int32_t t;
		std::memcpy(&t, ubuf, 4);
		EXPECT_EQ(t, r.got);
		EXPECT_EQ(ubuf[4], (uint8_t)r.got);
	}
	EXPECT_EQ(q_of(id)->msg_qnum, 0u);
	EXPECT_EQ(q_of(id)->msg_first, nullptr);
	EXPECT_EQ(q_of(id)->msg_last, nullptr);
}

TEST_F(MsgTest, TooLongForTheBuffer)
{
	int id = queue();
	// The fill is overwritten with 0 to 99, so that each byte received shows its place in the
	// text.
	uint8_t *m = umsg(4, 100, 'z');
	for (int i = 0; i < 100; i++)
		m[4 + i] = (uint8_t)i;
	ASSERT_EQ(snd(id, m, 100), 0);
	register_t rv = -1;
	// A refused receive must leave the message whole on the queue, or the second receive below
	// would have nothing to truncate.
	EXPECT_EQ(rcv(id, 10, 0, IPC_NOWAIT, &rv), E2BIG);
	EXPECT_EQ(q_of(id)->msg_qnum, 1u);
	EXPECT_EQ(q_of(id)->msg_cbytes, 100u);
	// With a 4-byte type and 10 bytes of text, ubuf[13] is the last byte that may be written; the
	// pattern shows that ubuf[14] was left alone.
	std::memset(ubuf, 0xee, 64);
	EXPECT_EQ(rcv(id, 10, 0, IPC_NOWAIT | MSG_NOERROR, &rv), 0);
	EXPECT_EQ(rv, 10);
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(ubuf[4 + i], i);
	EXPECT_EQ(ubuf[14], 0xee);
	EXPECT_EQ(q_of(id)->msg_qnum, 0u);
	// The 90 bytes that did not fit are dropped with the message, and all 13 of its segments come
	// back, not just the 2 that covered the delivered part.
	EXPECT_EQ(nfree_msgmaps, 2048);
}

TEST_F(MsgTest, SendErrors)
{
	int id = queue();
	EXPECT_EQ(snd(id, umsg(0, 4, 0), 4), EINVAL);		// type below 1
	EXPECT_EQ(snd(id, umsg(1, 0, 0), 2049), EINVAL);	// above the queue maximum
	// Both refused sends must give back whatever they took, including the header and the queue
	// lock checked next.
	EXPECT_EQ(nfree_msgmaps, 2048);
	EXPECT_EQ(free_headers(), 40);
	EXPECT_EQ(q_of(id)->msg_perm.mode & MSG_LOCKED, 0u);
}

TEST_F(MsgTest, QueueMaximumBytes)
{
	int id = queue();
	uint8_t *raw = static_cast<uint8_t *>(vxhost::user_low(MSQID_DS_SIZE));
	ASSERT_EQ(ctl(id, IPC_STAT, raw), 0);
	uint32_t v;
	// Offset 32 of the user record holds the queue's byte limit. The rest stays as IPC_STAT
	// returned it, so IPC_SET changes nothing else.
	std::memcpy(&v, raw + 32, 4);
	EXPECT_EQ(v, 2048u);
	v = 4096;
	std::memcpy(raw + 32, &v, 4);
	EXPECT_EQ(ctl(id, IPC_SET, raw), EPERM);
	become_root();
	ASSERT_EQ(ctl(id, IPC_SET, raw), 0);
	// Root's request for 4096 succeeds but is cut to the configured maximum of 2048.
	EXPECT_EQ(q_of(id)->msg_qbytes, 2048u);
	v = 0;
	std::memcpy(raw + 32, &v, 4);
	EXPECT_EQ(ctl(id, IPC_SET, raw), EINVAL);
	EXPECT_EQ(ctl(id, 9, raw), EINVAL);
}

TEST_F(MsgTest, StatusRecordGolden)
{
	register_t id;
	ASSERT_EQ(get(0x1234, IPC_CREAT | 0640, &id), 0);
	ASSERT_EQ(snd((int)id, umsg(2, 5, 'x'), 5), 0);
	uint8_t *raw = static_cast<uint8_t *>(vxhost::user_low(MSQID_DS_SIZE));
	ASSERT_EQ(ctl((int)id, IPC_STAT, raw), 0);
	auto at = [&](int off) { uint32_t x; std::memcpy(&x, raw + off, 4); return x; };
	const uint32_t uid = w.p->p_cred->pc_ucred->cr_uid;
	EXPECT_EQ(at(0), uid);
	EXPECT_EQ(at(8), uid);
	EXPECT_EQ(at(16), 0640u);
	EXPECT_EQ(at(20) & 0xffff, 1u);		// sequence of the first use
	EXPECT_EQ(at(24), 0x1234u);
	EXPECT_EQ(at(28), 1u);			// messages
	EXPECT_EQ(at(32), 2048u);
	EXPECT_EQ(at(36), (uint32_t)w.p->p_pid);	// last sender
	EXPECT_EQ(at(40), 0u);
	EXPECT_EQ(at(64), 5u);			// bytes queued
	// The sequence sits in the upper half and the slot in the lower, so sequence 1 in slot 0 gives
	// 0x10000.
	EXPECT_EQ(id, (register_t)(1 << 16));
	// The key finds it again; exclusive creation does not.
	register_t again = -1;
	EXPECT_EQ(get(0x1234, 0600, &again), 0);
	EXPECT_EQ(again, id);
	EXPECT_EQ(get(0x1234, IPC_CREAT | IPC_EXCL | 0600, &again), EEXIST);
}

TEST_F(MsgTest, SecondSenderQueuesBehindASleepingOne)
{
	int id = queue();
	// This leaves 2048 - 2040 = 8 bytes: too few for the first sender's 100, exactly enough for
	// the second sender's 8.
	ASSERT_EQ(snd(id, umsg(1, 2040, 'f'), 2040), 0);
	int ea = -1, eb = -1;
	uint8_t *ma = umsg(10, 100, 'a'), *mb = umsg(20, 8, 'b');
	w.run([&] { ea = snd_here(id, ma, 100, 0); });
	w.ticks(1);
	EXPECT_EQ(q_of(id)->msg_perm.mode & MSG_LOCKED, MSG_LOCKED);
	// 8 bytes would fit, but the queue is held by the first sender.
	lwp *b = w.run([&] { eb = snd_here(id, mb, 8, 0); });
	w.ticks(1);
	EXPECT_STREQ(b->l_wmesg, "msgwait");
	EXPECT_EQ(eb, -1);
	// Even a send that would fit and refuses to wait is turned away while the queue is locked.
	EXPECT_EQ(snd(id, mb, 8), EAGAIN);
	register_t rv;
	ASSERT_EQ(rcv(id, 2048, 0, IPC_NOWAIT, &rv), 0);
	w.ticks(2);
	EXPECT_EQ(ea, 0);
	EXPECT_EQ(eb, 0);
	// In the order they came.
	ASSERT_EQ(rcv(id, 2048, 0, IPC_NOWAIT, &rv), 0);
	// The two lengths differ, so 100 followed by 8 proves the order of sending.
	EXPECT_EQ(rv, 100);
	ASSERT_EQ(rcv(id, 2048, 0, IPC_NOWAIT, &rv), 0);
	EXPECT_EQ(rv, 8);
}

TEST_F(MsgTest, RemovalWakesAReceiverWithEidrm)
{
	int id = queue();
	int error = -1;
	register_t rv;
	uint8_t *buf = static_cast<uint8_t *>(vxhost::user_low(64));
	w.run([&] { error = rcv_here(id, buf, 16, 0, 0, &rv); });
	w.ticks(1);
	// Still -1 means the receiver is asleep on the empty queue, so the removal has someone to
	// wake.
	ASSERT_EQ(error, -1);
	ASSERT_EQ(ctl(id, IPC_RMID, nullptr), 0);
	w.ticks(1);
	EXPECT_EQ(error, EIDRM);
	EXPECT_EQ(q_of(id)->msg_qbytes, 0u);
}

TEST_F(MsgTest, ASenderWokenByARemovalNeverSendsIntoTheNextQueue)
{
	int id = queue(55);
	ASSERT_EQ(snd(id, umsg(1, 2040, 'f'), 2040), 0);
	// Two senders sleep for room; the queue is removed; the first to wake makes the key's
	// queue again, in the same slot.
	int error[2] = {-1, -1};
	register_t remade = -1;
	uint8_t *m[2] = {umsg(10, 100, 'a'), umsg(20, 8, 'b')};
	for (int i = 0; i < 2; i++) {
		// i is captured by value because the loop moves on while the senders sleep; the arrays are
		// shared by reference.
		w.run([&, i] {
			error[i] = snd_here(id, m[i], i == 0 ? 100 : 8, 0);
			// Only the first sender to wake remakes the queue. It does so before the other has
			// necessarily run, so that one may wake to find a live queue in its old slot.
			if (error[i] == EIDRM && remade == -1) {
				struct sys_msgget_args a = {55, IPC_CREAT | 0600};
				EXPECT_EQ(sys_msgget(curlwp, &a, &remade), 0);
			}
		});
		w.ticks(1);
	}
	ASSERT_EQ(error[0], -1);
	ASSERT_EQ(error[1], -1);
	ASSERT_EQ(ctl(id, IPC_RMID, nullptr), 0);
	w.ticks(2);
	ASSERT_NE(remade, -1);
	// The slot must really be reused, or the empty-queue checks below would prove nothing.
	EXPECT_EQ(IPCID_TO_IX((int)remade), IPCID_TO_IX(id));
	EXPECT_EQ(error[0], EIDRM);
	EXPECT_EQ(error[1], EIDRM);
	EXPECT_EQ(q_of((int)remade)->msg_qnum, 0u);
	EXPECT_EQ(q_of((int)remade)->msg_cbytes, 0u);
	EXPECT_EQ(free_headers(), 40);
	EXPECT_EQ(nfree_msgmaps, 2048);
}

TEST_F(MsgTest, StaleIdentifierIsInvalid)
{
	int old = queue(77);
	ASSERT_EQ(snd(old, umsg(1, 9, 1), 9), 0);
	ASSERT_EQ(ctl(old, IPC_RMID, nullptr), 0);
	// Removal frees the queued message as well: its 9 bytes held 2 segments and one header.
	EXPECT_EQ(nfree_msgmaps, 2048);
	EXPECT_EQ(free_headers(), 40);
	int now = queue(77);
	EXPECT_EQ(IPCID_TO_IX(now), IPCID_TO_IX(old));
	// The slot is reused but its sequence goes up by one, which is how the old identifier is told
	// from the new.
	EXPECT_EQ(IPCID_TO_SEQ(now), IPCID_TO_SEQ(old) + 1);
	register_t rv;
	EXPECT_EQ(snd(old, umsg(1, 1, 1), 1), EINVAL);
	EXPECT_EQ(rcv(old, 8, 0, IPC_NOWAIT, &rv), EINVAL);
	EXPECT_EQ(ctl(old, IPC_STAT, ubuf), EINVAL);
	// This names slot 0 with sequence 0x7fff, so it is the sequence that fails to match.
	EXPECT_EQ(ctl(0x7fff0000, IPC_STAT, ubuf), EINVAL);
	register_t id;
	EXPECT_EQ(get(77, IPC_CREAT | IPC_EXCL | 0600, &id), EEXIST);
	EXPECT_EQ(get(78, 0600, &id), ENOENT);
	// 39 private queues and the one with key 77 fill all 40 slots, so the next creation has
	// nowhere to go.
	for (int i = 1; i < 40; i++)
		(void)queue();
	EXPECT_EQ(get(0, IPC_CREAT | 0600, &id), ENOSPC);
}

TEST_F(MsgTest, SeededRunKeepsTheFreeListsWhole)
{
	// The fixed seed makes every run take the same steps, so a failing step number can be
	// reproduced.
	std::mt19937 rng(162);
	int ids[3] = {queue(), queue(), queue()};
	std::vector<uint8_t *> msgs;
	for (int step = 0; step < 3000; step++) {
		int id = ids[rng() % 3];
		register_t rv;
		if (rng() % 2) {
			// Results are ignored because a full queue, no matching type or a short buffer are
			// ordinary outcomes here; the free lists must stay consistent whichever occurs.
			size_t n = rng() % 300;
			(void)snd(id, umsg(1 + (int32_t)(rng() % 9), n, (uint8_t)step), n);
		} else {
			// The cast to int comes before the subtraction so the type can go negative; the range
			// is -5 to 5 and covers all three ways of selecting.
			int type = (int)(rng() % 11) - 5;
			(void)rcv(id, rng() % 300, type, IPC_NOWAIT | ((rng() % 2) ? MSG_NOERROR : 0), &rv);
		}
		ASSERT_EQ(nfree_msgmaps, free_segments()) << step;
	}
	int used_segs = 0, used_hdrs = 0;
	for (int id : ids) {
		struct msqid_ds *q = q_of(id);
		uint32_t bytes = 0, n = 0;
		// Stays null when the queue is empty, which is what msg_last must then hold.
		struct msg *last = nullptr;
		for (struct msg *m = q->msg_first; m != nullptr; m = m->msg_next) {
			int segs = 0;
			for (int s = m->msg_spot; s != -1; s = msgmaps[s].next)
				segs++;
			EXPECT_EQ(segs, (m->msg_ts + 7) / 8);
			used_segs += segs;
			bytes += m->msg_ts;
			n++;
			last = m;
		}
		EXPECT_EQ(q->msg_last, last);
		EXPECT_EQ(q->msg_cbytes, bytes);
		EXPECT_EQ(q->msg_qnum, n);
		used_hdrs += (int)n;
	}
	// Every segment is either free or in a queued message. A lost one makes the sum too small, and
	// one counted twice makes it too large.
	EXPECT_EQ(nfree_msgmaps + used_segs, 2048);
	EXPECT_EQ(free_headers() + used_hdrs, 40);
	for (int id : ids)
		ASSERT_EQ(ctl(id, IPC_RMID, nullptr), 0);
	EXPECT_EQ(nfree_msgmaps, 2048);
	EXPECT_EQ(free_segments(), 2048);
	EXPECT_EQ(free_headers(), 40);
}

TEST(MsgInit, BadGeometryPanics)
{
	struct Row { struct msginfo mi; const char *msg; };
	// 12 is not a power of 2, 2048 is one but too large, and 32768 is one past the segment limit.
	const Row rows[] = {
		{{16384, 40, 2048, 40, 12, 2048}, "msginfo.msgssz not a small power of 2"},
		{{16384, 40, 2048, 40, 2048, 2048}, "msginfo.msgssz not a small power of 2"},
		{{16384, 40, 2048, 40, 8, 32768}, "msginfo.msgseg > 32767"},
	};
	for (const Row &r : rows) {
		msginfo = r.mi;
		// A panic arrives on the host as a C++ exception, so reaching the line after msginit()
		// means the bad geometry was accepted.
		try {
			msginit();
			ADD_FAILURE() << r.msg;
		} catch (const vxhost::Panic &p) {
			EXPECT_NE(std::string(p.what()).find(r.msg), std::string::npos) << p.what();
		}
	}
	// msginfo is a global, so a usable geometry is put back for whatever runs next.
	msginfo = {16384, 40, 2048, 40, 8, 2048};
}

} // namespace
