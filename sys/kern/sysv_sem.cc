/*
 * System V semaphores. A semop attempt runs without sleeping, so it is atomic on this
 * uniprocessor; a blocked attempt is taken back whole and retried from the start.
 * Values stay within 0..semvmx and undo adjustments within +-semaem: a wrapped 16-bit
 * value would corrupt the set for every process sharing it.
 */
#include "kern/sem.h"

#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/hooks.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "uvm/uvm_km.h"

// Implements semaphore sets whose values are packed into one shared array, with per-process undo
// records applied at exit. sys_semop tries a whole operation list, rolls it back and sleeps on the
// set if one operation cannot proceed, and records undo adjustments once the list has succeeded.
// Removing a set closes the gap in the array, so a set's _sem_base must be read again after a
// sleep. Undo entries must disappear with the set or value they refer to, because semexit panics
// on entries that no longer match.
KERNEL_BEGIN

struct seminfo seminfo = {30, 10, 60, 30, 60, 100, 10, 100, 32767, 16384};
// A slot is in use when SEM_ALLOC is set in its mode.
struct semid_ds *sema;
// Values of the live sets, packed without gaps from index 0.
struct __sem *sem;
// Records that belong to a process; those with a null un_proc are free and not on this list.
struct sem_undo *semu_list;
// Also the index of the first unused entry of sem, where the next set is placed.
int sem_in_use_count;

