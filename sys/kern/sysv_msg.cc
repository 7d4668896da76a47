/*
 * System V message queues. Texts live in segments of one pool, chained through the
 * segment map; a queue's mode flag MSG_LOCKED keeps a second sender from claiming the
 * room the first one is filling (or waiting for) while it sleeps.
 */
#include "kern/msg.h"

#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "uvm/uvm_km.h"

// Keeps message queues in fixed tables that msginit carves out of one allocation. A send reserves
// a header and segments, copies the text in from user space and appends the header to the queue; a
// receive unlinks a header, copies the text out and returns everything to the free lists. Senders
// and receivers of a queue sleep on the same address, its msqid_ds, and test their conditions
// again after waking. No locks guard the tables: the code relies on running undisturbed between
// sleeps, so state must be checked again after a call that can sleep.
KERNEL_BEGIN

struct msginfo msginfo = {16384, 40, 2048, 40, 8, 2048};
// A slot whose msg_qbytes is 0 is free; the other fields do not tell.
struct msqid_ds *msqids;
struct msg *msghdrs;
// Runs parallel to the pool: entry n links segment n to the next one of its message or of the free
// list, and -1 ends a chain.
struct msgmap *msgmaps;
char *msgpool;
struct msg *free_msghdrs;
// Index of the first free segment, or -1 when none is left.
int free_msgmaps;
// Must equal the length of the free chain, since senders test this count before they take
// segments.
int nfree_msgmaps;

namespace {

// PCATCH lets a signal end the sleep, which the callers report as EINTR.
constexpr int MSG_PRI = 18 | PCATCH;

struct ucred *
cred_of(struct lwp *l)
{
	return l->l_proc->p_cred->pc_ucred;
}

int32_t
now_sec()
{
	return (int32_t)time.tv_sec;
}

// Returns the segments and header of a message to the free lists. The number of segments comes
// from msg_ts: 20 bytes in 8-byte segments take three rounds (20, 12, 4). The header must already
// be off its queue or its successor saved, because msg_next is reused here. Waking waiters is left
// to the caller.
void
msg_free_message(struct msg *msghdr)
{
	int remaining = msghdr->msg_ts;
	while (remaining > 0) {
		if (msghdr->msg_spot < 0 || msghdr->msg_spot >= msginfo.msgseg)
			panic("msghdr->msg_spot out of range");
		int next = msgmaps[msghdr->msg_spot].next;
		msgmaps[msghdr->msg_spot].next = (int16_t)free_msgmaps;
		free_msgmaps = msghdr->msg_spot;
		nfree_msgmaps++;
		msghdr->msg_spot = (int16_t)next;
		remaining -= msginfo.msgssz;
	}
	// The chain must end exactly where msg_ts says; an empty message has no segments and starts at
	// -1.
	if (msghdr->msg_spot != -1)
		panic("msghdr->msg_spot != -1");
	msghdr->msg_next = free_msghdrs;
	free_msghdrs = msghdr;
}

/* The queue of an identifier, or null (EINVAL). */
struct msqid_ds *
msq_lookup(int msqid)
{
	int ix = IPCID_TO_IX(msqid);
	if (ix < 0 || ix >= msginfo.msgmni)
		return nullptr;
	struct msqid_ds *q = &msqids[ix];
	// The sequence number rejects an identifier left over from an earlier queue in the same slot.
	if (q->msg_qbytes == 0 || q->msg_perm._seq != IPCID_TO_SEQ(msqid))
		return nullptr;
	return q;
}

void
put32(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
}

uint32_t
get32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

} // namespace

