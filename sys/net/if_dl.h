/* The link-level socket address (family 18): an interface's index, type, name and address. */
#ifndef _NET_IF_DL_H_
#define _NET_IF_DL_H_

#include "kern/types.h"

KERNEL_BEGIN

struct sockaddr_link {
	uint8_t		sdl_size;	/* total length */
	uint8_t		sdl_af;		/* AF_LINK */
	uint16_t	sdl_ifindex;
	uint8_t		sdl_iftype;
	uint8_t		sdl_namelen;	/* name bytes, no NUL */
	uint8_t		sdl_alen;	/* link address bytes */
	uint8_t		sdl_sellen;	/* selector bytes */
	char		sdl_bytes[12];	/* name, link address, selector; may run longer */
};
static_assert(sizeof(struct sockaddr_link) == 20, "the smallest link address is 20 bytes");
static_assert(__builtin_offsetof(struct sockaddr_link, sdl_bytes) == 8, "link address layout");

/* Where the link address lies in a link-level socket address. */
static inline uint8_t *
sdl_lladdr(struct sockaddr_link *sdl)
{
	return reinterpret_cast<uint8_t *>(sdl->sdl_bytes) + sdl->sdl_namelen;
}

KERNEL_END

#endif
