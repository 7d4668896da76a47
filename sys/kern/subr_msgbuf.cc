// The message buffer: taking over the area at start-up, and appending characters.
#include "kern/msgbuf.h"
#include "kern/systm.h"

KERNEL_BEGIN

struct kern_msgbuf *msgbufp;
int msgbufmapped;
int msgbufenabled;

/*
 * Keeps the previous run's text when the header is intact, so that the messages before
 * a reset can be read after it; anything else is rebuilt empty.
 */
void
initmsgbuf(void *area, size_t size)
{
	if (size < MSGBUF_MINSIZE)
		return;
	struct kern_msgbuf *mbp = static_cast<struct kern_msgbuf *>(area);
	const int32_t text = (int32_t)(size - MSGBUF_HDRSIZE);
	msgbufp = mbp;
	if (mbp->msg_magic != MSG_MAGIC || mbp->msg_bufs != text ||
	    mbp->msg_bufx < 0 || mbp->msg_bufx >= text ||
	    mbp->msg_bufr < 0 || mbp->msg_bufr >= text) {
		memset(area, 0, size);
		mbp->msg_bufs = text;
		mbp->msg_magic = MSG_MAGIC;
	}
	msgbufmapped = msgbufenabled = 1;
}

bool
msgbuf_valid(void)
{
	if (!msgbufenabled || msgbufp == nullptr)
		return false;
	if (msgbufp->msg_magic != MSG_MAGIC) {
		msgbufenabled = 0;
		return false;
	}
	return true;
}

void
msgbuf_putchar(int c)
{
	if (!msgbuf_valid())
		return;
	struct kern_msgbuf *mbp = msgbufp;
	/* A write index damaged in memory must not send the store outside the ring. */
	if (mbp->msg_bufx < 0 || mbp->msg_bufx >= mbp->msg_bufs)
		mbp->msg_bufx = 0;
	mbp->msg_bufc[mbp->msg_bufx++] = (char)c;
	if (mbp->msg_bufx < 0 || mbp->msg_bufx >= mbp->msg_bufs)
		mbp->msg_bufx = 0;
	if (mbp->msg_bufx == mbp->msg_bufr) {
		/* Full: the oldest character is lost. */
		if (++mbp->msg_bufr >= mbp->msg_bufs)
			mbp->msg_bufr = 0;
	}
}

int
msgbuf_unread(void)
{
	struct kern_msgbuf *mbp = msgbufp;
	if (mbp == nullptr)
		return 0;
	int n = mbp->msg_bufx - mbp->msg_bufr;
	if (n < 0)
		n += mbp->msg_bufs;
	return n;
}

KERNEL_END