// Lays the queue out for user space as the permission block followed by 32-bit words from offset
// 28. The two list pointers are cut to 32 bits.
void
msqid_export(const struct msqid_ds *q, uint8_t out[MSQID_DS_SIZE])
{
	memcpy(out, &q->msg_perm, sizeof(q->msg_perm));
	put32(out + 28, q->msg_qnum);
	put32(out + 32, q->msg_qbytes);
	put32(out + 36, (uint32_t)q->msg_lspid);
	put32(out + 40, (uint32_t)q->msg_lrpid);
	put32(out + 44, (uint32_t)q->msg_stime);
	put32(out + 48, (uint32_t)q->msg_rtime);
	put32(out + 52, (uint32_t)q->msg_ctime);
	put32(out + 56, (uint32_t)reinterpret_cast<uintptr_t>(q->msg_first));
	put32(out + 60, (uint32_t)reinterpret_cast<uintptr_t>(q->msg_last));
	put32(out + 64, q->msg_cbytes);
}

// The list pointers at offsets 56 and 60 are not read, so msg_first and msg_last stay null
// whatever the user supplied.
void
msqid_import(const uint8_t in[MSQID_DS_SIZE], struct msqid_ds *q)
{
	memset(q, 0, sizeof(*q));
	memcpy(&q->msg_perm, in, sizeof(q->msg_perm));
	q->msg_qnum = get32(in + 28);
	q->msg_qbytes = get32(in + 32);
	q->msg_lspid = (int32_t)get32(in + 36);
	q->msg_lrpid = (int32_t)get32(in + 40);
	q->msg_stime = (int32_t)get32(in + 44);
	q->msg_rtime = (int32_t)get32(in + 48);
	q->msg_ctime = (int32_t)get32(in + 52);
	q->msg_cbytes = get32(in + 64);
}

// Allocates the text pool, segment map, headers and queue table as one block and threads the free
// lists. It must run before the other routines here, which use these tables without testing for
// null.
void
msginit(void)
{
	int ssz = msginfo.msgssz;
	if (ssz < 8 || ssz > 1024 || (ssz & (ssz - 1)) != 0)
		panic("msginfo.msgssz not a small power of 2");
	// Links are int16_t, so the highest index has to fit and leave -1 free as the end mark.
	if (msginfo.msgseg > 32767)
		panic("msginfo.msgseg > 32767");

	// Segment n starts at n * msgssz in the pool, so msgmax has to cover msgseg * msgssz bytes.
	vsize_t pool = (vsize_t)msginfo.msgmax;
	vsize_t maps = (vsize_t)msginfo.msgseg * sizeof(struct msgmap);
	vsize_t hdrs = (vsize_t)msginfo.msgtql * sizeof(struct msg);
	vsize_t queues = (vsize_t)msginfo.msgmni * sizeof(struct msqid_ds);
	vaddr_t v = uvm_km_alloc1(kernel_map, round_page(pool + maps + hdrs + queues), 1);
	if (v == 0)
		panic("sysv_msg: cannot allocate memory");
	msgpool = reinterpret_cast<char *>(v);
	msgmaps = reinterpret_cast<struct msgmap *>(v + pool);
	msghdrs = reinterpret_cast<struct msg *>(v + pool + maps);
	msqids = reinterpret_cast<struct msqid_ds *>(v + pool + maps + hdrs);

	// Three segments would be linked 0, 1, 2, -1.
	for (int i = 0; i < msginfo.msgseg; i++)
		msgmaps[i].next = (int16_t)(i + 1 < msginfo.msgseg ? i + 1 : -1);
	free_msgmaps = 0;
	nfree_msgmaps = msginfo.msgseg;

	if (msghdrs == nullptr)
		panic("msghdrs is NULL");
	for (int i = 0; i < msginfo.msgtql; i++) {
		msghdrs[i].msg_type = 0;
		msghdrs[i].msg_next = i + 1 < msginfo.msgtql ? &msghdrs[i + 1] : nullptr;
	}
	free_msghdrs = &msghdrs[0];

	if (msqids == nullptr)
		panic("msqids is NULL");
	for (int i = 0; i < msginfo.msgmni; i++) {
		msqids[i].msg_qbytes = 0;
		msqids[i].msg_perm._seq = 0;
	}
}

