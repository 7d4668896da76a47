/* System V shared memory: the limits the rest of the kernel reads. */
#ifndef _KERN_SHM_H_
#define _KERN_SHM_H_

#include <cstdint>

#include "kern/cdefs.h"
#include "kern/ipc.h"
#include "kern/types.h"

KERNEL_BEGIN

struct lwp;
struct uvm_object;

/* {maximum segment size (pages until shminit scales it), minimum, segments,
 * segments per address space, total pages}. */
struct shminfo {
	int32_t shmmax, shmmin, shmmni, shmseg, shmall;
};
extern struct shminfo shminfo;

/* Pages all segments together may hold. */
int shm_page_limit(void);

struct shmid_ds {
	struct ipc_perm		shm_perm;
	uint32_t		shm_segsz;	/* bytes, as requested */
	int32_t			shm_lpid;
	int32_t			shm_cpid;
	uint32_t		shm_nattch;
	int32_t			shm_atime;
	int32_t			shm_dtime;
	int32_t			shm_ctime;
	struct uvm_object	*_shm_internal;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct shmid_ds) == 60, "the segment record is 60 bytes");
#endif
constexpr size_t SHMID_DS_SIZE = 60;	/* the record user programs see */

/* Mode flags above 0777. */
constexpr uint32_t SHMSEG_FREE = 0x200;
constexpr uint32_t SHMSEG_REMOVED = 0x400;	/* or still being created */
constexpr uint32_t SHMSEG_ALLOCATED = 0x800;
constexpr uint32_t SHMSEG_WANTED = 0x1000;
constexpr uint32_t SHMSEG_RMLINGER = 0x2000;	/* attach by identifier after removal */
constexpr int _SHM_RMLINGER = 0x4000;		/* shmget: ask for SHMSEG_RMLINGER */
constexpr int SHM_RDONLY = 0x1000;
constexpr int SHM_RND = 0x2000;

extern struct shmid_ds *shmsegs;
extern int shm_nused;
extern int shm_committed;	/* pages */
extern int shm_last_free;

void shminit(void);
struct shmid_ds *shm_find_segment_by_shmid(int shmid);
int shmctl1(struct lwp *l, int shmid, int cmd, struct shmid_ds *buf);
void shmid_export(const struct shmid_ds *s, uint8_t out[SHMID_DS_SIZE]);
void shmid_import(const uint8_t in[SHMID_DS_SIZE], struct shmid_ds *s);

struct sys_shmat_args { int32_t shmid; uint32_t shmaddr; int32_t shmflg; };
struct sys_shmdt_args { uint32_t shmaddr; };
struct sys_shmget_args { int32_t key; uint32_t size; int32_t shmflg; };
struct sys___shmctl13_args { int32_t shmid; int32_t cmd; uint32_t buf; };
int sys_shmat(struct lwp *l, const void *v, register_t *retval);
int sys_shmdt(struct lwp *l, const void *v, register_t *retval);
int sys_shmget(struct lwp *l, const void *v, register_t *retval);
int sys___shmctl13(struct lwp *l, const void *v, register_t *retval);

/* An address space's attachments: shared by a forked copy, detached at exit or exec. */
struct vmspace;
void shmfork(struct vmspace *vm1, struct vmspace *vm2);
void shmexit(struct vmspace *vm);

KERNEL_END

#endif
