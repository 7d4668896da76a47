/*
 * System V semaphores: sets packed from the start of one array, all-or-nothing
 * multi-operation calls, and per-process undo records applied at exit.
 */
#ifndef _KERN_SEM_H_
#define _KERN_SEM_H_

#include "kern/ipc.h"
#include "kern/types.h"

KERNEL_BEGIN

struct lwp;
struct proc;

struct __sem {
	uint16_t	semval;
	int32_t		sempid;		/* last operation */
	uint16_t	semncnt;	/* waiting for the value to grow */
	uint16_t	semzcnt;	/* waiting for it to become 0 */
};
static_assert(sizeof(struct __sem) == 12, "a semaphore is 12 bytes");

struct semid_ds {
	struct ipc_perm	sem_perm;
	uint16_t	sem_nsems;
	uint16_t	_pad;
	int32_t		sem_otime;
	int32_t		sem_ctime;
	struct __sem	*_sem_base;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct semid_ds) == 44, "the set record is 44 bytes");
#endif
constexpr size_t SEMID_DS_SIZE = 44;	/* the record user programs see */

constexpr uint32_t SEM_ALLOC = 0x200;	/* mode: the set is in use */
constexpr int SEM_UNDO = 0x1000;

/* __semctl13 commands past the common three. */
constexpr int GETNCNT = 3;
constexpr int GETPID = 4;
constexpr int GETVAL = 5;
constexpr int GETALL = 6;
constexpr int GETZCNT = 7;
constexpr int SETVAL = 8;
constexpr int SETALL = 9;

struct sembuf {
	uint16_t	sem_num;
	int16_t		sem_op;
	int16_t		sem_flg;
};
static_assert(sizeof(struct sembuf) == 6, "an operation is 6 bytes");

struct seminfo {
	int32_t	semmap;		/* not used */
	int32_t	semmni;		/* sets */
	int32_t	semmns;		/* semaphores in all */
	int32_t	semmnu;		/* undo records */
	int32_t	semmsl;		/* semaphores per set */
	int32_t	semopm;		/* operations per call */
	int32_t	semume;		/* undo entries per process */
	int32_t	semusz;		/* bytes per undo record */
	int32_t	semvmx;		/* largest value */
	int32_t	semaem;		/* largest undo adjustment */
};
static_assert(sizeof(struct seminfo) == 40, "seminfo is ten integers");

struct sem_undo_entry {
	int16_t	un_adjval;
	int16_t	un_num;
	int32_t	un_id;		/* set slot */
};

struct sem_undo {
	struct sem_undo		*un_next;
	struct proc		*un_proc;	/* null = free */
	int16_t			un_cnt;
	struct sem_undo_entry	un_ent[10];
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct sem_undo) <= 100, "an undo record fits in semusz");
#endif

/* The argument of semctl1: the user's 4-byte union, decoded. */
struct semctl_arg {
	int32_t		val;		/* SETVAL */
	uint32_t	uptr;		/* GETALL/SETALL array, IPC_STAT/IPC_SET record */
	struct semid_ds	*buf;		/* IPC_STAT out, IPC_SET in */
};

extern struct seminfo seminfo;
extern struct semid_ds *sema;
extern struct __sem *sem;
extern struct sem_undo *semu_list;
extern int sem_in_use_count;	/* semaphore entries used, from the start of sem */

void seminit(void);
void semexit(struct proc *p, void *arg);
int semctl1(struct proc *p, int semid, int semnum, int cmd, struct semctl_arg *arg,
    register_t *retval);
struct sem_undo *semu_record(int i);
void semid_export(const struct semid_ds *s, uint8_t out[SEMID_DS_SIZE]);
void semid_import(const uint8_t in[SEMID_DS_SIZE], struct semid_ds *s);

struct sys_semget_args { int32_t key; int32_t nsems; int32_t semflg; };
struct sys_semop_args { int32_t semid; uint32_t sops; uint32_t nsops; };
struct sys_semconfig_args { int32_t flag; };
struct sys_____semctl13_args { int32_t semid; int32_t semnum; int32_t cmd; uint32_t arg; };
int sys_semget(struct lwp *l, const void *v, register_t *retval);
int sys_semop(struct lwp *l, const void *v, register_t *retval);
int sys_semconfig(struct lwp *l, const void *v, register_t *retval);
int sys_____semctl13(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