// Works on kernel copies only: msqbuf is input for IPC_SET, output for IPC_STAT and unused for
// IPC_RMID, where it may be null.
int
msgctl1(struct lwp *l, int msqid, int cmd, struct msqid_ds *msqbuf)
{
	struct ucred *cred = cred_of(l);
	struct msqid_ds *q = msq_lookup(msqid);
	int error;

	if (q == nullptr)
		return EINVAL;
	switch (cmd) {
	case IPC_RMID: {
		if ((error = ipcperm(cred, &q->msg_perm, IPC_M)) != 0)
			return error;
		struct msg *m = q->msg_first;
		while (m != nullptr) {
			// Read before the free, which overwrites msg_next with the free list's link.
			struct msg *next = m->msg_next;
			q->msg_cbytes -= m->msg_ts;
			q->msg_qnum--;
			msg_free_message(m);
			m = next;
		}
		if (q->msg_cbytes != 0)
			panic("msg_cbytes is screwed up");
		if (q->msg_qnum != 0)
			panic("msg_qnum is screwed up");
		q->msg_first = q->msg_last = nullptr;
		// Zero frees the slot and is what woken sleepers look for before returning EIDRM.
		q->msg_qbytes = 0;
		wakeup(q);
		return 0;
	}
	case IPC_SET:
		if ((error = ipcperm(cred, &q->msg_perm, IPC_M)) != 0)
			return error;
		// Tested before the clipping below, so an ordinary owner asking for more than the present
		// limit gets EPERM even where clipping would have lowered the request. The super-user may
		// raise it, but not beyond msgmnb.
		if (msqbuf->msg_qbytes > q->msg_qbytes && cred->cr_uid != 0)
			return EPERM;
		if (msqbuf->msg_qbytes > (uint32_t)msginfo.msgmnb)
			msqbuf->msg_qbytes = (uint32_t)msginfo.msgmnb;
		// A stored 0 would mark the live queue as a free slot.
		if (msqbuf->msg_qbytes == 0)
			return EINVAL;
		ipcperm_set(&q->msg_perm, &msqbuf->msg_perm);
		q->msg_qbytes = msqbuf->msg_qbytes;
		q->msg_ctime = now_sec();
		return 0;
	case IPC_STAT:
		if ((error = ipcperm(cred, &q->msg_perm, IPC_R)) != 0)
			return error;
		*msqbuf = *q;
		return 0;
	default:
		return EINVAL;
	}
}

int
sys___msgctl13(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys___msgctl13_args *>(v);
	struct msqid_ds ds;
	uint8_t raw[MSQID_DS_SIZE];
	int error;

	// Copied in before msgctl1 looks the queue up, so a sleep in copyin cannot leave a stale queue
	// pointer behind.
	if (uap->cmd == IPC_SET) {
		if ((error = copyin(uaddr_ptr(uap->buf), raw, sizeof(raw))) != 0)
			return error;
		msqid_import(raw, &ds);
	}
	error = msgctl1(l, uap->msqid, uap->cmd,
	    uap->cmd == IPC_SET || uap->cmd == IPC_STAT ? &ds : nullptr);
	// The copy goes out from the snapshot in ds, so the queue may change or vanish meanwhile.
	if (error == 0 && uap->cmd == IPC_STAT) {
		msqid_export(&ds, raw);
		error = copyout(raw, uaddr_ptr(uap->buf), sizeof(raw));
	}
	return error;
}

