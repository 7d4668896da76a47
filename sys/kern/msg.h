/*
 * System V message queues: typed messages in a fixed pool of small segments, all of it
 * one allocation made at start-up.
 */
#ifndef _KERN_MSG_H_
#define _KERN_MSG_H_

#include "kern/ipc.h"
#include "kern/types.h"

KERNEL_BEGIN

struct lwp;
struct ucred;

struct msg {
	struct msg	*msg_next;
	int32_t		msg_type;	/* positive */
	uint16_t	msg_ts;		/* text size */
	int16_t		msg_spot;	/* first segment, -1 = none */
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct msg) == 12, "the message header is 12 bytes");
#endif

struct msqid_ds {
	struct ipc_perm	msg_perm;
	uint32_t	msg_qnum;
	uint32_t	msg_qbytes;	/* 0 marks a free slot */
	int32_t		msg_lspid;
	int32_t		msg_lrpid;
	int32_t		msg_stime;
	int32_t		msg_rtime;
	int32_t		msg_ctime;
	struct msg	*msg_first;
	struct msg	*msg_last;
	uint32_t	msg_cbytes;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct msqid_ds) == 68, "the queue record is 68 bytes");
#endif
constexpr size_t MSQID_DS_SIZE = 68;	/* the record user programs see */

constexpr uint32_t MSG_LOCKED = 0x200;	/* mode: a sender fills segments or waits for room */
constexpr int MSG_NOERROR = 0x1000;

struct msginfo {
	int32_t	msgmax;		/* pool bytes */
	int32_t	msgmni;		/* queues */
	int32_t	msgmnb;		/* default and maximum bytes per queue */
	int32_t	msgtql;		/* message headers */
	int32_t	msgssz;		/* segment size */
	int32_t	msgseg;		/* segments */
};
static_assert(sizeof(struct msginfo) == 24, "msginfo is six integers");

struct msgmap {
	int16_t	next;
};

extern struct msginfo msginfo;
extern struct msqid_ds *msqids;
extern struct msg *msghdrs;
extern struct msgmap *msgmaps;
extern char *msgpool;
extern struct msg *free_msghdrs;
extern int free_msgmaps;
extern int nfree_msgmaps;

void msginit(void);
int msgctl1(struct lwp *l, int msqid, int cmd, struct msqid_ds *msqbuf);
/* The 68-byte user form of a queue record and back (the set command reads perm and qbytes). */
void msqid_export(const struct msqid_ds *q, uint8_t out[MSQID_DS_SIZE]);
void msqid_import(const uint8_t in[MSQID_DS_SIZE], struct msqid_ds *q);

struct sys_msgget_args { int32_t key; int32_t msgflg; };
struct sys_msgsnd_args { int32_t msqid; uint32_t msgp; uint32_t msgsz; int32_t msgflg; };
struct sys_msgrcv_args {
	int32_t msqid; uint32_t msgp; uint32_t msgsz; int32_t msgtyp; int32_t msgflg;
};
struct sys___msgctl13_args { int32_t msqid; int32_t cmd; uint32_t buf; };
int sys_msgget(struct lwp *l, const void *v, register_t *retval);
int sys_msgsnd(struct lwp *l, const void *v, register_t *retval);
int sys_msgrcv(struct lwp *l, const void *v, register_t *retval);
int sys___msgctl13(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
