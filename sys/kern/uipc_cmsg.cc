// The checks of control messages and socket names that arrive from user space, kept
// apart from the layers that act on them.
#include "kern/errno.h"
#include "kern/socket.h"
#include "kern/systm.h"

KERNEL_BEGIN

int
cmsg_rights_check(const void *data, int len, int *np)
{
	struct cmsghdr cm;
	if (len < (int)sizeof(cm))
		return EINVAL;
	memcpy(&cm, data, sizeof(cm));
	/* One message exactly filling the control data. */
	if (cm.cmsg_type != SCM_RIGHTS || cm.cmsg_level != SOL_SOCKET ||
	    cm.cmsg_len != (uint32_t)len)
		return EINVAL;
	*np = cm.cmsg_len < (uint32_t)CMSG_ALIGN_HDR ? 0 :
	    (int)((cm.cmsg_len - CMSG_ALIGN_HDR) / sizeof(int32_t));
	return 0;
}

void
sockaddr_fixup(void *name, size_t len)
{
	auto *sa = static_cast<uint8_t *>(name);
	/* Old programs stored the family as a little-endian 16-bit word. */
	if (sa[1] == 0 && sa[0] < 31)
		sa[1] = sa[0];
	sa[0] = (uint8_t)len;
}

KERNEL_END