int
sys_msgget(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_msgget_args *>(v);
	struct ucred *cred = cred_of(l);
	int key = uap->key, flg = uap->msgflg;
	int ix;

	// IPC_PRIVATE skips the search and makes a new queue on every call.
	if (key != IPC_PRIVATE) {
		for (ix = 0; ix < msginfo.msgmni; ix++) {
			struct msqid_ds *q = &msqids[ix];
			if (q->msg_qbytes != 0 && q->msg_perm._key == key)
				break;
		}
		if (ix < msginfo.msgmni) {
			struct msqid_ds *q = &msqids[ix];
			if ((flg & IPC_CREAT) && (flg & IPC_EXCL))
				return EEXIST;
			// The owner bits of the flags are the position ipcperm expects; a request for no bits
			// passes.
			int error = ipcperm(cred, &q->msg_perm, flg & 0700);
			if (error != 0)
				return error;
			*retval = IXSEQ_TO_IPCID(ix, q->msg_perm);
			return 0;
		}
		if ((flg & IPC_CREAT) == 0)
			return ENOENT;
	}
	for (ix = 0; ix < msginfo.msgmni; ix++) {
		struct msqid_ds *q = &msqids[ix];
		// A removed queue keeps MSG_LOCKED while a sender that set it is still asleep. Reusing the
		// slot would let that sender clear the lock of the new queue.
		if (q->msg_qbytes == 0 && (q->msg_perm.mode & MSG_LOCKED) == 0)
			break;
	}
	if (ix == msginfo.msgmni)
		return ENOSPC;
	struct msqid_ds *q = &msqids[ix];
	q->msg_perm._key = key;
	q->msg_perm.cuid = q->msg_perm.uid = cred->cr_uid;
	q->msg_perm.cgid = q->msg_perm.gid = cred->cr_gid;
	q->msg_perm.mode = (uint32_t)flg & 0777;
	// Changing the sequence number makes identifiers of the slot's former queue stale.
	q->msg_perm._seq = (uint16_t)(q->msg_perm._seq + 1);
	q->msg_first = q->msg_last = nullptr;
	q->msg_cbytes = q->msg_qnum = 0;
	// A nonzero limit claims the slot; nothing since the search can sleep, so no other caller can
	// have taken it.
	q->msg_qbytes = (uint32_t)msginfo.msgmnb;
	q->msg_lspid = q->msg_lrpid = 0;
	q->msg_stime = q->msg_rtime = 0;
	q->msg_ctime = now_sec();
	*retval = IXSEQ_TO_IPCID(ix, q->msg_perm);
	return 0;
}

