/*
 * The message buffer: a ring of the text the kernel printed, kept in memory across a
 * reset when its header is intact, read by the log device, kern.msgbuf and the debugger.
 */
#ifndef _KERN_MSGBUF_H_
#define _KERN_MSGBUF_H_

#include "kern/types.h"

#define MSG_MAGIC	0x063061

KERNEL_BEGIN

/* This layout is what survives a reset and what a crash dump holds. */
struct kern_msgbuf {
	int32_t	msg_magic;
	int32_t	msg_bufx;	/* write index: next position to write */
	int32_t	msg_bufr;	/* read index: next position the log device reads */
	int32_t	msg_bufs;	/* text bytes: area size - 16 */
	char	msg_bufc[];	/* the ring, msg_bufs bytes */
};

constexpr size_t MSGBUF_HDRSIZE = 16;
constexpr size_t MSGBUF_MINSIZE = 20;
static_assert(offsetof(kern_msgbuf, msg_bufc) == MSGBUF_HDRSIZE);

extern struct kern_msgbuf *msgbufp;
extern int msgbufmapped;	/* initmsgbuf took an area */
extern int msgbufenabled;	/* logging on; cleared for good by a corrupt header */

void initmsgbuf(void *area, size_t size);

/* Appends one character, losing the oldest when full; at any level, caller at high. */
void msgbuf_putchar(int c);

/* Logging is on and the header is intact (a corrupt one turns logging off). */
bool msgbuf_valid(void);

/* Unread characters between the read and the write index; caller at high level. */
int msgbuf_unread(void);

KERNEL_END

#endif
