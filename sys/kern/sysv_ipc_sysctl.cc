/*
 * kern.sysvipc_info: the limits of one IPC facility, then one fixed-layout record per
 * table slot, used or not. Records are cleared first: unused fields read as 0.
 */
#include "kern/errno.h"
#include "kern/ipc.h"
#include "kern/malloc.h"
#include "kern/msg.h"
#include "kern/sem.h"
#include "kern/shm.h"
#include "kern/sysctl.h"
#include "kern/systm.h"

// Exports the limits and slot tables of message queues, semaphores or shared memory through one
// sysctl node. The handler picks a facility by its single name component, builds the reply in a
// zeroed kernel buffer and copies it out in one go. The encoders write fields at fixed offsets, so
// the reply's record layout does not follow the kernel's own structures.
KERNEL_BEGIN

namespace {

constexpr int KERN_SYSVIPC_MSG_INFO = 1;
constexpr int KERN_SYSVIPC_SEM_INFO = 2;
constexpr int KERN_SYSVIPC_SHM_INFO = 3;
constexpr size_t MSG_RECORD = 80, SEM_RECORD = 48, SHM_RECORD = 64;

void
put16(uint8_t *p, uint16_t v)
{
	memcpy(p, &v, 2);
}

void
put32(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
}

void
put64(uint8_t *p, uint64_t v)
{
	memcpy(p, &v, 8);
}

/* The 32-byte permission block every record begins with. */
void
perm_encode(const struct ipc_perm *perm, uint8_t *p)
{
	// The key is widened with its sign: -1 fills all eight bytes with ones.
	put64(p, (uint64_t)(int64_t)perm->_key);
	put32(p + 8, perm->uid);
	put32(p + 12, perm->gid);
	put32(p + 16, perm->cuid);
	put32(p + 20, perm->cgid);
	put32(p + 24, perm->mode);
	put16(p + 28, perm->_seq);
}

void
msg_encode(int i, uint8_t *p)
{
	const struct msqid_ds *q = &msqids[i];
	perm_encode(&q->msg_perm, p);
	put64(p + 32, q->msg_qnum);
	put64(p + 40, q->msg_qbytes);
	put64(p + 48, q->msg_cbytes);
	put32(p + 56, (uint32_t)q->msg_lspid);
	put32(p + 60, (uint32_t)q->msg_lrpid);
	put32(p + 64, (uint32_t)q->msg_stime);
	put32(p + 68, (uint32_t)q->msg_rtime);
	put32(p + 72, (uint32_t)q->msg_ctime);
}

void
sem_encode(int i, uint8_t *p)
{
	const struct semid_ds *s = &sema[i];
	perm_encode(&s->sem_perm, p);
	put16(p + 32, s->sem_nsems);
	put32(p + 40, (uint32_t)s->sem_otime);
	put32(p + 44, (uint32_t)s->sem_ctime);
}

void
shm_encode(int i, uint8_t *p)
{
	const struct shmid_ds *s = &shmsegs[i];
	perm_encode(&s->shm_perm, p);
	put64(p + 32, s->shm_segsz);
	put32(p + 40, (uint32_t)s->shm_lpid);
	put32(p + 44, (uint32_t)s->shm_cpid);
	put32(p + 48, (uint32_t)s->shm_atime);
	put32(p + 52, (uint32_t)s->shm_dtime);
	put32(p + 56, (uint32_t)s->shm_ctime);
	put32(p + 60, s->shm_nattch);
}

} // namespace

int
sysctl_kern_sysvipc(SYSCTLFN_ARGS)
{
	const void *info;
	size_t infosize, recsize;
	int nslots;
	void (*encode)(int, uint8_t *);

	// Exactly one name component is taken, and the node cannot be written.
	if (namelen != 1 || newp != nullptr)
		return EINVAL;
	switch (name[0]) {
	case KERN_SYSVIPC_MSG_INFO:
		info = &msginfo;
		infosize = sizeof(msginfo);
		nslots = msginfo.msgmni;
		recsize = MSG_RECORD;
		encode = msg_encode;
		break;
	case KERN_SYSVIPC_SEM_INFO:
		info = &seminfo;
		infosize = sizeof(seminfo);
		nslots = seminfo.semmni;
		recsize = SEM_RECORD;
		encode = sem_encode;
		break;
	case KERN_SYSVIPC_SHM_INFO:
		info = &shminfo;
		infosize = sizeof(shminfo);
		nslots = shminfo.shmmni;
		recsize = SHM_RECORD;
		encode = shm_encode;
		break;
	default:
		return EINVAL;
	}
	// Records start on an 8-byte boundary: 20 bytes of limits pad to 24, while 24 stay 24.
	size_t padded = (infosize + 7) & ~(size_t)7;
	size_t full = padded + (size_t)nslots * recsize;
	if (oldp == nullptr) {
		*oldlenp = full;
		return 0;
	}
	size_t buflen = *oldlenp;
	if (buflen < infosize) {
		*oldlenp = 0;
		return ENOMEM;
	}
	// Taking the smaller size keeps a huge caller length from driving the allocation.
	size_t tsize = full < buflen ? full : buflen;
	auto *buf = static_cast<uint8_t *>(malloc(tsize, M_TEMP, M_WAITOK | M_ZEROED));
	memcpy(buf, info, infosize);
	size_t len = infosize;
	int error = 0;
	// A buffer of exactly infosize bytes asks for the limits alone and succeeds without records.
	if (buflen > infosize) {
		// A buffer ending inside the padding leaves no room, so the first slot gives ENOMEM.
		len = padded <= tsize ? padded : tsize;
		for (int i = 0; i < nslots; i++) {
			// Records are never split, and len stays at or below tsize, so the subtraction cannot
			// wrap.
			if (tsize - len < recsize) {
				error = ENOMEM;
				break;
			}
			encode(i, buf + len);
			len += recsize;
		}
	}
	int cerr = copy_out(l, buf, oldp, len);
	free(buf, M_TEMP);
	*oldlenp = len;
	// Whatever fitted has been copied even when ENOMEM is returned; a failed copy takes
	// precedence.
	return cerr != 0 ? cerr : error;
}

SYSCTL_SETUP(sysctl_kern_sysvipc_setup, "System V IPC export")
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT,
	    "sysvipc_info", nullptr, sysctl_kern_sysvipc, 0, nullptr, 0, CTL_KERN,
	    KERN_SYSVIPC_INFO, CTL_EOL);
}

KERNEL_END