int
sys_msgsnd(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_msgsnd_args *>(v);
	struct ucred *cred = cred_of(l);
	uint32_t msgsz = uap->msgsz;
	int error;

	struct msqid_ds *q = msq_lookup(uap->msqid);
	if (q == nullptr)
		return EINVAL;
	if ((error = ipcperm(cred, &q->msg_perm, IPC_W)) != 0)
		return error;
	// A queue removed while we slept may be made again in the same slot.
	uint16_t seq = q->msg_perm._seq;
	// Rounds up: 17 bytes in 8-byte segments need 3, and 0 bytes need none. A size near 2^32 can
	// wrap here, but the msg_qbytes test below rejects it before the result is used.
	int segs_needed = (int)((msgsz + (uint32_t)msginfo.msgssz - 1) / (uint32_t)msginfo.msgssz);

	for (;;) {
		// Repeated on each pass, because IPC_SET may have lowered the limit during the sleep.
		if (msgsz > q->msg_qbytes)
			return EINVAL;
		bool lacking = (q->msg_perm.mode & MSG_LOCKED) ||
		    msgsz + q->msg_cbytes > q->msg_qbytes || segs_needed > nfree_msgmaps ||
		    free_msghdrs == nullptr;
		if (!lacking)
			break;
		if (uap->msgflg & IPC_NOWAIT)
			return EAGAIN;
		bool we_own_lock = false;
		// The first waiter takes the lock, so later and smaller messages cannot keep using up the
		// room it waits for. Others sleep without owning it.
		if ((q->msg_perm.mode & MSG_LOCKED) == 0) {
			q->msg_perm.mode |= MSG_LOCKED;
			we_own_lock = true;
		}
		error = tsleep(q, MSG_PRI, "msgwait", 0);
		// Released before the checks below so that no return leaves the queue locked. The slot is
		// still the same one, since sys_msgget passes over locked slots.
		if (we_own_lock)
			q->msg_perm.mode &= ~MSG_LOCKED;
		if (error != 0)
			return EINTR;
		if (q->msg_qbytes == 0 || q->msg_perm._seq != seq)
			return EIDRM;
	}

	// Nothing has slept since the loop tested these conditions, so a failure here means the tables
	// are corrupt.
	if (q->msg_perm.mode & MSG_LOCKED)
		panic("msg_perm.mode & MSG_LOCKED");
	if (segs_needed > nfree_msgmaps)
		panic("segs_needed > nfree_msgmaps");
	if (msgsz + q->msg_cbytes > q->msg_qbytes)
		panic("msgsz + msg_cbytes > msg_qbytes");
	if (free_msghdrs == nullptr)
		panic("no more msghdrs");

	// Held across the copies from user space, which can sleep: other senders stay out, and the
	// slot cannot be reused.
	q->msg_perm.mode |= MSG_LOCKED;
	struct msg *msghdr = free_msghdrs;
	free_msghdrs = msghdr->msg_next;
	msghdr->msg_spot = -1;
	msghdr->msg_ts = (uint16_t)msgsz;
	// Segments are pushed on the front, so taking 4, 5, 6 gives the chain 6, 5, 4. The order is
	// harmless because text is written and read along the same chain.
	for (int i = 0; i < segs_needed; i++) {
		if (nfree_msgmaps <= 0)
			panic("not enough msgmaps");
		if (free_msgmaps == -1)
			panic("nil free_msgmaps");
		int next = free_msgmaps;
		if (next <= -1)
			panic("next too low #1");
		if (next >= msginfo.msgseg)
			panic("next out of range #1");
		free_msgmaps = msgmaps[next].next;
		nfree_msgmaps--;
		msgmaps[next].next = msghdr->msg_spot;
		msghdr->msg_spot = (int16_t)next;
	}

	uint32_t ubase = uap->msgp;
	int32_t mtype;
	error = copyin(uaddr_ptr(ubase), &mtype, sizeof(mtype));
	// Types must be positive, since sys_msgrcv gives 0 and negative values a meaning of their own.
	if (error == 0 && mtype < 1)
		error = EINVAL;
	msghdr->msg_type = mtype;
	ubase += sizeof(mtype);
	int next = msghdr->msg_spot;
	uint32_t left = msgsz;
	while (error == 0 && left > 0) {
		// With 8-byte segments, 20 bytes are copied as 8, 8 and 4.
		uint32_t tlen = left > (uint32_t)msginfo.msgssz ? (uint32_t)msginfo.msgssz : left;
		if (next <= -1)
			panic("next too low #2");
		if (next >= msginfo.msgseg)
			panic("next out of range #2");
		error = copyin(uaddr_ptr(ubase), &msgpool[next * msginfo.msgssz], tlen);
		left -= tlen;
		ubase += tlen;
		next = msgmaps[next].next;
	}
	if (error != 0) {
		// The whole chain was reserved before copying, so msg_ts still matches it after a partial
		// copy.
		msg_free_message(msghdr);
		q->msg_perm.mode &= ~MSG_LOCKED;
		wakeup(q);
		return error;
	}
	if (next != -1)
		panic("didn't use all the msg segments");

	q->msg_perm.mode &= ~MSG_LOCKED;
	// The queue may have been removed during the copy. Comparing sequence numbers is not needed
	// here, as the lock kept the slot from being reused.
	if (q->msg_qbytes == 0) {
		msg_free_message(msghdr);
		wakeup(q);
		return EIDRM;
	}
	msghdr->msg_next = nullptr;
	if (q->msg_first == nullptr) {
		q->msg_first = q->msg_last = msghdr;
	} else {
		q->msg_last->msg_next = msghdr;
		q->msg_last = msghdr;
	}
	q->msg_cbytes += msgsz;
	q->msg_qnum++;
	q->msg_lspid = l->l_proc->p_pid;
	q->msg_stime = now_sec();
	// Receivers waiting for a message and senders waiting for the lock sleep on the same address.
	wakeup(q);
	return 0;
}