namespace {

constexpr int SEM_PRI = 18 | PCATCH;
// Operation lists up to this length avoid an allocation.
constexpr int SEMOP_STACK = 8;
// Kept as bytes because records are semu_stride() apart, not sizeof(struct sem_undo).
char *semu_base;

int32_t
now_sec()
{
	return (int32_t)time.tv_sec;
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

// Finds the set of an identifier, or returns null for a bad index, a free slot or an old sequence
// number. The index is stored only on success. Callers repeat the lookup after a copy that may
// have slept.
struct semid_ds *
sem_lookup(int semid, int *ixp)
{
	int ix = IPCID_TO_IX(semid);
	if (ix < 0 || ix >= seminfo.semmni)
		return nullptr;
	struct semid_ds *s = &sema[ix];
	if ((s->sem_perm.mode & SEM_ALLOC) == 0 || s->sem_perm._seq != IPCID_TO_SEQ(semid))
		return nullptr;
	*ixp = ix;
	return s;
}

// Takes a free undo record for the process. If there is none, it reclaims records that hold no
// entries and searches once more; null means that every record is really in use.
struct sem_undo *
semu_alloc(struct proc *p)
{
	bool reclaimed = false;
	for (int attempt = 0; attempt < 2; attempt++) {
		for (int i = 0; i < seminfo.semmnu; i++) {
			struct sem_undo *u = semu_record(i);
			if (u->un_proc == nullptr) {
				u->un_next = semu_list;
				semu_list = u;
				u->un_cnt = 0;
				u->un_proc = p;
				return u;
			}
		}
		// The second pass is reached only after a reclaim, so finding nothing then means a damaged
		// table.
		if (attempt == 1) {
			if (reclaimed)
				panic("semu_alloc - second attempt failed");
			return nullptr;
		}
		// Records without entries are owned but hold nothing: take them back.
		for (struct sem_undo **pp = &semu_list; *pp != nullptr;) {
			struct sem_undo *u = *pp;
			// pp points at the link that led here, so the record can be cut out without tracking a
			// predecessor.
			if (u->un_cnt == 0) {
				u->un_proc = nullptr;
				*pp = u->un_next;
				reclaimed = true;
			} else {
				pp = &u->un_next;
			}
		}
		if (!reclaimed)
			return nullptr;
	}
	return nullptr;
}

// Adds adjval to what exit will apply to one semaphore for this process. The semid here is the
// table index, not the user's identifier, and semexit uses it as such. The record found is cached
// in *supptr for the caller's next operation. An error leaves the entries unchanged, though a
// newly taken empty record may remain for semu_alloc to reclaim.
int
semundo_adjust(struct proc *p, struct sem_undo **supptr, int semid, int semnum, int adjval)
{
	struct sem_undo *u = *supptr;
	if (u == nullptr) {
		for (u = semu_list; u != nullptr; u = u->un_next)
			if (u->un_proc == p)
				break;
		if (u == nullptr && (u = semu_alloc(p)) == nullptr)
			return ENOSPC;
		*supptr = u;
	}
	for (int i = 0; i < u->un_cnt; i++) {
		struct sem_undo_entry *e = &u->un_ent[i];
		if (e->un_id != semid || e->un_num != semnum)
			continue;
		// Summed as int, so the range is tested before the result is narrowed to 16 bits.
		int nadj = e->un_adjval + adjval;
		if (nadj > seminfo.semaem || nadj < -seminfo.semaem)
			return ERANGE;
		e->un_adjval = (int16_t)nadj;
		// An adjustment back at 0, such as -1 then +1, is dropped, and the last entry fills its
		// place; entry order carries no meaning.
		if (nadj == 0) {
			u->un_cnt--;
			if (i < u->un_cnt)
				u->un_ent[i] = u->un_ent[u->un_cnt];
		}
		return 0;
	}
	if (u->un_cnt >= seminfo.semume)
		return EINVAL;
	if (adjval > seminfo.semaem || adjval < -seminfo.semaem)
		return ERANGE;
	struct sem_undo_entry *e = &u->un_ent[u->un_cnt++];
	e->un_adjval = (int16_t)adjval;
	e->un_num = (int16_t)semnum;
	e->un_id = semid;
	return 0;
}

// Drops the adjustments of all processes for one semaphore, or for the whole set when semnum is
// -1. It also takes a table index.
void
semundo_clear(int semid, int semnum)
{
	for (struct sem_undo *u = semu_list; u != nullptr; u = u->un_next) {
		for (int i = 0; i < u->un_cnt;) {
			struct sem_undo_entry *e = &u->un_ent[i];
			if (e->un_id == semid && (semnum == -1 || e->un_num == semnum)) {
				u->un_cnt--;
				// The index stays put after a removal, because the entry moved into this place has
				// yet to be tested.
				if (i < u->un_cnt)
					u->un_ent[i] = u->un_ent[u->un_cnt];
				// semundo_adjust keeps at most one entry per semaphore in a record, so this record
				// is done.
				if (semnum != -1)
					break;
			} else {
				i++;
			}
		}
	}
}

/* semusz bytes per record; more only where pointers are wider than the board's. */
size_t
semu_stride()
{
	size_t sz = (size_t)seminfo.semusz;
	return sz < sizeof(struct sem_undo) ? sizeof(struct sem_undo) : sz;
}

} // namespace

struct sem_undo *
semu_record(int i)
{
	return reinterpret_cast<struct sem_undo *>(semu_base + (size_t)i * semu_stride());
}

// The count is widened to a 32-bit word, and the array address is cut to 32 bits.
void
semid_export(const struct semid_ds *s, uint8_t out[SEMID_DS_SIZE])
{
	memcpy(out, &s->sem_perm, sizeof(s->sem_perm));
	uint32_t n = s->sem_nsems;
	put32(out + 28, n);
	put32(out + 32, (uint32_t)s->sem_otime);
	put32(out + 36, (uint32_t)s->sem_ctime);
	put32(out + 40, (uint32_t)reinterpret_cast<uintptr_t>(s->_sem_base));
}

// _sem_base stays null: the user's value for it is not read.
void
semid_import(const uint8_t in[SEMID_DS_SIZE], struct semid_ds *s)
{
	memset(s, 0, sizeof(*s));
	memcpy(&s->sem_perm, in, sizeof(s->sem_perm));
	s->sem_nsems = (uint16_t)get32(in + 28);
	s->sem_otime = (int32_t)get32(in + 32);
	s->sem_ctime = (int32_t)get32(in + 36);
}

// Carves the values, the set table and the undo records out of one allocation, marks them free and
// registers semexit to run when a process exits.
void
seminit(void)
{
	vsize_t sems = (vsize_t)seminfo.semmns * sizeof(struct __sem);
	vsize_t sets = (vsize_t)seminfo.semmni * sizeof(struct semid_ds);
	vsize_t undo = (vsize_t)seminfo.semmnu * semu_stride();
	vaddr_t v = uvm_km_alloc1(kernel_map, round_page(sems + sets + undo), 1);
	if (v == 0)
		panic("sysv_sem: cannot allocate memory");
	sem = reinterpret_cast<struct __sem *>(v);
	sema = reinterpret_cast<struct semid_ds *>(v + sems);
	// Must be set before semu_record is first called below.
	semu_base = reinterpret_cast<char *>(v + sems + sets);
	for (int i = 0; i < seminfo.semmni; i++) {
		sema[i]._sem_base = nullptr;
		sema[i].sem_perm.mode = 0;
	}
	for (int i = 0; i < seminfo.semmnu; i++)
		semu_record(i)->un_proc = nullptr;
	semu_list = nullptr;
	sem_in_use_count = 0;
	(void)exithook_establish(semexit, nullptr);
}

// Carries out a semctl command. arg->buf is kernel memory, while arg->uptr is a user address that
// is copied from or to here.
int
semctl1(struct proc *p, int semid, int semnum, int cmd, struct semctl_arg *arg,
    register_t *retval)
{
	struct ucred *cred = p->p_cred->pc_ucred;
	int ix, error;

	struct semid_ds *s = sem_lookup(semid, &ix);
	if (s == nullptr)
		return EINVAL;
	*retval = 0;
	switch (cmd) {
	case IPC_RMID: {
		if ((error = ipcperm(cred, &s->sem_perm, IPC_M)) != 0)
			return error;
		s->sem_perm.cuid = s->sem_perm.uid = cred->cr_uid;
		int n = s->sem_nsems;
		// Closes the gap. With sets of 3, 2 and 4 values, removing the middle one lowers the count
		// from 9 to 7, and entries 5 to 8 move to 3 to 6.
		int first = (int)(s->_sem_base - sem);
		sem_in_use_count -= n;
		for (int i = first; i < sem_in_use_count; i++)
			sem[i] = sem[i + n];
		// Sets above the gap follow their values down: in that example the third base goes from 5
		// to 3.
		for (int i = 0; i < seminfo.semmni; i++) {
			if ((sema[i].sem_perm.mode & SEM_ALLOC) && sema[i]._sem_base > s->_sem_base)
				sema[i]._sem_base -= n;
		}
		s->sem_perm.mode = 0;
		// Entries left behind would make semexit panic, or would hit a later set in the same slot.
		semundo_clear(ix, -1);
		// Sleepers in sys_semop find the set gone and return EIDRM.
		wakeup(s);
		return 0;
	}
	case IPC_SET:
		if ((error = ipcperm(cred, &s->sem_perm, IPC_M)) != 0)
			return error;
		ipcperm_set(&s->sem_perm, &arg->buf->sem_perm);
		s->sem_ctime = now_sec();
		return 0;
	case IPC_STAT:
		if ((error = ipcperm(cred, &s->sem_perm, IPC_R)) != 0)
			return error;
		*arg->buf = *s;
		return 0;
	case GETNCNT:
	case GETPID:
	case GETVAL:
	case GETZCNT: {
		if ((error = ipcperm(cred, &s->sem_perm, IPC_R)) != 0)
			return error;
		if (semnum < 0 || semnum >= s->sem_nsems)
			return EINVAL;
		const struct __sem *sp = &s->_sem_base[semnum];
		*retval = cmd == GETNCNT ? sp->semncnt : cmd == GETPID ? sp->sempid
		    : cmd == GETVAL ? sp->semval : sp->semzcnt;
		return 0;
	}
	case GETALL:
		if ((error = ipcperm(cred, &s->sem_perm, IPC_R)) != 0)
			return error;
		for (int i = 0; i < s->sem_nsems; i++) {
			error = copyout(&s->_sem_base[i].semval,
			    uaddr_ptr(arg->uptr + (uint32_t)i * 2), 2);
			if (error != 0)
				break;
		}
		return error;
	case SETVAL:
		if ((error = ipcperm(cred, &s->sem_perm, IPC_W)) != 0)
			return error;
		if (semnum < 0 || semnum >= s->sem_nsems)
			return EINVAL;
		if (arg->val < 0 || arg->val > seminfo.semvmx)
			return ERANGE;
		s->_sem_base[semnum].semval = (uint16_t)arg->val;
		// A value set outright cancels what processes would have undone at exit.
		semundo_clear(ix, semnum);
		// The new value may let either kind of waiter go on, so they are woken to try again.
		wakeup(s);
		return 0;
	case SETALL: {
		if ((error = ipcperm(cred, &s->sem_perm, IPC_W)) != 0)
			return error;
		// Every value is read and checked before any is stored: a bad pointer or
		// value leaves the set as it was.
		int n = s->sem_nsems;
		auto *vals = static_cast<uint16_t *>(malloc((unsigned long)n * 2, M_TEMP, M_WAITOK));
		error = copyin(uaddr_ptr(arg->uptr), vals, (size_t)n * 2);
		for (int i = 0; error == 0 && i < n; i++)
			if (vals[i] > seminfo.semvmx)
				error = ERANGE;
		if (error == 0) {
			// The copy may have slept: the set must still be the one we checked.
			if (sem_lookup(semid, &ix) != s || s->sem_nsems != n) {
				error = EIDRM;
			} else {
				// Reads _sem_base afresh, since removing another set during the copy may have
				// moved this one.
				for (int i = 0; i < n; i++)
					s->_sem_base[i].semval = vals[i];
				semundo_clear(ix, -1);
				wakeup(s);
			}
		}
		free(vals, M_TEMP);
		return error;
	}
	default:
		return EINVAL;
	}
}

// The user's argument is the address of a union, so one word is fetched from it and kept both as a
// value and as an address; semctl1 uses whichever suits the command. Commands that take no
// argument never touch that address.
int
sys_____semctl13(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_____semctl13_args *>(v);
	struct semctl_arg arg = {0, 0, nullptr};
	struct semid_ds ds;
	uint8_t raw[SEMID_DS_SIZE];
	int cmd = uap->cmd, error;

	switch (cmd) {
	case IPC_SET:
	case IPC_STAT:
	case GETALL:
	case SETVAL:
	case SETALL: {
		uint32_t u;
		if ((error = copyin(uaddr_ptr(uap->arg), &u, sizeof(u))) != 0)
			return error;
		arg.val = (int32_t)u;
		arg.uptr = u;
		break;
	}
	default:
		break;
	}
	if (cmd == IPC_SET) {
		if ((error = copyin(uaddr_ptr(arg.uptr), raw, sizeof(raw))) != 0)
			return error;
		semid_import(raw, &ds);
	}
	if (cmd == IPC_SET || cmd == IPC_STAT)
		arg.buf = &ds;
	error = semctl1(l->l_proc, uap->semid, uap->semnum, cmd, &arg, retval);
	if (error == 0 && cmd == IPC_STAT) {
		semid_export(&ds, raw);
		error = copyout(raw, uaddr_ptr(arg.uptr), sizeof(raw));
	}
	return error;
}

int
sys_semget(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_semget_args *>(v);
	struct ucred *cred = l->l_proc->p_cred->pc_ucred;
	int key = uap->key, nsems = uap->nsems, flg = uap->semflg;
	int ix;

	if (key != IPC_PRIVATE) {
		for (ix = 0; ix < seminfo.semmni; ix++)
			if ((sema[ix].sem_perm.mode & SEM_ALLOC) && sema[ix].sem_perm._key == key)
				break;
		if (ix < seminfo.semmni) {
			struct semid_ds *s = &sema[ix];
			int error = ipcperm(cred, &s->sem_perm, flg & 0700);
			if (error != 0)
				return error;
			// A request for 0 semaphores accepts an existing set of whatever size.
			if (nsems > 0 && s->sem_nsems < nsems)
				return EINVAL;
			if ((flg & IPC_CREAT) && (flg & IPC_EXCL))
				return EEXIST;
			*retval = IXSEQ_TO_IPCID(ix, s->sem_perm);
			return 0;
		}
		if ((flg & IPC_CREAT) == 0)
			return ENOENT;
	}
	if (nsems <= 0 || nsems > seminfo.semmsl)
		return EINVAL;
	// Because the array has no gaps, the free entries are simply the total less those in use.
	if (nsems > seminfo.semmns - sem_in_use_count)
		return ENOSPC;
	for (ix = 0; ix < seminfo.semmni; ix++)
		if ((sema[ix].sem_perm.mode & SEM_ALLOC) == 0)
			break;
	if (ix == seminfo.semmni)
		return ENOSPC;
	struct semid_ds *s = &sema[ix];
	s->sem_perm._key = key;
	s->sem_perm.cuid = s->sem_perm.uid = cred->cr_uid;
	s->sem_perm.cgid = s->sem_perm.gid = cred->cr_gid;
	s->sem_perm.mode = ((uint32_t)flg & 0777) | SEM_ALLOC;
	// The sequence number keeps 15 bits and goes from 0x7fff back to 0.
	s->sem_perm._seq = (uint16_t)((s->sem_perm._seq + 1) & 0x7fff);
	s->sem_nsems = (uint16_t)nsems;
	s->sem_otime = 0;
	s->sem_ctime = now_sec();
	s->_sem_base = &sem[sem_in_use_count];
	sem_in_use_count += nsems;
	// Closing a gap leaves old values above the count, so new entries have to be cleared.
	memset(s->_sem_base, 0, sizeof(struct __sem) * (size_t)nsems);
	*retval = IXSEQ_TO_IPCID(ix, s->sem_perm);
	return 0;
}

// Accepts the call, does nothing and reports success.
int
sys_semconfig(struct lwp *, const void *, register_t *)
{
	return 0;
}

// Applies a list of operations as a unit: either the whole list takes effect or none of it. A
// blocked list is rolled back before sleeping and starts over after a wakeup.
int
sys_semop(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_semop_args *>(v);
	struct proc *p = l->l_proc;
	struct sembuf small[SEMOP_STACK], *sops = small;
	size_t nsops = uap->nsops;
	int ix, error;

	*retval = 0;
	struct semid_ds *s = sem_lookup(uap->semid, &ix);
	if (s == nullptr)
		return EINVAL;
	uint16_t seq = s->sem_perm._seq;
	if ((error = ipcperm(p->p_cred->pc_ucred, &s->sem_perm, IPC_W)) != 0)
		return error;
	if (nsops > SEMOP_STACK) {
		// Bounding the count first also keeps the size multiplication below from overflowing.
		if (nsops > (size_t)seminfo.semopm)
			return E2BIG;
		sops = static_cast<struct sembuf *>(malloc(nsops * sizeof(*sops), M_TEMP, M_WAITOK));
	}
	if ((error = copyin(uaddr_ptr(uap->sops), sops, nsops * sizeof(*sops))) != 0)
		goto out;
	// The copy may have slept: the set must still be the same one.
	if (sem_lookup(uap->semid, &ix) != s || s->sem_perm._seq != seq) {
		error = EIDRM;
		goto out;
	}
	// Checking the numbers once is enough, as a set keeps its size for as long as its sequence
	// number is unchanged.
	for (size_t i = 0; i < nsops; i++) {
		if (sops[i].sem_num >= s->sem_nsems) {
			error = EFBIG;
			goto out;
		}
	}

	for (;;) {
		bool do_wakeup = false, do_undos = false;
		size_t i;
		struct sembuf *blocked = nullptr;
		// Operations change the values at once, so a later one on the same semaphore sees the
		// earlier result: from 0, +1 followed by -1 succeeds.
		for (i = 0; i < nsops; i++) {
			struct sembuf *op = &sops[i];
			struct __sem *sp = &s->_sem_base[op->sem_num];
			int val = sp->semval;
			if (op->sem_op < 0) {
				// A value of 2 with an operation of -3 would fall to -1, so the list must wait.
				if (val + op->sem_op < 0) {
					blocked = op;
					break;
				}
				sp->semval = (uint16_t)(val + op->sem_op);
				if (sp->semval == 0 && sp->semzcnt > 0)
					do_wakeup = true;
			} else if (op->sem_op == 0) {
				if (val != 0) {
					blocked = op;
					break;
				}
			} else {
				// Tested as int before storing; going past semvmx is an error, not a reason to
				// wait.
				if (val + op->sem_op > seminfo.semvmx) {
					error = ERANGE;
					break;
				}
				if (sp->semncnt > 0)
					do_wakeup = true;
				sp->semval = (uint16_t)(val + op->sem_op);
			}
			if (op->sem_flg & SEM_UNDO)
				do_undos = true;
		}
		if (blocked != nullptr || error != 0) {
			// i is the operation that failed, which changed nothing, so the rollback starts with
			// the one before it.
			while (i-- > 0)
				s->_sem_base[sops[i].sem_num].semval =
				    (uint16_t)(s->_sem_base[sops[i].sem_num].semval - sops[i].sem_op);
			if (error != 0)
				goto out;
			if (blocked->sem_flg & IPC_NOWAIT) {
				error = EAGAIN;
				goto out;
			}
			struct __sem *sp = &s->_sem_base[blocked->sem_num];
			// The counters show what the sleepers wait for, and later lists read them to decide
			// whether a wakeup is worthwhile.
			if (blocked->sem_op == 0)
				sp->semzcnt++;
			else
				sp->semncnt++;
			// Waiters of a set share one address, so a wakeup may be meant for another; the retry
			// sorts that out.
			int serr = tsleep(s, SEM_PRI, "semwait", 0);
			// Comes before the counter is touched, because the counters of a removed set no longer
			// exist.
			if ((s->sem_perm.mode & SEM_ALLOC) == 0 || s->sem_perm._seq != seq) {
				error = EIDRM;
				goto out;
			}
			// The set may have moved down while we slept: find the semaphore again.
			sp = &s->_sem_base[blocked->sem_num];
			if (blocked->sem_op == 0)
				sp->semzcnt--;
			else
				sp->semncnt--;
			if (serr != 0) {
				error = EINTR;
				goto out;
			}
			continue;
		}

		// Undo is recorded only now, when the whole list has been applied, so a blocked attempt
		// leaves no adjustments.
		if (do_undos) {
			struct sem_undo *suptr = nullptr;
			for (i = 0; i < nsops; i++) {
				if ((sops[i].sem_flg & SEM_UNDO) == 0 || sops[i].sem_op == 0)
					continue;
				// The adjustment is the opposite of the operation: taking 1 records +1 to be given
				// back at exit.
				error = semundo_adjust(p, &suptr, ix, sops[i].sem_num, -sops[i].sem_op);
				if (error != 0)
					break;
			}
			if (error != 0) {
				// Adjustments are reversed from the last one made, passing back through states
				// that were within the limits before, so a failure here is a fatal inconsistency.
				while (i-- > 0) {
					if ((sops[i].sem_flg & SEM_UNDO) == 0 || sops[i].sem_op == 0)
						continue;
					if (semundo_adjust(p, &suptr, ix, sops[i].sem_num,
					    sops[i].sem_op) != 0)
						panic("semop - can't undo undos");
				}
				// The entire list had been applied by this point, so every value is put back,
				// including those without SEM_UNDO.
				for (i = 0; i < nsops; i++)
					s->_sem_base[sops[i].sem_num].semval = (uint16_t)(
					    s->_sem_base[sops[i].sem_num].semval - sops[i].sem_op);
				goto out;
			}
		}
		for (i = 0; i < nsops; i++)
			s->_sem_base[sops[i].sem_num].sempid = p->p_pid;
		s->sem_otime = now_sec();
		// Delayed until the undo records are in place, so nobody is woken for a change that is
		// then taken back.
		if (do_wakeup)
			wakeup(s);
		error = 0;
		break;
	}
out:
	if (sops != small)
		free(sops, M_TEMP);
	return error;
}

// Exit hook: applies the adjustments of the dying process to the semaphores and gives its undo
// record back. A process has at most one record, so the search stops at the first match.
void
semexit(struct proc *p, void *)
{
	struct sem_undo **pp, *u;
	for (pp = &semu_list; (u = *pp) != nullptr; pp = &u->un_next)
		if (u->un_proc == p)
			break;
	if (u == nullptr)
		return;
	for (int i = 0; i < u->un_cnt; i++) {
		const struct sem_undo_entry *e = &u->un_ent[i];
		if (e->un_id < 0 || e->un_id >= seminfo.semmni ||
		    (sema[e->un_id].sem_perm.mode & SEM_ALLOC) == 0)
			panic("semexit - semid not allocated");
		struct semid_ds *s = &sema[e->un_id];
		if (e->un_num < 0 || e->un_num >= s->sem_nsems)
			panic("semexit - semnum out of range");
		struct __sem *sp = &s->_sem_base[e->un_num];
		int val = sp->semval + e->un_adjval;
		// Others may have changed the value since, so the result is clamped: 3 with an adjustment
		// of -5 becomes 0, not a wrapped 16-bit number.
		if (val < 0)
			val = 0;
		if (val > seminfo.semvmx)
			val = seminfo.semvmx;
		sp->semval = (uint16_t)val;
		wakeup(s);
	}
	*pp = u->un_next;
	// Once off the list, a null owner makes the record available to semu_alloc.
	u->un_proc = nullptr;
}

KERNEL_END
