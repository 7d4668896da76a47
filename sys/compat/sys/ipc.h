/*
 * The 1.4-era System V IPC status records (16-bit ids, 32-bit address words) and
 * their converters from and to the current kernel records.
 */
#ifndef _COMPAT_SYS_IPC_H_
#define _COMPAT_SYS_IPC_H_

#include "kern/ipc.h"
#include "kern/msg.h"
#include "kern/sem.h"
#include "kern/shm.h"
#include "kern/sysent.h"

/* Fixes the old layouts of the semaphore, shared memory and message queue status records and
   declares a pair of converters for each. The _to_native direction serves a record coming from an
   old program, the native_to_ direction one going back to it. All three status records start with
   ipc_perm14, so a change there shifts every field behind it. The size and offset assertions stop
   the build when a layout moves. */
KERNEL_BEGIN

struct ipc_perm14 {
	/* Ids have 16 bits here, so a larger current id cannot be represented: 70000 cut to 16 bits
	   reads 4464. */
	uint16_t	cuid;
	uint16_t	cgid;
	uint16_t	uid;
	uint16_t	gid;
	uint16_t	mode;
	uint16_t	seq;
	/* The six 16-bit fields above take 12 bytes, so the key is aligned without hidden padding. */
	int32_t		key;
};
static_assert(sizeof(struct ipc_perm14) == 16, "ipc_perm14 is 16 bytes");

struct semid_ds_14 {
	struct ipc_perm14 sem_perm;
	/* A fixed 32-bit word, not a pointer, because a 64-bit pointer would move sem_nsems away from
	   offset 20. */
	uint32_t	sem_base;
	uint16_t	sem_nsems;
	/* Fills bytes 22 and 23 so that sem_otime starts at 24. */
	uint16_t	sem_pad;
	int32_t		sem_otime;
	int32_t		sem_pad1;
	int32_t		sem_ctime;
	int32_t		sem_pad2;
	int32_t		sem_pad3[4];
};
static_assert(sizeof(struct semid_ds_14) == 56, "semid_ds_14 is 56 bytes");
/* The size check alone would miss two fields trading places, so an offset behind the address word
   is checked too. */
static_assert(__builtin_offsetof(struct semid_ds_14, sem_nsems) == 20, "nsems at 20");

struct shmid_ds_14 {
	struct ipc_perm14 shm_perm;
	/* Signed 32 bits: a segment above 2147483647 bytes has no true value here. */
	int32_t		shm_segsz;
	int32_t		shm_lpid;
	int32_t		shm_cpid;
	int16_t		shm_nattch;
	uint16_t	shm_pad;
	int32_t		shm_atime;
	int32_t		shm_dtime;
	int32_t		shm_ctime;
	uint32_t	shm_internal;
};
static_assert(sizeof(struct shmid_ds_14) == 48, "shmid_ds_14 is 48 bytes");
static_assert(__builtin_offsetof(struct shmid_ds_14, shm_nattch) == 28, "nattch at 28");

struct msqid_ds_14 {
	struct ipc_perm14 msg_perm;
	uint32_t	msg_first;
	uint32_t	msg_last;
	uint32_t	msg_cbytes;
	uint32_t	msg_qnum;
	uint32_t	msg_qbytes;
	int32_t		msg_lspid;
	int32_t		msg_lrpid;
	int32_t		msg_stime;
	/* Each time is followed by a pad word, which puts the three times at offsets 44, 52 and 60;
	   leaving one out would shift all that follows. */
	int32_t		msg_pad1;
	int32_t		msg_rtime;
	int32_t		msg_pad2;
	int32_t		msg_ctime;
	int32_t		msg_pad3;
	int32_t		msg_pad4[4];
};
static_assert(sizeof(struct msqid_ds_14) == 84, "msqid_ds_14 is 84 bytes");
static_assert(__builtin_offsetof(struct msqid_ds_14, msg_ctime) == 60, "ctime at 60");

void ipc_perm14_to_native(const struct ipc_perm14 *o, struct ipc_perm *n);
void native_to_ipc_perm14(const struct ipc_perm *n, struct ipc_perm14 *o);
void semid_ds14_to_native(const struct semid_ds_14 *o, struct semid_ds *n);
void native_to_semid_ds14(const struct semid_ds *n, struct semid_ds_14 *o);
void shmid_ds14_to_native(const struct shmid_ds_14 *o, struct shmid_ds *n);
void native_to_shmid_ds14(const struct shmid_ds *n, struct shmid_ds_14 *o);
void msqid_ds14_to_native(const struct msqid_ds_14 *o, struct msqid_ds *n);
void native_to_msqid_ds14(const struct msqid_ds *n, struct msqid_ds_14 *o);

/* One old call covers several operations: which selects the operation, and the meaning of the
   remaining words depends on it. */
struct compat_10_sys_semsys_args { int32_t which; int32_t a2; int32_t a3; int32_t a4; int32_t a5; };
struct compat_10_sys_msgsys_args {
	int32_t which; int32_t a2; int32_t a3; int32_t a4; int32_t a5; int32_t a6;
};
struct compat_10_sys_shmsys_args { int32_t which; int32_t a2; int32_t a3; int32_t a4; };
struct compat_14_sys___semctl_args { int32_t semid; int32_t semnum; int32_t cmd; uaddr32_t arg; };
struct compat_14_sys_msgctl_args { int32_t msqid; int32_t cmd; uaddr32_t buf; };
struct compat_14_sys_shmctl_args { int32_t shmid; int32_t cmd; uaddr32_t buf; };

struct lwp;
int compat_10_sys_semsys(struct lwp *l, const void *v, register_t *retval);
int compat_10_sys_msgsys(struct lwp *l, const void *v, register_t *retval);
int compat_10_sys_shmsys(struct lwp *l, const void *v, register_t *retval);
int compat_14_sys___semctl(struct lwp *l, const void *v, register_t *retval);
int compat_14_sys_msgctl(struct lwp *l, const void *v, register_t *retval);
int compat_14_sys_shmctl(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