// Takes the message off the queue before copying it out, so that a sleep in copyout cannot give it
// to a second receiver. The message is therefore consumed even if that copy fails.
int
sys_msgrcv(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_msgrcv_args *>(v);
	struct ucred *cred = cred_of(l);
	uint32_t msgsz = uap->msgsz;
	int32_t msgtyp = uap->msgtyp;
	int error;

	struct msqid_ds *q = msq_lookup(uap->msqid);
	if (q == nullptr)
		return EINVAL;
	if ((error = ipcperm(cred, &q->msg_perm, IPC_R)) != 0)
		return error;
	uint16_t seq = q->msg_perm._seq;

	struct msg *msghdr = nullptr;
	for (;;) {
		struct msg *prev = nullptr;
		for (struct msg *m = q->msg_first; m != nullptr; prev = m, m = m->msg_next) {
			if (msgtyp == 0 || m->msg_type == msgtyp ||
			    (msgtyp < 0 && m->msg_type <= -msgtyp)) {
				msghdr = m;
				break;
			}
		}
		if (msghdr != nullptr) {
			// Checked before unlinking: with E2BIG the message stays queued for a later call with
			// a larger buffer or MSG_NOERROR.
			if (msgsz < msghdr->msg_ts && (uap->msgflg & MSG_NOERROR) == 0)
				return E2BIG;
			if (prev == nullptr) {
				if (q->msg_first != msghdr)
					panic("msg_first/last screwed up #1");
				q->msg_first = msghdr->msg_next;
				if (q->msg_first == nullptr) {
					if (q->msg_last != msghdr)
						panic("msg_first/last screwed up #2");
					q->msg_last = nullptr;
				}
			} else {
				prev->msg_next = msghdr->msg_next;
				// Removing the tail moves msg_last back, or the next send would link to a freed
				// header.
				if (q->msg_last == msghdr)
					q->msg_last = prev;
				if (q->msg_first == msghdr || q->msg_first == nullptr)
					panic("msg_first/last screwed up #3");
			}
			q->msg_cbytes -= msghdr->msg_ts;
			q->msg_qnum--;
			q->msg_lrpid = l->l_proc->p_pid;
			q->msg_rtime = now_sec();
			break;
		}
		if (uap->msgflg & IPC_NOWAIT)
			return ENOMSG;
		error = tsleep(q, MSG_PRI, "msgwait", 0);
		if (error != 0)
			return EINTR;
		if (q->msg_qbytes == 0 || q->msg_perm._seq != seq)
			return EIDRM;
	}

	// With MSG_NOERROR the text is cut to the caller's size: 10 bytes wanted of 25 copies 10, and
	// the rest is dropped with the message.
	uint32_t len = msgsz < msghdr->msg_ts ? msgsz : msghdr->msg_ts;
	uint32_t ubase = uap->msgp;
	error = copyout(&msghdr->msg_type, uaddr_ptr(ubase), sizeof(msghdr->msg_type));
	ubase += sizeof(msghdr->msg_type);
	int next = msghdr->msg_spot;
	for (uint32_t done = 0; error == 0 && done < len;) {
		uint32_t tlen = len - done > (uint32_t)msginfo.msgssz
		    ? (uint32_t)msginfo.msgssz : len - done;
		if (next <= -1)
			panic("next too low #3");
		if (next >= msginfo.msgseg)
			panic("next out of range #3");
		error = copyout(&msgpool[next * msginfo.msgssz], uaddr_ptr(ubase), tlen);
		done += tlen;
		ubase += tlen;
		next = msgmaps[next].next;
	}
	msg_free_message(msghdr);
	// Room has been freed, so senders waiting on this queue can try again, also when the copy
	// failed.
	wakeup(q);
	if (error != 0)
		return error;
	*retval = len;
	return 0;
}

KERNEL_END
